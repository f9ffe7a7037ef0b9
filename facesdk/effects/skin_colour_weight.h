// How much a pixel looks like a face's own skin, for the skin stages (softening, skin tone): the
// face's skin colour, taken on its cheeks, and a weight per pixel that leaves what lies in the
// face's region but is no skin of it alone (dark hair and eyebrows, grey hair, clothes and
// background of another colour), fading out over a band of colours rather than cutting.
//
// A pixel is compared with the colour the face's skin would have at the pixel's luma: shaded
// skin keeps its hue and loses chroma with its luma, lit skin loses chroma toward white. It
// weighs nothing where its luma is under 0.3 of the skin's (full from 0.5), where its chroma
// along the skin's falls short of 0.45 of what that skin would have (full from 0.7: grey hair
// has about the skin's luma but little of its chroma), or where it strays across the skin's hue
// by 0.6 of it (full up to 0.35). Chosen on the annotated training photographs (2008_001322,
// 2008_001009, 2008_002079): of their faces' pixels within the annotated outline and brows, eyes
// and lips left out, 90 % weigh fully and 95 % at least half.
//
// Above the forehead (the crown, kCrownAbove up) a bald scalp lit from above turns brighter and
// its hue turns toward yellow with the light, keeping much of its chroma while the chroma
// expected at its luma fades toward white: judged against that faded chroma, a highlight's small
// turn of hue read as straying wholly, and the tone stopped part way up the scalp where the
// highlight began. There a pixel lit from 0.35 of the way from the skin's luma to white (wholly
// from 0.7) has its stray judged against its own chroma along the skin's where that is more than
// expected (a turn of hue, not a distance in chroma). A beige wall, blond hair or a tan a little
// lighter than the skin is lit less than that and weighs as before; the skin reach keeps the
// crown to the scalp (see skin_reach.h). Chosen on made bald heads under a broad highlight over
// the crown, 55 to 70 levels brighter, its chroma 0.1 to 0.3 paler and turned 15 to 25 degrees
// toward yellow, before grey, a beige wall or a tan of the skin's own hue: of the crown's scalp
// 73 to 93 % of the pixels toned without the highlight were toned with it, now 96 to 100 % (a
// wider turn, 20 to 25 degrees, over the whole crown: 62 to 93 %, now 83 to 96 %).
//
// Such a scalp also pales toward white up the crown: its chroma along the skin's falls to a half
// of what the skin would have at its luma a third of an eye distance above the crown's lowest
// row and is gone a little above, where the forehead's skin ends. Judged with the face's band,
// the weight cut the scalp off at 0.45 to 0.7 of that chroma within a few pixels, well below
// where its paling ends. From the crown's lowest row up, ramped in over 0.2 eye distances,
// within the head's ellipse (see withinTheHead), a pixel lighter than the skin (wholly from 0.1
// of the way to white) is weighed with a paleness band from 0.15 to 0.45 instead (grey hair,
// no lighter than the skin, weighs as before; the skin reach and the tone's fade keep the crown
// to the scalp). Chosen on made bald crowns paling gradually toward white before grey (with the
// tone's fade, see skin_tone.cpp) and on the annotated training photographs, whose grey hair
// above a forehead took up to 28 levels at 255 with every pixel of the crown widened.
//
// Sun and blood redden a bald crown: its chroma grows past the face's and its hue turns toward
// red, a little darker or not. Judged against the chroma expected at its luma, a turn of 20
// degrees at 1.6 times the face's chroma strays across the skin's hue by 0.6 of it, and such a
// patch of the scalp was left untoned amid the toned scalp. In the crown a pixel that turns
// toward red and is no lighter than the skin (none from 0.1 of the way to white) has its stray
// judged against its own chroma too, wholly where that is 1.25 times what the skin would have
// (none up to 1.0) up to twice it (none from 2.25: a scalp reddened to 1.8 times the face's
// chroma and 20 levels darker has 1.9 of it, a red logo or garment more), and only within the
// head's ellipse (see withinTheHead): a red of the scalp's richness on clothing or a wall beside
// the head, touching the scalp, weighed as skin and was reached through it. Turns toward yellow
// are left as they are: hair and foliage of a brown or tan near the skin's stray that way, darker
// and richer like a browned scalp. Chosen on made bald heads with reddened patches and gradients
// (1.2 to 1.6 times the chroma, 10 to 25 degrees, up to 20 levels darker) before grey and a beige
// wall, and with saturated reds (2 to 3.3 times the chroma, 15 to 20 degrees, as dark as the skin
// to 75 levels darker) on a wall or a shirt beside the scalp.
//
// Divisions: a face's skin colour; the weights of a rectangle of the picture.
#pragma once

