// Encoding: choose the container and frame format, take the source's metadata and profile, prepare
// the pixels (crop, flatten transparency for JPEG, colour transform, scale), encode them, then
// write the metadata into the encoded bytes and the bytes into the file.
#include "vizoruv/io/image_encoder.h"

#include "sys/wic/wic.h"
#include "vizoruv/io/image_geometry.h"
#include "vizoruv/io/metadata.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

const char kPngXmpPacket[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"XMP Core 6.0.0\">\n"
    "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
    "<rdf:Description rdf:about=\"\""
    " xmlns:x=\"adobe:ns:meta/\""
    " xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\""
    " xmlns:exif=\"http://ns.adobe.com/exif/1.0/\""
    " xmlns:aux=\"http://ns.adobe.com/exif/1.0/aux/\""
    " xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\""
    " xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\""
    " xmlns:exifEX=\"http://cipa.jp/exif/1.0/\""
    " xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\""
    " xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
    "<exif:ExifVersion>0231</exif:ExifVersion>\n"
    "</rdf:Description></rdf:RDF></x:xmpmeta>\n";

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kThumbnailSide = 256;
constexpr uint32_t kTemplateSide = 8;  // pixels a side of the file the metadata is written into
constexpr double kThumbnailQuality = 0.9;
constexpr uint16_t kExifUncalibrated = 0xFFFF;  // EXIF ColorSpace of pixels that are not sRGB
constexpr uint64_t kJfifPerInch = 1;        // units of a JFIF density
constexpr uint64_t kJfifPerCentimetre = 2;

int encodeFailure(std::string* error, int code, const std::string& text) {
    if (error)
        *error = text;
    return code;
}

bool sameFile(const std::string& a, const std::string& b) {
    if (a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
            return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
        }))
        return true;
    std::error_code ignored;
    return fs::equivalent(a, b, ignored);
}

std::string newUuidText() {
    std::random_device device;
    std::mt19937_64 random((uint64_t(device()) << 32) ^ device());
    uint64_t hi = random(), lo = random();
    hi = (hi & ~0xF000ull) | 0x4000ull;                  // version 4
    lo = (lo & ~(0xC000ull << 48)) | (0x8000ull << 48);  // variant 1
    char text[40];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx", unsigned(hi >> 32), unsigned((hi >> 16) & 0xFFFF),
                  unsigned(hi & 0xFFFF), unsigned(lo >> 48), static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFull));
    return text;
}

// The source about to be overwritten is read from a copy in the temporary folder, deleted at the end.
struct TemporaryCopy {
    std::string path;
    ~TemporaryCopy() {
        std::error_code ignored;
        if (!path.empty())
            fs::remove(path, ignored);
    }
};

// Empty when no copy could be made; a copy cut short is deleted with `copy` all the same.
std::string makeTemporaryCopy(const std::string& source, const std::string& folder, const char* extension,
                              TemporaryCopy* copy) {
    if (folder.empty())
        return std::string();
    std::error_code status;
    fs::create_directories(folder, status);
    std::string path = folder + "/" + newUuidText() + extension;
    fs::copy_file(source, path, fs::copy_options::overwrite_existing, status);
    if (fs::exists(path))
        copy->path = path;
    if (status)
        return std::string();
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, status);
    return path;
}

// The metadata source: its bytes' container, resolution, profile and metadata.
struct Source {
    bool present = false;  // a frame could be read
    wic::Container container = wic::Container::Unknown;
    double dpiX = 0, dpiY = 0;
    ProfileBytes profile;
    ImageMetadata metadata;
};

void openSource(const std::string& path, Source* source) {
    std::vector<uint8_t> bytes;
    wic::Frame frame;
    if (path.empty() || wic::readFileBytes(path, &bytes, nullptr) != wic::kWicOk ||
        wic::probeMemory(bytes.data(), bytes.size(), &frame, nullptr) != wic::kWicOk)
        return;  // a RAW file or no source: no source frame, which is no failure
    source->present = true;
    source->container = frame.container;
    source->dpiX = frame.dpiX;
    source->dpiY = frame.dpiY;
    source->profile.bytes = frame.iccProfile;
    source->metadata.read(bytes.data(), bytes.size(), nullptr);
}

