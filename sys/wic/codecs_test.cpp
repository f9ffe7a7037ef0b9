/*
 * Checks the wic codecs from outside, through decodeMemory, decodeFile, probeMemory,
 * decodeMemoryInto, encodeMemory, encodeFile and the file helpers. Helpers at the top build
 * inputs: seeded random or smooth bitmaps, files encoded by wic itself, files written directly
 * with giflib or libtiff, and copies with a crafted stored size. Each test decodes or encodes
 * these and compares pixels, profile, resolution or the returned code and error text. The file
 * tests use a Folder and check which entries remain in it afterwards. The same seed always gives
 * the same bitmap, so a picture can be built again to serve as the expected result.
 */
#include "sys/wic/wic.h"
#include "sys/wic/testing/wic_test_files.h"

#include <gtest/gtest.h>

#include <gif_lib.h>
#include <lcms2.h>
#include <zlib.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include <jpeglib.h>
#include <tiffio.h>

using namespace wic;
using wic_test::bytesOf;
using wic_test::Folder;

namespace {

// Fills each row with mt19937 bytes, so two calls with the same format, size and seed give equal
// bitmaps; seeds 3, 5 and 9 below just pick other contents.
Bitmap pattern(PixelFormat format, uint32_t width, uint32_t height, uint32_t seed = 1) {
    Bitmap b;
    allocateBitmap(&b, format, width, height);
    std::mt19937 random(seed);
    // Only the picture's bytes are written, never the stride padding: Rgb48 at width 37 fills 37 x
    // 48 / 8 = 222 bytes per row.
    const size_t used = size_t(width) * bitsPerPixel(format) / 8;
    for (uint32_t y = 0; y < height; ++y)
        for (size_t i = 0; i < used; ++i)
            b.pixels[y * b.stride + i] = uint8_t(random());
    if (format == PixelFormat::Bgr32)  // the unused byte reads back as opaque
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                b.pixels[y * b.stride + x * 4 + 3] = 255;
    return b;
}

// A smooth picture, for lossy round trips.
Bitmap gradient(uint32_t width, uint32_t height) {
    // Each channel changes by at most a few steps between neighbours, which keeps JPEG's error
    // small enough for the tolerances checked below.
    Bitmap b;
    allocateBitmap(&b, PixelFormat::Bgr24, width, height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = &b.pixels[y * b.stride + x * 3];
            p[0] = uint8_t(x * 255 / width);
            p[1] = uint8_t(y * 255 / height);
            // Stays inside 64..191: for 64 x 48 the largest x + y is 110, and 110 x 127 / 112 + 64
            // = 188.
            p[2] = uint8_t((x + y) * 127 / (width + height) + 64);
        }
    return b;
}

std::vector<uint8_t> encoded(Container container, const Bitmap& pixels, const PropertyBag& options = {},
                             std::vector<uint8_t> profile = {}, double dpi = 72) {
    EncodeFrame frame;
    frame.pixels = refOf(pixels);
    frame.iccProfile = std::move(profile);
    frame.dpiX = frame.dpiY = dpi;
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_EQ(encodeMemory(container, frame, options, &bytes, &error), kWicOk) << error;
    return bytes;
}

Bitmap asFormat(const Bitmap& bitmap, PixelFormat format) {
    Bitmap out;
    // A failed conversion is recorded and an empty bitmap returned.
    EXPECT_TRUE(convertFormat(refOf(bitmap), format, &out));
    return out;
}

// lcms's built-in sRGB profile written out as bytes, for cases that need a real profile.
std::vector<uint8_t> srgbProfileBytes() { return wic_test::profileBytes(cmsCreate_sRGBProfile()); }

int decodeCode(const std::vector<uint8_t>& bytes, std::string* error) {
    Frame frame;
    // Only the status code matters to callers; the decoded frame is thrown away.
    return decodeMemory(bytes.data(), bytes.size(), &frame, error);
}

void put32be(uint8_t* p, uint32_t v) {
    // Big-endian, as PNG's IHDR stores its numbers.
    p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}

// Rewrites the stored size of an encoded file (a crafted header: the pixel data no longer fits).
void setStoredSize(Container container, std::vector<uint8_t>& b, uint32_t width, uint32_t height) {
    switch (container) {
    // The signature takes 8 bytes and the IHDR length 4, so the type sits at 12 and width and
    // height at 16 and 20; the CRC over type plus 13 data bytes (17 bytes from 12) sits at 29 and
    // must match or the file fails as damaged instead.
    case Container::Png: {  // IHDR at 16, its CRC recomputed
        put32be(&b[16], width);
        put32be(&b[20], height);
        put32be(&b[29], uint32_t(crc32(0, &b[12], 17)));
        break;
    }
    case Container::Jpeg:
        // The first FF C0 pair found is taken as SOF0; after marker (2), length (2) and precision
        // (1) come height at +5 and width at +7. The bound i + 9 keeps i + 8 inside the buffer;
        // with no such pair the bytes stay unchanged.
        for (size_t i = 2; i + 9 < b.size(); ++i)
            if (b[i] == 0xFF && b[i + 1] == 0xC0) {  // SOF0: height, then width
                b[i + 5] = uint8_t(height >> 8); b[i + 6] = uint8_t(height);
                b[i + 7] = uint8_t(width >> 8); b[i + 8] = uint8_t(width);
                break;
            }
        break;
    case Container::Bmp:
        // The 14-byte file header plus 4 puts the width at 18 and the height at 22, each
        // little-endian over 4 bytes.
        for (int k = 0; k < 4; ++k) {
            b[18 + k] = uint8_t(width >> (8 * k));
            b[22 + k] = uint8_t(height >> (8 * k));
        }
        break;
    case Container::Tiff: {  // little-endian IFD; ImageWidth 256 and ImageLength 257 as SHORT or LONG
        // The first IFD's offset is at 4; after its 2-byte entry count, each 12-byte entry holds
        // tag, type, count and value at +8.
        uint32_t ifd = b[4] | (b[5] << 8) | (b[6] << 16) | (uint32_t(b[7]) << 24);
        uint16_t count = uint16_t(b[ifd] | (b[ifd + 1] << 8));
        for (uint16_t e = 0; e < count; ++e) {
            uint8_t* entry = &b[ifd + 2 + e * 12];
            uint16_t tag = uint16_t(entry[0] | (entry[1] << 8));
            if (tag != 256 && tag != 257)
                continue;
            uint32_t value = tag == 256 ? width : height;
            // The type becomes LONG so that a size above 65535 fits however the tag was stored.
            entry[2] = 4; entry[3] = 0;  // LONG
            for (int k = 0; k < 4; ++k)
                entry[8 + k] = uint8_t(value >> (8 * k));
        }
        break;
    }
    case Container::Gif:
        // The logical screen width and height follow the 6-byte signature, 16 bits each, so no GIF
        // side can go past 65535.
        b[6] = uint8_t(width); b[7] = uint8_t(width >> 8);
        b[8] = uint8_t(height); b[9] = uint8_t(height >> 8);
        break;
    default:
        break;
    }
}

int writeToVector(GifFileType* gif, const GifByteType* data, int length) {
    // giflib's output callback: bytes go onto the vector handed to EGifOpen, and returning the
    // full length reports them all as written.
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

// A 6 x 4 GIF: palette index = (x + y) % 4.
std::vector<uint8_t> smallGif() {
    std::vector<uint8_t> bytes;
    int error = 0;
    GifFileType* gif = EGifOpen(&bytes, writeToVector, &error);
    // Indices 0 to 3 are red, green, blue and white.
    GifColorType colours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    ColorMapObject* map = GifMakeMapObject(4, colours);
    // Screen of 6 x 4 with colour resolution 2 and background index 0; the four-entry map becomes
    // the global palette.
    EGifPutScreenDesc(gif, 6, 4, 2, 0, map);
    // One frame at the origin covering the whole screen, not interlaced and without its own
    // palette, so the global one applies.
    EGifPutImageDesc(gif, 0, 0, 6, 4, false, nullptr);
    for (int y = 0; y < 4; ++y) {
        GifPixelType line[6];
        for (int x = 0; x < 6; ++x)
            line[x] = GifPixelType((x + y) % 4);
        EGifPutLine(gif, line, 6);
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return bytes;
}

// A TIFF of the pixels written by libtiff in the layout asked: in strips or in tiles of 16 x 16,
// samples interleaved or one plane per sample. `photometric` names what the samples are; a fourth
// sample of RGB is unassociated alpha.
std::vector<uint8_t> tiffInLayout(const Bitmap& pixels, uint16_t photometric, bool tiled, bool planes,
                                  const std::vector<uint8_t>& profile) {
    Folder folder;
    const std::string path = folder.file("layout.tif");
    // libtiff is given a path, so the file is written into a scratch folder and its bytes read
    // back at the end.
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    const uint16_t samples = uint16_t(channelCount(pixels.format));
    // For Rgba64: 4 samples of 2 bytes, so 8 bytes per pixel.
    const size_t sampleBytes = size_t(bitsPerChannel(pixels.format)) / 8, pixelBytes = samples * sampleBytes;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, pixels.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, pixels.height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(bitsPerChannel(pixels.format)));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, planes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    if (photometric == PHOTOMETRIC_RGB && samples == 4) {
        uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, uint16_t(1), extra);
    }
    if (!profile.empty())
        TIFFSetField(tiff, TIFFTAG_ICCPROFILE, uint32_t(profile.size()), profile.data());
    // Strips go one scanline at a time (5 rows per strip); tiles are 16 x 16 blocks.
    const uint32_t blockWidth = tiled ? 16 : pixels.width, blockHeight = tiled ? 16 : 1;
    if (tiled) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, blockWidth);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, blockHeight);
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(5));
    }
    // With one plane per sample, each block holds a single sample per pixel rather than the whole
    // pixel.
    const size_t blockPixelBytes = planes ? sampleBytes : pixelBytes;
    std::vector<uint8_t> block(size_t(blockWidth) * blockHeight * blockPixelBytes);
    // Every block of one plane is written before the next plane starts. At width 37 the tiles
    // begin at columns 0, 16 and 32; the last holds 5 real columns and zero fill, since the block
    // is cleared each time.
    for (uint16_t plane = 0; plane < (planes ? samples : 1); ++plane)
        for (uint32_t top = 0; top < pixels.height; top += blockHeight)
            for (uint32_t left = 0; left < pixels.width; left += blockWidth) {
                std::fill(block.begin(), block.end(), 0);
                for (uint32_t y = top; y < std::min(top + blockHeight, pixels.height); ++y)
                    for (uint32_t x = left; x < std::min(left + blockWidth, pixels.width); ++x)
                        std::memcpy(&block[((y - top) * blockWidth + (x - left)) * blockPixelBytes],
                                    &pixels.pixels[y * pixels.stride + x * pixelBytes + (planes ? plane * sampleBytes : 0)],
                                    blockPixelBytes);
                if (tiled)
                    EXPECT_GE(TIFFWriteTile(tiff, block.data(), left, top, 0, plane), 0);
                else
                    EXPECT_GE(TIFFWriteScanline(tiff, block.data(), top, plane), 0);
            }
    TIFFClose(tiff);
    return bytesOf(path);
}

}  // namespace

