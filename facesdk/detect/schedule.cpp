/*
 * Tracking schedule, primary face and the geometric helpers the passes share.
 *
 * Divisions: schedule; primary face; tracked sizes; squares and the eye line; polygons;
 * crops.
 */
#include "facesdk/detect/faces.h"

#include "facesdk/base/bilinear.h"
#include "facesdk/base/fixed_scale.h"
#include "facesdk/detect/frame.h"
#include "facesdk/detect/window.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

/* ---- schedule ---- */

namespace {

constexpr uint64_t kSpareTimePercent = 80;   /* frames averaging less of the interval leave time to spend */

/* Spare time goes first to a shorter full-scan interval, then to extra rolls up to the distinct
 * rolls of the list, then to the fine search. True when something changed. */
bool spendSpareTime(FaceDetector *detector)
{
    // Each call changes at most one thing and reports whether it did, so spending goes one step
    // per frame: the interval drops first (3 to 2 leaves the share, 2 to 1 sets it to 1), and only
    // at an interval of 1 do the extra rolls and then the fine search follow.
    DetectorSettings &working = detector->working;
    if (working.framesPerFullScan >= 2) {
        if (--working.framesPerFullScan == 1)
            working.perFrameShare = 1;
        return true;
    }
    if (detector->extraRolls < detector->distinctRolls) {
        ++detector->extraRolls;
        return true;
    }
    // With the fine search already on, nothing is left to spend; answering false keeps the caller
    // from restarting the frame-time average.
    if (detector->scanModeBits & kScanFineSearch)
        return false;
    detector->scanModeBits |= kScanFineSearch;
    return true;
}

/* Late frames give the time back in the reverse order. True when something changed. */
bool giveBackTime(FaceDetector *detector, bool allowGrow)
{
    DetectorSettings &working = detector->working;
    // The order mirrors spendSpareTime: the fine search goes first, then one extra roll per call,
    // and the interval is touched only once both are gone.
    if (detector->scanModeBits & kScanFineSearch) {
        detector->scanModeBits &= ~uint32_t(kScanFineSearch);
        return true;
    }
    if (detector->extraRolls > 0) {
        --detector->extraRolls;
        return true;
    }
    // The interval may grow only when the caller allows it and never past the configured value; at
    // that value the call changes nothing.
    if (!allowGrow || working.framesPerFullScan >= detector->configured.framesPerFullScan)
        return false;
    // Leaving an interval of 1 brings back the configured share, undoing what spendSpareTime set
    // when it reached 1.
    if (++working.framesPerFullScan > 1)
        working.perFrameShare = detector->configured.perFrameShare;
    return true;
}

} // namespace

void adaptScanInterval(FaceDetector *detector, bool allowGrow)
{
    DetectorSettings &working = detector->working;
    const DetectorSettings &configured = detector->configured;
    // scanModeBits is the working copy that the two helpers edit; it starts from scanOptions and
    // is published back to scanOptions at the end.
    if (detector->scanModeBits == 0)
        detector->scanModeBits = detector->scanOptions;
    // Without timing, the configured values return, the interval only when growth is not allowed,
    // and the call returns before scanOptions is rewritten.
    if (detector->timingMissing) {
        if (!allowGrow)
            working.framesPerFullScan = configured.framesPerFullScan;
        working.perFrameShare = configured.perFrameShare;
        detector->extraRolls = 0;
        detector->frameTimeCount = 1;
        working.boxSmoothing = configured.boxSmoothing;
        detector->timingInUse = 0;
        return;
    }
    const uint64_t average = detector->frameTimeAverage, interval = detector->lastFrameInterval;
    bool changed = false;
    // There are three bands; with an interval of 100, an average of 79 spends, 80 to 99 change
    // nothing, and 100 or more gives time back.
    if (average < interval * kSpareTimePercent / 100)
        changed = spendSpareTime(detector);
    else if (average >= interval)
        changed = giveBackTime(detector, allowGrow);
    if (changed)
        detector->frameTimeCount = 1; /* the average starts again */
    // Extra rolls override whatever interval and share were left, forcing a full scan on every
    // frame.
    if (detector->extraRolls > 0) {
        working.framesPerFullScan = 1;
        working.perFrameShare = 1;
    }
    detector->scanOptions = detector->scanModeBits;
}

/* ---- primary face ---- */

namespace {

constexpr int32_t kPrimaryHoldFrames = 20;   /* a primary face keeps its role this long against a better one */

} // namespace

