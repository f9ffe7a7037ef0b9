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
#include "facesdk/effects/skin_reach.h"
#include "facesdk/effects/skin_face_regions.h"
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

// Whether the pixel counts as the face's skin for the warp (it must lie on the picture).
bool skinForWarp(const PixelWeights &skin, int32_t x, int32_t y)
{
    return pixelWeightAt(skin, x, y) >= kSkinWeightLeast;
}

// The lines a moved node looks along for the face's skin (see skinShare): the unit along its
// shift and across it (16.16), the cells' reach along the shift (`along`) and across it, and
// how far out the lines run (`look`). Line v (-across..across) steps t (0..look) out from the
// node.
struct SkinLook {
    int64_t ax, ay;
    int32_t along, across, look;
};

// The look of a node shifted by (dx, dy), not both 0, in cells of cellW x cellH pixels.
SkinLook skinLookOf(int64_t dx, int64_t dy, int32_t cellW, int32_t cellH)
{
    const int64_t length = std::max<int64_t>(1, int64_t(isqrt64(uint64_t(dx * dx + dy * dy))));
    SkinLook look{};
    look.ax = dx * 65536 / length;
    look.ay = dy * 65536 / length;
    look.along = int32_t((cellW * std::abs(look.ax) + cellH * std::abs(look.ay)) >> 16) + 1;
    look.across = int32_t((cellW * std::abs(look.ay) + cellH * std::abs(look.ax)) >> 16) + 1;
    look.look = kSkinLookReaches * look.along;
    return look;
}

// The pixel that step t of line v from node (x, y) reads.
int32_t lookX(const SkinLook &look, int32_t x, int32_t v, int32_t t)
{
    return int32_t((int64_t(x) * 65536 - v * look.ay + 32768 + t * look.ax) >> 16);
}
int32_t lookY(const SkinLook &look, int32_t y, int32_t v, int32_t t)
{
    return int32_t((int64_t(y) * 65536 + v * look.ax + 32768 + t * look.ay) >> 16);
}

// The smallest rectangle that holds every pixel the lines of node (x, y) read: the lines are
// straight, so their ends (the four corners of the band they cover) bound them.
EngineRect lookRect(const SkinLook &look, int32_t x, int32_t y)
{
    int32_t left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    for (const int32_t v : {-look.across, look.across})
        for (const int32_t t : {0, look.look}) {
            left = std::min(left, lookX(look, x, v, t));
            right = std::max(right, lookX(look, x, v, t));
            top = std::min(top, lookY(look, y, v, t));
            bottom = std::max(bottom, lookY(look, y, v, t));
        }
    return EngineRect{left, top, right - left + 1, bottom - top + 1};
}

// The share (1/1024) of its shift a moved node keeps by the face's own skin around it. The
// bilinear grid moves every pixel of the four cells about a node with it, so the node may move
// only where those cells hold nothing beyond the face. Lines along the shift (which points away
// from the face's middle, toward the outline) run out from the node and from beside it, as far
// to either side as the cells reach across the shift; on each the last skin pixel within
// kSkinLookReaches reaches of the cells along the shift is found (a mouth, nostrils or a mole on
// the way are passed over), and the nearest of those edges decides: nothing when it lies within
// one reach, so that no cell reaching past the skin moves, the whole share from one and a half.
// A line's pixels off the picture count as skin where nothing on the picture could bend (before
// the line comes onto it) and where the skin runs off the picture's edge (past the line's last
// pixel on the picture, when that is skin) if `offIsSkin`; past background, the edge of the
// picture is no more skin than the background before it. `skin` must weigh every pixel of the
// picture within lookRect(look, x, y).
int32_t skinShare(const PixelWeights &skin, int32_t width, int32_t height, int32_t x, int32_t y,
                  const SkinLook &look, bool offIsSkin)
{
    const int32_t along = look.along;
    int32_t nearest = look.look;
    for (int32_t v = -look.across; v <= look.across && nearest > along; ++v) {
        int32_t edge = 0;        // one past the last skin pixel on the line
        bool onPicture = false;  // a pixel on the picture was met, from the far end in
        for (int32_t t = look.look; t >= 0 && edge == 0; --t) {
            const int32_t px = lookX(look, x, v, t), py = lookY(look, y, v, t);
            if (px < 0 || py < 0 || px >= width || py >= height) {
                if (onPicture && offIsSkin)
                    edge = t + 1;
                continue;
            }
            const bool lastOnPicture = !onPicture;
            onPicture = true;
            if (skinForWarp(skin, px, py))
                edge = lastOnPicture && offIsSkin ? look.look + 1 : t + 1;
        }
        if (!onPicture && offIsSkin)
            edge = look.look + 1;
        nearest = std::min(nearest, edge);
    }
    return int32_t(std::clamp<int64_t>(int64_t(nearest - along) * 2048 / along, 0, 1024));
}

