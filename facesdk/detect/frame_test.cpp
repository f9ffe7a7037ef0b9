/*
 * Tests the frame preparation functions against hand-built inputs. The integration members are
 * checked against a brute-force reference, the remap tables against closed-form curves, and the
 * scale list against worked Q10 values. The remaining tests feed prepareFrame, prepareSearchRegion
 * and buildSkinMap small grey or native images and inspect the detector's fields afterwards.
 * FrameTest gives each detector a CountingAllocator and checks in TearDown that no block is left
 * live after destruction, so every fixture test also checks for leaks.
 */
#include "facesdk/detect/frame.h"

#include "facesdk/base/testing/counting_allocator.h"
#include "facesdk/detect/convert.h"
#include "facesdk/detect/window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// Brute-force reference of one integration member over rect.
std::vector<uint32_t> referenceIntegral(const std::vector<uint8_t> &luma, int width, const int32_t rect[4],
                                        const uint8_t *remap, bool squares, int shift)
{
    // Cells start at a marker value, so comparing whole vectors also checks that a member writes
    // nothing outside rect.
    std::vector<uint32_t> out(luma.size(), 0xDEADBEEF);
    for (int y = rect[1]; y < rect[1] + rect[3]; ++y)
        for (int x = rect[0]; x < rect[0] + rect[2]; ++x) {
            uint32_t total = 0;
            // The reference shifts each row's running sum of squares before adding it to the
            // total, not the total itself, so the members must shift per row to match.
            for (int yy = rect[1]; yy <= y; ++yy) {
                uint32_t row = 0;
                for (int xx = rect[0]; xx <= x; ++xx) {
                    // A null remap means raw luma, as lumaRemapTable gives for class 0.
                    const uint32_t v = remap ? remap[luma[yy * width + xx]] : luma[yy * width + xx];
                    row += squares ? v * v : v;
                }
                total += squares ? row >> shift : row;
            }
            out[y * width + x] = total;
        }
    return out;
}

TEST(Integrals, EveryMemberMatchesABruteForceSum)
{
    const int width = 40, height = 30;
    std::mt19937 random(5);
    std::vector<uint8_t> luma(width * height);
    for (auto &v : luma)
        v = uint8_t(random());
    // rect covers x 3..31 and y 4..24, leaving untouched margins on every side of the 40 x 30
    // buffer.
    const int32_t rect[4] = {3, 4, 29, 21};
    for (int lightingClass : {0, 1, 4}) {
        const uint8_t *remap = lumaRemapTable(lightingClass);
        for (int shift : {0, 3}) {
            const auto sums = referenceIntegral(luma, width, rect, remap, false, 0);
            const auto squares = referenceIntegral(luma, width, rect, remap, true, shift);
            // All four output buffers start as copies of the marker-filled vector, so every cell
            // outside rect must keep the marker.
            std::vector<uint32_t> oneSum(luma.size(), 0xDEADBEEF), oneSquares(oneSum), sum(oneSum), sq(oneSum);
            integrateSumAndSquares(luma.data(), width, oneSum.data(), oneSquares.data(), rect, remap, shift, false);
            integrateSums(luma.data(), width, sum.data(), rect, remap, false);
            integrateSquares(luma.data(), width, sq.data(), rect, remap, shift, false);
            EXPECT_EQ(oneSum, sums) << lightingClass;
            EXPECT_EQ(oneSquares, squares) << lightingClass << " " << shift;
            EXPECT_EQ(sum, sums);
            EXPECT_EQ(sq, squares);
        }
    }
    // A band that continues from above equals the integral built in one go.
    const auto whole = referenceIntegral(luma, width, rect, nullptr, false, 0);
    std::vector<uint32_t> banded(luma.size(), 0xDEADBEEF);
    // top fills rows 4..13 afresh; rest has h = 12 because continueFromAbove computes h - 1 rows,
    // and its first computed row adds top's row 13.
    const int32_t top[4] = {3, 4, 29, 10}, rest[4] = {3, 14, 29, 12};
    integrateSums(luma.data(), width, banded.data(), top, nullptr, false);
    integrateSums(luma.data(), width, banded.data(), rest, nullptr, true); // rows 14..24
    // Only the rectangle is compared, since cells outside it still hold the marker in both
    // vectors.
    for (int y = 4; y < 25; ++y)
        for (int x = 3; x < 32; ++x)
            ASSERT_EQ(banded[y * width + x], whole[y * width + x]) << x << "," << y;
}

