/*
 * The models the detector asks for and how each is trained: which windows are its positives
 * (made faces at the model's own roll and view, cut the way the scan, the eye search or the
 * face score cut them) and where its negatives are mined.
 *
 * Divisions: model plans; training a plan; the trained set.
 */
#ifndef TOOLS_FACETRAIN_FAMILIES_H
#define TOOLS_FACETRAIN_FAMILIES_H

#include "facesdk/detect/models.h"
#include "tools/facedata/face_maker.h"
#include "tools/facetrain/boost.h"

#include <functional>
#include <string>
#include <vector>

namespace facetrain {

/* ---- model plans ---- */

enum class WindowKind {
    Scan,        /* the still pass's windows: the face's box at the coarse grid's tolerance */
    Eye,         /* the eye search's windows in the upright crop of the face's upper part */
    FaceScore,   /* the face score's windows in the 22 x 22 crop around the face */
};

struct ModelPlan {
    DetectorModelId first;   /* the model (variant 0 for the detection families) */
    bool twoVariants;        /* variant 1 is trained on what variant 0 lets through */
    WindowKind kind;
    int32_t base;            /* 22 or 14 */
    int32_t roll;            /* the roll at which the model's features are laid out (identity) */
    int32_t view;            /* 0, 45 or 90 */
    float yawLow, yawHigh;   /* made faces turn by +-[low, high] degrees */
    int32_t windowLow, windowHigh; /* scan windows, pixels */
    const char *name;
    /* Variant 1 of a detection family: the score of the median validation positive. The scan
     * adds a position's scores over its neighbours at two sizes and keeps the position from 350
     * (more at the rolls off the upright), so a lower target asks for more windows or stronger
     * ones before a face is reported. */
    int32_t voteTarget = 42;
    /* Scan positives: the window is placed off the face's centre by up to
     * +-(positionSlack + 0.02 x window) pixels each way, as the coarse grid (a step of about 5
     * pixels) places a window about a face before the refinement. A larger slack lets a face
     * between two coarse positions pass at the nearer one. */
    float positionSlack = 1.0f;
    /* The live negatives of the plan's cascades: TrainOptions::negatives times this share. */
    float negativeShare = 1.0f;
    /* Share of the made faces the miner shows a scan family that are turned 35 to 50 degrees
     * (half profiles) and whose own windows are its negatives: a frontal family then leaves
     * such faces to the half-profile family (the grouping prefers a frontal face to a turned
     * one in the same place). */
    float halfTurnNegatives = 0.0f;
    /* Share of the other made faces the miner shows that are rolled a quarter or half turn
     * from the plan's roll (90, -90 or 180 degrees, +-12) and whose own windows are its
     * negatives: a family that serves the axis rolls then finds no face on its side or upside
     * down, where it would crowd out the face found at the right roll. */
    float rolledNegatives = 0.0f;
    /* Variant 0's miss budget: TrainOptions::missBudget times this. Above 1 the cascade every
     * scan position meets first turns more windows away (a faster scan); variant 1, which
     * places the faces, keeps the budget. */
    float firstMissShare = 1.0f;
};

/* Every model of the detector, in the order of DetectorModelId. */
const std::vector<ModelPlan> &modelPlans();

/* ---- training a plan ---- */

struct TrainOptions {
    uint64_t seed = 1;
    size_t positives = 8000;   /* training positives per model */
    size_t validation = 2000;  /* positives that set the thresholds */
    size_t negatives = 8000;
    double missBudget = 0.06;
    double spending = 0.3;     /* the share of the miss budget spent after t of n classifiers: (t / n)^spending */
    int threads = 4;
    double rectangleShare = 1.0; /* share of the rectangle candidates tried (1 = all) */
    /* Sources the committed tables were not trained with (off: the training they were):
     * the upright frontal families and the face score learn every window with its mirror image;
     * one scan frame in five is a thumbnail of a whole negative photograph (a 64 to 128 pixel
     * shorter side); the face score learns from the boxes it is taken over and from the upright
     * frontal family's false faces. */
    bool mirrorPairs = false;
    bool thumbnails = false;
    bool scoreFromDetections = false;
    /* The share of the scan families' positives whose made face wears glasses (positiveGlasses). */
    double glassesShare = 0;
    std::function<void(const std::string &)> log;
};

/* The trained records of one model with its offset and score scale. */
struct ModelResult {
    DetectorModelId id;
    TrainedModel model;
};

/* The glasses over scan positive `index` of the plan: none, or with chance `share` spectacles
 * or sunglasses, half of each. The pick has a generator of its own, so the face and its window
 * are the ones drawn without glasses, and a larger share keeps every pair a smaller one chose. */
facedata::Glasses positiveGlasses(const ModelPlan &plan, uint64_t index, double share);

/* Trains the plan's model(s) from the bank's made faces and negatives. `earlier`: the models
 * trained before it in this run; the face score learns from the false faces of the upright
 * frontal family among them (without it, from its other negatives alone). */
std::vector<ModelResult> trainPlan(const ModelPlan &plan, const facedata::FaceBank &bank, const TrainOptions &options,
                                   const std::vector<ModelResult> &earlier = {});

/* ---- the trained set ---- */

/* Writes a C++ source with every model's tables, its generator command line and seed. */
bool writeModelSource(const std::string &path, const std::vector<ModelResult> &models, const std::string &command,
                      std::string *error);

} // namespace facetrain

#endif
