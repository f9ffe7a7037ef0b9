#include "vizoruv/io/image_decoder.h"

#include "sys/colour/colour_system.h"
#include "sys/wic/testing/wic_test_files.h"
#include "vizoruv/io/colour_profiles.h"
#include "vizoruv/io/image_geometry.h"
#include "vizoruv/io/testing/io_test_support.h"
#include "vizoruv/io/standard_profiles.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <lcms2.h>
#include <tiffio.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <functional>

using namespace io_test;

namespace {

struct DecoderTest : ::testing::Test {
    ScratchFolder folder;
    void SetUp() override {
        colour_system::setColourDirectory(folder.path);
        wic::writeFileBytes(systemSrgbProfilePath(), standardProfileBytes(StandardProfile::Srgb), nullptr);
    }
    void TearDown() override { colour_system::setColourDirectory(""); }

    int decode(const std::string& path, DecodedImage* image, DecodeRequest request = {}, std::string* error = nullptr) {
        return decodeImageFile(path, request, image, error);
    }
};

// The RGBA pixel (x, y) of a buffer.
std::vector<uint8_t> pixelAt(const ImageBuffer& b, int x, int y) {
    const int bytes = b.channels * b.bitsPerChannel / 8;
    const uint8_t* p = b.pixels + size_t(y) * b.rowBytes + size_t(x) * bytes;
    return std::vector<uint8_t>(p, p + bytes);
}

std::vector<uint8_t> rgbAt(const wic::Bitmap& b, int x, int y) {
    const uint8_t* p = &b.pixels[size_t(y) * b.stride + size_t(x) * 3];
    return {p[0], p[1], p[2], 255};
}

}  // namespace

