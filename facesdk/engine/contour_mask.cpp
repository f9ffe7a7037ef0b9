// Contour region masks: the region's scale and box, four contour chains as cubic splines over
// the region's long axis, and the stroke and fill drawings, smoothed with box blurs.
#include "facesdk/engine/contour_mask.h"

#include <cstring>

#include "facesdk/base/fixed_scale.h"
#include "facesdk/base/result_codes.h"
#include "facesdk/engine/beautify_run.h"
#include "facesdk/engine/box_blur.h"
#include "facesdk/engine/fixed_point.h"
#include "facesdk/engine/inner_engine.h"

// ---- Vertex record --------------------------------------------------------------------------

int contourRegionVertexList(InnerEngine *inner, TemplateMesh *record)
{
    // Both pointers are checked before anything is written, so a null record is never zeroed.
    if (!inner || !record)
        return kResultBadArgument;
    // The record is zeroed first so that every field not set below stays null or zero.
    std::memset(record, 0, sizeof(TemplateMesh));
    const uint32_t pointBytes = kTemplatePointSlots * sizeof(VXL_POINT);
    record->points = static_cast<VXL_POINT *>(allocatorAlloc(inner->allocator, pointBytes));
    // Twelve index bytes, one for each vertex filled in below.
    record->vertices = static_cast<uint8_t *>(allocatorAlloc(inner->allocator, 12));
    // If either allocation fails, both are freed and the record is zeroed again, so the caller
    // never sees a half-built record.
    if (!record->points || !record->vertices) {
        allocatorFree(inner->allocator, record->points);
        allocatorFree(inner->allocator, record->vertices);
        std::memset(record, 0, sizeof(TemplateMesh));
        return kResultNoMemory;
    }
    std::memset(record->points, 0, pointBytes);
    // The vertex indices are 32 to 43, the points that make up the two outer chains in kChains.
    for (uint8_t i = 0; i < 12; ++i)
        record->vertices[i] = uint8_t(32 + i);
    record->vertexCount = 12;
    return kResultOk;
}

// ---- Spline ---------------------------------------------------------------------------------

namespace {

// Keeps a second-derivative value inside kSplineSecondMin to kSplineSecondMax, so one steep
// interval cannot push later terms of the recurrence out of range.
int64_t clampSecond(int64_t v)
{
    return v < kSplineSecondMin ? kSplineSecondMin : (v > kSplineSecondMax ? kSplineSecondMax : v);
}

}  // namespace

// Fits the spline's second derivatives in 16.16 fixed point (65536 is 1.0, 131072 is 2.0, 393216
// is 6.0). The left end is natural: y2[0] and u[0] are 0. The right end takes the end slope s. A
// forward sweep fills y2 with decomposition factors and u with right-hand terms, and a backward
// sweep turns them into the second derivatives.
int cubicSplineCoefficients(InnerEngine *inner, const int64_t *x, const int64_t *y, int n,
                            int64_t s, int64_t *y2)
{
    if (!inner || !x || !y || !y2 || n < 2)
        return kResultBadArgument;
    // The abscissas must strictly increase; equal neighbours would make the divisions below divide
    // by zero.
    for (int i = 1; i < n; ++i)
        if (x[i] <= x[i - 1])
            return kResultBadArgument;
    // u is scratch space of n entries, freed before the only successful return.
    auto *u = static_cast<int64_t *>(allocatorAlloc(inner->allocator, uint32_t(n) * 8));
    if (!u)
        return kResultNoMemory;
    // Knot k of the recurrence is index k - 1 here.
    y2[0] = 0;
    u[0] = 0;
    // With n == 2 this loop does not run, and only the end conditions apply.
    for (int i = 1; i < n - 1; ++i) {
        // sig is the left interval's share of the two-interval span, in 16.16. It lies strictly
        // between 0 and 65536 because x increases.
        const int64_t sig = (x[i] - x[i - 1]) * 65536 / (x[i + 1] - x[i - 1]);
        const int64_t p = ((sig * y2[i - 1]) >> 16) + 131072;
        // y2[i] holds the factor (sig - 1) / p for now; the backward sweep overwrites it.
        y2[i] = clampSecond((sig - 65536) * 65536 / p);
        // d is the difference of the right and left slopes around knot i, in 16.16.
        const int64_t d = (y[i + 1] - y[i]) * 65536 / (x[i + 1] - x[i]) +
                          (y[i - 1] - y[i]) * 65536 / (x[i] - x[i - 1]);
        u[i] = ((((d * 393216) >> 16) / (x[i + 1] - x[i - 1])) - ((u[i - 1] * sig) >> 16)) *
               65536 / p;
    }
    const int64_t h = x[n - 1] - x[n - 2];
    // 196608 / h is 3/h in 16.16; for h = 2 it is 98304, that is 1.5.
    const int64_t un = (((y[n - 2] - y[n - 1]) * 65536 / h + s) * (196608 / h)) >> 16;
    // The last second derivative follows from the end condition and the last forward terms, where
    // 32768 stands for 0.5.
    y2[n - 1] = clampSecond((un - ((u[n - 2] * 32768) >> 16)) * 65536 /
                            (((y2[n - 2] * 32768) >> 16) + 65536));
    // Backward substitution. At k = 0, u[0] and y2[0] are both 0, so the left end stays 0.
    for (int k = n - 2; k >= 0; --k)
        y2[k] = clampSecond(u[k] + ((y2[k + 1] * y2[k]) >> 16));
    allocatorFree(inner->allocator, u);
    return kResultOk;
}

