// Connected regions of one byte value: a one-pass labelling with two rows of region references
// and merging of regions that meet, a breadth-first fill that gives each closed region its
// box map and pixel list, the filters and painters over the region list, and square dilation.
#include "facesdk/engine/regions.h"

#include <algorithm>
#include <cstring>

#include "facesdk/base/result_codes.h"
#include "facesdk/engine/inner_engine.h"
#include "facesdk/workers/row_bands.h"

namespace {

// Inserts region just before the sentinel head of a circular doubly linked list, so it becomes the
// last entry. Its own links are overwritten, so it must already be out of any other list (unlink
// leaves it self-linked).
void linkAtTail(MaskRegion *head, MaskRegion *region)
{
    region->prev = head->prev;
    region->next = head;
    head->prev->next = region;
    head->prev = region;
}

// Leaves the region linked to itself, so a later unlink, such as the one in freeRegion, changes
// nothing.
void unlink(MaskRegion *region)
{
    region->prev->next = region->next;
    region->next->prev = region->prev;
    region->next = region->prev = region;
}

// Follows the merge links of a reference to the region that now holds its pixels.
MaskRegion *resolve(MaskRegion *region)
{
    // A merged region is marked invalid and points at the region that absorbed it. The walk stops
    // at the first valid region, at a null reference, or at a region with no parent.
    while (region && !region->valid && region->parent)
        region = region->parent;
    return region;
}

int32_t minInt(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t maxInt(int32_t a, int32_t b) { return a > b ? a : b; }

// The scan's working state: the two reference rows, the match row and the regions being built.
struct LabelScan {
    const RegionLabeller *labeller;
    RegionList *out;
    MaskRegion active;   // sentinel of the regions not yet closed, in creation order
    int foundValid;      // a valid region was moved to the caller's list
};

// Closes one region: image coordinates, then freed (merged) or flood-filled and moved to the
// caller's list. -3 when the flood fill runs out of memory (the region is freed).
int closeRegion(LabelScan &scan, MaskRegion *region)
{
    // The scan keeps boxes and seeds relative to the labeller's box. They become image coordinates
    // here, before floodFillRegion reads the image with them.
    const RegionLabeller &l = *scan.labeller;
    region->x0 += l.x0;
    region->x1 += l.x0;
    region->seedX += l.x0;
    region->y0 += l.y0;
    region->y1 += l.y0;
    region->seedY += l.y0;
    // A region absorbed by a merge holds no pixels of its own; freeRegion also unlinks it from the
    // active list.
    if (!region->valid) {
        freeRegion(l.allocator, region);
        return kResultOk;
    }
    // On failure floodFillRegion has already released its own buffers, and the region is freed
    // here. The caller then needs to free only the rest of the active list.
    if (floodFillRegion(l.allocator, l.image, l.value, region) != kResultOk) {
        freeRegion(l.allocator, region);
        return kResultNoMemory;
    }
    // Moving the region off the active list keeps later finishRegions calls from closing it twice.
    unlink(region);
    linkAtTail(&scan.out->head, region);
    scan.foundValid = 1;
    return kResultOk;
}

// Closes every active region whose last pixel is not on row `row` (the row did not continue
// it); with row -1, every active region.
int finishRegions(LabelScan &scan, int32_t row)
{
    // next is read before closing, because closeRegion unlinks or frees region.
    MaskRegion *region = scan.active.next;
    while (region != &scan.active) {
        MaskRegion *next = region->next;
        // Every pixel a region receives sets its seedY to that row. A region not touched in row r
        // therefore has no reference in the row just written, and under 8-connectivity it can gain
        // no pixel from later rows, so it is complete.
        if (row < 0 || region->seedY != row) {
            const int result = closeRegion(scan, region);
            if (result != kResultOk)
                return result;
        }
        region = next;
    }
    return kResultOk;
}

// Starts a one-pixel region at scan-relative column c and row r. It is zeroed, so it has no map,
// points or parent. It has count 1, box and seed on that pixel, is valid, and is self-linked so
// linkAtTail can take it.
MaskRegion *newRegion(EngineAllocator *allocator, int32_t c, int32_t r)
{
    auto *region = static_cast<MaskRegion *>(allocatorAlloc(allocator, sizeof(MaskRegion)));
    if (!region)
        return nullptr;
    std::memset(region, 0, sizeof(MaskRegion));
    region->count = 1;
    region->x0 = region->x1 = region->seedX = c;
    region->y0 = region->y1 = region->seedY = r;
    region->valid = 1;
    region->next = region->prev = region;
    return region;
}

// One row of the scan: every pixel with the value joins, starts or merges regions.
int scanRow(LabelScan &scan, int32_t r, const uint8_t *match, MaskRegion **previous,
            MaskRegion **current, int32_t width)
{
    EngineAllocator *allocator = scan.labeller->allocator;
    for (int32_t c = 0; c < width; ++c) {
        // A zero match byte is a pixel without the value; it gets no region reference.
        if (!match[c]) {
            current[c] = nullptr;
            continue;
        }
        MaskRegion *region = nullptr;
        // A region directly above already includes the left and upper-right neighbours. Both touch
        // the pixel above, so each was joined or merged with it when scanned, and no merge check
        // is needed.
        if (previous[c]) {
            // Writing the resolved region back makes later lookups of this reference take one
            // step.
            region = previous[c] = resolve(previous[c]);
            ++region->count;
        } else {
            MaskRegion *left = nullptr;
            if (c >= 1)
                left = current[c - 1];
            // With nothing to the left in this row, the upper-left pixel is the other neighbour
            // already scanned.
            if (!left && c >= 1 && previous[c - 1])
                left = previous[c - 1] = resolve(previous[c - 1]);
            MaskRegion *upperRight = nullptr;
            if (c + 1 < width && previous[c + 1])
                upperRight = previous[c + 1] = resolve(previous[c + 1]);

            // When no 8-neighbour scanned so far has the value, a new region starts. It is
            // appended, so the active list stays in creation order.
            if (!left && !upperRight) {
                region = newRegion(allocator, c, r);
                if (!region)
                    return kResultNoMemory;
                linkAtTail(&scan.active, region);
            } else if (!left || !upperRight || left == upperRight) {
                region = left ? left : upperRight;
                ++region->count;
            } else {
                // Two different regions meet at this pixel, so upperRight is folded into left. Its
                // box and count move over, and the +1 counts this pixel. Marking upperRight
                // invalid with a parent lets resolve send its remaining references to left. Its y1
                // needs no merging, because this row becomes left's y1 below.
                left->x0 = minInt(left->x0, upperRight->x0);
                left->x1 = maxInt(left->x1, upperRight->x1);
                left->y0 = minInt(left->y0, upperRight->y0);
                left->count += upperRight->count + 1;
                upperRight->valid = 0;
                upperRight->parent = left;
                region = left;
            }
        }
        // Each joined pixel widens the box and becomes the seed. The seed therefore ends as the
        // region's last pixel in scan order, and seedY marks the row finishRegions tests.
        region->x0 = minInt(region->x0, c);
        region->x1 = maxInt(region->x1, c);
        region->y1 = r;
        region->seedX = c;
        region->seedY = r;
        region->valid = 1;
        current[c] = region;
    }
    return kResultOk;
}

}  // namespace

// ---- The list -------------------------------------------------------------------------------

void regionListInit(RegionList *list)
{
    std::memset(&list->head, 0, sizeof(MaskRegion));
    list->head.next = list->head.prev = &list->head;
}

int regionListEmpty(const RegionList *list) { return list->head.next == &list->head; }

void freeRegion(EngineAllocator *allocator, MaskRegion *region)
{
    // Only a region with both links set is unlinked; a self-linked region stays as it is.
    if (region->next && region->prev)
        unlink(region);
    allocatorFree(allocator, region->map);
    allocatorFree(allocator, region->points);
    allocatorFree(allocator, region);
}

int freeRegionList(EngineAllocator *allocator, RegionList *list)
{
    // A missing list is reported as nothing to do, not as an error.
    if (!list)
        return kResultNothingToDo;
    // Each pass frees the first entry, and unlinking it moves the next entry to the front.
    while (!regionListEmpty(list))
        freeRegion(allocator, list->head.next);
    return kResultOk;
}

// ---- Labelling ------------------------------------------------------------------------------

void matchMapOfBox(const EngineImage *image, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                   int32_t value, uint8_t *map)
{
    // The box is inclusive at both ends. One byte per pixel is written row-major and contiguously,
    // so map must hold (x1 - x0 + 1) * (y1 - y0 + 1) bytes. Only plane 0 is read.
    const int32_t width = x1 - x0 + 1;
    const EnginePlane &plane = image->planes[0];
    for (int32_t y = y0; y <= y1; ++y) {
        const uint8_t *row = plane.pixels + size_t(y) * plane.stride + x0;
        // scanRow takes a zero byte here as a pixel without the value, so it relies on kMapOther
        // being zero and kMapForeign nonzero.
        for (int32_t x = 0; x < width; ++x)
            *map++ = row[x] == value ? kMapForeign : kMapOther;
    }
}

int floodFillRegion(EngineAllocator *allocator, const EngineImage *image, int32_t value,
                    MaskRegion *region)
{
    // The box and seed are already in image coordinates, because closeRegion converts them first.
    const int32_t boxW = region->x1 - region->x0 + 1;
    const int32_t boxH = region->y1 - region->y0 + 1;
    // When a map already exists, the buffers from an earlier fill are reused. The point array
    // holds count pairs, the region's pixel total from the scan.
    if (!region->map) {
        region->points = static_cast<int32_t *>(
            allocatorAlloc(allocator, uint32_t(region->count) * 2 * sizeof(int32_t)));
        region->map = static_cast<uint8_t *>(allocatorAlloc(allocator, uint32_t(boxW * boxH)));
        // After a partial failure both pointers are freed and set to null, so freeRegion does not
        // free them a second time.
        if (!region->points || !region->map) {
            allocatorFree(allocator, region->points);
            allocatorFree(allocator, region->map);
            region->points = nullptr;
            region->map = nullptr;
            return kResultNoMemory;
        }
    }
    uint8_t *map = region->map;
    // Every cell starts as kMapForeign or kMapOther. The fill turns reached value pixels into
    // kMapRegion and non-value neighbours into kMapBorder. Value pixels of other regions inside
    // the box stay kMapForeign.
    matchMapOfBox(image, region->x0, region->y0, region->x1, region->y1, value, map);

    // The point array is the queue: box-relative while filling, image coordinates at the end.
    static const int32_t kSteps[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0},
                                         {1, 0},   {-1, 1}, {0, 1},  {1, 1}};
    int32_t *queue = region->points;
    uint32_t tail = 0;
    // The seed is the last pixel the scan gave the region, so points[0] and points[1] end as that
    // pixel.
    queue[0] = region->seedX - region->x0;
    queue[1] = region->seedY - region->y0;
    // The seed is marked before the loop, so visit never queues it again.
    map[size_t(queue[1]) * boxW + queue[0]] = kMapRegion;
    tail = 1;
    // A cell is queued at most once, because it stops being kMapForeign when queued; tail < count
    // keeps the queue within the count pairs allocated.
    const auto visit = [&](int32_t nx, int32_t ny) {
        uint8_t &cell = map[size_t(ny) * boxW + nx];
        if (cell == kMapOther) {
            cell = kMapBorder;
        } else if (cell == kMapForeign && tail < region->count) {
            cell = kMapRegion;
            queue[2 * tail] = nx;
            queue[2 * tail + 1] = ny;
            ++tail;
        }
    };
    // The queue grows while it is read, breadth-first; headIndex catches up with tail once no
    // unvisited neighbour remains.
    for (uint32_t headIndex = 0; headIndex < tail; ++headIndex) {
        const int32_t px = queue[2 * headIndex];
        const int32_t py = queue[2 * headIndex + 1];
        // Pixels off the box's edge have all eight neighbours inside it.
        if (px > 0 && py > 0 && px < boxW - 1 && py < boxH - 1) {
            for (const auto &step : kSteps)
                visit(px + step[0], py + step[1]);
            continue;
        }
        // Cells on the box's edge test each neighbour against the box before visiting it.
        for (const auto &step : kSteps) {
            const int32_t nx = px + step[0];
            const int32_t ny = py + step[1];
            if (nx >= 0 && ny >= 0 && nx < boxW && ny < boxH)
                visit(nx, ny);
        }
    }
    // Queue entries were box-relative; adding the box origin turns them into image coordinates.
    for (uint32_t i = 0; i < tail; ++i) {
        queue[2 * i] += region->x0;
        queue[2 * i + 1] += region->y0;
    }
    // count becomes the number of pixels actually reached, which the scan's total bounds from
    // above.
    region->count = tail;
    return kResultOk;
}

