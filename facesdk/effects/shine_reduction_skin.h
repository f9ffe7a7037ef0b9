// The skin the shine reduction stage takes the shine off, pixel by pixel. Its weight map is
// blurred from the shiny spots and reaches past the skin: onto the lips' highlights, onto hair,
// and onto pale background beside the head (the fill by a turned photograph's corner), whose
// chroma the blend would move toward the skin's.
//
// A pixel at or below the skin's brightness is skin as far as its colour is the face's skin's
// (faceSkinColourWeights: within the face's region, reached from its cheeks, the fitted lips
// left out). Shine itself is brighter than the skin and no more colourful, nearly white at its
// peak, so its colour says little: such a highlight is skin where skin encloses it, that is by
// the grey closing of the colour weights (the largest weight of every square around it, then
// the least of these over the squares that hold it). A highlight whose square can lie wholly
// off the skin, a pale strip or background open beside the face, keeps its colour weight alone;
// the picture's edge encloses nothing. Where skin meets white (a collar, a shirt) the pixels
// blending the two have the colour of lit skin and would be darkened most of all: near-white
// pixels within half the radius of white that is no skin by colour nor enclosed by it lose
// their weight as far as they are near-white.
//
// Divisions: the highlights' share; the weights of a rectangle.
#pragma once

#include <cstdint>

#include "facesdk/base/allocator.h"
#include "facesdk/effects/skin_colour_weight.h"
#include "facesdk/engine/image.h"

struct InnerEngine;

// ---- The highlights' share ------------------------------------------------------------------

// The skin a highlight is judged against: the face's mean skin (0..255 each).
struct ShineSkinLevel {
    int32_t y, cb, cr;
};

// How far a pixel passes for a highlight on the skin, 0..255: none up to 8 levels of luma above
// the skin's, full from 24 above; and no more colourful than the skin (the sum of its chroma's
// distances from neutral at most the skin's, none from a quarter more).
int32_t highlightShare(const ShineSkinLevel &skin, int32_t y, int32_t cb, int32_t cr);

// How far a pixel is near-white beside the skin, 0..255: none up to 40 levels of luma above the
// skin's, full from 64 above; and pale (its chroma at most 0.4 of the skin's, none from 0.55).
// Lit skin keeps more of its chroma; a white collar or shirt, and the pixels where it blends
// into the skin, have little.
int32_t nearWhiteShare(const ShineSkinLevel &skin, int32_t y, int32_t cb, int32_t cr);

// Which sides of a weight image are the picture's own edges.
struct PictureEdges {
    bool left, top, right, bottom;
};

// The grey closing of a weight image by a square of 2 radius + 1 pixels: the largest weight of
// the square around each pixel (none counted beyond the image), then the least of those over the
// squares that hold it. Beyond a side of the picture's edge nothing is skin: the squares lying
// partly past it count too, so a pale strip along the picture's edge beside the skin (a white
// collar at the bottom, beside the neck) is enclosed by nothing. Beyond the other sides (more
// of the picture, not measured) those squares are not counted. Through the allocator. 0 or -3
// (unchanged).
int closeWeights(EngineAllocator *allocator, EngineImage *weights, int32_t radius,
                 const PictureEdges &edges = {});

// ---- The weights of a rectangle -------------------------------------------------------------

// The faces' skin over a rectangle of the picture, measured once for all shine areas: each
// pixel's skin colour weight (faceSkinColourWeights, the faces whose regions can reach it) and
// their closing by `radius`, both with the fitted lips taken out. An empty `colour` weighs every
// pixel 255 (no face's skin colour could be measured).
struct ShineSkin {
    PixelWeights colour;   // the colour weights of the rectangle and radius around it
    EngineImage closed;    // their closing, colour's size and place
    int32_t radius;        // the closing's; open white reaches half of it
    PictureEdges edges;    // the sides of colour's rectangle that are the picture's
};

// Measures the skin of `rect` (clamped to the picture). Through the allocator. 0 or -3 (empty).
int measureShineSkin(InnerEngine *inner, EngineAllocator *allocator, const EngineImage &picture,
                     const EngineRect &rect, int32_t radius, ShineSkin *skin);
void releaseShineSkin(EngineAllocator *allocator, ShineSkin *skin);

// The shine stage's weights of the pixels of `rect` for a face of skin `level`: each pixel's
// colour weight, or for a highlight (highlightShare) as much of the closed weight as its share
// says, if that is more. Open white, near-white (nearWhiteShare) and as far as neither its
// colour weight nor its closed weight makes it skin, takes from the near-white pixels within
// half the radius of it as much of their weight as the lesser of the two shares: the pale rim
// where skin meets a white collar or shirt (whose colour passes for lit skin) loses it, a
// sparkle or a broad highlight enclosed by skin keeps it. Empty (every pixel 255) when the
// skin's colour weights are. 0 or -3.
int shineSkinWeights(EngineAllocator *allocator, const EngineImage &picture, const ShineSkin &skin,
                     const EngineRect &rect, const ShineSkinLevel &level, PixelWeights *out);
