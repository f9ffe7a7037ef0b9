// Stage 0x40, face warp. The stage only sizes the grid and decides whether to warp at all: one
// circular item per qualifying face tells the mesh where the image may change, and the grid
// build deforms the nodes for every face of the run (face_narrowing.h) before the apply
// resamples the faces' anchor rectangles in place. Between the two the stage keeps the grid's
// shifts on the faces' skin as the pixels show it (keepShiftsOnTheSkin): the grid build fades
// them out inside the fitted outline, which on a strongly turned face can lie wide of the jaw.
//
// Sub-block: strength 1..255 (settings.warpStrength), read by the grid build.
#include "facesdk/effects/face_warp.h"

#include <algorithm>
#include <climits>

#include "facesdk/base/fixed_scale.h"
#include "facesdk/base/integer_math.h"
#include "facesdk/base/result_codes.h"
#include "facesdk/effects/skin_colour_weight.h"
#include "facesdk/effects/stage_target.h"
#include "facesdk/engine/beautify_run.h"
#include "facesdk/engine/face_narrowing.h"
#include "facesdk/engine/fixed_point.h"
#include "facesdk/engine/inner_engine.h"
#include "facesdk/engine/warp_anchor.h"
#include "facesdk/engine/warp_apply.h"
#include "facesdk/engine/warp_mesh.h"

namespace {

constexpr uint32_t kGridNodesMost = 50;
constexpr uint32_t kGridNodesLeast = 20;
constexpr uint32_t kGridNodesPerFace = 17;  // nodes across a face that spans the shorter side
constexpr int32_t kWarpModeBilinear = 1;
constexpr int32_t kWarpItemCircle = 3;
constexpr int32_t kWarpItemValueB = -45;

bool boxUsable(const EngineRect &box) { return box.width != 0 && box.height != 0; }

// The smallest side of the in-use faces, working coordinates; INT_MAX when none is in use.
uint32_t smallestFaceSide(const InnerEngine *inner)
{
    uint32_t smallest = INT_MAX;
    for (uint32_t k = 0; k < inner->faceListCount; ++k) {
        const FaceListEntry &entry = inner->faceList[k];
        if (entry.inUse)
            smallest = std::min(smallest, uint32_t(std::min(entry.face.box.width,
                                                            entry.face.box.height)));
    }
    return smallest;
}

int32_t squaredDistance(VXL_POINT a, VXL_POINT b)
{
    const int64_t dx = int64_t(a.x) - b.x, dy = int64_t(a.y) - b.y;
    return int32_t(uint32_t(dx * dx) + uint32_t(dy * dy));
}

// The circle over the face's anchor mapped onto its box in run image coordinates. True with the
// item filled; false when the face does not take part.
bool faceWarpItem(InnerEngine *inner, const FaceListEntry &entry, WarpItem *item)
{
    if (!faceHasFit(entry) || !boxUsable(entry.face.eye1Box) || !boxUsable(entry.face.eye2Box))
        return false;
    const FaceShapeRecord *record = findShapeRecord(inner, entry.face.id);
    if (!record || !record->warpReady)
        return false;

    FaceWork scaled = entry.face;
    scaleFaceRecord(entry.face, &scaled,
                    int32_t(uint32_t(inner->runImage.width) * 1024u / uint32_t(inner->workingWidth)),
                    int32_t(uint32_t(inner->runImage.height) * 1024u / uint32_t(inner->workingHeight)));

    WarpAnchor target{};
    target.boxWidth = scaled.box.width;
    target.boxHeight = scaled.box.height;
    target.centreX = scaled.box.x + scaled.box.width / 2;
    target.centreY = scaled.box.y + scaled.box.height / 2;
    const WarpAnchor anchor = readWarpAnchor(*record);
    mapWarpAnchor(&anchor, &target);

    int32_t largest = 0;
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j)
            largest = std::max(largest, squaredDistance(target.quad[i], target.quad[j]));

    *item = WarpItem{};
    item->type = kWarpItemCircle;
    item->centreX = target.centreX;
    item->centreY = target.centreY;
    item->radius = int32_t(isqrt32(uint32_t(largest)) / 2 + 1);
    item->valueB = kWarpItemValueB;
    return true;
}

// A pixel weighs as the face's skin from this skin colour weight (skin_colour_weight.h) up.
constexpr int32_t kSkinWeightLeast = 128;
// How far out a node looks for the face's skin, in the cell's reach along its shift: far enough
// to pass over a mouth, a beard's shadow or nostrils to the cheek beyond (made faces at 255
// kept 85 to 99 % of their mean shift on the lower face, the johns training photographs 99 % of
// their changed pixels; with 3 reaches 81 to 87 % and 90 %), the background beside a jaw moving
// no more than with 3.
constexpr int32_t kSkinLookReaches = 6;

