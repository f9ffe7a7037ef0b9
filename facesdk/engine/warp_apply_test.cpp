#include "facesdk/engine/warp_apply.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "facesdk/base/result_codes.h"
#include "facesdk/engine/testing/owned_image.h"
#include "facesdk/engine/testing/warp_run.h"
#include "facesdk/workers/row_bands.h"

namespace {

constexpr PixelFormat kWarpFormats[] = {kFormatYuv444Planar, kFormatYuv422Yuyv, kFormatYuv422Uyvy, kFormatYuv422Planar,
                                        kFormatYuv420SemiPlanar, kFormatYuv420Planar};

// The luma byte of pixel (x, y), and the chroma pair that covers it.
uint8_t &lumaAt(OwnedImage &image, int x, int y)
{
    const PixelFormat format = image.image.format;
    if (format == kFormatYuv422Yuyv)
        return image.at(0, 2 * x, y);
    if (format == kFormatYuv422Uyvy)
        return image.at(0, 2 * x + 1, y);
    return image.at(0, x, y);
}

// Chroma sample (i, j) of the image: Cb and Cr of pixel pair i of row j (4:2:2) or of the pair
// of rows j (4:2:0).
std::pair<uint8_t &, uint8_t &> chromaSample(OwnedImage &image, int i, int j)
{
    switch (image.image.format) {
    case kFormatYuv422Yuyv: return {image.at(0, 4 * i + 1, j), image.at(0, 4 * i + 3, j)};
    case kFormatYuv422Uyvy: return {image.at(0, 4 * i, j), image.at(0, 4 * i + 2, j)};
    case kFormatYuv420SemiPlanar: return {image.at(1, 2 * i, j), image.at(1, 2 * i + 1, j)};
    default: return {image.at(1, i, j), image.at(2, i, j)};
    }
}

// Rows of chroma samples: every row for 4:4:4 and 4:2:2, every second for 4:2:0; columns: every
// one for 4:4:4, every second for the others.
int chromaRowShift(PixelFormat format) { return formatFamily(format) == kFamilyYuv420 ? 1 : 0; }
int chromaColumnShift(PixelFormat format) { return formatFamily(format) == kFamilyYuv444 ? 0 : 1; }

// The chroma sample that covers pixel (x, y).
std::pair<uint8_t, uint8_t> chromaAt(OwnedImage &image, int x, int y)
{
    const PixelFormat format = image.image.format;
    const auto sample = chromaSample(image, x >> chromaColumnShift(format), y >> chromaRowShift(format));
    return {sample.first, sample.second};
}

// The destination pixel whose source position a chroma sample is taken at: the first of its
// pair (4:2:2, 4:2:0), on even rows for 4:2:0.
bool keepsChroma(PixelFormat format, int x, int y)
{
    return (x & ((1 << chromaColumnShift(format)) - 1)) == 0 && (y & ((1 << chromaRowShift(format)) - 1)) == 0;
}

// A smooth picture: luma changes by at most ten levels a pixel, chroma by at most 18 a sample.
void fillSmooth(OwnedImage &image)
{
    const int shift = chromaRowShift(image.image.format), shiftX = chromaColumnShift(image.image.format);
    for (int j = 0; j < image.image.height >> shift; ++j)
        for (int i = 0; i < image.image.width >> shiftX; ++i) {
            const auto sample = chromaSample(image, i, j);
            sample.first = uint8_t(128 + 90 * std::sin(i / 5.0) * std::cos(j / 4.0));
            sample.second = uint8_t(128 + 90 * std::cos(i / 6.0) * std::sin(j / 5.0));
        }
    for (int y = 0; y < image.image.height; ++y)
        for (int x = 0; x < image.image.width; ++x)
            lumaAt(image, x, y) = uint8_t(128 + 90 * std::sin(x / 9.0) * std::cos(y / 7.0));
}

// Builds the mesh's rest grid for the run's image size and moves every node by (dx, dy) in
// 1/256 pixel given per node.
template <typename Shift>
void displaceGrid(WarpRun &run, WarpMesh *mesh, Shift shift)
{
    ASSERT_EQ(warpMeshEnsureGrid(run.inner, mesh, run.inner->imageWidth, run.inner->imageHeight), 1);
    for (int32_t i = 0; i < mesh->rows; ++i)
        for (int32_t j = 0; j < mesh->columns; ++j) {
            int32_t dx, dy;
            shift(i, j, &dx, &dy);
            mesh->planeX[i * mesh->columns + j] += dx;
            mesh->planeY[i * mesh->columns + j] += dy;
        }
}

// Moves the grid's nodes by a smooth field: 2.5 pixels across at most, `down` pixels down.
void displaceSmoothly(WarpRun &run, WarpMesh *mesh, double down)
{
    displaceGrid(run, mesh, [down](int32_t i, int32_t j, int32_t *dx, int32_t *dy) {
        *dx = int32_t(std::lround(256 * 2.5 * std::sin(j * 0.7) * std::cos(i * 0.5)));
        *dy = int32_t(std::lround(256 * down * std::cos(j * 0.4 + i * 0.3)));
    });
}

struct Mesh {
    WarpMesh *mesh = nullptr;
    explicit Mesh(WarpRun &run, int32_t columns = 20, int32_t rows = 16)
    {
        const WarpMeshConfig config = {run.inner->imageWidth, run.inner->imageHeight, 0, columns, rows};
        EXPECT_EQ(warpMeshCreate(run.inner->allocator, &config, &mesh), kResultOk);
    }
    ~Mesh() { warpMeshDestroy(mesh); }
};

// Runs the image through the mesh in bands of `rows` (the sliding working copy), as apply does
// for one face covering the whole image.
void warpInBands(WarpRun &run, WarpMesh *mesh, EngineImage *image, int32_t rows)
{
    for (int32_t y = 0; y < image->height; y += rows) {
        const EngineRect band = {0, y, image->width, std::min(rows, image->height - y)};
        ASSERT_EQ(warpBand(run.inner, mesh, image, &band, 0, 0), kResultOk) << y;
    }
    imageRelease(run.inner->allocator, &mesh->workingCopy);
}

}  // namespace

