// Choosing the decoder or encoder of a container, encoder options, whole-file reading and writing.
#include "sys/wic/codecs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace wic {

// Stores the reason only when the caller gave a place for it and answers the code unchanged, so a
// failure path is one `return fail(...)` statement.
int fail(std::string* error, int code, const std::string& text) {
    if (error)
        *error = text;
    return code;
}

// Asks the caller's allocator for the block and answers null for every way it can fall short: an
// exception (caught here so none leaves the decoder), a null answer, or a stride below
// `minStride`.
uint8_t* callerBlock(const PixelAllocator& allocate, uint32_t width, uint32_t height, uint32_t minStride,
                     uint32_t* stride) {
    uint8_t* block;
    try {
        block = allocate(width, height, stride);
    } catch (...) {
        return nullptr;
    }
    // `*stride` is read only when a block came back, so an allocator that answers null need not
    // set it.
    return block && *stride >= minStride ? block : nullptr;
}

// Zero is tested first so that an empty picture gets its own message. The parameters are 64-bit so
// the product cannot overflow: 65535 x 65535 is about 4.3e9. 20000 x 20000 passes the side test,
// but its 4e8 pixels exceed 2^28 (268435456), so it is too large.
int checkDimensions(uint64_t width, uint64_t height, std::string* error) {
    if (width == 0 || height == 0)
        return fail(error, kWicTooLarge,
                    "image has no pixels (" + std::to_string(width) + " x " + std::to_string(height) + ")");
    if (width > kWicMaxSide || height > kWicMaxSide || width * height > kWicMaxPixels)
        return fail(error, kWicTooLarge,
                    "image too large (" + std::to_string(width) + " x " + std::to_string(height) + ")");
    return kWicOk;
}

// Refuses when the file is shorter than ceil(amount / perFileByte) bytes. Division is used instead
// of multiplying, so nothing overflows; `perFileByte` must not be 0. Example: 10000 pixels at 4096
// per byte give 2 remainder 1808, so a 2-byte file is refused and a 3-byte one passes.
int checkFileHolds(uint64_t width, uint64_t height, uint64_t amount, uint64_t perFileByte, size_t fileBytes,
                   std::string* error) {
    if (amount / perFileByte > fileBytes || (amount / perFileByte == fileBytes && amount % perFileByte != 0))
        return fail(error, kWicTooLarge,
                    "image of " + std::to_string(width) + " x " + std::to_string(height) +
                        " pixels cannot be held by a file of " + std::to_string(fileBytes) + " bytes");
    return kWicOk;
}

// Each test first checks the length, so a short buffer falls through to Unknown and is never read
// past its end. TIFF is accepted in both byte orders, classic (42) and BigTIFF (43). BMP is tested
// late because its signature is only two bytes.
Container sniffContainer(const uint8_t* b, size_t size) {
    if (size >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF)
        return Container::Jpeg;
    if (size >= 8 && std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0)
        return Container::Png;
    if (size >= 4 && (std::memcmp(b, "II*\0", 4) == 0 || std::memcmp(b, "MM\0*", 4) == 0 ||
                      std::memcmp(b, "II+\0", 4) == 0 || std::memcmp(b, "MM\0+", 4) == 0))
        return Container::Tiff;
    if (size >= 2 && b[0] == 'B' && b[1] == 'M')
        return Container::Bmp;
    if (size >= 6 && (std::memcmp(b, "GIF87a", 6) == 0 || std::memcmp(b, "GIF89a", 6) == 0))
        return Container::Gif;
    return Container::Unknown;
}

namespace {

// decodeMemory and probeMemory differ only in `headerOnly`; each decoder gets the same bytes with
// it.
int decodeWith(const uint8_t* bytes, size_t size, bool headerOnly, Frame* frame, std::string* error) {
    switch (sniffContainer(bytes, size)) {
    case Container::Jpeg: return decodeJpeg(bytes, size, headerOnly, frame, error);
    case Container::Png: return decodePng(bytes, size, headerOnly, frame, error);
    case Container::Tiff: return decodeTiff(bytes, size, headerOnly, frame, error);
    case Container::Bmp: return decodeBmp(bytes, size, headerOnly, frame, error);
    case Container::Gif: return decodeGif(bytes, size, headerOnly, frame, error);
    case Container::Unknown: break;
    }
    return fail(error, kWicUnknownFormat, "no decoder recognises the data");
}

}  // namespace

