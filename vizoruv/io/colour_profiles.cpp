// Profile files, the sRGB test, the embedding rules, LittleCMS transforms and the display copy.
#include "vizoruv/io/colour_profiles.h"

#include "sys/colour/colour_system.h"
#include "vizoruv/io/output_settings.h"

#include <lcms2.h>

#include <cstring>

namespace {

const char* const kShippedProfileFiles[] = {
    "/supportfiles/Profiles/sRGB Color Space Profile.icm",
    "/supportfiles/Profiles/ProPhotoRGB.icm",
    "/supportfiles/Profiles/Adobe.icm",
};

constexpr size_t kIccHeaderAndTagCount = 132;

// An opened LittleCMS profile, closed on scope exit.
struct Profile {
    cmsHPROFILE handle = nullptr;
    explicit Profile(const std::vector<uint8_t>& bytes)
        : handle(bytes.empty() ? cmsCreate_sRGBProfile()
                               : cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size()))) {}
    ~Profile() {
        if (handle)
            cmsCloseProfile(handle);
    }
    Profile(const Profile&) = delete;
    Profile& operator=(const Profile&) = delete;
};

cmsUInt32Number rgbFormat(wic::PixelFormat format) {
    switch (format) {
    case wic::PixelFormat::Bgr24: return TYPE_BGR_8;
    case wic::PixelFormat::Rgb24: return TYPE_RGB_8;
    case wic::PixelFormat::Bgr32:
    case wic::PixelFormat::Bgra32: return TYPE_BGRA_8;
    case wic::PixelFormat::Rgba32: return TYPE_RGBA_8;
    case wic::PixelFormat::Rgb48: return TYPE_RGB_16;
    case wic::PixelFormat::Bgr48: return TYPE_BGR_16;
    case wic::PixelFormat::Rgba64: return TYPE_RGBA_16;
    case wic::PixelFormat::Bgra64: return TYPE_BGRA_16;
    default: return 0;
    }
}

// Grey samples: a grey format's own, or the first colour sample of a colour pixel whose colours are
// equal (grey frames are widened so), the pixel's other samples passed over as extra channels.
cmsUInt32Number greyFormat(wic::PixelFormat format) {
    if (format == wic::PixelFormat::Gray8)
        return TYPE_GRAY_8;
    if (format == wic::PixelFormat::Gray16)
        return TYPE_GRAY_16;
    if (!rgbFormat(format))
        return 0;
    const int bytes = wic::bitsPerChannel(format) / 8;
    return COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | BYTES_SH(bytes) | EXTRA_SH(wic::channelCount(format) - 1);
}

// The LittleCMS layout of pixels read (or written) as samples of the profile's colour space; 0 when
// the pixels cannot carry that colour space.
cmsUInt32Number lcmsFormat(wic::PixelFormat format, cmsHPROFILE profile) {
    // The header's four bytes, whatever a file holds there: a number, since LittleCMS's enum of
    // the known spaces does not hold every value.
    switch (uint32_t(cmsGetColorSpace(profile))) {
    case uint32_t(cmsSigRgbData): return rgbFormat(format);
    case uint32_t(cmsSigGrayData): return greyFormat(format);
    case uint32_t(cmsSigCmykData):
        return format == wic::PixelFormat::Cmyk32 ? TYPE_CMYK_8 : format == wic::PixelFormat::Cmyk64 ? TYPE_CMYK_16 : 0;
    default: return 0;
    }
}

}  // namespace

std::string shippedProfilePath(const std::string& binDir, int type) {
    if (type < 0 || type > 2)
        return binDir;
    return binDir + kShippedProfileFiles[type];
}

bool loadProfileFile(ProfileBytes* profile, const std::string& path) {
    profile->bytes.clear();
    std::vector<uint8_t> bytes;
    if (wic::readFileBytes(path, &bytes, nullptr) != wic::kWicOk)
        return false;
    profile->bytes = std::move(bytes);
    return !profile->bytes.empty();
}

std::string systemSrgbProfilePath() {
    return colour_system::colourDirectory() + "/sRGB Color Space Profile.icm";
}

