/*
 * Frame preparation.
 *
 * Divisions: working images and the skin prefilter; luma remap tables; the integration family;
 * skin classes; the scale list; frame preparation; search-region preparation; rectangle
 * helpers.
 *
 * Fixed point: every scale product is rounded as (a x b + 512) >> 10 (productQ10HalfUp).
 */
#include "facesdk/detect/frame.h"

#include "facesdk/base/fixed_scale.h"
#include "facesdk/base/trigonometry.h"
#include "facesdk/detect/convert.h"
#include "facesdk/detect/window.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

/* ---- working images ---- */

void releasePlane(EngineAllocator *allocator, DetectorPlane *plane)
{
    // A plane that has data but no block gets nothing freed; the block, when there is one, is the
    // only memory this releases.
    if (plane->block)
        allocatorFree(allocator, plane->block);
    // Zeroing also nulls the block, data, sizes and flags, so a released plane reads as never
    // allocated and releasing it again frees nothing.
    std::memset(plane, 0, sizeof *plane);
}

// Allocates one block of `bytes` for the plane and records its size in pixels; on failure the
// plane keeps a null block and the caller releases the whole set.
bool allocatePlane(EngineAllocator *allocator, DetectorPlane *plane, uint32_t width, uint32_t height, uint64_t bytes)
{
    // The allocator takes a 32-bit size, so larger requests fail here. A zero request also fails:
    // a frame one pixel wide gives w / 2 = 0 for the skin planes, so allocateSet refuses it.
    if (bytes == 0 || bytes > UINT32_MAX)
        return false;
    plane->block = allocatorAlloc(allocator, uint32_t(bytes));
    if (!plane->block)
        return false;
    // The data pointer starts at the owned block; prepareFrame may later point it at caller
    // pixels, while the block stays for freeing.
    plane->data = static_cast<uint8_t *>(plane->block);
    plane->width = width;
    plane->height = height;
    plane->allocated = plane->owned = 1;
    return true;
}

// Releases the five planes of one set; planes never allocated are zero and free nothing.
void releaseSet(EngineAllocator *allocator, FrameBuffers *set)
{
    releasePlane(allocator, &set->working);
    releasePlane(allocator, &set->integral);
    releasePlane(allocator, &set->squared);
    releasePlane(allocator, &set->skinMap);
    releasePlane(allocator, &set->skinIntegral);
}

// Sizes the set for a w x h frame: luma plus half again for the interleaved chroma, 4 bytes per
// pixel for the sum and square integrals, and half-resolution skin planes. For 640 x 480: 460800,
// 1228800, 1228800, 76800 and 307200 bytes. The && chain stops at the first failure, leaving
// earlier planes allocated for the caller to release.
bool allocateSet(EngineAllocator *allocator, FrameBuffers *set, uint32_t w, uint32_t h)
{
    const uint64_t pixels = uint64_t(w) * h;
    return allocatePlane(allocator, &set->working, w, h, pixels + pixels / 2) &&
           allocatePlane(allocator, &set->integral, w, h, pixels * 4) &&
           allocatePlane(allocator, &set->squared, w, h, pixels * 4) &&
           allocatePlane(allocator, &set->skinMap, w / 2, h / 2, uint64_t(w / 2) * (h / 2)) &&
           allocatePlane(allocator, &set->skinIntegral, w / 2, h / 2, uint64_t(w / 2) * (h / 2) * 4);
}

// The callback used when the caller passes none: it always answers 0.
int answerZero(void *, int, int) { return 0; }

} // namespace

// With the detector's skin-prefilter flag off, mode and threshold are forced to 0 whatever mode is
// asked; otherwise modes 1 and 2 take their stored thresholds and any other mode gets threshold 0.
void setSkinPrefilter(FaceDetector *detector, int mode)
{
    SkinPrefilter &prefilter = detector->frame.prefilter;
    if (!(detector->flags & kDetectorFlagSkinPrefilter)) {
        prefilter.mode = 0;
        prefilter.threshold = 0;
        return;
    }
    prefilter.mode = mode;
    prefilter.threshold = mode == 1 ? prefilter.mode1Threshold : mode == 2 ? prefilter.mode2Threshold : 0;
}

// Frees every plane of all four sets and clears hasAlternate, so swapFrameBuffers does nothing
// until a new alternate set is allocated.
void releaseWorkingImages(FaceDetector *detector)
{
    releaseSet(detector->allocator, &detector->frame);
    releaseSet(detector->allocator, &detector->alternate);
    releaseSet(detector->allocator, &detector->turned);
    releaseSet(detector->allocator, &detector->bordered);
    detector->hasAlternate = 0;
}

// Points the working image of the frame and alternate sets back at their own blocks, so no set
// keeps a pointer into a caller's image after prepareFrame used it in place.
void forgetCallerPixels(FaceDetector *detector)
{
    for (FrameBuffers *set : {&detector->frame, &detector->alternate})
        set->working.data = static_cast<uint8_t *>(set->working.block);
}

void swapFrameBuffers(FaceDetector *detector)
{
    // Only a tracking scan spread over two or more frames with an allocated alternate set has
    // anything to swap.
    if (detector->configured.framesPerFullScan < 2 || !detector->hasAlternate)
        return;
    FrameBuffers &a = detector->frame, &b = detector->alternate;
    // In region-only mode the working image, skin map, prefilter and skin region trade places as
    // well; otherwise both sets share the one working image and only the derived planes move.
    if (detector->regionOnly) {
        /* only the region was converted into this frame's image: the full one is the other */
        std::swap(a.working, b.working);
        std::swap(a.skinMap, b.skinMap);
        std::swap(a.prefilter, b.prefilter);
        std::swap(detector->skinRegion, detector->alternateSkinRegion);
    }
    // The integrals, skin integral and search rectangle always trade places, so each set keeps its
    // own partly built integrals from frame to frame.
    std::swap(a.integral, b.integral);
    std::swap(a.squared, b.squared);
    std::swap(a.skinIntegral, b.skinIntegral);
    std::swap(a.searchRect, b.searchRect);
}

/* ---- luma remap tables ---- */