// What an output container takes along besides the pixels.
enum class Thumbnail { None, InExif, SubImage };
enum class SourceProfileCopy { Never, Always, UnlessMarked };  // a block-copied source's own profile

struct OutputContainer {
    const char* mimeType;               // the request's type that chooses the row
    wic::Container container;           // the encoder that writes it
    const char* copyExtension;          // of the temporary copy of a source that is being overwritten
    bool carriesMetadata;               // metadata and an ICC profile
    bool flattensTransparency;          // no alpha: transparent pixels are blended over white
    bool resolutionFromSource;          // the source's integer resolution is the frame's
    bool dropsOpaqueAlpha;              // keeps no alpha channel that says nothing
    bool xmpPacketWithoutBlockCopy;     // a source of another container leaves a packet in its XMP's place
    Thumbnail thumbnail;                // a JPEG's in its EXIF block, a TIFF's as a sub-image of the frame
    SourceProfileCopy sourceProfileCopy;  // when a block-copied source of the same container keeps its profile
};

const OutputContainer kOutputContainers[] = {
    {"image/jpeg", wic::Container::Jpeg, ".jpg", true, true, true, false, false, Thumbnail::InExif,
     SourceProfileCopy::UnlessMarked},
    {"image/png", wic::Container::Png, ".png", true, false, false, false, true, Thumbnail::None,
     SourceProfileCopy::Never},
    {"image/bmp", wic::Container::Bmp, ".tif", false, false, false, false, false, Thumbnail::None,
     SourceProfileCopy::Never},
    {"image/tiff", wic::Container::Tiff, ".tif", true, false, true, true, false, Thumbnail::SubImage,
     SourceProfileCopy::Always},
};
constexpr const OutputContainer& kTiffOutput = kOutputContainers[3];

// The container of a MIME type; any unknown type writes TIFF.
const OutputContainer& outputContainerOf(const std::string& mimeType) {
    for (const OutputContainer& row : kOutputContainers)
        if (mimeType == row.mimeType)
            return row;
    return kTiffOutput;
}

wic::PixelFormat frameFormat(const ImageBuffer& buffer, bool bgrOrder) {
    if (buffer.channels == 4 && buffer.bitsPerChannel == 8)
        return bgrOrder ? wic::PixelFormat::Bgra32 : wic::PixelFormat::Rgba32;
    if (buffer.channels == 4 && buffer.bitsPerChannel == 16)
        return wic::PixelFormat::Rgba64;
    if (buffer.channels == 3 && buffer.bitsPerChannel == 16)
        return wic::PixelFormat::Rgb48;
    return wic::PixelFormat::Bgr24;
}

// The integer resolution of the source: XResolution, else the JFIF density in dots per inch; 0 when
// neither. A JFIF density without units is only the pixels' aspect ratio, no resolution.
uint32_t sourceResolution(const ImageMetadata& metadata) {
    for (const char* path : {"/{ushort=282}", "/ifd/{ushort=282}", "/app1/ifd/{ushort=282}"}) {
        const MetaValue v = metadata.query(path);
        if (!v.is(MetaType::Rational))
            continue;
        const uint32_t numerator = uint32_t(v.number), denominator = uint32_t(v.number >> 32);
        if (denominator != 0 && numerator / denominator > 0)
            return numerator / denominator;
        break;
    }
    const MetaValue density = metadata.query("/app0/{ushort=2}");
    if (!density.is(MetaType::UInt16))
        return 0;
    switch (metadata.query("/app0/{ushort=1}").number) {
    case kJfifPerInch: return uint32_t(density.number);
    case kJfifPerCentimetre: return uint32_t(std::lround(density.number * 2.54));
    default: return 0;
    }
}

