// Stage parts of the landmark fitter: orientation classes and patch features, the per-point
// experts, the refinement by boosted detectors, and the tracking stage's cascade.
#include "facesdk/landmark/stages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "facesdk/base/result_codes.h"
#include "facesdk/base/testing/counting_allocator.h"
#include "facesdk/landmark/fit.h"

namespace {

std::vector<uint8_t> noiseCrop(int size, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> crop(size_t(size) * size);
    for (uint8_t &v : crop)
        v = uint8_t(random());
    return crop;
}

TEST(LandmarkStages, OrientationClassesSplitEachOctantAtTangentsQuarterAndHalf)
{
    // Class boundaries inside a quadrant: atan(1/4), atan(1/2), 45, and their mirrors.
    const double bounds[7] = {0, 14.04, 26.57, 45, 63.43, 75.96, 90};
    for (int k = 0; k < 24; ++k) {
        const int quadrant = k / 6, inner = k % 6;
        const double degrees = quadrant * 90 + (bounds[inner] + bounds[inner + 1]) / 2;
        const double r = degrees * M_PI / 180;
        EXPECT_EQ(orientationClass(int32_t(std::lround(1000 * std::cos(r))), int32_t(std::lround(1000 * std::sin(r)))), k)
            << degrees << " degrees";
    }
    EXPECT_EQ(orientationClass(5, 0), 0);
    EXPECT_EQ(orientationClass(0, 5), 6);
    EXPECT_EQ(orientationClass(-5, 0), 12);
    EXPECT_EQ(orientationClass(0, -5), 18);
}

// Patch features against the walk over the patch's 10 x 10 gradient positions one at a time, each
// magnitude added to its orientation class's bin in every cell that holds it: patches wholly
// inside the crop and at its edges, both bin sets, both variants, on noise, on saturated stripes
// (the largest magnitudes) and on a smooth picture.
TEST(LandmarkStages, PatchFeaturesAreTheWalkOverTheirPositions)
{
    const uint32_t uneven[8] = {0xc00003, 0xc, 0xf0, 0x300, 0x3c00, 0xc000, 0xf0000, 0x300000};
    const uint32_t even[8] = {0x7, 0x38, 0x1c0, 0xe00, 0x7000, 0x38000, 0x1c0000, 0xe00000};
    const int size = 96;
    std::vector<std::vector<uint8_t>> crops = {noiseCrop(size, 3), std::vector<uint8_t>(size_t(size) * size),
                                               std::vector<uint8_t>(size_t(size) * size)};
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            crops[1][size_t(y) * size + x] = ((x + 2 * y) / 2) % 2 ? 255 : 0;
            crops[2][size_t(y) * size + x] = uint8_t(128 + 100 * std::sin(x / 7.0) * std::cos(y / 5.0));
        }
    auto pixel = [&](const std::vector<uint8_t> &crop, int x, int y) -> int32_t {
        return x < 0 || y < 0 || x >= size || y >= size ? 0 : crop[size_t(y) * size + x];
    };
    std::mt19937 random(9);
    int walked = 0;
    for (const auto &crop : crops)
        for (int k = 0; k < 120; ++k) {
            // whole pixels 0 .. 95 (k < 8: the first and last patches wholly inside), any fraction
            int px = int(random() % size);
            if (k < 8)
                px = k % 2 ? 84 : 5;
            const int py = k < 8 ? (k / 2 % 2 ? 84 : 5) : int(random() % size);
            const int32_t x = px * 1024 + int32_t(random() % 1024), y = py * 1024 + int32_t(random() % 1024);
            const int kind = int(random() % 2);
            const bool tracking = random() % 2 != 0;
            uint32_t sums[72] = {}, total = 0;
            for (int cy = 0; cy < 3; ++cy)
                for (int cx = 0; cx < 3; ++cx)
                    for (int j = 3 * cy; j < 3 * cy + 4; ++j)
                        for (int i = 3 * cx; i < 3 * cx + 4; ++i) {
                            const int gx = px - 4 + i, gy = py - 4 + j;
                            const int32_t dx = pixel(crop, gx + 1, gy) - pixel(crop, gx - 1, gy);
                            const int32_t dy = pixel(crop, gx, gy + 1) - pixel(crop, gx, gy - 1);
                            const int32_t ax = std::abs(dx), ay = std::abs(dy);
                            const uint32_t magnitude = uint32_t(std::max(ax, ay) + std::min(ax, ay) / 2);
                            const int c = orientationClass(dx, dy);
                            int bin = 0;
                            while (!((kind == 0 ? uneven : even)[bin] & (1u << c)))
                                ++bin;
                            sums[(cy * 3 + cx) * 8 + (tracking ? 7 - bin : bin)] += magnitude;
                            total += magnitude;
                        }
            uint16_t expected[72] = {}, features[72];
            for (int f = 0; f < 72 && total > 0; ++f)
                expected[f] = uint16_t(std::min<uint64_t>(65535, (uint64_t(sums[f]) << (tracking ? 8 : 16)) / total));
            patchFeatures(crop.data(), size, x, y, kind, tracking, features);
            EXPECT_TRUE(std::equal(features, features + 72, expected))
                << "patch at (" << px << ", " << py << "), kind " << kind << (tracking ? ", tracking" : "");
            ++walked;
        }
    EXPECT_EQ(walked, 360);
}

