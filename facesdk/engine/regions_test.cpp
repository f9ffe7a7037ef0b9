/*
 * Tests region labelling against an 8-connected flood fill on random masks and sub-boxes,
 * comparing each region's box, seed, point list and map bytes. Drawn shapes cover corner contact,
 * merges and closing order. Further tests cover box limits, the size filter and painting, hole
 * filling in a rect, and square dilation: plain, in place, in row bands on workers and with a
 * failed allocation. Counting allocators check that every path frees what it allocated.
 */
#include "facesdk/engine/regions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "facesdk/base/result_codes.h"
#include "facesdk/base/testing/counting_allocator.h"
#include "facesdk/engine/inner_engine.h"
#include "facesdk/workers/row_bands.h"

namespace {

// A grey mask whose pixels live in a vector, with a record pointing at them.
struct Mask {
    int width, height;
    std::vector<uint8_t> pixels;
    // The record describes the vector's buffer in place, with stride equal to width, so the vector
    // must not be resized.
    EngineImage image{};

    Mask(int w, int h, uint8_t fill = 0) : width(w), height(h), pixels(size_t(w) * h, fill)
    {
        image.format = kFormatGrey8;
        image.width = w;
        image.height = h;
        image.planes[0].stride = w;
        image.planes[0].pixels = pixels.data();
    }
    uint8_t &at(int x, int y) { return pixels[size_t(y) * width + x]; }

    // Rows of text: '#' is value 1, anything else 0.
    static Mask fromText(const std::vector<const char *> &rows)
    {
        // Width comes from the first row, and every row is read to that width.
        Mask mask(int(strlen(rows[0])), int(rows.size()));
        for (int y = 0; y < mask.height; ++y)
            for (int x = 0; x < mask.width; ++x)
                mask.at(x, y) = rows[y][x] == '#' ? 1 : 0;
        return mask;
    }
};

// Labels one box of a mask with its own counting allocator. The destructor frees the list and
// checks that no block is left live and no free was bad, so every test using it also checks
// memory.
struct Labelled {
    CountingAllocator counter;
    RegionList list;
    int result;

    Labelled(const Mask &mask, int value, int x0, int y0, int x1, int y1)
    {
        regionListInit(&list);
        // Fields in order: image, inclusive corners x0, y0, x1 and y1, the value, then the
        // allocator.
        RegionLabeller labeller{&mask.image, x0, y0, x1, y1, value, counter.allocator()};
        result = labelConnectedRegions(&labeller, &list);
    }
    Labelled(const Mask &mask, int value)
        : Labelled(mask, value, 0, 0, mask.width - 1, mask.height - 1)
    {
    }
    ~Labelled()
    {
        freeRegionList(counter.allocator(), &list);
        EXPECT_EQ(counter.liveBlocks(), 0u);
        EXPECT_EQ(counter.badFrees, 0);
    }
    std::vector<MaskRegion *> regions()
    {
        // Regions come out in list order, which is the order they were closed.
        std::vector<MaskRegion *> all;
        for (MaskRegion *r = list.head.next; r != &list.head; r = r->next)
            all.push_back(r);
        return all;
    }
};

// Brute force: component number of every pixel with the value inside the box (-1 elsewhere),
// by 8-connected flood fill.
std::vector<int> floodLabels(Mask &mask, int value, int x0, int y0, int x1, int y1, int *count)
{
    // -1 marks pixels outside the box or without the value. Components are numbered from 0 in
    // raster order of their first pixel.
    std::vector<int> label(mask.pixels.size(), -1);
    *count = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            if (mask.at(x, y) != value || label[size_t(y) * mask.width + x] >= 0)
                continue;
            std::vector<std::pair<int, int>> stack{{x, y}};
            label[size_t(y) * mask.width + x] = *count;
            while (!stack.empty()) {
                auto [px, py] = stack.back();
                stack.pop_back();
                // Eight neighbours including corners, kept inside the box as labelConnectedRegions
                // keeps them.
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = px + dx, ny = py + dy;
                        if (nx < x0 || ny < y0 || nx > x1 || ny > y1)
                            continue;
                        int &l = label[size_t(ny) * mask.width + nx];
                        if (mask.at(nx, ny) == value && l < 0) {
                            l = *count;
                            stack.push_back({nx, ny});
                        }
                    }
            }
            ++*count;
        }
    return label;
}

}  // namespace