void choosePrimaryFace(FaceDetector *detector)
{
    DetectorListNode *head = &detector->faces;
    const int32_t count = recountFaces(detector);
    // Any of these conditions drops the current primary so that the loop's winner is taken below.
    if (detector->modeChanged || !(detector->flags & kDetectorFlagTracking) || detector->passesRun == 0 || count == 0) {
        detector->primaryId = 0;
        detector->primaryHold = kPrimaryHoldFrames;
    }
    detector->modeChanged = 0;
    if (count == 0)
        return;
    const int64_t W = detector->frame.working.width, H = detector->frame.working.height;
    // R is the square of half the larger frame side, so a face at the centre gets all of R; with
    // 320 by 240, half is 160 and R is 25600.
    const int64_t half = std::max(W / 2, H / 2), R = half * half;
    DetectedFace *winner = nullptr;
    int64_t bestValue = 0, bestDistance = 0;
    bool primaryPresent = false;
    for (DetectedFace *f = firstFaceIn(head); f; f = nextFaceIn(head, f)) {
        /* the box next-face reports for this frame; the public record still holds the box of
         * the last walk */
        const int32_t *b = f->smoothed;
        const int64_t dx = b[0] + b[2] / 2 - W / 2, dy = b[1] + b[3] / 2 - H / 2;
        const int64_t distance = dx * dx + dy * dy;
        // Wider, higher-scoring faces win, and distance from the centre lowers the value; the box
        // used is the smoothed one.
        const int64_t value = int64_t(b[2]) * f->report.score + R - distance;
        // The first face always starts as winner, and an equal value goes to the nearer face only
        // when the value is positive.
        if (!winner || value > bestValue || (value == bestValue && value > 0 && distance < bestDistance)) {
            winner = f;
            bestValue = value;
            bestDistance = distance;
        }
        primaryPresent |= detector->primaryId != 0 && f->report.id == detector->primaryId;
    }
    // A change in face count or a vanished primary switches at once; otherwise a different winner
    // must win 20 calls in a row, since the hold is refilled each time the primary wins.
    if (count != detector->lastFaceCount || !primaryPresent) {
        detector->primaryId = winner->report.id;
        detector->lastFaceCount = count;
        detector->primaryHold = kPrimaryHoldFrames;
    } else if (winner->report.id == detector->primaryId) {
        detector->primaryHold = kPrimaryHoldFrames;
    } else if (--detector->primaryHold <= 0) {
        detector->primaryId = winner->report.id;
        detector->primaryHold = kPrimaryHoldFrames;
    }
}

/* ---- tracked sizes ---- */

namespace {

/* A size range needs a face missed at most this many frames and tracked at least that many. */
constexpr int32_t kYoungMissedFrames = 5, kEstablishedFrames = 2;

} // namespace

void trackedSizeRange(const FaceDetector *detector, uint32_t *minSize, uint32_t *maxSize)
{
    uint32_t low = kEmptyRangeLow, high = 0;
    bool established = false;
    DetectorListNode *head = const_cast<DetectorListNode *>(&detector->faces);
    for (DetectedFace *f = firstFaceIn(head); f; f = nextFaceIn(head, f)) {
        // The range spans the shortest side to the longest side over all faces.
        low = std::min<uint32_t>(low, uint32_t(std::min(f->box[2], f->box[3])));
        high = std::max<uint32_t>(high, uint32_t(std::max(f->box[2], f->box[3])));
        // A face missed for more than one frame also widens the range with the side of its
        // creation area, at the end that side falls outside of.
        if (f->missedFrames > 1) {
            const uint32_t side = isqrt32(f->creationArea);
            if (side < low)
                low = side;
            else if (side > high)
                high = side;
        }
        established |= f->missedFrames <= kYoungMissedFrames && f->framesTracked >= kEstablishedFrames;
    }
    // Unless some face is recently seen and tracked for long enough, the range is reported empty.
    if (!established) {
        low = kEmptyRangeLow;
        high = 0;
    }
    *minSize = low;
    *maxSize = high;
}

/* ---- squares and the eye line ---- */

