// The imaging component: decoding an image file into one frame of pixels with its resolution and
// colour profile, converting between pixel formats, scaling, and encoding one frame into a JPEG,
// PNG, BMP or TIFF file image in memory or, row by row, straight into a file that is written whole
// or not at all.
//
// Divisions: pixel formats and bitmaps; format conversion and scaling; decoding; encoding.
// Metadata (EXIF, IPTC, XMP) is not read or written here; the platform's metadata layer works on the
// encoded bytes. The decoders refuse dimensions of 0, more than kWicMaxSide on a side or more than
// kWicMaxPixels in all, and a size that the file is too short to hold at its container's densest
// packing (deflate's 1032:1 over PNG rows, a JPEG's bit per 8 x 8 block, GIF's and LZW's 4096
// pixels per 12-bit code), before anything is allocated; they answer a result code with a readable
// error text for any bad input and let no exception out.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace wic {

// ---- Results ----

enum : int {
    kWicOk = 0,
    kWicNotFound = 1,       // the file does not exist or cannot be opened
    kWicUnknownFormat = 2,  // no decoder recognises the bytes
    kWicBadData = 3,        // corrupt or truncated data
    kWicTooLarge = 4,       // zero or oversized dimensions
    kWicUnsupported = 5,    // a variant of the format that no decoder or encoder here handles
    kWicBadArgument = 6,    // a caller's bitmap, option or property that does not fit
    kWicWriteFailed = 7,    // the encoder failed
};

constexpr uint32_t kWicMaxSide = 65535;
constexpr uint64_t kWicMaxPixels = 1ull << 28;

// ---- Pixel formats and bitmaps ----

enum class Container { Unknown, Jpeg, Png, Bmp, Tiff, Gif };

// Channel order is the order in memory; 16-bit samples are little-endian; P = premultiplied alpha.
enum class PixelFormat {
    Unknown,
    Gray8, Gray16,
    Bgr24, Rgb24,
    Bgr32,  // fourth byte unused
    Bgra32, Pbgra32, Rgba32, Prgba32,
    Rgb48, Bgr48,
    Rgba64, Bgra64, Prgba64, Pbgra64,
    // C, M, Y, K ink, 0 = none, 8 or 16 bits: the samples of a CMYK frame whose profile is a CMYK
    // one, for a colour transform through that profile. They convert into the colour formats by
    // the plain formula (each colour (max - ink) x (max - K) / max), and no format converts into
    // them.
    Cmyk32, Cmyk64,
};

int bitsPerPixel(PixelFormat format);
int channelCount(PixelFormat format);     // samples per pixel, the unused one of Bgr32 included
int bitsPerChannel(PixelFormat format);   // 8 or 16
const char* formatName(PixelFormat format);

// Pixels owned by the bitmap; rows are `stride` bytes apart.
struct Bitmap {
    PixelFormat format = PixelFormat::Unknown;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t stride = 0;
    std::vector<uint8_t> pixels;
};

// Someone else's pixels, wrapped without a copy.
struct BitmapRef {
    PixelFormat format = PixelFormat::Unknown;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t stride = 0;
    const uint8_t* pixels = nullptr;
};

// Someone else's pixels to write into: rows `stride` bytes apart, at least width x bits per pixel.
struct BitmapTarget {
    PixelFormat format = PixelFormat::Unknown;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t stride = 0;
    uint8_t* pixels = nullptr;
};

BitmapRef refOf(const Bitmap& bitmap);

// Row bytes of a tightly packed row of the format, rounded up to 4 bytes.
uint32_t paddedStride(PixelFormat format, uint32_t width);

// Sizes the bitmap (zero-filled pixels, padded stride). False when the size is 0 or too large.
bool allocateBitmap(Bitmap* bitmap, PixelFormat format, uint32_t width, uint32_t height);

// ---- Conversion and scaling ----

// Converts to another pixel format. 8-bit samples widen as v * 257, 16-bit ones narrow with
// rounding; premultiplied formats are divided out; a missing alpha becomes opaque; grey fills all
// three colour channels. False for an unknown format, an empty source or a Cmyk32 target.
bool convertFormat(const BitmapRef& source, PixelFormat target, Bitmap* out);
// The same into the target's pixels and format; the target's size must be the source's.
bool convertInto(const BitmapRef& source, const BitmapTarget& target);

