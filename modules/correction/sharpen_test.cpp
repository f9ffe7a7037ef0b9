/*
 * Tests VXL_Sharpen and VXL_CalcAutoSharpness on small synthetic pictures. They check that
 * sharpening lifts contrast across an edge and leaves flat areas, that zero strength or radius
 * changes nothing and a negative or NaN radius is refused, that mode bit 1 spares faint noise, and
 * that auto-sharpness offers soft pictures more. They also check that the streamed VXL_Sharpen
 * matches plainSharpen byte for byte, a reference unsharp mask that blurs the whole luma plane at
 * once.
 */
#include "modules/correction/vexilo_exports.h"

#include "modules/correction/testing/test_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

auto verticalEdge(int at) {
    // Pixel generator: grey 0.3 left of column `at`, 0.7 from `at` onwards; flat(v, v, v) fills
    // rgb, whatever the coordinates.
    return [at](int x, int, float* rgb) {
        const float v = x < at ? 0.3f : 0.7f;
        flat(v, v, v)(0, 0, rgb);
    };
}

TEST(EngineSharpen, AddsContrastAtEdgesAndLeavesFlatAreas) {
    for (int32_t code : {VXL_PIXEL_RGB8, VXL_PIXEL_BGRA16}) {
        TestImage image(64, 16, code, verticalEdge(32));
        TestImage original(64, 16, code, verticalEdge(32));
        ASSERT_EQ(VXL_Sharpen(&image.record, 100, 2.0f, 0), VXL_OK);
        float before[3], after[3];
        // With the edge at 32, column 31 is the last dark column and 32 the first bright one, so
        // the unsharp mask pushes them apart.
        original.rgbAt(31, 8, before);
        image.rgbAt(31, 8, after);
        EXPECT_LT(after[0], before[0] - 0.02f) << code;  // dark side gets darker
        original.rgbAt(32, 8, before);
        image.rgbAt(32, 8, after);
        EXPECT_GT(after[0], before[0] + 0.02f) << code;  // bright side brighter
        // Column 2 is 30 columns from the edge, so a radius-2 blur sees only 0.3 there and the
        // detail is about zero; 0.004 is roughly one 8-bit step (1/255).
        image.rgbAt(2, 8, after);
        EXPECT_NEAR(after[0], 0.3f, 0.004f) << code;  // far from the edge nothing changes
    }
}

TEST(EngineSharpen, NothingToDoOrBadArguments) {
    TestImage image(32, 8, VXL_PIXEL_RGB8, verticalEdge(16));
    const std::vector<uint8_t> before = image.bytes;
    EXPECT_EQ(VXL_Sharpen(&image.record, 0, 2.0f, 0), VXL_OK);
    EXPECT_EQ(VXL_Sharpen(&image.record, 100, 0.0f, 0), VXL_OK);
    // Both no-op calls must leave every byte as it was.
    EXPECT_EQ(image.bytes, before);
    EXPECT_EQ(VXL_Sharpen(&image.record, 100, -1.0f, 0), VXL_ERR_ARGUMENT);
    EXPECT_EQ(VXL_Sharpen(&image.record, 100, std::numeric_limits<float>::quiet_NaN(), 0), VXL_ERR_ARGUMENT);
    // A refused call must also leave the picture untouched.
    EXPECT_EQ(image.bytes, before);
}

TEST(EngineSharpen, ProtectedModeLeavesFaintNoiseAlone) {
    TestImage noisy(64, 64, VXL_PIXEL_RGB8, noisyGrey(0.5f, 1.0f));
    TestImage plain = noisy;
    // Copying a TestImage copies its bytes, but record.pixels still points into noisy's buffer;
    // without this line both calls would sharpen the same pixels.
    plain.record.pixels = plain.bytes.data();
    const std::vector<uint8_t> before = noisy.bytes;
    ASSERT_EQ(VXL_Sharpen(&noisy.record, 150, 1.0f, 1), VXL_OK);
    ASSERT_EQ(VXL_Sharpen(&plain.record, 150, 1.0f, 0), VXL_OK);
    size_t changedProtected = 0, changedPlain = 0;
    for (size_t i = 0; i < before.size(); ++i) {
        changedProtected += noisy.bytes[i] != before[i];
        changedPlain += plain.bytes[i] != before[i];
    }
    // Protected mode must change fewer than a quarter as many bytes as plain mode on the same
    // noise.
    EXPECT_LT(changedProtected * 4, changedPlain);
}