TEST(WarpApply, BandHeightsAndJobRows)
{
    EXPECT_EQ(warpBandHeight(kFormatYuv420Planar, 1000, 8), 2780);
    EXPECT_EQ(warpBandHeight(kFormatYuv420Planar, 1000, 1398), 10);  // 2 x margin >= 2796
    EXPECT_EQ(warpBandHeight(kFormatYuv422Yuyv, 4000, 0), 524);
    EXPECT_EQ(warpBandHeight(kFormatYuv420SemiPlanar, 4000, 340), 18);  // 698 - 680
    EXPECT_EQ(warpBandHeight(kFormatYuv420SemiPlanar, 4000, 349), 10);

    const struct {
        PixelFormat format;
        int32_t y, height;
        std::vector<std::pair<int32_t, int32_t>> jobs;
    } cases[] = {
        {kFormatYuv420SemiPlanar, 100, 160, {{100, 174}, {174, 250}, {250, 260}}},
        {kFormatYuv420SemiPlanar, 0, 150, {{0, 74}, {74, 150}}},
        {kFormatYuv420SemiPlanar, 20, 40, {{20, 60}}},
        {kFormatYuv422Yuyv, 40, 30, {{40, 47}, {47, 55}, {55, 62}, {62, 70}}},
        {kFormatYuv422Planar, 40, 30, {{40, 47}, {47, 55}, {55, 62}, {62, 70}}},
        {kFormatYuv420Planar, 40, 30, {{40, 46}, {46, 54}, {54, 62}, {62, 70}}},
        {kFormatYuv444Planar, 40, 30, {{40, 47}, {47, 55}, {55, 62}, {62, 70}}},
        {kFormatGrey8, 40, 30, {}},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(warpBandJobCount(c.format, c.height), int32_t(c.jobs.size())) << std::hex << c.format;
        for (int32_t k = 0; k < int32_t(c.jobs.size()); ++k) {
            int32_t first, end;
            warpBandJobRows(c.format, c.y, c.height, k, &first, &end);
            EXPECT_EQ(first, c.jobs[k].first) << std::hex << c.format << std::dec << " job " << k;
            EXPECT_EQ(end, c.jobs[k].second) << std::hex << c.format << std::dec << " job " << k;
        }
    }
}

