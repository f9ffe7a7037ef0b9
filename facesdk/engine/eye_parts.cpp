// The eye part of a shape record.
//
// Divisions: layout; the builder and its jobs; the band; the iris columns; results.
#include "facesdk/engine/eye_parts.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "facesdk/base/integer_math.h"
#include "facesdk/base/result_codes.h"
#include "facesdk/engine/beautify_run.h"
#include "facesdk/engine/fixed_point.h"
#include "facesdk/engine/inner_engine.h"
#include "facesdk/engine/resample.h"
#include "facesdk/engine/shape_prepare.h"
#include "facesdk/workers/row_bands.h"

// ---- Layout ---------------------------------------------------------------------------------

EyePart readEyePart(const uint8_t *bytes)
{
    EyePart part;
    std::memcpy(&part, bytes, sizeof part);
    return part;
}

void writeEyePart(uint8_t *bytes, const EyePart &part) { std::memcpy(bytes, &part, sizeof part); }

// ---- The builder and its jobs ---------------------------------------------------------------

int32_t quantiseRoll(int32_t roll)
{
    if (roll >= -45 && roll <= 45)
        return 0;
    if (roll >= 46 && roll <= 134)
        return 90;
    if (roll >= -134 && roll <= -46)
        return -90;
    return 180;
}

namespace {

// The argument block of one eye's job.
struct EyeJob {
    int32_t result;               // the job's answer
    EngineAllocator *allocator;
    const EngineImage *image;
    int32_t angle;
    const EngineRect *box;
    EyeBlock *block;
    EyeAnalysis analysis;
};

int runEyeJob(void *argument)
{
    auto *job = static_cast<EyeJob *>(argument);
    job->result = analyseEye(job->allocator, job->image, job->angle, job->box, job->block,
                             &job->analysis);
    return job->result;
}

}  // namespace

int runEyeJobs(InnerEngine *inner, const EngineImage *image, const FaceListEntry *entry,
               EyePart *part)
{
    if (!inner || !entry || !part || !imageValid(image))
        return kResultBadArgument;
    const int32_t angle = quantiseRoll(entry->face.roll);
    *part = EyePart{};
    EyeJob jobs[2] = {};
    const EngineRect *boxes[2] = {&entry->eyeScratchBox1, &entry->eyeScratchBox2};
    for (int k = 0; k < 2; ++k)
        jobs[k] = {kResultFailed, inner->allocator, image, angle, boxes[k], &part->eyes[k], {}};
    forEachBand(2, [&](int32_t k) { runEyeJob(&jobs[k]); });
    for (EyeJob &job : jobs) {
        allocatorFree(inner->allocator, job.analysis.leftEdge);
        allocatorFree(inner->allocator, job.analysis.rightEdge);
    }
    return kResultOk;
}

int buildEyePart(InnerEngine *inner, const EngineImage *image, FaceListEntry *entry,
                 FaceShapeRecord *record)
{
    if (!inner || !image || !entry || !record)
        return kResultBadArgument;
    const FaceWork &face = entry->face;
    if (!faceInsideImage(face, *image))
        return kResultBadArgument;
    record->eyePartFaceWidth = face.box.width;
    if (!entry->inUse || !bothEyeBoxesPresent(face))
        return kResultNothingToDo;
    // The boxes on the 2 x 2 grid in every format: the eyes are read from the luma alone, and
    // every run format of a picture must read the same pixels and find the same eyes.
    entry->eyeScratchBox1 = evenRect(face.eye1Box);
    entry->eyeScratchBox2 = evenRect(face.eye2Box);
    EyePart part;
    const int ran = runEyeJobs(inner, image, entry, &part);
    if (ran != kResultOk)
        return ran;
    const bool plausible = checkEyePart(part) != 0;
    record->eyePartReady = plausible ? 1 : 0;
    for (EyeBlock &eye : part.eyes) {
        eye.region.x -= face.box.x;
        eye.region.y -= face.box.y;
        eye.irisX -= face.box.x;
        for (int32_t *y : {&eye.darkRow, &eye.irisY, &eye.upperLid, &eye.lowerLid})
            *y -= face.box.y;
    }
    writeEyePart(record->eyePart, part);
    return plausible ? kResultOk : kResultNothingToDo;
}