TEST(Regions, LabellingMatchesFloodFillOnRandomMasks)
{
    std::mt19937 random(7);
    for (int round = 0; round < 60; ++round) {
        const int w = 1 + int(random() % 40), h = 1 + int(random() % 30);
        Mask mask(w, h);
        const unsigned density = 20 + random() % 60;
        for (auto &p : mask.pixels)
            p = (random() % 100) < density ? 254 : 0;
        const int x0 = int(random() % w), y0 = int(random() % h);
        // A random inclusive sub-box: x1 falls between x0 and w - 1, and y1 likewise.
        const int x1 = x0 + int(random() % (w - x0)), y1 = y0 + int(random() % (h - y0));
        // Odd rounds label 254 and even rounds label 0, so background components are labelled too.
        const int value = round % 2 ? 254 : 0;

        int components = 0;
        std::vector<int> truth = floodLabels(mask, value, x0, y0, x1, y1, &components);
        Labelled labelled(mask, value, x0, y0, x1, y1);
        // kResultNothingToDo is expected exactly when the box holds no pixel of the value.
        ASSERT_EQ(labelled.result, components ? kResultOk : kResultNothingToDo);
        std::vector<MaskRegion *> regions = labelled.regions();
        ASSERT_EQ(int(regions.size()), components) << "round " << round;

        std::vector<int> seen(size_t(components), 0);
        int lastClosedRow = -1;
        for (MaskRegion *r : regions) {
            EXPECT_EQ(r->valid, 1);
            // Regions are closed by the row after their last one.
            EXPECT_GE(r->y1, lastClosedRow);
            lastClosedRow = r->y1;
            // The seed pixel identifies the region's true component.
            const int id = truth[size_t(r->points[1]) * w + r->points[0]];
            ASSERT_GE(id, 0);
            // Each component is found once; with equal totals, regions and components match one to
            // one.
            EXPECT_EQ(seen[size_t(id)]++, 0) << "one region per component";

            // lastX and lastY end as the component's last pixel in raster order, which the scan
            // makes the seed.
            int count = 0, bx0 = w, by0 = h, bx1 = -1, by1 = -1, lastX = 0, lastY = 0;
            for (int y = y0; y <= y1; ++y)
                for (int x = x0; x <= x1; ++x)
                    if (truth[size_t(y) * w + x] == id) {
                        ++count;
                        bx0 = std::min(bx0, x), bx1 = std::max(bx1, x);
                        by0 = std::min(by0, y), by1 = std::max(by1, y);
                        lastX = x, lastY = y;
                    }
            EXPECT_EQ(int(r->count), count);
            EXPECT_EQ(r->x0, bx0);
            EXPECT_EQ(r->y0, by0);
            EXPECT_EQ(r->x1, bx1);
            EXPECT_EQ(r->y1, by1);
            EXPECT_EQ(r->seedX, lastX);
            EXPECT_EQ(r->seedY, lastY);
            EXPECT_EQ(r->points[0], lastX);
            EXPECT_EQ(r->points[1], lastY);
            for (uint32_t i = 0; i < r->count; ++i)
                EXPECT_EQ(truth[size_t(r->points[2 * i + 1]) * w + r->points[2 * i]], id);

            // Map bytes: 3 own pixel, 2 a non-value neighbour of it, 1 another value pixel.
            const int boxW = bx1 - bx0 + 1;
            for (int y = by0; y <= by1; ++y)
                for (int x = bx0; x <= bx1; ++x) {
                    const uint8_t byte = r->map[size_t(y - by0) * boxW + (x - bx0)];
                    // touches is whether some 8-neighbour inside the box belongs to this
                    // component.
                    bool touches = false;
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx) {
                            const int nx = x + dx, ny = y + dy;
                            if (nx >= bx0 && nx <= bx1 && ny >= by0 && ny <= by1 &&
                                truth[size_t(ny) * w + nx] == id)
                                touches = true;
                        }
                    // The priority follows floodFillRegion: own pixel first, then any other value
                    // pixel, which stays kMapForeign even beside the region, then a non-value
                    // neighbour, else kMapOther.
                    uint8_t expected = kMapOther;
                    if (truth[size_t(y) * w + x] == id)
                        expected = kMapRegion;
                    else if (mask.at(x, y) == value)
                        expected = kMapForeign;
                    else if (touches)
                        expected = kMapBorder;
                    ASSERT_EQ(byte, expected) << "round " << round << " at " << x << "," << y;
                }
        }
    }
}

