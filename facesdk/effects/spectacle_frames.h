// Spectacles found as one object about a face's fitted eyes, so that the stages that paint the
// skin and the eyes' surroundings can keep off the frame.
//
// A frame's rim is a thin line brighter or darker than the skin on both its sides, and so are a
// lid's fold, an eye bag's edge and a wrinkle: a line alone tells nothing. The frame is found
// as a whole instead: a ring (an ellipse or a rounded rectangle) about each eye at a steady
// distance, both rings of one size and mirrored about the face's midline (or, on a face turned
// aside, the far one narrower), the line standing out along most of each ring's length, and a
// bridge between them over the nose. Lines of real skin
// follow the lids and run out within a ring's length; they hold no closed ring about the eye.
// A rim lost along one side in what lies behind it (a brow, a shadow, the background) still
// closes its ring on the other three, the nose's among them, beside a whole ring and a bridge
// that stands out more.
//
// Everything is measured on luma, which every run format of a picture holds alike, so every
// format finds the same frame. Sizes are image pixels, directions in the face's frame: across
// from the first fitted eye to the second, down at a right angle to it.
//
// Divisions: the found frame; finding it; once a run; its pixels.
#pragma once

#include <cstdint>

#include "facesdk/base/allocator.h"
#include "facesdk/effects/skin_colour_weight.h"
#include "facesdk/engine/face_records.h"
#include "facesdk/engine/image.h"
#include "facesdk/engine/inner_engine.h"

// ---- The found frame ------------------------------------------------------------------------

constexpr int kSpectacleRays = 64;         // rays about each lens centre the rims are read on
constexpr int kSpectacleBarPoints = 7;     // points along the bridge and each temple

// A straight part of the frame across the face: the bridge or a temple.
struct SpectacleBar {
    int32_t found;                         // 1 when it shows
    int32_t points;                        // how many of its points it has
    float x[kSpectacleBarPoints];          // its line, from the first eye's side to the second's
    float y[kSpectacleBarPoints];
};

struct SpectacleFrame {
    int32_t found;                             // 1 when the spectacles were found
    int32_t confidence;                        // 0..255: the share of the rings that stands out
    float acrossX, acrossY;                    // unit vector from the first eye to the second
    float centreX[2], centreY[2];              // each lens's centre (first eye's lens first)
    float rim[2][kSpectacleRays];              // the rim's distance from its lens centre along each ray
    float ring[2][kSpectacleRays];             // the ring's, where the rim was looked for
    uint8_t read[2][kSpectacleRays];           // 1 where the rim was read along the ray, 0 where not
    float slack;                               // how far a rim may lie from its ring, pixels
    float reach;                               // the farthest a rim lies from its centre
    SpectacleBar bars[3];                      // the bridge, the first eye's temple, the second's
    float halfWidth;                           // half a rim's width, with the margin kept off it
    int32_t kind;                              // 1: rims lighter than the skin, -1: darker
    float rimLuma[2], skinLuma[2];             // each lens's rim luma and the skin's beside it
};

// ---- Finding it -----------------------------------------------------------------------------

// Looks for spectacles about the eyes of `points` (a fitted face's points in the image's pixels,
// at least kSecondEyePoints + 6 of them) on the image's luma. frame->found is 0 when none were
// found (a face too small to tell, eyes off the picture, a format without luma addressing).
void findSpectacleFrame(const EngineImage &image, const VXL_POINT *points, SpectacleFrame *frame);

// The points of `face` a frame is looked for about: its points when they reach both eyes' (at
// least kSecondEyePoints + 6), else null.
inline const VXL_POINT *frameEyePoints(const FaceWork &face)
{
    return face.points && face.pointCount >= kSecondEyePoints + 6 ? face.points : nullptr;
}

// ---- Once a run -----------------------------------------------------------------------------

// The spectacles of the run's face list entry `entry` about `points`, as findSpectacleFrame finds
// them on `image`: looked for by the first stage that asks and kept with the run
// (inner->spectacles) for the others, while they ask about the same image and eye points. When
// the run's table cannot be made, every stage looks for itself.
void runSpectacleFrame(InnerEngine *inner, uint32_t entry, const EngineImage &image, const VXL_POINT *points,
                       SpectacleFrame *frame);

// ---- Its pixels -----------------------------------------------------------------------------

// Whether pixel (x, y) lies on a found frame's rims, bridge or temples (false when none was found).
bool onSpectacleFrame(const SpectacleFrame &frame, int32_t x, int32_t y);

// The pixels a found frame can cover (empty when none was found).
EngineRect spectacleFrameBounds(const SpectacleFrame &frame);

// Weighs every pixel of `weights` that lies on one of the `count` frames (found on `image`) 0,
// so that a stage blending through them leaves the frames as they are. Of the pixels about a
// rim, past the middle of a rim where it was read, only those whose luma stands apart from the
// skin beside them toward the rim's are kept off, those part way partly: the skin beside a rim is
// weighed as the skin around it. An empty record (every pixel 255) over `rect` is made one first
// when a frame crosses it. Through the allocator. 0 or -3 (unchanged).
int keepWeightsOffFrames(EngineAllocator *allocator, const EngineImage &image, const SpectacleFrame *frames,
                         int32_t count, const EngineRect &rect, PixelWeights *weights);