TEST(Integrals, RemapCurves)
{
    EXPECT_EQ(lumaRemapTable(0), nullptr);
    const uint8_t *log = lumaRemapTable(1), *p04 = lumaRemapTable(2), *p05 = lumaRemapTable(3), *s = lumaRemapTable(4);
    for (int x = 0; x < 256; ++x) {
        // Class 1 is a log curve scaled to 255; nine inputs are one above the floor of the
        // formula.
        int expected = int(std::floor(255.0 * std::log1p(x) / std::log(257.0)));
        for (int bumped : {45, 55, 127, 148, 151, 184, 224, 234, 245})
            expected += x == bumped;
        EXPECT_EQ(log[x], expected) << x;
        // The 1e-9 keeps floor from losing a whole result to rounding, for example x = 255 giving
        // 255.
        EXPECT_EQ(p04[x], int(std::floor(255.0 * std::pow(x / 255.0, 0.4) + 1e-9))) << x;
        EXPECT_EQ(p05[x], int(std::floor(255.0 * std::sqrt(x / 255.0) + 1e-9))) << x;
    }
    // Class 4 is checked only at sampled points, both ends included.
    EXPECT_EQ(s[0], 0);
    EXPECT_EQ(s[1], 15);
    EXPECT_EQ(s[128], 111);
    EXPECT_EQ(s[200], 152);
    EXPECT_EQ(s[254], 234);
    EXPECT_EQ(s[255], 255);
}

class FrameTest : public ::testing::Test {
protected:
    // The detector takes all its memory from the counting allocator, so liveBlocks can see every
    // allocation it makes.
    void SetUp() override { ASSERT_EQ(faceDetectorCreate(memory.allocator(), nullptr, &detector), kResultOk); }
    void TearDown() override
    {
        faceDetectorDestroy(detector);
        // A block still live after destruction fails the test.
        EXPECT_EQ(memory.liveBlocks(), 0u);
    }
    void configure(uint32_t flags, uint32_t minFace = 0, uint32_t maxFace = 0)
    {
        // Fields not set here stay zero.
        DetectorConfig config{};
        config.size = sizeof config;
        config.flags = flags;
        config.minFaceSize = minFace;
        config.maxFaceSize = maxFace;
        ASSERT_EQ(faceDetectorConfigure(detector, &config), kResultOk);
    }
    CountingAllocator memory;
    FaceDetector *detector = nullptr;
};

TEST_F(FrameTest, ScaleListOfAVgaFrame)
{
    buildScaleList(detector, 640, 480);
    const ScaleList &list = detector->scales;
    EXPECT_EQ(list.count % 2, 0);
    EXPECT_EQ(list.count22 % 2, 0);
    ASSERT_GT(list.count22, 0);
    EXPECT_GT(list.count, list.count22); // minimum face 14 leaves a 14-pixel band
    // Largest window first, then down to one step below the 22-pixel minimum.
    EXPECT_EQ(list.entries[list.count22 - 1], (22u * 43330 + 512) >> 10);
    // (1048586 + 512) >> 10 = 1024, a scale of exactly 1, the 22-pixel window itself.
    EXPECT_EQ(list.entries[list.count22 - 2], (22u * 47663 + 512) >> 10);
    for (int i = 1; i < list.count22; ++i)
        EXPECT_GT(list.entries[i - 1], list.entries[i]);
    EXPECT_LE((list.entries[0] * 22) >> 10, 432u);
    // 432 x 1024 / 1126 = 392, so the largest window must come within one 1126/1024 step of 432,
    // less a base window.
    EXPECT_GT((list.entries[0] * 22) >> 10, 432u * 1024 / 1126 - 22); // close to the maximum face 432
    // The 14-pixel band runs from 18 pixels down.
    EXPECT_EQ(list.entries[list.count22], (18u * 74898 + 512) >> 10);
    for (int i = list.count22 + 1; i < list.count; ++i)
        EXPECT_LT(list.entries[i], list.entries[i - 1]);
}