void squareAroundFace(int32_t x0, int32_t y0, int32_t width, int32_t height, const int32_t box[4], int32_t out[4])
{
    // g is half the mean side, and the centre is clamped so that at least one pixel lies on each
    // side of it.
    const int32_t g = (box[2] + box[3]) >> 2;
    const int32_t cx = std::min(std::max(box[0] + box[2] / 2, x0), width - 2);
    const int32_t cy = std::min(std::max(box[1] + box[3] / 2, y0), height - 2);
    int32_t r = g;
    r = std::min(r, cx - x0);
    r = std::min(r, cy - y0);
    r = std::min(r, width - 1 - cx);
    r = std::min(r, height - 1 - cy);
    r = std::max(r, 0);
    // The side keeps the parity of the mean side: for 30 by 32, g is 15 and (62 >> 1) is 31, which
    // differs from 30, so the side is 2r+1 = 31; for 30 by 34 it is 2r.
    const int32_t side = 2 * g == (box[2] + box[3]) >> 1 ? 2 * r : 2 * r + 1;
    out[0] = cx - r;
    out[1] = cy - r;
    out[2] = side;
    out[3] = side;
}

namespace {

constexpr int32_t kMinEyeDistanceQ10 = 256;   /* of the face's width */
constexpr int32_t kAnchoredSideQ10 = 2028;    /* an eye-anchored square is 1.98 eye distances wide, */
constexpr int32_t kCornerReachQ10 = 724;      /* its corner 0.71 (1 / sqrt 2) eye distances from the first eye */
constexpr int32_t kAnchorLumaLow = 100, kAnchorLumaHigh = 200; /* faces anchored on their eyes: mean luma between */

} // namespace

void eyeLineAngle(const int32_t first[4], const int32_t second[4], const int32_t ref[4], int32_t expectedRoll,
                  int32_t *angle, int32_t *distance)
{
    const int32_t dx = (second[0] + second[2] / 2) - (first[0] + first[2] / 2);
    const int32_t dy = (second[1] + second[3] / 2) - (first[1] + first[3] / 2);
    const uint64_t D = uint64_t(int64_t(dx) * dx + int64_t(dy) * dy);
    const int32_t length = int32_t(isqrt64(D));
    int32_t a = 0;
    if (D != 0) {
        const uint64_t v2 = uint64_t(int64_t(dy) * dy);
        // ratio is the squared sine in Q16, and its square root (Q8) shifted by 8 gives the sine
        // in Q16, 65536 meaning 1.
        const uint32_t ratio = uint32_t(std::min<uint64_t>(v2 * 65536 / D, 0xffffffffu));
        const int32_t acute = degreesOfSine(int32_t(isqrt32(ratio) << 8));
        if (dx >= 0)
            a = dy >= 0 ? acute : -acute;
        else
            a = dy >= 0 ? 180 - acute : -(180 - acute);
        // Angles are kept in (-180, 180], so a leftward line with a vanishing acute angle reads
        // 180.
        if (a == -180)
            a = 180;
    }
    /* implausible: far from the expected roll, or the eyes closer than a quarter of the face */
    if (rollDistance(a, expectedRoll) > kPublicRollTolerance || length <= productQ10HalfUp(ref[2], kMinEyeDistanceQ10)) {
        *angle = expectedRoll;
        *distance = 0;
        return;
    }
    *angle = a;
    *distance = length;
}

void eyeAnchoredBox(const FaceDetector *detector, int32_t out[4], const DetectedFace *face, const int32_t box[4],
                    int32_t factor)
{
    copyBox(out, box);
    const int32_t eyeDistance = face->eyeDistance;
    // out already holds the box, so any refusal returns it unchanged.
    if (!(face->lumaMean > kAnchorLumaLow && face->lumaMean < kAnchorLumaHigh) || face->report.firstEyeBox[2] == 0 ||
        face->report.secondEyeBox[2] == 0 || eyeDistance == 0)
        return;
    const int32_t side = productQ10HalfUp(eyeDistance, factor ? factor : kAnchoredSideQ10);
    const int32_t reach = productQ10HalfUp(eyeDistance, kCornerReachQ10);
    /* the square's centre lies from the first eye along 45 degrees less the roll */
    const int32_t roll = degreesInTurn(face->report.roll);
    // With a roll of 0 the direction is 45 degrees, so the reach of 0.71 eye distances puts the
    // centre half an eye distance right of and below the first eye.
    const int32_t direction = roll <= 45 ? 45 - roll : 405 - roll;
    const int32_t *eye = face->report.firstEyeBox;
    const int32_t ex = eye[0] + eye[2] / 2, ey = eye[1] + eye[3] / 2;
    const int32_t halfSide = productQ10HalfUp(side, 512);
    out[0] = std::max(0, int32_t((int64_t(reach) * sinDeg(direction)) >> 16) + ex - halfSide);
    out[1] = std::max(0, ey + int32_t((int64_t(reach) * sinDeg(direction + 90)) >> 16) - halfSide);
    // The left and top edges are clamped to 0 and the width and height trimmed to the frame, so
    // near a border the result may not be square.
    out[2] = std::min(side, int32_t(detector->frame.working.width) - out[0] - 1);
    out[3] = std::min(side, int32_t(detector->frame.working.height) - out[1] - 1);
}

