// JPEG frames through libjpeg: decoding to Bgr24 or Gray8, or straight into a caller's Rgba32 or
// Bgra32 block, with the ICC profile of the APP2 segments and the JFIF density; encoding from
// Gray8 and the 8-bit colour formats that libjpeg reads itself.
#include "sys/wic/codecs.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <jpeglib.h>
#include <jerror.h>

namespace wic {
namespace {

struct ErrorManager {
    jpeg_error_mgr base;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool dataDamaged;  // a warning that the data is truncated or corrupt
};

void onError(j_common_ptr info) {
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    manager->base.format_message(info, manager->message);
    longjmp(manager->jump, 1);
}

void onMessage(j_common_ptr info, int level) {
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    if (level >= 0 || manager->dataDamaged)
        return;
    // Stray bytes between segments and a malformed profile segment (read as no profile) are
    // harmless; every other warning means damaged pixel data.
    if (manager->base.msg_code == JWRN_EXTRANEOUS_DATA || manager->base.msg_code == JWRN_BOGUS_ICC)
        return;
    manager->base.format_message(info, manager->message);
    manager->dataDamaged = true;
}

constexpr uint64_t kJpegMaxPixelsPerByte = 64 * 16 * 8;
// Each progressive scan runs over the whole picture again: a file of many small scans would take
// time far beyond its size. Real files have a few dozen at most.
constexpr int kJpegMaxScans = 500;

// Progress monitor of the decoder: stops a file past kJpegMaxScans scans.
void limitScans(j_common_ptr info) {
    if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number <= kJpegMaxScans)
        return;
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    std::snprintf(manager->message, sizeof manager->message, "more than %d scans", kJpegMaxScans);
    manager->base.msg_code = 0;
    longjmp(manager->jump, 1);
}

void installErrorManager(ErrorManager* manager) {
    jpeg_std_error(&manager->base);
    manager->base.error_exit = onError;
    manager->base.emit_message = onMessage;
    manager->message[0] = 0;
    manager->dataDamaged = false;
}

double densityToDpi(int unit, int density) {
    if (unit == 1)
        return density;
    if (unit == 2)
        return density * 2.54;
    return 0;
}

// Adobe CMYK / YCCK frames come out inverted; turned into colour by the naive formula, written as
// B, G, R (3 bytes a pixel) or as R, G, B, A or B, G, R, A with an opaque alpha (4 bytes).
void cmykRowToColour(const uint8_t* cmyk, uint32_t width, bool inverted, int pixelBytes, bool redFirst,
                     uint8_t* out) {
    const int red = redFirst ? 0 : 2, blue = redFirst ? 2 : 0;
    for (uint32_t x = 0; x < width; ++x, cmyk += 4, out += pixelBytes) {
        int c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        out[blue] = uint8_t(y * k / 255);
        out[1] = uint8_t(m * k / 255);
        out[red] = uint8_t(c * k / 255);
        if (pixelBytes == 4)
            out[3] = 255;
    }
}

// The compressor's picture, colour space, quality and JFIF density for 8-bit pixels of `format`.
void setUpCompression(jpeg_compress_struct* info, uint32_t width, uint32_t height, PixelFormat format,
                      const EncodeFrame& frame, float quality, bool jfif) {
    info->image_width = width;
    info->image_height = height;
    switch (format) {
    case PixelFormat::Gray8: info->in_color_space = JCS_GRAYSCALE; break;
    case PixelFormat::Rgb24: info->in_color_space = JCS_EXT_RGB; break;
    case PixelFormat::Bgr32:
    case PixelFormat::Bgra32: info->in_color_space = JCS_EXT_BGRX; break;  // the fourth byte is not read
    case PixelFormat::Rgba32: info->in_color_space = JCS_EXT_RGBX; break;
    default: info->in_color_space = JCS_EXT_BGR; break;
    }
    info->input_components = bitsPerPixel(format) / 8;
    jpeg_set_defaults(info);
    const int percent = int(std::lround(quality * 100.0f));
    jpeg_set_quality(info, percent < 1 ? 1 : percent > 100 ? 100 : percent, TRUE);
    info->write_JFIF_header = jfif ? TRUE : FALSE;
    info->density_unit = 1;
    info->X_density = uint16_t(std::lround(std::min(std::max(frame.dpiX, 1.0), 65535.0)));
    info->Y_density = uint16_t(std::lround(std::min(std::max(frame.dpiY, 1.0), 65535.0)));
}

// What readJpeg reads: the header alone, the frame in its own format (Bgr24, Gray8 or Cmyk32), or
// the frame in the caller's format (Rgba32 or Bgra32) into the caller's block.
enum class JpegRead { Header, Pixels, PixelsInto };

// A source that reads a file as the decoder asks, after the first bytes that were already taken
// from it (a pipe cannot go back for them).
struct FileSource {
    jpeg_source_mgr base;
    FILE* file;
    const uint8_t* head;
    size_t headBytes;
    JOCTET buffer[65536];
};

void startFile(j_decompress_ptr) {}

boolean fillFromFile(j_decompress_ptr info) {
    auto* source = reinterpret_cast<FileSource*>(info->src);
    size_t count;
    if (source->headBytes > 0) {
        count = source->headBytes;
        std::memcpy(source->buffer, source->head, count);
        source->headBytes = 0;
    } else {
        count = std::fread(source->buffer, 1, sizeof source->buffer, source->file);
    }
    if (count == 0) {  // the file ends early: an end marker closes it, as libjpeg's own sources do
        WARNMS(info, JWRN_JPEG_EOF);
        source->buffer[0] = 0xFF;
        source->buffer[1] = JPEG_EOI;
        count = 2;
    }
    source->base.next_input_byte = source->buffer;
    source->base.bytes_in_buffer = count;
    return TRUE;
}

void skipInFile(j_decompress_ptr info, long count) {
    auto* source = reinterpret_cast<FileSource*>(info->src);
    while (count > long(source->base.bytes_in_buffer)) {
        count -= long(source->base.bytes_in_buffer);
        fillFromFile(info);
    }
    if (count > 0) {
        source->base.next_input_byte += count;
        source->base.bytes_in_buffer -= size_t(count);
    }
}

void endFile(j_decompress_ptr) {}

// Points the decompressor at the bytes in memory or, when `file` is given, at the file source.
void setJpegSource(jpeg_decompress_struct* info, const uint8_t* bytes, size_t size, FileSource* file) {
    if (!file) {
        jpeg_mem_src(info, bytes, static_cast<unsigned long>(size));
        return;
    }
    file->base.init_source = startFile;
    file->base.fill_input_buffer = fillFromFile;
    file->base.skip_input_data = skipInFile;
    file->base.resync_to_restart = jpeg_resync_to_restart;
    file->base.term_source = endFile;
    file->base.bytes_in_buffer = 0;
    file->base.next_input_byte = nullptr;
    info->src = &file->base;
}

// kWicOk when the header's size can be decoded and a file of `size` bytes can hold it (unknown
// for a file source of size 0), else the code with a reason.
int checkJpegSize(const jpeg_decompress_struct& info, size_t size, bool fromFile, std::string* error) {
    // Every 8 x 8 block of a component takes at least one bit; a component may cover 1/16 of the
    // picture, so a file holds at most 64 x 16 x 8 pixels per byte.
    int code = checkDimensions(info.image_width, info.image_height, error);
    if (code == kWicOk && (size > 0 || !fromFile))
        code = checkFileHolds(info.image_width, info.image_height, uint64_t(info.image_width) * info.image_height,
                              kJpegMaxPixelsPerByte, size, error);
    return code;
}

// How the decoded samples become the target's rows.
struct JpegRows {
    bool toColour;    // CMYK samples become colour by the plain formula
    bool inkSamples;  // CMYK samples stay ink, for a transform through the frame's CMYK profile
    bool redFirst;    // colour written as R, G, B (, A) rather than B, G, R (, A)
    int pixelBytes;   // of the target's pixels: 3, or 4 with an opaque alpha
};

// Reads the rows into the target, until the last or until libjpeg warns of damaged data; tells
// `rowsDone` (may be null) of the rows finished, in groups of 16. `cmykRow` holds one row of
// CMYK samples on their way to colour.
void readJpegRows(jpeg_decompress_struct* info, const ErrorManager& manager, const JpegRows& how, uint8_t* pixels,
                  uint32_t stride, std::vector<uint8_t>* cmykRow, RowProgress* rowsDone) {
    if (how.toColour)
        cmykRow->resize(size_t(info->output_width) * 4);
    while (info->output_scanline < info->output_height) {
        uint8_t* row = pixels + size_t(info->output_scanline) * stride;
        JSAMPROW target = how.toColour ? cmykRow->data() : row;
        jpeg_read_scanlines(info, &target, 1);
        if (how.toColour)
            cmykRowToColour(cmykRow->data(), info->output_width, info->saw_Adobe_marker, how.pixelBytes,
                            how.redFirst, row);
        // An Adobe file stores its ink inverted (255 = none).
        if (how.inkSamples && info->saw_Adobe_marker)
            for (uint32_t i = 0; i < info->output_width * 4u; ++i)
                row[i] = uint8_t(255 - row[i]);
        if (manager.dataDamaged)
            break;
        // Rows are handed on in groups: a reader waits for whole groups of its own anyway.
        if (rowsDone && (info->output_scanline % 16 == 0 || info->output_scanline == info->output_height))
            rowsDone->advance(info->output_scanline);
    }
}

// The block the rows are decoded into, once decompression has started: with `allocate` the
// caller's (the frame then gets the size and the format decodeJpeg gives, without pixels), else
// the frame's own bitmap of grey, ink (`inkSamples`) or B, G, R. False when the caller has no
// block for it.
bool jpegPixelBlock(const jpeg_decompress_struct& info, const PixelAllocator* allocate, bool inkSamples, Frame* frame,
                    uint8_t** pixels, uint32_t* stride) {
    const bool grey = info.jpeg_color_space == JCS_GRAYSCALE;
    if (allocate) {
        frame->bitmap.format = grey ? PixelFormat::Gray8 : PixelFormat::Bgr24;
        frame->bitmap.width = info.output_width;
        frame->bitmap.height = info.output_height;
        *pixels = callerBlock(*allocate, info.output_width, info.output_height, info.output_width * 4u, stride);
        return *pixels != nullptr;
    }
    allocateBitmap(&frame->bitmap, grey ? PixelFormat::Gray8 : inkSamples ? PixelFormat::Cmyk32 : PixelFormat::Bgr24,
                   info.output_width, info.output_height);
    *pixels = frame->bitmap.pixels.data();
    *stride = frame->bitmap.stride;
    return true;
}

// The bytes come from memory (bytes, size) or, when `file` is given, from the file source; `size`
// is then the file's length, 0 when unknown (a pipe). Answers kWicOk, or the code with a reason.
int readJpeg(const uint8_t* bytes, size_t size, FileSource* file, JpegRead read, PixelFormat format,
             const PixelAllocator* allocate, Frame* frame, std::string* error, RowProgress* rowsDone = nullptr) {
    jpeg_decompress_struct info;
    ErrorManager manager;
    info.err = &manager.base;
    installErrorManager(&manager);
    // What lives across libjpeg's calls lives here, where its error jump lands, not in the steps.
    Frame result;
    std::vector<uint8_t> cmykRow;
    JOCTET* icc = nullptr;
    unsigned int iccLength = 0;
    if (setjmp(manager.jump)) {
        jpeg_destroy_decompress(&info);
        std::free(icc);
        const int reason = manager.base.msg_code;
        if (reason == JERR_IMAGE_TOO_BIG || reason == JERR_EMPTY_IMAGE)
            return fail(error, kWicTooLarge, std::string("JPEG size refused: ") + manager.message);
        return fail(error, kWicBadData, std::string("corrupt JPEG data: ") + manager.message);
    }
    jpeg_create_decompress(&info);
    jpeg_progress_mgr progress{};
    progress.progress_monitor = limitScans;
    info.progress = &progress;
    setJpegSource(&info, bytes, size, file);
    jpeg_save_markers(&info, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&info, TRUE);
    int code = checkJpegSize(info, size, file != nullptr, error);
    if (code != kWicOk) {
        jpeg_destroy_decompress(&info);
        return code;
    }
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    const bool redFirst = format == PixelFormat::Rgba32;
    if (read == JpegRead::PixelsInto)  // libjpeg writes grey as three equal colours itself
        info.out_color_space = cmyk ? JCS_CMYK : redFirst ? JCS_EXT_RGBA : JCS_EXT_BGRA;
    else
        info.out_color_space = info.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_EXT_BGR;
    if (jpeg_read_icc_profile(&info, &icc, &iccLength) && icc != nullptr)
        result.iccProfile.assign(icc, icc + iccLength);
    std::free(icc);
    icc = nullptr;
    // Ink described by a CMYK profile stays ink, for a transform through that profile.
    const bool inkSamples = cmyk && isCmykProfile(result.iccProfile);
    if (inkSamples && read == JpegRead::PixelsInto) {
        jpeg_destroy_decompress(&info);
        return fail(error, kWicUnsupported, "a CMYK frame with a CMYK profile is decoded in its own samples");
    }
    if (info.saw_JFIF_marker) {
        result.dpiX = densityToDpi(info.density_unit, info.X_density);
        result.dpiY = densityToDpi(info.density_unit, info.Y_density);
    }
    result.container = Container::Jpeg;
    if (read == JpegRead::Header) {
        result.bitmap.width = info.image_width;
        result.bitmap.height = info.image_height;
        jpeg_destroy_decompress(&info);
        *frame = std::move(result);
        return kWicOk;
    }
    jpeg_start_decompress(&info);
    uint8_t* pixels = nullptr;
    uint32_t stride = 0;
    if (!jpegPixelBlock(info, read == JpegRead::PixelsInto ? allocate : nullptr, inkSamples, &result, &pixels,
                        &stride)) {
        jpeg_destroy_decompress(&info);
        return fail(error, kWicTooLarge, "no memory for the picture");
    }
    const JpegRows how = {cmyk && !inkSamples, inkSamples, read == JpegRead::PixelsInto && redFirst,
                          read == JpegRead::PixelsInto ? 4 : 3};
    readJpegRows(&info, manager, how, pixels, stride, &cmykRow, rowsDone);
    if (!manager.dataDamaged)
        jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    if (manager.dataDamaged)
        return fail(error, kWicBadData, std::string("corrupt or truncated JPEG data: ") + manager.message);
    *frame = std::move(result);
    return kWicOk;
}

}  // namespace

