// Decoding: read the file, its metadata facts and its frame; classify the pixel format; convert to
// sRGB; build the 16-bit and 8-bit full-size images, turn them upright; fit the preview; make the
// face-detector copy.
#include "vizoruv/io/image_decoder.h"

#include "sys/threads/threads.h"
#include "vizoruv/io/colour_profiles.h"
#include "vizoruv/io/image_geometry.h"
#include "vizoruv/io/metadata.h"
#include "vizoruv/io/standard_profiles.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

namespace {

constexpr uint32_t kDetectorWidth = 320;
// The detector copy's rows at most: eight times its width. A picture many times taller than wide
// would otherwise be blown up into a copy of millions of pixels (a 1 x 64 preview, 320 x 20480)
// that no face search needs.
constexpr uint32_t kMostDetectorRows = 8 * kDetectorWidth;
constexpr size_t kLensTextLimit = 1023;  // wide characters of the lens text

int decodeFailure(std::string* error, const std::string& text) {
    if (error)
        *error = text;
    return -1;
}

// The first unsigned 16-bit number of a value: integers as they are, a list by its first element.
bool firstNumber(const MetaValue& v, uint32_t* number) {
    switch (v.type) {
    case MetaType::UInt8:
    case MetaType::UInt16:
    case MetaType::UInt32:
        *number = uint32_t(v.number);
        return true;
    case MetaType::Int16:
    case MetaType::Int32:
        *number = uint32_t(v.number) & 0xFFFF;
        return true;
    case MetaType::Blob:
        if (v.bytes.size() < 2)
            return false;
        *number = uint32_t(v.bytes[0] | (v.bytes[1] << 8));
        return true;
    default:
        return false;
    }
}

// The first of the paths that answers an 8-bit string; the EXIF sub-block's own path decides alone
// when it answers anything.
const MetaValue* firstString(const ImageMetadata& metadata, bool exifBlock, uint16_t tag, MetaValue* holder) {
    const std::string item = "/{ushort=" + std::to_string(tag) + "}";
    if (exifBlock) {
        *holder = metadata.query("/app1/ifd/exif" + item);
        if (!holder->is(MetaType::Empty))
            return holder->is(MetaType::String) ? holder : nullptr;
    }
    for (const char* block : {"/ifd", "/app1/ifd"}) {
        *holder = metadata.query(block + item);
        if (holder->is(MetaType::String))
            return holder;
    }
    return nullptr;
}

void describe(ImageBuffer* buffer, int bits, int channels, uint32_t width, uint32_t height, uint32_t rowBytes) {
    buffer->bitsPerChannel = uint8_t(bits);
    buffer->channels = uint8_t(channels);
    buffer->width = int32_t(width);
    buffer->height = int32_t(height);
    buffer->rowBytes = int32_t(rowBytes);
}

wic::BitmapRef refOf(const ImageBuffer& buffer, wic::PixelFormat format) {
    return wic::BitmapRef{format, uint32_t(buffer.width), uint32_t(buffer.height), uint32_t(buffer.rowBytes),
                          buffer.pixels};
}

wic::BitmapTarget targetOf(const ImageBuffer& buffer, wic::PixelFormat format) {
    return wic::BitmapTarget{format, uint32_t(buffer.width), uint32_t(buffer.height), uint32_t(buffer.rowBytes),
                             buffer.pixels};
}

// Gives the buffer a fresh block for a width x height picture of `bits` bits per pixel and
// describes it; the block holds the picture in either orientation plus a row when asked.
bool allocatePicture(ImageBuffer* buffer, int bitsPerChannel, int channels, uint32_t width, uint32_t height,
                     bool roomForRotation) {
    const uint32_t bits = uint32_t(bitsPerChannel * channels);
    const uint32_t rowBytes = rowStride(width, bits);
    const size_t length = roomForRotation ? rotatableByteLength(width, height, bits) : size_t(rowBytes) * height;
    if (!allocateBufferPixels(buffer, length))
        return false;
    describe(buffer, bitsPerChannel, channels, width, height, rowBytes);
    return true;
}

wic::PixelFormat straightAlpha(wic::PixelFormat format) {
    switch (format) {
    case wic::PixelFormat::Pbgra32: return wic::PixelFormat::Bgra32;
    case wic::PixelFormat::Prgba32: return wic::PixelFormat::Rgba32;
    case wic::PixelFormat::Pbgra64: return wic::PixelFormat::Bgra64;
    case wic::PixelFormat::Prgba64: return wic::PixelFormat::Rgba64;
    default: return format;
    }
}

// The 16-bit full-size image, R, G, B (, A), made from a picture of `channels` channels.
bool makeSixteenBit(const wic::BitmapRef& source, int channels, bool roomForRotation, ImageBuffer* out) {
    const bool four = channels == 4;
    return allocatePicture(out, 16, four ? 4 : 3, source.width, source.height, roomForRotation) &&
           wic::convertInto(source, targetOf(*out, four ? wic::PixelFormat::Rgba64 : wic::PixelFormat::Rgb48));
}

// The colour profile the pixels are in: the embedded one, else Adobe RGB for a file that EXIF marks
// as Adobe RGB (cameras mark it so, without a profile), else none (sRGB).
std::vector<uint8_t> sourceProfileOf(const std::vector<uint8_t>& embedded, const ImageFacts& facts) {
    if (embedded.empty() && facts.adobeRgbMark)
        return standardProfileBytes(StandardProfile::AdobeRgb);
    return embedded;
}

// The metadata of a JPEG file: its segments up to the first scan are all Exiv2 reads, so only they
// are read (the pixel data is not).
void readJpegMetadata(const std::string& path, ImageMetadata* metadata) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return;
    std::vector<uint8_t> head(2);
    bool whole = std::fread(head.data(), 1, 2, file) == 2;
    while (whole) {
        uint8_t marker[4];
        if (std::fread(marker, 1, 4, file) != 4 || marker[0] != 0xFF) {
            whole = false;
            break;
        }
        const size_t length = size_t(marker[2] << 8 | marker[3]);
        head.insert(head.end(), marker, marker + 4);
        if (length < 2)
            break;
        const size_t at = head.size();
        head.resize(at + length - 2);
        if (std::fread(&head[at], 1, length - 2, file) != length - 2) {
            whole = false;
            break;
        }
        if (marker[1] == 0xDA)  // the first scan: nothing of the metadata follows
            break;
    }
    std::fclose(file);
    if (!whole)
        return;  // unreadable segments: no metadata, as for the whole file
    head.push_back(0xFF);
    head.push_back(0xD9);
    metadata->read(head.data(), head.size(), nullptr);
}

