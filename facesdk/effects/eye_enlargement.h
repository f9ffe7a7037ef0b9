// Stage 0x10: enlarges both eyes of every face with a valid eye part. A disc around each iris is
// remapped through a radial lens that pulls sampling positions toward the centre, so the eye
// grows while the disc's rim stays in place.
#pragma once

#include <cstdint>

#include "facesdk/engine/face_records.h"
#include "facesdk/engine/image.h"

struct FaceListEntry;
struct FaceShapeRecord;
struct InnerEngine;
struct SpectacleFrame;

// One eye's disc in image pixels: centre (x a multiple of 4, y even) and an even radius.
struct EyeDisc {
    int32_t centreX;
    int32_t centreY;
    int32_t radius;
};

// The disc of an eye at iris (x, y) with base radius `radius` (image pixels) for a strength.
EyeDisc eyeDiscFor(int32_t x, int32_t y, int32_t radius, int32_t strength);

// Sampling ratio, 1/4096 of the pixel's own distance, of a pixel at squared distance d2 from
// the centre of a disc of radius R at a strength (1..255); 4096 keeps the pixel in place.
int32_t lensRatio(int64_t d2, int32_t radius, int32_t strength);

// Remaps one disc of the image in place. 0; -3 (the image untouched); -4 a packed layout the
// lens does not take; -6 a format it does not handle.
int applyEyeLens(EngineAllocator *allocator, EngineImage *image, const EyeDisc &disc,
                 int32_t strength);

// The discs of a face's two eyes in image pixels from its eye part, kept to the fitted eyes: one
// iris radius for both, between 0.16 and 0.24 of the eyes' fitted width, and each iris centre
// in the middle of its fitted eye, between the lids. Both discs end a few pixels short of the
// fitted brows' lower edges (never smaller than the iris), so that the lens bends no brow.
// `face` in image pixels (box and points). 0; 97 an eye not found or no eye points.
int faceEyeDiscs(const FaceWork &face, const FaceShapeRecord &record, int32_t strength,
                 EyeDisc discs[2]);

// The eyes of one face that show open (eyeShowsOpen, lid_skin.h: a closed or downcast eye is
// left as it is), one of them beside a shut one only when it is plainly open (a wink:
// pairedEyeArtworkWeights); `entry` is in image coordinates. 0; 97 nothing usable, neither eye
// open or one narrowed eye beside a shut one; -1 a disc that leaves the image (nothing
// changed); -3; -4; -6. With the spectacles found about the face (`frame`, spectacle_frames.h),
// both discs reach no nearer than the frame (keepDiscsOffFrame); the eyes are left as they are
// when the frame lies too near to leave the discs their irises.
int enlargeFaceEyes(InnerEngine *inner, EngineImage *image, const FaceListEntry &entry,
                    const FaceShapeRecord *record, const SpectacleFrame *frame = nullptr);

// Shrinks both discs of strength `strength` alike to end a few pixels short of the found frame's
// nearest pixel (onSpectacleFrame): the lens moves every pixel of its disc and none past it, so
// a rim inside its reach would bend, and a rim outside it stays as it is. True when the frame
// misses the discs or leaves them at least their irises' radius (eyeDiscFor's base radius);
// false, the discs untouched, when it lies nearer.
bool keepDiscsOffFrame(const SpectacleFrame &frame, int32_t strength, EyeDisc discs[2]);

// The stage. 0 when a face was enlarged, 97 when none was, or the first failing face's code.
int applyEyeEnlargement(InnerEngine *inner, FaceWork *faces, int32_t count);
