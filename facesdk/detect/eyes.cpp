/*
 * Eye localisation: the upper face resampled upright and searched with the eye cascade at
 * three or four sizes, the hits voted into two eye boxes, the boxes scored with the eye
 * verification cascade, smoothed over frames, and the face's roll taken from the eye line.
 *
 * Divisions: eye windows; hit search; combining hits; eye scores; one face; smoothing; all
 * faces; one region.
 *
 * Fixed point: shares of a face's size are Q10 factors (productQ10HalfUp, halves up); crop
 * steps are Q10 frame pixels per crop pixel; eye centres are in 1/1024 pixel; turns multiply by
 * sinDeg (Q16) and round halves up.
 */
#include "facesdk/detect/passes.h"

#include "facesdk/base/fixed_scale.h"
#include "facesdk/detect/faces.h"
#include "facesdk/detect/frame.h"
#include "facesdk/detect/window.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

/* The searched part of a face and the crop it is resampled into. */
constexpr int32_t kBandHeightQ10 = 717;      /* the band searched is 0.7 of the face's height, */
constexpr int32_t kBandCentreQ10 = 280;      /* centred 0.27 of the height below the box top */
constexpr int32_t kCropWidth = 51;           /* pixels: large and small faces are resampled to this */
constexpr int32_t kCropEyeSize = 17;         /* the eye window in such a crop: a third of it */
constexpr int32_t kResampleAboveArea = 2 * kCropWidth * kCropWidth; /* pixels of box */
/* The point between the eyes and the mouth that windows keep away from: 0.6 of the size down
 * from the top, and the radius of the disc around it. */
constexpr int32_t kNoseDepthQ10 = 614;
constexpr int32_t kNoseRadiusQ10 = 189;
/* A public roll this far from the record's roll (just short of the 20 degrees at which the
 * public roll is dropped) turns the search; closer or farther, the record's roll does. */
constexpr int32_t kRollDriftLow = 16, kRollDriftHigh = 19;

/* The hit search. */
constexpr int kMaxEyeHits = 256;             /* hits kept per face; later ones are dropped */
constexpr int32_t kEyeHitScore = 100;        /* an eye window scoring this becomes a hit */
constexpr int kTrackingSizes = 3, kStillSizes = 4; /* window sizes searched, the eye size in the middle */
constexpr int32_t kLargerSizeQ10 = 1126;     /* the next size up: 1.1 times larger */
constexpr int32_t kSmallerSizeQ10 = 931;     /* the next size down: 1.1 times smaller */
constexpr int32_t kTrackingStepQ10 = 123;    /* grid step, share of the window: 0.12 tracking, */
constexpr int32_t kStillStepQ10 = 61;        /* 0.06 still */
/* A face found by the local search stops searching a half once its eye windows have scored this
 * much in all (0: never). */
constexpr int32_t kEarlyAcceptTracking = 800, kEarlyAcceptStill = 1600;

/* Combining hits into two eye boxes. */
constexpr int32_t kVoteMapSide = 42;         /* cells of the vote map's longer side, at most */
constexpr int32_t kPeakWindowQ10 = 128;      /* the peak window: an eighth of the map's longer side */
constexpr int32_t kPeakSeparationQ10 = 410;  /* the second peak lies 0.4 of the map away from the first */

/* Eye scores. */
constexpr int32_t kEyeScoreFloor = 220;      /* summed answers at or below this score -1 */
constexpr ScoreCurve kTrackingEyeCurve = {81, 650, 2700, 218188};
constexpr ScoreCurve kStillEyeCurve = {61, 850, 1300, 78788};

/* Smoothing. */
constexpr int32_t kEyeBoxOfFaceQ10 = 232;    /* eye box side without an eye distance: 0.23 of the face */
constexpr int32_t kRingOverlapQ10 = 614;     /* a box overlapping its ring's mean by 0.6 of it takes the mean */
constexpr int32_t kRollsBeforeMean = 4;      /* public rolls pushed before the public roll is their mean */

/* All faces and one region. */
constexpr int32_t kMaxMissedFrames = 2;      /* faces missed longer get no eye search */
constexpr int32_t kRegionMinSide = 42;       /* a region's eyes are scored from this size up */
constexpr int32_t kMaxRegionScore = 100;

bool boxInside(const int32_t box[4], const int32_t bounds[4])
{
    return box[0] >= bounds[0] && box[1] >= bounds[1] && box[0] + box[2] <= bounds[0] + bounds[2] &&
           box[1] + box[3] <= bounds[1] + bounds[3];
}

} // namespace

/* ---- eye windows ---- */

int evaluateEyeWindow(FaceDetector *detector, int32_t x, int32_t y, int model)
{
    if (model != kEyeModel && model != kEyeVerifyModel)
        return kResultBadModel;
    /* The eye cascades are asked like the verification cascade: a new normalisation, no view
     * or roll checks, tolerance 0; only the model differs. */
    const CascadeModel *verify = detector->cascades.verify;
    detector->cascades.verify = model == kEyeModel ? detector->cascades.eye : detector->cascades.eyeVerify;
    const int answer = evaluateVerifyWindow(detector, x, y);
    detector->cascades.verify = verify;
    return answer;
}

/* ---- hit search ---- */