TEST(CodecsTest, LosslessRoundTripsInEveryFormatAndDepth) {
    // `decodedAs` is what the decoder returns; the decoded frame is converted back to `written`
    // and compared, so channel order may change but no value may.
    struct Case {
        Container container;
        PixelFormat written;
        PropertyBag options;
        PixelFormat decodedAs;
    } cases[] = {
        {Container::Png, PixelFormat::Rgb24, {}, PixelFormat::Rgb24},
        {Container::Png, PixelFormat::Bgra32, {}, PixelFormat::Rgba32},
        {Container::Png, PixelFormat::Rgb48, {}, PixelFormat::Rgb48},
        {Container::Png, PixelFormat::Rgba64, {}, PixelFormat::Rgba64},
        {Container::Png, PixelFormat::Gray8, {}, PixelFormat::Gray8},
        {Container::Png, PixelFormat::Gray16, {}, PixelFormat::Gray16},
        {Container::Tiff, PixelFormat::Rgb24, {{"TiffCompressionMethod", 1}}, PixelFormat::Rgb24},
        {Container::Tiff, PixelFormat::Rgba32, {}, PixelFormat::Rgba32},
        {Container::Tiff, PixelFormat::Bgr48, {{"TiffCompressionMethod", 6}}, PixelFormat::Rgb48},
        {Container::Tiff, PixelFormat::Rgba64, {{"TiffCompressionMethod", 7}}, PixelFormat::Rgba64},
        {Container::Tiff, PixelFormat::Gray16, {{"TiffCompressionMethod", 1}}, PixelFormat::Gray16},
        {Container::Bmp, PixelFormat::Bgr24, {}, PixelFormat::Bgr24},
        {Container::Bmp, PixelFormat::Bgr32, {}, PixelFormat::Bgr32},
        {Container::Bmp, PixelFormat::Rgba32, {{"EnableV5Header32bppBGRA", 1}}, PixelFormat::Bgra32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(formatName(c.written)) + " in container " + std::to_string(int(c.container)));
        // 37 x 23 leaves rows that are not whole multiples of 4 bytes in most formats.
        Bitmap source = pattern(c.written, 37, 23);
        std::vector<uint8_t> bytes = encoded(c.container, source, c.options);
        Frame frame;
        std::string error;
        ASSERT_EQ(decodeMemory(bytes.data(), bytes.size(), &frame, &error), kWicOk) << error;
        EXPECT_EQ(frame.container, c.container);
        ASSERT_EQ(frame.bitmap.format, c.decodedAs) << formatName(frame.bitmap.format);
        EXPECT_EQ(asFormat(frame.bitmap, c.written).pixels, source.pixels);
    }
}