TEST_F(FrameTest, ScaleListBandsForSmallFramesAndEmptyRanges)
{
    buildScaleList(detector, 20, 20); // maximum face (20 x 922 + 512) >> 10 = 18 < 22
    EXPECT_EQ(detector->scales.count22, 0);
    EXPECT_GT(detector->scales.count, 0);
    EXPECT_EQ(detector->scales.count % 2, 0);
    // (947226 + 512) >> 10 = 925, a window of (925 x 14) >> 10 = 12 pixels, one step below the
    // 14-pixel minimum.
    EXPECT_EQ(detector->scales.entries[detector->scales.count - 1], (14u * 67659 + 512) >> 10);
    configure(0, 60, 0);
    buildScaleList(detector, 50, 50); // minimum 60 above the limit 45
    EXPECT_EQ(detector->scales.count, 0);
    configure(0, 30, 0);
    buildScaleList(detector, 640, 480);
    EXPECT_EQ(detector->scales.count, detector->scales.count22); // no 14-pixel band above 18 pixels
}

// A bordered still frame's list ends within a size step of the picture's own side, never past
// it: a face filling the picture finds a window its size. Pictures of 253 and 306 pixels had
// windows up to 210 and 254; those of 175 and 224 pixels come within a step by themselves.
TEST_F(FrameTest, BorderedScaleListReachesThePicturesSide)
{
    for (int32_t side : {175, 224, 253, 306}) {
        SCOPED_TRACE(side);
        // The frame handed to buildScaleList is the picture plus the pad on both sides.
        const int32_t pad = stillFramePad(side, side);
        buildScaleList(detector, side + 2 * pad, side + 2 * pad, pad);
        const ScaleList &list = detector->scales;
        ASSERT_GE(list.count22, 2);
        EXPECT_EQ(list.count % 2, 0);
        EXPECT_EQ(list.count22 % 2, 0);
        // The window in pixels is the base 22 times the Q10 scale.
        const int32_t largest = int32_t((22u * list.entries[0]) >> 10);
        EXPECT_LE(largest, side);
        // Within one 1126/1024 step of the side, from below.
        EXPECT_GT(largest * 1126, side * 1024);
        for (int i = 1; i < list.count22; ++i)
            EXPECT_GT(list.entries[i - 1], list.entries[i]);
    }
}

