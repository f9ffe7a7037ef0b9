// The spectacles about a face's eyes, kept out of the stages that paint about the eyes (eye
// tone, the eye artwork, under-eye brightening): behind spectacles the fitted eyes often lie on
// or beside a rim, and a stage that lightens, darkens or stretches the lid's skin there repaints
// the rim with it. The frame is the one eye colour keeps off (spectacle_frames.h), found once a
// run for all of them.
#pragma once

#include <cstdint>

#include "facesdk/effects/skin_colour_weight.h"
#include "facesdk/effects/spectacle_frames.h"
#include "facesdk/engine/face_records.h"
#include "facesdk/engine/image.h"
#include "facesdk/engine/inner_engine.h"

// Weights over `rect` of the stage's `image` that keep its painting off the spectacles of the
// run's face list entry `entry` about `points` (image pixels, frameEyePoints; null: none looked
// for; runSpectacleFrame): 0 on the frame, the skin beside a rim weighed as
// keepWeightsOffFrames weighs it, feathered over about a rim's width (featherWeights,
// lid_skin.h) so that the painting fades out toward the frame. An empty record (every pixel
// 255) when no frame was found or the frame misses the rectangle, so that a face without
// spectacles is painted as before. Release with releaseEyeFrameWeights. 0 or -3 (an empty
// record).
int eyeFrameWeights(InnerEngine *inner, uint32_t entry, const EngineImage &image,
                    const VXL_POINT *points, const EngineRect &rect, PixelWeights *weights);

void releaseEyeFrameWeights(InnerEngine *inner, PixelWeights *weights);

// Whether the record keeps anything off (it is not empty).
inline bool eyeFrameWeightsHold(const PixelWeights &weights)
{
    return weights.image.planes[0].pixels != nullptr;
}
