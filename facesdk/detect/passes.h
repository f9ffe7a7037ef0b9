/*
 * The detection passes: the still pass with its pair scan and face score, eye localisation,
 * and the tracking pass with its local search, refinement, box smoothing and duplicate removal.
 *
 * Divisions: still pass; eyes; tracking pass; tracked-face refinement; smoothing and
 * duplicates.
 *
 * Every function runs on the caller's thread on one detector; results are the library's codes
 * (0 ok, -2 cancelled by the progress callback, -3 out of memory, -5 rejected).
 */
#ifndef FACESDK_DETECT_PASSES_H
#define FACESDK_DETECT_PASSES_H

#include "facesdk/base/fixed_scale.h"
#include "facesdk/detect/detector_object.h"

#include <cstdint>

/* ---- shared by the passes ---- */

constexpr int32_t kTenthQ10 = 102;           /* a tenth */
/* Faces moving more than this (Q10 of their width per frame, 0.2) get no face or eye score. */
constexpr int32_t kFastMotionQ10 = 205;
/* The smoothed box stands for the current one while their edges lie within this share (Q10,
 * 0.15) of its size (boxesSimilar). */
constexpr int32_t kSimilarBoxQ10 = 154;

/* How the face and eye checks turn a measure v into a score of 1 to about 100: a line through 0
 * of slope lowSlope up to the knee (about 50 there), then a flatter line of slope highSlope that
 * passes 50 near the knee. */
struct ScoreCurve {
    int32_t knee;       /* the last measure on the steep line */
    int32_t lowSlope;   /* Q10; rounded, halves up */
    int32_t highSlope;  /* Q10; rounded down */
    int32_t highOffset; /* Q10: highSlope x the measure at which the flat line gives 50 */
};
inline int32_t scoreOnCurve(int32_t v, const ScoreCurve &curve)
{
    if (v <= curve.knee)
        return productQ10HalfUp(v, curve.lowSlope);
    return ((v * curve.highSlope - curve.highOffset) >> 10) + 50;
}

/* The square-ring walk of the eye search and the tracked-face refinement: calls visit(x, y) at
 * the points on the border of each square ring `step` apart around (midX, midY), rows top to
 * bottom and each row left to right, from ring firstRing outwards (ring 0 is the middle point),
 * for at most kMaxSearchRings rings. It ends when outside(reach) says the ring `reach` pixels out
 * lies wholly outside the area searched (answers true), or when visit answers false (answers
 * false). */
constexpr int32_t kMaxSearchRings = 99;
template <typename Outside, typename Visit>
bool visitSquareRings(int32_t midX, int32_t midY, int32_t step, int32_t firstRing, Outside outside, Visit visit)
{
    for (int32_t ring = firstRing; ring < kMaxSearchRings; ++ring) {
        if (outside(ring * step))
            return true;
        for (int32_t dy = -ring; dy <= ring; ++dy) {
            /* the ring's top and bottom rows whole, the rows between at their two ends: the
             * inside was visited before */
            const int32_t across = dy == -ring || dy == ring ? 1 : 2 * ring;
            for (int32_t dx = -ring; dx <= ring; dx += across)
                if (!visit(midX + dx * step, midY + dy * step))
                    return false;
        }
    }
    return true;
}

/* ---- still pass ---- */

/* scanScalePair's count for the whole grid. */
constexpr int64_t kWholeGrid = 0x7fffffff;

/* The model base of pair i of the scale list: the large models' pairs come first. */
inline int32_t pairModelBase(const ScaleList &list, int32_t i)
{
    return i < list.count22 / 2 ? kLargeModelBase : kSmallModelBase;
}
/* Dark and dim scenes skip their smallest windows: up to 30 pixels when the scene's median luma
 * is below 10, else up to 10. */
inline bool skippedInTheDark(const SkinPrefilter &prefilter, int32_t window)
{
    return darkLighting(prefilter.lightingClass) && window <= (prefilter.medianLuma < 10 ? 30 : 10);
}
/* Positions of the coarse grid of a window over rect at the coarse step (or the window's
 * margin when larger): the work of one pair. */
int64_t coarseGridPositions(int32_t window, const int32_t rect[4], int32_t coarseStep);

/* Scans one pair of scale-list entries over rect; count and start select a part of the grid
 * (kWholeGrid and 0 for all of it). 0, -3, or addCandidate's failure code. */
int scanScalePair(FaceDetector *detector, uint32_t scaleA, uint32_t scaleB, const int32_t rect[4], int64_t count,
                  int64_t start);
/* Every pair of the scale list: 0, -2 or the pair scan's code. */
int scanAllPairs(FaceDetector *detector, int32_t roll, int32_t view);
int detectStill(FaceDetector *detector);
/* Drops each face more than a quarter turn from at least two other faces and within a quarter
 * turn of none: a face read the wrong way round. */
void dropFacesAgainstThePicture(FaceDetector *detector);
/* Face score of one face (or of every face with null); 1, or 0 without flag 0x200. */
int scoreFaces(FaceDetector *detector, DetectedFace *face);
/* 0, -1 (face narrower than 14: score -100), -3. */
int measureFaceScore(FaceDetector *detector, DetectedFace *face);