namespace {

struct EyeSearch {
    FaceDetector *d;
    EyeHit *hits;
    int hitCount;
    int32_t noseX, noseY, noseRadius; /* windows centred in this disc are not asked */
    int32_t earlyAccept;           /* summed answers that end a half's search; 0: none */
    const int32_t *polygonX;       /* direct mode: window centres must lie in this quadrilateral */
    const int32_t *polygonY;
    const int32_t *bounds;         /* the search bounds: windows lie inside them */
    int32_t *answers;              /* the answers of this size's windows by their corner in the
                                    * bounds, kNotAsked before the first ask; null: none kept */
};

constexpr int32_t kNotAsked = INT32_MIN;

/* The eye cascade's answer for the window with its corner at (x, y) (0-based). The rings of
 * positions and the diagonal neighbours asked around each overlap, so that about two windows in
 * five were asked before at the same size: an answer kept is not asked again. */
int askEyeWindow(EyeSearch &s, int32_t x, int32_t y)
{
    const int32_t *b = s.bounds;
    const bool kept = s.answers && x >= b[0] && y >= b[1] && x < b[0] + b[2] && y < b[1] + b[3];
    int32_t *answer = kept ? &s.answers[size_t(y - b[1]) * uint32_t(b[2]) + uint32_t(x - b[0])] : nullptr;
    if (answer && *answer != kNotAsked)
        return *answer;
    /* the cascade takes 1-based corners */
    const int fresh = evaluateEyeWindow(s.d, x + 1, y + 1, kEyeModel);
    if (answer)
        *answer = fresh;
    return fresh;
}

/* Asks the window with its corner at (x, y) (0-based) of `window` pixels, inside the search
 * bounds and centred in `half`, and its four diagonal neighbours `offset` away; adds their
 * positive answers to sum. A window need not lie inside its half: an eye sits about a sixth of
 * the bounds from the middle, and windows a third of the bounds wide that had to stay in their
 * half could not reach past it towards the middle, so the hits, and the eye placed at their
 * mean, would lean outwards. */
void askEye(EyeSearch &s, const int32_t half[4], int32_t x, int32_t y, int32_t window, int32_t offset, int64_t *sum)
{
    const int32_t *b = s.bounds;
    if (x < b[0] || y < b[1] || x + window > b[0] + b[2] || y + window > b[1] + b[3])
        return;
    const int32_t centreX = x + window / 2, centreY = y + window / 2;
    if (centreX < half[0] || centreY < half[1] || centreX >= half[0] + half[2] || centreY >= half[1] + half[3])
        return;
    const int64_t dx = centreX - s.noseX, dy = centreY - s.noseY;
    if (dx * dx + dy * dy < int64_t(s.noseRadius) * s.noseRadius)
        return;
    if (s.polygonX && !insideConvexPolygon(centreX, centreY, 4, s.polygonX, s.polygonY))
        return;
    const int answer = askEyeWindow(s, x, y);
    if (answer <= 0)
        return;
    *sum += answer;
    int32_t best = answer, bestX = x, bestY = y;
    const int32_t diagonal[4][2] = {{-offset, -offset}, {offset, -offset}, {-offset, offset}, {offset, offset}};
    for (auto &o : diagonal) {
        const int neighbour = askEyeWindow(s, x + o[0], y + o[1]);
        if (neighbour <= 0)
            continue;
        *sum += neighbour;
        if (neighbour > best) {
            best = neighbour;
            bestX = x + o[0];
            bestY = y + o[1];
        }
    }
    if (answer < kEyeHitScore || s.hitCount >= kMaxEyeHits)
        return;
    EyeHit &hit = s.hits[s.hitCount++];
    hit.box[0] = bestX;
    hit.box[1] = bestY;
    hit.box[2] = hit.box[3] = window;
    hit.score = answer;
}

/* Searches one half from its centre outwards in square rings `step` apart. */
void searchHalf(EyeSearch &s, const int32_t half[4], int32_t window, int32_t step, int32_t offset)
{
    const int32_t midX = half[0] + (half[2] - window) / 2, midY = half[1] + (half[3] - window) / 2;
    int64_t sum = 0;
    const auto outsideHalf = [&](int32_t reach) {
        return midX - reach < half[0] - window && midX + reach > half[0] + half[2] && midY - reach < half[1] - window &&
               midY + reach > half[1] + half[3];
    };
    visitSquareRings(midX, midY, step, 0, outsideHalf, [&](int32_t x, int32_t y) {
        askEye(s, half, x, y, window, offset, &sum);
        return !(s.earlyAccept && sum > s.earlyAccept);
    });
}

/* ---- combining hits ---- */

} // namespace

void boxAtPeak(const EyeHit *hits, int count, int32_t px, int32_t py, int32_t out[4])
{
    int64_t sumX = 0, sumY = 0;
    int n = 0;
    int32_t size = 0, strongest = 0;
    for (int i = 0; i < count; ++i) {
        const int32_t *b = hits[i].box;
        if (px < b[0] || py < b[1] || px >= b[0] + b[2] || py >= b[1] + b[3])
            continue;
        sumX += b[0] + b[2] / 2;
        sumY += b[1] + b[3] / 2;
        ++n;
        if (hits[i].score > strongest) {
            strongest = hits[i].score;
            size = b[2];
        }
    }
    if (n == 0) {
        clearBox(out);
        return;
    }
    /* the mean rounded to nearest: truncating would put every eye up and to the left */
    out[0] = std::max<int32_t>(0, int32_t(divideHalfUp(sumX, n)) - size / 2);
    out[1] = std::max<int32_t>(0, int32_t(divideHalfUp(sumY, n)) - size / 2);
    out[2] = out[3] = size;
}

namespace {

/* Whether the two eye boxes must change places so that eye 1 is the left one at rolls near 0,
 * the right one near 180, the upper one near 90 and the lower one near -90. A missing box
 * (width 0) is placed by the other one's side of the centre (centreX, centreY). */
bool eyesInWrongOrder(int32_t roll, const int32_t e1[4], const int32_t e2[4], int32_t centreX, int32_t centreY)
{
    const bool miss1 = e1[2] == 0, miss2 = e2[2] == 0;
    const int32_t x1 = miss1 ? 0 : e1[0] + e1[2] / 2, y1 = miss1 ? 0 : e1[1] + e1[3] / 2;
    const int32_t x2 = miss2 ? 0 : e2[0] + e2[2] / 2, y2 = miss2 ? 0 : e2[1] + e2[3] / 2;
    switch (roll) {
    case 0: case 30: case 45: case -45: case -30:
        return (miss1 && x2 < centreX) || (miss2 && centreX < x1) || x2 < x1;
    case 135: case 150: case 180: case -150: case -135:
        return (miss1 && centreX < x2) || (miss2 && x1 < centreX) || x1 < x2;
    case 60: case 90: case 120:
        return !((miss1 && y2 < centreY) || (miss2 && centreY < y1) || y1 < y2);
    case -120: case -90: case -60:
        return !((miss1 && y2 < centreY) || (miss2 && y1 < centreY) || y2 < y1);
    default:
        return false;
    }
}

/* The hits' votes on a grid of at most 42 x 42 cells over the search rectangle, integrated:
 * sums[(y + 1) * (width + 1) + x + 1] holds the votes of the cells (0..x, 0..y); row and
 * column 0 stay 0. */
struct VoteMap {
    uint32_t *sums;
    int32_t width, height;         /* cells */
    int32_t window;                /* side of the peak window, cells */