#include <algorithm>
#include <cstdint>

#include "facesdk/base/allocator.h"
#include "facesdk/effects/skin_face_regions.h"
#include "facesdk/engine/image.h"

struct InnerEngine;

// ---- A face's skin colour -------------------------------------------------------------------

struct FaceSkinColour {
    int32_t y, cb, cr;      // the median of each component over the cheeks
    int64_t cx, cy;         // the face's eyes' middle, stage pixels
    int64_t eyeDistance;    // stage pixels, at least 1
};

// A square of a face's skin, stage pixels.
struct SkinSquare {
    int64_t cx, cy;  // its centre
    int64_t half;    // half its side, at least 1
};

// A square a third of an eye distance on a side, `across` and `down` hundredths of an eye
// distance from the eyes' middle of cheekFrameOf(place) (down: along the eye line's normal).
SkinSquare skinSquareOf(const FacePlace &place, int64_t across, int64_t down);

// The squares on the cheeks: 0.57 eye distances to either side of the eyes' middle, 0.6 below
// the eye line.
void cheekSquaresOf(const FacePlace &place, SkinSquare cheeks[2]);

// The skin colour of a placed face: the medians over its cheek squares, each pixel with the
// chroma of its 2 x 2 block. False when no pixel of the squares lies in the picture.
bool measureFaceSkinColour(const EngineImage &picture, const FacePlace &place, FaceSkinColour *colour);

// The index of the face of `skins` nearest to stage pixel (x, y), by distance over eye distance.
uint32_t nearestFaceOf(const FaceSkinColour *skins, uint32_t count, int64_t x, int64_t y);

// The crown: from this many hundredths of an eye distance above the eye line up, only scalp,
// hair or background lie (see skin_reach.h).
constexpr int64_t kCrownAbove = 90;

// ---- The weights of a rectangle -------------------------------------------------------------

// A weight, 0..255, per pixel of a rectangle of the picture: sample (x, y) of `image` is the
// weight of pixel (x0 + x, y0 + y). An empty record (no pixels) weighs every pixel 255.
struct PixelWeights {
    EngineImage image;   // grey, the rectangle's size
    int32_t x0, y0;      // the rectangle's top-left pixel
};

// Pixel (x, y)'s weight; 0 outside a non-empty record's rectangle.
inline int32_t pixelWeightAt(const PixelWeights &w, int32_t x, int32_t y)
{
    if (!w.image.planes[0].pixels)
        return 255;
    x -= w.x0, y -= w.y0;
    if (x < 0 || y < 0 || x >= w.image.width || y >= w.image.height)
        return 0;
    return w.image.planes[0].pixels[size_t(y) * w.image.planes[0].stride + x];
}

// The least weight of the pixels a sample of a plane subsampled by (shiftX, shiftY) serves:
// pixels x << shiftX .. and y << shiftY ..; those past the rectangle's last column or row (the
// last chroma sample of an odd picture) are left out.
inline int32_t servedWeightAt(const PixelWeights &w, int32_t x, int32_t y, int shiftX, int shiftY)
{
    if (!w.image.planes[0].pixels)
        return 255;
    const int32_t px = x << shiftX, py = y << shiftY;
    const int32_t lastX = w.x0 + w.image.width - 1, lastY = w.y0 + w.image.height - 1;
    int32_t least = 255;
    for (int32_t j = py; j < py + (1 << shiftY); ++j)
        for (int32_t i = px; i < px + (1 << shiftX); ++i)
            least = std::min(least, pixelWeightAt(w, std::min(i, lastX), std::min(j, lastY)));
    return least;
}

// The weight, 0..255, of a pixel of luma y and chroma cb, cr against a face's skin colour.
int32_t skinColourWeight(const FaceSkinColour &skin, int32_t y, int32_t cb, int32_t cr);

