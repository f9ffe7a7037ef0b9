/*
 * The detector's cascade model set: which trained model serves which view, roll, model base
 * and variant, and the fixed shape every model's data must have. The trained values live in
 * tables/cascades.cpp; a model whose data is missing or malformed is left out of the tables, so
 * its windows are rejected.
 *
 * The model identities and the trained-data record are in model_records.h.
 *
 * Divisions: model shapes; checking trained data; the set.
 */
#ifndef FACESDK_DETECT_MODELS_H
#define FACESDK_DETECT_MODELS_H

#include "facesdk/detect/detector_object.h"
#include "facesdk/detect/features.h"
#include "facesdk/detect/model_records.h"

#include <cstdint>

/* ---- model shapes ---- */

/* A model is two groups: rectangle features (kinds 9..13, 24-byte records), then block
 * patterns (kinds 0..8, 16-byte records). */
struct DetectorModelShape {
    uint32_t rectangles;     /* records of the first group */
    uint32_t blocks;         /* records of the second group */
};
DetectorModelShape detectorModelShape(DetectorModelId id);

/* ---- checking trained data ---- */

/* 1 when the data has the model's shape, its feature kinds lie in their groups' ranges and
 * every record has its vote table. */
bool detectorModelValid(DetectorModelId id, const DetectorModelData &data);

/* ---- the set ---- */

/* Where the tables of a set live; it must outlive the set. */
struct CascadeTableStorage {
    CascadeGroup groups[kModelCount][2];
    CascadeModel models[kModelCount];
    const CascadeModel *present[kModelCount];                   /* null when not supplied */
    const CascadeModel *tables[kViewCount][kCascadeTableSize];  /* by view, roll, base, variant */
    CascadeGroup glassesGroups[2][2];
    CascadeModel glassesModels[2];
};

/* The tables of the given models (kModelCount entries; invalid ones are left out). */
CascadeSet buildCascadeSet(CascadeTableStorage *storage, const DetectorModelData *const data[kModelCount]);
/* Adds the glasses cascade's two variants to a set built in `storage` (left out when invalid). */
void addGlassesCascades(CascadeTableStorage *storage, const DetectorModelData *const data[2], CascadeSet *set);
/* The cascade tables of the supplied models; every new detector starts with them. They read
 * copies of the trained records whose vote tables are laid out for the cache (models.cpp). */
CascadeSet defaultCascadeSet();

#endif
