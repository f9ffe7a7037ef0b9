#include "facesdk/engine/resample.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "facesdk/base/result_codes.h"
#include "facesdk/engine/testing/owned_image.h"
#include "facesdk/engine/testing/yuv_paint.h"

namespace {

const PixelFormat kResizeFormats[] = {kFormatYuv444Planar, kFormatYuv422Planar,
                                      kFormatYuv420Planar, kFormatYuv422Yuyv,
                                      kFormatYuv422Uyvy,   kFormatYuv420SemiPlanar,
                                      kFormatYuv420SemiPlanarCrFirst, kFormatRgb24,
                                      kFormatRgba32};

}  // namespace

TEST(Resample, StepIsExtentPerDestinationTruncated)
{
    EXPECT_EQ(resampleStep(100, 100), 65536);
    EXPECT_EQ(resampleStep(3000, 1024), int32_t(3000LL * 65536 / 1024));
    EXPECT_EQ(resampleStep(7, 3), int32_t(7LL * 65536 / 3));
    EXPECT_EQ(resampleStep(5, 0), 0);
}

TEST(Resample, SameSizeCopiesEveryFormatUnchanged)
{
    for (PixelFormat format : kResizeFormats) {
        SCOPED_TRACE(testing::Message() << std::hex << format);
        OwnedImage source(38, 26, format);
        source.fillRandom(format & 0xff);
        OwnedImage copy(38, 26, format);
        ASSERT_EQ(imageResize(&source.image, &copy.image), kResultOk);
        EXPECT_TRUE(copy.samePixels(source));
    }
    // A rectangle onto a destination of its own size is copied unchanged too.
    OwnedImage source(40, 30, kFormatYuv420Planar);
    source.fillRandom(9);
    OwnedImage part(16, 12, kFormatYuv420Planar);
    const EngineImageView view = wholeEngineImageView(source.image);
    const EngineRect rect{8, 6, 16, 12};
    ASSERT_EQ(resampleImage(&view, &rect, &part.image), kResultOk);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(part.at(0, x, y), source.at(0, 8 + x, 6 + y));
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            ASSERT_EQ(part.at(1, x, y), source.at(1, 4 + x, 3 + y));
            ASSERT_EQ(part.at(2, x, y), source.at(2, 4 + x, 3 + y));
        }
}

TEST(Resample, NearestTruncatesPositions)
{
    // Halving keeps every second pixel starting with the first.
    OwnedImage grey(20, 10, kFormatGrey8);
    grey.fillRandom(1);
    OwnedImage half(10, 5, kFormatGrey8);
    const EngineImageView view = wholeEngineImageView(grey.image);
    const EngineRect whole{0, 0, 20, 10};
    ASSERT_EQ(resampleImage(&view, &whole, &half.image), kResultOk);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 10; ++x)
            ASSERT_EQ(half.at(0, x, y), grey.at(0, 2 * x, 2 * y));

    // Against the float position i x extent / size: the same sample or, where the truncated
    // 16.16 step has drifted below an exact boundary, the one before it.
    for (auto [sw, sh, dw, dh] : {std::array{640, 480, 213, 160}, std::array{300, 200, 1024, 682},
                                  std::array{97, 61, 31, 29}}) {
        OwnedImage source(sw, sh, kFormatGrey8);
        for (int y = 0; y < sh; ++y)
            for (int x = 0; x < sw; ++x)
                source.at(0, x, y) = uint8_t(x);  // the column, so the sample tells its column
        OwnedImage out(dw, dh, kFormatGrey8);
        const EngineImageView sourceView = wholeEngineImageView(source.image);
        const EngineRect rect{0, 0, sw, sh};
        ASSERT_EQ(resizeGreyRegion(&sourceView, &rect, &out.image), kResultOk);
        for (int x = 0; x < dw; ++x) {
            const int exact = int(std::floor(double(x) * sw / dw));
            const int got = out.at(0, x, dh - 1);
            ASSERT_TRUE(got == uint8_t(exact) || got == uint8_t(exact - 1)) << x;
        }
    }
}

