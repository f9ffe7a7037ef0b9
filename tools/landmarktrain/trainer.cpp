/*
 * The landmark trainer.
 *
 * Divisions: threads; fits on the fitter's own code; shapes; regressions; the coarse stage; the
 * fine stages; refinement detectors; the tracking stage; validation; everything.
 *
 * Units follow the fitter: crop points in 1/1024 crop pixel, shape-model means in 1/65536,
 * mode weights of norm 65536 (so a coefficient is 64 x 1024 x the shape's offset along the mode
 * in crop pixels).
 */
#include "tools/landmarktrain/trainer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <numeric>
#include <thread>

#include "facesdk/base/allocator.h"
#include "facesdk/base/result_codes.h"
#include "facesdk/landmark/coarse.h"
#include "facesdk/landmark/fit.h"
#include "facesdk/landmark/stages.h"
#include "facesdk/workers/single_worker.h"
#include "tools/landmarktrain/linear.h"
#include "tools/landmarktrain/refine_boost.h"

namespace landmarktrain {

/* ---- threads ---- */

void parallelFor(size_t count, int threads, const std::function<void(size_t)> &fn)
{
    // Indices are handed out by an atomic counter, so each runs exactly once, in no fixed order;
    // fn must tolerate concurrent calls on different indices.
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i; (i = next++) < count;)
            fn(i);
    };
    std::vector<std::thread> pool;
    // At most four threads in all, counting the calling thread, which works too; a `threads` of 1
    // or less runs everything on the caller.
    for (int t = 1; t < std::max(1, std::min(threads, 4)); ++t)
        pool.emplace_back(work);
    work();
    for (auto &t : pool)
        t.join();
}

