/*
 * Tracked-face tools: the local search around a tracked face, the refinement of a tracked box
 * to skin and motion with its checks, motion by projection profiles, and the per-frame box
 * smoothing and duplicate removal.
 *
 * Divisions: local search; skin share, texture and box checks; profiles; refinement; box
 * smoothing; duplicates and swallowed faces.
 *
 * Fixed point: profile rectangles and steps in 16.16 pixels; shares and weights Q10 (products
 * rounded by productQ10HalfUp, halves up, or cut by >> 10 where the code says so).
 */
#include "facesdk/detect/passes.h"

#include "facesdk/base/bilinear.h"
#include "facesdk/base/fixed_scale.h"
#include "facesdk/detect/faces.h"
#include "facesdk/detect/frame.h"
#include "facesdk/detect/window.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

/* Window flags of the local search (other bits have no effect on evaluateWindow): variant 0
 * without the view and roll checks until a window passes, variant 1 after; each window takes
 * its own normalisation. */
constexpr int kSearchFirst = kWindowNormalise | kWindowNoChecks;
constexpr int kSearchAfterPass = kWindowVariant1 | kWindowNormalise | kWindowNoChecks;
constexpr int kSearchGrown = kWindowVariant1 | kWindowNormalise;

constexpr int32_t kGrownSizeQ10 = 1229;      /* the sizes searched: the face's, 1.2 times it, */
constexpr int32_t kShrunkSizeQ10 = 853;      /* and 0.83 times it */
constexpr int32_t kRelaxedThresholdQ10 = 683;/* a relaxed search needs two thirds of the threshold */

struct LocalBest {
    int32_t x, y, size, answer;  /* 1-based corner, pixels, the window's answer */
};

/* The window corners (1-based) a size may take: the window's centre within about a quarter of
 * its size of the face's centre, the window inside the search rectangle. */
struct CornerRange {
    int32_t colLo, colHi, rowLo, rowHi;

    bool contains(int32_t x, int32_t y) const { return x >= colLo && x <= colHi && y >= rowLo && y <= rowHi; }
    /* true when the ring `reach` away from (midX, midY) lies wholly outside */
    bool ringOutside(int32_t midX, int32_t midY, int32_t reach) const
    {
        return midX - reach < colLo && midX + reach > colHi && midY - reach < rowLo && midY + reach > rowHi;
    }
};

bool cornerRangeOf(const int32_t search[4], int32_t centreX, int32_t centreY, int32_t size, CornerRange *range)
{
    range->colLo = std::max(search[0] + 1, centreX - size / 4 - size / 2);
    range->colHi = std::min(range->colLo + 2 * (size / 4), search[0] + search[2] - size - 1);
    range->rowLo = std::max(search[1] + 1, centreY - size / 4 - size / 2);
    range->rowHi = std::min(range->rowLo + 2 * (size / 4), search[1] + search[3] - size - 1);
    return range->colHi >= range->colLo && range->rowHi >= range->rowLo;
}

/* visitSquareRings over the corners of the range: corners outside it are skipped, and the walk
 * ends with the first ring wholly outside it. */
template <typename Visit>
bool visitRings(const CornerRange &range, int32_t midX, int32_t midY, int32_t step, int32_t firstRing, Visit visit)
{
    return visitSquareRings(
        midX, midY, step, firstRing, [&](int32_t reach) { return range.ringOutside(midX, midY, reach); },
        [&](int32_t x, int32_t y) { return !range.contains(x, y) || visit(x, y); });
}

/* The model base for a window of this size. */
int32_t baseFor(int32_t size) { return size >= kLargeModelBase ? kLargeModelBase : kSmallModelBase; }

/* The search's running state across its sizes. */
struct LocalSearch {
    FaceDetector *d;
    LocalBest best;              /* the highest answer so far, the first on a tie */
    int64_t total;               /* every positive answer of every size */
    int32_t passes;              /* windows that passed */
};

/* Searches one size: coarse rings around the middle of the range until a window passes, then
 * fine rings around that window. True when the summed answers of this size reach the threshold
 * (and the schedule leaves no time for a fine search): the face is taken. *sum: this size's
 * summed answers. */
bool searchOneSize(LocalSearch &search, const CornerRange &range, int32_t size, int32_t coarse, int32_t fine,
                   int32_t threshold, int64_t *sum)
{
    FaceDetector *d = search.d;
    bool passed = false, taken = false;
    int32_t passX = 0, passY = 0;
    *sum = 0;
    auto ask = [&](int32_t x, int32_t y) {
        const int answer = evaluateWindow(d, x, y, passed ? kSearchAfterPass : kSearchFirst);
        if (answer < 1)
            return true;
        *sum += answer;
        search.total += answer;
        ++search.passes;
        if (answer > search.best.answer)
            search.best = LocalBest{x, y, size, answer};
        if (!passed) {
            passed = true;
            passX = x;
            passY = y;
            return false; /* the rings start again around this window, at the fine step */
        }
        taken = *sum >= threshold && !(d->scanOptions & kScanFineSearch);
        return !taken;
    };
    if (!visitRings(range, (range.colLo + range.colHi) / 2, (range.rowLo + range.rowHi) / 2, coarse, 0, ask))
        visitRings(range, passX, passY, fine, 1, ask);
    return taken;
}

/* Adds the face taken at the first size, where one try at the grown size (its window moved
 * back by half the growth, and its four neighbours at the fine step) replaces the best window
 * when it answers at least as well. 1 when the face was added. */
