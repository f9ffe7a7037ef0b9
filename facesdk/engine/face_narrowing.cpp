// Face narrowing on the warp grid: the per-run pass over the faces, the per-face deformation,
// and its tables.
#include "facesdk/engine/face_narrowing.h"

#include <algorithm>
#include <cstdlib>

#include "facesdk/base/fixed_scale.h"
#include "facesdk/base/integer_math.h"
#include "facesdk/base/result_codes.h"
#include "facesdk/base/trigonometry.h"
#include "facesdk/engine/beautify_run.h"
#include "facesdk/engine/fixed_point.h"
#include "facesdk/engine/inner_engine.h"
#include "facesdk/engine/polygon.h"

namespace {

constexpr int32_t kSideKnots[17] = {0,   102, 184, 256, 358, 512, 666, 799, 881,
                                    973, 1024, 942, 870, 758, 481, 256, 0};
constexpr int32_t kVerticalKnots[16] = {0,   61,  123, 184, 246, 358,  492,  645,
                                        768, 840, 891, 942, 983, 1004, 1014, 1024};
constexpr int32_t kWeightEntries = 256;
// The vertical weight peaks at 682/1024 of the affected height.
constexpr int32_t kWeightPeak = 682;

// A value in 1/256 pixel rounded to the nearest whole pixel.
int32_t nearestPixel(int32_t v) { return roundShift(v, 8); }

// g / 2^20 pixels in 1/256 pixel: the low 10 bits dropped, then the next 2 rounded away
// (halves away from zero). Whole pixels, as the shifts were, left a weak narrowing at nothing
// (every shift under half a pixel) and stepped a strong one.
int32_t shiftOf(int64_t g)
{
    return int32_t(roundShift(g >> 10, 2));
}

// The share (1/1024) of its shift a node at (x, y) takes by where it stands against the face's
// fitted outline: none outside it or within a cell's diagonal inside it, so that no cell that
// reaches past the outline moves, rising to the whole shift a second diagonal further in.
int32_t outlineShare(const VXL_POINT *outline, int32_t x, int32_t y, int64_t diagonal)
{
    if (diagonal <= 0 || !insidePolygon(outline, kOutlinePoints, x, y))
        return 0;
    const int64_t inside = int64_t(isqrt64(uint64_t(squaredDistanceToPolyline(outline, kOutlinePoints, x, y))));
    return int32_t(std::clamp<int64_t>((inside - diagonal) * 1024 / diagonal, 0, 1024));
}

// Whether the outline encloses anything: a fit without one (its points unset) narrows nothing.
bool outlineUsable(const VXL_POINT *points, int32_t pointCount)
{
    if (!points || pointCount < kOutlineFirst + kOutlinePoints)
        return false;
    int64_t twiceArea = 0;
    for (int i = 0, j = kOutlinePoints - 1; i < kOutlinePoints; j = i++) {
        const VXL_POINT &a = points[kOutlineFirst + j], &b = points[kOutlineFirst + i];
        twiceArea += int64_t(a.x) * b.y - int64_t(b.x) * a.y;
    }
    return twiceArea != 0;
}

// (u, v) relative to (cx, cy), turned by the 16.16 sine and cosine.
VXL_POINT turnAbout(int32_t cx, int32_t cy, int32_t u, int32_t v, int32_t s, int32_t c)
{
    return {cx + roundQ16(u * c - v * s), cy + roundQ16(v * c + u * s)};
}

}  // namespace

int pointInQuad(VXL_POINT p, const VXL_POINT quad[4])
{
    for (int k = 0; k < 4; ++k) {
        const VXL_POINT &a = quad[k], &b = quad[(k + 1) & 3];
        if ((b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x) <= 0)
            return 0;
    }
    return 1;
}

int32_t *warpSideProfile(InnerEngine *inner, int32_t n, int32_t amplitude)
{
    if (n < 1 || n > (1 << 20))
        return nullptr;
    auto *table = static_cast<int32_t *>(allocatorAlloc(inner->allocator, uint32_t(n) * 4));
    if (!table)
        return nullptr;
    const int64_t capped = std::min<int64_t>(amplitude, int64_t(n) * 1024 / 3);
    int32_t knots[17];
    for (int k = 0; k < 17; ++k)
        knots[k] = int32_t((kSideKnots[k] * capped) >> 10);
    const int64_t step = 16384 / int64_t(n);
    for (int32_t j = 0; j < n; ++j) {
        const int64_t at = j * step;
        const int64_t q = at >> 10, fraction = at & 1023;
        table[j] = knots[q] + int32_t((fraction * (knots[q + 1] - knots[q])) >> 10);
    }
    return table;
}