namespace {

// Passed unchanged to every fit and initial-shape call here, so training inputs and validation
// fits use the same value.
constexpr int kRatio = 220;
// Length of one face's tracking feature vector: every tracked point's patch features laid end to
// end.
constexpr int kTrackFeatures = kTrackingPoints * kPatchFeatures;

/* ---- fits on the fitter's own code ---- */

/* A track as landmarkAddFace makes it for a face record. */
struct Track {
    // Value-initialised, so `work` starts null and both hints zero.
    LandmarkTrack track{};
    explicit Track(const LandmarkFace &face)
    {
        track.allocator = defaultAllocator();
        track.face = face;
        // Any zero coordinate counts as absent; the hints are taken only when all four eye
        // coordinates are present, hintA clamped to -20 .. 20.
        const bool eyes = face.eye1X && face.eye1Y && face.eye2X && face.eye2Y;
        if (eyes) {
            track.hintA = std::clamp(face.hintA, -20, 20);
            track.hintB = face.hintB;
        }
    }
    // Frees whatever work area the fit or the trainer allocated from this allocator; copying is
    // deleted so it is freed once.
    ~Track() { allocatorFree(track.allocator, track.work); }
    Track(const Track &) = delete;
    Track &operator=(const Track &) = delete;
};

/* The sample's picture as the fitter's crop source, released with it. */
struct Source {
    // Declared before `source`, so the image exists when the crop source is built from its address
    // and outlives it.
    EngineImage image;
    CropSource source;
    explicit Source(const Sample &s) : image(s.image()), source(cropSourceOf(&image, defaultAllocator())) {}
    ~Source() { releaseCropSource(&source); }
};

// Nonzero coordinates mark points the record gave; the expert training fakes records with
// coordinates of 1 to pick a branch.
bool eyesOf(const LandmarkFace &f) { return f.eye1X && f.eye1Y && f.eye2X && f.eye2Y; }
bool mouthOf(const LandmarkFace &f) { return f.mouthX && f.mouthY; }

int stageType(StagePoint where)
{
    switch (where) {
    case StagePoint::Level2: return kStageLevel2;
    case StagePoint::Level3: return kStageLevel3;
    case StagePoint::Level4: return kStageLevel4;
    default: return kStageCoarse;
    }
}

const int32_t *referenceOf(const TrainedParts &parts, int type)
{
    switch (type) {
    case kStageCoarse: return parts.part1.referenceShape;
    case kStageLevel2: return parts.part2.referenceShape;
    case kStageLevel3: return parts.part3.referenceShape;
    default: return parts.part4.referenceShape;
    }
}

/* Brings the track to the input of the stage: the initial shape and the coarse passes before
 * it, or the whole fit up to the level before. false when the fit ended before it. */
bool fitUpTo(Track &t, Source &source, const TrainedParts &parts, StagePoint where)
{
    // Level 2 starts where a fit with the level-1 models ends, level 3 after level 2, level 4
    // after level 3; anything else is a coarse point.
    const int level = where == StagePoint::Level2 ? 1 : where == StagePoint::Level3 ? 2 : where == StagePoint::Level4 ? 3 : 0;
    if (level > 0) {
        if (fitFaceLandmarks(&t.track, &source.source, parts.models(level), kRatio, 0, 0) < 0)
            return false;
        // A rejected fit never counts; past level 1 only a fit that ran to completion counts.
        return t.track.state != kFitRejected && (level == 1 || t.track.state == kFitDone);
    }
    // Coarse inputs are rebuilt by hand: initial shape and pose, then 0, 1 or 2 coarse passes for
    // pass 0, pass 1 and any other coarse point.
    if (initialShape(&t.track, &parts.part1, kRatio, 0) < 0)
        return false;
    applyPose(t.track.work);
    const int passes = where == StagePoint::CoarsePass0 ? 0 : where == StagePoint::CoarsePass1 ? 1 : 2;
    for (int pass = 0; pass < passes; ++pass)
        if (runStageDriver(&t.track, &source.source, kStageCoarse, &parts.part1, parts.part1.referenceShape, coarseStage,
                           pass) != kResultOk)
            return false;
    return true;
}

/* The crop of a stage at the track's points, with the true points mapped into it. */
bool stageInputOf(Track &t, Source &source, const TrainedParts &parts, int type, const Sample &s, StageInput *in)
{
    // The crop is zeroed first so pixels normalisedCrop leaves unwritten read as black.
    const int size = cropSizeOf(type);
    in->size = size;
    in->crop.assign(size_t(size) * size, 0);
    CropTransform transform;
    if (normalisedCrop(&t.track, &source.source, size, in->crop.data(), in->points.data(), &transform,
                       referenceOf(parts, type), type) != kResultOk)
        return false;
    for (int i = 0; i < kFitterPoints; ++i) {
        // True points are in photo pixels; they are scaled to 1/1024 pixel and taken through the
        // crop's own transform, so 100.25 becomes 102656 before the mapping.
        int32_t x = int32_t(std::lround(s.truth[size_t(2 * i)] * 1024)), y = int32_t(std::lround(s.truth[size_t(2 * i + 1)] * 1024));
        cropPointOf(transform, size, &x, &y);
        in->truth[size_t(2 * i)] = x;
        in->truth[size_t(2 * i + 1)] = y;
    }
    // Records which points the face record gave, so training can choose the fitter's branch per
    // face.
    in->eyes = eyesOf(t.track.face);
    in->mouth = mouthOf(t.track.face);
    in->hintA = t.track.hintA;
    in->hintB = t.track.hintB;
    return true;
}

/* ---- shapes ---- */

using Points = std::vector<double>;   /* x, y per point */

// A scaled turn plus shift, with a = s cos t and b = s sin t; the defaults are the identity.
struct SimilarityD {
    double a = 1, b = 0, tx = 0, ty = 0;
    void apply(double x, double y, double *ox, double *oy) const
    {
        *ox = a * x - b * y + tx;
        *oy = b * x + a * y + ty;
    }
};

/* The least-squares similarity mapping `from` onto `to` over the listed points. */
SimilarityD fitSimilarityD(const Points &from, const Points &to, const std::vector<int> &points)
{
    // Centroids of both point sets over the listed points only.
    double mx = 0, my = 0, nx = 0, ny = 0;
    for (int p : points) {
        mx += from[size_t(2 * p)];
        my += from[size_t(2 * p + 1)];
        nx += to[size_t(2 * p)];
        ny += to[size_t(2 * p + 1)];
    }
    const double n = double(points.size());
    mx /= n, my /= n, nx /= n, ny /= n;
    double dot = 0, cross = 0, norm = 0;
    for (int p : points) {
        const double x = from[size_t(2 * p)] - mx, y = from[size_t(2 * p + 1)] - my;
        const double u = to[size_t(2 * p)] - nx, v = to[size_t(2 * p + 1)] - ny;
        dot += x * u + y * v;
        cross += x * v - y * u;
        norm += x * x + y * y;
    }
    SimilarityD s;
    // Closed-form least squares for a and b on the centred points; if the source points all
    // coincide the scale falls back to 1 and the turn to 0.
    s.a = norm > 0 ? dot / norm : 1;
    s.b = norm > 0 ? cross / norm : 0;
    // The shift takes the source centroid onto the target centroid.
    s.tx = nx - (s.a * mx - s.b * my);
    s.ty = ny - (s.b * mx + s.a * my);
    return s;
}

Points transformed(const Points &p, const SimilarityD &s)
{
    Points out(p.size());
    // Every stored x, y pair is mapped, not only the points the similarity was fitted on.
    for (size_t i = 0; i < p.size() / 2; ++i)
        s.apply(p[2 * i], p[2 * i + 1], &out[2 * i], &out[2 * i + 1]);
    return out;
}

std::vector<int> allPoints(int n)
{
    std::vector<int> v(static_cast<size_t>(n));
    std::iota(v.begin(), v.end(), 0);
    return v;
}

// Reflects about x = 0 and moves each point to its mirrored partner's slot, so a left-eye point
// lands where the matching right-eye point belongs; meaningful only in a frame centred between the
// eyes.
Points mirrored(const Points &p)
{
    Points out(p.size());
    for (int i = 0; i < kFitterPoints; ++i) {
        out[size_t(2 * kMirroredPoint[i])] = -p[size_t(2 * i)];
        out[size_t(2 * kMirroredPoint[i] + 1)] = p[size_t(2 * i + 1)];
    }
    return out;
}

/* The symmetric Procrustes mean of the shapes, eyes level, eye midpoint at the origin and the
 * eye centres 2 units apart. */
Points procrustesMean(const std::vector<Points> &shapes)
{
    const std::vector<int> all = allPoints(kFitterPoints);
    // Starts from the first shape, so the list must not be empty.
    Points mean = shapes.front();
    // A fixed eight rounds of normalise, align and average, with no convergence test.
    for (int round = 0; round < 8; ++round) {
        /* normalise the current mean into the frame */
        double e1x, e1y, e2x, e2y;
        centreOf(mean, kFirstEyeRange, &e1x, &e1y);
        centreOf(mean, kSecondEyeRange, &e2x, &e2y);
        Points frame(mean.size());
        // Maps the first eye centre to (-1, 0) and the second to (1, 0): the eye vector (dx, dy)
        // goes to (a dx - b dy, b dx + a dy) = (2, 0), and the eye midpoint to the origin.
        const double dx = e2x - e1x, dy = e2y - e1y, d2 = dx * dx + dy * dy;
        SimilarityD s;
        s.a = 2 * dx / d2;
        s.b = -2 * dy / d2;
        const double mx = (e1x + e2x) / 2, my = (e1y + e2y) / 2;
        s.tx = -(s.a * mx - s.b * my);
        s.ty = -(s.b * mx + s.a * my);
        frame = transformed(mean, s);
        Points sum(mean.size(), 0.0);
        for (const Points &shape : shapes) {
            // Each shape is aligned to the normalised mean over every point, then averaged with
            // its mirror image, so the new mean is left-right symmetric; each shape carries 1/N of
            // the weight.
            const Points aligned = transformed(shape, fitSimilarityD(shape, frame, all));
            const Points mirror = mirrored(aligned);
            for (size_t k = 0; k < sum.size(); ++k)
                sum[k] += (aligned[k] + mirror[k]) / (2.0 * double(shapes.size()));
        }
        mean = sum;
    }
    // Averaging can drift the scale and position, so the result is normalised into the eye frame
    // once more.
    double e1x, e1y, e2x, e2y;
    centreOf(mean, kFirstEyeRange, &e1x, &e1y);
    centreOf(mean, kSecondEyeRange, &e2x, &e2y);
    SimilarityD s;
    const double dx = e2x - e1x, dy = e2y - e1y, d2 = dx * dx + dy * dy;
    s.a = 2 * dx / d2;
    s.b = -2 * dy / d2;
    const double mx = (e1x + e2x) / 2, my = (e1y + e2y) / 2;
    s.tx = -(s.a * mx - s.b * my);
    s.ty = -(s.b * mx + s.a * my);
    return transformed(mean, s);
}

/* The mean shape in the model's units: eye centres 4728 apart, the mouth centre 5197 below
 * their midpoint, the origin half-way between. */
std::vector<int32_t> modelMeanShape(const Points &mean)
{
    double ex, ey, mx, my, e1x, e1y, e2x, e2y;
    centreOf(mean, kFirstEyeRange, &e1x, &e1y);
    centreOf(mean, kSecondEyeRange, &e2x, &e2y);
    ex = (e1x + e2x) / 2;
    ey = (e1y + e2y) / 2;
    centreOf(mean, kOuterLipsRange, &mx, &my);
    // x and y are scaled separately: x so the eye centres lie 4728 apart, y so the outer-lip
    // centre lies 5197 below the eye midpoint. Only the x difference of the eyes is used, so the
    // eye line must be level, as procrustesMean leaves it.
    const double sx = 4728.0 / (e2x - e1x), sy = 5197.0 / (my - ey);
    std::vector<int32_t> out(2 * kFitterPoints);
    for (int i = 0; i < kFitterPoints; ++i) {
        out[size_t(2 * i)] = int32_t(std::lround((mean[size_t(2 * i)] - ex) * sx));
        // The shift puts y = 0 halfway: with eyes at (-1, 0) and (1, 0) and the lips at y = 2.2,
        // the eye centres map to y = -2598.5 and the lip centre to 2598.5 before rounding.
        out[size_t(2 * i + 1)] = int32_t(std::lround((mean[size_t(2 * i + 1)] - ey) * sy - 5197.0 / 2));
    }
    return out;
}

/* The mean centred in a size x size crop: the bounding box of the listed points (those the crop
 * square is built from) `size / margin` wide, centred. Pixels of the crop (pixel k's centre at
 * k), as doubles. */
Points referenceIn(const Points &mean, int size, double margin, int boxPoints)
{
    double left = 1e9, right = -1e9, top = 1e9, bottom = -1e9;
    for (int i = 0; i < boxPoints; ++i) {
        left = std::min(left, mean[size_t(2 * i)]);
        right = std::max(right, mean[size_t(2 * i)]);
        top = std::min(top, mean[size_t(2 * i + 1)]);
        bottom = std::max(bottom, mean[size_t(2 * i + 1)]);
    }
    // The longer side of the box becomes size / margin pixels: for the 96 crop with margin 2 that
    // is 48, the box centred on pixel 47.5. Every point is mapped, including those outside the box
    // set.
    const double scale = size / margin / std::max(right - left, bottom - top);
    Points out(mean.size());
    for (int i = 0; i < kFitterPoints; ++i) {
        out[size_t(2 * i)] = (mean[size_t(2 * i)] - (left + right) / 2) * scale + (size - 1) / 2.0;
        out[size_t(2 * i + 1)] = (mean[size_t(2 * i + 1)] - (top + bottom) / 2) * scale + (size - 1) / 2.0;
    }
    return out;
}

// Rounds each coordinate to 1/65536 pixel.
std::vector<int32_t> fixed65536(const Points &p)
{
    std::vector<int32_t> out(p.size());
    for (size_t i = 0; i < p.size(); ++i)
        out[i] = int32_t(std::lround(p[i] * 65536));
    return out;
}

/* A constraint model over the listed points: its mean (the reference's points), then `rigid`
 * rigid modes (translation in x and y, scale, turn about the centroid) and the principal modes of
 * the shapes' offsets from the mean that the rigid ones leave, up to `modes`; the principal modes
 * come first when `principalFirst`. Limits (3 standard deviations; the rigid modes are not
 * limited) go to `limits` when asked. */
ShapeTable constraintModel(const Points &reference, const std::vector<Points> &shapes, const std::vector<int> &points,
                           int modes, int rigid, bool principalFirst, std::vector<int32_t> *limits)
{
    // Planar layout: the n x values first, then the n y values, unlike the interleaved Points.
    const size_t n = points.size(), d = 2 * n;
    ShapeTable table;
    table.mean.resize(d);
    std::vector<double> mean(d);
    double cx = 0, cy = 0;
    for (size_t i = 0; i < n; ++i) {
        mean[i] = reference[size_t(2 * points[i])];
        mean[n + i] = reference[size_t(2 * points[i] + 1)];
        // Centroid of the model's mean, about which the scale and turn directions are taken.
        cx += mean[i] / double(n);
        cy += mean[n + i] / double(n);
        table.mean[i] = int32_t(std::lround(mean[i] * 65536));
        table.mean[n + i] = int32_t(std::lround(mean[n + i] * 65536));
    }
    /* rigid directions */
    Matrix rigidRows(size_t(rigid), d);
    // Rows follow the count of rigid modes: 1 moves x, 2 adds y, 3 adds scale (offsets from the
    // centroid), 4 adds the quarter turn (-y, x).
    for (size_t i = 0; i < n && rigid > 0; ++i) {
        rigidRows.at(0, i) = 1;
        if (rigid > 1)
            rigidRows.at(1, n + i) = 1;
        if (rigid > 2) {
            rigidRows.at(2, i) = mean[i] - cx;
            rigidRows.at(2, n + i) = mean[n + i] - cy;
        }
        if (rigid > 3) {
            rigidRows.at(3, i) = -(mean[n + i] - cy);
            rigidRows.at(3, n + i) = mean[i] - cx;
        }
    }
    // Each rigid direction is made unit length before it is stored at 65536.
    for (size_t r = 0; r < rigidRows.rows; ++r) {
        double norm = 0;
        for (size_t c = 0; c < d; ++c)
            norm += rigidRows.at(r, c) * rigidRows.at(r, c);
        for (size_t c = 0; c < d; ++c)
            rigidRows.at(r, c) /= std::sqrt(norm);
    }
    /* principal directions of the offsets */
    Matrix data(shapes.size(), d);
    for (size_t s = 0; s < shapes.size(); ++s)
        for (size_t i = 0; i < n; ++i) {
            data.at(s, i) = shapes[s][size_t(2 * points[i])];
            data.at(s, n + i) = shapes[s][size_t(2 * points[i] + 1)];
        }
    // Only modes beyond the rigid ones are principal: shape2 asks for 24 with 4 rigid, so 20
    // principal.
    const int principal = std::max(0, modes - rigid);
    std::vector<double> variances;
    const Matrix directions = principal > 0 ? principalDirections(data, mean, size_t(principal), rigidRows, &variances) : Matrix();
    table.modes.assign(size_t(modes) * d, 0);
    // Rigid modes keep the 1 << 30 limit, in effect none.
    if (limits)
        limits->assign(size_t(modes), 1 << 30);
    int row = 0;
    auto put = [&](const double *direction, double variance) {
        for (size_t c = 0; c < d; ++c)
            table.modes[size_t(row) * d + c] = int32_t(std::lround(direction[c] * 65536));
        // Three standard deviations in pixels converted to coefficient units by 64 x 1024, rounded
        // up and capped at 1e9: a deviation of 0.5 pixel gives ceil(1.5 x 65536) = 98304.
        if (limits && variance >= 0)
            (*limits)[size_t(row)] = int32_t(std::min(1e9, std::ceil(3 * std::sqrt(variance) * 64 * 1024)));
        ++row;
    };
    // Principal-first puts them in rows 0 .. principal-1 with the rigid rows after; otherwise the
    // rigid rows come first.
    if (principalFirst)
        for (size_t r = 0; r < directions.rows; ++r)
            put(directions.row(r), variances[r]);
    for (size_t r = 0; r < rigidRows.rows; ++r)
        put(rigidRows.row(r), -1);
    if (!principalFirst)
        for (size_t r = 0; r < directions.rows; ++r)
            put(directions.row(r), variances[r]);
    return table;
}

/* ---- regressions ---- */

/* Ridge regression of the rows of y on the rows of x (both n rows), the penalty chosen on a
 * fifth of the rows held out (a coarse search, then around the best); an intercept when asked
 * (its weights are the last row). */
Matrix fitRidge(const Matrix &x, const Matrix &y, bool intercept, const std::vector<double> &lambdas, double *chosen,
                int threads = 4)
{
    // Every fifth row, starting at row 4, is held out: of 10 rows, rows 4 and 9.
    std::vector<size_t> fitRows, heldRows;
    for (size_t i = 0; i < x.rows; ++i)
        (i % 5 == 4 ? heldRows : fitRows).push_back(i);
    NormalEquations fit = normalEquations(x, y, fitRows, intercept, threads);
    const NormalEquations held = normalEquations(x, y, heldRows, intercept, threads);
    // Squared error on the held rows of weights solved from the fitting rows alone.
    auto heldError = [&](double lambda) {
        const Matrix w = ridgeSolve(fit, lambda);
        double error = 0;
        for (size_t i : heldRows)
            for (size_t o = 0; o < y.columns; ++o) {
                double p = intercept ? w.at(x.columns, o) : 0;
                for (size_t c = 0; c < x.columns; ++c)
                    p += x.at(i, c) * w.at(c, o);
                error += (p - y.at(i, o)) * (p - y.at(i, o));
            }
        return error;
    };
    double bestLambda = lambdas.front(), best = 1e300;
    // With one candidate or no held rows the first penalty is used with no search.
    if (lambdas.size() > 1 && !heldRows.empty()) {
        for (double lambda : lambdas) {
            const double e = heldError(lambda);
            if (e < best) {
                best = e;
                bestLambda = lambda;
            }
        }
        // Tries half the best penalty, then double the then-best; if halving won, doubling returns
        // to a penalty already tried, which cannot win on the strict comparison.
        for (double factor : {0.5, 2.0}) {
            const double e = heldError(bestLambda * factor);
            if (e < best) {
                best = e;
                bestLambda *= factor;
            }
        }
    }
    if (chosen)
        *chosen = bestLambda;
    // The held rows join the fit before the final solve, so the returned weights use every row.
    addEquations(&fit, held);
    return ridgeSolve(fit, bestLambda);
}

const std::vector<double> kLambdas = {1e-3, 1e-2, 0.1, 1.0, 10.0, 100.0};

/* Patch-regression records of the listed points from features at their points and their true
 * offsets (crop pixels): the point moves by minus (sum of feature x weight) / 1024 in 1/1024
 * pixel, so a weight is -1024 x the regression's. The patches' features add up to 65536, which
 * carries the intercept. */
void fitPatchRegressions(const std::vector<std::vector<uint16_t>> &features,
                         const std::vector<std::vector<double>> &offsets, int pointCount,
                         const std::vector<int> &points, std::vector<int32_t> *records)
{
    records->assign(size_t(points.size()) * 2 * kPatchFeatures, 0);
    // One point per task; each ridge inside runs on one thread, so these tasks start no threads of
    // their own.
    parallelFor(points.size(), 4, [&](size_t k) {
        const int p = points[k];
        // One row per crop: the point's own patch features against its true x and y offsets in
        // pixels.
        Matrix x(features.size(), kPatchFeatures), y(features.size(), 2);
        for (size_t s = 0; s < features.size(); ++s) {
            for (int f = 0; f < kPatchFeatures; ++f)
                x.at(s, size_t(f)) = features[s][size_t(p * kPatchFeatures + f)];
            y.at(s, 0) = offsets[s][size_t(2 * p)];
            y.at(s, 1) = offsets[s][size_t(2 * p + 1)];
        }
        const Matrix w = fitRidge(x, y, true, kLambdas, nullptr, 1);
        for (int c = 0; c < 2; ++c)
            for (int f = 0; f < kPatchFeatures; ++f) {
                // The intercept is folded into every weight as intercept / 65536, which the 65536
                // feature total restores; -1024 x 1024 gives the stored scale, so a weight of
                // 0.001 is stored as -1049. Each point's block holds its x weights, then its y
                // weights.
                const double weight = w.at(size_t(f), size_t(c)) + w.at(kPatchFeatures, size_t(c)) / 65536.0;
                (*records)[k * 2 * kPatchFeatures + size_t(c * kPatchFeatures + f)] = int32_t(std::lround(-1024.0 * 1024.0 * weight));
            }
    });
    (void)pointCount;
}

std::vector<double> offsetsOf(const StageInput &in, const std::array<int32_t, 2 * kFitterPoints> &points, int count)
{
    // Offsets of the first `count` points, truth minus current, in crop pixels.
    std::vector<double> out(size_t(2 * count));
    for (int i = 0; i < 2 * count; ++i)
        out[size_t(i)] = (in.truth[size_t(i)] - points[size_t(i)]) / 1024.0;
    return out;
}

}  // namespace

