// The coarse stage: the 37/62 point sets, the appearance check on three single workers, and
// both branches of a pass with regressors that move points by known amounts.
#include "facesdk/landmark/coarse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "facesdk/base/result_codes.h"
#include "facesdk/base/testing/counting_allocator.h"
#include "facesdk/landmark/fit.h"
#include "facesdk/workers/single_worker.h"
#include "sys/threads/thread_faults.h"

namespace {

TEST(LandmarkCoarse, PointSetsCopyAndRebuild)
{
    std::mt19937 random(4);
    std::vector<int32_t> fine(124), coarse(74), rebuilt(124);
    for (int32_t &v : fine)
        v = int32_t(random() % 90000) + 2000;
    fineToCoarse(fine.data(), coarse.data());
    EXPECT_EQ(coarse[2], (fine[2] + fine[4] + fine[8] + fine[10]) / 4);   // coarse 1: mean of 1, 2, 4, 5
    EXPECT_EQ(coarse[2 * 16], fine[2 * 30]);                              // coarse 16 is fine 30
    coarseToFine(coarse.data(), rebuilt.data());
    for (int f : {0, 3, 6, 9, 12, 15, 18, 21, 24, 26, 28, 30, 32, 34, 35, 36, 38, 41, 44, 46, 47, 54, 61}) {
        EXPECT_EQ(rebuilt[2 * f], fine[2 * f]) << f;
        EXPECT_EQ(rebuilt[2 * f + 1], fine[2 * f + 1]) << f;
    }
    // F25 is the half-sum of coarse 14 and 15; F48 and F49 lie a third beyond coarse 29.
    EXPECT_EQ(rebuilt[50], (coarse[28] + coarse[30]) >> 1);
    EXPECT_EQ(rebuilt[2 * 48], coarse[58] - (coarse[58] - coarse[56]) / 3);
    EXPECT_EQ(rebuilt[2 * 49], coarse[58] + (coarse[58] - coarse[56]) / 3);
}

TEST(LandmarkCoarse, AppearanceCheckOnThreeWorkersMatchesDoubleReference)
{
    CountingAllocator counter;
    ModelPart1 *part = loadModelPart1(counter.allocator());
    ASSERT_NE(part, nullptr);
    std::mt19937 random(8);
    std::vector<int32_t> appearance(7 * 2664);
    for (int j = 0; j < 2664; ++j)
        appearance[j] = int32_t(uint32_t(random() % 1500) << 16);
    for (int j = 2664; j < 7 * 2664; ++j)
        appearance[j] = int32_t(random() % 401) - 200;
    ModelPart1 model = *part;
    model.appearance = appearance.data();
    auto space = std::make_unique<CoarseWorkspace>();
    std::memset(space.get(), 0, sizeof *space);
    for (uint16_t &f : space->features)
        f = uint16_t(random() % 3000);

    SingleWorker *workers[3] = {};
    for (SingleWorker *&w : workers)
        ASSERT_EQ(workerCreate(&w), kResultOk);
    ASSERT_EQ(appearanceCheck(workers, space.get(), model), kResultOk);
    for (SingleWorker *w : workers)
        workerJoin(w);

    double coefficient[6];
    for (int k = 0; k < 6; ++k) {
        double sum = 0;
        for (int j = 0; j < 2664; ++j)
            sum += double(appearance[(k + 1) * 2664 + j]) * (space->features[j] - (appearance[j] >> 16));
        coefficient[k] = sum / 65536;
        EXPECT_NEAR(space->coefficients[k], coefficient[k], 0.5) << k;
    }
    double total = 0;
    for (int j = 0; j < 2664; ++j) {
        double x = appearance[j] >> 16;
        for (int k = 0; k < 6; ++k)
            x += appearance[(k + 1) * 2664 + j] * double(space->coefficients[k]) / 65536;
        EXPECT_NEAR(space->reconstruction[j], x, 0.51) << j;
        EXPECT_EQ(space->residual[j], space->features[j] - space->reconstruction[j]);
        total += std::abs(space->residual[j]);
    }
    EXPECT_EQ(space->score, int32_t(total) >> 11);
    allocatorFree(counter.allocator(), part);
}

// The subset regression against its sums taken one feature and one coordinate at a time in 64
// bits: regressors of an odd number of points (coordinates past the last group of eight), an odd
// number of features and more of them than one run of 32-bit sums takes, with the extreme weights
// and features among random ones.
TEST(LandmarkCoarse, SubsetRegressionSumsAsOneFeatureAtATime)
{
    struct Case {
        uint32_t points, features;
        int32_t divisor;
        int16_t weight;      // every weight, or 0 for random ones
        uint16_t feature;    // every feature, or 0 for random ones
    };
    const Case cases[] = {{13, 936, 256, 0, 0},        {20, 1440, 16, 0, 0},        {37, 2664, 16, 0, 0},
                          {3, 301, 16, 0, 0},           {8, 576, 16, -32768, 65535}, {8, 576, 16, 32767, 65535},
                          {17, 1225, 16, -32768, 65535}};
    std::mt19937 random(11);
    for (const Case &c : cases) {
        std::vector<int32_t> pointIndices(c.points), featureIndices(c.features);
        std::vector<int16_t> weights(size_t(c.features) * c.points * 2);
        std::vector<uint16_t> features(2664);
        for (uint32_t i = 0; i < c.points; ++i)
            pointIndices[i] = int32_t((i * 7) % 37);
        for (int32_t &f : featureIndices)
            f = int32_t(random() % 2664);
        for (int16_t &w : weights)
            w = c.weight ? c.weight : int16_t(random());
        for (uint16_t &f : features)
            f = c.feature ? c.feature : uint16_t(random());
        const SubsetRegressor regressor{c.points, c.features, pointIndices.data(), featureIndices.data(),
                                        weights.data(), c.divisor};
        std::vector<int32_t> points(74), expected(74);
        for (uint32_t i = 0; i < 74; ++i)
            points[i] = expected[i] = int32_t(random() % 90000);
        for (uint32_t i = 0; i < c.points; ++i)
            for (int axis = 0; axis < 2; ++axis) {
                int64_t sum = 0;
                for (uint32_t j = 0; j < c.features; ++j)
                    sum += int64_t(weights[(size_t(j) * c.points + i) * 2 + axis]) * features[featureIndices[j]];
                expected[2 * pointIndices[i] + axis] += int32_t(sum / c.divisor / 4);
            }
        subsetRegression(regressor, features.data(), points.data());
        EXPECT_EQ(points, expected) << c.points << " points, " << c.features << " features";
    }
}

// A track whose 62 crop points are the type-1 reference, on a textured 96-pixel crop, with a
// copy of model part 1 whose appearance model, increments and per-point experts are quiet (zero)
// and whose first branch-B regressor moves every point by `pixels` in x.
struct CoarseFixture : ::testing::Test {
    CountingAllocator counter;
    LandmarkTrack track{};
    ModelPart1 *part = nullptr;
    ModelPart1 model{};
    std::vector<uint8_t> crop = std::vector<uint8_t>(96 * 96);
    std::vector<int32_t> pointIndices, featureIndices;
    std::vector<int16_t> weights;
    std::vector<int32_t> quietAppearance = std::vector<int32_t>(7 * 2664, 0);
    std::vector<int32_t> quietRegressions = std::vector<int32_t>(37 * 144, 0);
    std::vector<uint8_t> kinds = std::vector<uint8_t>(37, 1), regressed = std::vector<uint8_t>(37, 1);
    int32_t points[124];

