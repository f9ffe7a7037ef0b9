// Skin softening stage (kFeatureSkinSoftening).
#include "facesdk/effects/skin_softening.h"

#include <algorithm>

#include "facesdk/base/fixed_scale.h"
#include "facesdk/base/integer_math.h"
#include "facesdk/base/result_codes.h"
#include "facesdk/effects/curve_blend.h"
#include "facesdk/effects/skin_colour_weight.h"
#include "facesdk/effects/skin_face_regions.h"
#include "facesdk/effects/skin_softening_masks.h"
#include "facesdk/engine/box_blur.h"
#include "facesdk/engine/fixed_point.h"
#include "facesdk/workers/row_bands.h"

namespace {

constexpr std::array<uint8_t, 256> gainCurve(int32_t num, int32_t den)
{
    std::array<uint8_t, 256> curve{};
    for (int32_t i = 0; i < 256; ++i)
        curve[size_t(i)] = uint8_t(std::min(255, (num * i + (den - 1) / 2) / den));
    return curve;
}

// Every scratch image of one face, released together.
struct FaceScratch {
    EngineAllocator *allocator;
    EngineImage inner{}, flatness{}, skin{}, mask{}, outer{}, outerSkin{}, blurred[3]{};
    PixelWeights skinColour{};
    ~FaceScratch()
    {
        for (EngineImage *image : {&inner, &flatness, &skin, &mask, &outer, &outerSkin, &blurred[0],
                                   &blurred[1], &blurred[2], &skinColour.image})
            imageRelease(allocator, image);
    }
};

// The least of a grey image's values over the square of `radius` samples about each sample
// (separable: rows, then columns), in place; `scratch` holds the image's samples.
void minimumOverSquares(EngineImage &image, int32_t radius, uint8_t *scratch)
{
    const int32_t w = image.width, h = image.height, stride = image.planes[0].stride;
    uint8_t *px = image.planes[0].pixels;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t least = 255;
            for (int32_t u = std::max(0, x - radius); u <= std::min(w - 1, x + radius); ++u)
                least = std::min(least, px[size_t(y) * stride + u]);
            scratch[size_t(y) * w + x] = least;
        }
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t least = 255;
            for (int32_t v = std::max(0, y - radius); v <= std::min(h - 1, y + radius); ++v)
                least = std::min(least, scratch[size_t(v) * w + x]);
            px[size_t(y) * stride + x] = least;
        }
}

// Keeps the mask on the skin: a sample weighs nothing unless every sample its blur reaches
// (`reach` samples about it, one more for the blend's interpolation between samples) is skin
// by the outer region's own skin map. At full strength the blurred skin took the background's
// colour at the face's outline and the softened mask reached over it: the outline was blurred
// into the background. -3 or 0.
int keepMaskOnSkin(EngineAllocator *allocator, EngineImage &skin, int32_t reach, EngineImage &mask)
{
    auto *scratch = static_cast<uint8_t *>(allocatorAlloc(allocator, uint32_t(skin.width) * uint32_t(skin.height)));
    if (!scratch)
        return kResultNoMemory;
    for (int32_t y = 0; y < skin.height; ++y)
        for (int32_t x = 0; x < skin.width; ++x) {
            uint8_t &v = skin.planes[0].pixels[size_t(y) * skin.planes[0].stride + x];
            v = v ? 255 : 0;
        }
    minimumOverSquares(skin, reach + 1, scratch);
    allocatorFree(allocator, scratch);
    for (int32_t y = 0; y < mask.height; ++y) {
        const uint8_t *k = skin.planes[0].pixels + size_t(std::min(y, skin.height - 1)) * skin.planes[0].stride;
        uint8_t *m = mask.planes[0].pixels + size_t(y) * mask.planes[0].stride;
        for (int32_t x = 0; x < mask.width; ++x)
            m[x] = uint8_t(m[x] * k[std::min(x, skin.width - 1)] / 255);
    }
    return kResultOk;
}