/* ---- the trainer ---- */

Trainer::Trainer(const TrainingSet *train, const TrainingSet *validate, TrainOptions options)
    : train_(train), validate_(validate), options_(options)
{
    samples_.resize(size_t(options_.samples));
    // Sample i is made from index i, so the sets do not depend on the thread count; validation
    // faces come from the separate `validate` set.
    parallelFor(samples_.size(), options_.threads, [&](size_t i) { samples_[i] = train_->make(i); });
    validation_.resize(size_t(options_.validation));
    parallelFor(validation_.size(), options_.threads, [&](size_t i) { validation_[i] = validate_->make(i); });
    log("made " + std::to_string(samples_.size()) + " training faces and " + std::to_string(validation_.size()) +
        " validation faces");
}

void Trainer::log(const std::string &line) const
{
    // Logging is skipped when no callback is set.
    if (options_.log)
        options_.log(line);
}

std::vector<StageInput> Trainer::stageInputs(const TrainedTables &tables, StagePoint where,
                                             const std::vector<size_t> &indices) const
{
    TrainedParts parts;
    // The tables are turned into fitter parts once and shared by the worker threads.
    fillParts(tables, &parts);
    std::vector<StageInput> inputs(indices.size());
    // char rather than bool: std::vector<bool> packs bits, and threads writing neighbouring flags
    // would race.
    std::vector<char> ok(indices.size(), 0);
    parallelFor(indices.size(), options_.threads, [&](size_t k) {
        const Sample &s = samples_[indices[k]];
        Track t(s.face);
        Source source(s);
        // Each face gets its own track and crop source, released when the task ends.
        ok[k] = fitUpTo(t, source, parts, where) && stageInputOf(t, source, parts, stageType(where), s, &inputs[k]);
    });
    // Faces whose fit failed are dropped, so after the first failure kept positions no longer
    // match `indices`.
    std::vector<StageInput> kept;
    for (size_t k = 0; k < inputs.size(); ++k)
        if (ok[k])
            kept.push_back(std::move(inputs[k]));
    return kept;
}