// Pixels with alpha below 255 blended over white (JPEG has no alpha); the alpha stays.
void flattenOverWhite(wic::Bitmap* pixels) {
    for (uint32_t y = 0; y < pixels->height; ++y) {
        uint8_t* p = &pixels->pixels[size_t(y) * pixels->stride];
        for (uint32_t x = 0; x < pixels->width; ++x, p += 4) {
            const double a = p[3];
            if (p[3] == 255)
                continue;
            for (int c = 0; c < 3; ++c) {
                const double v = p[c] * a / 255.0 + (1.0 - a / 255.0) * 255.0;
                p[c] = uint8_t(std::clamp(int(v), 0, 255));
            }
        }
    }
}

// A pixel of 8 or 16-bit four-channel pixels (alpha last) that is not opaque.
bool anyTransparent(const wic::BitmapRef& pixels) {
    const bool wide = wic::bitsPerChannel(pixels.format) == 16;
    const int bytes = wide ? 8 : 4;
    for (uint32_t y = 0; y < pixels.height; ++y) {
        const uint8_t* p = pixels.pixels + size_t(y) * pixels.stride;
        for (uint32_t x = 0; x < pixels.width; ++x, p += bytes)
            if (wide ? (p[6] & p[7]) != 0xFF : p[3] != 255)
                return true;
    }
    return false;
}

// The thumbnail of the written pixels: 256 pixels on the longer side, 8-bit B, G, R, scaled with
// linear interpolation (which reads only the rows around its samples); empty when the picture is
// too flat for it.
wic::Bitmap thumbnailOf(const wic::BitmapRef& written) {
    const uint32_t longer = std::max(written.width, written.height);
    uint32_t width = kThumbnailSide, height = kThumbnailSide;
    if (written.width > written.height)
        height = uint32_t(uint64_t(written.height) * kThumbnailSide / longer);
    else if (written.height > written.width)
        width = uint32_t(uint64_t(written.width) * kThumbnailSide / longer);
    wic::Bitmap thumbnail;
    if (width == 0 || height == 0 || !wic::allocateBitmap(&thumbnail, wic::PixelFormat::Bgr24, width, height) ||
        !wic::scaleInto(written, wic::Interpolation::Linear,
                        wic::BitmapTarget{thumbnail.format, width, height, thumbnail.stride, thumbnail.pixels.data()}))
        return wic::Bitmap();
    return thumbnail;
}

std::vector<uint8_t> jpegBytesOf(const wic::Bitmap& thumbnail) {
    std::vector<uint8_t> jpeg;
    if (thumbnail.pixels.empty())
        return jpeg;
    wic::EncodeFrame frame;
    frame.pixels = wic::refOf(thumbnail);
    wic::encodeMemory(wic::Container::Jpeg, frame, {{"ImageQuality", kThumbnailQuality}}, &jpeg, nullptr);
    return jpeg;
}

