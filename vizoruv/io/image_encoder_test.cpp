/*
 * Tests encodeImage from end to end: each test builds pixels and, where metadata matters, a source
 * file in a scratch folder, then encodes them through a request made by the fixture. It reads each
 * output back with the project's decoder and metadata reader, or with libtiff, libpng, libjpeg,
 * Exiv2 and Little CMS, to check pixels, metadata, profiles, thumbnails and failures. The fixture
 * points the colour system at the scratch folder, stores an sRGB profile there as the system's
 * own, and loads the shipped ProPhoto and Adobe profiles that every request carries. The helpers
 * before the tests build inputs and expected values that do not depend on encodeImage.
 */
#include "vizoruv/io/image_encoder.h"

#include "sys/colour/colour_system.h"
#include "sys/wic/testing/wic_test_files.h"
#include "vizoruv/io/image_decoder.h"
#include "vizoruv/io/testing/io_test_support.h"
#include "vizoruv/io/testing/raw_test_files.h"
#include "vizoruv/io/standard_profiles.h"
#include "vizoruv/io/xmp_packet.h"

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>
#include <lcms2.h>
#include <png.h>
#include <tiffio.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <map>

#include <jpeglib.h>
#include <unistd.h>

using namespace io_test;

namespace {

// Takes the bitmap by value and returns the changed copy with every alpha set to full. JPEG cases
// need this: JPEG keeps no alpha, so transparent pixels would not come back as written.
wic::Bitmap opaque(wic::Bitmap rgba) {
    const int bytes = wic::bitsPerPixel(rgba.format) / 8;
    // Four-byte pixels keep alpha in byte 3. Eight-byte pixels have 16-bit channels, so alpha
    // spans bytes 6 and 7, and both must be set to 255 to reach 65535.
    const int alpha = bytes == 4 ? 3 : 6;
    for (uint32_t y = 0; y < rgba.height; ++y)
        for (uint32_t x = 0; x < rgba.width; ++x) {
            // Each pixel is addressed through the row stride, not width times size, so padded rows
            // are handled as well.
            rgba.pixels[y * rgba.stride + x * bytes + alpha] = 255;
            if (bytes == 8)
                rgba.pixels[y * rgba.stride + x * bytes + alpha + 1] = 255;
        }
    return rgba;
}

// The smooth gradient converted to 8-bit RGBA. The lossy JPEG cases use it because a gradient
// stays within a small tolerance, while noise would not.
wic::Bitmap smoothRgba(uint32_t w, uint32_t h) {
    wic::Bitmap rgba;
    wic::convertFormat(wic::refOf(smooth(w, h)), wic::PixelFormat::Rgba32, &rgba);
    return rgba;
}

// Gives the pixels that a perceptual sRGB-to-`to` transform in Little CMS produces, with alpha
// copied unchanged. The profile test compares TIFF output to this byte for byte, so any difference
// in intent or rounding shows up there.
std::vector<uint8_t> lcmsFromSrgb(const std::vector<uint8_t>& to, const wic::Bitmap& rgba) {
    cmsHPROFILE a = cmsCreate_sRGBProfile();
    cmsHPROFILE b = cmsOpenProfileFromMem(to.data(), cmsUInt32Number(to.size()));
    cmsHTRANSFORM t = cmsCreateTransform(a, TYPE_RGBA_8, b, TYPE_RGBA_8, INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA);
    std::vector<uint8_t> out(rgba.pixels.size());
    // Input and output share one stride, so `out`, sized like the source pixel vector, holds the
    // same layout, padding included.
    cmsDoTransformLineStride(t, rgba.pixels.data(), out.data(), rgba.width, rgba.height, rgba.stride, rgba.stride, 0, 0);
    cmsDeleteTransform(t);
    cmsCloseProfile(a);
    cmsCloseProfile(b);
    return out;
}

// An input-only profile: it reads RGB into Lab but cannot be written to.
std::vector<uint8_t> inputOnlyProfile() {
    // With only an AToB0 table, Little CMS can read through the profile but has no table for
    // writing into it. The profile test relies on this to make a source profile that no transform
    // can target.
    cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
    cmsSetDeviceClass(p, cmsSigInputClass);
    cmsSetColorSpace(p, cmsSigRgbData);
    cmsSetPCS(p, cmsSigLabData);
    cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 3, 3);
    // A 2-point 16-bit CLUT with a null table: the smallest stage that gives the profile a valid
    // three-in, three-out pipeline.
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocCLut16bit(nullptr, 2, 3, 3, nullptr));
    cmsWriteTag(p, cmsSigAToB0Tag, pipeline);
    cmsPipelineFree(pipeline);
    return wic_test::profileBytes(p);
}

// The keywords of a PNG file's iTXt chunks and their texts.
std::vector<std::pair<std::string, std::string>> pngTextChunks(const std::vector<uint8_t>& png) {
    // Walks the chunk list after the 8-byte signature. Each chunk is a 4-byte big-endian length, a
    // 4-byte type, the data and a 4-byte CRC, hence the step of 12 plus length.
    std::vector<std::pair<std::string, std::string>> chunks;
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = uint32_t(png[at] << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3]);
        if (std::memcmp(&png[at + 4], "iTXt", 4) == 0) {
            const char* data = reinterpret_cast<const char*>(&png[at + 8]);
            // The keyword runs up to the first NUL of the data. The second string keeps the whole
            // data, keyword included, so callers search it rather than compare it.
            std::string keyword(data);
            chunks.emplace_back(keyword, std::string(data, length));
        }
        at += 12 + length;
    }
    return chunks;
}

// ---- Independent readers of the written files: libtiff, libpng and libjpeg ----

struct LibtiffReading {
    // One reduced image reached through the first page's SubIFD tag: its size, its subfile type
    // and the bytes of its top-left pixel.
    struct SubImage {
        uint32_t width = 0, height = 0, subfileType = 0;
        uint8_t firstPixel[4] = {};
    };
    int pages = 0;                      // directories in the main chain
    std::vector<SubImage> subImages;    // those the first page's SubIFD tag points to
    std::string software;
    std::vector<std::string> messages;  // every error and warning libtiff gave
};

// libtiff's reentrant handler: it formats each message into a 512-byte buffer, truncating longer
// ones, and adds it to the reading. Returning 1 tells libtiff the message was handled, so its
// default handler does not also print it.
int collectTiffMessage(TIFF*, void* reading, const char* module, const char* format, va_list arguments) {
    char text[512];
    vsnprintf(text, sizeof text, format, arguments);
    static_cast<LibtiffReading*>(reading)->messages.push_back(std::string(module ? module : "") + ": " + text);
    return 1;
}

// Reads every page and sub-image with all their pixels.
LibtiffReading readWithLibtiff(const std::string& path) {
    LibtiffReading reading;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    // Both handlers go through the open options, so even messages raised while the file is opened
    // land in `reading.messages`. A test that expects an empty list therefore also catches
    // warnings.
    TIFFOpenOptionsSetErrorHandlerExtR(options, collectTiffMessage, &reading);
    TIFFOpenOptionsSetWarningHandlerExtR(options, collectTiffMessage, &reading);
    TIFF* tiff = TIFFOpenExt(path.c_str(), "r", options);
    TIFFOpenOptionsFree(options);
    if (!tiff) {
        reading.messages.push_back("cannot open " + path);
        return reading;
    }
    // Reads the current directory's whole image as top-left-oriented RGBA and keeps the first
    // packed pixel. A zero-sized or unreadable image adds a message instead, which makes the
    // caller's empty-messages check fail.
    auto readPixels = [&](uint32_t* width, uint32_t* height, uint8_t* firstPixel) {
        TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, width);
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, height);
        std::vector<uint32_t> rgba(size_t(*width) * *height);
        if (rgba.empty() || !TIFFReadRGBAImageOriented(tiff, *width, *height, rgba.data(), ORIENTATION_TOPLEFT, 1))
            reading.messages.push_back("unreadable pixels");
        else
            std::memcpy(firstPixel, rgba.data(), 4);
    };
    // SubIFD offsets are collected while the first page is current and visited only after the main
    // chain is walked. TIFFSetSubDirectory moves the current directory, so visiting them earlier
    // would break TIFFReadDirectory's walk.
    std::vector<uint64_t> subOffsets;
    do {
        ++reading.pages;
        uint32_t width = 0, height = 0;
        uint8_t first[4];
        readPixels(&width, &height, first);
        uint16_t count = 0;
        uint64_t* offsets = nullptr;
        // The SubIFD list and the Software text are read from the first page only, since the
        // thumbnail tests expect exactly one page.
        if (reading.pages == 1) {
            if (TIFFGetField(tiff, TIFFTAG_SUBIFD, &count, &offsets))
                subOffsets.assign(offsets, offsets + count);
            const char* software = nullptr;
            if (TIFFGetField(tiff, TIFFTAG_SOFTWARE, &software) && software)
                reading.software = software;
        }
    } while (TIFFReadDirectory(tiff));
    // Each offset becomes one SubImage. An offset libtiff cannot open adds a message and no entry,
    // so the size check on subImages also fails.
    for (uint64_t offset : subOffsets) {
        LibtiffReading::SubImage sub;
        if (!TIFFSetSubDirectory(tiff, offset)) {
            reading.messages.push_back("unreadable sub-image");
            continue;
        }
        TIFFGetField(tiff, TIFFTAG_SUBFILETYPE, &sub.subfileType);
        readPixels(&sub.width, &sub.height, sub.firstPixel);
        reading.subImages.push_back(sub);
    }
    TIFFClose(tiff);
    return reading;
}

