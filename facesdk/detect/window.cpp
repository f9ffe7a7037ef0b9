/*
 * Window evaluation and scene statistics.
 *
 * Divisions: scan context; feature tables by angle; window sums; view and roll checks; window
 * evaluation; thresholds and rolls; scene statistics; skin coverage; integer helpers; cascade
 * evaluation.
 *
 * Window arithmetic is u32 and wraps like the integral images: a rectangle's sum is exact
 * whenever the true sum fits 32 bits.
 */
#include "facesdk/detect/window.h"

#include "facesdk/base/fixed_scale.h"
#include "facesdk/base/trigonometry.h"
#include "facesdk/detect/features.h"
#include "facesdk/detect/frame.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

/* ---- scan context ---- */

void setScanContext(FaceDetector *detector, const DetectorPlane *image, const int32_t rect[4],
                    const uint32_t *integral, const uint32_t *squared, int32_t squaresShift, int32_t roll,
                    int32_t view, int32_t base, uint32_t scale, int32_t threshold, int32_t skinEnabled,
                    uint32_t scanOptions)
{
    if (image)
        detector->scanImage = image;
    if (integral)
        detector->scanIntegral = integral;
    if (squared)
        detector->scanSquared = squared;
    copyBox(detector->scanRect, rect);
    detector->squaresShift = squaresShift;
    detector->roll = roll;
    detector->view = view;
    detector->modelBase = base;
    detector->scale = scale;
    const uint64_t squaredScale = uint64_t(scale) * scale;
    const uint64_t inverse = squaredScale ? (uint64_t(1) << 30) / squaredScale : 1;
    detector->inverseSquaredScale = int32_t(std::max<uint64_t>(inverse, 1));
    detector->scoreThreshold = threshold;
    detector->frame.prefilter.enabled = skinEnabled;
    detector->scanOptions = scanOptions;
}

int setWindowModel(FaceDetector *detector, int32_t base, int32_t roll, int32_t view)
{
    if (base != 22 && roll != 0 && roll != 90 && roll != 180 && roll != -90)
        roll = 0;
    detector->modelBase = base;
    detector->roll = roll;
    detector->view = view;
    detector->scoreThreshold = 350;
    return 1;
}

/* ---- feature tables by angle ---- */

namespace {

constexpr int32_t kAxisRolls[4] = {0, 90, 180, -90}; /* the first four supported rolls */
static_assert(kSupportedRolls[0] == kAxisRolls[0] && kSupportedRolls[1] == kAxisRolls[1] &&
                  kSupportedRolls[2] == kAxisRolls[2] && kSupportedRolls[3] == kAxisRolls[3],
              "the supported rolls start with the axes");

/* The evaluator tables by angle index: frontal models, and non-frontal ones at angle index x 2
 * + (1 for a negative view). Indices of no supported roll take the identity. */
struct AngleFeatureTables {
    const FeatureEvaluator *frontal[kAngleIndexCount];
    const FeatureEvaluator *profile[kAngleIndexCount * 2];
    AngleFeatureTables()
    {
        for (auto &t : frontal)
            t = featureTable(kOrientIdentity);
        for (auto &t : profile)
            t = featureTable(kOrientIdentity);
        for (int32_t roll : kSupportedRolls)
            frontal[angleIndex(roll)] = featureTable(frontalOrientation(roll));
        for (int32_t roll : kAxisRolls)
            for (int negative = 0; negative < 2; ++negative)
                profile[angleIndex(roll) * 2 + negative] = featureTable(profileOrientation(roll, negative));
    }
};

/* made at load time: the evaluator tables it copies are constant data */
const AngleFeatureTables kAngleFeatureTables;

const FeatureEvaluator *frontalFeatures(int index) { return kAngleFeatureTables.frontal[index]; }

/* angleIndex, inlined for the windows */
inline int angleIndexOf(int32_t roll)
{
    const int32_t v = roll < 0 ? roll + 360 : roll;
    return ((v + 15) >> 4) + (v >= 240 ? 1 : 0);
}

const FeatureEvaluator *profileFeatures(int index, bool negativeView)
{
    return kAngleFeatureTables.profile[index * 2 + (negativeView ? 1 : 0)];
}

/* ---- window sums ---- */

/* Pixels of k window units at the current scale. */
inline int32_t unitsToPixels(uint32_t scale, int32_t k)
{
    return k >= 0 ? int32_t((uint64_t(scale) * uint32_t(k)) >> 10) : -int32_t((uint64_t(scale) * uint32_t(-k)) >> 10);
}

/* A coordinate of the check layouts: a + b units, each term scaled on its own, optionally
 * seen from the far side of the 22-unit window (22 - (a + b)) when a roll turns it. */
struct Coord {
    int32_t a, b;
    bool far;
    int32_t pixels(uint32_t scale) const
    {
        const int32_t near = unitsToPixels(scale, a) + unitsToPixels(scale, b);
        return far ? unitsToPixels(scale, 22) - near : near;
    }
};

/* A rectangle [x0, x1) x [y0, y1) of the window in check-layout coordinates. */
struct CheckRect {
    Coord x0, x1, y0, y1;
};

struct WindowReader {
    const uint32_t *corner; /* integral entry at the window's corner */
    int32_t stride;         /* entries per row */
    uint32_t scale;         /* Q10 */