// ---- The steps of one eye -------------------------------------------------------------------

int analyseEye(EngineAllocator *allocator, const EngineImage *image, int32_t angle,
               const EngineRect *box, EyeBlock *block, EyeAnalysis *record)
{
    EngineImage band{};
    int result = cropEyeBand(allocator, image, angle, box, record, &band);
    if (result == kResultOk)
        result = findIrisColumns(allocator, &band, record);
    if (result == kResultOk)
        result = fitIrisCircle(allocator, record, &band);
    if (result == kResultOk) {
        block->found = 1;
        result = storeIrisResult(*record, angle, block);
    }
    if (result == kResultOk) {
        block->region = record->region;
        block->darkRow = record->darkRow;
        result = findEyelids(allocator, &band, angle, block, &block->upperLid, &block->lowerLid);
    }
    imageRelease(allocator, &band);
    return result;
}

namespace {

// Packed 4:2:2 pictures keep luma interleaved with chroma and need the packed extractor.
bool isPackedYuv422(PixelFormat format)
{
    return format == kFormatYuv422Yuyv || format == kFormatYuv422Uyvy ||
           format == kFormatYuv422Packed3;
}

bool eyeBandFormatSupported(PixelFormat format)
{
    return isPackedYuv422(format) || format == kFormatYuv444Planar ||
           format == kFormatYuv422Planar || format == kFormatYuv420SemiPlanar ||
           format == kFormatYuv420Planar;
}

// Rows of the crop: the eye box scaled to kEyeBandWidth columns, kept even.
int32_t eyeCropRows(const EngineRect &box)
{
    return ((box.height * 1024 / box.width * 100) >> 10) & ~1;
}

// The eye box turned upright and cut out as grey, kEyeBandWidth x rows.
int cutUprightEye(EngineAllocator *allocator, const EngineImage &image, const EngineRect &box,
                  int32_t angle, int32_t rows, EngineImage *crop)
{
    const int result = imageAllocate(allocator, crop, kEyeBandWidth, rows, kFormatGrey8);
    if (result != kResultOk)
        return result;
    const EngineImageView view = wholeEngineImageView(image);
    return isPackedYuv422(image.format) ? extractRotatedGreyPacked(&view, &box, crop, angle)
                                        : extractRotatedGrey(&view, &box, crop, angle);
}

void sumRows(const EngineImage &grey, int32_t *sums)
{
    for (int32_t y = 0; y < grey.height; ++y) {
        const uint8_t *row = grey.planes[0].pixels + size_t(y) * grey.planes[0].stride;
        int32_t sum = 0;
        for (int32_t x = 0; x < grey.width; ++x)
            sum += row[x];
        sums[y] = sum;
    }
}

// The darkest row between 2/5 of the crop and 1/5 above its bottom: the line of the eye.
int32_t darkestMiddleRow(const int32_t *sums, int32_t rows)
{
    int32_t darkest = -1;
    for (int32_t y = 2 * rows / 5; y <= rows - rows / 5 - 1; ++y)
        if (darkest < 0 || sums[y] < sums[darkest])
            darkest = y;
    return darkest;
}

// The topmost row above the eye's line that is the brightest of its 20-row neighbourhood and
// clearly brighter than the line (skin above the eye); 0 when there is none.
int32_t topBrightRow(const int32_t *sums, int32_t rows, int32_t darkRow)
{
    int32_t bright = 0;
    for (int32_t y = darkRow; y >= 11; --y) {
        bool peak = true;
        for (int32_t k = std::max(0, y - 10); k <= std::min(rows - 1, y + 9) && peak; ++k)
            peak = sums[y] >= sums[k];
        if (peak && sums[darkRow] < 8 * sums[y] / 10)
            bright = y;
    }
    return bright;
}

// The part of the eye box that crop rows [firstRow, firstRow + rows) cover, in image pixels.
EngineRect coveredRegion(const EngineRect &box, int32_t angle, int32_t firstRow, int32_t rows)
{
    const int32_t pixelsPerRow = box.width * 1024 / 100;  // Q10
    const int32_t top = roundQ10(firstRow * pixelsPerRow), extent = roundQ10(rows * pixelsPerRow);
    switch (angle) {
    case -90: return {box.x + top, box.y, extent, box.height};
    case 90: return {box.x, box.y, extent, box.height};
    case 180: return {box.x, box.y, box.width, extent};
    default: return {box.x, box.y + top, box.width, extent};
    }
}

int copyRows(EngineAllocator *allocator, const EngineImage &from, int32_t firstRow, int32_t rows,
             EngineImage *to)
{
    int result = imageAllocate(allocator, to, kEyeBandWidth, rows, kFormatGrey8);
    for (int32_t y = 0; result == kResultOk && y < rows; ++y)
        std::memcpy(to->planes[0].pixels + size_t(y) * to->planes[0].stride,
                    from.planes[0].pixels + size_t(firstRow + y) * from.planes[0].stride,
                    kEyeBandWidth);
    return result;
}

// Keeps the crop's rows from the bright skin above the eye down to the last but one (starting at
// least 56 rows above the bottom), and records where they lie; `sums` is scratch of one value a
// row.
int keepEyeRows(EngineAllocator *allocator, const EngineImage &crop, const EngineRect &box,
                int32_t angle, int32_t *sums, EyeAnalysis *record, EngineImage *band)
{
    const int32_t rows = crop.height;
    sumRows(crop, sums);
    const int32_t darkRow = darkestMiddleRow(sums, rows);
    if (darkRow <= 20)
        return kResultNothingToDo;
    const int32_t firstRow = std::max(std::min(topBrightRow(sums, rows, darkRow), rows - 56), 0);
    const int32_t kept = (rows - 1) - firstRow;
    record->region = coveredRegion(box, angle, firstRow, kept);
    record->darkRow = std::max(darkRow - firstRow, 3);
    if (kept <= 0)
        return kResultNothingToDo;
    return copyRows(allocator, crop, firstRow, kept, band);
}

}  // namespace

