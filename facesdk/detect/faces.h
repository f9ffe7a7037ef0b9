/*
 * Face records of the detector's passes: candidates, their verification and colour statistics,
 * grouping and merging, freeing; the scan-context snapshot that crops use; and the geometric
 * helpers the passes share (squares, eye line, polygons, crops).
 *
 * Divisions: the face list; scan-context snapshots and crops; candidates; grouping and
 * merging; geometric helpers; primary face, schedule and tracked sizes.
 *
 * Fixed point: boxes in whole pixels of the working image; rotations with sinDeg (Q16).
 */
#ifndef FACESDK_DETECT_FACES_H
#define FACESDK_DETECT_FACES_H

#include "facesdk/base/trigonometry.h"
#include "facesdk/detect/detector_object.h"

#include <cstddef>
#include <cstdint>

/* ---- the face list ---- */

inline DetectedFace *faceOfLink(DetectorListNode *link)
{
    return reinterpret_cast<DetectedFace *>(reinterpret_cast<char *>(link) - offsetof(DetectedFace, link));
}
/* The first face of a list, or null. */
inline DetectedFace *firstFaceIn(DetectorListNode *head)
{
    return head->next == head ? nullptr : faceOfLink(head->next);
}
/* The face after `face` in the list with this head, or null. */
inline DetectedFace *nextFaceIn(DetectorListNode *head, DetectedFace *face)
{
    return face->link.next == head ? nullptr : faceOfLink(face->link.next);
}
/* Counts the detector's face list into faceCount and answers it. */
int32_t recountFaces(FaceDetector *detector);
/* Moves every face of `from` to the tail of `to`. */
void spliceFaces(DetectorListNode *to, DetectorListNode *from);
/* Unlinks the record if linked, frees its history buffers, profiles and the record. */
void freeFace(FaceDetector *detector, DetectedFace *face);
/* Frees every face of the detector's list for which drop answers true. */
void freeFacesWhere(FaceDetector *detector, bool (*drop)(const DetectedFace *face));
/* Frees every face of a list other than the detector's own. */
void freeFaceList(FaceDetector *detector, DetectorListNode *head);

/* ---- scan-context snapshots and crops ---- */

/* Everything a crop evaluation changes of the detector's scan context. */
struct SavedScan {
    const DetectorPlane *image;
    const uint32_t *integral, *squared;
    int32_t rect[4];
    int32_t base, roll, view;
    uint32_t scale;
    int32_t inverseSquaredScale, shift1, shift2, normalisation, tolerance, threshold;
    int32_t skinEnabled, refinement;
    uint32_t options;
};
SavedScan saveScan(const FaceDetector *detector);
void restoreScan(FaceDetector *detector, const SavedScan &saved);

/* A small grey image with its integrals, evaluated through the scan context. */
struct CropImage {
    DetectorPlane plane;        /* grey pixels, width x height */
    uint32_t *integral;         /* u32 width x height */
    uint32_t *squared;          /* u32 width x height */
};
/* Allocates the crop and its integrals; false (everything freed) when memory runs out. */
bool allocateCrop(FaceDetector *detector, CropImage *crop, uint32_t width, uint32_t height);
void freeCrop(FaceDetector *detector, CropImage *crop);
/* Makes the crop the scan context's image over its whole area, builds its integrals with the
 * remap table of the scene's lighting class; roll and view as given. */
void scanCrop(FaceDetector *detector, CropImage *crop, int32_t roll, int32_t view);
/* Normalisation shifts for a window of w pixels: s1 from the bit length of w^2, s2 the rest. */
void setVarianceShifts(FaceDetector *detector, int32_t w);
/* Current scale (Q10), its inverse square and the variance shifts of its window. */
void setScanScale(FaceDetector *detector, uint32_t scale);

/* Fills dst from the luma of src turned by roll about (cx, cy): Q10 source steps of `step`
 * per destination pixel starting at (x0, y0); 128 outside the source. */
