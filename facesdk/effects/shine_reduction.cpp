// Shine reduction (kFeatureShineReduction): the blend and the stage. The shine map it blends through has
// a file of its own (shine_reduction_map.h); the run state both share is shine_reduction_run.h.
//
// Divisions: the merged face areas and the block blend; the stage; the fixed curves and the
// pixel blend rules; the stage's entry.
#include "facesdk/effects/shine_reduction.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "facesdk/base/fixed_scale.h"
#include "facesdk/base/result_codes.h"
#include "facesdk/effects/shine_reduction_map.h"
#include "facesdk/effects/shine_reduction_run.h"
#include "facesdk/effects/shine_reduction_skin.h"
#include "facesdk/effects/skin_face_regions.h"
#include "facesdk/effects/spectacle_frames.h"
#include "facesdk/effects/stage_helpers.h"
#include "facesdk/engine/beautify_run.h"
#include "facesdk/engine/box_blur.h"
#include "facesdk/engine/face_boxes.h"
#include "facesdk/engine/inner_engine.h"
#include "facesdk/engine/resample.h"
#include "facesdk/workers/row_bands.h"

namespace {

// The highlights skin encloses are found within squares of an eighth of the smallest face's box
// (about 0.3 eye distances): sparkles and specular spots, not an eye or the lips.
constexpr int32_t kHighlightRadiusPerFace = 16;

// ---- Face areas and the blend ---------------------------------------------------------------

// The shine faces' areas: copies of the faces with boxes stretched by a quarter face width and
// merged where they meet, the larger of two meeting boxes keeping the union (its copy keeps
// shineFound, the other's is cleared). Each copy keeps its face's own skin level and curves.
struct ShineAreas {
    FaceListEntry *copies;
    uint32_t *face;  // per copy: its face's index in the face list
    uint32_t *area;  // per copy: the copy whose box holds its face's merged area
    uint32_t count;
};

void releaseShineAreas(EngineAllocator *allocator, ShineAreas *areas)
{
    allocatorFree(allocator, areas->copies);
    *areas = ShineAreas{};
}

int mergeShineBoxes(const ShineRun &run, ShineAreas *out)
{
    InnerEngine *inner = run.inner;
    *out = ShineAreas{};
    if (inner->faceListCount == 0)
        return kResultOk;
    const uint32_t listed = inner->faceListCount;
    void *block = allocatorAlloc(run.allocator,
                                 uint32_t(listed * (sizeof(FaceListEntry) + 2 * sizeof(uint32_t))));
    if (!block)
        return kResultNoMemory;
    auto *copies = static_cast<FaceListEntry *>(block);
    auto *face = reinterpret_cast<uint32_t *>(copies + listed);
    uint32_t *area = face + listed;
    uint32_t n = 0;
    for (uint32_t i = 0; i < listed; ++i) {
        const FaceListEntry &e = inner->faceList[i];
        if (!e.shineFound)
            continue;
        face[n] = i, area[n] = n;
        FaceListEntry &c = copies[n++];
        c = e;
        EngineRect E{};
        expandBoxByRoll(&e, &E, run.workW, run.workH);
        const int32_t q = e.face.box.width / 4;
        const int32_t x = std::max(E.x - q, 0), y = std::max(E.y - q, 0);
        c.face.box = EngineRect{x & ~1, y & ~1, std::min(run.workW - x, E.width + 2 * q) & ~1,
                                std::min(run.workH - y, E.height + 2 * q) & ~1};
    }
    for (bool merged = true; merged;) {
        merged = false;
        for (uint32_t p = 0; p < n && !merged; ++p) {
            if (!copies[p].shineFound)
                continue;
            for (uint32_t k = p + 1; k < n && !merged; ++k) {
                if (!copies[k].shineFound)
                    continue;
                EngineRect &P = copies[p].face.box, &Q = copies[k].face.box;
                if (std::min(P.x + P.width, Q.x + Q.width) < std::max(P.x, Q.x) ||
                    std::min(P.y + P.height, Q.y + Q.height) < std::max(P.y, Q.y))
                    continue;
                const EngineRect all = unionRect(P, Q);
                const bool keepP = int64_t(P.width) * P.height > int64_t(Q.width) * Q.height;
                (keepP ? P : Q) = all;
                const uint32_t kept = keepP ? p : k, dropped = keepP ? k : p;
                copies[dropped].shineFound = 0;
                for (uint32_t j = 0; j < n; ++j)
                    if (area[j] == dropped)
                        area[j] = kept;
                merged = true;
            }
        }
    }
    *out = ShineAreas{copies, face, area, n};
    return kResultOk;
}

// Bounds of the non-zero pixels of the map inside rect. False when there are none.
bool nonzeroBoundsInRect(const EngineRect &rect, const EngineImage &map, EngineRect *out)
{
    int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = -1, y1 = -1;
    for (int32_t y = std::max(rect.y, 0); y < std::min(rect.y + rect.height, map.height); ++y) {
        const uint8_t *row = greyRow(map, y);
        for (int32_t x = std::max(rect.x, 0); x < std::min(rect.x + rect.width, map.width); ++x)
            if (row[x]) {
                x0 = std::min(x0, x), x1 = std::max(x1, x);
                y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
    }
    if (x1 < 0)
        return false;
    *out = EngineRect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
    return true;
}

// One plane of the run image as the blend sees it: samples stepX by stepY map-pixel blocks.
struct BlendPlane {
    uint8_t *base;          // sample (0, 0)
    int32_t sampleStep;     // bytes between samples of a row
    int32_t stride;         // bytes between rows
    int32_t width, height;  // samples
    int32_t stepX, stepY;   // map pixels across and down per 4 x 4 block
    bool luma;
    int32_t target;         // chroma: the face's skin mean
};

// Where the weight map's samples lie on the run image: sample (x, y) weighs pixel (4 x, 4 y),
// and a chroma block of 2 x 2 map pixels carries a sample's weight 8 pixels on.
constexpr MaskGrid kShineMapGrid{0, 0, 4, 8};

// Blends the plane toward the processed image through the weight map inside Bnz (map
// coordinates), each weight scaled by how far the pixels it is blended into are the face's
// skin (`skin`, shineSkinWeights). processed holds one sample per block, from the quarter box
// Q's origin.
void blendPlane(const BlendPlane &plane, const EngineImage &map, const EngineImage &processed,
                const EngineRect &Q, const EngineRect &Bnz, const PixelWeights &skin)
{
    // A chroma sample serves stepX x stepY pixels.
    const int shiftX = plane.stepX >> 1, shiftY = plane.stepY >> 1;
    // The last block row and column ramp toward the map's zeros past the box: stopped a block
    // short, the blend ended on their weights in a straight step.
    const int32_t perRow = std::max(1, divCeil(Bnz.width, plane.stepX));
    const int32_t blended = std::max(1, divCeil(Bnz.height, plane.stepY));
    const auto weightAt = [&](int32_t mx, int32_t my) {
        return int32_t(greyRow(map, std::min(my, map.height - 1))[std::min(mx, map.width - 1)]);
    };
    const auto processedAt = [&](int32_t mx, int32_t my) {
        const int32_t px = std::clamp((mx - Q.x) / plane.stepX, 0, processed.width - 1);
        const int32_t py = std::clamp((my - Q.y) / plane.stepY, 0, processed.height - 1);
        return int32_t(greyRow(processed, py)[px]);
    };
    // Block row br writes plane rows 4 br .. 4 br + 3 past the box's first: the rows are banded
    // by block rows.
    forEachRowBand(0, blended, int64_t(perRow) * 16, [&](int32_t firstBlockRow, int32_t endBlockRow) {
        for (int32_t br = firstBlockRow; br < endBlockRow; ++br) {
            const int32_t my = Bnz.y + br * plane.stepY;
            for (int32_t bc = 0; bc < perRow; ++bc) {
                const int32_t mx = Bnz.x + bc * plane.stepX;
                const int32_t mxr = mx + plane.stepX;
                const int32_t w00 = weightAt(mx, my), w10 = weightAt(mxr, my);
                const int32_t w01 = weightAt(mx, my + plane.stepY), w11 = weightAt(mxr, my + plane.stepY);
                if ((w00 | w10 | w01 | w11) == 0)
                    continue;
                const int32_t p00 = processedAt(mx, my), p10 = processedAt(mxr, my);
                const int32_t p01 = processedAt(mx, my + plane.stepY), p11 = processedAt(mxr, my + plane.stepY);
                const int32_t sx = mx * 4 / plane.stepX, sy = my * 4 / plane.stepY;
                for (int32_t v = 0; v < 4 && sy + v < plane.height; ++v) {
                    uint8_t *row = plane.base + size_t(sy + v) * plane.stride;
                    for (int32_t u = 0; u < 4 && sx + u < plane.width; ++u) {
                        const int32_t a = (4 - u) * (4 - v), b = u * (4 - v), c = (4 - u) * v, d = u * v;
                        const int32_t spread = (w00 * a + w10 * b + w01 * c + w11 * d) >> 4;
                        const int32_t w = spread * servedWeightAt(skin, sx + u, sy + v, shiftX, shiftY) / 255;
                        if (w <= 0)
                            continue;
                        const int32_t p = (p00 * a + p10 * b + p01 * c + p11 * d) >> 4;
                        uint8_t &px = row[(sx + u) * plane.sampleStep];
                        px = plane.luma ? shineBlendLuma(px, p, w) : shineBlendChroma(px, p, plane.target, w);
                    }
                }
            }
        }
    });
}

// The pixels blendPlane may change for the box Bnz: its blocks start at 4 Bnz.x, 4 Bnz.y and
// the last ones reach a map pixel past the box.
EngineRect blendedPixels(const EngineRect &Bnz)
{
    return EngineRect{4 * Bnz.x, 4 * Bnz.y, 4 * Bnz.width + 4, 4 * Bnz.height + 4};
}

// A merged face's area: Rr its box in image pixels, Q that box on the quarter-scale map and Bnz
// the bounds of the weights of `map` within it, reaching one chroma block (two map pixels) before
// them so that the blend ramps up from the zeros on their left and above. False when it has none.
bool shineArea(const ShineRun &run, const FaceListEntry &e, const EngineImage &map, EngineRect *Rr,
               EngineRect *Q, EngineRect *Bnz)
{
    const EngineRect &b = e.face.box;
    *Rr = EngineRect{toImage(b.x, run.xr), toImage(b.y, run.yr), toImage(b.width, run.xr), toImage(b.height, run.yr)};
    Rr->width = std::min(Rr->width, run.W - Rr->x);
    Rr->height = std::min(Rr->height, run.H - Rr->y);
    *Q = EngineRect{Rr->x / 4, Rr->y / 4, Rr->width / 4, Rr->height / 4};
    if (!nonzeroBoundsInRect(*Q, map, Bnz))
        return false;
    const int32_t x0 = std::max(Bnz->x - 2, 0), y0 = std::max(Bnz->y - 2, 0);
    *Bnz = EngineRect{x0, y0, Bnz->x + Bnz->width - x0, Bnz->y + Bnz->height - y0};
    return true;
}

// The spectacles of every fitted face, found once for all areas: a light rim over the skin
// passes for a highlight the skin encloses, and its colour would be moved toward the skin's.
// *out stays null when none was found. 0 or -3.
int findShineFrames(const ShineRun &run, SpectacleFrame **out, int32_t *count)
{
    *out = nullptr;
    *count = 0;
    InnerEngine *inner = run.inner;
    auto *frames = static_cast<SpectacleFrame *>(
        allocatorAlloc(run.allocator, uint32_t(inner->faceListCount * sizeof(SpectacleFrame))));
    if (!frames)
        return kResultNoMemory;
    constexpr int kEyePointsEnd = kSecondEyePoints + 6;
    for (uint32_t i = 0; i < inner->faceListCount; ++i) {
        const FaceListEntry &e = inner->faceList[i];
        if (!faceHasFit(e) || e.face.pointCount < kEyePointsEnd)
            continue;
        VXL_POINT points[kEyePointsEnd];
        for (int k = 0; k < kEyePointsEnd; ++k)
            points[k] = VXL_POINT{toImage(e.face.points[k].x, run.xr), toImage(e.face.points[k].y, run.yr)};
        runSpectacleFrame(inner, i, *run.image, points, &frames[*count]);
        *count += frames[*count].found;
    }
    if (*count == 0)
        allocatorFree(run.allocator, frames);
    else
        *out = frames;
    return kResultOk;
}

// What the blend of every face reads: the skin of all areas and the spectacle frames found.
struct ShineBlendInputs {
    const ShineSkin *skin;
    const SpectacleFrame *frames;
    int32_t frameCount;
    int32_t stepX, stepY;  // chroma samples' step, map pixels
};

// Takes face e's shine off its area (Rr, Q) through the weights of `map` within Bnz, judged by
// e's own skin level, blur and curves.
int blendShineFace(ShineRun &run, const ShineBlendInputs &in, const FaceListEntry &e,
                   const EngineRect &Rr, const EngineRect &Q, const EngineRect &Bnz,
                   const EngineImage &map)
{
    const PixelFormat f = run.image->format;
    const int32_t stepX = in.stepX, stepY = in.stepY;
    const int32_t g = e.shineBlur * run.w4 / run.workW;
    EngineImage lumaQ{}, cbQ{}, crQ{};
    int result = allocateGreyFilled(run.allocator, &lumaQ, Q.width, Q.height, 0);
    if (result == kResultOk)
        result = allocateGreyFilled(run.allocator, &cbQ, Q.width / stepX, Q.height / stepY, 0);
    if (result == kResultOk)
        result = allocateGreyFilled(run.allocator, &crQ, Q.width / stepX, Q.height / stepY, 0);
    const auto copy = run.layout->packed ? copyPackedPlaneToGrey : copyPlaneToGrey;
    if (result == kResultOk)
        result = copy(run.image, kSelectLuma, &Rr, &lumaQ);
    if (result == kResultOk)
        result = copy(run.image, kSelectCb, &Rr, &cbQ);
    if (result == kResultOk)
        result = copy(run.image, kSelectCr, &Rr, &crQ);
    PixelWeights skin{};
    if (result == kResultOk)
        result = shineSkinWeights(run.allocator, *run.image, *in.skin, blendedPixels(Bnz),
                                  ShineSkinLevel{e.skinMeanY, e.skinMeanU, e.skinMeanV}, &skin);
    if (result == kResultOk && in.frames)
        result = keepWeightsOffFrames(run.allocator, *run.image, in.frames, in.frameCount,
                                      blendedPixels(Bnz), &skin);
    if (result == kResultOk)
        result = boxBlurFull(run.allocator, &lumaQ, g < 4 ? 3 : g);
    if (result == kResultOk)
        result = boxBlurFull(run.allocator, &cbQ, g >= 8 ? g / 2 : 3);
    if (result == kResultOk)
        result = boxBlurFull(run.allocator, &crQ, g >= 8 ? g / 2 : 3);
    if (result == kResultOk) {
        const uint8_t *lumaCurve = e.shineLumaMax < 184    ? kLumaLowCurve.data()
                                   : e.shineLumaMax <= 224 ? kLumaHighCurve.data()
                                                           : nullptr;
        const uint8_t *crCurve = e.shineLumaMax < 200    ? kCrLowCurve.data()
                                 : e.shineLumaMax <= 224 ? kCrHighCurve.data()
                                                         : nullptr;
        for (const auto &[image, curve] :
             {std::pair<EngineImage *, const uint8_t *>{&lumaQ, lumaCurve}, {&crQ, crCurve}}) {
            for (int32_t y = 0; curve && y < image->height; ++y) {
                uint8_t *row = greyRow(*image, y);
                for (int32_t x = 0; x < image->width; ++x)
                    row[x] = curve[row[x]];
            }
        }
        const YuvAddressing &a = *run.layout;
        const int32_t chromaRows = formatFamily(f) == kFamilyYuv420 ? run.H / 2 : run.H;
        const int32_t chromaCols = chromaSamplesPerRow(a, run.W);
        const BlendPlane lumaPlane{run.image->planes[0].pixels + a.lumaOffset,
                                   a.lumaStep,
                                   run.image->planes[0].stride,
                                   run.W,
                                   run.H,
                                   1,
                                   1,
                                   true,
                                   0};
        const BlendPlane cbPlane{run.image->planes[a.cbPlane].pixels + a.cbOffset,
                                 a.chromaStep,
                                 run.image->planes[a.cbPlane].stride,
                                 chromaCols,
                                 chromaRows,
                                 stepX,
                                 stepY,
                                 false,
                                 e.skinMeanU};
        const BlendPlane crPlane{run.image->planes[a.crPlane].pixels + a.crOffset,
                                 a.chromaStep,
                                 run.image->planes[a.crPlane].stride,
                                 chromaCols,
                                 chromaRows,
                                 stepX,
                                 stepY,
                                 false,
                                 e.skinMeanV};
        blendPlane(lumaPlane, map, lumaQ, Q, Bnz, skin);
        blendPlane(cbPlane, map, cbQ, Q, Bnz, skin);
        blendPlane(crPlane, map, crQ, Q, Bnz, skin);
    }
    imageRelease(run.allocator, &skin.image);
    imageRelease(run.allocator, &lumaQ);
    imageRelease(run.allocator, &cbQ);
    imageRelease(run.allocator, &crQ);
    return result;
}

// The map pixels blendPlane reads for an area Q: its weights' bounds within Q start up to two
// map pixels before them, and a block reads up to two chroma blocks past its box.
EngineRect mapPixelsRead(const ShineRun &run, const EngineRect &Q)
{
    const int32_t x0 = std::max(Q.x - 4, 0), y0 = std::max(Q.y - 4, 0);
    const int32_t x1 = std::min(Q.x + Q.width + 4, run.w4),
                  y1 = std::min(Q.y + Q.height + 4, run.h4);
    return EngineRect{x0, y0, std::max(x1 - x0, 0), std::max(y1 - y0, 0)};
}

// Face `face`'s part of the shine map over `rect` (map pixels): each weight times the face's
// share of its pixel (shineSharesAt).
void faceSharesOfMap(const ShineRun &run, uint32_t face, const EngineRect &rect, EngineImage &out)
{
    forEachRowBand(
        rect.y, rect.height, 4 * int64_t(rect.width), [&](int32_t firstRow, int32_t endRow) {
            for (int32_t y = firstRow; y < endRow; ++y) {
                const uint8_t *weights = greyRow(run.shineMap4, y);
                uint8_t *row = greyRow(out, y);
                for (int32_t x = rect.x; x < rect.x + rect.width; ++x)
                    row[x] =
                        weights[x]
                            ? uint8_t((weights[x] * shineShareOf(run, face, 4 * x, 4 * y) + 127) /
                                      255)
                            : 0;
            }
        });
}

int blendShineAreas(ShineRun &run)
{
    const PixelFormat f = run.image->format;
    ShineBlendInputs in{};
    if (f == kFormatYuv420SemiPlanar || f == kFormatYuv420Planar)
        in.stepX = 2, in.stepY = 2;
    else if (f == kFormatYuv444Planar)
        in.stepX = 1, in.stepY = 1;
    else if (f == kFormatYuv422Yuyv || f == kFormatYuv422Uyvy || f == kFormatYuv422Planar)
        in.stepX = 2, in.stepY = 1;
    else
        return kResultBadArgument;

    ShineAreas areas{};
    int result = mergeShineBoxes(run, &areas);
    const FaceListEntry *copies = areas.copies;
    // The skin is measured once over every area's pixels: a face's reach is worked over its
    // whole region, whichever area asks.
    EngineRect all{};
    for (uint32_t i = 0; i < areas.count && result == kResultOk; ++i) {
        EngineRect Rr{}, Q{}, Bnz{};
        if (copies[i].shineFound && shineArea(run, copies[i], run.shineMap4, &Rr, &Q, &Bnz))
            all = unionRect(all, blendedPixels(Bnz));
    }
    ShineSkin skinOfAll{};
    if (result == kResultOk && all.width > 0)
        result = measureShineSkin(run.inner, run.allocator, *run.image, all, run.highlightRadius, &skinOfAll);
    in.skin = &skinOfAll;
    SpectacleFrame *frames = nullptr;
    if (result == kResultOk && all.width > 0)
        result = findShineFrames(run, &frames, &in.frameCount);
    in.frames = frames;
    // With more than one face each takes its share of every area's weights (shineSharesAt).
    EngineImage faceMap{};
    if (result == kResultOk && all.width > 0 && run.shineFaces > 1)
        result = allocateGreyFilled(run.allocator, &faceMap, run.w4, run.h4, 0);
    for (uint32_t i = 0; i < areas.count && result == kResultOk; ++i) {
        const FaceListEntry &e = copies[i];
        if (!e.shineFound)
            continue;
        EngineRect Rr{}, Q{}, Bnz{};
        if (!shineArea(run, e, run.shineMap4, &Rr, &Q, &Bnz))
            continue;
        if (Q.width == 0 || Q.height == 0 || Q.width / in.stepX == 0 || Q.height / in.stepY == 0) {
            result = kResultBadArgument;
            break;
        }
        if (run.shineFaces <= 1) {
            result = blendShineFace(run, in, e, Rr, Q, Bnz, run.shineMap4);
            continue;
        }
        // Each face whose box went into the area takes its share of the area's weights, judged
        // by its own skin level and curves; the pixels nearest a face with no shine found keep
        // theirs.
        const EngineRect read = mapPixelsRead(run, Q);
        for (uint32_t j = 0; j < areas.count && result == kResultOk; ++j) {
            if (areas.area[j] != i)
                continue;
            faceSharesOfMap(run, areas.face[j], read, faceMap);
            EngineRect sameRr{}, sameQ{}, faceBnz{};
            if (shineArea(run, e, faceMap, &sameRr, &sameQ, &faceBnz))
                result = blendShineFace(run, in, copies[j], Rr, Q, faceBnz, faceMap);
            for (int32_t y = read.y; y < read.y + read.height; ++y)
                std::memset(greyRow(faceMap, y) + read.x, 0, size_t(read.width));
        }
    }
    imageRelease(run.allocator, &faceMap);
    releaseShineSkin(run.allocator, &skinOfAll);
    allocatorFree(run.allocator, frames);
    releaseShineAreas(run.allocator, &areas);
    return result;
}

// ---- The stage ------------------------------------------------------------------------------

// Each face's centre and eye distance in image pixels (the face's box and eye boxes), for the
// shares of each pixel; only faces in use with both eye boxes are shine faces.
void placeShineFaces(ShineRun &run, ShineCentre *centres)
{
    run.centres = centres;
    run.centreCount = run.inner->faceListCount;
    run.shineFaces = 0;
    for (uint32_t i = 0; i < run.centreCount; ++i) {
        const FaceListEntry &e = run.inner->faceList[i];
        centres[i] = ShineCentre{};
        if (!e.inUse || !bothEyeBoxesWide(e.face))
            continue;
        const EngineRect &b = e.face.box, &l = e.face.eye1Box, &r = e.face.eye2Box;
        const int64_t dx = int64_t(toImage(2 * (r.x - l.x) + r.width - l.width, run.xr));
        const int64_t dy = int64_t(toImage(2 * (r.y - l.y) + r.height - l.height, run.yr));
        centres[i] = ShineCentre{toImage(2 * b.x + b.width, run.xr) / 2,
                                 toImage(2 * b.y + b.height, run.yr) / 2,
                                 std::max(1, int32_t(isqrt64(uint64_t(dx * dx + dy * dy)) / 2))};
        ++run.shineFaces;
    }
}

int runShineSteps(ShineRun &run, int32_t s)
{
    InnerEngine *inner = run.inner;
    int result = refreshWorkingCopy(inner, run.image);
    if (result == kResultOk)
        result = buildEighthScaleRegionMap(run);
    if (result != kResultOk)
        return result;
    EngineImage luma8{};
    result = allocateGreyFilled(run.allocator, &luma8, run.w8, run.h8, 0);
    if (result != kResultOk)
        return result;
    const EngineRect whole{0, 0, run.W, run.H};
    result = (run.layout->packed ? copyPackedPlaneToGrey : copyPlaneToGrey)(run.image, kSelectLuma,
                                                                            &whole, &luma8);
    if (result == kResultOk && s > 95)
        result = boxBlurFull(run.allocator, &luma8, s / 48);
    if (result == kResultOk)
        result = buildQuarterScaleShineMap(run, luma8);
    imageRelease(run.allocator, &luma8);
    if (result != kResultOk)
        return result;
    imageRelease(run.allocator, &run.skinMask8);
    result = buildShineWeightMap(run, inner->settings.shineStrength & 0xff);
    // The blur would carry the lips' highlights into the map; nor is there shine to take off
    // beyond the faces' regions.
    if (result == kResultOk)
        result = keepToTheFacesSkin(inner, run.allocator, run.W, run.H, kShineMapGrid, LipsInMask::TakenOut,
                                    &run.shineMap4);
    if (result != kResultOk)
        return result;
    return blendShineAreas(run);
}

}  // namespace

// ---- Curves and blend rules -----------------------------------------------------------------

const uint8_t *shineCurve(ShineCurve which)
{
    switch (which) {
    case ShineCurve::Gain: return kGainCurve.data();
    case ShineCurve::LumaLow: return kLumaLowCurve.data();
    case ShineCurve::LumaHigh: return kLumaHighCurve.data();
    case ShineCurve::CrLow: return kCrLowCurve.data();
    case ShineCurve::CrHigh: return kCrHighCurve.data();
    }
    return kGainCurve.data();
}

uint8_t shineBlendLuma(int32_t c, int32_t p, int32_t w)
{
    if (w <= 0 || p >= c)
        return uint8_t(c);
    const int32_t n = (w * p + (255 - w) * c) >> 8;
    return uint8_t(n < c ? n : c);
}

uint8_t shineBlendChroma(int32_t c, int32_t p, int32_t t, int32_t w)
{
    if (w <= 0)
        return uint8_t(c);
    // The pixel keeps its whole value (x 256) and the step toward the target is rounded: with
    // (255 - w) x c every weighted pixel lost a level of Cb and Cr, target or not.
    const int32_t target = (p + t) >> 1;
    return uint8_t(roundShiftHalfUp((256 - w) * c + w * target, 8));
}

// ---- The stage's entry ----------------------------------------------------------------------

int applyShineReduction(InnerEngine *inner, FaceWork *, int32_t)
{
    if (!inner)
        return kResultBadArgument;
    ShineRun run{};
    run.inner = inner;
    run.allocator = inner->allocator;
    run.image = runStageTarget(inner).image;
    if (!imageValid(run.image))
        return kResultBadArgument;
    run.layout = yuvAddressing(run.image->format);
    run.W = run.image->width, run.H = run.image->height;
    run.workW = inner->workingWidth, run.workH = inner->workingHeight;
    if (!run.layout)
        return kResultMaskFormat;
    if (run.workW <= 0 || run.workH <= 0)
        return kResultBadArgument;
    run.xr = run.W * 1024 / run.workW, run.yr = run.H * 1024 / run.workH;
    run.w8 = divCeil(run.W, 8), run.h8 = divCeil(run.H, 8);
    run.w4 = divCeil(run.W, 4), run.h4 = divCeil(run.H, 4);

    if (inner->faceListCount == 0)
        return kResultNothingToDo;
    int32_t s = std::max(run.W, run.H);
    bool any = false;
    for (uint32_t i = 0; i < inner->faceListCount; ++i) {
        FaceListEntry &e = inner->faceList[i];
        if (bothEyeBoxesWide(e.face)) {
            s = std::min({s, toImage(e.face.box.width, run.xr), toImage(e.face.box.height, run.yr)});
            any = true;
        } else {
            e.shineFound = 0;
        }
    }
    if (!any)
        return kResultNothingToDo;

    run.highlightRadius = std::max(1, s / kHighlightRadiusPerFace);
    auto *centres = static_cast<ShineCentre *>(
        allocatorAlloc(run.allocator, uint32_t(inner->faceListCount * sizeof(ShineCentre))));
    if (!centres)
        return kResultNoMemory;
    placeShineFaces(run, centres);
    const int result = runShineSteps(run, s);
    allocatorFree(run.allocator, centres);
    releaseWorkingCopy(inner);
    imageRelease(run.allocator, &run.skinMask8);
    imageRelease(run.allocator, &run.shineMap4);
    return result;
}