int decodeJpeg(const uint8_t* bytes, size_t size, bool headerOnly, Frame* frame, std::string* error) {
    return readJpeg(bytes, size, nullptr, headerOnly ? JpegRead::Header : JpegRead::Pixels, PixelFormat::Bgr24, nullptr,
                    frame, error);
}

int decodeJpegInto(const uint8_t* bytes, size_t size, PixelFormat format, const PixelAllocator& allocate, Frame* frame,
                   std::string* error) {
    return readJpeg(bytes, size, nullptr, JpegRead::PixelsInto, format, &allocate, frame, error);
}

int decodeJpegFileInto(FILE* file, const uint8_t* head, size_t headBytes, uint64_t size, PixelFormat format,
                       const PixelAllocator& allocate, Frame* frame, std::string* error, RowProgress* progress) {
    auto source = std::make_unique<FileSource>();
    source->file = file;
    source->head = head;
    source->headBytes = headBytes;
    return readJpeg(nullptr, size_t(size), source.get(), JpegRead::PixelsInto, format, &allocate, frame, error,
                    progress);
}

bool jpegReadsDirectly(PixelFormat format) {
    switch (format) {
    case PixelFormat::Gray8:
    case PixelFormat::Bgr24:
    case PixelFormat::Rgb24:
    case PixelFormat::Bgr32:
    case PixelFormat::Bgra32:
    case PixelFormat::Rgba32:
        return true;
    default:
        return false;
    }
}