bool isSystemSrgbProfile(const uint8_t* bytes, size_t length) {
    ProfileBytes system;
    if (!bytes || !loadProfileFile(&system, systemSrgbProfilePath()) || system.bytes.size() != length)
        return false;
    const size_t from = length > kIccHeaderAndTagCount ? kIccHeaderAndTagCount : 0;
    return std::memcmp(bytes + from, system.bytes.data() + from, length - from) == 0;
}

bool isSrgbContext(const std::vector<uint8_t>& embeddedProfile) {
    if (embeddedProfile.empty())
        return true;
    return isSystemSrgbProfile(embeddedProfile.data(), embeddedProfile.size());
}

bool canTransformToProfile(const ProfileBytes& profile) {
    if (profile.empty())
        return false;
    Profile srgb({}), target(profile.bytes);
    if (!srgb.handle || !target.handle)
        return false;
    // An output profile of another colour space (grey, CMYK) fails here: the pixels stay colour.
    cmsHTRANSFORM transform =
        cmsCreateTransform(srgb.handle, TYPE_BGR_8, target.handle, TYPE_BGR_8, INTENT_PERCEPTUAL, 0);
    if (!transform)
        return false;
    cmsDeleteTransform(transform);
    return true;
}

namespace {

// Each mode that takes the source's profile sits this many places above the mode it falls back to.
constexpr int kSourceModeOffset = kProfileModeSourceOrMark - kProfileModeSrgb;
static_assert(kProfileModeSourceOrProPhoto - kSourceModeOffset == kProfileModeProPhoto &&
                  kProfileModeSourceOrAdobe - kSourceModeOffset == kProfileModeAdobe,
              "each source mode falls back to the mode of its own colour space");

bool takesShippedProfileOnly(int mode) { return mode >= kProfileModeSrgb && mode <= kProfileModeAdobe; }

bool takesSourceProfileFirst(int mode) {
    return mode >= kProfileModeSourceOrMark && mode <= kProfileModeSourceOrAdobe;
}

}  // namespace

int demoteProfileMode(int mode) { return takesSourceProfile(mode) ? mode - kSourceModeOffset : mode; }

bool keepSourceProfile(int mode, wic::Container sourceContainer, const ProfileBytes& sourceProfile) {
    if (sourceContainer != wic::Container::Jpeg && sourceContainer != wic::Container::Tiff)
        return false;
    if (mode == kProfileModeSrgb)
        return isSystemSrgbProfile(sourceProfile.bytes.data(), sourceProfile.bytes.size());
    return takesSourceProfileFirst(mode);
}

bool chooseEmbeddedProfile(int mode, ProfileBytes* profile, const ProfileBytes& proPhoto, const ProfileBytes& adobe,
                           bool adobeRgbMark) {
    if (takesShippedProfileOnly(mode))
        profile->bytes.clear();
    switch (mode) {
    case kProfileModeProPhoto: profile->bytes = proPhoto.bytes; break;
    case kProfileModeAdobe: profile->bytes = adobe.bytes; break;
    case kProfileModeSourceOrMark:
        if (adobeRgbMark && profile->empty())
            profile->bytes = adobe.bytes;
        break;
    case kProfileModeSourceOrProPhoto:
        if (profile->empty())
            profile->bytes = proPhoto.bytes;
        break;
    case kProfileModeSourceOrAdobe:
        if (profile->empty())
            profile->bytes = adobe.bytes;
        break;
    default: break;
    }
    return !profile->empty();
}