// Rewrites what processing changed in the output's metadata (which holds the source's by now).
// `srgbPixels`: the pixels are written in sRGB (no other profile describes them).
void rewriteFacts(const EncodeRequest& request, int mode, bool srgbPixels, uint32_t resolution, uint32_t width,
                  uint32_t height, ImageMetadata* out) {
    out->remove("/xmp/crs:PaintBasedCorrections");
    out->remove("/app1/ifd/exif/{ushort=37500}");
    for (const char* path : {"/app1/ifd/{ushort=50706}", "/ifd/{ushort=50706}", "/{ushort=50706}"})
        if (out->remove(path))
            break;
    if (resolution > 0) {
        out->set("/app0/{ushort=2}", MetaValue::ofUInt16(uint16_t(std::min<uint32_t>(resolution, 65535))));
        out->set("/app0/{ushort=3}", MetaValue::ofUInt16(uint16_t(std::min<uint32_t>(resolution, 65535))));
    }
    const MetaValue software = MetaValue::ofWide(utf8ToWide(request.software.c_str()));
    for (const char* path : {"/app1/ifd/{ushort=305}", "/ifd/{ushort=305}", "/{ushort=305}"})
        if (out->set(path, software))
            break;
    const uint16_t orientation = uint16_t(request.orientationApplied ? 1 : request.orientation);
    out->set("System.Photo.Orientation", MetaValue::ofUInt16(orientation));
    // The XMP copies of the orientation and the size, where the source has them, must not
    // contradict the EXIF ones.
    const std::pair<const char*, uint32_t> xmpCopies[] = {
        {"/xmp/tiff:Orientation", orientation}, {"/xmp/tiff:ImageWidth", width},
        {"/xmp/tiff:ImageLength", height},      {"/xmp/exif:PixelXDimension", width},
        {"/xmp/exif:PixelYDimension", height},
    };
    for (const auto& copy : xmpCopies)
        if (!out->query(copy.first).is(MetaType::Empty))
            out->set(copy.first, MetaValue::ofString(std::to_string(copy.second)));
    const bool exifBlock = out->query("/app1/ifd/exif").is(MetaType::Object);
    out->set("/app1/ifd/{ushort=256}", MetaValue::ofUInt32(width));
    out->set("/app1/ifd/{ushort=257}", MetaValue::ofUInt32(height));
    if (exifBlock) {
        out->set("/app1/ifd/exif/{ushort=40962}", MetaValue::ofUInt32(width));
        out->set("/app1/ifd/exif/{ushort=40963}", MetaValue::ofUInt32(height));
    }
    if (exifBlock && request.adobeRgbMark) {
        out->remove("/app1/ifd/exif/interop/{ushort=1}");
        if (mode != 0)
            out->remove("/app1/ifd/exif/{ushort=40961}");
        else
            out->set("/app1/ifd/exif/{ushort=40961}", MetaValue::ofUInt16(1));
    } else if (exifBlock && out->query("/app1/ifd/exif/{ushort=40961}").is(MetaType::UInt16)) {
        // The colour space EXIF names is the written pixels': sRGB (1), or uncalibrated (0xFFFF)
        // where another profile describes them.
        out->set("/app1/ifd/exif/{ushort=40961}", MetaValue::ofUInt16(srgbPixels ? 1 : kExifUncalibrated));
    }
    if (resolution > 0) {
        out->set("/ifd/{ushort=282}", MetaValue::ofRational(resolution, 1));
        out->set("/ifd/{ushort=283}", MetaValue::ofRational(resolution, 1));
    }
}

// The area of the buffer to write and the frame's size.
struct Area {
    wic::BitmapRef pixels;
    uint32_t frameWidth = 0, frameHeight = 0;  // the output size: the area's, or the scaled one
};

// The area must lie inside the buffer, and a scaled output must have pixels.
int areaOf(const EncodeRequest& request, Area* area, std::string* error) {
    const ImageBuffer& buffer = *request.buffer;
    const wic::PixelFormat format = frameFormat(buffer, request.bgrOrder);
    const int bytesPerPixel = wic::bitsPerPixel(format) / 8;
    const int64_t cropX = int64_t(request.cropX), cropY = int64_t(request.cropY);
    const int64_t width = request.width, height = request.height;
    if (width <= 0 || height <= 0 || cropX < 0 || cropY < 0 || buffer.rowBytes <= 0 ||
        (cropX + width) * bytesPerPixel > buffer.rowBytes ||
        (cropY + height - 1) * buffer.rowBytes + (cropX + width) * bytesPerPixel > buffer.size)
        return encodeFailure(error, kEncodeFailed, "the area to write lies outside the image");
    area->pixels = {format, uint32_t(width), uint32_t(height), uint32_t(buffer.rowBytes),
                    buffer.pixels + size_t(cropY) * buffer.rowBytes + size_t(cropX) * bytesPerPixel};
    area->frameWidth = uint32_t(width);
    area->frameHeight = uint32_t(height);
    if (request.resize) {
        if (request.outputWidth < 1 || request.outputHeight < 1)
            return encodeFailure(error, kEncodeFailed, "output size below one pixel");
        area->frameWidth = uint32_t(request.outputWidth);
        area->frameHeight = uint32_t(request.outputHeight);
    }
    return kEncodeWritten;
}

