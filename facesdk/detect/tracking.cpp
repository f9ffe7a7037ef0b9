/*
 * The tracking pass: every frame looks for each tracked face around its last box, scans its
 * share of a full scan spread over a cycle of frames, merges the new faces with the tracked
 * ones, adapts to the scene, refines the faces it missed, smooths their boxes, and ranks and
 * numbers them.
 *
 * Divisions: scan geometry; the partial full scan; one frame (interval, cycle, local search,
 * full-scan share, merging, scene adaptation, refinement, upkeep, numbering).
 *
 * Fixed point: shares of a face's size are Q10 factors (productQ10HalfUp, halves up).
 */
#include "facesdk/detect/passes.h"

#include "facesdk/base/fixed_scale.h"
#include "facesdk/detect/faces.h"
#include "facesdk/detect/frame.h"
#include "facesdk/detect/window.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

/* Points the scan context at the set now in use, over its search rectangle. */
void pointScanAtFrame(FaceDetector *d)
{
    FrameBuffers &set = d->frame;
    d->scanImage = &set.working;
    d->scanIntegral = reinterpret_cast<const uint32_t *>(set.integral.data);
    d->scanSquared = reinterpret_cast<const uint32_t *>(set.squared.data);
    copyBox(d->scanRect, set.searchRect);
}

/* The neighbours of a roll on the 16-angle ring. */
void ringNeighbours(const FaceDetector *d, int32_t roll, int32_t *previous, int32_t *next)
{
    const DetectorListNode *head = &d->rollRing;
    *previous = *next = roll;
    for (const DetectorListNode *n = head->next; n != head; n = n->next) {
        const RollRingNode *node = reinterpret_cast<const RollRingNode *>(n);
        if (node->angle != roll)
            continue;
        const DetectorListNode *p = n->previous == head ? head->previous : n->previous;
        const DetectorListNode *x = n->next == head ? head->next : n->next;
        *previous = reinterpret_cast<const RollRingNode *>(p)->angle;
        *next = reinterpret_cast<const RollRingNode *>(x)->angle;
        return;
    }
}

} // namespace

/* ---- scan geometry ---- */

namespace {

constexpr int32_t kEmptyFrameStep = 2;       /* the coarse step while no face is tracked */

} // namespace

void regionForScale(FaceDetector *d, uint32_t scale, int32_t base, int32_t out[4])
{
    const int32_t window = productQ10HalfUp(scale, base);
    /* the faces tracked into this frame count, also while they are detached for their local
     * search */
    d->coarseStep = d->trackedFaces == 0 ? kEmptyFrameStep : d->baseStep;
    clearBox(out);
    if ((d->flags & kDetectorFlagSizeRange) && d->trackedMinSize <= d->trackedMaxSize &&
        (uint32_t(window) < d->trackedMinSize || uint32_t(window) > d->trackedMaxSize))
        return;
    if (skippedInTheDark(d->frame.prefilter, window))
        return;
    copyBox(out, d->frame.searchRect);
    /* windows whose margin is below the step: the grid is moved by the jitter counter, so that
     * over k x k cycles it takes every offset of k (the base step over the margin, rounded up) */
    const int32_t margin = std::max(2, productQ10HalfUp(window, kWindowMarginQ10)), step = d->coarseStep;
    if (margin >= step)
        return;
    const int32_t k = std::max(1, roundQ10Up(d->baseStep * 1024 / margin));
    const int32_t dx = ((d->jitter % k) * step) / k, dy = ((d->jitter / k) * step) / k;
    out[0] += dx;
    out[2] -= dx;
    out[1] += dy;
    out[3] -= dy;
}

/* ---- the partial full scan ---- */

namespace {

/* This frame's share of the cycle's full scan: the full scan's `total` grid positions spread
 * over the frames of the cycle, the first scanning frame taking the remainder (with the
 * per-frame share 100, frame 0 only prepares the frame; with share 1 it scans too). */
struct FrameShare {
    int64_t budget;              /* positions this frame scans */
    bool resumes;                /* it goes on where an earlier frame of the cycle stopped, */
    int64_t offset;              /* after this many positions */
};

FrameShare frameShareOf(const FaceDetector *d, int64_t total)
{
    const int64_t frames = d->working.framesPerFullScan, share = d->working.perFrameShare;
    const int64_t cycleShares = frames * 100 - share, scanningFrames = cycleShares / 100;
    const int64_t perFrame = scanningFrames ? (scanningFrames * total * 100 / cycleShares) / scanningFrames : 0;
    const int64_t remainder = total - perFrame * scanningFrames;
    const int64_t firstFrame = share / 100, frame = d->frameIndex;
    if (frames == 1)
        return {total, false, 0};
    if (frame < firstFrame)
        return {0, false, 0};
    if (frame == firstFrame)
        return {frame * 100 == share ? remainder + perFrame : remainder, false, 0};
    const int64_t offset = (frame - firstFrame - (share == firstFrame * 100 ? 0 : 1)) * perFrame + remainder;
    return {perFrame, true, offset};
}

} // namespace