// A tEXt chunk, with its CRC spoilt when asked.
enum class PngTextKind { Plain, Compressed, International };  // tEXt, zTXt, compressed iTXt

// Builds one complete chunk (length, type, data, CRC) ready to splice into a PNG. zTXt and iTXt
// texts are compressed with zlib's default settings.
std::vector<uint8_t> pngTextChunk(const std::string& keyword, const std::string& text, bool badCrc = false,
                                  PngTextKind kind = PngTextKind::Plain) {
    std::string data = keyword + '\0';
    if (kind == PngTextKind::Plain) {
        data += text;
    } else {
        std::vector<uint8_t> packed(compressBound(uLong(text.size())));
        uLongf packedSize = uLongf(packed.size());
        compress(packed.data(), &packedSize, reinterpret_cast<const Bytef*>(text.data()), uLong(text.size()));
        // iTXt: compressed, deflate, no language tag, no translated keyword.
        data += kind == PngTextKind::Compressed ? std::string(1, '\0') : std::string("\1\0\0\0", 4);
        data.append(reinterpret_cast<const char*>(packed.data()), packedSize);
    }
    const uint32_t length = uint32_t(data.size());
    std::vector<uint8_t> chunk;
    for (int i = 0; i < 4; ++i)
        chunk.push_back(uint8_t(length >> (24 - 8 * i)));
    const std::string type = kind == PngTextKind::Plain ? "tEXt" : kind == PngTextKind::Compressed ? "zTXt" : "iTXt";
    chunk.insert(chunk.end(), type.begin(), type.end());
    chunk.insert(chunk.end(), data.begin(), data.end());
    // The CRC covers the type and the data, that is length + 4 bytes from offset 4. XOR with 1
    // flips its lowest bit, so libpng rejects the chunk while its length and layout stay valid.
    const uint32_t crc = uint32_t(crc32(0, chunk.data() + 4, uInt(length + 4))) ^ (badCrc ? 1u : 0u);
    for (int i = 0; i < 4; ++i)
        chunk.push_back(uint8_t(crc >> (24 - 8 * i)));
    return chunk;
}

// Keyword and text of every text chunk before the image data, read by libpng: what readers that
// stop at the pixels (many viewers and libraries) see.
// The reading itself, in a frame of its own: libpng's error jump leaves the caller's frame, whose
// locals then stay as they were at setjmp.
[[gnu::noinline]] void readPngTexts(png_structp png, png_infop info, FILE* file,
                                    std::map<std::string, std::string>* texts) {
    // png_read_info stops at the first IDAT, so only text chunks placed before the image data are
    // collected.
    png_init_io(png, file);
    png_read_info(png, info);
    png_textp text = nullptr;
    const int count = png_get_text(png, info, &text, nullptr);
    for (int i = 0; i < count; ++i) {
        const std::string keyword = text[i].key;
        // Metadata carriers are left out: the XMP chunk and the "Raw profile type" chunks are not
        // user texts. iTXt texts are measured by itxt_length and the others by text_length.
        if (keyword != "XML:com.adobe.xmp" && keyword.rfind("Raw profile type ", 0) != 0)
            (*texts)[keyword] = std::string(text[i].text, text[i].itxt_length ? text[i].itxt_length : text[i].text_length);
    }
}

// Gives an empty map when the file cannot be opened, and any texts already stored when libpng
// fails partway, because the longjmp returns here with setjmp giving nonzero.
std::map<std::string, std::string> pngTexts(const std::string& path) {
    std::map<std::string, std::string> texts;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return texts;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // The reading happens in readPngTexts' own frame. Only `texts`, reached through a pointer, is
    // changed after setjmp, so nothing in this frame depends on values held across the jump.
    if (setjmp(png_jmpbuf(png)) == 0)
        readPngTexts(png, info, file, &texts);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return texts;
}

// The comment segments of a JPEG file, read by libjpeg, without the NUL that may end them.
std::vector<std::string> jpegComments(const std::string& path) {
    // Parses only up to the start of scan data. jpeg_save_markers keeps every COM segment up to
    // 0xFFFF bytes in file order.
    std::vector<std::string> comments;
    const std::vector<uint8_t> bytes = fileBytes(path);
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_save_markers(&info, JPEG_COM, 0xFFFF);
    jpeg_read_header(&info, TRUE);
    for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next) {
        // One trailing NUL is dropped when present, so comments written with or without a
        // terminator compare equal to the plain text.
        const unsigned length = m->data_length > 0 && m->data[m->data_length - 1] == 0 ? m->data_length - 1
                                                                                       : m->data_length;
        comments.emplace_back(reinterpret_cast<const char*>(m->data), length);
    }
    jpeg_destroy_decompress(&info);
    return comments;
}

// Every test gets a fresh scratch folder. systemSrgb is the profile the colour system is made to
// treat as the system's sRGB, so profile cases can name it as a source's profile.
struct EncoderTest : ::testing::Test {
    ScratchFolder folder;
    ProfileBytes proPhoto, adobe;
    std::vector<uint8_t> systemSrgb = standardProfileBytes(StandardProfile::Srgb);
    void SetUp() override {
        // The colour directory must be set before the system sRGB file is written there;
        // encodeImage then sees this folder as the system's colour store.
        colour_system::setColourDirectory(folder.path);
        wic::writeFileBytes(systemSrgbProfilePath(), systemSrgb, nullptr);
        // A failed ASSERT in SetUp ends the test before its body, so every test body can rely on
        // both shipped profiles having loaded.
        ASSERT_TRUE(loadProfileFile(&proPhoto, shippedProfilePath(IO_SHIPPED_PROFILES_DIR, kShippedProfileProPhoto)));
        ASSERT_TRUE(loadProfileFile(&adobe, shippedProfilePath(IO_SHIPPED_PROFILES_DIR, kShippedProfileAdobe)));
    }
    // Clears the colour directory so that no later test reads a scratch folder that has already
    // been removed.
    void TearDown() override { colour_system::setColourDirectory(""); }

    // Baseline request: the whole buffer, quality 0.95, a temp folder inside the scratch folder,
    // the Software text "Vizoruv 5" that the metadata tests look for, and both shipped profiles.
    // Tests change single fields after it.
    EncodeRequest request(const ImageBuffer& buffer, const std::string& source, const std::string& output,
                          const std::string& mimeType) {
        EncodeRequest r;
        r.width = buffer.width;
        r.height = buffer.height;
        r.sourcePath = source;
        r.outputPath = output;
        r.mimeType = mimeType;
        r.quality = 0.95f;
        r.buffer = &buffer;
        r.tempFolder = folder.file("temp");
        r.software = "Vizoruv 5";
        r.binDir = IO_SHIPPED_PROFILES_DIR;
        r.proPhoto = &proPhoto;
        r.adobe = &adobe;
        return r;
    }

    // EXPECT rather than ASSERT: on a decode failure the test goes on with an empty frame, and its
    // later checks fail with their own messages.
    wic::Frame decoded(const std::string& path) {
        wic::Frame frame;
        std::string error;
        EXPECT_EQ(wic::decodeFile(path, &frame, &error), wic::kWicOk) << error;
        return frame;
    }

    // Writes a 16 x 24 picture, turned upright from the 24 x 16 `source` whose orientation is 6, to
    // `name` as `mime`, and reads its metadata into `m`.
    void writeUpright(const std::string& source, const char* mime, const char* name, ImageMetadata* m) {
        // The 16 x 24 pixels stand for the 24 x 16 source turned by orientation 6. Setting
        // orientationApplied makes the encoder write orientation 1 and the upright size.
        wic::Bitmap pixels = smoothRgba(16, 24);
        ImageBuffer buffer = viewOf(pixels);
        EncodeRequest r = request(buffer, source, folder.file(name), mime);
        r.orientation = 6;
        r.orientationApplied = true;
        std::string error;
        EXPECT_EQ(encodeImage(r, &error), kEncodeWritten) << error;
        readMetadata(r.outputPath, m);
    }
};

