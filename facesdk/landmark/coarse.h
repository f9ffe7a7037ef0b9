/*
 * The coarse landmark stage: 37 points on a 96 x 96 crop with model part 1, combining an
 * appearance model of 2664 patch features (projected and reconstructed as three jobs on three
 * single workers), a shape model with two group models, and per-point experts.
 *
 * Divisions: point sets; appearance check; branches; the stage.
 */
#ifndef FACESDK_LANDMARK_COARSE_H
#define FACESDK_LANDMARK_COARSE_H

#include <cstdint>

#include "facesdk/landmark/fitter.h"

/* ---- point sets ---- */

/* The 37 coarse points from the 62 (means truncated toward zero). */
void fineToCoarse(const int32_t *fine, int32_t *coarse);
/* The 62 points rebuilt from the 37. */
void coarseToFine(const int32_t *coarse, int32_t *fine);

/* ---- appearance check ---- */

struct CoarseWorkspace {
    uint16_t features[kCoarseFeatures];
    int32_t reconstruction[kCoarseFeatures];
    int16_t residual[kCoarseFeatures];
    int32_t increments[6];
    int32_t coefficients[6];
    int32_t points[2 * kCoarsePoints];
    int32_t modelPoints[2 * kCoarsePoints];
    int32_t score;
};

/* Projection onto the six appearance modes and reconstruction, each split in thirds over the
 * three workers; fills reconstruction, residual, coefficients and score. 0; -1 when a job
 * cannot be posted. */
int appearanceCheck(SingleWorker *const workers[3], CoarseWorkspace *space, const ModelPart1 &part);

/* ---- branches ---- */

/* Moves the regressor's points by its weights over the features it reads: per coordinate the
 * sum of weight x feature over its features, divided by its divisor and by 4 (truncated). */
void subsetRegression(const SubsetRegressor &regressor, const uint16_t *features, int32_t *points);

/* ---- the stage ---- */

/* One coarse pass (0, 1 or 2) on the 96-pixel crop. 0; -1 when a worker cannot be created;
 * -3 when the workspace cannot be allocated. */
int coarseStage(LandmarkTrack *track, const void *part, const uint8_t *crop, int32_t *points, int pass);
struct CropMaker;   /* fit.h */
/* coarseStage on a crop that `maker` makes as the stage reads it: the same points as on the
 * whole crop. 0, also when the stage fails on its own (the crop points then stay as they are);
 * -3 when a part cannot be made (the points are then not to be used). */
int coarseStageMade(LandmarkTrack *track, const void *part, const uint8_t *crop, int32_t *points, int pass,
                    const CropMaker &maker);

#endif