TEST(Regions, ShapesOfTheScan)
{
    // Corner contact is contact; a U whose arms meet later is one region spanning both arms.
    Mask corners = Mask::fromText({"#...", ".#..", "..#.", "...#"});
    // Four pixels touching only at their corners form one region of 4.
    Labelled diagonal(corners, 1);
    ASSERT_EQ(diagonal.result, kResultOk);
    ASSERT_EQ(diagonal.regions().size(), 1u);
    EXPECT_EQ(diagonal.regions()[0]->count, 4u);

    // A U of 11 pixels (arms of 4 and a bottom of 3) starts as two regions that merge on row 3.
    // Beside it is a 4-pixel bar in column 6, cut off by the empty column 5, and a single dot at
    // (6, 5).
    Mask u = Mask::fromText({"#...#.#", "#...#.#", "#...#.#", "#####.#", ".......", "......#"});
    Labelled shape(u, 1);
    std::vector<MaskRegion *> regions = shape.regions();
    ASSERT_EQ(regions.size(), 3u);
    // Closed in the row after their last row: the U and the bar at row 4, the dot at the end.
    EXPECT_EQ(regions[0]->count, 11u);
    EXPECT_EQ(regions[0]->x0, 0);
    EXPECT_EQ(regions[0]->x1, 4);
    EXPECT_EQ(regions[0]->y1, 3);
    EXPECT_EQ(regions[1]->count, 4u);
    EXPECT_EQ(regions[2]->count, 1u);
    // The dot lies on the last row, so only the final pass closes it.
    EXPECT_EQ(regions[2]->seedY, 5);
}

TEST(Regions, BoxLimits)
{
    Mask empty(8, 8);
    // Value 1 never occurs, so labelling finds nothing and the list stays empty.
    Labelled none(empty, 1);
    EXPECT_EQ(none.result, kResultNothingToDo);
    EXPECT_TRUE(regionListEmpty(&none.list));

    // Rows 4 to 3 contain no rows, so the result is kResultNothingToDo even though value 0 fills
    // the mask.
    Labelled flat(empty, 0, 0, 4, 7, 3);
    EXPECT_EQ(flat.result, kResultNothingToDo);
    // Columns 4 to 3 are an argument error, returned before any allocation.
    Labelled narrow(empty, 0, 4, 0, 3, 7);
    EXPECT_EQ(narrow.result, kResultBadArgument);
    EXPECT_EQ(narrow.counter.allocations, 0);
    EXPECT_EQ(freeRegionList(narrow.counter.allocator(), nullptr), kResultNothingToDo);
}