namespace {

/* Logarithmic curve for very dark scenes: floor(255 ln(1 + x) / ln 257), one higher at 45, 55,
 * 127, 148, 151, 184, 224, 234 and 245. */
const uint8_t kRemapLog[256] = {
      0,  31,  50,  63,  73,  82,  89,  95, 100, 105, 110, 114, 117, 121, 124, 127,
    130, 132, 135, 137, 139, 142, 144, 146, 147, 149, 151, 153, 154, 156, 157, 159,
    160, 162, 163, 164, 165, 167, 168, 169, 170, 171, 172, 173, 174, 176, 176, 177,
    178, 179, 180, 181, 182, 183, 184, 185, 185, 186, 187, 188, 188, 189, 190, 191,
    191, 192, 193, 193, 194, 195, 195, 196, 197, 197, 198, 199, 199, 200, 200, 201,
    201, 202, 203, 203, 204, 204, 205, 205, 206, 206, 207, 207, 208, 208, 209, 209,
    210, 210, 211, 211, 212, 212, 212, 213, 213, 214, 214, 215, 215, 216, 216, 216,
    217, 217, 218, 218, 218, 219, 219, 220, 220, 220, 221, 221, 221, 222, 222, 223,
    223, 223, 224, 224, 224, 225, 225, 225, 226, 226, 226, 227, 227, 227, 228, 228,
    228, 229, 229, 229, 230, 230, 230, 231, 231, 231, 231, 232, 232, 232, 232, 233,
    233, 233, 234, 234, 234, 234, 235, 235, 235, 236, 236, 236, 236, 237, 237, 237,
    237, 238, 238, 238, 238, 239, 239, 239, 240, 240, 240, 240, 240, 241, 241, 241,
    241, 242, 242, 242, 242, 243, 243, 243, 243, 243, 244, 244, 244, 244, 245, 245,
    245, 245, 245, 246, 246, 246, 246, 247, 247, 247, 247, 247, 248, 248, 248, 248,
    249, 249, 249, 249, 249, 249, 250, 250, 250, 250, 251, 251, 251, 251, 251, 251,
    252, 252, 252, 252, 252, 253, 253, 253, 253, 253, 253, 254, 254, 254, 254, 254,
};
/* floor(255 (x / 255)^0.4) */
const uint8_t kRemapPower04[256] = {
      0,  27,  36,  43,  48,  52,  56,  60,  63,  66,  69,  72,  75,  77,  79,  82,
     84,  86,  88,  90,  92,  93,  95,  97,  99, 100, 102, 103, 105, 106, 108, 109,
    111, 112, 113, 115, 116, 117, 119, 120, 121, 122, 123, 125, 126, 127, 128, 129,
    130, 131, 132, 133, 134, 136, 137, 138, 139, 140, 141, 141, 142, 143, 144, 145,
    146, 147, 148, 149, 150, 151, 152, 152, 153, 154, 155, 156, 157, 157, 158, 159,
    160, 161, 161, 162, 163, 164, 165, 165, 166, 167, 168, 168, 169, 170, 171, 171,
    172, 173, 173, 174, 175, 176, 176, 177, 178, 178, 179, 180, 180, 181, 182, 182,
    183, 184, 184, 185, 186, 186, 187, 187, 188, 189, 189, 190, 191, 191, 192, 192,
    193, 194, 194, 195, 195, 196, 197, 197, 198, 198, 199, 200, 200, 201, 201, 202,
    202, 203, 204, 204, 205, 205, 206, 206, 207, 207, 208, 208, 209, 210, 210, 211,
    211, 212, 212, 213, 213, 214, 214, 215, 215, 216, 216, 217, 217, 218, 218, 219,
    219, 220, 220, 221, 221, 222, 222, 223, 223, 224, 224, 225, 225, 226, 226, 227,
    227, 228, 228, 229, 229, 229, 230, 230, 231, 231, 232, 232, 233, 233, 234, 234,
    235, 235, 235, 236, 236, 237, 237, 238, 238, 239, 239, 239, 240, 240, 241, 241,
    242, 242, 242, 243, 243, 244, 244, 245, 245, 245, 246, 246, 247, 247, 248, 248,
    248, 249, 249, 250, 250, 250, 251, 251, 252, 252, 252, 253, 253, 254, 254, 255,
};
/* floor(255 (x / 255)^0.5) */
const uint8_t kRemapPower05[256] = {
      0,  15,  22,  27,  31,  35,  39,  42,  45,  47,  50,  52,  55,  57,  59,  61,
     63,  65,  67,  69,  71,  73,  74,  76,  78,  79,  81,  82,  84,  85,  87,  88,
     90,  91,  93,  94,  95,  97,  98,  99, 100, 102, 103, 104, 105, 107, 108, 109,
    110, 111, 112, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126,
    127, 128, 129, 130, 131, 132, 133, 134, 135, 136, 137, 138, 139, 140, 141, 141,
    142, 143, 144, 145, 146, 147, 148, 148, 149, 150, 151, 152, 153, 153, 154, 155,
    156, 157, 158, 158, 159, 160, 161, 162, 162, 163, 164, 165, 165, 166, 167, 168,
    168, 169, 170, 171, 171, 172, 173, 174, 174, 175, 176, 177, 177, 178, 179, 179,
    180, 181, 182, 182, 183, 184, 184, 185, 186, 186, 187, 188, 188, 189, 190, 190,
    191, 192, 192, 193, 194, 194, 195, 196, 196, 197, 198, 198, 199, 200, 200, 201,
    201, 202, 203, 203, 204, 205, 205, 206, 206, 207, 208, 208, 209, 210, 210, 211,
    211, 212, 213, 213, 214, 214, 215, 216, 216, 217, 217, 218, 218, 219, 220, 220,
    221, 221, 222, 222, 223, 224, 224, 225, 225, 226, 226, 227, 228, 228, 229, 229,
    230, 230, 231, 231, 232, 233, 233, 234, 234, 235, 235, 236, 236, 237, 237, 238,
    238, 239, 240, 240, 241, 241, 242, 242, 243, 243, 244, 244, 245, 245, 246, 246,
    247, 247, 248, 248, 249, 249, 250, 250, 251, 251, 252, 252, 253, 253, 254, 255,
};
/* S-shaped curve of the fallback pass. */
const uint8_t kRemapS[256] = {
      0,  15,  20,  24,  27,  30,  32,  34,  36,  38,  39,  41,  42,  44,  45,  46,
     48,  49,  50,  51,  52,  53,  54,  55,  56,  57,  58,  59,  60,  60,  61,  62,
     63,  64,  64,  65,  66,  67,  67,  68,  69,  70,  70,  71,  72,  72,  73,  73,
     74,  75,  75,  76,  76,  77,  78,  78,  79,  79,  80,  80,  81,  82,  82,  83,
     83,  84,  84,  85,  85,  86,  86,  87,  87,  88,  88,  89,  89,  90,  90,  91,
     91,  91,  92,  92,  93,  93,  94,  94,  95,  95,  95,  96,  96,  97,  97,  97,
     98,  98,  99,  99, 100, 100, 100, 101, 101, 102, 102, 102, 103, 103, 104, 104,
    104, 105, 105, 106, 106, 107, 107, 107, 108, 108, 109, 109, 110, 110, 110, 111,
    111, 112, 112, 113, 113, 114, 114, 115, 115, 116, 116, 116, 117, 117, 118, 118,
    119, 119, 120, 120, 121, 121, 122, 122, 123, 123, 124, 124, 125, 125, 126, 127,
    127, 128, 128, 129, 129, 130, 130, 131, 131, 132, 133, 133, 134, 134, 135, 136,
    136, 137, 137, 138, 139, 139, 140, 140, 141, 142, 142, 143, 144, 144, 145, 146,
    146, 147, 148, 148, 149, 150, 151, 151, 152, 153, 154, 154, 155, 156, 157, 158,
    158, 159, 160, 161, 162, 163, 163, 164, 165, 166, 167, 168, 169, 170, 171, 172,
    173, 174, 175, 176, 177, 179, 180, 181, 182, 184, 185, 186, 188, 189, 190, 192,
    194, 195, 197, 199, 201, 203, 205, 207, 210, 212, 215, 219, 223, 227, 234, 255,
};

} // namespace