int decodeMemory(const uint8_t* bytes, size_t size, Frame* frame, std::string* error) {
    return decodeWith(bytes, size, false, frame, error);
}

int probeMemory(const uint8_t* bytes, size_t size, Frame* frame, std::string* error) {
    return decodeWith(bytes, size, true, frame, error);
}

// Only JPEG into Rgba32 or Bgra32 answers true; every other container and format pair is false.
bool decodesInto(Container container, PixelFormat format) {
    return container == Container::Jpeg && (format == PixelFormat::Rgba32 || format == PixelFormat::Bgra32);
}

// The refusal comes before any byte is decoded, so the allocator is never called for a pair that
// decodesInto rejects.
int decodeMemoryInto(const uint8_t* bytes, size_t size, PixelFormat format, const PixelAllocator& allocate,
                     Frame* frame, std::string* error) {
    const Container container = sniffContainer(bytes, size);
    if (!decodesInto(container, format))
        return fail(error, kWicUnsupported, std::string("no decoder writes ") + formatName(format) + " itself");
    return decodeJpegInto(bytes, size, format, allocate, frame, error);
}

// Sets the count rather than adding to it, so callers pass the running total of final rows. It
// notifies only once a waiting reader's threshold is reached; with no reader, `m_awaited` stays at
// UINT32_MAX.
void RowProgress::advance(uint32_t rows) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_rows = rows;
    if (m_rows >= m_awaited)
        m_changed.notify_all();
}

// Always notifies, so a reader waiting for rows that will never come wakes up and sees `m_ended`.
void RowProgress::end() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_ended = true;
    m_changed.notify_all();
}

// The predicate is checked before sleeping, so rows already final return at once. After
// advance(40) then end(), wait(30) answers true and wait(50) false. `m_awaited` is reset
// afterwards so later advances stop notifying.
bool RowProgress::wait(uint32_t rows) {
    std::unique_lock<std::mutex> hold(m_lock);
    m_awaited = rows;
    m_changed.wait(hold, [&] { return m_rows >= rows || m_ended; });
    m_awaited = UINT32_MAX;
    return m_rows >= rows;
}

// The `Ending` destructor ends `progress` on every return, the open failure included, so a reader
// blocked in wait() always wakes.
int decodeFileInto(const std::string& path, PixelFormat format, const PixelAllocator& allocate, Frame* frame,
                   std::string* error, RowProgress* progress) {
    struct Ending {
        RowProgress* progress;
        ~Ending() {
            if (progress)
                progress->end();
        }
    } ending{progress};
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return fail(error, kWicNotFound, "cannot open " + path + ": " + std::strerror(errno));
    // The first bytes are read once for sniffing and handed to the decoder, because the stream has
    // already moved past them.
    uint8_t head[32];
    const size_t headBytes = std::fread(head, 1, sizeof head, file);
    struct stat status;
    // A size of 0 stands for an unknown one: fstat failed, or the file is a pipe or device.
    const uint64_t size = fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode) ? uint64_t(status.st_size) : 0;
    const Container container = sniffContainer(head, headBytes);
    int code;
    // The JPEG decoder advances `progress` itself, row by row. The PNG decoder here is given none,
    // so all its rows are announced at once, and only on success.
    if (decodesInto(container, format))
        code = decodeJpegFileInto(file, head, headBytes, size, format, allocate, frame, error, progress);
    else if (container == Container::Png && (format == PixelFormat::Rgba32 || format == PixelFormat::Bgra32) &&
             pngStreams(head, headBytes)) {
        // The PNG path also needs pngStreams to accept the header; otherwise the request falls
        // through to kWicUnsupported.
        code = decodePngFileInto(file, head, headBytes, size, format, allocate, frame, error);
        if (code == kWicOk && progress)
            progress->advance(frame->bitmap.height);
    }
    else
        code = fail(error, kWicUnsupported, std::string("no decoder writes ") + formatName(format) + " itself");
    // Runs on every path after a successful open; the `Ending` destructor runs after it, as the
    // function returns.
    std::fclose(file);
    return code;
}

// 16 bytes cover the longest signature, PNG's 8. A shorter file gives a smaller count, and
// sniffContainer checks each length.
Container sniffFile(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return Container::Unknown;
    uint8_t head[16];
    const size_t count = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    return sniffContainer(head, count);
}

