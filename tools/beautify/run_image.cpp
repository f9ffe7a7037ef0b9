// Qt images to and from the run formats.
#include "tools/beautify/run_image.h"

#include <algorithm>

#include "facesdk/base/allocator.h"
#include "facesdk/base/fixed_scale.h"
#include "facesdk/base/integer_math.h"
#include "facesdk/base/result_codes.h"
#include "facesdk/engine/params.h"

// A format added here also needs cases in layoutOf, lumaAt and chromaAt. Their defaults otherwise
// apply: 2 × 1 blocks and planar chroma in planes 1 and 2.
const RunFormatName kRunFormatNames[7] = {
    {"i444", kFormatYuv444Planar},  {"yuyv", kFormatYuv422Yuyv},
    {"uyvy", kFormatYuv422Uyvy},    {"i422", kFormatYuv422Planar},
    {"nv12", kFormatYuv420SemiPlanar}, {"nv21", kFormatYuv420SemiPlanarCrFirst},
    {"i420", kFormatYuv420Planar},
};

bool isRunFormat(PixelFormat format)
{
    for (const RunFormatName &entry : kRunFormatNames)
        if (entry.format == format)
            return true;
    return false;
}

// Names match in any case, so "NV12" gives the same format as "nv12".
PixelFormat parseRunFormat(const QString &text)
{
    for (const RunFormatName &entry : kRunFormatNames)
        if (text.compare(QLatin1String(entry.name), Qt::CaseInsensitive) == 0)
            return entry.format;
    bool ok = false;
    // Base 0 accepts "0x"-prefixed hex, a leading-zero octal or decimal. Text that is no number,
    // or a number not in the table, gives 0.
    const uint code = text.toUInt(&ok, 0);
    return ok && isRunFormat(code) ? code : 0;
}

QString runFormatName(PixelFormat format)
{
    for (const RunFormatName &entry : kRunFormatNames)
        if (entry.format == format)
            return QLatin1String(entry.name);
    // An unknown format is shown as eight zero-padded hex digits, e.g. 42 as 0x0000002a.
    return QStringLiteral("0x%1").arg(format, 8, 16, QLatin1Char('0'));
}

namespace {

// How one run format lays out its samples: chroma block size and where each sample lives.
struct Layout {
    int blockW;  // luma columns per chroma sample
    int blockH;  // luma rows per chroma sample
};

Layout layoutOf(PixelFormat format)
{
    // The 4:2:2 formats (yuyv, uyvy, i422) take the default 2 × 1 block.
    switch (format) {
    case kFormatYuv444Planar:
        return {1, 1};
    case kFormatYuv420SemiPlanar:
    case kFormatYuv420SemiPlanarCrFirst:
    case kFormatYuv420Planar:
        return {2, 2};
    default:
        return {2, 1};
    }
}

uint8_t *at(const EngineImage &image, int plane, int x, int y)
{
    // The row offset is computed in 64 bits, so y × stride cannot overflow int on large images. x
    // is a byte column within the plane.
    return image.planes[plane].pixels + int64_t(y) * image.planes[plane].stride + x;
}

// Where the luma of pixel (x, y) and the chroma of block (bx, by) are stored.
uint8_t *lumaAt(const EngineImage &image, int x, int y)
{
    switch (image.format) {
    // Packed 4:2:2 stores two pixels in four bytes: Y0 Cb Y1 Cr for YUYV, Cb Y0 Cr Y1 for UYVY. In
    // YUYV, pixel 3's luma is byte 6, and block 1's Cb and Cr are bytes 5 and 7.
    case kFormatYuv422Yuyv:
        return at(image, 0, 2 * x, y);
    case kFormatYuv422Uyvy:
        return at(image, 0, 2 * x + 1, y);
    default:
        return at(image, 0, x, y);
    }
}

void chromaAt(const EngineImage &image, int bx, int by, uint8_t **cb, uint8_t **cr)
{
    switch (image.format) {
    case kFormatYuv422Yuyv:
        *cb = at(image, 0, 4 * bx + 1, by);
        *cr = at(image, 0, 4 * bx + 3, by);
        return;
    case kFormatYuv422Uyvy:
        *cb = at(image, 0, 4 * bx, by);
        *cr = at(image, 0, 4 * bx + 2, by);
        return;
    // Semi-planar chroma interleaves Cb and Cr in plane 1, one pair per block. NV21 swaps the
    // pair's order.
    case kFormatYuv420SemiPlanar:
        *cb = at(image, 1, 2 * bx, by);
        *cr = at(image, 1, 2 * bx + 1, by);
        return;
    case kFormatYuv420SemiPlanarCrFirst:
        *cr = at(image, 1, 2 * bx, by);
        *cb = at(image, 1, 2 * bx + 1, by);
        return;
    default:
        *cb = at(image, 1, bx, by);
        *cr = at(image, 2, bx, by);
        return;
    }
}

}  // namespace