int scanPartial(FaceDetector *d, int32_t roll, int32_t view)
{
    const ScaleList &list = d->scales;
    const int32_t pairs = list.count / 2;
    int64_t *work = static_cast<int64_t *>(allocatorAlloc(d->allocator, uint32_t(8 * std::max(pairs, 1))));
    if (!work)
        return kResultNoMemory;
    int64_t total = 0;
    for (int32_t j = 0; j < pairs; ++j) {
        int32_t rect[4];
        regionForScale(d, list.entries[2 * j], pairModelBase(list, j), rect);
        work[j] = coarseGridPositions(productQ10HalfUp(list.entries[2 * j], pairModelBase(list, j)), rect, d->coarseStep);
        total += work[j];
    }
    const FrameShare share = frameShareOf(d, total);
    int64_t budget = share.budget;
    /* the pair the share starts in, and the start inside it */
    int32_t first = 0;
    int64_t start = 0;
    if (share.resumes) {
        int64_t before = 0;
        for (first = 0; first < pairs && before + work[first] <= share.offset; ++first)
            before += work[first];
        start = share.offset - before;
    }
    int rc = kResultOk;
    for (int32_t j = first; j < pairs && budget > 0 && d->candidateCount < int32_t(d->maxFaces); ++j) {
        const int32_t base = pairModelBase(list, j);
        setWindowModel(d, base, base == kLargeModelBase ? roll : (axisRoll(roll) ? roll : 0), view);
        int32_t rect[4];
        regionForScale(d, list.entries[2 * j], base, rect);
        rc = scanScalePair(d, list.entries[2 * j], list.entries[2 * j + 1], rect, budget, start);
        if (rc != kResultOk)
            break;
        budget = budget + start - work[j];
        start = 0;
        if (budget < 1)
            break;
    }
    allocatorFree(d->allocator, work);
    if (d->callback(d->callbackUser, 1, 1) != 0)
        return kResultCancelled;
    return rc;
}

/* ---- one frame ---- */

