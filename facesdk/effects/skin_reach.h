// The skin a face's own skin reaches, for the skin stages (softening, skin tone): a pixel keeps
// its skin-colour weight only where a path of skin-coloured pixels leads to it from the face's
// cheeks (and the middle of the face), so that background or hair of the skin's own colour
// that lies inside the face's region, parted from the face by a band of darker or other-
// coloured pixels, is left alone.
//
// The reach is worked on a grid of cells a fortieth of the face's eye distance on a side (a
// pixel at least), over the face's region. A cell's passability is its pixels' mean weight,
// then the least of its 3 x 3 neighbourhood (a bridge of skin-coloured pixels a cell or two
// wide does not carry the reach across a band), and no more than the least mean of one of its
// own rows or columns of pixels, each pixel weighed by its colour against the skin's at its
// luma where that weighs more (a band of other colours narrower than a cell parts as a wide one
// does, wherever it crosses the grid; a shadow of the skin's own colour, the jaw's above the
// neck, parts no more than its mean weight does). A cell's reach is the best, over the paths
// from the face's skin squares to it, of the least passability along the path: a narrowest-
// passage flood. Reach from 128 up keeps the weight whole, reach under 48 keeps nothing. What reached
// skin encloses keeps its weight too (blotches, moles, the skin within glasses' frames): only
// what lies open to the region's edges is cut. The kept share then spreads and is averaged over
// two pixels or a cell, whichever is more (reached cells stay whole), and is interpolated
// between cell centres, so that it fades rather than cuts. A band of other colours parts what
// lies beyond it wholly when it is a pixel wide along the rows or columns, or three quarters of
// a cell (and a pixel) wide at a slant; a narrower slanting one in part. Chosen on made faces and
// the annotated training photographs (2008_001322, 2008_001009, 2008_002079, 2007_007763): the
// skin of their found faces within the annotated outlines changes 0.2 to 0.6 % less than
// without the reach; the rows and columns leave what changes on them, and on copies three
// times their size, as it was (with a shadow's colour not told from other colours, the shadow
// under a jaw parted the neck on a portrait looked at once).
//
// Stripes of the skin's colour that touch the skin with no band between (blinds, the lines of a
// height chart, a striped wall) are parted by their repeats: where five luma ridges or more
// repeat at one period along a column or row of cells (and the strips beside them carry the
// stripes on), outside the middle of the face, their cells pass nothing (see the stripes'
// division of the source). An ear's rim or a neck's folds make a ridge or two and stay skin.
// Chosen on made stripes beside a made face with ears and a neck (the stripes beyond 8 pixels of
// the face: 1,000 to 4,700 pixels changed, now at most 330) and on the same annotated
// photographs, as they are and three times their size, whose skin within the outlines changes as
// before.
//
// Above the forehead, from 0.9 eye distances above the eye line up, only scalp, hair or
// background lie, and a flat beige wall touching a bald crown, or blond hair, weighs as skin.
// There a cell passes no more than the mean closeness of its pixels to the face's own skin,
// tighter than their weights: chroma along the skin's from 0.85 of what the skin would have at
// their luma (none under 0.6; a wall is paler than skin), a hue straying toward yellow by 0.35 of
// it at most (none from 0.5; blond hair and beige walls stray toward yellow). A lit bald scalp
// strays as well, so a smooth cell within the head's ellipse is spared that limit: across as
// wide as the fitted outline's widest reach to each side, up from a third of an eye distance
// above the eye line 1.55 eye distances either way, 5 % more fading out; smooth where the mean
// second differences of luma about the cell (8 pixels a side at least) are alike along the rows,
// columns and diagonals (hair's strands make them differ; a scalp's grain and shading do not),
// and every crown cell passes only as far as crown cells lead to it from the forehead with no
// step of colour on the way (a background of the skin's own colour, or of a tan near it, within
// the ellipse lies beyond the head's edge): the mean colours of squares of 0.08 of an eye
// distance (3 pixels at least, in whole cells) to either side of a cell, side by side, one above
// the other or along a diagonal, differ in luma, and twice in each chroma, by 6 levels at least,
// wholly from 14. A step parts only the cells on its side away from the eyes' middle whose colour
// is closer to that side's (the scalp runs on up to its edge) and the cells beside them; only
// where the crown beyond runs on flat (no step 2, 3 and 4 squares further out: a scalp's own
// texture has steps beyond); and only where joined steps run on for more than 0.6 of an eye
// distance (a highlight's rim or a mole is no step).
// Chosen on a made bald head under a beige wall, under blond hair and lit from above (in the
// crown, 3,300 pixels of the wall and 6,500 to 6,800 of the hair changed; now 83 to 88 and none,
// the lit scalp toned under the wall as under a grey one), on made bald heads narrower and lower
// than the ellipse, grainy or lit, before a smooth tan darker or lighter than the scalp or before
// the skin's own colour or hue, flat or blurred, with the scalp shaded at its rim (the background
// beyond 8 pixels of the scalp in the crown: 1,900 to 11,200 pixels changed, now none, the scalp
// toned as before grey), and on the annotated photographs and portrait crops (17 of 144 runs
// change, by at most 332 pixels: short hair and a beige wall beside a head toned less).
//
// Beside the forehead and the temples (from 0.82 eye distances to either side of the eyes'
// middle, and above 0.25 of one over the eyes; from 0.1 below the eye line up) hair of the
// skin's colour touching the skin, blond hair, is told by its grain and its hue: a cell whose
// luma's second differences, over a square 0.08 eye distances about it, are twice the face's own
// skin's (measured on its cheeks and forehead) or more, and whose hue strays toward yellow by
// 0.06 of the skin's chroma or more, passes less, nothing from three times the grain and 0.14 of
// the chroma (see the side hair's division of the source). Wrinkles, stubble and ears keep the
// skin's hue; a lit forehead, yellower, keeps its grain. Chosen on the stage-audit training
// photographs (the neighbour's blond hair and face beside a man's in johns photograph 000326:
// 1,270 pixels of them toned at 255, now 770, the hair beside his forehead untoned; the other
// faces' skin as before but for a few dozen pixels at a hairline) and on a made face with blond
// hair beside its temples.
//
// Grey and white hair at the temples and down the sideburns (beside the face from 0.82 eye
// distances out, from 0.6 of one below the eye line up) keeps little chroma, which lighter than
// the skin, where the skin's expected chroma fades toward white, weighs as skin's: a cell as
// grainy as above whose chroma along the cheeks' is under 0.55 of theirs (of theirs shaded to
// its luma where it is darker) passes less, nothing under 0.4. Pale skin has no less chroma than
// its own cheeks, and is smoother (see the pale hair's part of the side hair's division).
#pragma once