QImage wholeBlocks(const QImage &picture, PixelFormat format)
{
    const Layout layout = layoutOf(format);
    // The picture is trimmed down to whole chroma blocks: a 5 × 3 picture becomes 4 × 2 for nv12
    // and stays 5 × 3 for i444. A picture already whole is returned as it is.
    const int width = picture.width() - picture.width() % layout.blockW;
    const int height = picture.height() - picture.height() % layout.blockH;
    return width == picture.width() && height == picture.height() ? picture : picture.copy(0, 0, width, height);
}

RunImage::~RunImage()
{
    imageRelease(defaultAllocator(), &image_);
}

bool RunImage::assign(const QImage &picture, PixelFormat format, QString *error)
{
    // A previous image is released first, so assign can be called repeatedly on one RunImage.
    imageRelease(defaultAllocator(), &image_);
    if (picture.isNull()) {
        *error = QStringLiteral("the picture is empty");
        return false;
    }
    if (!isRunFormat(format)) {
        *error = QStringLiteral("0x%1 is not a format the beautify run accepts").arg(format, 0, 16);
        return false;
    }
    const Layout layout = layoutOf(format);
    // Subsampled formats need whole chroma blocks: an odd last column or row is completed with
    // a copy of the picture's last one, and toQImage gives the picture back at its own size.
    pictureWidth_ = picture.width();
    pictureHeight_ = picture.height();
    // Block sizes are only 1 or 2, so adding the remainder rounds up to a whole block. For nv12, 5
    // × 3 becomes 6 × 4, and i444 adds nothing.
    const int width = pictureWidth_ + pictureWidth_ % layout.blockW;
    const int height = pictureHeight_ + pictureHeight_ % layout.blockH;
    const int result = imageAllocate(defaultAllocator(), &image_, width, height, format);
    if (result != kResultOk) {
        *error = QStringLiteral("cannot make a %1 x %2 image (%3)").arg(width).arg(height).arg(result);
        return false;
    }
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    for (int by = 0; by < height / layout.blockH; ++by)
        for (int bx = 0; bx < width / layout.blockW; ++bx) {
            int32_t cbSum = 0;
            int32_t crSum = 0;
            for (int dy = 0; dy < layout.blockH; ++dy) {
                // Rows and columns in the padding read the picture's last row or column through
                // these clamps.
                const uchar *row = rgb.constScanLine(std::min(by * layout.blockH + dy, pictureHeight_ - 1));
                for (int dx = 0; dx < layout.blockW; ++dx) {
                    const int x = bx * layout.blockW + dx;
                    const uchar *rgbPixel = row + 3 * std::min(x, pictureWidth_ - 1);
                    const YCbCr yuv = rgbToYCbCr({rgbPixel[0], rgbPixel[1], rgbPixel[2]});
                    *lumaAt(image_, x, by * layout.blockH + dy) = yuv.y;
                    cbSum += yuv.cb;
                    crSum += yuv.cr;
                }
            }
            // Chroma is the rounded mean of the block's samples: four samples summing to 510 give
            // (510 + 2) / 4 = 128.
            const int32_t samples = layout.blockW * layout.blockH;
            uint8_t *cb = nullptr;
            uint8_t *cr = nullptr;
            chromaAt(image_, bx, by, &cb, &cr);
            *cb = uint8_t((cbSum + samples / 2) / samples);
            *cr = uint8_t((crSum + samples / 2) / samples);
        }
    return true;
}

QImage RunImage::toQImage() const
{
    if (!image_.planes[0].pixels)
        return QImage();
    const Layout layout = layoutOf(image_.format);
    // Built at the picture's own size, so any padding column or row added by assign is dropped.
    QImage picture(pictureWidth_, pictureHeight_, QImage::Format_RGB888);
    for (int y = 0; y < pictureHeight_; ++y) {
        uchar *row = picture.scanLine(y);
        for (int x = 0; x < pictureWidth_; ++x) {
            uint8_t *cbByte = nullptr;
            uint8_t *crByte = nullptr;
            // Each pixel takes its block's chroma as stored, with no interpolation between blocks.
            chromaAt(image_, x / layout.blockW, y / layout.blockH, &cbByte, &crByte);
            const int32_t luma = *lumaAt(image_, x, y);
            // Chroma is stored offset by 128, so 128 means no colour. With cb = cr = 0, all three
            // channels equal luma.
            const int32_t cb = *cbByte - 128;
            const int32_t cr = *crByte - 128;
            // 1.402, 0.344136, 0.714136 and 1.772 in 16.16.
            row[3 * x] = clampByte(luma + roundQ16(91881 * cr));
            // For example, with cr = 10, red gets 91881 × 10 = 918810 in 16.16, about 14.02 added
            // to luma. clampByte keeps each channel in 0..255.
            row[3 * x + 1] = clampByte(luma - roundQ16(22554 * cb + 46802 * cr));
            row[3 * x + 2] = clampByte(luma + roundQ16(116130 * cb));
        }
    }
    return picture;
}
