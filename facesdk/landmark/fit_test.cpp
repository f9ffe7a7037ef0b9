// Landmark fitting geometry: integer trigonometry, the initial shape with and without eyes and
// pose hints, normalised crops of every stage type and their way back, and the fit states.
#include "facesdk/landmark/fit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "facesdk/base/result_codes.h"
#include "facesdk/base/testing/counting_allocator.h"
#include "facesdk/landmark/coarse.h"
#include "facesdk/landmark/source.h"
#include "facesdk/landmark/stages.h"

namespace {

TEST(LandmarkFit, IntegerTrigonometryFollowsTheDoubleFunctions)
{
    EXPECT_EQ(landmarkCos(0), 65536);
    EXPECT_EQ(landmarkCos(5760), 46340);   // 45 degrees
    EXPECT_EQ(landmarkCos(11520), 0);
    EXPECT_EQ(landmarkCos(23040), -65536);
    EXPECT_EQ(landmarkSin(11520), 65536);
    EXPECT_EQ(landmarkAtan2(0, 0), 0);
    for (int angle = -46080; angle < 2 * 46080; angle += 977) {
        const double radians = angle / 128.0 * M_PI / 180;
        EXPECT_NEAR(landmarkCos(angle), 65536 * std::cos(radians), 3) << angle;
        EXPECT_NEAR(landmarkSin(angle), 65536 * std::sin(radians), 3) << angle;
    }
    for (int degrees = 0; degrees < 360; degrees += 7) {
        const double radians = degrees * M_PI / 180;
        const int32_t dx = int32_t(std::lround(1500 * std::cos(radians)));
        const int32_t dy = int32_t(std::lround(1500 * std::sin(radians)));
        const int32_t angle = landmarkAtan2(dy, dx);
        EXPECT_GE(angle, 0);
        EXPECT_LT(angle, 46080);
        double difference = std::fabs(angle - degrees * 128.0);
        difference = std::min(difference, 46080 - difference);
        EXPECT_LT(difference, 0.6 * 128) << degrees << " degrees";
    }
}

// A track with its own allocator and a face copy.
struct TrackFixture : ::testing::Test {
    CountingAllocator counter;
    LandmarkTrack track{};
    ModelPart1 *part1 = nullptr;
    void SetUp() override
    {
        track.allocator = counter.allocator();
        track.face.size = 60;
        part1 = loadModelPart1(counter.allocator());
        ASSERT_NE(part1, nullptr);
    }
    void TearDown() override
    {
        allocatorFree(counter.allocator(), track.work);
        allocatorFree(counter.allocator(), part1);
        EXPECT_EQ(counter.liveBlocks(), 0u);
    }
    void setEyes(int32_t x1, int32_t y1, int32_t x2, int32_t y2)
    {
        track.face.eye1X = x1;
        track.face.eye1Y = y1;
        track.face.eye2X = x2;
        track.face.eye2Y = y2;
    }
    // Fitted eye centre in pixels (doubles).
    void centre(int first, int count, double *x, double *y)
    {
        *x = *y = 0;
        for (int i = first; i < first + count; ++i) {
            *x += track.work->image[2 * i] / 1024.0 / count;
            *y += track.work->image[2 * i + 1] / 1024.0 / count;
        }
    }
};

TEST_F(TrackFixture, InitialShapeFromEyesFollowsTheEyeLine)
{
    for (double degrees : {0.0, 30.0, -60.0, 150.0}) {
        const double a = degrees * M_PI / 180;
        const double m = 80;
        setEyes(300, 300, int32_t(std::lround(300 + m * std::cos(a))), int32_t(std::lround(300 + m * std::sin(a))));
        ASSERT_EQ(initialShape(&track, part1, 220, 1), kResultOk);
        applyPose(track.work);
        EXPECT_NEAR(track.face.roll, degrees, 1) << degrees;
        const int32_t dx = track.face.eye2X - 300, dy = track.face.eye2Y - 300;
        EXPECT_EQ(track.face.width, 220 * int32_t(std::sqrt(double(dx * dx + dy * dy))) / 100);
        double e1x, e1y, e2x, e2y, mx, my;
        centre(12, 6, &e1x, &e1y);
        centre(18, 6, &e2x, &e2y);
        centre(32, 12, &mx, &my);
        // Anchored scale: the model's eyes land on the given ones within a few percent.
        EXPECT_NEAR(e1x, track.face.eye1X, 3) << degrees;
        EXPECT_NEAR(e1y, track.face.eye1Y, 3) << degrees;
        EXPECT_NEAR(e2x, track.face.eye2X, 3) << degrees;
        EXPECT_NEAR(e2y, track.face.eye2Y, 3) << degrees;
        // The mouth lies about 1.11 eye distances off the eye line, towards the face's "down".
        const double midX = (e1x + e2x) / 2, midY = (e1y + e2y) / 2;
        EXPECT_NEAR(-(mx - midX) * std::sin(a) + (my - midY) * std::cos(a), 1.113 * m, 6) << degrees;
        // Point 25 is the midpoint of 24 and 26 after the pose.
        EXPECT_EQ(track.work->image[50], (track.work->image[48] + track.work->image[52]) / 2);
    }
    // Eyes 21 pixels apart: 102, and the shape is still placed.
    setEyes(100, 100, 121, 100);
    EXPECT_EQ(initialShape(&track, part1, 220, 0), kResultFitRejected);
    EXPECT_NE(track.work->pose.scaleX, 0);
    setEyes(100, 100, 122, 100);
    EXPECT_EQ(initialShape(&track, part1, 220, 0), kResultOk);
}

// Eyes 22 to 80 pixels apart near the angles where the crop's quarter turn changes: the eye
// line's angle stays within 0.3 degree of the true one, and the roll (whole degrees, which
// chooses the turn) is the true one's wherever the true angle is not within that of a whole
// degree.
TEST_F(TrackFixture, EyeLineAngleIsExactEnoughForTheQuarterTurn)
{
    double worst = 0;
    for (double distance : {22.0, 23.5, 29.0, 40.0, 41.5, 57.0, 80.0})
        for (double centre : {45.0, 135.0, -45.0, -135.0})
            for (double offset = -3; offset <= 3; offset += 0.125) {
                const double a = (centre + offset) * M_PI / 180;
                const int32_t dx = int32_t(std::lround(distance * std::cos(a)));
                const int32_t dy = int32_t(std::lround(distance * std::sin(a)));
                setEyes(500, 500, 500 + dx, 500 + dy);
                ASSERT_GE(initialShape(&track, part1, 220, 0), 0);
                double truth = std::atan2(dy, dx) * 180 / M_PI;
                if (truth < 0)
                    truth += 360;
                double error = std::fabs(track.work->pose.angle / 128.0 - truth);
                error = std::min(error, 360 - error);
                worst = std::max(worst, error);
                const double fraction = truth - std::floor(truth);
                if (fraction > 0.3 && fraction < 0.7) {
                    const int32_t roll = int32_t(std::floor(truth));
                    EXPECT_EQ(track.face.roll, roll > 180 ? roll - 360 : roll) << dx << " " << dy;
                }
            }
    EXPECT_LT(worst, 0.3);
}

TEST_F(TrackFixture, InitialShapeWithoutEyesUsesTheBoxAndRoll)
{
    track.face.x = 100;
    track.face.y = 50;
    track.face.width = 176;
    track.face.height = 176;
    track.face.roll = -90;
    ASSERT_EQ(initialShape(&track, part1, 220, 0), kResultFitRejected);
    EXPECT_EQ(track.work->pose.angle, 46080 - 90 * 128);
    EXPECT_EQ(track.work->pose.centreX, (100 + 88) * 1024);
    // h = 176 x 100 / 220 x 73400 / 65536 = 89 pixels below the top, then 10/1024 of it more.
    EXPECT_EQ(track.work->pose.centreY, (50 + 89) * 1024 + 890);
    const int32_t scaleWithoutHint = track.work->pose.scaleY;
    track.hintA = 5;
    ASSERT_EQ(initialShape(&track, part1, 220, 0), kResultFitRejected);
    EXPECT_EQ(track.work->pose.centreY, (50 + 89) * 1024);
    EXPECT_LT(track.work->pose.scaleY, scaleWithoutHint);   // 73400 instead of 74056
}

TEST_F(TrackFixture, PoseHintsDeformTheMeanShape)
{
    // A model whose deformation A widens the mouth and B lifts the brows.
    std::vector<int32_t> deformA(124, 0), deformB(124, 0);
    for (int i = 32; i < 44; ++i)
        deformA[2 * i] = part1->meanShape[2 * i] / 10;
    for (int i = 0; i < 12; ++i)
        deformB[2 * i + 1] = 300;
    ModelPart1 model = *part1;
    model.deformationA = deformA.data();
    model.deformationB = deformB.data();
    setEyes(200, 200, 280, 200);
    track.face.mouthX = 240;
    track.face.mouthY = 290;

    ASSERT_EQ(initialShape(&track, &model, 220, 0), kResultOk);
    EXPECT_EQ(std::memcmp(track.work->model, part1->meanShape, sizeof track.work->model), 0);
    const int32_t plainScaleY = track.work->pose.scaleY;
    const int32_t plainCentreY = track.work->pose.centreY;

    track.hintA = 10;
    track.hintB = 20;
    ASSERT_EQ(initialShape(&track, &model, 220, 0), kResultOk);
    for (int i = 0; i < 124; ++i)
        EXPECT_EQ(track.work->model[i], part1->meanShape[i] + deformA[i] * 10 / 10 - deformB[i] * 20 / 10) << i;
    // The deformed shape is measured again (the brows do not move the eyes, so only the mouth
    // width changed and the eye-to-mouth distance stays): same scales, but no extra drop.
    EXPECT_EQ(track.work->pose.scaleY, plainScaleY);
    EXPECT_EQ(track.work->pose.centreY, plainCentreY - 90 * 10);
    // Anchored with hint A: 990 instead of 1000 in the y scale.
    ASSERT_EQ(initialShape(&track, &model, 220, 1), kResultOk);
    const int32_t hinted = track.work->pose.scaleY;
    track.hintA = 0;
    track.hintB = 0;
    ASSERT_EQ(initialShape(&track, &model, 220, 1), kResultOk);
    EXPECT_NEAR(double(hinted) / track.work->pose.scaleY, 0.99, 0.002);
}

// A picture with a bright 13 x 13 block at a known place and a mean shape placed over it.
// A stage on its whole crop, and on the crop made tile by tile where it reads it; the stages
// read at most the given share of their crops (in 1/16).
struct MadeLevel {
    int type;
    int size;
    CropStage whole;
    MadeCropStage made;
    size_t mostReadSixteenths;
};

struct CropFixture : TrackFixture {
    std::vector<uint8_t> pixels;
    EngineImage image{};
    CropSource source{};
    ModelPart2 *part2 = nullptr;
    ModelPart3 *part3 = nullptr;
    ModelPart4 *part4 = nullptr;
    const int32_t *references[5] = {};  // each crop type's reference shape, by type
    void TearDown() override
    {
        releaseCropSource(&source);
        for (void *part : {static_cast<void *>(part2), static_cast<void *>(part3), static_cast<void *>(part4)})
            if (part)
                allocatorFree(counter.allocator(), part);
        TrackFixture::TearDown();
    }
    // Loads model parts 2 to 4 for the reference shapes of every crop type.
    void loadReferences()
    {
        part2 = loadModelPart2(counter.allocator());
        part3 = loadModelPart3(counter.allocator());
        part4 = loadModelPart4(counter.allocator());
        ASSERT_TRUE(part2 && part3 && part4);
        const int32_t *shapes[5] = {nullptr, part1->referenceShape, part2->referenceShape,
                                    part3->referenceShape, part4->referenceShape};
        std::copy(shapes, shapes + 5, references);
    }
    // A face on an 800-pixel picture with noise: its mark, its eyes, the initial shape posed, and
    // its roll.
    struct FaceCase {
        int markX, markY;
        int32_t x1, y1, x2, y2, roll;
    };
    void placeFace(const FaceCase &c, std::mt19937 &random)
    {
        makePicture(800, c.markX, c.markY);
        for (uint8_t &p : pixels)
            p = uint8_t(p + random() % 40);
        setEyes(c.x1, c.y1, c.x2, c.y2);
        ASSERT_EQ(initialShape(&track, part1, 220, 0), kResultOk);
        applyPose(track.work);
        track.face.roll = c.roll;
    }
    void makePicture(int side, int markX, int markY)
    {
        pixels.assign(size_t(side) * side, 30);
        for (int y = markY - 6; y <= markY + 6; ++y)
            for (int x = markX - 6; x <= markX + 6; ++x)
                pixels[size_t(y) * side + x] = 250;
        image.format = kFormatGrey8;
        image.width = side;
        image.height = side;
        image.planes[0] = {side, 0, pixels.data()};
        releaseCropSource(&source);
        source = cropSourceOf(&image, counter.allocator());
    }
    // Marks the crop's pixels [x0, x1) x [y0, y1), clipped to it, as read.
    static void markRead(std::vector<uint8_t> &read, int size, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
    {
        for (int y = std::max(y0, 0); y < std::min(y1, size); ++y)
            for (int x = std::max(x0, 0); x < std::min(x1, size); ++x)
                read[size_t(y) * size + x] = 1;
    }
    // Forty parts of the track's level-4 crop asked for at random, some reaching past the crop's
    // edges: each is the whole crop's.
    void expectRandomPartsAreTheWholeCrop(const std::vector<uint8_t> &whole, std::mt19937 &random, int32_t roll)
    {
        constexpr int kSize = 320;
        std::vector<uint8_t> made(whole.size(), 0), read(whole.size(), 0);
        int32_t madePoints[124];
        CropTransform madeTransform;
        PartialCrop partial;
        ASSERT_EQ(beginPartialCrop(&track, &source, kSize, made.data(), madePoints, &madeTransform, references[4],
                                   kStageLevel4, &partial), kResultOk);
        for (int k = 0; k < 40; ++k) {
            const int32_t x0 = int32_t(random() % 360) - 20, y0 = int32_t(random() % 360) - 20;
            const int32_t x1 = x0 + 1 + int32_t(random() % 30), y1 = y0 + 1 + int32_t(random() % 30);
            ASSERT_EQ(makePartialCrop(&partial, x0, y0, x1, y1), kResultOk);
            markRead(read, kSize, x0, y0, x1, y1);
        }
        endPartialCrop(&partial);
        size_t differing = 0;
        for (size_t i = 0; i < whole.size(); ++i)
            differing += read[i] && made[i] != whole[i];
        EXPECT_EQ(differing, 0u) << "roll " << roll;
    }
    bool expectMadeStageIsTheWholeStage(const MadeLevel &level, std::mt19937 &random, int roll);
    // The level-4 stage's run with each of its allocations failing in turn: -3, and the points
    // stay; more than three allocations are tried. Each run starts without the source's kept
    // blocks, as the first stage of a source does.
    void expectEachFailedAllocationFailsTheLevelFourRun()
    {
        const int32_t before = track.work->image[0];
        int failures = 0;
        for (int failAt = 1;; ++failAt) {
            for (KeptBlock &block : source.kept) {
                allocatorFree(counter.allocator(), block.bytes);
                block = {};
            }
            counter.failAt = counter.allocations + failAt;
            const int result = runMadeStageDriver(&track, &source, kStageLevel4, part4, references[4], fineStage4Made, 0);
            counter.failAt = 0;
            if (result == kResultOk)
                break;
            ASSERT_EQ(result, kResultNoMemory);
            EXPECT_EQ(track.work->image[0], before);
            ++failures;
        }
        EXPECT_GT(failures, 3);
    }
};

TEST_F(CropFixture, CropsOfEveryTypeMapPointsAndPixelsAlike)
{
    makePicture(800, 400, 380);
    setEyes(330, 350, 470, 350);   // shape span about 260 pixels: every type crops
    ASSERT_EQ(initialShape(&track, part1, 220, 0), kResultOk);
    applyPose(track.work);
    // Put point 30 on the bright mark.
    track.work->image[60] = 400 * 1024;
    track.work->image[61] = 380 * 1024;
    const std::vector<int32_t> original(track.work->image, track.work->image + 124);
    ASSERT_NO_FATAL_FAILURE(loadReferences());
    for (int type = 1; type <= 4; ++type) {
        const int size = cropSizeOf(type);
        std::vector<uint8_t> crop(size_t(size) * size);
        int32_t points[124];
        CropTransform transform;
        ASSERT_EQ(normalisedCrop(&track, &source, size, crop.data(), points, &transform, references[type], type), kResultOk) << type;
        EXPECT_GT(transform.scale, 1024) << type;
        // The crop point of the mark sits on the bright pixels of the crop.
        const int cx = points[60] >> 10, cy = points[61] >> 10;
        int brightest = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                brightest = std::max<int>(brightest, crop[size_t(cy + dy) * size + cx + dx]);
        EXPECT_GT(brightest, 150) << type;
        // The normalised points lie close to the reference shape.
        double error = 0;
        for (int i = 0; i < 62; ++i)
            error += std::hypot(points[2 * i] - references[type][2 * i] / 64.0, points[2 * i + 1] - references[type][2 * i + 1] / 64.0);
        EXPECT_LT(error / 62 / 1024, 0.05 * size) << type;
        // And they map back onto the image points.
        cropBackMap(&track, points, transform, size);
        for (int i = 0; i < 124; ++i)
            EXPECT_NEAR(track.work->image[i], original[i], 1024 * transform.scale / 1024.0 / 64 + 8) << type << " " << i;
        std::memcpy(track.work->image, original.data(), sizeof(int32_t) * 124);
    }
    int32_t points[124];
    CropTransform transform;
    EXPECT_EQ(normalisedCrop(&track, &source, 96, nullptr, points, &transform, references[1], 5), kResultUnsupported);
}

// Every crop pixel is the square's bilinear sample at the similarity's inverse, each coordinate
// the exact quotient truncated toward zero and taken back through the quarter turn, with the
// square's outside read as 0: the crops of every type, turned or not, with the face near the
// picture's corner and at its middle, against that walk done one pixel at a time in 64 bits.
TEST_F(CropFixture, CropPixelsAreTheSquaresSamplesAtTheExactInverse)
{
    std::mt19937 random(7);
    const FaceCase cases[] = {{400, 380, 330, 350, 470, 350, 0},  {400, 380, 330, 350, 470, 370, 60},
                 {400, 380, 330, 350, 470, 330, 100}, {400, 380, 330, 350, 470, 340, -100},
                 {400, 380, 330, 350, 470, 352, 170}, {120, 110, 60, 90, 190, 100, 20}};
    ASSERT_NO_FATAL_FAILURE(loadReferences());
    for (const auto &c : cases) {
        ASSERT_NO_FATAL_FAILURE(placeFace(c, random));
        for (int type = 1; type <= 4; ++type) {
            const int size = cropSizeOf(type);
            std::vector<uint8_t> crop(size_t(size) * size), square(crop.size());
            int32_t points[124];
            CropTransform t;
            ASSERT_EQ(normalisedCrop(&track, &source, size, crop.data(), points, &t, references[type], type), kResultOk);
            ASSERT_GT(t.scale, 1024);
            // The square: a side the shrink steps through by the transform's scale (sides with the
            // same step make the same crop), from the pixel whose footprint's middle is the origin.
            int side = int(int64_t(t.scale) * size / 1024) - 2;
            while (shrinkStepQ10(side, size) < t.scale)
                ++side;
            ASSERT_EQ(shrinkStepQ10(side, size), t.scale);
            const int32_t firstMiddle = (t.scale - 1024) / 2;
            ASSERT_EQ((t.originX - firstMiddle) % 1024, 0);
            ASSERT_EQ(shrinkSquare(&source, (t.originX - firstMiddle) / 1024, (t.originY - firstMiddle) / 1024, side,
                                   square.data(), size), kResultOk);
            const int64_t a = t.a, b = t.b, det = std::max<int64_t>(1, a * a + b * b), last = int64_t(size - 1) * 1024;
            auto at = [&](int64_t x, int64_t y) -> int64_t {
                return x < 0 || y < 0 || x >= size || y >= size ? 0 : square[size_t(y * size + x)];
            };
            int differing = 0;
            for (int v = 0; v < size; ++v)
                for (int u = 0; u < size; ++u) {
                    const int64_t dy = int64_t(v) * 1024 - t.ty;
                    const int64_t qx = ((b * dy - a * t.tx) * 1024 + int64_t(u) * a * 1024 * 1024) / det;
                    const int64_t qy = ((a * dy + b * t.tx) * 1024 - int64_t(u) * b * 1024 * 1024) / det;
                    int64_t x = qx, y = qy;
                    if (t.quadrant == 1)
                        x = last - qy, y = qx;
                    else if (t.quadrant == -1)
                        x = qy, y = last - qx;
                    else if (t.quadrant == 2)
                        x = last - qx, y = last - qy;
                    const int64_t x0 = x >> 10, y0 = y >> 10, fx = x & 1023, fy = y & 1023;
                    const int64_t top = at(x0, y0) * (1024 - fx) + at(x0 + 1, y0) * fx;
                    const int64_t bottom = at(x0, y0 + 1) * (1024 - fx) + at(x0 + 1, y0 + 1) * fx;
                    differing += crop[size_t(v) * size + u] != uint8_t((top * (1024 - fy) + bottom * fy + (1 << 19)) >> 20);
                }
            EXPECT_EQ(differing, 0) << "type " << type << ", roll " << c.roll;
        }
    }
}

// The level's crop made tile by tile where its stage reads it: every pixel the stage asks for is
// the whole crop's, the stage reads nowhere else (the whole crop with every other pixel scrambled
// gives the same points), and its points are those of the stage on the whole crop. Answers
// whether the crop's square was shrunk from a halved copy.
bool CropFixture::expectMadeStageIsTheWholeStage(const MadeLevel &level, std::mt19937 &random, int roll)
{
    const int size = level.size;
    const void *parts[5] = {nullptr, part1, part2, part3, part4};
    const void *part = parts[level.type];
    struct Asked {
        PartialCrop *partial;
        std::vector<std::array<int32_t, 4>> parts;
    };
    std::vector<uint8_t> whole(size_t(size) * size), made(whole.size());
    int32_t wholePoints[124], madePoints[124];
    CropTransform wholeTransform, madeTransform;
    EXPECT_EQ(normalisedCrop(&track, &source, size, whole.data(), wholePoints, &wholeTransform,
                             references[level.type], level.type), kResultOk);
    EXPECT_GT(wholeTransform.scale, 1024);
    PartialCrop partial;
    EXPECT_EQ(beginPartialCrop(&track, &source, size, made.data(), madePoints, &madeTransform, references[level.type],
                               level.type, &partial), kResultOk);
    EXPECT_EQ(std::memcmp(&madeTransform, &wholeTransform, sizeof wholeTransform), 0);
    EXPECT_TRUE(std::equal(wholePoints, wholePoints + 124, madePoints));

    Asked asked{&partial, {}};
    const CropMaker maker{&asked, [](void *context, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
                              auto *a = static_cast<Asked *>(context);
                              a->parts.push_back({x0, y0, x1, y1});
                              return makePartialCrop(a->partial, x0, y0, x1, y1);
                          }};
    EXPECT_EQ(level.made(&track, part, made.data(), madePoints, 0, maker), kResultOk);
    endPartialCrop(&partial);
    int32_t fromWhole[124];
    std::copy(wholePoints, wholePoints + 124, fromWhole);
    EXPECT_EQ(level.whole(&track, part, whole.data(), fromWhole, 0), kResultOk);
    EXPECT_TRUE(std::equal(fromWhole, fromWhole + 124, madePoints)) << "type " << level.type << ", roll " << roll;

    std::vector<uint8_t> read(whole.size(), 0);
    for (const auto &asked : asked.parts)
        markRead(read, size, asked[0], asked[1], asked[2], asked[3]);
    size_t differing = 0, readCount = 0;
    std::vector<uint8_t> scrambled = whole;
    for (size_t i = 0; i < whole.size(); ++i) {
        readCount += read[i];
        if (read[i])
            differing += made[i] != whole[i];
        else
            scrambled[i] = uint8_t(random());
    }
    EXPECT_EQ(differing, 0u) << "type " << level.type << ", roll " << roll;
    EXPECT_GT(readCount, 62u * 12 * 12 / 4);
    EXPECT_LE(readCount, whole.size() * level.mostReadSixteenths / 16) << "type " << level.type;
    int32_t fromScrambled[124];
    std::copy(wholePoints, wholePoints + 124, fromScrambled);
    EXPECT_EQ(level.whole(&track, part, scrambled.data(), fromScrambled, 0), kResultOk);
    EXPECT_TRUE(std::equal(fromWhole, fromWhole + 124, fromScrambled)) << "type " << level.type << ", roll " << roll;
    return wholeTransform.scale >= 4 * 1024;   /* four picture pixels or more a crop pixel */
}

// The stages on crops made tile by tile where they read them, as on their whole crops (see
// expectMadeStageIsTheWholeStage). Faces turned by each quarter turn, one reaching past the
// picture's corner, and one so large that its level-4 square is shrunk from the halved copy;
// then parts of the level-4 crop asked for at random, and a part that cannot be allocated,
// which fails the stage's run.
TEST_F(CropFixture, APartialCropIsTheWholeCropWhereverTheStagesRead)
{
    std::mt19937 random(11);
    const FaceCase cases[] = {{400, 380, 320, 350, 480, 350, 0},   {400, 380, 320, 350, 480, 372, 60},
                 {400, 380, 320, 350, 480, 330, 100}, {400, 380, 320, 350, 480, 340, -100},
                 {400, 380, 320, 350, 480, 352, 170}, {100, 90, 40, 60, 200, 70, 10},
                 {400, 380, 140, 300, 660, 310, 0}};
    const MadeLevel levels[] = {{kStageCoarse, 96, coarseStage, coarseStageMade, 6},
                                {kStageLevel2, 128, fineStage2, fineStage2Made, 7},
                                {kStageLevel3, 192, fineStage3, fineStage3Made, 4},
                                {kStageLevel4, 320, fineStage4, fineStage4Made, 8}};
    int fromHalvedCopy = 0;
    ASSERT_NO_FATAL_FAILURE(loadReferences());
    for (const auto &c : cases) {
        ASSERT_NO_FATAL_FAILURE(placeFace(c, random));
        for (const MadeLevel &level : levels)
            fromHalvedCopy += expectMadeStageIsTheWholeStage(level, random, c.roll) && level.type == kStageLevel4;
        std::vector<uint8_t> whole(320 * 320);
        int32_t points[124];
        CropTransform transform;
        ASSERT_EQ(normalisedCrop(&track, &source, 320, whole.data(), points, &transform, references[4], kStageLevel4),
                  kResultOk);
        ASSERT_NO_FATAL_FAILURE(expectRandomPartsAreTheWholeCrop(whole, random, c.roll));
    }
    EXPECT_EQ(fromHalvedCopy, 1);
    expectEachFailedAllocationFailsTheLevelFourRun();
}

TEST_F(CropFixture, SmallShapesCannotBeEnlargedExceptForTypeTwo)
{
    makePicture(300, 150, 150);
    setEyes(142, 140, 158, 140);   // eyes 16 pixels apart
    ASSERT_EQ(initialShape(&track, part1, 220, 0), kResultFitRejected);
    applyPose(track.work);
    int32_t left = INT32_MAX, right = INT32_MIN;
    for (int i = 0; i < 62; ++i) {
        left = std::min(left, track.work->image[2 * i]);
        right = std::max(right, track.work->image[2 * i]);
    }
    ASSERT_LT((right - left) / 1024, 46);   // the shape spans fewer than 48 pixels
    ModelPart2 *part2 = loadModelPart2(counter.allocator());
    std::vector<uint8_t> crop(128 * 128);
    int32_t points[124];
    CropTransform transform;
    EXPECT_EQ(normalisedCrop(&track, &source, 96, crop.data(), points, &transform, part1->referenceShape, kStageCoarse), kResultUnsupported);
    EXPECT_EQ(normalisedCrop(&track, &source, 128, crop.data(), points, &transform, part2->referenceShape, kStageLevel2), kResultOk);
    EXPECT_LT(transform.scale, 1024);
    // Points only (no image), as the final step normalises: enlarging is refused there too.
    EXPECT_EQ(normalisedCrop(&track, nullptr, 128, nullptr, points, &transform, part2->referenceShape, kStageLevel2), kResultUnsupported);
    allocatorFree(counter.allocator(), part2);
}

TEST_F(CropFixture, RollSelectsTheQuarterTurns)
{
    makePicture(600, 300, 300);
    setEyes(250, 280, 350, 280);
    ASSERT_EQ(initialShape(&track, part1, 220, 0), kResultOk);
    applyPose(track.work);
    struct Case {
        int32_t roll;
        int32_t quadrant;
    } cases[] = {{45, 0}, {46, 1}, {135, 1}, {136, 2}, {-136, 2}, {-46, -1}, {-45, 0}, {180, 2}};
    std::vector<uint8_t> crop(96 * 96);
    for (const Case &c : cases) {
        track.face.roll = c.roll;
        int32_t points[124];
        CropTransform transform;
        ASSERT_EQ(normalisedCrop(&track, &source, 96, crop.data(), points, &transform, part1->referenceShape, kStageCoarse), kResultOk);
        EXPECT_EQ(transform.quadrant, c.quadrant) << c.roll;
        // Whatever the turn, the similarity brings the points back near the reference.
        double error = 0;
        for (int i = 0; i < 62; ++i)
            error += std::hypot(points[2 * i] - part1->referenceShape[2 * i] / 64.0,
                                points[2 * i + 1] - part1->referenceShape[2 * i + 1] / 64.0);
        EXPECT_LT(error / 62 / 1024, 3.0) << c.roll;
        const std::vector<int32_t> before(track.work->image, track.work->image + 124);
        cropBackMap(&track, points, transform, 96);
        for (int i = 0; i < 124; ++i)
            EXPECT_NEAR(track.work->image[i], before[i], 400) << c.roll;
    }
}

// A turned crop holds a point's content where an upright crop holds it: the bright mark under
// point 30 lies the same way from the point's crop position whatever the quarter turn. The mark
// covers pixels 394 to 406, so its middle is at 400.5 (pixel j spans [j, j + 1)). The pixels and
// the points turn about the square's last pixel alike; turning the points about anything else
// (a pixel further, say) moves a turned fit off its face by a crop pixel at half a turn.
TEST_F(CropFixture, TurnedCropsHoldThePointsContentWhereAnUprightOneDoes)
{
    makePicture(800, 400, 380);
    setEyes(330, 350, 470, 350);
    ASSERT_EQ(initialShape(&track, part1, 220, 0), kResultOk);
    applyPose(track.work);
    track.work->image[60] = 400 * 1024 + 512;
    track.work->image[61] = 380 * 1024 + 512;
    const int size = cropSizeOf(kStageCoarse);
    std::vector<uint8_t> crop(size_t(size) * size);
    // The mark's brightness-weighted middle (pixel u taken at u + 0.5) less the point, crop pixels.
    const auto markFromPoint = [&](int32_t roll, double *dx, double *dy) {
        track.face.roll = roll;
        int32_t points[124];
        CropTransform transform;
        ASSERT_EQ(normalisedCrop(&track, &source, size, crop.data(), points, &transform, part1->referenceShape,
                                 kStageCoarse), kResultOk);
        double sum = 0, x = 0, y = 0;
        for (int v = 0; v < size; ++v)
            for (int u = 0; u < size; ++u) {
                const double w = std::max(0, crop[size_t(v) * size + u] - 30);
                sum += w;
                x += w * (u + 0.5);
                y += w * (v + 0.5);
            }
        ASSERT_GT(sum, 0);
        *dx = x / sum - points[60] / 1024.0;
        *dy = y / sum - points[61] / 1024.0;
    };
    double uprightX = 0, uprightY = 0;
    ASSERT_NO_FATAL_FAILURE(markFromPoint(0, &uprightX, &uprightY));
    for (int32_t roll : {90, 180, -90}) {
        double x = 0, y = 0;
        ASSERT_NO_FATAL_FAILURE(markFromPoint(roll, &x, &y));
        EXPECT_NEAR(x, uprightX, 0.15) << roll;
        EXPECT_NEAR(y, uprightY, 0.15) << roll;
    }
}

// A crop shows a point's content at the point: the bright mark under point 30, found in the crop
// and taken back to the picture, lies on the point, for every crop type, at face sizes whose
// squares are shrunk 1.3 to 15 times, whatever the quarter turn. A shrunk crop pixel shows the
// middle of its footprint, half a footprint less half a pixel past where the footprint starts;
// mapping it to the footprint's start put a 2.5-times shrunk mark 0.7 picture pixels up and left
// of its point, and a fitter trained on such crops learns that offset for upright faces and
// doubles it on faces turned half round.
TEST_F(CropFixture, ACropShowsAPointsContentAtThePoint)
{
    loadReferences();
    for (int half : {25, 70, 150}) {
        makePicture(1000, 400, 380);
        setEyes(400 - half, 350, 400 + half, 350);
        ASSERT_EQ(initialShape(&track, part1, 220, 0), kResultOk);
        applyPose(track.work);
        track.work->image[60] = 400 * 1024;   // the mark's middle pixel
        track.work->image[61] = 380 * 1024;
        for (int type : {kStageCoarse, kStageLevel2, kStageLevel3, kStageLevel4}) {
            const int size = cropSizeOf(type);
            std::vector<uint8_t> crop(size_t(size) * size);
            for (int32_t roll : {0, 90, 180, -90}) {
                track.face.roll = roll;
                int32_t points[124];
                CropTransform transform;
                const int made = normalisedCrop(&track, &source, size, crop.data(), points, &transform,
                                                references[type], type);
                if (made == kResultUnsupported)   // too small a face for this type's crop
                    break;
                ASSERT_EQ(made, kResultOk);
                double sum = 0, x = 0, y = 0;
                for (int v = 0; v < size; ++v)
                    for (int u = 0; u < size; ++u) {
                        const double w = std::max(0, crop[size_t(v) * size + u] - 30);
                        sum += w;
                        x += w * u;
                        y += w * v;
                    }
                ASSERT_GT(sum, 0);
                int32_t mark[124];
                std::copy(points, points + 124, mark);
                mark[60] = int32_t(std::lround(x / sum * 1024));
                mark[61] = int32_t(std::lround(y / sum * 1024));
                const std::vector<int32_t> posed(track.work->image, track.work->image + 124);
                cropBackMap(&track, mark, transform, size);
                const double shrink = transform.scale / 1024.0;
                const double dx = track.work->image[60] / 1024.0 - 400, dy = track.work->image[61] / 1024.0 - 380;
                EXPECT_LT(std::hypot(dx, dy), 0.1 + 0.08 * shrink)
                    << "eyes " << 2 * half << " apart, type " << type << ", roll " << roll << ": " << dx << ", " << dy;
                std::copy(posed.begin(), posed.end(), track.work->image);
            }
        }
    }
}

// A grey picture with one face: a lit oval, dark eyes `eyeDistance` apart and level at
// (cx -+ d / 2, cy), brows, nostrils and a mouth, over a textured background.
struct FacePicture {
    std::vector<uint8_t> pixels;
    EngineImage image{};
    FacePicture(int side, int cx, int cy, double d) : pixels(size_t(side) * side)
    {
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const double u = (x - cx) / d, v = (y - cy) / d;
                double value = 110 + (x * 7 + y * 13) % 50;
                if (u * u / 0.9 + (v - 0.55) * (v - 0.55) / 1.7 < 1)
                    value = 170 + 20 * v;
                if (std::min(std::hypot(u + 0.5, v), std::hypot(u - 0.5, v)) < 0.13)
                    value = 40;
                else if (std::fabs(v + 0.28) < 0.05 && std::fabs(std::fabs(u) - 0.5) < 0.25)
                    value = 70;
                else if (std::fabs(v - 0.75) < 0.05 && std::fabs(u) < 0.12)
                    value = 90;
                else if (std::fabs(v - 1.12) < 0.06 && std::fabs(u) < 0.45)
                    value = 80;
                pixels[size_t(y) * side + x] = uint8_t(value);
            }
        image.format = kFormatGrey8;
        image.width = side;
        image.height = side;
        image.planes[0] = {side, 0, pixels.data()};
    }
};

// A face given eyes (and the lower-face point, as the engine gives them) whose coarse fit scores
// poorly (above 1150, as this drawn face does from every start) is fitted from each start its
// record offers: the box alone, either eye drawn 30 % of the way towards the other, either eye
// alone with the other mirrored across the face's middle line (through the box's centre, square
// to the eye line), and, while the best of those scores 1200 or worse, the record turned half
// round, which must score more than 50 better to be kept. The best coarse fit is kept. Each start's coarse fit is run here by hand, as a still fit
// runs it, for the reference; the face copy keeps the eyes it was given, turned when the turned
// start won.
TEST_F(TrackFixture, APoorFitTriesEveryStartAndKeepsTheBestCoarseFit)
{
    const int cx = 300, cy = 260, d = 100;
    const FacePicture picture(600, cx, cy, d);
    CropSource source = cropSourceOf(&picture.image, counter.allocator());
    const LandmarkModels models{part1, nullptr, nullptr, nullptr};
    LandmarkFace given{};
    given.size = 60;
    given.x = cx - 150;
    given.y = cy - 100;
    given.width = given.height = 300;
    given.id = 1;
    auto coarseScore = [&](const LandmarkFace &face) {
        track.face = face;
        const int initial = initialShape(&track, part1, 220, 0);
        const bool eyes = face.eye1X != 0;
        if (initial < 0 || (eyes && initial != kResultOk))
            return INT32_MAX;
        applyPose(track.work);
        for (int pass = 0; pass < (eyes ? 2 : 3); ++pass)
            if (runStageDriver(&track, &source, kStageCoarse, part1, part1->referenceShape, coarseStage, pass) != kResultOk)
                return INT32_MAX;
        if (!eyes && track.work->coarseScore > 800) {
            if (reinitialiseFromFit(&track, part1, 220, 1) != kResultOk)
                return INT32_MAX;
            applyPose(track.work);
            if (runStageDriver(&track, &source, kStageCoarse, part1, part1->referenceShape, coarseStage, 0) != kResultOk)
                return INT32_MAX;
        }
        return track.work->coarseScore;
    };
    struct Case {
        double eye1X, eye1Y, eye2X, mouthY;   // eye distances from the face's eye midpoint
    } cases[] = {{-0.5, 0, 0.5, 1.12}, {-0.5, 0, 1.1, 1.12}, {-0.5, -0.3, 0.5, 1.12}, {0.5, 0, -0.5, -1.12}};
    bool turnedOnce = false;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.eye2X);
        LandmarkFace face = given;
        face.eye1X = int32_t(std::lround(cx + c.eye1X * d));
        face.eye1Y = int32_t(std::lround(cy + c.eye1Y * d));
        face.eye2X = int32_t(std::lround(cx + c.eye2X * d));
        face.eye2Y = cy;
        face.mouthX = (face.eye1X + face.eye2X) / 2;
        face.mouthY = int32_t(std::lround(cy + c.mouthY * d));
        const int32_t dx = face.eye2X - face.eye1X, dy = face.eye2Y - face.eye1Y;
        LandmarkFace box = face, firstIn = face, secondIn = face, firstAlone = face, secondAlone = face;
        box.eye1X = box.eye1Y = box.eye2X = box.eye2Y = box.mouthX = box.mouthY = 0;
        firstIn.eye1X += dx * 30 / 100;
        firstIn.eye1Y += dy * 30 / 100;
        secondIn.eye2X -= dx * 30 / 100;
        secondIn.eye2Y -= dy * 30 / 100;
        // the middle line runs through the box's centre, square to the eye line
        const auto mirror = [&](int32_t x, int32_t y, int32_t *mx, int32_t *my) {
            const double length = std::hypot(double(dx), double(dy)), ux = dx / length, uy = dy / length;
            const double along = (x - (face.x + face.width / 2.0)) * ux + (y - (face.y + face.height / 2.0)) * uy;
            *mx = int32_t(std::lround(x - 2 * along * ux));
            *my = int32_t(std::lround(y - 2 * along * uy));
        };
        mirror(face.eye1X, face.eye1Y, &firstAlone.eye2X, &firstAlone.eye2Y);
        mirror(face.eye2X, face.eye2Y, &secondAlone.eye1X, &secondAlone.eye1Y);
        const LandmarkFace turned = turnedHalfRound(face);
        EXPECT_EQ(turned.eye1X, face.eye2X);
        EXPECT_EQ(turned.mouthY, face.eye1Y + face.eye2Y - face.mouthY);
        EXPECT_EQ(turned.y, face.eye1Y + face.eye2Y - given.y - given.height);
        int best = coarseScore(face);
        ASSERT_GT(best, 1150);
        for (const LandmarkFace &other : {box, firstIn, secondIn, firstAlone, secondAlone})
            best = std::min(best, coarseScore(other));
        const int fromTurned = coarseScore(turned);
        const bool turns = best >= 1200 && fromTurned < best - 50;
        turnedOnce = turnedOnce || turns;
        track.face = face;
        ASSERT_EQ(fitFaceLandmarks(&track, &source, models, 220, 0, 0), kResultOk);
        EXPECT_EQ(track.work->coarseScore, turns ? fromTurned : best);
        const LandmarkFace &kept = turns ? turned : face;
        EXPECT_EQ(track.face.eye1X, kept.eye1X);
        EXPECT_EQ(track.face.eye2X, kept.eye2X);
        EXPECT_EQ(track.face.mouthY, kept.mouthY);
    }
    EXPECT_TRUE(turnedOnce); // the turned start won somewhere: both ways of the rule were seen
    releaseCropSource(&source);
}