TEST(EngineSharpen, SoftPicturesAreOfferedMoreSharpening) {
    TestImage soft(200, 200, VXL_PIXEL_RGB8, [](int x, int y, float* rgb) {
        const float v = 0.5f + 0.3f * std::sin(x * 0.03f) * std::cos(y * 0.03f);
        flat(v, v, v)(0, 0, rgb);
    });
    TestImage busy(200, 200, VXL_PIXEL_RGB8, [](int x, int y, float* rgb) {
        const float v = (x / 2 + y / 2) % 2 ? 0.9f : 0.1f;
        flat(v, v, v)(0, 0, rgb);
    });
    float softAmount = 0.0f, busyAmount = 0.0f;
    int32_t softEdges = -1, busyEdges = -1, radius = 0;
    ASSERT_EQ(VXL_CalcAutoSharpness(&soft.record, 0, &softAmount, &softEdges, &radius, 0), VXL_OK);
    ASSERT_EQ(VXL_CalcAutoSharpness(&busy.record, 0, &busyAmount, &busyEdges, &radius, 0), VXL_OK);
    EXPECT_GT(softAmount, busyAmount);
    EXPECT_LT(softEdges, busyEdges);
    EXPECT_GE(softAmount, 0.0f);
    EXPECT_LE(softAmount, 150.0f);
    // `radius` is written by both calls; this checks the value the busy picture's call left.
    EXPECT_EQ(radius, 10);
}

// The unsharp mask written plainly: the whole luma plane blurred at once. The streamed sharpening
// must give every sample exactly as this does.
void plainSharpen(TestImage* image, int strength, float radius, int mode) {
    const int w = image->record.width, h = image->record.height;
    std::vector<float> luma(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float rgb[3];
            image->rgbAt(x, y, rgb);
            luma[size_t(y) * w + x] = vexilo::lumaOf(rgb);
        }
    std::vector<float> blurred = luma;
    // The radius is capped at 200 before blurring.
    vexilo::gaussianBlurPlane(blurred.data(), w, h, std::min(radius, 200.0f), true);
    // Strength is capped at 500, giving an amount of 5; the 600 case below therefore sharpens with
    // 5.0.
    const float amount = std::min(strength, 500) / 100.0f;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * w + x;
            float detail = luma[i] - blurred[i];
            if (mode & 1) {
                // A smoothstep on |detail| from 0.006 to 0.02. Detail under 0.006 is dropped, and
                // over 0.02 it is kept whole; |detail| = 0.013 gives t = 0.5, so the weight is
                // 0.5.
                const float t = std::clamp((std::fabs(detail) - 0.006f) / (0.02f - 0.006f), 0.0f, 1.0f);
                detail *= t * t * (3.0f - 2.0f * t);
            }
            float rgb[3];
            image->rgbAt(x, y, rgb);
            for (float& v : rgb)
                v += amount * detail;
            vexilo::writeRgb(image->layout, vexilo::rowOf(&image->record, y), x, rgb);
        }
}

// Radii from one pixel to the local contrast's 50, pictures narrower, shorter and larger than the
// blur and than a chunk of rows, both modes and depths.
TEST(EngineSharpen, EverySampleIsTheOneTheWholeBlurredPlaneGives) {
    struct Case {
        int width, height;
        int32_t code;
        int strength;
        float radius;
        int mode;
    } const cases[] = {
        {97, 61, VXL_PIXEL_RGB8, 100, 1.0f, 0},     {97, 61, VXL_PIXEL_BGRA8, 150, 1.0f, 1},
        {80, 300, VXL_PIXEL_RGBA16, 80, 2.5f, 0},   {2100, 1100, VXL_PIXEL_RGB8, 120, 1.0f, 1},
        {4200, 520, VXL_PIXEL_BGR8, 60, 50.0f, 0},  {40, 30, VXL_PIXEL_RGB8, 100, 50.0f, 0},
        {1, 50, VXL_PIXEL_RGB8, 300, 1.0f, 0},      {50, 1, VXL_PIXEL_BGRA16, 300, 1.0f, 0},
        {7, 2, VXL_PIXEL_RGB8, 600, 3.0f, 0},       {97, 61, VXL_PIXEL_RGBA8, 100, 2.0f, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " radius " << c.radius);
        auto noise = noisyGrey(0.0f, 8.0f);
        auto colour = [&](int x, int y, float* rgb) {
            noise(x, y, rgb);
            const float base[3] = {x * 5 % 17 < 8 ? 0.3f : 0.6f, 0.2f + 0.6f * y / c.height, 0.5f};
            for (int k = 0; k < 3; ++k)
                rgb[k] += base[k];
        };
        TestImage streamed(c.width, c.height, c.code, colour, 2), plain(c.width, c.height, c.code, colour, 2);
        // A fourth channel of every value, which both must leave as it is.
        if (streamed.layout.channels == 4)
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x)
                    streamed.setSample(x, y, 3, (x * 37 + y * 11) % 256);
        // plain takes streamed's bytes, including the fourth channel just set, so both start
        // identical; pixels is then re-pointed to plain's own buffer.
        plain.bytes = streamed.bytes;
        plain.record.pixels = plain.bytes.data();
        const std::vector<uint8_t> before = streamed.bytes;
        ASSERT_EQ(VXL_Sharpen(&streamed.record, c.strength, c.radius, c.mode), VXL_OK);
        plainSharpen(&plain, c.strength, c.radius, c.mode);
        // Guards against a case where sharpening does nothing, which would pass the equality check
        // trivially.
        EXPECT_NE(streamed.bytes, before);
        // Exact equality, with no tolerance: every sample must match the whole-plane reference.
        EXPECT_TRUE(streamed.bytes == plain.bytes);
    }
}

}  // namespace