TEST(LandmarkStages, PatchFeaturesAreNormalisedHistograms)
{
    const auto crop = noiseCrop(96, 1);
    uint16_t features[72];
    for (bool tracking : {false, true}) {
        patchFeatures(crop.data(), 96, 40 * 1024 + 300, 50 * 1024, 0, tracking, features);
        int sum = 0;
        for (uint16_t f : features)
            sum += f;
        const int target = tracking ? 256 : 65536;
        EXPECT_LE(sum, target);
        EXPECT_GE(sum, target - 72);
    }
    // A flat patch gives zeros; so does a patch outside the crop (read as 0).
    std::vector<uint8_t> flat(96 * 96, 77);
    patchFeatures(flat.data(), 96, 40 * 1024, 40 * 1024, 1, false, features);
    EXPECT_EQ(std::count(features, features + 72, 0), 72);

    // A horizontal ramp: every gradient points along +x, class 0, bin 0 of each cell; the
    // tracking variant writes the bins in reverse order.
    std::vector<uint8_t> ramp(96 * 96);
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 96; ++x)
            ramp[y * 96 + x] = uint8_t(2 * x);
    patchFeatures(ramp.data(), 96, 40 * 1024, 40 * 1024, 1, false, features);
    for (int cell = 0; cell < 9; ++cell) {
        EXPECT_EQ(features[cell * 8], 65536 / 9) << cell;
        EXPECT_EQ(features[cell * 8 + 1], 0);
    }
    patchFeatures(ramp.data(), 96, 40 * 1024, 40 * 1024, 1, true, features);
    EXPECT_EQ(features[7], 256 / 9);
    EXPECT_EQ(features[0], 0);

    // One gradient position only (a bright pixel just right of the last cell column): its
    // whole weight would be 65536, which 16 bits cannot hold; it is held at 65535.
    std::vector<uint8_t> dot(96 * 96, 0);
    dot[20 * 96 + 26] = 200;   // patch of the point (20, 20) starts at (15, 15): patch (11, 5)
    patchFeatures(dot.data(), 96, 20 * 1024, 20 * 1024, 1, false, features);
    EXPECT_EQ(features[(1 * 3 + 2) * 8 + 0], 65535);
}

