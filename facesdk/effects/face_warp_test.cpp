// Face warp: the grid size, the stage on synthetic faces in every run format, strength,
// statuses and allocation failures.
#include "facesdk/effects/face_warp.h"

#include <gtest/gtest.h>

#include <cmath>

#include "facesdk/effects/testing/stage_run.h"
#include "facesdk/engine/testing/warp_run.h"
#include "facesdk/engine/warp_anchor.h"

namespace {

TEST(FaceWarpGrid, NodesFollowTheSmallestFace)
{
    struct Case {
        uint32_t smallest, width, height, nodes;
    } cases[] = {
        {100, 1024, 682, 50},  // 115 capped
        {600, 1024, 682, 20},  // 19 raised
        {0, 1024, 682, 50},
        {300, 1024, 768, 43},
    };
    for (const Case &c : cases)
        EXPECT_EQ(warpGridNodes(c.smallest, c.width, c.height), c.nodes) << c.smallest;
    const WarpMeshConfig wide = faceWarpMeshConfig(50, 4000, 3000);
    EXPECT_EQ(wide.columns, 50);
    EXPECT_EQ(wide.rows, 37);
    const WarpMeshConfig tall = faceWarpMeshConfig(20, 3000, 4000);
    EXPECT_EQ(tall.columns, 15);
    EXPECT_EQ(tall.rows, 20);
    // A panorama still gets the lines a mesh needs across its short side.
    const WarpMeshConfig panorama = faceWarpMeshConfig(20, 3000, 200);
    EXPECT_EQ(panorama.columns, 20);
    EXPECT_EQ(panorama.rows, kWarpGridMinimumLines);
    const WarpMeshConfig column = faceWarpMeshConfig(50, 60, 2000);
    EXPECT_EQ(column.columns, kWarpGridMinimumLines);
}

// One fitted synthetic face; the change is checked against the rectangle its anchor covers
// (one chroma pair of slack).
struct FaceWarpTest : StageRunFixture {
    PixelChange operator()(PixelFormat format, double roll, int32_t strength, int32_t *status,
                           int *result)
    {
        BeautySettings settings{};
        settings.warpStrength = strength;
        EngineRect anchor{};
        return runOnFace(format, roll, settings, kFeatureFaceWarp, true, syntheticFaceColour,
                         [&](const SyntheticFace &face, int32_t x, int32_t y) {
                             if (anchor.width == 0) {
                                 inner->runImage.width = inner->runWidth = kWidth;
                                 inner->runImage.height = inner->runHeight = kHeight;
                                 warpAnchorSourceRect(inner, 0, 0, &face.work, &anchor);
                                 EXPECT_GT(anchor.width, 0);
                             }
                             return x >= anchor.x - 2 && x < anchor.x + anchor.width + 2 &&
                                    y >= anchor.y - 2 && y < anchor.y + anchor.height + 2;
                         },
                         status, result);
    }
};

TEST_F(FaceWarpTest, NarrowsTheFaceInsideItsAnchorInEveryWarpedFormat)
{
    for (PixelFormat format : kStageRunFormats)
        for (double roll : {0.0, 15.0, -25.0}) {
            SCOPED_TRACE(testing::Message() << std::hex << format << std::dec << " roll " << roll);
            int32_t status = 0;
            int result = 0;
            const PixelChange change = (*this)(format, roll, 200, &status, &result);
            EXPECT_EQ(change.outside, 0);
            EXPECT_EQ(status, kResultOk);
            EXPECT_EQ(result, kResultOk);
            EXPECT_GT(change.inside, 500);
        }
}

// A straight post stands beside the face, a few pixels out from its cheek, inside the anchor's
// rectangle: the narrowing moves the face only inside its fitted outline, fading out before it,
// and the post stays straight where it was (it took a kink at 50 and a bend at 255). Inside the
// face the picture still changes.
TEST_F(FaceWarpTest, NothingBeyondTheFaceOutlineMoves)
{
    for (double roll : {0.0, 12.0}) {
        SCOPED_TRACE(roll);
        int32_t status = 0;
        int result = 0;
        BeautySettings settings{};
        settings.warpStrength = 255;
        const auto onPost = [](const SyntheticFace &face, int32_t x, int32_t y) {
            double u = 0, v = 0;
            face.toFace(x, y, &u, &v);
            return std::abs(std::abs(u) - (kOutlineRadiusX + 8)) < 3 && v > -20 && v < 90;
        };
        const PixelChange change = runOnFace(
            kFormatYuv444Planar, roll, settings, kFeatureFaceWarp, true,
            [&](const SyntheticFace &face, int x, int y) {
                return onPost(face, x, y) ? YuvColour{30, 128, 128} : syntheticFaceColour(face, x, y);
            },
            [&](const SyntheticFace &face, int32_t x, int32_t y) { return onSyntheticFace(face, x, y); },
            &status, &result);
        EXPECT_EQ(status, kResultOk);
        EXPECT_GT(change.inside, 500);
        EXPECT_EQ(change.outside, 0);
    }
}

// Faces whose right half is `farHalfWidth` wide (the fitted outline's is kOutlineRadiusX) with
// faint stripes down their skin, and a straight dark bar in the background 10 pixels beside
// that jaw. On a turned face (its far cheek well inside the fitted outline, the bar inside it
// too) the narrowing keeps its shifts on the face's skin as the pixels show it: the bar and
// the background stay where they were (the bar bent when the fitted outline alone held the
// shifts). The face still narrows: on an upright face both lower cheeks move, on the turned
// one the near cheek as much and the narrow far cheek less.
TEST_F(FaceWarpTest, NothingBeyondTheSkinMovesWhereTheFitLiesWide)
{
    struct Case {
        double farHalfWidth;
        int64_t leastFarCheekChange;
    } cases[] = {
        {kOutlineRadiusX, 500},  // upright: the fit matches the skin
        {66, 1},                 // turned: the fit lies 29 pixels wide of the far jaw
    };
    for (const Case &c : cases) {
        const auto onTrueFace = [&](const SyntheticFace &face, double x, double y) {
            double u = 0, v = 0;
            face.toFace(x, y, &u, &v);
            const double a = u > 0 ? c.farHalfWidth : kOutlineRadiusX;
            return (u / a) * (u / a) + (v / kOutlineRadiusY) * (v / kOutlineRadiusY) < 1;
        };
        const auto colourAt = [&](const SyntheticFace &face, int x, int y) {
            double u = 0, v = 0;
            face.toFace(x, y, &u, &v);
            if (std::abs(u - (c.farHalfWidth + 10)) < 3 && v > -30 && v < 100)
                return YuvColour{30, 128, 128};  // the bar
            if (!onTrueFace(face, x, y))
                return YuvColour{90, 128, 128};
            YuvColour colour = syntheticFaceColour(face, x, y);
            if (colour.y == 170 && colour.u == 110 && colour.v == 150)
                colour.y = int(std::floor(u / 5)) % 2 ? 160 : 180;
            return colour;
        };
        // The lower cheek toward the jaw on one side, beside the mouth.
        const auto lowerCheek = [&](double side) {
            return [&, side](const SyntheticFace &face, int32_t x, int32_t y) {
                double u = 0, v = 0;
                face.toFace(x, y, &u, &v);
                return onTrueFace(face, x, y) && u * side > 42 && v > 15 && v < 85;
            };
        };
        BeautySettings settings{};
        for (int32_t strength : {60, 255})
            for (double roll : {0.0, 12.0}) {
                SCOPED_TRACE(testing::Message() << "far half width " << c.farHalfWidth
                                                << " strength " << strength << " roll " << roll);
                settings.warpStrength = strength;
                int32_t status = 0;
                int result = 0;
                const PixelChange change =
                    runOnFace(kFormatYuv444Planar, roll, settings, kFeatureFaceWarp, true, colourAt,
                              onTrueFace, &status, &result);
                EXPECT_EQ(status, kResultOk);
                EXPECT_EQ(change.outside, 0);
                const PixelChange near =
                    runOnFace(kFormatYuv444Planar, roll, settings, kFeatureFaceWarp, true, colourAt,
                              lowerCheek(-1), &status, &result);
                const PixelChange far =
                    runOnFace(kFormatYuv444Planar, roll, settings, kFeatureFaceWarp, true, colourAt,
                              lowerCheek(1), &status, &result);
                EXPECT_GT(near.inside, 500);
                EXPECT_GE(far.inside, c.leastFarCheekChange);
            }
    }
}

// A turned face at the picture's right edge: its far cheek lies well inside a fitted outline
// that runs off the picture. Beside that jaw, either a dark bar stands on the background, or from
// the mouth down a skin-coloured neck and shoulder with faint stripes run off the picture's edge.
// Nothing there moves visibly while the face still narrows: past background the picture's edge
// is no skin (the bar bent when the lines that ran off the picture counted as reaching skin),
// and below the mouth the skin may end just past the edge (the stripes moved by up to 20 levels).
TEST_F(FaceWarpTest, NothingBesideAFaceMovesWhereItsLookRunsOffThePicture)
{
    constexpr double kFarHalfWidth = 66, kCentreX = 559;
    SyntheticFace face;
    makeSyntheticFace(&face, 1, kCentreX, 240, 0, kWidth, kHeight);
    // The fit lies wide: its outline 1.4 times as wide as the true face's near side, its box
    // narrower, so that it stays on the picture.
    for (int k = kOutlineFirst; k < kOutlineFirst + kOutlinePoints; ++k) {
        double u = 0, v = 0;
        face.toFace(face.points[k].x, face.points[k].y, &u, &v);
        face.points[k] = face.imagePoint(1.4 * u, v);
    }
    face.work.box.x = int32_t(kCentreX) - 80;
    face.work.box.width = 160;
    const auto onTrueFace = [&](double x, double y) {
        double u = 0, v = 0;
        face.toFace(x, y, &u, &v);
        const double a = u > 0 ? kFarHalfWidth : kOutlineRadiusX;
        return (u / a) * (u / a) + (v / kOutlineRadiusY) * (v / kOutlineRadiusY) < 1;
    };
    const auto besideTheJaw = [&](double x, double y, double below) {
        double u = 0, v = 0;
        face.toFace(x, y, &u, &v);
        return !onTrueFace(x, y) && u > 0 && v > below;
    };
    for (const bool neck : {false, true}) {
        SCOPED_TRACE(neck ? "neck" : "bar");
        // What must stay: the neck from the mouth down, or the background beside the lower face.
        const auto stays = [&](double x, double y) {
            return besideTheJaw(x, y, neck ? kMouthOffsetY : 0);
        };
        OwnedImage image(kWidth, kHeight, kFormatYuv444Planar),
            before(kWidth, kHeight, kFormatYuv444Planar);
        paintYuv(image.image, [&](int x, int y) {
            if (neck && stays(x, y))
                return YuvColour{x / 5 % 2 ? 160 : 180, 110, 150};
            if (!neck && std::abs(x - (kCentreX + kFarHalfWidth + 8)) < 3)
                return YuvColour{30, 128, 128};
            if (!onTrueFace(x, y))
                return YuvColour{90, 128, 128};
            return syntheticFaceColour(face, x, y);
        });
        before.copyPixelsFrom(image);
        BeautySettings settings{};
        settings.warpStrength = 255;
        use(settings);
        fit(image, &face, 1);
        int32_t status = 0;
        EXPECT_EQ(run(image, &face, 1, kFeatureFaceWarp, &status), kResultOk);
        EXPECT_EQ(status, kResultOk);
        int most = 0;
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x)
                if (stays(x, y))
                    most = std::max(most, std::abs(pixelAt(before.image, x, y).y -
                                                   pixelAt(image.image, x, y).y));
        EXPECT_LT(most, 8);
        EXPECT_GT(compareImages(before.image, image.image, onTrueFace).inside, 500);
    }
}

