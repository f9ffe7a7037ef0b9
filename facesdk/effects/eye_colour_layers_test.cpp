// Eye colour layers: the weight-buffer scale, the stage on synthetic faces in every run
// format, styles, strength, statuses and allocation failures.
#include "facesdk/effects/eye_colour_layers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "facesdk/effects/testing/eye_surroundings.h"
#include "facesdk/effects/testing/spectacles.h"
#include "facesdk/effects/testing/stage_run.h"
#include "facesdk/effects/testing/through_jpeg.h"
#include "facesdk/engine/polygon.h"

namespace {

TEST(EyeColourLayerScale, FollowsTheEyeAndTheImageSize)
{
    struct Case {
        int32_t corner, width, height, scale;
    } cases[] = {
        {60, 2000, 1500, 1}, {60, 4000, 3000, 2}, {250, 2000, 1500, 4}, {250, 4000, 3000, 4},
        {30, 640, 480, 1},   {100, 640, 480, 2},  {1000, 640, 480, 4}, {60, 9000, 8000, 8},
    };
    for (const Case &c : cases)
        EXPECT_EQ(eyeLayerScale(c.corner, c.width, c.height), c.scale) << c.corner << " " << c.width;
}

BeautySettings layerSettings(int32_t strength, int32_t style)
{
    BeautySettings s{};
    s.eyeLayersStrength = strength;
    s.eyeLayersStyle = style;
    const uint8_t colours[12] = {200, 60, 60, 60, 200, 60, 60, 60, 200};
    std::memcpy(s.eyeLayersColours, colours, sizeof colours);
    return s;
}

struct EyeColourLayersTest : StageRunFixture {
    SyntheticFace face;
    int32_t style = 1;
    PixelChange operator()(PixelFormat format, double roll, int32_t strength, int32_t *status,
                           int *result)
    {
        return runOnFace(format, roll, layerSettings(strength, style), kFeatureEyeColourLayers,
                         false, syntheticFaceColour,
                         [](const SyntheticFace &f, int32_t x, int32_t y) { return nearEyes(f, x, y); },
                         status, result);
    }
    void prepare(OwnedImage &image, double roll)
    {
        makeSyntheticFace(&face, 1, 320, 240, roll, kWidth, kHeight);
        paintSyntheticFaces(image.image, &face, 1);
    }
};

TEST_F(EyeColourLayersTest, TintsOnlyAroundTheEyesInEveryFormat)
{
    expectChangeOnlyInside(*this, {0.0, 20.0, -35.0}, 1000);
}

// The layers are soft clouds of colour, never a flat band: eyes 30 pixels wide, as in many
// photos, on skin with a dark iris (the picture the face was fitted on is repainted after
// fitting), in every style at full strength. Two neighbouring pixels around the eyes (not on
// the eye itself) differ by less than half the largest change. The same holds where a fit put
// an eye's points high, towards the brow (the iris still between its lids): the lid colour lies
// across the brow and the lashes and the mesh opens onto the lid's skin, and the colour still
// fades in and out at the brow, the lashes and the opening alike.
TEST_F(EyeColourLayersTest, TheColourFadesInAndOutWithoutHardEdges)
{
    for (bool onTheBrow : {false, true})
        for (int32_t styleNumber = 1; styleNumber <= 4; ++styleNumber) {
            SCOPED_TRACE(testing::Message() << "style " << styleNumber << " on the brow " << onTheBrow);
            OwnedImage image(kWidth, kHeight, kFormatYuv444Planar), before(kWidth, kHeight, kFormatYuv444Planar);
            prepare(image, 0);
            fit(image, &face, 1);
            paintYuv(image.image, [&](int x, int y) {
                return onTheBrow ? skinWithSmallIrisesAndBrows(face, x, y) : skinWithSmallIrises(face, x, y);
            });
            before.copyPixelsFrom(image);
            if (onTheBrow)
                raiseEyePoints(&face, 3);
            use(layerSettings(255, styleNumber));
            int32_t status = 0;
            run(image, &face, 1, kFeatureEyeColourLayers, &status);
            forgetShapeRecords(inner);
            ASSERT_EQ(status, kResultOk);
            int32_t peak = 0;
            const std::vector<int32_t> change = changeMap(before.image, image.image, &peak);
            const int32_t steepest = steepestStepOffTheEyes(face, change, kWidth, kHeight);
            EXPECT_GT(peak, onTheBrow ? 20 : 40);
            EXPECT_LT(2 * steepest, peak) << steepest << " of " << peak;
        }
}

// On the synthetic face as painted, the landmark eyes lie inside the white of the eyes, as
// fits of photographs often do: at full strength no layer colours the white, the iris or the
// catch-light, while the skin around the eyes takes the colours.
TEST_F(EyeColourLayersTest, TheEyeItselfIsNotColouredWhereTheLandmarksStray)
{
    for (int32_t styleNumber : {1, 4})
        for (double roll : {0.0, 15.0}) {
            SCOPED_TRACE(testing::Message() << "style " << styleNumber << " roll " << roll);
            int32_t status = 0;
            int result = 0;
            const PixelChange change = runOnFace(
                kFormatYuv420Planar, roll, layerSettings(255, styleNumber), kFeatureEyeColourLayers,
                false, syntheticFaceColour, onTheEyeItself, &status, &result);
            EXPECT_EQ(status, kResultOk);
            EXPECT_EQ(change.inside, 0);
            EXPECT_GT(change.outside, 1000);
        }
}

// A narrowed eye's white and lid line are hardly less red or darker than its skin. Where the
// opening between the fitted lids looks like skin (all but a small dark iris), no layer colours
// it, while the skin around the eyes takes the colours.
TEST_F(EyeColourLayersTest, TheFittedOpeningTakesNoColourWhereItLooksLikeSkin)
{
    for (int32_t styleNumber : {1, 4})
        for (double roll : {0.0, 15.0}) {
            SCOPED_TRACE(testing::Message() << "style " << styleNumber << " roll " << roll);
            OwnedImage image(kWidth, kHeight, kFormatYuv444Planar), before(kWidth, kHeight, kFormatYuv444Planar);
            prepare(image, roll);
            fit(image, &face, 1);
            paintYuv(image.image, [&](int x, int y) { return skinWithSmallIrises(face, x, y); });
            before.copyPixelsFrom(image);
            use(layerSettings(255, styleNumber));
            int32_t status = 0;
            run(image, &face, 1, kFeatureEyeColourLayers, &status);
            forgetShapeRecords(inner);
            ASSERT_EQ(status, kResultOk);
            const PixelChange change = compareImages(before.image, image.image, [&](int32_t x, int32_t y) {
                return !insidePolygon(face.points + kFirstEyePoints, 6, x, y) &&
                       !insidePolygon(face.points + kSecondEyePoints, 6, x, y);
            });
            EXPECT_GT(change.inside, 1000);
            EXPECT_EQ(change.outside, 0);
        }
}

TEST_F(EyeColourLayersTest, StrengthScalesAndStylesAreClampedAndStoredBack)
{
    style = 2;
    expectStrengthScales(*this, kFormatYuv420Planar, {60, 255});
    OwnedImage image(kWidth, kHeight, kFormatYuv420Planar);
    prepare(image, 0);
    use(layerSettings(200, 1));
    for (auto [given, stored] : {std::pair{0, 1}, std::pair{7, 4}, std::pair{3, 3}}) {
        inner->settings.eyeLayers.style = given;
        int32_t status = 0;
        run(image, &face, 1, kFeatureEyeColourLayers, &status);
        EXPECT_EQ(status, kResultOk);
        EXPECT_EQ(inner->settings.eyeLayers.style, stored);
    }
}

TEST_F(EyeColourLayersTest, StyleFourPullsLumaTowardItsTargets)
{
    // On a flat grey picture (but for the irises, which show the eyes open) the three layers
    // move luma toward 250, 175 and 125; the changed pixels end between the grey and the
    // brightest target.
    OwnedImage image(kWidth, kHeight, kFormatYuv444Planar);
    makeSyntheticFace(&face, 1, 320, 240, 0, kWidth, kHeight);
    paintYuv(image.image, [&](int x, int y) {
        return onSyntheticIris(face, x, y) ? YuvColour{60, 128, 128} : YuvColour{150, 128, 128};
    });
    use(layerSettings(255, 4));
    int32_t status = 0;
    run(image, &face, 1, kFeatureEyeColourLayers, &status);
    EXPECT_EQ(status, kResultOk);
    int changed = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const int v = image.at(0, x, y);
            if (onSyntheticIris(face, x, y))
                continue;
            ASSERT_GE(v, 125);
            ASSERT_LE(v, 250);
            changed += v != 150;
        }
    EXPECT_GT(changed, 100);
}