    uint32_t windowSum(int32_t x, int32_t y) const
    {
        const size_t stride = size_t(width) + 1;
        return sums[size_t(y + window) * stride + x + window] - sums[size_t(y) * stride + x + window] -
               sums[size_t(y + window) * stride + x] + sums[size_t(y) * stride + x];
    }
};

/* Paints each hit's score over a square of at most `window` cells at its scaled centre and
 * integrates the map. `scale`: Q10 cells per pixel of rect. */
void paintVotes(VoteMap &map, const EyeHit *hits, int count, const int32_t rect[4], int32_t scale)
{
    const size_t stride = size_t(map.width) + 1;
    for (int i = 0; i < count; ++i) {
        const int32_t *hb = hits[i].box;
        const int32_t size = std::min(map.window, std::max(1, hb[2] * scale >> 10));
        /* the hit's centre in cells, from its doubled centre in pixels */
        const int32_t cx = ((hb[0] - rect[0]) * 2 + hb[2]) * scale >> 11;
        const int32_t cy = ((hb[1] - rect[1]) * 2 + hb[3]) * scale >> 11;
        for (int32_t y = cy - size / 2; y < cy - size / 2 + size; ++y)
            for (int32_t x = cx - size / 2; x < cx - size / 2 + size; ++x)
                if (x >= 0 && y >= 0 && x < map.width && y < map.height)
                    map.sums[size_t(y + 1) * stride + x + 1] += uint32_t(hits[i].score);
    }
    for (int32_t y = 1; y <= map.height; ++y)
        for (int32_t x = 1; x <= map.width; ++x)
            map.sums[size_t(y) * stride + x] += map.sums[size_t(y - 1) * stride + x] +
                                                map.sums[size_t(y) * stride + x - 1] -
                                                map.sums[size_t(y - 1) * stride + x - 1];
}

/* The centre (in cells) of the window with the most votes, the first on a tie; with `away`,
 * only windows centred farther than `separation` from it count. False when no window has a
 * vote. */
bool findPeak(const VoteMap &map, const int32_t *away, int32_t separation, int32_t peak[2])
{
    uint32_t best = 0;
    bool found = false;
    for (int32_t y = 0; y + map.window <= map.height; ++y)
        for (int32_t x = 0; x + map.window <= map.width; ++x) {
            const int32_t px = x + map.window / 2, py = y + map.window / 2;
            if (away) {
                const int64_t dx = px - away[0], dy = py - away[1];
                if (dx * dx + dy * dy <= int64_t(separation) * separation)
                    continue;
            }
            const uint32_t sum = map.windowSum(x, y);
            if (sum > best) {
                best = sum;
                peak[0] = px;
                peak[1] = py;
                found = true;
            }
        }
    return found;
}

/* Votes the hits into the two eye boxes (search coordinates): the strongest peak of the vote
 * map gives eye 2, the strongest one well away from it eye 1; then they are put in order for
 * the roll. kResultOk or kResultNoMemory. */
int combineEyeHits(FaceDetector *d, const EyeHit *hits, int count, const int32_t rect[4], int32_t roll, int32_t eye1[4],
                   int32_t eye2[4])
{
    clearBox(eye1);
    clearBox(eye2);
    const int32_t longer = std::max(rect[2], rect[3]), cells = std::min(longer, kVoteMapSide);
    if (longer <= 0)
        return kResultOk;
    const int32_t scale = cells * 1024 / longer;
    VoteMap map;
    map.width = std::max(1, productQ10HalfUp(rect[2], scale));
    map.height = std::max(1, productQ10HalfUp(rect[3], scale));
    map.window = std::max(3, productQ10HalfUp(std::max(map.width, map.height), kPeakWindowQ10));
    const size_t bytes = size_t(map.width + 1) * (map.height + 1) * 4;
    map.sums = static_cast<uint32_t *>(allocatorAlloc(d->allocator, uint32_t(bytes)));
    if (!map.sums)
        return kResultNoMemory;
    std::memset(map.sums, 0, bytes);
    paintVotes(map, hits, count, rect, scale);
    const int32_t separation = productQ10HalfUp(cells, kPeakSeparationQ10);
    int32_t first[2], second[2];
    const bool foundFirst = findPeak(map, nullptr, 0, first);
    const bool foundSecond = foundFirst && findPeak(map, first, separation, second);
    allocatorFree(d->allocator, map.sums);
    /* back to pixels of rect */
    if (foundFirst)
        boxAtPeak(hits, count, rect[0] + first[0] * longer / cells, rect[1] + first[1] * longer / cells, eye2);
    if (foundSecond)
        boxAtPeak(hits, count, rect[0] + second[0] * longer / cells, rect[1] + second[1] * longer / cells, eye1);
    if (eyesInWrongOrder(roll, eye1, eye2, rect[0] + rect[2] / 2, rect[1] + rect[3] / 2))
        for (int i = 0; i < 4; ++i)
            std::swap(eye1[i], eye2[i]);
    return kResultOk;
}

/* ---- eye scores ---- */

/* Scores an eye box with the eye verification cascade at its corner and four diagonal
 * neighbours, and pushes the score into the eye's history. */
int32_t measureEyeScore(FaceDetector *d, const int32_t box[4], int32_t roll, int32_t *history, int32_t *count)
{
    const SavedScan saved = saveScan(d);
    d->modelBase = kSmallModelBase;
    d->roll = roll;
    d->view = 0;
    const uint32_t scale = uint32_t(productQ10HalfUp(box[2], kSmallScalePerPixel));
    setScanScale(d, scale);
    const int32_t offset = std::max(1, roundQ10HalfUp(scale) >> 1);
    const int32_t x = box[0] + 1, y = box[1] + 1; /* 1-based corner */
    const int32_t at[5][2] = {{x, y}, {x - offset, y + offset}, {x - offset, y - offset}, {x + offset, y + offset},
                              {x + offset, y - offset}};
    int32_t answers = 0;
    for (auto &p : at) {
        const int answer = evaluateEyeWindow(d, p[0], p[1], kEyeVerifyModel);
        if (answer > 0)
            answers += answer;
    }
    restoreScan(d, saved);
    int32_t score = -1;
    if (answers > kEyeScoreFloor) {
        const int32_t measure = productQ10HalfUp(std::max(1, answers - kEyeScoreFloor), kTenthQ10);
        score = scoreOnCurve(measure, (d->flags & kDetectorFlagTracking) ? kTrackingEyeCurve : kStillEyeCurve);
    }
    std::memmove(history + 1, history, sizeof(int32_t) * (kEyeScoresKept - 1));
    history[0] = score;
    *count = std::min(*count + 1, kEyeScoresKept);
    return score;
}

int32_t nearestRightAngle(int32_t roll)
{
    int32_t best = 0;
    for (int32_t angle : {0, 90, -90, 180})
        if (rollDistance(roll, angle) < rollDistance(roll, best))
            best = angle;
    return best;
}

} // namespace