namespace {

constexpr int32_t kRangeBelowQ10 = 154;      /* the size range of the full scans: 0.15 below the faces, */
constexpr int32_t kRangeAboveQ10 = 307;      /* 0.3 above */
constexpr int32_t kDominantFaceFrames = 10;  /* a face tracked this long turns the search to its roll */
constexpr int32_t kSearchBoxQ10 = 1229;      /* a tracked face is looked for in 1.2 times its square */
constexpr int32_t kWideFace = 22;            /* faces wider than this lead the neighbourhood rolls */
constexpr int32_t kRegionOfInterestQ10 = 2458; /* the next frame converts 2.4 times each face */

struct Frame {
    FaceDetector *d;
    bool cancelled;
    bool limitHit;
    int failure;                 /* kResultNoMemory once a scan could not allocate its work */
    int32_t cycleRoll, cycleView;
    DetectorListNode tracked;    /* the tracked faces, detached while the new ones are found */
};

bool report(Frame &f, int amount)
{
    if (f.d->callback(f.d->callbackUser, 1, amount) != 0)
        f.cancelled = true;
    return !f.cancelled;
}

void adaptInterval(FaceDetector *d)
{
    const bool history = d->timingInUse;
    const bool faces = recountFaces(d) > 0;
    DetectorSettings &w = d->working;
    if (d->flags & kDetectorFlagAdaptiveScan) {
        if (!faces) {
            d->cycleCounter = 0;
            if (history && w.framesPerFullScan != 1)
                d->frameTimeCount = 1;
            w.framesPerFullScan = d->minFramesPerFullScan;
            w.perFrameShare = 1;
            if (history)
                adaptScanInterval(d, false);
        } else if (d->frameIndex >= int32_t(w.framesPerFullScan)) {
            if (history) {
                adaptScanInterval(d, true);
            } else {
                if (++d->cycleCounter >= 2) {
                    const uint32_t earned = uint32_t(std::max(d->cycleCounter - 2, 0));
                    w.framesPerFullScan =
                        std::min(d->configured.framesPerFullScan, std::max(d->minFramesPerFullScan, earned));
                }
                if (w.framesPerFullScan > 1)
                    w.perFrameShare = d->configured.perFrameShare;
            }
            d->frameIndex = int32_t(w.framesPerFullScan);
        }
    } else if (history) {
        adaptScanInterval(d, true);
    }
}

/* Flag 0x40: the full scans of the cycle take the sizes of the tracked faces, a little widened;
 * while the hold countdown runs, a cycle without a range keeps the last one. */
void startSizeRange(FaceDetector *d, bool faces)
{
    const uint32_t oldMin = d->trackedMinSize, oldMax = d->trackedMaxSize;
    if (faces || d->holdCountdown == 0) {
        d->trackedMinSize = kEmptyRangeLow;
        d->trackedMaxSize = 0;
    }
    if (!faces)
        return;
    uint32_t low, high;
    trackedSizeRange(d, &low, &high);
    if (low <= high) {
        d->trackedMinSize = low - uint32_t(productQ10HalfUp(low, kRangeBelowQ10));
        d->trackedMaxSize = high + uint32_t(productQ10HalfUp(high, kRangeAboveQ10));
    } else if (d->holdCountdown > 0) {
        d->trackedMinSize = oldMin;
        d->trackedMaxSize = oldMax;
    }
}

void startCycle(FaceDetector *d, bool faces)
{
    d->frameIndex = 0;
    if (d->flags & kDetectorFlagSizeRange)
        startSizeRange(d, faces);
    /* after a pass: the second cycle of the adaptive interval scans at step 1, every other but
     * the first moves on to the next roll */
    if (d->passesRun > 0 && d->cycleCounter == 2) {
        d->coarseStep = 1;
        d->rescan = 0;
    } else if (d->passesRun > 0 && d->cycleCounter != 1) {
        d->rollIndex = d->rollIndex + 1 >= d->searchCount ? 0 : d->rollIndex + 1;
        d->coarseStep = d->baseStep;
    }
    const int32_t jitterSide = std::max(1, d->baseStep >> 1);
    d->jitter = (d->jitter + 1) % (jitterSide * jitterSide);
}

int32_t dominantBias(FaceDetector *d)
{
    if (d->flags & kDetectorFlagNoTurnToRoll)
        return 0;
    const DetectedFace *best = nullptr;
    for (DetectedFace *f = firstFaceIn(&d->faces); f; f = nextFaceIn(&d->faces, f))
        if (f->missedFrames <= 2 && f->framesTracked >= kDominantFaceFrames && (!best || f->report.score > best->report.score))
            best = f;
    if (!best)
        return 0;
    /* the quarter turn of its roll (46 to 55 degrees count as 180) */
    const int32_t r = best->report.roll;
    if (r >= -45 && r <= 45)
        return 0;
    if (r >= -135 && r <= -46)
        return -90;
    if (r >= 56 && r <= 135)
        return 90;
    return 180;
}

/* The search rectangle with the percentages turned for a quarter-turn bias. */
void biasedSearchRect(FaceDetector *d, int32_t out[4])
{
    DetectorSettings &w = d->working;
    const bool turned = d->rollBias == 90 || d->rollBias == -90;
    if (turned)
        std::swap(w.searchWidthPercent, w.searchHeightPercent);
    searchRectangle(d, out);
    if (turned)
        std::swap(w.searchWidthPercent, w.searchHeightPercent);
}

/* The box around a face box that its local search prepares: 1.2 times the square around it,
 * with a quarter of that on every side. */
void searchBoxAround(const FaceDetector *d, const int32_t box[4], int32_t out[4])
{
    const int32_t W = int32_t(d->frame.working.width), H = int32_t(d->frame.working.height);
    int32_t q[4];
    squareAroundFace(0, 0, W, H, box, q);
    const int32_t e = productQ10HalfUp(q[2], kSearchBoxQ10);
    out[0] = std::max(0, q[0] - 1 + q[2] / 2 - e / 2 - e / 4);
    out[1] = std::max(0, q[1] - 1 + q[3] / 2 - e / 2 - e / 4);
    out[2] = std::min(e + 1 + 2 * (e / 4), W - out[0] - 1);
    out[3] = std::min(e + 1 + 2 * (e / 4), H - out[1] - 1);
}

void widenToFaces(Frame &f, int32_t rect[4])
{
    for (DetectedFace *face = firstFaceIn(&f.d->faces); face; face = nextFaceIn(&f.d->faces, face)) {
        int32_t around[4];
        searchBoxAround(f.d, face->box, around);
        const int32_t right = std::max(rect[0] + rect[2], around[0] + around[2]);
        const int32_t bottom = std::max(rect[1] + rect[3], around[1] + around[3]);
        rect[0] = std::min(rect[0], around[0]);
        rect[1] = std::min(rect[1], around[1]);
        rect[2] = right - rect[0];
        rect[3] = bottom - rect[1];
    }
}

/* The flatness shift of a face's local search by its luma high point: the darker the face, the
 * flatter the windows it lets through (14 above 70, one more per 10 darker, 19 at 30 and
 * below). */
int32_t flatnessFor(int32_t high)
{
    return high > 70 ? 14 : high > 60 ? 15 : high > 50 ? 16 : high > 40 ? 17 : high > 30 ? 18 : 19;
}

/* The (roll, view) tries of a tracked face's local search, in order, with their coarse steps. */
struct SearchTry {
    int32_t roll, view, step;
};
constexpr int kMaxTries = 12;
constexpr int32_t kNeighbourStep = 5;        /* the ring neighbours' coarse step, unless the small step is 1 */

/* The face's own roll (and a roll it drifted to), its own and the other turned views, the ring
 * neighbours of its roll, then every turned view. *steady: the face was seen lately and
 * confirmed often, and did not drift (its search may take two thirds of the threshold). */
int searchTries(const FaceDetector *d, const DetectedFace *face, SearchTry tries[kMaxTries], bool *steady)
{
    const uint32_t flags = d->flags;
    *steady = face->missedFrames < 3 && face->confirmations > 4;
    const int32_t r0 = face->creationRoll, view = face->view;
    int32_t r1 = r0;
    if (view == 0 && face->missedFrames <= 1 && face->framesTracked > 5) {
        /* a frontal face followed for a while: the supported roll nearest its public roll */
        r1 = snapRoll(rollDistance(r0, face->report.roll) <= kPublicRollTolerance ? face->report.roll : r0, 0);
        if (r1 != r0)
            *steady = false;
    }
    const bool noHalf = flags & kDetectorFlagNoHalfProfile, noProfile = flags & kDetectorFlagNoProfile;
    int32_t alternateView = 0;
    if (!noHalf && !noProfile)
        alternateView = view == -90 ? -45 : view == -45 ? -90 : view == 45 ? 90 : view == 90 ? 45 : 0;
    const int32_t small = d->smallStep;
    int n = 0;
    tries[n++] = {r1, 0, small};
    if (r1 != r0)
        tries[n++] = {r0, 0, small};
    if ((view == 45 || view == -45) && !noHalf)
        tries[n++] = {r0, view, small};
    if ((view == 90 || view == -90) && !noProfile)
        tries[n++] = {r0, view, small};
    if (alternateView != 0)
        tries[n++] = {r0, alternateView, small};
    int32_t previous, next;
    ringNeighbours(d, r0, &previous, &next);
    for (int32_t neighbour : {previous, next})
        tries[n++] = {neighbour, view != 0 && !axisRoll(neighbour) ? 0 : view, small == 1 ? 1 : kNeighbourStep};
    if (!noHalf) {
        tries[n++] = {r0, 45, small};
        tries[n++] = {r0, -45, small};
    }
    if (!noProfile) {
        tries[n++] = {r0, 90, small};
        tries[n++] = {r0, -90, small};
    }
    return n;
}

/* Looks for one tracked face around its last box; true when found (and merged). */
bool searchTrackedFace(Frame &fr, DetectedFace *face)
{
    FaceDetector *d = fr.d;
    /* the search sizes start from the square around the face; the region prepared for it is
     * the larger box around that square */
    const int32_t W = int32_t(d->frame.working.width), H = int32_t(d->frame.working.height);
    const int32_t *last = face->alternateBox[2] ? face->alternateBox : face->box;
    int32_t square[4], around[4];
    squareAroundFace(0, 0, W, H, last, square);
    searchBoxAround(d, last, around);
    if (d->alternateBuild) {
        swapFrameBuffers(d);
        pointScanAtFrame(d);
    } else {
        prepareSearchRegion(d, around, false);
    }
    SkinPrefilter &p = d->frame.prefilter;
    const int32_t keptShift = p.flatnessShift, keptThreshold = p.threshold;
    p.flatnessShift = flatnessFor(face->lumaHigh);
    SearchTry tries[kMaxTries];
    bool steady;
    const int n = searchTries(d, face, tries, &steady);
    bool found = false;
    for (int i = 0; i < n && !found; ++i)
        found = searchAroundFace(d, square, tries[i].roll, tries[i].view, tries[i].step, steady) == 1;
    if (d->alternateBuild)
        swapFrameBuffers(d);
    p.flatnessShift = keptShift;
    p.threshold = keptThreshold;
    if (found)
        mergeIntoOverlapping(d, face, nullptr, true, false, false);
    report(fr, 1);
    return found;
}

/* The face that leads the neighbourhood rolls: seen in the last frame (the tracked faces were
 * all counted missed at its end: those seen in it have 1), wider than 22 pixels when one is,
 * the most confirmed. */
const DetectedFace *leadingFace(Frame &fr)
{
    const DetectedFace *best = nullptr;
    bool wide = false;
    for (DetectedFace *f = firstFaceIn(&fr.tracked); f; f = nextFaceIn(&fr.tracked, f)) {
        if (f->missedFrames > 1)
            continue;
        const bool isWide = f->box[2] > kWideFace;
        if (!best || (isWide && !wide) || (isWide == wide && f->confirmations > best->confirmations)) {
            best = f;
            wide = isWide;
        }
    }
    return best;
}

/* Flag 0x80: while faces are tracked or the hold countdown runs, the scans cycle through the
 * leading face's roll and its ring neighbours (its own roll every other frame), frontal.
 * False when the neighbourhood rolls cannot be allocated. */
bool neighbourhoodRoll(Frame &fr, int32_t *roll, int32_t *view)
{
    FaceDetector *d = fr.d;
    if (!(d->flags & kDetectorFlagRollCycle) || (!firstFaceIn(&fr.tracked) && d->holdCountdown <= 0))
        return true;
    const DetectedFace *best = leadingFace(fr);
    if (best && (!d->rollCycle || best->creationRoll != d->neighbourRoll)) {
        if (!d->rollCycle)
            d->rollCycle = static_cast<int32_t *>(allocatorAlloc(d->allocator, 4 * sizeof(int32_t)));
        if (!d->rollCycle)
            return false;
        int32_t previous, next;
        ringNeighbours(d, best->creationRoll, &previous, &next);
        const int32_t rolls[4] = {best->creationRoll, previous, best->creationRoll, next};
        std::memcpy(d->rollCycle, rolls, sizeof rolls);
        d->neighbourRoll = best->creationRoll;
    }
    if (d->rollCycle) {
        *roll = d->rollCycle[d->neighbourIndex++ & 3];
        *view = 0;
    }
    return true;
}

/* This frame's share of the full scan. -3 when the neighbourhood rolls cannot be allocated
 * (nothing scanned), else 0. */
int scanNewFaces(Frame &fr)
{
    FaceDetector *d = fr.d;
    if (d->hasAlternate) {
        swapFrameBuffers(d);
        pointScanAtFrame(d);
    }
    d->faceAdded = 0;
    int32_t roll = fr.cycleRoll, view = fr.cycleView;
    if (!neighbourhoodRoll(fr, &roll, &view)) {
        if (d->hasAlternate)
            swapFrameBuffers(d);
        return kResultNoMemory;
    }
    auto scan = [&fr, d](int32_t r, int32_t v) {
        const int rc = scanPartial(d, r, v);
        if (rc == kResultCancelled)
            fr.cancelled = true;
        else if (rc == kResultNoMemory)
            fr.failure = kResultNoMemory;
    };
    scan(roll, view);
    /* the frame time to spare: extra rolls, the next ones of the list not scanned yet */
    if (d->timingInUse) {
        constexpr int kMaxScannedRolls = 16;
        int32_t scanned[kMaxScannedRolls] = {roll};
        int scannedCount = 1;
        for (int i = 1; scannedCount <= d->extraRolls && i < d->searchCount && !fr.cancelled; ++i) {
            const int32_t index = (d->rollIndex + i) % d->searchCount;
            const int32_t extra = signedDegrees(d->searchRolls[index] + d->rollBias);
            if (std::find(scanned, scanned + scannedCount, extra) != scanned + scannedCount ||
                scannedCount >= kMaxScannedRolls)
                continue;
            scanned[scannedCount++] = extra;
            scan(extra, d->searchViews[index]);
        }
    }
    if (d->hasAlternate)
        swapFrameBuffers(d);
    return kResultOk;
}

constexpr int32_t kDarkLuma = 20;            /* mean (or scene median) luma of a dark face or scene */
constexpr int32_t kDimLuma = 40;             /* of a dim one */
constexpr int32_t kBrightLuma = 150;         /* a flat face brighter than this is bright-flat */
constexpr int32_t kFlatDeviation = 20;       /* luma deviation of a flat face; */
constexpr int32_t kMutedDeviation = 40;      /* below this, the scene decides */
constexpr uint64_t kSkinFacePercent = 70;    /* skin samples of a skin (or red) face */
constexpr int32_t kRedFaceHighLuma = 15, kSkinFaceHighLuma = 7; /* and its least luma high point */
constexpr int32_t kEmptyCyclesTried = 6;     /* empty cycles before the prefilter rests */

/* The lighting class a face found in this frame suggests. */
int32_t lightingOfFace(const DetectedFace *f, int32_t medianLuma)
{
    const int32_t mean = f->lumaMean, deviation = f->lumaDeviation;
    if (mean < kDarkLuma)
        return kLightingDark;
    if (mean < kDimLuma)
        return kLightingDim;
    if (deviation < kFlatDeviation)
        return mean > kBrightLuma ? kLightingBrightFlat : kLightingNormal;
    if (deviation < kMutedDeviation)
        return medianLuma < kDarkLuma ? kLightingDark : medianLuma < kDimLuma ? kLightingDim : kLightingNormal;
    return kLightingNormal;
}

/* The faces found in this frame choose the lighting class (the most of them; ties to dark,
 * dim, bright-flat, normal) and the prefilter (off for a dark face, else mode 1 for skin faces,
 * mode 2 for red ones). */
void adaptToFaces(FaceDetector *d)
{
    SkinPrefilter &p = d->frame.prefilter;
    int counts[5] = {0, 0, 0, 0, 0}; /* by lighting class */
    bool anyDark = false, anySkin = false, anyRed = false, counted = false;
    for (DetectedFace *f = firstFaceIn(&d->faces); f; f = nextFaceIn(&d->faces, f)) {
        if (f->missedFrames != 0 || f->framesTracked == 0)
            continue;
        counted = true;
        ++counts[lightingOfFace(f, p.medianLuma)];
        anyDark |= f->lumaMean < kDimLuma;
        if (!p.enabled)
            continue;
        const uint64_t all = uint64_t(f->skinCounts[0]) + f->skinCounts[1] + f->skinCounts[2];
        anyRed |= uint64_t(f->skinCounts[2]) * 100 > all * kSkinFacePercent && f->lumaHigh > kRedFaceHighLuma;
        anySkin |= uint64_t(f->skinCounts[1] + f->skinCounts[2]) * 100 > all * kSkinFacePercent &&
                   f->lumaHigh > kSkinFaceHighLuma;
    }
    if (!counted)
        return;
    if (anyDark)
        setSkinPrefilter(d, 0);
    else if (anySkin)
        setSkinPrefilter(d, 1);
    else if (anyRed)
        setSkinPrefilter(d, 2);
    int best = kLightingDark;
    for (int cls : {kLightingDim, kLightingBrightFlat, kLightingNormal})
        if (counts[cls] > counts[best])
            best = cls;
    p.lightingClass = best;
}

/* A cycle that starts without faces: dark and dim scenes get their classes without the
 * prefilter; others try the prefilter's modes in turn (2, 1, 2, 1, 2), then the bright-flat
 * remap with mode 1, then without the prefilter, and start over. */
void adaptToEmptyCycle(FaceDetector *d)
{
    SkinPrefilter &p = d->frame.prefilter;
    if (p.medianLuma < kDarkLuma) {
        p.lightingClass = kLightingDark;
        setSkinPrefilter(d, 0);
        return;
    }
    if (p.medianLuma < kDimLuma) {
        p.lightingClass = kLightingDim;
        setSkinPrefilter(d, 0);
        return;
    }
    ++d->emptyCycles;
    if (d->emptyCycles < kEmptyCyclesTried) {
        p.lightingClass = kLightingNormal;
        setSkinPrefilter(d, d->emptyCycles & 1 ? 2 : 1);
    } else if (d->emptyCycles == kEmptyCyclesTried) {
        p.lightingClass = kLightingBrightFlat;
        setSkinPrefilter(d, 1);
    } else {
        p.lightingClass = kLightingBrightFlat;
        setSkinPrefilter(d, 0);
        d->emptyCycles = 0;
    }
}

void adaptScene(Frame &fr, bool cycleStart)
{
    FaceDetector *d = fr.d;
    adaptToFaces(d);
    if (!cycleStart)
        return;
    if (recountFaces(d) == 0)
        adaptToEmptyCycle(d);
    else
        d->emptyCycles = 0;
}

void refineMissed(Frame &fr)
{
    FaceDetector *d = fr.d;
    DetectorListNode missed;
    detectorListInit(&missed);
    for (DetectedFace *f = firstFaceIn(&d->faces); f;) {
        DetectedFace *next = nextFaceIn(&d->faces, f);
        if (f->missedFrames > 0) {
            detectorListUnlink(&f->link);
            detectorListAppend(&missed, &f->link);
        }
        f = next;
    }
    recountFaces(d);
    while (!fr.cancelled && missed.next != &missed) {
        DetectedFace *f = faceOfLink(missed.next);
        detectorListUnlink(&f->link);
        detectorListAppend(&d->faces, &f->link); /* refined in the list, so merging finds the others */
        if (refineTrackedBox(d, f) > 0)
            mergeIntoOverlapping(d, f, nullptr, false, false, true);
        report(fr, 1);
    }
    spliceFaces(&d->faces, &missed);
    recountFaces(d);
}

void keepNearestFaces(FaceDetector *d)
{
    if (d->maxTrackedFaces == 0)
        return;
    const int64_t W = d->frame.working.width, H = d->frame.working.height;
    DetectorListNode kept;
    detectorListInit(&kept);
    for (uint32_t i = 0; i < d->maxTrackedFaces; ++i) {
        DetectedFace *nearest = nullptr;
        int64_t best = 0;
        for (DetectedFace *f = firstFaceIn(&d->faces); f; f = nextFaceIn(&d->faces, f)) {
            const int64_t dx = f->box[0] + f->box[2] / 2 - W / 2, dy = f->box[1] + f->box[3] / 2 - H / 2;
            if (!nearest || dx * dx + dy * dy < best) {
                nearest = f;
                best = dx * dx + dy * dy;
            }
        }
        if (!nearest)
            break;
        detectorListUnlink(&nearest->link);
        detectorListAppend(&kept, &nearest->link);
    }
    freeFaceList(d, &d->faces);
    spliceFaces(&d->faces, &kept);
    recountFaces(d);
}

void nextRegionOfInterest(FaceDetector *d)
{
    const int32_t W = int32_t(d->frame.working.width), H = int32_t(d->frame.working.height);
    int32_t *roi = d->trackingRegion;
    if (recountFaces(d) == 0) {
        roi[0] = roi[1] = 0;
        roi[2] = W;
        roi[3] = H;
        return;
    }
    int32_t x0 = W / 2, y0 = H / 2, x1 = W / 2, y1 = H / 2;
    for (DetectedFace *f = firstFaceIn(&d->faces); f; f = nextFaceIn(&d->faces, f)) {
        const int32_t *b = f->alternateBox[2] ? f->alternateBox : f->box;
        const int32_t a = productQ10HalfUp(b[2], kRegionOfInterestQ10);
        const int32_t x = std::max(0, b[0] + b[2] / 2 - a / 2), y = std::max(0, b[1] + b[3] / 2 - a / 2);
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, std::min(W, x + a));
        y1 = std::max(y1, std::min(H, y + a));
    }
    /* even edges, as the conversion takes them */
    x0 &= ~1;
    y0 &= ~1;
    x1 = std::min(W, (x1 + 1) & ~1);
    y1 = std::min(H, (y1 + 1) & ~1);
    roi[0] = x0;
    roi[1] = y0;
    roi[2] = x1 - x0;
    roi[3] = y1 - y0;
}

} // namespace