#include <cstdint>

#include "facesdk/base/allocator.h"
#include "facesdk/effects/skin_colour_weight.h"
#include "facesdk/effects/skin_face_regions.h"

// The pixels a face's region weighs, its core and fades (x, y, width, height; picture pixels,
// not cut to the picture): the reach works a face over this much of the weighed rectangle.
EngineRect faceRegionPixelBounds(const FaceRegion &r);

// The squares whose skin the reach starts from: the cheeks (see cheekSquaresOf), below each eye
// (half an eye distance to either side, a quarter below the eye line) and the nose (0.35 below
// it); for a fitted face also the forehead (0.55 above it). Answers how many (at most
// kMostSkinSeeds).
constexpr int kMostSkinSeeds = 6;
int skinSeedsOf(const FacePlace &place, SkinSquare seeds[kMostSkinSeeds]);

// How far within the head's ellipse (see above) of a face's region picture pixel (x, y) lies:
// 255 within it, none from 5 % beyond its edge.
int32_t withinTheHead(const FaceRegion &region, int64_t x, int64_t y);

// Keeps `weights` (built on `picture` against `skins` within `places`, one per face) to the skin
// each face's seeds reach: a pixel's weight is scaled by the reach of the face nearest to it. A
// picture of no analysis format (an empty one) leaves the bands to the weights alone. Through
// the allocator. 0, or -3 with the weights unchanged.
int keepToTheReachedSkin(EngineAllocator *allocator, const EngineImage &picture,
                         const FaceSkinColour *skins, const FacePlace *places, uint32_t count,
                         PixelWeights *weights);