TEST_F(EyeColourLayersTest, FacesWithoutBothEyeBoxesAreSkippedAndMemoryFailuresLeakNothing)
{
    OwnedImage image(kWidth, kHeight, kFormatYuv422Uyvy), before(kWidth, kHeight, kFormatYuv422Uyvy);
    prepare(image, 10);
    use(layerSettings(200, 3));
    before.copyPixelsFrom(image);
    SyntheticFace blind = face;
    blind.work.points = blind.points;
    blind.work.eye1Box.height = 0;
    int32_t status = 0;
    run(image, &blind, 1, kFeatureEyeColourLayers, &status);
    EXPECT_EQ(status, kResultNothingToDo);
    EXPECT_TRUE(image.samePixels(before));

    // Buffers that cannot be had skip the face's painting; it still counts as done.
    const auto paint = [&](OwnedImage &picture) { paintSyntheticFaces(picture.image, &face, 1); };
    statusesUnderEveryAllocationFailure(kFormatYuv422Uyvy, paint, &face, 1, kFeatureEyeColourLayers, true);
}

} // namespace

namespace {

// A large face (eyes 120 pixels wide, whose layers are painted at half the picture's scale)
// behind spectacles: a frame line a pixel wide over each eye's lid, grey like metal, on an even
// row (`odd`: the odd row below it); or (`beside`) a frame's side a pixel wide down the column 10
// pixels beyond the outer corner of the eye on the picture's right (`odd`: an odd column, else
// an even one).
struct SpectacledFace {
    static constexpr int32_t kScale = 4, kW = 1280, kH = 960;
    ScaledSyntheticFace scaled{kScale, 0, kW, kH};
    SyntheticFace face;
    int32_t frameRow = 0, frameColumn = 0, eyeRow = 0;
    bool beside = false;
    int32_t frameLuma = 120;