// Two turned faces far apart on a wide picture, each with a dark bar beside its far jaw (as
// above): the skin is weighed about each face's moved nodes apart from the other's, and beside
// both the bars and the background stay where they were while both faces narrow.
TEST_F(FaceWarpTest, NothingBeyondTheSkinMovesBesideEitherOfTwoFaces)
{
    constexpr double kFarHalfWidth = 66;
    constexpr int32_t kWide = 900;
    SyntheticFace faces[2];
    makeSyntheticFace(&faces[0], 1, 170, 240, 0, kWide, kHeight);
    makeSyntheticFace(&faces[1], 2, 730, 240, 0, kWide, kHeight);
    // Face coordinates of a pixel, and whether it lies on the face's true (turned) skin.
    const auto toFace = [](const SyntheticFace &face, double x, double y, double *u, double *v) {
        face.toFace(x, y, u, v);
        const double across = *u / (*u > 0 ? kFarHalfWidth : kOutlineRadiusX);
        const double down = *v / kOutlineRadiusY;
        return across * across + down * down < 1;
    };
    const auto colourAt = [&](int x, int y) {
        for (const SyntheticFace &face : faces) {
            double u = 0, v = 0;
            const bool onFace = toFace(face, x, y, &u, &v);
            if (std::abs(u - (kFarHalfWidth + 10)) < 3 && v > -30 && v < 100)
                return YuvColour{30, 128, 128};  // the bar
            if (onFace)
                return syntheticFaceColour(face, x, y);
        }
        return YuvColour{90, 128, 128};
    };
    BeautySettings settings{};
    settings.warpStrength = 255;
    OwnedImage image(kWide, kHeight, kFormatYuv444Planar),
        before(kWide, kHeight, kFormatYuv444Planar);
    paintYuv(image.image, colourAt);
    before.copyPixelsFrom(image);
    use(settings);
    fit(image, faces, 2);
    int32_t status = 0;
    EXPECT_EQ(run(image, faces, 2, kFeatureFaceWarp, &status), kResultOk);
    EXPECT_EQ(status, kResultOk);
    // Which face, if any, a pixel lies on.
    const auto faceOf = [&](int32_t x, int32_t y) {
        for (int k = 0; k < 2; ++k) {
            double u = 0, v = 0;
            if (toFace(faces[k], x, y, &u, &v))
                return k;
        }
        return -1;
    };
    for (int k = -1; k < 2; ++k) {
        SCOPED_TRACE(k);
        const PixelChange change = compareImages(
            before.image, image.image, [&](int32_t x, int32_t y) { return faceOf(x, y) == k; });
        if (k < 0)
            EXPECT_EQ(change.inside, 0);
        else
            EXPECT_GT(change.inside, 200);  // the wider picture's grid is coarser
    }
}