int32_t *warpVerticalWeights(InnerEngine *inner)
{
    auto *table = static_cast<int32_t *>(allocatorAlloc(inner->allocator, kWeightEntries * 4));
    if (!table)
        return nullptr;
    for (int32_t i = 0; i < kWeightEntries; ++i) {
        const int32_t e = 60 * i, q = e >> 10;
        table[i] = kVerticalKnots[q] + (((e & 1023) * (kVerticalKnots[q + 1] - kVerticalKnots[q])) >> 10);
    }
    return table;
}

void mapWarpAnchor(const WarpAnchor *anchor, WarpAnchor *target)
{
    if (anchor->boxWidth == 0 || anchor->boxHeight == 0) {
        target->warpReady = 0;
        target->built = anchor->built;
        return;
    }
    // The factors are ratios of two stored sizes: the products are formed in 64 bits and held
    // to the face coordinate limit.
    const int64_t fx = int64_t(target->boxWidth) * 1024 / anchor->boxWidth;
    const int64_t fy = int64_t(target->boxHeight) * 1024 / anchor->boxHeight;
    target->leftExtent = scaleFaceCoordinateQ10(anchor->leftExtent, fx);
    // The right extent scales with the height factor, as the anchors in stored blobs expect.
    target->rightExtent = scaleFaceCoordinateQ10(anchor->rightExtent, fy);
    for (int k = 0; k < 4; ++k) {
        target->quad[k].x = std::clamp(target->centreX + scaleFaceCoordinateQ10(int64_t(anchor->quad[k].x) - anchor->centreX, fx),
                                       -kFaceCoordinateLimit, kFaceCoordinateLimit);
        target->quad[k].y = std::clamp(target->centreY + scaleFaceCoordinateQ10(int64_t(anchor->quad[k].y) - anchor->centreY, fy),
                                       -kFaceCoordinateLimit, kFaceCoordinateLimit);
    }
    target->warpReady = anchor->warpReady;
    target->built = anchor->built;
}

