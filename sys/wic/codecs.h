// The decoders and encoders of each container, for wic_codec.cpp's dispatch.
#pragma once

#include "sys/wic/wic.h"

#include <cstdio>
#include <cstring>

namespace wic {

// headerOnly: size, resolution and profile only; the bitmap keeps no pixels.
int decodeJpeg(const uint8_t* bytes, size_t size, bool headerOnly, Frame* frame, std::string* error);
int decodePng(const uint8_t* bytes, size_t size, bool headerOnly, Frame* frame, std::string* error);
int decodeTiff(const uint8_t* bytes, size_t size, bool headerOnly, Frame* frame, std::string* error);
int decodeBmp(const uint8_t* bytes, size_t size, bool headerOnly, Frame* frame, std::string* error);
int decodeGif(const uint8_t* bytes, size_t size, bool headerOnly, Frame* frame, std::string* error);
// Into the caller's Rgba32 or Bgra32 block (decodeMemoryInto).
int decodeJpegInto(const uint8_t* bytes, size_t size, PixelFormat format, const PixelAllocator& allocate, Frame* frame,
                   std::string* error);
// The same, reading the file as the decoder goes: first the `headBytes` already taken from it, then
// the rest. `size` is the file's length, 0 when unknown (a pipe).
int decodeJpegFileInto(FILE* file, const uint8_t* head, size_t headBytes, uint64_t size, PixelFormat format,
                       const PixelAllocator& allocate, Frame* frame, std::string* error,
                       RowProgress* progress = nullptr);

// `frame.pixels` is already in the encoder's pixel format (encoderPixelFormat), or for JPEG in one
// that libjpeg reads itself (jpegReadsDirectly).
bool jpegReadsDirectly(PixelFormat format);
int encodeJpeg(const EncodeFrame& frame, float quality, std::vector<uint8_t>* out, std::string* error);
int encodePng(const EncodeFrame& frame, std::vector<uint8_t>* out, std::string* error);
int encodeTiff(const EncodeFrame& frame, int compressionMethod, std::vector<uint8_t>* out, std::string* error);
int encodeBmp(const EncodeFrame& frame, bool v5Header, std::vector<uint8_t>* out, std::string* error);

// 8-bit (or narrower) PNG files, by their first bytes, decode straight into a caller's block.
bool pngStreams(const uint8_t* head, size_t headBytes);
int decodePngFileInto(FILE* file, const uint8_t* head, size_t headBytes, uint64_t size, PixelFormat format,
                      const PixelAllocator& allocate, Frame* frame, std::string* error);

// Streaming encoders of encodeFile: `frame.pixels` as for the memory encoders; `metadata` holds the
// template's blocks in the container's form (see the functions that take them apart below).
struct JpegSegment {
    uint8_t marker;              // 0xE0..0xEF, 0xFE
    std::vector<uint8_t> data;   // without marker and length
};
struct PngChunk {
    char type[4];
    std::vector<uint8_t> data;   // without length, type and CRC
    bool afterPixels;            // stands after the pixel data in the template
};
// The application and comment segments before the frame; false when the bytes are no JPEG.
bool jpegSegmentsOf(const std::vector<uint8_t>& file, std::vector<JpegSegment>* segments);
// The chunks but IHDR, IDAT and IEND; false when the bytes are no whole PNG.
bool pngChunksOf(const std::vector<uint8_t>& file, std::vector<PngChunk>* chunks);
// `segments` null: the encoder writes its own JFIF and profile segments.
int encodeJpegFile(const EncodeFrame& frame, float quality, const std::vector<JpegSegment>* segments, FileSink* sink,
                   std::string* error);
int encodePngFile(const EncodeFrame& frame, const std::vector<PngChunk>* chunks, FileSink* sink, std::string* error);
// Uncompressed TIFF; `metadataTemplate` may be empty.
int encodeTiffFile(const EncodeFrame& frame, const std::vector<uint8_t>& metadataTemplate, FileSink* sink,
                   std::string* error);

// Rows of a frame in an encoder's format, converted a band at a time when the frame's format is
// another; rows are asked in order from the top.
class RowSource {
public:
    RowSource(const BitmapRef& pixels, PixelFormat format);
    // The row's bytes (width x bits per pixel / 8 of them), or null when the conversion fails.
    const uint8_t* row(uint32_t y);
    size_t rowBytes() const { return m_rowBytes; }

private:
    BitmapRef m_pixels;
    PixelFormat m_format;
    size_t m_rowBytes;
    Bitmap m_band;
    uint32_t m_bandStart = 0;
};

// Shared helpers.
int fail(std::string* error, int code, const std::string& text);
// The caller's block for the picture's width x height pixels, `stride` set, from a decoder
// that writes into it; null when there is none: the allocator answered null or threw, or set a
// stride under `minStride`.
uint8_t* callerBlock(const PixelAllocator& allocate, uint32_t width, uint32_t height, uint32_t minStride,
                     uint32_t* stride);
// Little-endian numbers of the files laid out here byte by byte (BMP, the streamed TIFF).
inline uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void put16(std::vector<uint8_t>* out, uint16_t v) {
    out->push_back(uint8_t(v));
    out->push_back(uint8_t(v >> 8));
}
inline void put32(std::vector<uint8_t>* out, uint32_t v) {
    put16(out, uint16_t(v));
    put16(out, uint16_t(v >> 16));
}
// Whether an ICC profile describes CMYK samples (the colour space of its header).
inline bool isCmykProfile(const std::vector<uint8_t>& profile) {
    return profile.size() >= 20 && std::memcmp(&profile[16], "CMYK", 4) == 0;
}
// kWicOk when the size can be decoded, else kWicTooLarge with a reason.
int checkDimensions(uint64_t width, uint64_t height, std::string* error);
// Bounds what a header can make a decoder allocate by what the file could hold: kWicOk when
// `amount` (pixels or bytes of decoded data, as the container counts them) is at most
// perFileByte x fileBytes, the densest packing of the container; else kWicTooLarge with a reason.
int checkFileHolds(uint64_t width, uint64_t height, uint64_t amount, uint64_t perFileByte, size_t fileBytes,
                   std::string* error);

}  // namespace wic