    uint32_t at(int32_t x, int32_t y) const { return corner[ptrdiff_t(y) * stride + x]; }
    uint32_t sum(int32_t x0, int32_t y0, int32_t x1, int32_t y1) const
    {
        return at(x1, y1) - at(x0, y1) - at(x1, y0) + at(x0, y0);
    }
};

CheckRect rect(int32_t x0a, int32_t x0b, int32_t x1a, int32_t x1b, int32_t y0a, int32_t y0b, int32_t y1a, int32_t y1b)
{
    return CheckRect{{x0a, x0b, false}, {x1a, x1b, false}, {y0a, y0b, false}, {y1a, y1b, false}};
}

/* The upright layout's rectangle turned with the roll: a point (x, y) lies at (22 - y, x) for
 * roll 90, (22 - x, 22 - y) for 180 and (y, 22 - x) for -90. */
CheckRect turn(const CheckRect &r, int32_t roll)
{
    auto flip = [](Coord c) { return Coord{c.a, c.b, !c.far}; };
    switch (roll) {
    case 90: return CheckRect{flip(r.y1), flip(r.y0), r.x0, r.x1};
    case 180: return CheckRect{flip(r.x1), flip(r.x0), flip(r.y1), flip(r.y0)};
    case -90: return CheckRect{r.y0, r.y1, flip(r.x1), flip(r.x0)};
    default: return r;
    }
}

/* The four quadrants TL, TR, BL, BR of the block [cx - hw, cx + hw) x [cy - hh, cy + hh) split at
 * (cx, cy), turned with the roll. */
void checkerboardQuadrants(int32_t cx, int32_t cy, int32_t hw, int32_t hh, int32_t roll, CheckRect out[4])
{
    out[0] = turn(rect(cx, -hw, cx, 0, cy, -hh, cy, 0), roll);
    out[1] = turn(rect(cx, 0, cx, hw, cy, -hh, cy, 0), roll);
    out[2] = turn(rect(cx, -hw, cx, 0, cy, 0, cy, hh), roll);
    out[3] = turn(rect(cx, 0, cx, hw, cy, 0, cy, hh), roll);
}

/* A check rectangle at a scale, corners ordered, as the integral entries of its corners from
 * the window's corner entry in rows of `stride` entries: top left, top right, bottom left,
 * bottom right. */
void toOffsets(const CheckRect &r, uint32_t scale, int32_t stride, int32_t out[4])
{
    int32_t x0 = r.x0.pixels(scale), x1 = r.x1.pixels(scale), y0 = r.y0.pixels(scale), y1 = r.y1.pixels(scale);
    if (x0 > x1)
        std::swap(x0, x1);
    if (y0 > y1)
        std::swap(y0, y1);
    out[0] = y0 * stride + x0, out[1] = y0 * stride + x1, out[2] = y1 * stride + x0, out[3] = y1 * stride + x1;
}

/* Makes the check rectangles of the detector's current scale in rows of `stride` entries. */
__attribute__((noinline)) const CheckLayout &makeCheckLayout(FaceDetector *detector, int32_t stride)
{
    CheckLayout &l = detector->checkLayout;
    const uint32_t scale = detector->scale;
    l.scale = scale;
    l.stride = stride;
    for (int k = 0; k < 4; ++k) {
        const int32_t roll = kAxisRolls[k];
        CheckRect rects[10];
        rects[0] = turn(rect(9, -4, 9, 8, 6, -4, 6, 0), roll);  /* gate A: the band above the eyes */
        rects[1] = turn(rect(9, 0, 9, 4, 6, -4, 6, 0), roll);   /* gate B: its middle third */
        checkerboardQuadrants(11, 4, 8, 4, roll, rects + 2);
        rects[6] = turn(rect(17, -1, 17, 0, 11, -4, 11, 0), roll);
        rects[7] = turn(rect(17, -1, 17, 0, 11, 0, 11, 4), roll);
        rects[8] = turn(rect(6, -1, 6, 0, 11, -4, 11, 0), roll);
        rects[9] = turn(rect(6, -1, 6, 0, 11, 0, 11, 4), roll);
        for (int i = 0; i < 10; ++i)
            toOffsets(rects[i], scale, stride, l.frontal[k][i]);
    }
    CheckRect quadrants[4];
    checkerboardQuadrants(11, 11, 4, 8, 0, quadrants);
    for (int i = 0; i < 4; ++i)
        toOffsets(quadrants[i], scale, stride, l.half[0][i]);
    checkerboardQuadrants(11, 11, 8, 4, 0, quadrants);
    for (int i = 0; i < 4; ++i)
        toOffsets(quadrants[i], scale, stride, l.half[1][i]);
    const CheckRect strips[4][2] = {
        {rect(11, -8, 11, 0, 0, 0, 1, 0), rect(11, 0, 11, 8, 0, 0, 1, 0)},
        {rect(22, -1, 22, 0, 11, -8, 11, 0), rect(22, -1, 22, 0, 11, 0, 11, 8)},
        {rect(11, 0, 11, 8, 22, -1, 22, 0), rect(11, -8, 11, 0, 22, -1, 22, 0)},
        {rect(0, 0, 1, 0, 11, 0, 11, 8), rect(0, 0, 1, 0, 11, -8, 11, 0)},
    };
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 2; ++i)
            toOffsets(strips[k][i], scale, stride, l.profile[k][i]);
    return l;
}

/* The check rectangles of the detector's current scale in rows of `stride` entries, made when
 * either changed: every window of a scale shares them, so the checks cost only their integral
 * reads. */
inline const CheckLayout &checkLayout(FaceDetector *detector, int32_t stride)
{
    const CheckLayout &l = detector->checkLayout;
    return l.scale == detector->scale && l.scale != 0 && l.stride == stride ? l : makeCheckLayout(detector, stride);
}

/* The sum of a check rectangle given by its corners' offsets (toOffsets). */
inline uint32_t sumOf(const WindowReader &w, const int32_t r[4])
{
    return w.corner[r[3]] - w.corner[r[2]] - w.corner[r[1]] + w.corner[r[0]];
}

/* (top-left + bottom-right) - (top-right + bottom-left) over four quadrants. */
int32_t checkerboard(const WindowReader &w, const int32_t q[4][4])
{
    return int32_t((sumOf(w, q[0]) + sumOf(w, q[3])) - (sumOf(w, q[1]) + sumOf(w, q[2])));
}

/* ---- view and roll checks ---- */

/* Half profile: the sign of the view from a checkerboard across the face. */
void checkHalfProfileView(FaceDetector *detector, const WindowReader &w, const CheckLayout &l)
{
    const int32_t roll = detector->roll;
    if (roll == 0 || roll == 180)
        detector->view = checkerboard(w, l.half[0]) < 0 ? -45 : 45;
    else if (roll == 90 || roll == -90)
        detector->view = checkerboard(w, l.half[1]) > 0 ? -45 : 45;
    else
        detector->view = 45;
}

/* Profile: the sign of the view from the two halves of a one-unit strip along one edge. */
void checkProfileView(FaceDetector *detector, const WindowReader &w, const CheckLayout &l)
{
    const int k = axisIndex(detector->roll);
    const int32_t d = k < 0 ? 0 : int32_t(sumOf(w, l.profile[k][0]) - sumOf(w, l.profile[k][1]));
    detector->view = d < 1 ? -90 : 90;
}