int addTakenFace(LocalSearch &search, int32_t side, int32_t grown, int32_t roll, int32_t view, int32_t fine, bool firstSize,
                 int64_t sum)
{
    FaceDetector *d = search.d;
    const LocalBest &best = search.best;
    LocalBest taken = best;
    if (best.size == side && firstSize) {
        const int32_t shift = (grown - side) / 2;
        setWindowModel(d, baseFor(grown), roll, view);
        setScanScale(d, uint32_t(grown * 1024 / baseFor(grown) + 1));
        const int32_t gx = best.x - shift, gy = best.y - shift;
        LocalBest g{gx, gy, grown, evaluateWindow(d, gx, gy, kSearchGrown)};
        const int32_t around[4][2] = {{0, -fine}, {-fine, 0}, {fine, 0}, {0, fine}};
        for (auto &o : around) {
            const int a = evaluateWindow(d, gx + o[0], gy + o[1], kSearchAfterPass);
            if (a > g.answer)
                g = LocalBest{gx + o[0], gy + o[1], grown, a};
        }
        if (g.answer >= best.answer)
            taken = g;
        setWindowModel(d, baseFor(side), roll, view);
    }
    const int32_t found[4] = {taken.x - 1, taken.y - 1, taken.size, taken.size};
    return addCandidate(d, found, int32_t(sum), int32_t(sum / 4), 1, search.passes, nullptr) == kResultOk ? 1 : 0;
}

} // namespace

/* ---- local search ---- */

int searchAroundFace(FaceDetector *d, const int32_t box[4], int32_t roll, int32_t view, int32_t minStep, bool relaxed)
{
    if (box[2] != box[3] || box[2] <= 0)
        return 0;
    const int32_t side = box[2];
    const int32_t cx = box[0] + side / 2, cy = box[1] + side / 2;
    d->rollRefinementAllowed = d->frame.prefilter.lightingClass == kLightingNormal;
    LocalSearch search{d, {0, 0, 0, 0}, 0, 0};
    int64_t lastSum = 0;
    int32_t threshold = 0; /* set by the first size searched, before any answer */
    const int32_t sizes[3] = {side, productQ10HalfUp(side, kGrownSizeQ10), productQ10HalfUp(side, kShrunkSizeQ10)};
    for (int i = 0; i < 3; ++i) {
        const int32_t size = sizes[i], base = baseFor(size);
        setWindowModel(d, base, roll, view);
        if (size < base)
            continue;
        const uint32_t scale = uint32_t(size * 1024 / base + 1);
        setScanScale(d, scale);
        threshold = windowThreshold(d, size);
        CornerRange range;
        if (!cornerRangeOf(d->scanRect, cx, cy, size, &range))
            continue;
        const int32_t coarse = std::max(minStep, productQ10HalfUp(size, kWindowMarginQ10));
        const int32_t fine = std::max(1, roundQ10HalfUp(int64_t(scale) + 1)); /* about a pixel of the model */
        int64_t sum;
        if (searchOneSize(search, range, size, coarse, fine, threshold, &sum))
            return addTakenFace(search, side, sizes[1], roll, view, fine, i == 0, sum);
        lastSum = sum;
    }
    /* no size reached the threshold on its own: the best window, when all sizes together (or
     * the last size) reach it, or two thirds of it when relaxed */
    const LocalBest &best = search.best;
    if (best.answer <= 1)
        return 0;
    const int32_t need = relaxed ? productQ10HalfUp(threshold, kRelaxedThresholdQ10) : threshold;
    const int64_t reached = std::max(search.total, lastSum);
    if (reached < need)
        return 0;
    const int32_t found[4] = {best.x - 1, best.y - 1, best.size, best.size};
    const int added = addCandidate(d, found, int32_t(reached), int32_t(reached / 4), 1, search.passes, nullptr);
    return added == kResultOk ? 1 : 0;
}

/* ---- skin share, texture and box checks ---- */

namespace {

constexpr int32_t kDominantSkinPercent = 85; /* a face is of a skin class when this share of its samples is */
constexpr int32_t kDarkFaceLuma = 20;        /* darker faces are told by their luma range alone */
constexpr int32_t kBrightFaceLuma = 181;     /* brighter faces also count their burnt-out pixels, */
constexpr int32_t kBurntOutLuma = 239;       /* those above this luma */
constexpr int32_t kWholeShareQ10 = 1024;     /* skinRatio's upper bound when any share up to all will do */

/* How a pixel counts as the face's skin: by the face's chroma ranges when its colour is valid
 * (for dark faces by its luma range), else by its luma range; with the skin prefilter and a
 * face of a dominant skin class, the pixel's skin class must reach that class as well. */
struct SkinRule {
    const DetectedFace *face;
    int32_t minClass;            /* the pixel's skin class must reach this; 0: not asked */

    bool counts(uint8_t luma, const uint8_t *pair, uint8_t skinClass) const
    {
        const bool chromaIn = pair[0] >= face->cbMin && pair[0] <= face->cbMax && pair[1] >= face->crMin &&
                              pair[1] <= face->crMax;
        const bool lumaIn = luma >= face->lumaLow && luma <= face->lumaHigh;
        const int32_t mean = face->lumaMean;
        bool ok;
        if (face->colourValid)
            ok = mean >= kBrightFaceLuma ? (luma > kBurntOutLuma || chromaIn) : mean >= kDarkFaceLuma ? chromaIn : lumaIn;
        else
            ok = (minClass != 0 && mean >= kDarkFaceLuma) || lumaIn;
        return ok && (minClass == 0 || skinClass >= minClass);
    }
};

/* The skin class most of the face's colour samples reach: 2, 1, or 0 when neither dominates. */
int32_t dominantSkinClass(const DetectedFace *face)
{
    const uint64_t total = uint64_t(face->skinCounts[0]) + face->skinCounts[1] + face->skinCounts[2];
    if (uint64_t(face->skinCounts[2]) * 100 > total * kDominantSkinPercent)
        return 2;
    if (uint64_t(face->skinCounts[1] + face->skinCounts[2]) * 100 > total * kDominantSkinPercent)
        return 1;
    return 0;
}

} // namespace