void Trainer::validate(const TrainedTables &tables, int level, double *allPointsError, double *eyeCentresError,
                       std::vector<double> *pointErrors) const
{
    TrainedParts parts;
    fillParts(tables, &parts);
    // -1 marks a face whose fit failed; it is left out of every mean.
    std::vector<double> all(validation_.size(), -1), eyes(validation_.size(), -1);
    std::vector<std::array<double, kFitterPoints>> each(validation_.size());
    parallelFor(validation_.size(), options_.threads, [&](size_t k) {
        const Sample &s = validation_[k];
        Track t(s.face);
        Source source(s);
        // Only a failing call or a missing work area skips a face; a rejected fit is still
        // measured.
        if (fitFaceLandmarks(&t.track, &source.source, parts.models(level), kRatio, 0, 0) < 0 || !t.track.work)
            return;
        double sum = 0;
        for (int i = 0; i < kFitterPoints; ++i) {
            // Each point's distance from the truth in photo pixels over the face's inter-ocular
            // distance.
            each[k][size_t(i)] = std::hypot(t.track.work->image[2 * i] / 1024.0 - s.truth[size_t(2 * i)],
                                            t.track.work->image[2 * i + 1] / 1024.0 - s.truth[size_t(2 * i + 1)]) / s.iod;
            sum += each[k][size_t(i)];
        }
        all[k] = sum / kFitterPoints;
        double e = 0;
        // Eye error: each fitted eye centre (the mean of that eye's points) against the true one,
        // averaged over both eyes, then divided by the inter-ocular distance.
        for (PointRange eye : {kFirstEyeRange, kSecondEyeRange}) {
            double fx = 0, fy = 0, tx, ty;
            for (int i = eye.first; i < eye.first + eye.count; ++i) {
                fx += t.track.work->image[2 * i] / 1024.0 / eye.count;
                fy += t.track.work->image[2 * i + 1] / 1024.0 / eye.count;
            }
            centreOf(s.truth, eye, &tx, &ty);
            e += std::hypot(fx - tx, fy - ty) / 2;
        }
        eyes[k] = e / s.iod;
    });
    double a = 0, e = 0;
    int n = 0;
    if (pointErrors)
        pointErrors->assign(kFitterPoints, 0.0);
    // Averages over fitted faces only; with none, both errors come back as -1 and the per-point
    // errors as zeros.
    for (size_t k = 0; k < all.size(); ++k)
        if (all[k] >= 0) {
            a += all[k];
            e += eyes[k];
            ++n;
            if (pointErrors)
                for (int i = 0; i < kFitterPoints; ++i)
                    (*pointErrors)[size_t(i)] += each[k][size_t(i)];
        }
    *allPointsError = n ? a / n : -1;
    *eyeCentresError = n ? e / n : -1;
    if (pointErrors && n)
        for (double &v : *pointErrors)
            v /= n;
}

/* ---- shapes ---- */

void Trainer::trainShapes(TrainedTables *t)
{
    std::vector<Points> shapes;
    // The true points of every training face, in photo pixels.
    for (const Sample &s : samples_)
        shapes.emplace_back(s.truth.begin(), s.truth.end());
    const Points mean = procrustesMean(shapes);
    t->meanShape = modelMeanShape(mean);
    // The deformation tables are zeroed rather than trained.
    std::fill(t->deformationA.begin(), t->deformationA.end(), 0);
    std::fill(t->deformationB.begin(), t->deformationB.end(), 0);

    /* References of the four crops; the level-2 crop is built from points 0 .. 46. */
    const int sizes[5] = {0, 96, 128, 192, 320};
    // Indexed by crop type, entry 0 unused: type 1 is the 96-pixel crop with margin 2, type 4 the
    // 320-pixel crop with margin 1.25.
    const double margins[5] = {0, 2.0, 2.0, 1.5, 1.25};
    Points reference[5];
    for (int type = 1; type <= 4; ++type) {
        // Each reference is kept in doubles for the alignments below and stored in 1/65536 pixel.
        reference[type] = referenceIn(mean, sizes[type], margins[type], type == 2 ? kTrackingPoints : kFitterPoints);
        t->reference[type] = fixed65536(reference[type]);
    }

    /* Each sample's true shape in each crop frame, aligned to the reference by a similarity
     * over the points the crop aligns. */
    auto alignedTo = [&](int type) {
        std::vector<Points> aligned;
        // Level 2 aligns over the 47 tracking points, matching its reference box; the other crops
        // over every point.
        const std::vector<int> points = allPoints(type == 2 ? kTrackingPoints : kFitterPoints);
        for (const Points &s : shapes)
            aligned.push_back(transformed(s, fitSimilarityD(s, reference[type], points)));
        return aligned;
    };

    /* Coarse: the 37 points, five principal modes and the four rigid ones; the appearance
     * update rebuilds from the first six (below). */
    {
        std::vector<int32_t> fine(2 * kFitterPoints), coarse(2 * kCoarsePoints);
        // The reference in 1/1024 pixel, as fineToCoarse takes it, reduced to the 37 coarse
        // points.
        for (int i = 0; i < 2 * kFitterPoints; ++i)
            fine[size_t(i)] = int32_t(std::lround(reference[1][size_t(i)] * 1024));
        fineToCoarse(fine.data(), coarse.data());
        Points coarseReference(2 * kCoarsePoints);
        int64_t sumX = 0, sumY = 0;
        for (int i = 0; i < kCoarsePoints; ++i) {
            coarseReference[size_t(2 * i)] = coarse[size_t(2 * i)] / 1024.0;
            coarseReference[size_t(2 * i + 1)] = coarse[size_t(2 * i + 1)] / 1024.0;
            sumX += coarse[size_t(2 * i)];
            sumY += coarse[size_t(2 * i + 1)];
        }
        // Integer mean of the coarse points, the division truncating toward zero.
        t->coarseCentre[0] = int32_t(sumX / kCoarsePoints);
        t->coarseCentre[1] = int32_t(sumY / kCoarsePoints);
        std::vector<Points> coarseShapes;
        for (const Points &s : alignedTo(1)) {
            // Each aligned training shape goes through the same 1/1024 rounding and reduction, so
            // its coarse points compare with the reference's.
            std::vector<int32_t> f(2 * kFitterPoints), c(2 * kCoarsePoints);
            for (int i = 0; i < 2 * kFitterPoints; ++i)
                f[size_t(i)] = int32_t(std::lround(s[size_t(i)] * 1024));
            fineToCoarse(f.data(), c.data());
            Points p(2 * kCoarsePoints);
            for (int i = 0; i < 2 * kCoarsePoints; ++i)
                p[size_t(i)] = c[size_t(i)] / 1024.0;
            coarseShapes.push_back(p);
        }
        const std::vector<int> all37 = allPoints(kCoarsePoints);
        // Built principal-first: rows 0 .. 4 principal, rows 5 .. 8 the rigid x, y, scale and
        // turn, with the limits in the same order.
        t->coarse = constraintModel(coarseReference, coarseShapes, all37, kCoarseShapeModes, 4, true, &t->coefficientLimits);
        /* The appearance update moves the first six modes only, on a crop whose similarity
         * takes the current points onto the reference. A detection's eyes and lower-face point
         * often start the shape too large, off centre or turned, which no principal mode
         * undoes: the six are the two strongest principal modes and the four rigid ones (scale,
         * both translations, turn), then the other three principal modes. */
        {
            // Mode m of the table becomes old row kOrder[m]: rows 0 and 1 stay, then scale (7), x
            // (5), y (6), turn (8), then principal rows 2 to 4.
            static const int kOrder[kCoarseShapeModes] = {0, 1, 7, 5, 6, 8, 2, 3, 4};
            const size_t d = t->coarse.mean.size();
            // Copies, since the loop overwrites the table and limits it reads from.
            const ShapeTable principalFirst = t->coarse;
            const std::vector<int32_t> limits = t->coefficientLimits;
            for (int m = 0; m < kCoarseShapeModes; ++m) {
                std::copy_n(principalFirst.modes.begin() + std::ptrdiff_t(size_t(kOrder[m]) * d), d,
                            t->coarse.modes.begin() + std::ptrdiff_t(size_t(m) * d));
                // Each limit moves with its mode, so the rigid ones keep their 1 << 30.
                t->coefficientLimits[size_t(m)] = limits[size_t(kOrder[m])];
            }
        }
        /* The mean must be the reference's coarse points exactly (the stage's reference points
         * are the mean less the centre). */
        for (int i = 0; i < kCoarsePoints; ++i) {
            // Coarse points in 1/1024 pixel x 64 give the table's 1/65536 with no rounding.
            t->coarse.mean[size_t(i)] = coarse[size_t(2 * i)] * 64;
            t->coarse.mean[size_t(kCoarsePoints + i)] = coarse[size_t(2 * i + 1)] * 64;
        }
        static const std::vector<int> mouthPoints = {18, 19, 20, 21, 22, 23, 24, 25, 26, 27};
        static const std::vector<int> outlinePoints = {28, 29, 30, 31, 32, 33, 34, 35, 36};
        // The mouth model has only the two translations as rigid modes, the outline all four; both
        // put the rigid rows first.
        t->coarseMouth = constraintModel(coarseReference, coarseShapes, mouthPoints, 4, 2, false, nullptr);
        t->coarseOutline = constraintModel(coarseReference, coarseShapes, outlinePoints, 6, 4, false, nullptr);
    }

    // Point lists from the fitter's group tables: twelve eye, twelve mouth and eight nose points.
    const std::vector<int> eyeGroup(kEyeGroup, kEyeGroup + 12), mouthGroup(kMouthGroup, kMouthGroup + 12),
        noseGroup(kNoseGroup, kNoseGroup + 8), whole = allPoints(kFitterPoints);
    {
        const std::vector<Points> a = alignedTo(2);
        // The whole-face models at levels 2 and 3 come with limits; the group models do not.
        t->shape2 = constraintModel(reference[2], a, whole, 24, 4, false, &t->shapeLimits2);
        t->eyes2 = constraintModel(reference[2], a, eyeGroup, 10, 4, false, nullptr);
        t->mouth2 = constraintModel(reference[2], a, mouthGroup, 6, 4, false, nullptr);
    }
    {
        const std::vector<Points> a = alignedTo(3);
        t->shape3 = constraintModel(reference[3], a, whole, 36, 4, false, &t->shapeLimits3);
        t->eyes3 = constraintModel(reference[3], a, eyeGroup, 16, 4, false, nullptr);
        t->mouth3 = constraintModel(reference[3], a, mouthGroup, 12, 4, false, nullptr);
        t->nose3 = constraintModel(reference[3], a, noseGroup, 6, 4, false, nullptr);
    }
    {
        const std::vector<Points> a = alignedTo(4);
        t->eyes4 = constraintModel(reference[4], a, eyeGroup, 10, 4, false, nullptr);
        t->mouth4 = constraintModel(reference[4], a, mouthGroup, 12, 4, false, nullptr);
    }
    double all, eyes;
    // Validated at level 1 before any coarse tables are trained, which the log reports as the mean
    // shape placed by the eyes.
    validate(*t, 1, &all, &eyes);
    log("shapes: mean shape and models; mean shape placed by the eyes: error " + std::to_string(all) +
        " (eye centres " + std::to_string(eyes) + ")");
}