// `bytes` is untouched when the open fails and cleared before any read otherwise. The limit
// applies only when the file is not a regular one.
int readFileBytes(const std::string& path, std::vector<uint8_t>* bytes, std::string* error, uint64_t limit) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return fail(error, kWicNotFound, "cannot open " + path + ": " + std::strerror(errno));
    bytes->clear();
    // A file of a known size is read in one go into a block of that size; the rest in chunks.
    struct stat status;
    const bool sized = fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode);
    // A regular file is read at its reported size, and the result shrinks to what fread delivered.
    // A regular file that reports size 0 skips this and is read entirely in chunks without the
    // limit, because `sized` is still true.
    if (sized && status.st_size > 0) {
        bytes->resize(size_t(status.st_size));
        bytes->resize(std::fread(bytes->data(), 1, bytes->size(), file));
    }
    uint8_t chunk[65536];
    size_t count;
    // This loop also picks up bytes that a regular file gained after fstat.
    while ((count = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes->insert(bytes->end(), chunk, chunk + count);
        if (!sized && bytes->size() > limit) {
            std::fclose(file);
            // Swapping with an empty vector releases the memory; clear() would keep the capacity.
            std::vector<uint8_t>().swap(*bytes);
            return fail(error, kWicTooLarge,
                        path + ": more than " + std::to_string(limit) + " bytes from a file that is no regular one");
        }
    }
    // errno is captured before fclose can change it. A read error answers kWicNotFound with its
    // reason.
    const int failure = std::ferror(file) ? errno : 0;
    std::fclose(file);
    if (failure != 0)
        return fail(error, kWicNotFound, "cannot read " + path + ": " + std::strerror(failure));
    return kWicOk;
}

// Read failures already name the path; a decoding failure gets the path put in front of its reason
// here.
int decodeFile(const std::string& path, Frame* frame, std::string* error) {
    std::vector<uint8_t> bytes;
    int code = readFileBytes(path, &bytes, error);
    if (code != kWicOk)
        return code;
    code = decodeMemory(bytes.data(), bytes.size(), frame, error);
    if (code != kWicOk && error)
        *error = path + ": " + *error;
    return code;
}

// ---- Encoders and their options ----

