// The lower-face curves of a shape record.
//
// Divisions: curve tracers; valley candidates; scoring a candidate; the builder.
#include "facesdk/engine/face_curves.h"

#include <algorithm>
#include <cstring>

#include "facesdk/base/result_codes.h"
#include "facesdk/engine/beautify_run.h"
#include "facesdk/engine/fixed_point.h"
#include "facesdk/engine/inner_engine.h"
#include "facesdk/engine/lower_face.h"
#include "facesdk/engine/shape_prepare.h"

// ---- Curve tracers --------------------------------------------------------------------------

namespace {

enum class TracePick { LargestLast, LargestFirst, SmallestFirst };

void traceCurve(const uint8_t *patch, int32_t w, int32_t h, int32_t startColumn,
                int32_t startRow, int32_t first, int32_t last, TracePick pick, int32_t *out)
{
    first = std::clamp(first, 0, w - 1);
    last = std::clamp(last, first, w - 1);
    startColumn = std::clamp(startColumn, first, last);
    out[startColumn] = std::clamp(startRow, 0, h - 1);
    const auto next = [&](int32_t column, int32_t previous) {
        int32_t best = -1;
        for (int32_t row = previous - 1; row <= previous + 1; ++row) {
            const int32_t r = std::clamp(row, 0, h - 1);
            if (best < 0) {
                best = r;
                continue;
            }
            const uint8_t v = patch[size_t(r) * w + column], b = patch[size_t(best) * w + column];
            if ((pick == TracePick::LargestLast && v >= b) ||
                (pick == TracePick::LargestFirst && v > b) ||
                (pick == TracePick::SmallestFirst && v < b))
                best = r;
        }
        return best;
    };
    for (int32_t x = startColumn - 1; x >= first; --x)
        out[x] = next(x, out[x + 1]);
    for (int32_t x = startColumn + 1; x <= last; ++x)
        out[x] = next(x, out[x - 1]);
    for (int32_t x = 0; x < first; ++x)
        out[x] = out[first];
    for (int32_t x = last + 1; x < w; ++x)
        out[x] = out[last];
}

}  // namespace

void traceUpperRidge(const uint8_t *patch, int32_t w, int32_t h, int32_t startColumn,
                     int32_t startRow, int32_t first, int32_t last, int32_t *out)
{
    traceCurve(patch, w, h, startColumn, startRow, first, last, TracePick::LargestLast, out);
}

void traceLowerRidge(const uint8_t *patch, int32_t w, int32_t h, int32_t startColumn,
                     int32_t startRow, int32_t first, int32_t last, int32_t *out)
{
    traceCurve(patch, w, h, startColumn, startRow, first, last, TracePick::LargestFirst, out);
}

void traceValley(const uint8_t *patch, int32_t w, int32_t h, int32_t startColumn,
                 int32_t startRow, int32_t first, int32_t last, int32_t *out)
{
    traceCurve(patch, w, h, startColumn, startRow, first, last, TracePick::SmallestFirst, out);
}

// ---- Valley candidates ----------------------------------------------------------------------