void resampleRotated(const DetectorPlane *src, DetectorPlane *dst, int32_t roll, int32_t x0, int32_t y0, int32_t cx,
                     int32_t cy, int32_t step);
/* resampleRotated about a centre given in 1/1024 pixel. */
void resampleRotatedAbout(const DetectorPlane *src, DetectorPlane *dst, int32_t roll, int32_t x0, int32_t y0,
                          int64_t cxQ10, int64_t cyQ10, int32_t step);

/* ---- candidates ---- */

/* Creates, links and checks a face record. 0 (and *out = the record), -4 bad box, -3 out of
 * memory, -5 rejected by verification (the record is freed). */
int addCandidate(FaceDetector *detector, const int32_t box[4], int32_t score, int32_t voteSum, int32_t foundByTracking,
                 int32_t positives, DetectedFace **out);
/* The verification cascade's answers on the face's box turned upright by its roll (the large
 * model of its view in a 26-pixel crop, at its middle window, the four diagonal ones and the
 * best one's row and column): their sum over those above 0, how many were, and the best
 * window's place in the crop ((2, 2) is the middle). false without memory. */
struct VerifyAnswers {
    int32_t sum, passes, bestX, bestY;
};
bool verifyAnswers(FaceDetector *detector, const DetectedFace *face, VerifyAnswers *out);
/* verifyAnswers with `wholePixel`, at an axis roll, on the crop turned about the whole pixel
 * before the box's middle where its side is odd, as every roll off the axes turns it. */
bool verifyAnswersAt(FaceDetector *detector, const DetectedFace *face, VerifyAnswers *out, bool wholePixel);
/* The second variant of the glasses cascade on the face's box turned upright with its roll, its
 * positive answers summed over the five windows verifyAnswers asks first: 0 where none passes or
 * no crop could be made. */
int32_t lensAnswers(FaceDetector *detector, const DetectedFace *face);
/* 0 accept (box possibly moved, score replaced), -1 reject, -3 out of memory. */
int verifyCandidate(FaceDetector *detector, DetectedFace *face, bool force);
/* The answer of the first stage of the large frontal model at the face's box turned upright by
 * its roll, in 0..100 (0 without memory). */
int32_t uprightFirstStageAnswer(FaceDetector *detector, const DetectedFace *face);
/* Moves the box of every frontal face 26 pixels wide or more to the mean of the large model's
 * windows on a grid laid symmetrically about it (9 x 9 positions, 9 sizes), each window asked on
 * the face turned upright and on its mirror image and weighted by what it answers above 0.35 of the
 * best answer: the box then no longer depends on the order the scan met the face in, and a
 * mirrored picture gives the mirrored box.
 * The faces the 14-pixel windows found (narrower than 22 pixels) are centred too: they get the
 * box of the whole face, not of its middle, eyes to mouth, where those windows pass.
 * kResultOk or kResultNoMemory. */
int centreFrontalFaces(FaceDetector *detector);
void candidateColourStats(FaceDetector *detector, DetectedFace *face);
/* 1 when the sides of box lie within tolerance/1024 of ref's width and height of ref's. */
int boxesSimilar(const int32_t box[4], const int32_t ref[4], int32_t tolerance);

/* Moves every face of the list to where it lies in the frame turned half round: boxes, eye
 * boxes and eye centres reflected through the frame's centre, rolls to their opposite. Twice
 * leaves them as they were. */
void turnFacesHalfRound(FaceDetector *detector);
/* Moves every face of a still frame from the bordered working image onto the picture: boxes,
 * eye boxes and eye centres shifted by the border and cut to the picture. A face whose box
 * centre lies in the border is freed, an eye box that leaves the picture cleared. */
void moveFacesOntoPicture(FaceDetector *detector);

/* ---- grouping and merging ---- */

void groupCandidates(FaceDetector *detector);
/* A box's area and a face's score times its box's area (u32 area); whether two boxes overlap by
 * more than `percent` of either's area. */
