// The warp mesh object: creation and the item list, the grid build, the item region tests and
// the source rectangle.
#include "facesdk/engine/warp_mesh.h"

#include <algorithm>
#include <cstring>

#include "facesdk/base/result_codes.h"
#include "facesdk/engine/face_narrowing.h"
#include "facesdk/engine/warp_apply.h"

// Keeps a list of warp items and a grid of node positions, held as two planes (planeX, planeY) of
// columns × rows values in 1/256 pixel, that gives each destination pixel a source position.
// Adding, updating, removing or clearing items clears gridValid. warpMeshEnsureGrid rebuilds the
// grid for an image size: it lays the nodes out evenly, lets deformGridForFaces move them when an
// inner engine is given, extrapolates the outer ring and widens the regions of directional items.
// warpMeshSourceRect needs that grid. It maps the destination rectangle's border edges that meet
// an item region to find the source rectangle a warp reads. kWarpMeshOps binds the entry points to
// the mesh through its ops field.
const WarpMeshOps kWarpMeshOps = {
    warpMeshDestroy,    warpMeshAddItem,   warpMeshUpdateItem, warpMeshRemoveItem,
    warpMeshClearItems, warpMeshSourceRect, warpMeshApply,
};

namespace {

// Margins of the source rectangle around estimated positions, pixels.
constexpr int32_t kBilinearMargin = 2;
constexpr int32_t kCubicMargin = 12;

// Cell size in 1/256 pixel of `pixels` spanned by `lines` - 3 cells (unsigned division).
uint32_t cellSize(int32_t pixels, int32_t lines)
{
    // A grid of `lines` nodes keeps one outer node on each side, so the pixels span lines - 3
    // interior cells. For example, 641 pixels over 11 lines gives 640 * 256 / 8 = 20480, or 80
    // pixels per cell.
    return uint32_t(pixels - 1) * 256u / uint32_t(lines - 3);
}

// A fresh node's region is a circle: all four extents are radius * 256. For directional items,
// updateDirectionalRegions replaces the extents and quadrant limits at each grid build.
void fillNode(WarpItemNode *node, const WarpItem &item)
{
    node->type = item.type;
    node->centreX = item.centreX;
    node->centreY = item.centreY;
    node->radius = item.radius;
    node->directionX = item.directionX;
    node->directionY = item.directionY;
    node->valueA = item.valueA;
    node->valueB = item.valueB;
    node->radiusSquared = item.radius * item.radius;
    const int32_t extent = item.radius * 256;
    node->left = node->right = node->top = node->bottom = extent;
    node->leftTop = node->rightTop = node->rightBottom = node->leftBottom = node->radiusSquared;
}

// The item an id selects: -1 the first, -2 the last, else the first with that id, or the last
// item when none has it. Null for an empty list.
WarpItemNode *selectItem(const WarpMesh *mesh, int32_t id)
{
    WarpItemNode *node = mesh->items;
    if (!node || id == kWarpFirstItem)
        return node;
    // A last-item request walks to the tail. An id that matches nothing also ends at the tail, so
    // an unknown id selects the last item rather than nothing.
    while (node->next && (id == kWarpLastItem || node->id != id))
        node = node->next;
    return node;
}

// Fills the Catmull-Rom weights for a fraction a/256, using c = a²/256 and d = a³/65536. At a =
// 128: c = 64, d = 32, cubicT2 = 128, cubicT0 = 16 and cubicT1 = 16.
void fillCubicTables(WarpMesh *mesh)
{
    for (int32_t a = 0; a < 256; ++a) {
        const int32_t c = (a * a) >> 8;
        const int32_t d = (a * c) >> 8;
        mesh->cubicT0[a] = -(((2 * c - d - a) * 128) >> 8);
        mesh->cubicT1[a] = ((c - d) * 128) >> 8;
        mesh->cubicT2[a] = 3 * c - 2 * d;
    }
}

// ---- Grid build -----------------------------------------------------------------------------

// Type-1 items reach one cell further towards their direction.
void updateDirectionalRegions(WarpMesh *mesh, int32_t cellW, int32_t cellH)
{
    // Only directional items change here. Each of their extents is reset to radius * 256 by
    // fillNode and assigned rather than added to here, so repeated builds do not accumulate.
    for (WarpItemNode *node = mesh->items; node; node = node->next) {
        if (node->type != kWarpItemDirectional)
            continue;
        const int32_t reach = node->radius * 256;
        const int32_t dx = node->directionX * 256, dy = node->directionY * 256;
        // A direction component beyond half the radius stretches that side by one mesh cell. For
        // example, radius 10 and directionY -8 give reach 2560 and dy -2048 < -1280, so top
        // becomes 2560 + cellH.
        if (dy < -reach / 2)
            node->top = reach + cellH;
        else if (dy > reach / 2)
            node->bottom = reach + cellH;
        if (dx < -reach / 2)
            node->left = reach + cellW;
        else if (dx > reach / 2)
            node->right = reach + cellW;
        // Each quadrant limit is the product of its two extents >> 8, the same scale as the circle
        // limit radiusSquared * 256. A quadrant is therefore a quarter ellipse.
        node->leftTop = (int64_t(node->left) * node->top) >> 8;
        node->rightTop = (int64_t(node->right) * node->top) >> 8;
        node->rightBottom = (int64_t(node->bottom) * node->right) >> 8;
        node->leftBottom = (int64_t(node->bottom) * node->left) >> 8;
    }
}

// ---- Item regions ---------------------------------------------------------------------------

// Whether a segment along one axis meets an item's region. `across` is the segment's offset
// from the centre on the other axis, `from`/`to` its ends on its own axis, all 1/256 pixel;
// `before`/`after` the extents along the segment, `low`/`high` those across it; the limits are
// those of the quadrants before and after the centre on the low and high side.
bool segmentHits(int64_t across, int64_t from, int64_t to, int64_t centre, int64_t before,
                 int64_t after, int64_t low, int64_t high, int64_t limitBeforeLow,
                 int64_t limitBeforeHigh, int64_t limitAfterLow, int64_t limitAfterHigh)
{
    // This is a bounding-box rejection on both axes before the distance test.
    if (!(-low < across && across < high && from < centre + after && centre - before < to))
        return false;
    int64_t distance;
    int64_t limit;
    // The segment lies wholly before the centre, so its end `to` is its nearest point; across < 0
    // picks the low-side quadrant.
    if (to < centre) {
        distance = centre - to;
        limit = across < 0 ? limitBeforeLow : limitBeforeHigh;
    } else if (from <= centre) {
        return true;  // the segment crosses the centre line
    } else {
        distance = from - centre;
        limit = across < 0 ? limitAfterLow : limitAfterHigh;
    }
    // The sum of squared offsets, each >> 8, is compared with the limit. Take a circle of radius
    // 10 (limit 25600) with across 1280 (5 px) and from 1792 (7 px): 6400 + 12544 = 18944 < 25600,
    // so it hits.
    return ((across * across) >> 8) + ((distance * distance) >> 8) < limit;
}

// Mesh units (1/256 pixel) per image pixel of the built size.
int64_t meshScaleX(const WarpMesh *mesh)
{
    // This gives image coordinates times the scale in 1/256 mesh pixels, the units of item centres
    // * 256. For example, meshWidth 1000 over builtWidth 500 gives 512. builtWidth is set by
    // warpMeshEnsureGrid, which must have succeeded first.
    return uint32_t(mesh->meshWidth) * 256u / uint32_t(mesh->builtWidth);
}

int64_t meshScaleY(const WarpMesh *mesh)
{
    return uint32_t(mesh->meshHeight) * 256u / uint32_t(mesh->builtHeight);
}

// 1 when the segment from .. to (image pixels) at `at` meets some item's region: along a row
// (x from .. to at row `at`) or along a column (y from .. to at column `at`).
int segmentHitsAnyItem(const WarpMesh *mesh, bool alongRow, int32_t at, int32_t from, int32_t to)
{
    const int64_t sx = meshScaleX(mesh), sy = meshScaleY(mesh);
    const int64_t alongScale = alongRow ? sx : sy, acrossScale = alongRow ? sy : sx;
    // The segment ends and its offset are in 1/256 mesh pixel, so they compare directly with the
    // node extents.
    const int64_t start = from * alongScale, end = to * alongScale, position = at * acrossScale;
    for (const WarpItemNode *n = mesh->items; n; n = n->next) {
        const int64_t centre = int64_t(alongRow ? n->centreX : n->centreY) * 256;
        const int64_t across = position - int64_t(alongRow ? n->centreY : n->centreX) * 256;
        bool hit;
        // Non-directional items use one radius for every extent and one limit for every quadrant.
        if (n->type != kWarpItemDirectional) {
            const int64_t r = int64_t(n->radius) * 256, limit = int64_t(n->radiusSquared) * 256;
            hit = segmentHits(across, start, end, centre, r, r, r, r, limit, limit, limit, limit);
        } else if (alongRow) {
            // Along a row the segment runs in x. Left and right are its extents before and after
            // the centre, top and bottom those across it, and the limits are paired by corner.
            hit = segmentHits(across, start, end, centre, n->left, n->right, n->top, n->bottom,
                              n->leftTop, n->leftBottom, n->rightTop, n->rightBottom);
        } else {
            // Along a column the roles swap: top and bottom run along the segment, and left and
            // right run across it.
            hit = segmentHits(across, start, end, centre, n->top, n->bottom, n->left, n->right,
                              n->leftTop, n->rightTop, n->leftBottom, n->rightBottom);
        }
        if (hit)
            return 1;
    }
    return 0;
}

// ---- Source positions -----------------------------------------------------------------------

struct CellPosition {
    int32_t gx, gy;  // cell whose top-left node is (gy + 1, gx + 1)
    int32_t fx, fy;  // fractions within the cell, 1/256
};

// inverseCellWidth is 2^28 / cellWidth, so x * inverseCellWidth is x in cells times 2^20. Then >>
// 20 gives the cell and (>> 12) & 255 the fraction. For example, with cellWidth 20480, x = 100
// gives 1310700, which is cell 1 with fraction 63.
CellPosition cellOf(const WarpMesh *mesh, int32_t x, int32_t y)
{
    const int64_t px = int64_t(x) * mesh->inverseCellWidth;
    const int64_t py = int64_t(y) * mesh->inverseCellHeight;
    // Pixels of the last row or column may round into the cell past the grid's interior.
    return {int32_t(std::clamp<int64_t>(px >> 20, 0, mesh->columns - 3)),
            int32_t(std::clamp<int64_t>(py >> 20, 0, mesh->rows - 3)), int32_t((px >> 12) & 255),
            int32_t((py >> 12) & 255)};
}

int32_t bilinearOnPlane(const WarpMesh *mesh, const int32_t *plane, const CellPosition &cell)
{
    // Rows and columns are offset by one because node 0 on each axis is the extrapolated outer
    // ring.
    const int32_t *top = plane + int64_t(cell.gy + 1) * mesh->columns;
    const int32_t *bottom = top + mesh->columns;
    const int32_t left = top[cell.gx + 1] + (((bottom[cell.gx + 1] - top[cell.gx + 1]) * cell.fy) >> 8);
    const int32_t right = top[cell.gx + 2] + (((bottom[cell.gx + 2] - top[cell.gx + 2]) * cell.fy) >> 8);
    return left + (((right - left) * cell.fx) >> 8);
}

int32_t cubicOf(const WarpMesh *mesh, const int32_t p[4], int32_t i)
{
    // This is a Catmull-Rom step between p[1] and p[2], with slopes from p[0] and p[3]. The
    // products are widened to 64 bits before the >> 8 that removes the 1/256 weight scale.
    return p[1] + int32_t((int64_t(p[2] - p[1]) * mesh->cubicT2[i] +
                           int64_t(p[2] - p[0]) * mesh->cubicT0[i] +
                           int64_t(p[1] - p[3]) * mesh->cubicT1[i]) >> 8);
}

int32_t cubicOnPlane(const WarpMesh *mesh, const int32_t *plane, const CellPosition &cell)
{
    int32_t across[4];
    // The 4×4 nodes start one node before the cell's top-left node. The min clamp matters only for
    // the clamped last cell, whose fourth row or column would be one past the grid.
    for (int r = 0; r < 4; ++r) {
        const int32_t row = std::min(cell.gy + r, mesh->rows - 1);
        int32_t nodes[4];
        for (int c = 0; c < 4; ++c)
            nodes[c] = plane[int64_t(row) * mesh->columns + std::min(cell.gx + c, mesh->columns - 1)];
        across[r] = cubicOf(mesh, nodes, cell.fx);
    }
    return cubicOf(mesh, across, cell.fy);
}

// ---- Source rectangle -----------------------------------------------------------------------

struct Box {
    int32_t x, y, width, height;