// Tiled TIFFs and TIFFs with one plane per sample read as their own samples, as strips of
// interleaved samples do: 16 bits stay 16 bits, alpha stays, and CMYK that a profile describes
// stays ink. Odd sizes leave tiles part empty.
TEST(CodecsTest, TiledAndPlanarTiffsReadAsTheirOwnSamples) {
    // 128 zero bytes with "CMYK" at 16 is all that isCmykProfile reads: 20 bytes or more and the
    // colour space field.
    std::vector<uint8_t> cmykProfile(128, 0);
    std::memcpy(&cmykProfile[16], "CMYK", 4);
    struct Format {
        PixelFormat format;
        uint16_t photometric;
        std::vector<uint8_t> profile;
    } const formats[] = {
        {PixelFormat::Rgb48, PHOTOMETRIC_RGB, {}},        {PixelFormat::Rgb24, PHOTOMETRIC_RGB, {}},
        {PixelFormat::Rgba64, PHOTOMETRIC_RGB, {}},       {PixelFormat::Gray16, PHOTOMETRIC_MINISBLACK, {}},
        {PixelFormat::Cmyk32, PHOTOMETRIC_SEPARATED, cmykProfile},
        {PixelFormat::Cmyk64, PHOTOMETRIC_SEPARATED, cmykProfile},
    };
    // 6 formats x strips or tiles x interleaved or planar makes 24 files.
    for (const Format& f : formats)
        for (bool tiled : {false, true})
            for (bool planes : {false, true}) {
                SCOPED_TRACE(std::string(formatName(f.format)) + (tiled ? " tiled" : " in strips") +
                             (planes ? " in planes" : " interleaved"));
                const Bitmap source = pattern(f.format, 37, 23);
                const std::vector<uint8_t> bytes = tiffInLayout(source, f.photometric, tiled, planes, f.profile);
                Frame frame;
                std::string error;
                ASSERT_EQ(decodeMemory(bytes.data(), bytes.size(), &frame, &error), kWicOk) << error;
                ASSERT_EQ(frame.bitmap.format, f.format) << formatName(frame.bitmap.format);
                // Compared with the source itself, unconverted: the decoder must keep format,
                // sample order and depth.
                EXPECT_EQ(frame.bitmap.pixels, source.pixels);
            }
}