bool holds(const EngineRect &r, int32_t x, int32_t y)
{
    return x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height;
}

int64_t area(const EngineRect &r)
{
    return int64_t(r.width) * r.height;
}

// The smallest rectangle that holds both.
EngineRect rectUnion(const EngineRect &a, const EngineRect &b)
{
    const int32_t left = std::min(a.x, b.x), top = std::min(a.y, b.y);
    return EngineRect{left, top, std::max(a.x + a.width, b.x + b.width) - left,
                      std::max(a.y + a.height, b.y + b.height) - top};
}

// The part of the rectangle on a picture of width x height; empty (no width) when none is.
EngineRect onThePicture(const EngineRect &r, int32_t width, int32_t height)
{
    const int32_t left = std::max(r.x, 0), top = std::max(r.y, 0);
    const int32_t right = std::min(r.x + r.width, width), bottom = std::min(r.y + r.height, height);
    if (right <= left || bottom <= top)
        return EngineRect{0, 0, 0, 0};
    return EngineRect{left, top, right - left, bottom - top};
}

// A rectangle that holds a face's region with its fades, picture pixels: the skin weights work
// a face's reach over as much of it as the weighed rectangle holds (faceRegionPixelBounds, two
// pixels wider to each side so as to hold it whatever the rounding).
EngineRect regionRect(const FaceRegion &r)
{
    const EngineRect b = faceRegionPixelBounds(r);
    return EngineRect{b.x - 2, b.y - 2, b.width + 4, b.height + 4};
}

// A moved node of the grid: its row and column, where it rests (pixels), its shift (the grid's
// units), the lines it looks along, the pixels of the picture they read and the share of the
// shift it keeps.
struct MovedNode {
    int32_t i, j;
    int32_t x, y;
    int64_t dx, dy;
    SkinLook look;
    EngineRect reads;
    int64_t patch;  // the patch it is judged on; -1 for none
    int32_t share;
};

// Whether a node at (x, y) whose cells reach `reach` pixels about it reaches below the mouth of
// the fitted face whose eyes are nearest it (down that face, square to its eye line): where the
// jaw narrows to the chin and skin beside it may be the neck or a shoulder.
bool reachesBelowTheMouth(const InnerEngine *inner, int32_t x, int32_t y, int32_t reach)
{
    int64_t nearest = INT64_MAX;
    bool below = false;
    for (uint32_t f = 0; f < inner->faceListCount; ++f) {
        const FaceListEntry &entry = inner->faceList[f];
        if (!faceHasFit(entry) || entry.face.pointCount < kOuterLipFirst + kOuterLipPoints)
            continue;
        const VXL_POINT *p = entry.face.points;
        const VXL_POINT e1 = fittedEyeCentre(p, kFirstEyePoints);
        const VXL_POINT e2 = fittedEyeCentre(p, kSecondEyePoints);
        const int64_t cx = (int64_t(e1.x) + e2.x) / 2, cy = (int64_t(e1.y) + e2.y) / 2;
        const int64_t distance = (x - cx) * (x - cx) + (y - cy) * (y - cy);
        if (distance >= nearest)
            continue;
        nearest = distance;
        int64_t mx = 0, my = 0;
        for (int k = kOuterLipFirst; k < kOuterLipFirst + kOuterLipPoints; ++k)
            mx += p[k].x, my += p[k].y;
        mx /= kOuterLipPoints, my /= kOuterLipPoints;
        // Down the face: the eye line turned a quarter turn clockwise.
        const int64_t downX = -(int64_t(e2.y) - e1.y), downY = int64_t(e2.x) - e1.x;
        const int64_t length =
            std::max<int64_t>(1, int64_t(isqrt64(uint64_t(downX * downX + downY * downY))));
        below = (x - mx) * downX + (y - my) * downY > -int64_t(reach) * length;
    }
    return below;
}