int32_t trackedRating(const DetectedFace *f)
{
    constexpr int32_t kScorePerWindow = 20, kScorePerEye = 50, kScorePerFrame = 20, kRatedFrames = 10;
    int32_t score = std::min(100, productQ10HalfUp(f->score, kTenthQ10)) + kScorePerWindow * f->positives;
    score += kScorePerEye * ((f->report.firstEyeBox[2] != 0) + (f->report.secondEyeBox[2] != 0));
    if (f->missedFrames < kRatedFrames)
        score += (kRatedFrames - f->missedFrames) * kScorePerFrame;
    return score;
}

namespace {

/* Removes duplicates and swallowed faces, sets the next frame's region of interest from the
 * faces that remain, and numbers and rates them. */
void numberFaces(FaceDetector *d)
{
    d->candidateCount = 0;
    removeDuplicateFaces(d);
    removeSwallowedFaces(d);
    nextRegionOfInterest(d);
    for (DetectedFace *f = firstFaceIn(&d->faces); f; f = nextFaceIn(&d->faces, f)) {
        if (f->report.id == 0)
            f->report.id = d->nextFaceId++;
        f->report.score = trackedRating(f);
        if (rollDistance(f->creationRoll, f->report.roll) > kPublicRollTolerance)
            f->report.roll = f->creationRoll;
        if (f->framesTracked == 0) {
            d->rememberedRoll = f->creationRoll;
            d->rescan = 1;
        }
        ++f->missedFrames;
        ++f->framesTracked;
        ++d->candidateCount;
    }
}

/* The roll and view of this cycle's full scan: the next entry of the list turned by the dominant
 * face's quarter turn; with flag 0x4, one thorough scan at the newest face's roll; with flag
 * 0x20, snapped to the image's roll hint. */
void chooseCycleRoll(Frame &fr)
{
    FaceDetector *d = fr.d;
    d->rollBias = dominantBias(d);
    fr.cycleRoll = signedDegrees(d->searchRolls[d->rollIndex] + d->rollBias);
    fr.cycleView = d->searchViews[d->rollIndex];
    if ((d->flags & kDetectorFlagAdaptiveScan) && d->rescan && d->cycleCounter > 2 && d->frameIndex == 0) {
        fr.cycleRoll = d->rememberedRoll;
        fr.cycleView = 0;
        d->working.framesPerFullScan = d->minFramesPerFullScan;
        d->coarseStep = 1;
        d->working.perFrameShare = 1;
        d->rescan = 0;
    }
    if (d->flags & kDetectorFlagRollHint)
        fr.cycleRoll = snapRoll(fr.cycleRoll, d->rollHint);
}

/* The first frame of a cycle prepares the search rectangle, widened to every tracked face's
 * search box, for the whole cycle (in the alternate set when there is one). */
void prepareCycleScan(Frame &fr)
{
    FaceDetector *d = fr.d;
    int32_t rect[4];
    biasedSearchRect(d, rect);
    widenToFaces(fr, rect);
    const int32_t W = int32_t(d->frame.working.width), H = int32_t(d->frame.working.height);
    rect[2] = std::min(rect[2], W - rect[0]);
    rect[3] = std::min(rect[3], H - rect[1]);
    prepareSearchRegion(d, rect, true);
    d->alternateBuild = d->hasAlternate;
    if (!d->hasAlternate)
        pointScanAtFrame(d);
    report(fr, 1);
}

/* The new faces merge among themselves, then the tracked ones into them; the tracked faces
 * rejoin the list and duplicates go. */
void mergeNewFaces(Frame &fr)
{
    FaceDetector *d = fr.d;
    for (DetectedFace *f = firstFaceIn(&d->faces); f; f = nextFaceIn(&d->faces, f))
        if (f->box[2] != 0 && !fr.cancelled)
            mergeIntoOverlapping(d, f, nullptr, false, true, true);
    freeFacesWhere(d, [](const DetectedFace *f) { return f->box[2] == 0; });
    if (recountFaces(d) > 0 && !fr.cancelled)
        for (DetectedFace *f = firstFaceIn(&fr.tracked); f;) {
            DetectedFace *next = nextFaceIn(&fr.tracked, f);
            mergeIntoOverlapping(d, f, nullptr, false, false, true);
            f = next;
        }
    spliceFaces(&d->faces, &fr.tracked);
    recountFaces(d);
    removeDuplicateFaces(d);
}

/* A frame built in the alternate set hands its working image, skin map and prefilter state to
 * the alternate set, where the cycle's next frames read them. */
void handFrameToAlternateSet(FaceDetector *d)
{
    d->alternate.prefilter = d->frame.prefilter;
    std::swap(d->frame.working, d->alternate.working);
    std::swap(d->frame.skinMap, d->alternate.skinMap);
    std::swap(d->skinRegion, d->alternateSkinRegion);
}

} // namespace

