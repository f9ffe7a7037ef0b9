// PNG frames through libpng: decoding with palettes, low bit depths and transparency expanded,
// 16-bit samples turned little-endian; encoding from grey, RGB and RGBA of 8 or 16 bits.
#include "sys/wic/codecs.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>

#include <png.h>

namespace wic {
namespace {

struct PngContext {
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    size_t offset = 0;
    std::vector<uint8_t>* out = nullptr;
    std::string message;
};

void onPngError(png_structp png, png_const_charp message) {
    auto* context = static_cast<PngContext*>(png_get_error_ptr(png));
    context->message = message ? message : "unknown error";
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

void readFromMemory(png_structp png, png_bytep target, png_size_t length) {
    auto* context = static_cast<PngContext*>(png_get_io_ptr(png));
    if (context->size - context->offset < length)
        png_error(png, "the file ends early");
    std::memcpy(target, context->bytes + context->offset, length);
    context->offset += length;
}

void writeToMemory(png_structp png, png_bytep data, png_size_t length) {
    auto* context = static_cast<PngContext*>(png_get_io_ptr(png));
    context->out->insert(context->out->end(), data, data + length);
}

void flushMemory(png_structp) {}

constexpr double kInchesPerMetre = 39.3700787;
constexpr uint64_t kDeflateMaxRatio = 1032;  // decoded bytes per deflate byte, at most
// Encoder settings, chosen by measuring a 5 MP photograph (RGBA): libpng's defaults (deflate level 6,
// a filter chosen row by row) gave 6.6 MB in 12.7 s; level 2 with the "up" filter on every row
// 7.4 MB (+12 %) in 2.1 s. "Up" gave the smallest file at every level; no filter gave +50 %.
constexpr int kPngDeflateLevel = 2;
constexpr int kPngFilters = PNG_FILTER_UP;

// The ICC profile and the resolution (both come before the pixel data).
void readPngExtras(png_structp png, png_infop info, Frame* frame) {
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileLength = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &profileLength) && profile)
        frame->iccProfile.assign(profile, profile + profileLength);
    png_uint_32 resX = 0, resY = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &resX, &resY, &unit) && unit == PNG_RESOLUTION_METER) {
        frame->dpiX = resX / kInchesPerMetre;
        frame->dpiY = resY / kInchesPerMetre;
    }
}

}  // namespace