// Fills a camera's metadata, with the items that must not survive a re-encode.
void cameraMetadata(ImageMetadata& m) {
    // Besides the camera's identity, date, GPS, keywords and XMP, it sets orientation 6 and a
    // resolution of 300/1. The paint-based corrections and the two blob items are the ones the
    // carry-over test expects to be gone from every output.
    m.set("/app1/ifd/{ushort=271}", MetaValue::ofString("Solvane Optics"));
    m.set("/app1/ifd/{ushort=272}", MetaValue::ofString("Model 7"));
    m.set("/app1/ifd/exif/{ushort=36867}", MetaValue::ofString("2024:05:17 10:11:12"));
    m.set("System.Photo.Orientation", MetaValue::ofUInt16(6));
    m.set("/app1/ifd/gps/{ushort=1}", MetaValue::ofString("N"));
    m.set("/app1/ifd/gps/{ushort=2}", MetaValue::ofRational(52, 1));
    m.set("/iptc/Keywords", MetaValue::ofString("harbour"));
    m.set("/xmp/xmp:CreatorTool", MetaValue::ofWide(u"Camera firmware"));
    m.set("/xmp/tiff:Orientation", MetaValue::ofString("6"));
    m.set("/xmp/crs:PaintBasedCorrections", MetaValue::ofWide(u"painted"));
    m.set("/app1/ifd/{ushort=50706}", MetaValue::ofBlob({1, 4, 0, 0}));
    m.set("/app1/ifd/exif/{ushort=37500}", MetaValue::ofBlob({7, 7, 7, 7}));
    m.set("/app1/ifd/{ushort=282}", MetaValue::ofRational(300, 1));
    m.set("/app1/ifd/{ushort=283}", MetaValue::ofRational(300, 1));
}

}  // namespace

// Each case writes without metadata, decodes and compares in the case's own pixel format. Lossless
// containers must match exactly; JPEG must come within 10 per byte.
TEST_F(EncoderTest, RoundTripsInEveryFormatAndDepth) {
    struct Case { const char* mime; wic::PixelFormat format; wic::Container container; int tolerance; } cases[] = {
        {"image/jpeg", wic::PixelFormat::Rgba32, wic::Container::Jpeg, 10},
        {"image/png", wic::PixelFormat::Rgba32, wic::Container::Png, 0},
        {"image/png", wic::PixelFormat::Rgba64, wic::Container::Png, 0},
        {"image/png", wic::PixelFormat::Rgb48, wic::Container::Png, 0},
        {"image/tiff", wic::PixelFormat::Rgba32, wic::Container::Tiff, 0},
        {"image/tiff", wic::PixelFormat::Rgba64, wic::Container::Tiff, 0},
        {"image/tiff", wic::PixelFormat::Rgb48, wic::Container::Tiff, 0},
        {"image/bmp", wic::PixelFormat::Rgba32, wic::Container::Bmp, 0},
        {"image/x-anything", wic::PixelFormat::Rgba32, wic::Container::Tiff, 0},
        {"image/png", wic::PixelFormat::Bgra32, wic::Container::Png, 0},  // a host's B, G, R, A buffer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mime) + " " + wic::formatName(c.format));
        // Noise catches any lossless change to a single pixel; the JPEG case uses a gradient so
        // that compression error stays inside the tolerance.
        wic::Bitmap pixels = c.tolerance ? smoothRgba(40, 24) : noise(c.format, 40, 24);
        if (c.container == wic::Container::Jpeg)
            pixels = opaque(pixels);
        ImageBuffer buffer = viewOf(pixels);
        const std::string out = folder.file("out");
        EncodeRequest r = request(buffer, "", out, c.mime);
        // Only the Bgra32 case sets bgrOrder, so the same buffer bytes are read as B, G, R, A and
        // must come back in that order.
        r.bgrOrder = c.format == wic::PixelFormat::Bgra32;
        // Without metadata the output is plain sRGB, so no colour conversion touches the pixels
        // and an exact comparison holds.
        r.carryMetadata = false;
        std::string error;
        ASSERT_EQ(encodeImage(r, &error), kEncodeWritten) << error;
        wic::Frame frame = decoded(out);
        EXPECT_EQ(frame.container, c.container);
        wic::Bitmap back;
        // Decoded frames may come back in another layout; converting to the case's format lets the
        // byte vectors be compared directly.
        ASSERT_TRUE(wic::convertFormat(wic::refOf(frame.bitmap), c.format, &back));
        if (c.tolerance == 0) {
            EXPECT_EQ(back.pixels, pixels.pixels);
            // The lossless case is done, so the per-byte tolerance loop below runs only for JPEG.
            continue;
        }
        for (size_t i = 0; i < pixels.pixels.size(); ++i)
            ASSERT_NEAR(back.pixels[i], pixels.pixels[i], c.tolerance) << i;
    }
}

TEST_F(EncoderTest, MetadataIsCarriedOverAndRewritten) {
    const std::string source = folder.file("camera.jpg");
    // The source is 48 x 32 with orientation 6, and the buffer already holds the 32 x 48 upright
    // picture.
    writePicture(source, wic::Container::Jpeg, smooth(48, 32), cameraMetadata);
    wic::Bitmap pixels = smoothRgba(32, 48);  // already turned upright
    ImageBuffer buffer = viewOf(pixels);
    for (auto output : {std::pair<const char*, const char*>{"image/jpeg", "out.jpg"}, {"image/tiff", "out.tif"},
                        {"image/png", "out.png"}}) {
        SCOPED_TRACE(output.first);
        // With applied false the pixels are written as they are and orientation 6 must survive;
        // with true, both EXIF and XMP must say 1.
        for (bool applied : {false, true}) {
            EncodeRequest r = request(buffer, source, folder.file(output.second), output.first);
            r.orientation = 6;
            r.orientationApplied = applied;
            std::string error;
            ASSERT_EQ(encodeImage(r, &error), kEncodeWritten) << error;
            ImageMetadata m;
            readMetadata(r.outputPath, &m);
            EXPECT_EQ(m.query("/app1/ifd/{ushort=271}").text, "Solvane Optics");
            EXPECT_EQ(m.query("/app1/ifd/{ushort=272}").text, "Model 7");
            EXPECT_EQ(m.query("/app1/ifd/exif/{ushort=36867}").text, "2024:05:17 10:11:12");
            EXPECT_EQ(m.query("/app1/ifd/gps/{ushort=1}").text, "N");
            EXPECT_EQ(m.query("/iptc/Keywords").text, "harbour");
            EXPECT_EQ(m.query("/xmp/xmp:CreatorTool").wide, u"Camera firmware");
            EXPECT_EQ(m.query("/app1/ifd/{ushort=305}").text, "Vizoruv 5");
            EXPECT_EQ(m.query("System.Photo.Orientation").number, applied ? 1u : 6u);
            EXPECT_EQ(m.query("/xmp/tiff:Orientation").wide, applied ? u"1" : u"6");  // XMP says the same
            // The size items must follow the written 32 x 48 pixels, not the source's 48 x 32.
            EXPECT_EQ(m.query("/app1/ifd/{ushort=256}").number, 32u);
            EXPECT_EQ(m.query("/app1/ifd/{ushort=257}").number, 48u);
            EXPECT_EQ(m.query("/app1/ifd/exif/{ushort=40962}").number, 32u);
            EXPECT_EQ(m.query("/app1/ifd/exif/{ushort=40963}").number, 48u);
            // The reader packs a rational as numerator in the low 32 bits and denominator in the
            // high ones: 300 | 1 << 32 is 300/1.
            EXPECT_EQ(m.query("/app1/ifd/{ushort=282}").number, 300u | (1ull << 32));
            EXPECT_TRUE(m.query("/xmp/crs:PaintBasedCorrections").is(MetaType::Empty));
            EXPECT_TRUE(m.query("/app1/ifd/{ushort=50706}").is(MetaType::Empty));
            EXPECT_TRUE(m.query("/app1/ifd/exif/{ushort=37500}").is(MetaType::Empty));
            if (std::string(output.first) == "image/jpeg") {
                // Only JPEG carries the JFIF density block, which must match the source's 300 dpi.
                EXPECT_EQ(m.query("/app0/{ushort=2}").number, 300u);
                EXPECT_EQ(m.query("/app0/{ushort=3}").number, 300u);
            }
            EXPECT_EQ(decoded(r.outputPath).bitmap.width, 32u);
        }
    }
    // The PNG carries its XMP (here the source's) in an iTXt chunk.
    auto chunks = pngTextChunks(fileBytes(folder.file("out.png")));
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].first, "XML:com.adobe.xmp");
    EXPECT_NE(chunks[0].second.find("Camera firmware"), std::string::npos);
}

