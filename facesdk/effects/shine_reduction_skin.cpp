// The skin the shine reduction stage takes the shine off.
#include "facesdk/effects/shine_reduction_skin.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "facesdk/base/result_codes.h"
#include "facesdk/base/yuv_addressing.h"
#include "facesdk/effects/mouth_shape.h"
#include "facesdk/effects/skin_face_regions.h"
#include "facesdk/effects/stage_helpers.h"
#include "facesdk/engine/inner_engine.h"
#include "facesdk/workers/row_bands.h"

namespace {

// The highlights' bands: luma above the skin's (levels), chroma against the skin's (1/256).
constexpr int32_t kBrighterNone = 8, kBrighterFull = 24;
// The pale band's bounds are in 1/256 of the skin's own chroma distance. A pixel as coloured as
// the skin (256) or paler counts fully, and one 1.25 times as coloured (320) counts not at all;
// colour 288 gives (320 - 288) * 255 / 64 = 127.
constexpr int32_t kPaleFull = 256, kPaleNone = 320;
// Near-white: luma above the skin's (levels), chroma against the skin's (1/256).
constexpr int32_t kWhiteNone = 40, kWhiteFull = 64;
// Near-white needs a much paler pixel than a highlight: full at or below 102/256 of the skin's
// chroma distance, none from 141/256.
constexpr int32_t kWhitePaleFull = 102, kWhitePaleNone = 141;

// 255 at or below `full`, 0 from `none`, linear between (full < none).
int32_t fallingShare(int32_t v, int32_t full, int32_t none)
{
    // Integer division truncates, so results between the bounds round down; v = 120 with full 102
    // and none 141 gives 21 * 255 / 39 = 137.
    return v <= full ? 255 : v >= none ? 0 : (none - v) * 255 / (none - full);
}

// Sum of the absolute offsets of Cb and Cr from neutral 128: 0 for grey, 256 at most.
int32_t chromaDistance(int32_t cb, int32_t cr) { return std::abs(cb - 128) + std::abs(cr - 128); }

}  // namespace

// ---- The highlights' share ------------------------------------------------------------------

int32_t highlightShare(const ShineSkinLevel &skin, int32_t y, int32_t cb, int32_t cr)
{
    // A pixel must be more than 8 levels brighter than the skin to count at all, and counts fully
    // from 24 brighter; brighter 16 gives lit = 8 * 255 / 16 = 127.
    const int32_t brighter = y - skin.y;
    if (brighter <= kBrighterNone)
        return 0;
    const int32_t lit = brighter >= kBrighterFull
                            ? 255
                            : (brighter - kBrighterNone) * 255 / (kBrighterFull - kBrighterNone);
    // Chroma against the skin's, the skin's at least a few levels from neutral.
    const int32_t colour = chromaDistance(cb, cr) * 256 / std::max(chromaDistance(skin.cb, skin.cr), 4);
    const int32_t pale = colour <= kPaleFull ? 255
                         : colour >= kPaleNone ? 0
                                               : (kPaleNone - colour) * 255 / (kPaleNone - kPaleFull);
    // Both shares run 0..255, so their product over 255 stays in 0..255; lit 127 with pale 255
    // stays 127.
    return lit * pale / 255;
}

// Built like highlightShare but with the near-white bands: the pixel must stand 40 to 64 levels
// above the skin and be far paler than it.
int32_t nearWhiteShare(const ShineSkinLevel &skin, int32_t y, int32_t cb, int32_t cr)
{
    const int32_t brighter = y - skin.y;
    if (brighter <= kWhiteNone)
        return 0;
    // The complement of fallingShare rises from 0 at 40 levels above the skin to 255 at 64;
    // brighter 52 gives 255 - (64 - 52) * 255 / 24 = 128.
    const int32_t lit = 255 - fallingShare(brighter, kWhiteNone, kWhiteFull);
    const int32_t colour =
        chromaDistance(cb, cr) * 256 / std::max(chromaDistance(skin.cb, skin.cr), 4);
    return lit * fallingShare(colour, kWhitePaleFull, kWhitePaleNone) / 255;
}

namespace {

// squareExtreme (stage_helpers.h) over a grey image.
template <typename Extreme>
void squareExtreme(EngineImage &image, int32_t r, uint8_t none, uint8_t *scratch, Extreme extreme)
{
    ::squareExtreme(image.planes[0].pixels, image.planes[0].stride, image.width, image.height, r,
                    none, scratch, extreme);
}

}  // namespace