// Lighting classes 1 to 4 pick a curve; any other class yields nullptr, and the integration then
// reads raw luma.
const uint8_t *lumaRemapTable(int lightingClass)
{
    switch (lightingClass) {
    case 1: return kRemapLog;
    case 2: return kRemapPower04;
    case 3: return kRemapPower05;
    case 4: return kRemapS;
    default: return nullptr;
    }
}

/* ---- the integration family ---- */

namespace {

/* The rows one member computes and whether its first row adds the row above the rectangle. */
struct RowRange {
    // Rows first .. first + count - 1 are written; `above` says whether the first of them adds the
    // entries of the row above.
    int32_t first, count;
    bool above;
};

// Continuing drops the last row of the rectangle but keeps its first row, which then adds the row
// above: rect y 10, height 5 writes rows 10 to 13, row 10 adding row 9. At the top of the image
// there is nothing to continue from, so all rows are written fresh.
RowRange rowRange(const int32_t rect[4], bool continueFromAbove)
{
    const bool above = continueFromAbove && rect[1] > 0;
    return RowRange{rect[1], above ? rect[3] - 1 : rect[3], above};
}

/* One member: Sum and/or Squares, with or without the remap table. The inner loop is kept
 * free of anything but the running sums so the compiler can keep them in registers. */
template <bool Sum, bool Squares>
void integrate(const uint8_t *luma, uint32_t width, uint32_t *sum, uint32_t *squares, const int32_t rect[4],
               const uint8_t *remap, int squaresShift, bool continueFromAbove)
{
    // Each entry (x, y) becomes the sum over columns x0 .. x of the rectangle and over rows up to
    // y, running from the rectangle's left edge, not from column 0.
    const RowRange rows = rowRange(rect, continueFromAbove);
    const int32_t x0 = rect[0], w = rect[2];
    // A rectangle of no width writes nothing, even when it has rows.
    if (w <= 0)
        return;
    for (int32_t j = 0; j < rows.count; ++j) {
        const int32_t y = rows.first + j;
        // Every row after the first adds the entry above it; the first row does so only when
        // continuing, else it starts the column sums over.
        const bool hasAbove = j > 0 || rows.above;
        const uint8_t *src = luma + size_t(y) * width + x0;
        const size_t at = size_t(y) * width + x0;
        uint32_t rowSum = 0, rowSquares = 0;
        for (int32_t i = 0; i < w; ++i) {
            // With a remap table each pixel is replaced by its curve value before it is summed or
            // squared.
            const uint32_t v = remap ? remap[src[i]] : src[i];
            if (Sum) {
                rowSum += v;
                // Sums are unsigned 32-bit and wrap on overflow.
                sum[at + i] = rowSum + (hasAbove ? sum[at + i - width] : 0);
            }
            if (Squares) {
                // The row's running square total is kept unshifted and the shift is applied to
                // that total before the row above is added, so each row contributes its own prefix
                // >> shift; with two pixels of 255 and shift 2 the row adds 130050 >> 2 = 32512.
                rowSquares += v * v;
                squares[at + i] = (rowSquares >> squaresShift) + (hasAbove ? squares[at + i - width] : 0);
            }
        }
    }
}

} // namespace

// Both integrals in one pass over the pixels; the result equals integrateSums followed by
// integrateSquares.
void integrateSumAndSquares(const uint8_t *luma, uint32_t width, uint32_t *sum, uint32_t *squares,
                            const int32_t rect[4], const uint8_t *remap, int squaresShift, bool continueFromAbove)
{
    integrate<true, true>(luma, width, sum, squares, rect, remap, squaresShift, continueFromAbove);
}

void integrateSums(const uint8_t *luma, uint32_t width, uint32_t *sum, const int32_t rect[4], const uint8_t *remap,
                   bool continueFromAbove)
{
    integrate<true, false>(luma, width, sum, nullptr, rect, remap, 0, continueFromAbove);
}

void integrateSquares(const uint8_t *luma, uint32_t width, uint32_t *squares, const int32_t rect[4],
                      const uint8_t *remap, int squaresShift, bool continueFromAbove)
{
    integrate<false, true>(luma, width, nullptr, squares, rect, remap, squaresShift, continueFromAbove);
}

void integrateSkinMap(const uint8_t *skinMap, uint32_t width, uint32_t *skinIntegral, const int32_t rect[4],
                      bool continueFromAbove)
{
    // The skin map is summed as it is: no remap and no shift.
    integrate<true, false>(skinMap, width, skinIntegral, nullptr, rect, nullptr, 0, continueFromAbove);
}