namespace {

// How an option's value is checked.
enum class OptionKind {
    Fraction,  // a number in 0..1
    Choice,    // a whole number (truncated) of `choices`; a streamed file takes `streamedChoices` only
    Flag,      // any number; non-zero is on
};

struct EncoderOption {
    const char* name;                  // the property name (kOption… of wic.h)
    double defaultValue;               // the value when the caller gives none
    OptionKind kind;                   // how a value is checked
    std::vector<int> choices;          // Choice: the values the encoder takes
    std::vector<int> streamedChoices;  // Choice: the values it takes writing straight into a file
    const char* valueName;             // Choice: a refused value is named so in the error
};

// The caller's option values over the container's defaults.
class OptionValues {
public:
    // Holds references to the table and the bag, so it must not outlive the call it is made in.
    OptionValues(const std::vector<EncoderOption>& table, const PropertyBag& bag) : m_table(table), m_bag(bag) {}
    // The caller's value wins, then the table's default, then 0 for a name the table lacks.
    // checkEncode has already checked the caller's values when encoders read them.
    double operator[](const char* name) const {
        const auto found = m_bag.find(name);
        if (found != m_bag.end())
            return found->second;
        for (const EncoderOption& option : m_table)
            if (std::strcmp(option.name, name) == 0)
                return option.defaultValue;
        return 0;
    }

private:
    const std::vector<EncoderOption>& m_table;
    const PropertyBag& m_bag;
};

struct ContainerEncoder {
    Container container;
    std::vector<EncoderOption> options;  // every option the encoder knows
    bool takesThumbnail;                 // writes EncodeFrame::thumbnail (TIFF, as a sub-image)
    // Encodes a frame already in the encoder's pixel format into memory.
    int (*inMemory)(const EncodeFrame& frame, const OptionValues& options, std::vector<uint8_t>* out,
                    std::string* error);
    // Encodes a frame straight into a file; null: encoded in memory, then written.
    int (*toFile)(const EncodeFrame& frame, const OptionValues& options, const std::vector<uint8_t>& metadataTemplate,
                  FileSink* sink, std::string* error);
};

int jpegInMemory(const EncodeFrame& frame, const OptionValues& options, std::vector<uint8_t>* out,
                 std::string* error) {
    return encodeJpeg(frame, float(options[kOptionImageQuality]), out, error);
}

int pngInMemory(const EncodeFrame& frame, const OptionValues&, std::vector<uint8_t>* out, std::string* error) {
    return encodePng(frame, out, error);
}

int tiffInMemory(const EncodeFrame& frame, const OptionValues& options, std::vector<uint8_t>* out,
                 std::string* error) {
    // The double is truncated to int exactly as checkOptionValue truncated it, so 4.7 is checked
    // as 4 and used as 4.
    return encodeTiff(frame, int(options[kOptionTiffCompressionMethod]), out, error);
}

int bmpInMemory(const EncodeFrame& frame, const OptionValues& options, std::vector<uint8_t>* out, std::string* error) {
    return encodeBmp(frame, options[kOptionBmpV5Header] != 0, out, error);
}

// With an empty template, null segments are passed and the encoder writes its own resolution and
// profile fields. A template that does not parse is refused before anything reaches the sink.
int jpegToFile(const EncodeFrame& frame, const OptionValues& options, const std::vector<uint8_t>& metadataTemplate,
               FileSink* sink, std::string* error) {
    std::vector<JpegSegment> segments;
    const bool withTemplate = !metadataTemplate.empty();
    if (withTemplate && !jpegSegmentsOf(metadataTemplate, &segments))
        return fail(error, kWicBadArgument, "the metadata template is no JPEG file");
    return encodeJpegFile(frame, float(options[kOptionImageQuality]), withTemplate ? &segments : nullptr, sink, error);
}

int pngToFile(const EncodeFrame& frame, const OptionValues&, const std::vector<uint8_t>& metadataTemplate,
              FileSink* sink, std::string* error) {
    std::vector<PngChunk> chunks;
    const bool withTemplate = !metadataTemplate.empty();
    if (withTemplate && !pngChunksOf(metadataTemplate, &chunks))
        return fail(error, kWicBadArgument, "the metadata template is no PNG file");
    return encodePngFile(frame, withTemplate ? &chunks : nullptr, sink, error);
}

// The compression option is not read here: checkEncode limits streamed TIFF to Auto or None, and
// this path writes uncompressed.
int tiffToFile(const EncodeFrame& frame, const OptionValues&, const std::vector<uint8_t>& metadataTemplate,
               FileSink* sink, std::string* error) {
    return encodeTiffFile(frame, metadataTemplate, sink, error);
}

// The encoders, with each one's options: adding an option is a row here and its use in the
// container's functions above.
const ContainerEncoder kContainerEncoders[] = {
    {Container::Jpeg, {{kOptionImageQuality, 0.9, OptionKind::Fraction, {}, {}, nullptr}}, false, jpegInMemory,
     jpegToFile},
    {Container::Png, {}, false, pngInMemory, pngToFile},
    {Container::Tiff,
     {{kOptionTiffCompressionMethod, kTiffCompressionAuto, OptionKind::Choice,
       {kTiffCompressionAuto, kTiffCompressionNone, kTiffCompressionLzw, kTiffCompressionDeflate,
        kTiffCompressionLzwDifferenced},
       {kTiffCompressionAuto, kTiffCompressionNone},
       "TIFF compression method"}},
     true, tiffInMemory, tiffToFile},
    {Container::Bmp, {{kOptionBmpV5Header, 0, OptionKind::Flag, {}, {}, nullptr}}, false, bmpInMemory, nullptr},
};

// Linear scan over the table; Gif and Unknown answer null, which checkEncode reports as
// kWicUnsupported.
const ContainerEncoder* encoderOf(Container container) {
    for (const ContainerEncoder& encoder : kContainerEncoders)
        if (encoder.container == container)
            return &encoder;
    return nullptr;
}

// A number printed as a whole one where it is one.
std::string numberText(double value) {
    // The magnitude bound keeps the int64 cast defined. 4.0 prints "4" and 2.5 prints "2.5"
    // through %g, as do NaN and infinities.
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) <= INT32_MAX)
        return std::to_string(int64_t(value));
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Answers kWicOk or kWicBadArgument with the option or value named.
int checkOptionValue(const EncoderOption& option, double value, bool streamed, std::string* error) {
    switch (option.kind) {
    case OptionKind::Fraction:
        // Written as a negated range test so that NaN, which fails every comparison, is refused
        // too.
        if (!(value >= 0 && value <= 1))
            return fail(error, kWicBadArgument, std::string("\"") + option.name + "\" must lie in 0..1");
        return kWicOk;
    case OptionKind::Choice: {
        // Truncated to a whole number, as the encoder reads it; a number no int holds is refused.
        const bool whole = value > INT32_MIN - 1.0 && value < INT32_MAX + 1.0;
        const double truncated = whole ? std::trunc(value) : value;
        const std::vector<int>& choices = streamed ? option.streamedChoices : option.choices;
        // Example for TIFF: 6.9 truncates to 6 (Deflate) and is taken in memory; streamed, it
        // fails with "TIFF compression method 6 is not written straight to a file".
        if (whole && std::find(choices.begin(), choices.end(), int(truncated)) != choices.end())
            return kWicOk;
        return fail(error, kWicBadArgument, std::string(option.valueName) + " " + numberText(truncated) +
                                                (streamed ? " is not written straight to a file" : ""));
    }
    case OptionKind::Flag: return kWicOk;
    }
    return kWicOk;
}