int cropEyeBand(EngineAllocator *allocator, const EngineImage *image, int32_t angle,
                const EngineRect *box, EyeAnalysis *record, EngineImage *band)
{
    if (!allocator || !image || !box || !record || !band || box->width <= 0 || box->height <= 0)
        return kResultBadArgument;
    const int32_t rows = eyeCropRows(*box);
    if (rows <= 0)
        return kResultBadArgument;
    if (!eyeBandFormatSupported(image->format))
        return kResultUnsupported;
    EngineImage crop{};
    int result = cutUprightEye(allocator, *image, *box, angle, rows, &crop);
    int32_t *sums = nullptr;
    if (result == kResultOk) {
        sums = static_cast<int32_t *>(allocatorAlloc(allocator, uint32_t(rows) * 4));
        if (!sums)
            result = kResultNoMemory;
    }
    if (result == kResultOk)
        result = keepEyeRows(allocator, crop, *box, angle, sums, record, band);
    allocatorFree(allocator, sums);
    imageRelease(allocator, &crop);
    return result;
}

// ---- The iris columns -----------------------------------------------------------------------

namespace {

// 1 when q[x] is not below any of q[x - 3 .. x + 2].
bool profilePeak(const int32_t *q, int32_t n, int32_t x)
{
    for (int32_t k = std::max(0, x - 3); k <= std::min(n - 1, x + 2); ++k)
        if (q[x] < q[k])
            return false;
    return true;
}

// The grey level from which up the band's 15 brightest pixels lie (glints and the white of the
// eye); 0 when the band has no such pixels.
int32_t highlightLevel(const EngineImage &band)
{
    int32_t histogram[256] = {};
    for (int32_t y = 0; y < band.height; ++y)
        for (int32_t x = 0; x < band.width; ++x)
            ++histogram[band.planes[0].pixels[size_t(y) * band.planes[0].stride + x]];
    int32_t above = 0;
    for (int32_t v = 255; v > 0; --v) {
        above += histogram[v];
        if (above > 14)
            return v;
    }
    return 0;
}

// Each column's sum of its pixels below the highlight level.
void sumColumnsBelow(const EngineImage &band, int32_t level, int32_t *sums)
{
    for (int32_t x = 0; x < band.width; ++x) {
        sums[x] = 0;
        for (int32_t y = 0; y < band.height; ++y) {
            const uint8_t v = band.planes[0].pixels[size_t(y) * band.planes[0].stride + x];
            if (v <= level - 1)
                sums[x] += v;
        }
    }
}

// A 5-column mean, the ends repeated.
void smoothColumns(const int32_t *in, int32_t n, int32_t *out)
{
    for (int32_t x = 0; x < n; ++x) {
        int32_t sum = 0;
        for (int32_t k = -2; k <= 2; ++k)
            sum += in[std::clamp(x + k, 0, n - 1)];
        out[x] = sum / 5;
    }
}

// How far each column stands above the mean of up to 10 columns on either side; 0 within two
// columns of the ends.
void columnContrast(const int32_t *smooth, int32_t n, int32_t *contrast)
{
    for (int32_t x = 0; x < n; ++x) {
        const int32_t k = std::min({10, x, n - x});
        if (k < 2) {
            contrast[x] = 0;
            continue;
        }
        int32_t sum = 0;
        for (int32_t j = 0; j < k; ++j)
            sum += smooth[std::min(x + j, n - 1)] + smooth[x - j];
        contrast[x] = smooth[x] - sum / (2 * k);
    }
}

// The two highest peaks of the contrast away from the band's ends; -1 where there is none.
struct PeakPair {
    int32_t main = -1;    // the column taken as one edge of the iris
    int32_t second = -1;  // the runner-up, the other edge when no better one is found
};

PeakPair highestPeaks(const int32_t *q, int32_t n)
{
    PeakPair peaks;
    for (int32_t x = 10; x <= n - 11; ++x) {
        if (!profilePeak(q, n, x))
            continue;
        if (peaks.main < 0 || q[x] > q[peaks.main])
            peaks.second = peaks.main, peaks.main = x;
        else if (peaks.second < 0 || q[x] > q[peaks.second])
            peaks.second = x;
    }
    return peaks;
}

// Makes `main` the peak that better sits where an iris edge is expected: of two peaks within 5%
// of each other the one nearer a sixth of the band, else the one nearer a third.
void preferExpectedPlace(const int32_t *q, int32_t n, PeakPair *peaks)
{
    int32_t &first = peaks->main, &second = peaks->second;
    const auto distance = [](int32_t a, int32_t b) { return std::abs(a - b); };
    const int32_t sixth = n / 6, third = n / 3;
    if (int64_t(std::abs(q[second] - q[first])) * 100 < int64_t(q[first]) * 5) {
        if (distance(second, sixth) < distance(first, sixth))
            std::swap(first, second);
    } else if (distance(second, third) < distance(first, third) ||
               distance(second, third) < distance(first, sixth)) {
        std::swap(first, second);
    }
}

// The highest peak in columns [from, to] (kept off the ends) that is no more than 10 below the
// first column's value; -1 when none.
int32_t highestPeakIn(const int32_t *q, int32_t n, int32_t from, int32_t to)
{
    from = std::max(from, 10);
    to = std::min(to, n - 5);
    int32_t best = -1;
    if (from > to)
        return best;
    const int32_t floor = q[from] - 10;
    for (int32_t x = from; x <= to; ++x)
        if (profilePeak(q, n, x) && q[x] > floor && (best < 0 || q[x] > q[best]))
            best = x;
    return best;
}

// The iris's other edge: the higher peak an iris width away on either side of the main one
// (0.33 to 0.55 of the band), else the runner-up.
int32_t otherEdge(const int32_t *q, int32_t n, const PeakPair &peaks)
{
    const int32_t farthest = roundQ10(n * 140 * 4), nearest = roundQ10(n * 84 * 4);
    const int32_t left = highestPeakIn(q, n, peaks.main - farthest, peaks.main - nearest - 1);
    const int32_t right = highestPeakIn(q, n, peaks.main + nearest, peaks.main + farthest - 1);
    if (left >= 0 && right >= 0)
        return q[left] > q[right] ? left : right;
    if (left >= 0)
        return left;
    if (right >= 0)
        return right;
    return peaks.second;
}

}  // namespace