TEST(Resample, PackedPairsTakeLumaPerPixelAndChromaFromTheFirst)
{
    OwnedImage source(8, 1, kFormatYuv422Yuyv);
    for (int i = 0; i < 16; ++i)
        source.at(0, i, 0) = uint8_t(i);  // groups {Y0 Cb Y1 Cr} = {4g, 4g+1, 4g+2, 4g+3}
    OwnedImage half(4, 1, kFormatYuv422Yuyv);
    ASSERT_EQ(imageResize(&source.image, &half.image), kResultOk);
    // Pixels 0 and 2 of the source: byte 0 of group 0, byte 2 of group 1, chroma of group 0.
    const uint8_t expected[] = {0, 1, 6, 3, 8, 9, 14, 11};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(half.at(0, i, 0), expected[i]) << i;
}

TEST(Resample, OddRectanglesStartChromaHalfASampleIn)
{
    OwnedImage source(16, 8, kFormatYuv420Planar);
    source.fillRandom(4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            source.at(1, x, y) = source.at(2, x, y) = uint8_t(10 * y + x);
    OwnedImage wide(8, 4, kFormatYuv420Planar);
    const EngineImageView view = wholeEngineImageView(source.image);
    const EngineRect odd{3, 3, 4, 2};   // chroma columns 1..3, row 1; steps of half a sample
    ASSERT_EQ(resampleImage(&view, &odd, &wide.image), kResultOk);
    // Positions 0.5, 1, 1.5, 2 from chroma column 1: columns 1, 2, 2, 3 (without the half
    // sample they would be 1, 1, 2, 2); rows likewise from chroma row 1.
    const uint8_t firstRow[] = {11, 12, 12, 13};
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(wide.at(1, x, 0), firstRow[x]) << x;
        EXPECT_EQ(wide.at(2, x, 0), firstRow[x]) << x;
    }
    // A rectangle at the right edge enlarged far: the sample one past the edge repeats the edge.
    const EngineRect edge{13, 0, 3, 8};
    OwnedImage stretched(12, 8, kFormatYuv420Planar);
    ASSERT_EQ(resampleImage(&view, &edge, &stretched.image), kResultOk);
    EXPECT_EQ(stretched.at(1, 5, 0), source.at(1, 7, 0));
}

TEST(Resample, FormatsAndRectanglesOutsideTheListAreRejected)
{
    OwnedImage semi(16, 8, kFormatYuv422SemiPlanar);
    semi.fillRandom(2);
    OwnedImage out(8, 4, kFormatYuv422SemiPlanar);
    std::fill(out.image.planes[0].pixels, out.image.planes[0].pixels + 32, uint8_t(0x5a));
    EXPECT_EQ(imageResize(&semi.image, &out.image), kResultUnsupported);
    EXPECT_EQ(out.at(0, 3, 3), 0x5a);

    OwnedImage rgb(16, 8, kFormatRgb24);
    OwnedImage rgbOut(8, 4, kFormatRgb24);
    const EngineImageView rgbView = wholeEngineImageView(rgb.image);
    const EngineRect rect{0, 0, 16, 8};
    EXPECT_EQ(resampleImage(&rgbView, &rect, &rgbOut.image), kResultUnsupported);

    OwnedImage grey(16, 8, kFormatGrey8);
    OwnedImage greyOut(8, 4, kFormatGrey8);
    const EngineImageView greyView = wholeEngineImageView(grey.image);
    const EngineRect outside{10, 0, 8, 8};
    EXPECT_EQ(resampleImage(&greyView, &outside, &greyOut.image), kResultBadArgument);
    OwnedImage other(8, 4, kFormatYuv420Planar);
    EXPECT_EQ(resampleImage(&greyView, &rect, &other.image), kResultBadArgument);
}