/* ---- one face ---- */

namespace {

/* The two halves of the search bounds, cut along their longer side. */
void halvesOf(const int32_t bounds[4], int32_t halves[2][4])
{
    const bool across = bounds[2] >= bounds[3];
    for (int h = 0; h < 2; ++h)
        copyBox(halves[h], bounds);
    const int axis = across ? 0 : 1, half = bounds[2 + axis] / 2;
    halves[0][2 + axis] = half;
    halves[1][axis] += half;
    halves[1][2 + axis] -= half;
}

/* Searches the halves of the bounds at the window sizes around eyeSize: larger ones first, the
 * eye size in the middle. */
void searchSizes(EyeSearch &search, const int32_t bounds[4], int32_t eyeSize, int sizeCount, bool tracking)
{
    FaceDetector *d = search.d;
    const int32_t middle = (sizeCount - 1) / 2;
    int32_t sizes[kStillSizes];
    sizes[middle] = eyeSize;
    for (int i = middle - 1; i >= 0; --i)
        sizes[i] = productQ10HalfUp(sizes[i + 1], kLargerSizeQ10);
    for (int i = middle + 1; i < sizeCount; ++i)
        sizes[i] = productQ10HalfUp(sizes[i - 1], kSmallerSizeQ10);
    int32_t halves[2][4];
    halvesOf(bounds, halves);
    search.bounds = bounds;
    /* the answers kept per size; without memory for them every window is asked */
    const size_t cells = bounds[2] > 0 && bounds[3] > 0 ? size_t(bounds[2]) * size_t(bounds[3]) : 0;
    search.answers = cells && cells <= UINT32_MAX / sizeof(int32_t)
                         ? static_cast<int32_t *>(allocatorAlloc(d->allocator, uint32_t(cells * sizeof(int32_t))))
                         : nullptr;
    d->modelBase = kSmallModelBase;
    d->view = 0;
    d->scoreThreshold = kEyeHitScore;
    for (int i = 0; i < sizeCount; ++i) {
        const uint32_t scale = uint32_t(productQ10HalfUp(sizes[i], kSmallScalePerPixel));
        const int32_t window = productQ10HalfUp(kSmallModelBase, scale);
        if (window < kSmallModelBase)
            continue;
        const int32_t step = std::max(1, productQ10HalfUp(window, tracking ? kTrackingStepQ10 : kStillStepQ10));
        const int32_t offset = std::max(1, step >> 1);
        setScanScale(d, scale);
        if (search.answers)
            std::fill(search.answers, search.answers + cells, kNotAsked);
        for (auto &half : halves)
            searchHalf(search, half, window, step, offset);
    }
    allocatorFree(d->allocator, search.answers);
    search.answers = nullptr;
}

} // namespace

int32_t searchRollOf(const DetectedFace *face)
{
    const int32_t drift = rollDistance(face->report.roll, face->creationRoll);
    return drift >= kRollDriftLow && drift <= kRollDriftHigh ? face->report.roll : face->creationRoll;
}