/* ---- polygons ---- */

void turnPoint(int32_t roll, int32_t cx, int32_t cy, int32_t *x, int32_t *y)
{
    // The cosine is taken as the sine of roll + 90, and the Q16 products are rounded half up back
    // to pixels.
    const int64_t c = sinDeg(roll + 90), s = sinDeg(roll), dx = *x - cx, dy = *y - cy;
    *x = cx + roundQ16HalfUp(c * dx - s * dy);
    *y = cy + roundQ16HalfUp(s * dx + c * dy);
}

int insideConvexPolygon(int32_t x, int32_t y, int count, const int32_t *xs, const int32_t *ys)
{
    int crossings = 0;
    for (int j = 0; j < count; ++j) {
        const int p = j == 0 ? count - 1 : j - 1;
        const int32_t ya = ys[j], yb = ys[p];
        // The half-open test counts a shared vertex once and skips horizontal edges, which also
        // keeps yb - ya from being zero.
        if (!((ya <= y && y < yb) || (yb <= y && y < ya)))
            continue;
        const int64_t edgeX = int64_t(xs[j]) * 1024 + int64_t(y - ya) * (xs[p] - xs[j]) * 1024 / (yb - ya);
        // Only crossings right of the point count, and a convex polygon has exactly one for an
        // inside point, so a second crossing ends the search as outside.
        if (int64_t(x) * 1024 < edgeX && ++crossings > 1)
            return 0;
    }
    return crossings == 1;
}

/* ---- crops ---- */

int cropRotated(const DetectorPlane *src, const int32_t rect[4], DetectorPlane *dst, int32_t angle)
{
    const int32_t n = int32_t(dst->width), m = int32_t(dst->height);
    if (n <= 0 || m <= 0 || !dst->data)
        return 0;
    const int64_t c = sinDeg(angle + 90), s = sinDeg(angle); /* Q16 */
    const int64_t centreX = (int64_t(rect[0]) << 16) + (int64_t(rect[2]) << 15);
    const int64_t centreY = (int64_t(rect[1]) << 16) + (int64_t(rect[3]) << 15);
    const int32_t W = int32_t(src->width), H = int32_t(src->height);
    for (int32_t i = 0; i < m; ++i) {
        for (int32_t j = 0; j < n; ++j) {
            // Each output pixel's offset from the output centre is scaled to the rectangle's size
            // in 1/256 pixel, and the Q16 rotation then shifted by 8 gives Q16 source positions
            // about the rectangle's centre.
            const int64_t u = int64_t(j - n / 2) * rect[2] * 256 / n; /* 1/256 pixel */
            const int64_t v = int64_t(i - m / 2) * rect[3] * 256 / m;
            const int64_t X = centreX + ((c * u + s * v) >> 8);
            const int64_t Y = centreY + ((c * v - s * u) >> 8);
            const int64_t px = X >> 16, py = Y >> 16;
            uint8_t value = 0;
            // A sample needs its right and lower neighbours, so its whole position must lie in
            // 1..W-2 and 1..H-2; any other position writes 0.
            if (px > 0 && py > 0 && px <= W - 2 && py <= H - 2) {
                const int64_t fx = X & 0xffff, fy = Y & 0xffff;
                const uint8_t *p = src->data + size_t(py) * W + size_t(px);
                value = uint8_t(bilinearQ16Truncated(p[0], p[1], p[W], p[W + 1], fx, fy));
            }
            dst->data[size_t(i) * n + j] = value;
        }
    }
    return 1;
}

int resizeNearest(const DetectorPlane *src, DetectorPlane *dst)
{
    if (!dst->width || !dst->height)
        return 1;
    // The steps are Q16: for a source 100 wide and a destination 40 wide, sx is 2.5 and
    // destination column 3 reads source column 7.
    const uint64_t sx = uint64_t(src->width) * 65536 / dst->width, sy = uint64_t(src->height) * 65536 / dst->height;
    for (uint32_t j = 0; j < dst->height; ++j)
        for (uint32_t i = 0; i < dst->width; ++i)
            dst->data[size_t(j) * dst->width + i] =
                src->data[size_t((j * sy) >> 16) * src->width + size_t((i * sx) >> 16)];
    return 1;
}
