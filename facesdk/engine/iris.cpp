// The iris circle and the eyelids.
//
// Divisions: edge responses and the circle fit; the iris circle; the eyelids.
#include "facesdk/engine/iris.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "facesdk/base/integer_math.h"
#include "facesdk/base/result_codes.h"
#include "facesdk/engine/fixed_point.h"

// ---- Edge responses and the circle fit ------------------------------------------------------

int edgeResponse(const uint8_t *row, const uint8_t *rowEnd, int32_t *out, int32_t start,
                 int32_t end, int32_t halfWidth)
{
    if (!row || !out || start < 0 || end <= start || halfWidth <= 0 || row + end > rowEnd)
        return kResultNothingToDo;
    const int32_t length = int32_t(rowEnd - row);
    const auto sample = [&](int32_t x) { return row[std::clamp(x, 0, length - 1)]; };
    for (int32_t x = start; x < end; ++x) {
        int32_t right = 0, left = 0;
        for (int32_t k = 1; k <= halfWidth; ++k) {
            right += sample(x + k);
            left += sample(x - k);
        }
        out[x - start] = right - left;
    }
    return kResultOk;
}

int fitCircle(const int32_t *points, int32_t count, int32_t *centreX, int32_t *centreY,
              int32_t *radius)
{
    if (!points || count < 3)
        return kResultBadArgument;
    int64_t sumX = 0, sumY = 0;
    for (int32_t i = 0; i < count; ++i)
        sumX += points[2 * i], sumY += points[2 * i + 1];
    const int64_t mx = 128 * sumX / count, my = 128 * sumY / count;
    int64_t e = 0, f = 0, g = 0, h = 0, l = 0, m = 0;
    for (int32_t i = 0; i < count; ++i) {
        const int64_t x = points[2 * i], y = points[2 * i + 1];
        const int64_t u = x * x + y * y, ty = 128 * y - my, tx = 128 * x - mx;
        e += y * ty, f += x * ty, g += u * ty;
        h += tx * y, l += tx * x, m += u * tx;
    }
    const int64_t det = e * l - f * h;
    if (det == 0)
        return kResultNothingToDo;
    const int64_t cx = (e * (m >> 1) - (g >> 1) * h) / det;
    const int64_t cy = (f * (m >> 1) - (g >> 1) * l) / -det;
    uint64_t spread = 0;
    for (int32_t i = 0; i < count; ++i) {
        const int64_t dx = points[2 * i] - cx, dy = points[2 * i + 1] - cy;
        spread += uint64_t(dx * dx + dy * dy);
    }
    *centreX = int32_t(cx);
    *centreY = int32_t(cy);
    *radius = int32_t(isqrt64(spread / uint64_t(count)));
    return kResultOk;
}

// ---- The iris circle ------------------------------------------------------------------------