namespace {

// The face's upright frame: the picture turned about the face box's centre by the eyes' angle.
struct NarrowingFrame {
    int32_t cx, cy;                 // the face box's centre
    int32_t angle;                  // the eyes' angle
    int32_t s, c;                   // fixed sine and cosine turning the picture upright
    int32_t eyeLine;                // the first eye's upright y: nothing above it moves
    int32_t midX;                   // the upright x midway between the eyes
    int32_t distance;               // the eye distance
    int32_t leftCount, rightCount;  // the columns left and right of midX that move, midX's own included
};

NarrowingFrame narrowingFrameOf(const FaceWork &face, int32_t leftExtent, int32_t rightExtent)
{
    NarrowingFrame f{};
    const EngineRect &box = face.box;
    f.angle = face.roll;
    rectCentreAngle(face.eye1Box, face.eye2Box, face.roll, &f.angle, nullptr);
    f.cx = box.x + box.width / 2, f.cy = box.y + box.height / 2;
    const int32_t k = turnIndex5(f.angle);
    f.s = sineTable5Fixed[k], f.c = cosineTable5Fixed[k];

    // Eye centres in the upright frame.
    auto uprightCentre = [&](const EngineRect &eye) {
        return turnAbout(f.cx, f.cy, eye.x + eye.width / 2 - f.cx, eye.y + eye.height / 2 - f.cy, f.s, f.c);
    };
    const VXL_POINT eye1 = uprightCentre(face.eye1Box), eye2 = uprightCentre(face.eye2Box);
    f.eyeLine = eye1.y;
    f.midX = (eye1.x + eye2.x) / 2;
    const int32_t ex = eye2.x - eye1.x, ey = eye2.y - eye1.y;
    // The squared distance is summed in 32 bits; a sum that wraps negative counts as 0.
    const int32_t squared = int32_t(uint32_t(ex) * uint32_t(ex) + uint32_t(ey) * uint32_t(ey));
    f.distance = int32_t(isqrt64(uint64_t(std::max(squared, 0))));

    const int32_t reach = 3 * f.distance / 4;
    const int32_t leftEdge = std::max(2, std::min(f.midX - reach, f.midX + leftExtent));
    f.leftCount = f.midX - leftEdge + 1;
    const int32_t rightEdge = std::max(2, f.midX + std::max(reach, rightExtent));
    f.rightCount = rightEdge - f.midX + 1;
    return f;
}

// Each side's shift by column from the eyes' midpoint (null for a side of no columns) with its
// scale, and the shift's weights down the face.
struct NarrowingProfiles {
    int32_t *left = nullptr, *right = nullptr, *weights = nullptr;
    int32_t leftScale = 1024, rightScale = 1024;
};

void freeNarrowingProfiles(InnerEngine *inner, NarrowingProfiles *p)
{
    allocatorFree(inner->allocator, p->left);
    allocatorFree(inner->allocator, p->right);
    allocatorFree(inner->allocator, p->weights);
}

// The profiles for a frame and a largest shift; false, with nothing held, when memory ran out.
bool makeNarrowingProfiles(InnerEngine *inner, const NarrowingFrame &f, int32_t amplitude, NarrowingProfiles *p)
{
    // A side of no columns (an eye midpoint at the image's left edge) shifts nothing.
    p->left = f.leftCount > 0 ? warpSideProfile(inner, f.leftCount, amplitude) : nullptr;
    p->right = f.rightCount > 0 ? warpSideProfile(inner, f.rightCount, amplitude) : nullptr;
    p->weights = warpVerticalWeights(inner);
    if ((f.leftCount > 0 && !p->left) || (f.rightCount > 0 && !p->right) || !p->weights) {
        freeNarrowingProfiles(inner, p);
        return false;
    }
    // The side with fewer columns is scaled down by the ratio of the counts.
    if (f.leftCount > 0 && f.rightCount > 0) {
        p->leftScale = f.leftCount * 1024 / f.rightCount;
        if (p->leftScale > 1024) {
            p->leftScale = 1024;
            p->rightScale = f.rightCount * 1024 / f.leftCount;
        }
    }
    return true;
}

// The grid of nodes (columns x rows, planeX and planeY in 1/256 pixel) and the quad whose nodes
// may move.
struct NarrowingGrid {
    int32_t *planeX, *planeY;
    int32_t columns, rows;
    const VXL_POINT *quad;
};

// Moves the grid's nodes below the eye line and inside the quad towards the eyes' midpoint,
// each by its side's profile at its column, weighted down the face and by its share inside the
// outline (within `diagonal` of it).
void narrowGridNodes(const InnerEngine &inner, const NarrowingFrame &f, const NarrowingProfiles &p,
                     const VXL_POINT *outline, int64_t diagonal, const NarrowingGrid &grid)
{
    const int32_t width = inner.imageWidth, height = inner.imageHeight;
    const int32_t affectedHeight = 5 * f.distance / 2;
    const int32_t kBack = angleIndex5(f.angle);
    const int32_t sBack = sineTable5Fixed[kBack], cBack = cosineTable5Fixed[kBack];
    const int64_t nodes = int64_t(grid.columns) * grid.rows;
    for (int64_t n = 0; n < nodes; ++n) {
        const int32_t px = nearestPixel(grid.planeX[n]), py = nearestPixel(grid.planeY[n]);
        if (px < 0 || py < 0 || px >= width || py >= height || !pointInQuad({px, py}, grid.quad))
            continue;
        VXL_POINT u = turnAbout(f.cx, f.cy, px - f.cx, py - f.cy, f.s, f.c);
        if (u.y <= f.eyeLine)
            continue;
        const int32_t t = (u.y - f.eyeLine) * 1024 / affectedHeight;
        int32_t w = t < kWeightPeak ? t * 1024 / kWeightPeak : (1024 - t) * 1024 / (1024 - kWeightPeak);
        w = std::clamp(w, 0, 1024);
        const int32_t index = roundShiftHalfUp(w * 255, 10);
        const int32_t e = u.x - f.midX;
        const int64_t share = outlineShare(outline, px, py, diagonal);
        int32_t shift = 0;  // 1/256 pixel along the upright frame's x
        if (e < 0 && -e < f.leftCount)
            shift = -shiftOf(((int64_t(p.left[-e]) * p.leftScale) >> 10) * p.weights[index] * share >> 10);
        else if (e > 0 && e < f.rightCount)
            shift = shiftOf(((int64_t(p.right[e]) * p.rightScale) >> 10) * p.weights[index] * share >> 10);
        // A node that does not move keeps its position to the 1/256 pixel: rewritten to its
        // nearest whole pixel, every node of the quad moved by up to half a pixel, and edges
        // beside the face shifted with it. A moving node moves by its shift turned back.
        if (shift == 0)
            continue;
        grid.planeX[n] += int32_t(roundShift(int64_t(shift) * cBack, 16));
        grid.planeY[n] += int32_t(roundShift(int64_t(shift) * sBack, 16));
    }
}

}  // namespace

