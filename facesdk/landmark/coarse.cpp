/*
 * The coarse landmark stage.
 *
 * Divisions: point sets; appearance check; branches; the stage.
 */
#include "facesdk/landmark/coarse.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "facesdk/base/fixed_scale.h"
#include "facesdk/base/result_codes.h"
#include "facesdk/landmark/fit.h"
#include "facesdk/landmark/stages.h"
#include "facesdk/workers/single_worker.h"

/* ---- point sets ---- */

namespace {

/* Fine points averaged into each coarse point; -1 ends a list. */
const int kCoarseSources[kCoarsePoints][5] = {
    {0, -1},         {1, 2, 4, 5, -1}, {3, -1},  {6, -1},         {7, 8, 10, 11, -1},
    {9, -1},         {12, -1},         {13, 14, -1}, {15, -1},    {16, 17, -1},
    {18, -1},        {19, 20, -1},     {21, -1}, {22, 23, -1},    {24, -1},
    {26, -1},        {30, -1},         {28, -1}, {32, -1},        {34, -1},
    {35, -1},        {36, -1},         {38, -1}, {39, 40, -1},    {41, -1},
    {42, 43, -1},    {44, -1},         {46, -1}, {47, -1},        {48, 49, -1},
    {50, 51, -1},    {52, 53, -1},     {54, -1}, {55, 56, -1},    {57, 58, -1},
    {59, 60, -1},    {61, -1},
};

// An x, y pair, the unit of the interleaved point arrays, where point i holds entries 2i and 2i +
// 1.
struct Pt {
    int32_t x, y;
};

// Reads point i of an interleaved x, y array.
inline Pt at(const int32_t *points, int i)
{
    return {points[2 * i], points[2 * i + 1]};
}

// Writes point i of an interleaved x, y array, both coordinates at once.
inline void put(int32_t *points, int i, Pt p)
{
    points[2 * i] = p.x;
    points[2 * i + 1] = p.y;
}

/* a + (b - a) * n / d per coordinate, divisions truncating toward zero. */
inline Pt partWay(Pt a, Pt b, int n, int d)
{
    // Example: a = (0, 0), b = (10, -10), n = 1, d = 3 gives (3, -3), because -10 / 3 truncates to
    // -3.
    return {a.x + (b.x - a.x) * n / d, a.y + (b.y - a.y) * n / d};
}

inline Pt halfSum(Pt a, Pt b)
{
    // A right shift rather than a division, so an odd negative sum rounds down: (-1) + (-2) = -3
    // gives -2, where / 2 would give -1.
    return {(a.x + b.x) >> 1, (a.y + b.y) >> 1};
}

int32_t extent(std::initializer_list<int32_t> values)
{
    // The spread of the values: {4, 9, 6} gives 9 - 4 = 5.
    return std::max(values) - std::min(values);
}

}  // namespace

// Each coarse point is the mean of the fine points its kCoarseSources row lists, so fine must hold
// points 0 to 61. Sums are kept in 64 bits so that four 32-bit coordinates cannot overflow, and
// the division truncates toward zero: x values 10, 11, 12, 14 give 47 / 4 = 11. Every row lists at
// least one index, so n is never 0.
void fineToCoarse(const int32_t *fine, int32_t *coarse)
{
    for (int k = 0; k < kCoarsePoints; ++k) {
        int64_t x = 0, y = 0;
        int n = 0;
        // n counts the listed indices, the divisor below.
        for (const int *s = kCoarseSources[k]; *s >= 0; ++s, ++n) {
            x += fine[2 * *s];
            y += fine[2 * *s + 1];
        }
        coarse[2 * k] = int32_t(x / n);
        coarse[2 * k + 1] = int32_t(y / n);
    }
}