namespace {

// One edge of the iris: the side it belongs to and where it was found.
struct EdgeTrace {
    bool left;          // left edge: the most negative response; right: the largest
    int32_t startRow;
    int32_t startColumn;
    int32_t startResponse;
};

// True when response a is a stronger edge than b for this side.
bool stronger(const EdgeTrace &edge, int32_t a, int32_t b) { return edge.left ? a < b : a > b; }

// Response with half-width 4 at column x of row y, through edgeResponse.
int32_t responseAt(const EngineImage &band, int32_t y, int32_t x, int *code)
{
    const uint8_t *row = band.planes[0].pixels + size_t(y) * band.planes[0].stride;
    int32_t value = 0;
    if (x < 0 || x >= band.width) {
        *code = kResultFailed;
        return 0;
    }
    const int r = edgeResponse(row, row + band.width, &value, x, x + 1, 4);
    if (r != kResultOk)
        *code = kResultFailed;
    return value;
}

// Follows one edge up and then down from its start row, writing its column per row.
int traceEdge(const EngineImage &band, const EdgeTrace &edge, int32_t *columns, int32_t *top,
              int32_t *bottom)
{
    const int32_t t = band.height;
    const int32_t quarter = edge.startResponse >> 2;
    columns[edge.startRow] = edge.startColumn;
    int code = kResultOk;
    for (int direction : {-1, +1}) {
        int32_t column = edge.startColumn, y = edge.startRow;
        while (y + direction >= 0 && y + direction < t) {
            y += direction;
            int32_t best = column - 1, bestValue = 0;
            for (int32_t x = column - 1; x <= column + 1; ++x) {
                const int32_t v = responseAt(band, y, x, &code);
                if (code != kResultOk)
                    return code;
                if (x == column - 1 || stronger(edge, v, bestValue))
                    best = x, bestValue = v;
            }
            column = best;
            columns[y] = column;
            if (!stronger(edge, bestValue, quarter))
                break;
        }
        (direction < 0 ? *top : *bottom) = y;
    }
    return kResultOk;
}

// The rows the edges start from: up to six, from 3 above the dark row downwards, each a
// twentieth of the band's width (at least 5) apart, none in the band's bottom tenth. The count,
// 0 when the dark row itself is too low.
int32_t edgeStartRows(const EyeAnalysis &record, const EngineImage &band, int32_t rows[6])
{
    const int32_t lowest = band.height * 9 / 10;
    const int32_t first = record.darkRow - 3;
    if (first > lowest)
        return 0;
    int32_t count = 0;
    for (int32_t j = 0, r = first; j < 6; ++j, r += std::max(band.width / 20, 5))
        if (r <= lowest && r >= 0)
            rows[count++] = r;
    return count;
}

// The strongest left edge in the first fifth of the iris columns and the strongest right edge in
// the last fifth, over the start rows; a side's startRow stays -1 when nothing was found.
int findEdgeStarts(EngineAllocator *allocator, const EngineImage &band, const EyeAnalysis &record,
                   const int32_t *rows, int32_t rowCount, EdgeTrace *left, EdgeTrace *right)
{
    const int32_t n = band.width, from = record.irisLeft, to = record.irisRight;
    const int32_t span = to + 1 - from;
    auto *responses = static_cast<int32_t *>(allocatorAlloc(allocator, uint32_t(span) * 4));
    if (!responses)
        return kResultNoMemory;
    for (int32_t k = 0; k < rowCount; ++k) {
        const uint8_t *row = band.planes[0].pixels + size_t(rows[k]) * band.planes[0].stride;
        // The span reads up to five samples past its end; they stay inside the row.
        if (edgeResponse(row, row + n, responses, from, std::min(to + 1, n), 5) != kResultOk)
            continue;
        const int32_t fifth = span / 5;
        // Strict comparisons keep the first column of a row and the first row on ties.
        for (int32_t x = 0; x < fifth; ++x)
            if (left->startRow < 0 || responses[x] < left->startResponse)
                *left = {true, rows[k], from + x, responses[x]};
        for (int32_t x = 4 * span / 5; x < span && from + x < n; ++x)
            if (right->startRow < 0 || responses[x] > right->startResponse)
                *right = {false, rows[k], from + x, responses[x]};
    }
    allocatorFree(allocator, responses);
    return kResultOk;
}

// Traces both edges into the record's edge arrays, (re)allocated here, -1 on untraced rows.
int traceBothEdges(EngineAllocator *allocator, const EngineImage &band, const EdgeTrace &left,
                   const EdgeTrace &right, EyeAnalysis *record)
{
    const int32_t t = band.height;
    const uint32_t edgeBytes = uint32_t(t) * 4;
    allocatorFree(allocator, record->leftEdge);
    allocatorFree(allocator, record->rightEdge);
    record->leftEdge = static_cast<int32_t *>(allocatorAlloc(allocator, edgeBytes));
    record->rightEdge = static_cast<int32_t *>(allocatorAlloc(allocator, edgeBytes));
    if (!record->leftEdge || !record->rightEdge)
        return kResultNoMemory;
    std::fill(record->leftEdge, record->leftEdge + t, -1);
    std::fill(record->rightEdge, record->rightEdge + t, -1);
    const int code = traceEdge(band, left, record->leftEdge, &record->leftTop, &record->leftBottom);
    if (code != kResultOk)
        return code;
    return traceEdge(band, right, record->rightEdge, &record->rightTop, &record->rightBottom);
}

// Fits the circle to the traced points of both edges and keeps it inside the band's width and
// the traced rows.
int fitCircleToEdges(EngineAllocator *allocator, int32_t bandWidth, EyeAnalysis *record)
{
    const int32_t pointCount = (record->leftBottom - record->leftTop) +
                               (record->rightBottom - record->rightTop);
    if (pointCount < 3)
        return kResultBadArgument;
    auto *points = static_cast<int32_t *>(allocatorAlloc(allocator, uint32_t(pointCount) * 8));
    if (!points)
        return kResultNoMemory;
    int32_t k = 0;
    for (int32_t y = record->leftTop; y < record->leftBottom; ++y)
        points[k++] = record->leftEdge[y], points[k++] = y;
    for (int32_t y = record->rightTop; y < record->rightBottom; ++y)
        points[k++] = record->rightEdge[y], points[k++] = y;
    int32_t cx = 0, cy = 0, radius = 0;
    const int fitted = fitCircle(points, pointCount, &cx, &cy, &radius);
    allocatorFree(allocator, points);
    if (fitted != kResultOk)
        return fitted;
    record->circleX = std::clamp(cx, 0, bandWidth);
    record->circleY = std::clamp(cy, std::min(record->leftTop, record->rightTop),
                                 std::max(record->leftBottom, record->rightBottom));
    record->circleRadius = radius;
    return kResultOk;
}

}  // namespace

