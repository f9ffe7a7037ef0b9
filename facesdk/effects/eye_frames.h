// The spectacles about a face's eyes, kept out of the stages that paint about the eyes (eye
// tone, the eye artwork, under-eye brightening): behind spectacles the fitted eyes often lie on
// or beside a rim, and a stage that lightens, darkens or stretches the lid's skin there repaints
// the rim with it. The frame is the one eye colour keeps off (spectacle_frames.h), found once a
// run for all of them.
//
// Where no frame was found (a thin or faint one the finder misses), and for the lash lines, lid
// folds and light metal rims that cross the eye stages' areas on any face, the stages that lift
// or stretch the luma about the eyes also fade their change out pixel by pixel on thin lines
// (fadeWeightsOnThinLines): a dark line turned into a grey smear or a light rim darkened is
// paint off the feature, while the skin about the lines and the eyes' openings keep theirs.
//
// What is left of a missed frame after the thin lines, a rim wider than a thin line, a tinted or
// metal rim, and the glare a lens throws over the eye stages' areas, looks like neither the
// face's skin nor its eyes: those stages also keep their change to pixels of the skin's colour
// and to the eyes' openings (keepWeightsOnSkinAndEyes), a brow's hair kept off with them.
//
// Divisions: the frame's weights; thin lines; skin and eyes.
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

// ---- Thin lines -------------------------------------------------------------------------------

// Where a stage looks for thin lines and what it leaves alone.
struct EyeLines {
    int32_t eyeDistance;  // the face's eye distance, stage pixels; under 8: none looked for
    const VXL_POINT *openEyes = nullptr;  // fitted points (kSecondEyePoints + 6 at least) whose eye
                                          // openings keep their weight (iris, whites); null: none
    int32_t fx = 1024, fy = 1024;         // Q10, openEyes' pixels to stage pixels
};

// Fades `weights` out over `rect` (clamped to the image) on thin lines of the image's luma: a
// pixel darker or lighter than the luma on both its sides across a line at most a twelfth of an
// eye distance and ten pixels wide, by more than those sides differ, the line standing out
// along a length of about as much, has its weight taken down toward 0 as far as it stands out,
// the pixel beside it with it (a line's soft edge, a 4:2:0 chroma sample that holds it). Skin,
// broad shading, edges (an iris against the white, the skin against a brow) and a band between
// unlike sides (a lid's skin between the lash line and the fold) are no line and keep their
// weights, as do the eye openings of `lines`. An empty record is made one over `rect` first
// (every pixel 255); pixels of a record outside `rect` are left as they are. Through the
// allocator. 0 or -3 (the record unchanged).
int fadeWeightsOnThinLines(EngineAllocator *allocator, const EngineImage &image,
                           const EngineRect &rect, const EyeLines &lines, PixelWeights *weights);

// ---- Skin and eyes ----------------------------------------------------------------------------

// Takes `weights` over `rect` (clamped to the image) down to how far each pixel looks like the
// skin of the run's face list entry `entry` (skinColourWeight against the colour of its cheeks),
// a pixel lighter than that skin judged against the skin's own chroma rather than the paler
// chroma lit skin would have: about the eyes a light, pale patch is a lens's glare (or the white
// of an eye, kept below). About each fitted eye of `lines` an ellipse 1.2 times as long as its
// corners lie apart and 0.6 times as high keeps its weights: fitted lids can cut the iris and
// the whites or sit a little off them; there a pixel off the fitted openings lighter than the
// eyes' whites (measured within the openings, the dimmer eye's) is a glare over the lid and
// keeps no more than its skin likeness. A face whose skin colour cannot be read keeps them all.
// An empty record is made one over `rect` first. Through the allocator. 0 or -3 (the record
// unchanged).
int keepWeightsOnSkinAndEyes(InnerEngine *inner, uint32_t entry, const EngineImage &image,
                             const EngineRect &rect, const EyeLines &lines, PixelWeights *weights);
