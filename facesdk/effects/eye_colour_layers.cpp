// Stage 0x400, eye colour layers.
//
// Sub-block: strength 1..255; layer style 1..4 (clamped here and stored back) choosing the
// three masks of the eye-layer blobs; three colours (Y, Cb, Cr). Style 4 pulls luma toward
// 250, 175 and 125 and chroma toward the first colour.
//
// Divisions: tables and scale; one face; the stage.
#include "facesdk/effects/eye_colour_layers.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "facesdk/base/pixel_format.h"
#include "facesdk/base/result_codes.h"
#include "facesdk/effects/colour_table_blend.h"
#include "facesdk/effects/lid_skin.h"
#include "facesdk/effects/spectacle_frames.h"
#include "facesdk/effects/stage_helpers.h"
#include "facesdk/effects/stage_target.h"
#include "facesdk/engine/fixed_point.h"
#include "facesdk/engine/polygon.h"
#include "facesdk/engine/template_mesh.h"
#include "facesdk/engine/template_paint.h"

namespace {

constexpr int kLayers = 3;
constexpr int32_t kScaledAreaMost = 0x400000;
constexpr int32_t kCornerStep = 50;          // pixels of corner distance per scale step
constexpr int32_t kStyleLumaTargets[kLayers] = {250, 175, 125};
constexpr int kLastEyePoint = 23;
constexpr int32_t kFullStrength = 256;
constexpr int32_t kFeatherShare = 10;       // the feather's radius: this share of the eye's width
constexpr int32_t kFeatherRadiusMost = 4;   // cells

struct LayerTables {
    uint8_t y[256], cb[256], cr[256];
};

void fillLayerTables(const InnerEngine *inner, int32_t style, LayerTables tables[kLayers])
{
    const int32_t f = tintFraction(inner->settings.eyeLayers.strength);
    const YCbCr *colours = inner->settings.eyeLayers.colours;
    for (int k = 0; k < kLayers; ++k) {
        const YCbCr &chroma = style == 4 ? colours[0] : colours[k];
        tintCurve(f, tables[k].y, style == 4 ? kStyleLumaTargets[k] : colours[k].y);
        tintCurve(f, tables[k].cb, chroma.cb);
        tintCurve(f, tables[k].cr, chroma.cr);
    }
}

// ---- One face -------------------------------------------------------------------------------

// The cells (weight-buffer pixels) of a mesh's box on the scaled face, clipped to the buffer.
// False when the mesh has no vertices or its box misses the buffer.
bool meshCells(const TemplateMesh &mesh, const FaceWork &scaled, const EngineImage &weights,
               EngineRect *cells)
{
    if (!mesh.vertexCount || !mesh.vertices)
        return false;
    int32_t minX = INT32_MAX, minY = INT32_MAX, maxX = INT32_MIN, maxY = INT32_MIN;
    for (int i = 0; i < mesh.vertexCount; ++i) {
        const VXL_POINT &p = scaled.points[mesh.vertices[i]];
        minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    }
    minX = std::max(minX, 0), minY = std::max(minY, 0);
    maxX = std::min(maxX, weights.width - 1), maxY = std::min(maxY, weights.height - 1);
    *cells = {minX, minY, maxX - minX + 1, maxY - minY + 1};
    return maxX >= minX && maxY >= minY;
}

// The cells' rectangle in image pixels, evened.
EngineRect cellsInImage(const EngineRect &cells, int32_t o)
{
    return {(cells.x * o) & ~1, (cells.y * o) & ~1, (cells.width * o) & ~1,
            (cells.height * o) & ~1};
}

// Cells grown by `by` on every side, clipped to the weight buffer.
EngineRect growCells(const EngineRect &cells, int32_t by, const EngineImage &weights)
{
    const int32_t x0 = std::max(0, cells.x - by), y0 = std::max(0, cells.y - by);
    const int32_t x1 = std::min(weights.width, cells.x + cells.width + by);
    const int32_t y1 = std::min(weights.height, cells.y + cells.height + by);
    return {x0, y0, x1 - x0, y1 - y0};
}

// Whether pixel (x, y) lies in the opening of either fitted eye (image pixels).
bool insideEyeOpening(const VXL_POINT *points, int32_t x, int32_t y)
{
    return insidePolygon(points + kFirstEyePoints, 6, x, y) ||
           insidePolygon(points + kSecondEyePoints, 6, x, y);
}

// The skin weight (lid_skin.h) of every cell of an eye's layers, measured on the picture before
// any layer is blended: the layers stay on the skin around the eye whatever the landmarks make
// of it. A cell that reaches into a fitted eye's opening weighs 0: a narrowed eye's white and
// lid line are hardly less red or darker than its skin, and the layers spread onto them. The
// weights are feathered inside the skin by `radius` cells, so that a layer fades out where the
// skin ends (a brow, the lashes, the white) rather than stopping at a hard line. -3 without
// scratch. A cell that holds a pixel of the face's spectacles (`frame`, when found) weighs 0 as
// well: a pale rim is as bright as the lid and the layers coloured it.
int fillSkinWeights(InnerEngine *inner, const EngineImage &image, const VXL_POINT *points,
                    const SpectacleFrame &frame, const EngineRect &cells, int32_t o, int32_t radius,
                    EngineImage *skinWeights)
{
    auto *scratch = static_cast<uint8_t *>(
        allocatorAlloc(inner->allocator, uint32_t(cells.width) * uint32_t(cells.height)));
    if (!scratch)
        return kResultNoMemory;
    LidSkin skin{};
    const bool measured = measureLidSkin(image, cellsInImage(cells, o), &skin);
    // A cell weighs what its least skin-like pixel does: a spectacle frame or a lash a pixel or
    // two wide, between the cells' middles, was coloured with the skin around it.
    for (int32_t y = cells.y; y < cells.y + cells.height; ++y) {
        uint8_t *w = skinWeights->planes[0].pixels + size_t(y) * skinWeights->planes[0].stride;
        for (int32_t x = cells.x; x < cells.x + cells.width; ++x) {
            int32_t least = measured ? 255 : 0;
            for (int32_t py = y * o; measured && py < std::min((y + 1) * o, image.height); ++py)
                for (int32_t px = x * o; px < std::min((x + 1) * o, image.width); ++px) {
                    int32_t luma = 0, cr = 0;
                    lidPixel(image, px, py, &luma, &cr);
                    least = insideEyeOpening(points, px, py) || onSpectacleFrame(frame, px, py)
                                ? 0
                                : std::min(least, lidSkinWeight(skin, luma, cr));
                }
            w[x] = uint8_t(least);
        }
    }
    featherWeights(skinWeights->planes[0].pixels, skinWeights->planes[0].stride, cells, radius,
                   scratch);
    allocatorFree(inner->allocator, scratch);
    return kResultOk;
}

// Paints one layer into the zeroed weight buffer, spreads it by `radius` cells, keeps it where
// the skin weights allow, takes `eyeWeight` of it (eyeArtworkWeight) and blends it, and zeroes again the rows it painted (the rows of the
// mesh's vertices and `radius` more around them). Spread, the layer fades out where the mesh
// opens onto the eye instead of ending in a hard line there, also when the landmarks put that
// opening on the lid or the brow. The blend's answer, or 0 for a mesh without vertices; -3
// without scratch.
int blendLayer(InnerEngine *inner, EngineImage *image, EngineImage *weights,
               const EngineImage &skinWeights, const TemplateMesh &mesh, const FaceWork &scaled,
               int32_t o, int32_t radius, int32_t eyeWeight, const LayerTables &tables)
{
    EngineRect cells;
    if (!meshCells(mesh, scaled, *weights, &cells))
        return kResultOk;
    cells = growCells(cells, radius, *weights);
    auto *scratch = static_cast<int32_t *>(allocatorAlloc(
        inner->allocator, uint32_t(cells.width) * uint32_t(cells.height) * sizeof(int32_t)));
    if (!scratch)
        return kResultNoMemory;
    paintTemplateMesh(inner, weights, &mesh, &scaled, 255, kFullStrength);
    spreadMap(weights->planes[0].pixels, weights->width, cells, radius, scratch);
    allocatorFree(inner->allocator, scratch);
    for (int32_t y = cells.y; y < cells.y + cells.height; ++y) {
        uint8_t *w = weights->planes[0].pixels + size_t(y) * weights->width;
        const uint8_t *s = skinWeights.planes[0].pixels + size_t(y) * skinWeights.planes[0].stride;
        for (int32_t x = cells.x; x < cells.x + cells.width; ++x)
            w[x] = uint8_t(w[x] * s[x] * eyeWeight / (255 * 255));
    }
    EngineRect rect = cellsInImage(cells, o);
    // A chroma sample is held by its least weighed pixel: weighed as its first pixel, it coloured
    // a frame line a pixel wide beside the lid in subsampled pictures, which shows its colour. A
    // cell that weighs nothing (a frame line within it) keeps all its pixels: between the cells'
    // first pixels the line took half the next cell's weight.
    const int result =
        blendColourTables(inner, image, &rect, tables.y, tables.cb, tables.cr,
                          weights->planes[0].pixels, weights->width, weights->height,
                          ChromaWeight::kHeldByLeast);
    std::memset(weights->planes[0].pixels + size_t(cells.y) * weights->width, 0,
                size_t(weights->width) * size_t(cells.height));
    return result;
}

// The eyes of one face (the run's face list entry `entry`) that show open, tinted as strongly as
// they look open (pairedEyeArtworkWeights). False when neither shows open.
bool tintFaceEyes(InnerEngine *inner, EngineImage *image, uint32_t entry, const FaceWork &face,
                  const TemplateMesh meshes[2 * kLayers], const LayerTables tables[kLayers])
{
    const VXL_POINT *points = face.points;
    int32_t eyeWeight[2];
    pairedEyeArtworkWeights(*image, points, eyeWeight);
    if (eyeWeight[0] == 0 && eyeWeight[1] == 0)
        return false;
    const int32_t corner = std::max(std::abs(points[15].x - points[12].x),
                                    std::abs(points[15].y - points[12].y));
    const int32_t o = eyeLayerScale(corner, image->width, image->height);
    const int32_t ws = image->width / o, hs = image->height / o;
    if (ws == 0 || hs == 0)
        return false;
    EngineImage weights{}, skinWeights{};
    auto *copy = static_cast<VXL_POINT *>(
        allocatorAlloc(inner->allocator, uint32_t(kFacePointSlots * sizeof(VXL_POINT))));
    if (copy && allocateGreyFilled(inner->allocator, &weights, ws, hs, 0) == kResultOk &&
        imageAllocate(inner->allocator, &skinWeights, ws, hs, kFormatGrey8) == kResultOk) {
        const int32_t n = std::min(face.pointCount, int32_t(kFacePointSlots));
        std::memset(copy, 0, kFacePointSlots * sizeof(VXL_POINT));
        for (int32_t i = 0; i < n; ++i)
            copy[i] = {points[i].x / o, points[i].y / o};
        placeRegionPointsB(inner, copy);
        resampleCurve3(inner, copy, 15, 16, 17, 12, 100);
        resampleCurve3(inner, copy, 15, 14, 13, 12, 103);
        resampleCurve3(inner, copy, 18, 19, 20, 21, 150);
        resampleCurve3(inner, copy, 18, 23, 22, 21, 153);
        FaceWork scaled{};
        scaled.size = sizeof(FaceWork);
        scaled.points = copy;
        scaled.pointCount = kFacePointSlots;
        const int32_t radius = std::clamp(corner / (kFeatherShare * o), 1, kFeatherRadiusMost);
        SpectacleFrame frame{};
        runSpectacleFrame(inner, entry, *image, points, &frame);
        int answer = kResultOk;
        for (int eye = 0; eye < 2 && answer == kResultOk; ++eye) {
            if (eyeWeight[eye] == 0)
                continue;
            EngineRect all{}, cells;
            for (int k = 0; k < kLayers; ++k)
                if (meshCells(meshes[eye * kLayers + k], scaled, weights, &cells))
                    all = unionRect(all, growCells(cells, radius, weights));
            if (all.width > 0 && all.height > 0)
                answer = fillSkinWeights(inner, *image, points, frame, all, o, radius, &skinWeights);
        }
        for (int eye = 0; eye < 2 && answer == kResultOk; ++eye)
            for (int k = 0; k < kLayers && eyeWeight[eye]; ++k)
                if (blendLayer(inner, image, &weights, skinWeights, meshes[eye * kLayers + k],
                               scaled, o, radius, eyeWeight[eye], tables[k]) != kResultOk)
                    eye = 2, k = kLayers;  // the face's remaining layers are passed over
    }
    allocatorFree(inner->allocator, copy);
    imageRelease(inner->allocator, &weights);
    imageRelease(inner->allocator, &skinWeights);
    return true;
}

} // namespace