// The XMP's copies of the orientation and of the size (an editor's export writes them) follow the
// EXIF ones for the picture turned upright, in a packet the toolkit parses and in one it cannot,
// which is carried over as it is with every occurrence of each, in either form, set in place.
TEST_F(EncoderTest, TheXmpsOrientationAndSizeFollowTheWrittenOnes) {
    // The source's XMP says orientation 6 and a 24 x 16 size in attribute form. Every output must
    // rewrite these for the 16 x 24 upright picture and leave the rating alone.
    const std::string description =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\""
        " xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\""
        " tiff:Orientation=\"6\" xmp:Rating=\"3\" tiff:ImageWidth=\"24\" tiff:ImageLength=\"16\""
        " exif:PixelXDimension=\"24\" exif:PixelYDimension=\"16\"";
    const std::string end = "</rdf:RDF></x:xmpmeta>";
    const std::string parsed = description + "/>" + end;
    // Naming the orientation a second time as an element makes the packet unparsable. The encoder
    // must then edit the text itself, changing both the attribute and the element.
    const std::string unparsed =  // the orientation named twice
        description + "><tiff:Orientation>6</tiff:Orientation></rdf:Description>" + end;
    for (const std::string& packet : {parsed, unparsed}) {
        // Only the unparsed packet gets the byte-level check below; the parsed one is checked
        // through the reader alone.
        const bool inPlace = packet == unparsed;
        const std::string source = folder.file("exported.jpg");
        writePicture(source, wic::Container::Jpeg, smooth(24, 16), [&](ImageMetadata& m) {
            m.set("System.Photo.Orientation", MetaValue::ofUInt16(6));
            m.setXmpPacket(packet);
        });
        for (auto output : {std::pair<const char*, const char*>{"image/jpeg", "out.jpg"}, {"image/tiff", "out.tif"},
                            {"image/png", "out.png"}}) {
            SCOPED_TRACE(std::string(output.first) + (inPlace ? ", unparsed" : ", parsed"));
            ImageMetadata m;
            writeUpright(source, output.first, output.second, &m);
            EXPECT_EQ(m.query("System.Photo.Orientation").number, 1u);
            EXPECT_EQ(m.query("/xmp/tiff:Orientation").wide, u"1");
            EXPECT_EQ(m.query("/xmp/tiff:ImageWidth").wide, u"16");
            EXPECT_EQ(m.query("/xmp/tiff:ImageLength").wide, u"24");
            EXPECT_EQ(m.query("/xmp/exif:PixelXDimension").wide, u"16");
            EXPECT_EQ(m.query("/xmp/exif:PixelYDimension").wide, u"24");
            EXPECT_EQ(m.query("/xmp/xmp:Rating").wide, u"3");
            if (!inPlace)
                continue;
            const std::vector<uint8_t> bytes = fileBytes(folder.file(output.second));
            const std::string text(bytes.begin(), bytes.end());
            // The rewritten attribute must keep its place before xmp:Rating, and no form of the
            // old value 6 may remain anywhere in the file.
            EXPECT_NE(text.find("tiff:Orientation=\"1\" xmp:Rating=\"3\""), std::string::npos);
            EXPECT_NE(text.find("<tiff:Orientation>1</tiff:Orientation>"), std::string::npos);
            EXPECT_EQ(text.find("tiff:Orientation=\"6\""), std::string::npos);
            EXPECT_EQ(text.find("<tiff:Orientation>6"), std::string::npos);
        }
    }
}

// The XMP of a source edited with a brush, of one the toolkit cannot parse, and of one whose XMP is
// split into an extended packet (parsed or not) reaches every output: the photographer's facts
// stay, the painted corrections go, and nothing points to an extended packet that is not there.
TEST_F(EncoderTest, EveryOutputKeepsTheSourcesXmp) {
    wic::Bitmap pixels = smoothRgba(16, 12);
    ImageBuffer buffer = viewOf(pixels);
    // A 32-character GUID that ties the standard packet to its extended segments through
    // HasExtendedXMP.
    const std::string guid = "0123456789ABCDEF0123456789ABCDEF";
    const std::string rdfStart =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">";
    const std::string rdfEnd = "</rdf:RDF></x:xmpmeta>";
    // The 70000-character History pushes the extended packet past one segment's capacity, so it is
    // split at offset 40000 into two segments that together give its full length.
    const std::string extended = rdfStart +
                                 "<rdf:Description rdf:about=\"\" xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\""
                                 " xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\""
                                 " photoshop:History=\"" + std::string(70000, 'h') + "\"><crs:PaintBasedCorrections>"
                                 "<rdf:Seq><rdf:li crs:What=\"Correction\"/></rdf:Seq></crs:PaintBasedCorrections>"
                                 "</rdf:Description>" + rdfEnd;
    const std::string description = "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\""
                                    " xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\" xmp:Rating=\"5\""
                                    " xmpNote:HasExtendedXMP=\"" + guid + "\"";
    const std::string standard = rdfStart + description + "/>" + rdfEnd;
    // The same with its rating named twice, so that neither packet is parsed.
    const std::string unparsedStandard =
        rdfStart + description + "><xmp:Rating>5</xmp:Rating></rdf:Description>" + rdfEnd;
    const std::vector<uint8_t> jpeg = encodeBytes(wic::Container::Jpeg, smooth(16, 12));
    const std::string split = folder.file("split.jpg"), unparsedSplit = folder.file("unparsed-split.jpg");
    for (const auto& file : {std::make_pair(split, standard), std::make_pair(unparsedSplit, unparsedStandard)})
        ASSERT_EQ(wic::writeFileBytes(file.first,
                                      withXmpSegments(jpeg, file.second, guid, uint32_t(extended.size()),
                                                      {{0, extended.substr(0, 40000)}, {40000, extended.substr(40000)}}),
                                      nullptr),
                  wic::kWicOk);

    // `facts` are Exiv2 keys that must be readable from each output; `packetTexts` are byte
    // strings that must appear verbatim when a packet is carried as text.
    struct Source {
        std::string path;
        std::vector<std::string> facts;  // Exiv2 keys the outputs keep
        std::vector<std::string> packetTexts;  // texts of a packet carried unparsed
    };
    // A brush packet that names its rating twice: carried as text, its painted corrections go all the same.
    std::string unparsedBrush = brushCorrectionPacket();
    // The duplicate rating goes just before the painted corrections, so the unparsed brush packet
    // must have them removed by text editing alone.
    unparsedBrush.insert(unparsedBrush.find("<crs:PaintBasedCorrections>"), "<xmp:Rating>4</xmp:Rating>");
    const std::string brushText = folder.file("unparsed-brush.jpg");
    writePicture(brushText, wic::Container::Jpeg, smooth(16, 12),
                 [&](ImageMetadata& m) { m.setXmpPacket(unparsedBrush); });
    // The split sources are checked by parsed keys or, when unparsed, by raw text. The unparsed
    // brush source must keep its label, rights and title text.
    std::vector<Source> sources = {{split, {"Xmp.xmp.Rating", "Xmp.photoshop.History"}, {}},
                                   {unparsedSplit, {}, {"xmp:Rating=\"5\"", "photoshop:History=\"hhhh"}},
                                   {brushText, {}, {"xmp:Label=\"Red\"", "All rights reserved", "</dc:title>"}}};
    NoteCollector notes;  // the unparsed packets' notes
    for (wic::Container container : {wic::Container::Jpeg, wic::Container::Png, wic::Container::Tiff}) {
        // The container's number keeps the file names apart, giving one brush source and one
        // duplicate-property source per container.
        const std::string name = std::to_string(int(container));
        sources.push_back({folder.file("brush" + name), brushPacketFacts(), {}});
        writePicture(sources.back().path, container, smooth(16, 12),
                     [](ImageMetadata& m) { m.setXmpPacket(brushCorrectionPacket()); });
        sources.push_back({folder.file("duplicate" + name), {}, {"Rights kept"}});
        writePicture(sources.back().path, container, smooth(16, 12),
                     [](ImageMetadata& m) { m.setXmpPacket(duplicatePropertyPacket()); });
    }
    for (const Source& source : sources)
        for (auto output : {std::pair<const char*, const char*>{"image/jpeg", "out.jpg"}, {"image/tiff", "out.tif"},
                            {"image/png", "out.png"}}) {
            SCOPED_TRACE(source.path + " to " + output.first);
            EncodeRequest r = request(buffer, source.path, folder.file(output.second), output.first);
            std::string error;
            ASSERT_EQ(encodeImage(r, &error), kEncodeWritten) << error;
            ImageMetadata m;
            readMetadata(r.outputPath, &m);
            const std::vector<std::string> keys = m.keys();
            for (const std::string& fact : source.facts)
                EXPECT_NE(std::find(keys.begin(), keys.end(), fact), keys.end()) << fact;
            for (const std::string& key : keys) {
                // The painted corrections must be gone both as a parsed key and, below, as any
                // byte sequence in the file.
                EXPECT_EQ(key.find("Xmp.crs.PaintBasedCorrections"), std::string::npos) << key;
                EXPECT_NE(key, "Xmp.xmpNote.HasExtendedXMP");
            }
            const std::vector<uint8_t> bytes = fileBytes(r.outputPath);
            for (const std::string& text : source.packetTexts)
                EXPECT_NE(std::search(bytes.begin(), bytes.end(), text.begin(), text.end()), bytes.end()) << text;
            const std::string painted = "PaintBasedCorrections";
            EXPECT_EQ(std::search(bytes.begin(), bytes.end(), painted.begin(), painted.end()), bytes.end());
            // A packet that names an extended one does so only beside the extended segments.
            const std::string note = "HasExtendedXMP", extension = "http://ns.adobe.com/xmp/extension/";
            // A file that names an extended packet must also carry extension segments, and a file
            // without them must not name one: true or false together.
            const bool names = std::search(bytes.begin(), bytes.end(), note.begin(), note.end()) != bytes.end();
            const bool carries = std::search(bytes.begin(), bytes.end(), extension.begin(), extension.end()) != bytes.end();
            EXPECT_EQ(names, carries);
            std::string guidRead, packet, problem;
            // When segments are carried and can be read back, the GUID in their headers must equal
            // the one derived from the packet they hold.
            if (carries && readExtendedXmp(bytes.data(), bytes.size(), &guidRead, &packet, &problem)) {
                EXPECT_EQ(guidRead, extendedXmpGuid(packet));  // the segments' GUID is what they hold
            }
        }
}

