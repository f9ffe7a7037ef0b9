/*
 * Face records: the list, scan-context snapshots and crops, candidates with their colour
 * statistics and verification, grouping and merging.
 *
 * Divisions: the face list; scan-context snapshots and crops; rotated resampling; candidates;
 * colour statistics; verification; grouping; merging.
 */
#include "facesdk/detect/faces.h"

#include "facesdk/base/bilinear.h"
#include "facesdk/base/fixed_scale.h"
#include "facesdk/detect/frame.h"
#include "facesdk/detect/passes.h"
#include "facesdk/detect/window.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

/* ---- the face list ---- */

int32_t recountFaces(FaceDetector *detector)
{
    int32_t count = 0;
    for (DetectorListNode *link = detector->faces.next; link != &detector->faces; link = link->next)
        ++count;
    detector->faceCount = count;
    return count;
}

void spliceFaces(DetectorListNode *to, DetectorListNode *from)
{
    while (from->next != from) {
        DetectorListNode *link = from->next;
        detectorListUnlink(link);
        detectorListAppend(to, link);
    }
}

static void freeProfile(FaceDetector *detector, MotionProfile *profile)
{
    allocatorFree(detector->allocator, profile->sums);
    profile->sums = nullptr;
    profile->count = 0;
    profile->valid = 0;
}

void freeFace(FaceDetector *detector, DetectedFace *face)
{
    if (!face)
        return;
    if (face->link.next && face->link.next != &face->link)
        detectorListUnlink(&face->link);
    EngineAllocator *allocator = detector->allocator;
    allocatorFree(allocator, face->boxRing);
    allocatorFree(allocator, face->rollRing);
    allocatorFree(allocator, face->eyeRing[0]);
    allocatorFree(allocator, face->eyeRing[1]);
    freeProfile(detector, &face->rowProfile);
    freeProfile(detector, &face->columnProfile);
    allocatorFree(allocator, face);
    recountFaces(detector);
}

void freeFaceList(FaceDetector *detector, DetectorListNode *head)
{
    while (head->next != head)
        freeFace(detector, faceOfLink(head->next));
}

void freeFacesWhere(FaceDetector *detector, bool (*drop)(const DetectedFace *face))
{
    DetectorListNode *head = &detector->faces;
    for (DetectedFace *f = firstFaceIn(head); f;) {
        DetectedFace *next = nextFaceIn(head, f);
        if (drop(f))
            freeFace(detector, f);
        f = next;
    }
    recountFaces(detector);
}

void freeAllFaces(FaceDetector *detector)
{
    freeFaceList(detector, &detector->faces);
    detector->faceCount = 0;
}

/* ---- scan-context snapshots and crops ---- */

SavedScan saveScan(const FaceDetector *d)
{
    SavedScan s;
    s.image = d->scanImage;
    s.integral = d->scanIntegral;
    s.squared = d->scanSquared;
    copyBox(s.rect, d->scanRect);
    s.base = d->modelBase;
    s.roll = d->roll;
    s.view = d->view;
    s.scale = d->scale;
    s.inverseSquaredScale = d->inverseSquaredScale;
    s.shift1 = d->normShift1;
    s.shift2 = d->normShift2;
    s.normalisation = d->normalisation;
    s.tolerance = d->cascadeTolerance;
    s.threshold = d->scoreThreshold;
    s.skinEnabled = d->frame.prefilter.enabled;
    s.refinement = d->rollRefinementAllowed;
    s.options = d->scanOptions;
    return s;
}

void restoreScan(FaceDetector *d, const SavedScan &s)
{
    d->scanImage = s.image;
    d->scanIntegral = s.integral;
    d->scanSquared = s.squared;
    copyBox(d->scanRect, s.rect);
    d->modelBase = s.base;
    d->roll = s.roll;
    d->view = s.view;
    d->scale = s.scale;
    d->inverseSquaredScale = s.inverseSquaredScale;
    d->normShift1 = s.shift1;
    d->normShift2 = s.shift2;
    d->normalisation = s.normalisation;
    d->cascadeTolerance = s.tolerance;
    d->scoreThreshold = s.threshold;
    d->frame.prefilter.enabled = s.skinEnabled;
    d->rollRefinementAllowed = s.refinement;
    d->scanOptions = s.options;
}

bool allocateCrop(FaceDetector *detector, CropImage *crop, uint32_t width, uint32_t height)
{
    std::memset(crop, 0, sizeof *crop);
    const uint32_t pixels = width * height;
    if (pixels == 0)
        return false;
    crop->plane.block = allocatorAlloc(detector->allocator, pixels);
    crop->integral = static_cast<uint32_t *>(allocatorAlloc(detector->allocator, pixels * 4));
    crop->squared = static_cast<uint32_t *>(allocatorAlloc(detector->allocator, pixels * 4));
    if (!crop->plane.block || !crop->integral || !crop->squared) {
        freeCrop(detector, crop);
        return false;
    }
    crop->plane.data = static_cast<uint8_t *>(crop->plane.block);
    crop->plane.width = width;
    crop->plane.height = height;
    crop->plane.allocated = crop->plane.owned = 1;
    return true;
}

void freeCrop(FaceDetector *detector, CropImage *crop)
{
    allocatorFree(detector->allocator, crop->plane.block);
    allocatorFree(detector->allocator, crop->integral);
    allocatorFree(detector->allocator, crop->squared);
    std::memset(crop, 0, sizeof *crop);
}

void scanCrop(FaceDetector *detector, CropImage *crop, int32_t roll, int32_t view)
{
    const int32_t whole[4] = {0, 0, int32_t(crop->plane.width), int32_t(crop->plane.height)};
    detector->scanImage = &crop->plane;
    detector->scanIntegral = crop->integral;
    detector->scanSquared = crop->squared;
    copyBox(detector->scanRect, whole);
    detector->roll = roll;
    detector->view = view;
    integrateSumAndSquares(crop->plane.data, crop->plane.width, crop->integral, crop->squared, whole,
                           lumaRemapTable(detector->frame.prefilter.lightingClass), detector->squaresShift, false);
}

static int32_t bitLength(uint32_t v)
{
    int32_t bits = 0;
    while (v) {
        ++bits;
        v >>= 1;
    }
    return bits;
}