namespace {

/* The band of a face the eyes are looked for in, and the upright crop it is resampled into. */
struct EyeBand {
    int32_t x, y;            /* top-left corner before the turn: the box's left, a little above it */
    int32_t width, height;   /* the box's width, 0.7 of its height */
    int32_t centreX, centreY;/* the box centre the band turns about */
    bool resampled;          /* the crop is 51 pixels wide */
    int32_t step;            /* Q10 frame pixels per crop pixel */
    int32_t cropWidth, cropHeight; /* pixels, even */
};

EyeBand eyeBandOf(const FaceDetector *d, const int32_t box[4], bool direct)
{
    EyeBand band;
    const int32_t width = box[2], height = box[3];
    band.x = box[0];
    band.width = width;
    band.height = productQ10HalfUp(height, kBandHeightQ10);
    band.y = box[1] + productQ10HalfUp(height, kBandCentreQ10) - (band.height >> 1);
    band.centreX = box[0] + width / 2;
    band.centreY = box[1] + height / 2;
    /* large faces (unless the scene is dark or dim) and small ones are searched at 51 pixels */
    band.resampled = !direct && ((width * height > kResampleAboveArea && !darkLighting(d->frame.prefilter.lightingClass)) ||
                                 width < kCropWidth);
    const int32_t cropScale = band.resampled ? kCropWidth * 1024 / width : 1024; /* Q10 crop pixels per frame pixel */
    band.step = band.resampled ? width * 1024 / kCropWidth : 1024;
    band.cropWidth = (productQ10HalfUp(width, cropScale) + 1) & ~1;
    band.cropHeight = (productQ10HalfUp(band.height, cropScale) + 1) & ~1;
    return band;
}

/* Direct mode searches the frame itself: the bounds are the bounding box of the band turned
 * with the face, and window centres must lie in the turned band (xs, ys). */
void searchTheFrame(FaceDetector *d, EyeSearch &search, const EyeBand &band, const int32_t box[4], int32_t roll,
                    int32_t bounds[4], int32_t xs[4], int32_t ys[4])
{
    const int32_t W = int32_t(d->frame.working.width), H = int32_t(d->frame.working.height);
    const int32_t right = band.x + band.width, bottom = band.y + band.height;
    const int32_t cornersX[4] = {band.x, right, right, band.x}, cornersY[4] = {band.y, band.y, bottom, bottom};
    int32_t lowX = W, lowY = H, highX = 0, highY = 0;
    for (int i = 0; i < 4; ++i) {
        xs[i] = cornersX[i];
        ys[i] = cornersY[i];
        turnPoint(roll, band.centreX, band.centreY, &xs[i], &ys[i]);
        lowX = std::min(lowX, xs[i]);
        lowY = std::min(lowY, ys[i]);
        highX = std::max(highX, xs[i]);
        highY = std::max(highY, ys[i]);
    }
    bounds[0] = std::max(lowX, 0);
    bounds[1] = std::max(lowY, 0);
    bounds[2] = std::min(highX, W) - bounds[0];
    bounds[3] = std::min(highY, H) - bounds[1];
    search.noseX = band.centreX;
    search.noseY = box[1] + productQ10HalfUp(box[3], kNoseDepthQ10);
    turnPoint(roll, band.centreX, band.centreY, &search.noseX, &search.noseY);
    search.noseRadius = productQ10HalfUp(box[3], kNoseRadiusQ10);
    search.polygonX = xs;
    search.polygonY = ys;
    d->scanImage = &d->frame.working;
    d->scanIntegral = reinterpret_cast<const uint32_t *>(d->frame.integral.data);
    d->scanSquared = reinterpret_cast<const uint32_t *>(d->frame.squared.data);
    copyBox(d->scanRect, d->frame.searchRect);
}

/* Crop mode searches the band turned upright, at 51 pixels when resampled. */
void searchTheCrop(FaceDetector *d, EyeSearch &search, const EyeBand &band, CropImage *crop, int32_t roll,
                   int32_t bounds[4])
{
    resampleRotated(&d->frame.working, &crop->plane, roll, band.x, band.y, band.centreX, band.centreY, band.step);
    scanCrop(d, crop, 0, 0);
    const int32_t whole[4] = {0, 0, band.cropWidth, band.cropHeight};
    copyBox(bounds, whole);
    search.noseX = band.cropWidth / 2;
    search.noseY = productQ10HalfUp(band.cropWidth, kNoseDepthQ10);
    search.noseRadius = productQ10HalfUp(band.cropWidth, kNoseRadiusQ10);
}

/* An eye box of the crop in frame pixels: its centre scaled, turned by the roll about the face
 * centre and placed; the corner rounded to nearest (truncating would put every eye up and to
 * the left). */
void boxFromCrop(const EyeBand &band, int32_t roll, const int32_t eye[4], int32_t out[4])
{
    const int64_t c = sinDeg(roll + 90), s = sinDeg(roll);
    /* the eye's centre relative to the face centre, Q10 frame pixels */
    const int64_t vx = (int64_t(eye[0]) * 2 + eye[2]) * band.step / 2 + int64_t(band.x - band.centreX) * 1024;
    const int64_t vy = (int64_t(eye[1]) * 2 + eye[3]) * band.step / 2 + int64_t(band.y - band.centreY) * 1024;
    const int64_t centreX = int64_t(band.centreX) * 1024 + roundQ16HalfUp(c * vx - s * vy);
    const int64_t centreY = int64_t(band.centreY) * 1024 + roundQ16HalfUp(s * vx + c * vy);
    const int32_t size = int32_t(int64_t(eye[2]) * band.step >> 10);
    out[0] = roundQ10(int32_t(centreX - int64_t(size) * 512));
    out[1] = roundQ10(int32_t(centreY - int64_t(size) * 512));
    out[2] = out[3] = size;
}

/* Scores each found eye box (search coordinates) and tallies the scores. */
void scoreEyes(FaceDetector *d, DetectedFace *face, int32_t *const boxes[2], int32_t scoreRoll)
{
    int32_t *values[2] = {&face->report.firstEyeScore, &face->report.secondEyeScore};
    for (int e = 0; e < 2; ++e) {
        if (boxes[e][2] == 0)
            continue;
        const int32_t score = measureEyeScore(d, boxes[e], scoreRoll, face->eyeScoreHistory[e], &face->eyeScoreCount[e]);
        *values[e] = score;
        if (score != kScoreNotMeasured)
            face->eyeTally[e] += score < 1 ? -1 : 1;
    }
}

} // namespace

int findEyes(FaceDetector *d, DetectedFace *face, const int32_t box[4], bool scores, bool allFaces)
{
    const bool tracking = d->flags & kDetectorFlagTracking;
    DetectedFacePublic &pub = face->report;
    const int32_t roll = searchRollOf(face);
    const int32_t width = box[2];
    int32_t eyeSize = productQ10HalfUp(width, kEyeSizeOfFaceQ10);
    clearBox(pub.firstEyeBox);
    clearBox(pub.secondEyeBox);
    /* the eye window reaches the model's size in a face at least 51 wide, or the face is no
     * smaller than the smallest face searched */
    const bool fullSize = eyeSize >= kSmallModelBase && width >= kCropWidth;
    const int32_t minFace = std::max<int32_t>(int32_t(d->working.minFaceSize), kSmallModelBase);
    if (!fullSize && width < minFace) {
        pub.eyeScore = pub.firstEyeScore = pub.secondEyeScore = kScoreNotMeasured;
        return kResultFailed;
    }
    const SavedScan saved = saveScan(d);
    d->roll = nearestRightAngle(face->creationRoll);
    const DetectorPlane &integral = d->frame.integral;
    const bool direct = !allFaces && axisRoll(roll) && fullSize && integral.data &&
                        integral.width == d->frame.working.width && integral.height == d->frame.working.height &&
                        boxInside(box, d->frame.searchRect);
    const EyeBand band = eyeBandOf(d, box, direct);
    CropImage crop{};
    EyeHit *hits = static_cast<EyeHit *>(allocatorAlloc(d->allocator, sizeof(EyeHit) * kMaxEyeHits));
    if (!hits || (!direct && !allocateCrop(d, &crop, uint32_t(band.cropWidth), uint32_t(band.cropHeight)))) {
        allocatorFree(d->allocator, hits);
        restoreScan(d, saved);
        return kResultNoMemory;
    }
    const int32_t earlyAccept = face->foundByTracking ? (tracking ? kEarlyAcceptTracking : kEarlyAcceptStill) : 0;
    EyeSearch search{d, hits, 0, 0, 0, 0, earlyAccept, nullptr, nullptr, nullptr, nullptr};
    int32_t bounds[4], polygonX[4], polygonY[4];
    if (direct) {
        searchTheFrame(d, search, band, box, roll, bounds, polygonX, polygonY);
    } else {
        searchTheCrop(d, search, band, &crop, roll, bounds);
        if (band.resampled)
            eyeSize = kCropEyeSize;
    }
    searchSizes(search, bounds, eyeSize, tracking ? kTrackingSizes : kStillSizes, tracking);

    /* the eye boxes in search coordinates: the frame (direct) or the upright crop */
    int32_t eye1[4], eye2[4];
    int32_t *const eyes[2] = {eye1, eye2};
    const int rc = combineEyeHits(d, hits, search.hitCount, direct ? box : bounds, direct ? roll : 0, eye1, eye2);
    if (rc == kResultOk && scores)
        scoreEyes(d, face, eyes, direct ? d->roll : 0);
    if (rc == kResultOk) {
        int32_t *outs[2] = {pub.firstEyeBox, pub.secondEyeBox};
        const int32_t frame[4] = {0, 0, int32_t(d->frame.working.width), int32_t(d->frame.working.height)};
        for (int e = 0; e < 2; ++e) {
            if (eyes[e][2] == 0)
                continue;
            int32_t placed[4];
            if (direct)
                copyBox(placed, eyes[e]);
            else
                boxFromCrop(band, roll, eyes[e], placed);
            if (placed[2] > 0 && boxInside(placed, frame))
                copyBox(outs[e], placed);
        }
    }
    restoreScan(d, saved);
    if (!direct)
        freeCrop(d, &crop);
    allocatorFree(d->allocator, hits);
    return rc;
}

