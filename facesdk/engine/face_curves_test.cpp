#include "facesdk/engine/face_curves.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "facesdk/engine/beautify_run.h"
#include "facesdk/engine/lower_face.h"
#include "facesdk/engine/shape_prepare.h"
#include "facesdk/engine/testing/owned_image.h"
#include "facesdk/engine/testing/shape_engine.h"
#include "facesdk/engine/testing/synthetic_face.h"

namespace {

using LowerCurves = ShapeEngineFixture;

constexpr int32_t kWidth = 640, kHeight = 480;

TEST_F(LowerCurves, DarkCurveFollowsTheGapBetweenTheLipsAtEveryRoll)
{
    for (double roll : {0.0, 10.0, -20.0, 30.0, 90.0}) {
        SCOPED_TRACE(roll);
        OwnedImage image(kWidth, kHeight, kFormatYuv422Planar);
        SyntheticFace face;
        makeSyntheticFace(&face, 1, 320, 240, roll, kWidth, kHeight);
        paintSyntheticFaces(image.image, &face, 1);
        FaceListEntry entry;
        makeScratchEntry(face.work, &entry);
        FaceShapeRecord record{};
        ASSERT_EQ(buildLowerCurves(inner, &image.image, &entry, &record), kResultOk);
        EXPECT_EQ(record.curvesReady, 1);
        EXPECT_EQ(record.curveScale, 200);
        // The patch (about 99 x 63 samples) is centred on the lower-face point, which the
        // synthetic face puts on the gap; the lips reach 40 pixels either side of it.
        const int32_t w = record.curveColumns, middleRow = 63 / 2;
        EXPECT_NEAR(w, 99, 2);
        EXPECT_LE(record.curveFirstColumn, w / 2 - 30);
        EXPECT_GE(record.curveLastColumn, w / 2 + 30);
        for (int32_t m = w / 2 - 30; m <= w / 2 + 30; ++m) {
            EXPECT_NEAR(record.lowerCurveDark[m], middleRow, 3) << m;
            EXPECT_LT(record.lowerCurveUpper[m], record.lowerCurveDark[m]) << m;
            EXPECT_GT(record.lowerCurveLower[m], record.lowerCurveDark[m]) << m;
        }
        for (int32_t *curve : {record.lowerCurveUpper, record.lowerCurveLower, record.lowerCurveDark})
            allocatorFree(inner->allocator, curve);
    }
}

// A smile that shows its teeth over a third of the mouth's width, on a rolled face: the curves
// are found, on the teeth, in every run format. Each of these lost its curves in one format or
// another while the valley's ratios were taken between small whole numbers.
TEST_F(LowerCurves, TeethOverPartOfTheMouthAreFoundInEveryRunFormat)
{
    struct Smile {
        double roll;
        int teethTop, teethBottom;  // rows of the teeth about the gap between the lips
    };
    const Smile smiles[] = {{8, -3, 3}, {15, -5, 3}};
    const PixelFormat formats[] = {kFormatYuv444Planar,
                                   kFormatYuv422Planar,
                                   kFormatYuv420Planar,
                                   kFormatYuv420SemiPlanar,
                                   kFormatYuv420SemiPlanarCrFirst,
                                   kFormatYuv422Yuyv,
                                   kFormatYuv422Uyvy};
    for (const Smile &smile : smiles)
        for (PixelFormat format : formats) {
            SCOPED_TRACE(::testing::Message()
                         << "roll " << smile.roll << ", format 0x" << std::hex << format);
            OwnedImage image(kWidth, kHeight, format);
            SyntheticFace face;
            makeSyntheticFace(&face, 1, 320, 240, smile.roll, kWidth, kHeight);
            paintYuv(image.image, [&](int x, int y) {
                double u = 0, v = 0;
                face.toFace(x, y, &u, &v);
                const double dv = v - kMouthOffsetY;
                if (std::abs(u) < 34 && dv >= -12 && dv <= 12) {
                    if (std::abs(u) < 14 && dv >= smile.teethTop && dv <= smile.teethBottom)
                        return YuvColour{200, 126, 131};  // teeth
                    return YuvColour{90, 118, 175};       // lips
                }
                return syntheticFaceColour(face, x, y);
            });
            FaceListEntry entry;
            makeScratchEntry(face.work, &entry);
            FaceShapeRecord record{};
            ASSERT_EQ(buildLowerCurves(inner, &image.image, &entry, &record), kResultOk);
            EXPECT_EQ(record.curvesReady, 1);
            // The patch's middle row lies on the gap between the lips, the teeth's middle
            // (teethTop + teethBottom) / 2 rows from it.
            const int32_t middle = record.curveColumns / 2;
            EXPECT_NEAR(record.lowerCurveDark[middle],
                        31 + (smile.teethTop + smile.teethBottom) / 2, 2);
            for (int32_t *curve :
                 {record.lowerCurveUpper, record.lowerCurveLower, record.lowerCurveDark})
                allocatorFree(inner->allocator, curve);
        }
}

TEST_F(LowerCurves, NothingToTraceLeavesThePartEmpty)
{
    OwnedImage image(kWidth, kHeight, kFormatYuv420SemiPlanar);
    SyntheticFace face;
    makeSyntheticFace(&face, 1, 320, 240, 0, kWidth, kHeight);
    FaceListEntry entry;
    FaceShapeRecord record{};
    // Flat grey: the chroma profile has no valley.
    paintYuv(image.image, [](int, int) { return YuvColour{120, 128, 128}; });
    makeScratchEntry(face.work, &entry);
    EXPECT_EQ(buildLowerCurves(inner, &image.image, &entry, &record), kResultNothingToDo);
    // No eye boxes.
    paintSyntheticFaces(image.image, &face, 1);
    entry.face.eye2Box = EngineRect{};
    EXPECT_EQ(buildLowerCurves(inner, &image.image, &entry, &record), kResultNothingToDo);
    entry.face.box.x = 600;
    EXPECT_EQ(buildLowerCurves(inner, &image.image, &entry, &record), kResultBadArgument);
    EXPECT_EQ(record.lowerCurveDark, nullptr);
    EXPECT_EQ(record.curvesReady, 0);
}

TEST(ValleyCandidates, ValleysBetweenBrightBandsSurvive)
{
    CountingAllocator counter;
    ValleyCandidate *found = nullptr;
    int32_t count = 0;
    // Monotone rows: no valley.
    std::vector<int32_t> profile(40);
    for (int y = 0; y < 40; ++y)
        profile[y] = 100 * y;
    EXPECT_EQ(findValleyCandidates(counter.allocator(), profile.data(), 50, 40, &found, &count),
              kResultNothingToDo);
    // Two bright bands around a deep valley at row 20.
    for (int y = 0; y < 40; ++y)
        profile[y] = y < 12 ? 200 : y < 18 ? 1500 : y < 23 ? -800 : y < 30 ? 1500 : 200;
    profile[20] = -900;
    ASSERT_EQ(findValleyCandidates(counter.allocator(), profile.data(), 50, 40, &found, &count),
              kResultOk);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(found[0].valleyRow, 20);
    EXPECT_GE(found[0].peakAbove, 12);
    EXPECT_LT(found[0].peakAbove, 18);
    EXPECT_GE(found[0].peakBelow, 23);
    EXPECT_LT(found[0].peakBelow, 30);
    EXPECT_EQ(found[0].score, 1024);
    allocatorFree(counter.allocator(), found);
    EXPECT_EQ(findValleyCandidates(counter.allocator(), nullptr, 50, 40, &found, &count),
              kResultBadArgument);
    EXPECT_EQ(counter.liveBlocks(), 0u);
}

// A profile's verdict is a matter of its shape: the same rows at a stronger or weaker chroma
// contrast, or summed over more or fewer columns, give the same valleys. A mouth showing its teeth
// across part of its width gives a shallow valley whose verdict turned on a chroma level when the
// ratios were taken between small whole numbers (a subsampled run format shifts it by one).
TEST(ValleyCandidates, TheVerdictHoldsAtEveryContrastAndWidth)
{
    // A smiling mouth's mean Cr offset per row, in tenths: the teeth at row 15 between the upper
    // lip (row 11) and the lower one (row 22); deepened, the same valley by a fifth.
    constexpr int32_t kMouth[39] = {150, 151, 154, 165, 186, 191, 179, 171, 169, 170,
                                    175, 177, 175, 169, 159, 159, 164, 172, 184, 199,
                                    215, 223, 224, 221, 214, 207, 196, 189, 184, 178,
                                    174, 165, 155, 143, 130, 129, 139, 143, 141};
    constexpr int32_t h = 39;
    CountingAllocator counter;
    for (int32_t deepenPercent : {0, 20}) {
        std::vector<int32_t> found;
        for (int32_t w : {36, 48, 61, 99})
            for (int32_t percent : {80, 100, 125, 160}) {
                SCOPED_TRACE(::testing::Message() << deepenPercent << "% deeper, " << w
                                                  << " columns at " << percent << "%");
                std::vector<int32_t> profile(h);
                for (int32_t y = 0; y < h; ++y) {
                    const int32_t deepen = y >= 13 && y <= 16 ? deepenPercent : 0;
                    profile[y] = kMouth[y] * (100 - deepen) / 100 * w * percent / 1000;
                }
                ValleyCandidate *candidates = nullptr;
                int32_t count = 0;
                findValleyCandidates(counter.allocator(), profile.data(), w, h, &candidates,
                                     &count);
                std::vector<int32_t> rows;
                for (int32_t k = 0; k < count; ++k)
                    rows.push_back(candidates[k].valleyRow);
                allocatorFree(counter.allocator(), candidates);
                if (w == 36 && percent == 80)
                    found = rows;
                EXPECT_EQ(rows, found);
            }
        // The deepened valley stands out; as it is, it is too shallow for so narrow a band.
        EXPECT_EQ(found.size(), deepenPercent ? 1u : 0u);
    }
    EXPECT_EQ(counter.liveBlocks(), 0u);
}

TEST(CurveTracers, FollowRidgesAndValleysOneRowAColumn)
{
    // A 12 x 9 patch with a bright line climbing one row every two columns and a dark line
    // below it.
    constexpr int w = 12, h = 9;
    uint8_t patch[w * h];
    std::memset(patch, 100, sizeof patch);
    for (int x = 0; x < w; ++x) {
        patch[(6 - x / 2 < 0 ? 0 : 6 - x / 2) * w + x] = 200;
        patch[(8 - x / 4) * w + x] = 10;
    }
    int32_t ridge[w], valley[w];
    traceLowerRidge(patch, w, h, 0, 6, 0, w - 1, ridge);
    for (int x = 0; x < w; ++x)
        EXPECT_EQ(ridge[x], std::max(0, 6 - x / 2)) << x;
    traceValley(patch, w, h, 5, 7, 2, 9, valley);
    for (int x = 2; x <= 9; ++x)
        EXPECT_EQ(valley[x], 8 - x / 4) << x;
    EXPECT_EQ(valley[0], valley[2]);
    EXPECT_EQ(valley[11], valley[9]);
    // Ties: the upper ridge keeps the last row, the lower ridge the first.
    std::memset(patch, 50, sizeof patch);
    int32_t upper[w], lower[w];
    traceUpperRidge(patch, w, h, 0, 4, 0, w - 1, upper);
    traceLowerRidge(patch, w, h, 0, 4, 0, w - 1, lower);
    EXPECT_EQ(upper[1], 5);
    EXPECT_EQ(lower[1], 3);
}

}  // namespace