int skinRatio(FaceDetector *d, const DetectedFace *face, int32_t x, int32_t y, int32_t w, int32_t h, int32_t low,
              int32_t high)
{
    const FrameBuffers &set = d->frame;
    const int32_t W = int32_t(set.working.width), H = int32_t(set.working.height);
    const uint8_t *luma = set.working.data, *pairs = luma + size_t(W) * H, *skin = set.skinMap.data;
    const int32_t dominant = dominantSkinClass(face);
    const SkinRule rule{face, set.prefilter.enabled && skin ? dominant : 0};
    uint64_t counted = 0, pixels = 0;
    for (int32_t yy = std::max(0, y); yy < std::min(H, y + h); ++yy)
        for (int32_t xx = std::max(0, x); xx < std::min(W, x + w); ++xx) {
            ++pixels;
            const uint8_t skinClass = rule.minClass ? skin[size_t(yy >> 1) * (W >> 1) + (xx >> 1)] : 0;
            counted += rule.counts(luma[size_t(yy) * W + xx], pairs + size_t(yy >> 1) * W + (xx & ~1), skinClass);
        }
    /* the share of counted pixels lies in [low, high] (Q10) */
    return (pixels * uint64_t(low)) >> 10 <= counted && counted <= (pixels * uint64_t(high)) >> 10;
}

/* Texture: the luma deviation of the box, over every pixel of a small box or a 10 x 10 grid of
 * a larger one, must be at least half the face's own. Dark faces pass. */
int textureCheck(FaceDetector *d, DetectedFace *face)
{
    constexpr int32_t kEveryPixelBelow = 20; /* boxes narrower than this are read whole */
    if (face->lumaMean < kDarkFaceLuma)
        return 1;
    const DetectorPlane &image = d->frame.working;
    const int32_t W = int32_t(image.width), H = int32_t(image.height);
    const int32_t *b = face->box;
    const int32_t w = b[2], h = b[3];
    uint64_t s1 = 0, s2 = 0, n = 0;
    auto take = [&](int32_t x, int32_t y) {
        if (x < 0 || y < 0 || x >= W || y >= H)
            return;
        const uint32_t v = image.data[size_t(y) * W + x];
        s1 += v;
        s2 += v * v;
        ++n;
    };
    if (std::min(w, h) < kEveryPixelBelow) {
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                take(b[0] + x, b[1] + y);
    } else {
        const int32_t side = std::min(w, h);
        for (int32_t ky = 0; ky < 10; ++ky)
            for (int32_t kx = 0; kx < 10; ++kx)
                take(b[0] + kx * side / 10, b[1] + ky * side / 10);
    }
    if (n < 2)
        return 0;
    const uint32_t deviation = isqrt64((s2 * n - s1 * s1) / (n * (n - 1)));
    return 2 * int64_t(deviation) >= face->lumaDeviation;
}

int validateTrackedBox(FaceDetector *d, DetectedFace *face)
{
    constexpr int64_t kLargeFaceArea = kLargeModelBase * kLargeModelBase; /* pixels at creation */
    constexpr int32_t kSmallFaceSkinQ10 = 179, kLargeFaceSkinQ10 = 358; /* skin share of the box: 0.175, 0.35 */
    constexpr int32_t kColourlessMissedFrames = 20; /* faces without colour ranges last this long unseen */
    constexpr int32_t kWholeFrameMissedFrames = 4;  /* a box as large as the frame, this long */
    /* sides within half the minimum face and 1.5 times the maximum, the longer below 2.5 times
     * the shorter */
    const int64_t w = face->box[2], h = face->box[3];
    const int64_t shorter = std::min(w, h), longer = std::max(w, h);
    const int64_t minFace = std::max<int64_t>(d->working.minFaceSize, kSmallModelBase);
    int64_t maxFace = d->working.maxFaceSize;
    if (maxFace == 0)
        maxFace = std::min(d->frame.working.width, d->frame.working.height);
    if (shorter < minFace / 2 || longer > maxFace * 3 / 2 || longer >= shorter * 25 / 10)
        return 0;
    /* the area within a factor of 2 of its creation (4 with colour ranges), and of a large
     * face within a factor of 3 of the smoothed box */
    const int64_t area = w * h, created = face->creationArea;
    const int64_t factor = face->colourValid ? 4 : 2;
    if (area * factor < created || created * factor < area)
        return 0;
    int32_t skinShare = kSmallFaceSkinQ10;
    if (created >= kLargeFaceArea) {
        const int64_t smoothed = int64_t(face->smoothed[2]) * face->smoothed[3];
        if (area * 3 < smoothed || smoothed * 3 < area)
            return 0;
        skinShare = kLargeFaceSkinQ10;
    }
    if (!skinRatio(d, face, face->box[0], face->box[1], int32_t(w), int32_t(h), skinShare, kWholeShareQ10))
        return 0;
    if (!face->colourValid && face->missedFrames > kColourlessMissedFrames)
        return 0;
    const int64_t W = d->frame.working.width, H = d->frame.working.height;
    if (w < W - 1 && h < H - 1)
        return 1;
    return face->lumaMean >= kDarkFaceLuma && face->missedFrames < kWholeFrameMissedFrames;
}

/* ---- profiles ---- */

int prepareProfile(FaceDetector *d, MotionProfile *profile, int32_t step, uint32_t count, int32_t axis,
                   const int32_t rect[4])
{
    if (!profile->sums || profile->count != count) {
        allocatorFree(d->allocator, profile->sums);
        profile->sums = static_cast<int32_t *>(allocatorAlloc(d->allocator, 3 * 4 * count));
        profile->count = profile->sums ? count : 0;
        if (!profile->sums) {
            profile->valid = 0;
            return 0;
        }
    }
    std::memset(profile->sums, 0, 12 * size_t(count));
    profile->valid = 1;
    profile->axis = axis;
    profile->step = step;
    copyBox(profile->rect, rect);
    return 1;
}