void setVarianceShifts(FaceDetector *detector, int32_t w)
{
    const int32_t room = 18 - detector->squaresShift;
    const int32_t pre = std::min(std::max(0, 2 * bitLength(uint32_t(w) * uint32_t(w)) - 18), room);
    detector->normShift1 = pre;
    detector->normShift2 = room - pre;
}

void setScanScale(FaceDetector *detector, uint32_t scale)
{
    detector->scale = scale;
    const uint64_t squared = uint64_t(scale) * scale;
    detector->inverseSquaredScale = int32_t(std::max<uint64_t>(squared ? (uint64_t(1) << 30) / squared : 1, 1));
    setVarianceShifts(detector, int32_t((uint64_t(scale) * uint32_t(detector->modelBase)) >> 10));
}

/* ---- rotated resampling ---- */

void resampleRotated(const DetectorPlane *src, DetectorPlane *dst, int32_t roll, int32_t x0, int32_t y0, int32_t cx,
                     int32_t cy, int32_t step)
{
    resampleRotatedAbout(src, dst, roll, x0, y0, int64_t(cx) * 1024, int64_t(cy) * 1024, step);
}

void resampleRotatedAbout(const DetectorPlane *src, DetectorPlane *dst, int32_t roll, int32_t x0, int32_t y0,
                          int64_t cxQ10, int64_t cyQ10, int32_t step)
{
    const int64_t c = sinDeg(roll + 90) >> 6, s = sinDeg(roll) >> 6; /* Q10 */
    const int32_t width = int32_t(src->width), height = int32_t(src->height);
    const bool direct = step == 1024 && axisRoll(roll);
    for (uint32_t j = 0; j < dst->height; ++j) {
        uint8_t *row = dst->data + size_t(j) * dst->width;
        for (uint32_t i = 0; i < dst->width; ++i) {
            const int64_t vx = int64_t(step) * i + int64_t(x0) * 1024 - cxQ10;
            const int64_t vy = int64_t(step) * j + int64_t(y0) * 1024 - cyQ10;
            const int64_t X = cxQ10 + ((c * vx) >> 10) - ((s * vy) >> 10);
            const int64_t Y = cyQ10 + ((s * vx) >> 10) + ((c * vy) >> 10);
            const int64_t px = X >> 10, py = Y >> 10;
            uint8_t value = 128;
            if (direct) {
                if (px >= 0 && py >= 0 && px < width && py < height)
                    value = src->data[size_t(py) * width + size_t(px)];
            } else if (px > 0 && py > 0 && px + 1 < width && py + 1 < height) {
                const int64_t fx = X - px * 1024, fy = Y - py * 1024;
                const uint8_t *p = src->data + size_t(py) * width + size_t(px);
                value = uint8_t(bilinearQ10CornerWeights(p[0], p[1], p[width], p[width + 1], fx, fy));
            }
            row[i] = value;
        }
    }
}

/* ---- candidates ---- */

static bool allocateHistories(FaceDetector *detector, DetectedFace *face)
{
    EngineAllocator *a = detector->allocator;
    face->boxRing = static_cast<int32_t(*)[4]>(allocatorAlloc(a, kBoxRing * sizeof *face->boxRing));
    face->rollRing = static_cast<int32_t *>(allocatorAlloc(a, kRollRing * sizeof *face->rollRing));
    face->eyeRing[0] = static_cast<int32_t(*)[4]>(allocatorAlloc(a, kEyeBoxRing * sizeof *face->eyeRing[0]));
    face->eyeRing[1] = static_cast<int32_t(*)[4]>(allocatorAlloc(a, kEyeBoxRing * sizeof *face->eyeRing[1]));
    return face->boxRing && face->rollRing && face->eyeRing[0] && face->eyeRing[1];
}

int addCandidate(FaceDetector *detector, const int32_t box[4], int32_t score, int32_t voteSum, int32_t foundByTracking,
                 int32_t positives, DetectedFace **out)
{
    const uint32_t W = detector->frame.working.width, H = detector->frame.working.height;
    if (box[0] < 0 || box[1] < 0 || box[2] <= 0 || box[3] <= 0 || uint32_t(box[0]) + uint32_t(box[2]) > W ||
        uint32_t(box[1]) + uint32_t(box[3]) > H)
        return kResultBadArgument;
    DetectedFace *face = static_cast<DetectedFace *>(allocatorAlloc(detector->allocator, sizeof(DetectedFace)));
    if (!face)
        return kResultNoMemory;
    std::memset(face, 0, sizeof *face);
    face->report.recordSize = 128;
    face->link.next = face->link.previous = &face->link;
    if (!allocateHistories(detector, face)) {
        freeFace(detector, face);
        return kResultNoMemory;
    }
    face->foundByTracking = foundByTracking;
    face->behindLenses = detector->glassesScan != 0;
    copyBox(face->box, box);
    copyBox(face->smoothed, box);
    copyBox(face->chosenBox, box);
    copyBox(face->creationBox, box);
    copyBox(face->report.box, box);
    face->creationArea = uint32_t(box[2]) * uint32_t(box[3]);
    face->creationRoll = face->report.roll = detector->roll;
    face->view = face->report.view = detector->view;
    face->score = score;
    face->confirmations = (detector->flags & kDetectorFlagConfirmAtOnce) ? 2 : 1;
    face->secondaryScore = voteSum;
    face->report.score = int32_t(std::min<uint32_t>(uint32_t(score), 100));
    face->positives = positives;
    detectorListAppend(&detector->faces, &face->link);
    recountFaces(detector);
    candidateColourStats(detector, face);
    if (!((detector->flags & kDetectorFlagTracking) && foundByTracking) &&
        verifyCandidate(detector, face, false) != 0) {
        freeFace(detector, face);
        return kResultNotFound;
    }
    detector->faceAdded = 1;
    if (out)
        *out = face;
    return kResultOk;
}

int boxesSimilar(const int32_t box[4], const int32_t ref[4], int32_t tolerance)
{
    const int64_t tx = (int64_t(tolerance) * ref[2]) >> 10, ty = (int64_t(tolerance) * ref[3]) >> 10;
    return std::llabs(int64_t(box[0]) - ref[0]) < tx &&
           std::llabs(int64_t(box[0]) + box[2] - ref[0] - ref[2]) < tx &&
           std::llabs(int64_t(box[1]) - ref[1]) < ty &&
           std::llabs(int64_t(box[1]) + box[3] - ref[1] - ref[3]) < ty;
}