// The preview's size for a picture of width x height: fitted into maxPreviewSide, or the
// picture's own. False when the picture fits as it is (no scaling).
bool previewSize(uint32_t width, uint32_t height, int32_t maxPreviewSide, uint32_t* previewWidth,
                 uint32_t* previewHeight) {
    const uint32_t maxSide = uint32_t(maxPreviewSide);
    *previewWidth = width;
    *previewHeight = height;
    if (width <= maxSide && height <= maxSide)
        return false;
    const float side = float(maxSide);
    FitBox fit = aspectFitRect({0, 0, side, side}, float(width), float(height));
    *previewWidth = fit.width < 1 ? 1 : uint32_t(fit.width);
    *previewHeight = fit.height < 1 ? 1 : uint32_t(fit.height);
    return true;
}

// The preview of a large picture made on a thread of its own while the decoder is still writing
// the picture, each preview row once the rows it reads are decoded: the scaling runs beside the
// decoding instead of after it. The result is the preview that scaling the whole picture gives;
// it is kept only when the picture is used as decoded (no colour conversion, no turn), else made
// again afterwards.
class PreviewBesideDecoding {
public:
    PreviewBesideDecoding() = default;
    ~PreviewBesideDecoding() { finish(); }
    PreviewBesideDecoding(const PreviewBesideDecoding&) = delete;
    PreviewBesideDecoding& operator=(const PreviewBesideDecoding&) = delete;