namespace {

// Transforms pixels in place: read in `pixelFormat` as samples of the source profile's own colour
// space, written in `outputFormat` (of the same size) as samples of the target profile's. Output
// samples the transform does not make (an alpha or unused byte) are left as they were, except that
// alpha is copied where both sides have it in the same place.
bool transformPixels(const std::vector<uint8_t>& fromProfile, const std::vector<uint8_t>& toProfile,
                     wic::PixelFormat pixelFormat, wic::PixelFormat outputFormat, uint32_t width, uint32_t height,
                     uint32_t stride, uint8_t* pixels) {
    if (!pixels || wic::bitsPerPixel(pixelFormat) != wic::bitsPerPixel(outputFormat))
        return false;
    Profile from(fromProfile), to(toProfile);
    if (!from.handle || !to.handle)
        return false;
    const cmsUInt32Number input = lcmsFormat(pixelFormat, from.handle);
    const cmsUInt32Number output = lcmsFormat(outputFormat, to.handle);
    if (!input || !output)
        return false;
    const bool sameExtras = T_EXTRA(input) == T_EXTRA(output);
    cmsHTRANSFORM transform = cmsCreateTransform(from.handle, input, to.handle, output, INTENT_PERCEPTUAL,
                                                 sameExtras ? cmsFLAGS_COPY_ALPHA : 0);
    if (!transform)
        return false;
    cmsDoTransformLineStride(transform, pixels, pixels, width, height, stride, stride, 0, 0);
    cmsDeleteTransform(transform);
    return true;
}

// Ink in place into R, G, B, A of its depth through the profiles, opaque.
bool transformInk(const std::vector<uint8_t>& fromProfile, const std::vector<uint8_t>& toProfile,
                  wic::PixelFormat ink, wic::PixelFormat colour, uint32_t width, uint32_t height, uint32_t stride,
                  uint8_t* pixels) {
    if (!transformPixels(fromProfile, toProfile, ink, colour, width, height, stride, pixels))
        return false;
    const int sampleBytes = wic::bitsPerChannel(colour) / 8;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            std::memset(pixels + size_t(y) * stride + (x * 4 + 3) * sampleBytes, 0xFF, sampleBytes);
    return true;
}

}  // namespace

bool transformBitmap(const std::vector<uint8_t>& fromProfile, const std::vector<uint8_t>& toProfile,
                     wic::Bitmap* pixels) {
    if (pixels->pixels.empty())
        return false;
    if (pixels->format == wic::PixelFormat::Cmyk32 || pixels->format == wic::PixelFormat::Cmyk64) {
        const wic::PixelFormat colour =
            pixels->format == wic::PixelFormat::Cmyk32 ? wic::PixelFormat::Rgba32 : wic::PixelFormat::Rgba64;
        if (!transformInk(fromProfile, toProfile, pixels->format, colour, pixels->width, pixels->height,
                          pixels->stride, pixels->pixels.data()))
            return false;
        pixels->format = colour;
        return true;
    }
    return transformPixels(fromProfile, toProfile, pixels->format, pixels->format, pixels->width, pixels->height,
                           pixels->stride, pixels->pixels.data());
}

bool transformBitmap(const std::vector<uint8_t>& fromProfile, const std::vector<uint8_t>& toProfile,
                     const wic::BitmapTarget& pixels) {
    return transformPixels(fromProfile, toProfile, pixels.format, pixels.format, pixels.width, pixels.height,
                           pixels.stride, pixels.pixels);
}

bool makeDisplayCopy(const ImageBuffer& source, ImageBuffer* target) {
    if (!source.pixels || source.bitsPerChannel != 8 || source.channels != 4 || source.width <= 0 ||
        source.height <= 0 || source.rowBytes < source.width * 4 ||
        int64_t(source.rowBytes) * source.height > int64_t(source.size))
        return false;
    const uint32_t stride = uint32_t(source.width) * 4;
    const size_t length = size_t(stride) * uint32_t(source.height);
    if (!target->pixels || size_t(target->size) != length) {
        if (!allocateBufferPixels(target, length))
            return false;
    }
    target->bitsPerChannel = 8;
    target->channels = 4;
    target->width = source.width;
    target->height = source.height;
    target->rowBytes = int32_t(stride);
    for (int32_t y = 0; y < source.height; ++y)
        std::memcpy(target->pixels + size_t(y) * stride, source.pixels + size_t(y) * source.rowBytes, stride);

    const std::string displayProfile = colour_system::displayProfilePath();
    if (source.noColourManagement || displayProfile.empty())
        return true;
    ProfileBytes display;
    if (!loadProfileFile(&display, displayProfile))
        return true;
    transformPixels({}, display.bytes, wic::PixelFormat::Rgba32, wic::PixelFormat::Rgba32, uint32_t(source.width),
                    uint32_t(source.height), stride, target->pixels);
    return true;
}
