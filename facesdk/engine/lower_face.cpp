// The lower-face patch, the inner contour and the extra landmark points.
//
// Divisions: patches and column filters; the inner contour; the completion of points 62..67.
#include "facesdk/engine/lower_face.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "facesdk/base/fixed_scale.h"
#include "facesdk/base/result_codes.h"
#include "facesdk/base/yuv_addressing.h"
#include "facesdk/engine/beautify_run.h"
#include "facesdk/engine/contour_mask.h"
#include "facesdk/engine/fixed_point.h"
#include "facesdk/engine/inner_engine.h"
#include "facesdk/engine/resample.h"
#include "facesdk/engine/shape_prepare.h"
#include "facesdk/engine/warp_anchor.h"

// ---- Patches and column filters -------------------------------------------------------------

namespace {

// The sampling loop of both patch kinds; chroma may be null.
int samplePatches(InnerEngine *inner, const EngineImage *image, VXL_POINT centre, VXL_POINT size,
                  int32_t angle, int32_t step, bool grey, uint8_t **luma, uint8_t **chroma)
{
    // Samples a size.x by size.y patch turned by angle about centre, where centre and the patch's
    // sample spacing are counted in units of step image pixels. On success *luma, and in colour
    // mode *chroma, receive blocks from inner->allocator that the caller frees.
    if (!inner || !imageValid(image) || size.x <= 0 || size.y <= 0 || !luma ||
        (!grey && !chroma) || step <= 0)
        return kResultNothingToDo;
    // The centre is scaled by step back to image pixels and must fall inside the image, or there
    // is nothing to sample.
    const int32_t sx = centre.x * step, sy = centre.y * step;
    if (sx < 0 || sy < 0 || sx >= image->width || sy >= image->height)
        return kResultNothingToDo;
    // Grey patches read a grey image; the others the luma and the Cr of a YUV layout.
    const YuvAddressing *layout = grey ? nullptr : yuvAddressing(image->format);
    // Grey mode needs a kFormatGrey8 image; colour mode needs a layout that yuvAddressing knows
    // for the image's format.
    if (grey ? image->format != kFormatGrey8 : !layout)
        return kResultUnsupported;
    const uint32_t bytes = uint32_t(size.x) * uint32_t(size.y);
    auto *l = static_cast<uint8_t *>(allocatorAlloc(inner->allocator, bytes));
    auto *c = grey ? nullptr : static_cast<uint8_t *>(allocatorAlloc(inner->allocator, bytes));
    if (!l || (!grey && !c)) {
        allocatorFree(inner->allocator, l);
        allocatorFree(inner->allocator, c);
        return kResultNoMemory;
    }
    // Patch samples whose rotated position falls outside the image are skipped by the loop below
    // and keep kPatchFill.
    std::memset(l, kPatchFill, bytes);
    if (c)
        std::memset(c, kPatchFill, bytes);
    int32_t s = 0, co = 0;
    turnSineCosine(angle, &s, &co);
    for (int32_t i = 0; i < size.y; ++i)
        for (int32_t j = 0; j < size.x; ++j) {
            // Offsets from the patch centre, so row size.y / 2 and column size.x / 2 land on
            // centre itself. For a 5 by 5 patch, sample (0, 0) has di = dj = -2.
            const int32_t di = i - size.y / 2, dj = j - size.x / 2;
            // The rotation is done on the step grid and rounded from Q16 before scaling, so
            // neighbouring patch samples lie step image pixels apart. If s is 0 and co is 1.0 in
            // Q16, sample (0, 0) of a 5 by 5 patch reads x = step * (centre.x - 2).
            const int32_t x = step * (centre.x + roundQ16(di * s + dj * co));
            const int32_t y = step * (centre.y + roundQ16(di * co - dj * s));
            if (x < 0 || y < 0 || x >= image->width || y >= image->height)
                continue;
            const size_t at = size_t(i) * size.x + j;
            if (grey) {
                l[at] = planeRowOf(*image, 0, y)[x];
            } else {
                l[at] = yuvLumaAt(*image, *layout, x, y);
                c[at] = yuvCrAt(*image, *layout, x, y);
            }
        }
    *luma = l;
    // In grey mode c is null, so a non-null chroma pointer receives null.
    if (chroma)
        *chroma = c;
    return kResultOk;
}

}  // namespace