TEST(WarpApply, ArgumentsAndFormats)
{
    WarpRun run(320, 240);
    run.addWholeImageFace();
    Mesh m(run);
    OwnedImage image(320, 240, kFormatYuv420Planar);
    EXPECT_EQ(warpMeshApply(run.inner, nullptr, &image.image, &image.image, 0, 0), kResultBadArgument);
    EXPECT_EQ(warpMeshApply(run.inner, m.mesh, nullptr, &image.image, 0, 0), kResultBadArgument);
    EXPECT_EQ(warpMeshApply(run.inner, m.mesh, &image.image, nullptr, 0, 0), kResultBadArgument);

    const struct {
        PixelFormat format;
        int result;
    } formats[] = {{kFormatGrey8, kResultBadArgument},
                   {kFormatYuv420SemiPlanarCrFirst, kResultUnsupported}};
    for (const auto &f : formats) {
        OwnedImage other(320, 240, f.format);
        other.fillRandom(5);
        OwnedImage before(320, 240, f.format);
        before.copyPixelsFrom(other);
        EXPECT_EQ(m.mesh->ops->apply(run.inner, m.mesh, &other.image, &other.image, 0, 0), f.result)
            << std::hex << f.format;
        EXPECT_TRUE(other.samePixels(before));
        EXPECT_EQ(m.mesh->workingCopy.planes[0].pixels, nullptr);
    }
    // Without faces, or with a face whose anchor is not ready, nothing is touched.
    WarpRun idle(320, 240);
    VXL_POINT quad[4] = {{0, 0}, {319, 0}, {319, 239}, {0, 239}};
    idle.addFace({0, 0, 320, 240}, {}, {}, quad, 0, 0, 0);
    Mesh idleMesh(idle);
    idleMesh.mesh->planeX[0] = 1;  // would show if the grid were used
    image.fillRandom(6);
    OwnedImage before(320, 240, kFormatYuv420Planar);
    before.copyPixelsFrom(image);
    ASSERT_EQ(warpMeshApply(idle.inner, idleMesh.mesh, &image.image, &image.image, 0, 0), kResultOk);
    EXPECT_TRUE(image.samePixels(before));
}

// A grid at rest reproduces every format bit for bit: through apply (one band per face) and
// through small bands that slide the working copy down the image.
TEST(WarpApply, RestGridLeavesEveryFormatBitIdentical)
{
    for (PixelFormat format : kWarpFormats) {
        WarpRun run(322, 246);
        run.addWholeImageFace();
        Mesh m(run);
        OwnedImage image(322, 246, format);
        image.fillRandom(11);
        OwnedImage before(322, 246, format);
        before.copyPixelsFrom(image);
        ASSERT_EQ(warpMeshApply(run.inner, m.mesh, &image.image, &image.image, 0, 0), kResultOk);
        EXPECT_TRUE(image.samePixels(before)) << std::hex << format;

        run.inner->warpMargin = 6;
        warpInBands(run, m.mesh, &image.image, 22);
        EXPECT_TRUE(image.samePixels(before)) << "in bands " << std::hex << format;
    }
}

// Every node moved by (+4, -2) pixels: each pixel takes the luma of the pixel 4 right and 2 up
// (clamped at the image's edges), and each chroma sample the chroma that covers that pixel (a
// whole number of samples away in every layout).
TEST(WarpApply, WholePixelShiftMovesThePattern)
{
    for (PixelFormat format : kWarpFormats) {
        const int w = 258, h = 180;
        WarpRun run(w, h);
        run.addWholeImageFace();
        Mesh m(run);
        displaceGrid(run, m.mesh, [](int32_t, int32_t, int32_t *dx, int32_t *dy) {
            *dx = 4 * 256;
            *dy = -2 * 256;
        });
        run.inner->warpMargin = 2;
        OwnedImage image(w, h, format);
        image.fillRandom(21);
        OwnedImage source(w, h, format);
        source.copyPixelsFrom(image);
        warpInBands(run, m.mesh, &image.image, 16);
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int sx = std::min(x + 4, w - 1), sy = std::max(y - 2, 0);
                if (lumaAt(image, x, y) != lumaAt(source, sx, sy))
                    ++wrong;
                if (keepsChroma(format, x, y) && chromaAt(image, x, y) != chromaAt(source, sx, sy))
                    ++wrong;
            }
        EXPECT_EQ(wrong, 0) << std::hex << format;
    }
}