TEST(Regions, KeepAboveSizeLargestAndPaint)
{
    // A 6-pixel block at the top left, a 3-pixel bar in column 6 and a single pixel at (0, 3). The
    // block ends on row 1, so (0, 3) does not touch it.
    Mask mask = Mask::fromText({"###...#", "###...#", "......#", "#......"});
    Labelled labelled(mask, 1);
    std::vector<MaskRegion *> r = labelled.regions();
    ASSERT_EQ(r.size(), 3u);  // sizes 6, 3, 1

    EXPECT_EQ(largestUnkeptRegion(&labelled.list)->count, 6u);
    // 6 is not above the threshold of 6, so no region changes.
    EXPECT_EQ(keepRegionsAboveSize(&labelled.list, 6), kResultNothingToDo);
    for (MaskRegion *region : r)
        EXPECT_TRUE(region->valid && !region->kept);

    // Regions 6 and 3 are kept and region 1 is dropped.
    EXPECT_EQ(keepRegionsAboveSize(&labelled.list, 2), kResultOk);
    int kept = 0, dropped = 0;
    for (MaskRegion *region : r) {
        kept += region->kept;
        dropped += !region->valid;
    }
    EXPECT_EQ(kept, 2);
    EXPECT_EQ(dropped, 1);
    // Every region is now kept or invalid, so none is left to choose.
    EXPECT_EQ(largestUnkeptRegion(&labelled.list), nullptr);

    // A canvas filled with 9, the same size as the mask; two valid regions are painted.
    Mask canvas(7, 4, 9);
    EXPECT_EQ(paintRegions(&canvas.image, &labelled.list, 200), 2u);
    EXPECT_EQ(canvas.at(0, 0), 200);
    EXPECT_EQ(canvas.at(6, 2), 200);
    EXPECT_EQ(canvas.at(0, 3), 9);  // the dropped one-pixel region
    // (3, 0) belongs to no region.
    EXPECT_EQ(canvas.at(3, 0), 9);

    RegionList emptyList;
    regionListInit(&emptyList);
    EXPECT_EQ(keepRegionsAboveSize(&emptyList, 0), kResultOk);
    EXPECT_EQ(keepRegionsAboveSize(nullptr, 0), kResultOk);
    EXPECT_EQ(largestUnkeptRegion(nullptr), nullptr);
}

TEST(Regions, FillEnclosedLeavesAreasReachingTheRectBorder)
{
    // Two holes in a ring of 254; the rect cuts through the right-hand one.
    Mask mask(12, 7, 254);
    // A two-pixel hole at (2, 3) and (3, 3), enclosed on all sides.
    for (int x = 2; x <= 3; ++x)
        mask.at(x, 3) = 0;
    // A three-pixel hole in column 8, which becomes the rect's right edge.
    for (int y = 2; y <= 4; ++y)
        mask.at(8, y) = 0;
    mask.at(11, 0) = 0;  // touches the image corner only
    CountingAllocator counter;
    InnerEngine inner{};
    inner.allocator = counter.allocator();

    // Fields are x, y, width and height, so the right edge is 8 and the bottom edge is 6.
    EngineRect rect{0, 0, 9, 7};  // right edge is column 8
    EXPECT_EQ(fillEnclosedMaskRegions(&inner, &rect, &mask.image), kResultOk);
    EXPECT_EQ(mask.at(2, 3), 255);
    EXPECT_EQ(mask.at(3, 3), 255);
    // This hole reaches the rect's edge, so it is not filled.
    EXPECT_EQ(mask.at(8, 3), 0);
    // (11, 0) lies outside the rect and is neither read nor changed.
    EXPECT_EQ(mask.at(11, 0), 0);

    Mask solid(6, 6, 254);
    EngineRect inside{0, 0, 6, 6};
    // Without any 0 pixel the labelling returns kResultNothingToDo and nothing is painted.
    EXPECT_EQ(fillEnclosedMaskRegions(&inner, &inside, &solid.image), kResultNothingToDo);
    EXPECT_EQ(counter.liveBlocks(), 0u);
}

namespace {

// Every pixel of dst is 0 exactly when a 0 of src lies within the radius square, else 254.
void expectSquareDilation(const std::vector<uint8_t> &src, int w, int h, int radius,
                          const std::vector<uint8_t> &dst)
{
    // Rows and then columns of "a 0 within radius", from running counts.
    std::vector<int> across(src.size());
    // across holds the number of zeros in the horizontal window, clamped to the row.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int zeros = 0;
            for (int dx = std::max(x - radius, 0); dx <= std::min(x + radius, w - 1); ++dx)
                zeros += src[size_t(y) * w + dx] == 0;
            across[size_t(y) * w + x] = zeros;
        }
    // A pixel is near a zero when any row of its vertical window has a zero in its horizontal
    // window, which together make up the square.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            bool near = false;
            for (int dy = std::max(y - radius, 0); dy <= std::min(y + radius, h - 1); ++dy)
                near = near || across[size_t(dy) * w + x] > 0;
            ASSERT_EQ(dst[size_t(y) * w + x], near ? 0 : 254) << x << "," << y << " radius " << radius;
        }
}