// A fit that scores well holds: no other start is fitted, not even the record turned half round,
// which doubled the cost of every fit. A face given eyes without a lower-face point has no coarse
// score (0, the best there is): its fit makes the allocations of its own start's two coarse
// passes run by hand as the fit runs them, and one more for the fit's save buffer, and keeps
// their points.
TEST_F(TrackFixture, AFitThatScoresWellTriesNoOtherStart)
{
    const int cx = 300, cy = 260, d = 100;
    const FacePicture picture(600, cx, cy, d);
    const LandmarkModels models{part1, nullptr, nullptr, nullptr};
    LandmarkFace face{};
    face.size = 60;
    face.x = cx - 110;
    face.y = cy - 88;
    face.width = face.height = 220;
    face.id = 1;
    face.eye1X = cx - d / 2;
    face.eye2X = cx + d / 2;
    face.eye1Y = face.eye2Y = cy;

    track.face = face;
    CropSource byHand = cropSourceOf(&picture.image, counter.allocator());
    const int beforeByHand = counter.allocations;
    ASSERT_EQ(initialShape(&track, part1, 220, 0), kResultOk);
    applyPose(track.work);
    for (int pass = 0; pass < 2; ++pass)
        ASSERT_EQ(runMadeStageDriver(&track, &byHand, kStageCoarse, part1, part1->referenceShape, coarseStageMade,
                                     pass),
                  kResultOk);
    const int allocationsByHand = counter.allocations - beforeByHand;
    ASSERT_EQ(track.work->coarseScore, 0);
    const std::vector<int32_t> pointsByHand(track.work->image, track.work->image + 2 * kLandmarkPoints);
    releaseCropSource(&byHand);
    allocatorFree(counter.allocator(), track.work);
    track.work = nullptr;

    track.face = face;
    CropSource source = cropSourceOf(&picture.image, counter.allocator());
    const int beforeFit = counter.allocations;
    ASSERT_EQ(fitFaceLandmarks(&track, &source, models, 220, 0, 0), kResultOk);
    EXPECT_EQ(counter.allocations - beforeFit, allocationsByHand + 1);
    EXPECT_EQ(std::vector<int32_t>(track.work->image, track.work->image + 2 * kLandmarkPoints), pointsByHand);
    EXPECT_EQ(track.state, kFitDone);
    releaseCropSource(&source);
}