TEST(Resample, ViewsAddressTheirWindowInLargerImageCoordinates)
{
    OwnedImage large(32, 32, kFormatGrey8);
    large.fillRandom(8);
    EngineImageView window{};
    window.image = large.image;
    window.image.width = 16;
    window.image.height = 16;
    window.image.planes[0].pixels = &large.at(0, 10, 12);
    window.originX = 10;
    window.originY = 12;
    OwnedImage out(4, 4, kFormatGrey8);
    const EngineRect rect{14, 14, 4, 4};
    ASSERT_EQ(resampleImage(&window, &rect, &out.image), kResultOk);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(out.at(0, x, y), large.at(0, 14 + x, 14 + y));
}

TEST(Resample, BilinearMatchesAFloatReferenceAndRepeatsTheLastRowAndColumn)
{
    OwnedImage tiny(2, 2, kFormatGrey8);
    tiny.at(0, 0, 0) = 0;
    tiny.at(0, 1, 0) = 100;
    tiny.at(0, 0, 1) = 200;
    tiny.at(0, 1, 1) = 40;
    OwnedImage big(4, 4, kFormatGrey8);
    const EngineImageView tinyView = wholeEngineImageView(tiny.image);
    const EngineRect all{0, 0, 2, 2};
    ASSERT_EQ(resizePlaneBilinear(&tinyView, &all, &big.image), kResultOk);
    const uint8_t expected[4][4] = {{0, 50, 100, 100},
                                    {100, 85, 70, 70},
                                    {200, 120, 40, 40},
                                    {200, 120, 40, 40}};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(big.at(0, x, y), expected[y][x]) << x << "," << y;

    // Enlarging and shrinking random images: within the two truncating steps (vertical, then
    // horizontal) of the float interpolation at the same 16.16 positions.
    for (const auto& sizes : {std::array{33, 21, 100, 77}, std::array{120, 90, 47, 31}}) {
        // Plain copies: the reference lambda below captures them (bindings cannot be captured in C++17).
        const int sw = sizes[0], sh = sizes[1], dw = sizes[2], dh = sizes[3];
        OwnedImage source(sw, sh, kFormatGrey8);
        source.fillRandom(sw);
        OwnedImage out(dw, dh, kFormatGrey8);
        const EngineImageView view = wholeEngineImageView(source.image);
        const EngineRect rect{0, 0, sw, sh};
        ASSERT_EQ(resizePlaneBilinear(&view, &rect, &out.image), kResultOk);
        const double stepX = resampleStep(sw, dw) / 65536.0;
        const double stepY = resampleStep(sh, dh) / 65536.0;
        auto reference = [&](double fx, double fy) {
            fx = std::min(fx, sw - 1.0);
            fy = std::min(fy, sh - 1.0);
            const int cx = std::min(int(fx), sw - 2);
            const int cy = std::min(int(fy), sh - 2);
            auto s = [&](int xx, int yy) { return double(source.at(0, xx, yy)); };
            const double top = s(cx, cy) + (fy - cy) * (s(cx, cy + 1) - s(cx, cy));
            const double bottom = s(cx + 1, cy) + (fy - cy) * (s(cx + 1, cy + 1) - s(cx + 1, cy));
            return top + (fx - cx) * (bottom - top);
        };
        for (int y = 0; y < dh; ++y)
            for (int x = 0; x < dw; ++x) {
                const double fx = x * stepX;
                const double fy = y * stepY;
                // Within one step of the last column (row) the sampler may already repeat it.
                bool near = false;
                for (double ex : {fx, fx + stepX})
                    for (double ey : {fy, fy + stepY})
                        near = near || std::fabs(out.at(0, x, y) - reference(ex, ey)) <= 2.0;
                ASSERT_TRUE(near) << x << "," << y << ": " << int(out.at(0, x, y)) << " vs "
                                  << reference(fx, fy);
                if (fx + stepX < sw - 1 && fy + stepY < sh - 1) {
                    ASSERT_NEAR(out.at(0, x, y), reference(fx, fy), 2.0) << x << "," << y;
                }
            }
    }
}