    void extendLeftTo(int32_t px)
    {
        if (px < x) {
            width += x - px;
            x = px;
        }
    }
    void extendRightTo(int32_t px)
    {
        // px counts as included, so the width becomes px - x + 1. For example, x = 10 and px = 14
        // give width 5.
        if (px >= x + width)
            width = px - x + 1;
    }
    void extendUpTo(int32_t py)
    {
        if (py < y) {
            height += y - py;
            y = py;
        }
    }
    void extendDownTo(int32_t py)
    {
        if (py >= y + height)
            height = py - y + 1;
    }
};

}  // namespace

void warpMeshExtrapolateOuterRing(WarpMesh *mesh)
{
    // Each outer node continues the straight line through the two nodes inside it. For example, an
    // evenly laid out row with node 1 at 0 and node 2 at 20480 gives node 0 at -20480.
    const auto extrapolate = [mesh](int32_t *plane) {
        const int32_t columns = mesh->columns, rows = mesh->rows;
        auto at = [&](int32_t row, int32_t column) -> int32_t & {
            return plane[int64_t(row) * columns + column];
        };
        // The top and bottom rows are filled first, over interior columns only. The column pass
        // then covers every row, so the corners extrapolate from the rows just filled.
        for (int32_t j = 1; j <= columns - 2; ++j) {
            at(0, j) = 2 * at(1, j) - at(2, j);
            at(rows - 1, j) = 2 * at(rows - 2, j) - at(rows - 3, j);
        }
        for (int32_t i = 0; i < rows; ++i) {
            at(i, 0) = 2 * at(i, 1) - at(i, 2);
            at(i, columns - 1) = 2 * at(i, columns - 2) - at(i, columns - 3);
        }
    };
    extrapolate(mesh->planeX);
    extrapolate(mesh->planeY);
}