// Cells whose grid is at rest are passed over: their pixels keep their values. Cells of 1962
// 256ths of a pixel: cell 3 starts at column 23. Node column 3 moves 20 pixels to the right,
// which moves cells 1 and 2 (columns 8..22); from column 23 the grid is at rest. Column 22
// reads from past the next pair. The pair of columns 22 and 23 straddles the moved cells and
// the resting ones: its chroma is its first pixel's, which moved.
TEST(WarpApply, CellsAtRestKeepTheirPixels)
{
    for (PixelFormat format : kWarpFormats) {
        const int w = 70, h = 40;
        WarpRun run(w, h);
        run.addWholeImageFace();
        Mesh m(run, 12, 8);
        ASSERT_EQ(warpMeshEnsureGrid(run.inner, m.mesh, w, h), 1);
        ASSERT_EQ(m.mesh->cellWidth, 1962);
        displaceGrid(run, m.mesh, [](int32_t, int32_t j, int32_t *dx, int32_t *dy) {
            *dx = j == 3 ? 20 * 256 : 0;
            *dy = 0;
        });
        OwnedImage image(w, h, format);
        image.fillRandom(31);
        OwnedImage source(w, h, format);
        source.copyPixelsFrom(image);
        warpInBands(run, m.mesh, &image.image, h);
        int moved = 0, wrong = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const bool atRest = x < 8 || x > 22;
                if (!atRest)
                    moved += lumaAt(image, x, y) != lumaAt(source, x, y);
                else
                    wrong += lumaAt(image, x, y) != lumaAt(source, x, y);
                // Chroma: the pairs wholly at rest.
                if (x < 8 || x > 23)
                    wrong += chromaAt(image, x, y) != chromaAt(source, x, y);
            }
        }
        EXPECT_GT(moved, h) << std::hex << format;
        EXPECT_EQ(wrong, 0) << std::hex << format;
    }
}

// A smooth displacement field: luma follows a floating-point reference (bilinear positions
// between the nodes, bilinear sampling of the source) within the rounding of the fixed-point
// sampling, and so does chroma, sampled bilinearly at the position of the pixel that carries it
// halved across the subsampled directions (the sample under the pixel lags by up to a sample).
TEST(WarpApply, SmoothDisplacementMatchesFloatReference)
{
    for (PixelFormat format : kWarpFormats) {
        const int w = 300, h = 200;
        WarpRun run(w, h);
        run.addWholeImageFace();
        Mesh m(run, 24, 18);
        displaceSmoothly(run, m.mesh, 1.5);
        run.inner->warpMargin = 4;
        OwnedImage image(w, h, format);
        fillSmooth(image);
        OwnedImage source(w, h, format);
        source.copyPixelsFrom(image);
        warpInBands(run, m.mesh, &image.image, 30);

        const WarpMesh &mesh = *m.mesh;
        auto node = [&](const int32_t *plane, int i, int j) { return double(plane[i * mesh.columns + j]); };
        auto lumaClamped = [&](int x, int y) {
            return double(lumaAt(source, std::clamp(x, 0, w - 1), std::clamp(y, 0, h - 1)));
        };
        const int shiftY = chromaRowShift(format), chromaH = h >> shiftY;
        const int shiftX = chromaColumnShift(format), chromaW = w >> shiftX;
        auto chromaClamped = [&](int i, int j) {
            const auto c = chromaSample(source, std::clamp(i, 0, chromaW - 1), std::clamp(j, 0, chromaH - 1));
            return std::pair<double, double>(c.first, c.second);
        };
        double worst = 0, worstChroma = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double u = x * 256.0 / mesh.cellWidth, v = y * 256.0 / mesh.cellHeight;
                const int gx = std::min(int(u), mesh.columns - 3), gy = std::min(int(v), mesh.rows - 3);
                const double tx = u - gx, ty = v - gy;
                auto at = [&](const int32_t *plane) {
                    const double top = node(plane, gy + 1, gx + 1) * (1 - tx) + node(plane, gy + 1, gx + 2) * tx;
                    const double bottom = node(plane, gy + 2, gx + 1) * (1 - tx) + node(plane, gy + 2, gx + 2) * tx;
                    return (top * (1 - ty) + bottom * ty) / 256.0;
                };
                const double px = at(mesh.planeX), py = at(mesh.planeY);
                const int qx = int(std::floor(px)), qy = int(std::floor(py));
                const double fx = px - qx, fy = py - qy;
                // Past the last row or column the edge pixel is used alone.
                const double a = lumaClamped(qx, qy) * (1 - fy) + lumaClamped(qx, qy + 1) * fy;
                const double b = lumaClamped(qx + 1, qy) * (1 - fy) + lumaClamped(qx + 1, qy + 1) * fy;
                const double expected = a * (1 - fx) + b * fx;
                worst = std::max(worst, std::abs(lumaAt(image, x, y) - expected));
                if (!keepsChroma(format, x, y))
                    continue;
                const double cx = px / (1 << shiftX), cy = py / (1 << shiftY);
                const int ci = int(std::floor(cx)), cj = int(std::floor(cy));
                const double gxf = cx - ci, gyf = cy - cj;
                const auto c00 = chromaClamped(ci, cj), c01 = chromaClamped(ci + 1, cj);
                const auto c10 = chromaClamped(ci, cj + 1), c11 = chromaClamped(ci + 1, cj + 1);
                auto blend = [&](double v00, double v01, double v10, double v11) {
                    return (v00 * (1 - gyf) + v10 * gyf) * (1 - gxf) + (v01 * (1 - gyf) + v11 * gyf) * gxf;
                };
                const auto got = chromaAt(image, x, y);
                worstChroma = std::max({worstChroma,
                                        std::abs(got.first - blend(c00.first, c01.first, c10.first, c11.first)),
                                        std::abs(got.second - blend(c00.second, c01.second, c10.second, c11.second))});
            }
        // The three truncating 8-bit interpolation steps lose less than a level each on the
        // source, and less than one over both; positions are exact to 1/256 pixel (chroma's to
        // 1/128 of a sample where it is halved).
        EXPECT_LT(worst, 2.1) << std::hex << format;
        EXPECT_LT(worstChroma, 2.1) << std::hex << format;
    }
}