/* ---- colour statistics ---- */

namespace {

constexpr int32_t kMiddleShareQ10 = 410;     /* the colour samples come from the middle 0.4 of a box */

struct ColourSample {
    uint8_t luma, cb, cr, skin;
};

/* The samples of a face's middle region: all pixels of a small region, a 10 x 10 grid of a
 * larger one. Answers the count (at most `capacity`). */
int sampleMiddle(const FaceDetector *detector, const DetectedFace *face, ColourSample *out, int capacity)
{
    const DetectorPlane &image = detector->frame.working;
    const uint32_t W = image.width, H = image.height;
    const int32_t w = face->box[2], h = face->box[3];
    /* the middle 0.4 of the box, at least 10 pixels */
    const int32_t rw = std::min(w, std::max(10, productQ10HalfUp(w, kMiddleShareQ10)));
    const int32_t rh = std::min(h, std::max(10, productQ10HalfUp(h, kMiddleShareQ10)));
    const int32_t left = face->box[0] + (w - rw) / 2, top = face->box[1] + (h - rh) / 2;
    const uint8_t *luma = image.data;
    const uint8_t *pairs = luma + size_t(W) * H;
    const uint8_t *skin = detector->frame.skinMap.data;
    int n = 0;
    auto take = [&](int32_t x, int32_t y) {
        if (n >= capacity || x < 0 || y < 0 || uint32_t(x) >= W || uint32_t(y) >= H)
            return;
        ColourSample &s = out[n++];
        s.luma = luma[size_t(y) * W + x];
        const uint8_t *pair = pairs + size_t(y >> 1) * W + (x & ~1);
        s.cb = pair[0];
        s.cr = pair[1];
        s.skin = skin ? skin[size_t(y >> 1) * (W >> 1) + (x >> 1)] : 0;
    };
    if (std::min(rw, rh) < 20) {
        for (int32_t y = 0; y < rh; ++y)
            for (int32_t x = 0; x < rw; ++x)
                take(left + x, top + y);
    } else {
        for (int32_t ky = 0; ky < 10; ++ky)
            for (int32_t kx = 0; kx < 10; ++kx)
                take(left + kx * rw / 10, top + ky * rh / 10);
    }
    return n;
}

} // namespace

void candidateColourStats(FaceDetector *detector, DetectedFace *face)
{
    /* at most 19 x 19 pixels of a small region, or the 10 x 10 grid */
    ColourSample samples[400];
    const SkinPrefilter &prefilter = detector->frame.prefilter;
    face->colourValid = (detector->flags & kDetectorFlagSkinPrefilter) && prefilter.medianLuma >= 40;
    const int n = sampleMiddle(detector, face, samples, 400);
    const bool skinOn = prefilter.enabled && detector->frame.skinMap.data;
    uint32_t histogram[256] = {};
    uint32_t counted = 0;
    uint64_t sum = 0, squares = 0;
    for (int i = 0; i < n; ++i) {
        const ColourSample &s = samples[i];
        if (skinOn) {
            ++face->skinCounts[std::min<int>(s.skin, 2)];
            if (s.skin >= prefilter.mode) {
                ++histogram[s.luma];
                ++counted;
            }
        } else {
            ++histogram[s.luma];
            ++counted;
        }
        sum += s.luma;
        squares += uint64_t(s.luma) * s.luma;
    }
    if (counted > 0) {
        face->lumaLow = histogramPoint(histogram, counted * 154 >> 10);
        face->lumaHigh = histogramPoint(histogram, counted * 1004 >> 10);
    }
    if (n > 1) {
        face->lumaMean = int32_t(sum / uint64_t(n));
        const uint64_t spread = squares * uint64_t(n) - sum * sum;
        face->lumaDeviation = int32_t(isqrt64(spread / (uint64_t(n) * uint64_t(n - 1))));
    }
    if (face->lumaMean < 20)
        face->colourValid = 0;
    if (!face->colourValid)
        return;
    face->cbMin = face->crMin = 255;
    face->cbMax = face->crMax = 0;
    const int32_t high = std::min(face->lumaHigh, 240);
    for (int i = 0; i < n; ++i) {
        const ColourSample &s = samples[i];
        if (s.luma < face->lumaLow || s.luma > high)
            continue;
        if (skinOn && prefilter.mode != 0 && s.skin < prefilter.mode)
            continue;
        /* true minimum and maximum: every sample may widen both ends, so the range always
         * holds the face's own chroma */
        face->cbMin = std::min<uint32_t>(face->cbMin, s.cb);
        face->cbMax = std::max<uint32_t>(face->cbMax, s.cb);
        face->crMin = std::min<uint32_t>(face->crMin, s.cr);
        face->crMax = std::max<uint32_t>(face->crMax, s.cr);
    }
}

/* ---- verification ---- */