// ---- Creation and the item list -------------------------------------------------------------

int warpMeshCreate(EngineAllocator *allocator, const WarpMeshConfig *config, WarpMesh **out)
{
    // On argument errors *out is left untouched; past this point it is null unless creation
    // succeeds.
    if (!allocator || !config || !out)
        return kResultBadArgument;
    *out = nullptr;
    const WarpMeshConfig &c = *config;
    // Fewer lines, or cells under 1/256 pixel, leave no cell to divide by.
    if (c.columns < kWarpGridMinimumLines || c.rows < kWarpGridMinimumLines || c.width < 2 ||
        c.height < 2 || cellSize(c.width, c.columns) == 0 || cellSize(c.height, c.rows) == 0)
        return kResultBadArgument;
    // The byte count is later passed as 32 bits, so larger planes are rejected.
    const uint64_t planeBytes = uint64_t(c.columns) * uint64_t(c.rows) * sizeof(int32_t);
    if (planeBytes > UINT32_MAX)
        return kResultBadArgument;

    auto *mesh = static_cast<WarpMesh *>(allocatorAlloc(allocator, sizeof(WarpMesh)));
    if (!mesh)
        return kResultNoMemory;
    // Zeroing leaves an empty item list, gridValid 0 and no built size, so the first
    // warpMeshEnsureGrid always builds.
    std::memset(mesh, 0, sizeof *mesh);
    mesh->ops = &kWarpMeshOps;
    mesh->allocator = allocator;
    mesh->meshWidth = c.width;
    mesh->meshHeight = c.height;
    mesh->mode = c.mode;
    mesh->columns = c.columns;
    mesh->rows = c.rows;
    // Ids start at 1 and only grow, so they never collide with the negative first and last
    // selectors.
    mesh->nextId = 1;
    mesh->planeX = static_cast<int32_t *>(allocatorAlloc(allocator, uint32_t(planeBytes)));
    mesh->planeY = static_cast<int32_t *>(allocatorAlloc(allocator, uint32_t(planeBytes)));
    if (!mesh->planeX || !mesh->planeY) {
        allocatorFree(allocator, mesh->planeX);
        allocatorFree(allocator, mesh->planeY);
        allocatorFree(allocator, mesh);
        return kResultNoMemory;
    }
    std::memset(mesh->planeX, 0, planeBytes);
    std::memset(mesh->planeY, 0, planeBytes);
    // Any nonzero mode fills the weight tables.
    if (c.mode != 0)
        fillCubicTables(mesh);
    *out = mesh;
    return kResultOk;
}