// A closing of the weights: the largest weight over each square of radius r, then the smallest.
// This fills dark holes and gaps narrower than the square inside skin. Radius 0 or an image with
// no pixels leaves the weights as they are, and on an allocation failure they are returned
// unchanged with the error.
int closeWeights(EngineAllocator *allocator, EngineImage *weights, int32_t radius,
                 const PictureEdges &edges)
{
    if (radius <= 0 || !weights->planes[0].pixels)
        return kResultOk;
    // Past the picture's edges the image is grown by the radius, weighing nothing: the squares
    // centred there hold the edge's pixels.
    const int32_t left = edges.left ? radius : 0, top = edges.top ? radius : 0;
    const int32_t right = edges.right ? radius : 0, bottom = edges.bottom ? radius : 0;
    EngineImage grown{};
    EngineImage *work = weights;
    // Padding is added only on the sides flagged in `edges`. Where no side is flagged the closing
    // runs in place on `weights`.
    if (left + top + right + bottom > 0) {
        const int made = imageAllocate(allocator, &grown, weights->width + left + right,
                                       weights->height + top + bottom, kFormatGrey8);
        if (made != kResultOk)
            return made;
        fillGrey(grown, 0);
        for (int32_t y = 0; y < weights->height; ++y)
            std::memcpy(greyRow(grown, y + top) + left, greyRow(*weights, y),
                        size_t(weights->width));
        work = &grown;
    }
    // The scratch holds three runs of the longest side grown by the radius at both ends.
    const int32_t longest = std::max(work->width, work->height) + 2 * radius;
    auto *scratch = static_cast<uint8_t *>(allocatorAlloc(allocator, uint32_t(3 * longest)));
    if (!scratch) {
        imageRelease(allocator, &grown);
        return kResultNoMemory;
    }
    const auto larger = [](uint8_t a, uint8_t b) { return std::max(a, b); };
    const auto smaller = [](uint8_t a, uint8_t b) { return std::min(a, b); };
    // Growing before shrinking makes this a closing. In the other order it would be an opening,
    // which erases small skin islands instead of filling holes.
    squareExtreme(*work, radius, 0, scratch, larger);
    squareExtreme(*work, radius, 255, scratch, smaller);
    allocatorFree(allocator, scratch);
    // Only the original area is copied back; the padding is dropped with `grown`.
    if (work == &grown) {
        for (int32_t y = 0; y < weights->height; ++y)
            std::memcpy(greyRow(*weights, y), greyRow(grown, y + top) + left,
                        size_t(weights->width));
        imageRelease(allocator, &grown);
    }
    return kResultOk;
}

// ---- The weights of a rectangle -------------------------------------------------------------

namespace {

// The largest weight of the square of 2 radius + 1 pixels around each pixel (none counted
// beyond the image). 0 or -3 (unchanged).
int spreadWeights(EngineAllocator *allocator, EngineImage *weights, int32_t radius)
{
    // Only the growing half of the closing: each pixel takes the largest weight of its square, so
    // open white reaches r pixels into its surroundings.
    const int32_t longest = std::max(weights->width, weights->height) + 2 * radius;
    auto *scratch = static_cast<uint8_t *>(allocatorAlloc(allocator, uint32_t(3 * longest)));
    if (!scratch)
        return kResultNoMemory;
    squareExtreme(*weights, radius, 0, scratch,
                  [](uint8_t a, uint8_t b) { return std::max(a, b); });
    allocatorFree(allocator, scratch);
    return kResultOk;
}

// Copies of the faces whose region can reach `rect` (a box grown by its own size to either side
// holds a face's region) into `near`; how many. Each face's reach is worked over its whole
// region, so faces far from the shine are left out.
uint32_t facesNear(InnerEngine *inner, const FaceRegionScales &scales, const EngineRect &rect, FaceListEntry *near)
{
    // Box coordinates are list coordinates; the Q10 factors scale them to picture pixels. With box
    // x = 100, width 50 and fx = 2048, the reach runs from x0 = 100 to x1 = 400.
    const int32_t fx = scales.listFx, fy = scales.listFy;
    uint32_t n = 0;
    for (uint32_t i = 0; i < inner->faceListCount; ++i) {
        const EngineRect &b = inner->faceList[i].face.box;
        const int64_t x0 = (int64_t(b.x - b.width) * fx) >> 10, x1 = (int64_t(b.x + 2 * b.width) * fx) >> 10;
        const int64_t y0 = (int64_t(b.y - b.height) * fy) >> 10, y1 = (int64_t(b.y + 2 * b.height) * fy) >> 10;
        if (x1 >= rect.x && x0 < rect.x + rect.width && y1 >= rect.y && y0 < rect.y + rect.height)
            near[n++] = inner->faceList[i];
    }
    return n;
}

}  // namespace

