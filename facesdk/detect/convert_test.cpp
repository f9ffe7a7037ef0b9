/*
 * Tests convertRegion and detectorImageValid by building small source pictures in many formats
 * with detectorImageOf, converting them into a test-owned buffer in the detector's working layout,
 * and comparing luma and chroma bytes with values worked out from the source. Working holds that
 * layout: a width x height luma plane followed by height/2 rows of width bytes, each row holding
 * interleaved (Cb, Cr) pairs, one pair per 2 x 2 block. The cases cover odd sizes, RGB weights,
 * grey input, region rounding and placement, the equivalence of every 4:2:0 layout, which row
 * 4:2:2 and 4:4:4 chroma is taken from, and the inputs that are refused.
 */
#include "facesdk/detect/convert.h"


#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// A working image of the detector's layout owned by the test.
struct Working {
    // Sized for luma plus half as many chroma bytes: 100 x 76 gives 7600 luma bytes and 38 chroma
    // rows of 100 bytes, 11400 in all.
    std::vector<uint8_t> bytes;
    DetectorPlane plane{};
    Working(uint32_t w, uint32_t h, uint8_t fill = 0) : bytes(w * h * 3 / 2, fill)
    {
        plane.width = w;
        plane.height = h;
        plane.data = bytes.data();
    }
    uint8_t luma(int x, int y) const { return bytes[size_t(y) * plane.width + x]; }
    // Block (bx, by) covers pixels 2bx..2bx+1 of rows 2by..2by+1; its Cb is byte 2bx of chroma row
    // by and its Cr the byte after it.
    uint8_t cb(int bx, int by) const { return bytes[plane.width * plane.height + size_t(by) * plane.width + 2 * bx]; }
    uint8_t cr(int bx, int by) const { return bytes[plane.width * plane.height + size_t(by) * plane.width + 2 * bx + 1]; }
};

// The detector argument is passed as null; convertRegion leaves its detector parameter unnamed and
// never reads it.
int convert(const DetectorImage &image, Working &out, const int32_t *region = nullptr, bool partial = false)
{
    return convertRegion(nullptr, &image, &out.plane, region, partial);
}

// With no region the converted size is the smaller of image and destination, rounded down to even,
// so the 101 x 77 source fills all of a 100 x 76 working image and its last odd column and row are
// dropped.
TEST(Convert, OddSizedImagesConvertTheirEvenPart)
{
    std::vector<uint8_t> bgr(101 * 77 * 3);
    for (size_t i = 0; i < bgr.size(); ++i)
        bgr[i] = uint8_t(i * 7);
    DetectorImage image = detectorImageOf(3, 101, 77, 101 * 3, bgr.data());
    ASSERT_TRUE(detectorImageValid(&image, true));
    // Converting over two different fills gives the same bytes: every byte of the 100 x 76
    // working image was written.
    Working zeros(100, 76, 0x00), ones(100, 76, 0xFF);
    ASSERT_EQ(convert(image, zeros), 0);
    ASSERT_EQ(convert(image, ones), 0);
    EXPECT_EQ(zeros.bytes, ones.bytes);
    // Format 3 stores B, G, R, so R is byte 2 of the pixel; adding 32768 before the 16-bit shift
    // rounds the Q16 sum half up, as the converter does.
    EXPECT_EQ(zeros.luma(99, 75), (19595 * bgr[(75 * 101 + 99) * 3 + 2] + 38470 * bgr[(75 * 101 + 99) * 3 + 1] +
                                   7471 * bgr[(75 * 101 + 99) * 3] + 32768) >> 16);
}

// Red worked through: luma is 19595 x 255 / 65536 = 76.2, giving 76; Cb is 128 + (-11059 x 255 /
// 65536 = -43.0) = 85; Cr is 128 + 127.5, which rounds half down to 127 and gives 255 rather than
// overflowing a byte.
TEST(Convert, RgbPixelsUseFullRangeWeights)
{
    struct Case {
        uint32_t format;
        int bytes;
        std::vector<uint8_t> pixel; // in the format's byte order
        int y, cb, cr;
    };
    const Case cases[] = {
        {3, 3, {255, 255, 255}, 255, 128, 128}, // white BGR
        {3, 3, {0, 0, 255}, 76, 85, 255},       // pure red BGR
        {5, 4, {0, 0, 255, 9}, 76, 85, 255},    // red BGRx
        {6, 3, {255, 0, 0}, 76, 85, 255},       // red RGB
        {6, 3, {0, 0, 0}, 0, 128, 128},         // black
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> pixels;
        // Four copies fill the 2 x 2 picture, so the block's chroma comes out the same whichever
        // pixel the converter samples.
        for (int i = 0; i < 4; ++i)
            pixels.insert(pixels.end(), c.pixel.begin(), c.pixel.end());
        DetectorImage image = detectorImageOf(c.format, 2, 2, 2 * c.bytes, pixels.data());
        Working out(2, 2);
        ASSERT_EQ(convert(image, out), 0);
        EXPECT_EQ(out.luma(0, 0), c.y) << c.format;
        // Pixel (1, 1) is the bottom-right pixel of the block, the one RGB chroma is taken from.
        EXPECT_EQ(out.luma(1, 1), c.y) << c.format;
        EXPECT_EQ(out.cb(0, 0), c.cb) << c.format;
        EXPECT_EQ(out.cr(0, 0), c.cr) << c.format;
    }
}