// Eyes behind dark lenses, drawn on skin of luma 170 with their eyes 60 pixels apart, upright and
// turned a quarter round: lenses of luma 30 about both eyes hide them; open eyes (their white and
// a dark iris), eye sockets as dark in shadow down to the lower lid, lenses tinted no darker than
// 3/8 of the skin, or one lens alone do not.
TEST(LandmarkFit, EyesBehindDarkLensesAreToldFromOpenEyes)
{
    enum class Eyes { Lenses, Open, Sockets, PaleLenses, OneLens };
    const struct {
        Eyes eyes;
        bool behind;
    } cases[] = {{Eyes::Lenses, true},      {Eyes::Open, false},    {Eyes::Sockets, false},
                 {Eyes::PaleLenses, false}, {Eyes::OneLens, false}};
    constexpr int kSide = 200;
    for (const auto &c : cases)
        for (const bool turned : {false, true}) {
            SCOPED_TRACE(testing::Message() << "case " << int(c.eyes) << (turned ? ", turned" : ""));
            std::vector<uint8_t> pixels(kSide * kSide);
            // the face frame: u along the eye line from the eyes' midpoint (100, 80), v down
            for (int y = 0; y < kSide; ++y)
                for (int x = 0; x < kSide; ++x) {
                    const double u = turned ? y - 100.0 : x - 100.0, v = turned ? 80.0 - x : y - 80.0;
                    uint8_t luma = 170;
                    for (int side = 0; side < 2; ++side) {
                        const double eu = u - (side == 0 ? -30 : 30);
                        const bool lens = (eu * eu) / (28.0 * 28) + (v * v) / (22.0 * 22) <= 1;
                        if (c.eyes == Eyes::Sockets) {
                            if ((eu * eu) / (16.0 * 16) + ((v + 2) * (v + 2)) / (10.0 * 10) <= 1)
                                luma = 30;
                        } else if (c.eyes == Eyes::Open) {
                            if ((eu * eu) / (9.0 * 9) + (v * v) / (4.0 * 4) <= 1)
                                luma = eu * eu + v * v <= 9 ? 40 : 230;
                        } else if (lens && (c.eyes != Eyes::OneLens || side == 0)) {
                            luma = c.eyes == Eyes::PaleLenses ? 72 : 30;
                        }
                    }
                    pixels[size_t(y) * kSide + size_t(x)] = luma;
                }
            const GreyPlane plane{pixels.data(), kSide, kSide, kSide};
            LandmarkFace face{};
            face.size = sizeof face;
            face.eye1X = turned ? 80 : 70, face.eye1Y = turned ? 70 : 80;
            face.eye2X = turned ? 80 : 130, face.eye2Y = turned ? 130 : 80;
            CheekBand cheeks;
            ASSERT_TRUE(cheekBandOf(plane, face, &cheeks));
            EXPECT_EQ(eyesBehindDarkLenses(plane, face, cheeks), c.behind);
        }
}