uint32_t boxArea(const int32_t box[4]);
uint64_t scoreTimesArea(const DetectedFace *face);
bool overlapsEither(const int32_t a[4], const int32_t b[4], uint32_t percent);
/* Whether two frontal faces of a still picture lie kOppositeRolls or more apart, one of them
 * within kOppositeRolls - 90 degrees of upright: overlapping by more than 40 % of both boxes,
 * they are one face read both ways up (most often an upright face whose nostrils and mouth also
 * pass as the eyes of one upside down), and grouping keeps both until they are measured; the
 * still pass then keeps one. A pair a quarter turn either side of upright is left to the larger
 * score x area: on the made faces turned a quarter round, the measures picked the wrong one of
 * such pairs twice where they put one right. */
constexpr int32_t kOppositeRolls = 135;
bool readBothWaysUp(const FaceDetector *detector, const DetectedFace *a, const DetectedFace *b);
/* Merges face with the record of the detector's list it overlaps most; *out = the survivor. */
void mergeIntoOverlapping(FaceDetector *detector, DetectedFace *face, DetectedFace **out, bool force,
                          bool keepRecords, bool needOverlap15);

/* ---- geometric helpers ---- */

/* Degrees a face's public roll (taken from its eyes) may lie from its own roll. */
constexpr int32_t kPublicRollTolerance = 20;

/* The angle between two rolls in degrees, 0..180: 179 and -179 are 2 apart. */
inline int32_t rollDistance(int32_t a, int32_t b)
{
    const int32_t d = degreesInTurn(a - b);
    return d > 180 ? 360 - d : d;
}

/* The roll half a turn from roll, in -179..180. */
inline int32_t oppositeRoll(int32_t roll)
{
    return roll > 0 ? roll - 180 : roll + 180;
}
/* A roll more than a quarter turn from upright (-90 included, 90 not): the still pass asks it
 * on the frame turned half round, at its opposite. */
inline bool halfTurnedRoll(int32_t roll)
{
    return roll > 90 || roll <= -90;
}

/* (x, y) turned by roll degrees about (cx, cy): sinDeg products rounded, halves up (roll 0
 * leaves the point where it is). */
void turnPoint(int32_t roll, int32_t cx, int32_t cy, int32_t *x, int32_t *y);
/* The square around a face box that fits the bounds {x0, y0, width, height}. */
void squareAroundFace(int32_t x0, int32_t y0, int32_t width, int32_t height, const int32_t box[4], int32_t out[4]);
/* Direction (degrees, 0 right, 90 down) and length of the line between the two box centres;
 * expectedRoll and distance 0 when implausible. */
void eyeLineAngle(const int32_t first[4], const int32_t second[4], const int32_t ref[4], int32_t expectedRoll,
                  int32_t *angle, int32_t *distance);
/* A square anchored on the face's first eye, or box when the eyes do not allow it. */
void eyeAnchoredBox(const FaceDetector *detector, int32_t out[4], const DetectedFace *face, const int32_t box[4],
                    int32_t factor);
/* 1 when (x, y) lies inside the convex polygon. */
int insideConvexPolygon(int32_t x, int32_t y, int count, const int32_t *xs, const int32_t *ys);
/* Samples rect of src, turned by angle, into dst (bilinear). 0 for a destination without
 * pixels, else 1. */
int cropRotated(const DetectorPlane *src, const int32_t rect[4], DetectorPlane *dst, int32_t angle);
/* Nearest-neighbour copy of src into dst (grey). Answers 1. */
int resizeNearest(const DetectorPlane *src, DetectorPlane *dst);

/* ---- primary face, schedule and tracked sizes ---- */

void choosePrimaryFace(FaceDetector *detector);
void adaptScanInterval(FaceDetector *detector, bool allowGrow);
/* The smallest size of an empty size range, whose largest is 0. */
constexpr uint32_t kEmptyRangeLow = 0x7fffffff;
/* Size range of the tracked faces; min kEmptyRangeLow and max 0 when no face is young and
 * established. */
void trackedSizeRange(const FaceDetector *detector, uint32_t *minSize, uint32_t *maxSize);

#endif