TEST_F(FrameTest, PrepareFrameSetsStepsAndShiftAndUsesNativeFramesInPlace)
{
    // 100 x 60 luma followed by half as many bytes again of chroma pairs.
    std::vector<uint8_t> native(100 * 60 * 3 / 2, 90);
    DetectorImage frame = detectorImageOf(kDetectorNative, 100, 60, 100, native.data());
    ASSERT_EQ(prepareFrame(detector, nullptr, &frame, nullptr, nullptr), kResultOk);
    EXPECT_EQ(detector->baseStep, 4); // max(2, (5 x 853 + 512) >> 10)
    // At 6000 pixels the squares need no shift.
    EXPECT_EQ(detector->squaresShift, 0);
    EXPECT_EQ(detector->frame.working.data, native.data()); // not copied
    EXPECT_NE(detector->callback, nullptr);

    std::vector<uint8_t> grey(640 * 480, 50);
    DetectorImage vga = detectorImageOf(kDetectorGrey, 640, 480, 640, grey.data());
    ASSERT_EQ(prepareFrame(detector, nullptr, &vga, nullptr, nullptr), kResultOk);
    EXPECT_EQ(detector->squaresShift, 3);
    EXPECT_EQ(detector->baseStep, 5);
    EXPECT_NE(detector->frame.working.data, grey.data());
    // In a grey frame's working image, the byte just past the luma plane, where a native frame's
    // chroma starts, is 128.
    EXPECT_EQ(detector->frame.working.data[640 * 480], 128);

    // The grey buffer is large enough for a 257 x 257 view.
    DetectorImage odd = detectorImageOf(kDetectorGrey, 257, 257, 257, grey.data()); // 66049 pixels
    ASSERT_EQ(prepareFrame(detector, nullptr, &odd, nullptr, nullptr), kResultOk);
    EXPECT_EQ(detector->squaresShift, 0);
    EXPECT_EQ(detector->frame.searchRect[2], 256); // the even part only
}

TEST_F(FrameTest, TheRollHintIsTakenAsAnAngleOfAnyNumberOfTurns)
{
    configure(kDetectorFlagRollHint, 0, 0);
    std::vector<uint8_t> grey(64 * 64, 50);
    DetectorImage frame = detectorImageOf(kDetectorGrey, 64, 64, 64, grey.data());
    const struct {
        int32_t hint, kept;
    } cases[] = {{30, 30}, {180, 180}, {-180, 180}, {200, -160}, {700, -20}, {-700, 20}, {1080 + 45, 45}};
    for (const auto &c : cases) {
        frame.rollHint = c.hint;
        ASSERT_EQ(prepareFrame(detector, nullptr, &frame, nullptr, nullptr), kResultOk);
        EXPECT_EQ(detector->rollHint, c.kept) << c.hint;
    }
}

TEST_F(FrameTest, PrepareFrameFailsCleanlyWhenMemoryRunsOut)
{
    std::vector<uint8_t> grey(64 * 64, 50);
    DetectorImage frame = detectorImageOf(kDetectorGrey, 64, 64, 64, grey.data());
    // Allocations 1 through 5 are made to fail one at a time; resetting previousWidth forces
    // prepareFrame to allocate again.
    for (int failAt = 1; failAt <= 5; ++failAt) {
        memory.allocations = 0;
        memory.failAt = failAt;
        detector->previousWidth = 0; // force new working images
        EXPECT_EQ(prepareFrame(detector, nullptr, &frame, nullptr, nullptr), kResultNoMemory) << failAt;
        // A failed preparation leaves no working block behind, and TearDown's count shows that
        // partial allocations were freed.
        EXPECT_EQ(detector->frame.working.block, nullptr);
    }
    memory.failAt = 0;
    detector->previousWidth = 0;
    EXPECT_EQ(prepareFrame(detector, nullptr, &frame, nullptr, nullptr), kResultOk);
}

TEST_F(FrameTest, SearchRegionIsRefusedOnePixelPastTheWorkingImage)
{
    std::vector<uint8_t> grey(64 * 48, 10);
    DetectorImage frame = detectorImageOf(kDetectorGrey, 64, 48, 64, grey.data());
    ASSERT_EQ(prepareFrame(detector, nullptr, &frame, nullptr, nullptr), kResultOk);
    // x 1 plus width 64 ends at 65, one column past the 64-pixel image.
    const int32_t past[4] = {1, 0, 64, 48};
    EXPECT_EQ(prepareSearchRegion(detector, past, false), 0);
    const int32_t inside[4] = {0, 0, 64, 48};
    EXPECT_EQ(prepareSearchRegion(detector, inside, false), 1);
    const uint32_t *integral = reinterpret_cast<const uint32_t *>(detector->frame.integral.data);
    // The bottom-right integral is the sum of every pixel: 64 x 48 x 10 = 30720.
    EXPECT_EQ(integral[47 * 64 + 63], 64u * 48 * 10);
}