// The checks encodeMemory and encodeFile share, in this order: the container has an encoder, it
// knows every option's name, the frame has pixels of a size it can take, the thumbnail is taken,
// every option's value is one it takes (`streamed`: straight into a file).
int checkEncode(const ContainerEncoder* encoder, const EncodeFrame& frame, const PropertyBag& options, bool streamed,
                std::string* error) {
    if (!encoder)
        return fail(error, kWicUnsupported, "no encoder for this container");
    const auto optionNamed = [&](const std::string& name) -> const EncoderOption* {
        for (const EncoderOption& option : encoder->options)
            if (name == option.name)
                return &option;
        return nullptr;
    };
    // Every name is checked before any value, so an unknown name is reported even when another
    // option's value is out of range.
    for (const auto& option : options)
        if (!optionNamed(option.first))
            return fail(error, kWicBadArgument, "the encoder has no option \"" + option.first + "\"");
    // An Unknown format has no channels and is refused here, before its dimensions are looked at.
    if (!frame.pixels.pixels || channelCount(frame.pixels.format) == 0)
        return fail(error, kWicBadArgument, "no pixels to encode");
    const int code = checkDimensions(frame.pixels.width, frame.pixels.height, error);
    if (code != kWicOk)
        return code;
    // Only the thumbnail's pixel pointer decides whether one was given.
    if (frame.thumbnail.pixels && !encoder->takesThumbnail)
        return fail(error, kWicUnsupported, "this encoder takes no thumbnail");
    for (const auto& option : options) {
        // optionNamed cannot answer null here, because the first loop already refused every
        // unknown name.
        const int valueCode = checkOptionValue(*optionNamed(option.first), option.second, streamed, error);
        if (valueCode != kWicOk)
            return valueCode;
    }
    return kWicOk;
}

}  // namespace

// Bgr32's fourth channel is unused, so it counts as four channels without alpha. Example: Gray16
// requested gives Bgr24 for JPEG (wide grey is not Gray8) but Gray16 for PNG and TIFF.
PixelFormat encoderPixelFormat(Container container, PixelFormat requested, const PropertyBag& options) {
    const int channels = channelCount(requested);
    const bool wide = bitsPerChannel(requested) == 16;
    const bool alpha = channels == 4 && requested != PixelFormat::Bgr32;
    switch (container) {
    case Container::Jpeg:
        return channels == 1 && !wide ? PixelFormat::Gray8 : PixelFormat::Bgr24;
    case Container::Bmp: {
        // The BMP flag is read from the raw options through the table's default, unchecked; any
        // non-zero value turns it on.
        const bool v5 = OptionValues(encoderOf(Container::Bmp)->options, options)[kOptionBmpV5Header] != 0;
        if (channels == 4)
            return alpha && v5 ? PixelFormat::Bgra32 : PixelFormat::Bgr32;
        return PixelFormat::Bgr24;
    }
    case Container::Png:
    case Container::Tiff:
        if (channels == 1)
            return wide ? PixelFormat::Gray16 : PixelFormat::Gray8;
        if (alpha)
            return wide ? PixelFormat::Rgba64 : PixelFormat::Rgba32;
        return wide ? PixelFormat::Rgb48 : PixelFormat::Rgb24;
    default:
        return PixelFormat::Unknown;
    }
}