/* Frontal at an axis roll: tilt of the face from a band above the eyes and the two cheeks. */
void refineFrontalRoll(FaceDetector *detector, const WindowReader &w, const CheckLayout &l)
{
    const int32_t roll = detector->roll;
    const int32_t (*r)[4] = l.frontal[axisIndex(roll)];
    const int32_t a = int32_t(sumOf(w, r[0]));
    const int32_t b = int32_t(sumOf(w, r[1]));
    if (int32_t(uint32_t(a) - 3u * uint32_t(b)) < 0)
        return; /* gate: no eye band */
    /* the cheek columns are read only while they can still turn the roll */
    const int32_t k = checkerboard(w, r + 2);
    if (k == 0)
        return;
    const int32_t right = int32_t(sumOf(w, r[6]) - sumOf(w, r[7]));
    if (k > 0 ? right <= 0 : right >= 0)
        return;
    const int32_t left = int32_t(sumOf(w, r[8]) - sumOf(w, r[9]));
    int32_t refined = roll;
    if (k > 0 && left < 0)
        refined = roll - 30;
    else if (k < 0 && left > 0)
        refined = roll + 30;
    detector->roll = signedDegrees(refined);
}

void viewAndRollChecks(FaceDetector *detector, const WindowReader &w, int32_t windowSize)
{
    const int32_t view = detector->view, roll = detector->roll;
    if (view == 45 || view == -45) {
        checkHalfProfileView(detector, w, checkLayout(detector, w.stride));
    } else if (view == 90 || view == -90) {
        checkProfileView(detector, w, checkLayout(detector, w.stride));
    } else if (view == 0 && axisRoll(roll) &&
               (detector->rollRefinementAllowed || windowSize > 30)) {
        refineFrontalRoll(detector, w, checkLayout(detector, w.stride));
    }
}

int cascadeView(int32_t view)
{
    switch (view) {
    case 45: return kViewHalfPositive;
    case -45: return kViewHalfNegative;
    case 90: return kViewProfilePositive;
    case -90: return kViewProfileNegative;
    default: return kViewFrontal;
    }
}

/* ---- window evaluation ---- */

/* The normalisation of a window is about 1024 over the spread (standard deviation) of its luma: a
 * window whose normalisation falls under kLeastNormalisation (a spread over about 73) or whose
 * variance is at most the flatness bound reads as flat. */
constexpr uint32_t kLeastNormalisation = 14;
/* A picture whose highlights are clipped (highlightsClipped) was brightened past white: its
 * contrast was raised with its level, and its lit skin washed out. Its windows are flat from a
 * spread over about 100 (a third more) and under a quarter of the usual flatness bound
 * (kClippedFlatnessShift more). Of the training and made pictures brightened by a third with their
 * highlights clipped, 485 faces were found, not 482 (made groups: 664 of 960, not 661), with no
 * false face more in any copy of them or of the photographs without people, and the same faces
 * upright. A normalisation of 11 or a bound of a sixteenth found the same; counting a picture as
 * clipped from 2 % of its samples lost a face of an upright scene. */
constexpr uint32_t kClippedLeastNormalisation = 10;
constexpr int32_t kClippedFlatnessShift = 2;

/* Steps shared by both evaluations: placement in the search rectangle and normalisation.
 * Answers 0 to go on, or the rejection. */
int placeAndNormalise(FaceDetector *detector, int32_t x, int32_t y, bool normalise, WindowReader *reader,
                      int32_t *windowSize)
{
    const int32_t *r = detector->scanRect;
    const int32_t xs = x - 1, ys = y - 1;
    const int32_t s = int32_t((uint64_t(detector->scale) * uint32_t(detector->modelBase)) >> 10);
    *windowSize = s;
    if (!detector->scanImage || !detector->scanIntegral || xs < r[0] || ys < r[1] || xs > r[0] + r[2] - s - 1 ||
        ys > r[1] + r[3] - s - 1)
        return kWindowOutside;
    const int32_t stride = int32_t(detector->scanImage->width);
    reader->corner = detector->scanIntegral + ptrdiff_t(ys) * stride + xs;
    reader->stride = stride;
    reader->scale = detector->scale;
    if (normalise) {
        WindowReader squares = *reader;
        squares.corner = detector->scanSquared + ptrdiff_t(ys) * stride + xs;
        const uint32_t area = uint32_t(s) * uint32_t(s);
        const uint32_t s1 = reader->sum(0, 0, s, s);
        const uint32_t s2 = squares.sum(0, 0, s, s);
        /* The squared mean is taken as (S1 x S1) >> 20 rather than (S1 >> 10) squared: truncating
         * the mean first leaves a uniform window a variance of up to twice its mean, enough to
         * pass the flatness bound of small windows. */
        const uint32_t meanSquare = uint32_t((uint64_t(s1) * s1) >> 20);
        const uint32_t variance =
            (((s2 >> detector->normShift1) * (area >> 2)) >> detector->normShift2) - meanSquare;
        /* The flatness bound is taken in 64 bits: area^2 passes 32 bits from 256-pixel windows. */
        const bool clipped = highlightsClipped(detector);
        const int32_t flatnessShift = detector->frame.prefilter.flatnessShift + (clipped ? kClippedFlatnessShift : 0);
        const uint64_t flatBound = (uint64_t(area) * area) >> flatnessShift;
        int32_t value = -1;
        if (variance > flatBound) {
            /* isqrt32 of the variance: the rounded square root of a 32-bit value never reaches
             * the next whole number above it, so its whole part is the same for every value, and
             * it costs a window less than the table and the Newton steps */
            const uint32_t root = uint32_t(std::sqrt(double(variance)));
            const uint32_t quotient = root ? area / root : 0;
            value = quotient < (clipped ? kClippedLeastNormalisation : kLeastNormalisation) ? -1 : int32_t(quotient);
        }
        detector->normalisation = value;
    }
    return detector->normalisation < 0 ? kWindowFlat : 0;
}

WindowContext makeContext(const FaceDetector *detector, const WindowReader &reader, int32_t tolerance,
                          const FeatureEvaluator *features)
{
    WindowContext c;
    c.corner = reader.corner;
    c.stride = reader.stride;
    c.scale = detector->scale;
    c.roll = detector->roll;
    c.unit = int32_t(detector->scale >> 10);
    c.unitStride = c.unit * reader.stride;
    c.base = detector->modelBase;
    c.normalisation = detector->normalisation;
    c.inverseSquaredScale = detector->inverseSquaredScale;
    c.tolerance = tolerance;
    c.features = features;
    c.pixelTurns = detector->pixelTurns;
    return c;
}

/* ---- cascades placed for a scale ----
 * A window's rectangle features read the integral at offsets that depend only on the scale,
 * model base, stride and orientation; a placed cascade holds them for one such combination so
 * that the windows of a scan skip the placement arithmetic. Records are placed as windows first
 * reach them, and a few recent combinations are kept, replaced in turn. */

