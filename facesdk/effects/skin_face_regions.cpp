// The skin stages' face regions.
#include "facesdk/effects/skin_face_regions.h"

#include <algorithm>
#include <cstdlib>

#include "facesdk/base/fixed_scale.h"
#include "facesdk/base/integer_math.h"
#include "facesdk/base/result_codes.h"
#include "facesdk/base/trigonometry.h"
#include "facesdk/engine/inner_engine.h"

namespace {

// Region sizes in hundredths of an eye distance.
constexpr int64_t kSideReach = 115;      // across, from the eyes' middle
constexpr int64_t kOutlineMargin = 10;   // beyond the fitted outline's reach
constexpr int64_t kOutlineFade = 20;     // the fade beyond that
constexpr int64_t kWidestBand = 50;      // the outline's widest reach is looked for above this
constexpr int64_t kNeckAboveChin = 40;   // the neck is as wide as the jaw this far above the chin
constexpr int64_t kAboveEyes = 160;      // the forehead
constexpr int64_t kBelowMouth = 300;     // the neck
constexpr int64_t kFade = 50;            // the fade beyond the region (sides: without outline)
constexpr int64_t kDetectedMouth = 110;  // a detected face's mouth below its eye line

int64_t lengthOf(int64_t dx, int64_t dy) { return int64_t(isqrt64(uint64_t(dx * dx + dy * dy))); }

int64_t share(int64_t d, int64_t hundredths) { return d * hundredths / 100; }

// Across and down of (x, y) in the region's frame, pixels.
void frameOf(const FaceRegion &r, int64_t x, int64_t y, int64_t *across, int64_t *down)
{
    *across = ((x - r.cx) * r.ex + (y - r.cy) * r.ey) / r.eyeDistance;
    *down = (-(x - r.cx) * r.ey + (y - r.cy) * r.ex) / r.eyeDistance;
}

// A region about the eyes (first, second) reaching `mouthDown` pixels below the eye line to the
// mouth: the sides at kSideReach, fading over kFade.
void placeRegion(int64_t x1, int64_t y1, int64_t x2, int64_t y2, int64_t mouthDown, FaceRegion *r)
{
    r->ex = x2 - x1, r->ey = y2 - y1;
    r->eyeDistance = std::max<int64_t>(1, lengthOf(r->ex, r->ey));
    r->cx = x1 + r->ex / 2, r->cy = y1 + r->ey / 2;
    const int64_t d = r->eyeDistance;
    r->rowsFrom = 0, r->rowsSpan = 1;
    for (int32_t *row : {r->reach[0], r->reach[1]})
        std::fill(row, row + kFaceRegionRows, int32_t(share(d, kSideReach)));
    r->top = share(d, kAboveEyes);
    r->bottom = mouthDown + share(d, kBelowMouth);
    r->fade = r->sideFade = std::max<int64_t>(1, share(d, kFade));
}

// Down the face as its roll says, 16.16.
struct FaceDown {
    int64_t x, y;
};
FaceDown faceDownOf(const FaceWork &face) { return {-sinDeg(face.roll), sinDeg(face.roll + 90)}; }

// A region about eyes (first, second) the detector placed, with a mouth taken kDetectedMouth
// below them.
void placeDetectedRegion(int64_t x1, int64_t y1, int64_t x2, int64_t y2, FaceRegion *r)
{
    const int64_t d = std::max<int64_t>(1, lengthOf(x2 - x1, y2 - y1));
    placeRegion(x1, y1, x2, y2, share(d, kDetectedMouth), r);
}

// The outline (across, down in a region's frame) reaches towards one side (`sign` -1: the first
// eye's, +1: the second's) at height `down`: its farthest crossing of that height on that side,
// 0 where it has none.
int64_t outlineReachAt(const int64_t (*outline)[2], int sign, int64_t down)
{
    int64_t reach = 0;
    for (int k = 0; k + 1 < kOutlinePoints; ++k) {
        const int64_t *a = outline[k], *b = outline[k + 1];
        if (down < std::min(a[1], b[1]) || down > std::max(a[1], b[1]))
            continue;
        const int64_t across = a[1] == b[1] ? sign * std::max(sign * a[0], sign * b[0])
                                            : a[0] + (b[0] - a[0]) * (down - a[1]) / (b[1] - a[1]);
        reach = std::max(reach, sign * across);
    }
    return reach;
}

// One side's reach at the rows of `r`: the outline's own, as wide as its widest near the eye
// line from there up, and as wide as the jaw near the chin from there down (the last row).
void outlineRows(const int64_t (*outline)[2], int sign, const FaceRegion &r, int64_t *rows)
{
    const int64_t band = std::max(r.rowsFrom, share(r.eyeDistance, kWidestBand));
    int widest = 0;
    for (int i = 0; i < kFaceRegionRows; ++i) {
        const int64_t down = r.rowsFrom + r.rowsSpan * i / (kFaceRegionRows - 1);
        rows[i] = outlineReachAt(outline, sign, down);
        if (down <= band && rows[i] > rows[widest])
            widest = i;
    }
    std::fill(rows, rows + widest, rows[widest]);
}

// Narrows the sides of a fitted region to the fitted outline's reach, height by height, when
// the outline is placed.
void followOutline(const VXL_POINT *points, const FaceRegionScales &s, FaceRegion *r)
{
    int64_t outline[kOutlinePoints][2];
    int64_t highest = 0, chin = 0;
    for (int k = 0; k < kOutlinePoints; ++k) {
        const VXL_POINT &p = points[kOutlineFirst + k];
        if (p.x == 0 && p.y == 0)
            return;
        frameOf(*r, scaleQ10(p.x, s.pointFx), scaleQ10(p.y, s.pointFy), &outline[k][0], &outline[k][1]);
        highest = k ? std::min(highest, outline[k][1]) : outline[k][1];
        chin = k ? std::max(chin, outline[k][1]) : outline[k][1];
    }
    const int64_t d = r->eyeDistance, margin = share(d, kOutlineMargin);
    r->rowsFrom = highest;
    r->rowsSpan = std::max<int64_t>(1, chin - share(d, kNeckAboveChin) - highest);
    // The region ends no further out than it does without the outline.
    const int64_t most = share(d, kSideReach + kFade - kOutlineFade);
    for (int side = 0; side < 2; ++side) {
        int64_t rows[kFaceRegionRows];
        outlineRows(outline, side ? 1 : -1, *r, rows);
        for (int i = 0; i < kFaceRegionRows; ++i)
            r->reach[side][i] = int32_t(std::min(rows[i] + margin, most));
    }
    r->sideFade = std::max<int64_t>(1, share(d, kOutlineFade));
}

// Where height `down` lies among a region's rows, in steps of rowsSpan per row: it lies between
// row t / rowsSpan and the next.
int64_t rowsStepAt(const FaceRegion &r, int64_t down)
{
    return std::min(std::max<int64_t>(down - r.rowsFrom, 0), r.rowsSpan) * (kFaceRegionRows - 1);
}

// The core's reach towards one side (0: the first eye's, 1: the second's) at height `down`.
int64_t reachAt(const FaceRegion &r, int side, int64_t down)
{
    const int64_t t = rowsStepAt(r, down);
    const int i = int(t / r.rowsSpan), j = std::min(i + 1, kFaceRegionRows - 1);
    const int32_t *row = r.reach[side];
    return row[i] + (row[j] - row[i]) * (t % r.rowsSpan) / r.rowsSpan;
}

// Full weight within `core` of the middle, none from core + fade on.
int64_t fadeBeyond(int64_t distance, int64_t core, int64_t fade)
{
    return distance <= core ? 255 : distance >= core + fade ? 0 : 255 * (core + fade - distance) / fade;
}

// How a region weighs over a block of pixels: full weight at every one, none at any, or
// something between somewhere.
enum class BlockWeight { Full, None, Mixed };

// The least and the most of a region's core reach over heights vLow..vHigh below its eye line
// and the sides named (first: 0 or 1, last: 0 or 1). Between two kept rows the reach is
// interpolated, so it lies between theirs.
void reachBounds(const FaceRegion &r, int64_t vLow, int64_t vHigh, int first, int last, int64_t *least,
                 int64_t *most)
{
    const int from = int(rowsStepAt(r, vLow) / r.rowsSpan);
    const int to = std::min(int(rowsStepAt(r, vHigh) / r.rowsSpan) + 1, kFaceRegionRows - 1);
    *least = INT64_MAX, *most = INT64_MIN;
    for (int side = first; side <= last; ++side)
        for (int i = from; i <= to; ++i) {
            *least = std::min<int64_t>(*least, r.reach[side][i]);
            *most = std::max<int64_t>(*most, r.reach[side][i]);
        }
}

// How region `r` weighs (faceRegionWeight) over the pixels x0..x1, y0..y1. Across and down are
// affine in x and y before their division truncates them, and truncation keeps their order, so
// over the block they lie between their least and most at its corners.
BlockWeight regionBlockWeight(const FaceRegion &r, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    int64_t uLow = INT64_MAX, uHigh = INT64_MIN, vLow = INT64_MAX, vHigh = INT64_MIN;
    for (const int32_t x : {x0, x1})
        for (const int32_t y : {y0, y1}) {
            int64_t u = 0, v = 0;
            frameOf(r, x, y, &u, &v);
            uLow = std::min(uLow, u), uHigh = std::max(uHigh, u);
            vLow = std::min(vLow, v), vHigh = std::max(vHigh, v);
        }
    if (vHigh <= -r.top - r.fade || vLow >= std::max(-r.top, r.bottom + r.fade))
        return BlockWeight::None;
    int64_t least = 0, most = 0;
    reachBounds(r, vLow, vHigh, uLow < 0 ? 0 : 1, uHigh < 0 ? 0 : 1, &least, &most);
    const int64_t farthest = std::max(std::abs(uLow), std::abs(uHigh));
    const int64_t nearest = uLow <= 0 && uHigh >= 0 ? 0 : std::min(std::abs(uLow), std::abs(uHigh));
    if (nearest >= most + r.sideFade)
        return BlockWeight::None;
    if (vLow >= -r.top && vHigh <= r.bottom && farthest <= least)
        return BlockWeight::Full;
    return BlockWeight::Mixed;
}

// How a face's place weighs (facePlaceWeight) over a block of pixels.
BlockWeight placeBlockWeight(const FacePlace &place, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    const BlockWeight region = regionBlockWeight(place.region, x0, y0, x1, y1);
    if (!place.bounded || region == BlockWeight::None)
        return region;
    const BlockWeight bound = regionBlockWeight(place.boxRegion, x0, y0, x1, y1);
    if (bound == BlockWeight::None)
        return bound;
    return region == BlockWeight::Full && bound == BlockWeight::Full ? region : BlockWeight::Mixed;
}

// Mask samples are weighed a block of kBlockSide x kBlockSide at a time: most blocks lie wholly
// within a face's core or wholly beyond every face's fade, and only the rest is weighed sample
// by sample.
constexpr int32_t kBlockSide = 16;

}  // namespace