TEST_F(DecoderTest, FullSizeAndPreviewInRgbaWithTheFittedSize) {
    struct Case { uint32_t w, h; int32_t maxSide; int32_t pw, ph; } cases[] = {
        {600, 400, 120, 120, 80}, {120, 120, 120, 120, 120}, {400, 600, 120, 80, 120}, {50, 30, -1, 50, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const std::string path = folder.file("p.png");
        const wic::Bitmap pixels = noise(wic::PixelFormat::Rgb24, c.w, c.h);
        writePicture(path, wic::Container::Png, pixels);
        DecodedImage image;
        DecodeRequest request;
        request.maxPreviewSide = c.maxSide;
        ASSERT_EQ(decode(path, &image, request), 0);
        EXPECT_EQ(image.container, wic::Container::Png);
        EXPECT_EQ(image.fullSize.width, int32_t(c.w));
        EXPECT_EQ(image.fullSize.rowBytes, int32_t(c.w * 4));
        EXPECT_EQ(image.fullSize.size, int32_t(c.w * 4 * c.h));
        EXPECT_EQ(image.fullSize.channels, 4);
        EXPECT_EQ(pixelAt(image.fullSize, 3, 2), rgbAt(pixels, 3, 2));
        EXPECT_EQ(pixelAt(image.fullSize, int(c.w) - 1, int(c.h) - 1), rgbAt(pixels, int(c.w) - 1, int(c.h) - 1));
        EXPECT_EQ(image.preview.width, c.pw);
        EXPECT_EQ(image.preview.height, c.ph);
        EXPECT_EQ(image.preview.rowBytes, c.pw * 4);
        EXPECT_EQ(image.facts.recordedWidth, int32_t(c.w));
        EXPECT_TRUE(image.sixteenBit.pixels == nullptr);
        EXPECT_TRUE(image.detector.pixels == nullptr);
    }
}

// A large JPEG's preview is made while the picture is decoded: it is the preview of the decoded
// picture, as scaling it afterwards gives, also when the picture is then turned or its colours
// converted (the early preview is then made again); a PNG's is made after its decoding ends.
TEST_F(DecoderTest, APreviewMadeBesideTheDecodingIsThatOfTheDecodedPicture) {
    struct Case {
        const char* what;
        wic::Container container;
        uint16_t orientation;
        bool profile;  // an embedded profile other than sRGB: the colours are converted
    } const cases[] = {
        {"JPEG", wic::Container::Jpeg, 1, false},
        {"JPEG turned", wic::Container::Jpeg, 6, false},
        {"JPEG in Adobe RGB", wic::Container::Jpeg, 1, true},
        {"PNG", wic::Container::Png, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = folder.file("large");
        const std::vector<uint8_t> profile =
            c.profile ? standardProfileBytes(StandardProfile::AdobeRgb) : std::vector<uint8_t>();
        const uint16_t orientation = c.orientation;
        writePicture(path, c.container, noise(wic::PixelFormat::Rgb24, 1301, 877),
                     [orientation](ImageMetadata& m) {
                         m.set("System.Photo.Orientation", MetaValue::ofUInt16(orientation));
                     },
                     profile);
        DecodedImage image;
        DecodeRequest request;
        request.maxPreviewSide = 300;
        ASSERT_EQ(decode(path, &image, request), 0);
        ASSERT_NE(image.preview.pixels, nullptr);
        wic::Bitmap expected;
        ASSERT_TRUE(wic::allocateBitmap(&expected, wic::PixelFormat::Rgba32, uint32_t(image.preview.width),
                                        uint32_t(image.preview.height)));
        const wic::BitmapRef full{wic::PixelFormat::Rgba32, uint32_t(image.fullSize.width),
                                  uint32_t(image.fullSize.height), uint32_t(image.fullSize.rowBytes),
                                  image.fullSize.pixels};
        ASSERT_TRUE(wic::scaleInto(full, wic::Interpolation::BoxThenCubic,
                                   wic::BitmapTarget{wic::PixelFormat::Rgba32, expected.width, expected.height,
                                                     expected.stride, expected.pixels.data()}));
        ASSERT_EQ(uint32_t(image.preview.rowBytes), expected.stride);
        EXPECT_TRUE(std::equal(expected.pixels.begin(), expected.pixels.end(), image.preview.pixels));
        EXPECT_EQ(image.preview.width, c.orientation == 6 ? 202 : 300);
    }
}

TEST_F(DecoderTest, OrientationTurnsTheImageAndTheRecordedSize) {
    for (wic::Container container : {wic::Container::Png, wic::Container::Jpeg}) {
        SCOPED_TRACE(container == wic::Container::Png ? "PNG" : "JPEG");
        const std::string path = folder.file("turned");
        writePicture(path, container, noise(wic::PixelFormat::Rgb24, 40, 20),
                     [](ImageMetadata& m) { m.set("System.Photo.Orientation", MetaValue::ofUInt16(6)); });
        wic::Frame own;  // the file's pixels as its decoder gives them
        ASSERT_EQ(wic::decodeFile(path, &own, nullptr), wic::kWicOk);
        wic::Bitmap pixels;
        ASSERT_TRUE(wic::convertFormat(wic::refOf(own.bitmap), wic::PixelFormat::Rgb24, &pixels));
        DecodedImage image;
        DecodeRequest request;
        request.sixteenBit = true;
        ASSERT_EQ(decode(path, &image, request), 0);
        EXPECT_EQ(image.facts.orientation, 6);
        EXPECT_EQ(image.facts.recordedWidth, 20);
        EXPECT_EQ(image.facts.recordedHeight, 40);
        ASSERT_EQ(image.fullSize.width, 20);
        ASSERT_EQ(image.fullSize.height, 40);
        // Turned 90° clockwise: the new (x, y) is the old (y, H - 1 - x).
        EXPECT_EQ(pixelAt(image.fullSize, 0, 0), rgbAt(pixels, 0, 19));
        EXPECT_EQ(pixelAt(image.fullSize, 19, 0), rgbAt(pixels, 0, 0));
        EXPECT_EQ(pixelAt(image.fullSize, 5, 33), rgbAt(pixels, 33, 14));
        ASSERT_EQ(image.sixteenBit.width, 20);
        EXPECT_EQ(image.sixteenBit.channels, 3);
        EXPECT_EQ(image.sixteenBit.rowBytes, int32_t(rowStride(20, 48)));
        const std::vector<uint8_t> wide = pixelAt(image.sixteenBit, 5, 33);
        EXPECT_EQ(wide[0], rgbAt(pixels, 33, 14)[0]);  // red widened as v x 257
        EXPECT_EQ(wide[1], rgbAt(pixels, 33, 14)[0]);
        EXPECT_EQ(wide[5], rgbAt(pixels, 33, 14)[2]);
    }
}

TEST_F(DecoderTest, SixteenBitOutputLeavesRoomForTheTurnedImage) {
    for (auto size : {std::pair<uint32_t, uint32_t>{101, 50}, {50, 101}}) {
        const std::string path = folder.file("wide.png");
        const wic::Bitmap pixels = noise(wic::PixelFormat::Rgb48, size.first, size.second);
        writePicture(path, wic::Container::Png, pixels);
        DecodedImage image;
        DecodeRequest request;
        request.sixteenBit = true;
        request.roomForRotation = true;
        ASSERT_EQ(decode(path, &image, request), 0);
        EXPECT_EQ(image.sixteenBit.size, 608 * 51);
        EXPECT_EQ(image.sixteenBit.bitsPerChannel, 16);
        EXPECT_EQ(image.sixteenBit.channels, 3);
        EXPECT_EQ(image.bitsPerChannel, 16);
        for (uint32_t y = 0; y < size.second; ++y)
            ASSERT_EQ(0, std::memcmp(image.sixteenBit.pixels + y * image.sixteenBit.rowBytes,
                                     &pixels.pixels[y * pixels.stride], size.first * 6));
        EXPECT_EQ(image.fullSize.size, int32_t(rotatableByteLength(size.first, size.second, 32)));
    }
}

// Grey frames of 8 and 16 bits open as 8-bit colour, the grey value in all three colours; a 16-bit
// grey file keeps its depth in the 16-bit image, every sample as it was.
TEST_F(DecoderTest, GreyFramesOpenAsColour) {
    const wic::Bitmap grey8 = noise(wic::PixelFormat::Gray8, 8, 8), grey16 = noise(wic::PixelFormat::Gray16, 8, 8);
    const wic::Bitmap smoothGrey = [] {
        wic::Bitmap g;
        wic::convertFormat(wic::refOf(smooth(16, 16)), wic::PixelFormat::Gray8, &g);
        return g;
    }();
    struct Case {
        const char* name;
        wic::Container container;
        const wic::Bitmap& pixels;
        int tolerance;  // JPEG is lossy
    } const cases[] = {
        {"grey8.png", wic::Container::Png, grey8, 0},
        {"grey16.png", wic::Container::Png, grey16, 0},
        {"grey8.jpg", wic::Container::Jpeg, smoothGrey, 3},
        {"grey8.tif", wic::Container::Tiff, grey8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.file(c.name);
        writePicture(path, c.container, c.pixels);
        DecodedImage image;
        std::string error;
        DecodeRequest request;
        request.sixteenBitOfDeepFiles = true;
        ASSERT_EQ(decode(path, &image, request, &error), 0) << error;
        const bool wide = c.pixels.format == wic::PixelFormat::Gray16;
        EXPECT_EQ(image.channels, wide ? 3 : 4);
        EXPECT_EQ(image.bitsPerChannel, wide ? 16 : 8);
        ASSERT_EQ(image.fullSize.width, int32_t(c.pixels.width));
        ASSERT_NE(image.preview.pixels, nullptr);
        ASSERT_EQ(image.sixteenBit.pixels != nullptr, wide);
        for (uint32_t y = 0; wide && y < c.pixels.height; ++y)
            for (uint32_t x = 0; x < c.pixels.width; ++x) {
                const uint8_t* sample = &c.pixels.pixels[y * c.pixels.stride + 2 * x];
                const std::vector<uint8_t> p = pixelAt(image.sixteenBit, x, y);
                for (int channel = 0; channel < 3; ++channel) {
                    ASSERT_EQ(p[2 * channel], sample[0]) << x << "," << y;
                    ASSERT_EQ(p[2 * channel + 1], sample[1]) << x << "," << y;
                }
            }
        for (uint32_t y = 0; y < c.pixels.height; ++y)
            for (uint32_t x = 0; x < c.pixels.width; ++x) {
                const uint8_t* row = &c.pixels.pixels[y * c.pixels.stride];
                const int grey = wide ? ((row[2 * x] | row[2 * x + 1] << 8) + 128) / 257 : row[x];
                const std::vector<uint8_t> p = pixelAt(image.fullSize, x, y);
                ASSERT_EQ(p[0], p[1]);
                ASSERT_EQ(p[1], p[2]);
                ASSERT_NEAR(p[0], grey, c.tolerance) << x << "," << y;
                ASSERT_EQ(p[3], 255);
            }
    }
}

TEST_F(DecoderTest, PhotographicFactsFromExif) {
    struct Case {
        const char* what;
        std::function<void(ImageMetadata&)> edit;
        std::function<void(const ImageFacts&)> check;
    } cases[] = {
        {"no metadata", {}, [](const ImageFacts& f) {
             EXPECT_EQ(f.iso, -1);
             EXPECT_FALSE(f.flashNotFired);
             EXPECT_EQ(f.camera, "");
             EXPECT_FALSE(f.adobeRgbMark);
             EXPECT_EQ(f.orientation, 1);
         }},
        {"iso 6400 is capped", [](ImageMetadata& m) { m.set("/app1/ifd/exif/{ushort=34855}", MetaValue::ofUInt16(6400)); },
         [](const ImageFacts& f) { EXPECT_EQ(f.iso, 3200); }},
        {"iso 40000 stays positive", [](ImageMetadata& m) { m.set("/app1/ifd/exif/{ushort=34855}", MetaValue::ofUInt16(40000)); },
         [](const ImageFacts& f) { EXPECT_EQ(f.iso, 3200); }},
        {"iso 200", [](ImageMetadata& m) { m.set("/app1/ifd/exif/{ushort=34855}", MetaValue::ofUInt16(200)); },
         [](const ImageFacts& f) { EXPECT_EQ(f.iso, 200); }},
        {"flash 0x10 did not fire", [](ImageMetadata& m) { m.set("/app1/ifd/exif/{ushort=37385}", MetaValue::ofUInt16(0x10)); },
         [](const ImageFacts& f) { EXPECT_TRUE(f.flashNotFired); }},
        {"flash 0x19 fired", [](ImageMetadata& m) { m.set("/app1/ifd/exif/{ushort=37385}", MetaValue::ofUInt16(0x19)); },
         [](const ImageFacts& f) { EXPECT_FALSE(f.flashNotFired); }},
        {"Adobe RGB mark", [](ImageMetadata& m) {
             m.set("/app1/ifd/exif/{ushort=40961}", MetaValue::ofUInt16(0xFFFF));
             m.set("/app1/ifd/exif/interop/{ushort=1}", MetaValue::ofString("R03"));
         }, [](const ImageFacts& f) { EXPECT_TRUE(f.adobeRgbMark); }},
        {"uncalibrated without R03", [](ImageMetadata& m) {
             m.set("/app1/ifd/exif/{ushort=40961}", MetaValue::ofUInt16(0xFFFF));
             m.set("/app1/ifd/exif/interop/{ushort=1}", MetaValue::ofString("R98"));
         }, [](const ImageFacts& f) { EXPECT_FALSE(f.adobeRgbMark); }},
        {"sRGB with R03", [](ImageMetadata& m) {
             m.set("/app1/ifd/exif/{ushort=40961}", MetaValue::ofUInt16(1));
             m.set("/app1/ifd/exif/interop/{ushort=1}", MetaValue::ofString("R03"));
         }, [](const ImageFacts& f) { EXPECT_FALSE(f.adobeRgbMark); }},
        {"camera, lens and exposure", [](ImageMetadata& m) {
             m.set("/app1/ifd/{ushort=271}", MetaValue::ofString("Solvane"));
             m.set("/app1/ifd/{ushort=272}", MetaValue::ofString("S1"));
             m.set("/app1/ifd/exif/{ushort=42036}", MetaValue::ofString("24-70"));
             m.set("/app1/ifd/exif/{ushort=37386}", MetaValue::ofRational(35, 1));
             m.set("/app1/ifd/exif/{ushort=37378}", MetaValue::ofRational(4, 1));
         }, [](const ImageFacts& f) {
             EXPECT_EQ(f.camera, "Solvane S1");
             EXPECT_EQ(f.lens, "24-70");
             EXPECT_FLOAT_EQ(f.focalLength, 35);
             EXPECT_FLOAT_EQ(f.aperture, 4);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = folder.file("facts.jpg");
        writePicture(path, wic::Container::Jpeg, smooth(16, 16), c.edit);
        DecodedImage image;
        ASSERT_EQ(decode(path, &image), 0);
        c.check(image.facts);
    }
}

TEST_F(DecoderTest, TaggedImagesBecomeSrgbAndUntaggedOnesStay) {
    const std::vector<uint8_t> adobe = standardProfileBytes(StandardProfile::AdobeRgb);
    const std::vector<uint8_t> srgb = standardProfileBytes(StandardProfile::Srgb);
    const wic::Bitmap pixels = noise(wic::PixelFormat::Rgb24, 24, 12);

    // LittleCMS's answer for the file's pixels in their own format (a PNG's R, G, B, a JPEG's
    // decoded B, G, R), as R, G, B, A with opaque alpha.
    auto converted = [&](const wic::Bitmap& own) {
        std::vector<uint8_t> expected(size_t(24) * 12 * 4);
        cmsHPROFILE from = cmsOpenProfileFromMem(adobe.data(), cmsUInt32Number(adobe.size()));
        cmsHPROFILE to = cmsCreate_sRGBProfile();
        const cmsUInt32Number format = own.format == wic::PixelFormat::Bgr24 ? TYPE_BGR_8 : TYPE_RGB_8;
        cmsHTRANSFORM t = cmsCreateTransform(from, format, to, TYPE_RGBA_8, INTENT_PERCEPTUAL, 0);
        for (uint32_t y = 0; y < 12; ++y)
            cmsDoTransform(t, &own.pixels[y * own.stride], &expected[y * 24 * 4], 24);
        for (size_t i = 3; i < expected.size(); i += 4)
            expected[i] = 255;
        cmsDeleteTransform(t);
        cmsCloseProfile(from);
        cmsCloseProfile(to);
        return expected;
    };
    auto unconverted = [](const wic::Bitmap& own) {
        wic::Bitmap rgba;
        wic::convertFormat(wic::refOf(own), wic::PixelFormat::Rgba32, &rgba);
        return rgba.pixels;
    };
    // A camera's mark of Adobe RGB: EXIF ColorSpace "uncalibrated" with interoperability index R03.
    const auto adobeMark = [](ImageMetadata& m) {
        m.set("/app1/ifd/exif/{ushort=40961}", MetaValue::ofUInt16(0xFFFF));
        m.set("/app1/ifd/exif/interop/{ushort=1}", MetaValue::ofString("R03"));
    };
    struct Case {
        const char* what;
        wic::Container container;
        std::vector<uint8_t> profile;
        bool converted;
        bool noColourManagement;
        std::function<void(ImageMetadata&)> edit;
    } cases[] = {
        {"Adobe RGB", wic::Container::Png, adobe, true, false, {}},
        {"untagged", wic::Container::Png, {}, false, false, {}},
        {"system sRGB", wic::Container::Png, srgb, false, false, {}},
        {"Adobe RGB without colour management", wic::Container::Png, adobe, false, true, {}},
        {"Adobe RGB JPEG", wic::Container::Jpeg, adobe, true, false, {}},  // converted in its R, G, B, A block
        {"untagged JPEG", wic::Container::Jpeg, {}, false, false, {}},
        {"JPEG marked Adobe RGB in EXIF alone", wic::Container::Jpeg, {}, true, false, adobeMark},
        {"TIFF marked Adobe RGB in EXIF alone", wic::Container::Tiff, {}, true, false, adobeMark},
        {"JPEG marked Adobe RGB without colour management", wic::Container::Jpeg, {}, false, true, adobeMark},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = folder.file("tagged");
        writePicture(path, c.container, pixels, c.edit, c.profile);
        wic::Frame own;
        ASSERT_EQ(wic::decodeFile(path, &own, nullptr), wic::kWicOk);
        DecodedImage image;
        DecodeRequest request;
        request.noColourManagement = c.noColourManagement;
        ASSERT_EQ(decode(path, &image, request), 0);
        EXPECT_EQ(image.sourceProfile, c.profile);
        std::vector<uint8_t> got(image.fullSize.pixels, image.fullSize.pixels + image.fullSize.size);
        EXPECT_EQ(got, c.converted ? converted(own.bitmap) : unconverted(own.bitmap));
    }
}

namespace {

using wic_test::profileBytes;

// A grey profile of gamma 1.0: far from sRGB's curve, so an ignored profile shows.
std::vector<uint8_t> linearGreyProfile() {
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), linear);
    cmsFreeToneCurve(linear);
    return profileBytes(profile);
}

// A print profile made here: ink to Lab through a table sampled from a model with dot gain and
// tinted inks, nothing like the plain formula.
int sampleInk(const cmsUInt16Number in[], cmsUInt16Number out[], void* toLab) {
    const double c = in[0] / 65535.0, m = in[1] / 65535.0, y = in[2] / 65535.0, k = in[3] / 65535.0;
    const float rgb[3] = {float(std::pow((1 - c) * (1 - 0.1 * m) * (1 - k), 1.8)),
                          float(std::pow((1 - m) * (1 - 0.2 * c) * (1 - k), 1.8)),
                          float(std::pow((1 - y) * (1 - 0.3 * m) * (1 - k), 1.8) * 0.9)};
    cmsDoTransform(static_cast<cmsHTRANSFORM>(toLab), rgb, out, 1);
    return 1;
}

std::vector<uint8_t> printProfile() {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile(), lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM toLab = cmsCreateTransform(srgb, TYPE_RGB_FLT, lab, TYPE_Lab_16, INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 2.1);  // a table without curves around it is a version 2 lut16
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetColorSpace(profile, cmsSigCmykData);
    cmsSetPCS(profile, cmsSigLabData);
    cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 4, 3);
    cmsStage* table = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
    cmsStageSampleCLut16bit(table, sampleInk, toLab, 0);
    cmsPipelineInsertStage(pipeline, cmsAT_END, table);
    cmsWriteTag(profile, cmsSigAToB0Tag, pipeline);
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsPipelineFree(pipeline);
    cmsDeleteTransform(toLab);
    cmsCloseProfile(srgb);
    cmsCloseProfile(lab);
    return profileBytes(profile);
}

using wic_test::cmykJpeg;
using wic_test::InkLayout;

// The ink libjpeg decodes from such a file, as C, M, Y, K with 0 = none.
std::vector<uint8_t> decodedInk(const std::vector<uint8_t>& jpeg) {
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_CMYK;
    jpeg_start_decompress(&info);
    std::vector<uint8_t> ink(size_t(info.output_width) * info.output_height * 4);
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[1] = {&ink[size_t(info.output_scanline) * info.output_width * 4]};
        jpeg_read_scanlines(&info, rows, 1);
    }
    if (info.saw_Adobe_marker)
        for (uint8_t& sample : ink)
            sample = uint8_t(255 - sample);
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return ink;
}

// A CMYK TIFF of the ink (8-bit samples, or 16-bit ones when `wide`) with the profile.
std::vector<uint8_t> cmykTiff(const std::string& path, const std::vector<uint8_t>& ink, uint32_t width,
                              uint32_t height, const std::vector<uint8_t>& profile, bool wide = false) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, wide ? 16 : 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
    TIFFSetField(tiff, TIFFTAG_ICCPROFILE, uint32_t(profile.size()), profile.data());
    const size_t rowBytes = size_t(width) * 4 * (wide ? 2 : 1);
    for (uint32_t y = 0; y < height; ++y)
        TIFFWriteScanline(tiff, const_cast<uint8_t*>(&ink[y * rowBytes]), y, 0);
    TIFFClose(tiff);
    return ink;
}

// LittleCMS's own answer for samples of `format` through the profile into sRGB: opaque R, G, B, A
// of 8 bits, or with `wide` of 16 bits (little-endian).
std::vector<uint8_t> throughProfile(const std::vector<uint8_t>& samples, cmsUInt32Number format,
                                    const std::vector<uint8_t>& profile, size_t pixels, bool wide = false) {
    cmsHPROFILE from = cmsOpenProfileFromMem(profile.data(), cmsUInt32Number(profile.size()));
    cmsHPROFILE to = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateTransform(from, format, to, wide ? TYPE_RGBA_16 : TYPE_RGBA_8, INTENT_PERCEPTUAL, 0);
    std::vector<uint8_t> rgba(pixels * (wide ? 8 : 4), 255);
    EXPECT_NE(t, nullptr);
    if (t)
        cmsDoTransform(t, samples.data(), rgba.data(), cmsUInt32Number(pixels));
    if (t)
        cmsDeleteTransform(t);
    cmsCloseProfile(from);
    cmsCloseProfile(to);
    return rgba;
}

// 16-bit samples (little-endian) narrowed to 8 bits, as the decoder narrows its 16-bit image.
std::vector<uint8_t> narrowed(const std::vector<uint8_t>& wide) {
    std::vector<uint8_t> narrow;
    for (size_t i = 0; i + 1 < wide.size(); i += 2)
        narrow.push_back(uint8_t(((wide[i] | wide[i + 1] << 8) + 128) / 257));
    return narrow;
}

// Ink of every amount: cyan across, magenta down, yellow in steps, black in bands.
std::vector<uint8_t> inkPattern(uint32_t width, uint32_t height) {
    std::vector<uint8_t> ink(size_t(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = &ink[(size_t(y) * width + x) * 4];
            p[0] = uint8_t(x * 255 / (width - 1));
            p[1] = uint8_t(y * 255 / (height - 1));
            p[2] = uint8_t((x + y) * 7);
            p[3] = uint8_t(x * 20 % 160);
        }
    return ink;
}

// The plain formula of a file without a profile, 8-bit ink to colour.
std::vector<uint8_t> plainInk(const std::vector<uint8_t>& ink) {
    std::vector<uint8_t> rgba;
    for (size_t i = 0; i < ink.size(); i += 4) {
        for (int c = 0; c < 3; ++c)
            rgba.push_back(uint8_t((255 - ink[i + c]) * (255 - ink[i + 3]) / 255));
        rgba.push_back(255);
    }
    return rgba;
}

}  // namespace

// Grey and CMYK files are converted through their own profiles, read in the profile's colour space:
// grey JPEG, PNG (8 and 16 bits) and TIFF; CMYK JPEG (plain, Adobe-inverted, YCCK) and TIFF. A CMYK
// file without a profile keeps the plain formula.
TEST_F(DecoderTest, GreyAndCmykFilesTakeTheirOwnProfiles) {
    const uint32_t width = 21, height = 11;  // odd sizes: rows with padding
    const size_t pixels = size_t(width) * height;
    const std::vector<uint8_t> grey = linearGreyProfile(), print = printProfile();
    const wic::Bitmap grey8 = noise(wic::PixelFormat::Gray8, width, height, 3);
    const wic::Bitmap grey16 = noise(wic::PixelFormat::Gray16, width, height, 4);
    const wic::Bitmap smoothGrey = [&] {
        wic::Bitmap g;
        wic::convertFormat(wic::refOf(smooth(width, height)), wic::PixelFormat::Gray8, &g);
        return g;
    }();
    const std::vector<uint8_t> ink = inkPattern(width, height);
    // A grey file of the container and samples, and its colours through its profile: 8-bit samples
    // into 8-bit colour; 16-bit ones (whose depth the decoder keeps) into 16-bit colour, narrowed.
    auto greyFile = [&](wic::Container container, const wic::Bitmap& samples) {
        const wic::Bitmap* source = &samples;
        return [&, container, source](const std::string& path) {
            writePicture(path, container, *source, {}, grey);
            wic::Frame own;
            EXPECT_EQ(wic::decodeFile(path, &own, nullptr), wic::kWicOk);
            const bool wide = own.bitmap.format == wic::PixelFormat::Gray16;
            const size_t rowBytes = size_t(width) * (wide ? 2 : 1);
            std::vector<uint8_t> packed;
            for (uint32_t y = 0; y < height; ++y)
                packed.insert(packed.end(), &own.bitmap.pixels[y * own.bitmap.stride],
                              &own.bitmap.pixels[y * own.bitmap.stride] + rowBytes);
            return wide ? narrowed(throughProfile(packed, TYPE_GRAY_16, grey, pixels, true))
                        : throughProfile(packed, TYPE_GRAY_8, grey, pixels);
        };
    };
    // A CMYK JPEG of the ink, and the colours of the ink libjpeg decodes from it through the print
    // profile, or by the plain formula without one.
    auto cmykJpegFile = [&](InkLayout layout, bool withProfile) {
        return [&, layout, withProfile](const std::string& path) {
            const std::vector<uint8_t> bytes = cmykJpeg(ink, width, height, layout, withProfile ? print : std::vector<uint8_t>{});
            wic::writeFileBytes(path, bytes, nullptr);
            return withProfile ? throughProfile(decodedInk(bytes), TYPE_CMYK_8, print, pixels)
                               : plainInk(decodedInk(bytes));
        };
    };
    struct Case {
        const char* name;
        std::function<std::vector<uint8_t>(const std::string&)> write;  // writes the file, answers the expected RGBA
    } const cases[] = {
        {"grey.jpg", greyFile(wic::Container::Jpeg, smoothGrey)},
        {"grey8.png", greyFile(wic::Container::Png, grey8)},
        {"grey16.png", greyFile(wic::Container::Png, grey16)},
        {"grey.tif", greyFile(wic::Container::Tiff, grey8)},
        {"cmyk.jpg", cmykJpegFile(InkLayout::Cmyk, true)},
        {"adobe-cmyk.jpg", cmykJpegFile(InkLayout::AdobeCmyk, true)},
        {"adobe-ycck.jpg", cmykJpegFile(InkLayout::AdobeYcck, true)},
        {"cmyk.tif", [&](const std::string& p) {
             return throughProfile(cmykTiff(p, ink, width, height, print), TYPE_CMYK_8, print, pixels); }},
        {"cmyk16.tif", [&](const std::string& p) {
             std::vector<uint8_t> wideInk;  // each 8-bit sample widened, with low bytes that matter
             for (uint8_t sample : ink) {
                 wideInk.push_back(uint8_t(sample * 3));
                 wideInk.push_back(sample);
             }
             // The 8-bit image is the 16-bit one narrowed.
             return narrowed(throughProfile(cmykTiff(p, wideInk, width, height, print, true), TYPE_CMYK_16, print,
                                            pixels, true)); }},
        {"cmyk-without-profile.jpg", cmykJpegFile(InkLayout::AdobeCmyk, false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.file(c.name);
        const std::vector<uint8_t> expected = c.write(path);
        DecodedImage image;
        std::string error;
        ASSERT_EQ(decode(path, &image, {}, &error), 0) << error;
        ASSERT_EQ(image.fullSize.width, int32_t(width));
        ASSERT_EQ(image.fullSize.height, int32_t(height));
        std::vector<uint8_t> got;
        for (uint32_t y = 0; y < height; ++y)
            got.insert(got.end(), image.fullSize.pixels + size_t(y) * image.fullSize.rowBytes,
                       image.fullSize.pixels + size_t(y) * image.fullSize.rowBytes + width * 4);
        EXPECT_EQ(got, expected);
    }
}

TEST_F(DecoderTest, DetectorCopyIs320PixelsWide) {
    const std::string path = folder.file("faces.jpg");
    writePicture(path, wic::Container::Jpeg, smooth(600, 400));
    DecodedImage image;
    DecodeRequest request;
    request.maxPreviewSide = 120;
    request.detectorCopy = true;
    request.fullSize8 = false;
    ASSERT_EQ(decode(path, &image, request), 0);
    EXPECT_TRUE(image.fullSize.pixels == nullptr);
    ASSERT_TRUE(image.detector.pixels != nullptr);
    EXPECT_EQ(image.detector.width, 320);
    EXPECT_EQ(image.detector.height, 213);  // 80 * 320 / 120, truncated
    EXPECT_EQ(image.detector.rowBytes, 960);
    EXPECT_EQ(image.detector.channels, 3);
    const std::vector<uint8_t> centre = pixelAt(image.detector, 160, 106);
    const std::vector<uint8_t> previewCentre = pixelAt(image.preview, 60, 40);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(centre[c], previewCentre[c], 4);  // the preview's R, G, B in the same order
}

// A picture far taller than wide gets no detector copy: 320 pixels across, its copy would be
// tens of thousands of rows. One eight times taller than wide still gets it.
TEST_F(DecoderTest, NoDetectorCopyForAPictureFarTallerThanWide) {
    for (const auto& c : {std::pair<uint32_t, uint32_t>{1, 66}, {8, 64}}) {
        const std::string path = folder.file("tall.png");
        writePicture(path, wic::Container::Png, smooth(c.first, c.second));
        DecodedImage image;
        DecodeRequest request;
        request.maxPreviewSide = 64;
        request.detectorCopy = true;
        ASSERT_EQ(decode(path, &image, request), 0);
        if (c.first == 1) {
            EXPECT_TRUE(image.detector.pixels == nullptr);
        } else {
            ASSERT_TRUE(image.detector.pixels != nullptr);
            EXPECT_EQ(image.detector.height, 2560);
        }
    }
}

TEST_F(DecoderTest, BadFilesFailWithTheReasonAndLeaveNothingBehind) {
    std::string error;
    DecodedImage missing;
    EXPECT_EQ(decode(folder.file("nothing.jpg"), &missing, {}, &error), -1);
    EXPECT_NE(error.find("nothing.jpg"), std::string::npos);

    for (wic::Container container : {wic::Container::Jpeg, wic::Container::Png, wic::Container::Tiff, wic::Container::Bmp}) {
        SCOPED_TRACE(int(container));
        std::vector<uint8_t> bytes = encodeBytes(container, noise(wic::PixelFormat::Rgb24, 64, 64));
        bytes.resize(bytes.size() / 3);
        const std::string path = folder.file("cut");
        wic::writeFileBytes(path, bytes, nullptr);
        DecodedImage image;
        error.clear();
        EXPECT_EQ(decode(path, &image, {}, &error), -1);
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(image.fullSize.pixels == nullptr && image.preview.pixels == nullptr);
    }
    const std::string text = folder.file("notes.png");
    wic::writeFileBytes(text, std::vector<uint8_t>(300, 'x'), nullptr);
    DecodedImage image;
    EXPECT_EQ(decode(text, &image, {}, &error), -1);
    EXPECT_NE(error.find("no decoder"), std::string::npos);
}

// A folder or a device is refused in words before it is opened: nothing waits on it or reads it
// without end, whatever name it is given.
TEST_F(DecoderTest, FoldersAndDevicesAreRefusedBeforeTheyAreRead) {
    const std::string sub = folder.file("album.jpg"), endless = folder.file("endless.jpg");
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    ASSERT_EQ(symlink("/dev/urandom", endless.c_str()), 0);
    struct Case {
        std::string path;
        const char* says;
    } const cases[] = {
        {sub, "a folder, not a picture file"},
        {"/dev/zero", "a device, not a picture file"},
        {endless, "a device, not a picture file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        DecodedImage image;
        std::string error;
        EXPECT_EQ(decode(c.path, &image, {}, &error), -1);
        EXPECT_EQ(error, c.path + ": " + c.says);
    }
}

// A header that claims more pixels than the decoder takes is refused as soon as it is read: the
// decoder reads no further. The file comes through a pipe, whose writer counts what was taken.
TEST_F(DecoderTest, APictureTooLargeIsRefusedFromItsHeader) {
    std::vector<uint8_t> header = encodeBytes(wic::Container::Jpeg, smooth(16, 16));
    // The frame header (SOF0): length, precision, then height and width, each 16 bits.
    const uint8_t frameMarker[] = {0xFF, 0xC0};
    const auto sof = std::search(header.begin(), header.end(), std::begin(frameMarker), std::end(frameMarker));
    ASSERT_NE(sof, header.end());
    const size_t at = size_t(sof - header.begin()) + 5;
    header[at] = 20000 >> 8, header[at + 1] = 20000 & 0xFF, header[at + 2] = 30000 >> 8, header[at + 3] = 30000 & 0xFF;
    const std::string path = folder.file("huge.jpg");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    constexpr size_t kOffered = size_t(64) << 20;
    size_t taken = 0;
    std::thread writer([&] {
        const int fd = open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        // Each write ends when the reader has taken its bytes, or fails once the reader has gone.
        std::vector<uint8_t> block(size_t(1) << 16, 0x5A);
        for (ssize_t n = write(fd, header.data(), header.size()); n > 0 && taken < kOffered;
             n = write(fd, block.data(), block.size()))
            taken += size_t(n);
        close(fd);
    });
    const auto previous = signal(SIGPIPE, SIG_IGN);
    DecodedImage image;
    std::string error;
    EXPECT_EQ(decode(path, &image, {}, &error), -1);
    writer.join();
    signal(SIGPIPE, previous);
    EXPECT_NE(error.find("too large (30000 x 20000)"), std::string::npos) << error;
    EXPECT_LT(taken, size_t(1) << 20);
    EXPECT_EQ(image.fullSize.pixels, nullptr);
}