TEST(Convert, GreyGivesNeutralChroma)
{
    std::vector<uint8_t> grey(8 * 6);
    for (size_t i = 0; i < grey.size(); ++i)
        grey[i] = uint8_t(i);
    Working out(8, 6);
    ASSERT_EQ(convert(detectorImageOf(1, 8, 6, 8, grey.data()), out), 0);
    // The grey bytes are their own index, so pixel (3, 2) holds 2 x 8 + 3 = 19.
    EXPECT_EQ(out.luma(3, 2), 19);
    for (size_t i = 8 * 6; i < out.bytes.size(); ++i)
        EXPECT_EQ(out.bytes[i], 128);
}

// Region {5, 3, 5, 5} rounds each value down to even on its own to {4, 2, 4, 4}, covering columns
// 4..7 and rows 2..5. With partial set the output lands at the same (4, 2) in the destination;
// without it the output lands at the origin.
TEST(Convert, RegionIsEvenRoundedAndPlacedWhenPartial)
{
    std::vector<uint8_t> grey(16 * 12);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x)
            grey[y * 16 + x] = uint8_t(x + 16 * y);
    const DetectorImage image = detectorImageOf(1, 16, 12, 16, grey.data());
    const int32_t region[4] = {5, 3, 5, 5}; // becomes {4, 2, 4, 4}
    Working partial(16, 12);
    ASSERT_EQ(convert(image, partial, region, true), 0);
    // Pixel (x, y) of the source holds x + 16y, so (4, 2) gives 36 and (7, 5) gives 87.
    EXPECT_EQ(partial.luma(4, 2), 4 + 32);
    EXPECT_EQ(partial.luma(7, 5), 7 + 80);
    EXPECT_EQ(partial.luma(8, 2), 0);  // right of the region: untouched
    EXPECT_EQ(partial.luma(3, 2), 0);
    // The region's chroma starts at chroma row outY / 2 = 1 and byte column outX = 4, which is Cb
    // of block 2; byte column 2 lies left of it and stays 0.
    EXPECT_EQ(partial.cb(2, 1), 128);  // chroma row 1, byte column 4
    EXPECT_EQ(partial.cb(1, 1), 0);
    Working atOrigin(4, 4);
    ASSERT_EQ(convert(image, atOrigin, region, false), 0);
    EXPECT_EQ(atOrigin.luma(0, 0), 4 + 32);
    EXPECT_EQ(atOrigin.luma(3, 3), 7 + 80);
}

