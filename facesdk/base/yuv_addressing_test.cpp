#include "facesdk/base/yuv_addressing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

constexpr PixelFormat kLaidOut[] = {kFormatYuv444Planar, kFormatYuv422Planar, kFormatYuv420Planar,
                                    kFormatYuv420SemiPlanar, kFormatYuv420SemiPlanarCrFirst,
                                    kFormatYuv422Yuyv, kFormatYuv422Uyvy};

// A picture of the format whose every byte tells its plane and place: plane p, row r, byte b
// holds (p x 97 + r x 31 + b x 7) mod 251.
struct NumberedImage {
    EngineImage image{};
    std::vector<uint8_t> planes[3];

    NumberedImage(PixelFormat format, int32_t width, int32_t height)
    {
        image.format = format;
        image.width = width;
        image.height = height;
        const int32_t stride = 4 * width + 3;  // room for every layout, and padding
        for (int p = 0; p < formatPlaneCount(format); ++p) {
            planes[p].resize(size_t(stride) * height);
            for (int32_t r = 0; r < height; ++r)
                for (int32_t b = 0; b < stride; ++b)
                    planes[p][size_t(r) * stride + b] = uint8_t((p * 97 + r * 31 + b * 7) % 251);
            image.planes[p] = {stride, 0, planes[p].data()};
        }
    }
    uint8_t at(int plane, int32_t row, int32_t byte) const
    {
        return planes[plane][size_t(row) * image.planes[plane].stride + byte];
    }
};

struct Samples {
    uint8_t y, cb, cr;
};

// Where each format keeps the samples of pixel (x, y), written out format by format. A picture
// of odd width or height has luma alone in its last column or row, which take the chroma of the
// last whole pair or row.
Samples expected(const NumberedImage &n, int32_t x, int32_t y)
{
    const int32_t pair = std::min(x / 2, std::max(n.image.width / 2 - 1, 0));
    const int32_t pairRow = std::min(y / 2, std::max(n.image.height / 2 - 1, 0));
    switch (n.image.format) {
    case kFormatYuv444Planar: return {n.at(0, y, x), n.at(1, y, x), n.at(2, y, x)};
    case kFormatYuv422Planar: return {n.at(0, y, x), n.at(1, y, pair), n.at(2, y, pair)};
    case kFormatYuv420Planar:
        return {n.at(0, y, x), n.at(1, pairRow, pair), n.at(2, pairRow, pair)};
    case kFormatYuv420SemiPlanar:
        return {n.at(0, y, x), n.at(1, pairRow, 2 * pair), n.at(1, pairRow, 2 * pair + 1)};
    case kFormatYuv420SemiPlanarCrFirst:
        return {n.at(0, y, x), n.at(1, pairRow, 2 * pair + 1), n.at(1, pairRow, 2 * pair)};
    case kFormatYuv422Yuyv:
        return {n.at(0, y, 2 * x), n.at(0, y, 4 * pair + 1), n.at(0, y, 4 * pair + 3)};
    case kFormatYuv422Uyvy:
        return {n.at(0, y, 2 * x + 1), n.at(0, y, 4 * pair), n.at(0, y, 4 * pair + 2)};
    default: return {};
    }
}

}  // namespace

TEST(YuvAddressing, EveryPixelReadsItsOwnLumaAndTheChromaThatServesIt)
{
    // Even and odd sides, one-pixel sides included.
    const int32_t sizes[][2] = {{6, 4}, {5, 3}, {1, 1}, {2, 1}, {1, 2}, {7, 8}};
    for (const PixelFormat format : kLaidOut) {
        const YuvAddressing *layout = yuvAddressing(format);
        ASSERT_NE(layout, nullptr) << std::hex << format;
        EXPECT_EQ(layout->format, format);
        const int planes = layout->packed ? 1 : yuvSemiPlanar(*layout) ? 2 : 3;
        EXPECT_EQ(planes, formatPlaneCount(format)) << std::hex << format;
        EXPECT_EQ(layout->lumaStep, bytesPerPixel(format)) << std::hex << format;
        for (const auto &size : sizes) {
            const NumberedImage n(format, size[0], size[1]);
            for (int32_t y = 0; y < size[1]; ++y)
                for (int32_t x = 0; x < size[0]; ++x) {
                    SCOPED_TRACE(testing::Message() << std::hex << format << std::dec << " "
                                                    << size[0] << "x" << size[1] << " at " << x
                                                    << "," << y);
                    const Samples e = expected(n, x, y);
                    ASSERT_EQ(yuvLumaAt(n.image, *layout, x, y), e.y);
                    ASSERT_EQ(yuvCbAt(n.image, *layout, x, y), e.cb);
                    ASSERT_EQ(yuvCrAt(n.image, *layout, x, y), e.cr);
                    // A whole row's addressing reaches the same samples, the chroma index held
                    // to the row's last sample (a picture with none has no chroma to reach).
                    if (chromaSamplesPerRow(*layout, size[0]) == 0 || chromaRows(*layout, size[1]) == 0)
                        continue;
                    const YuvRow row = yuvRow(*layout, n.image, y);
                    const int32_t k = std::min(x >> row.chromaShiftX, row.lastSample);
                    ASSERT_EQ(row.luma[x * row.lumaStep], e.y);
                    ASSERT_EQ(row.cb[k * row.chromaStep], e.cb);
                    ASSERT_EQ(row.cr[k * row.chromaStep], e.cr);
                    ASSERT_EQ(row.ownsChroma, layout->chromaShiftY == 0 || (y & 1) == 1);
                }
        }
    }
}

TEST(YuvAddressing, OtherFormatsHaveNone)
{
    const PixelFormat others[] = {kFormatGrey8,            kFormatRgb24,         kFormatYuv444Packed,
                                  kFormatYuv422SemiPlanar, kFormatYuv420Planar16, 0};
    for (const PixelFormat format : others)
        EXPECT_EQ(yuvAddressing(format), nullptr) << std::hex << format;
}