namespace {

// 1 when P[y] is not below any profile value within d rows (clipped to the profile).
bool localPeak(const int32_t *P, int32_t h, int32_t y, int32_t d)
{
    for (int32_t k = std::max(0, y - d); k <= std::min(h - 1, y + d); ++k)
        if (P[y] < P[k])
            return false;
    return true;
}

// The bright row on one side of valley v (direction -1 up, +1 down, stopping at row `end`), or
// -1 when no row of that side has a positive profile value.
int32_t findPeak(const int32_t *P, int32_t h, int32_t v, int32_t d, int32_t from, int32_t end,
                 int32_t direction)
{
    for (int32_t y = from; direction < 0 ? y >= end : y <= end; y += direction)
        if (localPeak(P, h, y, d) && int64_t(10) * P[v] < int64_t(9) * P[y])
            return y;
    int32_t best = -1;
    for (int32_t y = from; direction < 0 ? y >= end : y <= end; y += direction)
        if (P[y] > 0 && (best < 0 || P[y] > P[best]))
            best = y;
    return best;
}

// Calls visit(valley) for every row from d to h - d - 1 that is the lowest within d rows on
// either side; a run of equal rows counts once, at its first row.
template <typename Visit>
void forEachValley(const int32_t *P, int32_t h, int32_t d, Visit visit)
{
    for (int32_t y = d; y <= h - d - 1; ++y) {
        bool minimum = true;
        for (int32_t k = y - d; k <= y + d && minimum; ++k)
            minimum = P[y] <= P[k];
        if (!minimum)
            continue;
        const int32_t valley = y;
        while (y + 1 <= h - d - 1 && P[y + 1] == P[valley])
            ++y;
        visit(valley);
    }
}

// Where the profile on one side of valley v (direction -1 up, +1 down, as far as row `end`) has
// climbed nine tenths of the way to its highest value on that side: the band's near edge, for
// a side whose brightest row is no peak (skin beside the lip as red as the lip), or -1 when
// that side never climbs above the valley.
int32_t kneeRow(const int32_t *P, int32_t v, int32_t end, int32_t direction)
{
    int32_t top = P[v];
    for (int32_t y = v; direction < 0 ? y >= end : y <= end; y += direction)
        top = std::max(top, P[y]);
    if (top <= P[v])
        return -1;
    for (int32_t y = v; direction < 0 ? y >= end : y <= end; y += direction)
        if (int64_t(10) * (P[y] - P[v]) >= int64_t(9) * (top - P[v]))
            return y;
    return -1;
}

// The shape tests that reject a shallow or too narrow valley. They compare the valley's depth
// with its peaks' as ratios of the profile values themselves: divided down to small whole
// numbers first, a valley one chroma level shallower or deeper (as a subsampled run format gives
// it) could swing the verdict by a tenth.
bool rejectValley(const int32_t *P, int32_t w, int32_t h, int32_t valley, int32_t above,
                  int32_t below)
{
    // The profile taken about w + 20 less the valley's mean; only that scale's sign counts.
    const int64_t o = int64_t(w) + 20 - P[valley] / w;
    const int64_t sign = o > 0 ? 1 : o < 0 ? -1 : 0;
    const int64_t v = sign * P[above], u = sign * P[valley], x = sign * P[below];
    const int64_t t = int64_t(below - above) * 100;
    const int64_t lo = std::min(v, x), hi = std::max(v, x), u100 = 100 * u;
    return (t >= 48 * h || (u100 >= 75 * lo && (u100 >= 80 * lo || u100 >= 66 * hi))) &&
           (t >= 38 * h || (u100 >= 77 * lo && (u100 >= 82 * lo || u100 >= 70 * hi))) &&
           (t >= 30 * h || (u100 >= 80 * lo && (u100 >= 88 * lo || u100 >= 78 * hi))) &&
           (t >= 56 * h || u100 >= 56 * lo) && (t >= 53 * h || u100 >= 70 * lo) &&
           (t >= 66 * h || u100 >= 58 * lo);
}

}  // namespace

int findValleyCandidates(EngineAllocator *allocator, const int32_t *profile, int32_t w, int32_t h,
                         ValleyCandidate **candidates, int32_t *count)
{
    if (!allocator || !profile || w <= 0 || h <= 0 || !candidates || !count)
        return kResultBadArgument;
    *candidates = nullptr;
    *count = 0;
    const int32_t *P = profile;
    const int32_t d = std::max(1, h / 10);
    auto *found = static_cast<ValleyCandidate *>(
        allocatorAlloc(allocator, uint32_t(h) * sizeof(ValleyCandidate)));
    if (!found)
        return kResultNoMemory;
    int32_t n = 0;
    forEachValley(P, h, d, [&](int32_t valley) {
        // A side without any bright row leaves the valley without a band: it is dropped.
        const int32_t above = findPeak(P, h, valley, d, valley, d, -1);
        const int32_t below = findPeak(P, h, valley, d, valley + 1, h - d - 1, +1);
        if (above >= 0 && below >= 0 && !rejectValley(P, w, h, valley, above, below))
            found[n++] = {valley, above, below, 1024, 0, 0};
    });
    // None found: where the upper lip is no redder than the skin above it, the profile climbs
    // from the teeth or the mouth's dark to the nose with no peak between, the brightest rows of
    // the two sides lie at the patch's ends and the band they make is too wide to be a mouth.
    // Each valley then gets a second look with its band's edges where the profile levels off.
    if (n == 0)
        forEachValley(P, h, d, [&](int32_t valley) {
            const int32_t above = kneeRow(P, valley, d, -1);
            const int32_t below = kneeRow(P, valley, h - d - 1, +1);
            if (above >= 0 && below >= 0 && !rejectValley(P, w, h, valley, above, below))
                found[n++] = {valley, above, below, 1024, 0, 0};
        });
    if (n == 0) {
        allocatorFree(allocator, found);
        return kResultNothingToDo;
    }
    auto *out = static_cast<ValleyCandidate *>(
        allocatorAlloc(allocator, uint32_t(n) * sizeof(ValleyCandidate)));
    if (!out) {
        allocatorFree(allocator, found);
        return kResultBadArgument;
    }
    std::memcpy(out, found, size_t(n) * sizeof(ValleyCandidate));
    allocatorFree(allocator, found);
    *candidates = out;
    *count = n;
    return kResultOk;
}

