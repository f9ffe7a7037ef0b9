/*
 * Training of one cascade model.
 *
 * Divisions: window samples; pictures; features; the model being trained; boosting.
 *
 * Boosting is real AdaBoost over lookup tables: a weak classifier's table holds half the log
 * ratio of the positive and negative weight in each bucket, clipped to +-kClip, and is stored
 * as votes (kVotesPerUnit votes per unit, shifted to start at 0). The sums the cascade tests
 * are exactly the sums of those stored votes, so the thresholds are set on the integers the
 * detector adds up.
 */
#include "tools/facetrain/boost.h"

#include "facesdk/detect/window.h"
#include "facesdk/base/allocator.h"
#include "tools/facedata/face_maker.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <thread>
#include <tuple>

namespace facetrain {

namespace {

// Each table entry is clipped to plus or minus kClip in real units before scaling, so after the
// shift to start at 0 a table spans at most 2 x kClip x kVotesPerUnit votes.
constexpr double kClip = 3.0;
constexpr double kVotesPerUnit = 512.0; /* 2 x kClip x 512 = 3072 votes at most, below 3462 */
// Added to both weights of a bucket in lookupVotes and in the Z sum, so an empty bucket still
// gives a finite log and a nonzero product. For example, positive 0.01 against negative 0 gives
// 0.5 x ln(0.01001 / 0.00001), about 3.45, which is then clipped to 3.
constexpr double kEpsilon = 1e-5;

// Runs work(i, t) once for every i in [0, count), with t the worker index. Items are handed out
// through a shared atomic counter, so which worker gets which item is not fixed. Each call should
// write only per-item or per-worker state.
template <typename Work>
void parallelFor(size_t count, int threads, Work work)
{
    // For example, 8 threads and 3 items give 3 workers. A count of 0 gives 1, and the serial loop
    // then does nothing.
    threads = std::max(1, std::min<int>(threads, int(count)));
    if (threads <= 1) {
        for (size_t i = 0; i < count; ++i)
            work(i, 0);
        return;
    }
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            // fetch_add returns the value before the increment, so each index is claimed by
            // exactly one worker. Each worker stops once the counter passes count.
            for (size_t i; (i = next.fetch_add(1)) < count;)
                work(i, t);
        });
    for (auto &th : pool)
        th.join();
}

// featureBin passes this table to the evaluators as their vote table, so the value they return is
// read as the bucket number, from 0 to 255.
const int16_t *identityVotes()
{
    // A function-local static is built once, and its initialisation is thread-safe in C++11. This
    // matters because featureBin runs inside parallelFor.
    static const auto table = [] {
        std::array<int16_t, 256> t{};
        for (int i = 0; i < 256; ++i)
            t[size_t(i)] = int16_t(i);
        return t;
    }();
    return table.data();
}

} // namespace

/* ---- window samples ---- */

void SampleStore::add(const WindowContext &c, int32_t side)
{
    // Copies the side x side window at c.corner into the shared pool and keeps only its offset.
    // The stored sample therefore no longer depends on the source picture.
    Sample s;
    s.offset = pool_.size();
    s.side = side;
    s.scale = c.scale;
    s.base = c.base;
    s.normalisation = c.normalisation;
    s.inverseSquaredScale = c.inverseSquaredScale;
    s.features = c.features;
    for (int32_t y = 0; y < side; ++y)
        pool_.insert(pool_.end(), c.corner + ptrdiff_t(y) * c.stride, c.corner + ptrdiff_t(y) * c.stride + side);
    samples_.push_back(s);
}

void SampleStore::append(const SampleStore &other)
{
    // The other store's offsets count from the start of its own pool. Adding base keeps them on
    // the same pixels after the concatenation; with 1152 values already here, the other store's
    // offset 0 becomes 1152.
    const size_t base = pool_.size();
    pool_.insert(pool_.end(), other.pool_.begin(), other.pool_.end());
    for (Sample s : other.samples_) {
        s.offset += base;
        samples_.push_back(s);
    }
}

// Rebuilds a WindowContext over the stored pixels with stride side. The corner points into pool_,
// so the context must not be kept across add, append or keep, which can move the pool.
WindowContext SampleStore::context(size_t i) const
{
    const Sample &s = samples_[i];
    WindowContext c{};
    c.corner = pool_.data() + s.offset;
    c.stride = s.side;
    c.scale = s.scale;
    c.roll = 0;
    // For example, a scale of 2048 gives a unit of 2, and unitStride is then that many packed
    // rows.
    c.unit = int32_t(s.scale >> 10);
    c.unitStride = c.unit * s.side;
    c.base = s.base;
    c.normalisation = s.normalisation;
    c.inverseSquaredScale = s.inverseSquaredScale;
    c.tolerance = 0;
    c.features = s.features;
    return c;
}