int fitIrisCircle(EngineAllocator *allocator, EyeAnalysis *record, const EngineImage *band)
{
    if (!allocator || !record || !band || !band->planes[0].pixels || band->height <= 0)
        return kResultBadArgument;
    if (record->irisLeft < 0 || record->irisRight >= band->width ||
        record->irisRight <= record->irisLeft)
        return kResultBadArgument;
    int32_t rows[6];
    const int32_t rowCount = edgeStartRows(*record, *band, rows);
    if (rowCount == 0)
        return kResultNothingToDo;
    EdgeTrace left{true, -1, 0, 0}, right{false, -1, 0, 0};
    int code = findEdgeStarts(allocator, *band, *record, rows, rowCount, &left, &right);
    if (code != kResultOk)
        return code;
    if (left.startRow < 0 || right.startRow < 0)
        return kResultNothingToDo;
    code = traceBothEdges(allocator, *band, left, right, record);
    if (code != kResultOk)
        return code;
    return fitCircleToEdges(allocator, band->width, record);
}

// ---- The eyelids ----------------------------------------------------------------------------

void convolve3x3(const EngineImage *grey, const int32_t kernel[9], int32_t *out)
{
    const int32_t w = grey->width, h = grey->height, stride = grey->planes[0].stride;
    const uint8_t *p = grey->planes[0].pixels;
    for (int32_t y = 1; y < h - 1; ++y)
        for (int32_t x = 1; x < w - 1; ++x) {
            int32_t sum = 0;
            for (int32_t ky = -1; ky <= 1; ++ky)
                for (int32_t kx = -1; kx <= 1; ++kx)
                    sum += kernel[(ky + 1) * 3 + kx + 1] * p[size_t(y + ky) * stride + x + kx];
            out[size_t(y) * w + x] = sum;
        }
}