int encodeMemory(Container container, const EncodeFrame& frame, const PropertyBag& options,
                 std::vector<uint8_t>* out, std::string* error) {
    const ContainerEncoder* encoder = encoderOf(container);
    const int code = checkEncode(encoder, frame, options, false, error);
    if (code != kWicOk)
        return code;
    const BitmapRef& pixels = frame.pixels;
    // The copy keeps the resolution, profile, opacity and thumbnail; only its pixels are swapped
    // for the converted ones.
    EncodeFrame converted = frame;
    Bitmap convertedPixels;
    const PixelFormat format = encoderPixelFormat(container, pixels.format, options);
    // No conversion when the format already fits or when jpegReadsDirectly says the JPEG encoder
    // reads the caller's format itself.
    if (format != pixels.format && !(container == Container::Jpeg && jpegReadsDirectly(pixels.format))) {
        if (!convertFormat(pixels, format, &convertedPixels))
            return fail(error, kWicBadArgument, "cannot convert the pixels for the encoder");
        // `converted.pixels` points into `convertedPixels`, which must stay alive until the
        // encoder returns.
        converted.pixels = refOf(convertedPixels);
    }
    return encoder->inMemory(converted, OptionValues(encoder->options, options), out, error);
}

namespace {

// Rows converted together: few enough that a band stays small beside the frame.
constexpr uint32_t kBandBytes = 1u << 20;

}  // namespace

// The row size is that of the encoder's format. Width 1000 in Rgba32 gives 4000 bytes, so a band
// holds 1048576 / 4000 = 262 rows.
RowSource::RowSource(const BitmapRef& pixels, PixelFormat format)
    : m_pixels(pixels), m_format(format), m_rowBytes(size_t(pixels.width) * bitsPerPixel(format) / 8) {}

const uint8_t* RowSource::row(uint32_t y) {
    // When the formats match, rows come straight from the caller's pixels with no copy.
    if (m_format == m_pixels.format)
        return m_pixels.pixels + size_t(y) * m_pixels.stride;
    // A new band starts at the requested row whenever that row lies outside the current one. Rows
    // asked in increasing order are each converted once; a row before the band starts it over. `y`
    // must be below the height, because `m_pixels.height - y` would wrap otherwise.
    if (m_band.pixels.empty() || y < m_bandStart || y >= m_bandStart + m_band.height) {
        const uint32_t rows = std::max<uint32_t>(1, uint32_t(kBandBytes / std::max<size_t>(m_rowBytes, 1)));
        const uint32_t count = std::min(rows, m_pixels.height - y);
        const BitmapRef band{m_pixels.format, m_pixels.width, count, m_pixels.stride,
                             m_pixels.pixels + size_t(y) * m_pixels.stride};
        // A failed conversion answers null. A returned pointer stays valid only until a call that
        // converts another band.
        if (!convertFormat(band, m_format, &m_band))
            return nullptr;
        m_bandStart = y;
    }
    return &m_band.pixels[size_t(y - m_bandStart) * m_band.stride];
}

int encodeFile(Container container, const EncodeFrame& frame, const PropertyBag& options,
               const std::vector<uint8_t>& metadataTemplate, FileSink* sink, std::string* error) {
    const ContainerEncoder* encoder = encoderOf(container);
    // Encoders with no file path (BMP) go through encodeMemory, which runs the non-streamed checks
    // itself. A container with no encoder falls through to checkEncode and gets kWicUnsupported.
    if (encoder && !encoder->toFile) {
        std::vector<uint8_t> bytes;
        const int code = encodeMemory(container, frame, options, &bytes, error);
        if (code == kWicOk)
            sink->write(bytes.data(), bytes.size());  // a failure shows at commit, with its reason
        return code;
    }
    // Streamed checks limit Choice options to their streamedChoices. The sink is written but not
    // committed here; committing is the caller's step.
    const int code = checkEncode(encoder, frame, options, true, error);
    if (code != kWicOk)
        return code;
    return encoder->toFile(frame, OptionValues(encoder->options, options), metadataTemplate, sink, error);
}

int writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
    FileSink sink;
    const int code = sink.open(path, error);
    if (code != kWicOk)
        return code;
    // The write's answer is not checked: a failed write makes commit answer kWicWriteFailed with
    // its reason, and the uncommitted bytes are thrown away when the sink closes.
    sink.write(bytes.data(), bytes.size());
    return sink.commit(error);
}

}  // namespace wic