/* ---- the coarse stage ---- */

namespace {

/* The coarse stage's view of a stage input: its 37 points, its features there, and the true
 * points. */
struct CoarseView {
    int32_t points[2 * kCoarsePoints];
    int32_t truth[2 * kCoarsePoints];
};

CoarseView coarseView(const StageInput &in)
{
    // Both the current and the true points are reduced from the fine set to the coarse one, still
    // in 1/1024 pixel.
    CoarseView v;
    fineToCoarse(in.points.data(), v.points);
    fineToCoarse(in.truth.data(), v.truth);
    return v;
}

/* The six shape coefficients the appearance update starts from and the ones it should reach:
 * both shapes moved into the model frame by the similarity of the current points. */
void coefficientTargets(const ModelPart1 &part, const CoarseView &v, bool projected, int32_t *start, int32_t *target)
{
    int32_t reference[2 * kCoarsePoints];
    for (int j = 0; j < kCoarsePoints; ++j) {
        reference[2 * j] = part.coarseShape.mean[j] - part.referenceCentre[0] * 64;
        reference[2 * j + 1] = part.coarseShape.mean[kCoarsePoints + j] - part.referenceCentre[1] * 64;
    }
    CropTransform similarity;
    // One similarity, fitted on the current points, maps both the current and the true points, so
    // the targets measure the truth's shape as seen from where the points now are.
    fitSimilarity(v.points, reference, kCoarsePoints, &similarity);
    int32_t modelPoints[2 * kCoarsePoints], modelTruth[2 * kCoarsePoints];
    for (int j = 0; j < kCoarsePoints; ++j) {
        int32_t x = v.points[2 * j], y = v.points[2 * j + 1];
        similarityForward(similarity, &x, &y);
        modelPoints[2 * j] = x + part.referenceCentre[0];
        modelPoints[2 * j + 1] = y + part.referenceCentre[1];
        x = v.truth[2 * j];
        y = v.truth[2 * j + 1];
        similarityForward(similarity, &x, &y);
        modelTruth[2 * j] = x + part.referenceCentre[0];
        modelTruth[2 * j + 1] = y + part.referenceCentre[1];
    }
    /* projectShape takes interleaved points */
    projectShape(part.coarseShape, kAppearanceModes, modelTruth, nullptr, target);
    // The target is the truth's projection on the appearance modes; the start is the current
    // points' projection, or zeros when not projected.
    if (projected)
        projectShape(part.coarseShape, kAppearanceModes, modelPoints, nullptr, start);
    else
        std::fill(start, start + kAppearanceModes, 0);
}

/* Three single workers for the appearance check, per training thread. */
struct Workers {
    // Null until created; the destructor joins only those that were created.
    SingleWorker *three[3] = {};
    // Through the thread_local below, each training thread makes one set, reuses it for all its
    // faces and joins it when the thread ends.
    Workers()
    {
        for (auto &w : three)
            workerCreate(&w);
    }
    ~Workers()
    {
        for (auto *w : three)
            if (w)
                workerJoin(w);
    }
};

}  // namespace