namespace {

constexpr int32_t kVerifyThreshold = 150;    /* summed answers a verified candidate needs */
constexpr int32_t kGrownBoxFrom = 17;        /* pixels: the small model's largest window (18)... */
constexpr int32_t kBoxGrowthQ10 = 1229;      /* ...is asked again on its box grown 1.2 times... */
constexpr int32_t kGrownBoxBarQ10 = 1229;    /* ...where it must clear the bar by a fifth */

/* The face's box with half a window margin around it, turned upright by its roll into a
 * 26-pixel crop that becomes the scan image, the large model of its view at scale 1 asked in
 * it. false without memory.
 *
 * At an axis roll the crop turns about the middle of the box and its margin, to the half pixel:
 * turned about the whole pixel before it, the crop of a face a quarter or half round with an odd
 * side lay a pixel off the crop the same face gives upright, and its verification answered less.
 * Of the small faces of 40 made groups that the picture upright gave, 88 and 85 of the picture
 * turned a quarter round either way were turned down there by their verification; now the made
 * pictures give 25 and 28 faces more turned a quarter round, the same upright, mirrored and
 * turned half round, with no false face more. Off the axes the crop keeps its whole-pixel centre
 * (at the half pixel, a made face rolled 120 degrees was reported the other way round), and so
 * does it at the axes with `wholePixel`. */
bool beginUprightCrop(FaceDetector *detector, const DetectedFace *face, CropImage *crop, bool wholePixel = false)
{
    setWindowModel(detector, kLargeModelBase, 0, face->view);
    detector->frame.prefilter.enabled = 0;
    const int32_t W = int32_t(detector->frame.working.width), H = int32_t(detector->frame.working.height);
    const int32_t m = std::max(1, productQ10HalfUp(face->box[2], kWindowMarginQ10) / 2);
    const int32_t x0 = std::max(0, face->box[0] - m), y0 = std::max(0, face->box[1] - m);
    const int32_t n = std::min(W - x0 - 1, face->box[2] + 2 * m);
    const int32_t k = std::min(H - y0 - 1, face->box[3] + 2 * m);
    if (!allocateCrop(detector, crop, 26, 26))
        return false;
    const int32_t roll = face->report.roll;
    const int64_t half = axisRoll(roll) && !wholePixel ? 512 : 0; /* an odd side's half pixel */
    int64_t cx = (int64_t(x0) + n / 2) * 1024 + (n & 1) * half, cy = (int64_t(y0) + k / 2) * 1024 + (k & 1) * half;
    if (roll == 90 && detector->pixelTurns && !wholePixel) {
        /* A box of a scan on the grid turned with its picture (pixelTurns) is the upright box
         * turned. Turned about the middle of its pixels, its crop samples the very pixels the
         * upright crop samples; about the box's middle above, a pixel beside them. */
        cx = int64_t(x0) * 1024 + int64_t(n - 1) * 512;
        cy = int64_t(y0) * 1024 + int64_t(k - 1) * 512;
    }
    resampleRotatedAbout(&detector->frame.working, &crop->plane, roll, x0, y0, cx, cy, n * 1024 / 25);
    scanCrop(detector, crop, 0, face->view);
    detector->scale = 1024;
    detector->inverseSquaredScale = 1024;
    return true;
}

} // namespace

int32_t uprightFirstStageAnswer(FaceDetector *detector, const DetectedFace *face)
{
    const SavedScan saved = saveScan(detector);
    CropImage crop;
    int answer = 0;
    if (beginUprightCrop(detector, face, &crop)) {
        setScanScale(detector, 1024); /* the variance shifts of a 22-pixel window */
        answer = evaluateWindow(detector, 2, 2, kWindowNormalise | kWindowNoChecks);
        freeCrop(detector, &crop);
    }
    restoreScan(detector, saved);
    return std::min(100, std::max(0, answer));
}

bool verifyAnswers(FaceDetector *detector, const DetectedFace *face, VerifyAnswers *out)
{
    return verifyAnswersAt(detector, face, out, false);
}

bool verifyAnswersAt(FaceDetector *detector, const DetectedFace *face, VerifyAnswers *out, bool wholePixel)
{
    const SavedScan saved = saveScan(detector);
    CropImage crop;
    if (!beginUprightCrop(detector, face, &crop, wholePixel)) {
        restoreScan(detector, saved);
        return false;
    }
    const int flags = kWindowVariant1 | kWindowNormalise | kWindowNoChecks;
    int32_t sum = 0, passes = 0, bestX = 2, bestY = 2, best;
    auto ask = [&](int32_t x, int32_t y) {
        const int answer = evaluateWindow(detector, x, y, flags);
        if (answer > 0) {
            sum += answer;
            ++passes;
        }
        if (answer > best) {
            best = answer;
            bestX = x;
            bestY = y;
        }
    };
    best = evaluateWindow(detector, 2, 2, flags);
    if (best > 0) {
        sum = best;
        passes = 1;
    }
    ask(1, 3);
    ask(1, 1);
    ask(3, 3);
    ask(3, 1);
    if (sum > 1) {
        ask(2, bestY);
        ask(bestX, 2);
    }
    restoreScan(detector, saved);
    freeCrop(detector, &crop);
    *out = VerifyAnswers{sum, passes, bestX, bestY};
    return true;
}

int32_t lensAnswers(FaceDetector *detector, const DetectedFace *face)
{
    const SavedScan saved = saveScan(detector);
    CropImage crop;
    int32_t sum = 0;
    if (beginUprightCrop(detector, face, &crop)) {
        detector->glassesScan = 1;
        const int flags = kWindowVariant1 | kWindowNormalise | kWindowNoChecks;
        for (const auto &at : {std::pair<int32_t, int32_t>{2, 2}, {1, 3}, {1, 1}, {3, 3}, {3, 1}})
            sum += std::max(0, evaluateWindow(detector, at.first, at.second, flags));
        detector->glassesScan = 0;
        freeCrop(detector, &crop);
    }
    restoreScan(detector, saved);
    return sum;
}

namespace {

/* Whether a frontal candidate of a still picture that failed the verification is asked again on
 * its grown box (verifyGrownBox): one of the small model's largest window, which finds the faces
 * of 18 to 24 pixels, whose grown box lies inside the frame. */
bool grownBoxAsked(const FaceDetector *detector, const DetectedFace *face)
{
    if (face->view != 0 || (detector->flags & kDetectorFlagTracking) || face->box[2] < kGrownBoxFrom ||
        face->box[2] >= kLargeModelBase)
        return false;
    const int32_t side = productQ10HalfUp(face->box[2], kBoxGrowthQ10), grow = (side - face->box[2]) / 2;
    return face->box[0] >= grow && face->box[1] >= grow &&
           face->box[0] - grow + side <= int32_t(detector->frame.working.width) &&
           face->box[1] - grow + side <= int32_t(detector->frame.working.height);
}

/* verifyAnswers on the face's box grown by kBoxGrowthQ10 about its centre; the box stays as it
 * was. The small model's windows pass on a face's eyes, nose and mouth, and its largest window
 * (18 pixels) is the one that finds the faces of 19 to 24 pixels: its box cuts them at the cheeks
 * and the brow, and the large model, asked on it in the verification's crop, sees them closer
 * than a larger picture of the same face ever shows them. Of the upright faces of 40 made groups
 * missed with a small window turned down by the verification, those windows answered 90 at the
 * median, and 134 on their box grown by a fifth (the faces found: 226 and 200). False without
 * memory. */
bool verifyGrownBox(FaceDetector *detector, DetectedFace *face, VerifyAnswers *out)
{
    int32_t kept[4];
    copyBox(kept, face->box);
    const int32_t side = productQ10HalfUp(kept[2], kBoxGrowthQ10), grow = (side - kept[2]) / 2;
    const int32_t grown[4] = {kept[0] - grow, kept[1] - grow, side, side};
    copyBox(face->box, grown);
    const bool asked = verifyAnswers(detector, face, out);
    copyBox(face->box, kept);
    return asked;
}

} // namespace