// flags needs one entry per sample, and a nonzero entry keeps that sample. The kept windows are
// copied into a fresh pool in their old order with recomputed offsets, so the pool stays packed
// and offsets stay valid.
void SampleStore::keep(const std::vector<char> &flags)
{
    std::vector<uint32_t> pool;
    std::vector<Sample> samples;
    for (size_t i = 0; i < samples_.size(); ++i) {
        if (!flags[i])
            continue;
        Sample s = samples_[i];
        const size_t n = size_t(s.side) * s.side;
        const size_t offset = pool.size();
        pool.insert(pool.end(), pool_.begin() + ptrdiff_t(s.offset), pool_.begin() + ptrdiff_t(s.offset + n));
        s.offset = offset;
        samples.push_back(s);
    }
    pool_ = std::move(pool);
    samples_ = std::move(samples);
}

void SampleStore::clear()
{
    pool_.clear();
    samples_.clear();
}

/* ---- pictures ---- */

ScanPicture::ScanPicture()
{
    // The config is zeroed and only its size field is set. load and the destructor test detector_
    // before using it.
    DetectorConfig config{};
    config.size = sizeof config;
    faceDetectorCreate(defaultAllocator(), &config, &detector_);
}

ScanPicture::~ScanPicture()
{
    // The crop is freed through the detector, so it must go before faceDetectorDestroy.
    if (detector_) {
        freeCrop(detector_, &crop_);
        faceDetectorDestroy(detector_);
    }
}

// luma must hold width x height bytes with no row padding, since it is copied in one memcpy.
// Returns false without a detector or when the crop cannot be allocated.
bool ScanPicture::load(const uint8_t *luma, int width, int height)
{
    if (!detector_)
        return false;
    // The crop buffer is reused when the size matches and reallocated only when width or height
    // changes.
    if (int(crop_.plane.width) != width || int(crop_.plane.height) != height) {
        freeCrop(detector_, &crop_);
        if (!allocateCrop(detector_, &crop_, uint32_t(width), uint32_t(height)))
            return false;
    }
    width_ = width;
    height_ = height;
    std::memcpy(crop_.plane.data, luma, size_t(width) * height);
    FaceDetector *d = detector_;
    /* what a 320 x 240 copy of a bright enough photo gets: one bit of squares shift, the
     * flatness bound of luma 99 % points above 70, lighting class 0, strict cascades */
    d->squaresShift = 1;
    d->frame.prefilter.flatnessShift = 14;
    d->frame.prefilter.lightingClass = 0;
    d->cascadeTolerance = 0;
    d->rollRefinementAllowed = 1;
    // The scan prepares the detector over this picture. setWindow and context then read that
    // state, and setWindow dereferences detector_ unchecked, so both belong after a successful
    // load.
    scanCrop(d, &crop_, 0, 0);
    return true;
}

void ScanPicture::setWindow(int32_t base, int32_t roll, int32_t view, uint32_t scale)
{
    detector_->modelBase = base;
    detector_->roll = roll;
    detector_->view = view;
    setScanScale(detector_, scale);
}

bool ScanPicture::context(int32_t x, int32_t y, WindowContext *out)
{
    const FeatureEvaluator *features = windowFeatures(detector_);
    // Returns false either when the detector has no feature evaluators for the current window
    // setup or when windowContextAt returns a nonzero value.
    return features && windowContextAt(detector_, x + 1, y + 1, true, features, 0, out) == 0;
}

/* ---- features ---- */

namespace {

struct Extent {
    // In units of the candidate's unit size. For example, kind 11 with a unit width of 4 spans x
    // from anchor - 4 up to, but not including, anchor + 8.
    int lx, hx, ly, hy; /* units: [lx, hx) x [ly, hy) around the anchor */
};

Extent rectangleExtent(int kind)
{
    switch (kind) {
    case 9: return {-1, 1, -1, 0};
    case 10: return {-1, 0, -1, 1};
    case 11: return {-1, 2, -1, 0};
    case 12: return {-1, 0, -1, 2};
    default: return {-1, 1, -1, 1}; /* 13 */
    }
}

} // namespace

// Lists every placement of kinds 9 to 13 whose whole extent fits in [0, base] on both axes. With
// base 24, kind 13 and an 8 x 8 unit, anchors must lie in 8..16 on each axis, giving 81
// placements. Anchors are stored as uint8_t, so base must stay below 256.
std::vector<Candidate> rectangleCandidates(int32_t base)
{
    std::vector<Candidate> out;
    static const int kUnits[5] = {1, 2, 4, 8, 16};
    for (int kind = 9; kind <= 13; ++kind) {
        const Extent e = rectangleExtent(kind);
        for (int w : kUnits)
            for (int h : kUnits) {
                // For example, 16 x 4 is kept because its ratio is 4. 16 x 2 is dropped because
                // its ratio is 8, and 16 x 8 is dropped because its area is 128.
                if (w * h > 64 || (w > 4 * h) || (h > 4 * w))
                    continue; /* thin strips and huge cells carry little */
                for (int ay = 1; ay <= base; ++ay)
                    for (int ax = 1; ax <= base; ++ax) {
                        if (ax + e.lx * w < 0 || ax + e.hx * w > base || ay + e.ly * h < 0 || ay + e.hy * h > base)
                            continue;
                        // The shift of 4 is only a starting value, since chooseShifts replaces it.
                        out.push_back(Candidate{uint8_t(kind), uint8_t(ax), uint8_t(ay), uint8_t(w), uint8_t(h), 4});
                    }
            }
    }
    return out;
}