void Trainer::trainCoarse(TrainedTables *t)
{
    std::vector<size_t> everyone(samples_.size());
    std::iota(everyone.begin(), everyone.end(), 0);
    // Every training face brought to the input of coarse pass 0 with the current tables.
    std::vector<StageInput> pass0 = stageInputs(*t, StagePoint::CoarsePass0, everyone);
    log("coarse: " + std::to_string(pass0.size()) + " faces at pass 0");

    /* Appearance: the principal modes of the features at the true points. */
    {
        Matrix data(pass0.size(), kCoarseFeatures);
        std::vector<double> mean(kCoarseFeatures, 0.0);
        parallelFor(pass0.size(), options_.threads, [&](size_t k) {
            const CoarseView v = coarseView(pass0[k]);
            uint16_t f[kCoarseFeatures];
            // Features at the true coarse points on the 96-pixel crop, so the appearance model
            // describes correctly placed faces.
            pointFeatures(pass0[k].crop.data(), 96, v.truth, kCoarsePoints, t->coarseExperts.kinds.data(), false, f);
            for (int j = 0; j < kCoarseFeatures; ++j)
                data.at(k, size_t(j)) = f[j];
        });
        for (size_t k = 0; k < data.rows; ++k)
            for (int j = 0; j < kCoarseFeatures; ++j)
                mean[size_t(j)] += data.at(k, size_t(j)) / double(data.rows);
        std::vector<double> variances;
        // Unconstrained principal directions of the feature vectors about their mean.
        const Matrix modes = principalDirections(data, mean, kAppearanceModes, Matrix(), &variances);
        for (int j = 0; j < kCoarseFeatures; ++j)
            t->appearance[size_t(j)] = int32_t(uint32_t(std::lround(mean[size_t(j)])) << 16);
        for (int k = 0; k < kAppearanceModes; ++k)
            for (int j = 0; j < kCoarseFeatures; ++j)
                t->appearance[size_t(k + 1) * kCoarseFeatures + size_t(j)] = int32_t(std::lround(modes.at(size_t(k), size_t(j)) * 65536));
        log("coarse: appearance modes");
    }

    /* Branch A's increments from the residuals; branch B's subset regressions; the per-point
     * experts; twice: on pass-0 faces, then on pass-0 and pass-1 faces. */
    std::vector<StageInput> pass1;
    // Round 0 trains on pass-0 inputs; pass-1 inputs are then made with round 0's tables, and
    // round 1 trains on both.
    for (int round = 0; round < 2; ++round) {
        TrainedParts parts;
        // Rebuilt each round so the fits use the tables trained so far.
        fillParts(*t, &parts);
        std::vector<const StageInput *> inputs;
        for (const auto &in : pass0)
            inputs.push_back(&in);
        for (const auto &in : pass1)
            inputs.push_back(&in);
        /* increments (faces whose given record takes branch A) */
        {
            std::vector<const StageInput *> a;
            std::vector<int> passOf;
            // Branch A: any face without all four eye coordinates, or with a mouth point. passOf
            // is 0 for the pass-0 part of `inputs`, which comes first.
            for (size_t k = 0; k < inputs.size(); ++k)
                if (!inputs[k]->eyes || inputs[k]->mouth) {
                    a.push_back(inputs[k]);
                    passOf.push_back(k < pass0.size() ? 0 : 1);
                }
            Matrix x(a.size(), kCoarseFeatures), y(a.size(), kAppearanceModes);
            parallelFor(a.size(), options_.threads, [&](size_t k) {
                // Created on each training thread's first face and reused after that.
                thread_local Workers workers;
                // A fresh zeroed workspace per face on the heap, deleted at the end of the task.
                auto *space = new CoarseWorkspace{};
                const CoarseView v = coarseView(*a[k]);
                std::memcpy(space->points, v.points, sizeof space->points);
                pointFeatures(a[k]->crop.data(), 96, space->points, kCoarsePoints, parts.part1.experts.kinds, false,
                              space->features);
                // Runs the appearance check on the current features; its residual is the
                // regression's input.
                appearanceCheck(workers.three, space, parts.part1);
                int32_t start[kAppearanceModes], target[kAppearanceModes];
                // The start coefficients are projected from the current points on pass 1 or when
                // the record gave a hint, and are zero otherwise.
                const bool projected = passOf[k] != 0 || a[k]->hintA != 0 || a[k]->hintB != 0;
                coefficientTargets(parts.part1, v, projected, start, target);
                for (int j = 0; j < kCoarseFeatures; ++j)
                    x.at(k, size_t(j)) = space->residual[j];
                for (int m = 0; m < kAppearanceModes; ++m)
                    y.at(k, size_t(m)) = double(target[m]) - start[m];
                delete space;
            });
            double lambda = 0;
            // No intercept: the increments are a plain linear map of the residual, stored as
            // rounded integers.
            const Matrix w = fitRidge(x, y, false, kLambdas, &lambda);
            // Mean square of each target about zero, not about its mean; the limit is three roots
            // of it plus one, so a spread of 400 gives 61.
            std::vector<double> spread(kAppearanceModes, 0.0);
            for (size_t k = 0; k < y.rows; ++k)
                for (int m = 0; m < kAppearanceModes; ++m)
                    spread[size_t(m)] += y.at(k, size_t(m)) * y.at(k, size_t(m)) / double(y.rows);
            for (int m = 0; m < kAppearanceModes; ++m) {
                for (int j = 0; j < kCoarseFeatures; ++j)
                    t->incrementRegressor[size_t(m) * kCoarseFeatures + size_t(j)] = int32_t(std::lround(w.at(size_t(j), size_t(m))));
                t->incrementLimits[size_t(m)] = int32_t(std::min(1e9, 3 * std::sqrt(spread[size_t(m)]) + 1));
            }
            log("coarse: increment regressor on " + std::to_string(a.size()) + " faces, ridge " + std::to_string(lambda));
        }
        /* subset regressions of branch B (faces with eyes and no mouth point): regressors 0 and 1
         * on pass-0 faces, 2 and 3 on pass-1 faces */
        for (int r = round == 0 ? 0 : 2; r < (round == 0 ? 2 : 4); ++r) {
            // Round 0 trains regressors 0 and 1 on pass-0 faces, round 1 regressors 2 and 3 on
            // pass-1 faces; the first two are not retrained.
            const std::vector<StageInput> &source = r < 2 ? pass0 : pass1;
            std::vector<const StageInput *> b;
            // Branch B: faces with eyes and no mouth point.
            for (const auto &in : source)
                if (in.eyes && !in.mouth)
                    b.push_back(&in);
            SubsetTable &subset = t->subsets[r];
            // The subset table supplies its point list, feature list and divisor; only its weights
            // are written.
            const size_t pc = subset.points.size(), fc = subset.features.size();
            Matrix x(b.size(), fc), y(b.size(), 2 * pc);
            parallelFor(b.size(), options_.threads, [&](size_t k) {
                const CoarseView v = coarseView(*b[k]);
                uint16_t f[kCoarseFeatures];
                pointFeatures(b[k]->crop.data(), 96, v.points, kCoarsePoints, parts.part1.experts.kinds, false, f);
                for (size_t j = 0; j < fc; ++j)
                    x.at(k, j) = f[subset.features[j]];
                for (size_t i = 0; i < pc; ++i) {
                    const int p = subset.points[i];
                    // Targets are the truth minus the current coarse points, in 1/1024 pixel.
                    y.at(k, 2 * i) = v.truth[2 * p] - v.points[2 * p];
                    y.at(k, 2 * i + 1) = v.truth[2 * p + 1] - v.points[2 * p + 1];
                }
            });
            double lambda = 0;
            const Matrix w = fitRidge(x, y, true, kLambdas, &lambda);
            /* Each point moves by the sum / divisor / 4; the intercept spread over every read
             * patch (each adds up to 65536). */
            const double scale = 4.0 * subset.divisor;
            // Weights are scaled by 4 x divisor and clamped to int16: with divisor 2 a regression
            // weight of 1.3 is stored as lround(10.4) = 10.
            for (size_t j = 0; j < fc; ++j)
                for (size_t o = 0; o < 2 * pc; ++o) {
                    // The intercept is spread as w(fc, o) / (65536 pc) added to each weight.
                    const double v = (w.at(j, o) + w.at(fc, o) / (65536.0 * double(pc))) * scale;
                    subset.weights[j * 2 * pc + o] = int16_t(std::clamp<long>(std::lround(v), -32767, 32767));
                }
            log("coarse: subset regressor " + std::to_string(r) + " on " + std::to_string(b.size()) + " faces, ridge " +
                std::to_string(lambda));
        }
        // Refreshed so the expert inputs below see the new increment and subset tables.
        fillParts(*t, &parts);
        /* the experts: on the points a pass leaves without them */
        {
            // A copy with empty coarse experts, so coarseStage moves the points without them; the
            // experts are then fitted where it leaves them.
            TrainedTables quiet = *t;
            quiet.coarseExperts = ExpertTable(kCoarsePoints);
            TrainedParts quietParts;
            fillParts(quiet, &quietParts);
            std::vector<std::vector<uint16_t>> features(inputs.size());
            std::vector<std::vector<double>> offsets(inputs.size());
            parallelFor(inputs.size(), options_.threads, [&](size_t k) {
                const StageInput &in = *inputs[k];
                LandmarkFace face{};
                face.size = 60;
                if (in.eyes) {
                    // Coordinates of 1 only mark the points as given; the nonzero test is all the
                    // track's branch choice reads from them.
                    face.eye1X = face.eye1Y = face.eye2X = face.eye2Y = 1;
                }
                if (in.mouth)
                    face.mouthX = face.mouthY = 1;
                Track track(face);
                track.track.hintA = in.hintA;
                track.track.hintB = in.hintB;
                // A zeroed work area the stage can write into; Track's destructor frees it.
                track.track.work = static_cast<LandmarkWork *>(allocatorAlloc(track.track.allocator, sizeof(LandmarkWork)));
                std::memset(track.track.work, 0, sizeof(LandmarkWork));
                std::array<int32_t, 2 * kFitterPoints> points = in.points;
                // Pass 0 or 1 according to which list the input came from.
                coarseStage(&track.track, &quietParts.part1, in.crop.data(), points.data(), k < pass0.size() ? 0 : 1);
                int32_t coarse[2 * kCoarsePoints], truth[2 * kCoarsePoints];
                fineToCoarse(points.data(), coarse);
                fineToCoarse(in.truth.data(), truth);
                features[k].resize(kCoarseFeatures);
                pointFeatures(in.crop.data(), 96, coarse, kCoarsePoints, quietParts.part1.experts.kinds, false, features[k].data());
                offsets[k].resize(2 * kCoarsePoints);
                for (int i = 0; i < 2 * kCoarsePoints; ++i)
                    offsets[k][size_t(i)] = (truth[i] - coarse[i]) / 1024.0;
            });
            // One regression per coarse point, on the features where the expertless stage left it.
            fitPatchRegressions(features, offsets, kCoarsePoints, allPoints(kCoarsePoints), &t->coarseExperts.regressionRecords);
            log("coarse: patch regressions on " + std::to_string(inputs.size()) + " crops");
        }
        double all, eyes;
        validate(*t, 1, &all, &eyes);
        log("coarse round " + std::to_string(round) + ": error " + std::to_string(all) + " (eye centres " + std::to_string(eyes) + ")");
        // Made after round 0, from fits with round 0's tables.
        if (round == 0)
            pass1 = stageInputs(*t, StagePoint::CoarsePass1, everyone);
    }
}

