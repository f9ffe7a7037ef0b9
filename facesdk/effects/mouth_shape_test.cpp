#include "facesdk/effects/mouth_shape.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "facesdk/engine/testing/owned_image.h"
#include "facesdk/engine/testing/synthetic_face.h"

namespace {

constexpr int32_t kWidth = 320, kHeight = 320;

// The synthetic face with teeth between its lips, its chroma varying from pixel to pixel by a
// few levels as a photograph's does.
YuvColour noisyFaceColour(const SyntheticFace &face, int x, int y)
{
    double u = 0, v = 0;
    face.toFace(x, y, &u, &v);
    YuvColour c = std::abs(u) < 25 && std::abs(v - kMouthOffsetY) <= 2 ? YuvColour{200, 124, 140}
                                                                         : syntheticFaceColour(face, x, y);
    c.u += (x * 7 + y * 13) % 9 - 4;
    c.v += (x * 11 + y * 5) % 9 - 4;
    return c;
}

// The mean of n values, rounded to nearest.
int roundedMean(int sum, int n) { return (sum + n / 2) / n; }

// The face in a layout as a host converting a picture would make it: the chroma of a pair or a
// 2 x 2 block is the rounded mean of its pixels'.
void paintConverted(EngineImage &image, const SyntheticFace &face)
{
    const int blockW = formatFamily(image.format) == kFamilyYuv444 ? 1 : 2;
    const int blockH = formatFamily(image.format) == kFamilyYuv420 ? 2 : 1;
    paintYuv(image, [&](int x, int y) {
        const int x0 = x / blockW * blockW, y0 = y / blockH * blockH;
        int cb = 0, cr = 0;
        for (int j = 0; j < blockH; ++j)
            for (int i = 0; i < blockW; ++i) {
                const YuvColour c = noisyFaceColour(face, x0 + i, y0 + j);
                cb += c.u, cr += c.v;
            }
        return YuvColour{noisyFaceColour(face, x, y).y, roundedMean(cb, blockW * blockH),
                         roundedMean(cr, blockW * blockH)};
    });
}

MouthShape mouthOf(const SyntheticFace &face)
{
    MouthShape mouth{};
    for (int k = 0; k < 12; ++k)
        mouth.outer[k] = face.points[32 + k];
    const double opening[8][2] = {{-40, 0}, {-15, -3}, {0, -3}, {15, -3}, {40, 0}, {15, 3}, {0, 3}, {-15, 3}};
    for (int k = 0; k < 8; ++k)
        mouth.opening[k] = face.imagePoint(opening[k][0], kMouthOffsetY + opening[k][1]);
    mouth.eyes[0] = face.imagePoint(-kEyeOffsetX, kEyeOffsetY);
    mouth.eyes[1] = face.imagePoint(kEyeOffsetX, kEyeOffsetY);
    mouth.width = 80;
    return mouth;
}

}  // namespace

// Whether teeth show and whether the lips stand out from the skin decide whether the teeth and
// lip stages paint: every layout of a picture must decide alike. Each read the chroma sample
// that serves a pixel, so that 4:4:4 measured each pixel's own and 4:2:0 a block's mean: one
// photograph's lips were lips in one run format and not in another. Now 4:4:4 and 4:2:0 measure
// the same colours and teeth; 4:2:2, whose pair means were rounded once already, within a level.
TEST(MouthShape, EveryLayoutMeasuresTheSameColoursAndTeeth)
{
    SyntheticFace face;
    makeSyntheticFace(&face, 1, 161, 157, -6, kWidth, kHeight);
    const MouthShape mouth = mouthOf(face);
    MouthColours first{};
    int32_t firstTeeth = 0;
    for (const PixelFormat layout : {kFormatYuv444Planar, kFormatYuv420Planar, kFormatYuv420SemiPlanar,
                                     kFormatYuv422Planar, kFormatYuv422Yuyv, kFormatYuv422Uyvy}) {
        SCOPED_TRACE(testing::Message() << std::hex << layout);
        OwnedImage image(kWidth, kHeight, layout);
        paintConverted(image.image, face);
        MouthColours colours{};
        ASSERT_TRUE(measureMouthColours(image.image, mouth, &colours));
        const int32_t teeth = visibleTeeth(image.image, mouth, colours);
        if (layout == kFormatYuv444Planar) {
            first = colours, firstTeeth = teeth;
            EXPECT_TRUE(teethShow(teeth, mouth)) << teeth;
            continue;
        }
        const int32_t tolerance = formatFamily(layout) == kFamilyYuv422 ? 1 : 0;
        EXPECT_NEAR(colours.lipCb, first.lipCb, tolerance);
        EXPECT_NEAR(colours.lipCr, first.lipCr, tolerance);
        EXPECT_NEAR(colours.skinCb, first.skinCb, tolerance);
        EXPECT_NEAR(colours.skinCr, first.skinCr, tolerance);
        EXPECT_EQ(colours.lipY, first.lipY);
        EXPECT_EQ(colours.skinY, first.skinY);
        if (tolerance == 0) {
            EXPECT_EQ(teeth, firstTeeth);
        }
    }
}