int narrowFaceOnGrid(InnerEngine *inner, const FaceWork *face, int32_t *planeX, int32_t *planeY,
                     int32_t columns, int32_t rows, int32_t leftExtent, int32_t rightExtent,
                     const VXL_POINT quad[4])
{
    const int32_t width = inner->imageWidth, height = inner->imageHeight;
    if (!faceRegionValid(&face->box, &face->eye1Box, &face->eye2Box, width, height) ||
        face->eye1Box.width == 0 || face->eye1Box.height == 0 ||
        !outlineUsable(face->points, face->pointCount))
        return kResultNothingToDo;
    // A grid cell's diagonal: the bilinear grid moves every pixel of a cell by its corners.
    const int64_t cellX = int64_t(width - 1) / std::max(columns - 3, 1), cellY = int64_t(height - 1) / std::max(rows - 3, 1);
    const int64_t diagonal = int64_t(isqrt64(uint64_t(cellX * cellX + cellY * cellY))) + 1;
    const NarrowingFrame frame = narrowingFrameOf(*face, leftExtent, rightExtent);

    const int32_t strength = inner->settings.warpStrength;
    const int32_t amplitude = int32_t(uint32_t((frame.distance * 2560 / 16) * strength) >> 8);
    // The rows this face may move content by: its largest shift times the turn's |sine|. The
    // margin is the largest over the faces, whatever their order.
    const int32_t shiftRows = roundShiftHalfUp(amplitude, 10);
    inner->warpMargin =
        std::max(inner->warpMargin, (shiftRows * std::abs(sineTable5[turnIndex5(frame.angle)]) / 100) & ~1);
    if (frame.distance == 0)
        return kResultNothingToDo;  // no eye distance: no affected height to divide by

    NarrowingProfiles profiles;
    if (!makeNarrowingProfiles(inner, frame, amplitude, &profiles))
        return kResultNoMemory;
    narrowGridNodes(*inner, frame, profiles, face->points + kOutlineFirst, diagonal,
                    NarrowingGrid{planeX, planeY, columns, rows, quad});
    freeNarrowingProfiles(inner, &profiles);
    return kResultOk;
}

void deformGridForFaces(InnerEngine *inner, int32_t *planeX, int32_t *planeY, int32_t columns,
                        int32_t rows)
{
    inner->warpMargin = 0;
    if (!inner->faceList || inner->workingWidth <= 0 || inner->workingHeight <= 0)
        return;
    const int32_t fx = int32_t(uint32_t(inner->imageWidth) * 1024u / uint32_t(inner->workingWidth));
    const int32_t fy = int32_t(uint32_t(inner->imageHeight) * 1024u / uint32_t(inner->workingHeight));
    for (uint32_t i = 0; i < inner->faceListCount; ++i) {
        const FaceListEntry &entry = inner->faceList[i];
        if (!faceHasFit(entry))
            continue;
        FaceWork face{};
        scaleFaceRecord(entry.face, &face, fx, fy);
        const FaceShapeRecord *record = findShapeRecord(inner, face.id);
        if (!record || record->warpReady != 1)
            continue;
        const WarpAnchor anchor = readWarpAnchor(*record);
        WarpAnchor mapped{};
        mapped.boxWidth = face.box.width;
        mapped.boxHeight = face.box.height;
        mapped.centreX = face.box.x + face.box.width / 2;
        mapped.centreY = face.box.y + face.box.height / 2;
        mapWarpAnchor(&anchor, &mapped);
        if (mapped.warpReady != 1)
            continue;
        const int result = narrowFaceOnGrid(inner, &face, planeX, planeY, columns, rows,
                                            mapped.leftExtent, mapped.rightExtent, mapped.quad);
        if (result != kResultOk && result != kResultNothingToDo)
            return;
    }
}