/* ---- the fine stages ---- */

void Trainer::trainLevel(TrainedTables *t, int level)
{
    std::vector<size_t> everyone(samples_.size());
    std::iota(everyone.begin(), everyone.end(), 0);
    const StagePoint where = level == 2 ? StagePoint::Level2 : level == 3 ? StagePoint::Level3 : StagePoint::Level4;
    // Every training face fitted through the levels before this one with the current tables.
    const std::vector<StageInput> inputs = stageInputs(*t, where, everyone);
    const int size = cropSizeOf(level);
    log("level " + std::to_string(level) + ": " + std::to_string(inputs.size()) + " faces");
    // The level's expert table: its feature kinds are read and its regression records rewritten.
    ExpertTable &experts = level == 2 ? t->experts2 : level == 3 ? t->experts3 : t->experts4;
    {
        std::vector<std::vector<uint16_t>> features(inputs.size());
        std::vector<std::vector<double>> offsets(inputs.size());
        parallelFor(inputs.size(), options_.threads, [&](size_t k) {
            features[k].resize(size_t(kLandmarkPoints) * kPatchFeatures);
            // Features at the points where the previous level left them, each point regressed on
            // its own true offset.
            pointFeatures(inputs[k].crop.data(), size, inputs[k].points.data(), kLandmarkPoints, experts.kinds.data(), false,
                          features[k].data());
            offsets[k] = offsetsOf(inputs[k], inputs[k].points, kLandmarkPoints);
        });
        fitPatchRegressions(features, offsets, kLandmarkPoints, allPoints(kLandmarkPoints), &experts.regressionRecords);
    }
    double all, eyes;
    validate(*t, level, &all, &eyes);
    log("level " + std::to_string(level) + " experts: error " + std::to_string(all) + " (eye centres " + std::to_string(eyes) + ")");

    /* The refinement detectors, on the crops with the points where the stage's experts and
     * models leave them. */
    std::vector<RefineExample> examples(inputs.size());
    // The examples point into `inputs`, which outlives trainRefinement.
    for (size_t k = 0; k < inputs.size(); ++k) {
        examples[k].crop = &inputs[k].crop;
        examples[k].truth = inputs[k].truth.data();
    }
    // Seeded by level, so the three levels' detectors differ.
    trainRefinement(examples, size, options_.seed + uint64_t(level), options_.boostRounds, options_.threads,
                    &t->detectors[level - 2]);
    /* A detector whose point the validation faces show no nearer with it than without it is
     * left out: its window is emptied, so the fitter does not search for it. */
    std::vector<double> with, without;
    validate(*t, level, &all, &eyes, &with);
    // Per-point errors with every detector, then with every window emptied; the trained detectors
    // are restored afterwards.
    const std::vector<PointDetector> trained = t->detectors[level - 2];
    for (PointDetector &d : t->detectors[level - 2])
        d.window[2] = d.window[3] = 0;
    validate(*t, level, &all, &eyes, &without);
    t->detectors[level - 2] = trained;
    int kept = 0;
    for (size_t k = 0; k < trained.size(); ++k) {
        const int point = refinedPoint(int(k));
        // A detector is kept only when strictly better for its point; a tie empties it.
        if (with[size_t(point)] < without[size_t(point)])
            ++kept;
        else
            t->detectors[level - 2][k].window[2] = t->detectors[level - 2][k].window[3] = 0;
    }
    // Final validation with the detectors that were kept.
    validate(*t, level, &all, &eyes);
    log("level " + std::to_string(level) + " refinement: " + std::to_string(kept) + " of 28 detectors kept; error " +
        std::to_string(all) + " (eye centres " + std::to_string(eyes) + ")");
}

/* ---- the tracking stage ---- */

namespace {

/* A face's previous frame: its true points moved, turned and scaled a little, with some
 * noise on every point, as the fit of the frame before leaves them (pixels). */
std::array<double, 2 * kFitterPoints> previousFrame(const Sample &s, facedata::Random &random)
{
    // The centroid of all true points, about which the turn and scale are applied.
    double cx = 0, cy = 0;
    for (int i = 0; i < kFitterPoints; ++i) {
        cx += s.truth[size_t(2 * i)] / kFitterPoints;
        cy += s.truth[size_t(2 * i + 1)] / kFitterPoints;
    }
    // Turn of 3 degrees, scale of 4 percent, shift of 5 percent of the inter-ocular distance per
    // axis and per-point noise of 2 percent per axis, each times a random.normal() draw.
    const double angle = random.normal() * 3 * M_PI / 180, scale = 1 + random.normal() * 0.04;
    const double dx = random.normal() * 0.05 * s.iod, dy = random.normal() * 0.05 * s.iod;
    const double c = std::cos(angle) * scale, n = std::sin(angle) * scale;
    std::array<double, 2 * kFitterPoints> out{};
    for (int i = 0; i < kFitterPoints; ++i) {
        const double x = s.truth[size_t(2 * i)] - cx, y = s.truth[size_t(2 * i + 1)] - cy;
        // x' = cx + c x - n y + shift: a scaled turn about the centroid.
        out[size_t(2 * i)] = cx + c * x - n * y + dx + random.normal() * 0.02 * s.iod;
        out[size_t(2 * i + 1)] = cy + n * x + c * y + dy + random.normal() * 0.02 * s.iod;
    }
    return out;
}

/* A tracking stage input: the level-2 crop made from the previous frame's points. */
bool trackingInput(const Sample &s, const TrainedParts &parts, facedata::Random &random, StageInput *in)
{
    Track t(s.face);
    // A zeroed work area holding the previous frame's points in 1/1024 pixel, from which
    // stageInputOf builds the crop.
    t.track.work = static_cast<LandmarkWork *>(allocatorAlloc(t.track.allocator, sizeof(LandmarkWork)));
    std::memset(t.track.work, 0, sizeof(LandmarkWork));
    const auto previous = previousFrame(s, random);
    for (int i = 0; i < 2 * kFitterPoints; ++i)
        t.track.work->image[i] = int32_t(std::lround(previous[size_t(i)] * 1024));
    /* the line through the inner eye corners */
    const size_t first = 2 * size_t(kFirstEyeRange.first), second = 2 * size_t(kSecondEyeRange.first);
    // The roll comes from the line between the first points of the two eye ranges, through
    // degreesOf.
    t.track.face.roll = degreesOf(s.truth[second] - s.truth[first], s.truth[second + 1] - s.truth[first + 1]);
    Source source(s);
    // The crop is built at the level-2 size from the previous frame's points, with the truth
    // mapped into it.
    return stageInputOf(t, source, parts, kStageLevel2, s, in);
}

/* One cascade step as the tracking stage takes it: each of the 47 points moves by its bias
 * plus the features' weighted sum / 4096. */
void cascadeMove(const std::vector<int16_t> &weights, const std::vector<int16_t> &biases, const uint16_t *features,
                 int32_t *points)
{
    for (int i = 0; i < kTrackingPoints; ++i)
        for (int c = 0; c < 2; ++c) {
            // One weight row of kTrackFeatures per coordinate, x then y for each point.
            const int16_t *row = weights.data() + (size_t(i) * 2 + c) * kTrackFeatures;
            int64_t sum = 0;
            for (int j = 0; j < kTrackFeatures; ++j)
                sum += int64_t(features[j]) * row[j];
            // Integer division truncates toward zero; training scales the weights by 4096, so sum
            // / 4096 lands in 1/1024 pixel.
            points[2 * i + c] += biases[size_t(2 * i + c)] + int32_t(sum / 4096);
        }
}

double meanError(const int32_t *points, const std::array<int32_t, 2 * kFitterPoints> &truth, int count)
{
    double sum = 0;
    // Mean distance over the first `count` points, in crop pixels.
    for (int i = 0; i < count; ++i)
        sum += std::hypot(points[2 * i] - truth[size_t(2 * i)], points[2 * i + 1] - truth[size_t(2 * i + 1)]) / 1024.0;
    return sum / count;
}

}  // namespace

