/*
 * Training of the point-refinement detectors.
 *
 * Divisions: integral images and learner values; the feature pool; boosting one detector; all
 * detectors.
 */
#include "tools/landmarktrain/refine_boost.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <random>

#include "tools/landmarktrain/trainer.h"

namespace landmarktrain {

namespace {

/* ---- integral images and learner values ---- */

struct IntegralImage {
    // Side length of the square crop; `sums` holds side x side entries, row by row.
    int size = 0;
    std::vector<uint32_t> sums;   /* inclusive, as the fitter builds it */
    // Each entry is the sum of every crop pixel at or above and left of it: the running row sum
    // plus the entry above it. For the 2 x 2 crop 1 2 / 3 4 the sums are 1 3 / 4 10. The crop must
    // hold at least side x side bytes.
    explicit IntegralImage(const std::vector<uint8_t> &crop, int side) : size(side), sums(size_t(side) * side)
    {
        for (int y = 0; y < side; ++y) {
            uint32_t row = 0;
            for (int x = 0; x < side; ++x) {
                row += crop[size_t(y) * side + x];
                sums[size_t(y) * side + x] = row + (y > 0 ? sums[size_t(y - 1) * side + x] : 0);
            }
        }
    }
    // Negative coordinates read as 0, so a rectangle touching the top or left edge needs no
    // special case; the far side is not checked here.
    uint32_t at(int x, int y) const { return x < 0 || y < 0 ? 0 : sums[size_t(y) * size + x]; }
    int64_t rect(int x, int y, int w, int h) const
    {
        // Inclusion–exclusion over the four corners, widened to 64 bits before subtracting. On the
        // crop above, rect(1, 1, 1, 1) is 10 - 4 - 3 + 1 = 4.
        return int64_t(at(x + w - 1, y + h - 1)) - at(x - 1, y + h - 1) - at(x + w - 1, y - 1) + at(x - 1, y - 1);
    }
};

// Lies below every threshold, so during boosting a skipped learner puts its window in bin 0.
constexpr int32_t kSkipped = INT_MIN;   /* the learner does not take part: it never passes */

/* The contrast of a learner at a detection window, difference x 32768 / sum rounded down, as
 * the fitter's test compares it; kSkipped where the fitter skips the learner. */
int32_t learnerValue(const IntegralImage &ii, const WeakLearner &l, int wx, int wy)
{
    // The learner's rectangle is placed relative to the detection window's top-left corner.
    const int x = wx + l.x, y = wy + l.y, w = l.width, h = l.height;
    // A rectangle may not reach the crop's last row or column, and an empty rectangle is skipped
    // as well.
    if (w <= 0 || h <= 0 || x + w - 1 >= ii.size - 1 || y + h - 1 >= ii.size - 1)
        return kSkipped;
    const int64_t total = ii.rect(x, y, w, h);
    // Pixels are unsigned, so a zero total means an all-black rectangle; skipping it also keeps
    // the division below from dividing by zero.
    if (total == 0)
        return kSkipped;
    int64_t difference;
    switch (l.type) {
    // Left half minus right half; with an odd width the right part takes the extra column.
    case 1: difference = ii.rect(x, y, w / 2, h) - ii.rect(x + w / 2, y, w - w / 2, h); break;
    // Top half minus bottom half, the bottom taking the extra row.
    case 2: difference = ii.rect(x, y, w, h / 2) - ii.rect(x, y + h / 2, w, h - h / 2); break;
    // Diagonal contrast: the top-left and bottom-right quarters against the other two.
    case 3:
        difference = ii.rect(x, y, w / 2, h / 2) + ii.rect(x + w / 2, y + h / 2, w - w / 2, h - h / 2) -
                     ii.rect(x + w / 2, y, w - w / 2, h / 2) - ii.rect(x, y + h / 2, w / 2, h - h / 2);
        break;
    // Any other type is the three-part contrast: the middle part, after two outer parts of w / 3
    // columns, counted twice against the two sides. For w = 9 the middle spans columns 3 to 5.
    default: {
        const int64_t middle = ii.rect(x + w / 3, y, w - 2 * (w / 3), h);
        difference = 2 * middle - (total - middle);
        break;
    }
    }
    const int64_t scaled = difference * 32768;
    // Divides rounding towards minus infinity for both signs, total being positive: a difference
    // of -1 over a total of 3 gives -32768 / 3 = -10922.67, returned as -10923.
    return int32_t(scaled >= 0 ? scaled / total : -((-scaled + total - 1) / total));
}

/* ---- the feature pool ---- */

/* Rectangles within 5 pixels of the point on every side: a detection window starts 4 pixels
 * up and left of its candidate, and the candidate lies 1 pixel up and left of the point. */
constexpr int kReach = 11;

// Draws until `count` learners are accepted; a draw rejected as too large is simply retried.
std::vector<WeakLearner> featurePool(std::mt19937_64 &random, int count)
{
    std::vector<WeakLearner> pool;
    while (int(pool.size()) < count) {
        WeakLearner l{};
        l.type = uint8_t(1 + random() % 4);
        // Widths and heights start in 2 .. 11.
        l.width = uint16_t(2 + random() % (kReach - 1));
        l.height = uint16_t(2 + random() % (kReach - 1));
        // The halving types need even sizes, so an odd size grows by one; 11 becomes 12, which the
        // reach test below rejects.
        if ((l.type == 1 || l.type == 3) && l.width % 2)
            ++l.width;
        if ((l.type == 2 || l.type == 3) && l.height % 2)
            ++l.height;
        // The three-part type needs at least one column per part.
        if (l.type == 4 && l.width < 3)
            l.width = 3;
        if (l.width > kReach || l.height > kReach)
            continue;
        // The position keeps the whole rectangle inside the kReach x kReach square at the window's
        // corner.
        l.x = uint16_t(random() % (kReach - l.width + 1));
        l.y = uint16_t(random() % (kReach - l.height + 1));
        pool.push_back(l);
    }
    return pool;
}

/* ---- boosting one detector ---- */

constexpr int kBins = 32;

// One training window: the example it comes from, its top-left corner in that example's crop, and
// whether it is the positive one.
struct Window {
    int example;
    int wx, wy;
    bool positive;
};

PointDetector boostDetector(const std::vector<RefineExample> &examples, const std::vector<IntegralImage> &integrals,
                            int point, int halfRange, uint64_t seed, int rounds)
{
    // Seeded per detector, so a detector's windows and feature pool depend only on its seed and
    // the examples, not on thread scheduling.
    std::mt19937_64 random(seed);
    /* windows: the one at the candidate one pixel up and left of the true point, and others two
     * to four pixels from it */
    std::vector<Window> windows;
    const int size = integrals.front().size;
    for (size_t e = 0; e < examples.size(); ++e) {
        // Rounds the true point from 1/1024 pixel to whole pixels and takes one off: a point at
        // 20787 (20.3 pixels) gives (20787 - 512) >> 10 = 19.
        const int cx = (examples[e].truth[2 * point] - 1024 + 512) >> 10;
        const int cy = (examples[e].truth[2 * point + 1] - 1024 + 512) >> 10;
        auto add = [&](int x, int y, bool positive) {
            const int wx = x - 4, wy = y - 4;
            // Only the window's corner is checked; learners that then run past the crop are
            // skipped by learnerValue.
            if (wx >= 0 && wy >= 0 && wx < size && wy < size)
                windows.push_back({int(e), wx, wy, positive});
        };
        add(cx, cy, true);
        std::vector<std::pair<int, int>> around;
        // The 81 offsets of a 9 x 9 square less its 3 x 3 centre, 72 in all; after the shuffle the
        // first 16 become negatives, so each example gives at most one positive and 16 negatives.
        for (int dy = -4; dy <= 4; ++dy)
            for (int dx = -4; dx <= 4; ++dx)
                if (std::max(std::abs(dx), std::abs(dy)) >= 2)
                    around.push_back({dx, dy});
        std::shuffle(around.begin(), around.end(), random);
        for (int k = 0; k < 16; ++k)
            add(cx + around[size_t(k)].first, cy + around[size_t(k)].second, false);
    }
    // Drawn after the shuffles from the same generator, so the pool also depends on how many
    // examples there are.
    const std::vector<WeakLearner> pool = featurePool(random, 600);
    const size_t n = windows.size(), f = pool.size();
    /* values, then per feature 31 thresholds at its quantiles and each window's bin */
    std::vector<uint8_t> bins(f * n);
    std::vector<int32_t> thresholds(f * (kBins - 1));
    {
        std::vector<int32_t> values(n);
        for (size_t j = 0; j < f; ++j) {
            for (size_t i = 0; i < n; ++i)
                values[i] = learnerValue(integrals[size_t(windows[i].example)], pool[j], windows[i].wx, windows[i].wy);
            std::vector<int32_t> sorted;
            for (int32_t v : values)
                if (v != kSkipped)
                    sorted.push_back(v);
            std::sort(sorted.begin(), sorted.end());
            for (int k = 1; k < kBins; ++k) {
                // Threshold k sits at the k/32 quantile of the feature's values: with 320 values,
                // threshold 1 is sorted[10] and threshold 31 is sorted[310]. With no values every
                // threshold is 1.
                int32_t t = sorted.empty() ? 1 : sorted[sorted.size() * size_t(k) / kBins];
                if (t == 0)
                    t = 1;   /* a threshold of 0 cannot be written: v >= 1 instead */
                thresholds[j * (kBins - 1) + size_t(k - 1)] = t;
            }
            for (size_t i = 0; i < n; ++i) {
                // A window's bin is the number of thresholds at or below its value, found by
                // walking the ascending thresholds; skipped windows stay in bin 0 with the lowest
                // values.
                int b = 0;
                if (values[i] != kSkipped)
                    while (b < kBins - 1 && values[i] >= thresholds[j * (kBins - 1) + size_t(b)])
                        ++b;
                bins[j * n + i] = uint8_t(b);
            }
        }
    }
    size_t positives = 0;
    for (const Window &w : windows)
        positives += w.positive;
    std::vector<double> weight(n);
    // Positives and negatives each start with half the total weight, however unequal their counts.
    for (size_t i = 0; i < n; ++i)
        weight[i] = windows[i].positive ? 0.5 / double(positives) : 0.5 / double(n - positives);

    PointDetector detector{};
    double bias = 0;
    constexpr double kScale = 128, kEpsilon = 1e-6;
    // Capped at kWeakLearners, since each round fills learner slot `round`.
    for (int round = 0; round < rounds && round < kWeakLearners; ++round) {
        double bestZ = 1e300;
        size_t bestFeature = 0;
        int bestCut = 1;
        double bestPass = 0, bestFail = 0;
        for (size_t j = 0; j < f; ++j) {
            double pos[kBins] = {}, neg[kBins] = {};
            const uint8_t *b = bins.data() + j * n;
            // Sums the current weights of positives and of negatives per bin of this feature.
            for (size_t i = 0; i < n; ++i)
                (windows[i].positive ? pos : neg)[b[i]] += weight[i];
            double posAbove = 0, negAbove = 0, posTotal = 0, negTotal = 0;
            for (int k = 0; k < kBins; ++k) {
                posTotal += pos[k];
                negTotal += neg[k];
            }
            // Cut k passes bins k and above. Z is real AdaBoost's normaliser; the lowest over
            // every feature and cut wins, and on a tie the first found is kept.
            for (int k = kBins - 1; k >= 1; --k) {
                posAbove += pos[k];
                negAbove += neg[k];
                const double z = std::sqrt(posAbove * negAbove) + std::sqrt((posTotal - posAbove) * (negTotal - negAbove));
                if (z < bestZ) {
                    bestZ = z;
                    bestFeature = j;
                    bestCut = k;
                    // Each side's confidence is half the log of its positive over its negative
                    // weight; the epsilon keeps an empty side finite. With 0.3 against 0.1 the
                    // confidence is 0.5 ln 3 = 0.549.
                    bestPass = 0.5 * std::log((posAbove + kEpsilon) / (negAbove + kEpsilon));
                    bestFail = 0.5 * std::log((posTotal - posAbove + kEpsilon) / (negTotal - negAbove + kEpsilon));
                }
            }
        }
        WeakLearner l = pool[bestFeature];
        const int32_t theta = thresholds[bestFeature * (kBins - 1) + size_t(bestCut - 1)];
        // Training passes a value v >= theta; for integers that is v > theta - 1, which is what is
        // stored when theta is at least 1.
        l.threshold = theta >= 1 ? theta - 1 : theta;
        // The failing confidence goes into the bias and the passing one exceeds it by the vote,
        // both x 128: pass 0.549 and fail -0.2 give a vote of lround(95.9) = 96 and add -0.2 to
        // the bias.
        l.vote = int32_t(std::lround(kScale * (bestPass - bestFail)));
        detector.learners[round] = l;
        bias += bestFail;
        const uint8_t *b = bins.data() + bestFeature * n;
        double total = 0;
        for (size_t i = 0; i < n; ++i) {
            // A positive's weight is multiplied by e^-h and a negative's by e^h, then all are
            // renormalised to sum 1.
            const double h = b[i] >= bestCut ? bestPass : bestFail;
            weight[i] *= std::exp(windows[i].positive ? -h : h);
            total += weight[i];
        }
        for (double &w : weight)
            w /= total;
    }
    // The bias is summed in doubles and rounded once, not per round.
    detector.bias = int32_t(std::lround(kScale * bias));
    // With halfRange 2 the window is 3, 3, 5, 5; trainLevel empties elements 2 and 3 to leave a
    // detector out.
    detector.window[0] = detector.window[1] = halfRange + 1;
    detector.window[2] = detector.window[3] = 2 * halfRange + 1;
    return detector;
}

}  // namespace

/* ---- all detectors ---- */

void trainRefinement(const std::vector<RefineExample> &examples, int size, uint64_t seed, int rounds, int threads,
                     std::vector<PointDetector> *detectors)
{
    // With no examples the detectors are left as they were.
    if (examples.empty())
        return;
    std::vector<IntegralImage> integrals;
    // One integral image per example, built once and read by every detector's thread.
    integrals.reserve(examples.size());
    for (const RefineExample &e : examples)
        integrals.emplace_back(*e.crop, size);
    const int halfRange = 2;
    detectors->resize(kEyeListPoints + kMouthListPoints);
    // Detector k is trained for refinedPoint(k) with its own seed, seed x 1000 + k, so the results
    // do not depend on the thread count.
    parallelFor(detectors->size(), threads, [&](size_t k) {
        const int point = refinedPoint(int(k));
        (*detectors)[k] = boostDetector(examples, integrals, point, halfRange, seed * 1000 + k, rounds);
    });
}

}  // namespace landmarktrain