// A random 4:2:0 picture written out in every 4:2:0 format gives one working image.
TEST(Convert, AllFourTwoZeroLayoutsGiveTheSameWorkingImage)
{
    const int w = 12, h = 8, stride = 16;
    std::mt19937 random(7);
    std::vector<uint8_t> luma(stride * h), cb(stride / 2 * h / 2), cr(stride / 2 * h / 2);
    for (auto *plane : {&luma, &cb, &cr})
        for (auto &v : *plane)
            v = uint8_t(random());
    std::vector<uint8_t> pairs(stride * h / 2), swapped(stride * h / 2);
    for (int y = 0; y < h / 2; ++y)
        for (int i = 0; i < stride / 2; ++i) {
            pairs[y * stride + 2 * i] = swapped[y * stride + 2 * i + 1] = cb[y * stride / 2 + i];
            pairs[y * stride + 2 * i + 1] = swapped[y * stride + 2 * i] = cr[y * stride / 2 + i];
        }
    Working reference(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            reference.bytes[y * w + x] = luma[y * stride + x];
    // The reference chroma keeps only the first w bytes of each pair row, the six pairs of a
    // 12-pixel-wide picture.
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w; ++x)
            reference.bytes[w * h + y * w + x] = pairs[y * stride + x];

    std::vector<DetectorImage> images;
    uint8_t *planar[3] = {luma.data(), cb.data(), cr.data()};
    images.push_back(detectorImageOf(9, w, h, stride, planar));
    // The same planes given as plane records with a null pixel pointer: validation and conversion
    // read planes[] instead of the pointer array.
    DetectorImage records = detectorImageOf(9, w, h, stride, nullptr);
    records.planes[0] = {stride, 0, luma.data()};
    records.planes[1] = {stride / 2, 0, cb.data()};
    records.planes[2] = {stride / 2, 0, cr.data()};
    images.push_back(records);
    // Format 11 takes one buffer of luma, then Cb, then Cr: Cb starts at stride x height = 128 and
    // Cr at 128 x 5 / 4 = 160, right after the 32 Cb bytes.
    std::vector<uint8_t> oneBuffer(luma);
    oneBuffer.insert(oneBuffer.end(), cb.begin(), cb.end());
    oneBuffer.insert(oneBuffer.end(), cr.begin(), cr.end());
    images.push_back(detectorImageOf(11, w, h, stride, oneBuffer.data()));
    uint8_t *semi[2] = {luma.data(), pairs.data()};
    images.push_back(detectorImageOf(15, w, h, stride, semi));
    uint8_t *semiSwapped[2] = {luma.data(), swapped.data()};
    images.push_back(detectorImageOf(17, w, h, stride, semiSwapped));
    DetectorImage semiRecords = detectorImageOf(17, w, h, stride, nullptr);
    semiRecords.planes[0] = {stride, 0, luma.data()};
    semiRecords.planes[1] = {stride, 0, swapped.data()};
    images.push_back(semiRecords);
    // Formats 14 and 16 use the reference's own bytes with stride w, chroma right after the luma;
    // format 16's copy has every pair turned to Cr first.
    std::vector<uint8_t> native(reference.bytes), nativeSwapped(reference.bytes);
    for (size_t i = w * h; i < nativeSwapped.size(); i += 2)
        std::swap(nativeSwapped[i], nativeSwapped[i + 1]);
    images.push_back(detectorImageOf(14, w, h, w, native.data()));
    images.push_back(detectorImageOf(16, w, h, w, nativeSwapped.data()));

    for (const DetectorImage &image : images) {
        ASSERT_TRUE(detectorImageValid(&image, true)) << image.format;
        Working out(w, h);
        ASSERT_EQ(convert(image, out), 0) << image.format;
        EXPECT_EQ(out.bytes, reference.bytes) << "format " << image.format;
    }
}

// A 64 x 48 picture with stride 64 has 3072 luma bytes, so Cb starts at 3072, and Cr at 3072 x 5 /
// 4 = 3840, right after the 768-byte Cb plane.
TEST(Convert, OneBufferPlanarFindsItsChromaPlanesAfterTheLuma)
{
    std::vector<uint8_t> buffer(64 * 48 * 3 / 2, 0);
    buffer[3072] = 11; // first Cb
    buffer[3840] = 22; // first Cr
    Working out(64, 48);
    ASSERT_EQ(convert(detectorImageOf(11, 64, 48, 64, buffer.data()), out), 0);
    EXPECT_EQ(out.cb(0, 0), 11);
    EXPECT_EQ(out.cr(0, 0), 22);
}

// Packed and planar 4:2:2 and packed 4:4:4 sources built from one picture.
TEST(Convert, FourTwoTwoAndFourFourFourLayoutsTakeTheirChromaFromTheRightRow)
{
    const int w = 8, h = 4;
    std::mt19937 random(3);
    uint8_t Y[h][w], U[h][w / 2], V[h][w / 2];
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            Y[y][x] = uint8_t(random());
        for (int x = 0; x < w / 2; ++x) {
            U[y][x] = uint8_t(random());
            V[y][x] = uint8_t(random());
        }
    }
    std::vector<uint8_t> yuyv, uyvy, reversed, semiChroma, lumaPlane, cbPlane, crPlane;
    for (int y = 0; y < h; ++y) {
        for (int g = 0; g < w / 2; ++g) {
            const uint8_t y0 = Y[y][2 * g], y1 = Y[y][2 * g + 1], u = U[y][g], v = V[y][g];
            yuyv.insert(yuyv.end(), {y0, u, y1, v});
            uyvy.insert(uyvy.end(), {u, y0, v, y1});
            reversed.insert(reversed.end(), {y1, v, y0, u});
            semiChroma.insert(semiChroma.end(), {u, v});
            cbPlane.push_back(u);
            crPlane.push_back(v);
        }
        lumaPlane.insert(lumaPlane.end(), Y[y], Y[y] + w);
    }
    auto expectChromaFrom = [&](const DetectorImage &image, int rowInPair) {
        Working out(w, h);
        ASSERT_EQ(convert(image, out), 0) << image.format;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(out.luma(x, y), Y[y][x]) << image.format;
        for (int by = 0; by < h / 2; ++by)
            for (int bx = 0; bx < w / 2; ++bx) {
                EXPECT_EQ(out.cb(bx, by), U[2 * by + rowInPair][bx]) << image.format;
                EXPECT_EQ(out.cr(bx, by), V[2 * by + rowInPair][bx]) << image.format;
            }
    };
    expectChromaFrom(detectorImageOf(2, w, h, 2 * w, yuyv.data()), 1);
    expectChromaFrom(detectorImageOf(4, w, h, 2 * w, uyvy.data()), 0);
    expectChromaFrom(detectorImageOf(13, w, h, 2 * w, reversed.data()), 0);
    uint8_t *semi[2] = {lumaPlane.data(), semiChroma.data()};
    expectChromaFrom(detectorImageOf(7, w, h, w, semi), 1);
    uint8_t *planar[3] = {lumaPlane.data(), cbPlane.data(), crPlane.data()};
    expectChromaFrom(detectorImageOf(8, w, h, w, planar), 1);

    // Cb is x + 10y and Cr is 200 - x - 10y, so a block's pair shows which pixel it came from.
    // Block (1, 1) ends at pixel (3, 3), giving Cb 33 and Cr 167.
    std::vector<uint8_t> yuv444;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            yuv444.insert(yuv444.end(), {Y[y][x], uint8_t(x + 10 * y), uint8_t(200 - x - 10 * y)});
    for (uint32_t format : {10u, 12u}) {
        Working out(w, h);
        ASSERT_EQ(convert(detectorImageOf(format, w, h, 3 * w, yuv444.data()), out), 0);
        EXPECT_EQ(out.cb(1, 1), 3 + 30); // bottom-right pixel (3, 3) of block (1, 1)
        EXPECT_EQ(out.cr(1, 1), 200 - 3 - 30);
    }
}