// The rectangles one face is worked in (image pixels, and reduced by the work scale).
struct SofteningRegions {
    EngineRect inner;         // R1: the face box with a margin
    EngineRect outer;         // R2: R1 grown by a twelfth on every side
    EngineRect innerReduced;  // R1 / H
    EngineRect outerReduced;  // R2 / H
    int32_t scale;            // H, a power of two
    FaceWork reducedFace;     // the face with its box divided by H
};

// The margin about a face's box: 0.84 of its eye distance, or two fifths of its box's width
// without both eye boxes.
int32_t softeningMarginOf(const FaceWork &face)
{
    const EngineRect &e1 = face.eye1Box, &e2 = face.eye2Box;
    if (!(e1.width && e1.height && e2.width && e2.height))
        return 2 * face.box.width / 5;
    const int64_t dx = (e1.x + (e1.width - 1) / 2) - (e2.x + (e2.width - 1) / 2);
    const int64_t dy = (e1.y + (e1.height - 1) / 2) - (e2.y + (e2.height - 1) / 2);
    return int32_t(isqrt64(uint64_t(dx * dx + dy * dy))) * 21 / 25;
}

// `r` grown by (dx, dy) in all, half on each side, clamped to the image.
EngineRect grownWithin(const EngineRect &r, int32_t dx, int32_t dy, const EngineImage &image)
{
    EngineRect g;
    g.x = std::clamp(r.x - dx / 2, 0, image.width - 1);
    g.y = std::clamp(r.y - dy / 2, 0, image.height - 1);
    g.width = std::clamp(r.width + dx, 0, image.width - g.x);
    g.height = std::clamp(r.height + dy, 0, image.height - g.y);
    return g;
}

EngineRect reducedBy(const EngineRect &r, int32_t scale)
{
    return {r.x / scale, r.y / scale, r.width / scale, r.height / scale};
}

// The rectangles of one face (record in image coordinates) and the scale its masks are built at:
// one that keeps the reduced R1 under 450 samples across.
SofteningRegions softeningRegionsOf(FaceWork face, const EngineImage &image)
{
    const PixelFormat format = image.format;
    const int32_t m = softeningMarginOf(face);
    SofteningRegions r{};
    r.inner = grownWithin(face.box, m, m, image);
    evenRectForFamily(&face.box, format);
    evenRectForFamily(&r.inner, format);
    const int32_t G = std::max({r.inner.width, r.inner.height, 300});
    r.scale = floorPowerOfTwo(roundShiftHalfUp(256 * G / 300, 8));
    r.reducedFace = face;
    r.reducedFace.box = reducedBy(face.box, r.scale);
    evenRectForFamily(&r.reducedFace.box, format);
    r.innerReduced = reducedBy(r.inner, r.scale);
    evenRectForFamily(&r.innerReduced, format);
    r.outer = grownWithin(r.inner, r.inner.width / 6, r.inner.height / 6, image);
    r.outerReduced = reducedBy(r.outer, r.scale);
    evenRectForFamily(&r.outer, format);
    evenRectForFamily(&r.outerReduced, format);
    return r;
}

// The blotch mask of R1, blurred, moved onto the R2 / H grid, faded out away from the face's
// core and stretched up to the strength. 0 or the first failing step's code.
int buildBlotchWeights(InnerEngine *inner, const EngineImage &image, const SofteningRegions &r,
                       int32_t strength, FaceScratch &s)
{
    int result = cropResample(s.allocator, &image, r.inner, r.scale, &s.inner);
    if (result == kResultOk)
        result = buildFlatnessMap(inner, &s.inner, 5, 15, &s.flatness);
    if (result == kResultOk)
        result = buildSkinBinaryMap(inner, &s.inner, &s.skin, 40);
    if (result == kResultOk)
        result = buildBlotchMask(inner, &s.inner, &s.skin, &s.flatness, 2, &s.mask);
    if (result == kResultOk)
        result = boxBlurRect(s.allocator, &s.mask, nullptr,
                             std::max(3, (std::max(s.mask.width, s.mask.height) / 57) | 1));
    if (result == kResultOk)
        result = weightByFaceCore(inner, &s.mask, r.innerReduced, r.outerReduced, r.reducedFace,
                                  image.format);
    if (result != kResultOk)
        return result;
    stretchGreyRange(&s.mask, 0, strength);
    imageRelease(s.allocator, &s.inner);
    return kResultOk;
}