bool eyePairShown(FaceDetector *d, DetectedFace *face)
{
    DetectedFacePublic &pub = face->report;
    bool shown = false;
    if (findEyes(d, face, face->box, true, true) == kResultOk && pub.firstEyeBox[2] > 0 && pub.secondEyeBox[2] > 0) {
        int32_t angle, distance;
        eyeLineAngle(pub.firstEyeBox, pub.secondEyeBox, face->box, face->creationRoll, &angle, &distance);
        shown = distance > 0 && (pub.firstEyeScore > 0 || pub.secondEyeScore > 0);
    }
    clearBox(pub.firstEyeBox);
    clearBox(pub.secondEyeBox);
    pub.eyeScore = pub.firstEyeScore = pub.secondEyeScore = 0;
    for (int e = 0; e < 2; ++e) {
        face->eyeTally[e] = face->eyeScoreCount[e] = 0;
        std::memset(face->eyeScoreHistory[e], 0, sizeof face->eyeScoreHistory[e]);
    }
    return shown;
}

/* ---- smoothing ---- */

namespace {

/* An eye box made a size x size square about the same centre, cut to the frame. */
void recentre(int32_t eye[4], int32_t size, int32_t frameWidth, int32_t frameHeight)
{
    /* the new corner: the centre in 1/1024 pixel less half the size, rounded */
    const int32_t x = std::max(0, roundQ10HalfUp(eye[0] * 1024 + eye[2] * 512 - size * 512));
    const int32_t y = std::max(0, roundQ10HalfUp(eye[1] * 1024 + eye[3] * 512 - size * 512));
    eye[0] = x;
    eye[1] = y;
    eye[2] = std::min(size, frameWidth - x);
    eye[3] = std::min(size, frameHeight - y);
}

/* Pushes the eye box into its ring and, from two boxes on, moves it to the mean of the last
 * five (a quarter of the way only when it overlaps the mean little). A box that does not touch
 * the newest one in the ring starts the ring again. */
void smoothOverRing(DetectedFace *face, int e, int32_t eye[4])
{
    int32_t(*ring)[4] = face->eyeRing[e];
    int32_t &count = face->eyeRingCount[e];
    if (count > 0 && overlapArea(ring[(count - 1) % kEyeBoxRing], eye) == 0)
        count = 0;
    copyBox(ring[count % kEyeBoxRing], eye);
    ++count;
    if (count < 2)
        return;
    const int n = std::min(count, kEyeBoxRing);
    int64_t sum[4] = {0, 0, 0, 0};
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < 4; ++k)
            sum[k] += ring[(count - 1 - i) % kEyeBoxRing][k];
    int32_t mean[4];
    for (int k = 0; k < 4; ++k)
        mean[k] = int32_t(sum[k] / n);
    const uint64_t meanArea = uint64_t(uint32_t(mean[2])) * uint32_t(mean[3]);
    if (uint64_t(overlapArea(mean, eye)) * 1024 < meanArea * kRingOverlapQ10) {
        for (int k = 0; k < 4; ++k)
            eye[k] = (3 * mean[k] + eye[k]) / 4;
    } else {
        copyBox(eye, mean);
    }
}

} // namespace

void smoothEyeBoxes(FaceDetector *d, DetectedFace *face)
{
    DetectedFacePublic &pub = face->report;
    int32_t *eyes[2] = {pub.firstEyeBox, pub.secondEyeBox};
    /* half the eye distance, or a share of the face without one */
    const int32_t size = face->eyeDistance ? productQ10HalfUp(face->eyeDistance, 512)
                                           : productQ10HalfUp(face->box[2], kEyeBoxOfFaceQ10);
    const int32_t W = int32_t(d->frame.working.width), H = int32_t(d->frame.working.height);
    for (int32_t *eye : eyes)
        if (eye[2] != 0)
            recentre(eye, size, W, H);
    int32_t before[2][4];
    copyBox(before[0], eyes[0]);
    copyBox(before[1], eyes[1]);
    if (eyes[0][2] && eyes[1][2]) {
        for (int e = 0; e < 2; ++e)
            smoothOverRing(face, e, eyes[e]);
    } else {
        face->eyeRingCount[0] = face->eyeRingCount[1] = 0;
    }
    /* smoothing must not make the eyes overlap or leave the face */
    if (eyes[0][2] && eyes[1][2] && overlapArea(eyes[0], eyes[1]) > 0) {
        copyBox(eyes[0], before[0]);
        copyBox(eyes[1], before[1]);
    } else {
        for (int e = 0; e < 2; ++e)
            if (eyes[e][2] && !boxInside(eyes[e], face->smoothed))
                copyBox(eyes[e], before[e]);
    }
    for (int e = 0; e < 2; ++e) {
        int32_t *centre = pub.eyeCentres + 2 * e; /* 1/1024 pixel */
        centre[0] = eyes[e][2] ? eyes[e][0] * 1024 + eyes[e][2] * 512 : 0;
        centre[1] = eyes[e][2] ? eyes[e][1] * 1024 + eyes[e][3] * 512 : 0;
    }
}

/* ---- eyes behind dark lenses ---- */