// ---- Scoring a candidate --------------------------------------------------------------------

namespace {

// The patch planes and the per-column scratch of the scoring.
struct CurvePatch {
    int32_t w, h;
    const uint8_t *chroma;    // raw second chroma
    const uint8_t *filtered;  // five-row vertical mean of it
    int32_t *response;        // h
    int32_t *ratio, *edgeUp, *edgeDown;  // w each
};

int32_t at(const CurvePatch &p, int32_t row, int32_t column)
{
    return p.chroma[size_t(row) * p.w + column];
}

// Traces the candidate's valley into D and its two ridges into U and L, each from its best column
// in the middle three fifths of the patch: the valley from the darkest column of its row, a ridge
// from the brightest column of its peak row among those where that row lies on its side of the
// valley. False when the patch is too narrow or a ridge has no such column.
bool traceCandidateCurves(const CurvePatch &p, const ValleyCandidate &c, int32_t *U, int32_t *D,
                          int32_t *L)
{
    const int32_t w = p.w, h = p.h;
    const int32_t spanFirst = w / 5, spanLast = w * 4 / 5 - 1;
    if (spanLast < spanFirst)
        return false;
    const uint8_t *F = p.filtered;
    const auto filtered = [&](int32_t row, int32_t column) { return F[size_t(row) * w + column]; };
    int32_t start = spanFirst;
    for (int32_t x = spanFirst; x <= spanLast; ++x)
        if (filtered(c.valleyRow, x) < filtered(c.valleyRow, start))
            start = x;
    traceValley(F, w, h, start, c.valleyRow, 0, w - 1, D);
    int32_t upStart = -1, lowStart = -1;
    for (int32_t x = spanFirst; x <= spanLast; ++x) {
        if (c.peakAbove < D[x] &&
            (upStart < 0 || filtered(c.peakAbove, x) > filtered(c.peakAbove, upStart)))
            upStart = x;
        if (D[x] < c.peakBelow &&
            (lowStart < 0 || filtered(c.peakBelow, x) > filtered(c.peakBelow, lowStart)))
            lowStart = x;
    }
    if (upStart < 0 || lowStart < 0)
        return false;
    traceUpperRidge(F, w, h, upStart, c.peakAbove, 0, w - 1, U);
    traceLowerRidge(F, w, h, lowStart, c.peakBelow, 0, w - 1, L);
    return true;
}

// Per column: the valley's chroma offset from neutral (128) over that of the lower of the two
// ridges (ratio, 1/1024), and the strongest edge from the upper ridge down to the valley (edgeUp)
// and from the valley down to the lower ridge (edgeDown).
void measureColumns(const CurvePatch &p, const int32_t *U, const int32_t *D, const int32_t *L)
{
    const int32_t w = p.w, h = p.h;
    const int32_t n = (h + 11) / 20;
    for (int32_t m = 0; m < w; ++m) {
        const int32_t bright = std::min(at(p, U[m], m), at(p, L[m], m));
        p.ratio[m] = bright == 128 ? 1024 : (at(p, D[m], m) - 128) * 1024 / (bright - 128);
        columnKernelResponse(p.chroma, p.filtered, w, h, m, n, p.response);
        int32_t low = INT32_MAX, high = INT32_MIN;
        for (int32_t y = std::min(U[m], D[m]); y <= std::max(U[m], D[m]); ++y)
            low = std::min(low, p.response[y]);
        for (int32_t y = std::min(D[m], L[m]); y <= std::max(D[m], L[m]); ++y)
            high = std::max(high, p.response[y]);
        p.edgeUp[m] = -low;
        p.edgeDown[m] = high;
    }
}

// The columns the curves hold for: from the outermost where they lie in order (upper ridge,
// valley, lower ridge), less the columns at either end whose edges are both weak, then widened
// while a column's ratio stays above twice the end's (at most 0.8) and the curves in order. False
// when no column is left.
bool curveRange(const CurvePatch &p, const int32_t *U, const int32_t *D, const int32_t *L,
                int32_t *firstColumn, int32_t *lastColumn)
{
    const int32_t w = p.w;
    const auto ordered = [&](int32_t m) { return U[m] < D[m] && D[m] < L[m]; };
    int32_t first = -1, last = -1;
    for (int32_t m = 0; m <= w - 2 && first < 0; ++m)
        if (ordered(m))
            first = m;
    for (int32_t m = w - 2; m >= 1 && last < 0; --m)
        if (ordered(m))
            last = m;
    if (first < 0 || last < 0 || first > last)
        return false;
    int32_t maxUp = INT32_MIN, maxDown = INT32_MIN;
    for (int32_t m = first; m <= last; ++m) {
        maxUp = std::max(maxUp, p.edgeUp[m]);
        maxDown = std::max(maxDown, p.edgeDown[m]);
    }
    const auto weak = [&](int32_t m) {
        return p.edgeUp[m] <= 2 * maxUp / 3 && p.edgeDown[m] <= 2 * maxDown / 3;
    };
    while (first <= last && weak(first))
        ++first;
    while (last >= first && weak(last))
        --last;
    if (first > last)
        return false;
    const int32_t leftLimit = std::min(2 * std::max(p.ratio[first], 0), 819);
    while (first > 0 && p.ratio[first] > leftLimit && ordered(first))
        --first;
    const int32_t rightLimit = std::min(2 * std::max(p.ratio[last], 0), 819);
    while (last < w - 1 && p.ratio[last] > rightLimit && ordered(last))
        ++last;
    *firstColumn = first;
    *lastColumn = last;
    return true;
}

// Traces the three curves of the candidate into U, D, L and finds its range and score.
void scoreCandidate(const CurvePatch &p, ValleyCandidate *c, int32_t *U, int32_t *D, int32_t *L)
{
    c->firstColumn = c->lastColumn = 0;
    if (!traceCandidateCurves(p, *c, U, D, L))
        return;
    measureColumns(p, U, D, L);
    if (!curveRange(p, U, D, L, &c->firstColumn, &c->lastColumn))
        return;
    const int32_t first = c->firstColumn, last = c->lastColumn;
    if (first < last) {
        int64_t sum = 0;
        for (int32_t m = first; m <= last; ++m)
            sum += p.ratio[m];
        c->score = int32_t(sum / (last - first + 1));
    }
}

}  // namespace