namespace {

/* Bilinear sample of a byte plane with a pixel stride at 16.16 coordinates. */
int32_t bilinear(const uint8_t *plane, int32_t stride, int32_t pixelStep, int32_t width, int32_t height, int64_t x,
                 int64_t y)
{
    int64_t px = x >> 16, py = y >> 16;
    px = std::min<int64_t>(std::max<int64_t>(px, 0), width - 2);
    py = std::min<int64_t>(std::max<int64_t>(py, 0), height - 2);
    const int64_t fx = std::min<int64_t>(std::max<int64_t>(x - (px << 16), 0), 65535);
    const int64_t fy = std::min<int64_t>(std::max<int64_t>(y - (py << 16), 0), 65535);
    const uint8_t *p = plane + py * stride + px * pixelStep;
    return int32_t(bilinearQ16Truncated(p[0], p[pixelStep], p[stride], p[stride + pixelStep], fx, fy));
}

} // namespace

int sampleProfiles(FaceDetector *d, MotionProfile *columns, MotionProfile *rows, uint32_t columnCount,
                   uint32_t rowCount, const int32_t rect[4])
{
    const int32_t stepX = int32_t(rect[2] / int32_t(columnCount)), stepY = int32_t(rect[3] / int32_t(rowCount));
    if ((columns && !prepareProfile(d, columns, stepX, columnCount, kColumnProfile, rect)) ||
        (rows && !prepareProfile(d, rows, stepY, rowCount, kRowProfile, rect)))
        return 0;
    const DetectorPlane &image = d->frame.working;
    const int32_t W = int32_t(image.width), H = int32_t(image.height);
    const uint8_t *luma = image.data, *chroma = luma + size_t(W) * H;
    for (uint32_t j = 0; j < rowCount; ++j)
        for (uint32_t i = 0; i < columnCount; ++i) {
            const int64_t x = int64_t(rect[0]) + int64_t(i) * stepX, y = int64_t(rect[1]) + int64_t(j) * stepY;
            const int32_t l = bilinear(luma, W, 1, W, H, x, y);
            const int32_t cb = bilinear(chroma, W, 2, W / 2, H / 2, x / 2, y / 2);
            const int32_t cr = bilinear(chroma + 1, W, 2, W / 2, H / 2, x / 2, y / 2);
            if (columns) {
                columns->sums[i] += l;
                columns->sums[columnCount + i] += cb;
                columns->sums[2 * columnCount + i] += cr;
            }
            if (rows) {
                rows->sums[j] += l;
                rows->sums[rowCount + j] += cb;
                rows->sums[2 * rowCount + j] += cr;
            }
        }
    return 1;
}

uint32_t matchProfiles(const MotionProfile *stored, const MotionProfile *current, int32_t out[4])
{
    const int32_t ns = int32_t(stored->count), nc = int32_t(current->count);
    if (ns > nc || stored->axis != current->axis || ns == 0)
        return kNoProfileMatch;
    auto cost = [&](int32_t quarter) {
        uint64_t c = 0;
        for (int ch = 0; ch < 3; ++ch) {
            const int32_t *cur = current->sums + ch * nc, *st = stored->sums + ch * ns;
            for (int32_t k = 0; k < ns; ++k) {
                const int32_t at = k + (quarter >> 2);
                const int32_t next = std::min(at + 1, nc - 1);
                const int32_t v = cur[at] + (((cur[next] - cur[at]) * (quarter & 3)) >> 2);
                c += uint64_t(std::abs(int64_t(v) - st[k]));
            }
        }
        return uint64_t(std::min<uint64_t>(c, kNoProfileMatch - 1));
    };
    int32_t bestShift = 0;
    uint64_t bestCost = cost(0);
    for (int32_t i = 1; i <= nc - ns; ++i) {
        const uint64_t c = cost(4 * i);
        if (c < bestCost) {
            bestCost = c;
            bestShift = i;
        }
    }
    const int32_t t = 4 * bestShift, limit = 4 * (nc - ns);
    int32_t bestQuarter = t;
    for (int32_t j = t == 0 ? 1 : t - 3; j <= (t == limit ? t - 1 : t + 3); ++j) {
        if (j == t || j < 0 || j > limit)
            continue;
        const uint64_t c = cost(j);
        if (c < bestCost) {
            bestCost = c;
            bestQuarter = j;
        }
    }
    const int32_t offset = int32_t((int64_t(bestQuarter) * stored->step) >> 2);
    if (stored->axis == kColumnProfile) {
        out[0] = offset + current->rect[0];
        out[1] = current->rect[1];
        out[2] = out[3] = current->rect[3];
    } else {
        out[0] = current->rect[0];
        out[1] = offset + current->rect[1];
        out[2] = out[3] = current->rect[2];
    }
    return uint32_t(bestCost);
}

namespace {

constexpr uint32_t kProfileLines = 22;       /* lines of a face's stored profiles */

/* A 16.16 rectangle: x, y, width, height. */
using Rect16 = int64_t[4];

/* The search of a motion profile along one axis: the square widened to twice its side on that
 * axis (moved back by half its side), held inside the bounds, sampled into the scratch profile
 * and matched against the face's stored profile; the matched place moves the square. False
 * when the scratch profile cannot be allocated. */
bool searchAlong(FaceDetector *d, DetectedFace *face, MotionProfile *scratch, Rect16 &rect, bool alongX,
                 const Rect16 &low, const Rect16 &high)
{
    auto hold = [&](Rect16 &r) {
        r[0] = std::max(low[0], std::min(r[0], high[0] - r[2]));
        r[1] = std::max(low[1], std::min(r[1], high[1] - r[3]));
    };
    const int axis = alongX ? 0 : 1;
    Rect16 wide = {rect[0], rect[1], rect[2], rect[3]};
    const int64_t unit = (rect[2] >> 16) / int64_t(kProfileLines); /* a profile line of the square, whole pixels */
    wide[axis] -= (unit * (kProfileLines / 2)) << 16;
    wide[2 + axis] *= 2;
    wide[2] = std::min(wide[2], high[0] - low[0]);
    wide[3] = std::min(wide[3], high[1] - low[1]);
    hold(wide);
    const int32_t wide32[4] = {int32_t(wide[0]), int32_t(wide[1]), int32_t(wide[2]), int32_t(wide[3])};
    const bool sampled = alongX ? sampleProfiles(d, scratch, nullptr, 2 * kProfileLines, kProfileLines, wide32)
                                : sampleProfiles(d, nullptr, scratch, kProfileLines, 2 * kProfileLines, wide32);
    if (!sampled)
        return false;
    int32_t matched[4];
    if (matchProfiles(alongX ? &face->columnProfile : &face->rowProfile, scratch, matched) != kNoProfileMatch)
        rect[axis] = matched[axis];
    return true;
}

} // namespace