// A JPEG source's metadata cannot be copied into PNG block by block, so the output must carry the
// fixed XMP packet. A PNG source's blocks copy over and add no iTXt chunk.
TEST_F(EncoderTest, PngGetsTheXmpPacketOnlyWhenTheBlocksCouldNotBeCopied) {
    wic::Bitmap pixels = smoothRgba(16, 16);
    ImageBuffer buffer = viewOf(pixels);
    const std::string jpeg = folder.file("plain.jpg"), png = folder.file("plain.png");
    writePicture(jpeg, wic::Container::Jpeg, smooth(16, 16),
                 [](ImageMetadata& m) { m.set("/app1/ifd/{ushort=271}", MetaValue::ofString("Solvane")); });
    writePicture(png, wic::Container::Png, smooth(16, 16));

    ASSERT_EQ(encodeImage(request(buffer, jpeg, folder.file("from-jpeg.png"), "image/png")), kEncodeWritten);
    auto chunks = pngTextChunks(fileBytes(folder.file("from-jpeg.png")));
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].first, "XML:com.adobe.xmp");
    // The packet's toolkit name and its ExifVersion element identify the fixed packet, and the
    // reader must return the version from it.
    EXPECT_NE(chunks[0].second.find("x:xmptk=\"XMP Core 6.0.0\""), std::string::npos);
    EXPECT_NE(chunks[0].second.find("<exif:ExifVersion>0231</exif:ExifVersion>"), std::string::npos);
    ImageMetadata m;
    readMetadata(folder.file("from-jpeg.png"), &m);
    EXPECT_EQ(m.query("/xmp/exif:ExifVersion").wide, u"0231");
    // The source's EXIF Make must still reach the PNG output next to the fixed packet.
    EXPECT_EQ(m.query("/app1/ifd/{ushort=271}").text, "Solvane");

    ASSERT_EQ(encodeImage(request(buffer, png, folder.file("from-png.png"), "image/png")), kEncodeWritten);
    // The PNG source has no XMP, so a block-by-block copy leaves no iTXt chunk at all.
    EXPECT_TRUE(pngTextChunks(fileBytes(folder.file("from-png.png"))).empty());
}

// A JPEG keeps its thumbnail in the EXIF block; a TIFF in a reduced-resolution sub-image of its one
// page (a second directory would be a malformed page of its own), read back here by libtiff.
TEST_F(EncoderTest, ThumbnailsInJpegExifAndTiffSubImages) {
    const std::string source = folder.file("s.jpg");
    writePicture(source, wic::Container::Jpeg, smooth(8, 8));
    // The longer side becomes 256 and the other is scaled and truncated: 600 x 400 gives 256 x
    // 170, since 400 x 256 / 600 is 170.67. A square gives 256 x 256. PNG gets no thumbnail, shown
    // by 0 x 0.
    struct Case { uint32_t w, h; const char* mime; uint32_t tw, th; } cases[] = {
        {600, 400, "image/jpeg", 256, 170}, {400, 600, "image/jpeg", 170, 256}, {300, 300, "image/tiff", 256, 256},
        {400, 600, "image/tiff", 170, 256}, {600, 400, "image/png", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " " + c.mime);
        wic::Bitmap pixels = smoothRgba(c.w, c.h);
        ImageBuffer buffer = viewOf(pixels);
        const std::string out = folder.file("thumb");
        ASSERT_EQ(encodeImage(request(buffer, source, out, c.mime)), kEncodeWritten);
        std::vector<uint8_t> bytes = fileBytes(out);
        auto image = Exiv2::ImageFactory::open(bytes.data(), long(bytes.size()));
        image->readMetadata();
        // An empty DataBuf means no EXIF thumbnail; TIFF and PNG outputs must give exactly that.
        Exiv2::DataBuf exifThumbnail = Exiv2::ExifThumbC(image->exifData()).copy();
        if (std::string(c.mime) == "image/tiff") {
            EXPECT_EQ(exifThumbnail.size_, 0);
            const LibtiffReading tiff = readWithLibtiff(out);
            // gtest builds the streamed message only when the check fails, so front() is never
            // called on an empty list.
            EXPECT_TRUE(tiff.messages.empty()) << tiff.messages.front();
            EXPECT_EQ(tiff.pages, 1);
            ASSERT_EQ(tiff.subImages.size(), 1u);
            EXPECT_EQ(tiff.subImages[0].width, c.tw);
            EXPECT_EQ(tiff.subImages[0].height, c.th);
            EXPECT_EQ(tiff.subImages[0].subfileType, uint32_t(FILETYPE_REDUCEDIMAGE));
            // The thumbnail shows the picture: its top-left corner has the picture's colours.
            EXPECT_NEAR(tiff.subImages[0].firstPixel[0], pixels.pixels[0], 4);
            EXPECT_NEAR(tiff.subImages[0].firstPixel[2], pixels.pixels[2], 4);
            continue;
        }
        if (c.tw == 0) {
            EXPECT_EQ(exifThumbnail.size_, 0);
            continue;
        }
        wic::Frame frame;
        // The EXIF thumbnail is decoded as an image in its own right, and its size is checked
        // against the expected scaling.
        ASSERT_EQ(wic::decodeMemory(exifThumbnail.pData_, size_t(exifThumbnail.size_), &frame, nullptr), wic::kWicOk);
        EXPECT_EQ(frame.bitmap.width, c.tw);
        EXPECT_EQ(frame.bitmap.height, c.th);
    }
}