    wic::RowProgress* progress() { return &m_progress; }

    // Starts on the decoder's block; nothing happens for a picture that needs no scaling, without a
    // processor to spare, or without memory or a thread.
    void start(const ImageBuffer& full, int32_t maxPreviewSide, ImageBuffer* preview) {
        if (m_started)
            return;
        m_started = true;
        uint32_t width, height;
        if (!previewSize(uint32_t(full.width), uint32_t(full.height), maxPreviewSide, &width, &height) ||
            sys::processorsAvailable() < 2 || !allocatePicture(preview, 8, 4, width, height, false))
            return;
        m_preview = preview;
        const wic::BitmapRef source = refOf(full, wic::PixelFormat::Rgba32);
        const wic::BitmapTarget target = targetOf(*preview, wic::PixelFormat::Rgba32);
        try {
            m_thread = std::thread([this, source, target] {
                m_made = wic::scaleInto(source, wic::Interpolation::BoxThenCubic, target, &m_progress);
            });
        } catch (const std::system_error&) {
            freeImageBuffer(preview);
            m_preview = nullptr;
        }
    }

    // Before the decoder's block is given again (a decoder asks once; this is for one that asks
    // twice): a thread that reads the old one stops, and no other starts.
    void abandon() {
        if (!m_started || !m_thread.joinable())
            return;
        m_progress.end();
        m_thread.join();
        m_made = false;
        finish();
    }

    // Waits for the thread (the decoding has ended the progress by then); true when the preview was
    // made. A preview that was not made is freed.
    bool finish() {
        if (m_thread.joinable())
            m_thread.join();
        if (m_preview && !m_made)
            freeImageBuffer(m_preview);
        const bool made = m_preview && m_made;
        m_preview = nullptr;
        return made;
    }

private:
    wic::RowProgress m_progress;
    std::thread m_thread;
    ImageBuffer* m_preview = nullptr;
    bool m_started = false;
    bool m_made = false;
};

// A file whose decoder writes R, G, B, A itself (JPEG, PNG of 8 bits or fewer): the frame goes
// straight from the file into the 8-bit full-size block and is converted to sRGB there. The
// preview is made beside the decoding when it can be (*previewMade). kWicUnsupported (nothing
// decoded, `error` untouched) for any other file.
int decodeStraight(const std::string& path, const DecodeRequest& request, DecodedImage* image, std::string* error,
                   bool* previewMade) {
    wic::Frame frame;
    std::string reason;
    std::unique_ptr<PageReadier> readier;  // readies the block's pages while the decoder writes rows
    PreviewBesideDecoding preview;
    const wic::PixelAllocator allocate = [&](uint32_t width, uint32_t height, uint32_t* stride) -> uint8_t* {
        readier.reset();
        preview.abandon();
        if (!allocatePicture(&image->fullSize, 8, 4, width, height, request.roomForRotation))
            return nullptr;
        *stride = uint32_t(image->fullSize.rowBytes);
        readier.reset(new (std::nothrow) PageReadier(image->fullSize.pixels, size_t(*stride) * height));
        preview.start(image->fullSize, request.maxPreviewSide, &image->preview);
        return image->fullSize.pixels;
    };
    const int code = wic::decodeFileInto(path, wic::PixelFormat::Rgba32, allocate, &frame, &reason,
                                         preview.progress());
    readier.reset();
    *previewMade = preview.finish();
    if (code == wic::kWicUnsupported)
        return code;
    if (code != wic::kWicOk)
        return decodeFailure(error, path + ": " + reason);
    ImageMetadata metadata;
    if (frame.container == wic::Container::Jpeg) {
        readJpegMetadata(path, &metadata);
    } else {
        std::vector<uint8_t> bytes;
        if (wic::readFileBytes(path, &bytes, nullptr) == wic::kWicOk)  // a PNG's chunks may follow its pixels
            metadata.read(bytes.data(), bytes.size(), nullptr);
    }
    readImageFacts(metadata, &image->facts);
    image->container = frame.container;
    image->dpiX = frame.dpiX;
    image->dpiY = frame.dpiY;
    image->sourceProfile = frame.iccProfile;
    // Grey counts as four channels, as a converted grey frame does.
    image->channels =
        frame.bitmap.format == wic::PixelFormat::Gray8 || wic::channelCount(frame.bitmap.format) == 4 ? 4 : 3;
    image->bitsPerChannel = 8;
    const std::vector<uint8_t> profile = sourceProfileOf(frame.iccProfile, image->facts);
    if (!request.noColourManagement && !isSrgbContext(profile)) {
        transformBitmap(profile, {}, targetOf(image->fullSize, wic::PixelFormat::Rgba32));
        *previewMade = false;  // of the colours before the conversion
    }
    if (request.sixteenBit &&
        !makeSixteenBit(refOf(image->fullSize, wic::PixelFormat::Rgba32), image->channels, true, &image->sixteenBit))
        return decodeFailure(error, path + ": image too large for a 16-bit buffer");
    return 0;
}