// The features the slow way: every cell position's gradient from the crop (0 outside), its
// class, every bin mask tested against it, and each value divided in 64 bits.
void walkPatch(const uint8_t *crop, int size, int32_t x, int32_t y, int kind, bool tracking, uint16_t *out)
{
    static const uint32_t kMasks[2][8] = {{0xc00003, 0xc, 0xf0, 0x300, 0x3c00, 0xc000, 0xf0000, 0x300000},
                                          {0x7, 0x38, 0x1c0, 0xe00, 0x7000, 0x38000, 0x1c0000, 0xe00000}};
    auto at = [&](int px, int py) { return px < 0 || py < 0 || px >= size || py >= size ? 0 : crop[py * size + px]; };
    const int left = (x >> 10) - 5, top = (y >> 10) - 5;
    uint64_t bins[72] = {}, total = 0;
    for (int cell = 0; cell < 9; ++cell)
        for (int j = 1 + 3 * (cell / 3); j < 5 + 3 * (cell / 3); ++j)
            for (int i = 1 + 3 * (cell % 3); i < 5 + 3 * (cell % 3); ++i) {
                const int dx = at(left + i + 1, top + j) - at(left + i - 1, top + j);
                const int dy = at(left + i, top + j + 1) - at(left + i, top + j - 1);
                const int magnitude = std::max(std::abs(dx), std::abs(dy)) + std::min(std::abs(dx), std::abs(dy)) / 2;
                for (int b = 0; b < 8; ++b)
                    if (kMasks[kind == 0 ? 0 : 1][b] & (1u << orientationClass(dx, dy)))
                        bins[cell * 8 + (tracking ? 7 - b : b)] += magnitude;
                total += magnitude;
            }
    for (int k = 0; k < 72; ++k)
        out[k] = uint16_t(total ? std::min<uint64_t>(65535, bins[k] * (tracking ? 256 : 65536) / total) : 0);
}

// Bit for bit the slow way, for points all over crops of every size (patches reaching past every
// edge included), both bin sets and both variants, on noise and on smooth crops.
TEST(LandmarkStages, PatchFeaturesAreTheWalkOverTheirCells)
{
    std::mt19937 random(11);
    for (int size : {96, 128, 192, 320})
        for (bool smooth : {false, true}) {
            auto crop = noiseCrop(size, unsigned(size));
            if (smooth)
                for (int i = 0; i < size * size; ++i)
                    crop[i] = uint8_t(128 + 100 * std::sin(i % size / 9.0) * std::cos(i / size / 7.0) + crop[i] % 3);
            for (int n = 0; n < 200; ++n) {
                const int32_t x = int32_t(random() % ((size + 16) * 1024)) - 8 * 1024;
                const int32_t y = int32_t(random() % ((size + 16) * 1024)) - 8 * 1024;
                const int kind = int(random() % 3);
                const bool tracking = random() % 2 == 1;
                uint16_t fast[72], slow[72];
                patchFeatures(crop.data(), size, x, y, kind, tracking, fast);
                walkPatch(crop.data(), size, x, y, kind, tracking, slow);
                ASSERT_TRUE(std::equal(fast, fast + 72, slow)) << size << " at " << x << ", " << y << " kind " << kind;
            }
        }
}

TEST(LandmarkStages, PatchRegressionMovesByMinusTheRegressedOffsetWithinItsLimit)
{
    uint16_t features[72] = {};
    features[3] = 1024;
    features[40] = 2048;
    std::vector<int32_t> weights(144, 0);
    weights[3] = -3 * 1024;        // dx = 1024 x -3072 / 1024 = -3072: the point moves +3 px
    weights[72 + 40] = 1024;       // dy = 2048: the point moves -2 px
    int32_t point[2] = {50 * 1024, 50 * 1024};
    patchRegression(features, weights.data(), 5, point);
    EXPECT_EQ(point[0], 53 * 1024);
    EXPECT_EQ(point[1], 48 * 1024);
    weights[3] = -100 * 1024;      // far beyond the step limit of 5 pixels
    patchRegression(features, weights.data(), 5, point);
    EXPECT_EQ(point[0], 58 * 1024);
}