// Builds the frame set's luma integrals over `rect`, with the remap chosen by the prefilter's
// lighting class; it returns without writing when the working, sum or square plane is missing.
void buildIntegralImages(FaceDetector *detector, const int32_t rect[4], bool continueFromAbove, bool combined)
{
    FrameBuffers &set = detector->frame;
    if (!set.working.data || !set.integral.data || !set.squared.data)
        return;
    const uint8_t *remap = lumaRemapTable(set.prefilter.lightingClass);
    uint32_t *sum = reinterpret_cast<uint32_t *>(set.integral.data);
    uint32_t *squares = reinterpret_cast<uint32_t *>(set.squared.data);
    const uint32_t width = set.working.width;
    if (combined) {
        integrateSumAndSquares(set.working.data, width, sum, squares, rect, remap, detector->squaresShift,
                               continueFromAbove);
        return;
    }
    integrateSums(set.working.data, width, sum, rect, remap, continueFromAbove);
    integrateSquares(set.working.data, width, squares, rect, remap, detector->squaresShift, continueFromAbove);
}

/* ---- skin classes ---- */

int buildSkinMap(FaceDetector *detector, bool wholeFrame)
{
    // Classifies each 2 x 2 block of the frame into skin class 0, 1 or 2 in the half-resolution
    // skin map, over the whole frame or the tracking region, and records that region for
    // prepareSkinIntegral.
    FrameBuffers &set = detector->frame;
    const int32_t W = int32_t(set.working.width), H = int32_t(set.working.height);
    int32_t *region = detector->skinRegion;
    // The tracking region is used only in region-only mode with faces tracked and no whole-frame
    // request; otherwise the region is the full working image.
    if (wholeFrame || detector->faceCount == 0 || !detector->regionOnly) {
        region[0] = region[1] = 0;
        region[2] = W;
        region[3] = H;
    } else {
        copyBox(region, detector->trackingRegion);
    }
    // Returns 1 even when it classifies nothing: the prefilter is off or a plane is missing,
    // though the region is still set.
    if (!set.prefilter.enabled || !set.working.data || !set.skinMap.data)
        return 1;
    const int32_t a = detector->sceneChromaFactor;
    const uint8_t *luma = set.working.data;
    // After the luma plane come the Cb, Cr pairs, one pair per 2 x 2 block, so a chroma row of W
    // bytes holds W / 2 pairs and chroma row `by` serves luma rows 2by and 2by + 1.
    const uint8_t *chroma = luma + size_t(W) * H;
    // The region is halved into skin-map cells and clamped to the map: region (5, 7, 10, 10) gives
    // cells x 2 to 6 and y 3 to 7.
    const int32_t bx0 = std::max(region[0], 0) >> 1, by0 = std::max(region[1], 0) >> 1;
    const int32_t bx1 = std::min((region[0] + region[2]) >> 1, W >> 1);
    const int32_t by1 = std::min((region[1] + region[3]) >> 1, H >> 1);
    for (int32_t by = by0; by < by1; ++by) {
        const uint8_t *pairs = chroma + size_t(by) * W;
        const uint8_t *topLeft = luma + size_t(2 * by) * W;
        uint8_t *classes = set.skinMap.data + size_t(by) * (W >> 1);
        for (int32_t bx = bx0; bx < bx1; ++bx) {
            // Only the top-left luma of each block is read.
            const int32_t cb = pairs[2 * bx], cr = pairs[2 * bx + 1], y = topLeft[2 * bx];
            const int32_t t = cr * 65536 + cb * 10656 - 9752818;
            uint8_t skin;
            // A non-positive t gives class 0 except for luma above 240, which gets class 2; a
            // positive t gives class 1 when it lies within the scene factor's bound or the second
            // inequality holds, and class 2 otherwise. Both bounds grow with sceneChromaFactor.
            if (t <= 0)
                skin = y > 240 ? 2 : 0;
            else if (t <= a * 30972 || cr * 65536 <= a * 46747 + cb * 82831 - 2213826)
                skin = 1;
            else
                skin = 2;
            classes[bx] = skin;
        }
    }
    return 1;
}

/* ---- the scale list ---- */

namespace {

/* The window of a large-model entry (Q10 of its base), pixels. */
uint32_t largeWindowOf(uint32_t entry)
{
    // Q10 entry times the large-model base, truncated.
    return (uint32_t(kLargeModelBase) * entry) >> 10;
}

/* Puts a pair in front of the list whose first window is `largest`, the picture's own size, and
 * its partner a size step below, when the list's largest window falls more than a step short of
 * it. The sizes climb from the minimum face by tenths, and the pairs keep every second one: the
 * largest first window lies up to a fifth below the picture's size, and a face that fills the
 * picture (a close crop cut at its box) finds no window its size. */
void addPictureSizedPair(ScaleList &list, uint32_t largest)
{
    // Needs at least two 22-pixel entries, room for two more, and a first window more than one
    // 1126/1024 step short of `largest`; otherwise the list is left unchanged.
    if (list.count22 < 2 || list.count + 2 > kMaxScales ||
        uint64_t(largeWindowOf(list.entries[0])) * 1126 >= uint64_t(largest) * 1024)
        return;
    // Shifts every entry two places up; the ranges overlap, hence memmove.
    std::memmove(list.entries + 2, list.entries, sizeof list.entries[0] * size_t(list.count));
    // Both new entries count in the 22-pixel band, ahead of the old largest one, using the band's
    // own factor 47663.
    list.entries[0] = productQ10HalfUp(largest, 47663);
    list.entries[1] = productQ10HalfUp(productQ10HalfUp(largest, 930), 47663); /* a tenth smaller */
    list.count += 2;
    list.count22 += 2;
}

} // namespace