// ---- The builder ----------------------------------------------------------------------------

namespace {

// The builder's working arrays, carved from one block.
struct CurveScratch {
    int32_t *profile;   // h: each row's chroma sum about the neutral 128 (middle columns)
    int32_t *response;  // h
    int32_t *U, *D, *L;                  // w each: upper ridge, valley, lower ridge rows
    int32_t *ratio, *edgeUp, *edgeDown;  // w each
    uint8_t *filtered;                   // w x h
};

uint32_t curveScratchBytes(int32_t w, int32_t h)
{
    return uint32_t(8 * h) + uint32_t(w) * h + uint32_t(24 * w);
}

CurveScratch carveCurveScratch(uint8_t *block, int32_t w, int32_t h)
{
    CurveScratch s;
    s.profile = reinterpret_cast<int32_t *>(block);
    s.response = s.profile + h;
    s.U = s.response + h, s.D = s.U + w, s.L = s.D + w;
    s.ratio = s.L + w, s.edgeUp = s.ratio + w, s.edgeDown = s.edgeUp + w;
    s.filtered = reinterpret_cast<uint8_t *>(s.edgeDown + w);
    return s;
}

// Each row's chroma sum about the neutral 128 over the middle of the patch, a tenth of its width
// left out at either side: there the patch reaches past the mouth's corners onto the cheeks,
// whose skin drowns a mouth that shows its teeth across part of its width. Answers the number of
// columns summed.
int32_t chromaRowProfile(const uint8_t *chroma, int32_t w, int32_t h, int32_t *profile)
{
    const int32_t first = w / 10, end = w - w / 10;
    for (int32_t y = 0; y < h; ++y) {
        int32_t sum = 0;
        for (int32_t x = first; x < end; ++x)
            sum += chroma[size_t(y) * w + x];
        profile[y] = sum - (end - first) * 128;
    }
    return end - first;
}

// Scores every candidate and returns the lowest-scored one (the first on ties), traced again so
// that the scratch curves hold its own.
ValleyCandidate bestCandidate(const CurvePatch &patch, ValleyCandidate *candidates,
                              int32_t count, const CurveScratch &s)
{
    int32_t best = 0;
    for (int32_t k = 0; k < count; ++k) {
        scoreCandidate(patch, &candidates[k], s.U, s.D, s.L);
        if (candidates[k].score < candidates[best].score)
            best = k;
    }
    ValleyCandidate winner = candidates[best];
    scoreCandidate(patch, &winner, s.U, s.D, s.L);
    return winner;
}

// Copies the winner's curves into the record, replacing any it held. 0 when they span columns;
// 97 when they do not; -3.
int storeCurves(EngineAllocator *allocator, const CurveScratch &s, int32_t w, int32_t curveScale,
                const ValleyCandidate &winner, FaceShapeRecord *record)
{
    auto *upper = static_cast<int32_t *>(allocatorAlloc(allocator, uint32_t(4 * w)));
    auto *lower = static_cast<int32_t *>(allocatorAlloc(allocator, uint32_t(4 * w)));
    auto *dark = static_cast<int32_t *>(allocatorAlloc(allocator, uint32_t(4 * w)));
    if (!upper || !lower || !dark) {
        allocatorFree(allocator, upper);
        allocatorFree(allocator, lower);
        allocatorFree(allocator, dark);
        return kResultNoMemory;
    }
    for (int32_t *old : {record->lowerCurveDark, record->lowerCurveUpper, record->lowerCurveLower})
        allocatorFree(allocator, old);
    std::memcpy(upper, s.U, size_t(w) * 4);
    std::memcpy(lower, s.L, size_t(w) * 4);
    std::memcpy(dark, s.D, size_t(w) * 4);
    record->lowerCurveUpper = upper;
    record->lowerCurveLower = lower;
    record->lowerCurveDark = dark;
    record->curveFirstColumn = winner.firstColumn;
    record->curveLastColumn = winner.lastColumn;
    record->curveColumns = w;
    record->curveScale = curveScale;
    record->curvesReady = winner.firstColumn < winner.lastColumn ? 1 : 0;
    return record->curvesReady ? kResultOk : kResultNothingToDo;
}

// Finds the valley candidates in the patch's chroma, picks the best and stores its curves.
int findAndStoreCurves(EngineAllocator *allocator, const uint8_t *chroma, int32_t w, int32_t h,
                       int32_t curveScale, FaceShapeRecord *record)
{
    auto *block = static_cast<uint8_t *>(allocatorAlloc(allocator, curveScratchBytes(w, h)));
    if (!block)
        return kResultNoMemory;
    const CurveScratch s = carveCurveScratch(block, w, h);
    const int32_t profileColumns = chromaRowProfile(chroma, w, h, s.profile);
    ValleyCandidate *candidates = nullptr;
    int32_t candidateCount = 0;
    int result =
        findValleyCandidates(allocator, s.profile, profileColumns, h, &candidates, &candidateCount);
    if (result == kResultOk) {
        verticalMeanFilter(chroma, w, h, s.filtered);
        const CurvePatch patch{w, h, chroma, s.filtered, s.response, s.ratio, s.edgeUp, s.edgeDown};
        const ValleyCandidate winner = bestCandidate(patch, candidates, candidateCount, s);
        result = storeCurves(allocator, s, w, curveScale, winner, record);
    }
    allocatorFree(allocator, candidates);
    allocatorFree(allocator, block);
    return result;
}

}  // namespace