// The colour form gives two planes of the same size: luma and the Cr of the YUV layout.
int extractPatchPlanes(InnerEngine *inner, const EngineImage *image, VXL_POINT centre,
                       VXL_POINT size, int32_t angle, int32_t step, uint8_t **luma,
                       uint8_t **chroma)
{
    return samplePatches(inner, image, centre, size, angle, step, false, luma, chroma);
}

// The grey form fills only *patch and never touches a chroma pointer.
int sampleRotatedPatch(InnerEngine *inner, const EngineImage *grey, VXL_POINT centre,
                       VXL_POINT size, int32_t angle, int32_t step, uint8_t **patch)
{
    return samplePatches(inner, grey, centre, size, angle, step, true, patch, nullptr);
}

// The longer side counts as at least 1024. v is a quarter of it, and the rounded shift divides v
// by 256, half up. That ratio is 1 up to 1535 pixels and 2 from 1536 (1536 gives 384, and (384 +
// 128) >> 8 = 2). nearestPowerOfTwo is then applied to it.
int32_t patchStepForImage(const EngineImage &image)
{
    const int32_t longer = std::max({image.width, image.height, int32_t(1024)});
    const int32_t v = longer * 256 / 1024;
    return nearestPowerOfTwo(roundShiftHalfUp(v, 8));
}

// Each output sample is the mean of five vertically adjacent samples, rounded down. The top two
// and bottom two rows keep kPatchFill, and a patch under five rows tall stays all fill.
void verticalMeanFilter(const uint8_t *src, int32_t w, int32_t h, uint8_t *out)
{
    std::memset(out, kPatchFill, size_t(w) * h);
    for (int32_t y = 2; y <= h - 3; ++y)
        for (int32_t x = 0; x < w; ++x) {
            int32_t sum = 0;
            for (int32_t k = -2; k <= 2; ++k)
                sum += src[size_t(y + k) * w + x];
            out[size_t(y) * w + x] = uint8_t(sum / 5);
        }
}

// Rows within n of either end keep raw - 128. Rows in between get the summed differences of
// filtered samples below minus above, so the response is positive where the column gets lighter
// going down. With n = 0 every row gets a response of 0.
void columnKernelResponse(const uint8_t *raw, const uint8_t *filtered, int32_t w, int32_t h,
                          int32_t i, int32_t n, int32_t *response)
{
    for (int32_t y = 0; y < h; ++y)
        response[y] = raw[size_t(y) * w + i] - 128;
    for (int32_t y = n; y <= h - n - 1; ++y) {
        int32_t sum = 0;
        for (int32_t k = 1; k <= n; ++k)
            sum += filtered[size_t(y + k) * w + i] - filtered[size_t(y - k) * w + i];
        response[y] = sum;
    }
}

// ---- The inner contour ----------------------------------------------------------------------

void curveForPatch(const int32_t *curve, const FaceShapeRecord &record, int32_t w, int32_t h,
                   int32_t scaledWidth, int32_t *out)
{
    // Resamples the curve to w columns, then rescales each value by scaledWidth / curveScale and
    // clamps it to a patch row. With curveScale 100 and scaledWidth 50, a value of 60 becomes row
    // 30.
    resampleCurve(curve, record.curveColumns, out, w);
    for (int32_t i = 0; i < w; ++i)
        out[i] = std::clamp(int32_t(int64_t(out[i]) * scaledWidth / record.curveScale), 0, h - 1);
}

// The curve's first and last columns go through the same rescaling and are clamped to the patch's
// columns.
void curveColumnsForPatch(const FaceShapeRecord &record, int32_t w, int32_t scaledWidth,
                          int32_t *first, int32_t *last)
{
    *first = std::clamp(int32_t(int64_t(record.curveFirstColumn) * scaledWidth / record.curveScale),
                        0, w - 1);
    *last = std::clamp(int32_t(int64_t(record.curveLastColumn) * scaledWidth / record.curveScale),
                       0, w - 1);
}

