// Fixtures of the image input and output tests: a scratch folder and picture files made by the
// test, with metadata written through ImageMetadata.
#pragma once

#include "sys/wic/wic.h"
#include "vizoruv/io/image_buffer.h"
#include "vizoruv/io/metadata.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace io_test {

struct ScratchFolder {
    std::string path;
    ScratchFolder() {
        char pattern[] = "/tmp/io-test-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
};

// Random samples (exact round trips show every bit).
inline wic::Bitmap noise(wic::PixelFormat format, uint32_t width, uint32_t height, uint32_t seed = 7) {
    wic::Bitmap b;
    wic::allocateBitmap(&b, format, width, height);
    std::mt19937 random(seed);
    const size_t used = size_t(width) * wic::bitsPerPixel(format) / 8;
    for (uint32_t y = 0; y < height; ++y)
        for (size_t i = 0; i < used; ++i)
            b.pixels[y * b.stride + i] = uint8_t(random());
    return b;
}

// A smooth colour picture (lossy round trips stay close).
inline wic::Bitmap smooth(uint32_t width, uint32_t height) {
    wic::Bitmap b;
    wic::allocateBitmap(&b, wic::PixelFormat::Rgb24, width, height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = &b.pixels[y * b.stride + x * 3];
            p[0] = uint8_t(40 + x * 170 / width);
            p[1] = uint8_t(30 + y * 180 / height);
            p[2] = uint8_t(200 - (x + y) * 150 / (width + height));
        }
    return b;
}

// A buffer that views a bitmap of R, G, B (, A) or B, G, R samples of 8 bits or 16-bit R, G, B (, A):
// the pixels stay the bitmap's.
inline ImageBuffer viewOf(wic::Bitmap& pixels) {
    ImageBuffer b;
    b.pixels = pixels.pixels.data();
    b.size = int32_t(pixels.pixels.size());
    b.bitsPerChannel = uint8_t(wic::bitsPerChannel(pixels.format));
    b.channels = uint8_t(wic::channelCount(pixels.format));
    b.width = int32_t(pixels.width);
    b.height = int32_t(pixels.height);
    b.rowBytes = int32_t(pixels.stride);
    return b;
}

inline std::vector<uint8_t> encodeBytes(wic::Container container, const wic::Bitmap& pixels,
                                        const std::vector<uint8_t>& profile = {}, double dpi = 72) {
    wic::EncodeFrame frame;
    frame.pixels = wic::refOf(pixels);
    frame.iccProfile = profile;
    frame.dpiX = frame.dpiY = dpi;
    wic::PropertyBag options;
    if (container == wic::Container::Jpeg)
        options["ImageQuality"] = 0.95;
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_EQ(wic::encodeMemory(container, frame, options, &bytes, &error), wic::kWicOk) << error;
    return bytes;
}

// Writes a picture file; `edit` (optional) fills its metadata.
inline void writePicture(const std::string& path, wic::Container container, const wic::Bitmap& pixels,
                         const std::function<void(ImageMetadata&)>& edit = {},
                         const std::vector<uint8_t>& profile = {}, double dpi = 72) {
    std::vector<uint8_t> bytes = encodeBytes(container, pixels, profile, dpi);
    if (edit) {
        ImageMetadata metadata;
        std::string error;
        ASSERT_TRUE(metadata.read(bytes.data(), bytes.size(), &error)) << error;
        edit(metadata);
        ASSERT_TRUE(metadata.writeInto(&bytes, &error)) << error;
    }
    ASSERT_EQ(wic::writeFileBytes(path, bytes, nullptr), wic::kWicOk);
}

inline std::vector<uint8_t> fileBytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    wic::readFileBytes(path, &bytes, nullptr);
    return bytes;
}

// Reads the metadata of a file.
inline void readMetadata(const std::string& path, ImageMetadata* metadata) {
    std::vector<uint8_t> bytes = fileBytes(path);
    std::string error;
    ASSERT_TRUE(metadata->read(bytes.data(), bytes.size(), &error)) << error;
}