TEST_F(FrameTest, SkinClassesFollowTheChromaRule)
{
    configure(kDetectorFlagSkinPrefilter);
    struct Case {
        int y, cb, cr, chromaFactor, skin;
    };
    const Case cases[] = {
        {100, 128, 128, 0, 0},  // neutral grey: t = -242
        {250, 100, 100, 0, 2},  // t <= 0 and bright
        {120, 128, 129, 3, 1},  // t = 65294 within the scene factor's band
        {120, 128, 129, 0, 2},  // the same without it
        {120, 160, 140, 0, 1},  // below the Cb line
        {120, 110, 150, 25, 2}, // above both
    };
    for (const Case &c : cases) {
        // Sixteen luma bytes, then four Cb, Cr pairs for the 4 x 4 frame.
        std::vector<uint8_t> native(4 * 4 * 3 / 2);
        std::fill(native.begin(), native.begin() + 16, uint8_t(c.y));
        for (size_t i = 16; i < native.size(); i += 2) {
            native[i] = uint8_t(c.cb);
            native[i + 1] = uint8_t(c.cr);
        }
        DetectorImage frame = detectorImageOf(kDetectorNative, 4, 4, 4, native.data());
        ASSERT_EQ(prepareFrame(detector, nullptr, &frame, nullptr, nullptr), kResultOk);
        // Both values are set after prepareFrame so that they hold when buildSkinMap runs.
        detector->frame.prefilter.enabled = 1;
        detector->sceneChromaFactor = c.chromaFactor;
        EXPECT_EQ(buildSkinMap(detector, true), 1);
        const int64_t t = int64_t(c.cr) * 65536 + c.cb * 10656 - 9752818;
        // For t <= 0 the class is 2 only when luma exceeds 240, else 0. For positive t it is 1
        // within the scene factor's band or on or below the Cb line, else 2.
        int expected = t <= 0 ? (c.y > 240 ? 2 : 0)
                              : (t <= c.chromaFactor * 30972 ||
                                 int64_t(c.cr) * 65536 <= c.chromaFactor * 46747 + c.cb * 82831 - 2213826)
                                    ? 1
                                    : 2;
        EXPECT_EQ(expected, c.skin) << c.cb << "," << c.cr; // the table agrees with the rule
        // Only the first row of the skin map is checked; the frame is uniform.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(detector->frame.skinMap.data[i], c.skin) << c.cb << "," << c.cr;
    }
}