// The metadata source: the source itself, or a copy when it is about to be overwritten. Where no
// copy can be made (a temporary folder this user may not write, a full disk), the source itself
// serves: it is read whole before the output, committed by a rename, replaces it.
void openMetadataSource(const EncodeRequest& request, const OutputContainer& output, Source* source,
                        TemporaryCopy* temporary) {
    if (request.sourcePath.empty())
        return;
    std::string path = request.sourcePath;
    if (sameFile(request.sourcePath, request.outputPath)) {
        const std::string copy =
            makeTemporaryCopy(request.sourcePath, request.tempFolder, output.copyExtension, temporary);
        if (!copy.empty())
            path = copy;
    }
    openSource(path, source);
}

// A RAW file is never replaced by what was developed from it: no writer takes its format back, and
// the camera's data would be gone for good. Its identity counts, not its name.
bool replacesRawSource(const EncodeRequest& request) {
    std::error_code ignored;
    return !request.sourcePath.empty() && isRawCandidate(request.sourcePath) &&
           fs::equivalent(request.sourcePath, request.outputPath, ignored);
}

// The profile the output embeds, and the mode that chose it (an unusable source profile demotes a
// mode that takes it).
struct ProfileChoice {
    int mode = kProfileModeSrgb;
    ProfileBytes embedded;
    // The embedded profile describes another colour space than sRGB: the pixels go into it.
    bool leavesSrgb() const {
        return !embedded.empty() && !isSystemSrgbProfile(embedded.bytes.data(), embedded.bytes.size());
    }
};

ProfileChoice chooseProfile(const EncodeRequest& request, const OutputContainer& output, const Source& source) {
    ProfileChoice choice;
    choice.mode = request.settings.profileMode;
    if (!source.profile.empty() && !canTransformToProfile(source.profile))
        choice.mode = demoteProfileMode(choice.mode);
    const bool keepSource =
        !request.buffer->noSourceContexts &&
        keepSourceProfile(choice.mode, source.present ? source.container : wic::Container::Unknown, source.profile);
    choice.embedded = source.profile;
    static const ProfileBytes kNone;
    chooseEmbeddedProfile(choice.mode, &choice.embedded, request.proPhoto ? *request.proPhoto : kNone,
                          request.adobe ? *request.adobe : kNone, request.adobeRgbMark);
    // A source copied block by block takes its own profile along where the container copies it.
    const SourceProfileCopy copy = output.sourceProfileCopy;
    if (keepSource && !source.profile.empty() && output.container == source.container &&
        (copy == SourceProfileCopy::Always || (copy == SourceProfileCopy::UnlessMarked && !request.adobeRgbMark)))
        choice.embedded = source.profile;
    return choice;
}

// The pixels to encode: the area as it is, or an owned copy when they must change on the way:
// transparency flattened where the container has no alpha, sRGB turned into the colour space of the
// embedded profile, then the size.
int preparePixels(const EncodeRequest& request, const OutputContainer& output, const Area& area,
                  const Source& source, const ProfileChoice& profile, bool carry, wic::Bitmap* owned,
                  wic::BitmapRef* pixels, std::string* error) {
    const bool rawWithoutFrame = !source.present && request.rawEngine;
    const bool flatten = output.flattensTransparency && wic::bitsPerPixel(area.pixels.format) == 32 &&
                         source.container != output.container && !rawWithoutFrame && anyTransparent(area.pixels);
    const std::vector<uint8_t>& embedded = profile.embedded.bytes;
    const bool transform = profile.leavesSrgb() && !rawWithoutFrame;
    *pixels = area.pixels;
    if (flatten || transform) {
        if (!wic::convertFormat(area.pixels, area.pixels.format, owned))
            return encodeFailure(error, kEncodeFailed, "cannot copy the pixels");
        if (flatten)
            flattenOverWhite(owned);
        if (transform && !transformBitmap({}, embedded, owned)) {
            if (takesSourceProfile(profile.mode) && embedded == source.profile.bytes)
                return encodeFailure(error, kEncodeSourceProfileUnusable, "no transform into the source's profile");
            return encodeFailure(error, kEncodeFailed, "no transform into the output profile");
        }
        *pixels = wic::refOf(*owned);
    }
    if (request.resize) {
        wic::Bitmap scaled;
        if (!wic::scaleBitmap(*pixels, area.frameWidth, area.frameHeight, wic::Interpolation::HighQualityCubic,
                              &scaled))
            return encodeFailure(error, carry ? kEncodeFailedWithMetadata : kEncodeFailed, "cannot scale the pixels");
        *owned = std::move(scaled);
        *pixels = wic::refOf(*owned);
    }
    return kEncodeWritten;
}