TEST(LandmarkStages, LocalSearchFindsTheCandidateItsWeightsPreferOnEveryCrop)
{
    for (int size : {128, 96}) {
        const auto crop = noiseCrop(size, 5);
        // Weights that favour the patch two columns right and one row above the point.
        const int32_t start[2] = {60 * 1024 + 200, 60 * 1024 + 100};
        uint16_t target[72];
        patchFeatures(crop.data(), size, start[0] + 2 * 1024, start[1] - 1024, 1, false, target);
        std::vector<int32_t> weights(72);
        for (int k = 0; k < 72; ++k)
            weights[k] = -int32_t(target[k]) / 16;
        const int64_t window = (int64_t(4 * 1024) << 32) | (4 * 1024);
        int32_t point[2] = {start[0], start[1]};
        localSearch(crop.data(), size, point, 1, weights.data(), window, 0);
        EXPECT_EQ(point[0], start[0] + 2 * 1024) << size;
        EXPECT_EQ(point[1], start[1] - 1024) << size;
        // Zero weights: every cost is 0, no cell is chosen, the point stays.
        std::vector<int32_t> zero(72, 0);
        localSearch(crop.data(), size, point, 1, zero.data(), window, 0);
        EXPECT_EQ(point[0], start[0] + 2 * 1024);
    }
}

// Experts searching through a maker read only the windows they made: on a crop holding nothing
// else (zeros elsewhere), each point goes where it goes on the whole crop. Windows of several
// sizes, one limited in width, and points near the crop's edges.
TEST(LandmarkStages, SearchingExpertsMakeEveryPixelTheyRead)
{
    static constexpr int kSize = 128, kPoints = 5;
    const auto whole = noiseCrop(kSize, 9);
    std::mt19937 random(3);
    std::vector<int32_t> records(kPoints * 72);
    for (int32_t &w : records)
        w = int32_t(random() % 2001) - 1000;
    const uint8_t searchers[kPoints] = {0, 0, 1, 0, 0};   // point 2 regresses
    const int64_t windows[kPoints - 1] = {(int64_t(3 * 1024) << 32) | (5 * 1024), (int64_t(6 * 1024) << 32) | (2 * 1024),
                                          (int64_t(4 * 1024) << 32) | (8 * 1024), (int64_t(2 * 1024) << 32) | (3 * 1024)};
    const std::vector<int32_t> regression(144, 0);
    const PointExperts experts{nullptr, searchers, nullptr, records.data(), windows, regression.data()};
    const int32_t start[2 * kPoints] = {60 * 1024 + 300, 50 * 1024 + 900, 10 * 1024, 120 * 1024,
                                        3 * 1024 + 500,  64 * 1024,       118 * 1024 + 20, 7 * 1024,
                                        70 * 1024,       124 * 1024 + 1000};
    const uint16_t features[kPoints * 72] = {};
    for (int maxHalfWidth : {0, 3}) {
        int32_t fromWhole[2 * kPoints], fromMade[2 * kPoints];
        std::copy(start, start + 2 * kPoints, fromWhole);
        std::copy(start, start + 2 * kPoints, fromMade);
        EXPECT_EQ(runPointExperts(whole.data(), kSize, fromWhole, kPoints, experts, features, 5, false, true, maxHalfWidth),
                  kResultOk);
        struct Made {
            const std::vector<uint8_t> &whole;
            std::vector<uint8_t> crop;
        } made{whole, std::vector<uint8_t>(whole.size(), 0)};
        const CropMaker maker{&made, [](void *context, int32_t x0, int32_t y0, int32_t x1, int32_t y1) -> int {
                                  auto *m = static_cast<Made *>(context);
                                  for (int32_t y = std::max(y0, 0); y < std::min(y1, kSize); ++y)
                                      for (int32_t x = std::max(x0, 0); x < std::min(x1, kSize); ++x)
                                          m->crop[size_t(y) * kSize + x] = m->whole[size_t(y) * kSize + x];
                                  return kResultOk;
                              }};
        EXPECT_EQ(runPointExperts(made.crop.data(), kSize, fromMade, kPoints, experts, features, 5, false, true,
                                  maxHalfWidth, &maker), kResultOk);
        EXPECT_TRUE(std::equal(fromWhole, fromWhole + 2 * kPoints, fromMade)) << maxHalfWidth;
        EXPECT_FALSE(std::equal(fromWhole, fromWhole + 2 * kPoints, start)) << "the searches move points";
    }
}