TEST(Resample, RotatedExtractionTurnsThePatch)
{
    OwnedImage source(20, 16, kFormatGrey8);
    source.fillRandom(12);
    const EngineImageView view = wholeEngineImageView(source.image);
    const EngineRect rect{4, 3, 8, 6};
    auto src = [&](int x, int y) { return source.at(0, std::min(x, 19), std::min(y, 15)); };

    OwnedImage same(8, 6, kFormatGrey8);
    ASSERT_EQ(extractRotatedGrey(&view, &rect, &same.image, 0), kResultOk);
    OwnedImage flipped(8, 6, kFormatGrey8);
    ASSERT_EQ(extractRotatedGrey(&view, &rect, &flipped.image, 180), kResultOk);
    OwnedImage left(6, 8, kFormatGrey8);   // destination rows follow source columns
    ASSERT_EQ(extractRotatedGrey(&view, &rect, &left.image, 90), kResultOk);
    OwnedImage right(6, 8, kFormatGrey8);
    ASSERT_EQ(extractRotatedGrey(&view, &rect, &right.image, -90), kResultOk);
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 8; ++j) {
            EXPECT_EQ(same.at(0, j, i), src(4 + j, 3 + i));
            // The reversed axis starts one past the rectangle.
            EXPECT_EQ(flipped.at(0, j, i), src(4 + j, 3 + 6 - i));
            EXPECT_EQ(left.at(0, i, j), src(4 + 8 - j, 3 + i));
            EXPECT_EQ(right.at(0, i, j), src(4 + j, 3 + 6 - i));
        }
    OwnedImage untouched(8, 6, kFormatGrey8);
    EXPECT_EQ(extractRotatedGrey(&view, &rect, &untouched.image, 45), kResultBadArgument);

    // At the image's edge the sample one past the rectangle is clamped to the last row.
    const EngineRect bottom{4, 10, 8, 6};
    ASSERT_EQ(extractRotatedGrey(&view, &bottom, &flipped.image, 180), kResultOk);
    EXPECT_EQ(flipped.at(0, 0, 0), source.at(0, 4, 15));

    // The packed variant reads luma at byte 0 (Y0 Cb Y1 Cr) and byte 1 (Cb Y0 Cr Y1).
    for (PixelFormat format : {kFormatYuv422Yuyv, kFormatYuv422Uyvy}) {
        OwnedImage packed(20, 16, format);
        packed.fillRandom(13);
        const int luma = format == kFormatYuv422Uyvy ? 1 : 0;
        const EngineImageView packedView = wholeEngineImageView(packed.image);
        OwnedImage out(6, 8, kFormatGrey8);
        ASSERT_EQ(extractRotatedGreyPacked(&packedView, &rect, &out.image, -90), kResultOk);
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 6; ++j)
                ASSERT_EQ(out.at(0, j, i), packed.at(0, 2 * (4 + i) + luma, 3 + 6 - j));
    }
}

TEST(Resample, CurvesInterpolateWithinTheirOwnSegment)
{
    const int32_t three[] = {0, 100, 200};
    int32_t five[5] = {};
    resampleCurve(three, 3, five, 5);
    const int32_t expectedFive[] = {0, 50, 100, 150, 200};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(five[i], expectedFive[i]) << i;

    const int32_t shortSource[] = {10, 20, 30, 40, 50};
    int32_t two[2] = {};
    resampleCurve(shortSource, 5, two, 2);
    EXPECT_EQ(two[0], 10);
    EXPECT_EQ(two[1], 40);  // position 2.5 rounds to source 3

    // A longer curve keeps its ends and never leaves the span of two neighbouring source points
    // (at large ratios the rounded-up segment guess would otherwise run past the last point).
    const int32_t jagged[] = {5, 90, -40, 300, 7, 7, 120};
    std::vector<int32_t> longer(53);
    resampleCurve(jagged, 7, longer.data(), 53);
    EXPECT_EQ(longer.front(), 5);
    EXPECT_EQ(longer.back(), 120);
    for (size_t i = 0; i < longer.size(); ++i) {
        bool between = false;
        for (int k = 0; k + 1 < 7; ++k)
            between = between || (longer[i] >= std::min(jagged[k], jagged[k + 1]) &&
                                  longer[i] <= std::max(jagged[k], jagged[k + 1]));
        EXPECT_TRUE(between) << i << ": " << longer[i];
    }
    for (size_t i = 1; i + 1 < longer.size(); ++i)
        EXPECT_LE(std::abs(longer[i] - longer[i - 1]), 340 / 7 + 1) << i;  // no jumps
}