// Block kinds 0 to 8 at every anchor with anchor + 2 <= base. With base 24 this gives 22 x 22 =
// 484 anchors per kind and 4356 candidates in all.
std::vector<Candidate> blockCandidates(int32_t base)
{
    std::vector<Candidate> out;
    for (int kind = 0; kind <= 8; ++kind)
        for (int ay = 1; ay + 2 <= base; ++ay)
            for (int ax = 1; ax + 2 <= base; ++ax)
                out.push_back(Candidate{uint8_t(kind), uint8_t(ax), uint8_t(ay), 0, 0, 0});
    return out;
}

int featureBin(const Candidate &c, const WindowContext &context)
{
    // Kinds below kFirstRectangleKind use the block record layout; the rest use the rectangle
    // record with its unit sizes and shift. The record's threshold is 0, and the identity table
    // makes the returned vote the bucket itself.
    if (c.kind < kFirstRectangleKind) {
        const BlockFeatureRecord r{0, c.kind, c.anchorX, c.anchorY, 0, identityVotes()};
        return context.features[c.kind](&context, &r);
    }
    const RectFeatureRecord r{0, c.kind, c.anchorX, c.anchorY, c.unitWidth, c.unitHeight, c.shift, {}, identityVotes()};
    return context.features[c.kind](&context, &r);
}

void chooseShifts(std::vector<Candidate> *candidates, const SampleStore &samples, int threads)
{
    // Samples at most 1500 evenly spaced positives. With 6000 samples the stride is 4, and with
    // 1000 it is 1. An empty store counts nothing, so 0 <= 0 holds and the first shift, 2, stays.
    const size_t n = std::min<size_t>(samples.size(), 1500);
    const size_t stride = std::max<size_t>(1, samples.size() / std::max<size_t>(n, 1));
    parallelFor(candidates->size(), threads, [&](size_t k, int) {
        Candidate &c = (*candidates)[k];
        // Block candidates have no shift. Each iteration writes only its own candidate, so the
        // parallel loop does not share writes.
        if (c.kind < kFirstRectangleKind)
            return;
        /* the finest shift whose values leave at most 1 % of the windows in the end buckets */
        for (int shift = 2; shift <= 9; ++shift) {
            c.shift = uint8_t(shift);
            size_t saturated = 0, counted = 0;
            for (size_t i = 0; i < samples.size() && counted < n; i += stride, ++counted) {
                const int b = featureBin(c, samples.context(i));
                saturated += b == 0 || b == 63;
            }
            // With 1500 windows counted, up to 15 may fall in bucket 0 or 63. If no shift up to 9
            // meets this, the loop ends with the shift left at 9.
            if (saturated * 100 <= counted)
                break;
        }
    });
}

/* ---- the model being trained ---- */

TrainedModel::TrainedModel(uint32_t rectangleCount, uint32_t blockCount)
{
    // relink runs after every addition anyway, so these reservations only save reallocations.
    rectangles_.reserve(rectangleCount);
    blocks_.reserve(blockCount);
    model_.scale = 1;
    relink();
}

// Each record holds a raw pointer into its vote vector, and model_ points at groups_. The
// assignment therefore ends with relink, so the copy points at its own storage instead of other's.
TrainedModel::TrainedModel(const TrainedModel &other) { *this = other; }

TrainedModel &TrainedModel::operator=(const TrainedModel &other)
{
    rectangles_ = other.rectangles_;
    blocks_ = other.blocks_;
    rectangleVotes_ = other.rectangleVotes_;
    blockVotes_ = other.blockVotes_;
    model_ = other.model_;
    relink();
    return *this;
}

// Must run after any change to the record or vote vectors, because push_back or swap can move them
// and leave the stored pointers dangling. Group 0 holds the rectangles and group 1 the blocks.
void TrainedModel::relink()
{
    for (size_t i = 0; i < rectangles_.size(); ++i)
        rectangles_[i].votes = rectangleVotes_[i].data();
    for (size_t i = 0; i < blocks_.size(); ++i)
        blocks_[i].votes = blockVotes_[i].data();
    groups_[0] = CascadeGroup{rectangles_.data(), uint32_t(rectangles_.size()), sizeof(RectFeatureRecord)};
    groups_[1] = CascadeGroup{blocks_.data(), uint32_t(blocks_.size()), sizeof(BlockFeatureRecord)};
    model_.groups = groups_;
    model_.groupCount = 2;
    model_.total = uint32_t(rectangles_.size() + blocks_.size());
}