int trackByProfiles(FaceDetector *d, DetectedFace *face, const int32_t refBox[4], int32_t out[4])
{
    const int32_t W = int32_t(d->frame.working.width), H = int32_t(d->frame.working.height);
    int32_t bounds[4] = {0, 0, W, H};
    int32_t start[4];
    if (d->trackingRegion[2] > 0 && d->regionOnly) {
        copyBox(bounds, d->trackingRegion);
        clipRect(bounds[0], bounds[1], bounds[2] - 1, bounds[3] - 1, refBox, start);
    } else {
        start[0] = std::min(std::max(refBox[0], 0), W - 2);
        start[1] = std::min(std::max(refBox[1], 0), H - 2);
        start[2] = std::min(refBox[2], W - start[0]);
        start[3] = std::min(refBox[3], H - start[1]);
    }
    const int32_t side = std::max(1, std::min(start[2], start[3]));
    Rect16 rect = {int64_t(start[0]) << 16, int64_t(start[1]) << 16, int64_t(side) << 16, int64_t(side) << 16};
    /* the bounds less a two-pixel margin */
    const Rect16 low = {int64_t(bounds[0] + 2) << 16, int64_t(bounds[1] + 2) << 16, 0, 0};
    const Rect16 high = {int64_t(bounds[0] + bounds[2] - 2) << 16, int64_t(bounds[1] + bounds[3] - 2) << 16, 0, 0};
    if (face->rowProfile.valid && face->columnProfile.valid && face->missedFrames != 0) {
        /* along x, y, then x again */
        MotionProfile scratch{};
        for (bool alongX : {true, false, true})
            if (!searchAlong(d, face, &scratch, rect, alongX, low, high)) {
                allocatorFree(d->allocator, scratch.sums);
                return 0;
            }
        allocatorFree(d->allocator, scratch.sums);
        rect[0] = std::max(low[0], std::min(rect[0], high[0] - rect[2]));
        rect[1] = std::max(low[1], std::min(rect[1], high[1] - rect[3]));
        out[0] = int32_t(rect[0] >> 16);
        out[1] = int32_t(rect[1] >> 16);
        out[2] = out[3] = int32_t(rect[2] >> 16);
    }
    const int32_t rect32[4] = {int32_t(rect[0]), int32_t(rect[1]), int32_t(rect[2]), int32_t(rect[3])};
    return sampleProfiles(d, &face->columnProfile, &face->rowProfile, kProfileLines, kProfileLines, rect32);
}

/* ---- refinement ---- */

namespace {

constexpr int32_t kEdgeSkinQ10 = 410;        /* a one-pixel strip is skin when 0.4 of it is */
constexpr int32_t kNarrowPercent = 80;       /* a box narrower than 0.8 of its length is cut to 1.25 */
constexpr int32_t kYoungFaceFrames = 10;     /* faces missed fewer frames keep their size ... */
constexpr int32_t kKeepSizeQ10 = 154;        /* ... when their centre moved less than 0.15 of it */

/* One edge of the walk: grows while the strip outside passes the skin share, else shrinks
 * while the second line fails it. Answers true when the edge moved. */
bool walkEdge(FaceDetector *d, const DetectedFace *face, int32_t b[4], int edge, const int32_t region[4])
{
    auto strip = [&](int32_t line, bool vertical) {
        return vertical ? skinRatio(d, face, line, b[1], 1, b[3], kEdgeSkinQ10, kWholeShareQ10)
                        : skinRatio(d, face, b[0], line, b[2], 1, kEdgeSkinQ10, kWholeShareQ10);
    };
    const bool vertical = edge >= 2; /* left and right edges move across */
    const bool far = edge == 1 || edge == 3;
    bool grew = false;
    for (;;) {
        const int32_t outside = vertical ? (far ? b[0] + b[2] : b[0] - 1) : (far ? b[1] + b[3] : b[1] - 1);
        const int32_t lo = region[vertical ? 0 : 1], hi = lo + region[vertical ? 2 : 3];
        if (outside < lo || outside >= hi || !strip(outside, vertical))
            break;
        if (far)
            ++b[vertical ? 2 : 3];
        else {
            --b[vertical ? 0 : 1];
            ++b[vertical ? 2 : 3];
        }
        grew = true;
    }
    if (grew)
        return true;
    bool shrank = false;
    while (b[vertical ? 2 : 3] > 2) {
        const int32_t second = vertical ? (far ? b[0] + b[2] - 2 : b[0] + 1) : (far ? b[1] + b[3] - 2 : b[1] + 1);
        if (strip(second, vertical))
            break;
        if (!far)
            ++b[vertical ? 0 : 1];
        --b[vertical ? 2 : 3];
        shrank = true;
    }
    return shrank;
}

/* A box too narrow along the other axis than `axis` (0 across, 1 down) is cut along `axis`
 * to 1.25 times its other side, centred on the old box and kept inside the walked extent. */
void limitAspect(int32_t b[4], const int32_t old[4], const int32_t walked[4], int axis)
{
    const int32_t length = b[2 + (1 - axis)] * 100 / kNarrowPercent;
    int32_t start = old[axis] + old[2 + axis] / 2 - length / 2;
    if (start < walked[axis])
        start = walked[axis];
    else if (start + length > walked[axis] + walked[2 + axis])
        start = walked[axis] + walked[2 + axis] - length;
    b[axis] = start;
    b[2 + axis] = length;
}

/* The walked box failed the checks: a face missed for a short while (longer in dark or flat
 * light), in a pass that added no face, keeps its old box when its texture passes; any other is
 * freed. */
void keepOrDrop(FaceDetector *d, DetectedFace *face, const int32_t oldBox[4])
{
    int32_t allowance = d->missFrames;
    const int32_t lighting = d->frame.prefilter.lightingClass;
    if (darkLighting(lighting) || lighting == kLightingBrightFlat)
        allowance *= 2;
    if (face->missedFrames <= allowance && !d->faceAdded && face->missedFrames != face->framesTracked) {
        face->confirmations = 2;
        if (textureCheck(d, face)) {
            copyBox(face->box, oldBox);
            return;
        }
    }
    freeFace(d, face);
}

/* Unless flag 0x10 keeps it, a box overlapping the old one becomes the square of its shorter
 * side, slid along its longer side towards the old box's centre. */
void squareUp(int32_t b[4], const int32_t oldBox[4])
{
    const int32_t s = std::min(b[2], b[3]);
    const int32_t spanX[2] = {b[0], b[0] + b[2]}, spanY[2] = {b[1], b[1] + b[3]};
    int32_t x = b[0] + (b[2] - s) / 2, y = b[1] + (b[3] - s) / 2;
    if (b[2] > b[3])
        x = std::min(std::max(oldBox[0] + oldBox[2] / 2 - s / 2, spanX[0]), spanX[1] - s);
    else if (b[3] > b[2])
        y = std::min(std::max(oldBox[1] + oldBox[3] / 2 - s / 2, spanY[0]), spanY[1] - s);
    b[0] = x;
    b[1] = y;
    b[2] = b[3] = s;
}

/* A young face whose centre moved little keeps its old size about the new centre. */
void keepYoungSize(DetectedFace *face, int32_t b[4], const int32_t oldBox[4])
{
    if (face->missedFrames >= kYoungFaceFrames)
        return;
    const int32_t newX = b[0] + b[2] / 2, newY = b[1] + b[3] / 2;
    const int32_t oldX = oldBox[0] + oldBox[2] / 2, oldY = oldBox[1] + oldBox[3] / 2;
    if (std::abs(newX - oldX) > productQ10HalfUp(oldBox[2], kKeepSizeQ10) ||
        std::abs(newY - oldY) > productQ10HalfUp(oldBox[3], kKeepSizeQ10))
        return;
    b[0] = newX - oldBox[2] / 2;
    b[1] = newY - oldBox[3] / 2;
    b[2] = oldBox[2];
    b[3] = oldBox[3];
}

} // namespace