// Any other file: decoded in its own format, which is made straight (or 32-bit B, G, R, A for
// 8-bit grey and the unlisted layouts, 48-bit R, G, B for 16-bit grey, whose depth is kept),
// converted to sRGB, then widened or narrowed into the buffers.
// Ink (a CMYK frame with a CMYK profile) goes through its profile into colour; where the profile
// cannot be used, or colour management is off, by the plain formula.
int decodeThroughFormat(const std::string& path, const std::vector<uint8_t>& bytes, const DecodeRequest& request,
                        DecodedImage* image, std::string* error) {
    wic::Frame frame;
    std::string reason;
    if (wic::decodeMemory(bytes.data(), bytes.size(), &frame, &reason) != wic::kWicOk)
        return decodeFailure(error, path + ": " + reason);
    ImageMetadata metadata;
    metadata.read(bytes.data(), bytes.size(), nullptr);  // unreadable metadata leaves the facts alone
    readImageFacts(metadata, &image->facts);
    image->container = frame.container;
    image->dpiX = frame.dpiX;
    image->dpiY = frame.dpiY;
    image->sourceProfile = frame.iccProfile;

    wic::Bitmap& source = frame.bitmap;
    const std::vector<uint8_t> profile = sourceProfileOf(frame.iccProfile, image->facts);
    bool transformed = false;
    const bool ink = source.format == wic::PixelFormat::Cmyk32 || source.format == wic::PixelFormat::Cmyk64;
    if (ink && !request.noColourManagement)
        transformed = transformBitmap(profile, {}, &source);
    const wic::PixelFormat format = source.format;
    const int formatChannels = wic::channelCount(format);
    if (format == wic::PixelFormat::Gray16) {
        wic::Bitmap converted;
        if (!wic::convertFormat(wic::refOf(source), wic::PixelFormat::Rgb48, &converted))
            return decodeFailure(error, path + ": cannot convert the pixel format");
        source = std::move(converted);
    } else if (format == wic::PixelFormat::Gray8 || format == wic::PixelFormat::Cmyk32 ||
               format == wic::PixelFormat::Cmyk64 || (formatChannels != 3 && formatChannels != 4)) {
        wic::Bitmap converted;
        if (!wic::convertFormat(wic::refOf(source), wic::PixelFormat::Bgra32, &converted))
            return decodeFailure(error, path + ": cannot convert the pixel format");
        source = std::move(converted);
    } else if (straightAlpha(format) != format) {
        wic::Bitmap converted;
        if (!wic::convertFormat(wic::refOf(source), straightAlpha(format), &converted))
            return decodeFailure(error, path + ": cannot convert the pixel format");
        source = std::move(converted);
    }
    image->channels = wic::channelCount(source.format);
    image->bitsPerChannel = wic::bitsPerChannel(source.format);

    // To sRGB; a profile that cannot be used leaves the pixels as they are.
    if (!transformed && !request.noColourManagement && !isSrgbContext(profile))
        transformBitmap(profile, {}, &source);

    const bool sixteenBit = request.sixteenBit || (request.sixteenBitOfDeepFiles && image->bitsPerChannel == 16);
    if (sixteenBit && !makeSixteenBit(wic::refOf(source), image->channels, true, &image->sixteenBit))
        return decodeFailure(error, path + ": image too large for a 16-bit buffer");
    if (!allocatePicture(&image->fullSize, 8, 4, source.width, source.height, request.roomForRotation) ||
        !wic::convertInto(wic::refOf(source), targetOf(image->fullSize, wic::PixelFormat::Rgba32)))
        return decodeFailure(error, path + ": image too large for an 8-bit buffer");
    return 0;
}