void warpMeshDestroy(WarpMesh *mesh)
{
    if (!mesh)
        return;
    // The allocator is read before any freeing; the mesh itself is freed last.
    EngineAllocator *allocator = mesh->allocator;
    warpMeshClearItems(mesh);
    allocatorFree(allocator, mesh->planeX);
    allocatorFree(allocator, mesh->planeY);
    imageRelease(allocator, &mesh->workingCopy);
    allocatorFree(allocator, mesh);
}

int warpMeshAddItem(WarpMesh *mesh, const WarpItem *item, int32_t *id)
{
    if (!mesh || !item)
        return kResultBadArgument;
    auto *node = static_cast<WarpItemNode *>(allocatorAlloc(mesh->allocator, sizeof(WarpItemNode)));
    if (!node)
        return kResultNoMemory;
    std::memset(node, 0, sizeof *node);
    fillNode(node, *item);
    // Ids are assigned in order of addition, and items are appended at the tail, which takes a
    // walk of the whole list.
    node->id = mesh->nextId++;
    if (id)
        *id = node->id;
    if (!mesh->items) {
        mesh->items = node;
    } else {
        WarpItemNode *last = mesh->items;
        while (last->next)
            last = last->next;
        last->next = node;
        node->previous = last;
    }
    // Directional regions are set only during a grid build, so any change to the items forces a
    // rebuild.
    mesh->gridValid = 0;
    return kResultOk;
}