// In each column between the curve's first and last columns, the upper edge is the strongest fall
// in the filtered Cr between the upper and dark curves, and the lower edge is the strongest rise
// between the dark and lower curves. The rows between the two edges are masked, then pruned by
// colour. upper and lower are written for all w columns even when too few samples remain.
int traceDarkContour(EngineAllocator *allocator, int32_t scaledWidth, VXL_POINT patchSize,
                     const uint8_t *luma, const uint8_t *chroma, const FaceShapeRecord &curves,
                     uint8_t *mask, int32_t *upper, int32_t *lower)
{
    if (!mask)
        return kResultBadArgument;
    const int32_t w = patchSize.x, h = patchSize.y;
    if (w <= 0 || h <= 0 || curves.curveScale == 0 || curves.curveColumns <= 0 ||
        !curves.lowerCurveDark || !curves.lowerCurveUpper || !curves.lowerCurveLower)
        return kResultNothingToDo;
    std::memset(mask, 0, size_t(w) * h);
    // One block holds the three curves and the response (ints), then w * h filtered bytes. For w =
    // 40 and h = 20 that is 800 + 4 * 140 = 1360 bytes.
    const uint32_t bytes = uint32_t(w) * h + uint32_t(4 * (3 * w + h));
    auto *block = static_cast<uint8_t *>(allocatorAlloc(allocator, bytes));
    if (!block)
        return kResultNoMemory;
    // The int arrays first, so that every one of them stays aligned.
    auto *dark = reinterpret_cast<int32_t *>(block);
    int32_t *up = dark + w, *low = up + w, *response = low + w;
    uint8_t *filtered = reinterpret_cast<uint8_t *>(response + h);
    verticalMeanFilter(chroma, w, h, filtered);
    curveForPatch(curves.lowerCurveDark, curves, w, h, scaledWidth, dark);
    curveForPatch(curves.lowerCurveUpper, curves, w, h, scaledWidth, up);
    curveForPatch(curves.lowerCurveLower, curves, w, h, scaledWidth, low);
    // The response's half-window grows with patch height: h = 20 gives 1, h = 29 gives 2 and h =
    // 49 gives 3. Under 9 rows it is 0.
    const int32_t n = (h + 11) / 20;
    int32_t first = 0, last = 0;
    curveColumnsForPatch(curves, w, scaledWidth, &first, &last);

    for (int32_t i = first; i <= last; ++i) {
        columnKernelResponse(chroma, filtered, w, h, i, n, response);
        // The upper edge: the most negative response between the upper and the dark curve,
        // scanned from the lower of the two rows upwards; the row reached last wins ties.
        int32_t u = std::max(up[i], dark[i]);
        for (int32_t y = u; y >= std::min(up[i], dark[i]); --y)
            if (response[y] <= response[u])
                u = y;
        // The lower edge starts at u with u's response as the bar, so only a strictly larger
        // response in the dark-to-lower range moves it, and the first such row wins ties. If l
        // ends up above u, that column's mask stays empty.
        int32_t l = u, best = response[u];
        for (int32_t y = std::min(dark[i], low[i]); y <= std::max(dark[i], low[i]); ++y)
            if (response[y] > best) {
                best = response[y];
                l = y;
            }
        upper[i] = u;
        lower[i] = l;
        for (int32_t y = u; y <= l; ++y)
            mask[size_t(y) * w + i] = 1;
    }
    // Columns outside the traced span copy the edges of the nearest traced column.
    for (int32_t i = 0; i < first; ++i)
        upper[i] = upper[first], lower[i] = lower[first];
    for (int32_t i = last + 1; i < w; ++i)
        upper[i] = upper[last], lower[i] = lower[last];

    // The Cr ceiling is the brightest Cr on the dark curve. The luma floor drops from 60 to 50
    // when the dark curve's mean luma is under 80. For example, 10 columns summing 700 give a mean
    // of 70 and a floor of 50.
    int32_t brightest = 0, lumaSum = 0;
    for (int32_t i = first; i <= last; ++i) {
        brightest = std::max<int32_t>(brightest, chroma[size_t(dark[i]) * w + i]);
        lumaSum += luma[size_t(dark[i]) * w + i];
    }
    const int32_t lumaFloor = lumaSum < 80 * (last - first + 1) ? 50 : 60;
    int32_t kept = 0;
    for (size_t k = 0; k < size_t(w) * h; ++k) {
        if (!mask[k])
            continue;
        if (chroma[k] > brightest || luma[k] < lumaFloor)
            mask[k] = 0;
        else
            ++kept;
    }
    allocatorFree(allocator, block);
    // The mask is pruned in place, so it is left as it stands even when the count is too small.
    return kept < kLeastContourSamples ? kResultNothingToDo : kResultOk;
}