// Where the grid's nodes rest: node (i, j) at ((j - 1) cell width, (i - 1) cell height).
int32_t restX(const WarpMesh &mesh, int32_t j)
{
    return (j - 1) * mesh.cellWidth;
}
int32_t restY(const WarpMesh &mesh, int32_t i)
{
    return (i - 1) * mesh.cellHeight;
}

// The outer ring of nodes carried on from the two lines inside it, as the grid build does.
void extendOuterRing(int32_t *plane, int32_t columns, int32_t rows)
{
    auto at = [&](int32_t row, int32_t column) -> int32_t & {
        return plane[int64_t(row) * columns + column];
    };
    for (int32_t j = 1; j <= columns - 2; ++j) {
        at(0, j) = 2 * at(1, j) - at(2, j);
        at(rows - 1, j) = 2 * at(rows - 2, j) - at(rows - 3, j);
    }
    for (int32_t i = 0; i < rows; ++i) {
        at(i, 0) = 2 * at(i, 1) - at(i, 2);
        at(i, columns - 1) = 2 * at(i, columns - 2) - at(i, columns - 3);
    }
}

// Whether the pixel counts as the face's skin for the warp: one off the picture does (nothing
// lies there that could bend).
bool skinForWarp(const PixelWeights &skin, int32_t width, int32_t height, int32_t x, int32_t y)
{
    if (x < 0 || y < 0 || x >= width || y >= height)
        return true;
    return pixelWeightAt(skin, x, y) >= kSkinWeightLeast;
}

// The share (1/1024) of its shift a moved node keeps by the face's own skin around it. The
// bilinear grid moves every pixel of the four cells about a node with it, so the node may move
// only where those cells hold nothing beyond the face. Lines along the shift (which points away
// from the face's middle, toward the outline) run out from the node and from beside it, as far
// to either side as the cells reach across the shift; on each the last skin pixel within
// kSkinLookReaches reaches of the cells along the shift is found (a mouth, nostrils or a mole on
// the way are passed over), and the nearest of those edges decides: nothing when it lies within
// one reach, so that no cell reaching past the skin moves, the whole share from one and a half.
int32_t skinShare(const PixelWeights &skin, int32_t width, int32_t height, int32_t x, int32_t y,
                  int64_t dx, int64_t dy, int32_t cellW, int32_t cellH)
{
    const int64_t length = int64_t(isqrt64(uint64_t(dx * dx + dy * dy)));
    if (length == 0)
        return 1024;
    // The unit along the shift and across it, 16.16.
    const int64_t ax = dx * 65536 / length, ay = dy * 65536 / length;
    const int32_t along = int32_t((cellW * std::abs(ax) + cellH * std::abs(ay)) >> 16) + 1;
    const int32_t across = int32_t((cellW * std::abs(ay) + cellH * std::abs(ax)) >> 16) + 1;
    const int32_t look = kSkinLookReaches * along;
    int32_t nearest = look;
    for (int32_t v = -across; v <= across && nearest > along; ++v) {
        const int64_t x0 = int64_t(x) * 65536 - v * ay + 32768;
        const int64_t y0 = int64_t(y) * 65536 + v * ax + 32768;
        int32_t edge = 0;  // one past the last skin pixel on the line
        for (int32_t t = look; t >= 0 && edge == 0; --t)
            if (skinForWarp(skin, width, height, int32_t((x0 + t * ax) >> 16),
                            int32_t((y0 + t * ay) >> 16)))
                edge = t + 1;
        nearest = std::min(nearest, edge);
    }
    return int32_t(std::clamp<int64_t>(int64_t(nearest - along) * 2048 / along, 0, 1024));
}