// Rebuilds the fine points from the coarse ones: first the one-to-one copies, then the others by
// fixed offsets around coarse points. Some later points read fine points written earlier through
// F, so the order of the puts matters.
void coarseToFine(const int32_t *coarse, int32_t *fine)
{
    const auto Q = [&](int i) { return at(coarse, i); };
    const auto F = [&](int i) { return at(fine, i); };
    // Pairs of {fine index, coarse index}: each fine point here is exactly its coarse point.
    static const int kCopied[][2] = {{0, 0},   {3, 2},   {6, 3},   {9, 5},   {12, 6},  {15, 8},
                                     {18, 10}, {21, 12}, {24, 14}, {26, 15}, {28, 17}, {30, 16},
                                     {32, 18}, {34, 19}, {35, 20}, {36, 21}, {38, 22}, {41, 24},
                                     {44, 26}, {46, 27}, {47, 28}, {54, 32}, {61, 36}};
    for (const auto &pair : kCopied)
        put(fine, pair[0], Q(pair[1]));

    /* The groups that follow the eyes. */
    const int32_t g = extent({Q(0).x, Q(1).x, Q(2).x}), h = extent({Q(0).y, Q(1).y, Q(2).y}) / 2;
    // g is the x spread of coarse points 0 to 2 and h half their y spread. Fine 1 and 2 sit h
    // above Q(1) in y and fine 4 and 5 sit h below it, at g / 3 and g / 4 to either side. Example:
    // x values 100, 130, 160 give g = 60, so fine 1, 2, 4, 5 get x = 150, 110, 115, 145.
    put(fine, 1, {Q(1).x + g / 3, Q(1).y + h});
    put(fine, 2, {Q(1).x - g / 3, Q(1).y + h});
    put(fine, 4, {Q(1).x - g / 4, Q(1).y - h});
    put(fine, 5, {Q(1).x + g / 4, Q(1).y - h});
    const int32_t A = extent({Q(3).x, Q(4).x, Q(5).x}), B = extent({Q(3).y, Q(4).y, Q(5).y}) / 2;
    // The same four-point pattern around Q(4), from the spreads of coarse points 3 to 5, with the
    // signs of the x offsets mirrored.
    put(fine, 7, {Q(4).x - A / 4, Q(4).y - B});
    put(fine, 8, {Q(4).x + A / 4, Q(4).y - B});
    put(fine, 10, {Q(4).x + A / 3, Q(4).y + B});
    put(fine, 11, {Q(4).x - A / 3, Q(4).y + B});

    /* The eyes. */
    const int32_t D = (Q(9).x + Q(7).x) / 2, e = D - Q(8).x, c = (Q(6).x - D) / 2;
    // D is the mean x of Q(7) and Q(9), e is D's distance from Q(8).x, and c is half the distance
    // from D to Q(6).x. Example: Q(7).x = 200, Q(9).x = 220, Q(8).x = 190, Q(6).x = 240 give D =
    // 210, e = 20, c = 15, so fine 13 gets x = 210 + min(12, 15) = 222.
    put(fine, 13, {D + std::min(3 * e / 5, c), Q(7).y});
    put(fine, 14, {D - e / 2, Q(7).y});
    put(fine, 16, {D - e / 2, Q(9).y});
    put(fine, 17, {D + c, Q(9).y});
    const int32_t H = (Q(13).x + Q(11).x) >> 1, I = (H - Q(10).x) / 2, f = Q(12).x - H, J = H + f / 2;
    put(fine, 19, {H - I, Q(11).y});
    put(fine, 20, {J, Q(11).y});
    put(fine, 22, {J, Q(13).y});
    put(fine, 23, {H - std::max(I, 3 * f / 5), Q(13).y});

    /* The nose. */
    put(fine, 25, halfSum(Q(14), Q(15)));
    // K is the x gap from Q(16) to Q(17) and L a quarter of it. Fine 27 and 31 lie L beyond each
    // end, and fine 29 lies halfway back from Q(17), L further in y.
    const int32_t K = Q(17).x - Q(16).x, L = K / 4;
    put(fine, 27, {Q(17).x + L, Q(17).y});
    put(fine, 29, {Q(17).x - K / 2, Q(17).y + L});
    put(fine, 31, {Q(16).x - L, Q(16).y});

    /* The mouth. */
    put(fine, 33, halfSum(Q(18), Q(19)));
    // The midpoint, rounded down through halfSum.
    put(fine, 37, halfSum(Q(21), Q(22)));
    // A third of the way from Q(23) to Q(22).
    put(fine, 39, partWay(Q(23), Q(22), 1, 3));
    // Two thirds of the way from Q(24) to Q(23), so fine 39 and 40 split the span between them.
    put(fine, 40, partWay(Q(24), Q(23), 2, 3));
    put(fine, 42, partWay(Q(24), Q(25), 2, 3));
    // A third of the way from Q(25) to Q(18), written out with the same truncation partWay would
    // give.
    put(fine, 43, {Q(25).x - (Q(25).x - Q(18).x) / 3, Q(25).y - (Q(25).y - Q(18).y) / 3});
    // These read fine points 33, 37, 39 and 43, so those must all be placed above first.
    const int32_t M = F(33).x, R = F(37).x, S = F(39).x, U = F(39).y, Z = F(43).x;
    // x is the mean of four fine x values; y weights two fine and two coarse y values by 3, 3, 5
    // and 5, which sum to 16, so the >> 4 keeps the scale: four values of 100 give 1600 >> 4 =
    // 100.
    put(fine, 45, {(M + Z + R + S) >> 2, (3 * F(43).y + 3 * U + 5 * Q(27).y + 5 * Q(26).y) >> 4});

    /* The jaw line. */
    auto thirdAway = [](Pt centre, Pt other, int sign) {
        // Moves centre by a third of its offset from other, toward other for sign -1 and away from
        // it for +1. Example: centre x 90 and other x 60 give 80 and 100.
        return Pt{centre.x + sign * ((centre.x - other.x) / 3), centre.y + sign * ((centre.y - other.y) / 3)};
    };
    put(fine, 48, thirdAway(Q(29), Q(28), -1));
    put(fine, 49, thirdAway(Q(29), Q(28), 1));
    // These use fine 49, placed just above, and the next pair uses fine 51, so the jaw chain is
    // built outward one point at a time.
    put(fine, 50, thirdAway(Q(30), F(49), -1));
    put(fine, 51, thirdAway(Q(30), F(49), 1));
    put(fine, 52, thirdAway(Q(31), F(51), -1));
    put(fine, 53, thirdAway(Q(31), F(51), 1));
    // Fine 60 lies a third of the way toward Q(36), and fine 59 the same distance on the other
    // side of Q(35); the chain then continues through Q(34) and Q(33) from fine 59 and fine 57.
    put(fine, 60, partWay(Q(35), Q(36), 1, 3));
    put(fine, 59, {Q(35).x - (Q(36).x - Q(35).x) / 3, Q(35).y - (Q(36).y - Q(35).y) / 3});
    put(fine, 58, thirdAway(Q(34), F(59), -1));
    put(fine, 57, thirdAway(Q(34), F(59), 1));
    put(fine, 56, partWay(Q(33), F(57), 1, 3));
    put(fine, 55, {Q(33).x - (F(57).x - Q(33).x) / 3, Q(33).y - (F(57).y - Q(33).y) / 3});
}

