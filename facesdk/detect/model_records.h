/*
 * The records the trained cascade tables are written in (tables/cascades.cpp): the two feature
 * record layouts, the model identities and one model's trained values. Layouts only, no code:
 * the tables library reads them without linking the detector.
 *
 * Divisions: the two record layouts; model identities; trained data.
 */
#ifndef FACESDK_DETECT_MODEL_RECORDS_H
#define FACESDK_DETECT_MODEL_RECORDS_H

#include <cstddef>
#include <cstdint>

/* ---- the two record layouts (constant model data) ---- */

/* Kinds 0..8: the 3 x 3 cells around the anchor cell less the cell of index `kind`. */
struct BlockFeatureRecord {
    int32_t threshold;      /* cumulative rejection threshold of the cascade */
    uint8_t kind;           /* 0..8 */
    uint8_t anchorX;        /* model pixels of the base window */
    uint8_t anchorY;        /* model pixels */
    uint8_t zero;           /* 0 */
    const int16_t *votes;   /* 256 votes by pattern code */
};
static_assert(sizeof(BlockFeatureRecord) == 16 && offsetof(BlockFeatureRecord, votes) == 8, "block record");

/* Kinds 9..16: weighted rectangles of unitWidth x unitHeight model pixels around the anchor. */
struct RectFeatureRecord {
    int32_t threshold;      /* cumulative rejection threshold of the cascade */
    uint8_t kind;           /* 9..16 */
    uint8_t anchorX;        /* model pixels */
    uint8_t anchorY;        /* model pixels */
    uint8_t unitWidth;      /* model pixels across: 1, 2, 4, 8 or 16 */
    uint8_t unitHeight;     /* model pixels down */
    uint8_t shift;          /* 2..9: right shift of the normalised sum */
    uint8_t zero[6];        /* 0 */
    const int16_t *votes;   /* 64 votes by bucket */
};
static_assert(sizeof(RectFeatureRecord) == 24 && offsetof(RectFeatureRecord, votes) == 16, "rectangle record");

/* ---- model identities ---- */

enum DetectorModelId : int {
    kModelFrontalUpright0,   /* view 0, base 22, rolls 0, 90, 180, -90; variant 0 */
    kModelFrontalUpright1,   /* same, variant 1 */
    kModelFrontalDiagonal0,  /* view 0, base 22, rolls 45, 135, -135, -45 */
    kModelFrontalDiagonal1,
    kModelFrontalThirty0,    /* view 0, base 22, rolls 30, 60, 120, 150 and their negatives */
    kModelFrontalThirty1,
    kModelFrontalSmall0,     /* view 0, base 14, every roll */
    kModelFrontalSmall1,
    kModelHalfProfile0,      /* views +-45, base 22, rolls 0, 90, 180, -90 */
    kModelHalfProfile1,
    kModelProfile0,          /* views +-90, base 22, rolls 0, 90, 180, -90 */
    kModelProfile1,
    kModelFaceVerify,        /* verification and the face score */
    kModelEye,               /* eye search, base 14 */
    kModelEyeVerify,         /* eye scores, base 14 */
    kModelCount
};

/* ---- trained data ---- */

/* The trained values of one model: both groups, the offset (the last record's threshold) and
 * the Q16 score scale. Counts of 0 mean the model has not been supplied. */
struct DetectorModelData {
    const RectFeatureRecord *rectangles;
    uint32_t rectangleCount;
    const BlockFeatureRecord *blocks;
    uint32_t blockCount;
    int32_t offset;
    uint32_t scale;
};
const DetectorModelData &detectorModelData(DetectorModelId id);
/* The upright frontal scan model (kModelFrontalUpright0's shape) trained on faces behind glasses,
 * variant 0 or 1 (tables/glasses.cpp). */
const DetectorModelData &glassesModelData(int variant);

#endif