enum class Interpolation { Linear, Cubic, HighQualityCubic, BoxThenCubic };

// The rows of a picture that a decoding has finished, for a reader on another thread (the scaler,
// decodeFileInto). The decoder calls advance(n) when rows [0, n) are final and end() when no more
// rows come (the frame is whole, or the decoding failed); the reader's wait(n) returns true once
// rows [0, n) are final, false once the decoding ended without them.
class RowProgress {
public:
    void advance(uint32_t rows);
    void end();
    bool wait(uint32_t rows);

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    uint32_t m_rows = 0;
    uint32_t m_awaited = UINT32_MAX;  // rows a reader waits for; nobody is told before
    bool m_ended = false;
};

// Scales to width x height in the source's format. HighQualityCubic widens the cubic kernel when
// shrinking so that every source pixel contributes (no aliasing); Cubic and Linear sample with the
// plain kernels. BoxThenCubic, for previews, first averages whole boxes of source pixels down to
// between one and two times the target size, then shrinks the rest as HighQualityCubic: nearly
// the same picture for a fraction of the work. Any format of 8 or 16 bits per channel. False for an empty source or target, or
// when memory runs short. Large pictures are scaled in bands of rows on threads of their own; the
// result is the same however the rows are banded.
bool scaleBitmap(const BitmapRef& source, uint32_t width, uint32_t height, Interpolation mode, Bitmap* out);
// Scales into the target's pixels, size and format: the same as converting the source into the
// target's format first and scaling after, but only the source rows that the filter reads are
// converted (a linear thumbnail of a large picture reads a few hundred rows). With `rows` the
// source is still being decoded: the target's rows are made in order on the calling thread, each
// once the source rows it reads are final, and false comes when the decoding ends without them.
bool scaleInto(const BitmapRef& source, Interpolation mode, const BitmapTarget& target,
               RowProgress* rows = nullptr);

// ---- Decoding ----

// Frame 0 of an image file. The pixel format is the decoder's own: JPEG Bgr24 or Gray8; PNG Rgb24,
// Rgba32, Rgb48, Rgba64, Gray8 or Gray16 (palettes and grey with alpha expanded to Rgb24/Rgba32/
// Rgba64); TIFF Rgb24, Rgba32, Rgb48, Rgba64, Gray8 or Gray16, other layouts as Rgba32; BMP Bgr24,
// Bgr32 or Bgra32; GIF Rgba32. A CMYK frame (JPEG, YCCK included, or TIFF of 8 or 16 bits) whose
// profile is a CMYK one comes as Cmyk32 or Cmyk64; without one its colours come by the plain
// formula, as Bgr24 or Rgba32.
struct Frame {
    Container container = Container::Unknown;
    Bitmap bitmap;
    double dpiX = 0;                  // 0 when the file does not say
    double dpiY = 0;
    std::vector<uint8_t> iccProfile;  // the embedded ICC profile; empty when none
};

Container sniffContainer(const uint8_t* bytes, size_t size);

// Decodes frame 0 of the bytes. `error` (may be null) receives a readable reason on failure.
int decodeMemory(const uint8_t* bytes, size_t size, Frame* frame, std::string* error);

// The caller's block for decodeMemoryInto, asked for once the picture's size is known: answers the
// first byte of row 0 and sets `stride` (at least width x bytes per pixel), or null when there is
// no memory for it.
using PixelAllocator = std::function<uint8_t*(uint32_t width, uint32_t height, uint32_t* stride)>;

// True when the container's decoder writes the format itself, so decodeMemoryInto takes it:
// JPEG (colour, grey and CMYK frames alike) into Rgba32 and Bgra32 (alpha 255). A CMYK frame with
// a CMYK profile is the exception, found from its header: its colours need the profile, so the
// decoders that write into a block answer kWicUnsupported for it before any pixel is decoded.
bool decodesInto(Container container, PixelFormat format);

