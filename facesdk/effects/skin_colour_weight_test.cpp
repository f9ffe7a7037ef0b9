#include "facesdk/effects/skin_colour_weight.h"

#include <gtest/gtest.h>

#include "facesdk/base/result_codes.h"
#include "facesdk/base/testing/counting_allocator.h"
#include "facesdk/engine/testing/owned_image.h"
#include "facesdk/engine/testing/yuv_paint.h"

namespace {

constexpr FaceSkinColour kSkin = {170, 110, 150, 0, 0, 90};

// The skin, shaded and lit, weighs fully; hair, clothes and leaves of other colours weigh
// nothing.
TEST(SkinColourWeight, SkinWeighsFullyOtherColoursNothing)
{
    const struct {
        const char *name;
        int32_t y, cb, cr, weight;
    } cases[] = {
        {"the skin", 170, 110, 150, 255},
        {"skin in shade (0.7 of its luma and chroma)", 119, 115, 143, 255},
        {"lit skin (toward white)", 220, 120, 137, 255},
        {"a redder blotch", 160, 108, 160, 255},
        {"grey hair", 150, 126, 134, 0},
        {"dark brown hair", 42, 122, 136, 0},
        {"black", 10, 128, 128, 0},
        {"white", 250, 128, 128, 0},
        {"a blue shirt", 90, 160, 110, 0},
        {"green leaves", 100, 110, 118, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(skinColourWeight(kSkin, c.y, c.cb, c.cr), c.weight) << c.name;
}

// From the skin's chroma to grey, and from its luma down to black, the weight falls without
// rising again and passes through values between: it fades, it does not cut.
TEST(SkinColourWeight, FadesTowardGreyAndDark)
{
    const auto fades = [](auto weightAt) {
        int32_t last = 255, between = 0;
        for (int step = 0; step <= 32; ++step) {
            const int32_t w = weightAt(step);
            EXPECT_LE(w, last) << step;
            between += w > 0 && w < 255;
            last = w;
        }
        EXPECT_EQ(weightAt(0), 255);
        EXPECT_EQ(last, 0);
        EXPECT_GE(between, 3);
    };
    fades([](int step) { return skinColourWeight(kSkin, 170, 110 + 18 * step / 32, 150 - 22 * step / 32); });
    fades([](int step) { return skinColourWeight(kSkin, 170 - 160 * step / 32, 110, 150); });
}

// In the crown a pixel lit well toward white has its stray of hue judged as a turn against its
// own chroma: a bald scalp's highlight, 55 levels brighter, its chroma 0.2 paler and turned 15
// degrees toward yellow, weighs fully there (judged against the faded chroma expected so near
// white it weighed under half). Colours at or little above the skin's luma weigh as anywhere: the
// skin, a beige wall, blond hair, a tan lighter than the skin, a shadow.
TEST(SkinColourWeight, ALitScalpInTheCrownWeighsItsTurnOfHue)
{
    SkinTable table;
    fillSkinTable(kSkin, &table);
    const YuvColour highlight{225, 110, 141};
    EXPECT_LT(tableWeight(table, highlight.y, highlight.u, highlight.v), 128);
    EXPECT_EQ(tableCrownWeight(table, highlight.y, highlight.u, highlight.v, 255), 255);
    const YuvColour asAnywhere[] = {
        {170, 110, 150}, {190, 101, 144}, {180, 96, 147}, {196, 103, 143}, {119, 115, 143}};
    for (const YuvColour &c : asAnywhere)
        EXPECT_EQ(tableCrownWeight(table, c.y, c.u, c.v, 255), tableWeight(table, c.y, c.u, c.v))
            << c.y << " " << c.u << " " << c.v;
}

// In the crown a scalp reddened by the sun, its chroma up to 1.8 times the skin's, its hue
// turned 20 degrees toward red and 20 levels darker, has its stray of hue judged as a turn
// against its own chroma within the head, and weighs nearly fully (judged against the chroma expected
// at its luma it weighed nothing); beyond the head's ellipse it weighs as anywhere. A saturated
// red (a logo, 2 to 3 times the skin's chroma) weighs as anywhere within the head too: no
// reddened skin is that rich.
TEST(SkinColourWeight, AReddenedScalpWithinTheHeadWeighsItsTurnOfHue)
{
    SkinTable table;
    fillSkinTable(kSkin, &table);
    const struct {
        const char *name;
        YuvColour colour;
        bool reddenedSkin;
    } cases[] = {
        {"1.6 times the chroma", {150, 113, 171}, true},
        {"1.8 times the chroma", {150, 111, 176}, true},
        {"a red 2 times the chroma, 40 darker", {130, 109, 182}, false},
        {"a red 2.8 times the chroma, 45 darker", {125, 102, 203}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const YuvColour &p = c.colour;
        const int32_t anywhere = tableWeight(table, p.y, p.u, p.v);
        EXPECT_EQ(tableCrownWeight(table, p.y, p.u, p.v, 0), anywhere);
        if (c.reddenedSkin) {
            EXPECT_EQ(anywhere, 0);
            EXPECT_GE(tableCrownWeight(table, p.y, p.u, p.v, 255), 240);
        } else {
            EXPECT_EQ(tableCrownWeight(table, p.y, p.u, p.v, 255), anywhere);
        }
    }
}

// A picture's rectangle is weighed pixel by pixel against the nearest face's skin; an empty
// record weighs every pixel fully, a full one nothing outside its rectangle.
TEST(SkinColourWeight, PixelWeightsOfARectangle)
{
    CountingAllocator counter;
    OwnedImage picture(64, 64, kFormatYuv444Planar);
    paintYuv(picture.image, [](int x, int) { return x < 33 ? YuvColour{170, 110, 150} : YuvColour{150, 126, 134}; });
    PixelWeights weights{};
    EXPECT_EQ(pixelWeightAt(weights, 5, 5), 255);
    ASSERT_EQ(buildSkinColourWeights(counter.allocator(), picture.image, {16, 8, 32, 16}, &kSkin, nullptr, 1, &weights),
              kResultOk);
    EXPECT_EQ(weights.image.width, 32);
    EXPECT_EQ(pixelWeightAt(weights, 20, 10), 255);
    EXPECT_EQ(pixelWeightAt(weights, 40, 10), 0);
    EXPECT_EQ(pixelWeightAt(weights, 20, 30), 0);  // below the rectangle
    // A chroma sample serving a skin and a grey pixel weighs as the grey one.
    EXPECT_EQ(servedWeightAt(weights, 16, 5, 1, 1), 0);
    EXPECT_EQ(servedWeightAt(weights, 15, 5, 1, 1), 255);
    imageRelease(counter.allocator(), &weights.image);
    counter.failAt = counter.allocations + 1;
    EXPECT_EQ(buildSkinColourWeights(counter.allocator(), picture.image, {0, 0, 64, 64}, &kSkin, nullptr, 1, &weights),
              kResultNoMemory);
    counter.failAt = 0;
    EXPECT_EQ(counter.liveBlocks(), 0u);
}

}  // namespace