// A face's skin colour at each luma, for weighing many pixels: the expected chroma (Q8 levels
// from 128), the reciprocal of its squared length (2^40 / length^2, the length at least a few
// levels) and the luma's own weight.
struct SkinTable {
    int32_t cb[256], cr[256];
    int64_t reciprocal[256];
    uint8_t luma[256];
    uint8_t lit[256];    // how lit a crown pixel is, 0..255 (see tableCrownWeight)
    uint8_t unlit[256];  // how little lighter than the skin a crown pixel is, 0..255
};
void fillSkinTable(const FaceSkinColour &skin, SkinTable *t);
// skinColourWeight of a pixel (components 0..255) against the table's skin.
int32_t tableWeight(const SkinTable &t, int32_t y, int32_t cb, int32_t cr);
// tableWeight of a pixel of the crown: a lit one's stray of hue judged as a turn, or a reddened
// one's as far as it lies within the head (`head`, 0..255; see above).
int32_t tableCrownWeight(const SkinTable &t, int32_t y, int32_t cb, int32_t cr, int32_t head);
// The same with the luma's own weight left out: a shadow on the skin has the skin's colour for
// its luma, hair and background of other colours have not.
int32_t tableChromaWeight(const SkinTable &t, int32_t y, int32_t cb, int32_t cr);
// 0 at or below `none`, 255 at or above `full`, straight between (none < full).
inline int32_t weightRamp(int64_t v, int32_t none, int32_t full)
{
    return v <= none ? 0 : v >= full ? 255 : int32_t((v - none) * 255 / (full - none));
}

// A pixel's chroma against the skin's expected at its luma: along it, and across it toward
// yellow (less red than the skin; negative toward red), 1/256 of the expected chroma's length.
struct SkinChroma {
    int64_t along, towardYellow;
};
SkinChroma tableChroma(const SkinTable &t, int32_t y, int32_t cb, int32_t cr);

// The weights of the pixels of `rect` (clamped to the picture), each against the skin colour of
// the face nearest to it (eye middles, in eye distances) and, given the faces' places (one per
// skin colour, or null), within that face's place: a stage's mask is laid out on a coarser grid
// and would carry the weight past the region's edge between its samples. Through the allocator.
// 0, -3 or -4.
int buildSkinColourWeights(EngineAllocator *allocator, const EngineImage &picture, const EngineRect &rect,
                           const FaceSkinColour *skins, const FacePlace *places, uint32_t count,
                           PixelWeights *out);

// A copy of the picture (through the allocator) whose chroma over `rect` is drawn toward the
// mean chroma of the squares of 8 pixels about each sample (bilinearly between their centres) as
// far as that lies near the sample's own (wholly up to 4 levels, Cb and Cr summed, none from 8):
// a JPEG file's 4:2:0 chroma comes back in flat blocks of 16 pixels, and where skin's chroma
// drifts slowly through the weight's bands (a forehead growing paler toward a lit crown) its own
// chroma stepped the weight block by block. Edges of other colours keep their own. Given a
// stage's mask (grey, sample (x, y) weighing pixels 8 x.., 8 y.. and interpolated toward the
// next), only the chroma of pixels it tones is drawn. 0, -3 or -4 (out empty).
int smoothSkinChroma(EngineAllocator *allocator, const EngineImage &picture, const EngineRect &rect,
                     const EngineImage *mask, EngineImage *out);

// Both for the faces in use of `faces` on a stage's picture: the weights of `rect` against the
// faces' own skin colours, within their places, kept to the skin each face's own reaches
// (keepToTheReachedSkin), the fitted lips taken out pixel by pixel (keepOffLipPixels). Without
// a run size or a face whose colour could be measured, `out` stays empty (every pixel weighs
// 255). The colours are weighed on `weighed` where given (the picture as smoothSkinChroma
// draws it), the skin colours and the reach read on `picture`. 0 or -3 (out empty).
int faceSkinColourWeights(InnerEngine *inner, EngineAllocator *allocator, const EngineImage &picture,
                          const FaceListEntry *faces, uint32_t count, const EngineRect &rect, PixelWeights *out,
                          const EngineImage *weighed = nullptr);
