/*
 * Window evaluation and scene statistics: the one question the passes ask of the image (is
 * there a face of this size, roll and view with its corner here), the scan context it reads,
 * the score threshold by window size and roll, roll snapping, the per-frame scene statistics
 * and skin coverage, and the detector's integer helpers.
 *
 * Divisions: scan context; window evaluation; thresholds and rolls; scene statistics and skin
 * coverage; integer helpers; cascade evaluation and model data.
 */
#ifndef FACESDK_DETECT_WINDOW_H
#define FACESDK_DETECT_WINDOW_H

#include "facesdk/base/integer_math.h" /* isqrt32, isqrt64 */
#include "facesdk/base/trigonometry.h"  /* sinDeg */
#include "facesdk/detect/detector_object.h"

#include <cstdint>

/* Answers of evaluateWindow besides a cascade's own (positive: the window passed). */
constexpr int kWindowOutside = kResultBadLayer;  /* -101: leaves the search rectangle, or no cascade */
constexpr int kWindowFlat = kResultBadGeometry;  /* -103: too little contrast */

/* Bits of evaluateWindow's flags. */
enum WindowFlag : int {
    kWindowVariant1 = 0x1,       /* variant 1 of the cascade; skips the view and roll checks */
    kWindowNormalise = 0x2,      /* compute a new normalisation value */
    kWindowNoChecks = 0x10,      /* skip the view and roll checks */
};

/* ---- scan context ---- */

/* Stores the context of the following window evaluations; image, integral and squared only
 * when not null. The inverse squared scale becomes 2^30 / scale^2 (1 for scale 0), at least 1. */
void setScanContext(FaceDetector *detector, const DetectorPlane *image, const int32_t rect[4],
                    const uint32_t *integral, const uint32_t *squared, int32_t squaresShift, int32_t roll,
                    int32_t view, int32_t base, uint32_t scale, int32_t threshold, int32_t skinEnabled,
                    uint32_t scanOptions);
/* Model base, roll and view for the next windows; a base other than 22 takes only the axis
 * rolls (any other becomes 0). The score threshold becomes 350. Answers 1. */
int setWindowModel(FaceDetector *detector, int32_t base, int32_t roll, int32_t view);

/* ---- window evaluation ---- */

/* x and y are 1-based: the window's corner is at (x - 1, y - 1). Answers the cascade's score,
 * kWindowOutside or kWindowFlat. May refine the detector's roll (frontal models) or settle the
 * sign of its view (profile models). */
int evaluateWindow(FaceDetector *detector, int32_t x, int32_t y, int flags);
/* As evaluateWindow with a new normalisation, no checks, the fixed verification cascade and
 * tolerance 0. */
int evaluateVerifyWindow(FaceDetector *detector, int32_t x, int32_t y);

/* Whether the eyes of the window at (x, y) (1-based) lie behind a pair of dark lenses: both lens
 * places darker than 2/5 of the band of the nose and cheeks below them, and alike. */
bool darkLensPair(FaceDetector *detector, int32_t x, int32_t y);
/* darkLensPair of a window evaluateWindow has just placed at (x, y) at the detector's scale and
 * found inside the search rectangle (neither kWindowOutside nor kWindowFlat), without placing
 * it again (defined below). */
inline bool darkLensPairPlaced(FaceDetector *detector, int32_t x, int32_t y);

/* The context the cascade of the window at (x, y) (1-based) is evaluated with, for the given
 * feature table and tolerance: 0, kWindowOutside or kWindowFlat. With normalise the window's
 * normalisation value is computed (and stored), else the stored one is used. No checks run. */
int windowContextAt(FaceDetector *detector, int32_t x, int32_t y, bool normalise, const FeatureEvaluator *features,
                    int32_t tolerance, WindowContext *context);
/* The feature table of the detector's roll and view, or null for an unsupported roll. */
const FeatureEvaluator *windowFeatures(const FaceDetector *detector);

/* Frees the cascades evaluateWindow placed for recent scales. */
void releasePlacedCascades(FaceDetector *detector);

/* ---- thresholds and rolls ---- */

/* Score threshold of a window of this many pixels at the detector's roll. */
int windowThreshold(const FaceDetector *detector, int32_t windowSize);
/* The rolls the cascades serve: the axes, the diagonals, then the rolls thirty degrees off an
 * axis; snapRoll takes the earlier on a tie. */
constexpr int32_t kSupportedRolls[16] = {0, 90, 180, -90, 45, -45, 135, -135, 30, 60, 120, 150, -150, -120, -60, -30};

