/*
 * The landmark fitter's model parts: records of references to the library's static model
 * tables, one per detail level, and the shape models that the stages apply to point groups
 * and to the whole shape.
 *
 * The records themselves, with their units, are in model_records.h.
 *
 * Divisions: shape models; refinement tables; loaders; point groups.
 */
#ifndef FACESDK_LANDMARK_MODELS_H
#define FACESDK_LANDMARK_MODELS_H

#include <cstdint>

#include "facesdk/base/allocator.h"
#include "facesdk/base/fixed_scale.h"
#include "facesdk/landmark/model_records.h"

/* ---- shape models ---- */

/* Applies the first `modesUsed` modes to the points (interleaved x, y in 1/1024 crop pixel) at
 * `indices` (null: points 0 .. model.points - 1): coefficients by projection, each clamped to
 * +-limits[m] when limits is non-null, and the points rebuilt from them. `coefficients`, when
 * given, receives the modesUsed coefficients. */
void applyShapeModel(const ShapeModel &model, uint32_t modesUsed, const int32_t *limits,
                     int32_t *points, const int *indices, int32_t *coefficients = nullptr);

/* Coefficient m of the projection alone (the same arithmetic as applyShapeModel). */
void projectShape(const ShapeModel &model, uint32_t modesUsed, const int32_t *points,
                  const int *indices, int32_t *coefficients);

/* ---- refinement tables ---- */

extern const int kEyeListIndices[kEyeListPoints];

/* The point (0 .. 61) that detector `k` of a crop size's 28 refines: the eye list's points,
 * then the outer lips. */
int refinedPoint(int k);

/* ---- loaders ---- */

/* Each allocates its record and fills it with references to the static tables; null when the
 * record cannot be allocated (or the tables cannot be prepared). */
ModelPart1 *loadModelPart1(EngineAllocator *allocator);
ModelPart2 *loadModelPart2(EngineAllocator *allocator);
ModelPart3 *loadModelPart3(EngineAllocator *allocator);
ModelPart4 *loadModelPart4(EngineAllocator *allocator);

/* Refinement tables of crop size 128, 192 or 320; null for other sizes. */
const RefinementTables *refinementTables(int cropSize);

/* ---- point groups ---- */

/* A run of consecutive points of the 62. */
struct PointRange {
    int first;
    int count;
};
constexpr PointRange kFirstBrowRange{0, 6};
constexpr PointRange kSecondBrowRange{6, 6};
constexpr PointRange kFirstEyeRange{12, 6};
constexpr PointRange kSecondEyeRange{18, 6};
constexpr PointRange kOuterLipsRange{32, 12};   /* the mouth list of the refinement */

/* Point groups of the group models. */
extern const int kEyeGroup[12];     /* 12 .. 23 */
extern const int kMouthGroup[12];   /* 32 .. 43 */
extern const int kNoseGroup[8];     /* 24 .. 31 */

#endif