// What the blend of R2 takes besides the mask: R2 reduced and split into blurred planes, and
// each pixel's likeness to the face's own skin; and the mask kept to the face's skin. 0 or the
// first failing step's code.
int prepareBlend(InnerEngine *inner, const EngineImage &image, const FaceListEntry &entry,
                 const SofteningRegions &r, FaceScratch &s)
{
    int result = cropResample(s.allocator, &image, r.outer, r.scale, &s.outer);
    const int32_t u = std::max(5, std::min(s.outer.width, s.outer.height) / 35);
    if (result == kResultOk)
        result = buildSkinBinaryMap(inner, &s.outer, &s.outerSkin, 40);
    if (result == kResultOk)
        result = keepMaskOnSkin(s.allocator, s.outerSkin, u / 2 + 1, s.mask);
    // Lips are no skin to soften (the blur would carry their colour onto the skin beside them),
    // nor is skin-coloured background beside a head. A pixel's weight comes from mask samples
    // under 2 H + 1 pixels away on each axis (a chroma sample's block spans two samples in
    // subsampled formats).
    const int32_t H = r.scale;
    if (result == kResultOk)
        result = keepToTheFacesSkin(inner, s.allocator, image.width, image.height,
                                    MaskGrid{r.outer.x, r.outer.y, H, 3 * H + 3},
                                    LipsInMask::TakenOut, &s.mask);
    if (result == kResultOk)
        result = splitBlurredPlanes(inner, &s.outer, nullptr, u, 1, &s.blurred[0], &s.blurred[1],
                                    &s.blurred[2]);
    // Hair, brows, clothes and lips (their colour can pass for skin) within the face's region
    // are no skin of it.
    if (result == kResultOk)
        result =
            faceSkinColourWeights(inner, s.allocator, image, &entry, 1, r.outer, &s.skinColour);
    return result;
}

// One face of the list (record already in image coordinates). 0, 97 or a negative code.
int softenFace(InnerEngine *inner, EngineImage *image, const FaceListEntry &entry,
               const FaceWork &face, int32_t strength)
{
    const SofteningRegions r = softeningRegionsOf(face, *image);
    FaceScratch s{inner->allocator};
    int result = buildBlotchWeights(inner, *image, r, strength, s);
    if (result == kResultOk)
        result = prepareBlend(inner, *image, entry, r, s);
    if (result != kResultOk)
        return result;
    const uint8_t *const curves[3] = {softeningGainY.data(), softeningGainCb.data(),
                                      softeningGainCr.data()};
    return blendCurvePlanes(image, s.blurred, &s.mask, r.outer, curves, r.scale, &s.skinColour);
}

} // namespace

const std::array<uint8_t, 256> softeningGainY = gainCurve(256, 251);
const std::array<uint8_t, 256> softeningGainCb = gainCurve(64, 63);
const std::array<uint8_t, 256> softeningGainCr = gainCurve(128, 125);

int32_t floorPowerOfTwo(int32_t v)
{
    int32_t p = 1;
    while (p <= v / 2)
        p *= 2;
    return p;
}

