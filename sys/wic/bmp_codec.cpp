// BMP frames, our own reader and writer. Reads the core (12-byte) and the 40- to 124-byte headers,
// 1-, 4- and 8-bit palettes, 16-, 24- and 32-bit pixels with or without bit fields, bottom-up and
// top-down rows; run-length compression is refused. Writes 24-bit, 32-bit and (with the 124-byte
// header) 32-bit frames with alpha.
#include "sys/wic/codecs.h"

#include <cmath>
#include <cstring>

namespace wic {
namespace {

enum : uint32_t { kBiRgb = 0, kBiBitfields = 3, kBiAlphaBitfields = 6 };
constexpr double kInchesPerMetre = 39.3700787;


// One channel of a bit-field pixel widened to 8 bits.
struct BitField {
    uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
    explicit BitField(uint32_t m = 0) : mask(m) {
        if (!m)
            return;
        while (!((m >> shift) & 1))
            ++shift;
        while (bits + shift < 32 && ((m >> (shift + bits)) & 1))
            ++bits;
    }
    uint8_t extract(uint32_t pixel) const {
        if (!mask)
            return 0;
        uint32_t value = (pixel & mask) >> shift;
        uint32_t top = (bits >= 32) ? 0xFFFFFFFFu : ((1u << bits) - 1);
        return uint8_t((value * 255 + top / 2) / top);
    }
};

// What a BMP's file and information headers say of its pixels.
struct BmpHeader {
    uint32_t pixelOffset = 0;       // of the first stored row, from the file's start
    uint32_t headerSize = 0;        // of the information header: 12 (core) or 40 to 124
    int64_t width = 0;              // pixels
    int64_t height = 0;             // pixels, positive; topDown gives the row order
    bool topDown = false;           // the first stored row is the top one
    uint32_t bpp = 0;               // bits per stored pixel: 1, 4, 8, 16, 24 or 32
    uint32_t compression = kBiRgb;  // kBiRgb, kBiBitfields or kBiAlphaBitfields
    uint32_t coloursUsed = 0;       // palette entries; 0 = as many as bpp can index
    int32_t ppmX = 0;               // pixels per metre; 0 or less when not given
    int32_t ppmY = 0;
};

// Reads the file and information headers and refuses what this reader cannot decode. Answers
// kWicOk, or the code with a reason.
int readBmpHeader(const uint8_t* bytes, size_t size, BmpHeader* header, std::string* error) {
    if (size < 26 || bytes[0] != 'B' || bytes[1] != 'M')
        return fail(error, kWicBadData, "truncated BMP header");
    header->pixelOffset = le32(bytes + 10);
    header->headerSize = le32(bytes + 14);
    if (header->headerSize != 12 && (header->headerSize < 40 || header->headerSize > 124))
        return fail(error, kWicUnsupported, "BMP header of " + std::to_string(header->headerSize) + " bytes");
    if (size < 14 + size_t(header->headerSize))
        return fail(error, kWicBadData, "truncated BMP header");
    const uint8_t* h = bytes + 14;
    if (header->headerSize == 12) {
        header->width = le16(h + 4);
        header->height = le16(h + 6);
        header->bpp = le16(h + 10);
    } else {
        header->width = int32_t(le32(h + 4));
        header->height = int32_t(le32(h + 8));
        header->bpp = le16(h + 14);
        header->compression = le32(h + 16);
        header->ppmX = int32_t(le32(h + 24));
        header->ppmY = int32_t(le32(h + 28));
        header->coloursUsed = le32(h + 32);
    }
    header->topDown = header->height < 0;
    if (header->topDown)
        header->height = -header->height;
    const int code = checkDimensions(header->width < 0 ? 0 : uint64_t(header->width), uint64_t(header->height), error);
    if (code != kWicOk)
        return code;
    const uint32_t compression = header->compression;
    if (compression != kBiRgb && compression != kBiBitfields && compression != kBiAlphaBitfields)
        return fail(error, kWicUnsupported,
                    "BMP compression " + std::to_string(compression) +
                        (compression == 1 || compression == 2 ? " (run-length)" : "") + " is not supported");
    const uint32_t bpp = header->bpp;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return fail(error, kWicUnsupported, "BMP with " + std::to_string(bpp) + " bits per pixel");
    return kWicOk;
}

// How stored pixels of 8 bits or fewer (palette indices) or of 16 and 32 bits (bit fields) become
// the frame's.
struct BmpColours {
    BitField red, green, blue, alpha;
    bool fields = false;           // the pixels are read through the bit fields
    std::vector<uint8_t> palette;  // B, G, R per entry, 256 entries; empty above 8 bits
};

// Reads the bit fields (in the header from 52 bytes on, else right after a 40-byte header; 16-bit
// pixels without them are 5-5-5) and the palette. Answers kWicOk, or kWicBadData with a reason.
int readBmpColours(const uint8_t* bytes, size_t size, const BmpHeader& header, BmpColours* colours,
                   std::string* error) {
    colours->fields = header.compression == kBiBitfields || header.compression == kBiAlphaBitfields;
    if (colours->fields) {
        const size_t fieldsAt = 14 + 40;
        const size_t count = header.compression == kBiAlphaBitfields ? 4 : 3;
        if (size < fieldsAt + 4 * count)
            return fail(error, kWicBadData, "truncated BMP bit fields");
        colours->red = BitField(le32(bytes + fieldsAt));
        colours->green = BitField(le32(bytes + fieldsAt + 4));
        colours->blue = BitField(le32(bytes + fieldsAt + 8));
        if (count == 4 || header.headerSize >= 56)
            colours->alpha = BitField(le32(bytes + fieldsAt + 12));
    } else if (header.bpp == 16) {
        colours->red = BitField(0x7C00);
        colours->green = BitField(0x03E0);
        colours->blue = BitField(0x001F);
        colours->fields = true;
    }
    if (header.bpp > 8)
        return kWicOk;
    const size_t entrySize = header.headerSize == 12 ? 3 : 4;
    const size_t entries = header.coloursUsed ? header.coloursUsed : (size_t(1) << header.bpp);
    if (entries > 256)
        return fail(error, kWicBadData, "BMP palette of " + std::to_string(entries) + " colours");
    const size_t paletteAt = 14 + size_t(header.headerSize) + (colours->fields ? 12 : 0);
    if (size < paletteAt + entries * entrySize)
        return fail(error, kWicBadData, "truncated BMP palette");
    colours->palette.assign(256 * 3, 0);
    for (size_t i = 0; i < entries; ++i)
        std::memcpy(&colours->palette[i * 3], bytes + paletteAt + i * entrySize, 3);
    return kWicOk;
}

// One stored row of palette indices or bit-field pixels into a row of the frame's `format`.
void decodeBmpRow(const uint8_t* in, int64_t width, uint32_t bpp, const BmpColours& colours, PixelFormat format,
                  uint8_t* out) {
    if (bpp <= 8) {
        for (int64_t x = 0; x < width; ++x) {
            const uint32_t bit = uint32_t(x) * bpp;
            const uint8_t index = uint8_t((in[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1));
            std::memcpy(out + x * 3, &colours.palette[index * 3u], 3);
        }
        return;
    }
    for (int64_t x = 0; x < width; ++x) {
        const uint32_t pixel = bpp == 16 ? le16(in + x * 2) : le32(in + x * 4);
        uint8_t* target = out + x * bitsPerPixel(format) / 8;
        target[0] = colours.blue.extract(pixel);
        target[1] = colours.green.extract(pixel);
        target[2] = colours.red.extract(pixel);
        if (format == PixelFormat::Bgra32)
            target[3] = colours.alpha.extract(pixel);
    }
}

}  // namespace

int decodeBmp(const uint8_t* bytes, size_t size, bool headerOnly, Frame* frame, std::string* error) {
    BmpHeader header;
    int code = readBmpHeader(bytes, size, &header, error);
    if (code != kWicOk)
        return code;
    BmpColours colours;
    code = readBmpColours(bytes, size, header, &colours, error);
    if (code != kWicOk)
        return code;
    const uint64_t rowBytes = ((uint64_t(header.width) * header.bpp + 31) / 32) * 4;
    if (header.pixelOffset > size || (size - header.pixelOffset) / rowBytes < uint64_t(header.height))
        return fail(error, kWicBadData, "truncated BMP pixel data");

    // 32-bit pixels in the usual byte order are taken as they are stored.
    const BitField& alpha = colours.alpha;
    const bool standard32 = header.bpp == 32 && (!colours.fields || (colours.red.mask == 0x00FF0000 &&
                                                                     colours.green.mask == 0x0000FF00 &&
                                                                     colours.blue.mask == 0x000000FF));
    PixelFormat format = PixelFormat::Bgr24;
    if (header.bpp == 32)
        format = alpha.mask ? PixelFormat::Bgra32 : standard32 ? PixelFormat::Bgr32 : PixelFormat::Bgr24;
    Frame result;
    if (header.ppmX > 0 && header.ppmY > 0) {
        result.dpiX = header.ppmX / kInchesPerMetre;
        result.dpiY = header.ppmY / kInchesPerMetre;
    }
    result.container = Container::Bmp;
    if (headerOnly) {
        result.bitmap.width = uint32_t(header.width);
        result.bitmap.height = uint32_t(header.height);
        *frame = std::move(result);
        return kWicOk;
    }
    allocateBitmap(&result.bitmap, format, uint32_t(header.width), uint32_t(header.height));
    const bool asStored =
        header.bpp == 24 || (standard32 && (format == PixelFormat::Bgr32 || alpha.mask == 0xFF000000));
    for (int64_t y = 0; y < header.height; ++y) {
        const int64_t storedRow = header.topDown ? y : header.height - 1 - y;
        const uint8_t* in = bytes + header.pixelOffset + rowBytes * uint64_t(storedRow);
        uint8_t* out = &result.bitmap.pixels[size_t(y) * result.bitmap.stride];
        if (asStored)
            std::memcpy(out, in, size_t(header.width) * (header.bpp / 8));
        else
            decodeBmpRow(in, header.width, header.bpp, colours, format, out);
    }
    *frame = std::move(result);
    return kWicOk;
}

int encodeBmp(const EncodeFrame& frame, bool v5Header, std::vector<uint8_t>* out, std::string* error) {
    const BitmapRef& pixels = frame.pixels;
    const int bpp = bitsPerPixel(pixels.format);
    if (pixels.format != PixelFormat::Bgr24 && pixels.format != PixelFormat::Bgr32 &&
        pixels.format != PixelFormat::Bgra32)
        return fail(error, kWicBadArgument, std::string("BMP encoder cannot write ") + formatName(pixels.format));
    const bool withAlpha = pixels.format == PixelFormat::Bgra32 && v5Header;
    const uint32_t headerSize = withAlpha ? 124 : 40;
    const uint64_t rowBytes = ((uint64_t(pixels.width) * bpp + 31) / 32) * 4;
    const uint64_t imageSize = rowBytes * pixels.height;
    if (imageSize + 14 + headerSize > 0xFFFFFFFFull)
        return fail(error, kWicTooLarge, "image too large for BMP");
    std::vector<uint8_t> bytes;
    bytes.reserve(size_t(imageSize) + 14 + headerSize);
    bytes.push_back('B');
    bytes.push_back('M');
    put32(&bytes, uint32_t(14 + headerSize + imageSize));
    put32(&bytes, 0);
    put32(&bytes, 14 + headerSize);
    put32(&bytes, headerSize);
    put32(&bytes, pixels.width);
    put32(&bytes, pixels.height);  // bottom-up
    put16(&bytes, 1);
    put16(&bytes, uint16_t(bpp));
    put32(&bytes, withAlpha ? kBiBitfields : kBiRgb);
    put32(&bytes, uint32_t(imageSize));
    put32(&bytes, uint32_t(std::lround(frame.dpiX * kInchesPerMetre)));
    put32(&bytes, uint32_t(std::lround(frame.dpiY * kInchesPerMetre)));
    put32(&bytes, 0);
    put32(&bytes, 0);
    if (withAlpha) {
        put32(&bytes, 0x00FF0000);  // red, green, blue and alpha masks
        put32(&bytes, 0x0000FF00);
        put32(&bytes, 0x000000FF);
        put32(&bytes, 0xFF000000);
        put32(&bytes, 0x73524742);  // colour space 'sRGB'
        bytes.insert(bytes.end(), 36 + 12, 0);  // end points and gamma: unused with sRGB
        put32(&bytes, 4);           // intent: images (perceptual)
        put32(&bytes, 0);           // profile data, profile size, reserved
        put32(&bytes, 0);
        put32(&bytes, 0);
    }
    for (uint32_t i = 0; i < pixels.height; ++i) {
        const uint8_t* row = pixels.pixels + size_t(pixels.height - 1 - i) * pixels.stride;
        bytes.insert(bytes.end(), row, row + size_t(pixels.width) * (bpp / 8));
        bytes.insert(bytes.end(), size_t(rowBytes - uint64_t(pixels.width) * (bpp / 8)), 0);
    }
    *out = std::move(bytes);
    return kWicOk;
}

}  // namespace wic