// Apply works on the rectangle of each face's anchor only, snapped to the grid cells.
TEST(WarpApply, OnlyTheAnchorRectangleChanges)
{
    WarpRun run(400, 300);
    const VXL_POINT quad[4] = {{150, 100}, {250, 100}, {250, 200}, {150, 200}};
    run.addFace({170, 120, 60, 60}, {}, {}, quad);
    Mesh m(run);
    displaceGrid(run, m.mesh, [](int32_t, int32_t, int32_t *dx, int32_t *dy) {
        *dx = 5 * 256;
        *dy = 0;
    });
    OwnedImage image(400, 300, kFormatYuv420Planar);
    image.fillRandom(31);
    OwnedImage before(400, 300, kFormatYuv420Planar);
    before.copyPixelsFrom(image);
    ASSERT_EQ(warpMeshApply(run.inner, m.mesh, &image.image, &image.image, 0, 0), kResultOk);
    EngineRect rect;
    FaceWork face = run.faces[0].face;
    const int32_t cellW = 399 * 256 / 17, cellH = 299 * 256 / 13;
    warpAnchorSourceRect(run.inner, cellW, cellH, &face, &rect);
    ASSERT_GT(rect.width, 100);
    int changedInside = 0, changedOutside = 0;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x) {
            // The rectangle apply works on: made even.
            const bool inside = x >= (rect.x & ~1) && x < (rect.x & ~1) + (rect.width & ~1) &&
                                y >= (rect.y & ~1) && y < (rect.y & ~1) + (rect.height & ~1);
            const bool changed = image.at(0, x, y) != before.at(0, x, y);
            (inside ? changedInside : changedOutside) += changed;
        }
    EXPECT_EQ(changedOutside, 0);
    EXPECT_GT(changedInside, rect.width * rect.height / 2);
}

// Two faces whose anchor rectangles overlap, the whole grid shifted by 5 pixels: every pixel
// of either rectangle takes its value from 5 pixels to its right once (resampled once per
// face, the overlap moved 10 pixels).
TEST(WarpApply, OverlappingAnchorRectanglesAreResampledOnce)
{
    WarpRun run(400, 300);
    const VXL_POINT left[4] = {{40, 100}, {220, 100}, {220, 200}, {40, 200}};
    const VXL_POINT right[4] = {{160, 60}, {360, 60}, {360, 240}, {160, 240}};
    run.addFace({90, 110, 60, 60}, {}, {}, left);
    run.addFace({240, 120, 60, 60}, {}, {}, right);
    Mesh m(run);
    displaceGrid(run, m.mesh, [](int32_t, int32_t, int32_t *dx, int32_t *dy) {
        *dx = 5 * 256;
        *dy = 0;
    });
    OwnedImage image(400, 300, kFormatYuv444Planar);
    image.fillRandom(37);
    OwnedImage before(400, 300, kFormatYuv444Planar);
    before.copyPixelsFrom(image);
    ASSERT_EQ(warpMeshApply(run.inner, m.mesh, &image.image, &image.image, 0, 0), kResultOk);
    // Inside both quads, well clear of every rectangle's edge.
    int checked = 0, moved = 0;
    for (int y = 110; y < 190; ++y)
        for (int x = 170; x < 210; ++x, ++checked)
            moved += image.at(0, x, y) == before.at(0, x + 5, y);
    EXPECT_EQ(moved, checked);
}