// Decodes frame 0 straight into the caller's block, in `format`; the pixels are those that
// decodeMemory and convertFormat into `format` give. The frame gets the container, resolution,
// profile, and in its bitmap the size and the format that decodeMemory would give (no pixels). kWicUnsupported, before anything is decoded, when
// decodesInto says no; kWicTooLarge when the allocator answers null. On any failure the block's
// contents are undefined (it stays the caller's).
int decodeMemoryInto(const uint8_t* bytes, size_t size, PixelFormat format, const PixelAllocator& allocate,
                     Frame* frame, std::string* error);

// The same from a file, read as the decoder goes: the file is never held whole, and a header that
// the decoder refuses ends the read there. Besides what decodesInto names, PNG files of 8 bits or
// fewer a sample decode so into Rgba32 and Bgra32. kWicNotFound when the file cannot be opened;
// kWicUnsupported, before any pixel is decoded, for a file no decoder writes so (a file that can be
// read again from its start; a pipe has lost its first bytes). `progress` (may be null) follows
// the rows as they are finished (a JPEG row by row, a PNG whole at its end) and is ended whatever
// the answer.
int decodeFileInto(const std::string& path, PixelFormat format, const PixelAllocator& allocate, Frame* frame,
                   std::string* error, RowProgress* progress = nullptr);

// The container of a file by its first bytes; Unknown when it cannot be read.
Container sniffFile(const std::string& path);

// Reads only what precedes the pixels: container, size (in the bitmap's width and height; no
// pixels), resolution and profile.
int probeMemory(const uint8_t* bytes, size_t size, Frame* frame, std::string* error);

// Reads the whole file and decodes it.
int decodeFile(const std::string& path, Frame* frame, std::string* error);

// The most bytes read from a file whose size is not known (a pipe, a device): the largest picture
// of kWicMaxPixels takes that at 32 bits a pixel. A stream without end is refused past it.
constexpr uint64_t kWicMaxStreamBytes = 4 * kWicMaxPixels;

// Reads a whole file; kWicNotFound when it cannot be read, kWicTooLarge when a file of unknown size
// runs past `limit` bytes.
int readFileBytes(const std::string& path, std::vector<uint8_t>* bytes, std::string* error,
                  uint64_t limit = kWicMaxStreamBytes);

// ---- Encoding ----

// Encoder options by their property names, written before the frame is set up. Each container's
// options, their defaults and the values they take are one table (kContainerEncoders in
// wic_codec.cpp): a name that the container's encoder does not know, or a value outside the
// option's, is refused (kWicBadArgument).
using PropertyBag = std::map<std::string, double>;

// JPEG: the quality, 0..1 (default 0.9).
constexpr char kOptionImageQuality[] = "ImageQuality";
// TIFF: the compression method (default kTiffCompressionAuto).
constexpr char kOptionTiffCompressionMethod[] = "TiffCompressionMethod";
// BMP: 32-bit frames keep their alpha in a 124-byte header (non-zero; default off).
constexpr char kOptionBmpV5Header[] = "EnableV5Header32bppBGRA";

// Values of kOptionTiffCompressionMethod.
enum : int {
    kTiffCompressionAuto = 0,            // the encoder's choice: LZW
    kTiffCompressionNone = 1,
    kTiffCompressionLzw = 4,
    kTiffCompressionDeflate = 6,
    kTiffCompressionLzwDifferenced = 7,  // LZW with horizontal differencing
};

// The pixel format an encoder writes for a requested one (the nearest it supports): JPEG Bgr24 (or
// Gray8); PNG Rgb24, Rgba32, Rgb48, Rgba64 or Gray8/16; TIFF the same; BMP Bgr24, Bgr32 or
// Bgra32 (with kOptionBmpV5Header).
PixelFormat encoderPixelFormat(Container container, PixelFormat requested, const PropertyBag& options);

struct EncodeFrame {
    BitmapRef pixels;                 // in any format; converted to encoderPixelFormat first
    double dpiX = 72;
    double dpiY = 72;
    std::vector<uint8_t> iccProfile;  // embedded when non-empty (not in BMP)
    // Every pixel is opaque: a TIFF written by encodeFile then has no alpha channel.
    bool opaque = false;
    // The frame's thumbnail, in any format: TIFF writes it as 8-bit RGB in a reduced-resolution
    // sub-image of the frame (a SubIFD, which readers of the main image pass over); the other
    // containers take none (kWicUnsupported). None when it has no pixels.
    BitmapRef thumbnail;
};