int buildLowerCurves(InnerEngine *inner, const EngineImage *image, const FaceListEntry *entry,
                     FaceShapeRecord *record)
{
    if (!inner || !image || !entry || !record)
        return kResultBadArgument;
    if (const int usable = checkPartEntry(*entry, *image); usable != kResultOk)
        return usable;
    const FaceWork &face = entry->face;
    const int32_t step = patchStepForImage(*image);
    const int32_t curveScale = unscaleQ10(face.box.width, step);
    int32_t angle = 0;
    VXL_POINT point{}, full{};
    lowerFaceGeometry(face, &angle, &point, &full);
    const VXL_POINT centre{unscaleQ10(point.x, step), unscaleQ10(point.y, step)};
    const int32_t w = unscaleQ10(full.x, step), h = unscaleQ10(full.y, step);
    if (w <= 0 || h <= 0)
        return kResultNothingToDo;

    EngineAllocator *allocator = inner->allocator;
    uint8_t *luma = nullptr, *chroma = nullptr;
    const int sampled =
        extractPatchPlanes(inner, image, centre, {w, h}, angle, step, &luma, &chroma);
    if (sampled != kResultOk)
        return sampled;
    const int result = findAndStoreCurves(allocator, chroma, w, h, curveScale, record);
    allocatorFree(allocator, luma);
    allocatorFree(allocator, chroma);
    return result;
}
