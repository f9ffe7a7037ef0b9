// Blurred luma crop and the power-of-two ratio.
#include "facesdk/engine/luma_crop.h"

#include <cstring>

#include "facesdk/base/fixed_scale.h"
#include "facesdk/base/result_codes.h"
#include "facesdk/engine/beautify_run.h"
#include "facesdk/engine/box_blur.h"
#include "facesdk/engine/inner_engine.h"

namespace {

uint8_t *greyRow(EngineImage *grey, int32_t y)
{
    return grey->planes[0].pixels + size_t(y) * grey->planes[0].stride;
}

const uint8_t *imageRow(const EngineImage *image, int32_t y)
{
    return image->planes[0].pixels + size_t(y) * image->planes[0].stride;
}

}  // namespace

// Copies the luma byte of each pixel in the rectangle into the grey rows, which start at rectangle
// column 0. Packed 4:4:4 pixels take three bytes each, with luma first. The 4:2:2 layouts take two
// bytes per pixel.
int copyPackedLuma(const EngineImage *image, const EngineRect *rect, EngineImage *grey)
{
    if (image->format == kFormatYuv444Packed) {
        for (int32_t y = 0; y < rect->height; ++y) {
            const uint8_t *src = imageRow(image, rect->y + y) + 3 * size_t(rect->x);
            uint8_t *dst = greyRow(grey, y);
            for (int32_t x = 0; x < rect->width; ++x)
                dst[x] = src[3 * x];
        }
        return kResultOk;
    }
    // UYVY keeps luma in the odd bytes. YUYV and the three-plane packed 4:2:2 keep it in the even
    // bytes.
    int lumaByte = 0;
    if (image->format == kFormatYuv422Uyvy)
        lumaByte = 1;
    else if (image->format != kFormatYuv422Yuyv && image->format != kFormatYuv422Packed3)
        return kResultUnsupported;
    for (int32_t y = 0; y < rect->height; ++y) {
        const uint8_t *src = imageRow(image, rect->y + y) + 2 * size_t(rect->x);
        uint8_t *dst = greyRow(grey, y);
        // Each pair of pixels takes four bytes, and its two luma samples sit two bytes apart.
        for (int32_t pair = 0; pair < rect->width / 2; ++pair) {
            dst[2 * pair] = src[4 * pair + lumaByte];
            dst[2 * pair + 1] = src[4 * pair + 2 + lumaByte];
        }
    }
    return kResultOk;
}

// The accepted formats are read from plane 0 one byte per sample, so each rectangle row is copied
// in one block.
int copyPlanarLuma(const EngineImage *image, const EngineRect *rect, EngineImage *grey)
{
    switch (image->format) {
    case kFormatYuv444Planar:
    case kFormatYuv422Planar:
    case kFormatYuv420SemiPlanar:
    case kFormatYuv420Planar:
        break;
    default:
        return kResultUnsupported;
    }
    for (int32_t y = 0; y < rect->height; ++y)
        std::memcpy(greyRow(grey, y), imageRow(image, rect->y + y) + rect->x, size_t(rect->width));
    return kResultOk;
}

int cropLumaBlurred(InnerEngine *inner, const EngineRect *rect, int32_t window, EngineImage *out)
{
    // The output is cleared before any other check, so every failure after this point hands back
    // an empty image.
    if (!out)
        return kResultBadArgument;
    *out = EngineImage{};
    if (!inner || !rect || rect->width <= 0 || rect->height <= 0)
        return kResultBadArgument;
    const EngineImage *image = runStageTarget(inner).image;
    if (!imageValid(image) || !rectInsideImage(*rect, image->width, image->height))
        return kResultBadArgument;
    const int allocated =
        imageAllocate(inner->allocator, out, rect->width, rect->height, kFormatGrey8);
    if (allocated != kResultOk)
        return allocated;

    int result = kResultUnsupported;
    switch (image->format) {
    case kFormatYuv444Packed:
    case kFormatYuv422Yuyv:
    case kFormatYuv422Packed3:
    case kFormatYuv422Uyvy:
        result = copyPackedLuma(image, rect, out);
        break;
    default:
        result = copyPlanarLuma(image, rect, out);
        break;
    }
    // A window below 2 leaves the crop unblurred.
    if (result == kResultOk && window >= 2)
        result = boxBlurRepeat(inner->allocator, out, nullptr, window, 4);
    // On failure the output is released, so the caller never frees a half-built crop.
    if (result != kResultOk)
        imageRelease(inner->allocator, out);
    return result;
}

int32_t nearestPowerOfTwoRatio(int32_t a, int32_t b)
{
    if (a <= 0 || b <= 0)
        return 1;
    // This is the ratio b / a, taken in Q8 (b * 256 / a) and brought back to an integer by
    // roundShiftHalfUp.
    const int64_t ratio = roundShiftHalfUp(int64_t(b) * 256 / a, 8);
    // A quotient of zero, as when b is far below a, still yields 1.
    if (ratio <= 0)
        return 1;
    int64_t e = 1;
    while (e * 2 <= ratio)
        e *= 2;
    // Ties go to the smaller power. Ratio 3 lies as far from 2 as from 4 and gives 2. Ratio 6
    // gives 4.
    const int64_t result = 2 * e - ratio < ratio - e ? 2 * e : e;
    // A ratio near 2^31 can become 2^31, which does not fit in int32_t, so it is clamped.
    return int32_t(result > INT32_MAX ? INT32_MAX : result);
}