// Eyes placed at their lenses, on skin of luma 170 with the eyes at (70, 80) and (130, 80),
// upright and turned a quarter round: each lens (a bright highlight in its upper half, a temple
// of luma 30 running outward from its upper side) sits 3 pixels outward of its eye and 1 below it,
// and the given eyes lie off them as a detector placed them. Each eye is placed within 2 pixels
// (0.033 of the eye distance) of the true one, behind dark lenses (luma 30) and behind paler ones
// (luma 80, not under 2/5 of the skin); open eyes have no lens to place them at, nor has a pale
// lens joined to a dark background beside the face (luma 90, from 62 pixels off the midline).
TEST(LandmarkFit, EyesArePlacedAtTheirLenses)
{
    enum class Eyes { DarkLenses, PaleLenses, PaleLensesOnDark, Open };
    const struct {
        Eyes eyes;
        int givenOutward, givenDown; /* the given eyes off the true ones, pixels */
        bool placed;
    } cases[] = {{Eyes::DarkLenses, 0, 0, true},       {Eyes::DarkLenses, 7, -5, true}, {Eyes::DarkLenses, -6, 4, true},
                 {Eyes::PaleLenses, 0, 0, true},       {Eyes::PaleLenses, 7, -5, true}, {Eyes::PaleLenses, -3, 3, true},
                 {Eyes::PaleLensesOnDark, 0, 0, false}, {Eyes::Open, 0, 0, false}};
    constexpr int kSide = 200;
    for (const auto &c : cases)
        for (const bool turned : {false, true}) {
            SCOPED_TRACE(testing::Message() << "eyes " << int(c.eyes) << " given " << c.givenOutward << ", "
                                            << c.givenDown << (turned ? ", turned" : ""));
            const uint8_t lensLuma = c.eyes == Eyes::DarkLenses ? 30 : 80;
            std::vector<uint8_t> pixels(kSide * kSide);
            // the face frame: u along the eye line from the eyes' midpoint (100, 80), v down
            const auto toPicture = [&](double u, double v, int32_t *x, int32_t *y) {
                *x = int32_t(std::lround(turned ? 100 - v : 100 + u));
                *y = int32_t(std::lround(turned ? 80 + u : 80 + v));
            };
            for (int y = 0; y < kSide; ++y)
                for (int x = 0; x < kSide; ++x) {
                    const double u = turned ? y - 80.0 : x - 100.0, v = turned ? 100.0 - x : y - 80.0;
                    uint8_t luma = c.eyes == Eyes::PaleLensesOnDark && std::abs(u) >= 62 ? 90 : 170;
                    for (int side = 0; side < 2; ++side) {
                        const double out = side == 0 ? -u - 33 : u - 33, down = v - 1; /* from the lens centre */
                        const bool lens = (out * out) / (28.0 * 28) + (down * down) / (22.0 * 22) <= 1;
                        const bool temple = out > 20 && out < 60 && std::abs(down + 8) < 2;
                        if (c.eyes == Eyes::Open) {
                            if ((out + 3) * (out + 3) / 81 + v * v / 16 <= 1)
                                luma = (out + 3) * (out + 3) + v * v <= 9 ? 40 : 230;
                        } else if (lens) {
                            luma = (out - 4) * (out - 4) + (down + 12) * (down + 12) <= 25 ? 220 : lensLuma;
                        } else if (temple) {
                            luma = 30;
                        }
                    }
                    pixels[size_t(y) * kSide + size_t(x)] = luma;
                }
            const GreyPlane plane{pixels.data(), kSide, kSide, kSide};
            LandmarkFace face{};
            face.size = sizeof face;
            toPicture(-30 - c.givenOutward, c.givenDown, &face.eye1X, &face.eye1Y);
            toPicture(30 + c.givenOutward, c.givenDown, &face.eye2X, &face.eye2Y);
            LandmarkFace placed{};
            CheekBand cheeks;
            ASSERT_TRUE(cheekBandOf(plane, face, &cheeks));
            ASSERT_EQ(eyesAtLenses(plane, face, cheeks, 300, &placed), c.placed);
            if (!c.placed)
                continue;
            int32_t x, y;
            toPicture(-30, 0, &x, &y);
            EXPECT_LE(std::hypot(placed.eye1X - x, placed.eye1Y - y), 2.0) << placed.eye1X << ", " << placed.eye1Y;
            toPicture(30, 0, &x, &y);
            EXPECT_LE(std::hypot(placed.eye2X - x, placed.eye2Y - y), 2.0) << placed.eye2X << ", " << placed.eye2Y;
        }
}

}  // namespace