// The frame's resolution: the source frame's, else the integer resolution the source records (the
// output carries it as XResolution, which the frame must not contradict), else the settings'
// default, else 72; in a container that takes it from the source, the source's integer resolution
// when it has one.
double frameResolution(const EncodeRequest& request, const OutputContainer& output, const Source& source,
                       bool carry, uint32_t* resolution) {
    *resolution = 0;
    double dpi = 72;
    if (carry && source.present) {
        *resolution = sourceResolution(source.metadata);
        if (source.dpiX > 0 && source.dpiY > 0)
            dpi = source.dpiX;
        else if (*resolution > 0)
            dpi = *resolution;
        else if (request.settings.defaultDpi > 0)
            dpi = request.settings.defaultDpi;
    }
    if (output.resolutionFromSource && *resolution > 0)
        dpi = *resolution;  // the JFIF density, or the TIFF's own resolution tags
    return dpi;
}

wic::PropertyBag encoderOptions(const EncodeRequest& request, const OutputContainer& output) {
    wic::PropertyBag options;
    switch (output.container) {
    case wic::Container::Jpeg: options[wic::kOptionImageQuality] = request.quality; break;
    case wic::Container::Tiff: options[wic::kOptionTiffCompressionMethod] = wic::kTiffCompressionNone; break;
    case wic::Container::Bmp:
        if (request.buffer->channels == 4)
            options[wic::kOptionBmpV5Header] = 1;
        break;
    default: break;
    }
    return options;
}

// The metadata is written into a small file of the output's container (a template of a few pixels
// with the frame's profile and resolution), whose blocks the encoder then writes around the pixels
// as it streams them to the file. kEncodeFailedWithMetadata when the template cannot be made,
// kEncodeFailed when the metadata cannot be written into it.
int metadataTemplateOf(const EncodeRequest& request, const OutputContainer& output, const wic::EncodeFrame& frame,
                       const wic::PropertyBag& options, const Source* source, const ProfileChoice& profile,
                       uint32_t resolution, const Area& area, const wic::Bitmap& thumbnail,
                       std::vector<uint8_t>* metadataTemplate, std::string* reason) {
    wic::Bitmap few;
    wic::allocateBitmap(&few, frame.pixels.format, kTemplateSide, kTemplateSide);
    wic::EncodeFrame small = frame;
    small.pixels = wic::refOf(few);
    if (wic::encodeMemory(output.container, small, options, metadataTemplate, reason) != wic::kWicOk)
        return kEncodeFailedWithMetadata;
    ImageMetadata out;
    if (!out.read(metadataTemplate->data(), metadataTemplate->size(), reason))
        return kEncodeFailedWithMetadata;
    if (source) {
        out.copyFrom(source->metadata);
        if (output.xmpPacketWithoutBlockCopy && source->container != output.container)
            out.setXmpPacket(kPngXmpPacket);  // no block copy: the packet stands for the missing XMP
        rewriteFacts(request, profile.mode, !profile.leavesSrgb(), resolution, area.frameWidth, area.frameHeight,
                     &out);
    }
    if (output.thumbnail == Thumbnail::InExif) {
        const std::vector<uint8_t> jpeg = jpegBytesOf(thumbnail);
        if (!jpeg.empty())
            out.setJpegThumbnail(jpeg);
    }
    if (!out.writeInto(metadataTemplate, reason))
        return kEncodeFailed;
    return kEncodeWritten;
}