namespace {

// One plane of the blend: its target within the region, its step over the mask's samples, its
// blurred plane and curve.
struct PlaneBlend {
    EngineImage *image;
    const YuvAddressing *a;
    int plane;                   // 0 luma, 1 Cb, 2 Cr
    int32_t shiftX, shiftY;      // the plane's subsampling
    int32_t x0, y0;              // the region's first sample in the plane
    int32_t width, height;       // the region's samples in the plane
    const EngineImage *mask;     // over the region, a sample per d pixels
    const EngineImage *blurred;  // the plane's blurred copy, a sample per block
    const uint8_t *curve;
    const PixelWeights *skin;  // each pixel's likeness to the face's skin
    int32_t d, e2;             // block side (the scale) and 2 log2 d
};

// The mask and blurred values at a block's four corners.
struct BlockCorners {
    int32_t m00, m01, m10, m11;
    int32_t b00, b01, b10, b11;
};

// The corners of block (bi, bj); in the last block column the right-hand corners are the left
// ones. False when the mask is 0 at all four.
bool blockCornersOf(const PlaneBlend &pb, int32_t bi, int32_t bj, BlockCorners *c)
{
    const int32_t sx = 1 << pb.shiftX, sy = 1 << pb.shiftY;
    const int32_t mw = pb.mask->width, mh = pb.mask->height;
    const uint8_t *mp = pb.mask->planes[0].pixels;
    const int32_t ms = pb.mask->planes[0].stride;
    const EngineImage &bl = *pb.blurred;
    const uint8_t *bp = bl.planes[0].pixels;
    const int32_t bs = bl.planes[0].stride;
    const bool last = bj == mw / sx - 1;
    const int32_t i0 = bi * sy, i1 = std::min(i0 + sy, mh - 1);
    const int32_t j0 = bj * sx, j1 = last ? j0 : std::min(j0 + sx, mw - 1);
    c->m00 = mp[size_t(i0) * ms + j0], c->m01 = mp[size_t(i0) * ms + j1];
    c->m10 = mp[size_t(i1) * ms + j0], c->m11 = mp[size_t(i1) * ms + j1];
    if (!(c->m00 | c->m01 | c->m10 | c->m11))
        return false;
    const int32_t k0 = std::min(bi, bl.height - 1), k1 = std::min(bi + 1, bl.height - 1);
    const int32_t l0 = std::min(bj, bl.width - 1);
    const int32_t l1 = last ? l0 : std::min(bj + 1, bl.width - 1);
    c->b00 = bp[size_t(k0) * bs + l0], c->b01 = bp[size_t(k0) * bs + l1];
    c->b10 = bp[size_t(k1) * bs + l0], c->b11 = bp[size_t(k1) * bs + l1];
    return true;
}

// Blends the d x d samples of block (bi, bj) toward the curve of the interpolated blurred
// value, by the interpolated mask weighed by each pixel's likeness to the skin.
void blendBlock(const PlaneBlend &pb, int32_t bi, int32_t bj, const BlockCorners &c)
{
    const int32_t d = pb.d, e2 = pb.e2;
    for (int32_t v = 0; v < d; ++v) {
        const int32_t ty = bi * d + v;
        if (ty >= pb.height)
            break;
        const YuvRow row = yuvRow(*pb.a, *pb.image, (pb.y0 + ty) << pb.shiftY);
        for (int32_t u = 0; u < d; ++u) {
            const int32_t tx = bj * d + u;
            if (tx >= pb.width)
                break;
            const int32_t w00 = (d - u) * (d - v), w01 = u * (d - v);
            const int32_t w10 = (d - u) * v, w11 = u * v;
            const int32_t mixed = (c.m00 * w00 + c.m01 * w01 + c.m10 * w10 + c.m11 * w11) >> e2;
            const int32_t skin =
                servedWeightAt(*pb.skin, pb.x0 + tx, pb.y0 + ty, pb.shiftX, pb.shiftY);
            const int32_t Z = (mixed * skin + 127) / 255;
            if (Z <= 0)
                continue;
            const int32_t V = (c.b00 * w00 + c.b01 * w01 + c.b10 * w10 + c.b11 * w11) >> e2;
            uint8_t *px;
            if (pb.plane == 0)
                px = row.luma + (pb.x0 + tx) * row.lumaStep;
            else
                px = (pb.plane == 1 ? row.cb : row.cr) + (pb.x0 + tx) * row.chromaStep;
            *px = uint8_t((Z * pb.curve[V] + (256 - Z) * *px) >> 8);
        }
    }
}

// Block rows firstBlockRow .. endBlockRow - 1 of one plane: block row bi writes the plane's
// rows bi d .. bi d + d - 1.
void blendBlockRows(const PlaneBlend &pb, int32_t firstBlockRow, int32_t endBlockRow)
{
    const int32_t columns = pb.mask->width >> pb.shiftX;
    BlockCorners corners;
    for (int32_t bi = firstBlockRow; bi < endBlockRow; ++bi)
        for (int32_t bj = 0; bj < columns; ++bj)
            if (blockCornersOf(pb, bi, bj, &corners))
                blendBlock(pb, bi, bj, corners);
}

}  // namespace