// The 64 votes are copied, so the caller's array can be reused. The record's votes pointer is
// filled in by relink.
void TrainedModel::addRectangle(const Candidate &c, int32_t threshold, const int16_t votes[64])
{
    rectangleVotes_.emplace_back(votes, votes + 64);
    rectangles_.push_back(RectFeatureRecord{threshold, c.kind, c.anchorX, c.anchorY, c.unitWidth, c.unitHeight, c.shift, {}, nullptr});
    relink();
}

void TrainedModel::addBlock(const Candidate &c, int32_t threshold, const int16_t votes[256])
{
    blockVotes_.emplace_back(votes, votes + 256);
    blocks_.push_back(BlockFeatureRecord{threshold, c.kind, c.anchorX, c.anchorY, 0, nullptr});
    relink();
}

// This is the threshold of the last record in cascade order: the last block if there is one,
// otherwise the last rectangle, and 0 for an empty model.
int32_t TrainedModel::lastThreshold() const
{
    if (!blocks_.empty())
        return blocks_.back().threshold;
    if (!rectangles_.empty())
        return rectangles_.back().threshold;
    return 0;
}

// Returns a pointer to the internal model, which is valid only until the next change to this
// object. Here the offset is one below the last threshold.
const CascadeModel *TrainedModel::partial()
{
    relink();
    model_.offset = lastThreshold() - 1;
    model_.scale = 65536;
    return &model_;
}

// The same model as partial, but with the offset equal to the last threshold and the scale chosen
// by the caller.
const CascadeModel *TrainedModel::finished(uint32_t scale)
{
    relink();
    model_.offset = lastThreshold();
    model_.scale = scale;
    return &model_;
}

// Adds delta to every record's threshold alike; the votes are untouched.
void TrainedModel::shiftThresholds(int32_t delta)
{
    for (auto &r : rectangles_)
        r.threshold += delta;
    for (auto &b : blocks_)
        b.threshold += delta;
}

std::vector<char> TrainedModel::passingFlags(const SampleStore &samples, const CascadeModel *next)
{
    relink();
    std::vector<char> flags(samples.size(), 0);
    for (size_t i = 0; i < samples.size(); ++i) {
        const WindowContext c = samples.context(i);
        // A sample is flagged only when this model, and next when one is given, both yield at
        // least 1.
        flags[i] = evaluateCascade(&c, &model_) >= 1 && (!next || evaluateCascade(&c, next) >= 1);
    }
    return flags;
}

namespace {

/* Each record's vote on each window: row i holds the n votes of window i in record order. */
std::vector<int32_t> recordVotes(const TrainedModel &model, const SampleStore &samples, const std::vector<char> *only)
{
    std::vector<int32_t> votes;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (only && !(*only)[i])
            continue;
        int64_t previous = 0;
        model.walkSums(samples.context(i), [&](size_t, int64_t sum, int32_t) {
            votes.push_back(int32_t(sum - previous));
            previous = sum;
        });
    }
    return votes;
}

/* The mean records read by the windows (rows of n votes) against thresholds in the given
 * order. */
double meanReads(const std::vector<int32_t> &votes, size_t n, const std::vector<size_t> &order,
                 const std::vector<int64_t> &thresholds)
{
    // For each row, votes are added in the given order until the running sum falls below that
    // position's threshold; the failing record counts as read. With thresholds 200 and 500 and
    // votes 300 and 100, the row reads 2 records. A row that passes every test reads n.
    const size_t rows = n ? votes.size() / n : 0;
    if (rows == 0)
        return 0;
    uint64_t reads = 0;
    for (size_t i = 0; i < rows; ++i) {
        const int32_t *row = votes.data() + i * n;
        int64_t sum = 0;
        size_t t = 0;
        while (t < n) {
            sum += row[order[t]];
            ++t;
            if (sum < thresholds[t - 1])
                break;
        }
        reads += t;
    }
    return double(reads) / double(rows);
}

} // namespace

