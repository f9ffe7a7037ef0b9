/*
 * The landmark fitter's model parts: shape-model arithmetic and the loaders.
 *
 * Divisions: shape models; point groups; loaders.
 *
 * The tables themselves are trained from annotated faces by tools/landmarktrain and generated
 * into tables/model_tables.cpp; a loader makes a part record that refers to them.
 */
#include "facesdk/landmark/models.h"

#include <cstring>

#include "facesdk/landmark/tables/model_tables.h"

/* ---- shape models ---- */

namespace {

// Maps a model's point i to its slot in the caller's point array; with null indices, point i is
// slot i.
inline int pointIndex(const int *indices, uint32_t i)
{
    return indices ? indices[i] : int(i);
}

}  // namespace

void projectShape(const ShapeModel &model, uint32_t modesUsed, const int32_t *points,
                  const int *indices, int32_t *coefficients)
{
    const uint32_t n = model.points;
    // Modes past model.modes are never read. Each coefficient is the dot product of the point
    // offsets from the mean with one mode's weights, summed in 64 bits.
    for (uint32_t m = 0; m < modesUsed && m < model.modes; ++m) {
        const int32_t *mode = model.modeWeights + size_t(m) * 2 * n;
        int64_t sum = 0;
        for (uint32_t i = 0; i < n; ++i) {
            const int p = pointIndex(indices, i);
            // mean >> 6 turns 1/65536 into 1/1024 crop pixel, rounding down; for example, a mean
            // of 655360 becomes 10240, which is 10 pixels.
            sum += int64_t(points[2 * p] - (model.mean[i] >> 6)) * mode[i];
            sum += int64_t(points[2 * p + 1] - (model.mean[n + i] >> 6)) * mode[n + i];
        }
        coefficients[m] = int32_t(roundedDivide(sum, 1024));
    }
}

void applyShapeModel(const ShapeModel &model, uint32_t modesUsed, const int32_t *limits,
                     int32_t *points, const int *indices, int32_t *coefficients)
{
    // c has 64 slots, so modesUsed is held to both model.modes and 64; the slots left unused stay
    // zero.
    if (modesUsed > model.modes)
        modesUsed = model.modes;
    int32_t c[64] = {};
    if (modesUsed > 64)
        modesUsed = 64;
    projectShape(model, modesUsed, points, indices, c);
    // Clamping happens before reconstruction, so the rebuilt points and the returned coefficients
    // both reflect the limited values.
    if (limits)
        for (uint32_t m = 0; m < modesUsed; ++m)
            c[m] = c[m] > limits[m] ? limits[m] : c[m] < -limits[m] ? -limits[m] : c[m];
    const uint32_t n = model.points;
    for (uint32_t i = 0; i < n; ++i) {
        // Scaling the mean by 256 and dividing by 16384 gives mean / 64. The products (w >> 4) *
        // (c >> 4) are about w * c / 256, so dividing by 16384 gives w * c / 2^22 in 1/1024 units.
        int64_t x = int64_t(model.mean[i]) * 256, y = int64_t(model.mean[n + i]) * 256;
        for (uint32_t m = 0; m < modesUsed; ++m) {
            const int32_t *mode = model.modeWeights + size_t(m) * 2 * n;
            x += int64_t(mode[i] >> 4) * (c[m] >> 4);
            y += int64_t(mode[n + i] >> 4) * (c[m] >> 4);
        }
        const int p = pointIndex(indices, i);
        points[2 * p] = int32_t(roundedDivide(x, 16384));
        points[2 * p + 1] = int32_t(roundedDivide(y, 16384));
    }
    if (coefficients)
        std::memcpy(coefficients, c, modesUsed * sizeof(int32_t));
}

/* ---- point groups ---- */

const int kEyeListIndices[kEyeListPoints] = {12, 15, 18, 21, 0, 3, 6, 9, 13, 14, 16, 17, 19, 20, 22, 23};
int refinedPoint(int k)
{
    // The first 16 detectors map through kEyeListIndices. The rest run on from point 32, so k = 16
    // gives 32 and k = 27 gives 43.
    return k < kEyeListPoints ? kEyeListIndices[k] : kOuterLipsRange.first + k - kEyeListPoints;
}

const int kEyeGroup[12] = {12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
const int kMouthGroup[12] = {32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43};
const int kNoseGroup[8] = {24, 25, 26, 27, 28, 29, 30, 31};

/* ---- loaders ---- */

namespace {

/* Allocates one model part, clears it and fills it from the trained tables; null when the
 * allocation fails. */
template <typename Part>
Part *loadPart(EngineAllocator *allocator, void (*fill)(Part *))
{
    auto *part = static_cast<Part *>(allocatorAlloc(allocator, sizeof(Part)));
    if (!part)
        return nullptr;
    // Zeroing first means any field the fill function leaves unset reads as null or zero.
    std::memset(part, 0, sizeof *part);
    fill(part);
    return part;
}

}  // namespace

const RefinementTables *refinementTables(int cropSize)
{
    // Each supported crop size selects its own table set, in the order 128, 192, 320.
    switch (cropSize) {
    case 128: return landmarkRefinement(0);
    case 192: return landmarkRefinement(1);
    case 320: return landmarkRefinement(2);
    default: return nullptr;
    }
}

ModelPart1 *loadModelPart1(EngineAllocator *allocator)
{
    return loadPart(allocator, fillLandmarkPart1);
}

ModelPart2 *loadModelPart2(EngineAllocator *allocator)
{
    return loadPart(allocator, fillLandmarkPart2);
}

ModelPart3 *loadModelPart3(EngineAllocator *allocator)
{
    return loadPart(allocator, fillLandmarkPart3);
}

ModelPart4 *loadModelPart4(EngineAllocator *allocator)
{
    return loadPart(allocator, fillLandmarkPart4);
}
