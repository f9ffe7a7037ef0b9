// The face regions the skin stages (softening, skin tone, and box smoothing of the faces' skin)
// keep their weight masks to, so that skin-coloured background beside a head is left alone: each
// face's own region, placed by its plausible fit where it has one, else by its detected eyes or
// box and roll; and the mask kept within the regions of all faces of the run.
//
// Divisions: one face's region; the mask.
#pragma once

#include <cstdint>

#include "facesdk/base/allocator.h"
#include "facesdk/effects/mouth_shape.h"
#include "facesdk/engine/beautify_run.h"
#include "facesdk/engine/image.h"

// ---- One face's region ----------------------------------------------------------------------

// From the run's coordinates to the pixels of the image a stage works on.
struct FaceRegionScales {
    int32_t pointFx, pointFy;  // Q10, landmark (run image) pixels to stage pixels
    int32_t listFx, listFy;    // Q10, face-list (working) pixels to stage pixels
};

// Heights at which a region's reach across is kept; between them it is interpolated.
constexpr int kFaceRegionRows = 33;

// A face's region in its own frame: across runs along the eye line (first eye to second), down
// along its normal; all lengths in stage pixels. Full weight within the region's core, fading
// to nothing over `sideFade` beyond its sides and over `fade` above and below it. The core's
// reach across is kept at kFaceRegionRows heights evenly from `rowsFrom` down over `rowsSpan`;
// above them the first row's reach holds, below them the last one's.
struct FaceRegion {
    int64_t cx, cy;                        // the eyes' middle
    int64_t ex, ey;                        // the eye line, first eye to second
    int64_t eyeDistance;                   // its length, at least 1
    int64_t top, bottom;                   // how far it reaches above the eye line and below it
    int64_t sideFade, fade;                // the fades, at least 1
    int64_t rowsFrom, rowsSpan;            // the rows' heights below the eye line; span at least 1
    int32_t reach[2][kFaceRegionRows];     // the core's reach at each row: towards the first
                                           // eye's side [0], towards the second's [1]
};

// The region of a face with a plausible fit (fittedOuterLips): 1.6 eye distances above the eye
// line to 3 below the mouth (the neck), fading over half an eye distance. Across, height by
// height, the fitted outline's (points 47..61) own reach on each side and a tenth of an eye
// distance more, fading over a fifth of one, so that skin-coloured background beside the
// cheeks, jaw and neck is left alone: above the outline's widest point near the eye line (the
// temples and forehead) that widest reach; below the jaw near the chin (the neck, never wider
// than the jaw there) the jaw's reach there. The sides end no further out than 1.15 eye
// distances and a fade of half of one would (the region of a fit whose outline is not placed).
// False for any other face.
bool fittedFaceRegion(const FaceListEntry &entry, const FaceRegionScales &scales, FaceRegion *region);

// The regions of a face in use without a plausible fit, from what the detector knew of it, each
// 1.15 eye distances to either side, 1.6 above the eye line and 3 below a mouth taken 1.1 eye
// distances below it, fading over half an eye distance: placed by its box and roll (a box 2.2
// eye distances square with the eyes' middle half an eye distance above its centre, as faces are
// boxed from their eyes), or by its eyes (the eye boxes' centres, turned to agree with the
// roll). False for a face without a box, or without both eye boxes for the eyes.
bool boxPlacedFaceRegion(const FaceListEntry &entry, const FaceRegionScales &scales, FaceRegion *region);
bool eyePlacedFaceRegion(const FaceListEntry &entry, const FaceRegionScales &scales, FaceRegion *region);

// Where a face is for the skin stages: the region of its plausible fit, else the one its detected
// eyes place kept within the one its box places (the detector can misplace an eye by a third of
// the eye distance and more; such eyes carried the region beside the head), else the one its box
// places.
struct FacePlace {
    FaceRegion region;     // the fitted, eye-placed or box-placed region
    FaceRegion boxRegion;  // the box-placed region, when it bounds the eye-placed one
    bool bounded;          // the region is kept within boxRegion
    bool fitted;           // the region is the plausible fit's
};
// False for a face with neither fit nor box.
bool placeFace(const FaceListEntry &entry, const FaceRegionScales &scales, FacePlace *place);

// The frame whose eyes place the face's cheeks: the fitted one, else the box's (detected eyes
// can sit off the face, the box's frame lies within it).
const FaceRegion &cheekFrameOf(const FacePlace &place);

// The reach across of a region's core towards one side (0: the first eye's, 1: the second's) at
// `down` pixels below its eye line.
int64_t faceRegionReach(const FaceRegion &region, int side, int64_t down);
// The reach across of a region's core towards one side (0: the first eye's, 1: the second's) at
// `down` pixels below its eye line.
int64_t faceRegionReach(const FaceRegion &region, int side, int64_t down);
// The weight, 0..255, of a region at stage pixel (x, y).
int32_t faceRegionWeight(const FaceRegion &region, int32_t x, int32_t y);
// The weight, 0..255, of a face's place at stage pixel (x, y): its region's, within its bound.
int32_t facePlaceWeight(const FacePlace &place, int32_t x, int32_t y);

// ---- The mask -------------------------------------------------------------------------------

// Keeps a skin stage's weight mask (laid out as `grid` says) within the faces' regions: each
// sample is multiplied by the largest weight of any face's place there (placeFace); a face with
// neither fit nor box has none. A list without
// faces in use leaves the mask as it is (a run without faces tones the whole picture). 0, or -3
// with the mask unchanged.
int keepWithinFaceRegions(EngineAllocator *allocator, const FaceListEntry *faces, uint32_t count,
                          const FaceRegionScales &scales, const MaskGrid &grid, EngineImage *mask);

// The scales of a skin stage's picture of stageWidth x stageHeight pixels; false without a run
// image size.
bool faceRegionScalesOf(InnerEngine *inner, int32_t stageWidth, int32_t stageHeight, FaceRegionScales *scales);

// Whether keepToTheFacesSkin takes the fitted lips out of the mask too (keepOffFittedLips).
// The stages' pixel weights always leave the lips out (faceSkinColourWeights); a stage that
// blends with a blurred copy takes them out of its mask as well, with a reach of its blur, or
// the blur would carry the lips' colour onto the skin beside them.
enum class LipsInMask { Kept, TakenOut };

// keepWithinFaceRegions for a skin stage's mask over an image of stageWidth x stageHeight
// pixels, the fitted lips taken out first when asked. A run without a run image size leaves the
// mask alone. 0, or -3.
int keepToTheFacesSkin(InnerEngine *inner, EngineAllocator *allocator, int32_t stageWidth, int32_t stageHeight,
                       const MaskGrid &grid, LipsInMask lips, EngineImage *mask);