// Encodes one frame into `out`. Containers: Jpeg, Png, Bmp, Tiff.
int encodeMemory(Container container, const EncodeFrame& frame, const PropertyBag& options,
                 std::vector<uint8_t>* out, std::string* error);

// A file written whole or not at all. The bytes go to a file without a name in the target's folder,
// which takes the target's name only when committed: a failed or killed write leaves the old file
// as it was and nothing beside it. Where the file system has no unnamed files (vfat, exFAT, NFS,
// SMB), a hidden file beside the target stands in; it is removed on every failure, and when the
// process is ended by a signal whose action is the default one (SIGHUP, SIGINT, SIGQUIT, SIGTERM,
// and SIGXFSZ at the file-size limit; SIGKILL cannot be caught). A new file takes the usual
// permissions (0666 less the umask), a replaced one keeps its own. A symbolic link is written
// through (its target is replaced); a target that exists but is no regular file (a pipe, a device,
// a folder), a link to nothing, and a file the user may not write (no write permission for the
// user, or none for anyone: a read-only file stays so for root too) are refused. Closing an
// uncommitted sink throws its bytes away.
class FileSink {
public:
    FileSink() = default;
    ~FileSink();
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    // kWicOk, or kWicWriteFailed with a reason that names the path.
    int open(const std::string& path, std::string* error);
    // Appends; false once any write has failed (the reason comes with commit).
    bool write(const void* data, size_t size);
    // Writes at an offset (for formats that go back to fill in a header); the end of the file
    // stays the furthest byte written.
    bool writeAt(uint64_t offset, const void* data, size_t size);
    uint64_t size() const { return m_size; }
    // Gives the bytes the target's name; kWicWriteFailed with a reason when any step failed.
    int commit(std::string* error);

private:
    void discard();
    void nameTemp(const std::string& path);  // the partial file has a name now
    void forgetNamedTemp();
    // Makes the partial file under a fresh name beside the target (`make` answers whether it made
    // it, errno saying why not); names that exist already are passed over. False with the reason.
    bool makeNamed(const std::function<bool(const std::string& name)>& make, int* failure);

    int m_fd = -1;
    std::string m_target;      // the path that is replaced: a link's target, not the link
    std::string m_namedTemp;   // a named partial file, where the file system has no unnamed ones
    int m_signalSlot = -1;     // its entry among the files a signal ending the process removes
    uint64_t m_size = 0;
    uint64_t m_position = 0;
    int m_failure = 0;         // errno of the first failed write
};

// Encodes one frame straight into a file, rows as they are encoded: the encoded file is never held
// whole, and the pixels are converted to the encoder's format a band of rows at a time. Containers:
// Jpeg, Png, Tiff (Bmp is encoded in memory and then written). The options are encodeMemory's.
//
// `metadataTemplate`, when not empty, is a small file of the same container (of any size) holding
// the metadata the output takes, as a metadata writer left it; its blocks replace the resolution
// and profile fields the encoder would write from the frame: a JPEG's application and comment
// segments; a PNG's chunks other than the header, the pixel data and the end, kept before or after
// the pixel data as they stand; a TIFF's first directory except the fields of the picture's own
// layout, with its EXIF, GPS and interoperability directories. Nothing else of the template (its
// pixels, thumbnail or further directories) is written. TIFF output through this path is
// uncompressed and takes kTiffCompressionAuto or kTiffCompressionNone only.
int encodeFile(Container container, const EncodeFrame& frame, const PropertyBag& options,
               const std::vector<uint8_t>& metadataTemplate, FileSink* sink, std::string* error);

// Writes bytes to a file through a FileSink; kWicWriteFailed when it cannot be written whole, and
// then the file is left as it was.
int writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error);

// The file-system calls through which a FileSink makes its files, replaceable by a test (to answer
// as a file system without unnamed files does). setFileSinkCalls(nullptr) restores the system's.
struct FileSinkCalls {
    int (*open)(const char* path, int flags, unsigned mode);  // as ::open
};
void setFileSinkCalls(const FileSinkCalls* calls);

}  // namespace wic