// A crop that is dark but for one bright pixel at (60, 60), and a mouth detector with two
// learners: A passes where the pixel is in the left half of its rectangle at the candidate
// (candidate (60, 60), vote 100), B where it lies two columns left (candidate (62, 60), vote 50).
struct RefinementFixture : ::testing::Test {
    std::vector<uint8_t> crop = std::vector<uint8_t>(128 * 128, 0);
    std::vector<PointDetector> detectors = std::vector<PointDetector>(28);
    RefinementTables tables{detectors.data(), detectors.data() + 16};
    CountingAllocator counter;
    int32_t points[124] = {};

    void SetUp() override
    {
        crop[60 * 128 + 60] = 255;
        PointDetector &d = detectors[16];   // mouth list entry 0: point 32
        d.learners[0] = {4, 4, 2, 1, 1, {}, 0, 100};
        d.learners[1] = {2, 4, 2, 1, 1, {}, 0, 50};
    }
    void setWindow(int e, int f, int w, int h) { detectors[16].window[0] = e, detectors[16].window[1] = f, detectors[16].window[2] = w, detectors[16].window[3] = h; }
};

TEST_F(RefinementFixture, WindowOfSixAveragesFiveColumnsAndOfFiveThree)
{
    points[64] = 60 * 1024 + 300;   // point 32
    points[65] = 60 * 1024 + 200;
    setWindow(2, 2, 5, 5);
    ASSERT_EQ(refinePoints(crop.data(), 128, points, false, true, counter.allocator(), &tables), kResultOk);
    EXPECT_EQ(points[64], 61 * 1024);   // best candidate (60, 60), plus one pixel
    EXPECT_EQ(points[65], 61 * 1024);

    points[64] = 60 * 1024 + 300;
    points[65] = 60 * 1024 + 200;
    setWindow(2, 2, 6, 5);
    ASSERT_EQ(refinePoints(crop.data(), 128, points, false, true, counter.allocator(), &tables), kResultOk);
    // (100 x 60 + 50 x 62) / 150 = 60.67 pixels, plus one pixel.
    EXPECT_EQ(points[64], (9100 * 32 / 150) * 32 + 1024);
    EXPECT_EQ(points[65], 61 * 1024);
    EXPECT_EQ(counter.liveBlocks(), 0u);
}

// Given the pixels its windows read, the refinement moves the point as over the whole crop and
// keeps the integral image of those pixels alone.
TEST_F(RefinementFixture, WithinItsWindowsMovesAsOverTheWholeCropAndSumsOnlyThem)
{
    setWindow(2, 2, 6, 5);
    const int32_t start[2] = {60 * 1024 + 300, 60 * 1024 + 200};
    int32_t whole[124] = {};
    std::copy(start, start + 2, whole + 64);   // point 32
    ASSERT_EQ(refinePoints(crop.data(), 128, whole, false, true, counter.allocator(), &tables), kResultOk);
    ASSERT_NE(whole[64], start[0]);
    const int32_t within[4] = {48, 50, 72, 70};   // holds every window of point 32
    std::copy(start, start + 2, points + 64);
    CountingAllocator windowed;
    ASSERT_EQ(refinePoints(crop.data(), 128, points, false, true, windowed.allocator(), &tables, within), kResultOk);
    EXPECT_EQ(points[64], whole[64]);
    EXPECT_EQ(points[65], whole[65]);
    EXPECT_EQ(windowed.largest, (72 - 48 + 1) * (70 - 50 + 1) * sizeof(uint32_t));
    EXPECT_EQ(windowed.liveBlocks(), 0u);
}