    explicit SpectacledFace(bool odd = false, bool besideTheEye = false) : beside(besideTheEye)
    {
        face = scaled.model;
        face.work = scaled.work;
        double ex = 0, ey = 0;
        scaled.model.toImage(kEyeOffsetX, kEyeOffsetY, &ex, &ey);
        eyeRow = int32_t(ey * kScale);
        // An even row lies between two cells' middles.
        frameRow = ((eyeRow - 36) & ~1) + (odd ? 1 : 0);
        frameColumn = ((int32_t(ex * kScale) + 70) & ~1) + (odd ? 1 : 0);
    }
    bool onFrame(int32_t x, int32_t y) const
    {
        if (beside)
            return x == frameColumn && std::abs(y - eyeRow) < 120;
        return y == frameRow && std::abs(x - kW / 2) < 300 && std::abs(x - kW / 2) > 60;
    }
    YuvColour colourAt(int32_t x, int32_t y) const
    {
        if (onFrame(x, y))
            return {frameLuma, 128, 128};
        return skinWithSmallIrises(scaled.model, double(x) / kScale, double(y) / kScale);
    }
};

} // namespace

// Eye colour stays off spectacle frames: a frame line a pixel wide, which the layers' cells
// (two pixels a side here) passed between and coloured with the lid around it, keeps its colour.
TEST_F(EyeColourLayersTest, SpectacleFramesKeepTheirColour)
{
    SpectacledFace spectacled;
    constexpr int32_t W = SpectacledFace::kW, H = SpectacledFace::kH;
    OwnedImage image(W, H, kFormatYuv444Planar), before(W, H, kFormatYuv444Planar);
    paintYuv(image.image, [&](int x, int y) { return spectacled.colourAt(x, y); });
    before.copyPixelsFrom(image);
    use(layerSettings(255, 1));
    int32_t status = 0;
    run(image, &spectacled.face, 1, kFeatureEyeColourLayers, &status);
    EXPECT_EQ(status, kResultOk);
    const PixelChange change = compareImages(before.image, image.image, [&](int32_t x, int32_t y) {
        return !spectacled.onFrame(x, y);
    });
    EXPECT_GT(change.inside, 5000);
    EXPECT_EQ(change.outside, 0);
}