// Tilts from -7 to 7 are treated as none. The result is false when lowerFacePointFromEyes leaves
// the size empty.
bool lowerFaceGeometry(const FaceWork &face, int32_t *angle, VXL_POINT *point, VXL_POINT *size)
{
    int32_t distance = 0;
    rectCentreAngle(face.eye1Box, face.eye2Box, face.roll, angle, &distance);
    if (*angle >= -7 && *angle <= 7)
        *angle = 0;
    *point = {0, 0};
    *size = {0, 0};
    lowerFacePointFromEyes(face.box, face.eye1Box, face.eye2Box, *angle, point, size);
    return size->x > 0 && size->y > 0;
}

// Finds three polylines in image coordinates, the upper and lower edges of the dark inner region
// and the lower curve, each with one point per column of the full-size patch. All three live in
// one block from inner->allocator.
int findInnerContour(InnerEngine *inner, const EngineImage *image, const FaceListEntry *entry,
                     const FaceShapeRecord *curves, int32_t *count, VXL_POINT **upper,
                     VXL_POINT **lower, VXL_POINT **lowerRidge)
{
    if (!inner || !entry || !imageValid(image))
        return kResultBadArgument;
    const FaceWork &face = entry->face;
    if (!faceInsideImage(face, *image) || !entry->inUse || !bothEyeBoxesPresent(face))
        return kResultBadArgument;
    if (!curves || curves->curvesReady != 1 || !curves->lowerCurveDark ||
        !curves->lowerCurveUpper || !curves->lowerCurveLower ||
        curves->curveFirstColumn >= curves->curveLastColumn)
        return kResultNothingToDo;
    // The patch is sampled on a grid of step pixels; centre, size and face width are brought onto
    // that grid with unscaleQ10.
    const int32_t step = patchStepForImage(*image);
    int32_t angle = 0;
    VXL_POINT point{}, full{};
    if (!lowerFaceGeometry(face, &angle, &point, &full))
        return kResultNothingToDo;
    const VXL_POINT centre{unscaleQ10(point.x, step), unscaleQ10(point.y, step)};
    const VXL_POINT size{unscaleQ10(full.x, step), unscaleQ10(full.y, step)};
    const int32_t scaledWidth = unscaleQ10(face.box.width, step);
    if (size.x <= 0 || size.y <= 0)
        return kResultNothingToDo;

    uint8_t *luma = nullptr, *chroma = nullptr;
    const int sampled = extractPatchPlanes(inner, image, centre, size, angle, step, &luma, &chroma);
    if (sampled != kResultOk)
        return sampled;
    EngineAllocator *allocator = inner->allocator;
    // w counts patch columns on the step grid and W counts image pixels, so each line is resampled
    // from w values to W points.
    const int32_t w = size.x, W = full.x;
    auto *mask = static_cast<uint8_t *>(allocatorAlloc(allocator, uint32_t(w) * size.y));
    // rows holds the three patch lines of w values, followed by the three resampled lines of W
    // values.
    auto *rows = static_cast<int32_t *>(allocatorAlloc(allocator, uint32_t(3 * (w + W)) * 4));
    auto *lines = static_cast<VXL_POINT *>(allocatorAlloc(allocator, uint32_t(3 * W) * 8));
    int result = kResultNoMemory;
    if (mask && rows && lines) {
        int32_t *patchRows[3] = {rows, rows + w, rows + 2 * w};
        result = traceDarkContour(allocator, scaledWidth, size, luma, chroma, *curves, mask, patchRows[0],
                                  patchRows[1]);
        curveForPatch(curves->lowerCurveLower, *curves, w, size.y, scaledWidth, patchRows[2]);
        if (result == kResultOk)
            for (int line = 0; line < 3; ++line) {
                int32_t *patchRow = patchRows[line], *resampled = rows + 3 * w + line * W;
                // Patch rows become image pixel offsets; with step 2, row 15 becomes 30.
                for (int32_t i = 0; i < w; ++i)
                    patchRow[i] *= step;
                resampleCurve(patchRow, w, resampled, W);
                // A single patch column gives no span to resample, so its value fills the whole
                // line.
                if (w == 1)
                    std::fill(resampled, resampled + W, patchRow[0]);
                // Point k sits at column point.x - W / 2 + k, measured from the patch's top edge.
                // With W = 100 and point.x = 500, k = 0 lands on column 450.
                for (int32_t k = 0; k < W; ++k)
                    lines[line * W + k] = {point.x - W / 2 + k, point.y - full.y / 2 + resampled[k]};
            }
        // Turning by -angle about the patch centre undoes the turn the patch was sampled with.
        if (result == kResultOk)
            rotatePointsAbout(lines, 3 * W, point.x, point.y, -angle);
    }
    allocatorFree(allocator, luma);
    allocatorFree(allocator, chroma);
    allocatorFree(allocator, mask);
    allocatorFree(allocator, rows);
    // Callers that pass no outputs get only the result; the lines are freed.
    if (result != kResultOk || !count || !upper || !lower) {
        allocatorFree(allocator, lines);
        return result;
    }
    // The polylines live in one block, the upper one first: freeing it frees all three.
    *count = W;
    *upper = lines;
    *lower = lines + W;
    if (lowerRidge)
        *lowerRidge = lines + 2 * W;
    return kResultOk;
}