// Written files read clean in libtiff, and their ASCII items (the Software text above all) end with
// the NUL that TIFF and EXIF require.
TEST_F(EncoderTest, TextItemsEndWithTheirNul) {
    const std::string source = folder.file("camera.jpg");
    writePicture(source, wic::Container::Jpeg, smooth(48, 32), cameraMetadata);
    wic::Bitmap pixels = smoothRgba(48, 32);
    ImageBuffer buffer = viewOf(pixels);
    for (const char* name : {"out.tif", "out.jpg"}) {
        SCOPED_TRACE(name);
        const bool tiff = std::string(name) == "out.tif";
        EncodeRequest r = request(buffer, source, folder.file(name), tiff ? "image/tiff" : "image/jpeg");
        // The source carries the camera metadata, so Make and DateTimeOriginal come from it while
        // Software comes from the request.
        ASSERT_EQ(encodeImage(r), kEncodeWritten);
        if (tiff) {
            const LibtiffReading reading = readWithLibtiff(r.outputPath);
            EXPECT_TRUE(reading.messages.empty()) << reading.messages.front();
            EXPECT_EQ(reading.software, "Vizoruv 5");
        }
        std::vector<uint8_t> bytes = fileBytes(r.outputPath);
        auto image = Exiv2::ImageFactory::open(bytes.data(), long(bytes.size()));
        image->readMetadata();
        for (const char* key : {"Exif.Image.Software", "Exif.Image.Make", "Exif.Photo.DateTimeOriginal"}) {
            const auto item = image->exifData().findKey(Exiv2::ExifKey(key));
            ASSERT_NE(item, image->exifData().end()) << key;
            // item->size() counts the stored bytes including any terminator, so the last copied
            // byte shows whether the NUL was written.
            std::vector<uint8_t> raw(size_t(item->size()));
            item->copy(raw.data(), Exiv2::littleEndian);
            ASSERT_FALSE(raw.empty()) << key;
            EXPECT_EQ(raw.back(), 0) << key;
        }
    }
}

// A JPEG's comment and a PNG's text chunks reach the output: a comment becomes a PNG's
// "Description" and back; a chunk whose CRC is wrong stays behind, and so does the source's
// "Software" (the output names its own).
TEST_F(EncoderTest, CommentsAndPngTextsAreCarriedOver) {
    wic::Bitmap pixels = smoothRgba(16, 16);
    ImageBuffer buffer = viewOf(pixels);
    const std::string jpeg = folder.file("commented.jpg"), png = folder.file("titled.png");
    std::vector<uint8_t> bytes = encodeBytes(wic::Container::Jpeg, smooth(16, 16));
    const std::string comment = "Boats at dawn";
    // A COM segment: the 0xFFFE marker, then a big-endian length that counts its own two bytes, so
    // 13 characters give 15.
    std::vector<uint8_t> segment = {0xFF, 0xFE, 0, uint8_t(comment.size() + 2)};
    segment.insert(segment.end(), comment.begin(), comment.end());
    // Inserted right after the 2-byte SOI marker, so it is the first segment of the file.
    bytes.insert(bytes.begin() + 2, segment.begin(), segment.end());
    ASSERT_EQ(wic::writeFileBytes(jpeg, bytes, nullptr), wic::kWicOk);
    bytes = encodeBytes(wic::Container::Png, smooth(16, 16));
    // 8 signature bytes plus the IHDR chunk of 4 + 4 + 13 + 4 bytes make 33.
    const size_t afterHeader = 33;  // the signature and IHDR
    for (const std::vector<uint8_t>& chunk :
         {pngTextChunk("Title", "Harbour", false, PngTextKind::International), pngTextChunk("Description", comment),
          pngTextChunk("Disclaimer", "damaged", true), pngTextChunk("Author", "A. Photographer"),
          pngTextChunk("Copyright", "All rights reserved", false, PngTextKind::Compressed),
          pngTextChunk("Software", "Another editor")})
        bytes.insert(bytes.begin() + afterHeader, chunk.begin(), chunk.end());
    ASSERT_EQ(wic::writeFileBytes(png, bytes, nullptr), wic::kWicOk);

    // In another container the PNG's texts take the standard items of the same meaning, and the
    // comment a TIFF's description.
    struct Case {
        // A reference to jpeg or png: its address tells the two sources apart below.
        const std::string& source;
        const char* output;
        // The exact text chunks the PNG output must show to libpng. The bad-CRC Disclaimer and the
        // source's Software never appear.
        std::map<std::string, std::string> texts;  // PNG output
    } const cases[] = {
        {jpeg, "out.jpg", {}},
        {jpeg, "out.png", {{"Description", comment}}},
        {jpeg, "out.tif", {}},
        {png, "out.png",
         {{"Description", comment}, {"Author", "A. Photographer"}, {"Title", "Harbour"}, {"Copyright", "All rights reserved"}}},
        {png, "out.jpg", {}},
        {png, "out.tif", {}},
    };
    NoteCollector notes;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source + " to " + c.output);
        const std::string output = c.output;
        const char* mime = output == "out.jpg" ? "image/jpeg" : output == "out.png" ? "image/png" : "image/tiff";
        EncodeRequest r = request(buffer, c.source, folder.file(c.output), mime);
        ASSERT_EQ(encodeImage(r), kEncodeWritten);
        if (output == "out.png") {
            EXPECT_EQ(pngTexts(r.outputPath), c.texts);
            continue;
        }
        if (output == "out.jpg") {
            // Both sources must give exactly one comment in a JPEG output: the JPEG's own, or the
            // PNG's Description turned back into a comment.
            EXPECT_EQ(jpegComments(r.outputPath), std::vector<std::string>{comment});
        }
        ImageMetadata m;
        readMetadata(r.outputPath, &m);
        if (output == "out.tif") {
            // A TIFF output must carry the comment from either source as its description.
            EXPECT_EQ(m.query("/ifd/{ushort=270}").text, comment);
        }
        const bool fromPng = &c.source == &png;
        EXPECT_EQ(m.query("/ifd/{ushort=315}").text, fromPng ? "A. Photographer" : "");
        EXPECT_EQ(m.query("/ifd/{ushort=33432}").text, fromPng ? "All rights reserved" : "");
        EXPECT_EQ(m.query("/xmp/dc:title").type, fromPng ? MetaType::Object : MetaType::Empty);
        // The PNG's Title must be written as dc:title without giving rise to any note that
        // mentions Title.
        const bool titled = std::any_of(notes.notes().begin(), notes.notes().end(),
                                        [](const std::string& note) { return note.find("Title") != std::string::npos; });
        EXPECT_FALSE(titled);
    }
}

TEST_F(EncoderTest, JpegFlattensTransparencyUnlessTheSourceIsAJpeg) {
    wic::Bitmap pixels = smoothRgba(8, 8);
    // Four rows of 16 bytes each make a 4 x 4 block of transparent black in the top-left corner.
    for (uint32_t y = 0; y < 4; ++y)  // a transparent black corner
        std::memset(&pixels.pixels[y * pixels.stride], 0, 4 * 4);
    const std::vector<uint8_t> before = pixels.pixels;
    ImageBuffer buffer = viewOf(pixels);
    const std::string png = folder.file("s.png"), jpeg = folder.file("s.jpg");
    writePicture(png, wic::Container::Png, smooth(8, 8));
    writePicture(jpeg, wic::Container::Jpeg, smooth(8, 8));
    // The PNG source's transparency is flattened, while from a JPEG source the alpha is ignored
    // and the colour kept. Both outputs are encoded from the same buffer.
    ASSERT_EQ(encodeImage(request(buffer, png, folder.file("from-png.jpg"), "image/jpeg")), kEncodeWritten);
    ASSERT_EQ(encodeImage(request(buffer, jpeg, folder.file("from-jpeg.jpg"), "image/jpeg")), kEncodeWritten);
    // Flattening must work on a copy, since the caller's buffer is compared with its bytes from
    // before both encodes.
    EXPECT_EQ(pixels.pixels, before);  // the caller's pixels stay as they were
    const wic::Frame flattened = decoded(folder.file("from-png.jpg")), kept = decoded(folder.file("from-jpeg.jpg"));
    EXPECT_GT(flattened.bitmap.pixels[0], 200);  // white
    EXPECT_LT(kept.bitmap.pixels[0], 60);        // black
}