int blendCurvePlanes(EngineImage *image, const EngineImage *blurred, const EngineImage *mask,
                     const EngineRect &region, const uint8_t *const curves[3], int32_t scale,
                     const PixelWeights *weights)
{
    const PixelWeights everywhere{};
    if (!imageValid(image) || !blurred || !imageValid(mask) || !curves || scale <= 0)
        return kResultBadArgument;
    for (int p = 0; p < 3; ++p)
        if (!imageValid(&blurred[p]) || !curves[p])
            return kResultBadArgument;
    const YuvAddressing *a = nullptr;
    if (const int target = curveTarget(*image, region, &a); target != kResultOk)
        return target;
    PlaneBlend planes[3];
    for (int p = 0; p < 3; ++p) {
        const int32_t shx = p ? a->chromaShiftX : 0, shy = p ? a->chromaShiftY : 0;
        planes[p] = {image,
                     a,
                     p,
                     shx,
                     shy,
                     region.x >> shx,
                     region.y >> shy,
                     region.width >> shx,
                     region.height >> shy,
                     mask,
                     &blurred[p],
                     curves[p],
                     weights ? weights : &everywhere,
                     scale,
                     2 * highestBit(uint32_t(scale))};
    }
    // The three planes' block rows in one round of row bands; planes share no byte.
    int32_t blockRows[3], bands[3], first[4] = {0, 0, 0, 0};
    for (int p = 0; p < 3; ++p) {
        blockRows[p] = (mask->height >> planes[p].shiftY) - 1;
        bands[p] =
            rowBandCount(blockRows[p], int64_t(mask->width >> planes[p].shiftX) * scale * scale);
        first[p + 1] = first[p] + bands[p];
    }
    forEachBand(first[3], [&](int32_t k) {
        const int p = k < first[1] ? 0 : k < first[2] ? 1 : 2;
        const int32_t band = k - first[p];
        blendBlockRows(planes[p], rowBandStart(0, blockRows[p], bands[p], band),
                       rowBandStart(0, blockRows[p], bands[p], band + 1));
    });
    return kResultOk;
}

int applySkinSoftening(InnerEngine *inner, FaceWork *, int32_t)
{
    if (!inner)
        return kResultBadArgument;
    const int32_t strength = inner->settings.softeningStrength;
    const RunStageTarget target = runStageTarget(inner);
    if (strength <= 0 || !imageValid(target.image) || !inner->faceList)
        return kResultNothingToDo;
    int result = kResultNothingToDo;
    for (uint32_t k = 0; k < inner->faceListCount; ++k) {
        const FaceListEntry &entry = inner->faceList[k];
        if (!entry.inUse || entry.face.box.width == 0 || entry.face.box.height == 0)
            continue;
        FaceWork face{};
        scaleFaceRecord(entry.face, &face, target.fx, target.fy);
        const int d = softenFace(inner, target.image, entry, face, strength);
        if (d == kResultOk)
            result = kResultOk;
        else if (d == kResultNothingToDo)
            result = result == kResultOk ? kResultOk : kResultNothingToDo;
        else
            result = d;
    }
    return result;
}