    void SetUp() override
    {
        track.allocator = counter.allocator();
        track.face.size = 60;
        track.face.eye1X = 100;
        track.face.eye1Y = 100;
        track.face.eye2X = 140;
        track.face.eye2Y = 100;
        track.work = static_cast<LandmarkWork *>(allocatorAlloc(counter.allocator(), sizeof(LandmarkWork)));
        std::memset(track.work, 0, sizeof *track.work);
        part = loadModelPart1(counter.allocator());
        model = *part;
        model.appearance = quietAppearance.data();
        model.incrementRegressor = quietAppearance.data();
        model.experts = {kinds.data(), regressed.data(), nullptr, nullptr, nullptr, quietRegressions.data()};
        std::mt19937 random(2);
        for (uint8_t &v : crop)
            v = uint8_t(random());
        for (int i = 0; i < 124; ++i)
            points[i] = model.referenceShape[i] / 64;
        for (int i = 0; i < 37; ++i)
            pointIndices.push_back(i);
        for (int j = 0; j < 2664; ++j)
            featureIndices.push_back(j);
    }
    void setRegressor(int16_t pixels)
    {
        // Point i reads its own 72 features, which sum to 65536: 65536 x w / 16 / 4 = 1024 w.
        weights.assign(2664 * 37 * 2, 0);
        for (int j = 0; j < 2664; ++j)
            weights[(size_t(j) * 37 + j / 72) * 2] = pixels;
        model.subsets[0] = {37, 2664, pointIndices.data(), featureIndices.data(), weights.data(), 16};
        model.subsets[1].pointCount = 0;
    }
    void TearDown() override
    {
        for (SingleWorker *w : track.workers)
            EXPECT_EQ(w, nullptr);
        allocatorFree(counter.allocator(), track.work);
        allocatorFree(counter.allocator(), part);
        EXPECT_EQ(counter.liveBlocks(), 0u);
    }
};

TEST_F(CoarseFixture, BranchBMovesPointsByItsRegressors)
{
    setRegressor(3);
    ASSERT_EQ(coarseStage(&track, &model, crop.data(), points, 0), kResultOk);
    for (int f : {0, 3, 12, 24, 35, 47, 54, 61}) {
        EXPECT_NEAR(points[2 * f] - model.referenceShape[2 * f] / 64, 3 * 1024, 12) << f;
        EXPECT_NEAR(points[2 * f + 1] - model.referenceShape[2 * f + 1] / 64, 0, 12) << f;
    }
    EXPECT_EQ(track.work->coarseScore, 0);
}

TEST_F(CoarseFixture, BranchBRestoresEveryPointWhenOneLeavesTheCrop)
{
    setRegressor(60);   // 60 pixels: past 91
    ASSERT_EQ(coarseStage(&track, &model, crop.data(), points, 0), kResultOk);
    for (int f : {0, 3, 12, 24, 35, 47, 54, 61}) {
        EXPECT_NEAR(points[2 * f], model.referenceShape[2 * f] / 64, 12) << f;
        EXPECT_NEAR(points[2 * f + 1], model.referenceShape[2 * f + 1] / 64, 12) << f;
    }
}

TEST_F(CoarseFixture, BothMouthCoordinatesSelectBranchAEvenWithEyes)
{
    setRegressor(3);
    track.face.mouthX = 120;
    track.face.mouthY = 150;
    ASSERT_EQ(coarseStage(&track, &model, crop.data(), points, 1), kResultOk);
    // No regressor moved the points; the appearance score of the quiet model is the features'
    // own sum: about 37 x 65536 / 2048.
    for (int f : {0, 12, 35, 54}) {
        EXPECT_NEAR(points[2 * f], model.referenceShape[2 * f] / 64, 600) << f;
        EXPECT_NEAR(points[2 * f + 1], model.referenceShape[2 * f + 1] / 64, 600) << f;
    }
    EXPECT_NEAR(track.work->coarseScore, 37 * 65536 / 2048, 40);
}

// Every pass starts its three workers before either branch and joins them before it returns; a
// refused start ends the pass at once with -1, the workers already started destroyed and the
// points as they were, whichever branch the face would take.
TEST_F(CoarseFixture, EveryPassStartsItsThreeWorkersFirst)
{
    struct Case {
        bool mouth;       // both mouth coordinates given: the appearance branch, else the regressions
        int failStartAt;  // the thread start refused (1-based), or 0
        int result, starts;   // starts: those tried, the refused one included
        bool moved;
    };
    const Case cases[] = {
        {false, 0, kResultOk, 3, true},
        {false, 1, kResultFailed, 1, false},
        {false, 3, kResultFailed, 3, false},
        {true, 2, kResultFailed, 2, false},
    };
    setRegressor(3);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mouth " << c.mouth << ", refused start " << c.failStartAt);
        for (int i = 0; i < 124; ++i)
            points[i] = model.referenceShape[i] / 64;
        const std::vector<int32_t> before(points, points + 124);
        track.face.mouthX = track.face.mouthY = c.mouth ? 120 : 0;
        sys::ThreadFaults faults;
        faults.failStartAt = c.failStartAt;
        sys::armThreadFaults(faults);
        const int result = coarseStage(&track, &model, crop.data(), points, 1);
        const int starts = sys::threadStartsSinceArming();
        sys::disarmThreadFaults();
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(starts, c.starts);
        EXPECT_EQ(std::vector<int32_t>(points, points + 124) != before, c.moved);
        for (SingleWorker *w : track.workers)
            EXPECT_EQ(w, nullptr);
    }
}

TEST_F(CoarseFixture, WorkspaceFailureJoinsTheWorkers)
{
    const std::vector<int32_t> before(points, points + 124);
    counter.failAt = counter.allocations + 1;
    EXPECT_EQ(coarseStage(&track, &model, crop.data(), points, 0), kResultNoMemory);
    EXPECT_EQ(std::vector<int32_t>(points, points + 124), before);
}

}  // namespace