namespace {

/* A face's box is read on a grid of kLensGrid x kLensGrid points turned upright with its roll.
 * The lens places are its upper halves, left and right, and the band of the nose and cheeks below
 * them the reference, in grid cells (hundredths of the box at 50 cells: two apiece). */
constexpr int32_t kLensGrid = 50;
constexpr int32_t kLensRows[2] = {3, 26};                                      /* v 0.06 .. 0.52 */
constexpr int32_t kLensColumns[2][2] = {{2, 25}, {25, 48}};                    /* u 0.04 .. 0.50, 0.50 .. 0.96 */
constexpr int32_t kLensBandRows[2] = {28, 36}, kLensBandColumns[2] = {15, 35}; /* v 0.56 .. 0.72, u 0.30 .. 0.70 */
/* A point is dark under 2/5 of the band's mean (as darkLensPair's lenses); each lens place is dark
 * over at least a fifth of its cells, or a seventh for a face the glasses cascade found (its lens
 * covers less of a box wide for the face), and the smaller dark area is at least 2/5 of the
 * larger (a turned face's far lens narrows). */
constexpr int32_t kLensDarkNum = 2, kLensDarkDen = 5;
constexpr int32_t kLensCoverDen = 5, kGlassesLensCoverDen = 7;
constexpr int32_t kLensAlikeNum = 2, kLensAlikeDen = 5;
/* A lens's dark centre lies between these shares (Q10) of the box down, 0.2 and 0.45, and the two
 * centres between these shares of its width apart, 0.25 and 0.58 (eyes lie about 0.4 of it
 * apart): a dark face before a dark background is dark at both sides of its box. */
constexpr int32_t kLensCentreRowsQ10[2] = {205, 461};
constexpr int32_t kLensApartQ10[2] = {256, 594};
/* The eye lies inward of its lens's dark centre and above it: by these shares (Q10) of the distance
 * between the two centres. On made faces behind sunglasses the dark centre lies 0.065 of the eye
 * distance outward of the eye and 0.037 below it: the lens itself sits a little outward, its
 * temple draws the dark centre further out, and the highlights of its upper half draw it down. */
constexpr int32_t kLensInwardQ10 = 59, kLensUpQ10 = 34;

}  // namespace

bool placeEyesBehindLenses(FaceDetector *d, DetectedFace *face, const int32_t box[4])
{
    const DetectorPlane &luma = d->frame.working;
    const int32_t W = int32_t(luma.width), H = int32_t(luma.height);
    if (!luma.data || box[2] < kLensGrid / 2 || box[3] <= 0)
        return false;
    const int32_t roll = searchRollOf(face);
    const int32_t cx = box[0] + box[2] / 2, cy = box[1] + box[3] / 2;
    /* the luma at grid cell (i, j) of the upright face, -1 off the frame */
    const auto at = [&](int32_t i, int32_t j) {
        int32_t x = box[0] + int32_t((int64_t(2 * i + 1) * box[2]) / (2 * kLensGrid));
        int32_t y = box[1] + int32_t((int64_t(2 * j + 1) * box[3]) / (2 * kLensGrid));
        turnPoint(roll, cx, cy, &x, &y);
        return x < 0 || y < 0 || x >= W || y >= H ? -1 : int32_t(luma.data[size_t(y) * luma.width + size_t(x)]);
    };
    int64_t band = 0;
    int32_t bandCells = 0;
    for (int32_t j = kLensBandRows[0]; j < kLensBandRows[1]; ++j)
        for (int32_t i = kLensBandColumns[0]; i < kLensBandColumns[1]; ++i) {
            const int32_t v = at(i, j);
            if (v >= 0)
                band += v, ++bandCells;
        }
    if (bandCells == 0 || band == 0)
        return false;
    /* dark cells of each lens place: count and summed grid positions */
    int64_t sumI[2] = {0, 0}, sumJ[2] = {0, 0};
    int32_t dark[2] = {0, 0};
    const int32_t placeCells = (kLensColumns[0][1] - kLensColumns[0][0]) * (kLensRows[1] - kLensRows[0]);
    const auto isDark = [&](int32_t v) {
        return v >= 0 && int64_t(v) * kLensDarkDen * bandCells < kLensDarkNum * band;
    };
    /* hair over the brows: rows from the top dark over 3/4 of both places are left out */
    const int32_t placeWidth = kLensColumns[0][1] - kLensColumns[0][0];
    int32_t first = kLensRows[0];
    for (; first < kLensRows[1]; ++first) {
        int32_t rowDark[2] = {0, 0};
        for (int side = 0; side < 2; ++side)
            for (int32_t i = kLensColumns[side][0]; i < kLensColumns[side][1]; ++i)
                rowDark[side] += isDark(at(i, first)) ? 1 : 0;
        if (4 * std::min(rowDark[0], rowDark[1]) < 3 * placeWidth)
            break;
    }
    for (int side = 0; side < 2; ++side)
        for (int32_t j = first; j < kLensRows[1]; ++j)
            for (int32_t i = kLensColumns[side][0]; i < kLensColumns[side][1]; ++i)
                if (isDark(at(i, j))) {
                    sumI[side] += 2 * i + 1, sumJ[side] += 2 * j + 1;
                    ++dark[side];
                }
    const int32_t fewer = std::min(dark[0], dark[1]), more = std::max(dark[0], dark[1]);
    const int32_t coverDen = face->behindLenses ? kGlassesLensCoverDen : kLensCoverDen;
    if (fewer * coverDen < placeCells || fewer * kLensAlikeDen < more * kLensAlikeNum)
        return false;
    /* the dark centres in 1/1024 of the box, moved inward and up */
    int64_t u[2], v[2];
    for (int side = 0; side < 2; ++side) {
        u[side] = sumI[side] * 512 / (int64_t(kLensGrid) * dark[side]);
        v[side] = sumJ[side] * 512 / (int64_t(kLensGrid) * dark[side]);
    }
    const int64_t apart = u[1] - u[0];
    if (apart < kLensApartQ10[0] || apart > kLensApartQ10[1])
        return false;
    for (int side = 0; side < 2; ++side)
        if (v[side] < kLensCentreRowsQ10[0] || v[side] > kLensCentreRowsQ10[1])
            return false;
    const int64_t inward = apart * kLensInwardQ10 / 1024, up = apart * kLensUpQ10 / 1024;
    u[0] += inward, u[1] -= inward;
    v[0] -= up, v[1] -= up;
    const int32_t size = std::max<int32_t>(1, productQ10HalfUp(box[2], kEyeSizeOfFaceQ10));
    const int32_t frame[4] = {0, 0, W, H};
    int32_t placed[2][4];
    for (int side = 0; side < 2; ++side) {
        int32_t x = box[0] + int32_t((u[side] * box[2] + 512) >> 10);
        int32_t y = box[1] + int32_t((v[side] * box[3] + 512) >> 10);
        turnPoint(roll, cx, cy, &x, &y);
        placed[side][0] = x - size / 2, placed[side][1] = y - size / 2;
        placed[side][2] = placed[side][3] = size;
        if (!boxInside(placed[side], frame))
            return false;
    }
    copyBox(face->report.firstEyeBox, placed[0]);
    copyBox(face->report.secondEyeBox, placed[1]);
    return true;
}