TEST(Convert, RefusesWhatItCannotRead)
{
    std::vector<uint8_t> pixels(64 * 4);
    Working out(8, 8);
    DetectorImage image = detectorImageOf(3, 8, 8, 24, pixels.data());
    // A null image, a null destination, or a destination with no data is refused before any source
    // pointer is resolved.
    EXPECT_EQ(convertRegion(nullptr, nullptr, &out.plane, nullptr, false), kResultBadArgument);
    EXPECT_EQ(convertRegion(nullptr, &image, nullptr, nullptr, false), kResultBadArgument);
    DetectorPlane empty{};
    EXPECT_EQ(convertRegion(nullptr, &image, &empty, nullptr, false), kResultBadArgument);
    // Format 0 and format 18 are both outside 1..17, the range for which detectorFormatBits
    // returns a nonzero size, so both are refused.
    image.format = 0;
    EXPECT_EQ(convert(image, out), kResultBadArgument);
    image.format = 18;
    EXPECT_FALSE(detectorImageValid(&image, false));

    // A packed format given by plane records alone has no pixels to read.
    DetectorImage packedByRecords = detectorImageOf(3, 8, 8, 24, nullptr);
    packedByRecords.planes[0] = {24, 0, pixels.data()};
    // Format 3 does not take plane records, so the records are ignored and the null pixel pointer
    // fails validation; resolveSource fails the same way.
    EXPECT_FALSE(detectorImageValid(&packedByRecords, false));
    EXPECT_EQ(convert(packedByRecords, out), kResultBadArgument);
    // Bottom-up images (negative strides) are refused.
    DetectorImage bottomUp = detectorImageOf(1, 8, 8, -8, pixels.data() + 56);
    // A negative stride fails the stride bound, and the image is refused even when no bound is
    // required, because images without plane records always need it.
    EXPECT_FALSE(detectorImageValid(&bottomUp, false));
    // Planar records need their chroma planes and strides.
    DetectorImage planar = detectorImageOf(9, 8, 8, 8, nullptr);
    planar.planes[0] = {8, 0, pixels.data()};
    planar.planes[1] = {4, 0, pixels.data()};
    // Format 9 records need a third plane, and the chroma strides must be at least width / 2,
    // which is 4 here; a stride of 3 fails.
    EXPECT_FALSE(detectorImageValid(&planar, false));
    planar.planes[2] = {3, 0, pixels.data()};
    EXPECT_FALSE(detectorImageValid(&planar, false));
    planar.planes[2] = {4, 0, pixels.data()};
    EXPECT_TRUE(detectorImageValid(&planar, false));
    // Detection also needs the stride bound of the record itself.
    planar.stride = 0;
    EXPECT_FALSE(detectorImageValid(&planar, true));
    // A short record or an empty size.
    DetectorImage shortRecord = detectorImageOf(1, 8, 8, 8, pixels.data());
    // The size field must be at least 32, and a width of 0 is refused even at the minimum size.
    shortRecord.size = 31;
    EXPECT_FALSE(detectorImageValid(&shortRecord, false));
    shortRecord.size = 32;
    shortRecord.width = 0;
    EXPECT_FALSE(detectorImageValid(&shortRecord, false));
}

} // namespace