// An XMP packet as a photo editor writes it after a brush correction: the photographer's facts
// beside a painted-corrections array whose items are structures with arrays of their own.
inline std::string brushCorrectionPacket() {
    return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\""
           " xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:aux=\"http://ns.adobe.com/exif/1.0/aux/\""
           " xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\""
           " xmp:Rating=\"4\" xmp:Label=\"Red\" aux:Lens=\"Keltrix 50mm F1.8\">"
           "<dc:subject><rdf:Bag><rdf:li>harbour</rdf:li><rdf:li>boats</rdf:li></rdf:Bag></dc:subject>"
           "<dc:creator><rdf:Seq><rdf:li>A. Photographer</rdf:li></rdf:Seq></dc:creator>"
           "<dc:rights><rdf:Alt><rdf:li xml:lang=\"x-default\">All rights reserved</rdf:li></rdf:Alt></dc:rights>"
           "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Dawn</rdf:li></rdf:Alt></dc:title>"
           "<crs:PaintBasedCorrections><rdf:Seq><rdf:li><rdf:Description crs:What=\"Correction\""
           " crs:CorrectionAmount=\"1\"><crs:CorrectionMasks><rdf:Seq><rdf:li crs:What=\"Mask/Paint\""
           " crs:MaskValue=\"1\"/></rdf:Seq></crs:CorrectionMasks></rdf:Description></rdf:li></rdf:Seq>"
           "</crs:PaintBasedCorrections></rdf:Description></rdf:RDF></x:xmpmeta>";
}

// The photographer's facts of brushCorrectionPacket, as Exiv2 keys.
inline std::vector<std::string> brushPacketFacts() {
    return {"Xmp.xmp.Rating", "Xmp.xmp.Label", "Xmp.aux.Lens", "Xmp.dc.subject", "Xmp.dc.creator", "Xmp.dc.rights",
            "Xmp.dc.title"};
}

// A packet the XMP toolkit refuses: one property twice (as some editors write Rating both as an
// attribute and as an element), beside facts that must survive.
inline std::string duplicatePropertyPacket() {
    return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\""
           " xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmp:Rating=\"3\">"
           "<xmp:Label>Green</xmp:Label>"
           "<dc:rights><rdf:Alt><rdf:li xml:lang=\"x-default\">Rights kept</rdf:li></rdf:Alt></dc:rights>"
           "</rdf:Description>"
           "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">"
           "<xmp:Rating>3</xmp:Rating></rdf:Description></rdf:RDF></x:xmpmeta>";
}

// A JPEG's bytes with an XMP segment of the standard packet and extended-XMP segments, one per
// chunk as given ({offset, bytes}), all under `guid` with `fullLength`, right after SOI.
inline std::vector<uint8_t> withXmpSegments(std::vector<uint8_t> jpeg, const std::string& standard,
                                            const std::string& guid, uint32_t fullLength,
                                            const std::vector<std::pair<uint32_t, std::string>>& chunks) {
    std::vector<uint8_t> segments;
    auto segment = [&](const std::string& payload) {
        const size_t length = payload.size() + 2;
        segments.insert(segments.end(), {0xFF, 0xE1, uint8_t(length >> 8), uint8_t(length)});
        segments.insert(segments.end(), payload.begin(), payload.end());
    };
    auto bigEndian = [](uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    segment(std::string("http://ns.adobe.com/xap/1.0/", 29) + standard);
    for (const auto& chunk : chunks)
        segment(std::string("http://ns.adobe.com/xmp/extension/", 35) + guid + bigEndian(fullLength) +
                bigEndian(chunk.first) + chunk.second);
    jpeg.insert(jpeg.begin() + 2, segments.begin(), segments.end());
    return jpeg;
}

// Collects the metadata notes while it lives.
struct NoteCollector {
    static std::vector<std::string>& notes() {
        static std::vector<std::string> collected;
        return collected;
    }
    NoteCollector() {
        notes().clear();
        setMetadataNoteSink([](const char* text) { notes().push_back(text); });
    }
    ~NoteCollector() { setMetadataNoteSink(nullptr); }
};

}  // namespace io_test