/* ---- eyes ---- */

/* An eye window is a third of the face's width (Q10). */
constexpr int32_t kEyeSizeOfFaceQ10 = 341;

/* Eye boxes (and scores) of every face, or of one: 0, -6 without flags 0x400 and 0x800, -2. */
int locateEyes(FaceDetector *detector, DetectedFace *face);
/* 0, -1 face too small, -3. */
int findEyes(FaceDetector *detector, DetectedFace *face, const int32_t box[4], bool scores, bool allFaces);
/* Whether findEyes finds both eyes of a new face (not yet measured) on a plausible eye line for
 * its roll (eyeLineAngle), at least one of them with a positive eye score. Leaves the face with
 * no eye boxes or scores, as before. */
bool eyePairShown(FaceDetector *detector, DetectedFace *face);
/* Behind a pair of dark lenses no eye shows: where the upper halves of the face's box (turned
 * upright with its roll) are both dark over a fifth of their area or more, darker than 2/5 of
 * the band of the nose and cheeks below, and alike, the face's eye boxes are placed at the
 * lenses' dark centres (a little inward and up, where eyes lie behind them). True when placed. */
bool placeEyesBehindLenses(FaceDetector *detector, DetectedFace *face, const int32_t box[4]);
/* placeEyesBehindLenses for every face of the list but profiles, once the still pass has chosen
 * them (the eyes they were chosen with are left to that choice), their eye centres with them. */
void placeAllEyesBehindLenses(FaceDetector *detector);
/* The two eye cascades. */
enum EyeModel : int { kEyeModel = 0, kEyeVerifyModel = 1 };
/* One eye cascade window of an EyeModel; kResultBadModel for any other value. */
int evaluateEyeWindow(FaceDetector *detector, int32_t x, int32_t y, int model);
void smoothEyeBoxes(FaceDetector *detector, DetectedFace *face);
/* Mean of the last min(count, 10) public rolls of a face's roll ring, across the 180 seam. */
int32_t meanRoll(const int32_t *ring, int32_t count);
/* Eye score of a rectangle at a roll, for detect-in-region: 0 or -3. */
int regionEyeScore(FaceDetector *detector, const int32_t box[4], int32_t roll, int32_t *score);
/* A window of the eye cascade that passed, with the best of its neighbours' answers. */
struct EyeHit {
    int32_t box[4]; /* x, y, size, size in search coordinates */
    int32_t score;
};
/* The eye box around a peak point of the hits' votes: centred on the mean centre of the hits
 * containing the point, rounded to nearest, the size of the strongest of them; width 0 when no
 * hit contains it. */
void boxAtPeak(const EyeHit *hits, int count, int32_t px, int32_t py, int32_t out[4]);
/* The roll the eye search turns the face upright by: the face's public roll when it drifted 16 to
 * 19 degrees from the record's roll, else the record's roll. */
int32_t searchRollOf(const DetectedFace *face);

/* ---- tracking pass ---- */

int detectTracking(FaceDetector *detector);
/* The public score of a tracked face: its summed window score (a tenth, at most 100), 20 for
 * each window that passed, 50 for each eye found, and 20 for each of the last 10 frames it was
 * not missed. */
int32_t trackedRating(const DetectedFace *face);
int scanPartial(FaceDetector *detector, int32_t roll, int32_t view);
void regionForScale(FaceDetector *detector, uint32_t scale, int32_t base, int32_t out[4]);

/* ---- tracked-face refinement ---- */

int searchAroundFace(FaceDetector *detector, const int32_t box[4], int32_t roll, int32_t view, int32_t minStep,
                     bool relaxed);
int refineTrackedBox(FaceDetector *detector, DetectedFace *face);
int validateTrackedBox(FaceDetector *detector, DetectedFace *face);
int textureCheck(FaceDetector *detector, DetectedFace *face);
int skinRatio(FaceDetector *detector, const DetectedFace *face, int32_t x, int32_t y, int32_t w, int32_t h,
              int32_t low, int32_t high);
int trackByProfiles(FaceDetector *detector, DetectedFace *face, const int32_t refBox[4], int32_t out[4]);
/* MotionProfile axes. */
enum ProfileAxis : int32_t { kRowProfile = 0 /* one sum per row */, kColumnProfile = 1 /* one per column */ };
int prepareProfile(FaceDetector *detector, MotionProfile *profile, int32_t step, uint32_t count, int32_t axis,
                   const int32_t rect[4]);
int sampleProfiles(FaceDetector *detector, MotionProfile *columns, MotionProfile *rows, uint32_t columnCount,
                   uint32_t rowCount, const int32_t rect[4]);
/* matchProfiles' answer for profiles that do not fit each other. */
constexpr uint32_t kNoProfileMatch = 0xffffffffu;
uint32_t matchProfiles(const MotionProfile *stored, const MotionProfile *current, int32_t out[4]);

/* ---- smoothing and duplicates ---- */

int smoothTrackedBoxes(FaceDetector *detector, int32_t width, int32_t height);
void removeDuplicateFaces(FaceDetector *detector);
void removeSwallowedFaces(FaceDetector *detector);

#endif
