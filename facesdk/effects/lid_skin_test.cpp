#include "facesdk/effects/lid_skin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "facesdk/effects/testing/eye_surroundings.h"
#include "facesdk/effects/testing/stage_run.h"

namespace {

// The skin level is read on the rectangle's edge band, not on the eye in its middle; each
// pixel's weight follows its distance from that level.
TEST(LidSkin, LevelFromTheEdgesAndWeightsFromTheDistance)
{
    for (PixelFormat format : {kFormatYuv444Planar, kFormatYuv422Uyvy, kFormatYuv420SemiPlanar}) {
        OwnedImage image(60, 40, format);
        paintYuv(image.image, [](int x, int y) {
            const bool eye = x >= 20 && x < 40 && y >= 14 && y < 26;
            return eye ? YuvColour{235, 128, 128} : YuvColour{170, 110, 150};
        });
        LidSkin skin{};
        ASSERT_TRUE(measureLidSkin(image.image, {10, 6, 40, 28}, &skin)) << std::hex << format;
        EXPECT_EQ(skin.luma, 170);
        EXPECT_EQ(skin.cr, 150);
        EXPECT_FALSE(measureLidSkin(image.image, {50, 6, 20, 28}, &skin));
    }
    const LidSkin skin{170, 150};
    const struct {
        int32_t y, cr, weight;
    } cases[] = {
        {170, 150, 255}, {150, 155, 255},  // skin, a shaded lid
        {122, 150, 127},                   // halfway down the darker band
        {60, 140, 0},    {30, 128, 0},     // iris, lashes
        {235, 128, 0},   {205, 150, 0},    // the white of the eye, a skin highlight
        {186, 150, 255}, {194, 150, 127},  // a little brighter, halfway up the brighter band
        {170, 142, 127},                   // halfway down the less-red band
    };
    for (const auto &c : cases)
        EXPECT_EQ(lidSkinWeight(skin, c.y, c.cr), c.weight) << c.y << " " << c.cr;
}

} // namespace

namespace {

// The three stages that paint artwork around the eyes, at full strength.
BeautySettings fullArtwork(uint32_t stage)
{
    BeautySettings s{};
    if (stage == kFeatureEyeTemplatePairs) {
        s.eyePairsStrength = 255, s.eyePairsLevel1 = 2, s.eyePairsLevel2 = 4;
    } else if (stage == kFeatureEyeDarkTemplate) {
        s.eyeDarkStrength = 255, s.eyeDarkLevel = 2;
    } else {
        s.eyeLayersStrength = 255;
        s.eyeLayersStyle = 1;
        const uint8_t colours[9] = {200, 60, 60, 60, 200, 60, 60, 60, 200};
        std::copy(colours, colours + 9, s.eyeLayersColours);
    }
    return s;
}

// The eye points 12..23 moved `by` pixels down the face (towards the mouth).
void lowerEyePoints(SyntheticFace *face, double by)
{
    for (int k = 12; k <= 23; ++k) {
        double u = 0, v = 0;
        face->toFace(face->points[k].x, face->points[k].y, &u, &v);
        face->points[k] = face->imagePoint(u, v + by);
    }
}

struct EyePlacementTest : StageRunFixture {
    SyntheticFace face;
};

}  // namespace

// The synthetic face's eyes as painted (white, iris, dark upper lid), fitted where they are or
// with their points moved down by 11 pixels, 0.12 of the eye distance: the fitted upper lid then
// crosses the iris's lower half and the lower lid lies on the skin below the eye, as the fit of
// a photograph now and then does. The fitted opening still holds dark iris, yet the eye the
// pixels show lies mostly above it: no artwork is drawn (it went onto the skin below the eye as
// a dark smudge), and the eyes fitted where they are keep theirs.
TEST_F(EyePlacementTest, ArtworkOnlyWhereThePixelsShowTheFittedEye)
{
    for (uint32_t stage :
         {kFeatureEyeTemplatePairs, kFeatureEyeDarkTemplate, kFeatureEyeColourLayers})
        for (double roll : {0.0, 14.0})
            for (double lowered : {0.0, 11.0}) {
                SCOPED_TRACE(testing::Message()
                             << "stage " << std::hex << stage << std::dec << ", roll " << roll
                             << ", eye points lowered by " << lowered);
                makeSyntheticFace(&face, 1, 320, 240, roll, kWidth, kHeight);
                OwnedImage image(kWidth, kHeight, kFormatYuv420Planar),
                    before(kWidth, kHeight, kFormatYuv420Planar);
                paintSyntheticFaces(image.image, &face, 1);
                before.copyPixelsFrom(image);
                lowerEyePoints(&face, lowered);
                const bool kept = lowered == 0;
                for (int first : {kFirstEyePoints, kSecondEyePoints})
                    EXPECT_EQ(eyeArtworkWeight(image.image, face.points, first), kept ? 255 : 0)
                        << first;
                use(fullArtwork(stage));
                int32_t status = 0;
                run(image, &face, 1, stage, &status);
                EXPECT_EQ(status, kept ? kResultOk : kResultNothingToDo);
                if (kept) {
                    const PixelChange change =
                        compareImages(before.image, image.image,
                                      [&](int32_t x, int32_t y) { return nearEyes(face, x, y); });
                    EXPECT_GT(change.inside, 0);  // the lids and the skin beside the eyes
                    EXPECT_EQ(change.outside, 0);
                } else {
                    // Below the drawn eyes, under their whites over their width: untouched, as
                    // is everything else.
                    const PixelChange change =
                        compareImages(before.image, image.image, [&](int32_t x, int32_t y) {
                            double u = 0, v = 0;
                            face.toFace(x, y, &u, &v);
                            return std::abs(std::abs(u) - kEyeOffsetX) < 26 &&
                                   v - kEyeOffsetY > 9 && v - kEyeOffsetY < 30;
                        });
                    EXPECT_EQ(change.inside, 0);
                    EXPECT_TRUE(image.samePixels(before));
                }
            }
}