int verifyCandidate(FaceDetector *detector, DetectedFace *face, bool force)
{
    const int32_t T = detector->cascadeTolerance;
    const int32_t roll = face->report.roll;
    const bool strict = face->view != 0 && (face->box[2] > 1000 || T < 0);
    if (!force && !strict) {
        /* A still picture's turned views are verified: their cascades alone pass textures and
         * windows spanning two small faces. Tracking keeps its own checks. */
        const bool still = !(detector->flags & kDetectorFlagTracking);
        if ((face->view != 0 && !still) || face->framesTracked != 0)
            return kResultOk;
        /* the 14-pixel windows see too little of a face to be trusted alone */
        if (face->view == 0 && T >= 0 && axisRoll(roll) && face->box[2] >= kLargeModelBase)
            return kResultOk;
    }
    /* a negative tolerance raises the threshold by its share of it */
    const int32_t threshold = T >= 0 ? kVerifyThreshold : productQ10HalfUp(kVerifyThreshold, 1024 - T * 1024 / 100);
    VerifyAnswers a;
    if (!verifyAnswers(detector, face, &a))
        return kResultNoMemory;
    /* A small window that fails is asked on its grown box, where it must clear the bar by a fifth
     * and show two eyes where a face at its roll has them: the made groups gave 3,686 of their
     * 6,720 faces over every copy, not 3,635 (18 to 24 pixels: 895 of 1,626, not 851), with no more
     * false faces there (9), in the other made pictures or on the photographs without people.
     * Asked at the plain bar, the grown box added 6 false faces on the photographs without people,
     * most of them on the small model's 15-pixel window (which finds faces of 15 to 18 pixels,
     * not the ones its box cuts), and one of the 18-pixel one; the eyes turn down a made face's
     * background read at 186.
     *
     * A candidate of a scan on the grid turned with its picture that fails on the crop reading
     * the upright crop's pixels (beginUprightCrop) is asked on the crop turned about the box's
     * middle as well, as before that grid: the small faces of the made groups that only this
     * crop verified (made groups turned a quarter round: 660 and 663 of 960 with it, 651 and 653
     * without, no false face more) lie a fraction of a pixel off their windows either way. */
    if (a.sum < threshold && roll == 90 && detector->pixelTurns) {
        detector->pixelTurns = 0;
        VerifyAnswers middle;
        const bool asked = verifyAnswers(detector, face, &middle);
        detector->pixelTurns = 1;
        if (!asked)
            return kResultNoMemory;
        if (middle.sum > a.sum)
            a = middle;
    }
    if (a.sum < threshold && grownBoxAsked(detector, face)) {
        VerifyAnswers grown;
        if (!verifyGrownBox(detector, face, &grown))
            return kResultNoMemory;
        if (grown.sum >= productQ10HalfUp(threshold, kGrownBoxBarQ10) && eyePairShown(detector, face))
            a = grown;
    }
    const int32_t sum = a.sum, passes = a.passes, bestX = a.bestX, bestY = a.bestY;
    if (sum < threshold)
        return kResultFailed;
    if (bestX != 2 || bestY != 2) {
        /* the best window's offset in the crop, turned back by the face's roll: each Q16 product
         * rounded to Q10, their sum to pixels */
        const int64_t c = sinDeg(face->creationRoll + 90), s = sinDeg(face->creationRoll);
        auto turned = [](int64_t sine, int32_t d) { return roundShiftHalfUp<int64_t>(sine * d, 6); };
        const int32_t dx = bestX - 2, dy = bestY - 2;
        int32_t moved[4] = {face->box[0] + roundQ10HalfUp(turned(c, dx) - turned(s, dy)),
                            face->box[1] + roundQ10HalfUp(turned(s, dx) + turned(c, dy)), face->box[2], face->box[3]};
        clipRect(0, 0, int32_t(detector->frame.working.width), int32_t(detector->frame.working.height), moved,
                 face->box);
    }
    face->score = sum;
    face->positives = passes;
    face->report.score = std::min(sum, 100);
    return kResultOk;
}

void turnFacesHalfRound(FaceDetector *detector)
{
    const int32_t W = int32_t(detector->frame.working.width), H = int32_t(detector->frame.working.height);
    DetectorListNode *head = &detector->faces;
    for (DetectedFace *f = firstFaceIn(head); f; f = nextFaceIn(head, f)) {
        for (int32_t *box : {f->report.box, f->box, f->smoothed, f->chosenBox, f->creationBox}) {
            box[0] = W - box[0] - box[2];
            box[1] = H - box[1] - box[3];
        }
        DetectedFacePublic &pub = f->report;
        for (int e = 0; e < 2; ++e) {
            int32_t *eye = e == 0 ? pub.firstEyeBox : pub.secondEyeBox;
            if (eye[2] != 0) {
                eye[0] = W - eye[0] - eye[2];
                eye[1] = H - eye[1] - eye[3];
            }
            int32_t *centre = pub.eyeCentres + 2 * e; /* 1/1024 pixel; 0 without the eye */
            if (centre[0] != 0 || centre[1] != 0) {
                centre[0] = W * 1024 - centre[0];
                centre[1] = H * 1024 - centre[1];
            }
            for (int32_t i = 0; i < std::min(f->eyeRingCount[e], kEyeBoxRing); ++i) {
                f->eyeRing[e][i][0] = W - f->eyeRing[e][i][0] - f->eyeRing[e][i][2];
                f->eyeRing[e][i][1] = H - f->eyeRing[e][i][1] - f->eyeRing[e][i][3];
            }
        }
        for (int32_t i = 0; i < std::min(f->rollCount, kRollRing); ++i)
            f->rollRing[i] = oppositeRoll(f->rollRing[i]);
        f->creationRoll = oppositeRoll(f->creationRoll);
        pub.roll = oppositeRoll(pub.roll);
    }
}