int refineTrackedBox(FaceDetector *d, DetectedFace *face)
{
    const int32_t W = int32_t(d->frame.working.width), H = int32_t(d->frame.working.height);
    int32_t oldBox[4];
    copyBox(oldBox, face->box);
    int32_t walked[4];
    copyBox(walked, face->alternateBox[2] ? face->alternateBox : face->box);
    int32_t reference[4];
    copyBox(reference, walked);
    const int32_t whole[4] = {0, 0, W, H};
    const int32_t *region = d->skinRegion[2] > 0 ? d->skinRegion : whole;
    for (int round = 0; round < 4 * std::max(W, H); ++round) {
        bool changed = false;
        for (int edge = 0; edge < 4; ++edge)
            changed |= walkEdge(d, face, walked, edge, region);
        if (!changed)
            break;
    }
    walked[0] = std::max(0, walked[0]);
    walked[1] = std::max(0, walked[1]);
    walked[2] = std::min(walked[2], W - 1 - walked[0]);
    walked[3] = std::min(walked[3], H - 1 - walked[1]);
    copyBox(face->box, walked);

    if (!validateTrackedBox(d, face)) {
        keepOrDrop(d, face, oldBox);
        return 0;
    }
    int32_t *b = face->box;
    if (b[2] > 1 && b[3] > 1) {
        if (int64_t(b[2]) * 100 < int64_t(b[3]) * kNarrowPercent)
            limitAspect(b, oldBox, walked, 1);
        else if (int64_t(b[3]) * 100 < int64_t(b[2]) * kNarrowPercent)
            limitAspect(b, oldBox, walked, 0);
    }
    if (!(d->flags & kDetectorFlagKeepRefinedBox) && overlapArea(b, oldBox) > 0)
        squareUp(b, oldBox);
    keepYoungSize(face, b, oldBox);
    int32_t inside[4];
    clipRect(0, 0, W, H, b, inside);
    copyBox(b, inside);

    /* the motion of the profiles has the last word when the box it gives passes the checks */
    int32_t refined[4];
    copyBox(refined, b);
    copyBox(b, oldBox);
    int32_t motionBox[4];
    copyBox(motionBox, oldBox); /* written only when the profiles were searched */
    if (trackByProfiles(d, face, reference, motionBox)) {
        copyBox(b, motionBox);
        if (validateTrackedBox(d, face)) {
            /* a square of the mean of the refined box's mean side and the motion box's width,
             * rounded up, centred on the motion box */
            const int32_t side = int32_t(roundShiftHalfUp<int64_t>(((refined[2] + refined[3]) >> 1) + motionBox[2], 1));
            const int32_t centreX = (2 * motionBox[0] + motionBox[2]) >> 1;
            const int32_t centreY = (2 * motionBox[1] + motionBox[3]) >> 1;
            const int32_t square[4] = {(2 * centreX - side) / 2, (2 * centreY - side) / 2, side, side};
            clipRect(0, 0, W, H, square, b);
            return 1;
        }
    }
    face->rowProfile.valid = face->columnProfile.valid = 0;
    copyBox(b, refined);
    return 1;
}

/* ---- box smoothing ---- */