int measureShineSkin(InnerEngine *inner, EngineAllocator *allocator, const EngineImage &picture,
                     const EngineRect &rect, int32_t radius, ShineSkin *skin)
{
    *skin = ShineSkin{};
    FaceRegionScales scales{};
    if (inner->faceListCount == 0 || !faceRegionScalesOf(inner, picture.width, picture.height, &scales))
        return kResultOk;
    // The buffer is sized for the whole list, since any number of faces may be near. It is freed
    // as soon as the colour weights are measured.
    auto *near = static_cast<FaceListEntry *>(allocatorAlloc(allocator, uint32_t(inner->faceListCount * sizeof(FaceListEntry))));
    if (!near)
        return kResultNoMemory;
    // The rectangle is grown by the radius on every side, so the closing at its borders sees the
    // skin around them.
    const EngineRect grown{rect.x - radius, rect.y - radius, rect.width + 2 * radius, rect.height + 2 * radius};
    const uint32_t count = facesNear(inner, scales, grown, near);
    int result = faceSkinColourWeights(inner, allocator, picture, near, count, grown, &skin->colour);
    allocatorFree(allocator, near);
    if (result != kResultOk || !skin->colour.image.planes[0].pixels)
        return result;
    // `closed` starts as a copy of the colour weights and is closed in place. `colour` keeps the
    // unclosed weights, which shineSkinWeights compares against.
    result = imageClone(allocator, &skin->colour.image, &skin->closed);
    const PixelWeights &c = skin->colour;
    skin->radius = radius;
    // Each flag tells whether the measured weights reach that side of the picture, which decides
    // where closeWeights pads.
    skin->edges = PictureEdges{c.x0 <= 0, c.y0 <= 0, c.x0 + c.image.width >= picture.width,
                               c.y0 + c.image.height >= picture.height};
    if (result == kResultOk)
        result = closeWeights(allocator, &skin->closed, radius, skin->edges);
    // On any failure both images are released, and the record returned to the caller is empty.
    if (result != kResultOk) {
        releaseShineSkin(allocator, skin);
        return result;
    }
    // The closing fills the lips where skin surrounds them.
    keepOffFittedLips(inner->faceList, inner->faceListCount, scales.pointFx, scales.pointFy,
                      MaskGrid{skin->colour.x0, skin->colour.y0, 1, 0}, &skin->closed);
    return kResultOk;
}

void releaseShineSkin(EngineAllocator *allocator, ShineSkin *skin)
{
    imageRelease(allocator, &skin->colour.image);
    imageRelease(allocator, &skin->closed);
    *skin = ShineSkin{};
}