int findIrisColumns(EngineAllocator *allocator, const EngineImage *band, EyeAnalysis *record)
{
    if (!allocator || !band || !record || !band->planes[0].pixels || band->width != kEyeBandWidth)
        return kResultBadArgument;
    const int32_t n = band->width;
    const int32_t level = highlightLevel(*band);
    if (level == 0)
        return kResultNothingToDo;
    int32_t sums[kEyeBandWidth], smooth[kEyeBandWidth], contrast[kEyeBandWidth];
    sumColumnsBelow(*band, level, sums);
    smoothColumns(sums, n, smooth);
    columnContrast(smooth, n, contrast);
    PeakPair peaks = highestPeaks(contrast, n);
    if (peaks.main < 0 || peaks.second < 0)
        return kResultNothingToDo;
    preferExpectedPlace(contrast, n, &peaks);
    const int32_t partner = otherEdge(contrast, n, peaks);
    record->irisLeft = std::min(partner, peaks.main);
    record->irisRight = std::max(partner, peaks.main);
    return record->irisRight - record->irisLeft >= n / 4 ? kResultOk : kResultNothingToDo;
}

// ---- Results --------------------------------------------------------------------------------

int storeIrisResult(const EyeAnalysis &record, int32_t angle, EyeBlock *block)
{
    const EngineRect &R = record.region;
    const bool upright = angle == 0 || angle == 180;
    const int32_t along = upright ? R.width : R.height, across = upright ? R.height : R.width;
    if (along <= 0)
        return kResultNothingToDo;
    const int32_t k = (across * 1024 / along * 100) >> 10;
    if (k <= 0)
        return kResultNothingToDo;
    const int32_t cx = record.circleX, cy = record.circleY, r = record.circleRadius;
    switch (angle) {
    case -90:
        block->irisX = R.x + R.width * cy / k;
        block->irisY = R.y + R.height * (100 - cx) / 100;
        block->irisRadius = R.width * r / k;
        break;
    case 90:
        block->irisX = R.x + R.width * (k - cy) / k;
        block->irisY = R.y + R.height * cx / 100;
        block->irisRadius = R.width * r / k;
        break;
    case 180:
        block->irisX = R.x + R.width * cx / 100;
        block->irisY = R.y + R.height * (k - cy) / k;
        block->irisRadius = R.height * r / k;
        break;
    default:
        block->irisX = R.x + R.width * cx / 100;
        block->irisY = R.y + R.height * cy / k;
        block->irisRadius = R.height * r / k;
        break;
    }
    block->found = 1;
    return kResultOk;
}

int checkEyePart(const EyePart &part)
{
    const EyeBlock &a = part.eyes[0], &b = part.eyes[1];
    const int32_t r1 = a.irisRadius, r2 = b.irisRadius;
    if (r1 <= 0 || r2 <= 0 || 1000 * std::abs(r1 - r2) / (5 * (r1 + r2)) >= 60)
        return 0;
    const int64_t dx = a.irisX - b.irisX, dy = a.irisY - b.irisY;
    const int64_t D = 10 * int64_t(isqrt64(uint64_t(dx * dx + dy * dy)));
    const int64_t c = 5 * (r1 + r2);
    const int64_t ratio = D / c;
    return ratio > 6 && ratio <= 13 ? 1 : 0;
}