// The whole road of a run's face: the grid build narrows the face below its eye line, and
// apply draws the cheeks from further out, so a vertical line on the left cheek moves towards
// the eye midpoint (x 200) while it stays where it was above the eyes.
TEST(WarpApply, NarrowedFaceMovesTheCheekTowardsTheMidline)
{
    WarpRun run(400, 400, 255);
    const VXL_POINT quad[4] = {{60, 60}, {340, 60}, {340, 360}, {60, 360}};
    run.addFace({100, 80, 200, 240}, {140, 140, 20, 20}, {240, 140, 20, 20}, quad, -120, 120);
    Mesh m(run, 40, 40);
    OwnedImage image(400, 400, kFormatYuv420Planar);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 400; ++x)
            image.at(0, x, y) = x == 140 ? 250 : 50;
    ASSERT_EQ(warpMeshApply(run.inner, m.mesh, &image.image, &image.image, 0, 0), kResultOk);
    EXPECT_EQ(run.inner->warpMargin, 0);  // an upright face
    auto lineAt = [&](int y) {
        int best = 0;
        for (int x = 100; x < 200; ++x)
            if (image.at(0, x, y) > image.at(0, best, y))
                best = x;
        return best;
    };
    EXPECT_EQ(lineAt(100), 140);
    EXPECT_EQ(lineAt(150), 140);
    EXPECT_GE(lineAt(317), 148);
    EXPECT_LE(lineAt(317), 158);
    EXPECT_GT(lineAt(250), 140);
    EXPECT_LT(lineAt(250), lineAt(317));
}

// Every allocation of creating a mesh, adding an item and applying it fails in turn: a failure
// is answered with -3, and nothing leaks.
TEST(WarpApply, AllocationFailuresLeaveNothingBehind)
{
    for (PixelFormat format : {kFormatYuv420SemiPlanar, kFormatYuv420Planar}) {
        WarpRun run(256, 200);
        run.addWholeImageFace();
        OwnedImage image(256, 200, format);
        const size_t baseline = run.counter.liveBlocks();
        for (int failAt = 1;; ++failAt) {
            const int before = run.counter.allocations;
            run.counter.failAt = before + failAt;
            WarpMesh *mesh = nullptr;
            const WarpMeshConfig config = {256, 200, 0, 20, 20};
            int result = warpMeshCreate(run.inner->allocator, &config, &mesh);
            if (result == kResultOk) {
                WarpItem item{};
                item.radius = 10;
                result = warpMeshAddItem(mesh, &item, nullptr);
                if (result == kResultOk)
                    result = warpMeshApply(run.inner, mesh, &image.image, &image.image, 0, 0);
                EXPECT_EQ(mesh->workingCopy.planes[0].pixels, nullptr);
                warpMeshDestroy(mesh);
            } else {
                EXPECT_EQ(mesh, nullptr);
            }
            EXPECT_TRUE(result == kResultOk || result == kResultNoMemory) << failAt << ": " << result;
            EXPECT_EQ(run.counter.liveBlocks(), baseline) << std::hex << format << std::dec << " " << failAt;
            if (run.counter.allocations - before < failAt)
                break;  // nothing failed: every allocation was reached
        }
        run.counter.failAt = 0;
    }
}

// The working copy slides down by a band at a time; with a wide margin most of it is kept and
// moves up in several runs of rows, each shared out on the engine's workers. The picture comes
// out the same as when one thread does everything.
TEST(WarpApply, AWorkingCopyMovedOnTheWorkersGivesTheSameWarp)
{
    for (PixelFormat format : kWarpFormats) {
        const int w = 1200, h = 700;
        WarpRun run(w, h);
        run.addWholeImageFace();
        Mesh m(run, 24, 18);
        displaceSmoothly(run, m.mesh, 3.5);
        run.inner->warpMargin = 150;
        OwnedImage alone(w, h, format), shared(w, h, format);
        fillSmooth(alone);
        shared.copyPixelsFrom(alone);
        warpInBands(run, m.mesh, &alone.image, 60);
        {
            const BandWorkersScope bands(run.inner->workers);
            warpInBands(run, m.mesh, &shared.image, 60);
        }
        for (int p = 0; p < alone.planes(); ++p)
            for (int y = 0; y < alone.rows(p); ++y)
                ASSERT_EQ(std::memcmp(&alone.at(p, 0, y), &shared.at(p, 0, y),
                                      size_t(alone.image.planes[p].stride)), 0)
                    << std::hex << format << std::dec << " plane " << p << " row " << y;
    }
}