int warpMeshUpdateItem(WarpMesh *mesh, int32_t id, const WarpItem *item)
{
    if (!mesh || !item)
        return kResultBadArgument;
    WarpItemNode *node = selectItem(mesh, id);
    // The selector falls back to the last item, so only an empty list reports nothing to do.
    if (!node)
        return kResultNothingToDo;
    // Refilling resets the node's extents to a circle but keeps its id and list position.
    fillNode(node, *item);
    mesh->gridValid = 0;
    return kResultOk;
}

int warpMeshRemoveItem(WarpMesh *mesh, int32_t id, WarpItem *copy)
{
    WarpItemNode *node = mesh ? selectItem(mesh, id) : nullptr;
    if (!node)
        return kResultNothingToDo;
    if (copy) {
        // The eight item fields are written to copy as 32 bytes, in this order.
        const int32_t fields[8] = {node->type,       node->centreX,    node->centreY, node->radius,
                                   node->directionX, node->directionY, node->valueA,  node->valueB};
        std::memcpy(copy, fields, sizeof fields);
    }
    // Unlinking the head moves the list start; otherwise the neighbours are joined around the
    // node.
    if (node->previous)
        node->previous->next = node->next;
    else
        mesh->items = node->next;
    if (node->next)
        node->next->previous = node->previous;
    allocatorFree(mesh->allocator, node);
    mesh->gridValid = 0;
    return kResultOk;
}

int warpMeshClearItems(WarpMesh *mesh)
{
    if (!mesh)
        return kResultOk;
    for (WarpItemNode *node = mesh->items; node;) {
        // The successor is read before the node is freed.
        WarpItemNode *next = node->next;
        allocatorFree(mesh->allocator, node);
        node = next;
    }
    mesh->items = nullptr;
    mesh->gridValid = 0;
    return kResultOk;
}

// ---- Grid build -----------------------------------------------------------------------------