/* Slots: one for each entry of the cascade tables, then the verification cascade, the eye
 * cascade and the eye verification cascade (evaluateVerifyWindow asks all three); kPlacedWays
 * entries each. */
constexpr int kVerifySlot = kViewCount * kCascadeTableSize;
constexpr uintptr_t kCacheLine = 64;
static_assert(sizeof(PlacedFeature) * 2 == kCacheLine, "two placed steps share a cache line");
constexpr int kGlassesSlot = kVerifySlot + 3; /* the glasses cascade's two variants at each axis roll */
/* A scan alternates between the two scales of its pair, but a slot's model is asked at others
 * in between (a size up, a verification, the next pair): with two entries a slot, the benchmark
 * photograph's request placed 825 cascades for 503 combinations of slot, scale and orientation,
 * with four 503. */
constexpr int kPlacedWays = 4;
constexpr int kPlacedCascades = kPlacedWays * (kGlassesSlot + 8);

} // namespace

struct PlacedCascade {
    const CascadeModel *model;  /* null: the entry is free */
    const FeatureEvaluator *features;
    uint32_t scale;
    int32_t base, stride;
    int32_t orientation;
    int32_t pixelTurns;
    uint32_t capacity;          /* steps allocated, more than the model's records */
    uint32_t placed;            /* steps placed so far, in cascade order; the step after them
                                 * is an end of steps (kEndOfStepsOp) */
    PlacedFeature *steps;       /* in stepsBlock, from a cache line's start */
    const int16_t *votes;       /* the votes base of the steps: the model's first record's */
    void *stepsBlock;           /* the allocation */
};