/* ---- appearance check ---- */

namespace {

/* The argument block of one appearance job. Its first int is the status a destroyed worker
 * writes -1 into. */
struct AppearanceJob {
    // Starts at 0 for each job.
    int32_t status;
    // Which third of the work the job takes: projection coefficients 2t and 2t + 1, or the t-th
    // third of the features.
    int32_t third;                 /* 0, 1, 2 */
    const ModelPart1 *part;
    CoarseWorkspace *space;
};

// Row 0 of the appearance table holds the means, scaled by 2^16; rows k + 1 hold mode k. The shift
// keeps the whole part.
inline int32_t appearanceMean(const ModelPart1 &part, int j)
{
    return part.appearance[j] >> 16;
}

// Projects the centred features onto two modes: the coefficient is the sum of weight × (feature -
// mean), accumulated in 64 bits and brought back down by 2^16. The three jobs write disjoint
// coefficient pairs, 0 to 5.
int projectionJob(void *argument)
{
    auto *job = static_cast<AppearanceJob *>(argument);
    const ModelPart1 &part = *job->part;
    CoarseWorkspace &space = *job->space;
    for (int k = 2 * job->third; k < 2 * job->third + 2; ++k) {
        const int32_t *mode = part.appearance + size_t(k + 1) * kCoarseFeatures;
        int64_t sum = 0;
        for (int j = 0; j < kCoarseFeatures; ++j)
            sum += int64_t(mode[j]) * (int32_t(space.features[j]) - appearanceMean(part, j));
        space.coefficients[k] = int32_t(roundShiftHalfUp(sum, 16));
    }
    return 0;
}

// Rebuilds each feature of its third as mean + Σ weight × coefficient, over all modes. It reads
// every coefficient, so it may start only after all three projection jobs have finished, which
// runThirds ensures. The three jobs write disjoint feature ranges.
int reconstructionJob(void *argument)
{
    auto *job = static_cast<AppearanceJob *>(argument);
    const ModelPart1 &part = *job->part;
    CoarseWorkspace &space = *job->space;
    const int third = kCoarseFeatures / 3;
    for (int j = third * job->third; j < third * (job->third + 1); ++j) {
        int64_t sum = 0;
        for (int k = 0; k < kAppearanceModes; ++k)
            sum += int64_t(part.appearance[size_t(k + 1) * kCoarseFeatures + j]) * space.coefficients[k];
        space.reconstruction[j] = appearanceMean(part, j) + int32_t(roundShiftHalfUp(sum, 16));
    }
    return 0;
}

// Posts all three jobs before waiting on any, so they run side by side. It then waits on all three
// even when a post failed, so no job is still running when the next phase starts or when the
// caller's jobs array goes out of scope. A failed post makes the result kResultFailed.
int runThirds(SingleWorker *const workers[3], WorkerJobFunction function, AppearanceJob jobs[3])
{
    int result = kResultOk;
    for (int i = 0; i < 3; ++i)
        if (workerPost(workers[i], function, &jobs[i]) != kResultOk)
            result = kResultFailed;
    for (int i = 0; i < 3; ++i)
        workerWait(workers[i]);
    return result;
}

}  // namespace