int labelConnectedRegions(const RegionLabeller *labeller, RegionList *list)
{
    if (!labeller || !list || !labeller->image || !labeller->allocator)
        return kResultBadArgument;
    const int32_t width = labeller->x1 - labeller->x0 + 1;
    const int32_t height = labeller->y1 - labeller->y0 + 1;
    // An inverted column range is an argument error, returned before any allocation. An inverted
    // row range only means there is nothing to label; for example, rows 4 to 3 give
    // kResultNothingToDo.
    if (width <= 0)
        return kResultBadArgument;
    if (height <= 0)
        return kResultNothingToDo;

    EngineAllocator *allocator = labeller->allocator;
    // One region reference per box column for the row above and for this row, plus one match byte
    // per column.
    const uint32_t refBytes = uint32_t(width) * sizeof(MaskRegion *);
    auto **previous = static_cast<MaskRegion **>(allocatorAlloc(allocator, refBytes));
    auto **current = static_cast<MaskRegion **>(allocatorAlloc(allocator, refBytes));
    auto *match = static_cast<uint8_t *>(allocatorAlloc(allocator, uint32_t(width)));
    if (!previous || !current || !match) {
        allocatorFree(allocator, previous);
        allocatorFree(allocator, current);
        allocatorFree(allocator, match);
        return kResultNoMemory;
    }
    // previous is zeroed so the first row sees no regions above. current needs no clearing,
    // because scanRow writes each of its columns.
    std::memset(previous, 0, refBytes);

    LabelScan scan{labeller, list, {}, 0};
    // The active sentinel is self-linked like a list head, so linkAtTail and the walks work on it.
    std::memset(&scan.active, 0, sizeof(MaskRegion));
    scan.active.next = scan.active.prev = &scan.active;

    int result = kResultOk;
    // Each row is matched, scanned, and then its unextended regions are closed, in that order.
    // Closing before the scan would close regions this row is about to extend.
    for (int32_t r = 0; r < height && result == kResultOk; ++r) {
        matchMapOfBox(labeller->image, labeller->x0, labeller->y0 + r, labeller->x1,
                      labeller->y0 + r, labeller->value, match);
        result = scanRow(scan, r, match, previous, current, width);
        if (result == kResultOk)
            result = finishRegions(scan, r);
        // The row just written becomes the row above; the old row-above buffer is overwritten by
        // the next scan.
        MaskRegion **swap = previous;
        previous = current;
        current = swap;
    }
    // After the last row, every region still active is complete.
    if (result == kResultOk)
        result = finishRegions(scan, -1);
    // On failure the active regions are freed. Regions already moved to list stay there for the
    // caller's freeRegionList.
    if (result != kResultOk) {
        while (scan.active.next != &scan.active)
            freeRegion(allocator, scan.active.next);
    }
    allocatorFree(allocator, previous);
    allocatorFree(allocator, current);
    allocatorFree(allocator, match);
    if (result != kResultOk)
        return result;
    // kResultNothingToDo means the box held no pixel with the value.
    return scan.foundValid ? kResultOk : kResultNothingToDo;
}