namespace {

/* Answers of placeNextStep. */
enum PlaceAnswer { kPlacedStep, kNoFurtherStep, kDamagedStep, kVotesOutOfReach };

/* Records placed at once when a window reaches the end of those placed: a window that reaches a
 * record nearly always goes on to the next ones, and each return to the placing costs more than
 * the placing of a record no window reaches. */
constexpr uint32_t kStepsPlacedAhead = 8;

/* Marks the step after the entry's last placed one as the end of its steps. */
void markEndOfSteps(PlacedCascade *entry)
{
    entry->steps[entry->placed] = endOfSteps();
}

/* Places the next records of an entry, up to kStepsPlacedAhead of them within one group and
 * none past a record of a kind out of range or whose votes the entry's votes base does not reach:
 * kPlacedStep when at least one was placed, kNoFurtherStep after the model's last record, and
 * when nothing was placed kDamagedStep (the next record is of a kind out of range) or
 * kVotesOutOfReach. */
PlaceAnswer placeNextStep(PlacedCascade *entry, const WindowContext &context)
{
    uint32_t position = 0;
    for (uint32_t g = 0; g < entry->model->groupCount; ++g) {
        const CascadeGroup &group = entry->model->groups[g];
        if (entry->placed < position + group.count) {
            const uint32_t first = entry->placed;
            const uint32_t last = std::min(position + group.count, first + kStepsPlacedAhead);
            const uint8_t *record = static_cast<const uint8_t *>(group.records) + size_t(first - position) * group.stride;
            for (; entry->placed < last; ++entry->placed, record += group.stride)
                if (!placeFeature(&context, entry->orientation, record, entry->votes, &entry->steps[entry->placed]))
                    break;
            markEndOfSteps(entry);
            if (entry->placed > first)
                return kPlacedStep;
            return recordVotes(record) ? kVotesOutOfReach : kDamagedStep;
        }
        position += group.count;
    }
    return kNoFurtherStep;
}

/* Moves a slot's entry i to the front of its entries, the others keeping their order: a slot's
 * entries run from the one asked for last to the one asked for longest ago. */
PlacedCascade *toFront(PlacedCascade *ways, int i)
{
    if (i > 0) {
        const PlacedCascade e = ways[i];
        std::memmove(ways + 1, ways, sizeof(PlacedCascade) * size_t(i));
        ways[0] = e;
    }
    return ways;
}

/* The placed cascade of placedCascade when it is missing: an entry made for it (the slot's least
 * recently asked for), or null. */
__attribute__((noinline)) PlacedCascade *placeCascade(FaceDetector *detector, const WindowContext &context,
                                                      const CascadeModel *model, int slot)
{
    if (!detector->placedCascades) {
        const uint32_t bytes = uint32_t(sizeof(PlacedCascade) * kPlacedCascades);
        detector->placedCascades = static_cast<PlacedCascade *>(allocatorAlloc(detector->allocator, bytes));
        if (!detector->placedCascades)
            return nullptr;
        std::memset(detector->placedCascades, 0, bytes);
    }
    PlacedCascade *ways = detector->placedCascades + kPlacedWays * slot;
    const int orientation = featureTableOrientation(context.features);
    uint32_t steps = 0;
    const int16_t *votes = nullptr;
    for (uint32_t g = 0; g < model->groupCount; ++g) {
        if (!votes && model->groups[g].count > 0)
            votes = recordVotes(model->groups[g].records);
        steps += model->groups[g].count;
    }
    /* every corner of a window's features lies within the window: their offsets in bytes fit 32
     * bits */
    const int64_t size = (int64_t(context.scale) * context.base >> 10) + 2;
    if (orientation < 0 || steps == 0 || steps > 65536 ||
        size * (int64_t(context.stride) + 1) * int64_t(sizeof(uint32_t)) > INT32_MAX)
        return nullptr;
    PlacedCascade &e = *toFront(ways, kPlacedWays - 1);
    if (e.capacity < steps + 1) {
        /* the steps and the end of steps, starting on a cache line */
        allocatorFree(detector->allocator, e.stepsBlock);
        e.stepsBlock =
            allocatorAlloc(detector->allocator, uint32_t(sizeof(PlacedFeature) * (steps + 1) + kCacheLine - 1));
        e.steps = e.stepsBlock ? reinterpret_cast<PlacedFeature *>((reinterpret_cast<uintptr_t>(e.stepsBlock) + kCacheLine - 1) &
                                                                   ~uintptr_t(kCacheLine - 1))
                               : nullptr;
        e.capacity = e.steps ? steps + 1 : 0;
        if (!e.steps) {
            e.model = nullptr;
            return nullptr;
        }
    }
    e.model = model;
    e.features = context.features;
    e.scale = context.scale;
    e.base = context.base;
    e.stride = context.stride;
    e.orientation = orientation;
    e.pixelTurns = context.pixelTurns;
    e.votes = votes;
    e.placed = 0;
    markEndOfSteps(&e);
    return &e;
}

/* Whether a placed cascade holds the model at the context's scale, base, stride and orientation. */
inline bool placedFor(const PlacedCascade &e, const WindowContext &context, const CascadeModel *model)
{
    return e.model == model && e.features == context.features && e.scale == context.scale && e.base == context.base &&
           e.stride == context.stride && e.pixelTurns == context.pixelTurns;
}

/* The entries of a slot after its first, looked through when the first is not the one asked
 * for; the one found moves to the front. */
__attribute__((noinline)) PlacedCascade *placedCascadeBehind(FaceDetector *detector, const WindowContext &context,
                                                             const CascadeModel *model, int slot)
{
    PlacedCascade *ways = detector->placedCascades + kPlacedWays * slot;
    for (int i = 1; i < kPlacedWays; ++i)
        if (placedFor(ways[i], context, model))
            return toFront(ways, i);
    return placeCascade(detector, context, model, slot);
}

/* The placed cascade of the context's scale, base, stride and orientation for the model of a
 * slot (see kPlacedCascades), made when missing; null when it cannot be allocated or the orientation is
 * unknown. The look-up is inline: every window makes it, and it nearly always finds its entry
 * first, as the windows of a scan ask one scale after another. */
inline PlacedCascade *placedCascade(FaceDetector *detector, const WindowContext &context, const CascadeModel *model,
                                    int slot)
{
    if (detector->placedCascades) {
        PlacedCascade *first = detector->placedCascades + kPlacedWays * slot;
        if (placedFor(*first, context, model))
            return first;
        return placedCascadeBehind(detector, context, model, slot);
    }
    return placeCascade(detector, context, model, slot);
}

/* A tolerant evaluation's counts: the records it holds strictly (an eighth of the cascade's) and
 * how many records after them it may fail (the tolerance's share, halved off the quarter turns
 * and for the small base); both 0 when strict. */
struct ToleranceCounts {
    int32_t strictCount = 0;
    int32_t forgivable = 0;
};

ToleranceCounts toleranceCounts(const WindowContext *context, const CascadeModel *model)
{
    ToleranceCounts counts;
    if (context->tolerance <= 0)
        return counts;
    counts.strictCount = productQ10HalfUp(model->total, 128); /* the first eighth */
    counts.forgivable = (counts.strictCount * context->tolerance) >> 7;
    const int32_t roll = context->roll;
    if ((roll != 0 && roll != 90 && roll != 180 && roll != -90) || context->base < 22)
        counts.forgivable = productQ10HalfUp(counts.forgivable, 512); /* half, rounded up */
    return counts;
}

/* The answer of a placed cascade from its summed votes. */
inline int32_t placedCascadeAnswer(const CascadeModel *model, int32_t sum)
{
    return int32_t((uint32_t(sum - model->offset) * model->scale) >> 16);
}

/* evaluatePlacedCascade past the steps placed so far, which the window passed with `sum`: places
 * the next records as it reaches them and runs them. A damaged record (a kind out of range)
 * rejects the window there, as evaluateCascade does; at a record whose votes cannot be placed the
 * window is evaluated by its records. */
__attribute__((noinline)) int placedCascadeOnwards(const WindowContext *context, PlacedCascade &entry, int32_t sum)
{
    uint32_t position = entry.placed;
    for (;;) {
        const PlaceAnswer answer = placeNextStep(&entry, *context);
        if (answer == kNoFurtherStep)
            break;
        if (answer == kDamagedStep)
            return -1;
        if (answer == kVotesOutOfReach)
            return evaluateCascade(context, entry.model);
        /* the steps never move: the entry's array holds the whole model; the run leaves at a step
         * that turns the window down or at the end of the steps placed */
        const PlacedFeature *step = runPlacedSteps(context, entry.steps + position, entry.votes, &sum);
        if (step != entry.steps + entry.placed)
            return -1;
        position = entry.placed;
    }
    return placedCascadeAnswer(entry.model, sum);
}

/* evaluatePlacedCascade of a tolerant window: each record is evaluated on its own, as a failed
 * stage may be forgiven. */
__attribute__((noinline)) int tolerantPlacedCascade(const WindowContext *context, PlacedCascade &entry)
{
    const CascadeModel *model = entry.model;
    int32_t sum = 0;
    uint32_t position = 0;
    const ToleranceCounts counts = toleranceCounts(context, model);
    int32_t forgivable = counts.forgivable, previousThreshold = 0;
    for (;;) {
        for (const uint32_t placed = entry.placed; position < placed; ++position) {
            const PlacedFeature &step = entry.steps[position];
            const int32_t threshold = step.threshold;
            const int32_t vote = evaluatePlacedFeature(context, step, entry.votes);
            if (sum + vote >= threshold) {
                sum += vote;
            } else {
                if (int32_t(position) < counts.strictCount || forgivable <= 0)
                    return -1;
                --forgivable;
                sum += threshold - previousThreshold;
            }
            previousThreshold = threshold;
        }
        const PlaceAnswer answer = placeNextStep(&entry, *context);
        if (answer == kNoFurtherStep)
            break;
        if (answer == kDamagedStep)
            return -1;
        if (answer == kVotesOutOfReach)
            return evaluateCascade(context, model);
    }
    return placedCascadeAnswer(model, sum);
}

/* evaluateCascade over a placed cascade: the same answers, every record read through its placed
 * offsets. Records are placed as the first window reaches them. Inline: nearly every window of a
 * scan is turned down within the steps already placed, and costs only their run and this test. */
inline int evaluatePlacedCascade(const WindowContext *context, PlacedCascade &entry)
{
    if (context->tolerance > 0)
        return tolerantPlacedCascade(context, entry);
    int32_t sum = 0;
    const PlacedFeature *step = runPlacedSteps(context, entry.steps, entry.votes, &sum);
    if (step != entry.steps + entry.placed)
        return -1;
    return placedCascadeOnwards(context, entry, sum);
}

} // namespace

void releasePlacedCascades(FaceDetector *detector)
{
    if (!detector->placedCascades)
        return;
    for (int i = 0; i < kPlacedCascades; ++i)
        allocatorFree(detector->allocator, detector->placedCascades[i].stepsBlock);
    allocatorFree(detector->allocator, detector->placedCascades);
    detector->placedCascades = nullptr;
}

int windowContextAt(FaceDetector *detector, int32_t x, int32_t y, bool normalise, const FeatureEvaluator *features,
                    int32_t tolerance, WindowContext *context)
{
    WindowReader reader;
    int32_t windowSize;
    const int rc = placeAndNormalise(detector, x, y, normalise, &reader, &windowSize);
    if (rc != 0)
        return rc;
    *context = makeContext(detector, reader, tolerance, features);
    return 0;
}