// Projection, then reconstruction, each as three parallel jobs, then a serial pass. Each residual
// is feature minus reconstruction, narrowed to 16 bits, and the score is the sum of their
// magnitudes.
int appearanceCheck(SingleWorker *const workers[3], CoarseWorkspace *space, const ModelPart1 &part)
{
    AppearanceJob jobs[3];
    for (int i = 0; i < 3; ++i)
        jobs[i] = {0, i, &part, space};
    if (runThirds(workers, projectionJob, jobs) != kResultOk ||
        runThirds(workers, reconstructionJob, jobs) != kResultOk)
        return kResultFailed;
    int64_t total = 0;
    for (int j = 0; j < kCoarseFeatures; ++j) {
        // Narrowed to int16, the type the increment regressor multiplies.
        space->residual[j] = int16_t(int32_t(space->features[j]) - space->reconstruction[j]);
        total += std::abs(int32_t(space->residual[j]));
    }
    // Example: absolute residuals totalling 4096 give a score of 4096 >> 11 = 2.
    space->score = int32_t(total >> 11);
    return kResultOk;
}

/* ---- branches ---- */

namespace {

// The side of the square crop, passed as its size to the feature and expert calls.
constexpr int kCrop = 96;
// Coarse point indices that the mouth and outline shape models constrain through applyShapeModel.
const int kCoarseMouthPoints[10] = {18, 19, 20, 21, 22, 23, 24, 25, 26, 27};
const int kCoarseOutlinePoints[9] = {28, 29, 30, 31, 32, 33, 34, 35, 36};

/* The features of the 37 points, their patches made first with a maker. 0 or -3. */
int coarseFeatures(const uint8_t *crop, const ModelPart1 &part, CoarseWorkspace &space, const CropMaker *maker)
{
    // The patches for every point are made before any feature is read from them.
    if (makePatches(maker, space.points, kCoarsePoints) != kResultOk)
        return kResultNoMemory;
    pointFeatures(crop, kCrop, space.points, kCoarsePoints, part.experts.kinds, false, space.features);
    return kResultOk;
}

/* The reference points: the model's mean points less its reference centre, 1/65536 pixel. */
void referencePoints(const ModelPart1 &part, int32_t *reference)
{
    // The mean stores all x values first and then all y values; the reference centre is scaled by
    // 64 to the mean's units.
    const ShapeModel &shape = part.coarseShape;
    for (int j = 0; j < kCoarsePoints; ++j) {
        reference[2 * j] = shape.mean[j] - part.referenceCentre[0] * 64;
        reference[2 * j + 1] = shape.mean[kCoarsePoints + j] - part.referenceCentre[1] * 64;
    }
}

/* The branches answer 0, or -3 when a part of the crop cannot be made. */
int appearanceBranch(LandmarkTrack *track, const ModelPart1 &part, const uint8_t *crop, int pass,
                     SingleWorker *const workers[3], CoarseWorkspace &space, const CropMaker *maker)
{
    // The mean shape is refined by the appearance residual. The steps are: features at the current
    // points; a similarity fitted from the points to the reference; an appearance check for the
    // residual; optional starting coefficients from the present shape; clamped regressor
    // increments; rebuilt points; experts on passes 0 and 1; shape constraints; and a final check
    // for the score.
    const ShapeModel &shape = part.coarseShape;
    int32_t reference[2 * kCoarsePoints];
    referencePoints(part, reference);
    if (coarseFeatures(crop, part, space, maker) != kResultOk)
        return kResultNoMemory;
    CropTransform similarity;
    fitSimilarity(space.points, reference, kCoarsePoints, &similarity);
    appearanceCheck(workers, &space, part);

    int32_t shapeCoefficients[kAppearanceModes] = {};
    // On pass 0 with both hints 0, the coefficients start at 0, which is the mean shape.
    if (pass != 0 || track->hintA != 0 || track->hintB != 0) {
        /* Model-frame points, moved back onto the mean's own origin for the projection. */
        for (int j = 0; j < kCoarsePoints; ++j) {
            int32_t x = space.points[2 * j], y = space.points[2 * j + 1];
            similarityForward(similarity, &x, &y);
            space.modelPoints[2 * j] = x + part.referenceCentre[0];
            space.modelPoints[2 * j + 1] = y + part.referenceCentre[1];
        }
        projectShape(shape, kAppearanceModes, space.modelPoints, nullptr, shapeCoefficients);
    }
    for (int m = 0; m < kAppearanceModes; ++m) {
        const int32_t *row = part.incrementRegressor + size_t(m) * kCoarseFeatures;
        int64_t sum = 0;
        for (int j = 0; j < kCoarseFeatures; ++j)
            sum += int64_t(row[j]) * space.residual[j];
        const int64_t limit = part.incrementLimits[m];
        // Each increment is bounded by its own limit: a sum of 5000 with limit 3000 gives 3000,
        // and -5000 gives -3000.
        space.increments[m] = int32_t(std::clamp<int64_t>(sum, -limit, limit));
        shapeCoefficients[m] += space.increments[m];
    }
    // Kept in the workspace so that the stage can copy them to track->work on success.
    std::memcpy(space.coefficients, shapeCoefficients, sizeof shapeCoefficients);

    // shape.points sets how many crop points are rewritten here.
    const uint32_t n = shape.points;
    for (uint32_t j = 0; j < n; ++j) {
        // Built at 8 times the mean's units: 512 = 8 × 64 matches the centre scaling in
        // referencePoints. Each mode adds (coefficient >> 6) × weight >> 7, and the total is
        // shifted down by 9 before the inverse similarity maps it back into the crop.
        int64_t x = 8 * int64_t(shape.mean[j]) - 512 * int64_t(part.referenceCentre[0]);
        int64_t y = 8 * int64_t(shape.mean[n + j]) - 512 * int64_t(part.referenceCentre[1]);
        for (int m = 0; m < kAppearanceModes; ++m) {
            const int32_t *mode = shape.modeWeights + size_t(m) * 2 * n;
            x += (int64_t(shapeCoefficients[m] >> 6) * mode[j]) >> 7;
            y += (int64_t(shapeCoefficients[m] >> 6) * mode[n + j]) >> 7;
        }
        int64_t cx, cy;
        similarityInverse(similarity, x >> 9, y >> 9, &cx, &cy);
        space.points[2 * j] = int32_t(cx);
        space.points[2 * j + 1] = int32_t(cy);
    }

    // Only passes 0 and 1 remake the features and run the point experts. The experts run only
    // after the features succeed.
    if (pass <= 1 && (coarseFeatures(crop, part, space, maker) != kResultOk ||
                      runPointExperts(crop, kCrop, space.points, kCoarsePoints, part.experts, space.features, 5,
                                      false, true, 0, maker) != kResultOk))
        return kResultNoMemory;
    // Pass 0 alone first constrains the mouth points to 4 modes and the outline points to 6.
    if (pass == 0) {
        applyShapeModel(part.mouthShape, 4, nullptr, space.points, kCoarseMouthPoints);
        applyShapeModel(part.outlineShape, 6, nullptr, space.points, kCoarseOutlinePoints);
    }
    // The whole coarse model, with its per-mode coefficient limits, runs on every pass.
    applyShapeModel(shape, kCoarseShapeModes, part.coefficientLimits, space.points, nullptr);
    appearanceCheck(workers, &space, part);
    return kResultOk;
}

}  // namespace