int warpMeshEnsureGrid(InnerEngine *inner, WarpMesh *mesh, int32_t width, int32_t height)
{
    // Returns 1 when the grid is already built for this size; nothing is rebuilt.
    if (mesh->gridValid && width == mesh->builtWidth && height == mesh->builtHeight)
        return 1;
    // Invalidating first means any failure below leaves the grid unusable, and callers fall back
    // to treating it as absent.
    mesh->gridValid = 0;
    if (width < 2 || height < 2)
        return 0;
    // Lookup cells are measured in image pixels, while the node positions below use the mesh's own
    // size.
    const uint32_t imageCellW = cellSize(width, mesh->columns);
    const uint32_t imageCellH = cellSize(height, mesh->rows);
    if (imageCellW == 0 || imageCellH == 0 || imageCellW > uint32_t(INT32_MAX) ||
        imageCellH > uint32_t(INT32_MAX))
        return 0;

    const int32_t cellW = int32_t(cellSize(mesh->meshWidth, mesh->columns));
    const int32_t cellH = int32_t(cellSize(mesh->meshHeight, mesh->rows));
    for (int32_t i = 0; i < mesh->rows; ++i)
        for (int32_t j = 0; j < mesh->columns; ++j) {
            // Node j sits at (j - 1) cells, so node 1 is at 0 and the outer ring lies one cell
            // outside.
            mesh->planeX[int64_t(i) * mesh->columns + j] = (j - 1) * cellW;
            mesh->planeY[int64_t(i) * mesh->columns + j] = (i - 1) * cellH;
        }
    if (inner)
        deformGridForFaces(inner, mesh->planeX, mesh->planeY, mesh->columns, mesh->rows);
    // Extrapolation runs after deformation so the outer ring follows any moved interior nodes.
    warpMeshExtrapolateOuterRing(mesh);

    mesh->builtWidth = width;
    mesh->builtHeight = height;
    mesh->gridValid = 1;
    mesh->cellWidth = int32_t(imageCellW);
    mesh->cellHeight = int32_t(imageCellH);
    // These reciprocals let cellOf replace division with a multiply and shifts.
    mesh->inverseCellWidth = int32_t((int64_t(1) << 28) / int64_t(imageCellW));
    mesh->inverseCellHeight = int32_t((int64_t(1) << 28) / int64_t(imageCellH));
    updateDirectionalRegions(mesh, cellW, cellH);
    return 1;
}

// ---- Item regions ---------------------------------------------------------------------------

int warpMeshRowHitsItem(const WarpMesh *mesh, int32_t x0, int32_t x1, int32_t y)
{
    // The segment covers x0 up to, but not including, x1 on row y, in image pixels.
    return segmentHitsAnyItem(mesh, true, y, x0, x1);
}

int warpMeshColumnHitsItem(const WarpMesh *mesh, int32_t x, int32_t y0, int32_t y1)
{
    return segmentHitsAnyItem(mesh, false, x, y0, y1);
}

// ---- Source positions and the source rectangle ----------------------------------------------

void warpMeshSourceBilinear(const WarpMesh *mesh, int32_t x, int32_t y, int32_t *sx, int32_t *sy)
{
    // Plane values are in 1/256 pixel; the shift brings the source position back to whole pixels.
    const CellPosition cell = cellOf(mesh, x, y);
    *sx = bilinearOnPlane(mesh, mesh->planeX, cell) >> 8;
    *sy = bilinearOnPlane(mesh, mesh->planeY, cell) >> 8;
}

void warpMeshSourceCubic(const WarpMesh *mesh, int32_t x, int32_t y, int32_t *sx, int32_t *sy)
{
    const CellPosition cell = cellOf(mesh, x, y);
    *sx = cubicOnPlane(mesh, mesh->planeX, cell) >> 8;
    *sy = cubicOnPlane(mesh, mesh->planeY, cell) >> 8;
}

namespace {

// Where the mesh takes a destination pixel's source from, with the resampler's reach around it.
struct SourceMap {
    const WarpMesh *mesh;
    bool cubic;      // the mesh interpolates cubically (else bilinearly)
    int32_t margin;  // source pixels the resampler reads beyond a position