// The result covers the rectangle's overlap with the measured skin, in picture coordinates from
// (x0, y0). Without measured skin it stays empty with result ok.
int shineSkinWeights(EngineAllocator *allocator, const EngineImage &picture, const ShineSkin &skin,
                     const EngineRect &rect, const ShineSkinLevel &level, PixelWeights *out)
{
    *out = PixelWeights{};
    const PixelWeights &colour = skin.colour;
    if (!colour.image.planes[0].pixels)
        return kResultOk;
    const int32_t x0 = std::max(rect.x, colour.x0), y0 = std::max(rect.y, colour.y0);
    const int32_t x1 = std::min(rect.x + rect.width, colour.x0 + colour.image.width);
    const int32_t y1 = std::min(rect.y + rect.height, colour.y0 + colour.image.height);
    // A non-empty record that weighs nothing: the rectangle lies off the measured skin.
    const int made = imageAllocate(allocator, &out->image, std::max(x1 - x0, 1), std::max(y1 - y0, 1), kFormatGrey8);
    if (made != kResultOk) {
        *out = PixelWeights{};
        return made;
    }
    out->x0 = x0, out->y0 = y0;
    fillGrey(out->image, 0);
    // An empty overlap returns the 1 x 1 record of weight 0.
    if (x1 <= x0 || y1 <= y0)
        return kResultOk;
    const YuvAddressing &a = *analysisAddressing(picture.format);
    // Open white about the rectangle: near-white pixels that are no skin by colour nor enclosed
    // by it (a collar, a shirt), spread by half the radius over the pixels blending them into
    // the skin. None where no pixel is. Chroma is read only for pixels bright enough.
    const int32_t r = std::max(1, skin.radius / 2);
    // The white search area is the rectangle grown by r and clipped to the measured skin, because
    // `colour` and `closed` rows exist only there.
    const int32_t gx0 = std::max(x0 - r, colour.x0), gy0 = std::max(y0 - r, colour.y0);
    const int32_t gx1 = std::min(x1 + r, colour.x0 + colour.image.width);
    const int32_t gy1 = std::min(y1 + r, colour.y0 + colour.image.height);
    // At or below this luma nearWhiteShare returns 0. whiteAt therefore gives 0 without reading
    // chroma.
    const int32_t whiteFrom = level.y + kWhiteNone;
    const auto whiteAt = [&](int32_t luma, int32_t x, int32_t y) {
        return luma <= whiteFrom ? 0
                                 : nearWhiteShare(level, luma, yuvCbAt(picture, a, x, y),
                                                  yuvCrAt(picture, a, x, y));
    };
    EngineImage openWhite{};
    int result = imageAllocate(allocator, &openWhite, gx1 - gx0, gy1 - gy0, kFormatGrey8);
    std::atomic<bool> anyOpen{false};
    if (result == kResultOk)
        forEachRowBand(gy0, gy1 - gy0, int64_t(gx1 - gx0), [&](int32_t firstRow, int32_t endRow) {
            bool open = false;
            for (int32_t y = firstRow; y < endRow; ++y) {
                uint8_t *row = greyRow(openWhite, y - gy0) - gx0;
                const uint8_t *weights = greyRow(colour.image, y - colour.y0) - colour.x0;
                const uint8_t *enclosed = greyRow(skin.closed, y - colour.y0) - colour.x0;
                const uint8_t *luma = planeRowOf(picture, 0, y) + a.lumaOffset;
                for (int32_t x = gx0; x < gx1; ++x) {
                    // Skin weight is the larger of colour and enclosure, and it damps whiteness
                    // proportionally. Full skin is never open white, and its chroma is not read;
                    // white 200 at skinOf 100 gives 200 * 155 / 255 = 121.
                    const int32_t skinOf = std::max(weights[x], enclosed[x]);
                    const int32_t white = skinOf == 255 ? 0 : whiteAt(luma[a.lumaStep * x], x, y);
                    row[x] = uint8_t(white * (255 - skinOf) / 255);
                    open |= row[x] > 0;
                }
            }
            if (open)
                anyOpen.store(true, std::memory_order_relaxed);
        });
    const bool nearOpenWhite = anyOpen.load(std::memory_order_relaxed);
    // The spread, and its scratch allocation, happen only when some pixel is open white.
    if (result == kResultOk && nearOpenWhite)
        result = spreadWeights(allocator, &openWhite, r);
    if (result != kResultOk) {
        imageRelease(allocator, &openWhite);
        imageRelease(allocator, &out->image);
        *out = PixelWeights{};
        return result;
    }
    // The per-row cost is given as twice the width, as this pass reads more per pixel than the
    // white pass.
    forEachRowBand(y0, y1 - y0, 2 * int64_t(x1 - x0), [&](int32_t firstRow, int32_t endRow) {
        for (int32_t y = firstRow; y < endRow; ++y) {
            uint8_t *row = greyRow(out->image, y - y0);
            const uint8_t *weights = greyRow(colour.image, y - colour.y0) - colour.x0;
            const uint8_t *enclosed = greyRow(skin.closed, y - colour.y0) - colour.x0;
            const uint8_t *open = greyRow(openWhite, y - gy0) - gx0;
            const uint8_t *luma = planeRowOf(picture, 0, y) + a.lumaOffset;
            for (int32_t x = x0; x < x1; ++x) {
                int32_t w = weights[x];
                // A highlight counts as skin only where the closing raised the weight above the
                // colour's, that is where skin encloses it. It is scaled by the enclosure: w 40,
                // enclosed 255 and share 127 give 127.
                if (enclosed[x] > w) {
                    const int32_t share =
                        highlightShare(level, luma[a.lumaStep * x], yuvCbAt(picture, a, x, y),
                                       yuvCrAt(picture, a, x, y));
                    w = std::max(w, enclosed[x] * share / 255);
                }
                // The damping uses the smaller of the spread open white and the pixel's own
                // whiteness, so a pixel near a collar but not itself white keeps its weight.
                // Weight 200 with open 255 and whiteAt 64 gives 200 * 191 / 255 = 149.
                if (nearOpenWhite && open[x] > 0 && w > 0)
                    w = w *
                        (255 - std::min<int32_t>(open[x], whiteAt(luma[a.lumaStep * x], x, y))) /
                        255;
                row[x - x0] = uint8_t(w);
            }
        }
    });
    // Only the scratch image is freed; `out->image` stays with the caller.
    imageRelease(allocator, &openWhite);
    return kResultOk;
}