#ifdef __SSE2__
namespace {

/* The moves of the regressor's features [0, end) (end even) in their first `chunks` groups of
 * eight coordinates, added to moves: two features at a time by pair products. Each feature is
 * split into its high and low byte so that a pair product, w0 f0 + w1 f1 with both weights
 * 16-bit and both bytes at most 255, stays below 2^24 in magnitude; 64 of them sum below 2^31
 * in 32-bit lanes before they go into the 64-bit moves as high * 256 + low. Exact: the same
 * sums as one feature at a time. */
void subsetMovesEight(const SubsetRegressor &regressor, const uint16_t *features, uint32_t end, uint32_t chunks,
                      int64_t *moves)
{
    // 64 pairs, so 128 features, go into the 32-bit lanes before each flush; that is the bound the
    // comment above rests on. low and high hold 2 × kCoarsePoints lanes, so 8 × chunks must not
    // exceed that.
    constexpr uint32_t kPairsPerFlush = 64;
    const uint32_t n = 2 * regressor.pointCount;
    alignas(16) int32_t low[2 * kCoarsePoints], high[2 * kCoarsePoints];
    for (uint32_t start = 0; start < end; start += 2 * kPairsPerFlush) {
        const uint32_t stop = std::min(end, start + 2 * kPairsPerFlush);
        std::memset(low, 0, sizeof low);
        std::memset(high, 0, sizeof high);
        for (uint32_t j = start; j < stop; j += 2) {
            const uint32_t f0 = features[regressor.featureIndices[j]], f1 = features[regressor.featureIndices[j + 1]];
            // Each 32-bit lane holds f0's low byte in its lower half and f1's in its upper half.
            // madd against interleaved (w0, w1) then gives w0 × f0low + w1 × f1low per lane.
            const __m128i lowBytes = _mm_set1_epi32(int32_t((f0 & 255) | (f1 & 255) << 16));
            const __m128i highBytes = _mm_set1_epi32(int32_t((f0 >> 8) | (f1 >> 8) << 16));
            const int16_t *w0 = regressor.weights + size_t(j) * n, *w1 = w0 + n;
            for (uint32_t c = 0; c < chunks; ++c) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(w0 + 8 * c));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(w1 + 8 * c));
                // Interleaving the two weight rows makes each 32-bit madd result one coordinate:
                // first covers coordinates 0 to 3 of the chunk, second covers 4 to 7.
                const __m128i first = _mm_unpacklo_epi16(a, b), second = _mm_unpackhi_epi16(a, b);
                // Offsets of 8 ints are 32 bytes, so these 16-byte-aligned arrays can be accessed
                // as __m128i directly.
                __m128i *l = reinterpret_cast<__m128i *>(low + 8 * c), *h = reinterpret_cast<__m128i *>(high + 8 * c);
                l[0] = _mm_add_epi32(l[0], _mm_madd_epi16(first, lowBytes));
                l[1] = _mm_add_epi32(l[1], _mm_madd_epi16(second, lowBytes));
                h[0] = _mm_add_epi32(h[0], _mm_madd_epi16(first, highBytes));
                h[1] = _mm_add_epi32(h[1], _mm_madd_epi16(second, highBytes));
            }
        }
        // Recombines the byte split, since f = 256 × high byte + low byte.
        for (uint32_t k = 0; k < 8 * chunks; ++k)
            moves[k] += int64_t(high[k]) * 256 + low[k];
    }
}

}  // namespace
#endif