int encodeJpeg(const EncodeFrame& frame, float quality, std::vector<uint8_t>* out, std::string* error) {
    const BitmapRef& pixels = frame.pixels;
    jpeg_compress_struct info;
    ErrorManager manager;
    info.err = &manager.base;
    installErrorManager(&manager);
    unsigned char* buffer = nullptr;
    unsigned long bufferSize = 0;
    if (setjmp(manager.jump)) {
        jpeg_destroy_compress(&info);
        std::free(buffer);
        return fail(error, kWicWriteFailed, std::string("JPEG encoder: ") + manager.message);
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &bufferSize);
    setUpCompression(&info, pixels.width, pixels.height, pixels.format, frame, quality, true);
    jpeg_start_compress(&info, TRUE);
    if (!frame.iccProfile.empty())
        jpeg_write_icc_profile(&info, frame.iccProfile.data(), unsigned(frame.iccProfile.size()));
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels.pixels + size_t(info.next_scanline) * pixels.stride);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    out->assign(buffer, buffer + bufferSize);
    std::free(buffer);
    return kWicOk;
}

}  // namespace wic

namespace wic {
namespace {

// A destination that hands each filled buffer to the file sink.
struct SinkDestination {
    jpeg_destination_mgr base;
    FileSink* sink;
    JOCTET buffer[1 << 18];
};

void startSink(j_compress_ptr info) {
    auto* destination = reinterpret_cast<SinkDestination*>(info->dest);
    destination->base.next_output_byte = destination->buffer;
    destination->base.free_in_buffer = sizeof destination->buffer;
}

boolean emptyIntoSink(j_compress_ptr info) {
    auto* destination = reinterpret_cast<SinkDestination*>(info->dest);
    destination->sink->write(destination->buffer, sizeof destination->buffer);  // a failure shows at commit
    startSink(info);
    return TRUE;
}

void finishSink(j_compress_ptr info) {
    auto* destination = reinterpret_cast<SinkDestination*>(info->dest);
    destination->sink->write(destination->buffer, sizeof destination->buffer - destination->base.free_in_buffer);
}

}  // namespace

bool jpegSegmentsOf(const std::vector<uint8_t>& file, std::vector<JpegSegment>* segments) {
    segments->clear();
    if (file.size() < 4 || file[0] != 0xFF || file[1] != 0xD8)
        return false;
    size_t at = 2;
    while (at + 4 <= file.size() && file[at] == 0xFF) {
        const uint8_t marker = file[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        const size_t length = size_t(file[at + 2]) << 8 | file[at + 3];
        if (length < 2 || at + 2 + length > file.size())
            return false;
        if ((marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE)
            segments->push_back({marker, std::vector<uint8_t>(file.begin() + long(at) + 4,
                                                              file.begin() + long(at + 2 + length))});
        else if (marker == 0xDA || (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                                    marker != 0xCC))
            return true;  // the frame begins: the rest is picture
        at += 2 + length;
    }
    return false;
}

int encodeJpegFile(const EncodeFrame& frame, float quality, const std::vector<JpegSegment>* segments, FileSink* sink,
                   std::string* error) {
    const BitmapRef& pixels = frame.pixels;
    const bool direct = jpegReadsDirectly(pixels.format);
    RowSource rows(pixels, direct ? pixels.format : PixelFormat::Bgr24);
    const PixelFormat format = direct ? pixels.format : PixelFormat::Bgr24;
    jpeg_compress_struct info;
    ErrorManager manager;
    info.err = &manager.base;
    installErrorManager(&manager);
    auto destination = std::make_unique<SinkDestination>();
    destination->sink = sink;
    if (setjmp(manager.jump)) {
        jpeg_destroy_compress(&info);
        return fail(error, kWicWriteFailed, std::string("JPEG encoder: ") + manager.message);
    }
    jpeg_create_compress(&info);
    destination->base.init_destination = startSink;
    destination->base.empty_output_buffer = emptyIntoSink;
    destination->base.term_destination = finishSink;
    info.dest = &destination->base;
    // The template's segments bring their own JFIF segment.
    setUpCompression(&info, pixels.width, pixels.height, format, frame, quality, segments == nullptr);
    jpeg_start_compress(&info, TRUE);
    if (segments) {
        for (const JpegSegment& segment : *segments)
            jpeg_write_marker(&info, segment.marker, segment.data.data(), unsigned(segment.data.size()));
    } else if (!frame.iccProfile.empty()) {
        jpeg_write_icc_profile(&info, frame.iccProfile.data(), unsigned(frame.iccProfile.size()));
    }
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rows.row(info.next_scanline));
        if (!row) {
            jpeg_destroy_compress(&info);
            return fail(error, kWicBadArgument, "cannot convert the pixels for the encoder");
        }
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return kWicOk;
}

}  // namespace wic