// Two faces side by side on the picture, the second rolled: its anchor rectangle is the larger
// and reaches over the first's, so the first keeps its pixels (of two overlapping anchors the
// smaller gives way) and the second narrows about as much as it does alone on the same picture;
// nothing beyond either face's outline moves.
TEST_F(FaceWarpTest, BesideALargerNeighbourOnlyTheNeighbourNarrows)
{
    struct Place {
        double cx, roll;
    } places[2] = {{160, 0}, {480, 8}};
    BeautySettings settings{};
    settings.warpStrength = 255;
    use(settings);
    // Runs the faces `which` (bit k for place k) on their picture and answers the change on
    // each face and off both.
    const auto runFaces = [&](int which, int64_t onFace[2], int64_t *off) {
        SyntheticFace faces[2];
        int count = 0;
        for (int k = 0; k < 2; ++k)
            if (which & (1 << k))
                makeSyntheticFace(&faces[count++], k + 1, places[k].cx, 240, places[k].roll, kWidth,
                                  kHeight);
        OwnedImage image(kWidth, kHeight, kFormatYuv444Planar),
            before(kWidth, kHeight, kFormatYuv444Planar);
        paintSyntheticFaces(image.image, faces, count);
        before.copyPixelsFrom(image);
        fit(image, faces, count);
        int32_t status = 0;
        EXPECT_EQ(run(image, faces, count, kFeatureFaceWarp, &status), kResultOk);
        EXPECT_EQ(status, kResultOk);
        SyntheticFace both[2];
        for (int k = 0; k < 2; ++k)
            makeSyntheticFace(&both[k], k + 1, places[k].cx, 240, places[k].roll, kWidth, kHeight);
        for (int k = 0; k < 2; ++k)
            onFace[k] = compareImages(before.image, image.image, [&](int32_t x, int32_t y) {
                            return onSyntheticFace(both[k], x, y);
                        }).inside;
        *off = compareImages(before.image, image.image, [&](int32_t x, int32_t y) {
                   return onSyntheticFace(both[0], x, y) || onSyntheticFace(both[1], x, y);
               }).outside;
    };
    int64_t alone[2] = {}, off = 0;
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(testing::Message() << "face " << k << " alone");
        int64_t change[2] = {};
        runFaces(1 << k, change, &off);
        alone[k] = change[k];
        EXPECT_EQ(off, 0);
        EXPECT_GT(alone[k], 500);
    }
    int64_t together[2] = {};
    runFaces(3, together, &off);
    EXPECT_EQ(off, 0);
    EXPECT_EQ(together[0], 0);
    EXPECT_GE(together[1] * 10, alone[1] * 7) << "alone " << alone[1];
}