TEST_F(RefinementFixture, NeutralDetectorsAndBadArguments)
{
    points[64] = 60 * 1024 + 300;
    points[65] = 60 * 1024 + 200;
    // The eye list only: the mouth detector is not consulted.
    setWindow(2, 2, 5, 5);
    ASSERT_EQ(refinePoints(crop.data(), 128, points, true, false, counter.allocator(), &tables), kResultOk);
    EXPECT_EQ(points[64], 60 * 1024 + 300);
    // Detectors whose learners are all of no type score every candidate alike: the point stays.
    std::vector<PointDetector> neutral(28);
    for (PointDetector &d : neutral) {
        d.window[0] = d.window[1] = 2;
        d.window[2] = d.window[3] = 5;
    }
    const RefinementTables quiet{neutral.data(), neutral.data() + 16};
    ASSERT_EQ(refinePoints(crop.data(), 128, points, true, true, counter.allocator(), &quiet), kResultOk);
    EXPECT_EQ(points[64], 60 * 1024 + 300);
    EXPECT_EQ(refinePoints(crop.data(), 100, points, true, true, counter.allocator()), kResultBadArgument);
    EXPECT_EQ(refinePoints(nullptr, 128, points, true, true, counter.allocator()), kResultBadArgument);
    counter.failAt = counter.allocations + 1;
    setWindow(2, 2, 5, 5);
    EXPECT_EQ(refinePoints(crop.data(), 128, points, false, true, counter.allocator(), &tables), kResultNoMemory);
    EXPECT_EQ(points[64], 60 * 1024 + 300);
}

// Detectors of random learners: every type (0 and 5 are no type: skipped), thresholds of both
// signs, rectangles of 1 to 9 pixels up to 9 pixels into windows of 7 x 7 candidates. Every
// other detector also has rectangles of up to 13 x 13 pixels and thresholds of any size, which
// the refinement cannot score four windows at a time.
std::vector<PointDetector> randomDetectors(std::mt19937 &random)
{
    std::vector<PointDetector> detectors(28);
    for (PointDetector &d : detectors) {
        const bool large = (&d - detectors.data()) % 2 == 1;
        for (WeakLearner &l : d.learners) {
            l.type = uint8_t(random() % 6);
            l.width = uint16_t(1 + random() % (large ? 13 : 9));
            l.height = uint16_t(1 + random() % (large ? 13 : 9));
            l.x = uint16_t(random() % 10);
            l.y = uint16_t(random() % 10);
            // thresholds at whole contrasts meet a contrast exactly where a rectangle's part is dark
            const int32_t exact[] = {-65536, -32769, -32768, -1, 0, 32767, 32768, 65535};
            l.threshold = large && random() % 4 == 0 ? int32_t(random())
                          : random() % 4 == 0       ? exact[random() % 8]
                                                    : int32_t(random() % 20001) - 10000;
            l.vote = int32_t(random() % 200) - 100;
        }
        d.bias = int32_t(random() % 100);
        d.window[0] = d.window[1] = 3;
        d.window[2] = d.window[3] = 7;
    }
    return detectors;
}

// The refinement's rules worked out pixel by pixel on a size x size crop.
struct ReferenceRefinement {
    const std::vector<uint8_t> &crop;
    int size;

    int64_t sum(int x, int y, int w, int h) const
    {
        int64_t t = 0;
        for (int v = y; v < y + h; ++v)
            for (int u = x; u < x + w; ++u)
                t += crop[size_t(v) * size + u];
        return t;
    }