// The shrink averages by area: a source sample cut by a destination sample's edge weighs the part
// inside (six samples into four, three into two, five into three).
TEST(ImageShrink, EachSampleIsTheMeanOfTheAreaItCovers)
{
    OwnedImage row(6, 2, kFormatYuv420Planar);  // luma 6 x 2, chroma 3 x 1
    const uint8_t luma[] = {0, 30, 60, 90, 120, 150};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 6; ++x)
            row.at(0, x, y) = luma[x];
    for (int x = 0; x < 3; ++x) {
        row.at(1, x, 0) = uint8_t(10 * x);
        row.at(2, x, 0) = 200;
    }
    OwnedImage third(4, 2, kFormatYuv420Planar);
    ASSERT_EQ(imageShrink(&row.image, &third.image), kResultOk);
    // destination i covers source [1.5 i, 1.5 i + 1.5): (0 + 30 / 2) / 1.5, (30 / 2 + 60) / 1.5, ...
    const uint8_t expected[] = {10, 50, 100, 140};
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(third.at(0, x, 0), expected[x]) << x;
    // chroma 3 -> 2: [0, 1.5) and [1.5, 3)
    EXPECT_EQ(third.at(1, 0, 0), 3);   // (0 + 10 / 2) / 1.5 = 3.3
    EXPECT_EQ(third.at(1, 1, 0), 17);  // (10 / 2 + 20) / 1.5 = 16.7
    EXPECT_EQ(third.at(2, 1, 0), 200);

    OwnedImage five(5, 1, kFormatRgb24);
    for (int x = 0; x < 5; ++x)
        for (int c = 0; c < 3; ++c)
            five.at(0, 3 * x + c, 0) = uint8_t(c == 0 ? 30 * x : c == 1 ? 255 - 30 * x : 77);
    OwnedImage three(3, 1, kFormatRgb24);
    ASSERT_EQ(imageShrink(&five.image, &three.image), kResultOk);
    const uint8_t red[] = {12, 60, 108};  // (0x3 + 30x2) / 5, (30 + 60x3 + 90) / 5, (90x2 + 120x3) / 5
    for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(three.at(0, 3 * x, 0), red[x]) << x;
        EXPECT_EQ(three.at(0, 3 * x + 1, 0), 255 - red[x]) << x;  // channels apart
        EXPECT_EQ(three.at(0, 3 * x + 2, 0), 77) << x;
    }
}

// A pattern finer than the destination's samples comes out as its mean, in every format, where
// the nearest sampler keeps one of its pixels; an even picture stays as it is.
TEST(ImageShrink, FinePatternsComeOutAsTheirMeanInEveryFormat)
{
    for (PixelFormat format : kResizeFormats) {
        SCOPED_TRACE(testing::Message() << std::hex << format);
        OwnedImage stripes(96, 64, format);
        for (int p = 0; p < stripes.planes(); ++p)
            for (int y = 0; y < stripes.rows(p); ++y)
                for (int x = 0; x < stripes.image.planes[p].stride; ++x)
                    stripes.at(p, x, y) = (y & 1) ? 40 : 200;  // rows alternate
        for (auto [w, h] : {std::array{32, 16}, std::array{30, 22}, std::array{96, 32}}) {
            OwnedImage out(w, h, format);
            ASSERT_EQ(imageShrink(&stripes.image, &out.image), kResultOk);
            // whole row pairs per sample: exactly the mean; else a row's part more or less
            const int tolerance = 64 % h == 0 && (64 / h) % 2 == 0 ? 0 : 80 * h / 64 + 1;
            for (int p = 0; p < out.planes(); ++p)
                for (int y = 0; y < out.rows(p); ++y)
                    for (int x = 0; x < 4; ++x)  // every column of a row is alike
                        ASSERT_NEAR(out.at(p, x, y), 120, tolerance)
                            << w << "x" << h << " plane " << p << " at " << x << "," << y;
        }
    }
}