// A bisection finds the interval [x[lo], x[hi]] that holds v. Values outside the knots are
// extrapolated from the first or last interval.
int32_t cubicSplineValue(const int64_t *x, const int64_t *y, const int64_t *y2, int n, int64_t v)
{
    int lo = 0, hi = n - 1;
    while (hi - lo > 1) {
        const int k = (hi + lo) >> 1;
        if (v < x[k])
            hi = k;
        else
            lo = k;
    }
    const int64_t h = x[hi] - x[lo];
    // A zero-width interval, as with a single knot, returns that knot's value rather than dividing
    // by zero.
    if (h == 0)
        return int32_t(y[lo]);
    // a and b are the 16.16 weights of the two ends and add up to about 65536.
    const int64_t a = (x[hi] - v) * 65536 / h, b = (v - x[lo]) * 65536 / h;
    auto cubicTerm = [](int64_t t, int64_t second) {
        // t3 is t cubed minus t, in 16.16.
        const int64_t t3 = ((((t * t) >> 16) * t) >> 16) - t;
        return ((t3 * second) >> 16) * 65536;  // rounded down to a multiple of 65536
    };
    const int64_t c = cubicTerm(a, y2[lo]) + cubicTerm(b, y2[hi]);
    // The result is a·y[lo] + b·y[hi] + (c/6)·h², rounded off its 16 fraction bits. At v = x[lo],
    // a = 65536 and b = 0, both cubic terms are 0, and the result is y[lo].
    return int32_t(roundShift(y[lo] * a + y[hi] * b + (c / 393216) * h * h, 16));
}

// ---- Mask builders --------------------------------------------------------------------------