    // The window's score: the bias and the votes of the learners whose contrast over the
    // rectangle's sum reaches their threshold; learners reaching the crop's last row or column,
    // or over a rectangle summing to 0, are skipped.
    int64_t score(const PointDetector &d, int wx, int wy) const
    {
        int64_t s = d.bias;
        for (const WeakLearner &l : d.learners) {
            const int x = wx + l.x, y = wy + l.y, w = l.width, h = l.height;
            if (l.type < 1 || l.type > 4 || x + w - 1 >= size - 1 || y + h - 1 >= size - 1)
                continue;
            const int64_t t = sum(x, y, w, h);
            if (t == 0)
                continue;
            int64_t diff = 0;
            if (l.type == 1)
                diff = sum(x, y, w / 2, h) - sum(x + w / 2, y, w - w / 2, h);
            else if (l.type == 2)
                diff = sum(x, y, w, h / 2) - sum(x, y + h / 2, w, h - h / 2);
            else if (l.type == 3)
                diff = sum(x, y, w / 2, h / 2) + sum(x + w / 2, y + h / 2, w - w / 2, h - h / 2) -
                       sum(x + w / 2, y, w - w / 2, h / 2) - sum(x, y + h / 2, w / 2, h - h / 2);
            else
                diff = 2 * sum(x + w / 3, y, w - 2 * (w / 3), h) - (t - sum(x + w / 3, y, w - 2 * (w / 3), h));
            if (diff * 32768 >= t * (l.threshold >= 0 ? l.threshold + 1 : l.threshold))
                s += l.vote;
        }
        return s;
    }

    // The point (1/1024 pixel) moved to the score-weighted mean of the best candidate's
    // neighbours plus one pixel, each coordinate only where it moves to another pixel; the 7 x 7
    // candidates (6 x 6 on the 128 crop) start 3 pixels up and left of the point, windows 4
    // pixels further, and candidates whose window starts outside the crop are left out.
    void refine(const PointDetector &d, int32_t *point) const
    {
        const int px = (point[0] + 512) >> 10, py = (point[1] + 512) >> 10;
        const int side = size == 128 ? 6 : 7;
        int64_t scores[7][7];
        bool seen[7][7] = {};
        int64_t high = INT64_MIN, low = INT64_MAX;
        int bx = -1, by = -1;
        for (int j = 0; j < side; ++j)
            for (int i = 0; i < side; ++i) {
                const int wx = px - 3 + i - 4, wy = py - 3 + j - 4;
                if (wx < 0 || wy < 0 || wx >= size || wy >= size)
                    continue;
                scores[j][i] = score(d, wx, wy);
                seen[j][i] = true;
                if (scores[j][i] >= high)
                    high = scores[j][i], bx = i, by = j;
                low = std::min(low, scores[j][i]);
            }
        if (bx < 0)
            return;
        int64_t total = 0, sx = 0, sy = 0;
        for (int j = std::max(0, by - 1); j <= std::min(side - 1, by + 1); ++j)
            for (int i = std::max(0, bx - 2); i <= std::min(side - 1, bx + 2); ++i)
                if (seen[j][i]) {
                    total += scores[j][i] - low;
                    sx += (scores[j][i] - low) * (px - 3 + i);
                    sy += (scores[j][i] - low) * (py - 3 + j);
                }
        if (total == 0)
            return;
        const int32_t mx = int32_t((sx * 32 / total) * 32) + 1024, my = int32_t((sy * 32 / total) * 32) + 1024;
        if ((mx >> 10) != (point[0] >> 10))
            point[0] = mx;
        if ((my >> 10) != (point[1] >> 10))
            point[1] = my;
    }
};