int decode(const std::string& path, const DecodeRequest& request, DecodedImage* image, std::string* error) {
    bool previewMade = false;
    int decoded = decodeStraight(path, request, image, error, &previewMade);
    if (decoded == wic::kWicUnsupported) {
        std::vector<uint8_t> bytes;
        std::string reason;
        if (wic::readFileBytes(path, &bytes, &reason) != wic::kWicOk)
            return decodeFailure(error, path + ": " + reason);
        decoded = decodeThroughFormat(path, bytes, request, image, error);
    }
    if (decoded != 0)
        return decoded;

    // Upright, and the recorded size as the file says it.
    const uint32_t width = uint32_t(image->fullSize.width), height = uint32_t(image->fullSize.height);
    const int orientation = image->facts.orientation;
    const bool swaps = orientation >= 5 && orientation <= 8;
    image->facts.recordedWidth = int32_t(swaps ? height : width);
    image->facts.recordedHeight = int32_t(swaps ? width : height);
    if (image->sixteenBit.pixels)
        orientBuffer(orientation, &image->sixteenBit);
    orientBuffer(orientation, &image->fullSize);
    if (orientation >= 2 && orientation <= 8)
        previewMade = false;  // of the picture before it was turned

    // Preview.
    const uint32_t fullWidth = uint32_t(image->fullSize.width), fullHeight = uint32_t(image->fullSize.height);
    const wic::BitmapRef full = refOf(image->fullSize, wic::PixelFormat::Rgba32);
    uint32_t previewWidth, previewHeight;
    const bool scaled = previewSize(fullWidth, fullHeight, request.maxPreviewSide, &previewWidth, &previewHeight);
    if (!previewMade) {
        if (!allocatePicture(&image->preview, 8, 4, previewWidth, previewHeight, false))
            return decodeFailure(error, path + ": out of memory for the preview");
        const wic::BitmapTarget preview = targetOf(image->preview, wic::PixelFormat::Rgba32);
        if (!(scaled ? wic::scaleInto(full, wic::Interpolation::BoxThenCubic, preview)
                     : wic::convertInto(full, preview)))
            return decodeFailure(error, path + ": cannot make the preview");
    }

    // Face-detector copy: best effort.
    const uint32_t detectorHeight = uint32_t(double(previewHeight) * kDetectorWidth / previewWidth);
    if (request.detectorCopy && detectorHeight > 0 && detectorHeight <= kMostDetectorRows &&
        (!allocatePicture(&image->detector, 8, 3, kDetectorWidth, detectorHeight, false) ||
         !wic::scaleInto(refOf(image->preview, wic::PixelFormat::Rgba32), wic::Interpolation::HighQualityCubic,
                         targetOf(image->detector, wic::PixelFormat::Rgb24)))) {
        freeImageBuffer(&image->detector);
        image->detector = ImageBuffer();
    }
    if (!request.fullSize8)
        freeImageBuffer(&image->fullSize);
    return 0;
}

}  // namespace