// ---- One face's region ----------------------------------------------------------------------

bool fittedFaceRegion(const FaceListEntry &entry, const FaceRegionScales &scales, FaceRegion *region)
{
    MouthShape m;
    if (!fittedOuterLips(entry, scales.pointFx, scales.pointFy, &m))
        return false;
    const int64_t ex = m.eyes[1].x - m.eyes[0].x, ey = m.eyes[1].y - m.eyes[0].y;
    const int64_t d = std::max<int64_t>(1, lengthOf(ex, ey));
    const int64_t mx = (m.outer[0].x + m.outer[6].x) / 2 - (m.eyes[0].x + ex / 2);
    const int64_t my = (m.outer[0].y + m.outer[6].y) / 2 - (m.eyes[0].y + ey / 2);
    placeRegion(m.eyes[0].x, m.eyes[0].y, m.eyes[1].x, m.eyes[1].y, (-mx * ey + my * ex) / d, region);
    followOutline(entry.face.points, scales, region);
    return true;
}

bool boxPlacedFaceRegion(const FaceListEntry &entry, const FaceRegionScales &s, FaceRegion *region)
{
    const FaceWork &face = entry.face;
    if (!entry.inUse || face.box.width <= 0 || face.box.height <= 0)
        return false;
    const FaceDown down = faceDownOf(face);
    const int64_t w = scaleQ10(face.box.width, s.listFx), h = scaleQ10(face.box.height, s.listFy);
    const int64_t d = std::max<int64_t>(1, (w + h) * 10 / 44);
    const int64_t cx = scaleQ10(face.box.x, s.listFx) + w / 2 - (d / 2) * down.x / 65536;
    const int64_t cy = scaleQ10(face.box.y, s.listFy) + h / 2 - (d / 2) * down.y / 65536;
    // The eye line is the down direction turned a quarter back.
    const int64_t hx = (d / 2) * down.y / 65536, hy = -(d / 2) * down.x / 65536;
    placeDetectedRegion(cx - hx, cy - hy, cx + hx, cy + hy, region);
    return true;
}