int32_t eyeLayerScale(int32_t cornerDistance, int32_t width, int32_t height)
{
    int32_t e = 1;
    while (int64_t(width / e) * (height / e) > kScaledAreaMost)
        e *= 2;
    const int32_t k = std::max(0, highestBit(uint32_t(std::max(cornerDistance, 0) / kCornerStep)));
    return std::max(std::min(1 << std::min(k, 2), 4), e);
}

int applyEyeColourLayers(InnerEngine *inner, FaceWork *, int32_t)
{
    if (!inner->faceList || inner->faceListCount == 0)
        return kResultNothingToDo;
    int32_t &style = inner->settings.eyeLayers.style;
    style = std::clamp(style, 1, 4);
    WorkingSizeFromTargetScope target(inner);
    EngineImage *image = target.image();
    LayerTables tables[kLayers];
    fillLayerTables(inner, style, tables);
    TemplateMesh meshes[2 * kLayers];
    for (int k = 0; k < kLayers; ++k)
        buildEyeMeshSmallA(inner, &meshes[k], uint8_t((style - 1) * kLayers + k));
    for (int k = 0; k < kLayers; ++k)
        buildEyeMeshSmallB(inner, &meshes[kLayers + k], uint8_t((style - 1) * kLayers + k));
    int result = kResultNothingToDo;
    for (uint32_t k = 0; k < inner->faceListCount; ++k) {
        const FaceListEntry &entry = inner->faceList[k];
        if (!landmarkFaceQualifies(entry, true) || entry.face.pointCount <= kLastEyePoint)
            continue;
        if (tintFaceEyes(inner, image, k, entry.face, meshes, tables))
            result = kResultOk;
    }
    for (TemplateMesh &mesh : meshes)
        releaseTemplateMesh(inner, &mesh);
    return result;
}