// ---- Filters and painting -------------------------------------------------------------------

MaskRegion *largestUnkeptRegion(RegionList *list)
{
    if (!list)
        return nullptr;
    MaskRegion *best = nullptr;
    // Only valid, unkept regions compete. On equal counts the earlier region in the list wins,
    // since only a strictly larger count replaces best.
    for (MaskRegion *r = list->head.next; r != &list->head; r = r->next)
        if (r->valid && !r->kept && (!best || r->count > best->count))
            best = r;
    return best;
}

int keepRegionsAboveSize(RegionList *list, uint32_t threshold)
{
    // An empty or null list gives kResultOk with nothing marked.
    MaskRegion *largest = largestUnkeptRegion(list);
    if (!largest)
        return kResultOk;
    // When even the largest region is not above the threshold, nothing is marked. For example,
    // sizes 6, 3 and 1 with threshold 6 give kResultNothingToDo and leave every region unchanged.
    if (largest->count <= threshold)
        return kResultNothingToDo;
    largest->kept = 1;
    // Each pass marks the returned region kept or invalid, so it drops out of the next search and
    // the loop ends. With sizes 6, 3 and 1 and threshold 2, regions 6 and 3 are kept and region 1
    // becomes invalid.
    while (MaskRegion *next = largestUnkeptRegion(list)) {
        if (next->count > threshold)
            next->kept = 1;
        else
            next->valid = 0;
    }
    return kResultOk;
}