int detectTracking(FaceDetector *d)
{
    Frame fr{};
    fr.d = d;
    detectorListInit(&fr.tracked);
    fr.limitHit = d->maxFaces != kNoFaceLimit && d->candidateCount >= int32_t(d->maxFaces);
    d->alternateBuild = 0;
    d->faceAdded = 0;
    adaptInterval(d);
    const int32_t fpfs = int32_t(d->working.framesPerFullScan);
    d->trackedFaces = recountFaces(d);
    const bool faces = d->trackedFaces > 0;

    fr.cancelled = d->callback(d->callbackUser, 0, -1) != 0;
    if (!fr.cancelled && (d->frameIndex == 0 || d->frameIndex == fpfs || faces)) {
        if (!fr.limitHit) {
            if (!d->regionOnly)
                sceneStatistics(d);
            buildSkinMap(d, d->frameIndex >= fpfs);
        } else {
            buildSkinMap(d, false);
        }
    }
    report(fr, 1);

    if (d->flags & (kDetectorFlagSizeRange | kDetectorFlagRollCycle))
        d->holdCountdown = faces ? d->holdFrames : std::max(0, d->holdCountdown - 1);
    const bool cycleStart = d->frameIndex >= fpfs;
    if (cycleStart)
        startCycle(d, faces);

    chooseCycleRoll(fr);
    const int32_t share = int32_t(d->working.perFrameShare);
    if (d->frameIndex <= share / 100 && d->frameIndex * 100 != share && !fr.limitHit && !fr.cancelled)
        prepareCycleScan(fr);

    /* local search of every tracked face */
    spliceFaces(&fr.tracked, &d->faces);
    recountFaces(d);
    for (DetectedFace *f = firstFaceIn(&fr.tracked); f && !fr.cancelled;) {
        DetectedFace *next = nextFaceIn(&fr.tracked, f);
        searchTrackedFace(fr, f);
        f = next;
    }

    if (!fr.limitHit && !fr.cancelled && scanNewFaces(fr) == kResultNoMemory) {
        /* the tracked faces go back into the list before the frame is given up */
        spliceFaces(&d->faces, &fr.tracked);
        recountFaces(d);
        return kResultNoMemory;
    }

    mergeNewFaces(fr);

    adaptScene(fr, cycleStart);
    if (!fr.cancelled)
        refineMissed(fr);
    keepNearestFaces(d);

    const int32_t W = int32_t(d->frame.working.width), H = int32_t(d->frame.working.height);
    smoothTrackedBoxes(d, W, H);
    if (d->flags & (kDetectorFlagEyeScores | kDetectorFlagEyeBoxes))
        if (locateEyes(d, nullptr) == kResultCancelled)
            fr.cancelled = true;
    scoreFaces(d, nullptr);
    numberFaces(d);

    if (d->configured.framesPerFullScan > 1 && d->alternateBuild && d->hasAlternate)
        handFrameToAlternateSet(d);
    ++d->frameIndex;
    if (d->callback(d->callbackUser, 2, 0) != 0)
        fr.cancelled = true;
    return fr.cancelled ? kResultCancelled : fr.failure;
}