TEST_F(FrameTest, TrackingFramesRescaleTheirFacesAndKeepAnAlternateSet)
{
    configure(kDetectorFlagTracking); // five frames per full scan
    std::vector<uint8_t> grey(200 * 100, 60);
    DetectorImage small = detectorImageOf(kDetectorGrey, 100, 50, 100, grey.data());
    ASSERT_EQ(prepareFrame(detector, nullptr, &small, nullptr, nullptr), kResultOk);
    EXPECT_EQ(detector->hasAlternate, 1);
    EXPECT_NE(detector->alternate.integral.block, nullptr);
    EXPECT_EQ(detector->baseStep, 6); // max(2, (7 x 853 + 512) >> 10) below 120 pixels
    EXPECT_EQ(detector->frameIndex, 5);

    DetectedFace *face = static_cast<DetectedFace *>(allocatorAlloc(memory.allocator(), sizeof(DetectedFace)));
    *face = DetectedFace{};
    // The box is {x, y, width, height} = {10, 20, 30, 15} in the 100 x 50 frame.
    face->report.box[0] = 10;
    face->report.box[1] = 20;
    face->report.box[2] = 30;
    face->report.box[3] = 15;
    face->creationArea = 5000;
    detectorListAppend(&detector->faces, &face->link);
    detector->faceCount = 1;

    DetectorImage large = detectorImageOf(kDetectorGrey, 200, 100, 200, grey.data());
    ASSERT_EQ(prepareFrame(detector, nullptr, &large, nullptr, nullptr), kResultOk);
    // The frame doubled from 100 x 50 to 200 x 100, so every box value doubles.
    EXPECT_EQ(std::vector<int32_t>(face->report.box, face->report.box + 4), (std::vector<int32_t>{20, 40, 60, 30}));
    // Area scales by the square of the factor: 5000 x 4 = 20000.
    EXPECT_EQ(face->creationArea, 20000u);
    EXPECT_EQ(detector->frame.working.width, 200u);

    // The first frame of a spread scan builds the whole rectangle, in the alternate set (from
    // that set's own working image).
    detector->frameIndex = 0;
    // The alternate integral is built from the alternate set's own working image, so that image
    // must hold the test's pixels.
    std::fill(detector->alternate.working.data, detector->alternate.working.data + 200 * 100, 60);
    const int32_t whole[4] = {0, 0, 200, 100};
    const uint32_t *current = reinterpret_cast<const uint32_t *>(detector->frame.integral.data);
    const uint32_t *alternate = reinterpret_cast<const uint32_t *>(detector->alternate.integral.data);
    ASSERT_EQ(prepareSearchRegion(detector, whole, true), 1);
    EXPECT_EQ(reinterpret_cast<const uint32_t *>(detector->frame.integral.data), current); // swapped back
    // 200 x 100 x 60 = 1,200,000.
    EXPECT_EQ(alternate[99 * 200 + 199], 200u * 100 * 60);
}

TEST_F(FrameTest, TrackingRegionsConvertOnlyTheirRectangle)
{
    configure(kDetectorFlagTracking);
    std::vector<uint8_t> grey(64 * 64, 60);
    DetectorImage frame = detectorImageOf(kDetectorGrey, 64, 64, 64, grey.data());
    ASSERT_EQ(prepareFrame(detector, nullptr, &frame, nullptr, nullptr), kResultOk);
    EXPECT_EQ(detector->regionOnly, 0); // a new cycle converts the whole frame
    std::fill(grey.begin(), grey.end(), 200);
    // A frame inside the cycle, with a tracking region to convert.
    detector->frameIndex = 1;
    const int32_t region[4] = {8, 8, 16, 16};
    std::copy(region, region + 4, detector->trackingRegion);
    ASSERT_EQ(prepareFrame(detector, nullptr, &frame, nullptr, nullptr), kResultOk);
    EXPECT_EQ(detector->regionOnly, 1);
    // Inside the region the new pixels, 200, are converted.
    EXPECT_EQ(detector->frame.working.data[10 * 64 + 10], 200);
    EXPECT_EQ(detector->frame.working.data[30 * 64 + 30], 60); // outside the region: last frame's
}

TEST(RectangleHelpers, ClipAndOverlap)
{
    int32_t out[4];
    const int32_t left[4] = {-5, 2, 10, 4};
    clipRect(0, 0, 20, 20, left, out); // shifted right, not cut
    EXPECT_EQ(std::vector<int32_t>(out, out + 4), (std::vector<int32_t>{0, 2, 10, 4}));
    const int32_t right[4] = {15, 18, 10, 10};
    // The rectangle reaches x 25 and y 28 past the 20 x 20 bounds and is cut to 5 x 2, keeping its
    // origin.
    clipRect(0, 0, 20, 20, right, out);
    EXPECT_EQ(std::vector<int32_t>(out, out + 4), (std::vector<int32_t>{15, 18, 5, 2}));

    const int32_t a[4] = {0, 0, 10, 10}, b[4] = {5, 5, 10, 10}, c[4] = {10, 0, 5, 5};
    // a and b share the 5 x 5 square from (5, 5).
    EXPECT_EQ(overlapArea(a, b), 25u);
    // c starts at x 10, where a ends, so they only touch and share no area.
    EXPECT_EQ(overlapArea(a, c), 0u);
}

} // namespace