uint32_t paintRegions(EngineImage *mask, const RegionList *list, uint8_t value)
{
    uint32_t painted = 0;
    const EnginePlane &plane = mask->planes[0];
    // Invalid regions are skipped and not counted; the result counts regions painted, not pixels.
    for (const MaskRegion *r = list->head.next; r != &list->head; r = r->next) {
        if (!r->valid)
            continue;
        ++painted;
        const int32_t boxW = r->x1 - r->x0 + 1;
        const uint8_t *map = r->map;
        // The map is walked in the same row-major order it was built, one byte per box pixel, so
        // only this region's own kMapRegion pixels change.
        for (int32_t y = r->y0; y <= r->y1; ++y) {
            uint8_t *row = plane.pixels + size_t(y) * plane.stride + r->x0;
            for (int32_t x = 0; x < boxW; ++x, ++map)
                if (*map == kMapRegion)
                    row[x] = value;
        }
    }
    return painted;
}

int fillEnclosedMaskRegions(InnerEngine *inner, const EngineRect *rect, EngineImage *mask)
{
    if (!inner || !rect || !mask)
        return kResultBadArgument;
    // The rect is an origin and a size; the labeller takes inclusive corners.
    const int32_t right = rect->x + rect->width - 1;
    const int32_t bottom = rect->y + rect->height - 1;
    // Labels the 0-valued pixels of the mask inside the rect, using the engine's allocator.
    RegionLabeller labeller{mask, rect->x, rect->y, right, bottom, 0, inner->allocator};
    RegionList list;
    regionListInit(&list);
    const int result = labelConnectedRegions(&labeller, &list);
    if (result == kResultOk) {
        // A region whose box reaches a rect edge has a pixel on that edge, so it is not enclosed.
        // It is dropped from painting, and the other regions are filled with 255.
        for (MaskRegion *r = list.head.next; r != &list.head; r = r->next)
            if (r->x0 == rect->x || r->y0 == rect->y || r->x1 == right || r->y1 == bottom)
                r->valid = 0;
        paintRegions(mask, &list, 255);
    }
    // The list is freed on every path, including a failed labelling that left closed regions in
    // it.
    freeRegionList(inner->allocator, &list);
    return result;
}