// The refinement against its rules worked out pixel by pixel: every learner type, thresholds of
// both signs, learners reaching the crop's last row or column (skipped), candidates whose window
// starts outside the crop, on every crop size.
TEST(LandmarkStages, RefinementScoresAreTheRulesOverThePixels)
{
    std::mt19937 random(21);
    for (int size : {128, 192, 320}) {
        auto crop = noiseCrop(size, unsigned(size) + 1);
        for (int i = 0; i < size * size; i += 7)
            crop[size_t(i)] = 0;   // some rectangles sum to 0 and are skipped
        for (int k = 0; k < size * size / 40; ++k) {   // and some halves and quadrants
            const int x = int(random() % unsigned(size - 6)), y = int(random() % unsigned(size - 6));
            for (int v = y; v < y + 6; ++v)
                std::fill(crop.begin() + v * size + x, crop.begin() + v * size + x + 6, uint8_t(0));
        }
        const std::vector<PointDetector> detectors = randomDetectors(random);
        const RefinementTables tables{detectors.data(), detectors.data() + 16};
        const ReferenceRefinement reference{crop, size};
        for (int trial = 0; trial < 4; ++trial) {
            int32_t points[124] = {};
            for (int i = 0; i < 124; ++i)
                points[i] = int32_t(random() % ((size_t(size) - 2) * 1024)) + 512;
            points[2 * 32] = 2 * 1024 + 100;   // a mouth point whose windows start outside
            int32_t expected[124];
            std::copy(points, points + 124, expected);
            for (int k = 0; k < 28; ++k)
                reference.refine(detectors[size_t(k)], expected + 2 * (k < 16 ? kEyeListIndices[k] : 32 + k - 16));
            CountingAllocator counter;
            ASSERT_EQ(refinePoints(crop.data(), size, points, true, true, counter.allocator(), &tables), kResultOk);
            for (int i = 0; i < 124; ++i)
                ASSERT_EQ(points[i], expected[i]) << size << " coordinate " << i;
        }
    }
}

TEST(LandmarkStages, TrackingCascadeMovesByItsBiasesAndUndoesStepsThatLeaveTheCrop)
{
    CountingAllocator counter;
    ModelPart2 *part = loadModelPart2(counter.allocator());
    ASSERT_NE(part, nullptr);
    ModelPart2 model = *part;
    // No weights: the steps move by their biases alone, and the score is the same everywhere.
    const std::vector<int16_t> noWeights(47 * 2 * 3384, 0), noScore(3384, 0);
    model.trackWeights[0] = model.trackWeights[1] = noWeights.data();
    model.scoreWeights = noScore.data();
    model.scoreBias = 0;
    std::vector<int16_t> biases1(94, 0), biases2(94, 0);
    for (int i = 0; i < 47; ++i)
        biases1[2 * i] = -2048;             // step 1: every point 2 pixels left
    model.trackBiases[0] = biases1.data();
    model.trackBiases[1] = biases2.data();
    LandmarkTrack track{};
    track.allocator = counter.allocator();
    const auto crop = noiseCrop(128, 3);
    int32_t points[124] = {};
    ASSERT_EQ(trackingStage(&track, &model, crop.data(), points, 0), kResultOk);
    for (int i = 0; i < 47; ++i) {
        EXPECT_EQ(points[2 * i], model.shape.mean[i] / 64 - 2048) << i;
        EXPECT_EQ(points[2 * i + 1], model.shape.mean[62 + i] / 64) << i;
    }
    // A second step that drives point 3 (the outer brow end, nearest the left edge) to 4
    // pixels from the edge is undone: every point stays where the first step put it.
    const int32_t push = 4 * 1024 - (model.shape.mean[3] / 64 - 2048);
    ASSERT_GE(push, -32768);
    biases2[6] = int16_t(push);
    biases2[8] = 1024;
    ASSERT_EQ(trackingStage(&track, &model, crop.data(), points, 0), kResultOk);
    EXPECT_EQ(points[6], model.shape.mean[3] / 64 - 2048);
    EXPECT_EQ(points[8], model.shape.mean[4] / 64 - 2048);
    allocatorFree(counter.allocator(), part);
    EXPECT_EQ(counter.liveBlocks(), 0u);
}

}  // namespace