// Fills the scale list with Q10 entries: the 22-pixel band from the largest face down, then the
// 14-pixel band from 18 pixels down, each band cut to an even count; count22 marks where the first
// band ends.
void buildScaleList(FaceDetector *detector, int32_t width, int32_t height, int32_t pad)
{
    ScaleList &list = detector->scales;
    // The minimum face is raised to at least 14.
    const uint32_t m = std::max<uint32_t>(detector->working.minFaceSize, 14);
    const uint32_t shorter = uint32_t(std::min(width, height));
    // The largest face is capped below the shorter side, and inside the padding: for a shorter
    // side of 480 and no pad, (480 x 922 + 512) >> 10 = 432.
    const uint32_t limit = std::min<uint32_t>(productQ10HalfUp(shorter, 922), shorter - 2 * uint32_t(pad));
    uint32_t M = detector->working.maxFaceSize;
    if (M == 0 || M > limit)
        M = limit;
    list.count = list.count22 = 0;

    // With m = 14 and M = 20 the sizes 14, 16, 18, 20 are counted, g reaches 5 and is cut to 4:
    // entries 2 to 0 come from sizes 14, 16, 18 and entry 3 lies a step below the minimum.
    if (M < 22) {
        /* one band of 14-pixel windows */
        int32_t g = 1;
        for (uint32_t s = m; s <= M && g < kMaxScales; s = productQ10HalfUp(s, 1134))
            ++g;
        // Counts are kept even, dropping the last size when odd.
        g &= ~1;
        if (g > 0) {
            list.entries[g - 1] = productQ10HalfUp(m, 67659); /* one step below the minimum face */
            uint32_t s = m;
            for (int32_t i = g - 2; i >= 0; --i, s = productQ10HalfUp(s, 1134))
                list.entries[i] = productQ10HalfUp(s, 74898);
        }
        list.count = g;
        return;
    }

    /* 22-pixel band from the minimum (or 22) up to the maximum face */
    const uint32_t large = std::max<uint32_t>(m, 22);
    int32_t h = 1;
    // h starts at 1 and counts each size from `large` up to M in steps of 1126/1024, then is cut
    // to even; entry h - 1 is the one below the band and entries h - 2 down to 0 climb, so entry 0
    // is the largest window.
    for (uint32_t s = large; s <= M && h < kMaxScales; s = productQ10HalfUp(s, 1126))
        ++h;
    h &= ~1;
    /* 14-pixel band from 18 pixels down to about the minimum face */
    int32_t n = 0;
    const uint32_t bound = productQ10HalfUp(m, 925);
    // The 14-pixel band exists only when the minimum face is small; for m = 14, bound is 13 and r
    // runs 18, 16, 14, 13, 12, so n = 4 with sizes 18, 16, 14, 13.
    if (bound <= 18) {
        uint32_t r = 18;
        do {
            r = productQ10HalfUp(r, 925);
            ++n;
        } while (r >= bound && n < kMaxScales);
    }
    n &= ~1;
    // The 14-pixel band gets only the even room left after the 22-pixel band.
    n = std::min(n, (kMaxScales - h) & ~1);
    if (h > 0) {
        list.entries[h - 1] = productQ10HalfUp(large, 43330);
        uint32_t s = large;
        for (int32_t i = h - 2; i >= 0; --i, s = productQ10HalfUp(s, 1126))
            list.entries[i] = productQ10HalfUp(s, 47663);
    }
    uint32_t r = 18;
    for (int32_t i = 0; i < n; ++i, r = productQ10HalfUp(r, 925))
        list.entries[h + i] = productQ10HalfUp(r, 74898);
    // count22 marks where the 22-pixel band ends in the list.
    list.count = h + n;
    list.count22 = h;
    // Only a bordered frame gets the picture-sized pair.
    if (pad > 0)
        addPictureSizedPair(list, M);
}

/* ---- frame preparation ---- */

namespace {

/* Grid steps for the frame: coarse and fine, made smaller for small frames and by a positive
 * search effort. */
void setScanSteps(FaceDetector *detector, int32_t width, int32_t height)
{
    // Tracking starts from coarser steps, 7 and 4 against 5 and 1.
    const bool tracking = detector->flags & kDetectorFlagTracking;
    int32_t base = tracking ? 7 : 5, fine = tracking ? 4 : 1;
    const int32_t longer = std::max(width, height);
    if (longer < 120) {
        // Frames whose longer side is under 120 scale both steps by it in Q10, not going below 2:
        // a longer side of 60 gives d = 512, base 5 becomes 3 and fine 1 becomes 2.
        const int32_t d = longer * 1024 / 120;
        base = std::max<int32_t>(2, productQ10HalfUp(base, d));
        fine = std::max<int32_t>(2, productQ10HalfUp(fine, d));
    }
    const int32_t effort = detector->searchEffort;
    if (effort > 0) {
        // Effort 40 and above sets the fine step to 1; below it the step moves linearly toward 1,
        // truncating: fine 4 at effort 20 gives 4 - 60 / 40 = 3.
        fine = effort >= 40 ? 1 : fine + (1 - fine) * effort / 40;
        // Base reaches 1 at effort 80; between 40 and 80 it moves linearly, base 7 at effort 60
        // giving 7 - 120 / 40 = 4.
        if (effort >= 80)
            base = 1;
        else if (effort > 40)
            base = base + (effort - 40) * (1 - base) / 40;
        // Effort above 90 sets the second-pass flag; nothing here clears it.
        if (effort > 90)
            detector->flags |= kDetectorFlagSecondPass;
    }
    detector->baseStep = base;
    detector->fineStep = fine;
    // The coarse step equals the base step and the small step never exceeds 2.
    detector->coarseStep = base;
    detector->smallStep = std::min(base, 2);
}

/* Rescales the tracked faces' boxes and creation areas to a new frame size. */
void rescaleFaces(FaceDetector *detector, int32_t width, int32_t height)
{
    // Q10 ratios of new to old size; the caller calls this only with a known, nonzero previous
    // size.
    const int64_t sx = int64_t(width) * 1024 / detector->previousWidth;
    const int64_t sy = int64_t(height) * 1024 / detector->previousHeight;
    const int64_t oldArea = int64_t(detector->previousWidth) * detector->previousHeight;
    auto rescale = [sx, sy](int32_t *box) {
        box[0] = productQ10HalfUp(box[0], sx);
        box[1] = productQ10HalfUp(box[1], sy);
        box[2] = productQ10HalfUp(box[2], sx);
        box[3] = productQ10HalfUp(box[3], sy);
    };
    for (DetectorListNode *link = detector->faces.next; link != &detector->faces; link = link->next) {
        // Each node is the `link` member inside a DetectedFace, so subtracting its offset recovers
        // the face.
        DetectedFace *face = reinterpret_cast<DetectedFace *>(reinterpret_cast<char *>(link) - offsetof(DetectedFace, link));
        for (int32_t *box : {face->report.box, face->box, face->smoothed, face->previous, face->chosenBox,
                             face->creationBox, face->alternateBox})
            rescale(box);
        // The creation area scales by the ratio of the frame areas, in 64 bits so the product does
        // not overflow.
        face->creationArea = uint32_t(int64_t(face->creationArea) * width * height / oldArea);
    }
}

// Halves the pixel count until it is at most 66051, up to 11 times; since 66051 x 255 x 255 is
// just under 2^32, the shifted square sum of a frame of fewer than 66052 x 2^11 pixels stays
// within 32 bits. 640 x 480 needs shift 3.
int squaresShiftFor(int32_t width, int32_t height)
{
    uint64_t pixels = uint64_t(width) * uint64_t(height);
    int shift = 0;
    while (pixels > 66051 && shift < 11) {
        pixels >>= 1;
        ++shift;
    }
    return shift;
}

} // namespace