// Files encoded row by row straight into a file decode as the frame they were given (JPEG: as the
// same frame encoded in memory), with its profile and resolution; an opaque frame makes a TIFF
// without alpha.
TEST(CodecsTest, FilesEncodedInRowsReadBackAsTheFrame) {
    const std::vector<uint8_t> profile = srgbProfileBytes();
    struct Case {
        Container container;
        PixelFormat written;
        bool opaque;
        PixelFormat decodedAs;
    } cases[] = {
        {Container::Png, PixelFormat::Rgba32, false, PixelFormat::Rgba32},
        {Container::Png, PixelFormat::Bgra32, false, PixelFormat::Rgba32},  // converted in bands
        {Container::Png, PixelFormat::Rgb48, false, PixelFormat::Rgb48},
        {Container::Png, PixelFormat::Rgba64, false, PixelFormat::Rgba64},
        {Container::Tiff, PixelFormat::Rgba32, false, PixelFormat::Rgba32},
        {Container::Tiff, PixelFormat::Rgba32, true, PixelFormat::Rgb24},
        {Container::Tiff, PixelFormat::Bgra32, true, PixelFormat::Rgb24},
        {Container::Tiff, PixelFormat::Rgba64, true, PixelFormat::Rgb48},
        {Container::Tiff, PixelFormat::Gray16, false, PixelFormat::Gray16},
        {Container::Jpeg, PixelFormat::Rgba32, false, PixelFormat::Bgr24},
        {Container::Jpeg, PixelFormat::Rgb48, false, PixelFormat::Bgr24},
    };
    Folder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(formatName(c.written)) + " in container " + std::to_string(int(c.container)));
        // Tall enough that the conversion runs in more than one band.
        const Bitmap source = pattern(c.written, 301, 1200);
        EncodeFrame frame;
        frame.pixels = refOf(source);
        frame.dpiX = frame.dpiY = 240;
        frame.iccProfile = profile;
        frame.opaque = c.opaque;
        // Each case reuses this path; the committed file replaces the one before.
        const std::string path = folder.file("rows");
        FileSink sink;
        ASSERT_EQ(sink.open(path, nullptr), kWicOk);
        std::string error;
        ASSERT_EQ(encodeFile(c.container, frame, {}, {}, &sink, &error), kWicOk) << error;
        // Only after commit does the file hold the new bytes that decodeFile reads.
        ASSERT_EQ(sink.commit(&error), kWicOk) << error;
        Frame decoded;
        ASSERT_EQ(decodeFile(path, &decoded, &error), kWicOk) << error;
        EXPECT_EQ(decoded.iccProfile, profile);
        EXPECT_NEAR(decoded.dpiX, 240, 0.5);
        ASSERT_EQ(decoded.bitmap.format, c.decodedAs) << formatName(decoded.bitmap.format);
        Bitmap expected;
        // JPEG is lossy, so the streamed file is compared with the same frame encoded in memory at
        // 240 dpi with the same profile: both encoders must give the same pixels.
        if (c.container == Container::Jpeg) {
            Frame inMemory;
            const std::vector<uint8_t> bytes = encoded(c.container, source, {}, profile, 240);
            ASSERT_EQ(decodeMemory(bytes.data(), bytes.size(), &inMemory, &error), kWicOk) << error;
            expected = std::move(inMemory.bitmap);
        } else {
            // Elsewhere the source converted to the decoded format is expected, e.g. an opaque
            // Rgba32 TIFF reading back as Rgb24 with alpha dropped.
            ASSERT_TRUE(convertFormat(refOf(source), c.decodedAs, &expected));
        }
        EXPECT_EQ(decoded.bitmap.pixels, expected.pixels);
    }
}

TEST(CodecsTest, JpegRoundTripStaysWithinTolerance) {
    Bitmap source = gradient(64, 48);
    for (double quality : {0.75, 1.0}) {
        std::vector<uint8_t> bytes = encoded(Container::Jpeg, source, {{"ImageQuality", quality}});
        Frame frame;
        ASSERT_EQ(decodeMemory(bytes.data(), bytes.size(), &frame, nullptr), kWicOk);
        ASSERT_EQ(frame.bitmap.format, PixelFormat::Bgr24);
        // Largest difference over every byte; allowed 4 at quality 1.0 and 12 at 0.75.
        int worst = 0;
        for (size_t i = 0; i < source.pixels.size(); ++i)
            worst = std::max(worst, std::abs(int(frame.bitmap.pixels[i]) - int(source.pixels[i])));
        EXPECT_LE(worst, quality == 1.0 ? 4 : 12) << "quality " << quality;
    }
}

// A CMYK JPEG of the pattern's four bytes per pixel as ink, plainly or as Adobe writes it.
std::vector<uint8_t> cmykJpeg(uint32_t width, uint32_t height, bool adobeMarker) {
    // The pattern's four bytes per pixel are taken as ink values, in plain CMYK or Adobe's layout.
    const Bitmap cmyk = pattern(PixelFormat::Rgba32, width, height, 5);
    return wic_test::cmykJpeg(cmyk.pixels, width, height,
                              adobeMarker ? wic_test::InkLayout::AdobeCmyk : wic_test::InkLayout::Cmyk);
}

