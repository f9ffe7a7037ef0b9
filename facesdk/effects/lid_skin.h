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

// Luma and Cr of pixel (x, y) of a run-format image (Cb-first).
void lidPixel(const EngineImage &image, int32_t x, int32_t y, int32_t *luma, int32_t *cr);