void Trainer::trainTracking(TrainedTables *t)
{
    TrainedParts parts;
    fillParts(*t, &parts);
    std::vector<StageInput> inputs(samples_.size());
    std::vector<char> ok(samples_.size(), 0);
    parallelFor(samples_.size(), options_.threads, [&](size_t k) {
        // Each face's noise comes from its own seed, so the frames do not depend on thread
        // scheduling.
        facedata::Random random(options_.seed * 7919 + k);
        ok[k] = trackingInput(samples_[k], parts, random, &inputs[k]);
    });
    std::vector<StageInput> kept;
    for (size_t k = 0; k < inputs.size(); ++k)
        if (ok[k])
            kept.push_back(std::move(inputs[k]));
    log("tracking: " + std::to_string(kept.size()) + " frames");
    // Features use level 2's kinds.
    const uint8_t *kinds = t->experts2.kinds.data();
    /* Every face starts from the model's mean in the crop. */
    std::vector<std::array<int32_t, 2 * kFitterPoints>> points(kept.size());
    for (auto &p : points) {
        p.fill(0);
        for (int i = 0; i < kTrackingPoints; ++i) {
            // shape2's mean is planar in 1/65536; / 64 gives 1/1024 pixel, laid out interleaved.
            // Points from 47 on stay 0.
            p[size_t(2 * i)] = t->shape2.mean[size_t(i)] / 64;
            p[size_t(2 * i + 1)] = t->shape2.mean[size_t(t->shape2.points() + i)] / 64;
        }
    }
    // Three rows per face, row k x 3 + s: features at the start, after step 0 and after step 1.
    Matrix scoreX(kept.size() * 3, kTrackFeatures), scoreY(kept.size() * 3, 1);
    for (int step = 0; step < 2; ++step) {
        Matrix x(kept.size(), kTrackFeatures), y(kept.size(), 2 * kTrackingPoints);
        parallelFor(kept.size(), options_.threads, [&](size_t k) {
            uint16_t f[kTrackFeatures];
            pointFeatures(kept[k].crop.data(), 128, points[k].data(), kTrackingPoints, kinds, true, f);
            for (int j = 0; j < kTrackFeatures; ++j)
                x.at(k, size_t(j)) = scoreX.at(k * 3 + size_t(step), size_t(j)) = f[j];
            scoreY.at(k * 3 + size_t(step), 0) = meanError(points[k].data(), kept[k].truth, kTrackingPoints);
            // Targets are the truth minus the current points, in 1/1024 pixel.
            for (int i = 0; i < 2 * kTrackingPoints; ++i)
                y.at(k, size_t(i)) = kept[k].truth[size_t(i)] - points[k][size_t(i)];
        });
        double lambda = 0;
        const Matrix w = fitRidge(x, y, true, kLambdas, &lambda);
        for (int o = 0; o < 2 * kTrackingPoints; ++o) {
            // Weights x 4096 to match cascadeMove's / 4096, clamped to int16; the biases are
            // already in 1/1024 pixel.
            for (int j = 0; j < kTrackFeatures; ++j)
                t->trackWeights[step][size_t(o) * kTrackFeatures + size_t(j)] =
                    int16_t(std::clamp<long>(std::lround(w.at(size_t(j), size_t(o)) * 4096), -32767, 32767));
            t->trackBiases[step][size_t(o)] = int16_t(std::clamp<long>(std::lround(w.at(kTrackFeatures, size_t(o))), -32767, 32767));
        }
        double before = 0, after = 0;
        // The points are moved with the rounded integer tables, as the stage moves them, so step 1
        // trains on where step 0 really leaves them.
        for (size_t k = 0; k < kept.size(); ++k) {
            uint16_t f[kTrackFeatures];
            pointFeatures(kept[k].crop.data(), 128, points[k].data(), kTrackingPoints, kinds, true, f);
            before += meanError(points[k].data(), kept[k].truth, kTrackingPoints);
            cascadeMove(t->trackWeights[step], t->trackBiases[step], f, points[k].data());
            after += meanError(points[k].data(), kept[k].truth, kTrackingPoints);
        }
        log("tracking step " + std::to_string(step) + ": mean error " + std::to_string(before / kept.size()) + " -> " +
            std::to_string(after / kept.size()) + " crop pixels, ridge " + std::to_string(lambda));
    }
    /* The score: the mean point error, predicted from the features at the points, at the start
     * and after each step. Higher is worse. */
    parallelFor(kept.size(), options_.threads, [&](size_t k) {
        uint16_t f[kTrackFeatures];
        pointFeatures(kept[k].crop.data(), 128, points[k].data(), kTrackingPoints, kinds, true, f);
        for (int j = 0; j < kTrackFeatures; ++j)
            scoreX.at(k * 3 + 2, size_t(j)) = f[j];
        scoreY.at(k * 3 + 2, 0) = meanError(points[k].data(), kept[k].truth, kTrackingPoints);
    });
    double lambda = 0;
    const Matrix w = fitRidge(scoreX, scoreY, true, kLambdas, &lambda);
    /* Each product is shifted by 15 bits: the weights take the whole 16-bit range, and the
     * score is the predicted error in crop pixels times the same gain. */
    double largest = 1e-12;
    // The floor of `largest` keeps the gain finite when every weight is zero.
    for (int j = 0; j < kTrackFeatures; ++j)
        largest = std::max(largest, std::fabs(w.at(size_t(j), 0)));
    // The largest weight maps to 32000: with largest 0.5 the gain is 1.953 and 0.5 x 1.953 x 32768
    // = 32000.
    const double gain = 32000.0 / 32768 / largest;
    for (int j = 0; j < kTrackFeatures; ++j)
        t->scoreWeights[size_t(j)] = int16_t(std::lround(w.at(size_t(j), 0) * gain * 32768));
    // The bias takes the same scale and is not clamped.
    t->scoreBias = int32_t(std::lround(w.at(kTrackFeatures, 0) * gain * 32768));
    log("tracking score: gain " + std::to_string(gain) + " per crop pixel, ridge " + std::to_string(lambda));

    /* The tracking stage on the validation faces, from a previous frame near each. */
    fillParts(*t, &parts);
    // Parts were rebuilt just above, so the validation runs the tracking tables just trained.
    std::vector<double> before(validation_.size(), -1), after(validation_.size(), -1);
    parallelFor(validation_.size(), options_.threads, [&](size_t k) {
        const Sample &s = validation_[k];
        // A different seed multiplier from training, so validation frames differ from training
        // frames.
        facedata::Random random(options_.seed * 104729 + k);
        Track track(s.face);
        track.track.work = static_cast<LandmarkWork *>(allocatorAlloc(track.track.allocator, sizeof(LandmarkWork)));
        std::memset(track.track.work, 0, sizeof(LandmarkWork));
        const auto previous = previousFrame(s, random);
        double error = 0;
        // Error of the previous frame over the 47 tracked points, in photo pixels.
        for (int i = 0; i < kTrackingPoints; ++i) {
            track.track.work->image[2 * i] = int32_t(std::lround(previous[size_t(2 * i)] * 1024));
            track.track.work->image[2 * i + 1] = int32_t(std::lround(previous[size_t(2 * i + 1)] * 1024));
            error += std::hypot(previous[size_t(2 * i)] - s.truth[size_t(2 * i)], previous[size_t(2 * i + 1)] - s.truth[size_t(2 * i + 1)]);
        }
        // The remaining points are set as well, though they are not measured.
        for (int i = kTrackingPoints; i < kFitterPoints; ++i) {
            track.track.work->image[2 * i] = int32_t(std::lround(previous[size_t(2 * i)] * 1024));
            track.track.work->image[2 * i + 1] = int32_t(std::lround(previous[size_t(2 * i + 1)] * 1024));
        }
        Source source(s);
        // Runs only the level-2 tracking stage; a face whose run fails stays -1 and is left out.
        if (runStageDriver(&track.track, &source.source, kStageLevel2, &parts.part2, parts.part2.referenceShape,
                           trackingStage, 0) != kResultOk)
            return;
        double fitted = 0;
        for (int i = 0; i < kTrackingPoints; ++i)
            fitted += std::hypot(track.track.work->image[2 * i] / 1024.0 - s.truth[size_t(2 * i)],
                                 track.track.work->image[2 * i + 1] / 1024.0 - s.truth[size_t(2 * i + 1)]);
        // Both errors are the mean point distance over the inter-ocular distance.
        before[k] = error / kTrackingPoints / s.iod;
        after[k] = fitted / kTrackingPoints / s.iod;
    });
    double b = 0, a = 0;
    int n = 0;
    for (size_t k = 0; k < before.size(); ++k)
        if (before[k] >= 0) {
            b += before[k];
            a += after[k];
            ++n;
        }
    log("tracking on validation faces: error of points 0 .. 46 " + std::to_string(n ? b / n : -1) + " in the previous frame, " +
        std::to_string(n ? a / n : -1) + " after the tracking stage");
}

/* ---- everything ---- */

void Trainer::trainAll(TrainedTables *t)
{
    // The order matters: each stage's inputs come from fits with the tables trained before it, and
    // tracking reads level 2's kinds and shape model.
    trainShapes(t);
    trainCoarse(t);
    for (int level = 2; level <= 4; ++level)
        trainLevel(t, level);
    trainTracking(t);
}

}  // namespace landmarktrain