TEST(ImageShrink, SizesAndFormatsOutsideItsListAreRejected)
{
    OwnedImage source(16, 8, kFormatYuv420Planar);
    OwnedImage larger(32, 8, kFormatYuv420Planar), otherFormat(8, 4, kFormatYuv420SemiPlanar);
    EXPECT_EQ(imageShrink(&source.image, &larger.image), kResultBadArgument);
    EXPECT_EQ(imageShrink(&source.image, &otherFormat.image), kResultBadArgument);
    EXPECT_EQ(imageShrink(nullptr, &larger.image), kResultBadArgument);
    OwnedImage grey(16, 8, kFormatGrey8), greyOut(8, 4, kFormatGrey8);
    EXPECT_EQ(imageShrink(&grey.image, &greyOut.image), kResultUnsupported);
}

namespace {

const PixelFormat kYuvLayouts[] = {kFormatYuv444Planar, kFormatYuv422Yuyv,   kFormatYuv422Uyvy,
                                   kFormatYuv422Planar, kFormatYuv420SemiPlanar,
                                   kFormatYuv420SemiPlanarCrFirst, kFormatYuv420Planar};

// A picture whose luma changes from pixel to pixel across and down, and whose chroma is alike
// within each 2 x 2 block, so that every layout holds all of it.
YuvColour patternColour(int x, int y)
{
    return {int(128 + 100 * std::sin(x * 1.3) * std::cos(y * 0.7)), 60 + (x / 2 * 7 + y / 2 * 3) % 120,
            200 - (x / 2 * 5 + y / 2 * 11) % 130};
}

// Luma of pixel (x, y) and Cb, Cr of chroma sample (i, j) of a Cb-first semi-planar image.
uint8_t lumaOf(OwnedImage &image, int x, int y) { return image.at(0, x, y); }

}  // namespace

// Luma is shrunk pixel by pixel in every layout: a packed 4:2:2 pair is two luma samples, not
// one element (which halved the luma across and cost the detector its faces).
TEST(ImageShrink, PackedLumaKeepsItsColumns)
{
    OwnedImage planar(40, 6, kFormatYuv422Planar), planarOut(20, 3, kFormatYuv422Planar);
    paintYuv(planar.image, patternColour);
    ASSERT_EQ(imageShrink(&planar.image, &planarOut.image), kResultOk);
    for (PixelFormat format : {kFormatYuv422Yuyv, kFormatYuv422Uyvy}) {
        SCOPED_TRACE(testing::Message() << std::hex << format);
        OwnedImage packed(40, 6, format), out(20, 3, format);
        paintYuv(packed.image, patternColour);
        ASSERT_EQ(imageShrink(&packed.image, &out.image), kResultOk);
        const int luma = format == kFormatYuv422Uyvy ? 1 : 0, cb = format == kFormatYuv422Uyvy ? 0 : 1;
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 20; ++x) {
                ASSERT_EQ(out.at(0, 2 * x + luma, y), planarOut.at(0, x, y)) << x << "," << y;
                if ((x & 1) == 0) {
                    ASSERT_EQ(out.at(0, 2 * x + cb, y), planarOut.at(1, x / 2, y)) << x << "," << y;
                    ASSERT_EQ(out.at(0, 2 * x + cb + 2, y), planarOut.at(2, x / 2, y)) << x << "," << y;
                }
            }
    }
}