bool eyePlacedFaceRegion(const FaceListEntry &entry, const FaceRegionScales &s, FaceRegion *region)
{
    const FaceWork &face = entry.face;
    if (!entry.inUse || face.box.width <= 0 || face.box.height <= 0 || !bothEyeBoxesPresent(face))
        return false;
    const FaceDown down = faceDownOf(face);
    const EngineRect &a = face.eye1Box, &b = face.eye2Box;
    int64_t x1 = scaleQ10(a.x + a.width / 2, s.listFx), y1 = scaleQ10(a.y + a.height / 2, s.listFy);
    int64_t x2 = scaleQ10(b.x + b.width / 2, s.listFx), y2 = scaleQ10(b.y + b.height / 2, s.listFy);
    // The eyes in the order that puts the face's normal down the way the roll says.
    if (-(y2 - y1) * down.x + (x2 - x1) * down.y < 0)
        std::swap(x1, x2), std::swap(y1, y2);
    placeDetectedRegion(x1, y1, x2, y2, region);
    return true;
}

bool placeFace(const FaceListEntry &entry, const FaceRegionScales &scales, FacePlace *place)
{
    place->bounded = false;
    place->fitted = fittedFaceRegion(entry, scales, &place->region);
    if (place->fitted)
        return true;
    if (!boxPlacedFaceRegion(entry, scales, &place->boxRegion))
        return false;
    place->bounded = eyePlacedFaceRegion(entry, scales, &place->region);
    if (!place->bounded)
        place->region = place->boxRegion;
    return true;
}