TEST(CodecsTest, JpegsDecodedIntoACallersBlockHoldTheConvertedPixels) {
    // 61 x 35: neither side is a multiple of 8.
    const Bitmap colour = pattern(PixelFormat::Bgr24, 61, 35, 3);
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } files[] = {
        {"colour 4:2:0", encoded(Container::Jpeg, colour, {{"ImageQuality", 0.9}})},
        {"colour, quality 1", encoded(Container::Jpeg, colour, {{"ImageQuality", 1.0}})},
        {"grey", encoded(Container::Jpeg, asFormat(colour, PixelFormat::Gray8))},
        {"CMYK, Adobe", cmykJpeg(33, 17, true)},
        {"CMYK, plain", cmykJpeg(33, 17, false)},
    };
    for (const auto& file : files)
        for (PixelFormat format : {PixelFormat::Rgba32, PixelFormat::Bgra32}) {
            SCOPED_TRACE(std::string(file.what) + " into " + formatName(format));
            Frame reference;
            ASSERT_EQ(decodeMemory(file.bytes.data(), file.bytes.size(), &reference, nullptr), kWicOk);
            const Bitmap expected = asFormat(reference.bitmap, format);
            // Rows 8 bytes longer than the picture: the spare bytes stay as they were.
            std::vector<uint8_t> block;
            uint32_t asked = 0;
            // Counts its calls and hands out rows of width x 4 + 8 bytes filled with 0xAB, so
            // writes past the picture show. At width 61 the stride is 252 and the picture 244
            // bytes.
            const PixelAllocator allocate = [&](uint32_t width, uint32_t height, uint32_t* stride) {
                ++asked;
                *stride = width * 4 + 8;
                block.assign(size_t(*stride) * height, 0xAB);
                return block.data();
            };
            Frame frame;
            std::string error;
            ASSERT_EQ(decodeMemoryInto(file.bytes.data(), file.bytes.size(), format, allocate, &frame, &error), kWicOk)
                << error;
            EXPECT_EQ(asked, 1u);
            EXPECT_EQ(frame.container, Container::Jpeg);
            ASSERT_EQ(frame.bitmap.width, expected.width);
            ASSERT_EQ(frame.bitmap.height, expected.height);
            // The frame reports the file's own decoded format, such as Bgr24, even though the
            // block holds `format`; its bitmap keeps no pixels.
            EXPECT_EQ(frame.bitmap.format, reference.bitmap.format);
            EXPECT_TRUE(frame.bitmap.pixels.empty());
            const uint32_t stride = expected.width * 4 + 8;
            for (uint32_t y = 0; y < expected.height; ++y) {
                ASSERT_EQ(0, std::memcmp(&block[size_t(y) * stride], &expected.pixels[size_t(y) * expected.stride],
                                         expected.width * 4)) << "row " << y;
                // Byte 7 of the spare 8 (251 at width 61) must still be 0xAB.
                EXPECT_EQ(block[size_t(y) * stride + expected.width * 4 + 7], 0xAB);
            }
        }
}

TEST(CodecsTest, DecodingIntoACallersBlockRefusesWhatItCannotWrite) {
    const std::vector<uint8_t> jpeg = encoded(Container::Jpeg, gradient(16, 8));
    const std::vector<uint8_t> png = encoded(Container::Png, gradient(16, 8));
    bool asked = false;
    const PixelAllocator none = [&](uint32_t, uint32_t, uint32_t*) -> uint8_t* {
        asked = true;
        return nullptr;
    };
    Frame frame;
    std::string error;
    // These pairings have no direct path, so decodeMemoryInto answers kWicUnsupported before ever
    // calling the allocator.
    EXPECT_FALSE(decodesInto(Container::Png, PixelFormat::Rgba32));
    EXPECT_FALSE(decodesInto(Container::Jpeg, PixelFormat::Rgb24));
    EXPECT_EQ(decodeMemoryInto(png.data(), png.size(), PixelFormat::Rgba32, none, &frame, &error), kWicUnsupported);
    EXPECT_EQ(decodeMemoryInto(jpeg.data(), jpeg.size(), PixelFormat::Rgb24, none, &frame, &error), kWicUnsupported);
    EXPECT_FALSE(asked);
    // An allocator answering null makes the decode kWicTooLarge, after it was asked.
    EXPECT_EQ(decodeMemoryInto(jpeg.data(), jpeg.size(), PixelFormat::Rgba32, none, &frame, &error), kWicTooLarge);
    EXPECT_TRUE(asked);
    // A cut file: the block was handed out, the decode still fails as damaged.
    std::vector<uint8_t> block;
    const PixelAllocator allocate = [&](uint32_t width, uint32_t height, uint32_t* stride) {
        *stride = width * 4;
        block.resize(size_t(*stride) * height);
        return block.data();
    };
    // Two thirds of the file: the header is whole, so the block is handed out before the data runs
    // short.
    const std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + jpeg.size() * 2 / 3);
    EXPECT_EQ(decodeMemoryInto(cut.data(), cut.size(), PixelFormat::Rgba32, allocate, &frame, &error), kWicBadData);
    EXPECT_FALSE(error.empty());
}

// Every 8-bit colour format is converted to the same BGR copy before encoding, so the files must
// match byte for byte.
TEST(CodecsTest, JpegsEncodedFromAnyEightBitColourFormatAreTheBytesOfItsBgrCopy) {
    const Bitmap bgr = pattern(PixelFormat::Bgr24, 45, 29, 9);
    const std::vector<uint8_t> expected = encoded(Container::Jpeg, bgr, {{"ImageQuality", 0.9}});
    for (PixelFormat format : {PixelFormat::Rgb24, PixelFormat::Rgba32, PixelFormat::Bgra32, PixelFormat::Bgr32}) {
        SCOPED_TRACE(formatName(format));
        Bitmap other = asFormat(bgr, format);
        // Alpha is set to varying values so that any part it played would change the output.
        if (channelCount(format) == 4)  // alpha plays no part
            for (size_t i = 3; i < other.pixels.size(); i += 4)
                other.pixels[i] = uint8_t(i);
        EXPECT_EQ(encoded(Container::Jpeg, other, {{"ImageQuality", 0.9}}), expected);
    }
}

// A GIF without transparency decodes as opaque Rgba32; pixel (1, 1) has index (1 + 1) % 4 = 2.
TEST(CodecsTest, GifDecodesItsFirstFrameAsRgba) {
    std::vector<uint8_t> bytes = smallGif();
    Frame frame;
    std::string error;
    ASSERT_EQ(decodeMemory(bytes.data(), bytes.size(), &frame, &error), kWicOk) << error;
    ASSERT_EQ(frame.bitmap.format, PixelFormat::Rgba32);
    ASSERT_EQ(frame.bitmap.width, 6u);
    const uint8_t* p = &frame.bitmap.pixels[1 * frame.bitmap.stride + 1 * 4];  // index 2: blue
    EXPECT_EQ(std::vector<uint8_t>(p, p + 4), (std::vector<uint8_t>{0, 0, 255, 255}));
}