// The detection copy: one layout (Cb-first semi-planar) whatever the picture's, the same luma
// from every layout, and chroma that every layout holds whole the same too. Odd sizes keep
// their last column and row.
TEST(DetectionCopy, EveryLayoutOfOnePictureGivesTheSameCopy)
{
    struct Size {
        int width, height, maxSide, copyWidth, copyHeight;
    };
    for (const Size &size : {Size{202, 150, 64, 64, 48}, Size{150, 202, 100, 74, 100}, Size{61, 41, 320, 61, 41}}) {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
        std::vector<uint8_t> firstLuma, firstChroma;
        for (PixelFormat format : kYuvLayouts) {
            SCOPED_TRACE(testing::Message() << std::hex << format);
            OwnedImage picture(size.width, size.height, format);
            paintYuv(picture.image, patternColour);
            CountingAllocator counter;
            EngineImage copy;
            ASSERT_EQ(shrinkToSemiPlanar(counter.allocator(), &picture.image, uint32_t(size.maxSide), &copy), kResultOk);
            EXPECT_EQ(copy.format, kFormatYuv420SemiPlanar);
            EXPECT_EQ(copy.width, size.copyWidth);
            EXPECT_EQ(copy.height, size.copyHeight);
            std::vector<uint8_t> luma, chroma;
            for (int y = 0; y < copy.height; ++y)
                luma.insert(luma.end(), copy.planes[0].pixels + y * copy.planes[0].stride,
                            copy.planes[0].pixels + y * copy.planes[0].stride + copy.width);
            for (int j = 0; j < copy.height / 2; ++j)
                chroma.insert(chroma.end(), copy.planes[1].pixels + j * copy.planes[1].stride,
                              copy.planes[1].pixels + j * copy.planes[1].stride + (copy.width & ~1));
            if (size.maxSide >= size.width && size.maxSide >= size.height) {
                OwnedImage whole(size.width, size.height, kFormatYuv420Planar);
                paintYuv(whole.image, patternColour);
                for (int y = 0; y < size.height; ++y)
                    for (int x = 0; x < size.width; ++x)
                        ASSERT_EQ(luma[size_t(y * size.width + x)], lumaOf(whole, x, y)) << x << "," << y;
            }
            if (firstLuma.empty()) {
                firstLuma = luma;
                firstChroma = chroma;
            } else {
                EXPECT_EQ(luma, firstLuma);
                // A subsampled layout of odd size holds no chroma for its last column or row, and
                // its chroma grid is spread over the copy's a little differently: near, not equal.
                if (size.width % 2 == 0 && size.height % 2 == 0) {
                    EXPECT_EQ(chroma, firstChroma);
                }
            }
            imageRelease(counter.allocator(), &copy);
            EXPECT_EQ(counter.liveBlocks(), 0u);
        }
    }
    CountingAllocator counter;
    EngineImage copy;
    OwnedImage grey(64, 64, kFormatGrey8);
    EXPECT_EQ(shrinkToSemiPlanar(counter.allocator(), &grey.image, 32, &copy), kResultUnsupported);
    OwnedImage nv12(64, 64, kFormatYuv420SemiPlanar);
    EXPECT_EQ(shrinkToSemiPlanar(counter.allocator(), &nv12.image, 0, &copy), kResultBadArgument);
    EXPECT_EQ(shrinkToSemiPlanar(counter.allocator(), nullptr, 32, &copy), kResultBadArgument);
    counter.failAt = counter.allocations + 2;  // the chroma plane
    EXPECT_EQ(shrinkToSemiPlanar(counter.allocator(), &nv12.image, 32, &copy), kResultNoMemory);
    EXPECT_EQ(copy.planes[0].pixels, nullptr);
    EXPECT_EQ(counter.liveBlocks(), 0u);
}