const FaceRegion &cheekFrameOf(const FacePlace &place)
{
    return place.bounded ? place.boxRegion : place.region;
}

int32_t facePlaceWeight(const FacePlace &place, int32_t x, int32_t y)
{
    const int32_t weight = faceRegionWeight(place.region, x, y);
    return place.bounded && weight ? std::min(weight, faceRegionWeight(place.boxRegion, x, y)) : weight;
}

int64_t faceRegionReach(const FaceRegion &region, int side, int64_t down)
{
    return reachAt(region, side, down);
}

int32_t faceRegionWeight(const FaceRegion &r, int32_t x, int32_t y)
{
    int64_t u = 0, v = 0;
    frameOf(r, x, y, &u, &v);
    const int64_t across = fadeBeyond(std::abs(u), reachAt(r, u < 0 ? 0 : 1, v), r.sideFade);
    const int64_t down = v < -r.top ? fadeBeyond(-r.top - v, 0, r.fade) : fadeBeyond(v - r.bottom, 0, r.fade);
    return int32_t(across * down / 255);
}

// ---- The mask -------------------------------------------------------------------------------

int keepWithinFaceRegions(EngineAllocator *allocator, const FaceListEntry *faces, uint32_t count,
                          const FaceRegionScales &scales, const MaskGrid &grid, EngineImage *mask)
{
    if (!faces || !imageValid(mask) || grid.step <= 0)
        return kResultOk;
    if (std::none_of(faces, faces + count, [](const FaceListEntry &e) { return e.inUse != 0; }))
        return kResultOk;
    const uint32_t slots = std::max(count, 1u);
    auto *places = static_cast<FacePlace *>(
        allocatorAlloc(allocator, uint32_t(sizeof(FacePlace) + sizeof(uint32_t)) * slots));
    if (!places)
        return kResultNoMemory;
    uint32_t placed = 0;
    for (uint32_t f = 0; f < count; ++f)
        if (faces[f].inUse && placeFace(faces[f], scales, &places[placed]))
            ++placed;
    // The places that weigh something, but not everything, over the block at hand.
    auto *mixed = reinterpret_cast<uint32_t *>(places + slots);
    for (int32_t by = 0; by < mask->height; by += kBlockSide)
        for (int32_t bx = 0; bx < mask->width; bx += kBlockSide) {
            const int32_t columns = std::min(kBlockSide, mask->width - bx);
            const int32_t rows = std::min(kBlockSide, mask->height - by);
            const int32_t x0 = grid.x0 + bx * grid.step, y0 = grid.y0 + by * grid.step;
            const int32_t x1 = x0 + (columns - 1) * grid.step, y1 = y0 + (rows - 1) * grid.step;
            uint32_t mixedCount = 0;
            bool full = false;
            for (uint32_t f = 0; f < placed && !full; ++f) {
                const BlockWeight weight = placeBlockWeight(places[f], x0, y0, x1, y1);
                full = weight == BlockWeight::Full;
                if (weight == BlockWeight::Mixed)
                    mixed[mixedCount++] = f;
            }
            if (full)
                continue;
            for (int32_t sy = by; sy < by + rows; ++sy) {
                uint8_t *row = mask->planes[0].pixels + size_t(sy) * mask->planes[0].stride;
                if (!mixedCount) {
                    std::fill(row + bx, row + bx + columns, uint8_t(0));
                    continue;
                }
                const int32_t py = grid.y0 + sy * grid.step;
                for (int32_t sx = bx; sx < bx + columns; ++sx) {
                    if (!row[sx])
                        continue;
                    const int32_t px = grid.x0 + sx * grid.step;
                    int32_t weight = 0;
                    for (uint32_t k = 0; k < mixedCount && weight < 255; ++k)
                        weight = std::max(weight, facePlaceWeight(places[mixed[k]], px, py));
                    row[sx] = uint8_t(row[sx] * weight / 255);
                }
            }
        }
    allocatorFree(allocator, places);
    return kResultOk;
}

bool faceRegionScalesOf(InnerEngine *inner, int32_t stageWidth, int32_t stageHeight, FaceRegionScales *scales)
{
    if (inner->runWidth <= 0 || inner->runHeight <= 0)
        return false;
    const RunStageTarget target = runStageTarget(inner);
    *scales = {int32_t(int64_t(stageWidth) * 1024 / inner->runWidth),
               int32_t(int64_t(stageHeight) * 1024 / inner->runHeight), target.fx, target.fy};
    return true;
}

int keepToTheFacesSkin(InnerEngine *inner, EngineAllocator *allocator, int32_t stageWidth, int32_t stageHeight,
                       const MaskGrid &grid, LipsInMask lips, EngineImage *mask)
{
    FaceRegionScales scales{};
    if (!faceRegionScalesOf(inner, stageWidth, stageHeight, &scales))
        return kResultOk;
    if (lips == LipsInMask::TakenOut)
        keepOffFittedLips(inner->faceList, inner->faceListCount, scales.pointFx, scales.pointFy, grid, mask);
    return keepWithinFaceRegions(allocator, inner->faceList, inner->faceListCount, scales, grid, mask);
}