/* The supported roll nearest to roll + offset (wrapped into -179..180); the earlier in
 * kSupportedRolls on a tie. */
int snapRoll(int32_t roll, int32_t offset);
/* Index of a roll in the cascade and feature tables. */
int angleIndex(int32_t roll);

/* ---- scene statistics and skin coverage ---- */

/* The share of clipped samples of a clipped scene (highlightsClipped): 4 %. */
constexpr int32_t kClippedSceneQ10 = 41;

/* Whether a still picture's highlights are clipped: at least kClippedSceneQ10 of the statistics'
 * samples have luma 250 or more (over-exposed, or brightened past white). Never while tracking.
 * Inline: every window's normalisation and every entry a still scan asks read it. */
inline bool highlightsClipped(const FaceDetector *detector)
{
    return !(detector->flags & kDetectorFlagTracking) && detector->frame.prefilter.clippedFraction >= kClippedSceneQ10;
}

/* Histograms of a grid of samples: skin-prefilter thresholds and mode, lighting class,
 * flatness shift, cascade tolerance. 1, or 0 when a histogram cannot be allocated. */
int sceneStatistics(FaceDetector *detector);
/* The three coverage values of the prepared skin region. */
void skinCoverage(FaceDetector *detector, bool useMode);
/* The bin of a 256-bin histogram at which the cumulative count first reaches share, minus one
 * (0 for bin 0); a share of 0 takes the first non-empty bin. */
int32_t histogramPoint(const uint32_t *histogram, uint32_t share);

/* ---- integer helpers ---- */

/* A roll of a whole quarter turn (0, 90, 180, -90): windows read the frame without turning it. */
inline bool axisRoll(int32_t roll) { return roll == 0 || roll == 90 || roll == 180 || roll == -90; }
/* The slot of an axis roll in tables kept per quarter turn: 0, 90, 180 and -90 give 0 to 3, any
 * other roll -1. */
inline int axisIndex(int32_t roll) { return axisRoll(roll) ? ((roll + 360) / 90) & 3 : -1; }

/* ---- eyes behind dark lenses ---- */

/* A lens is dark under this share of the band's mean: 2/5. */
constexpr int64_t kLensShareNum = 2, kLensShareDen = 5;

/* darkLensPair's rectangles for the detector's scale at an axis roll, made for windows of `size`
 * pixels in rows of `stride` integral entries (and kept in the detector's lensLayouts). */
const LensLayout &makeLensLayout(FaceDetector *detector, int32_t stride, int32_t size, int32_t roll);
/* The rest of darkLensPair for the window whose integral corner entry is `corner`, its first
 * lens (the left one) summing to `left` and darker than kLensShare of white. */
bool lensPairPastFirstLens(const LensLayout &layout, const uint32_t *corner, int64_t left);

/* Inline: the still pass asks it of every window the cascade turns down at an axis roll, and
 * nearly every one is turned down by the first lens read here; without the call and the
 * placement checks of darkLensPair, such a window costs a third less. */
inline bool darkLensPairPlaced(FaceDetector *detector, int32_t x, int32_t y)
{
    const int32_t roll = detector->roll;
    const int32_t s = int32_t((uint64_t(detector->scale) * uint32_t(detector->modelBase)) >> 10);
    if (s < 10 || !axisRoll(roll))
        return false;
    const int32_t stride = int32_t(detector->scanImage->width);
    const LensLayout &cached = detector->lensLayouts[axisIndex(roll)];
    const LensLayout &l =
        cached.scale == detector->scale && cached.stride == stride && cached.size == s && cached.roll == roll
            ? cached
            : makeLensLayout(detector, stride, s, roll);
    const uint32_t *corner = detector->scanIntegral + ptrdiff_t(y - 1) * stride + (x - 1);
    const int32_t *r = l.rects[1];
    const int64_t left = corner[r[3]] - corner[r[2]] - corner[r[1]] + corner[r[0]];
    if (kLensShareDen * left >= kLensShareNum * 255 * l.pixels[1])
        return false; /* as bright as kLensShare of white: under no band's share (most windows) */
    return lensPairPastFirstLens(l, corner, left);
}

/* ---- cascade evaluation and model data ---- */

/* Runs the weak classifiers of a model on the window: the score (> 0 when the window passed),
 * or 0 or -1. */
int evaluateCascade(const WindowContext *context, const CascadeModel *model);

#endif