TEST_F(FaceWarpTest, StrengthScalesTheChange)
{
    expectStrengthScales(*this, kFormatYuv420Planar, {40, 120, 255});
}

TEST(FaceWarpStage, AnswersNothingToDoWithoutAQualifyingFace)
{
    OwnedImage image(400, 300, kFormatYuv420Planar), before(400, 300, kFormatYuv420Planar);
    image.fillRandom(3);
    before.copyPixelsFrom(image);
    const VXL_POINT quad[4] = {{150, 120}, {250, 120}, {250, 220}, {150, 220}};
    {
        WarpRun run(400, 300, 200);
        run.inner->runImage = image.image;
        EXPECT_EQ(applyFaceWarp(run.inner, nullptr, 0), kResultNothingToDo);  // no faces
        run.addFace({130, 80, 140, 160}, {150, 100, 40, 40}, {210, 100, 40, 40}, quad, -60, 60, 0);
        EXPECT_EQ(applyFaceWarp(run.inner, nullptr, 0), kResultNothingToDo);  // anchor not ready
        run.faces[0].face.eye2Box = {};
        findShapeRecord(run.inner, 1)->warpReady = 1;
        EXPECT_EQ(applyFaceWarp(run.inner, nullptr, 0), kResultNothingToDo);  // empty second eye
    }
    EXPECT_TRUE(image.samePixels(before));
}