// ---- Dilation -------------------------------------------------------------------------------

int dilateMaskSquare(EngineAllocator *allocator, const uint8_t *src, int32_t width,
                     int32_t height, uint8_t *dst, int32_t radius, uint8_t value,
                     uint8_t background)
{
    // src and dst are read and written with stride width.
    if (!allocator || !src || !dst || width < 1 || height < 1 || radius < 0)
        return kResultBadArgument;
    // The covered buffer's size is passed as a 32-bit byte count, so larger planes are refused.
    if (int64_t(width) * height > int64_t(UINT32_MAX))
        return kResultBadArgument;
    // covered[y][x] = 1 when a value pixel of row y lies within radius columns of x. Every row
    // of it is made before any row of dst is written, so dst may be src.
    auto *covered = static_cast<uint8_t *>(allocatorAlloc(allocator, uint32_t(int64_t(width) * height)));
    if (!covered)
        return kResultNoMemory;
    // The second pass ORs 2 * radius + 1 rows of width bytes per output row; this estimate is
    // passed where the first pass passes width.
    const int64_t work = int64_t(width) * (2 * int64_t(radius) + 1);
    forEachRowBand(0, height, width, [&](int32_t y0, int32_t y1) {
        for (int32_t y = y0; y < y1; ++y) {
            const uint8_t *row = src + size_t(y) * width;
            uint8_t *out = covered + size_t(y) * width;
            std::memset(out, 0, size_t(width));
            // Each run of value pixels covers its columns widened by the radius.
            int32_t j = 0;
            // With width 10 and radius 2, a run at columns 3 and 4 (j = 3, k = 5) gives from = 1
            // and to = 7, so columns 1 to 6 are covered.
            while (j < width) {
                if (row[j] != value) {
                    ++j;
                    continue;
                }
                int32_t k = j;
                while (k < width && row[k] == value)
                    ++k;
                const int32_t from = std::max(j - radius, 0);
                // k + radius is summed in 64 bits so a large radius cannot overflow before the
                // clamp.
                const int32_t to = int32_t(std::min<int64_t>(int64_t(k) + radius, width));
                std::memset(out + from, 1, size_t(to - from));
                j = k;
            }
        }
    });
    forEachRowBand(0, height, work, [&](int32_t y0, int32_t y1) {
        for (int32_t y = y0; y < y1; ++y) {
            uint8_t *out = dst + size_t(y) * width;
            // The vertical window runs from row y - radius to y + radius, clamped to the plane.
            const int32_t top = std::max(y - radius, 0);
            const int32_t bottom = int32_t(std::min<int64_t>(int64_t(y) + radius, height - 1));
            const uint8_t *first = covered + size_t(top) * width;
            // The first window row is copied rather than ORed in, so earlier contents of dst do
            // not reach the result.
            for (int32_t x = 0; x < width; ++x)
                out[x] = first[x];
            for (int32_t r = top + 1; r <= bottom; ++r) {
                const uint8_t *row = covered + size_t(r) * width;
                for (int32_t x = 0; x < width; ++x)
                    out[x] |= row[x];
            }
            // Any covered cell becomes value and the rest become background, so pixels of other
            // values in src come out as background.
            for (int32_t x = 0; x < width; ++x)
                out[x] = out[x] ? value : background;
        }
    });
    allocatorFree(allocator, covered);
    return kResultOk;
}