// Keeps the built grid's shifts on the face's skin as the pixels show it (skinShare): a fitted
// outline that lies wide of the face (a turned face's far jaw) would move the background beside
// it. The skin is the faces' own colour reached from their cheeks (faceSkinColourWeights); where
// no face's colour could be measured, the grid stays as built. 0, or -3 with the grid unchanged.
int keepShiftsOnTheSkin(InnerEngine *inner, WarpMesh *mesh, const EngineImage &image)
{
    const int32_t columns = mesh->columns, rows = mesh->rows;
    const int32_t cellW = mesh->cellWidth >> 8, cellH = mesh->cellHeight >> 8;
    const int32_t reach = kSkinLookReaches * (cellW + cellH) + 2;
    int32_t left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    for (int32_t i = 1; i < rows - 1; ++i)
        for (int32_t j = 1; j < columns - 1; ++j) {
            const int64_t n = int64_t(i) * columns + j;
            if (mesh->planeX[n] == restX(*mesh, j) && mesh->planeY[n] == restY(*mesh, i))
                continue;
            const int32_t x = restX(*mesh, j) >> 8, y = restY(*mesh, i) >> 8;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    if (left > right)
        return kResultOk;
    EngineRect rect;
    rect.x = std::max(left - reach, 0);
    rect.y = std::max(top - reach, 0);
    rect.width = std::min(right + reach + 1, image.width) - rect.x;
    rect.height = std::min(bottom + reach + 1, image.height) - rect.y;
    PixelWeights skin{};
    const int result = faceSkinColourWeights(inner, inner->allocator, image, inner->faceList,
                                             inner->faceListCount, rect, &skin);
    if (result != kResultOk)
        return result;
    if (!skin.image.planes[0].pixels)
        return kResultOk;
    for (int32_t i = 1; i < rows - 1; ++i)
        for (int32_t j = 1; j < columns - 1; ++j) {
            const int64_t n = int64_t(i) * columns + j;
            const int64_t dx = mesh->planeX[n] - restX(*mesh, j);
            const int64_t dy = mesh->planeY[n] - restY(*mesh, i);
            if (dx == 0 && dy == 0)
                continue;
            const int32_t share = skinShare(skin, image.width, image.height, restX(*mesh, j) >> 8,
                                            restY(*mesh, i) >> 8, dx, dy, cellW, cellH);
            mesh->planeX[n] = restX(*mesh, j) + int32_t(roundShift(dx * share, 10));
            mesh->planeY[n] = restY(*mesh, i) + int32_t(roundShift(dy * share, 10));
        }
    extendOuterRing(mesh->planeX, columns, rows);
    extendOuterRing(mesh->planeY, columns, rows);
    imageRelease(inner->allocator, &skin.image);
    return kResultOk;
}

} // namespace

uint32_t warpGridNodes(uint32_t smallestSide, uint32_t workingWidth, uint32_t workingHeight)
{
    if (smallestSide == 0)
        return kGridNodesMost;
    const uint32_t nodes = kGridNodesPerFace * std::min(workingWidth, workingHeight) / smallestSide;
    return std::min(kGridNodesMost, std::max(kGridNodesLeast, nodes));
}

WarpMeshConfig faceWarpMeshConfig(uint32_t nodes, int32_t width, int32_t height)
{
    WarpMeshConfig config{};
    config.width = width;
    config.height = height;
    config.mode = kWarpModeBilinear;
    if (uint32_t(width) > uint32_t(height)) {
        config.columns = int32_t(nodes);
        config.rows = int32_t(uint32_t(height) * nodes / uint32_t(width));
    } else {
        config.rows = int32_t(nodes);
        config.columns = int32_t(uint32_t(width) * nodes / uint32_t(height));
    }
    // A long, narrow picture still gets the few lines a mesh needs across its short side.
    config.columns = std::max(config.columns, kWarpGridMinimumLines);
    config.rows = std::max(config.rows, kWarpGridMinimumLines);
    return config;
}

int applyFaceWarp(InnerEngine *inner, FaceWork *, int32_t)
{
    if (!inner->faceList || inner->faceListCount == 0 || inner->workingWidth <= 0 ||
        inner->workingHeight <= 0)
        return kResultNothingToDo;

    const uint32_t nodes = warpGridNodes(smallestFaceSide(inner), uint32_t(inner->workingWidth),
                                         uint32_t(inner->workingHeight));
    EngineImage *image = &inner->runImage;
    if (image->width <= 0 || image->height <= 0)
        return kResultNothingToDo;
    // Without a face that takes part there is nothing to warp, whatever mesh the picture would
    // get.
    bool anyFace = false;
    for (uint32_t k = 0; k < inner->faceListCount && !anyFace; ++k) {
        WarpItem item;
        anyFace = faceWarpItem(inner, inner->faceList[k], &item);
    }
    if (!anyFace)
        return kResultNothingToDo;
    const WarpMeshConfig config = faceWarpMeshConfig(nodes, image->width, image->height);
    WarpMesh *mesh = nullptr;
    if (warpMeshCreate(inner->allocator, &config, &mesh) != kResultOk)
        return kResultFailed;

    bool added = false;
    for (uint32_t k = 0; k < inner->faceListCount; ++k) {
        WarpItem item;
        if (faceWarpItem(inner, inner->faceList[k], &item) &&
            warpMeshAddItem(mesh, &item, nullptr) == kResultOk)
            added = true;
    }
    if (!added) {
        warpMeshDestroy(mesh);
        return kResultNothingToDo;
    }
    // The grid is built here, before the apply, so that its shifts can be kept on the skin; the
    // apply then uses it as it is. A picture whose skin cannot be weighed is not warped.
    if (!warpMeshEnsureGrid(inner, mesh, image->width, image->height) ||
        keepShiftsOnTheSkin(inner, mesh, *image) != kResultOk) {
        warpMeshDestroy(mesh);
        return kResultNothingToDo;
    }
    const int applied = warpMeshApply(inner, mesh, image, image, 0, 0);
    warpMeshDestroy(mesh);
    return applied == kResultOk ? kResultOk : kResultNothingToDo;
}