// One pixel in oneIn is 0, the others 254 or 7.
std::vector<uint8_t> sparseMask(std::mt19937 &random, int w, int h, unsigned oneIn)
{
    std::vector<uint8_t> src(size_t(w) * h);
    for (auto &p : src)
        p = (random() % oneIn == 0) ? 0 : (random() % 2 ? 254 : 7);
    return src;
}

}  // namespace

TEST(Regions, DilationMatchesSquareNeighbourhood)
{
    std::mt19937 random(3);
    CountingAllocator counter;
    for (int round = 0; round < 30; ++round) {
        // Radius 0 is included, where dilation only recolours.
        const int w = 1 + int(random() % 25), h = 1 + int(random() % 20), radius = round % 4;
        const std::vector<uint8_t> src = sparseMask(random, w, h, 10);
        // dst is prefilled with 99, so any pixel left unwritten fails the check.
        std::vector<uint8_t> dst(src.size(), 99);
        ASSERT_EQ(dilateMaskSquare(counter.allocator(), src.data(), w, h, dst.data(), radius, 0,
                                   254),
                  kResultOk);
        expectSquareDilation(src, w, h, radius, dst);
        // In place gives the same.
        std::vector<uint8_t> inPlace = src;
        dilateMaskSquare(counter.allocator(), inPlace.data(), w, h, inPlace.data(), radius, 0, 254);
        EXPECT_EQ(inPlace, dst);
    }
    EXPECT_EQ(counter.liveBlocks(), 0u);

    // Fails the next allocation, the covered buffer, the only allocation dilateMaskSquare makes.
    counter.failAt = counter.allocations + 1;
    std::vector<uint8_t> plane(16, 5);
    EXPECT_EQ(dilateMaskSquare(counter.allocator(), plane.data(), 4, 4, plane.data(), 1, 5, 0),
              kResultNoMemory);
    // The plane is unchanged, because the failure comes before any write.
    EXPECT_EQ(plane, std::vector<uint8_t>(16, 5));
}

// Large masks are dilated in row bands on the workers, in place too: a band reads rows of its
// neighbours that they are writing at the same time, unless every row is read first.
TEST(Regions, DilationInBandsOnWorkersMatchesSquareNeighbourhood)
{
    BandWorkers *workers = nullptr;
    ASSERT_EQ(bandWorkersCreate(defaultAllocator(), &workers), kResultOk);
    std::mt19937 random(5);
    for (const int radius : {1, 5}) {
        const int w = 501, h = 377;
        // At one zero in ten, an 11-by-11 window would almost always hold a zero; one in 400
        // leaves pixels at 254 for radius 5.
        const std::vector<uint8_t> src = sparseMask(random, w, h, radius == 1 ? 10 : 400);
        std::vector<uint8_t> inPlace = src;
        {
            const BandWorkersScope bands(workers);
            ASSERT_EQ(dilateMaskSquare(defaultAllocator(), inPlace.data(), w, h, inPlace.data(),
                                       radius, 0, 254),
                      kResultOk);
        }
        expectSquareDilation(src, w, h, radius, inPlace);
    }
    bandWorkersRelease(workers);
}

TEST(Regions, AllocationFailureAtEveryStepLeaksNothing)
{
    Mask mask(30, 20);
    std::mt19937 random(11);
    for (auto &p : mask.pixels)
        p = random() % 3 ? 1 : 0;
    int total = 0;
    {
        // A successful run in its own scope, so its leak checks finish first; total is the number
        // of allocations a full run makes.
        Labelled full(mask, 1);
        total = full.counter.allocations;
    }
    // Fails each allocation in turn, from the first to the last.
    for (int n = 1; n <= total; ++n) {
        CountingAllocator counter;
        counter.failAt = n;
        RegionList list;
        regionListInit(&list);
        RegionLabeller labeller{&mask.image, 0, 0, 29, 19, 1, counter.allocator()};
        // Every failure, whether of a row buffer, a new region or a flood fill, comes back as
        // kResultNoMemory.
        EXPECT_EQ(labelConnectedRegions(&labeller, &list), kResultNoMemory) << n;
        // Regions closed before the failure are already in the list, and the caller frees them.
        freeRegionList(counter.allocator(), &list);
        EXPECT_EQ(counter.liveBlocks(), 0u) << n;
        EXPECT_EQ(counter.badFrees, 0) << n;
    }
}