namespace {

constexpr int32_t kJumpToleranceQ10 = 307;   /* a box whose edges moved 0.3 of the smoothed box jumped */
constexpr int32_t kJumpFullSide = 320;       /* in frames this long; in shorter ones, proportionally less */
constexpr int kSmoothedFromBoxes = 3;        /* boxes in the ring before they are averaged */
constexpr int32_t kMovingQ10 = 50;           /* a face moving 0.05 of its size per frame gets a predicted box */
constexpr int32_t kFastQ10 = 102;            /* one moving 0.1 away from its average makes the frame answer 1 */

/* The share (Q10) of a jump that the smoothed box follows, by the box-smoothing setting: 0.8,
 * 0.7, 0.6, then 0.5 from 30 on. */
int32_t followWeight(int32_t smoothing)
{
    return smoothing < 10 ? 819 : smoothing < 20 ? 717 : smoothing < 30 ? 614 : 512;
}

/* A box that did not jump goes into the ring; from three boxes on, the smoothed box takes
 * their mean when that is very near, keeps its place when the mean is near but outside half the
 * jump tolerance, and otherwise goes halfway to it. */
void smoothSteadyBox(DetectedFace *f, const int32_t smoothed[4], int32_t out[4], int32_t tolerance)
{
    copyBox(f->boxRing[f->boxRingCount % kBoxRing], f->box);
    ++f->boxRingCount;
    const int n = std::min(f->boxRingCount, kBoxRing);
    if (n < kSmoothedFromBoxes)
        return;
    int64_t sum[4] = {0, 0, 0, 0};
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < 4; ++k)
            sum[k] += f->boxRing[(f->boxRingCount - 1 - i) % kBoxRing][k];
    int32_t *mean = f->averageBox;
    for (int k = 0; k < 4; ++k)
        mean[k] = productQ10HalfUp(sum[k], 1024 / n); /* by the Q10 reciprocal of the count */
    const bool near = boxesSimilar(smoothed, mean, tolerance / 3);
    if (near && boxesSimilar(smoothed, mean, tolerance / 10)) {
        copyBox(out, mean);
    } else if (near && !boxesSimilar(smoothed, mean, tolerance / 2)) {
        /* the smoothed box stays */
    } else {
        for (int k = 0; k < 4; ++k)
            out[k] = int32_t(roundShiftHalfUp<int64_t>(smoothed[k] + mean[k], 1));
    }
}

/* A box that jumped: the smoothed box starts again at it, moved on by the face's motion when
 * that keeps it in the frame; with box smoothing on, it follows only a share of the jump. */
void followJump(DetectedFace *f, const int32_t smoothed[4], int32_t out[4], int32_t W, int32_t H, int32_t smoothing)
{
    copyBox(out, f->box);
    f->boxRingCount = 0;
    if (out[0] + f->motion[0] >= 0 && out[0] + out[2] + f->motion[0] < W && out[1] + f->motion[1] >= 0 &&
        out[1] + out[3] + f->motion[1] < H) {
        out[0] += f->motion[0];
        out[1] += f->motion[1];
    }
    if (smoothing <= 0)
        return;
    const int32_t weight = followWeight(smoothing);
    const int32_t *s = smoothed;
    const int32_t right = s[0] + s[2] + (((out[0] + out[2]) - (s[0] + s[2])) * weight >> 10);
    const int32_t bottom = s[1] + s[3] + (((out[1] + out[3]) - (s[1] + s[3])) * weight >> 10);
    out[0] = s[0] + ((out[0] - s[0]) * weight >> 10);
    out[1] = s[1] + ((out[1] - s[1]) * weight >> 10);
    out[2] = std::max(0, right - out[0]);
    out[3] = std::max(0, bottom - out[1]);
}

/* The face's motion from its previous box (averaged with the last), in pixels and in Q10 of
 * its size, and the box the next local search starts from when it moves. True when it moves
 * fast away from its average box. */
bool updateMotion(DetectedFace *f, const int32_t previous[4], int32_t tolerance, int32_t W, int32_t H)
{
    const int32_t *c = f->box;
    int32_t dx = (c[2] / 2 + c[0]) - (previous[2] / 2 + previous[0]);
    int32_t dy = (c[3] / 2 + c[1]) - (previous[3] / 2 + previous[1]);
    if (f->motion[0] != 0)
        dx = (dx + f->motion[0]) / 2;
    if (f->motion[1] != 0)
        dy = (dy + f->motion[1]) / 2;
    f->motion[0] = dx;
    f->motion[1] = dy;
    const int32_t mx = c[2] ? int32_t(int64_t(std::abs(dx)) * 1024 / c[2]) : 0;
    const int32_t my = c[3] ? int32_t(int64_t(std::abs(dy)) * 1024 / c[3]) : 0;
    f->relativeMotion[0] = mx;
    f->relativeMotion[1] = my;
    int32_t *next = f->alternateBox;
    clearBox(next);
    if (mx <= kMovingQ10 && my <= kMovingQ10)
        return false;
    /* near its average box, the face is taken to move half as far */
    const int32_t *mean = f->averageBox;
    const bool nearMean = mean[2] != 0 && boxesSimilar(c, mean, tolerance / 2);
    const int32_t ox = nearMean ? dx / 2 : dx, oy = nearMean ? dy / 2 : dy;
    int32_t moved[4] = {std::max(0, c[0] + ox), std::max(0, c[1] + oy), c[2], c[3]};
    moved[2] = std::min(moved[2], W - moved[0]);
    moved[3] = std::min(moved[3], H - moved[1]);
    if (moved[2] > 0 && moved[3] > 0)
        copyBox(next, moved);
    return !nearMean && (mx > kFastQ10 || my > kFastQ10);
}

} // namespace