// Sets up the detector for a new frame: resets still-mode state, handles a size change, allocates
// the working sets, then either uses the caller's pixels in place or converts the image into the
// working image.
int prepareFrame(FaceDetector *detector, const DetectorFrameInfo *frameInfo, const DetectorImage *image,
                 ProgressCallback callback, void *user)
{
    const bool tracking = detector->flags & kDetectorFlagTracking;
    bool reset = false;
    // Without tracking, every frame after the first pass starts over: faces dropped, prefilters
    // cleared, configuration restored and the size treated as changed.
    if (!tracking && detector->passesRun > 0) {
        freeAllFaces(detector);
        std::memset(&detector->frame.prefilter, 0, sizeof(SkinPrefilter));
        std::memset(&detector->alternate.prefilter, 0, sizeof(SkinPrefilter));
        detector->working = detector->configured;
        setSkinPrefilter(detector, 1);
        detector->frame.prefilter.lightingClass = kLightingNormal;
        reset = true;
    }
    detector->frame.prefilter.enabled = 0;
    detector->scanOptions = kScanOptionsAtFrameStart;

    // The still-mode reset above already ran, even when the image is then refused.
    if (!image || image->size == 0)
        return kResultBadArgument;
    // image->size gates the optional trailing fields: the roll hint is read only past 32 bytes and
    // with the roll-hint flag set.
    if (image->size > 32 && (detector->flags & kDetectorFlagRollHint)) {
        detector->rollHint = signedDegrees(image->rollHint);
    }
    // The extension's tag is checked only when the structure reaches past 40 bytes and the pointer
    // is set.
    if (image->size > 40 && image->extension &&
        *static_cast<const uint32_t *>(image->extension) != kDetectorExtensionTag)
        return kResultBadArgument;

    const int32_t width = image->width, height = image->height;
    /* The working images cover the even part of the frame; so does the search rectangle, so
     * that no window reaches past the integral images. */
    const int32_t W = width & ~1, H = height & ~1;
    setScanSteps(detector, width, height);

    // A size change or a reset restores the whole-frame search rectangles, the square shift and
    // the scale list.
    const bool resized = width != detector->previousWidth || height != detector->previousHeight;
    if (resized || reset) {
        // Faces can be rescaled only when tracking and when an earlier size is known to divide by.
        if (tracking && detector->previousWidth > 0 && detector->previousHeight > 0)
            rescaleFaces(detector, width, height);
        detector->previousWidth = width;
        detector->previousHeight = height;
        const int32_t whole[4] = {0, 0, W, H};
        copyBox(detector->frame.searchRect, whole);
        copyBox(detector->alternate.searchRect, whole);
        clearBox(detector->trackingRegion);
        detector->squaresShift = squaresShiftFor(width, height);
        /* a still pass on a picture of the same size writes its working images afresh over the
         * last one's: they are kept */
        if (resized)
            releaseWorkingImages(detector);
        // Setting the index to the frame count marks no cycle as running, so the next frame is
        // converted in full.
        detector->frameIndex = int32_t(detector->working.framesPerFullScan);
        buildScaleList(detector, width, height);
    }

    // Sets are allocated only when the frame has no working block yet, that is, first use or after
    // a release.
    if (!detector->frame.working.block) {
        EngineAllocator *allocator = detector->allocator;
        // The alternate set is needed only when tracking spreads a full scan over two or more
        // frames.
        const bool spread = tracking && detector->working.framesPerFullScan >= 2;
        bool ok = allocateSet(allocator, &detector->frame, uint32_t(W), uint32_t(H));
        if (ok && spread) {
            ok = allocateSet(allocator, &detector->alternate, uint32_t(W), uint32_t(H));
            detector->hasAlternate = ok;
            // hasAlternate is set first, since swapFrameBuffers does nothing without it.
            if (ok)
                swapFrameBuffers(detector);
        }
        // Any failure frees all sets, including ones allocated before.
        if (!ok) {
            releaseWorkingImages(detector);
            return kResultNoMemory;
        }
    }

    detector->callback = callback ? callback : answerZero;
    detector->callbackUser = user;
    // In patch mode the buffers and callback are ready but no pixels are attached.
    if (frameInfo && frameInfo->patch)
        return kResultOk; /* the caller refuses the patch mode once the frame is prepared */

    FrameBuffers &set = detector->frame;
    const bool cycleRunning = detector->frameIndex < int32_t(detector->working.framesPerFullScan);
    // The caller's pixels are used directly only in native format with even sides, and, when
    // tracking, only while a spread cycle is running.
    const bool inPlace = image->format == kDetectorNative && W == width && H == height && image->pixels &&
                         (!tracking || cycleRunning);
    if (inPlace) {
        set.working.data = static_cast<uint8_t *>(image->pixels);
        detector->regionOnly = 0;
        return kResultOk;
    }
    set.working.data = static_cast<uint8_t *>(set.working.block);
    // Only the tracking region is converted when tracking with a nonempty region during a running
    // cycle.
    const bool regionOnly = tracking && detector->trackingRegion[2] > 0 && cycleRunning;
    const int rc = convertRegion(detector, image, &set.working, regionOnly ? detector->trackingRegion : nullptr,
                                 regionOnly);
    if (rc != kResultOk) {
        releaseWorkingImages(detector);
        return rc;
    }
    detector->regionOnly = regionOnly;
    return kResultOk;
}

// Starts from the working image less the pad on each side; if either percentage is under 100 the
// rectangle is shrunk by both and centred: width 640, no pad, 50 percent gives x 160, width 320.
void searchRectangle(const FaceDetector *detector, int32_t out[4])
{
    const int32_t pad = detector->framePad;
    const int32_t width = int32_t(detector->frame.working.width) - 2 * pad;
    const int32_t height = int32_t(detector->frame.working.height) - 2 * pad;
    const uint32_t pw = detector->working.searchWidthPercent, ph = detector->working.searchHeightPercent;
    out[0] = pad;
    out[1] = pad;
    out[2] = width;
    out[3] = height;
    if (pw < 100 || ph < 100) {
        out[2] = int32_t(int64_t(width) * pw / 100);
        out[3] = int32_t(int64_t(height) * ph / 100);
        out[0] = pad + ((width - out[2]) >> 1);
        out[1] = pad + ((height - out[3]) >> 1);
    }
}