int encode(const EncodeRequest& request, std::string* error) {
    const ImageBuffer* buffer = request.buffer;
    if (!buffer || !buffer->pixels)
        return encodeFailure(error, kEncodeFailed, "no pixels to write");
    if (request.mimeType == "image/photoshop")
        return encodeFailure(error, kEncodeFailed, "no installed encoder declares \"image/photoshop\"");
    if (replacesRawSource(request))
        return encodeFailure(error, kEncodeFailed,
                             "cannot write " + request.outputPath + ": it is the RAW file being developed, which "
                             "would be lost");
    const OutputContainer& output = outputContainerOf(request.mimeType);
    const bool carry = request.carryMetadata && output.carriesMetadata;
    // A failure while the metadata comes along may pass without it.
    const int failed = carry ? kEncodeFailedWithMetadata : kEncodeFailed;
    Area area;
    int code = areaOf(request, &area, error);
    if (code != kEncodeWritten)
        return code;

    Source source;
    TemporaryCopy temporary;
    ProfileChoice profile;
    if (carry) {
        openMetadataSource(request, output, &source, &temporary);
        profile = chooseProfile(request, output, source);
    }
    wic::Bitmap owned;
    wic::BitmapRef pixels;
    code = preparePixels(request, output, area, source, profile, carry, &owned, &pixels, error);
    if (code != kEncodeWritten)
        return code;

    uint32_t resolution = 0;
    const wic::PropertyBag options = encoderOptions(request, output);
    wic::EncodeFrame frame;
    frame.pixels = pixels;
    frame.dpiX = frame.dpiY = frameResolution(request, output, source, carry, &resolution);
    frame.opaque = output.dropsOpaqueAlpha && wic::channelCount(pixels.format) == 4 &&
                   pixels.format != wic::PixelFormat::Bgr32 && !anyTransparent(pixels);
    if (output.carriesMetadata)
        frame.iccProfile = profile.embedded.bytes;
    const wic::Bitmap thumbnail = output.thumbnail != Thumbnail::None ? thumbnailOf(pixels) : wic::Bitmap();

    std::vector<uint8_t> metadataTemplate;
    std::string reason;
    if (output.carriesMetadata) {
        code = metadataTemplateOf(request, output, frame, options, carry ? &source : nullptr, profile, resolution,
                                  area, thumbnail, &metadataTemplate, &reason);
        // Metadata that cannot be written fails the file: a retry without it would drop it unseen.
        if (code != kEncodeWritten)
            return encodeFailure(error, code == kEncodeFailedWithMetadata ? failed : kEncodeFailed, reason);
    }
    if (output.thumbnail == Thumbnail::SubImage && !thumbnail.pixels.empty())
        frame.thumbnail = wic::refOf(thumbnail);

    wic::FileSink sink;
    if (sink.open(request.outputPath, &reason) != wic::kWicOk)
        return encodeFailure(error, kEncodeFailed, reason);
    if (wic::encodeFile(output.container, frame, options, metadataTemplate, &sink, &reason) != wic::kWicOk)
        return encodeFailure(error, failed, reason);
    if (sink.commit(&reason) != wic::kWicOk)
        return encodeFailure(error, kEncodeFailed, reason);
    return kEncodeWritten;
}

}  // namespace

namespace {

thread_local std::string t_lastEncodeFailure;

}  // namespace

int encodeImage(const EncodeRequest& request, std::string* error) {
    std::string reason;
    int code;
    try {
        code = encode(request, &reason);
    } catch (const std::bad_alloc&) {
        code = encodeFailure(&reason, request.carryMetadata ? kEncodeFailedWithMetadata : kEncodeFailed,
                             "out of memory");
    }
    t_lastEncodeFailure = code == kEncodeWritten ? std::string() : reason;
    if (error)
        *error = reason;
    return code;
}

const std::string& lastEncodeFailure() { return t_lastEncodeFailure; }