    // Chooses the interpolation the mesh mode selects and returns the source pixel of destination
    // (x, y).
    VXL_POINT at(int32_t x, int32_t y) const
    {
        int32_t px, py;
        if (cubic)
            warpMeshSourceCubic(mesh, x, y, &px, &py);
        else
            warpMeshSourceBilinear(mesh, x, y, &px, &py);
        return VXL_POINT{px, py};
    }
};

// The source rectangle of a destination rectangle is bounded by the sources of its border. An
// edge that crosses no item is not moved by the mesh and bounds the box where it lies; an edge
// that does is followed pixel by pixel and widens the box by the resampler's margin. The top edge
// starts the box; the left, right and bottom edges then grow it, in that order.

Box startFromTopEdge(const SourceMap &map, const EngineRect &d)
{
    const int32_t x1 = d.x + d.width;
    // A top row that meets no item bounds the box at its own place, one row high.
    if (!warpMeshRowHitsItem(map.mesh, d.x, x1, d.y))
        return {d.x, d.y, d.width, 1};
    const VXL_POINT first = map.at(d.x, d.y);
    Box o = {first.x, first.y, 1, 1};
    // Interior pixels can only raise the top. The left and right come from the end pixels and the
    // other edges, and the bottom comes from the bottom edge.
    for (int32_t px = d.x + 1; px <= x1 - 2; ++px)
        o.extendUpTo(map.at(px, d.y).y);
    const VXL_POINT last = map.at(x1 - 1, d.y);
    o.extendRightTo(last.x);
    o.extendUpTo(last.y);
    // Moving y up by the margin while growing height by the same amount keeps the bottom in place.
    o.y -= map.margin;
    o.height += map.margin;
    return o;
}

void addLeftEdge(const SourceMap &map, const EngineRect &d, Box *o)
{
    const int32_t y1 = d.y + d.height;
    // The test starts below the top row, which the top edge already handled.
    if (!warpMeshColumnHitsItem(map.mesh, d.x, d.y + 1, y1)) {
        o->extendLeftTo(d.x);
        return;
    }
    for (int32_t py = d.y + 1; py <= y1 - 2; ++py)
        o->extendLeftTo(map.at(d.x, py).x);
    // The margin is added on the left only; the right edge adds its own.
    o->x -= map.margin;
    o->width += map.margin;
}

void addRightEdge(const SourceMap &map, const EngineRect &d, Box *o)
{
    const int32_t x1 = d.x + d.width, y1 = d.y + d.height;
    if (!warpMeshColumnHitsItem(map.mesh, x1 - 1, d.y + 1, y1)) {
        o->extendRightTo(x1 - 1);
        return;
    }
    for (int32_t py = d.y + 1; py <= y1 - 2; ++py)
        o->extendRightTo(map.at(x1 - 1, py).x);
    // The margin is added on the right only.
    o->width += map.margin;
}

void addBottomEdge(const SourceMap &map, const EngineRect &d, Box *o)
{
    const int32_t x1 = d.x + d.width, y1 = d.y + d.height;
    // An untouched bottom row ensures the box spans the destination's columns down to its last
    // row.
    if (!warpMeshRowHitsItem(map.mesh, d.x, x1, y1 - 1)) {
        o->extendLeftTo(d.x);
        o->extendRightTo(x1 - 1);
        o->extendUpTo(y1);
        o->extendDownTo(y1 - 1);
        return;
    }
    const VXL_POINT first = map.at(d.x, y1 - 1);
    o->extendLeftTo(first.x);
    o->extendDownTo(first.y);
    for (int32_t px = d.x + 1; px <= x1 - 2; ++px)
        o->extendDownTo(map.at(px, y1 - 1).y);
    const VXL_POINT last = map.at(x1 - 1, y1 - 1);
    o->extendRightTo(last.x);
    o->extendDownTo(last.y);
    // The margin is added below, matching the one startFromTopEdge added above.
    o->height += map.margin;
}

EngineRect clipToImage(Box o, int32_t width, int32_t height)
{
    // Each side is cut at the image border. For example, x = -3 with width 10 becomes x = 0 with
    // width 7.
    if (o.x < 0) {
        o.width += o.x;
        o.x = 0;
    }
    if (o.y < 0) {
        o.height += o.y;
        o.y = 0;
    }
    if (o.x + o.width > width)
        o.width = width - o.x;
    if (o.y + o.height > height)
        o.height = height - o.y;
    return {o.x, o.y, o.width, o.height};
}

}  // namespace

int warpMeshSourceRect(InnerEngine *inner, WarpMesh *mesh, const int32_t size[2],
                       const EngineRect *destination, EngineRect *source)
{
    // Missing arguments return success with the source left unwritten.
    if (!mesh || !size || !destination || !source)
        return kResultOk;
    const int32_t width = size[0], height = size[1];
    const EngineRect &d = *destination;
    // If the grid cannot be built, the source rectangle is the destination clipped to the image.
    Box o = {d.x, d.y, d.width, d.height};
    if (warpMeshEnsureGrid(inner, mesh, width, height)) {
        const bool cubic = mesh->mode == kWarpModeCubic;
        const SourceMap map{mesh, cubic, cubic ? kCubicMargin : kBilinearMargin};
        // The top edge must run first because it creates the box that the other edges grow.
        o = startFromTopEdge(map, d);
        addLeftEdge(map, d, &o);
        addRightEdge(map, d, &o);
        addBottomEdge(map, d, &o);
    }
    *source = clipToImage(o, width, height);
    return kResultOk;
}