// For a landmark pair P, Q, takes the mean position of each polyline at the middle between them
// along the mouth. A point is written only when it falls strictly between P and Q across the
// mouth. Nothing is written when either landmark has a zero coordinate.
void pickContourPoints(const FaceWork &face, int32_t upperIndex, int32_t lowerIndex,
                       int32_t count, const VXL_POINT *upper, const VXL_POINT *lower,
                       const VXL_POINT *lowerRidge, VXL_POINT *upperPoint, VXL_POINT *lowerPoint,
                       VXL_POINT *lowerLipEdge)
{
    const VXL_POINT *p = face.points;
    const VXL_POINT P = p[upperIndex], Q = p[lowerIndex];
    if (P.x == 0 || P.y == 0 || Q.x == 0 || Q.y == 0)
        return;
    // The mouth runs along x when its corners 32 and 38 differ more in x than in y.
    const bool byX = std::abs(p[32].y - p[38].y) < std::abs(p[32].x - p[38].x);
    // Along x: the column between P and Q, and the mean row of each polyline there.
    const auto along = [byX](const VXL_POINT &v) { return byX ? v.x : v.y; };
    const auto across = [byX](const VXL_POINT &v) { return byX ? v.y : v.x; };
    const int32_t at = (along(P) + along(Q)) / 2;
    // Polyline points count when they are within a tenth of P to Q across of the middle. With P at
    // 200 and Q at 240 across, the tolerance is 4. If P and Q are level, no point is near and the
    // mean is 0.
    const int32_t tolerance = std::abs(across(P) - across(Q)) / 10;
    const auto meanAcross = [&](const VXL_POINT *line) {
        int64_t sum = 0;
        int32_t hits = 0;
        for (int32_t k = 0; k < count; ++k)
            if (std::abs(along(line[k]) - at) < tolerance)
                sum += across(line[k]), ++hits;
        return hits ? int32_t(sum / hits) : 0;
    };
    const int32_t f = meanAcross(upper), g = meanAcross(lower);
    const int32_t lo = std::min(across(P), across(Q)), hi = std::max(across(P), across(Q));
    const auto make = [byX, at](int32_t v) { return byX ? VXL_POINT{at, v} : VXL_POINT{v, at}; };
    if (f > lo && f < hi)
        *upperPoint = make(f);
    if (g > lo && g < hi)
        *lowerPoint = make(g);
    // A lower edge beyond the fitted lower lip, by no more than the fitted mouth is tall, with
    // the upper edge between the fitted upper lip and it: the fit put its lower lip on the teeth
    // of a wide smile (its upper lip on the skin above). The edge is the teeth's lower one; the
    // lower lip lies beyond it, its red middle on the lower ridge and its outer edge half as far
    // again (mirrored about the ridge, it reached the chin).
    const int32_t beyond = across(Q) >= across(P) ? 1 : -1;
    // past is how far g lies beyond Q, going from P towards Q. With P at 200, Q at 240 and g at
    // 250, past is 10, within the mouth height of 40.
    const int32_t past = (g - across(Q)) * beyond;
    const bool upperBeforeIt = (f - across(P)) * beyond > 0 && (g - f) * beyond > 0;
    if (!lowerRidge || !lowerLipEdge || !upperBeforeIt || past < 0 || past > hi - lo)
        return;
    const int32_t r = meanAcross(lowerRidge);
    // With the ridge beyond g, middle is the gap to it; otherwise it is a sixth of the mouth
    // height. With g = 250 and r = 262 the edge lands at 268; with r = 245 it lands at 250 + 3 * 6
    // / 2 = 259.
    const int32_t middle = (r - g) * beyond > 0 ? r - g : beyond * (hi - lo) / 6;
    *upperPoint = make(f);
    *lowerPoint = make(g);
    *lowerLipEdge = make(g + 3 * middle / 2);
}