// Each coordinate's move is Σ weight × feature over the regressor's features, taken in 64 bits. It
// is divided by the divisor and then by 4, each division truncating, and added to the point at
// pointIndices[i]. Example: a move of 1000 with divisor 5 adds 200 / 4 = 50. Without SSE2 the loop
// below does everything.
void subsetRegression(const SubsetRegressor &regressor, const uint16_t *features, int32_t *points)
{
    int64_t moves[2 * kCoarsePoints] = {};
    const uint32_t n = 2 * regressor.pointCount;
    uint32_t firstFeature = 0, firstCoordinate = 0;
#ifdef __SSE2__
    /* Whole groups of eight coordinates of every pair of features by pair products; the rest
     * below, one by one. */
    firstFeature = regressor.featureCount & ~1u;
    firstCoordinate = n & ~7u;
    subsetMovesEight(regressor, features, firstFeature, n / 8, moves);
#endif
    for (uint32_t j = 0; j < regressor.featureCount; ++j) {
        const int16_t *w = regressor.weights + size_t(j) * n;
        const int64_t f = features[regressor.featureIndices[j]];
        // Features already done by pair products start past the coordinates covered there.
        for (uint32_t k = j < firstFeature ? firstCoordinate : 0; k < n; ++k)
            moves[k] += w[k] * f;
    }
    for (uint32_t i = 0; i < regressor.pointCount; ++i) {
        const int p = regressor.pointIndices[i];
        points[2 * p] += int32_t(moves[2 * i] / regressor.divisor / 4);
        points[2 * p + 1] += int32_t(moves[2 * i + 1] / regressor.divisor / 4);
    }
}