namespace {

enum class PngRead { Header, Pixels, PixelsInto };

// A file read as the decoder asks, after the first bytes already taken from it.
struct PngFileSource {
    FILE* file;
    const uint8_t* head;
    size_t headBytes;
    PngContext context;
};

void readFromFile(png_structp png, png_bytep target, png_size_t length) {
    auto* source = static_cast<PngFileSource*>(png_get_io_ptr(png));
    const size_t fromHead = std::min<size_t>(length, source->headBytes);
    std::memcpy(target, source->head, fromHead);
    source->head += fromHead;
    source->headBytes -= fromHead;
    if (fromHead < length && std::fread(target + fromHead, 1, length - fromHead, source->file) != length - fromHead)
        png_error(png, "the file ends early");
}

// kWicOk when the picture's size can be decoded and the file can hold it (the rows as stored, a
// filter byte each, come out of deflate, which expands at most 1032:1), and when PixelsInto can
// write its samples; else the code with a reason. `size` is the file's length, 0 when unknown.
int checkPngSize(png_structp png, png_infop info, uint64_t size, PngRead mode, std::string* error) {
    const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    const int depth = png_get_bit_depth(png, info);
    const uint64_t storedRowBytes = (uint64_t(width) * png_get_channels(png, info) * depth + 7) / 8 + 1;
    int code = checkDimensions(width, height, error);
    if (code == kWicOk && (size > 0 || mode != PngRead::PixelsInto))
        code = checkFileHolds(width, height, storedRowBytes * height, kDeflateMaxRatio, size_t(size), error);
    if (code == kWicOk && mode == PngRead::PixelsInto && depth > 8)
        code = fail(error, kWicUnsupported, "16-bit PNG samples are not decoded into 8-bit pixels");
    return code;
}

// What the file's samples are, before libpng expands them.
struct PngSamples {
    bool grey;   // grey, with or without alpha
    bool alpha;  // an alpha channel, or transparency (tRNS) that becomes one
};

// Asks libpng for the samples decodePng gives (palettes, low depths and transparency expanded,
// grey with alpha as colour, 16-bit samples little-endian) or, with PixelsInto, for `format`.
PngSamples setPngTransforms(png_structp png, png_infop info, PngRead mode, PixelFormat format) {
    const int colourType = png_get_color_type(png, info), depth = png_get_bit_depth(png, info);
    const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    const PngSamples samples = {colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA,
                                transparency || (colourType & PNG_COLOR_MASK_ALPHA) != 0};
    if (colourType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (transparency)
        png_set_tRNS_to_alpha(png);
    // Grey with alpha becomes colour; plain grey stays grey in the file's own format.
    if (samples.grey && (samples.alpha || mode == PngRead::PixelsInto))
        png_set_gray_to_rgb(png);
    if (mode == PngRead::PixelsInto && !samples.alpha)
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    if (mode == PngRead::PixelsInto && format == PixelFormat::Bgra32)
        png_set_bgr(png);
    if (depth == 16)
        png_set_swap(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return samples;
}

// The block the rows are decoded into: with PixelsInto the caller's (the frame then gets the
// format decodePng would give, without pixels), else the frame's own bitmap in the decoded layout.
// Answers kWicOk, or the code with a reason.
int pngPixelBlock(png_structp png, png_infop info, PngRead mode, PngSamples samples, const PixelAllocator* allocate,
                  Frame* frame, uint8_t** pixels, uint32_t* stride, std::string* error) {
    const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    if (mode == PngRead::PixelsInto) {
        frame->bitmap.format = samples.alpha ? PixelFormat::Rgba32
                               : samples.grey ? PixelFormat::Gray8 : PixelFormat::Rgb24;
        frame->bitmap.width = width;
        frame->bitmap.height = height;
        *pixels = callerBlock(*allocate, width, height, width * 4u, stride);
        if (!*pixels || png_get_rowbytes(png, info) != size_t(width) * 4)
            return fail(error, kWicTooLarge, "no memory for the picture");
        return kWicOk;
    }
    const int channels = png_get_channels(png, info);
    const bool wide = png_get_bit_depth(png, info) == 16;
    PixelFormat own = PixelFormat::Unknown;
    switch (channels) {
    case 1: own = wide ? PixelFormat::Gray16 : PixelFormat::Gray8; break;
    case 3: own = wide ? PixelFormat::Rgb48 : PixelFormat::Rgb24; break;
    case 4: own = wide ? PixelFormat::Rgba64 : PixelFormat::Rgba32; break;
    default: return fail(error, kWicUnsupported, "PNG layout with " + std::to_string(channels) + " channels");
    }
    allocateBitmap(&frame->bitmap, own, width, height);
    *pixels = frame->bitmap.pixels.data();
    *stride = frame->bitmap.stride;
    return kWicOk;
}

// Reads the header, and with Pixels the frame in its own format, with PixelsInto (8-bit samples
// only) the frame in `format` (Rgba32 or Bgra32) into the caller's block. The bytes come through
// `read` from `io`; `size` is the file's length, 0 when unknown (a pipe).
int readPng(png_rw_ptr read, void* io, PngContext* context, uint64_t size, PngRead mode, PixelFormat format,
            const PixelAllocator* allocate, Frame* frame, std::string* error) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, context, onPngError, onPngWarning);
    if (!png)
        return fail(error, kWicBadData, "PNG decoder could not start");
    png_infop info = png_create_info_struct(png);
    Frame result;
    std::vector<png_bytep> rows;
    // A failure found here rather than by libpng leaves through libpng's jump with its code.
    volatile int code = kWicOk;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        if (code != kWicOk)
            return code;
        return fail(error, kWicBadData, "corrupt or truncated PNG data: " + context->message);
    }
    png_set_read_fn(png, io, read);
    png_read_info(png, info);
    code = checkPngSize(png, info, size, mode, error);
    if (code != kWicOk)
        png_longjmp(png, 1);
    result.container = Container::Png;
    if (mode != PngRead::Header) {
        const PngSamples samples = setPngTransforms(png, info, mode, format);
        uint8_t* pixels = nullptr;
        uint32_t stride = 0;
        code = pngPixelBlock(png, info, mode, samples, allocate, &result, &pixels, &stride, error);
        if (code != kWicOk)
            png_longjmp(png, 1);
        rows.resize(png_get_image_height(png, info));
        for (size_t y = 0; y < rows.size(); ++y)
            rows[y] = pixels + y * stride;
        png_read_image(png, rows.data());
        png_read_end(png, nullptr);
    } else {
        result.bitmap.width = png_get_image_width(png, info);
        result.bitmap.height = png_get_image_height(png, info);
    }
    readPngExtras(png, info, &result);
    png_destroy_read_struct(&png, &info, nullptr);
    *frame = std::move(result);
    return kWicOk;
}

}  // namespace

int decodePng(const uint8_t* bytes, size_t size, bool headerOnly, Frame* frame, std::string* error) {
    PngContext context;
    context.bytes = bytes;
    context.size = size;
    return readPng(readFromMemory, &context, &context, size, headerOnly ? PngRead::Header : PngRead::Pixels,
                   PixelFormat::Unknown, nullptr, frame, error);
}

// Writes the frame through `write`: rows as they are encoded; `chunks` (may be null) replace the
// profile and resolution chunks made from the frame.
static int writePng(png_rw_ptr write, void* io, PngContext* context, const EncodeFrame& frame,
             const std::vector<PngChunk>* chunks, std::string* error);