namespace {

/* The feature table of an angle index and view, or null for an index of no table. */
inline const FeatureEvaluator *featuresAt(int index, int32_t view)
{
    if (index < 0 || index >= kAngleIndexCount)
        return nullptr;
    return cascadeView(view) == kViewFrontal ? frontalFeatures(index) : profileFeatures(index, view < 0);
}

} // namespace

const FeatureEvaluator *windowFeatures(const FaceDetector *detector)
{
    return featuresAt(angleIndexOf(detector->roll), detector->view);
}

namespace {

/* evaluateWindow of the glasses scan for the frontal window of the large model at an axis roll:
 * the glasses cascade's variant on the roll's feature table, as the frontal table's upright
 * model is asked at the quarter turns, and no checks (kept out of the scan's own path). */
__attribute__((noinline)) int evaluateGlassesWindow(FaceDetector *detector, const WindowReader &reader, int flags)
{
    const int variant = flags & kWindowVariant1;
    const CascadeModel *model = detector->cascades.glasses[variant];
    const FeatureEvaluator *features = featuresAt(angleIndexOf(detector->roll), 0);
    if (!model || !features)
        return kWindowOutside;
    const WindowContext context = makeContext(detector, reader, detector->cascadeTolerance, features);
    const int slot = kGlassesSlot + 2 * axisIndex(detector->roll) + variant;
    PlacedCascade *placed = placedCascade(detector, context, model, slot);
    return placed ? evaluatePlacedCascade(&context, *placed) : evaluateCascade(&context, model);
}

}  // namespace

int evaluateWindow(FaceDetector *detector, int32_t x, int32_t y, int flags)
{
    WindowReader reader;
    int32_t windowSize;
    const int rc = placeAndNormalise(detector, x, y, flags & kWindowNormalise, &reader, &windowSize);
    if (rc != 0)
        return rc;
    if (__builtin_expect(detector->glassesScan != 0, 0) && detector->modelBase == 22 && axisRoll(detector->roll) &&
        detector->view == 0)
        return evaluateGlassesWindow(detector, reader, flags);
    if (detector->modelBase == 22 && !(flags & (kWindowVariant1 | kWindowNoChecks)))
        viewAndRollChecks(detector, reader, windowSize);

    /* the checks may have changed the roll or view */
    const int32_t view = detector->view;
    const int index = angleIndexOf(detector->roll);
    const FeatureEvaluator *features = featuresAt(index, view);
    if (!features)
        return kWindowOutside;
    const int tableView = cascadeView(view);
    const CascadeModel *const *table = detector->cascades.tables[tableView];
    const int slot = index * 4 + (detector->modelBase == 22 ? 2 : 0) + (flags & kWindowVariant1);
    const CascadeModel *model = table ? table[slot] : nullptr;
    if (!model)
        return kWindowOutside;
    const WindowContext context = makeContext(detector, reader, detector->cascadeTolerance, features);
    PlacedCascade *placed = placedCascade(detector, context, model, tableView * kCascadeTableSize + slot);
    return placed ? evaluatePlacedCascade(&context, *placed) : evaluateCascade(&context, model);
}

int evaluateVerifyWindow(FaceDetector *detector, int32_t x, int32_t y)
{
    WindowReader reader;
    int32_t windowSize;
    const int rc = placeAndNormalise(detector, x, y, true, &reader, &windowSize);
    if (rc != 0)
        return rc;
    const int index = angleIndexOf(detector->roll);
    const CascadeSet &cascades = detector->cascades;
    const CascadeModel *model = cascades.verify;
    if (index < 0 || index >= kAngleIndexCount || !model)
        return kWindowOutside;
    const WindowContext context = makeContext(detector, reader, 0, frontalFeatures(index));
    const int slot = kVerifySlot + (model == cascades.eye ? 1 : model == cascades.eyeVerify ? 2 : 0);
    PlacedCascade *placed = placedCascade(detector, context, model, slot);
    return placed ? evaluatePlacedCascade(&context, *placed) : evaluateCascade(&context, model);
}

/* ---- eyes behind dark lenses ---- */

namespace {

/* The lenses and the band below them, in hundredths of the window's side: each lens over its
 * eye, the band across the nose and the cheeks. */
constexpr int32_t kLensTop = 22, kLensBottom = 44;
constexpr int32_t kLeftLens[2] = {14, 44}, kRightLens[2] = {56, 86};
constexpr int32_t kBandLeft = 22, kBandRight = 78, kBandTop = 55, kBandBottom = 75;

}  // namespace

/* The rectangles are turned with the axis roll as the frontal features are: an upright point
 * (x, y) of the window lies at (100 - y, x) hundredths at roll 90, (100 - x, 100 - y) at 180 and
 * (y, 100 - x) at -90. */
__attribute__((noinline)) const LensLayout &makeLensLayout(FaceDetector *detector, int32_t stride, int32_t s, int32_t roll)
{
    LensLayout &l = detector->lensLayouts[axisIndex(roll)];
    l.scale = detector->scale;
    l.stride = stride;
    l.size = s;
    l.roll = roll;
    auto at = [s](int32_t hundredths) { return (s * hundredths + 50) / 100; };
    const int32_t boxes[3][4] = {{kBandLeft, kBandRight, kBandTop, kBandBottom},
                                 {kLeftLens[0], kLeftLens[1], kLensTop, kLensBottom},
                                 {kRightLens[0], kRightLens[1], kLensTop, kLensBottom}};
    for (int i = 0; i < 3; ++i) {
        const int32_t *b = boxes[i]; /* x0, x1, y0, y1 upright */
        int32_t t[4];
        switch (roll) {
        case 90: t[0] = 100 - b[3], t[1] = 100 - b[2], t[2] = b[0], t[3] = b[1]; break;
        case 180: t[0] = 100 - b[1], t[1] = 100 - b[0], t[2] = 100 - b[3], t[3] = 100 - b[2]; break;
        case -90: t[0] = b[2], t[1] = b[3], t[2] = 100 - b[1], t[3] = 100 - b[0]; break;
        default: std::copy(b, b + 4, t); break;
        }
        const int32_t x0 = at(t[0]), x1 = at(t[1]), y0 = at(t[2]), y1 = at(t[3]);
        int32_t *r = l.rects[i];
        r[0] = y0 * stride + x0, r[1] = y0 * stride + x1, r[2] = y1 * stride + x0, r[3] = y1 * stride + x1;
        l.pixels[i] = std::max(1, (x1 - x0) * (y1 - y0));
    }
    return l;
}