namespace {

int regressionBranch(const ModelPart1 &part, const uint8_t *crop, int pass, CoarseWorkspace &space,
                     const CropMaker *maker)
{
    int32_t saved[2 * kCoarsePoints];
    if (coarseFeatures(crop, part, space, maker) != kResultOk)
        return kResultNoMemory;
    std::memcpy(saved, space.points, sizeof saved);
    // Pass 0 uses subsets 0 and 1; later passes use 2 and 3.
    const int first = pass == 0 ? 0 : 2;
    subsetRegression(part.subsets[first], space.features, space.points);
    subsetRegression(part.subsets[first + 1], space.features, space.points);
    bool restored = false;
    // A single coordinate outside 5 × 1024 to 91 × 1024 discards the moves of both regressions.
    for (int i = 0; i < 2 * kCoarsePoints; ++i)
        if (space.points[i] < 5 * 1024 || space.points[i] > 91 * 1024)
            restored = true;
    if (restored)
        std::memcpy(space.points, saved, sizeof saved);
    else if (pass > 0)
        applyShapeModel(part.outlineShape, 6, nullptr, space.points, kCoarseOutlinePoints);
    // Restored points keep the features made from them at the start, so only moved points need new
    // features.
    if ((!restored && coarseFeatures(crop, part, space, maker) != kResultOk) ||
        runPointExperts(crop, kCrop, space.points, kCoarsePoints, part.experts, space.features, 5, false, true, 3,
                        maker) != kResultOk)
        return kResultNoMemory;
    if (pass > 0)
        applyShapeModel(part.mouthShape, 4, nullptr, space.points, kCoarseMouthPoints);
    // Unlimited coarse constraints. This branch runs no appearance check, so coefficients and
    // score are reported as 0.
    applyShapeModel(part.coarseShape, kCoarseShapeModes, nullptr, space.points, nullptr);
    std::memset(space.coefficients, 0, sizeof space.coefficients);
    space.score = 0;
    return kResultOk;
}

}  // namespace

/* ---- the stage ---- */

