// The spectacles about a face's eyes, kept out of the stages that paint about the eyes.
#include "facesdk/effects/eye_frames.h"

#include <algorithm>
#include <cmath>

#include "facesdk/base/result_codes.h"
#include "facesdk/effects/lid_skin.h"
#include "facesdk/effects/spectacle_frames.h"

namespace {

constexpr int32_t kFeatherMost = 4;  // pixels

}  // namespace

int eyeFrameWeights(InnerEngine *inner, uint32_t entry, const EngineImage &image,
                    const VXL_POINT *points, const EngineRect &rect, PixelWeights *weights)
{
    *weights = PixelWeights{};
    if (!points || rect.width <= 0 || rect.height <= 0)
        return kResultOk;
    SpectacleFrame frame{};
    runSpectacleFrame(inner, entry, image, points, &frame);
    if (!frame.found)
        return kResultOk;
    int result = keepWeightsOffFrames(inner->allocator, image, &frame, 1, rect, weights);
    if (result == kResultOk && eyeFrameWeightsHold(*weights)) {
        // The painting fades out toward the frame over about a rim's width instead of stopping
        // at the band kept off about it: a lifted or darkened lid beside an untouched rim shows a
        // hard step where the band ends.
        EngineImage &w = weights->image;
        auto *scratch = static_cast<uint8_t *>(
            allocatorAlloc(inner->allocator, uint32_t(w.width) * uint32_t(w.height)));
        const int32_t radius = std::clamp(int32_t(std::lround(frame.halfWidth)), 1, kFeatherMost);
        if (scratch)
            featherWeights(w.planes[0].pixels, w.planes[0].stride, {0, 0, w.width, w.height},
                           radius, scratch);
        else
            result = kResultNoMemory;
        allocatorFree(inner->allocator, scratch);
    }
    if (result != kResultOk)
        releaseEyeFrameWeights(inner, weights);
    return result;
}

void releaseEyeFrameWeights(InnerEngine *inner, PixelWeights *weights)
{
    imageRelease(inner->allocator, &weights->image);
    *weights = PixelWeights{};
}