bool lensPairPastFirstLens(const LensLayout &l, const uint32_t *corner, int64_t left)
{
    /* means compared as sums over pixels, multiplied across: a lens's mean under kLensShare of
     * the band's */
    WindowReader w;
    w.corner = corner;
    const int64_t bandPixels = l.pixels[0], leftPixels = l.pixels[1], rightPixels = l.pixels[2];
    const int64_t band = sumOf(w, l.rects[0]);
    if (kLensShareDen * left * bandPixels >= kLensShareNum * band * leftPixels)
        return false;
    const int64_t right = sumOf(w, l.rects[2]);
    if (kLensShareDen * right * bandPixels >= kLensShareNum * band * rightPixels)
        return false;
    /* alike: their means differ by under a quarter of the band's */
    const int64_t apart = std::abs(left * rightPixels - right * leftPixels);
    return 4 * apart * bandPixels < band * leftPixels * rightPixels;
}

bool darkLensPair(FaceDetector *detector, int32_t x, int32_t y)
{
    const int32_t *r = detector->scanRect;
    const int32_t xs = x - 1, ys = y - 1;
    const int32_t s = int32_t((uint64_t(detector->scale) * uint32_t(detector->modelBase)) >> 10);
    if (!detector->scanImage || !detector->scanIntegral || xs < r[0] || ys < r[1] || xs > r[0] + r[2] - s - 1 ||
        ys > r[1] + r[3] - s - 1)
        return false;
    return darkLensPairPlaced(detector, x, y);
}

/* ---- thresholds and rolls ---- */

int windowThreshold(const FaceDetector *detector, int32_t size)
{
    const bool tracking = detector->flags & kDetectorFlagTracking;
    int32_t t = 350;
    if (size < 22) {
        const int32_t b = ((66 - std::max(size, 12)) << 10) / 54;
        const int32_t k = productQ10HalfUp(b, tracking ? 512 : 205);
        t = productQ10HalfUp(350, 1024 - k); /* 350 less the share k (Q10) of it */
    }
    if (tracking)
        return t;
    const bool small = size < 42;
    switch (detector->roll) {
    case 0: case 30: case -30: case 45: case -45:
        return t;
    case 135: case -135:
        return (t * (small ? 1536 : 1434)) >> 10;
    case 60: case -60:
        return (t * (small ? 1536 : 1331)) >> 10;
    case 120: case -120:
        t = (t * (small ? 1536 : 1434)) >> 10;
        [[fallthrough]];
    default:
        return (t * (small ? 1536 : 1229)) >> 10;
    }
}

int snapRoll(int32_t roll, int32_t offset)
{
    const int32_t d = signedDegrees(roll + offset);
    int32_t best = kSupportedRolls[0];
    for (int32_t angle : kSupportedRolls)
        if (std::abs(angle - d) < std::abs(best - d))
            best = angle;
    return best;
}

int angleIndex(int32_t roll) { return angleIndexOf(roll); }

/* ---- scene statistics ---- */

int32_t histogramPoint(const uint32_t *histogram, uint32_t share)
{
    uint32_t cumulative = 0;
    for (int32_t bin = 0; bin < 256; ++bin) {
        cumulative += histogram[bin];
        if (share == 0 ? histogram[bin] > 0 : cumulative >= share)
            return bin > 0 ? bin - 1 : 0;
    }
    return 255;
}

namespace {

/* The histograms of the scene's samples, every 16th pixel of every 16th row: luma, and with
 * chroma the Cb and Cr of the pixel's pair with the sum of their squared distances from grey. */
struct SceneSamples {
    uint32_t *luma, *cb, *cr;   /* 256 bins each; cb and cr only with chroma */
    uint32_t count;
    uint64_t chromaSquares;
    uint32_t low, high;         /* the counts at 1 % and 99 % of the samples */
};

void sampleScene(const DetectorPlane &image, bool chroma, SceneSamples *s)
{
    const uint32_t W = image.width, H = image.height;
    const uint8_t *luma = image.data;
    const uint8_t *pairs = luma + size_t(W) * H;
    s->count = 0;
    s->chromaSquares = 0;
    for (uint32_t y = 0; y < H; y += 16) {
        for (uint32_t x = 0; x < W; x += 16) {
            ++s->luma[luma[size_t(y) * W + x]];
            ++s->count;
            if (chroma) {
                const uint8_t *pair = pairs + size_t(y / 2) * W + (x & ~1u);
                const int32_t cb = pair[0], cr = pair[1];
                ++s->cb[cb];
                ++s->cr[cr];
                s->chromaSquares += uint64_t((cb - 128) * (cb - 128) + (cr - 128) * (cr - 128));
            }
        }
    }
    s->low = s->count * 10 >> 10;
    s->high = s->count * 1014 >> 10;
}

constexpr int32_t kClippedLuma = 250;    /* a sample this bright counts as clipped */

/* The luma points of the scene: 1 % and 99 %, the median of the samples above 0, and the shares
 * (Q10) of samples darker than 5 and of clipped ones (kClippedLuma and up). */
void lumaStatistics(const SceneSamples &s, SkinPrefilter &p)
{
    p.luma1 = histogramPoint(s.luma, s.low);
    p.luma99 = histogramPoint(s.luma, s.high);
    const uint32_t half = (s.count - s.luma[0]) * 512 >> 10;
    uint32_t cumulative = 0;
    p.medianLuma = 255;
    for (int32_t bin = 1; bin < 256; ++bin) {
        cumulative += s.luma[bin];
        if (cumulative >= half) {
            p.medianLuma = bin - 1;
            break;
        }
    }
    const uint32_t dark = s.luma[0] + s.luma[1] + s.luma[2] + s.luma[3] + s.luma[4];
    p.darkFraction = s.count ? int32_t(uint64_t(dark) * 1024 / s.count) : 0;
    uint32_t clipped = 0;
    for (int32_t bin = kClippedLuma; bin < 256; ++bin)
        clipped += s.luma[bin];
    p.clippedFraction = s.count ? int32_t(uint64_t(clipped) * 1024 / s.count) : 0;
}

/* The chroma points and spread of the scene; a scene of nearly one colour turns the prefilter
 * off. True when the chroma is flat (both ranges under 20). */
bool chromaStatistics(FaceDetector *detector, const SceneSamples &s, SkinPrefilter &p)
{
    p.chromaSpread = int32_t(isqrt64(s.count ? s.chromaSquares / s.count : 0));
    p.cr1 = histogramPoint(s.cr, s.low);
    p.cr99 = histogramPoint(s.cr, s.high);
    p.cb1 = histogramPoint(s.cb, s.low);
    p.cb99 = histogramPoint(s.cb, s.high);
    const int32_t crRange = p.cr99 - p.cr1, cbRange = p.cb99 - p.cb1;
    const bool chromaFlat = crRange < 20 && cbRange < 20;
    if ((detector->faceCount == 0 && chromaFlat) || (crRange < 10 && cbRange < 10))
        setSkinPrefilter(detector, 0);
    return chromaFlat;
}

/* From the statistics: the chroma factor, the lighting class of dark scenes, the skin
 * thresholds, the flatness bound, the cascades' tolerance and whether the prefilter runs. */
void chooseScanSettings(FaceDetector *detector, bool chroma, bool chromaFlat)
{
    SkinPrefilter &p = detector->frame.prefilter;
    detector->sceneChromaFactor = p.chromaSpread == 0 ? 0 : std::min(25, (p.chromaSpread * 53 + 345) / 100);
    if (p.medianLuma < 40) {
        p.mode = 0;
        p.threshold = 0;
        p.lightingClass = p.medianLuma < 20 ? 1 : 2;
    }
    const int32_t top = p.luma99;
    const int32_t share = top > 141 ? 70 : top >> 1;
    p.mode1Threshold = std::max(share, 50) * 65536 / 100;
    p.mode2Threshold = 2 * p.mode1Threshold;
    if (chroma) {
        p.threshold = p.mode == 1 ? p.mode1Threshold : p.mode == 2 ? p.mode2Threshold : 0;
    } else {
        p.mode = 0;
        p.threshold = 0;
    }
    p.flatnessShift = top < 31 ? 19 : top < 41 ? 18 : top < 51 ? 17 : top < 61 ? 16 : top < 71 ? 15 : 14;
    const int32_t lighting = p.lightingClass;
    detector->cascadeTolerance = lighting >= 1 && lighting <= 3 ? 70 : detector->working.sensitivity;
    if (chroma) {
        p.enabled = 1;
        if (p.medianLuma < 40 || chromaFlat || lighting == 1 || lighting == 2)
            p.enabled = 0;
    } else {
        p.enabled = 0;
    }
}

} // namespace

