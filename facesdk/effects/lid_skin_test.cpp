#include "facesdk/effects/lid_skin.h"

#include <gtest/gtest.h>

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