void placeAllEyesBehindLenses(FaceDetector *d)
{
    if (!(d->flags & kDetectorFlagEyeBoxes))
        return;
    for (DetectedFace *f = firstFaceIn(&d->faces); f; f = nextFaceIn(&d->faces, f)) {
        if (f->view == 90 || f->view == -90 || !placeEyesBehindLenses(d, f, f->box))
            continue;
        DetectedFacePublic &pub = f->report;
        for (int e = 0; e < 2; ++e) {
            const int32_t *eye = e == 0 ? pub.firstEyeBox : pub.secondEyeBox;
            pub.eyeCentres[2 * e] = eye[0] * 1024 + eye[2] * 512;
            pub.eyeCentres[2 * e + 1] = eye[1] * 1024 + eye[3] * 512;
        }
    }
}

/* ---- all faces ---- */

/* Mean of the last min(count, 10) rolls of the ring, in whole degrees. The rolls are taken
 * relative to the newest, so that rolls on both sides of 180 (179 and -179) average near 180
 * rather than near 0. */
int32_t meanRoll(const int32_t *ring, int32_t count)
{
    const int n = std::min(count, kRollRing);
    const int32_t newest = ring[(count - 1) % kRollRing];
    int64_t sum = 0;
    for (int i = 0; i < n; ++i)
        sum += signedDegrees(ring[(count - 1 - i) % kRollRing] - newest);
    return signedDegrees(newest + roundQ10HalfUp(sum * 1024 / n));
}

namespace {

/* Profiles, faces outside the analysis sizes, faces lost for a while or moving fast, and faces
 * a missed frame grew or shrank by more than a fifth get no eye search. */
bool eyesSearched(const FaceDetector *d, const DetectedFace *f)
{
    if (f->view == 90 || f->view == -90)
        return false;
    const uint32_t width = uint32_t(f->box[2]);
    if (width < d->minAnalysisFaceSize || (d->maxAnalysisFaceSize && width > d->maxAnalysisFaceSize))
        return false;
    if (f->missedFrames > kMaxMissedFrames || f->relativeMotion[0] > kFastMotionQ10)
        return false;
    if (f->missedFrames == 0)
        return true;
    const uint64_t area = uint64_t(uint32_t(f->box[2])) * uint32_t(f->box[3]);
    return area * 100 <= uint64_t(f->creationArea) * 120 && area * 100 >= uint64_t(f->creationArea) * 80;
}

/* The public roll from the eye line, averaged over the last rolls while both eyes are found. */
void rollFromEyes(FaceDetector *d, DetectedFace *f)
{
    DetectedFacePublic &pub = f->report;
    int32_t angle, distance;
    eyeLineAngle(pub.firstEyeBox, pub.secondEyeBox, f->box, pub.roll, &angle, &distance);
    pub.roll = angle;
    f->eyeDistance = distance;
    smoothEyeBoxes(d, f);
    eyeLineAngle(pub.firstEyeBox, pub.secondEyeBox, f->box, pub.roll, &angle, &distance);
    pub.roll = angle;
    f->eyeDistance = distance;
    if (pub.firstEyeBox[2] == 0 || pub.secondEyeBox[2] == 0)
        f->rollCount = 0;
    f->rollRing[f->rollCount % kRollRing] = pub.roll;
    ++f->rollCount;
    if (f->rollCount >= kRollsBeforeMean)
        pub.roll = meanRoll(f->rollRing, f->rollCount);
}

}  // namespace

int locateEyes(FaceDetector *d, DetectedFace *only)
{
    const uint32_t flags = d->flags;
    if (!(flags & (kDetectorFlagEyeScores | kDetectorFlagEyeBoxes)))
        return kResultUnsupported;
    const bool tracking = flags & kDetectorFlagTracking;
    DetectorListNode *head = &d->faces;
    for (DetectedFace *f = only ? only : firstFaceIn(head); f; f = only ? nullptr : nextFaceIn(head, f)) {
        if (!eyesSearched(d, f))
            continue;
        const int32_t *box = tracking && !only && boxesSimilar(f->smoothed, f->box, kSimilarBoxQ10) ? f->smoothed : f->box;
        if (d->alternateBuild)
            swapFrameBuffers(d);
        findEyes(d, f, box, flags & kDetectorFlagEyeScores, !only);
        if (d->alternateBuild)
            swapFrameBuffers(d);
        for (int e = 0; e < 2; ++e)
            f->eyeTally[e] = std::min(2, std::max(-2, f->eyeTally[e]));
        rollFromEyes(d, f);
        if (d->callback(d->callbackUser, 1, 1) != 0)
            return kResultCancelled;
    }
    return kResultOk;
}

/* ---- one region ---- */

int regionEyeScore(FaceDetector *d, const int32_t box[4], int32_t roll, int32_t *score)
{
    DetectedFace *face = static_cast<DetectedFace *>(allocatorAlloc(d->allocator, sizeof(DetectedFace)));
    if (!face)
        return kResultNoMemory;
    std::memset(face, 0, sizeof *face);
    copyBox(face->box, box);
    copyBox(face->smoothed, box);
    face->report.roll = face->creationRoll = roll;
    face->creationArea = uint32_t(box[2]) * uint32_t(box[3]);
    const int rc = findEyes(d, face, box, true, false);
    int32_t answer = 0;
    const DetectedFacePublic &pub = face->report;
    if (rc == kResultOk && std::min(box[2], box[3]) >= kRegionMinSide && (pub.firstEyeBox[2] || pub.secondEyeBox[2])) {
        /* the larger score; one found eye's alone; -1 when both are negative */
        const int32_t a = pub.firstEyeBox[2] ? pub.firstEyeScore : 0, b = pub.secondEyeBox[2] ? pub.secondEyeScore : 0;
        if (a == 0 || b == 0)
            answer = a ? a : b;
        else if (a < 0 && b < 0)
            answer = -1;
        else
            answer = std::max(a, b);
    }
    allocatorFree(d->allocator, face);
    *score = std::min(answer, kMaxRegionScore);
    return rc == kResultNoMemory ? kResultNoMemory : kResultOk;
}