/* ---- search-region preparation ---- */

int prepareSearchRegion(FaceDetector *detector, const int32_t rect[4], bool spread)
{
    // A rectangle that is empty or reaches outside the working image is refused with 0 and nothing
    // is built.
    const int32_t W = int32_t(detector->frame.working.width), H = int32_t(detector->frame.working.height);
    if (rect[2] <= 0 || rect[3] <= 0 || rect[0] < 0 || rect[1] < 0 || rect[0] + rect[2] - 1 >= W ||
        rect[1] + rect[3] - 1 >= H)
        return 0;

    int32_t band[4] = {rect[0], rect[1], rect[2], rect[3]};
    bool continueFromAbove = false;
    const bool inAlternate = spread && (detector->flags & kDetectorFlagTracking) && detector->hasAlternate;
    if (inAlternate) {
        /* this frame's share of a full scan spread over several frames */
        const int64_t N = int64_t(rect[2]) * rect[3] - 1;
        const int64_t p = detector->frameIndex, q = std::max<int64_t>(detector->working.perFrameShare, 1);
        const int64_t start = p > q / 100 ? N : N * p * 100 / q;
        const int64_t end = p >= q / 100 ? N : N * (p + 1) * 100 / q;
        // For a 100 x 50 rectangle, q = 400 and p = 1: start 1249 and end 2499 give rows 12 to 24;
        // rowRange then leaves row 24, the first row of the p = 2 band, to the next share.
        const int32_t firstRow = int32_t(start / rect[2]), lastRow = int32_t(end / rect[2]);
        band[1] = rect[1] + firstRow;
        band[3] = lastRow - firstRow + 1;
        continueFromAbove = firstRow > 0;
        // The band is built into the alternate set's integral planes, swapped in for the call and
        // back at the end, so the current frame's integrals stay intact.
        swapFrameBuffers(detector);
    }
    FrameBuffers &set = detector->frame;
    // The scan context covers the whole rectangle, though only this band of its integrals is built
    // now.
    setScanContext(detector, &set.working, rect, reinterpret_cast<uint32_t *>(set.integral.data),
                   reinterpret_cast<uint32_t *>(set.squared.data), detector->squaresShift, detector->roll, 0,
                   detector->modelBase, detector->scale, detector->scoreThreshold, set.prefilter.enabled,
                   detector->scanOptions);
    buildIntegralImages(detector, band, continueFromAbove, false);
    copyBox(set.searchRect, rect);
    // The skin integral follows the luma integrals, in the same set while swapped.
    prepareSkinIntegral(detector, spread);
    if (inAlternate)
        swapFrameBuffers(detector);
    return 1;
}

void prepareSkinIntegral(FaceDetector *detector, bool spread)
{
    FrameBuffers &set = detector->frame;
    if (!set.prefilter.enabled)
        return;
    const int32_t *region = detector->skinRegion;
    // An empty skin region turns the prefilter off for this set.
    if (region[2] <= 0 || region[3] <= 0) {
        set.prefilter.enabled = 0;
        return;
    }
    // Halves the region to skin-map cells, rounding the start down and the end up: region (3, 5,
    // 6, 7) becomes (1, 2, 4, 4).
    const int32_t half[4] = {region[0] >> 1, region[1] >> 1,
                             ((region[0] + region[2] + ((region[0] + region[2]) & 1)) >> 1) - (region[0] >> 1),
                             ((region[1] + region[3] + ((region[1] + region[3]) & 1)) >> 1) - (region[1] >> 1)};
    int32_t clipped[4];
    clipRect(0, 0, int32_t(set.skinMap.width), int32_t(set.skinMap.height), half, clipped);
    // The skin integral is always built afresh from the clipped rectangle's top row.
    integrateSkinMap(set.skinMap.data, set.skinMap.width, reinterpret_cast<uint32_t *>(set.skinIntegral.data),
                     clipped, false);
    skinCoverage(detector, spread);
}

/* ---- the half-turned set ---- */

namespace {

/* Copies `count` elements of `size` bytes in reverse order: a plane whose rows follow each other
 * comes out turned half round. */
void reverseElements(const uint8_t *src, uint8_t *dst, size_t count, size_t size)
{
    // Element i lands at count - 1 - i, so both rows and columns come out reversed.
    for (size_t i = 0; i < count; ++i)
        std::memcpy(dst + (count - 1 - i) * size, src + i * size, size);
}

} // namespace

// Builds the frame turned half round in the turned set and prepares its search region; on return
// the turned set is the current frame until swapHalfTurnedFrame swaps it back.
int prepareHalfTurnedFrame(FaceDetector *detector)
{
    const FrameBuffers &plain = detector->frame;
    FrameBuffers &turned = detector->turned;
    const uint32_t W = plain.working.width, H = plain.working.height;
    if (!plain.working.data || !plain.skinMap.data)
        return kResultBadArgument;
    // A turned set of another size is freed and allocated again at the frame's size.
    if (turned.working.block && (turned.working.width != W || turned.working.height != H))
        releaseSet(detector->allocator, &turned);
    if (!turned.working.block && !allocateSet(detector->allocator, &turned, W, H)) {
        releaseSet(detector->allocator, &turned);
        return kResultNoMemory;
    }
    const size_t pixels = size_t(W) * H;
    reverseElements(plain.working.data, turned.working.data, pixels, 1);
    // The chroma pairs are reversed as 2-byte units so Cb stays before Cr.
    reverseElements(plain.working.data + pixels, turned.working.data + pixels, pixels / 4, 2); /* (Cb, Cr) pairs */
    reverseElements(plain.skinMap.data, turned.skinMap.data, size_t(W / 2) * (H / 2), 1);
    turned.prefilter = plain.prefilter;
    const int32_t *r = plain.searchRect;
    // The search rectangle is mirrored through the centre: for W = 640, x 100 and width 200 become
    // x 340.
    const int32_t rect[4] = {int32_t(W) - r[0] - r[2], int32_t(H) - r[1] - r[3], r[2], r[3]};
    swapHalfTurnedFrame(detector);
    prepareSearchRegion(detector, rect, false);
    /* the same prefilter decides on both sets, whatever the coverage read on the turned one */
    detector->frame.prefilter = detector->turned.prefilter;
    return kResultOk;
}