int sceneStatistics(FaceDetector *detector)
{
    SkinPrefilter &p = detector->frame.prefilter;
    const bool chroma = detector->flags & kDetectorFlagSkinPrefilter;
    const bool tracking = detector->flags & kDetectorFlagTracking;
    const DetectorPlane &image = detector->frame.working;
    if (!image.data)
        return 0;

    const uint32_t histogramBytes = 256 * sizeof(uint32_t) * (chroma ? 3 : 1);
    uint32_t *histograms = static_cast<uint32_t *>(allocatorAlloc(detector->allocator, histogramBytes));
    if (!histograms)
        return 0;
    std::memset(histograms, 0, histogramBytes);
    SceneSamples samples{histograms, chroma ? histograms + 256 : nullptr, chroma ? histograms + 512 : nullptr, 0, 0, 0, 0};

    p.luma1 = p.luma99 = p.cr1 = p.cr99 = p.cb1 = p.cb99 = p.chromaSpread = 0;
    if (!tracking) {
        setSkinPrefilter(detector, 1);
        p.lightingClass = 0;
    }
    sampleScene(image, chroma, &samples);
    lumaStatistics(samples, p);
    const bool chromaFlat = chroma && chromaStatistics(detector, samples, p);
    allocatorFree(detector->allocator, histograms);
    chooseScanSettings(detector, chroma, chromaFlat);
    return 1;
}

/* ---- skin coverage ---- */

void skinCoverage(FaceDetector *detector, bool useMode)
{
    FrameBuffers &set = detector->frame;
    SkinPrefilter &p = set.prefilter;
    const int32_t *region = detector->skinRegion;
    const uint64_t count = uint64_t(region[2] >> 1) * uint64_t(region[3] >> 1);
    const int32_t column = (region[2] >> 1) - 1 + std::max((region[0] >> 1) - 1, 0);
    const int32_t row = (region[3] >> 1) - 1 + std::max((region[1] >> 1) - 1, 0);
    p.coverage[0] = p.coverage[1] = p.coverage[2] = 1024;
    if (count == 0 || !set.skinIntegral.data || column < 0 || row < 0 || uint32_t(column) >= set.skinIntegral.width ||
        uint32_t(row) >= set.skinIntegral.height)
        return;
    const uint32_t total = reinterpret_cast<const uint32_t *>(set.skinIntegral.data)[size_t(row) * set.skinIntegral.width + column];
    if (useMode && p.mode != 0) {
        p.coverage[0] = int32_t(std::min<uint64_t>(uint64_t(total / uint32_t(p.mode)) * 1024 / count, 1024));
        p.coverage[1] = int32_t(std::min<uint64_t>(uint64_t(total / 2) * 1024 / count, 1024));
        p.coverage[2] = int32_t(std::min<uint64_t>(uint64_t(total) * 1024 / count, 1024));
    }
}

/* ---- cascade evaluation ---- */

int evaluateCascade(const WindowContext *context, const CascadeModel *model)
{
    const int32_t tolerance = context->tolerance;
    const ToleranceCounts counts = toleranceCounts(context, model);
    const int32_t strictCount = counts.strictCount;
    int32_t forgivable = counts.forgivable;
    int32_t sum = 0, previousThreshold = 0, position = 0;
    for (uint32_t g = 0; g < model->groupCount; ++g) {
        const CascadeGroup &group = model->groups[g];
        const uint8_t *record = static_cast<const uint8_t *>(group.records);
        for (uint32_t i = 0; i < group.count; ++i, record += group.stride, ++position) {
            int32_t threshold;
            std::memcpy(&threshold, record, sizeof threshold);
            const uint8_t kind = record[4];
            if (kind >= kFeatureKinds)
                return -1; /* damaged model data: reject rather than read past the table */
            const int32_t vote = context->features[kind](context, record);
            if (tolerance <= 0) {
                sum += vote;
                if (sum < threshold)
                    return -1;
            } else if (sum + vote >= threshold) {
                sum += vote;
            } else {
                if (position < strictCount || forgivable <= 0)
                    return -1;
                --forgivable;
                sum += threshold - previousThreshold;
            }
            previousThreshold = threshold;
        }
    }
    return int32_t((uint32_t(sum - model->offset) * model->scale) >> 16);
}