namespace {

// Spectacles with round rims on a face whose eyes are 30 pixels wide: each rim a dark line a
// pixel wide, an ellipse 36 x 24 pixels about the eye's middle, across the coloured lid above
// the eye and beside its outer corner, its pixels on either parity of rows and columns.
bool onRim(const SyntheticFace &face, int32_t x, int32_t y)
{
    const auto inside = [&](int32_t px, int32_t py) {
        double u = 0, v = 0;
        face.toFace(px, py, &u, &v);
        for (double side : {-1.0, 1.0}) {
            const double du = (u - side * kEyeOffsetX) / 18, dv = (v - kEyeOffsetY) / 12;
            if (du * du + dv * dv < 1)
                return true;
        }
        return false;
    };
    // The ellipse's inner edge: pixels inside it with a 4-neighbour outside.
    return inside(x, y) &&
           !(inside(x - 1, y) && inside(x + 1, y) && inside(x, y - 1) && inside(x, y + 1));
}

} // namespace

// A chroma sample of a subsampled picture covers a rim pixel and lid pixels beside it: it takes
// no more colour than the rim pixel, so the rim keeps its colour in every format, upright and
// rolled, while the lids take theirs.
TEST_F(EyeColourLayersTest, RoundRimsKeepTheirColourInEveryFormat)
{
    const auto rimmed = [](const SyntheticFace &f, int32_t x, int32_t y) {
        return onRim(f, x, y) ? YuvColour{55, 128, 128} : skinWithSmallIrises(f, x, y);
    };
    const auto offTheRims = [](const SyntheticFace &f, int32_t x, int32_t y) {
        return !onRim(f, x, y);
    };
    for (PixelFormat format : kStageRunFormats)
        for (double roll : {0.0, 20.0}) {
            SCOPED_TRACE(testing::Message() << std::hex << format << std::dec << " roll " << roll);
            int32_t status = 0;
            int result = 0;
            const PixelChange change = runOnFace(format, roll, layerSettings(255, 1),
                                                 kFeatureEyeColourLayers, false, rimmed, offTheRims,
                                                 &status, &result);
            EXPECT_EQ(status, kResultOk);
            EXPECT_GT(change.inside, 2500);
            EXPECT_EQ(change.outside, 0);
        }
}