TEST_F(EncoderTest, ProfileModesDecideColourSpaceAndEmbeddedProfile) {
    const std::vector<uint8_t> adobeBytes = standardProfileBytes(StandardProfile::AdobeRgb);
    // Noise checks every pixel's conversion; it is made opaque because the JPEG output drops alpha
    // and the expected TIFF pixels keep it.
    wic::Bitmap pixels = opaque(noise(wic::PixelFormat::Rgba32, 24, 16));
    ImageBuffer buffer = viewOf(pixels);
    struct Case {
        const char* what;
        std::vector<uint8_t> sourceProfile;
        bool mark;
        int mode;
        std::vector<uint8_t> embedded;   // expected in the output
        std::vector<uint8_t> pixelSpace; // the pixels' profile; empty: sRGB
        // The system sRGB profile is embedded again only in a JPEG output; in TIFF the expected
        // profile is then empty.
        bool onlyJpegKeeps = false;      // a JPEG's own profile travels only into a JPEG
    } cases[] = {
        {"mode 1, system sRGB source", systemSrgb, false, 1, proPhoto.bytes, proPhoto.bytes},
        {"mode 0, Adobe RGB source", adobeBytes, false, 0, {}, {}},
        {"mode 0, system sRGB source keeps it", systemSrgb, false, 0, systemSrgb, {}, true},
        {"mode 4, source without profile", {}, false, 4, proPhoto.bytes, proPhoto.bytes},
        {"mode 2", {}, false, 2, adobe.bytes, adobe.bytes},
        {"mode 3, marked source without profile", {}, true, 3, adobe.bytes, adobe.bytes},
        {"mode 3, unmarked source without profile", {}, false, 3, {}, {}},
        {"mode 4, source profile kept", adobeBytes, false, 4, adobeBytes, adobeBytes},
        {"mode 4, unusable source profile falls back to 1", inputOnlyProfile(), false, 4, proPhoto.bytes, proPhoto.bytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* mime : {"image/jpeg", "image/tiff"}) {
            const bool jpegOutput = std::string(mime) == "image/jpeg";
            const std::string source = folder.file("source.jpg");
            writePicture(source, wic::Container::Jpeg, smooth(8, 8), [&](ImageMetadata& m) {
                if (c.mark) {
                    // The mark: ColorSpace uncalibrated together with the interop item, with no
                    // embedded profile.
                    m.set("/app1/ifd/exif/{ushort=40961}", MetaValue::ofUInt16(0xFFFF));
                    m.set("/app1/ifd/exif/interop/{ushort=1}", MetaValue::ofString("R03"));
                } else {
                    // A camera's sRGB, or uncalibrated beside a profile of another colour space.
                    const bool srgbSource = c.sourceProfile.empty() || c.sourceProfile == systemSrgb;
                    // A profile of another colour space goes with ColorSpace uncalibrated, as it
                    // would in a camera's file; no profile or system sRGB goes with sRGB.
                    m.set("/app1/ifd/exif/{ushort=40961}", MetaValue::ofUInt16(srgbSource ? 1 : 0xFFFF));
                }
            }, c.sourceProfile);
            EncodeRequest r = request(buffer, source, folder.file(jpegOutput ? "out.jpg" : "out.tif"), mime);
            r.settings.profileMode = c.mode;
            r.adobeRgbMark = c.mark;
            std::string error;
            ASSERT_EQ(encodeImage(r, &error), kEncodeWritten) << error;
            const wic::Frame frame = decoded(r.outputPath);
            EXPECT_EQ(frame.iccProfile, c.onlyJpegKeeps && !jpegOutput ? std::vector<uint8_t>() : c.embedded) << mime;
            if (!c.mark) {  // EXIF names the written pixels' colour space
                ImageMetadata m;
                readMetadata(r.outputPath, &m);
                // The EXIF colour space must describe the written pixels: 1 for sRGB and 0xFFFF
                // for any other space.
                EXPECT_EQ(m.query("/app1/ifd/exif/{ushort=40961}").number, c.pixelSpace.empty() ? 1u : 0xFFFFu) << mime;
            }
            if (jpegOutput) {
                // In a JPEG output the interop item and the ColorSpace item must both be gone.
                if (c.mark) {  // the mark is gone; ColorSpace removed, or sRGB in mode 0
                    ImageMetadata m;
                    readMetadata(r.outputPath, &m);
                    EXPECT_TRUE(m.query("/app1/ifd/exif/interop/{ushort=1}").is(MetaType::Empty));
                    EXPECT_TRUE(m.query("/app1/ifd/exif/{ushort=40961}").is(MetaType::Empty));
                }
                // JPEG pixels are lossy, so only TIFF output is compared with the converted
                // pixels.
                continue;
            }
            wic::Bitmap back;
            ASSERT_TRUE(wic::convertFormat(wic::refOf(frame.bitmap), wic::PixelFormat::Rgba32, &back));
            // sRGB pixels must arrive unchanged; other spaces must equal Little CMS's perceptual
            // conversion of the same buffer.
            const std::vector<uint8_t> expected = c.pixelSpace.empty() ? pixels.pixels : lcmsFromSrgb(c.pixelSpace, pixels);
            EXPECT_EQ(back.pixels, expected);
        }
    }
}

TEST_F(EncoderTest, ResolutionComesFromTheSourceOrTheDefault) {
    wic::Bitmap pixels = smoothRgba(16, 16);
    ImageBuffer buffer = viewOf(pixels);
    const std::string bmp = folder.file("plain.bmp");
    // A BMP with no resolution, so defaultDpi 150 must appear in the JFIF density and no EXIF
    // resolution may be written.
    writePicture(bmp, wic::Container::Bmp, smooth(16, 16), {}, {}, 0);  // no resolution at all
    EncodeRequest r = request(buffer, bmp, folder.file("out.jpg"), "image/jpeg");
    r.settings.defaultDpi = 150;
    ASSERT_EQ(encodeImage(r), kEncodeWritten);
    ImageMetadata m;
    readMetadata(r.outputPath, &m);
    EXPECT_TRUE(m.query("/app1/ifd/{ushort=282}").is(MetaType::Empty));
    EXPECT_EQ(m.query("/app0/{ushort=2}").number, 150u);  // the frame's resolution

    // A JFIF density without units gives the pixels' aspect (1:1), not 1 dot per inch.
    std::vector<uint8_t> bytes = encodeBytes(wic::Container::Jpeg, smooth(16, 16));
    // Units 0 means the densities give only the pixel aspect, 1:1 here.
    const uint8_t aspectOnly[] = {0, 0, 1, 0, 1};  // units, X density, Y density
    // Offset 13 is past SOI, the APP0 marker and length, "JFIF" with its NUL and the version, so
    // the units byte and both densities are overwritten in place.
    std::copy(std::begin(aspectOnly), std::end(aspectOnly), bytes.begin() + 13);
    const std::string aspect = folder.file("aspect.jpg");
    ASSERT_EQ(wic::writeFileBytes(aspect, bytes, nullptr), wic::kWicOk);
    for (const char* mime : {"image/tiff", "image/jpeg"}) {
        SCOPED_TRACE(mime);
        EncodeRequest fromAspect = request(buffer, aspect, folder.file("from-aspect"), mime);
        fromAspect.settings.defaultDpi = 150;
        ASSERT_EQ(encodeImage(fromAspect), kEncodeWritten);
        if (std::string(mime) == "image/tiff") {
            // For TIFF an aspect alone is no resolution, so the 150 dpi default applies.
            EXPECT_EQ(decoded(fromAspect.outputPath).dpiX, 150);
            continue;
        }
        ImageMetadata written;
        readMetadata(fromAspect.outputPath, &written);
        EXPECT_TRUE(written.query("/ifd/{ushort=282}").is(MetaType::Empty));
        // A JPEG output keeps the source's density block as it is: units 0 and no EXIF resolution
        // added.
        EXPECT_EQ(written.query("/app0/{ushort=1}").number, 0u);  // the source's aspect, as the source says it
    }

    // The same source recording 300 dpi in its EXIF (as cameras do): every output's frame says 300
    // dpi too, none the default beside an XResolution of 300.
    const std::string recorded = folder.file("recorded.jpg");
    // Adds an EXIF resolution of 300 to the aspect-only JPEG, so the EXIF and the frame disagree.
    ImageMetadata exif;
    ASSERT_TRUE(exif.read(bytes.data(), bytes.size(), nullptr));
    ASSERT_TRUE(exif.set("/app1/ifd/{ushort=282}", MetaValue::ofRational(300, 1)));
    ASSERT_TRUE(exif.set("/app1/ifd/{ushort=283}", MetaValue::ofRational(300, 1)));
    ASSERT_TRUE(exif.writeInto(&bytes, nullptr));
    ASSERT_EQ(wic::writeFileBytes(recorded, bytes, nullptr), wic::kWicOk);
    ASSERT_EQ(decoded(recorded).dpiX, 0);  // the frame itself has none
    for (const char* mime : {"image/png", "image/tiff", "image/jpeg"}) {
        SCOPED_TRACE(mime);
        EncodeRequest fromRecorded = request(buffer, recorded, folder.file("from-recorded"), mime);
        fromRecorded.settings.defaultDpi = 150;
        ASSERT_EQ(encodeImage(fromRecorded), kEncodeWritten);
        ImageMetadata written;
        readMetadata(fromRecorded.outputPath, &written);
        EXPECT_EQ(written.query("/app1/ifd/{ushort=282}").number, MetaValue::ofRational(300, 1).number);
        if (std::string(mime) != "image/jpeg") {
            // PNG stores dots per metre: 300 dpi is 11811 per metre, which reads back as 299.9994
            // dpi, within the 0.01 tolerance.
            EXPECT_NEAR(decoded(fromRecorded.outputPath).dpiX, 300, 0.01);  // PNG: in dots per metre
        }
    }
}