// Reorders the records within each group, and resets the thresholds, so that background windows
// are turned away sooner. The samples passing this model and next still pass every test. Returns
// the background's mean reads before and after.
std::pair<double, double> TrainedModel::orderForRejection(const SampleStore &samples, const CascadeModel *next,
                                                          const SampleStore &background)
{
    const std::vector<char> flags = passingFlags(samples, next);
    // Positions 0 to rectangles_.size() - 1 stay rectangles and the rest stay blocks. The greedy
    // loop fills each group's positions only from its own records, which the rebuild below depends
    // on.
    const size_t n = count(), groupEnd[2] = {rectangles_.size(), n};
    const std::vector<int32_t> kept = recordVotes(*this, samples, &flags);
    const std::vector<int32_t> windows = recordVotes(*this, background, nullptr);
    const size_t P = n ? kept.size() / n : 0, N = n ? windows.size() / n : 0;
    std::vector<size_t> order(n);
    std::vector<int64_t> thresholds(n);
    for (size_t t = 0; t < n; ++t) {
        order[t] = t;
        thresholds[t] = t < rectangles_.size() ? rectangles_[t].threshold : blocks_[t - rectangles_.size()].threshold;
    }
    const double before = meanReads(windows, n, order, thresholds);
    // With no passing samples or fewer than two records, nothing is changed and both results are
    // equal.
    if (P == 0 || n < 2)
        return {before, before};

    /* greedy: the record that turns away most standing windows at the passing samples' lowest
     * running sum goes next; among equals, the one boosting chose first */
    std::vector<int64_t> keptSums(P, 0), windowSums(N, 0);
    std::vector<size_t> standing(N);
    for (size_t i = 0; i < N; ++i)
        standing[i] = i;
    size_t position = 0;
    for (int g = 0; g < 2; ++g) {
        std::vector<size_t> left;
        for (size_t t = position; t < groupEnd[g]; ++t)
            left.push_back(t);
        while (!left.empty()) {
            size_t bestIndex = 0, bestTurned = 0;
            int64_t bestLow = 0;
            for (size_t k = 0; k < left.size(); ++k) {
                const size_t r = left[k];
                // This is the lowest running sum any passing sample would have after r. Used as
                // the threshold, it turns none of them away.
                int64_t low = INT64_MAX;
                for (size_t p = 0; p < P; ++p)
                    low = std::min(low, keptSums[p] + kept[p * n + r]);
                size_t turned = 0;
                for (size_t i : standing)
                    turned += windowSums[i] + windows[i * n + r] < low;
                // The strict comparison keeps the first of equal candidates. left is built in
                // ascending order, and erase keeps that order, so the earliest boosted record
                // wins.
                if (k == 0 || turned > bestTurned) {
                    bestIndex = k;
                    bestTurned = turned;
                    bestLow = low;
                }
            }
            const size_t r = left[bestIndex];
            left.erase(left.begin() + ptrdiff_t(bestIndex));
            order[position] = r;
            thresholds[position] = bestLow;
            ++position;
            for (size_t p = 0; p < P; ++p)
                keptSums[p] += kept[p * n + r];
            std::vector<size_t> still;
            // Windows turned away at this position are dropped, so later choices count only
            // windows that are still standing.
            for (size_t i : standing) {
                windowSums[i] += windows[i * n + r];
                if (windowSums[i] >= bestLow)
                    still.push_back(i);
            }
            standing.swap(still);
        }
    }
    // The final position takes the model's last threshold instead of the greedy bound, so the
    // cascade's final test is the one set in training. Passing samples met it before the
    // reordering, and their final sum does not depend on order.
    thresholds[n - 1] = lastThreshold();
    const double after = meanReads(windows, n, order, thresholds);

    std::vector<RectFeatureRecord> rectangles;
    std::vector<BlockFeatureRecord> blocks;
    std::vector<std::vector<int16_t>> rectangleVotes, blockVotes;
    for (size_t t = 0; t < n; ++t) {
        const size_t r = order[t];
        // Records store int32 thresholds, so the int64 bound is clamped into range.
        const int32_t threshold = int32_t(std::clamp<int64_t>(thresholds[t], INT32_MIN, INT32_MAX));
        // The position t, not the record r, decides the group; this is consistent because groups
        // never mix.
        if (t < rectangles_.size()) {
            rectangles.push_back(rectangles_[r]);
            rectangles.back().threshold = threshold;
            rectangleVotes.push_back(rectangleVotes_[r]);
        } else {
            const size_t b = r - rectangles_.size();
            blocks.push_back(blocks_[b]);
            blocks.back().threshold = threshold;
            blockVotes.push_back(blockVotes_[b]);
        }
    }
    rectangles_.swap(rectangles);
    blocks_.swap(blocks);
    rectangleVotes_.swap(rectangleVotes);
    blockVotes_.swap(blockVotes);
    relink();
    return {before, after};
}

int64_t modelSum(const TrainedModel &model, const WindowContext &context)
{
    int64_t last = 0;
    // The final running sum over all records, or 0 when no record is reported. It seeds the sums
    // of mined negatives.
    model.walkSums(context, [&](size_t, int64_t sum, int32_t) { last = sum; });
    return last;
}

/* ---- boosting ---- */

namespace {

/* Samples of one class during boosting: bins of the current group's candidates (one row per
 * sample), the integer vote sum and the real-valued score. */
struct ClassState {
    // A copy of the class's windows, which compact trims in step with the vectors below.
    SampleStore store;
    std::vector<uint8_t> bins; /* size() x candidates */
    std::vector<int64_t> sums;
    std::vector<double> scores;
    // Cleared when a sample's sum falls below a round's threshold. Dead samples stay in place with
    // zero weight until compact removes them.
    std::vector<char> alive;

