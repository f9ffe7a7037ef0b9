// The skin around an eye, for the stages that paint eye artwork onto it (0x200, 0x400, 0x1000).
//
// Their meshes are placed from the fitted eye landmarks, which on real faces lie a few pixels
// off the lids or, now and then, on a brow: painted as placed, colour and liner cover the white
// of the eye and the iris, and end in a hard line where the mesh's opening is. The artwork is
// kept on the skin instead: a pixel far darker than the skin around the eye (iris, pupil,
// lashes, brows), clearly brighter (the white of a lit eye) or less red (the white and the
// iris, grey or blue) is left as it was.
#pragma once

#include <cstdint>

#include "facesdk/engine/face_records.h"
#include "facesdk/engine/image.h"

// The skin level of a region: the median luma and the median Cr of its pixels.
struct LidSkin {
    int32_t luma;
    int32_t cr;
};

// The skin level around an eye: over the band along the edges of a rectangle around it (a
// fifth of its smaller side wide, at least a pixel), whose middle the eye itself takes, of a
// run-format image (Cb-first). False for a format without a YCbCr layout or a rectangle that
// is empty or not inside the image.
bool measureLidSkin(const EngineImage &image, const EngineRect &rect, LidSkin *skin);

// How far a pixel of luma y and Cr cr may be painted as skin, 0..255.
int32_t lidSkinWeight(const LidSkin &skin, int32_t y, int32_t cr);

// Feathers a map of weights (rows of `stride` bytes) over `rect`, inside what it marks: every
// weight becomes the mean over the (2 radius + 1)-wide square around it of the square minima,
// so the weights rise and fall over 2 radius + 1 pixels and a weight of 0 stays 0 (nothing
// spreads onto the pixels the map keeps off). The rectangle's edge stands for what lies beyond
// it. `scratch` holds rect's pixels.
void featherWeights(uint8_t *weights, int32_t stride, const EngineRect &rect, int32_t radius,
                    uint8_t *scratch);

// Spreads a map (rows of `stride` values) over `rect`: every value becomes the mean over the
// (2 radius + 1)-wide square around it, 0 counted beyond the rectangle. `scratch` holds rect's
// values.
void spreadMap(uint8_t *map, int32_t stride, const EngineRect &rect, int32_t radius, int32_t *scratch);
void spreadMap(int32_t *map, int32_t stride, const EngineRect &rect, int32_t radius, int32_t *scratch);

// Luma and Cr of pixel (x, y) of a run-format image (Cb-first).
void lidPixel(const EngineImage &image, int32_t x, int32_t y, int32_t *luma, int32_t *cr);

// Whether an eye shows open, for the stages that paint artwork around it: its fitted opening
// (the lids' distance across the corner line at the two inner columns) at least 0.15 of its
// width, and the pixels between its fitted lids dark enough in places for an iris: at least a
// tenth of them 40 levels below the skin around the eye, reaching across half the opening or
// more (lashes along shut lids make a thin line). A closed or downcast eye gets no
// artwork: drawn from its fit it outlines the lid, or colours and lines the skin above it.
// `first` is the eye's first landmark (12 or 18); the points are in the image's pixels.
bool eyeShowsOpen(const EngineImage &image, const VXL_POINT *points, int first);

// How strongly the artwork is drawn around an eye, 0..255: 0 for an eye that does not show
// open (eyeShowsOpen), less the more narrowed an open one looks, 255 for a plainly open eye.
// Narrowed: its darkest pixels pale against the skin and its dark middle low against its width
// (the part of the iris a narrowed eye shows under its lid, running on into a corner; a line of
// dark lashes from corner to corner is left out of the darkest pixels), or, however dark, its
// dark and its white both low against its width (a smile's thin line of lashes and iris, with
// glints of white). Drawn in full on a narrowed eye the artwork outlines the lid above the eye as
// an almond, however wide its fit opened it. The weight fades to 0, too, for an eye whose dark
// middle (iris, pupil and lashes) the pixels show well off the middle of its fitted opening, about
// an opening's height above or below it: a fit that slipped down onto the skin below the eye,
// holding only the iris's lower edge or the shade under the eye, drew the artwork there as a
// dark smudge.
int32_t eyeArtworkWeight(const EngineImage &image, const VXL_POINT *points, int first);

// The artwork weights of a face's two eyes (eyeArtworkWeight) taken as a pair, into `weights`:
// both take the lesser of the two, so that the face's two eyes are drawn alike. A smile or a
// squint narrows both eyes alike; read one as shut or more narrowed than the other, one eye was
// drawn on, or enlarged, alone or more strongly, and the face looked lopsided. A plainly open eye
// (255) beside a shut one, a wink, keeps its own.
void pairedEyeArtworkWeights(const EngineImage &image, const VXL_POINT *points, int32_t weights[2]);