namespace {

// The iris centre in band samples, clamped into the band, and its radius there.
struct IrisInBand {
    int32_t column;  // band column of the centre
    int32_t row;     // band row of the centre
    int32_t radius;  // band samples
};

// Band samples per image pixel, Q10: the band's kEyeBandWidth samples span the region's longer
// side.
int32_t bandScale(const EngineRect &region)
{
    return 102400 / std::max(region.width, region.height);
}

IrisInBand irisInBand(const EyeBlock &block, int32_t angle, const EngineImage &band)
{
    const EngineRect &R = block.region;
    const int32_t cx = block.irisX, cy = block.irisY;
    int32_t along = 0, across = 0;  // image pixels from the band's first column and first row
    switch (angle) {
    case -90: along = R.y + R.height - cy - 1, across = cx - R.x; break;
    case 90: along = cy - R.y, across = R.x + R.width - cx - 1; break;
    case 180: along = cx - R.x, across = R.y + R.height - cy - 1; break;
    default: along = cx - R.x, across = cy - R.y; break;
    }
    const int32_t scale = bandScale(R);
    return {std::clamp(roundQ10(scale * along), 0, band.width - 1),
            std::clamp(roundQ10(scale * across), 0, band.height - 1),
            roundQ10(scale * block.irisRadius)};
}

// sums[i], i = 0 .. 2 * reach: the vertical gradient of band row iris.row - reach + i summed over
// the columns within reach of the iris centre.
void rowGradients(const int32_t *gradient, int32_t bandWidth, const IrisInBand &iris,
                  int32_t reach, int32_t *sums)
{
    for (int32_t i = 0; i <= 2 * reach; ++i) {
        sums[i] = 0;
        for (int32_t x = iris.column - reach; x <= iris.column + reach; ++x)
            sums[i] += gradient[size_t(iris.row - reach + i) * bandWidth + x];
    }
}

// The index in [from, to] of the largest sign * sums[i], when that stands out above five times
// the weakest gradient there; -1 when none does.
int32_t clearestEdge(const int32_t *sums, int32_t from, int32_t to, int32_t sign)
{
    int32_t strongest = INT32_MIN, at = -1, weakest = INT32_MAX;
    for (int32_t i = from; i <= to; ++i) {
        if (sign * sums[i] > strongest)
            strongest = sign * sums[i], at = i;
        weakest = std::min(weakest, std::abs(sums[i]));
    }
    return at >= 0 && int64_t(5) * weakest < strongest ? at : -1;
}

// The image row (or column, for a band turned a quarter) of a band row.
int32_t bandRowToImage(const EngineRect &R, int32_t angle, int32_t row)
{
    const int32_t pixelsPerRow = std::max(R.width, R.height) * 1024 / 100;  // Q10
    const int32_t v = roundQ10(row * pixelsPerRow);
    switch (angle) {
    case -90: return R.x + v;
    case 90: return R.x + R.width - v - 1;
    case 180: return R.y + R.height - v - 1;
    default: return R.y + v;
    }
}

}  // namespace

int findEyelids(EngineAllocator *allocator, const EngineImage *band, int32_t angle,
                const EyeBlock *block, int32_t *upperLid, int32_t *lowerLid)
{
    if (!allocator || !band || !band->planes[0].pixels || band->width <= 0 || band->height <= 0 ||
        !block || !upperLid || !lowerLid)
        return kResultBadArgument;
    const int32_t n = band->width, t = band->height;
    if (std::max(block->region.width, block->region.height) <= 0)
        return kResultBadArgument;
    const IrisInBand iris = irisInBand(*block, angle, *band);
    // The lids are looked for within one and a half radii of the centre, inside the band.
    const int32_t reach = std::min({3 * iris.radius / 2, iris.column, n - iris.column - 1,
                                    iris.row, t - iris.row - 1});
    if (reach <= 0)
        return kResultNothingToDo;

    auto *gradient = static_cast<int32_t *>(allocatorAlloc(allocator, uint32_t(n) * t * 4));
    auto *sums = static_cast<int32_t *>(allocatorAlloc(allocator, uint32_t(2 * reach + 1) * 4));
    if (!gradient || !sums) {
        allocatorFree(allocator, gradient);
        allocatorFree(allocator, sums);
        return kResultNoMemory;
    }
    std::memset(gradient, 0, size_t(n) * t * 4);
    static const int32_t kVertical[9] = {-1, -2, -1, 0, 0, 0, 1, 2, 1};
    convolve3x3(band, kVertical, gradient);
    rowGradients(gradient, n, iris, reach, sums);
    // Without a clear edge a lid is put a radius from the centre. Going down the band, the
    // picture turns darker at the upper lid and lighter at the lower one.
    int32_t upper = iris.row - iris.radius, lower = iris.row + iris.radius;
    const int32_t upperAt = clearestEdge(sums, 1, reach - 1, -1);
    if (upperAt >= 0)
        upper = upperAt + iris.row - reach + iris.radius / 8;
    const int32_t lowerAt = clearestEdge(sums, reach + 1, 2 * reach, +1);
    if (lowerAt >= 0)
        lower = lowerAt + iris.row - reach;
    allocatorFree(allocator, gradient);
    allocatorFree(allocator, sums);

    *upperLid = bandRowToImage(block->region, angle, upper);
    *lowerLid = bandRowToImage(block->region, angle, lower);
    return kResultOk;
}