void moveFacesOntoPicture(FaceDetector *detector)
{
    const int32_t pad = detector->framePad;
    if (pad == 0)
        return;
    const int32_t w = int32_t(detector->frame.working.width) - 2 * pad;
    const int32_t h = int32_t(detector->frame.working.height) - 2 * pad;
    const auto inside = [w, h](const int32_t box[4]) {
        return box[0] >= 0 && box[1] >= 0 && box[0] + box[2] <= w && box[1] + box[3] <= h;
    };
    DetectorListNode *head = &detector->faces;
    for (DetectedFace *f = firstFaceIn(head); f;) {
        DetectedFace *next = nextFaceIn(head, f);
        const int32_t cx = f->smoothed[0] + f->smoothed[2] / 2 - pad, cy = f->smoothed[1] + f->smoothed[3] / 2 - pad;
        if (cx < 0 || cy < 0 || cx >= w || cy >= h) {
            freeFace(detector, f);
            f = next;
            continue;
        }
        for (int32_t *box : {f->report.box, f->box, f->smoothed, f->previous, f->chosenBox, f->creationBox}) {
            const int32_t moved[4] = {box[0] - pad, box[1] - pad, box[2], box[3]};
            const int32_t x0 = std::max(0, moved[0]), y0 = std::max(0, moved[1]);
            box[0] = x0;
            box[1] = y0;
            box[2] = std::max(0, std::min(moved[0] + moved[2], w) - x0);
            box[3] = std::max(0, std::min(moved[1] + moved[3], h) - y0);
        }
        DetectedFacePublic &pub = f->report;
        for (int e = 0; e < 2; ++e) {
            int32_t *eye = e == 0 ? pub.firstEyeBox : pub.secondEyeBox;
            int32_t *centre = pub.eyeCentres + 2 * e; /* 1/1024 pixel; 0 without the eye */
            if (eye[2] != 0) {
                eye[0] -= pad;
                eye[1] -= pad;
                if (!inside(eye))
                    clearBox(eye);
            }
            if (eye[2] == 0) {
                centre[0] = centre[1] = 0;
            } else if (centre[0] != 0 || centre[1] != 0) {
                centre[0] -= pad * 1024;
                centre[1] -= pad * 1024;
            }
            for (int32_t i = 0; i < std::min(f->eyeRingCount[e], kEyeBoxRing); ++i) {
                f->eyeRing[e][i][0] -= pad;
                f->eyeRing[e][i][1] -= pad;
            }
        }
        f = next;
    }
}

/* ---- grouping ---- */

uint32_t boxArea(const int32_t box[4]) { return uint32_t(box[2]) * uint32_t(box[3]); }

uint64_t scoreTimesArea(const DetectedFace *face) { return uint64_t(uint32_t(face->score)) * boxArea(face->box); }

static bool overlapsBoth(uint32_t overlap, const int32_t a[4], const int32_t b[4], uint32_t percent)
{
    const uint64_t scaled = uint64_t(overlap) * 100;
    return scaled > uint64_t(percent) * boxArea(a) && scaled > uint64_t(percent) * boxArea(b);
}

bool overlapsEither(const int32_t a[4], const int32_t b[4], uint32_t percent)
{
    const uint64_t scaled = uint64_t(overlapArea(a, b)) * 100;
    return scaled > uint64_t(percent) * boxArea(a) || scaled > uint64_t(percent) * boxArea(b);
}

bool readBothWaysUp(const FaceDetector *detector, const DetectedFace *a, const DetectedFace *b)
{
    return !(detector->flags & kDetectorFlagTracking) && a->view == 0 && b->view == 0 &&
           rollDistance(a->creationRoll, b->creationRoll) >= kOppositeRolls &&
           std::min(rollDistance(a->creationRoll, 0), rollDistance(b->creationRoll, 0)) <= kOppositeRolls - 90;
}

/* Whether two frontal faces the glasses cascade read at rolls half a turn apart are one face behind
 * dark lenses read both ways up. The lenses pass for eyes either way, and the reading the wrong way
 * round takes in the brow and the hair above them for the nose and the mouth: its box comes out
 * larger, and the score x area kept it, though the cascade's own votes are the higher for the right
 * reading (made faces behind sunglasses turned a quarter round: three of three). */
static bool lensReadingsOpposed(const DetectedFace *a, const DetectedFace *b)
{
    return a->behindLenses && b->behindLenses && a->view == 0 && b->view == 0 &&
           rollDistance(a->creationRoll, b->creationRoll) >= kOppositeRolls;
}