namespace {

constexpr int kChainLength[4] = {7, 7, 5, 5};
// Every chain starts at point 32 and ends at point 38. The inner chains use five entries, and
// their trailing zeros are never read.
const uint8_t kChains[4][7] = {
    {32, 33, 34, 35, 36, 37, 38},  // first outer
    {32, 43, 42, 41, 40, 39, 38},  // second outer
    {32, 62, 63, 64, 38, 0, 0},    // first inner
    {32, 65, 66, 67, 38, 0, 0},    // second inner
};
// Cap on the reduced working area, 2048 × 2048 pixels.
constexpr int32_t kMaxScaledArea = 4194304;

struct ChainSpline {
    int n;
    int64_t x[7], y[7], y2[7];
    int32_t at(int64_t v) const { return cubicSplineValue(x, y, y2, n, v); }
};

// Everything both builders share: scale, reduced size, smoothing rectangle and the splines.
struct ContourSetup {
    int32_t scale;          // o: 1, 2, 4 or more
    int32_t maskW, maskH;   // Ws, Hs
    EngineRect smoothing;   // where the box blurs run
    bool byX;               // knots parametrised by x (the region is wider than tall)
    ChainSpline chains[4];  // first outer, second outer, first inner, second inner
    int firstSide;          // 0: the first chains form the first side; 1: the second ones
    int64_t scanFrom, scanTo;
};

int32_t minOf(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t maxOf(int32_t a, int32_t b) { return a > b ? a : b; }

void setScaleAndBox(const InnerEngine *inner, const VXL_POINT *p, const TemplateMesh *record,
                    ContourSetup *setup)
{
    // Extent of the first outer chain's points, 32 to 38. It sets the scale and the long axis.
    int32_t minX = p[32].x, maxX = p[32].x, minY = p[32].y, maxY = p[32].y;
    for (int i = 33; i <= 38; ++i) {
        minX = minOf(minX, p[i].x), maxX = maxOf(maxX, p[i].x);
        minY = minOf(minY, p[i].y), maxY = maxOf(maxY, p[i].y);
    }
    const int32_t dx = maxX - minX, dy = maxY - minY;
    const int32_t k = maxOf(highestBit(uint32_t(maxOf(dx, dy) / 50)), 0);
    // The part from the region's size is 1, 2 or 4.
    int32_t scale = minOf(1 << minOf(k, 2), 4);
    int32_t e = 1;
    // Halves the image until the reduced area fits. For 4000 × 3000, e = 1 gives 12,000,000, which
    // is too large, and e = 2 gives 3,000,000, so e is 2.
    while (int64_t(inner->workingWidth / e) * (inner->workingHeight / e) > kMaxScaledArea)
        e *= 2;
    // The larger of the two factors wins, so the mask both fits the area cap and matches the
    // region's size.
    setup->scale = maxOf(scale, e);
    setup->byX = dy < dx;
    setup->maskW = inner->workingWidth / setup->scale;
    setup->maskH = inner->workingHeight / setup->scale;

    // The region's box over the record's vertices, then the smoothing rectangle around it.
    int32_t bx0 = INT32_MAX, by0 = INT32_MAX, bx1 = INT32_MIN, by1 = INT32_MIN;
    // Box over the record's vertices, points 32 to 43 for a record from contourRegionVertexList.
    for (int i = 0; i < record->vertexCount; ++i) {
        const VXL_POINT &q = p[record->vertices[i]];
        bx0 = minOf(bx0, q.x), by0 = minOf(by0, q.y), bx1 = maxOf(bx1, q.x), by1 = maxOf(by1, q.y);
    }
    bx0 = maxOf(bx0, 0), by0 = maxOf(by0, 0);
    bx1 = minOf(bx1, inner->workingWidth), by1 = minOf(by1, inner->workingHeight);
    const int32_t o = setup->scale;
    // The box is reduced to mask scale, and its origin and size are rounded down to even values.
    const int32_t x1 = (bx0 / o) & ~1, y1 = (by0 / o) & ~1;
    const int32_t w1 = ((bx1 - bx0 + 1) / o) & ~1, h1 = ((by1 - by0 + 1) / o) & ~1;
    EngineRect &r = setup->smoothing;
    // The smoothing rectangle widens the box by a fifth of its size on each side, clipped to the
    // mask and kept even. With x1 = 100 and w1 = 50, it starts at 90 and is 70 wide, if the mask
    // allows.
    r.x = maxOf(0, x1 - w1 / 5) & ~1;
    r.y = maxOf(0, y1 - h1 / 5) & ~1;
    r.width = minOf(setup->maskW - r.x, w1 + 2 * (w1 / 5)) & ~1;
    r.height = minOf(setup->maskH - r.y, h1 + 2 * (h1 / 5)) & ~1;
}

// Knots of one chain at the reduced scale: distinct abscissas, sorted, then the spline.
int buildChain(InnerEngine *inner, const VXL_POINT *p, int chain, ContourSetup *setup)
{
    ChainSpline &c = setup->chains[chain];
    c.n = kChainLength[chain];
    for (int i = 0; i < c.n; ++i) {
        // Points are reduced to mask scale. When the region is taller than wide, x and y swap, so
        // the spline always runs along the long axis.
        const VXL_POINT q = p[kChains[chain][i]];
        const int64_t sx = q.x / setup->scale, sy = q.y / setup->scale;
        c.x[i] = setup->byX ? sx : sy;
        c.y[i] = setup->byX ? sy : sx;
    }
    // Equal abscissas are separated by bumping the later one, and the pass repeats until all
    // differ. For 10, 10, 10 this gives 10, 11, 12.
    for (bool changed = true; changed;) {
        changed = false;
        for (int i = 0; i < c.n; ++i)
            for (int j = i + 1; j < c.n; ++j)
                if (c.x[i] == c.x[j]) {
                    ++c.x[j];
                    changed = true;
                }
    }
    // Bubble sort by abscissa that carries each ordinate with its knot, so the spline's
    // strictly-increasing rule holds.
    for (bool swapped = true; swapped;) {
        swapped = false;
        for (int i = 0; i + 1 < c.n; ++i)
            if (c.x[i] > c.x[i + 1]) {
                const int64_t sx = c.x[i], sy = c.y[i];
                c.x[i] = c.x[i + 1], c.y[i] = c.y[i + 1];
                c.x[i + 1] = sx, c.y[i + 1] = sy;
                swapped = true;
            }
    }
    // The end slope passed is 0.
    return cubicSplineCoefficients(inner, c.x, c.y, c.n, 0, c.y2);
}

// Steps 1 to 4 of both builders: the mask allocated and zeroed, the splines fitted.
int setUpContour(InnerEngine *inner, const FaceListEntry *entry, const TemplateMesh *record,
                 EngineImage *mask, ContourSetup *setup)
{
    // Without a mask there is nothing to clear; for the other bad arguments the mask is reset to
    // empty.
    if (!mask)
        return kResultBadArgument;
    if (!inner || !entry || !entry->face.points || !record || !record->vertices ||
        !record->vertexCount) {
        *mask = EngineImage{};
        return kResultBadArgument;
    }
    const VXL_POINT *p = entry->face.points;
    setScaleAndBox(inner, p, record, setup);
    if (setup->maskW <= 0 || setup->maskH <= 0) {
        *mask = EngineImage{};
        return kResultBadArgument;
    }
    // The mask starts all zero, so only the pixels the builders set are non-zero.
    const int allocated = allocateGreyFilled(inner->allocator, mask, setup->maskW, setup->maskH, 0);
    if (allocated != kResultOk)
        return allocated;
    for (int chain = 0; chain < 4; ++chain) {
        const int result = buildChain(inner, p, chain, setup);
        if (result != kResultOk)
            return result;
    }
    const ChainSpline &first = setup->chains[0];
    // The scan runs over the first outer chain's knot range after sorting.
    setup->scanFrom = first.x[0];
    setup->scanTo = first.x[first.n - 1];
    // Compares endpoints 32 and 38 along the long axis to choose which chain pair supplies q1/i1
    // and which supplies q2/i2.
    const bool firstChainsFirst = setup->byX ? p[32].x < p[38].x : p[38].y < p[32].y;
    setup->firstSide = firstChainsFirst ? 0 : 1;
    return kResultOk;
}

// Chain values at scan position v, clamped to 1 .. extent - 2: outer and inner of each side.
struct ScanValues {
    int32_t q1, i1, q2, i2;
};

ScanValues valuesAt(const ContourSetup &setup, int64_t v)
{
    // Chain values are positions across the long axis, so they are clamped to the mask's size in
    // that direction.
    const int32_t extent = setup.byX ? setup.maskH : setup.maskW;
    auto clamp = [extent](int32_t value) {
        return value < 1 ? 1 : (value > extent - 2 ? extent - 2 : value);
    };
    const int a = setup.firstSide, b = 1 - setup.firstSide;
    return {clamp(setup.chains[a].at(v)), clamp(setup.chains[2 + a].at(v)),
            clamp(setup.chains[b].at(v)), clamp(setup.chains[2 + b].at(v))};
}

// Sets mask pixel (scan position, line) to 255 when it lies inside the mask.
void setAt(EngineImage *mask, bool byX, int64_t scan, int64_t line)
{
    const int64_t x = byX ? scan : line, y = byX ? line : scan;
    // Out-of-mask positions are skipped silently. This lets stroke runs start before scanFrom or
    // reach past the mask's edge.
    if (x < 0 || y < 0 || x >= mask->width || y >= mask->height)
        return;
    mask->planes[0].pixels[size_t(y) * mask->planes[0].stride + size_t(x)] = 255;
}

}  // namespace

int buildContourStrokeMask(InnerEngine *inner, const FaceListEntry *entry,
                           const TemplateMesh *record, EngineImage *mask)
{
    ContourSetup setup{};
    const int result = setUpContour(inner, entry, record, mask, &setup);
    if (result != kResultOk)
        return result;
    const VXL_POINT *p = entry->face.points;
    // Difference between the mean of points 34 to 36 and the mean of points 40 to 42, the middle
    // parts of the two outer chains.
    const int64_t dxm = (p[34].x + p[35].x + p[36].x) / 3 - (p[40].x + p[41].x + p[42].x) / 3;
    const int64_t dym = (p[34].y + p[35].y + p[36].y) / 3 - (p[40].y + p[41].y + p[42].y) / 3;
    const uint64_t squared = uint64_t(dxm * dxm + dym * dym);
    // The squared distance is clamped to 32 bits before the integer square root.
    const int32_t thickness = int32_t(isqrt32(uint32_t(squared > UINT32_MAX ? UINT32_MAX : squared)));
    // Stroke thickness is a twelfth of that distance at mask scale, and at least 1. A distance of
    // 240 at scale 2 gives 10.
    int32_t t = thickness / 12 / setup.scale;
    t = t < 1 ? 1 : t;

    for (int64_t v = setup.scanFrom; v <= setup.scanTo; ++v) {
        const ScanValues s = valuesAt(setup, v);
        // The band is capped at half the gap between the outer chains, so the two strokes never
        // cross. For q1 = 40 and q2 = 60, the band is at most 10. When q2 < q1, the band is
        // negative and nothing is drawn.
        int32_t band = (s.q2 - s.q1) / 2;
        band = t < band ? t : band;
        // Each stroke is t positions wide along the scan axis, centred on v, and band lines deep,
        // inward from q1 and from q2.
        const int64_t runStart = v - band / 2;
        for (int32_t k = 0; k < band; ++k)
            for (int32_t j = 0; j < t; ++j) {
                setAt(mask, setup.byX, runStart + j, s.q1 + k);
                setAt(mask, setup.byX, runStart + j, s.q2 - k);
            }
    }
    // Blurring runs only inside the smoothing rectangle; the fill builder passes 2 where this
    // passes 1.
    return boxBlurRepeat(inner->allocator, mask, &setup.smoothing, 3, 1);
}

int buildContourFillMask(InnerEngine *inner, const FaceListEntry *entry,
                         const TemplateMesh *record, EngineImage *mask)
{
    ContourSetup setup{};
    const int result = setUpContour(inner, entry, record, mask, &setup);
    if (result != kResultOk)
        return result;
    for (int64_t v = setup.scanFrom; v <= setup.scanTo; ++v) {
        const ScanValues s = valuesAt(setup, v);
        if (s.i1 == s.i2) {
            for (int32_t line = s.q1; line <= s.q2 - 1; ++line)
                setAt(mask, setup.byX, v, line);
        } else {
            for (int32_t line = s.q1; line <= s.i1 - 2; ++line)
                setAt(mask, setup.byX, v, line);
            for (int32_t line = s.i2 + 1; line <= s.q2 - 1; ++line)
                setAt(mask, setup.byX, v, line);
        }
    }
    return boxBlurRepeat(inner->allocator, mask, &setup.smoothing, 3, 2);
}