namespace {

void freeDecodedBuffers(DecodedImage* image) {
    freeImageBuffer(&image->fullSize);
    freeImageBuffer(&image->preview);
    freeImageBuffer(&image->sixteenBit);
    freeImageBuffer(&image->detector);
}

}  // namespace

DecodedImage::~DecodedImage() { freeDecodedBuffers(this); }

ImageBuffer takeImageBuffer(ImageBuffer* buffer) {
    ImageBuffer taken = *buffer;
    *buffer = ImageBuffer();
    return taken;
}

void readImageFacts(const ImageMetadata& metadata, ImageFacts* facts) {
    MetaValue v = metadata.query("System.Photo.Orientation");
    if (v.is(MetaType::UInt16))
        facts->orientation = int32_t(int16_t(v.number));
    struct { const char* path; float* fact; } exposure[] = {
        {"System.Photo.ShutterSpeed", &facts->shutterSpeed},
        {"System.Photo.Aperture", &facts->aperture},
        {"System.Photo.ExposureBias", &facts->exposureBias},
        {"System.Photo.FocalLength", &facts->focalLength},
    };
    for (const auto& e : exposure) {
        v = metadata.query(e.path);
        if (v.is(MetaType::Double))
            *e.fact = float(v.real);
    }
    v = metadata.query("System.Photo.LensModel");
    if (v.is(MetaType::WideString))
        facts->lens = wideToUtf8(v.wide.substr(0, kLensTextLimit));

    const bool exifBlock = metadata.query("/app1/ifd/exif").is(MetaType::Object);
    if (exifBlock) {
        uint32_t number = 0;
        // ISO speed is an unsigned 16-bit count; high values are capped, never wrapped negative.
        if (firstNumber(metadata.query("/app1/ifd/exif/{ushort=34855}"), &number))
            facts->iso = int32_t(number >= 3200 ? 3200 : number);
        if (firstNumber(metadata.query("/app1/ifd/exif/{ushort=37385}"), &number) && !(number & 1))
            facts->flashNotFired = true;
    }
    MetaValue holder;
    if (const MetaValue* make = firstString(metadata, exifBlock, 271, &holder))
        facts->camera += make->text + " ";
    if (const MetaValue* model = firstString(metadata, exifBlock, 272, &holder))
        facts->camera += model->text;
    if (facts->lens.empty())
        if (const MetaValue* lens = firstString(metadata, exifBlock, 42036, &holder))
            facts->lens += lens->text;
    if (exifBlock) {
        const MetaValue index = metadata.query("/app1/ifd/exif/interop/{ushort=1}");
        const MetaValue space = metadata.query("/app1/ifd/exif/{ushort=40961}");
        if (index.is(MetaType::String) && index.text == "R03" && space.is(MetaType::UInt16) && space.number == 0xFFFF)
            facts->adobeRgbMark = true;
    }
}

int decodeImageFile(const std::string& path, const DecodeRequest& request, DecodedImage* image, std::string* error) {
    // Refused before it is opened: a device would be read without end. A pipe is read as it comes
    // (its reader stops where the file proves bad); a caller that reads a file more than once
    // refuses pipes itself.
    const std::string notAFile = notAPictureFile(path, true);
    if (!notAFile.empty())
        return decodeFailure(error, path + ": " + notAFile);
    try {
        int result = decode(path, request, image, error);
        if (result != 0)
            freeDecodedBuffers(image);
        return result;
    } catch (const std::bad_alloc&) {
        freeDecodedBuffers(image);
        return decodeFailure(error, path + ": out of memory");
    }
}