TEST(CodecsTest, ProfileAndResolutionTravelWithTheFrame) {
    // A profile larger than one JPEG segment (65519 bytes) is split and joined again.
    std::vector<uint8_t> big(150000);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = uint8_t(i * 7 + i / 251);
    const std::vector<uint8_t> srgb = srgbProfileBytes();
    struct Case { Container container; std::vector<uint8_t> profile; } cases[] = {
        {Container::Jpeg, big}, {Container::Tiff, big}, {Container::Png, srgb}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.container));
        std::vector<uint8_t> bytes = encoded(c.container, gradient(16, 8), {}, c.profile, 300);
        Frame frame;
        ASSERT_EQ(decodeMemory(bytes.data(), bytes.size(), &frame, nullptr), kWicOk);
        EXPECT_EQ(frame.iccProfile, c.profile);
        EXPECT_NEAR(frame.dpiX, 300, 0.05);
        EXPECT_NEAR(frame.dpiY, 300, 0.05);
        Frame probed;
        // Probing gives size, profile and resolution without pixels.
        ASSERT_EQ(probeMemory(bytes.data(), bytes.size(), &probed, nullptr), kWicOk);
        EXPECT_EQ(probed.iccProfile, c.profile);
        EXPECT_NEAR(probed.dpiX, 300, 0.05);
        EXPECT_EQ(probed.bitmap.width, 16u);
        EXPECT_EQ(probed.bitmap.height, 8u);
        EXPECT_TRUE(probed.bitmap.pixels.empty());
    }
    // BMP stores pixels per metre: 300 dpi becomes lround(11811.02) = 11811, read back as 299.99
    // dpi, within 0.05.
    std::vector<uint8_t> bmp = encoded(Container::Bmp, gradient(16, 8), {}, {}, 300);
    Frame frame;
    ASSERT_EQ(decodeMemory(bmp.data(), bmp.size(), &frame, nullptr), kWicOk);
    EXPECT_NEAR(frame.dpiX, 300, 0.05);
}

TEST(CodecsTest, BadInputGivesAClearErrorInEveryFormat) {
    struct Source { Container container; std::vector<uint8_t> bytes; };
    std::vector<Source> sources = {
        {Container::Jpeg, encoded(Container::Jpeg, gradient(64, 64))},
        {Container::Png, encoded(Container::Png, pattern(PixelFormat::Rgba32, 64, 64))},
        {Container::Tiff, encoded(Container::Tiff, pattern(PixelFormat::Rgb24, 64, 64), {{"TiffCompressionMethod", 1}})},
        {Container::Bmp, encoded(Container::Bmp, pattern(PixelFormat::Bgr24, 64, 64))},
        {Container::Gif, smallGif()},
    };
    for (const Source& s : sources) {
        SCOPED_TRACE(int(s.container));
        std::string error;
        // Half the file, then 12 and 3 bytes, the last two too short for most headers.
        for (size_t keep : {s.bytes.size() / 2, size_t(12), size_t(3)}) {
            std::vector<uint8_t> cut(s.bytes.begin(), s.bytes.begin() + keep);
            error.clear();
            EXPECT_NE(decodeCode(cut, &error), kWicOk) << "cut to " << keep;
            EXPECT_FALSE(error.empty());
        }
        // Three crafted sizes: empty, 65535 on each side, and one side too wide.
        std::vector<uint8_t> zero = s.bytes, huge = s.bytes, tooBig = s.bytes;
        setStoredSize(s.container, zero, 0, 0);
        setStoredSize(s.container, huge, 65535, 65535);
        if (s.container == Container::Gif)
            setStoredSize(s.container, tooBig, 65535, 5000);  // a GIF side cannot pass 65535
        else
            setStoredSize(s.container, tooBig, 70000, 10);
        for (const auto* crafted : {&zero, &huge, &tooBig}) {
            error.clear();
            EXPECT_NE(decodeCode(*crafted, &error), kWicOk);
            EXPECT_FALSE(error.empty());
        }
        error.clear();
        // 65535 x 65535 specifically must be refused as too large, not as damaged.
        EXPECT_EQ(decodeCode(huge, &error), kWicTooLarge) << error;
        // Garbage after a valid signature.
        std::vector<uint8_t> garbage(s.bytes.begin(), s.bytes.begin() + 8);
        garbage.resize(4096, 0xA5);
        EXPECT_NE(decodeCode(garbage, &error), kWicOk);
    }
    std::string error;
    // Neither eight unknown bytes nor an empty buffer match any signature.
    EXPECT_EQ(decodeCode({1, 2, 3, 4, 5, 6, 7, 8}, &error), kWicUnknownFormat);
    EXPECT_EQ(decodeCode({}, &error), kWicUnknownFormat);
    Frame frame;
    EXPECT_EQ(decodeFile("/nonexistent/folder/picture.jpg", &frame, &error), kWicNotFound);
    // The error text names the missing file.
    EXPECT_NE(error.find("picture.jpg"), std::string::npos);
}

// Headers that claim a picture the rest of the file could never hold are refused as too large
// before the decoder allocates for them (a 70-byte PNG would otherwise ask for a gigabyte).
TEST(CodecsTest, AHeaderCannotClaimMoreThanTheFileHolds) {
    struct Case { const char* name; Container container; std::vector<uint8_t> bytes; };
    std::vector<Case> cases = {
        {"PNG", Container::Png, encoded(Container::Png, pattern(PixelFormat::Rgba32, 8, 8))},
        {"JPEG", Container::Jpeg, encoded(Container::Jpeg, gradient(16, 16))},
        {"TIFF", Container::Tiff, encoded(Container::Tiff, pattern(PixelFormat::Rgb24, 8, 8), {{"TiffCompressionMethod", 1}})},
        {"GIF screen", Container::Gif, smallGif()},
    };
    for (Case& c : cases)
        setStoredSize(c.container, c.bytes, 16000, 16000);
    // 13 bytes of header and screen plus a 12-byte palette put the image descriptor at 25; its
    // width is at 30 and its height at 32, little-endian. 16000 is 0x3E80.
    std::vector<uint8_t> frame = smallGif();  // a 6 x 4 screen whose frame claims 16000 x 16000
    frame[30] = frame[32] = uint8_t(16000 & 0xFF);
    frame[31] = frame[33] = uint8_t(16000 >> 8);
    cases.push_back({"GIF frame", Container::Gif, frame});
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(decodeCode(c.bytes, &error), kWicTooLarge) << c.name << ": " << error;
        EXPECT_NE(error.find("cannot be held by a file of"), std::string::npos) << c.name << ": " << error;
    }
}