void groupCandidates(FaceDetector *detector)
{
    DetectorListNode *head = &detector->faces;
    for (DetectedFace *f = firstFaceIn(head); f; f = nextFaceIn(head, f))
        f->report.id = 0;
    int32_t groups = 0;
    for (DetectedFace *r = firstFaceIn(head); r; r = nextFaceIn(head, r)) {
        if (r->report.id != 0)
            continue;
        r->report.id = ++groups;
        for (DetectedFace *s = firstFaceIn(head); s; s = nextFaceIn(head, s))
            if (s != r && s->report.id == 0 && s->creationRoll == r->creationRoll &&
                overlapsBoth(overlapArea(r->box, s->box), r->box, s->box, 40))
                s->report.id = r->report.id;
    }

    DetectorListNode result;
    detectorListInit(&result);
    for (int32_t group = 1; group <= groups && head->next != head; ++group) {
        DetectedFace *chosen = nullptr;
        for (DetectedFace *f = firstFaceIn(head); f; f = nextFaceIn(head, f))
            if (f->report.id == group && f->view == 0 && f->score > 0 && (!chosen || f->score > chosen->score))
                chosen = f;
        if (!chosen)
            for (DetectedFace *f = firstFaceIn(head); f; f = nextFaceIn(head, f))
                if (f->report.id == group && f->score > 0 && (!chosen || f->score > chosen->score))
                    chosen = f;
        if (!chosen) {
            /* a group without a positive score is dropped on its own; the later groups'
             * faces stay */
            for (DetectedFace *s = firstFaceIn(head); s;) {
                DetectedFace *next = nextFaceIn(head, s);
                if (s->report.id == group)
                    freeFace(detector, s);
                s = next;
            }
            continue;
        }
        for (DetectedFace *s = firstFaceIn(head); s;) {
            DetectedFace *next = nextFaceIn(head, s);
            if (s->report.id == group && s != chosen) {
                const uint64_t cw = uint64_t(uint32_t(chosen->box[2])) * 100, sw = uint32_t(s->box[2]);
                if (sw * 80 < cw && cw < sw * 120) {
                    const uint64_t ws = uint32_t(s->score), wc = uint32_t(chosen->score);
                    for (int i = 0; i < 4; ++i) {
                        const uint64_t sum = uint32_t(s->box[i]) * ws + uint32_t(chosen->box[i]) * wc;
                        chosen->box[i] = int32_t(sum / (ws + wc));
                    }
                }
                freeFace(detector, s);
            }
            s = next;
        }
        copyBox(chosen->chosenBox, chosen->box);
        copyBox(chosen->smoothed, chosen->box);
        detectorListUnlink(&chosen->link);
        detectorListAppend(&result, &chosen->link);
    }
    spliceFaces(head, &result);

    for (DetectedFace *a = firstFaceIn(head); a; a = nextFaceIn(head, a))
        for (DetectedFace *b = firstFaceIn(head); b; b = nextFaceIn(head, b)) {
            if (a == b)
                continue;
            if (!overlapsEither(a->box, b->box, 40))
                continue;
            if ((a->view == 0) != (b->view == 0))
                (a->view == 0 ? b : a)->score = 0;
            else if (readBothWaysUp(detector, a, b) && overlapsBoth(overlapArea(a->box, b->box), a->box, b->box, 40))
                continue; /* both stay until measured (keepTheWayUpThatVerifies) */
            else if (lensReadingsOpposed(a, b) ? a->score <= b->score : scoreTimesArea(a) <= scoreTimesArea(b))
                a->score = 0;
            else
                b->score = 0;
        }
    freeFacesWhere(detector, [](const DetectedFace *f) { return f->score == 0; });
}

/* ---- merging ---- */

/* Drops a merged record: freed, or with keepRecords only its current width cleared. */
static void dropMerged(FaceDetector *detector, DetectedFace *face, bool keepRecords)
{
    if (keepRecords)
        face->box[2] = 0;
    else
        freeFace(detector, face);
}

static void takeOver(const FaceDetector *detector, DetectedFace *survivor, DetectedFace *merged)
{
    copyBox(survivor->smoothed, merged->smoothed);
    copyBox(survivor->chosenBox, merged->chosenBox);
    copyBox(survivor->previous, merged->previous);
    std::memcpy(survivor->motion, merged->motion, sizeof survivor->motion);
    std::memcpy(survivor->relativeMotion, merged->relativeMotion, sizeof survivor->relativeMotion);
    survivor->carried = merged->carried;
    survivor->framesTracked = merged->framesTracked;
    survivor->report.id = merged->report.id;
    survivor->report.roll = merged->report.roll;
    survivor->eyeDistance = merged->eyeDistance;
    survivor->rollHistoryFill = merged->rollHistoryFill;
    copyBox(survivor->alternateBox, merged->alternateBox);
    survivor->report.reserved2[1] = merged->report.reserved2[1];
    survivor->confirmations += merged->confirmations;
    const uint32_t flags = detector->flags;
    if ((flags & kDetectorFlagTracking) && (flags & kDetectorFlagFaceScore)) {
        survivor->faceScoreTally += merged->faceScoreTally;
        survivor->faceScoreCount = merged->faceScoreCount;
        std::memcpy(survivor->faceScoreHistory, merged->faceScoreHistory, sizeof survivor->faceScoreHistory);
    }
    if ((flags & kDetectorFlagTracking) && (flags & kDetectorFlagEyeScores)) {
        for (int e = 0; e < 2; ++e) {
            survivor->eyeTally[e] += merged->eyeTally[e];
            survivor->eyeScoreCount[e] = merged->eyeScoreCount[e];
        }
        std::memcpy(survivor->eyeScoreHistory, merged->eyeScoreHistory, sizeof survivor->eyeScoreHistory);
    }
    std::swap(survivor->boxRing, merged->boxRing);
    std::swap(survivor->boxRingCount, merged->boxRingCount);
    std::swap(survivor->rollRing, merged->rollRing);
    std::swap(survivor->rollCount, merged->rollCount);
    std::swap(survivor->eyeRing, merged->eyeRing);
    std::swap(survivor->eyeRingCount, merged->eyeRingCount);
}

void mergeIntoOverlapping(FaceDetector *detector, DetectedFace *face, DetectedFace **out, bool force,
                          bool keepRecords, bool needOverlap15)
{
    DetectedFace *p = nullptr;
    uint32_t best = 0;
    for (DetectedFace *f = firstFaceIn(&detector->faces); f; f = nextFaceIn(&detector->faces, f)) {
        if (f == face || f->box[2] == 0)
            continue;
        const uint32_t o = overlapArea(face->box, f->box);
        if (!p || o > best) {
            p = f;
            best = o;
        }
    }
    if (!p)
        return;
    const uint64_t o = uint64_t(best) * 100;
    if (needOverlap15) {
        if (!(o > 15 * uint64_t(boxArea(face->box)) || o > 15 * uint64_t(boxArea(p->box))))
            return;
    } else if (best == 0) {
        return;
    }
    if (force || overlapsBoth(best, face->box, p->box, 40)) {
        DetectedFace *survivor = p, *merged = face;
        if (keepRecords && p->view != 0)
            std::swap(survivor, merged);
        takeOver(detector, survivor, merged);
        dropMerged(detector, merged, keepRecords);
        if (out)
            *out = survivor;
        return;
    }
    const int32_t faceSide = (face->box[2] + face->box[3]) / 2, pSide = (p->box[2] + p->box[3]) / 2;
    const int32_t created = face->creationBox[2];
    if (face->confirmations > 4 && std::abs(faceSide - created) < std::abs(pSide - created)) {
        face->confirmations -= 2;
        dropMerged(detector, p, keepRecords);
        if (out)
            *out = face;
    } else {
        dropMerged(detector, face, keepRecords);
        if (out)
            *out = p;
    }
}

/* ---- centring frontal faces ---- */