// Wide pictures, whose grid would get fewer than four rows: without a face that takes part the
// stage has nothing to do; with one, the mesh gets the rows it needs and the stage runs (the
// grid is coarse along such a picture, so it may move few pixels).
TEST(FaceWarpStage, WidePicturesAreNoFailure)
{
    for (int32_t width : {1200, 3000}) {
        SCOPED_TRACE(width);
        OwnedImage image(width, 200, kFormatYuv420Planar), before(width, 200, kFormatYuv420Planar);
        image.fillRandom(5);
        before.copyPixelsFrom(image);
        const VXL_POINT quad[4] = {{90, 50}, {310, 50}, {310, 195}, {90, 195}};
        WarpRun run(width, 200, 255);
        run.inner->runImage = image.image;
        // a skin region only: listed, but no face in use
        run.addFace({130, 20, 140, 160}, {150, 40, 40, 40}, {210, 40, 40, 40}, quad, -110, 110);
        run.faces[0].inUse = 0;
        EXPECT_EQ(applyFaceWarp(run.inner, nullptr, 0), kResultNothingToDo);
        EXPECT_TRUE(image.samePixels(before));
        run.faces[0].inUse = 1;
        EXPECT_EQ(applyFaceWarp(run.inner, nullptr, 0), kResultOk);
    }
}

TEST(FaceWarpStage, FailingApplyAndCreationAreReportedAndLeakNothing)
{
    OwnedImage image(400, 300, kFormatYuv420Planar);
    image.fillRandom(4);
    const VXL_POINT quad[4] = {{150, 120}, {250, 120}, {250, 220}, {150, 220}};
    WarpRun run(400, 300, 200);
    run.inner->runImage = image.image;
    run.addFace({130, 80, 140, 160}, {150, 100, 40, 40}, {210, 100, 40, 40}, quad, -60, 60);
    run.inner->runImage.format = 0x40000001;  // grey: the apply refuses it
    EXPECT_EQ(applyFaceWarp(run.inner, nullptr, 0), kResultNothingToDo);
    run.inner->runImage.format = kFormatYuv420Planar;

    const int start = run.counter.allocations;
    ASSERT_EQ(applyFaceWarp(run.inner, nullptr, 0), kResultOk);
    const int used = run.counter.allocations - start;
    for (int n = 1; n <= used; ++n) {
        run.counter.failAt = run.counter.allocations + n;
        const size_t live = run.counter.liveBlocks();
        const int result = applyFaceWarp(run.inner, nullptr, 0);
        run.counter.failAt = 0;
        EXPECT_TRUE(result == kResultFailed || result == kResultNothingToDo || result == kResultOk)
            << n << ": " << result;
        EXPECT_EQ(run.counter.liveBlocks(), live) << n;
    }
}

} // namespace