void swapHalfTurnedFrame(FaceDetector *detector)
{
    // Swaps whole sets, planes and prefilter together.
    std::swap(detector->frame, detector->turned);
}

/* ---- the bordered set ---- */

namespace {

/* Copies a plane of `rows` rows of `cells` elements of `size` bytes into the middle of one
 * bordered by `border` elements on every side, repeating the edge elements across the border. */
void copyWithBorder(const uint8_t *src, uint8_t *dst, uint32_t cells, uint32_t rows, uint32_t size, uint32_t border)
{
    // Output rows hold cells + 2 x border elements; the edge elements are repeated left and right,
    // then the first and last full rows fill the top and bottom borders.
    const size_t outRow = size_t(cells + 2 * border) * size;
    for (uint32_t y = 0; y < rows; ++y) {
        uint8_t *row = dst + (y + border) * outRow;
        const uint8_t *in = src + size_t(y) * cells * size;
        for (uint32_t x = 0; x < border; ++x) {
            std::memcpy(row + size_t(x) * size, in, size);
            std::memcpy(row + size_t(border + cells + x) * size, in + size_t(cells - 1) * size, size);
        }
        std::memcpy(row + size_t(border) * size, in, size_t(cells) * size);
    }
    for (uint32_t y = 0; y < border; ++y) {
        std::memcpy(dst + y * outRow, dst + border * outRow, outRow);
        std::memcpy(dst + (border + rows + y) * outRow, dst + (border + rows - 1) * outRow, outRow);
    }
}

} // namespace

int32_t stillFramePad(int32_t width, int32_t height)
{
    // Rounded up to even, so the half-resolution planes get a whole border of pad / 2: 37 becomes
    // 38, 36 stays 36.
    return (productQ10HalfUp(std::min(width, height), kFramePadQ10) + 1) & ~1;
}

int prepareBorderedFrame(FaceDetector *detector, const int32_t search[4])
{
    const FrameBuffers &plain = detector->frame;
    FrameBuffers &bordered = detector->bordered;
    const uint32_t w = plain.working.width, h = plain.working.height;
    // Sides below 2 would leave the half-resolution planes empty.
    if (!plain.working.data || !plain.skinMap.data || w < 2 || h < 2)
        return kResultBadArgument;
    const int32_t pad = stillFramePad(int32_t(w), int32_t(h));
    const uint32_t W = w + 2 * uint32_t(pad), H = h + 2 * uint32_t(pad);
    if (bordered.working.block && (bordered.working.width != W || bordered.working.height != H))
        releaseSet(detector->allocator, &bordered);
    if (!bordered.working.block && !allocateSet(detector->allocator, &bordered, W, H)) {
        releaseSet(detector->allocator, &bordered);
        return kResultNoMemory;
    }
    bordered.working.data = static_cast<uint8_t *>(bordered.working.block);
    copyWithBorder(plain.working.data, bordered.working.data, w, h, 1, uint32_t(pad));
    // The chroma plane follows the bordered luma at W x H and gets half the border, as does the
    // skin map.
    copyWithBorder(plain.working.data + size_t(w) * h, bordered.working.data + size_t(W) * H, w / 2, h / 2, 2,
                   uint32_t(pad) / 2);
    copyWithBorder(plain.skinMap.data, bordered.skinMap.data, w / 2, h / 2, 1, uint32_t(pad) / 2);
    const SkinPrefilter prefilter = plain.prefilter;
    bordered.prefilter = prefilter;
    // From here the bordered set is the current frame.
    std::swap(detector->frame, detector->bordered);
    detector->framePad = pad;
    buildScaleList(detector, int32_t(W), int32_t(H), pad);
    // The picture's own search rectangle, in bordered coordinates.
    const int32_t picture[4] = {search[0] + pad, search[1] + pad, search[2], search[3]};
    copyBox(detector->pictureRect, picture);
    // Starting at the unshifted origin and growing by two pads covers the search area plus one pad
    // on each side.
    const int32_t grown[4] = {search[0], search[1], search[2] + 2 * pad, search[3] + 2 * pad};
    const int32_t whole[4] = {0, 0, int32_t(W), int32_t(H)};
    copyBox(detector->skinRegion, whole);
    prepareSearchRegion(detector, grown, false);
    /* the skin coverage of the border is no part of the picture's */
    detector->frame.prefilter = prefilter;
    return kResultOk;
}

void leaveBorderedFrame(FaceDetector *detector)
{
    // Does nothing unless a bordered frame is in use.
    if (detector->framePad == 0)
        return;
    // The bordered set keeps the current prefilter state; the plain frame then returns with a full
    // skin region and an unpadded scale list.
    detector->bordered.prefilter = detector->frame.prefilter;
    std::swap(detector->frame, detector->bordered);
    detector->framePad = 0;
    const int32_t W = int32_t(detector->frame.working.width), H = int32_t(detector->frame.working.height);
    const int32_t whole[4] = {0, 0, W, H};
    copyBox(detector->skinRegion, whole);
    buildScaleList(detector, W, H);
}

/* ---- rectangle helpers ---- */

void clipRect(int32_t x0, int32_t y0, int32_t width, int32_t height, const int32_t in[4], int32_t out[4])
{
    // Clamps the origin into the area and cuts the size to what remains from it; sizes are never
    // raised, and a clamped origin does not shrink the size: area 100 x 100 and (-5, 10, 30, 200)
    // give (0, 10, 30, 90).
    const int32_t x = std::min(std::max(in[0], x0), x0 + width - 1);
    const int32_t y = std::min(std::max(in[1], y0), y0 + height - 1);
    out[0] = x;
    out[1] = y;
    out[2] = std::min(in[2], x0 + width - x);
    out[3] = std::min(in[3], y0 + height - y);
}

uint32_t overlapArea(const int32_t a[4], const int32_t b[4])
{
    // Edges are summed in 64 bits so large boxes do not overflow; boxes that only touch give 0.
    const int64_t left = std::max(a[0], b[0]), right = std::min(int64_t(a[0]) + a[2], int64_t(b[0]) + b[2]);
    const int64_t top = std::max(a[1], b[1]), bottom = std::min(int64_t(a[1]) + a[3], int64_t(b[1]) + b[3]);
    if (right <= left || bottom <= top)
        return 0;
    return uint32_t((right - left) * (bottom - top));
}