// Keeps the built grid's shifts on the face's skin as the pixels show it (skinShare): a fitted
// outline that lies wide of the face (a turned face's far jaw) would move the background beside
// it. The skin is the faces' own colour reached from their cheeks (faceSkinColourWeights); where
// no face's colour could be measured, the grid stays as built. A node whose cells reach below
// its face's mouth takes skin that runs off the picture as ending at the edge (a close crop's
// neck joined to the jaw moved with it). 0, or -3 with the grid unchanged.
//
// The skin is weighed only where the nodes look, patch by patch, so that the check costs about
// as much as the faces are large: on a group photograph one rectangle about all the moved nodes
// would take in the whole picture, the background between the faces included. A node's patch
// holds the pixels its lines read and the whole region of the faces it rests in: a face's reach
// (skin_reach.h) is worked over as much of its region as the weighed rectangle holds, so a
// region cut short would reach differently. Only where a node's lines run on into a neighbour's
// region that its patch cuts can a pixel weigh a little otherwise than with the whole picture
// weighed (none did on the group photographs looked at).
int keepShiftsOnTheSkin(InnerEngine *inner, WarpMesh *mesh, const EngineImage &image)
{
    const int32_t columns = mesh->columns, rows = mesh->rows;
    const int32_t cellW = mesh->cellWidth >> 8, cellH = mesh->cellHeight >> 8;
    int64_t movedCount = 0;
    for (int32_t i = 1; i < rows - 1; ++i)
        for (int32_t j = 1; j < columns - 1; ++j) {
            const int64_t n = int64_t(i) * columns + j;
            if (mesh->planeX[n] != restX(*mesh, j) || mesh->planeY[n] != restY(*mesh, i))
                ++movedCount;
        }
    if (movedCount == 0)
        return kResultOk;

    // The faces' regions, the nodes and their patches (at most one a node).
    const uint32_t faceCount = inner->faceListCount;
    auto *regions = static_cast<EngineRect *>(allocatorAllocRecords(
        inner->allocator, std::max<int64_t>(faceCount, 1), sizeof(EngineRect)));
    auto *nodes = static_cast<MovedNode *>(
        allocatorAllocRecords(inner->allocator, movedCount, sizeof(MovedNode)));
    auto *patches = static_cast<EngineRect *>(
        allocatorAllocRecords(inner->allocator, movedCount, sizeof(EngineRect)));
    const auto release = [&] {
        for (void *block : {static_cast<void *>(regions), static_cast<void *>(nodes), static_cast<void *>(patches)})
            if (block)
                allocatorFree(inner->allocator, block);
    };
    if (!regions || !nodes || !patches) {
        release();
        return kResultNoMemory;
    }

    // Where each face's region lies on the picture (none for a face that cannot be placed).
    uint32_t regionCount = 0;
    FaceRegionScales scales{};
    if (inner->faceList && faceRegionScalesOf(inner, image.width, image.height, &scales))
        for (uint32_t f = 0; f < faceCount; ++f) {
            FacePlace place{};
            if (inner->faceList[f].inUse && placeFace(inner->faceList[f], scales, &place))
                regions[regionCount++] =
                    onThePicture(regionRect(place.region), image.width, image.height);
        }

    // Each moved node's patch: the pixels it reads and the regions it rests in. A node's patch
    // joins one already made where the rectangle about both is no larger than the two (the
    // nodes about one face, as a rule): on a group photograph one rectangle about all would
    // take in the background between the faces, while patches that overlap a little only weigh
    // their overlap twice.
    int64_t count = 0, patchCount = 0;
    for (int32_t i = 1; i < rows - 1; ++i)
        for (int32_t j = 1; j < columns - 1; ++j) {
            const int64_t n = int64_t(i) * columns + j;
            const int64_t dx = mesh->planeX[n] - restX(*mesh, j);
            const int64_t dy = mesh->planeY[n] - restY(*mesh, i);
            if (dx == 0 && dy == 0)
                continue;
            MovedNode &node = nodes[count++];
            node = MovedNode{i, j, restX(*mesh, j) >> 8, restY(*mesh, i) >> 8, dx, dy,
                             skinLookOf(dx, dy, cellW, cellH), EngineRect{}, -1, 1024};
            node.reads = onThePicture(lookRect(node.look, node.x, node.y), image.width,
                                      image.height);
            if (node.reads.width == 0)
                continue;  // it reads only off the picture, where all counts as skin
            EngineRect patch = node.reads;
            for (uint32_t f = 0; f < regionCount; ++f)
                if (regions[f].width != 0 && holds(regions[f], node.x, node.y))
                    patch = rectUnion(patch, regions[f]);
            node.patch = patchCount++;
            for (int64_t p = 0; p < node.patch; ++p) {
                const EngineRect joined = rectUnion(patch, patches[p]);
                if (patches[p].width == 0 || area(joined) > area(patch) + area(patches[p]))
                    continue;
                // Patch p joins this one: its nodes move over, and the larger patch may now
                // join one passed over before.
                patch = joined;
                patches[p].width = 0;
                for (int64_t k = 0; k < count; ++k)
                    if (nodes[k].patch == p)
                        nodes[k].patch = node.patch;
                p = -1;
            }
            patches[node.patch] = patch;
        }

    // Each patch's skin, and the shares of the nodes that read in it.
    int result = kResultOk;
    bool weighed = true;
    for (int64_t p = 0; p < patchCount && result == kResultOk && weighed; ++p) {
        if (patches[p].width == 0)
            continue;  // joined into another
        PixelWeights skin{};
        result = faceSkinColourWeights(inner, inner->allocator, image, inner->faceList,
                                       inner->faceListCount, patches[p], &skin);
        weighed = skin.image.planes[0].pixels != nullptr;
        for (int64_t k = 0; k < count && result == kResultOk && weighed; ++k) {
            MovedNode &node = nodes[k];
            if (node.patch == p)
                node.share =
                    skinShare(skin, image.width, image.height, node.x, node.y, node.look,
                              !reachesBelowTheMouth(inner, node.x, node.y, node.look.across));
        }
        imageRelease(inner->allocator, &skin.image);
    }
    // Without a face whose colour could be measured (no patch is weighed then) the grid stays.
    if (result == kResultOk && weighed) {
        for (int64_t k = 0; k < count; ++k) {
            const MovedNode &node = nodes[k];
            const int64_t n = int64_t(node.i) * columns + node.j;
            mesh->planeX[n] = restX(*mesh, node.j) + int32_t(roundShift(node.dx * node.share, 10));
            mesh->planeY[n] = restY(*mesh, node.i) + int32_t(roundShift(node.dy * node.share, 10));
        }
        warpMeshExtrapolateOuterRing(mesh);
    }
    release();
    return result;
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