namespace {

constexpr int32_t kCentredFromWidth = 26;   /* frontal faces this wide are centred, and those the
                                              * 14-pixel windows found */
constexpr int32_t kCentringCrop = 64;       /* the upright crop's side; the box fills half of it */
constexpr int32_t kCentringBox = kCentringCrop / 2;
constexpr int kCentringSteps = 4;           /* grid positions and sizes each way from the box's */
constexpr int32_t kCentringStep = 2;        /* crop pixels between positions and between sizes */
constexpr int kCentringCells = 2 * kCentringSteps + 1;
constexpr int kCentringRounds = 3;          /* each from the last one's box: far-off boxes come home */
constexpr int32_t kCentringFloorQ10 = 358;  /* windows answering up to 0.35 of the best one do not vote */

/* The answers of one crop (plain, or the same read mirrored) at every grid window: windows centred
 * kCentringStep apart about the crop's centre, of sides kCentringStep apart about the box's. A
 * mirrored crop is asked at the mirror image of each window, so both fill the plain window's
 * cell. */
void askGrid(FaceDetector *detector, bool mirrored, int32_t answers[kCentringCells][kCentringCells][kCentringCells])
{
    const int flags = kWindowVariant1 | kWindowNormalise | kWindowNoChecks;
    for (int s = 0; s < kCentringCells; ++s) {
        const int32_t side = kCentringBox + (s - kCentringSteps) * kCentringStep; /* even */
        /* the scale whose window is exactly `side` pixels */
        setScanScale(detector, uint32_t((side * 1024 + kLargeModelBase - 1) / kLargeModelBase));
        for (int j = 0; j < kCentringCells; ++j)
            for (int i = 0; i < kCentringCells; ++i) {
                const int32_t centreX = kCentringBox + (i - kCentringSteps) * kCentringStep;
                const int32_t centreY = kCentringBox + (j - kCentringSteps) * kCentringStep;
                const int32_t left = mirrored ? kCentringCrop - centreX - side / 2 : centreX - side / 2;
                const int answer = evaluateWindow(detector, left + 1, centreY - side / 2 + 1, flags);
                answers[s][j][i] += std::max(0, answer);
            }
    }
}

void mirrorRows(DetectorPlane *plane)
{
    for (uint32_t y = 0; y < plane->height; ++y) {
        uint8_t *row = plane->data + size_t(y) * plane->width;
        std::reverse(row, row + plane->width);
    }
}

/* Centres one face: false when memory ran out. */
bool centreFace(FaceDetector *detector, DetectedFace *face)
{
    const int32_t w = face->box[2];
    const int32_t cx = face->box[0] + w / 2, cy = face->box[1] + face->box[3] / 2;
    const int32_t step = w * 1024 / kCentringBox; /* Q10 frame pixels per crop pixel */
    CropImage crop;
    if (!allocateCrop(detector, &crop, kCentringCrop, kCentringCrop))
        return false;
    /* the face upright, its box in the crop's middle half */
    resampleRotated(&detector->frame.working, &crop.plane, face->report.roll, cx - w, cy - w, cx, cy, step);
    int32_t answers[kCentringCells][kCentringCells][kCentringCells] = {};
    setWindowModel(detector, kLargeModelBase, 0, 0);
    detector->frame.prefilter.enabled = 0;
    scanCrop(detector, &crop, 0, 0);
    askGrid(detector, false, answers);
    mirrorRows(&crop.plane);
    scanCrop(detector, &crop, 0, 0);
    askGrid(detector, true, answers);
    freeCrop(detector, &crop);

    /* Only the windows answering more than kCentringFloorQ10 of the best answer vote, by what
     * they answer above it: the answers are flat over much of the grid, and a mean of them all
     * stays about wherever the scan happened to meet the face (a face and its mirror image then
     * kept boxes a seventh of their side apart, and a face met at too large a window kept it). */
    int32_t best = 0;
    for (const auto &plane : answers)
        for (const auto &row : plane)
            for (const int32_t a : row)
                best = std::max(best, a);
    const int32_t bar = int32_t((int64_t(best) * kCentringFloorQ10) >> 10);
    int64_t weight = 0, x = 0, y = 0, side = 0;
    for (int s = 0; s < kCentringCells; ++s)
        for (int j = 0; j < kCentringCells; ++j)
            for (int i = 0; i < kCentringCells; ++i) {
                const int64_t a = std::max(0, answers[s][j][i] - bar);
                weight += a;
                x += a * (i - kCentringSteps) * kCentringStep;
                y += a * (j - kCentringSteps) * kCentringStep;
                side += a * (kCentringBox + (s - kCentringSteps) * kCentringStep);
            }
    if (weight == 0)
        return true; /* nothing passed: the box stays */
    /* the mean window, turned back by the face's roll into the frame */
    const double c = sinDeg(face->report.roll + 90) / 65536.0, sn = sinDeg(face->report.roll) / 65536.0;
    const double ox = double(x) / weight * step / 1024, oy = double(y) / weight * step / 1024;
    const int32_t size = int32_t(std::lround(double(side) / weight * step / 1024));
    const int32_t nx = int32_t(std::lround(cx + c * ox - sn * oy - size / 2.0));
    const int32_t ny = int32_t(std::lround(cy + sn * ox + c * oy - size / 2.0));
    const int32_t box[4] = {nx, ny, size, size};
    clipRect(0, 0, int32_t(detector->frame.working.width), int32_t(detector->frame.working.height), box, face->box);
    copyBox(face->smoothed, face->box);
    copyBox(face->chosenBox, face->box);
    copyBox(face->report.box, face->box);
    return true;
}

} // namespace

int centreFrontalFaces(FaceDetector *detector)
{
    DetectorListNode *head = &detector->faces;
    const SavedScan saved = saveScan(detector);
    int rc = kResultOk;
    for (DetectedFace *f = firstFaceIn(head); f && rc == kResultOk; f = nextFaceIn(head, f))
        for (int round = 0; round < kCentringRounds && rc == kResultOk; ++round)
            if (f->view == 0 && (f->box[2] >= kCentredFromWidth || f->box[2] < kLargeModelBase) &&
                !centreFace(detector, f))
                rc = kResultNoMemory;
    restoreScan(detector, saved);
    return rc;
}