// giflib gives no error text for some refusals (a frame without pixels) or for a file that ends
// before its first frame: each is an error like any other, never an exception.
TEST(CodecsTest, GifsWithoutAFrameAreErrors) {
    std::vector<uint8_t> empty = smallGif();
    // A frame 0 pixels wide, which giflib refuses without giving error text.
    empty[30] = empty[31] = 0;  // the frame's width
    std::vector<uint8_t> none = smallGif();
    // 13 bytes of signature and screen descriptor plus 4 x 3 palette bytes.
    none.resize(25);  // screen and palette
    none.push_back(0x3B);  // the trailer
    for (const auto* bytes : {&empty, &none}) {
        std::string error;
        EXPECT_EQ(decodeCode(*bytes, &error), kWicBadData);
        EXPECT_FALSE(error.empty());
    }
}

TEST(CodecsTest, AnEmptyJpegProfileSegmentGivesNoProfile) {
    std::vector<uint8_t> bytes = encoded(Container::Jpeg, gradient(8, 8));
    // APP2 with length 16: 2 length bytes, the 12-byte "ICC_PROFILE\0" name and sequence 1 of 1,
    // so the segment carries no profile bytes.
    const uint8_t header[] = {0xFF, 0xE2, 0x00, 0x10, 'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1};
    // Inserted right after SOI at offset 2, before the encoder's own segments.
    bytes.insert(bytes.begin() + 2, header, header + sizeof header);
    Frame frame;
    std::string error;
    ASSERT_EQ(decodeMemory(bytes.data(), bytes.size(), &frame, &error), kWicOk) << error;
    EXPECT_TRUE(frame.iccProfile.empty());
}

TEST(CodecsTest, OnlyRegularFilesAreReplaced) {
    Folder folder;
    const std::string file = folder.file("photo.jpg"), link = folder.file("link.jpg");
    ASSERT_EQ(writeFileBytes(file, {1, 2, 3}, nullptr), kWicOk);
    // A mode other than the default, so that keeping it can be told apart from a newly created
    // file.
    chmod(file.c_str(), 0640);
    ASSERT_EQ(symlink("photo.jpg", link.c_str()), 0);
    // Written through the link: the link stays a link, its target takes the bytes and keeps its mode.
    ASSERT_EQ(writeFileBytes(link, {4, 5}, nullptr), kWicOk);
    struct stat status;
    ASSERT_EQ(lstat(link.c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_EQ(bytesOf(file), (std::vector<uint8_t>{4, 5}));
    ASSERT_EQ(stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);

    // A FIFO, a link to nothing and a directory: none of them is a regular file, and none may be
    // written or replaced.
    const std::string pipe = folder.file("pipe"), dangling = folder.file("dangling.jpg"), sub = folder.file("sub");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    ASSERT_EQ(symlink("nowhere.jpg", dangling.c_str()), 0);
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    std::vector<std::string> refused = {pipe, dangling, sub};
    const std::string device = folder.file("device");
    // mknod usually needs privilege; when it fails, the device case is left out.
    if (mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0)  // where allowed: a device like /dev/null
        refused.push_back(device);
    for (const std::string& path : refused) {
        SCOPED_TRACE(path);
        struct stat before;
        ASSERT_EQ(lstat(path.c_str(), &before), 0);
        std::string error;
        EXPECT_EQ(writeFileBytes(path, {9}, &error), kWicWriteFailed);
        EXPECT_NE(error.find(path), std::string::npos) << error;
        struct stat after;
        ASSERT_EQ(lstat(path.c_str(), &after), 0);
        // Same mode and inode show the entry was left in place rather than replaced.
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_ino, before.st_ino);
    }
    // Name order; any entry left over from a refused write would make the lists differ.
    std::vector<std::string> expected = {"dangling.jpg", "link.jpg", "photo.jpg", "pipe", "sub"};
    if (refused.size() == 4)
        expected.insert(expected.begin() + 1, "device");
    EXPECT_EQ(folder.names(), expected);
}

TEST(CodecsTest, AFailedFileWriteLeavesTheOldFileAndNothingElse) {
    Folder folder;
    const std::string path = folder.file("kept.bin");
    ASSERT_EQ(writeFileBytes(path, {1, 2, 3}, nullptr), kWicOk);
    {
        // Destroyed without commit: the file on disk must keep its bytes.
        FileSink abandoned;  // closed without a commit
        ASSERT_EQ(abandoned.open(path, nullptr), kWicOk);
        EXPECT_TRUE(abandoned.write("new", 3));
    }
    FileSink failing;
    ASSERT_EQ(failing.open(path, nullptr), kWicOk);
    EXPECT_TRUE(failing.write("new", 3));
    // No file can reach 2^62 bytes, so this write fails, and the sink then refuses to commit.
    EXPECT_FALSE(failing.writeAt(uint64_t(1) << 62, "x", 1));  // past any file's largest size
    std::string error;
    EXPECT_EQ(failing.commit(&error), kWicWriteFailed);
    EXPECT_NE(error.find("kept.bin"), std::string::npos) << error;
    // A path under a missing folder fails too, without creating anything.
    EXPECT_EQ(writeFileBytes(folder.file("no/such/folder/out.bin"), {1}, &error), kWicWriteFailed);
    EXPECT_EQ(bytesOf(path), (std::vector<uint8_t>{1, 2, 3}));
    // Neither failure leaves the old bytes changed or any other entry behind.
    EXPECT_EQ(folder.names(), std::vector<std::string>{"kept.bin"});
}

// A file of unknown size (a device, a pipe) is read up to the limit and then refused; a regular
// file of any size is read whole.
TEST(CodecsTest, AStreamWithoutEndIsReadUpToTheLimit) {
    std::vector<uint8_t> bytes = {1};
    std::string error;
    // /dev/zero never ends: reading stops at the 1 MiB limit, the answer is kWicTooLarge and the
    // vector is emptied, though it started with one byte.
    EXPECT_EQ(readFileBytes("/dev/zero", &bytes, &error, 1 << 20), kWicTooLarge);
    EXPECT_TRUE(bytes.empty());
    EXPECT_NE(error.find("/dev/zero"), std::string::npos) << error;
    EXPECT_EQ(readFileBytes("/dev/null", &bytes, &error, 1 << 20), kWicOk);
    EXPECT_TRUE(bytes.empty());
    Folder folder;
    const std::string large = folder.file("large.bin");
    // 3 MiB is larger than the limit below, yet a regular file is read whole.
    ASSERT_EQ(writeFileBytes(large, std::vector<uint8_t>(3 << 20, 7), nullptr), kWicOk);
    EXPECT_EQ(readFileBytes(large, &bytes, &error, 1 << 20), kWicOk);
    EXPECT_EQ(bytes.size(), size_t(3) << 20);
    // A directory answers kWicNotFound with the EISDIR text in the error.
    EXPECT_EQ(readFileBytes(folder.path, &bytes, &error), kWicNotFound);
    EXPECT_NE(error.find(std::strerror(EISDIR)), std::string::npos) << error;
}

TEST(CodecsTest, EncoderRefusesUnknownOptionsAndBadValues) {
    Bitmap source = gradient(8, 8);
    EncodeFrame frame;
    frame.pixels = refOf(source);
    const double nan = std::nan("");
    struct Case {
        const char* what;
        Container container;
        PropertyBag options;
        // Codes expected from encodeMemory and from encodeFile; they differ only for deflate TIFF,
        // which the streamed TIFF encoder refuses.
        int inMemory, toFile;
    } const cases[] = {
        {"quality on PNG", Container::Png, {{kOptionImageQuality, 0.5}}, kWicBadArgument, kWicBadArgument},
        {"an option without a name", Container::Png, {{"", 1}}, kWicBadArgument, kWicBadArgument},
        {"quality 1", Container::Jpeg, {{kOptionImageQuality, 1}}, kWicOk, kWicOk},
        {"quality above 1", Container::Jpeg, {{kOptionImageQuality, 1.5}}, kWicBadArgument, kWicBadArgument},
        {"quality NaN", Container::Jpeg, {{kOptionImageQuality, nan}}, kWicBadArgument, kWicBadArgument},
        {"TIFF method 2", Container::Tiff, {{kOptionTiffCompressionMethod, 2}}, kWicBadArgument, kWicBadArgument},
        {"TIFF method NaN", Container::Tiff, {{kOptionTiffCompressionMethod, nan}}, kWicBadArgument,
         kWicBadArgument},
        {"TIFF method beyond an int", Container::Tiff, {{kOptionTiffCompressionMethod, 1e12}}, kWicBadArgument,
         kWicBadArgument},
        {"TIFF method 1.5 reads as 1", Container::Tiff, {{kOptionTiffCompressionMethod, 1.5}}, kWicOk, kWicOk},
        {"TIFF deflate, not streamed", Container::Tiff, {{kOptionTiffCompressionMethod, kTiffCompressionDeflate}},
         kWicOk, kWicBadArgument},
        {"BMP header flag", Container::Bmp, {{kOptionBmpV5Header, 1}}, kWicOk, kWicOk},
        {"BMP option of TIFF", Container::Bmp, {{kOptionTiffCompressionMethod, 1}}, kWicBadArgument,
         kWicBadArgument},
        {"GIF", Container::Gif, {}, kWicUnsupported, kWicUnsupported},
    };
    Folder folder;
    for (const Case& c : cases) {
        std::vector<uint8_t> out;
        std::string error;
        EXPECT_EQ(encodeMemory(c.container, frame, c.options, &out, &error), c.inMemory) << c.what;
        FileSink sink;
        // The sink is opened at the same path each time and never committed, so no case's output
        // stays on disk.
        ASSERT_EQ(sink.open(folder.path + "/out", &error), kWicOk);
        EXPECT_EQ(encodeFile(c.container, frame, c.options, {}, &sink, &error), c.toFile) << c.what;
        // `error` is shared by both calls, so it is checked only where the in-memory encode was
        // refused.
        if (c.inMemory != kWicOk) {
            EXPECT_FALSE(error.empty()) << c.what;
        }
    }
    std::vector<uint8_t> out;
    std::string error;
    // The error text names the rejected option.
    EXPECT_EQ(encodeMemory(Container::Png, frame, {{"ImageQuality", 0.5}}, &out, &error), kWicBadArgument);
    EXPECT_NE(error.find("ImageQuality"), std::string::npos);
    // A frame without pixels is refused before any encoding.
    frame.pixels.pixels = nullptr;
    EXPECT_EQ(encodeMemory(Container::Bmp, frame, {}, &out, &error), kWicBadArgument);
}
