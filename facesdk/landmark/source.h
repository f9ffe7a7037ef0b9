/*
 * The picture the landmark fitter crops from: the grey plane of one landmarkProcess call with
 * copies of it halved one to four times, and the area averaging that shrinks a square of it
 * into a crop.
 *
 * Divisions: planes; the crop source; a square shrunk part by part; area averaging.
 *
 * A crop shrinks a square around the face into 96 to 320 pixels. Averaging every pixel of the
 * square makes a crop's cost grow with the square of the face's size, so a crop that shrinks by
 * 4 or more averages the halved copy that still gives it 2 or more of its pixels per crop pixel.
 * The halved copies are filled tile by tile where a crop first needs them and are shared by all
 * crops of the call, so each picture pixel is read at most once for them.
 */
#ifndef FACESDK_LANDMARK_SOURCE_H
#define FACESDK_LANDMARK_SOURCE_H

#include <cstdint>

#include "facesdk/base/allocator.h"
#include "facesdk/base/image_record.h"

/* ---- planes ---- */

/* An 8-bit plane; pixels outside it read 0. */
struct GreyPlane {
    const uint8_t *pixels;
    int32_t stride;     /* bytes per row */
    int32_t width;      /* pixels */
    int32_t height;
};

/* ---- the crop source ---- */

constexpr int kSourceHalvings = 4;     /* halved copies: 1/2, 1/4, 1/8, 1/16 */
constexpr int kSourceTile = 32;        /* side of the tiles a halved copy is filled by, its pixels */

/* One halved copy: each pixel the rounded mean of the 2 x 2 pixels of the level below it
 * (pixels outside that level count as 0). */
struct HalvedCopy {
    uint8_t *pixels;        /* width x height, null until first needed */
    uint8_t *filled;        /* one flag per tile, tilesX x tilesY */
    int32_t width;          /* (width of the level below + 1) / 2 */
    int32_t height;
    int32_t tilesX;
    int32_t tilesY;
};

/* A block the crops of a call ask for again and again, and those of the calls after it. */
struct KeptBlock {
    uint8_t *bytes;         /* null until first asked for */
    uint32_t size;          /* bytes */
};

/* The kept blocks of a source: the stage drivers' crop and points, and a partial crop's square
 * and tile flags. */
enum SourceBlock : int { kStageBuffersBlock = 0, kPartialSquareBlock = 1, kSourceBlocks = 2 };

struct CropSource {
    GreyPlane picture;                    /* level 0: the caller's plane */
    EngineAllocator *allocator;           /* the halved copies and kept blocks come from it */
    HalvedCopy halved[kSourceHalvings];   /* level k + 1 */
    KeptBlock kept[kSourceBlocks];        /* by SourceBlock */
};

/* A source over the first plane of `image` (8-bit); nothing is allocated yet. */
CropSource cropSourceOf(const EngineImage *image, EngineAllocator *allocator);
/* Frees the halved copies and the kept blocks (a zero-filled source has none); the source reads
 * only the picture afterwards. */
void releaseCropSource(CropSource *source);
/* The source's kept block `which` (SourceBlock), of at least `bytes`: taken from the allocator
 * only when it has none that large (what it held is then lost). Its bytes are whatever its last
 * user left. Null when it cannot be allocated. */
uint8_t *keptBlock(CropSource *source, int which, uint32_t bytes);
/* Hands the halved copies and kept blocks of `source` over to `kept` (whose own are freed
 * first), for a later source to reuse their memory: freeing and asking again for blocks this
 * large each time makes the heap give them back to the system and fault them in anew, page by
 * page. */
void keepCropSource(CropSource *source, CropSource *kept);
/* Takes over the copies in `kept` whose sizes are this source's, to be filled again from its
 * picture as crops need them, and its kept blocks; frees the others. */
void reuseCropSource(CropSource *source, CropSource *kept);

/* Shrinks the side x side square whose top-left pixel is (x0, y0) into the size x size crop,
 * the square's pixels outside the picture counting as 0: area averaging with 8-bit fractional
 * weights, or with 6-bit ones when the 8-bit resampler refuses the ratio. 0; -101 when both
 * refuse it; -3 out of memory. A halved copy that cannot be allocated is done without. */
/* The step shrinkSquare takes through the picture per crop pixel, in 1/1024 picture pixel (a
 * whole pixel or more); -1 where it refuses the ratio. */
int32_t shrinkStepQ10(int32_t side, int32_t size);
int shrinkSquare(CropSource *source, int32_t x0, int32_t y0, int32_t side, uint8_t *crop,
                 int32_t size);
/* The pixels [u0, u1) x [v0, v1) (clipped to the crop) of the crop shrinkSquare makes of the
 * same square, the same to the bit, written from `out` with rows outStride apart. Answers as
 * shrinkSquare. */
int shrinkSquarePart(CropSource *source, int32_t x0, int32_t y0, int32_t side, int32_t size, int32_t u0,
                     int32_t v0, int32_t u1, int32_t v1, uint8_t *out, int32_t outStride);

/* ---- a square shrunk part by part ---- */

/* A square shrunk part by part, as shrinkSquarePart shrinks each part, set up once: the copy it
 * averages and every crop column's footprint, which each part would otherwise work out anew. */
struct SquareColumns;
struct SquareShrink {
    CropSource *source;
    int32_t x0, y0, side, size;   /* as shrinkSquarePart takes them */
    SquareColumns *columns;       /* the footprints; null where each part is left to shrinkSquarePart */
};

/* Sets up the shrink of the side x side square at (x0, y0) into size x size. 0; -101 as
 * shrinkSquare; -3 out of memory. */
int beginSquareShrink(CropSource *source, int32_t x0, int32_t y0, int32_t side, int32_t size, SquareShrink *shrink);
/* shrinkSquarePart of the set-up square: the same pixels to the bit. */
int shrinkPart(SquareShrink *shrink, int32_t u0, int32_t v0, int32_t u1, int32_t v1, uint8_t *out, int32_t outStride);
/* Frees what beginSquareShrink allocated (a zero-filled shrink holds nothing). */
void endSquareShrink(SquareShrink *shrink);

/* ---- area averaging ---- */

/* Area averaging of the side x side square at (x0, y0) of the grey plane into dst of
 * size x size with `bits` (8 or 6) fractional bits of weight. The 8-bit resampler needs a
 * shrink factor above 1 whose square is at most 257 (in its units); the 6-bit one a factor of
 * at least 1. 0; -101 when the ratio is refused; -3. */
int areaAverage(const EngineImage *image, int32_t x0, int32_t y0, int32_t side, uint8_t *dst,
                int32_t size, int bits, EngineAllocator *allocator);

#endif