int encodePng(const EncodeFrame& frame, std::vector<uint8_t>* out, std::string* error) {
    const int channels = channelCount(frame.pixels.format);
    if (channels != 1 && channels != 3 && channels != 4)
        return fail(error, kWicBadArgument, "PNG encoder: no pixels");
    std::vector<uint8_t> bytes;
    PngContext context;
    context.out = &bytes;
    const int code = writePng(writeToMemory, &context, &context, frame, nullptr, error);
    if (code == kWicOk)
        *out = std::move(bytes);
    return code;
}

}  // namespace wic

namespace wic {
namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

void writeToSink(png_structp png, png_bytep data, png_size_t length) {
    static_cast<FileSink*>(png_get_io_ptr(png))->write(data, length);  // a failure shows at commit
}

}  // namespace

bool pngChunksOf(const std::vector<uint8_t>& file, std::vector<PngChunk>* chunks) {
    chunks->clear();
    if (file.size() < 8 || std::memcmp(file.data(), kPngSignature, 8) != 0)
        return false;
    bool pixelsSeen = false;
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t length = be32(&file[at]);
        if (length > file.size() - at - 12)
            return false;
        const char* type = reinterpret_cast<const char*>(&file[at + 4]);
        if (std::memcmp(type, "IEND", 4) == 0)
            return true;
        if (std::memcmp(type, "IDAT", 4) == 0) {
            pixelsSeen = true;
        } else if (std::memcmp(type, "IHDR", 4) != 0) {
            PngChunk chunk;
            std::memcpy(chunk.type, type, 4);
            chunk.data.assign(file.begin() + long(at) + 8, file.begin() + long(at) + 8 + length);
            chunk.afterPixels = pixelsSeen;
            chunks->push_back(std::move(chunk));
        }
        at += 12 + size_t(length);
    }
    return false;
}

static int writePng(png_rw_ptr write, void* io, PngContext* context, const EncodeFrame& frame,
             const std::vector<PngChunk>* chunks, std::string* error) {
    const BitmapRef& pixels = frame.pixels;
    const PixelFormat format = encoderPixelFormat(Container::Png, pixels.format, {});
    const int channels = channelCount(format);
    const int colourType = channels == 1 ? PNG_COLOR_TYPE_GRAY
                           : channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA;
    const int depth = bitsPerChannel(format);
    RowSource rows(pixels, format);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, context, onPngError, onPngWarning);
    if (!png)
        return fail(error, kWicWriteFailed, "PNG encoder could not start");
    png_infop info = png_create_info_struct(png);
    volatile int code = kWicWriteFailed;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return fail(error, code, code == kWicBadArgument ? std::string("cannot convert the pixels for the encoder")
                                                          : "PNG encoder: " + context->message);
    }
    png_set_write_fn(png, io, write, flushMemory);
    png_set_compression_level(png, kPngDeflateLevel);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, kPngFilters);
    png_set_IHDR(png, info, pixels.width, pixels.height, depth, colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!chunks) {
        if (!frame.iccProfile.empty())
            png_set_iCCP(png, info, "ICC Profile", PNG_COMPRESSION_TYPE_BASE, frame.iccProfile.data(),
                         png_uint_32(frame.iccProfile.size()));
        png_set_pHYs(png, info, png_uint_32(std::lround(frame.dpiX * kInchesPerMetre)),
                     png_uint_32(std::lround(frame.dpiY * kInchesPerMetre)), PNG_RESOLUTION_METER);
    }
    png_write_info(png, info);
    auto writeChunks = [&](bool afterPixels) {
        if (chunks)
            for (const PngChunk& chunk : *chunks)
                if (chunk.afterPixels == afterPixels)
                    png_write_chunk(png, reinterpret_cast<png_const_bytep>(chunk.type), chunk.data.data(),
                                    chunk.data.size());
    };
    writeChunks(false);
    if (depth == 16)
        png_set_swap(png);
    for (uint32_t y = 0; y < pixels.height; ++y) {
        const uint8_t* row = rows.row(y);
        if (!row) {
            code = kWicBadArgument;
            png_error(png, "conversion");
        }
        png_write_row(png, const_cast<png_bytep>(row));
    }
    writeChunks(true);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return kWicOk;
}

int encodePngFile(const EncodeFrame& frame, const std::vector<PngChunk>* chunks, FileSink* sink, std::string* error) {
    PngContext context;
    return writePng(writeToSink, sink, &context, frame, chunks, error);
}

}  // namespace wic

namespace wic {

bool pngStreams(const uint8_t* head, size_t headBytes) {
    // IHDR comes first: its bit depth is byte 24 of the file.
    return headBytes >= 26 && std::memcmp(head, kPngSignature, 8) == 0 && std::memcmp(head + 12, "IHDR", 4) == 0 &&
           head[24] <= 8;
}

int decodePngFileInto(FILE* file, const uint8_t* head, size_t headBytes, uint64_t size, PixelFormat format,
                      const PixelAllocator& allocate, Frame* frame, std::string* error) {
    PngFileSource source{file, head, headBytes, {}};
    return readPng(readFromFile, &source, &source.context, size, PngRead::PixelsInto, format, &allocate, frame,
                   error);
}

}  // namespace wic