// The fitting's grey copy: the luma at the nearest sampler's positions, the same from every
// layout and from a grey picture of the same luma.
TEST(LumaToGrey, EveryLayoutGivesTheNearestSamplersLuma)
{
    OwnedImage reference(203, 97, kFormatGrey8);
    paintYuv(reference.image, patternColour);
    const int32_t stepX = resampleStep(203, 80), stepY = resampleStep(97, 38);
    std::vector<PixelFormat> formats(std::begin(kYuvLayouts), std::end(kYuvLayouts));
    formats.push_back(kFormatGrey8);
    for (PixelFormat format : formats) {
        SCOPED_TRACE(testing::Message() << std::hex << format);
        OwnedImage picture(203, 97, format);
        paintYuv(picture.image, patternColour);
        CountingAllocator counter;
        EngineImage grey;
        ASSERT_EQ(lumaToGrey(counter.allocator(), &picture.image, 80, &grey), kResultOk);
        ASSERT_EQ(grey.width, 80);
        ASSERT_EQ(grey.height, 38);
        for (int y = 0; y < 38; ++y)
            for (int x = 0; x < 80; ++x)
                ASSERT_EQ(grey.planes[0].pixels[y * grey.planes[0].stride + x],
                          reference.at(0, (x * stepX) >> 16, (y * stepY) >> 16))
                    << x << "," << y;
        imageRelease(counter.allocator(), &grey);
        EXPECT_EQ(counter.liveBlocks(), 0u);
    }
    CountingAllocator counter;
    EngineImage grey;
    OwnedImage rgb(16, 16, kFormatRgb24);
    EXPECT_EQ(lumaToGrey(counter.allocator(), &rgb.image, 8, &grey), kResultUnsupported);
    EXPECT_EQ(lumaToGrey(counter.allocator(), &reference.image, 0, &grey), kResultBadArgument);
}

// A rectangle's luma in every layout: at its own size the rectangle's pixels as they are (an odd
// position and size included), at another the nearest sampler's from its corner. A rectangle
// not wholly inside the image, or an empty size, is refused with nothing allocated.
TEST(LumaToGrey, ARectangleGivesItsOwnPixelsOrTheNearestSamplers)
{
    OwnedImage reference(203, 97, kFormatGrey8);
    paintYuv(reference.image, patternColour);
    const EngineRect rect = {31, 17, 125, 61};
    const struct {
        int32_t width, height;
    } sizes[] = {{125, 61}, {40, 25}, {250, 122}};
    std::vector<PixelFormat> formats(std::begin(kYuvLayouts), std::end(kYuvLayouts));
    formats.push_back(kFormatGrey8);
    for (PixelFormat format : formats) {
        OwnedImage picture(203, 97, format);
        paintYuv(picture.image, patternColour);
        for (const auto &size : sizes) {
            SCOPED_TRACE(testing::Message() << std::hex << format << std::dec << " " << size.width);
            CountingAllocator counter;
            EngineImage grey;
            ASSERT_EQ(lumaRectToGrey(counter.allocator(), &picture.image, &rect, size.width, size.height, &grey),
                      kResultOk);
            ASSERT_EQ(grey.width, size.width);
            ASSERT_EQ(grey.height, size.height);
            const int32_t stepX = resampleStep(rect.width, size.width), stepY = resampleStep(rect.height, size.height);
            for (int y = 0; y < size.height; ++y)
                for (int x = 0; x < size.width; ++x)
                    ASSERT_EQ(grey.planes[0].pixels[y * grey.planes[0].stride + x],
                              reference.at(0, rect.x + ((x * stepX) >> 16), rect.y + ((y * stepY) >> 16)))
                        << x << "," << y;
            imageRelease(counter.allocator(), &grey);
            EXPECT_EQ(counter.liveBlocks(), 0u);
        }
    }
    const struct {
        EngineRect rect;
        int32_t width, height;
    } refused[] = {{{-1, 0, 10, 10}, 10, 10}, {{200, 0, 4, 10}, 4, 10}, {{0, 90, 10, 8}, 10, 8},
                   {{0, 0, 0, 10}, 10, 10},   {{0, 0, 10, 10}, 0, 10},  {{0, 0, 10, 10}, 10, -1}};
    for (const auto &r : refused) {
        CountingAllocator counter;
        EngineImage grey;
        EXPECT_EQ(lumaRectToGrey(counter.allocator(), &reference.image, &r.rect, r.width, r.height, &grey),
                  kResultBadArgument);
        EXPECT_EQ(grey.planes[0].pixels, nullptr);
        EXPECT_EQ(counter.allocations, 0);
    }
}