    size_t size() const { return sums.size(); }
};

// Fills bin rows from index first onward. Rows before first are kept by resize, so they must
// already hold bins for this same candidate list.
void computeBins(ClassState &s, size_t first, const std::vector<Candidate> &candidates, int threads)
{
    const size_t n = candidates.size();
    s.bins.resize(s.size() * n);
    parallelFor(s.size() - first, threads, [&](size_t k, int) {
        const size_t i = first + k;
        const WindowContext c = s.store.context(i);
        uint8_t *row = s.bins.data() + i * n;
        for (size_t j = 0; j < n; ++j)
            row[j] = uint8_t(featureBin(candidates[j], c));
    });
}

/* Drops the samples that are no longer alive. */
void compact(ClassState &s, size_t candidates)
{
    // candidates must equal the row length the bins were computed with. Store, bins, sums and
    // scores are trimmed together so index i still refers to the same sample, and every survivor
    // is marked alive.
    std::vector<uint8_t> bins;
    std::vector<int64_t> sums;
    std::vector<double> scores;
    bins.reserve(s.bins.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (!s.alive[i])
            continue;
        bins.insert(bins.end(), s.bins.begin() + ptrdiff_t(i * candidates), s.bins.begin() + ptrdiff_t((i + 1) * candidates));
        sums.push_back(s.sums[i]);
        scores.push_back(s.scores[i]);
    }
    s.store.keep(s.alive);
    s.bins = std::move(bins);
    s.sums = std::move(sums);
    s.scores = std::move(scores);
    s.alive.assign(s.sums.size(), 1);
}

struct Choice {
    size_t candidate = 0;
    // Starts huge so that the first finite Z is taken.
    double z = 1e300;
};

/* The lookup table of a histogram (positive and negative weight per bucket): half the log
 * ratio, clipped, as votes from 0; `lowest` is the table's minimum in real units. */
void lookupVotes(const double *histogram, int bins, int16_t *votes, double *lowest)
{
    // bins must not exceed 256. Pairs in the histogram are positive then negative weight. With
    // positive 0.02 and negative 0.005, h is about 0.692; with a lowest of -3, the vote is
    // round(3.692 x 512) = 1890. The lowest bucket always gets 0.
    double h[256];
    *lowest = 1e300;
    for (int b = 0; b < bins; ++b) {
        h[b] = std::clamp(0.5 * std::log((histogram[size_t(b) * 2] + kEpsilon) / (histogram[size_t(b) * 2 + 1] + kEpsilon)),
                          -kClip, kClip);
        *lowest = std::min(*lowest, h[b]);
    }
    for (int b = 0; b < bins; ++b)
        votes[b] = int16_t(std::lround((h[b] - *lowest) * kVotesPerUnit));
}



/* The candidate whose lookup table separates the weighted classes best (least Z). Weights are
 * added as 2^-52 fixed point, so the sums do not depend on how the samples are split among
 * the threads. */
Choice chooseCandidate(const ClassState &pos, const ClassState &neg, const std::vector<double> &wPos,
                       const std::vector<double> &wNeg, size_t candidates, int bins, int threads,
                       std::vector<double> *histogramOut)
{
    // Each thread gets a contiguous slice of the positives followed by the negatives, and fills
    // its own histogram with no sharing. The histograms are then summed. Z is the sum over buckets
    // of sqrt(p x n), and the least Z wins, with ties going to the lowest index. The winner's
    // histogram is returned for lookupVotes.
    threads = std::max(1, threads);
    constexpr double kFixed = 4503599627370496.0; /* 2^52 */
    const size_t cells = candidates * size_t(bins) * 2;
    std::vector<std::vector<int64_t>> hist(size_t(threads), std::vector<int64_t>(cells, 0));
    auto accumulate = [&](const ClassState &s, const std::vector<double> &w, int cls, size_t i, int t) {
        if (!s.alive[i] || w[i] == 0)
            return;
        const uint8_t *row = s.bins.data() + i * candidates;
        int64_t *h = hist[size_t(t)].data();
        // Each class's weights sum to at most 0.5, so one histogram cell can reach at most 2^51,
        // well within int64. A weight of 0.25 becomes 2^50. Integer sums are the same in any
        // order.
        const int64_t wi = int64_t(std::llround(w[i] * kFixed));
        for (size_t j = 0; j < candidates; ++j)
            h[(j * size_t(bins) + row[j]) * 2 + size_t(cls)] += wi;
    };
    const size_t total = pos.size() + neg.size();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            // With 10 samples and 3 threads, the slices are [0,3), [3,6) and [6,10).
            const size_t lo = total * size_t(t) / size_t(threads), hi = total * size_t(t + 1) / size_t(threads);
            for (size_t i = lo; i < hi; ++i) {
                if (i < pos.size())
                    accumulate(pos, wPos, 0, i, t);
                else
                    accumulate(neg, wNeg, 1, i - pos.size(), t);
            }
        });
    for (auto &th : pool)
        th.join();
    std::vector<int64_t> &sum = hist[0];
    for (int t = 1; t < threads; ++t)
        for (size_t k = 0; k < cells; ++k)
            sum[k] += hist[size_t(t)][k];
    std::vector<double> z(candidates, 0.0);
    parallelFor(candidates, threads, [&](size_t j, int) {
        double acc = 0;
        for (int b = 0; b < bins; ++b) {
            const double p = double(sum[(j * size_t(bins) + size_t(b)) * 2]) / kFixed;
            const double n = double(sum[(j * size_t(bins) + size_t(b)) * 2 + 1]) / kFixed;
            acc += std::sqrt((p + kEpsilon) * (n + kEpsilon));
        }
        z[j] = acc;
    });
    Choice best;
    for (size_t j = 0; j < candidates; ++j)
        if (z[j] < best.z)
            best = Choice{j, z[j]};
    histogramOut->resize(size_t(bins) * 2);
    for (size_t k = 0; k < size_t(bins) * 2; ++k)
        (*histogramOut)[k] = double(sum[best.candidate * size_t(bins) * 2 + k]) / kFixed;
    return best;
}