int smoothTrackedBoxes(FaceDetector *d, int32_t W, int32_t H)
{
    /* the jump tolerance, Q10 of the smoothed box */
    const int32_t tolerance = std::min(std::max(W, H), kJumpFullSide) * kJumpToleranceQ10 / kJumpFullSide;
    const int32_t smoothing = d->working.boxSmoothing;
    int answer = 0;
    DetectorListNode *head = &d->faces;
    for (DetectedFace *f = firstFaceIn(head); f; f = nextFaceIn(head, f)) {
        f->report.predicted = f->missedFrames != 0;
        int32_t previous[4], smoothed[4];
        copyBox(previous, f->previous);
        copyBox(smoothed, f->smoothed);
        copyBox(f->previous, f->box);
        int32_t *out = f->smoothed;
        f->averageBox[2] = 0;
        if (boxesSimilar(smoothed, f->box, tolerance))
            smoothSteadyBox(f, smoothed, out, tolerance);
        else
            followJump(f, smoothed, out, W, H, smoothing);
        out[0] = std::max(0, out[0]);
        out[1] = std::max(0, out[1]);
        if (out[0] + out[2] > W)
            out[2] = std::max(0, W - out[0] - 1);
        if (out[1] + out[3] > H)
            out[3] = std::max(0, H - out[1] - 1);

        if (f->framesTracked >= 2 && f->missedFrames <= 1) {
            if (updateMotion(f, previous, tolerance, W, H))
                answer = 1;
        } else {
            f->motion[0] = f->motion[1] = 0;
            f->relativeMotion[0] = f->relativeMotion[1] = 0;
            clearBox(f->alternateBox);
        }
        if (f->missedFrames == 0)
            out[2] = out[3] = std::min(out[2], out[3]);
    }
    return answer;
}

/* ---- duplicates and swallowed faces ---- */

namespace {

constexpr uint64_t kDuplicatePercent = 25;   /* faces overlapping by a quarter of either are duplicates */
constexpr int32_t kSurroundSides = 3;        /* a face's surroundings: three times its width around it */
constexpr uint64_t kSwallowingArea = 8;      /* a face this many times larger nearby swallows a small one */
constexpr int32_t kBodyWidthQ10 = 2560;      /* the body below a face widens to 2.5 times its width */
constexpr int32_t kBodyHeights = 3;          /* over three times its height */

uint64_t smoothedArea(const DetectedFace *f)
{
    return uint64_t(uint32_t(f->smoothed[2])) * uint32_t(f->smoothed[3]);
}

/* The region below a face where its body is: a quadrilateral from the smoothed box's top edge
 * down three heights, widening to 2.5 widths, turned with the face's roll. */
void bodyRegion(const DetectedFace *q, int32_t xs[4], int32_t ys[4])
{
    const int32_t *b = q->smoothed;
    const int32_t x = b[0], y = b[1], w = b[2], h = b[3];
    const int32_t widen = (productQ10HalfUp(w, kBodyWidthQ10) - w) >> 1;
    const int32_t cornersX[4] = {x, x + w, x + w + widen, x - widen};
    const int32_t cornersY[4] = {y, y, y + kBodyHeights * h, y + kBodyHeights * h};
    for (int i = 0; i < 4; ++i) {
        xs[i] = cornersX[i];
        ys[i] = cornersY[i];
        turnPoint(q->report.roll, x + w / 2, y + h / 2, &xs[i], &ys[i]);
    }
}

} // namespace

void removeDuplicateFaces(FaceDetector *d)
{
    DetectorListNode *head = &d->faces;
    for (DetectedFace *q = firstFaceIn(head); q; q = nextFaceIn(head, q))
        for (DetectedFace *r = firstFaceIn(head); r; r = nextFaceIn(head, r)) {
            if (q == r || q->box[2] == 0 || r->box[2] == 0)
                continue;
            const uint64_t o = uint64_t(overlapArea(q->smoothed, r->smoothed)) * 100;
            if (!(o > kDuplicatePercent * smoothedArea(q) || o > kDuplicatePercent * smoothedArea(r)))
                continue;
            /* the weaker of two faces tracked alike goes, else the younger */
            DetectedFace *dropped;
            if (q->framesTracked == r->framesTracked || q->missedFrames != r->missedFrames)
                dropped = smoothedArea(q) * uint32_t(q->score) < smoothedArea(r) * uint32_t(r->score) ? q : r;
            else
                dropped = q->framesTracked < r->framesTracked ? q : r;
            dropped->box[2] = 0;
        }
    freeFacesWhere(d, [](const DetectedFace *f) { return f->box[2] == 0; });
}

void removeSwallowedFaces(FaceDetector *d)
{
    DetectorListNode *head = &d->faces;
    const int32_t W = int32_t(d->frame.working.width), H = int32_t(d->frame.working.height);
    const int32_t confirmFlag = (d->flags & kDetectorFlagConfirmAtOnce) ? 1 : 0;
    for (DetectedFace *q = firstFaceIn(head); q; q = nextFaceIn(head, q)) {
        if (q->score == 0)
            continue;
        const int32_t *b = q->smoothed;
        const int32_t e = kSurroundSides * b[2];
        int32_t surround[4] = {std::max(0, b[0] + b[2] / 2 - e / 2), std::max(0, b[1] + b[3] / 2 - e / 2), e, e};
        surround[2] = std::min(surround[2], W - surround[0]);
        surround[3] = std::min(surround[3], H - surround[1]);
        for (DetectedFace *s = firstFaceIn(head); s; s = nextFaceIn(head, s)) {
            if (s == q || overlapArea(s->smoothed, surround) == 0)
                continue;
            /* every other face is looked at, also once q is cleared: the ones in q's body
             * region go as well */
            if (kSwallowingArea * smoothedArea(q) < smoothedArea(s)) {
                q->score = 0;
                continue;
            }
            if (q->framesTracked == confirmFlag || s->missedFrames == 0)
                continue;
            int32_t xs[4], ys[4];
            bodyRegion(q, xs, ys);
            const int32_t sx = s->smoothed[0] + s->smoothed[2] / 2, sy = s->smoothed[1] + s->smoothed[3] / 2;
            if (insideConvexPolygon(sx, sy, 4, xs, ys))
                s->score = 0;
        }
    }
    freeFacesWhere(d, [](const DetectedFace *f) { return f->score == 0; });
}