namespace {

// Creates three workers on every call; if one fails, those already made are destroyed and the call
// fails. On success the coarse results replace the fine points; on any failure the points are left
// as given. The workspace is freed before the join, which is possible because every runThirds has
// already waited for its jobs.
int coarseStageOn(LandmarkTrack *track, const void *partRecord, const uint8_t *crop, int32_t *points, int pass,
                  const CropMaker *maker)
{
    const ModelPart1 &part = *static_cast<const ModelPart1 *>(partRecord);
    for (int i = 0; i < 3; ++i) {
        if (workerCreate(&track->workers[i]) != kResultOk) {
            for (int j = 0; j < i; ++j) {
                workerDestroy(track->workers[j]);
                track->workers[j] = nullptr;
            }
            return kResultFailed;
        }
    }
    /* All three are told to stop before any is joined, so that they end side by side rather
     * than each waiting for the one before it to have been joined. */
    auto joinWorkers = [&] {
        // Every worker is stopped before any is joined, and each slot is then cleared.
        for (SingleWorker *worker : track->workers)
            workerStop(worker);
        for (SingleWorker *&worker : track->workers) {
            workerJoin(worker);
            worker = nullptr;
        }
    };
    // Whichever branch runs uses this workspace, so its allocation failing ends the stage before
    // either runs.
    auto *space = static_cast<CoarseWorkspace *>(allocatorAlloc(track->allocator, sizeof(CoarseWorkspace)));
    if (!space) {
        joinWorkers();
        return kResultNoMemory;
    }
    /* The features are made, and the reconstruction computed, whole before they are read: only
     * what follows them starts at 0. */
    std::memset(&space->residual, 0, sizeof *space - offsetof(CoarseWorkspace, residual));
    fineToCoarse(points, space->points);

    /* Eyes without a mouth point: the subset regressions; the rest: the appearance model, whose
     * check scores the fit. */
    const LandmarkFace &face = track->face;
    // The appearance branch runs unless eye points are given without a mouth point.
    const bool appearance = !eyesGiven(face) || mouthGiven(face);
    if (!appearance) {
        /* The regressions post nothing: told now, the workers end while they run, most of them
         * before they have gone to sleep at all, and the join below finds them ended. */
        for (SingleWorker *worker : track->workers)
            workerStop(worker);
    }
    // Only the appearance branch uses the workers.
    const int result = appearance ? appearanceBranch(track, part, crop, pass, track->workers, *space, maker)
                                  : regressionBranch(part, crop, pass, *space, maker);
    // Coefficients, score and points are published together, and only on success.
    if (result == kResultOk) {
        std::memcpy(track->work->coarseCoefficients, space->coefficients, sizeof space->coefficients);
        track->work->coarseScore = space->score;
        coarseToFine(space->points, points);
    }
    allocatorFree(track->allocator, space);
    joinWorkers();
    return result;
}

}  // namespace

// The whole crop exists already, so no maker is passed.
int coarseStage(LandmarkTrack *track, const void *part, const uint8_t *crop, int32_t *points, int pass)
{
    return coarseStageOn(track, part, crop, points, pass, nullptr);
}

// Returns only the maker's last failing result, or kResultOk; coarseStageOn's own result is
// dropped.
int coarseStageMade(LandmarkTrack *track, const void *part, const uint8_t *crop, int32_t *points, int pass,
                    const CropMaker &maker)
{
    /* The stage's own failures leave the crop points as they are, for its driver to map back as
     * it does those of a whole crop; only a part that cannot be made fails the run. */
    struct Recording {
        const CropMaker &maker;
        int result;
    } recording{maker, kResultOk};
    // The lambda captures nothing, so it converts to the plain function pointer a CropMaker holds;
    // the state reaches it through the context pointer. Each call is passed through to the
    // caller's maker, and a failure overwrites result.
    const CropMaker recorded{&recording, [](void *context, int32_t x0, int32_t y0, int32_t x1, int32_t y1) -> int {
                                 auto *r = static_cast<Recording *>(context);
                                 const int made = r->maker.make(r->maker.context, x0, y0, x1, y1);
                                 if (made != kResultOk)
                                     r->result = made;
                                 return made;
                             }};
    // Its return value is ignored on purpose; only the recorded maker result counts.
    coarseStageOn(track, part, crop, points, pass, &recorded);
    return recording.result;
}