// The weight is exp(-sign x score), with the score clamped to plus or minus 30 so exp stays
// finite. Positives with low scores and negatives with high scores weigh most. Alive weights are
// scaled so each class sums to 0.5; scores 0 and ln 3 give 0.375 and 0.125. With no sample alive,
// every weight is 0.
void normalisedWeights(const ClassState &s, int sign, std::vector<double> *w)
{
    w->assign(s.size(), 0.0);
    double total = 0;
    for (size_t i = 0; i < s.size(); ++i)
        if (s.alive[i])
            total += (*w)[i] = std::exp(-sign * std::clamp(s.scores[i], -30.0, 30.0));
    for (double &v : *w)
        v = total > 0 ? 0.5 * v / total : 0;
}

} // namespace

// Runs options.rectangles rounds over rectangle candidates and then options.blocks rounds over
// block candidates. Each round picks a candidate, adds its table to every alive sum, sets a
// threshold from the validation set, drops the samples below it and may mine new negatives.
// negatives is taken by value and moved into the negative class.
TrainedModel trainCascade(const SampleStore &positives, const SampleStore &validation, SampleStore negatives,
                          const NegativeMiner &mine, const BoostOptions &options)
{
    auto log = [&](const std::string &line) {
        if (options.log)
            options.log(line);
    };
    const uint32_t total = options.rectangles + options.blocks;
    TrainedModel model(options.rectangles, options.blocks);
    std::vector<Candidate> rectangles = rectangleCandidates(options.base), blocks = blockCandidates(options.base);
    if (rectangles.size() > options.maxRectangles) {
        /* a fixed share of the placements, chosen by the seed: neighbouring placements are
         * nearly alike, and the rounds cost in proportion */
        facedata::Random pick(options.seed * 2654435761ull + uint64_t(options.base));
        // A seeded shuffle followed by a trim keeps a random maxRectangles placements. The sort
        // then restores a fixed order, so candidate indices, and ties in chooseCandidate, depend
        // only on which placements were kept.
        for (size_t i = rectangles.size() - 1; i > 0; --i)
            std::swap(rectangles[i], rectangles[size_t(pick.next() % (i + 1))]);
        rectangles.resize(options.maxRectangles);
        std::sort(rectangles.begin(), rectangles.end(), [](const Candidate &a, const Candidate &b) {
            return std::make_tuple(a.kind, a.unitWidth, a.unitHeight, a.anchorY, a.anchorX) <
                   std::make_tuple(b.kind, b.unitWidth, b.unitHeight, b.anchorY, b.anchorX);
        });
    }
    // Shifts must be fixed before any bins are computed, since a rectangle's bin depends on its
    // shift.
    chooseShifts(&rectangles, positives, options.threads);

    ClassState pos, neg;
    pos.store = positives;
    neg.store = std::move(negatives);
    for (ClassState *s : {&pos, &neg}) {
        s->sums.assign(s->store.size(), 0);
        s->scores.assign(s->store.size(), 0.0);
        s->alive.assign(s->store.size(), 1);
    }
    std::vector<int64_t> validationSums(validation.size(), 0);
    std::vector<char> validationAlive(validation.size(), 1);
    size_t validationRejected = 0;
    double offsetSoFar = 0; /* sum of the tables' minima: score = sum / votes-per-unit + this */

    const std::vector<Candidate> *group = &rectangles;
    computeBins(pos, 0, *group, options.threads);
    computeBins(neg, 0, *group, options.threads);
    std::vector<double> wPos, wNeg, histogram;
    for (uint32_t t = 0; t < total; ++t) {
        // Compact must run with the rectangle row length while the bins still hold rectangle rows.
        // Bins are then recomputed from scratch for the block candidates.
        if (t == options.rectangles) {
            group = &blocks;
            compact(pos, rectangles.size());
            compact(neg, rectangles.size());
            computeBins(pos, 0, *group, options.threads);
            computeBins(neg, 0, *group, options.threads);
        }
        const bool blockGroup = group == &blocks;
        const int bins = blockGroup ? 256 : 64;
        normalisedWeights(pos, 1, &wPos);
        normalisedWeights(neg, -1, &wNeg);
        const Choice choice = chooseCandidate(pos, neg, wPos, wNeg, group->size(), bins, options.threads, &histogram);
        const Candidate &c = (*group)[choice.candidate];

        int16_t votes[256];
        double lowest;
        lookupVotes(histogram.data(), bins, votes, &lowest);
        // Keeps score = sum / kVotesPerUnit + offsetSoFar true for every alive sample, including
        // negatives mined later.
        offsetSoFar += lowest;

        /* the new sums, on the integers the detector adds */
        auto advance = [&](ClassState &s) {
            const size_t n = group->size();
            for (size_t i = 0; i < s.size(); ++i) {
                if (!s.alive[i])
                    continue;
                // The chosen candidate's column in this sample's row of the current group's bins.
                const int16_t v = votes[s.bins[i * n + choice.candidate]];
                s.sums[i] += v;
                // v / kVotesPerUnit + lowest recovers the clipped real value of the bucket, so
                // scores follow the real AdaBoost sum while sums follow the detector's integers.
                s.scores[i] += v / kVotesPerUnit + lowest;
            }
        };
        advance(pos);
        advance(neg);
        std::vector<int64_t> alive;
        for (size_t i = 0; i < validation.size(); ++i) {
            if (!validationAlive[i])
                continue;
            // Validation windows have no stored bins, so the chosen feature is evaluated directly
            // on each one.
            validationSums[i] += votes[featureBin(c, validation.context(i))];
            alive.push_back(validationSums[i]);
        }

        /* the threshold: the validation positives rejected so far may reach
         * budget x ((t + 1) / total)^spending of all of them. Most of the budget goes to the
         * first classifiers, which every window of a picture meets: what they turn away
         * costs nothing more, and a picture's windows are nearly all turned away there. */
        const double share = options.missBudget * std::pow(double(t + 1) / total, options.spending);
        const size_t allowed = size_t(share * double(validation.size()));
        const size_t more = allowed > validationRejected ? allowed - validationRejected : 0;
        std::sort(alive.begin(), alive.end());
        int32_t threshold = alive.empty() ? 0 : int32_t(alive[std::min(more, alive.size() - 1)]);
        // With nothing more allowed, the threshold is the lowest alive sum, so no alive validation
        // window is rejected this round. With none alive, it is 0.
        if (alive.empty() || more == 0)
            threshold = alive.empty() ? 0 : int32_t(alive.front());
        for (size_t i = 0; i < validation.size(); ++i)
            if (validationAlive[i] && validationSums[i] < threshold) {
                validationAlive[i] = 0;
                ++validationRejected;
            }
        size_t posAlive = 0, negAlive = 0;
        // A sample below the threshold is dropped for good, and its sum stops advancing in later
        // rounds.
        for (size_t i = 0; i < pos.size(); ++i)
            posAlive += pos.alive[i] = pos.alive[i] && pos.sums[i] >= threshold;
        for (size_t i = 0; i < neg.size(); ++i)
            negAlive += neg.alive[i] = neg.alive[i] && neg.sums[i] >= threshold;

        if (blockGroup)
            model.addBlock(c, threshold, votes);
        else
            model.addRectangle(c, threshold, votes);

        std::string line = "  classifier " + std::to_string(t + 1) + ": kind " + std::to_string(c.kind) + " at (" +
                           std::to_string(c.anchorX) + "," + std::to_string(c.anchorY) + ") z " +
                           std::to_string(choice.z).substr(0, 6) + " threshold " + std::to_string(threshold) +
                           " positives " + std::to_string(posAlive) + " negatives " + std::to_string(negAlive) +
                           " validation kept " + std::to_string(validation.size() - validationRejected);

        /* refill the negatives with windows that pass the cascade so far */
        if (t + 1 < total && double(negAlive) < options.refillBelow * double(options.negatives)) {
            SampleStore mined;
            const uint64_t examined = mine(model.partial(), options.negatives - negAlive, &mined);
            // The row length is the current group's, because the bins hold that group's
            // candidates. Compacting first frees the dead rows before the new ones are appended.
            compact(neg, group->size());
            const size_t first = neg.size();
            neg.store.append(mined);
            for (size_t i = 0; i < mined.size(); ++i) {
                // The sum runs over every record, including this round's, and offsetSoFar already
                // includes this round's lowest. The new scores therefore match those of the
                // surviving negatives.
                const int64_t sum = modelSum(model, mined.context(i));
                neg.sums.push_back(sum);
                neg.scores.push_back(double(sum) / kVotesPerUnit + offsetSoFar);
                neg.alive.push_back(1);
            }
            // Only the appended rows need bins; the earlier rows were kept by compact.
            computeBins(neg, first, *group, options.threads);
            line += " | mined " + std::to_string(mined.size()) + " of " + std::to_string(examined) + " windows";
            if (mined.size() == 0 && negAlive == 0)
                line += " (no negative passes: the rest is trained on the positives alone)";
        }
        log(line);
    }
    return model;
}

} // namespace facetrain