// ---- Completion of points 62..67 ------------------------------------------------------------

namespace {

// Landmark pairs whose mean column carries points (62, 65), (63, 66), (64, 67).
constexpr int32_t kPairs[3][2] = {{33, 42}, {35, 41}, {37, 40}};

// Holds up to five spline controls: the two corners and up to three picked points. y2 is filled by
// cubicSplineCoefficients and read back by cubicSplineValue.
struct ControlList {
    int n = 0;
    int64_t x[5], y[5], y2[5];
};

void addControl(ControlList *list, const VXL_POINT &point, bool byX)
{
    list->x[list->n] = byX ? point.x : point.y;
    list->y[list->n] = byX ? point.y : point.x;
    ++list->n;
}

// Distinct abscissas (a repeated one moves up by 1 until none repeats), then ascending order.
void orderControls(ControlList *list)
{
    // Abscissas 10, 10, 10 become 10, 11, 12 in one pass. Sorting swaps only x and y, because y2
    // is computed afterwards.
    for (bool changed = true; changed;) {
        changed = false;
        for (int i = 0; i < list->n; ++i)
            for (int j = i + 1; j < list->n; ++j)
                if (list->x[i] == list->x[j]) {
                    ++list->x[j];
                    changed = true;
                }
    }
    for (bool swapped = true; swapped;) {
        swapped = false;
        for (int i = 0; i + 1 < list->n; ++i)
            if (list->x[i] > list->x[i + 1]) {
                std::swap(list->x[i], list->x[i + 1]);
                std::swap(list->y[i], list->y[i + 1]);
                swapped = true;
            }
    }
}

// (0, 0) marks a landmark as not set.
bool pointSet(const VXL_POINT &p) { return p.x != 0 || p.y != 0; }

// The fitted lower lip's outline (39..43) moved out to the lower lip's outer edges found beyond
// it (pickContourPoints), each of the three points facing the inner edge to its edge, and the
// two beside the corners half as far. A fit that put the lower lip on the teeth crossed the
// mouth's inner edges, and the lip and teeth stages took it for no mouth at all.
void moveLowerLipOffTheTeeth(const VXL_POINT lipEdges[3], VXL_POINT *p)
{
    // Only 42, 41 and 40 move to their found edges, and only across the mouth, so their position
    // along it is kept. An edge at 268 with q at 250 moves q by 18 and its neighbour by 9.
    const bool byX = std::abs(p[32].y - p[38].y) < std::abs(p[32].x - p[38].x);
    VXL_POINT moved[3] = {};
    for (int k = 0; k < 3; ++k) {
        if (!pointSet(lipEdges[k]))
            continue;
        VXL_POINT &q = p[kPairs[k][1]];
        moved[k] = byX ? VXL_POINT{0, lipEdges[k].y - q.y} : VXL_POINT{lipEdges[k].x - q.x, 0};
        q.x += moved[k].x, q.y += moved[k].y;
    }
    // 43 lies beside the corner 32 next to 42 (kPairs[0]), 39 beside 38 next to 40 (kPairs[2]).
    p[43].x += moved[0].x / 2, p[43].y += moved[0].y / 2;
    p[39].x += moved[2].x / 2, p[39].y += moved[2].y / 2;
}

// A face with any of points 62..67 already set counts as done. The contour is searched on a copy
// of the face scaled by fx and fy into the run image.
int completeFace(InnerEngine *inner, FaceListEntry *entry, int32_t fx, int32_t fy)
{
    VXL_POINT *p = entry->face.points;
    for (int32_t i = 62; i <= 67; ++i)
        if (p[i].x != 0 || p[i].y != 0)
            return kResultOk;

    FaceListEntry scaled;
    std::memcpy(&scaled, entry, sizeof scaled);
    scaleFaceRecord(entry->face, &scaled.face, fx, fy);
    VXL_POINT *upperLine = nullptr, *lowerLine = nullptr, *ridgeLine = nullptr;
    int32_t count = 0;
    const int found = findInnerContour(inner, &inner->runImage, &scaled,
                                       findShapeRecord(inner, entry->face.id), &count, &upperLine,
                                       &lowerLine, &ridgeLine);
    VXL_POINT picked[6] = {}, lipEdges[3] = {};
    if (found == kResultOk)
        for (int k = 0; k < 3; ++k)
            pickContourPoints(entry->face, kPairs[k][0], kPairs[k][1], count, upperLine,
                              lowerLine, ridgeLine, &picked[k], &picked[k + 3], &lipEdges[k]);
    // Freeing the upper line frees all three polylines.
    allocatorFree(inner->allocator, upperLine);
    // Upper points go to 62..64 and lower points to 65..67.
    for (int k = 0; k < 6; ++k)
        if (pointSet(picked[k]))
            p[62 + k] = picked[k];
    // moved stays zero for pairs without a lip edge, so this leaves those points where they are.
    moveLowerLipOffTheTeeth(lipEdges, p);

    // Each side's spline runs from corner 32 to corner 38 through that side's picked points.
    const bool byX = std::abs(p[32].y - p[38].y) < std::abs(p[32].x - p[38].x);
    ControlList lists[2];
    for (int side = 0; side < 2; ++side) {
        addControl(&lists[side], p[32], byX);
        for (int k = 0; k < 3; ++k)
            if (pointSet(picked[side * 3 + k]))
                addControl(&lists[side], picked[side * 3 + k], byX);
        addControl(&lists[side], p[38], byX);
        orderControls(&lists[side]);
        // A failed fit returns at once; points already written to 62..67 stay as they are.
        const int fitted = cubicSplineCoefficients(inner, lists[side].x, lists[side].y,
                                                   lists[side].n, 0, lists[side].y2);
        if (fitted == kResultNoMemory)
            return kResultNoMemory;
        if (fitted != kResultOk)
            return fitted;
    }
    // Each point still unset is read off its side's spline at the middle of its landmark pair
    // along the mouth.
    for (int side = 0; side < 2; ++side)
        for (int k = 0; k < 3; ++k) {
            VXL_POINT &target = p[62 + side * 3 + k];
            if (pointSet(target))
                continue;
            const VXL_POINT a = p[kPairs[k][0]], b = p[kPairs[k][1]];
            const int32_t at = byX ? (a.x + b.x) / 2 : (a.y + b.y) / 2;
            const ControlList &list = lists[side];
            const int32_t value = cubicSplineValue(list.x, list.y, list.y2, list.n, at);
            target = byX ? VXL_POINT{at, value} : VXL_POINT{value, at};
        }
    return kResultOk;
}

}  // namespace

// The result is kResultNothingToDo unless some face returns kResultOk. The first other failure
// stops the loop, leaving earlier faces already completed.
int completeExtraLandmarks(InnerEngine *inner, FaceListEntry *list, uint32_t count, int32_t fx,
                           int32_t fy)
{
    if (!inner || (!list && count > 0))
        return kResultBadArgument;
    int result = kResultNothingToDo;
    for (uint32_t i = 0; i < count; ++i) {
        FaceListEntry &entry = list[i];
        if (!entry.landmarksUsable || !entry.face.points)
            continue;
        const int face = completeFace(inner, &entry, fx, fy);
        if (face == kResultOk)
            result = kResultOk;
        else if (face != kResultNothingToDo)
            return face;
    }
    return result;
}