// A frame line a pixel wide between the cells' middles of the layers' half-scale weights, over
// the lid on an even or an odd row, or beside the eye's outer corner on an even or an odd column,
// keeps its luma and chroma in 4:4:4, 4:2:0 (planar and semi-planar) and packed 4:2:2, while the
// lids take their colour and the irises (luma 45) keep theirs. Its cell weighs nothing, but a pixel on
// the cell's odd row or column took half its next cell's weight: 1 or 2 levels of the lid's
// colour showed on such lines.
TEST_F(EyeColourLayersTest, FrameLinesBetweenTheCellsKeepTheirColourInEveryFormat)
{
    const struct {
        const char *name;
        bool odd, beside;
    } cases[] = {
        {"over the lid, an even row", false, false},
        {"over the lid, an odd row", true, false},
        {"beside the eye, an even column", false, true},
        {"beside the eye, an odd column", true, true},
    };
    use(layerSettings(255, 1));
    for (const auto &c : cases)
        for (PixelFormat format : {kFormatYuv444Planar, kFormatYuv420Planar,
                                   kFormatYuv420SemiPlanar, kFormatYuv422Yuyv}) {
            SCOPED_TRACE(testing::Message() << c.name << " " << std::hex << format);
            SpectacledFace spectacled(c.odd, c.beside);
            spectacled.frameLuma = 90;
            constexpr int32_t W = SpectacledFace::kW, H = SpectacledFace::kH;
            OwnedImage image(W, H, format), before(W, H, format);
            paintYuv(image.image, [&](int x, int y) { return spectacled.colourAt(x, y); });
            before.copyPixelsFrom(image);
            int32_t status = 0;
            run(image, &spectacled.face, 1, kFeatureEyeColourLayers, &status);
            EXPECT_EQ(status, kResultOk);
            const PixelChange change =
                compareImages(before.image, image.image, [&](int32_t x, int32_t y) {
                    return !spectacled.onFrame(x, y) && spectacled.colourAt(x, y).y != 45;
                });
            EXPECT_GT(change.inside, 5000);
            EXPECT_EQ(change.outside, 0);
        }
}

namespace {

// Small spectacles (rims 32 x 20 pixels about the eyes, across the coloured lids above them) over
// the synthetic face whose eyes carry the layers: light rims near the skin's own colour (a
// rose-gold or pale frame) or white, one to four pixels wide, as painted and back from a JPEG
// file, which wipes a thin rim's colour out into the skin's. The layers coloured such rims as
// they do the lids about them.
TEST_F(EyeColourLayersTest, LightSpectacleFramesKeepTheirColourInEveryFormat)
{
    const struct {
        Spectacles frames;
        bool saved;
    } cases[] = {
        {{2, {188, 112, 147}, 32, 20}, false}, {{3, {205, 118, 140}, 32, 20}, false},
        {{1, {190, 112, 147}, 32, 20}, false}, {{2, {245, 128, 128}, 32, 20}, true},
        {{4, {188, 112, 147}, 32, 20}, true},  {{3, {215, 124, 134}, 32, 20}, true},
    };
    use(layerSettings(255, 1));
    size_t combination = 0;
    for (const auto &c : cases)
        for (PixelFormat format : formatsOfCombination(combination++)) {
            SCOPED_TRACE(testing::Message() << std::hex << format << std::dec << " rims " << c.frames.width
                                            << " luma " << c.frames.colour.y << " saved " << c.saved);
            SyntheticFace spectacled;
            makeSyntheticFace(&spectacled, 1, 320, 240, 0, kWidth, kHeight);
            const auto colourAt = [&](int x, int y) { return c.frames.paint(spectacled, x, y, skinWithSmallIrises); };
            OwnedImage image(kWidth, kHeight, format), before(kWidth, kHeight, format);
            paintAsPaintedOrSaved(image.image, colourAt, c.saved);
            before.copyPixelsFrom(image);
            int32_t status = 0;
            run(image, &spectacled, 1, kFeatureEyeColourLayers, &status);
            EXPECT_EQ(status, kResultOk);
            int64_t framePixels = 0, moved = 0, lids = 0;
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    const YuvColour a = pixelAt(before.image, x, y), b = pixelAt(image.image, x, y);
                    const int change = std::max({std::abs(a.y - b.y), std::abs(a.u - b.u), std::abs(a.v - b.v)});
                    if (c.frames.overSkin(spectacled, x, y))
                        ++framePixels, moved += change > 1;
                    else
                        lids += change > 0;
                }
            EXPECT_GT(framePixels, 200);
            EXPECT_EQ(moved, 0);
            EXPECT_GT(lids, 500);
        }
}

} // namespace