// The metadata comes from a temporary copy, deleted afterwards, or from the source itself where no
// copy can be made (a file stands where the temporary folder would be; no folder named).
TEST_F(EncoderTest, OverwritingItsOwnSourceKeepsItsMetadata) {
    const std::string blocking = folder.file("blocking");
    ASSERT_EQ(wic::writeFileBytes(blocking, {1}, nullptr), wic::kWicOk);
    // Three temporary folders: one that can be created, one under a regular file where none can be
    // made, and none named. In the last two the metadata must come from the source itself.
    for (const std::string& temporary : {folder.file("temp"), blocking + "/temp", std::string()}) {
        SCOPED_TRACE(temporary);
        const std::string path = folder.file("photo.jpg");
        writePicture(path, wic::Container::Jpeg, smooth(32, 32), cameraMetadata);
        wic::Bitmap pixels = smoothRgba(32, 32);
        ImageBuffer buffer = viewOf(pixels);
        // Output and source are the same path, so the source's metadata must be read before the
        // file is replaced.
        EncodeRequest r = request(buffer, path, path, "image/jpeg");
        r.tempFolder = temporary;
        std::string error;
        ASSERT_EQ(encodeImage(r, &error), kEncodeWritten) << error;
        ImageMetadata m;
        readMetadata(path, &m);
        EXPECT_EQ(m.query("/app1/ifd/{ushort=271}").text, "Solvane Optics");
        EXPECT_EQ(m.query("/iptc/Keywords").text, "harbour");
        // Only the creatable folder exists afterwards, and it must be left empty.
        if (std::filesystem::is_directory(temporary)) {
            EXPECT_TRUE(std::filesystem::is_empty(temporary));  // the temporary copy is gone
        }
    }
}

// A RAW file is not written over by the picture developed from it, under its own name or through a
// link: no writer takes it back.
TEST_F(EncoderTest, ARawSourceIsNeverWrittenOver) {
    const std::string raw = folder.file("camera.cr2");
    // DNG bytes under a RAW-style name, plus a symlink with a .jpg name that leads to them.
    const std::vector<uint8_t> bytes = rawtest::makeDng(rawtest::DngOptions{});
    rawtest::writeFile(raw, bytes);
    const std::string link = folder.file("link.jpg");
    ASSERT_EQ(symlink(raw.c_str(), link.c_str()), 0);
    wic::Bitmap pixels = smoothRgba(16, 16);
    ImageBuffer buffer = viewOf(pixels);
    // Writing to the RAW file by name or through the link must fail with a message naming it a RAW
    // file and leave its bytes unchanged.
    for (const std::string& output : {raw, link}) {
        SCOPED_TRACE(output);
        EncodeRequest r = request(buffer, raw, output, "image/jpeg");
        std::string error;
        EXPECT_EQ(encodeImage(r, &error), kEncodeFailed);
        EXPECT_NE(error.find("RAW file"), std::string::npos) << error;
        EXPECT_TRUE(fileBytes(raw) == bytes);
    }
    // Another RAW file's name is no obstacle.
    EncodeRequest other = request(buffer, raw, folder.file("developed.cr2"), "image/jpeg");
    // A new path with the same extension is written normally: the check concerns the source file
    // itself, not the name.
    EXPECT_EQ(encodeImage(other), kEncodeWritten);
}

// The area is written from the buffer in place: every container gives the bytes of a copy of the
// area alone, also for an area in the buffer's last rows and columns (nothing past them is read).
TEST_F(EncoderTest, AnAreaIsWrittenAsACopyOfItWouldBe) {
    wic::Bitmap pixels = opaque(noise(wic::PixelFormat::Rgba32, 40, 30));
    ImageBuffer buffer = viewOf(pixels);  // a block of exactly 30 rows
    wic::Bitmap area;
    // The expected area is copied through a view that starts at row 20 and byte 5 x 4 of the same
    // buffer, 35 x 10 pixels, which ends at the buffer's last column and row.
    ASSERT_TRUE(wic::convertFormat(wic::BitmapRef{pixels.format, 35, 10, pixels.stride, &pixels.pixels[20 * pixels.stride + 5 * 4]},
                                   pixels.format, &area));
    ImageBuffer areaBuffer = viewOf(area);
    for (const char* mime : {"image/jpeg", "image/png", "image/tiff", "image/bmp"}) {
        SCOPED_TRACE(mime);
        EncodeRequest r = request(buffer, "", folder.file("area"), mime);
        r.carryMetadata = false;
        // Fractional crop corners are truncated, so 5.7 and 20.2 select column 5 and row 20, the
        // same area as the copy.
        r.cropX = 5.7f;
        r.cropY = 20.2f;
        r.width = 35;
        r.height = 10;
        ASSERT_EQ(encodeImage(r), kEncodeWritten);
        EncodeRequest alone = request(areaBuffer, "", folder.file("alone"), mime);
        alone.carryMetadata = false;
        ASSERT_EQ(encodeImage(alone), kEncodeWritten);
        // Whole-file equality needs metadata off, so the two outputs can differ only in their
        // pixels.
        EXPECT_EQ(fileBytes(r.outputPath), fileBytes(alone.outputPath));
    }
}

TEST_F(EncoderTest, CropAndResizeTakeTheAskedArea) {
    wic::Bitmap pixels = noise(wic::PixelFormat::Rgba32, 40, 30);
    ImageBuffer buffer = viewOf(pixels);
    EncodeRequest r = request(buffer, "", folder.file("crop.png"), "image/png");
    // The crop corner truncates to (5, 4), and the area is 20 x 10.
    r.cropX = 5.7f;
    r.cropY = 4.2f;
    r.width = 20;
    r.height = 10;
    ASSERT_EQ(encodeImage(r), kEncodeWritten);
    const wic::Frame crop = decoded(r.outputPath);
    ASSERT_EQ(crop.bitmap.width, 20u);
    for (uint32_t y = 0; y < 10; ++y)
        ASSERT_EQ(0, std::memcmp(&crop.bitmap.pixels[y * crop.bitmap.stride], &pixels.pixels[(y + 4) * pixels.stride + 5 * 4], 80));
    r.resize = true;
    // The output size is truncated as well, so 10.9 gives a width of 10.
    r.outputWidth = 10.9f;
    r.outputHeight = 5;
    ASSERT_EQ(encodeImage(r), kEncodeWritten);
    EXPECT_EQ(decoded(r.outputPath).bitmap.width, 10u);
    EXPECT_EQ(decoded(r.outputPath).bitmap.height, 5u);
}

TEST_F(EncoderTest, FailuresAnswerOneAndWriteNothing) {
    wic::Bitmap pixels = smoothRgba(16, 16);
    ImageBuffer buffer = viewOf(pixels);
    ImageBuffer empty;
    // Each case breaks one field of an otherwise valid request. cropX or cropY 1 pushes the
    // 16-pixel area one pixel past the 16-pixel buffer, resize keeps its zero output size, and
    // quality 3 is above 1.
    struct Case { const char* what; std::function<void(EncodeRequest&)> change; } cases[] = {
        {"PSD without an installed encoder", [](EncodeRequest& r) { r.mimeType = "image/photoshop"; }},
        {"no pixels", [&](EncodeRequest& r) { r.buffer = &empty; }},
        {"area past the right edge", [](EncodeRequest& r) { r.cropX = 1; }},
        {"area past the bottom", [](EncodeRequest& r) { r.cropY = 1; }},
        {"negative size", [](EncodeRequest& r) { r.width = -4; }},
        {"resize to nothing", [](EncodeRequest& r) { r.resize = true; }},
        {"JPEG quality out of range", [](EncodeRequest& r) { r.quality = 3; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EncodeRequest r = request(buffer, "", folder.file("never.jpg"), "image/jpeg");
        r.carryMetadata = false;
        c.change(r);
        std::string error;
        EXPECT_EQ(encodeImage(r, &error), kEncodeFailed);
        EXPECT_FALSE(error.empty());
        // A failure must leave no file at the output path.
        EXPECT_FALSE(std::filesystem::exists(r.outputPath));
    }
    // A folder that does not exist makes the write itself fail; only the code is checked.
    EncodeRequest r = request(buffer, "", folder.file("no/such/folder/x.png"), "image/png");
    EXPECT_EQ(encodeImage(r), kEncodeFailed);
}
