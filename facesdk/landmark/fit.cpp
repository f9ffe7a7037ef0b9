/*
 * Per-face landmark fitting.
 *
 * Divisions: integer trigonometry; pose and initial shape; crop resamplers; normalised crops
 * and the way back; crops made where they are read; stage drivers; eye anchoring and the
 * jitter filter; the fit.
 */
#include "facesdk/landmark/fit.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "facesdk/base/bilinear.h"
#include "facesdk/base/fixed_scale.h"
#include "facesdk/base/integer_math.h"
#include "facesdk/base/result_codes.h"
#include "facesdk/landmark/coarse.h"
#include "facesdk/landmark/stages.h"

namespace {

/* cos(k / 4 degree) x 65536, k = 0 .. 360. */
const int32_t kCosineTable[361] = {
    65536, 65535, 65533, 65530, 65526, 65520, 65513, 65505, 65496, 65485, 65473, 65460,
    65446, 65430, 65413, 65395, 65376, 65355, 65333, 65310, 65286, 65261, 65234, 65206,
    65176, 65146, 65114, 65081, 65047, 65012, 64975, 64937, 64898, 64857, 64816, 64773,
    64729, 64683, 64637, 64589, 64540, 64490, 64438, 64385, 64331, 64276, 64220, 64162,
    64103, 64043, 63982, 63920, 63856, 63791, 63725, 63657, 63589, 63519, 63448, 63376,
    63302, 63228, 63152, 63075, 62997, 62917, 62837, 62755, 62672, 62588, 62502, 62416,
    62328, 62239, 62149, 62058, 61965, 61871, 61776, 61680, 61583, 61485, 61385, 61285,
    61183, 61080, 60975, 60870, 60763, 60656, 60547, 60437, 60326, 60213, 60100, 59985,
    59870, 59753, 59635, 59516, 59395, 59274, 59151, 59028, 58903, 58777, 58650, 58522,
    58393, 58262, 58131, 57998, 57864, 57730, 57594, 57457, 57319, 57179, 57039, 56898,
    56755, 56612, 56467, 56322, 56175, 56027, 55878, 55728, 55577, 55425, 55272, 55118,
    54963, 54806, 54649, 54491, 54331, 54171, 54009, 53847, 53683, 53519, 53353, 53187,
    53019, 52851, 52681, 52510, 52339, 52166, 51993, 51818, 51643, 51466, 51289, 51110,
    50931, 50750, 50569, 50386, 50203, 50019, 49833, 49647, 49460, 49272, 49083, 48893,
    48702, 48510, 48318, 48124, 47929, 47734, 47538, 47340, 47142, 46943, 46743, 46542,
    46340, 46138, 45934, 45730, 45525, 45318, 45112, 44904, 44695, 44485, 44275, 44064,
    43852, 43639, 43425, 43210, 42995, 42779, 42562, 42344, 42125, 41906, 41686, 41464,
    41243, 41020, 40797, 40572, 40347, 40122, 39895, 39668, 39440, 39211, 38982, 38752,
    38521, 38289, 38056, 37823, 37589, 37355, 37119, 36883, 36647, 36409, 36171, 35932,
    35693, 35453, 35212, 34970, 34728, 34485, 34242, 33998, 33753, 33508, 33262, 33015,
    32768, 32520, 32271, 32022, 31772, 31522, 31271, 31019, 30767, 30514, 30261, 30007,
    29752, 29497, 29242, 28985, 28729, 28471, 28213, 27955, 27696, 27437, 27177, 26916,
    26655, 26394, 26132, 25869, 25606, 25343, 25079, 24815, 24550, 24284, 24019, 23752,
    23486, 23218, 22951, 22683, 22414, 22145, 21876, 21606, 21336, 21065, 20794, 20523,
    20251, 19979, 19707, 19434, 19160, 18887, 18613, 18338, 18064, 17789, 17513, 17238,
    16961, 16685, 16408, 16131, 15854, 15576, 15299, 15020, 14742, 14463, 14184, 13905,
    13625, 13345, 13065, 12785, 12504, 12224, 11942, 11661, 11380, 11098, 10816, 10534,
    10252, 9969, 9686, 9403, 9120, 8837, 8554, 8270, 7986, 7702, 7418, 7134,
    6850, 6565, 6281, 5996, 5711, 5426, 5141, 4856, 4571, 4286, 4000, 3715,
    3429, 3144, 2858, 2572, 2287, 2001, 1715, 1429, 1143, 857, 571, 285,
    0,
};

}  // namespace

/* ---- integer trigonometry ---- */

int32_t landmarkCos(int32_t angle)
{
    int32_t a = angle % kFullTurn;
    if (a < 0)
        a += kFullTurn;
    if (a > kFullTurn / 2)
        a = kFullTurn - a;
    int32_t sign = 1;
    if (a > kFullTurn / 4) {
        a = kFullTurn / 2 - a;
        sign = -1;
    }
    const int32_t index = a >> 5, fraction = a & 31;
    int32_t value = kCosineTable[index];
    if (fraction)
        value += (kCosineTable[index + 1] - value) * fraction / 32;
    return sign * value;
}

int32_t landmarkSin(int32_t angle)
{
    return landmarkCos(angle + kFullTurn * 3 / 4);
}

int32_t rollOfAngle(int32_t angle)
{
    const int32_t degrees = angle / kAngleUnitsPerDegree;
    return degrees > 180 ? degrees - 360 : degrees;
}

int32_t landmarkAtan2(int32_t dy, int32_t dx)
{
    if (dx == 0 && dy == 0)
        return 0;
    int64_t x = dx, y = dy;
    int32_t angle = 0;
    if (y < 0) {
        angle += kFullTurn / 2;
        x = -x;
        y = -y;
    }
    if (x < 0) {
        angle += kFullTurn / 4;
        const int64_t t = x;
        x = y;
        y = -t;
    }
    if (y > x) {
        angle += kFullTurn / 8;
        const int64_t t = x;
        x = t + y;
        y = y - t;
    }
    while (x > 1024 || y > 1024) {
        x >>= 1;
        y >>= 1;
    }
    static const int32_t kSteps[4] = {3400, 1797, 912, 456};
    for (int k = 1; k <= 4; ++k) {
        if ((y << k) > x) {
            const int64_t nx = x + (y >> k), ny = y - (x >> k);
            x = nx;
            y = ny;
            angle += kSteps[k - 1];
        }
    }
    if ((y << 5) > x) {
        const int64_t nx = x + (y >> 5), ny = y - (x >> 5);
        x = nx;
        y = ny;
        angle += 234;
    } else {
        angle += 5;
    }
    if (x > 0)
        angle += int32_t(y * 7331 / x);
    return angle % kFullTurn;
}

/* ---- pose and initial shape ---- */

namespace {

/* The nose bridge's top, the point half-way down it and the nose tip: the pose places the
 * middle one half-way between the others. */
constexpr int kNoseBridgeTop = 24;
constexpr int kNoseBridgeMiddle = 25;
constexpr int kNoseTip = 26;

}  // namespace

void applyPose(LandmarkWork *work)
{
    const LandmarkPose &pose = work->pose;
    const int64_t c = landmarkCos(pose.angle), s = landmarkSin(pose.angle);
    for (int i = 0; i < kLandmarkPoints; ++i) {
        const int64_t x = work->model[2 * i], y = work->model[2 * i + 1];
        const int64_t rx = x * c - y * s, ry = x * s + y * c;  /* 2^16 */
        /* the turned point (2^16) times the scale (Q15): 2^31 per 1/1024 pixel */
        work->image[2 * i] = pose.centreX + int32_t(roundedDivide(rx * pose.scaleX, int64_t(1) << 31));
        work->image[2 * i + 1] = pose.centreY + int32_t(roundedDivide(ry * pose.scaleY, int64_t(1) << 31));
    }
    for (int axis = 0; axis < 2; ++axis)
        work->image[2 * kNoseBridgeMiddle + axis] =
            (work->image[2 * kNoseBridgeTop + axis] + work->image[2 * kNoseTip + axis]) / 2;
}

namespace {

/* The initial shape: the model's mean shape laid on the face by a pose whose scale takes the
 * model's eye distance onto the face's and the model's eye-to-mouth distance onto the face's,
 * each times a factor in Q10 (1024: the distance laid exactly on the face's). A fit anchored to
 * its eyes starts nearly at their distance; a free fit starts a little smaller. */
constexpr int64_t kAnchoredWidthQ10 = 1018;
constexpr int64_t kAnchoredHeightQ10 = 1000;
constexpr int64_t kAnchoredHintedHeightQ10 = 990;   /* with pose hint A */
constexpr int64_t kFreeWidthQ10 = 973;
constexpr int64_t kFreeHeightQ10 = 968;
/* Without a mouth point, the eye-to-mouth distance: 1.113 eye distances, Q16. */
constexpr int64_t kMouthPerEyeDistanceQ16 = 72942;
/* Without pose hint A the shape's centre lies a further 10/1024 of the eye-to-mouth distance
 * (Q10) lower. */
constexpr int64_t kUnhintedDropQ10 = 10;
/* Eyes closer than this many pixels give no usable start. */
constexpr int64_t kSmallestEyeDistance = 22;
/* A re-initialisation takes the fitted mouth too where the coarse fit scores at most this
 * (higher is worse). */
constexpr int32_t kMouthTrustedScore = 900;

/* Given a box alone: its width is ratio / 100 eye distances (ratio in hundredths); the scale
 * takes the model's eye distance onto that one times kBoxWidthQ10, and vertically times
 * kBoxHeightQ10 and the box's aspect (Q16); the shape's centre lies kBoxCentreDropQ16 eye
 * distances below the box's top (Q16). */
constexpr int64_t kRatioHundredths = 100;
constexpr int64_t kBoxWidthQ10 = 998;
constexpr int64_t kBoxHeightQ10 = 1013;
constexpr int64_t kBoxAspectQ16 = 74056;
constexpr int64_t kBoxHintedAspectQ16 = 73400;   /* with pose hint A */
constexpr int64_t kBoxCentreDropQ16 = 73400;

/* The deformation vectors are model units per ten units of a pose hint. */
constexpr int32_t kHintUnitsPerDeformation = 10;


int32_t distance(int64_t dx, int64_t dy)
{
    const uint64_t squared = uint64_t(dx * dx + dy * dy);
    return int32_t(isqrt32(uint32_t(std::min<uint64_t>(squared, 0xffffffffu))));
}

/* Mean of the range's points of an interleaved array, in the array's units, truncated. */
void meanPoint(const int32_t *points, PointRange range, int64_t *x, int64_t *y)
{
    int64_t sx = 0, sy = 0;
    for (int i = range.first; i < range.first + range.count; ++i) {
        sx += points[2 * i];
        sy += points[2 * i + 1];
    }
    *x = sx / range.count;
    *y = sy / range.count;
}

/* Angle of the eye line from its differences in 1/1024 pixel. The arctangent halves its inputs
 * only down to 1024 and then steps by shifts, so whole-pixel differences of eyes 22 to 80 pixels
 * apart would lose up to 6.6 degrees; the point unit keeps it within 0.2 degree. */
int32_t eyeLineAngle(int64_t dx, int64_t dy)
{
    return landmarkAtan2(int32_t(dy), int32_t(dx));
}

/* cos^2 in 1/1024: the square of half the table value, divided by 2^20, rounded. */
int64_t squaredQ10(int32_t value)
{
    const int64_t half = value / 2;
    return roundedDivide(half * half, int64_t(1) << 20);
}

/* The pose scale (Q15 of 1/1024 pixel per model unit, as LandmarkPose holds it) that lays a
 * model distance given in eighths of a unit onto `pixels` pixels, times factorQ10; truncated. */
int64_t poseScale(int64_t pixels, int64_t factorQ10, int64_t modelEighths)
{
    return pixels * 4096 * factorQ10 / modelEighths;
}

/* A length times a Q16 factor, truncated toward zero. */
int64_t timesQ16(int64_t length, int64_t factorQ16)
{
    return length * factorQ16 / 65536;
}

/* The model-frame points of the track's pose hints: the mean shape, deformed by hints A and B;
 * the eye distance and eye-to-mouth distance of that shape (model units). */
void modelShape(const LandmarkTrack &track, const ModelPart1 &part1, LandmarkWork *work, int64_t *eyeDistance,
                int64_t *eyeMouthDistance)
{
    const int32_t hintA = track.hintA, hintB = track.hintB;
    *eyeDistance = part1.eyeDistance;
    *eyeMouthDistance = part1.eyeMouthDistance;
    if (hintA == 0 && hintB == 0) {
        std::memcpy(work->model, part1.meanShape, sizeof work->model);
        return;
    }
    for (int i = 0; i < 2 * kLandmarkPoints; ++i)
        work->model[i] = part1.meanShape[i] + part1.deformationA[i] * hintA / kHintUnitsPerDeformation -
                         part1.deformationB[i] * hintB / kHintUnitsPerDeformation;
    int64_t e1x, e1y, e2x, e2y, mx, my;
    meanPoint(work->model, kFirstEyeRange, &e1x, &e1y);
    meanPoint(work->model, kSecondEyeRange, &e2x, &e2y);
    meanPoint(work->model, kOuterLipsRange, &mx, &my);
    *eyeDistance = distance(e2x - e1x, e2y - e1y);
    *eyeMouthDistance = distance(mx - (e1x + e2x) / 2, my - (e1y + e2y) / 2);
}

/* The pose from the face's eyes (and mouth point when given): 0, or 102 for eyes too close. */
int poseFromEyes(LandmarkTrack *track, int64_t eyeDistance, int64_t eyeMouthDistance, int32_t ratio, int anchored)
{
    LandmarkFace &face = track->face;
    LandmarkPose &pose = track->work->pose;
    const bool hinted = track->hintA != 0;
    const int64_t d8 = std::max<int64_t>(1, roundedDivide(eyeDistance, 8));
    const int64_t c8 = std::max<int64_t>(1, roundedDivide(eyeMouthDistance, 8));
    const int32_t dx = face.eye2X - face.eye1X, dy = face.eye2Y - face.eye1Y;
    const int32_t angle = eyeLineAngle(int64_t(dx) * 1024, int64_t(dy) * 1024);
    face.roll = rollOfAngle(angle);
    const int64_t m = distance(dx, dy);
    const int64_t midX = int64_t(face.eye1X + face.eye2X) * 512;   /* 1/1024 pixel */
    const int64_t midY = int64_t(face.eye1Y + face.eye2Y) * 512;
    /* Eye-to-mouth distance, measured in half pixels so the midpoint stays whole. */
    const int64_t t = mouthGiven(face) ? distance(2 * int64_t(face.mouthX) - face.eye1X - face.eye2X,
                                                  2 * int64_t(face.mouthY) - face.eye1Y - face.eye2Y) / 2
                                       : timesQ16(m, kMouthPerEyeDistanceQ16);
    int64_t sx, sy;
    if (anchored) {
        sx = poseScale(m, kAnchoredWidthQ10, d8);
        sy = poseScale(t, hinted ? kAnchoredHintedHeightQ10 : kAnchoredHeightQ10, c8);
    } else {
        sx = poseScale(m, kFreeWidthQ10, d8);
        sy = poseScale(t, kFreeHeightQ10, c8);
    }
    face.width = int32_t(ratio * m / kRatioHundredths);
    const int32_t cosine = landmarkCos(angle), sine = landmarkSin(angle);
    const int64_t cos2 = squaredQ10(cosine), sin2 = squaredQ10(sine);
    pose.angle = angle;
    pose.scaleX = int32_t(roundedDivide(sx * cos2 + sy * sin2, 1024));
    pose.scaleY = int32_t(roundedDivide(sy * cos2 + sx * sin2, 1024));
    /* half the eye-to-mouth distance (1/1024 pixel) square to the eye line, towards the mouth */
    pose.centreX = int32_t(midX - roundedDivide(t * 512 * sine, 65536));
    pose.centreY = int32_t(midY + roundedDivide(t * 512 * cosine, 65536));
    if (!hinted)
        pose.centreY += int32_t(t * kUnhintedDropQ10);
    return m >= kSmallestEyeDistance ? kResultOk : kResultFitRejected;
}

/* The pose from the face's box and roll. */
void poseFromBox(LandmarkTrack *track, int64_t eyeDistance, int32_t ratio)
{
    const LandmarkFace &face = track->face;
    LandmarkPose &pose = track->work->pose;
    const bool hinted = track->hintA != 0;
    pose.angle = face.roll * kAngleUnitsPerDegree + (face.roll < 0 ? kFullTurn : 0);
    const int64_t width = face.width;
    /* g is the ratio times the model's eye distance in 32nds: width x 100 / g is 32 times the box's
     * eye distance over the model's, which times a Q10 factor and 1024 is a pose scale (Q15) */
    const int64_t g = std::max<int64_t>(1, ratio * roundedDivide(eyeDistance, 32));
    pose.scaleX = int32_t(width * (kBoxWidthQ10 * kRatioHundredths) / g * 1024);
    pose.scaleY = int32_t(width * (kBoxHeightQ10 * kRatioHundredths) / g * (hinted ? kBoxHintedAspectQ16 : kBoxAspectQ16) / 64);
    pose.centreX = int32_t((face.x * 1024) + width * 512);
    const int64_t boxEyeDistance = width * kRatioHundredths / std::max<int32_t>(1, ratio);
    const int64_t h = timesQ16(boxEyeDistance, kBoxCentreDropQ16);
    pose.centreY = int32_t((face.y + h) * 1024 + (!hinted ? h * kUnhintedDropQ10 : 0));
}

}  // namespace

void fittedCentre(const LandmarkWork *work, PointRange range, int32_t *x, int32_t *y)
{
    int64_t mx, my;
    meanPoint(work->image, range, &mx, &my);
    *x = int32_t(roundedDivide(mx, 1024));
    *y = int32_t(roundedDivide(my, 1024));
}

int initialShape(LandmarkTrack *track, const ModelPart1 *part1, int32_t ratio, int anchored)
{
    if (!track->work) {
        track->work = static_cast<LandmarkWork *>(allocatorAlloc(track->allocator, sizeof(LandmarkWork)));
        if (!track->work)
            return kResultNoMemory;
    }
    std::memset(track->work, 0, sizeof *track->work);
    int64_t d, c;
    modelShape(*track, *part1, track->work, &d, &c);
    if (eyesGiven(track->face))
        return poseFromEyes(track, d, c, ratio, anchored);
    poseFromBox(track, d, ratio);
    return kResultFitRejected;
}

int reinitialiseFromFit(LandmarkTrack *track, const ModelPart1 *part1, int32_t ratio, int takeMouth)
{
    LandmarkFace &face = track->face;
    const LandmarkWork *work = track->work;
    fittedCentre(work, kFirstEyeRange, &face.eye1X, &face.eye1Y);
    fittedCentre(work, kSecondEyeRange, &face.eye2X, &face.eye2Y);
    if (takeMouth || work->coarseScore <= kMouthTrustedScore)
        fittedCentre(work, kOuterLipsRange, &face.mouthX, &face.mouthY);
    return initialShape(track, part1, ratio, 1);
}

/* ---- crop resamplers ---- */

namespace {

inline uint8_t pixelAt(const GreyPlane &plane, int64_t x, int64_t y)
{
    if (x < 0 || y < 0 || x >= plane.width || y >= plane.height)
        return 0;
    return plane.pixels[y * plane.stride + x];
}

/* Enlarges the picture's square at (left, top) into size x size, `scale` picture pixels per
 * crop pixel in 1/1024 (at most 1024): bilinear, 10 fractional bits, 0 outside the picture. */
void enlargeSquare(const GreyPlane &plane, int64_t left, int64_t top, int32_t scale, uint8_t *out, int size)
{
    for (int v = 0; v < size; ++v)
        for (int u = 0; u < size; ++u) {
            const int64_t sx = int64_t(u) * scale, sy = int64_t(v) * scale;
            const int64_t fx = sx & 1023, fy = sy & 1023;
            const int64_t x0 = left + (sx >> 10), y0 = top + (sy >> 10);
            out[v * size + u] = uint8_t(bilinearQ10Rounded(
                pixelAt(plane, x0, y0), pixelAt(plane, x0 + 1, y0), pixelAt(plane, x0, y0 + 1),
                pixelAt(plane, x0 + 1, y0 + 1), fx, fy));
        }
}

/* Bilinear sample of a size x size buffer at (x, y) in 1/1024 pixel; 0 outside. The sums fit
 * 32 bits: 255 x 1024 x 1024 < 2^31. */
inline uint8_t bilinearAt(const uint8_t *buffer, int size, int64_t x, int64_t y)
{
    const int64_t x0 = x >> 10, y0 = y >> 10;
    const int32_t fx = int32_t(x & 1023), fy = int32_t(y & 1023);
    if (uint64_t(x0) < uint64_t(size - 1) && uint64_t(y0) < uint64_t(size - 1)) {
        const uint8_t *p = buffer + int32_t(y0) * size + int32_t(x0);
        return uint8_t(bilinearQ10Rounded(p[0], p[1], p[size], p[size + 1], fx, fy));
    }
    auto at = [&](int64_t px, int64_t py) -> int32_t {
        return px < 0 || py < 0 || px >= size || py >= size ? 0 : buffer[py * size + px];
    };
    return uint8_t(bilinearQ10Rounded(at(x0, y0), at(x0 + 1, y0), at(x0, y0 + 1),
                                      at(x0 + 1, y0 + 1), fx, fy));
}

/* The quotients n / d, truncated toward zero, of a numerator that grows by a fixed step, kept
 * as quotient and remainder so that each step costs additions: every pixel of a crop row maps
 * back through the same division. */
struct SteppedQuotient {
    int64_t quotient, remainder;    /* floor division: 0 <= remainder < d */
    int64_t stepQuotient, stepRemainder;
    int64_t d;
    /* Four steps: 4 (sq d + sr) = (4 sq + floor(4 sr / d)) d + 4 sr mod d (rowQuotients' lanes). */
    int64_t fourStepQuotient, fourStepRemainder;
    SteppedQuotient(int64_t n, int64_t step, int64_t divisor)
        : quotient(floorDivide(n, divisor)), remainder(n - quotient * divisor),
          stepQuotient(floorDivide(step, divisor)), stepRemainder(step - stepQuotient * divisor), d(divisor),
          fourStepQuotient(4 * stepQuotient + (4 * stepRemainder) / divisor),
          fourStepRemainder((4 * stepRemainder) % divisor)
    {
    }
    /* Another numerator's quotient, stepped by this one's step: what the constructor would give
     * for that numerator, without its divisions. */
    SteppedQuotient from(const SteppedQuotient &start) const
    {
        SteppedQuotient q = *this;
        q.quotient = start.quotient;
        q.remainder = start.remainder;
        return q;
    }
    static int64_t floorDivide(int64_t n, int64_t d) { return n >= 0 ? n / d : -((-n + d - 1) / d); }
    int64_t truncated() const { return quotient + int64_t(quotient < 0 && remainder != 0); }
    /* Branch-free: the carry is as likely as not from pixel to pixel. */
    void step()
    {
        remainder += stepRemainder;
        const int64_t carry = remainder >= d;
        quotient += stepQuotient + carry;
        remainder -= carry * d;
    }
};

}  // namespace

/* ---- normalised crops and the way back ---- */

int cropSizeOf(int type)
{
    switch (type) {
    case kStageCoarse: return 96;
    case kStageLevel2: return 128;
    case kStageLevel3: return 192;
    case kStageLevel4: return 320;
    default: return 0;
    }
}

namespace {

/* The quarter turns of the crop chosen by the face's roll in degrees. */
int quadrantOf(int32_t roll)
{
    if (roll >= 46 && roll <= 135)
        return 1;
    if (roll >= -135 && roll <= -46)
        return -1;
    if (roll > 135 || roll < -135)
        return 2;
    return 0;
}

void turnPoint(int quadrant, int size, int32_t *x, int32_t *y)
{
    const int32_t last = (size - 1) * 1024;
    const int32_t px = *x, py = *y;
    switch (quadrant) {
    case 1: *x = py; *y = last - px; break;
    case -1: *x = last - py; *y = px; break;
    case 2: *x = last - px; *y = last - py; break;
    default: break;
    }
}

void unturnPoint(int quadrant, int size, int32_t *x, int32_t *y)
{
    turnPoint(quadrant == 2 ? 2 : -quadrant, size, x, y);
}

/* The square around the points' bounding box and its scale. */
struct CropSquare {
    int64_t left, top, side;
    int32_t scale;   /* J */
};

CropSquare cropSquare(const int32_t *points, int count, int32_t angle, int type, int size)
{
    int64_t left = INT64_MAX, top = INT64_MAX, right = INT64_MIN, bottom = INT64_MIN;
    for (int i = 0; i < count; ++i) {
        left = std::min<int64_t>(left, points[2 * i] >> 10);
        top = std::min<int64_t>(top, points[2 * i + 1] >> 10);
        right = std::max<int64_t>(right, ceilShift(int64_t(points[2 * i]), 10));
        bottom = std::max<int64_t>(bottom, ceilShift(int64_t(points[2 * i + 1]), 10));
    }
    const int64_t width = right - left + 1, height = bottom - top + 1;
    const int64_t side = std::max(width, height);
    const int32_t degrees = angle >> 7;
    if (width > height) {
        if (degrees >= 136 && degrees <= 314)
            top -= side - height;   /* the bottom stays */
    } else if (degrees >= 46 && degrees <= 224) {
        left -= side - width;       /* the right edge stays */
    }
    int64_t full = side * 2;
    if (type == kStageLevel3)
        full = side + side / 2;
    else if (type == kStageLevel4)
        full = side + side / 4;
    left -= (full - side) / 2;
    top -= (full - side) / 2;
    /* A shrunk square steps through the picture by the shrink's own factor, which has fewer
     * fractional bits than 1/1024: over a 320-pixel crop the two part by up to a picture pixel. */
    int32_t scale = int32_t(full * 1024 / size);
    if (scale > 1024) {
        const int32_t step = shrinkStepQ10(full, size);
        if (step > 0)
            scale = step;
    }
    return {left, top, full, scale};
}

}  // namespace

/* The least-squares similarity mapping `points` onto the reference (1/65536 pixel). */
void fitSimilarity(const int32_t *points, const int32_t *reference, int count, CropTransform *t)
{
    int64_t mx = 0, my = 0, rx = 0, ry = 0;
    for (int i = 0; i < count; ++i) {
        mx += points[2 * i];
        my += points[2 * i + 1];
        rx += reference[2 * i] / 64;
        ry += reference[2 * i + 1] / 64;
    }
    mx /= count;
    my /= count;
    rx /= count;
    ry /= count;
    int64_t dot = 0, cross = 0, norm = 0;
    for (int i = 0; i < count; ++i) {
        const int64_t x = points[2 * i] - mx, y = points[2 * i + 1] - my;
        const int64_t xr = reference[2 * i] / 64 - rx, yr = reference[2 * i + 1] / 64 - ry;
        dot += (x * xr + y * yr) >> 10;
        cross += (x * yr - y * xr) >> 10;
        norm += (x * x + y * y) >> 10;
    }
    norm = std::max<int64_t>(norm, 1);
    t->a = int32_t(dot * 1024 / norm);
    t->b = int32_t(cross * 1024 / norm);
    /* p' = R (p - m) + r, kept as R p + t */
    t->tx = int32_t(rx - ((t->a * mx - t->b * my) >> 10));
    t->ty = int32_t(ry - ((t->b * mx + t->a * my) >> 10));
}

void similarityForward(const CropTransform &t, int32_t *x, int32_t *y)
{
    const int64_t px = *x, py = *y;
    *x = int32_t(((t.a * px - t.b * py) >> 10) + t.tx);
    *y = int32_t(((t.b * px + t.a * py) >> 10) + t.ty);
}

void similarityInverse(const CropTransform &t, int64_t qx, int64_t qy, int64_t *x, int64_t *y)
{
    const int64_t dx = qx - t.tx, dy = qy - t.ty;
    const int64_t det = std::max<int64_t>(1, int64_t(t.a) * t.a + int64_t(t.b) * t.b);
    *x = (int64_t(t.a) * dx + int64_t(t.b) * dy) * 1024 / det;
    *y = (int64_t(t.a) * dy - int64_t(t.b) * dx) * 1024 / det;
}

namespace {

/* The crop through the similarity: each crop pixel samples the square (bilinearly) at the
 * inverse of the similarity, taken back through the quarter turn. The turn maps the pixel grid
 * onto itself, so sampling the unturned square there gives what turning the square first would
 * give. */
/* One crop row; `unturn` maps the similarity's inverse (1/1024 pixel) into the square. */
constexpr int kLargestCrop = 320;

#ifdef __SSE2__
/* The truncated quotients of a crop row's pixels in 32-bit lanes, four pixels at a time, each
 * lane stepping by four pixels' step with its own remainder; kept from one row of a part to the
 * next, the lanes of a row's first four pixels step to the next row's by the row's step, where
 * stepping the row's first pixel four times again would cost more than the few pixels of a
 * tile's row. */
struct RowLanes {
    __m128i quotient, remainder;             /* the row's first four pixels, floor division */
    __m128i fourQuotient, fourRemainder;     /* four pixels' step */
    __m128i rowQuotient, rowRemainder;       /* a row's step */
    __m128i divisor, lastRemainder;
    /* The lanes of q's pixel and the three after it; `row` steps q's numerator a row on. */
    RowLanes(SteppedQuotient q, const SteppedQuotient &row)
    {
        alignas(16) int32_t quotients[4], remainders[4];
        for (int k = 0; k < 4; ++k, q.step()) {
            quotients[k] = int32_t(q.quotient);
            remainders[k] = int32_t(q.remainder);
        }
        quotient = _mm_load_si128(reinterpret_cast<const __m128i *>(quotients));
        remainder = _mm_load_si128(reinterpret_cast<const __m128i *>(remainders));
        fourQuotient = _mm_set1_epi32(int32_t(q.fourStepQuotient));
        fourRemainder = _mm_set1_epi32(int32_t(q.fourStepRemainder));
        rowQuotient = _mm_set1_epi32(int32_t(row.stepQuotient));
        rowRemainder = _mm_set1_epi32(int32_t(row.stepRemainder));
        divisor = _mm_set1_epi32(int32_t(q.d));
        lastRemainder = _mm_set1_epi32(int32_t(q.d - 1));
    }
    /* Whether the lanes hold `rows` rows of `count` pixels from q on, `row` stepping them: every
     * quotient they reach, every step and the divisor within 2^30, so that no sum of the lanes
     * overflows. */
    static bool hold(const SteppedQuotient &q, const SteppedQuotient &row, int count, int rows)
    {
        const int64_t limit = int64_t(1) << 30;
        const int64_t reach = (std::abs(q.stepQuotient) + 1) * (count + 4) + rows * (std::abs(row.stepQuotient) + 1);
        return q.d < limit && std::abs(q.quotient) + reach < limit && std::abs(q.fourStepQuotient) < limit &&
               std::abs(row.stepQuotient) < limit;
    }
    /* A step of (stepQuotient, stepRemainder) in every lane, the remainder carried. */
    static void step(__m128i &q, __m128i &r, __m128i stepQuotient, __m128i stepRemainder, __m128i divisor,
                     __m128i lastRemainder)
    {
        r = _mm_add_epi32(r, stepRemainder);
        const __m128i carry = _mm_cmpgt_epi32(r, lastRemainder);   /* all ones: carried */
        q = _mm_sub_epi32(_mm_add_epi32(q, stepQuotient), carry);
        r = _mm_sub_epi32(r, _mm_and_si128(carry, divisor));
    }
    /* The row's truncated quotients, out[u] for u in [0, count). */
    void row(int count, int32_t *out) const
    {
        const __m128i zero = _mm_setzero_si128();
        __m128i q = quotient, r = remainder;
        int u = 0;
        for (; u + 4 <= count; u += 4) {
            const __m128i up = _mm_andnot_si128(_mm_cmpeq_epi32(r, zero), _mm_cmplt_epi32(q, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + u), _mm_sub_epi32(q, up));
            step(q, r, fourQuotient, fourRemainder, divisor, lastRemainder);
        }
        if (u < count) {
            alignas(16) int32_t left[4];
            const __m128i up = _mm_andnot_si128(_mm_cmpeq_epi32(r, zero), _mm_cmplt_epi32(q, zero));
            _mm_store_si128(reinterpret_cast<__m128i *>(left), _mm_sub_epi32(q, up));
            for (int k = 0; u < count; ++u, ++k)
                out[u] = left[k];
        }
    }
    void nextRow() { step(quotient, remainder, rowQuotient, rowRemainder, divisor, lastRemainder); }
};
#endif

/* The truncated quotients of a crop row, out[u] for u in [0, size), four pixels at a time in
 * 32-bit lanes (RowLanes). false, with nothing written, where some value would not fit the
 * lanes. */
bool rowQuotients(SteppedQuotient q, int size, int32_t *out)
{
#ifdef __SSE2__
    if (RowLanes::hold(q, q, size, 0)) {
        RowLanes(q, q).row(size, out);
        return true;
    }
#endif
    (void)q;
    (void)size;
    (void)out;
    return false;
}

#ifdef __SSE2__
/* Four crop pixels at the square's coordinates x and y (1/1024 pixel) when all four samples lie
 * wholly inside the square (0 <= x, y < (size - 1) * 1024: no neighbour outside); false, with
 * nothing written, otherwise. Bilinear as bilinearQ10Rounded: each row's blend
 * a (1024 - fx) + b fx by 16-bit pair products, then the column's blend split into the rows'
 * upper bits and their low 10 bits, t (1024 - fy) + u fy = 1024 (th (1024 - fy) + uh fy) +
 * (tl (1024 - fy) + ul fy), so that every product again fits 16 by 16 bits and every sum 32. */
inline bool bilinearFour(const uint8_t *square, int size, __m128i x, __m128i y, uint8_t *out)
{
    const __m128i zero = _mm_setzero_si128(), limit = _mm_set1_epi32((size - 1) * 1024);
    const __m128i under = _mm_and_si128(_mm_cmplt_epi32(x, limit), _mm_cmplt_epi32(y, limit));
    const __m128i inside = _mm_andnot_si128(_mm_or_si128(_mm_cmplt_epi32(x, zero), _mm_cmplt_epi32(y, zero)), under);
    if (_mm_movemask_epi8(inside) != 0xffff)
        return false;
    /* Offsets y0 * size + x0 by one pair product per lane. */
    const __m128i whole = _mm_or_si128(_mm_srai_epi32(y, 10), _mm_slli_epi32(_mm_srai_epi32(x, 10), 16));
    alignas(16) int32_t offsets[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(offsets), _mm_madd_epi16(whole, _mm_set1_epi32(size | (1 << 16))));
    uint64_t upper = 0, lower = 0;
    for (int k = 0; k < 4; ++k) {
        const uint8_t *p = square + offsets[k];
        uint16_t pair, pairBelow;
        std::memcpy(&pair, p, 2);
        std::memcpy(&pairBelow, p + size, 2);
        upper |= uint64_t(pair) << (16 * k);
        lower |= uint64_t(pairBelow) << (16 * k);
    }
    const __m128i fraction = _mm_set1_epi32(1023), one = _mm_set1_epi32(1024);
    const __m128i fx = _mm_and_si128(x, fraction), fy = _mm_and_si128(y, fraction);
    /* (1024 - f) in the low 16 bits of each lane, f in the high ones */
    const __m128i wx = _mm_or_si128(_mm_slli_epi32(fx, 16), _mm_sub_epi32(one, fx));
    const __m128i wy = _mm_or_si128(_mm_slli_epi32(fy, 16), _mm_sub_epi32(one, fy));
    const __m128i top = _mm_madd_epi16(_mm_unpacklo_epi8(_mm_cvtsi64_si128(int64_t(upper)), zero), wx);
    const __m128i bottom = _mm_madd_epi16(_mm_unpacklo_epi8(_mm_cvtsi64_si128(int64_t(lower)), zero), wx);
    const __m128i high = _mm_or_si128(_mm_srli_epi32(top, 10), _mm_slli_epi32(_mm_srli_epi32(bottom, 10), 16));
    const __m128i low = _mm_or_si128(_mm_and_si128(top, fraction), _mm_slli_epi32(_mm_and_si128(bottom, fraction), 16));
    const __m128i sum = _mm_add_epi32(_mm_slli_epi32(_mm_madd_epi16(high, wy), 10), _mm_madd_epi16(low, wy));
    const __m128i value = _mm_srli_epi32(_mm_add_epi32(sum, _mm_set1_epi32(1 << 19)), 20);
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(value, zero), zero);
    const uint32_t four = uint32_t(_mm_cvtsi128_si32(bytes));
    std::memcpy(out, &four, 4);
    return true;
}
#endif

/* `count` crop pixels of one row from the size x size square at the similarity's truncated
 * quotients xs and ys (30 bits each), through the turn; xs and ys are overwritten. */
template <typename Unturn>
inline void sampleRow(const uint8_t *square, int size, int count, int32_t *xs, int32_t *ys, uint8_t *out,
                      Unturn unturn)
{
    /* The quotients fit 30 bits, so do the square's coordinates through the turn. */
    for (int u = 0; u < count; ++u) {
        int64_t x, y;
        unturn(xs[u], ys[u], &x, &y);
        xs[u] = int32_t(x);
        ys[u] = int32_t(y);
    }
    int u = 0;
#ifdef __SSE2__
    for (; u + 4 <= count; u += 4)
        if (!bilinearFour(square, size, _mm_load_si128(reinterpret_cast<const __m128i *>(xs + u)),
                          _mm_load_si128(reinterpret_cast<const __m128i *>(ys + u)), out + u))
            for (int k = 0; k < 4; ++k)
                out[u + k] = bilinearAt(square, size, xs[u + k], ys[u + k]);
#endif
    for (; u < count; ++u)
        out[u] = bilinearAt(square, size, xs[u], ys[u]);
}

/* `count` crop pixels of one row from the size x size square. */
template <typename Unturn>
inline void resampleRow(const uint8_t *square, int size, int count, SteppedQuotient qx, SteppedQuotient qy,
                        uint8_t *out, Unturn unturn)
{
    alignas(16) int32_t xs[kLargestCrop], ys[kLargestCrop];
    if (count <= kLargestCrop && rowQuotients(qx, count, xs) && rowQuotients(qy, count, ys)) {
        sampleRow(square, size, count, xs, ys, out, unturn);
        return;
    }
    for (int u = 0; u < count; ++u, qx.step(), qy.step()) {
        int64_t x, y;
        unturn(qx.truncated(), qy.truncated(), &x, &y);
        out[u] = bilinearAt(square, size, x, y);
    }
}

/* Calls with(unturn) with the map of the quarter turn from the similarity's inverse into the
 * square (last: the square's last pixel, 1/1024). */
template <typename With>
inline void withUnturn(int quadrant, int64_t last, With with)
{
    switch (quadrant) {
    case 1: with([last](int64_t x, int64_t y, int64_t *sx, int64_t *sy) { *sx = last - y; *sy = x; }); break;
    case -1: with([last](int64_t x, int64_t y, int64_t *sx, int64_t *sy) { *sx = y; *sy = last - x; }); break;
    case 2: with([last](int64_t x, int64_t y, int64_t *sx, int64_t *sy) { *sx = last - x; *sy = last - y; }); break;
    default: with([](int64_t x, int64_t y, int64_t *sx, int64_t *sy) { *sx = x; *sy = y; }); break;
    }
}

/* The crop's pixels [u0, u1) x [v0, v1) (inside the crop): each row's quotients start at u0,
 * where stepping from 0 would have brought them, so any part comes out as the whole crop has it.
 * The row starts step down the rows as the pixels step along a row: a part of a few pixels' rows
 * would otherwise spend most of its time dividing. */
void resampleThroughSimilarity(const uint8_t *square, int size, const CropTransform &t, uint8_t *crop, int u0,
                               int v0, int u1, int v1)
{
    const int64_t det = std::max<int64_t>(1, int64_t(t.a) * t.a + int64_t(t.b) * t.b);
    const int64_t a = t.a, b = t.b, last = int64_t(size - 1) * 1024;
    const int count = u1 - u0;
    /* The inverse's numerators at (u0, v0), their steps per crop row, and per crop pixel. */
    const int64_t dy0 = int64_t(v0) * 1024 - t.ty;
    SteppedQuotient rowX((b * dy0 - a * t.tx) * 1024 + u0 * a * 1024 * 1024, b * 1024 * 1024, det);
    SteppedQuotient rowY((a * dy0 + b * t.tx) * 1024 - u0 * b * 1024 * 1024, a * 1024 * 1024, det);
    const SteppedQuotient pixelX(0, a * 1024 * 1024, det), pixelY(0, -b * 1024 * 1024, det);
#ifdef __SSE2__
    /* The part's rows from lanes stepped down the rows, where they hold. */
    const SteppedQuotient firstX = pixelX.from(rowX), firstY = pixelY.from(rowY);
    if (count <= kLargestCrop && RowLanes::hold(firstX, rowX, count, v1 - v0) &&
        RowLanes::hold(firstY, rowY, count, v1 - v0)) {
        RowLanes lanesX(firstX, rowX), lanesY(firstY, rowY);
        withUnturn(t.quadrant, last, [&](auto unturn) {
            alignas(16) int32_t xs[kLargestCrop], ys[kLargestCrop];
            for (int v = v0; v < v1; ++v, lanesX.nextRow(), lanesY.nextRow()) {
                lanesX.row(count, xs);
                lanesY.row(count, ys);
                sampleRow(square, size, count, xs, ys, crop + int64_t(v) * size + u0, unturn);
            }
        });
        return;
    }
#endif
    withUnturn(t.quadrant, last, [&](auto unturn) {
        for (int v = v0; v < v1; ++v, rowX.step(), rowY.step())
            resampleRow(square, size, count, pixelX.from(rowX), pixelY.from(rowY), crop + int64_t(v) * size + u0,
                        unturn);
    });
}

/* Where crop pixel (u, v) samples the square, through the turn (1/1024 square pixel), as
 * resampleThroughSimilarity maps it. */
void squarePointOf(const CropTransform &t, int size, int64_t u, int64_t v, int64_t *x, int64_t *y)
{
    const int64_t det = std::max<int64_t>(1, int64_t(t.a) * t.a + int64_t(t.b) * t.b);
    const int64_t a = t.a, b = t.b, last = int64_t(size - 1) * 1024, dy = v * 1024 - t.ty;
    /* truncated toward zero, as SteppedQuotient::truncated is */
    const int64_t cx = ((b * dy - a * t.tx) * 1024 + u * a * 1024 * 1024) / det;
    const int64_t cy = ((a * dy + b * t.tx) * 1024 - u * b * 1024 * 1024) / det;
    switch (t.quadrant) {
    case 1: *x = last - cy; *y = cx; break;
    case -1: *x = cy; *y = last - cx; break;
    case 2: *x = last - cx; *y = last - cy; break;
    default: *x = cx; *y = cy; break;
    }
}

}  // namespace

namespace {

/* The crop square, the transform and the crop points of a normalised crop. 0 or -6. */
int cropGeometry(const LandmarkTrack *track, bool sourced, int size, int32_t *cropPoints, CropTransform *transform,
                 const int32_t *referenceShape, int type, CropSquare *square)
{
    if (cropSizeOf(type) == 0)
        return kResultUnsupported;
    const LandmarkWork &work = *track->work;
    const int count = type == kStageLevel2 ? kTrackingPoints : kLandmarkPoints;
    *square = cropSquare(work.image, count, work.pose.angle, type, size);
    const int32_t scale = square->scale;
    if (scale < 1024 && (type != kStageLevel2 || !sourced))
        return kResultUnsupported;
    *transform = {};
    /* Shrinking averages each crop pixel over `scale` picture pixels starting at the square's
     * edge, so crop pixel 0 shows the middle of the first footprint: half a footprint less half a
     * picture pixel past the square's first pixel. Enlarging samples the first pixel itself. */
    const int32_t firstMiddle = scale > 1024 ? (scale - 1024) / 2 : 0;
    transform->originX = int32_t(square->left * 1024 + firstMiddle);
    transform->originY = int32_t(square->top * 1024 + firstMiddle);
    transform->scale = scale;
    transform->quadrant = quadrantOf(track->face.roll);
    for (int i = 0; i < kLandmarkPoints; ++i) {
        int32_t x = int32_t((int64_t(work.image[2 * i]) - transform->originX) * 1024 / scale);
        int32_t y = int32_t((int64_t(work.image[2 * i + 1]) - transform->originY) * 1024 / scale);
        turnPoint(transform->quadrant, size, &x, &y);
        cropPoints[2 * i] = x;
        cropPoints[2 * i + 1] = y;
    }
    fitSimilarity(cropPoints, referenceShape, count, transform);
    for (int i = 0; i < kLandmarkPoints; ++i)
        similarityForward(*transform, &cropPoints[2 * i], &cropPoints[2 * i + 1]);
    return kResultOk;
}

/* The square shrunk (or enlarged) to size x size pixels, or its pixels [u0, u1) x [v0, v1) only
 * where it is shrunk; out has rows size apart. 0, -6 or -3. */
int squarePixels(CropSource *source, const CropSquare &square, int size, int u0, int v0, int u1, int v1,
                 uint8_t *out)
{
    if (square.scale > 1024) {
        const int result = shrinkSquarePart(source, int32_t(square.left), int32_t(square.top), int32_t(square.side),
                                            size, u0, v0, u1, v1, out + int64_t(v0) * size + u0, size);
        return result == kResultBadLayer ? kResultUnsupported : result;
    }
    /* 1:1 copies rows; a smaller square is enlarged bilinearly (type 2 only). */
    enlargeSquare(source->picture, square.left, square.top, square.scale, out, size);
    return kResultOk;
}

}  // namespace

int normalisedCrop(const LandmarkTrack *track, CropSource *source, int size, uint8_t *crop,
                   int32_t *cropPoints, CropTransform *transform, const int32_t *referenceShape,
                   int type)
{
    CropSquare square;
    const int geometry = cropGeometry(track, source != nullptr, size, cropPoints, transform, referenceShape, type, &square);
    if (geometry != kResultOk || !source)
        return geometry;
    auto *shrunk = static_cast<uint8_t *>(allocatorAlloc(track->allocator, uint32_t(size) * uint32_t(size)));
    if (!shrunk)
        return kResultNoMemory;
    const int result = squarePixels(source, square, size, 0, 0, size, size, shrunk);
    if (result == kResultOk)
        resampleThroughSimilarity(shrunk, size, *transform, crop, 0, 0, size, size);
    allocatorFree(track->allocator, shrunk);
    return result;
}

void cropPointOf(const CropTransform &transform, int size, int32_t *x, int32_t *y)
{
    int32_t cx = int32_t((int64_t(*x) - transform.originX) * 1024 / transform.scale);
    int32_t cy = int32_t((int64_t(*y) - transform.originY) * 1024 / transform.scale);
    turnPoint(transform.quadrant, size, &cx, &cy);
    similarityForward(transform, &cx, &cy);
    *x = cx;
    *y = cy;
}

void cropBackMap(LandmarkTrack *track, const int32_t *cropPoints, const CropTransform &transform,
                 int size)
{
    for (int i = 0; i < kLandmarkPoints; ++i) {
        int64_t x, y;
        similarityInverse(transform, cropPoints[2 * i], cropPoints[2 * i + 1], &x, &y);
        int32_t px = int32_t(x), py = int32_t(y);
        unturnPoint(transform.quadrant, size, &px, &py);
        track->work->image[2 * i] = int32_t(int64_t(px) * transform.scale / 1024 + transform.originX);
        track->work->image[2 * i + 1] = int32_t(int64_t(py) * transform.scale / 1024 + transform.originY);
    }
}

/* ---- crops made where they are read ---- */

namespace {

int tilesOf(int size, int tile)
{
    return (size + tile - 1) / tile;
}

/* Makes the tiles (of side `tile`) meeting [x0, x1) x [y0, y1) that are not made yet, each run
 * of them along a tile row by one call of `run(u0, v0, u1, v1)` on its pixels. */
template <typename Run>
int makeTiles(uint8_t *made, int size, int tile, int32_t x0, int32_t y0, int32_t x1, int32_t y1, Run run)
{
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, size);
    y1 = std::min(y1, size);
    if (x0 >= x1 || y0 >= y1)
        return kResultOk;
    const int tiles = tilesOf(size, tile), t = tile;
    for (int ty = y0 / t; ty <= (y1 - 1) / t; ++ty) {
        uint8_t *row = made + ty * tiles;
        for (int tx = x0 / t, last = (x1 - 1) / t; tx <= last;) {
            if (row[tx]) {
                ++tx;
                continue;
            }
            const int first = tx;
            while (tx <= last && !row[tx])
                ++tx;
            const int result = run(first * t, ty * t, std::min(tx * t, size), std::min((ty + 1) * t, size));
            if (result != kResultOk)
                return result;
            std::fill(row + first, row + tx, uint8_t(1));
        }
    }
    return kResultOk;
}

}  // namespace

int beginPartialCrop(const LandmarkTrack *track, CropSource *source, int size, uint8_t *crop,
                     int32_t *cropPoints, CropTransform *transform, const int32_t *referenceShape, int type,
                     PartialCrop *partial)
{
    *partial = {};
    CropSquare square;
    const int geometry = cropGeometry(track, true, size, cropPoints, transform, referenceShape, type, &square);
    if (geometry != kResultOk)
        return geometry;
    /* A ratio the resamplers refuse is refused now, as the whole crop would be. */
    if (square.scale > 1024) {
        const int refused = squarePixels(source, square, size, 0, 0, 0, 0, nullptr);
        if (refused != kResultOk)
            return refused;
    }
    const int squareTiles = tilesOf(size, kPartialSquareTile), cropTiles = tilesOf(size, kPartialCropTile);
    const int flags = squareTiles * squareTiles + cropTiles * cropTiles;
    uint8_t *block = keptBlock(source, kPartialSquareBlock, uint32_t(size * size + flags));
    if (!block)
        return kResultNoMemory;
    *partial = {source, track->allocator, *transform, square.left, square.top, square.side, square.scale, size, crop,
                block, block + size * size, block + size * size + squareTiles * squareTiles, {}};
    std::memset(partial->squareMade, 0, size_t(flags));
    if (square.scale <= 1024) {
        /* An enlarged square is made whole. */
        squarePixels(source, square, size, 0, 0, size, size, partial->square);
        std::memset(partial->squareMade, 1, size_t(squareTiles) * squareTiles);
        return kResultOk;
    }
    const int shrink = beginSquareShrink(source, int32_t(square.left), int32_t(square.top), int32_t(square.side), size,
                                         &partial->shrink);
    if (shrink != kResultOk) {
        endPartialCrop(partial);
        return shrink;
    }
    return kResultOk;
}

int makePartialCrop(PartialCrop *partial, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    PartialCrop &p = *partial;
    const int size = p.size;
    return makeTiles(p.cropMade, size, kPartialCropTile, x0, y0, x1, y1, [&](int u0, int v0, int u1, int v1) -> int {
        /* The square's pixels the run samples: the mapping is affine and its truncation
         * monotone, so its corners bound them; each sample reads a pixel and the next ones. */
        int64_t left = INT64_MAX, top = INT64_MAX, right = INT64_MIN, bottom = INT64_MIN;
        for (const int u : {u0, u1 - 1})
            for (const int v : {v0, v1 - 1}) {
                int64_t x, y;
                squarePointOf(p.transform, size, u, v, &x, &y);
                left = std::min(left, x >> 10);
                top = std::min(top, y >> 10);
                right = std::max(right, (x >> 10) + 2);
                bottom = std::max(bottom, (y >> 10) + 2);
            }
        const auto clamp = [size](int64_t value) { return int32_t(std::clamp<int64_t>(value, 0, size)); };
        const int made = makeTiles(p.squareMade, size, kPartialSquareTile, clamp(left), clamp(top), clamp(right), clamp(bottom),
                                   [&](int s0, int t0, int s1, int t1) -> int {
                                       const int result = shrinkPart(&p.shrink, s0, t0, s1, t1,
                                                                     p.square + int64_t(t0) * size + s0, size);
                                       return result == kResultBadLayer ? kResultUnsupported : result;
                                   });
        if (made != kResultOk)
            return made;
        resampleThroughSimilarity(p.square, size, p.transform, p.crop, u0, v0, u1, v1);
        return kResultOk;
    });
}

void endPartialCrop(PartialCrop *partial)
{
    endSquareShrink(&partial->shrink);
    *partial = {};
}

/* ---- stage drivers ---- */

namespace {

/* Calls body(size, crop, points) with a zeroed crop of the stage type's size and a point buffer:
 * the source's kept block, or without a source two blocks freed after. -3 when they cannot be
 * allocated, -6 for a type with no crop size. */
template <class Body>
int withStageBuffers(LandmarkTrack *track, CropSource *source, int type, Body &&body)
{
    const int size = cropSizeOf(type);
    if (size == 0)
        return kResultUnsupported;
    /* size x size is a multiple of 4: the points follow the crop in the kept block */
    const uint32_t cropBytes = uint32_t(size * size), pointBytes = 2 * kLandmarkPoints * sizeof(int32_t);
    if (source) {
        uint8_t *block = keptBlock(source, kStageBuffersBlock, cropBytes + pointBytes);
        if (!block)
            return kResultNoMemory;
        std::memset(block, 0, cropBytes);
        return body(size, block, reinterpret_cast<int32_t *>(block + cropBytes));
    }
    EngineAllocator *allocator = track->allocator;
    auto *crop = static_cast<uint8_t *>(allocatorAlloc(allocator, cropBytes));
    auto *points = static_cast<int32_t *>(allocatorAlloc(allocator, pointBytes));
    int result = kResultNoMemory;
    if (crop && points) {
        std::memset(crop, 0, cropBytes);
        result = body(size, crop, points);
    }
    allocatorFree(allocator, points);
    allocatorFree(allocator, crop);
    return result;
}

}  // namespace

int runStageDriver(LandmarkTrack *track, CropSource *source, int type, const void *part,
                   const int32_t *referenceShape, CropStage stage, int pass)
{
    return withStageBuffers(track, source, type, [&](int size, uint8_t *crop, int32_t *points) {
        CropTransform transform;
        const int result = normalisedCrop(track, source, size, crop, points, &transform, referenceShape, type);
        if (result == kResultOk) {
            stage(track, part, crop, points, pass);
            cropBackMap(track, points, transform, size);
        }
        return result;
    });
}

int runMadeStageDriver(LandmarkTrack *track, CropSource *source, int type, const void *part,
                       const int32_t *referenceShape, MadeCropStage stage, int pass)
{
    /* Pixels the stage never asks for stay 0. */
    return withStageBuffers(track, source, type, [&](int size, uint8_t *crop, int32_t *points) {
        CropTransform transform;
        PartialCrop partial;
        int result = beginPartialCrop(track, source, size, crop, points, &transform, referenceShape, type, &partial);
        if (result == kResultOk) {
            const CropMaker maker{&partial, [](void *context, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
                                      return makePartialCrop(static_cast<PartialCrop *>(context), x0, y0, x1, y1);
                                  }};
            /* A part that cannot be made fails the stage as the whole crop would have failed. */
            result = stage(track, part, crop, points, pass, maker);
            if (result == kResultOk)
                cropBackMap(track, points, transform, size);
            endPartialCrop(&partial);
        }
        return result;
    });
}

/* ---- eye anchoring and the jitter filter ---- */

namespace {

void anchorEyesAt(LandmarkTrack *track, const LandmarkFace &face)
{
    LandmarkWork &work = *track->work;
    int32_t e1x, e1y, e2x, e2y;
    fittedCentre(&work, kFirstEyeRange, &e1x, &e1y);
    fittedCentre(&work, kSecondEyeRange, &e2x, &e2y);
    auto shift = [&](PointRange range, int32_t givenX, int32_t givenY, int32_t cx, int32_t cy) {
        for (int i = range.first; i < range.first + range.count; ++i) {
            if (givenX != 0)
                work.image[2 * i] += (givenX - cx) * 1024;
            if (givenY != 0)
                work.image[2 * i + 1] += (givenY - cy) * 1024;
        }
    };
    /* each eye moves with its brow */
    shift(kFirstBrowRange, face.eye1X, face.eye1Y, e1x, e1y);
    shift(kFirstEyeRange, face.eye1X, face.eye1Y, e1x, e1y);
    shift(kSecondBrowRange, face.eye2X, face.eye2Y, e2x, e2y);
    shift(kSecondEyeRange, face.eye2X, face.eye2Y, e2x, e2y);
}

void anchorEyes(LandmarkTrack *track) { anchorEyesAt(track, track->face); }

/* Eyes behind dark lenses: the fit cannot see them, and on made faces behind sunglasses it drew
 * them outward by 0.08 of the eye distance on average, where the detector places them from the
 * lenses themselves. About each given eye the picture is read on a grid of kLensSamples x
 * kLensSamples points, kLensAlong64 / 64 of the eye vector each way along it and from kLensDown64[0]
 * to kLensDown64[1] / 64 of it across, down to the cheekbone, which a lens covers; the band of the
 * nose and cheeks below the eyes (kBandAlong64 either side of their midpoint, kBandDown64 below
 * it) is the reference. A point is dark under 3/8 of the band's mean, a little darker than the
 * detector's lenses need to be: deep-set eyes in shadow, under eyes placed on their brows, came
 * near 2/5 (a photograph of eyes.txt, mirrored). Eyes with at least kDarkShareQ10 of their points
 * dark lie behind lenses. An open eye shows its white and the lids' skin about the iris, and an
 * eye socket in shadow ends above the lit cheekbone. */
constexpr int32_t kLensSamples = 7;
constexpr int32_t kLensAlong64 = 9;                    /* 0.14 of the eye distance */
constexpr int32_t kLensDown64[2] = {-9, 16};           /* 0.14 above .. 0.25 below */
constexpr int32_t kBandAlong64 = 16;                   /* 0.25 */
constexpr int32_t kBandDown64[2] = {42, 58};           /* 0.66 .. 0.9 */
constexpr int32_t kBandSamples = 5;
constexpr int32_t kLensDarkNum = 3, kLensDarkDen = 8;
constexpr int32_t kDarkShareQ10 = 768;                 /* three quarters */

/* The luma at eye + (dx * along - dy * down, dy * along + dx * down) / 64; -1 off the plane. */
int32_t lumaAt(const GreyPlane &plane, int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t along, int32_t down)
{
    const int32_t px = x + int32_t(roundedDivide(int64_t(dx) * along - int64_t(dy) * down, 64));
    const int32_t py = y + int32_t(roundedDivide(int64_t(dy) * along + int64_t(dx) * down, 64));
    if (!plane.pixels || px < 0 || py < 0 || px >= plane.width || py >= plane.height)
        return -1;
    return plane.pixels[size_t(py) * size_t(plane.stride) + size_t(px)];
}

}  // namespace

bool cheekBandOf(const GreyPlane &plane, const LandmarkFace &face, CheekBand *cheeks)
{
    if (!eyesGiven(face))
        return false;
    const int32_t dx = face.eye2X - face.eye1X, dy = face.eye2Y - face.eye1Y;
    const int32_t midX = face.eye1X + dx / 2, midY = face.eye1Y + dy / 2;
    cheeks->sum = 0, cheeks->count = 0;
    for (int32_t j = 0; j < kBandSamples; ++j)
        for (int32_t i = 0; i < kBandSamples; ++i) {
            const int32_t along = -kBandAlong64 + 2 * kBandAlong64 * i / (kBandSamples - 1);
            const int32_t down = kBandDown64[0] + (kBandDown64[1] - kBandDown64[0]) * j / (kBandSamples - 1);
            const int32_t v = lumaAt(plane, midX, midY, dx, dy, along, down);
            if (v >= 0)
                cheeks->sum += v, ++cheeks->count;
        }
    return 2 * cheeks->count >= kBandSamples * kBandSamples && cheeks->sum != 0;
}

bool eyesBehindDarkLenses(const GreyPlane &plane, const LandmarkFace &face, const CheekBand &cheeks)
{
    if (!eyesGiven(face) || cheeks.count <= 0)
        return false;
    const int32_t dx = face.eye2X - face.eye1X, dy = face.eye2Y - face.eye1Y;
    const int64_t band = cheeks.sum;
    const int32_t bandCount = cheeks.count;
    const int32_t eyes[2][2] = {{face.eye1X, face.eye1Y}, {face.eye2X, face.eye2Y}};
    for (const auto &eye : eyes) {
        int32_t dark = 0;
        for (int32_t j = 0; j < kLensSamples; ++j)
            for (int32_t i = 0; i < kLensSamples; ++i) {
                const int32_t along = -kLensAlong64 + 2 * kLensAlong64 * i / (kLensSamples - 1);
                const int32_t down = kLensDown64[0] + (kLensDown64[1] - kLensDown64[0]) * j / (kLensSamples - 1);
                const int32_t v = lumaAt(plane, eye[0], eye[1], dx, dy, along, down);
                dark += v >= 0 && int64_t(v) * kLensDarkDen * bandCount < kLensDarkNum * band;
            }
        if (int64_t(dark) * 1024 < int64_t(kDarkShareQ10) * kLensSamples * kLensSamples)
            return false;
    }
    return true;
}

namespace {

/* Eyes placed at their lenses. The given eyes of a face behind dark lenses come from the
 * detector's coarse grid over the whole box, whose dark centres the frames, the temples and the
 * highlights pull about; on made faces behind sunglasses they lay 0.064 of the eye distance off.
 * Each lens is read again about its given eye on a finer grid in the eye frame, every kLensStep
 * 64ths of the eye vector, from kLensInward inward (short of the other lens) to kLensOutward
 * outward and from kLensUp above to kLensDown below; a cell is dark as the detector's lenses are,
 * under 2/5 of the cheeks' band. The lens is the dark cells 4-connected to the dark cell nearest
 * the given eye (within kLensSeedCells cells). Its centre along the eye line is the median of
 * its rows' midpoints, and down it the median of the midpoints of its columns within 1/4 of its
 * widest row of that centre: highlights leave holes that a centroid would follow, and the
 * bridge, a temple or a brow joined to the lens widens only a few rows or columns. Rows and
 * columns that reach the grid's edge have run into hair or a dark background and are left out.
 * The eye lies kEyeInwardQ4 inward of the lens centre and kEyeUpQ4 above it (Q4 of 64ths): on
 * made faces behind sunglasses a lens sits 0.05 of the eye distance outward of its eye and 0.01
 * below it, and a dark rim or temple draws the measured centre a little further out and down. */
constexpr int32_t kLensStep = 2;
constexpr int32_t kLensInward = 30, kLensOutward = 40, kLensUp = 40, kLensDown = 44;
constexpr int32_t kLensColumns = (kLensInward + kLensOutward) / kLensStep + 1;
constexpr int32_t kLensRows = (kLensUp + kLensDown) / kLensStep + 1;
constexpr int32_t kLensSeedCells = 6;
constexpr int32_t kLensCoreQ5 = 8; /* columns within 8/32 of the widest row of the centre */
constexpr int32_t kEyeInwardQ4 = 64, kEyeUpQ4 = 24;
constexpr int32_t kLensDarkQ = 1280;      /* darkness bounds in 1280ths of the cheeks' mean */
constexpr int32_t kLensDarkOfCheeksQ = 512; /* 2/5 */

/* A paler lens: one whose level (the median luma of the grid eyesBehindDarkLenses reads about its
 * given eye) lies under kPaleLevelQ of the cheeks, some of it not under 2/5 of them (a lens of
 * tone 30 and over on a darker face, or brightened). When its lens cannot be measured at 2/5, a
 * cell is dark under kPaleShareQ of the way from the lens's level to the cheeks, at most
 * kPaleLevelQ of them. A lens so measured that is taller than kPaleRows cells (1.06 of the eye
 * distance; a sunglass lens is at most 0.99 tall) or whose rows reach the grid's side for more
 * than a quarter of them has run into hair or a dark background and places no eye: without these
 * checks, on made faces behind sunglasses, the eyes so placed came 0.2 to 0.3 of the eye distance
 * off as often as they came nearer. */
constexpr int32_t kPaleLevelQ = 768;        /* 3/5 */
constexpr int32_t kPaleShareQ = 640;        /* halfway */
constexpr int32_t kPaleRows = 34;

/* The grid of one lens about its given eye: cells read as they are first reached. */
struct LensGrid {
    const GreyPlane *plane;
    int32_t x, y;         /* the given eye, pixels */
    int32_t dx, dy;       /* the eye vector, pixels */
    int32_t outward;      /* -1 for the first eye (outward is against the eye vector), 1 for the second */
    int64_t band;         /* the cheeks' summed luma */
    int32_t bandCount;    /* and their number of points */
    int32_t darkQ;        /* a cell is dark under darkQ / kLensDarkQ of the cheeks' mean */
    uint8_t cell[kLensRows][kLensColumns]; /* 0 unread, 1 light, 2 dark, 3 dark and in the lens */
};

bool lensCellDark(LensGrid *g, int32_t row, int32_t column)
{
    uint8_t &cell = g->cell[row][column];
    if (cell == 0) {
        const int32_t out = -kLensInward + kLensStep * column, down = -kLensUp + kLensStep * row;
        const int32_t v = lumaAt(*g->plane, g->x, g->y, g->dx, g->dy, g->outward * out, down);
        cell = v >= 0 && int64_t(v) * kLensDarkQ * g->bandCount < int64_t(g->darkQ) * g->band ? 2 : 1;
    }
    return cell >= 2;
}

/* The median of the first n values (n > 0), reordering them. */
int32_t medianOf(int32_t *values, int32_t n)
{
    std::nth_element(values, values + n / 2, values + n);
    return values[n / 2];
}

/* The extent of a measured lens, in grid cells. */
struct LensExtent {
    int32_t cells;    /* its cells */
    int32_t rows;     /* its rows */
    int32_t edgeRows; /* of them, the ones reaching the grid's side */
    int32_t height;   /* from its top row to its bottom one */
};

/* Measures the lens about g's given eye: its eye in Q4 of 64ths of the eye vector, outward and
 * down of the given one, and the lens's extent. False when no dark cell lies near the given eye
 * or every row or column of the lens reaches the grid's edge. */
bool measureLens(LensGrid *g, int32_t *outQ4, int32_t *downQ4, LensExtent *extent)
{
    const int32_t row0 = kLensUp / kLensStep, column0 = kLensInward / kLensStep;
    int32_t seedRow = -1, seedColumn = -1, nearest = INT32_MAX;
    for (int32_t r = row0 - kLensSeedCells; r <= row0 + kLensSeedCells; ++r)
        for (int32_t c = column0 - kLensSeedCells; c <= column0 + kLensSeedCells; ++c) {
            const int32_t d2 = (r - row0) * (r - row0) + (c - column0) * (c - column0);
            if (d2 < nearest && lensCellDark(g, r, c))
                nearest = d2, seedRow = r, seedColumn = c;
        }
    if (seedRow < 0)
        return false;
    int32_t rowFirst[kLensRows], rowLast[kLensRows], columnFirst[kLensColumns], columnLast[kLensColumns];
    std::fill(rowFirst, rowFirst + kLensRows, kLensColumns), std::fill(rowLast, rowLast + kLensRows, -1);
    std::fill(columnFirst, columnFirst + kLensColumns, kLensRows), std::fill(columnLast, columnLast + kLensColumns, -1);
    int16_t stack[kLensRows * kLensColumns];
    int32_t top = 0;
    g->cell[seedRow][seedColumn] = 3;
    stack[top++] = int16_t(seedRow * kLensColumns + seedColumn);
    int32_t cells = 0;
    while (top > 0) {
        const int32_t k = stack[--top], r = k / kLensColumns, c = k % kLensColumns;
        ++cells;
        rowFirst[r] = std::min(rowFirst[r], c), rowLast[r] = std::max(rowLast[r], c);
        columnFirst[c] = std::min(columnFirst[c], r), columnLast[c] = std::max(columnLast[c], r);
        const int32_t nr[4] = {r - 1, r + 1, r, r}, nc[4] = {c, c, c - 1, c + 1};
        for (int n = 0; n < 4; ++n)
            if (nr[n] >= 0 && nc[n] >= 0 && nr[n] < kLensRows && nc[n] < kLensColumns &&
                lensCellDark(g, nr[n], nc[n]) && g->cell[nr[n]][nc[n]] == 2) {
                g->cell[nr[n]][nc[n]] = 3;
                stack[top++] = int16_t(nr[n] * kLensColumns + nc[n]);
            }
    }
    /* twice the centre's column and row */
    int32_t mids[kLensRows > kLensColumns ? kLensRows : kLensColumns], n = 0, widest = 0;
    *extent = LensExtent{cells, 0, 0, 0};
    int32_t topRow = kLensRows;
    for (int32_t r = 0; r < kLensRows; ++r) {
        if (rowLast[r] < rowFirst[r])
            continue;
        ++extent->rows;
        topRow = std::min(topRow, r);
        extent->height = r - topRow + 1;
        if (rowFirst[r] > 0 && rowLast[r] < kLensColumns - 1) {
            mids[n++] = rowFirst[r] + rowLast[r];
            widest = std::max(widest, rowLast[r] - rowFirst[r]);
        } else {
            ++extent->edgeRows;
        }
    }
    if (n == 0)
        return false;
    const int32_t column2 = medianOf(mids, n);
    const int32_t core = std::max(1, widest * kLensCoreQ5 / 32);
    n = 0;
    for (int32_t c = 0; c < kLensColumns; ++c)
        if (columnLast[c] >= columnFirst[c] && std::abs(2 * c - column2) <= 2 * core && columnFirst[c] > 0 &&
            columnLast[c] < kLensRows - 1)
            mids[n++] = columnFirst[c] + columnLast[c];
    if (n == 0)
        return false;
    const int32_t row2 = medianOf(mids, n);
    *outQ4 = (kLensStep * column2 - 2 * kLensInward) * 8 - kEyeInwardQ4;
    *downQ4 = (kLensStep * row2 - 2 * kLensUp) * 8 - kEyeUpQ4;
    return true;
}

/* The lens's luma about g's given eye: the median of the grid eyesBehindDarkLenses reads there;
 * -1 when none of it lies on the plane. */
int32_t lensLevel(const LensGrid &g)
{
    int32_t values[kLensSamples * kLensSamples], n = 0;
    for (int32_t j = 0; j < kLensSamples; ++j)
        for (int32_t i = 0; i < kLensSamples; ++i) {
            const int32_t along = -kLensAlong64 + 2 * kLensAlong64 * i / (kLensSamples - 1);
            const int32_t down = kLensDown64[0] + (kLensDown64[1] - kLensDown64[0]) * j / (kLensSamples - 1);
            const int32_t v = lumaAt(*g.plane, g.x, g.y, g.dx, g.dy, along, down);
            if (v >= 0)
                values[n++] = v;
        }
    return n == 0 ? -1 : medianOf(values, n);
}

/* Measures the lens about g's given eye (as measureLens) at 2/5 of the cheeks, and a paler lens
 * at its own bound when that finds fewer than `minimumCells` cells. */
bool measureLensAt(LensGrid *g, int32_t minimumCells, int32_t *outQ4, int32_t *downQ4)
{
    g->darkQ = kLensDarkOfCheeksQ;
    std::memset(g->cell, 0, sizeof g->cell);
    LensExtent extent;
    if (measureLens(g, outQ4, downQ4, &extent) && extent.cells >= minimumCells)
        return true;
    const int32_t level = lensLevel(*g);
    if (level < 0 || int64_t(level) * kLensDarkQ * g->bandCount >= int64_t(kPaleLevelQ) * g->band)
        return false;
    /* (level + share (mean - level)) / mean, mean = band / bandCount */
    const int64_t paler = (int64_t(level) * g->bandCount * (kLensDarkQ - kPaleShareQ) + int64_t(kPaleShareQ) * g->band) / g->band;
    const int32_t darkQ = int32_t(std::min<int64_t>(paler, kPaleLevelQ));
    if (darkQ <= g->darkQ)
        return false;
    g->darkQ = darkQ;
    std::memset(g->cell, 0, sizeof g->cell);
    return measureLens(g, outQ4, downQ4, &extent) && extent.cells >= minimumCells && extent.height <= kPaleRows &&
           4 * extent.edgeRows <= extent.rows;
}

}  // namespace

bool eyesAtLenses(const GreyPlane &plane, const LandmarkFace &face, const CheekBand &cheeks, int32_t minimumCells,
                  LandmarkFace *placed)
{
    if (!eyesGiven(face) || cheeks.count <= 0 || cheeks.sum <= 0)
        return false;
    LensGrid grid;
    grid.plane = &plane;
    grid.dx = face.eye2X - face.eye1X, grid.dy = face.eye2Y - face.eye1Y;
    grid.band = cheeks.sum, grid.bandCount = cheeks.count;
    const int32_t given[2][2] = {{face.eye1X, face.eye1Y}, {face.eye2X, face.eye2Y}};
    int32_t at[2][2];
    for (int side = 0; side < 2; ++side) {
        int32_t outQ4, downQ4;
        grid.x = given[side][0], grid.y = given[side][1];
        grid.outward = side == 0 ? -1 : 1;
        if (!measureLensAt(&grid, minimumCells, &outQ4, &downQ4))
            return false;
        const int64_t along = int64_t(grid.outward) * outQ4;
        at[side][0] = grid.x + int32_t(roundedDivide(int64_t(grid.dx) * along - int64_t(grid.dy) * downQ4, 1024));
        at[side][1] = grid.y + int32_t(roundedDivide(int64_t(grid.dy) * along + int64_t(grid.dx) * downQ4, 1024));
    }
    *placed = face;
    placed->eye1X = at[0][0], placed->eye1Y = at[0][1];
    placed->eye2X = at[1][0], placed->eye2Y = at[1][1];
    return true;
}

namespace {

/* Lenses of at least these many grid cells (1/1024 of the eye distance squared each) place the
 * eyes: a lens behind which eyesBehindDarkLenses found the given eyes at least 0.15 of the eye
 * distance squared; else, the given eyes lying off their lenses, each of both lenses twice as
 * much. A sunglass lens covers 0.6 of it; the dark of an open eye, its lashes and brow, a
 * twentieth. */
constexpr int32_t kGatedLensCells = 150, kLensCells = 300;

/* A still fit cannot see eyes behind dark lenses: they are placed at their lenses when these can
 * be measured, else kept where they were given when they lie behind dark lenses. */
void keepEyesBehindLenses(LandmarkTrack *track, const GreyPlane &plane)
{
    CheekBand cheeks;
    if (!cheekBandOf(plane, track->face, &cheeks))
        return;
    const bool behind = eyesBehindDarkLenses(plane, track->face, cheeks);
    LandmarkFace atLenses;
    if (eyesAtLenses(plane, track->face, cheeks, behind ? kGatedLensCells : kLensCells, &atLenses))
        anchorEyesAt(track, atLenses);
    else if (behind)
        anchorEyes(track);
}

void jitterFilter(LandmarkWork &work, const int32_t *previousOutput)
{
    int32_t(&h)[3][2 * kLandmarkPoints] = work.jitter;
    const bool filled = h[2][0] != 0;
    int32_t output[2 * kLandmarkPoints];
    for (int i = 0; i < 2 * kLandmarkPoints; ++i) {
        const int32_t v = work.image[i];
        if (!filled) {
            output[i] = v;
            continue;
        }
        const bool a = v - h[0][i] < 0, b = h[0][i] - h[1][i] < 0, c = h[1][i] - h[2][i] < 0;
        output[i] = (a == b && b == c) ? (previousOutput[i] + 3 * v) / 4 : previousOutput[i];
    }
    std::memcpy(h[2], h[1], sizeof h[2]);
    std::memcpy(h[1], h[0], sizeof h[1]);
    std::memcpy(h[0], work.image, sizeof h[0]);
    std::memcpy(work.image, output, sizeof output);
}

/* Pose angles 2 and 3 from the 24 shape coefficients of model part 2. */
const int32_t kPoseWeights2[kShapeCoefficients] = {133, 173, -50, -266, -462, 263, 193, 138,
                                                   75,  2,   -7,  -32,  -86,  -99, 50,  229,
                                                   -48, -40, 4,   133,  -288, 10,  32,  -218};
const int32_t kPoseWeights3[kShapeCoefficients] = {2,    -73,  137, -596, 397,  183, -142, 41,
                                                   327,  -49,  -264, 67,  -410, 39,  -196, 360,
                                                   -538, -450, -50, -88,  -213, 885, -281, 3};

void finalStep(LandmarkTrack *track, const ModelPart2 *part2)
{
    LandmarkWork &work = *track->work;
    std::fill(work.shapeCoefficients, work.shapeCoefficients + kShapeCoefficients, 0);
    int32_t points[2 * kLandmarkPoints];
    CropTransform transform;
    if (normalisedCrop(track, nullptr, 128, nullptr, points, &transform, part2->referenceShape,
                       kStageLevel2) == kResultOk)
        projectShape(part2->shape, kShapeCoefficients, points, nullptr, work.shapeCoefficients);
    int64_t sum2 = 0, sum3 = 0;
    for (int i = 0; i < kShapeCoefficients; ++i) {
        sum2 += (int64_t(work.shapeCoefficients[i]) * kPoseWeights2[i]) >> 10;
        sum3 += (int64_t(work.shapeCoefficients[i]) * kPoseWeights3[i]) >> 10;
    }
    work.poseAngle2 = int32_t(sum2 / 65536);
    work.poseAngle3 = int32_t(sum3 / 65536);
}

/* The stages of a still fit read their crops only around the points: each crop is made there
 * alone, as the stage reads it. */
int coarsePass(LandmarkTrack *track, CropSource *source, const ModelPart1 *part1, int pass)
{
    return runMadeStageDriver(track, source, kStageCoarse, part1, part1->referenceShape, coarseStageMade, pass);
}

/* A face given eyes takes two coarse passes; one given without them three, and when those score
 * above kRestartAboveScore (higher is worse) a fourth from the eyes and mouth they fitted. */
constexpr int32_t kRestartAboveScore = 800;

int coarsePasses(bool eyes)
{
    return eyes ? 2 : 3;
}

bool restartsFromFit(const LandmarkWork &work, bool eyes)
{
    return !eyes && work.coarseScore > kRestartAboveScore;
}

/* A detector's eye may lie an eye width off (most often the second eye, outwards) or on the
 * brow, and a face may be reported upside down; a start like that lays the whole shape wrong,
 * and its coarse fit scores poorly, where fits from good eyes score at most about 1150. So a
 * face whose fit scores above kPoorCoarseScore is fitted from the other starts its record
 * offers, and the start whose coarse fit scores best is kept: the box alone (as a face given
 * without eyes is fitted), either eye drawn 30 % of the way towards the other, either eye alone
 * with the other placed across the face's middle line, and last the whole record turned half
 * round. Each start costs a coarse fit, and a fit that scores well holds: a start is tried only
 * while the best fit so far scores above kPoorCoarseScore. A record upside down scores well
 * above it from every other start (on the training photos and made faces the turned start won
 * 218 of 1060 fits, each where the best of the others scored 1234 or more), so its turned start
 * is still tried, but only while the best of the others scores kTurnedTriedFrom or worse: of 445
 * turned starts tried on the training photos, made faces and the engine's made scenes, none won
 * where the others' best scored under 1213, and those under 1200 were a fifth of them (a third of
 * the engine's), each a coarse fit that could only lose. The turned start is kept only when it
 * scores clearly better: an upright face fitted upside down never scores within a few points of
 * its upright fit, and a close call keeps the detector's orientation. A face whose best coarse
 * fit still scores kTurnedDownScore or worse is no face the fitter can place: it is turned down
 * and left as the detector gave it. A fit given eyes without a lower-face point has no score (0):
 * it always holds. */
constexpr int32_t kEyeDrawnInPercent = 30;
constexpr int32_t kPoorCoarseScore = 1150;
constexpr int32_t kTurnedMargin = 50;
constexpr int32_t kTurnedTriedFrom = 1200;
constexpr int32_t kTurnedDownScore = 1500;

enum class Start { Box, FirstEyeDrawnIn, SecondEyeDrawnIn, FirstEyeAlone, SecondEyeAlone, TurnedHalfRound };

/* The coarse fit of one start, as a still fit runs it: the initial shape, two passes (three and
 * the re-initialisation from the fitted eyes without eyes). false when the start gives no
 * shape or a pass fails; the work record is then left as it stands. */
bool coarseFitFrom(LandmarkTrack *track, CropSource *source, const ModelPart1 *part1, int32_t ratio, int anchored)
{
    const int initial = initialShape(track, part1, ratio, anchored);
    const bool eyes = eyesGiven(track->face);
    if (initial < 0 || (eyes && initial != kResultOk))
        return false;
    applyPose(track->work);
    for (int pass = 0; pass < coarsePasses(eyes); ++pass)
        if (coarsePass(track, source, part1, pass) != kResultOk)
            return false;
    if (!restartsFromFit(*track->work, eyes))
        return true;
    if (reinitialiseFromFit(track, part1, ratio, 1) != kResultOk)
        return false;
    applyPose(track->work);
    return coarsePass(track, source, part1, 0) == kResultOk;
}

/* The roll (degrees, -179 .. 180) of a face turned half round. */
int32_t rollTurnedHalfRound(int32_t roll)
{
    return roll > 0 ? roll - 180 : roll + 180;
}

/* p turned half round about c (doubled c: a whole-pixel centre may lie between pixels). */
void turnAbout(int32_t twiceCx, int32_t twiceCy, int32_t *x, int32_t *y)
{
    *x = twiceCx - *x;
    *y = twiceCy - *y;
}

}  // namespace

LandmarkFace turnedHalfRound(const LandmarkFace &face)
{
    LandmarkFace turned = face;
    turned.roll = rollTurnedHalfRound(face.roll);
    if (!eyesGiven(face))
        return turned; /* a box turned about its own centre is the same box */
    /* about the eye midpoint: the eyes change places, the rest goes to the other side */
    const int32_t twiceCx = face.eye1X + face.eye2X, twiceCy = face.eye1Y + face.eye2Y;
    std::swap(turned.eye1X, turned.eye2X);
    std::swap(turned.eye1Y, turned.eye2Y);
    if (mouthGiven(face))
        turnAbout(twiceCx, twiceCy, &turned.mouthX, &turned.mouthY);
    int32_t right = face.x + face.width, bottom = face.y + face.height;
    turnAbout(twiceCx, twiceCy, &right, &bottom);
    turned.x = right;
    turned.y = bottom;
    return turned;
}

namespace {

/* The face record of a start, from the face as added. */
LandmarkFace startFace(const LandmarkFace &given, Start start)
{
    LandmarkFace face = given;
    const int32_t dx = given.eye2X - given.eye1X, dy = given.eye2Y - given.eye1Y;
    /* the eye's mirror image across the face's middle line: the line through the box centre
     * square to the eye line */
    auto mirrored = [&](int32_t x, int32_t y, int32_t *mx, int32_t *my) {
        const double length = std::hypot(double(dx), double(dy));
        const double ux = length > 0 ? dx / length : 1, uy = length > 0 ? dy / length : 0;
        const double cx = given.x + given.width / 2.0, cy = given.y + given.height / 2.0;
        const double along = (x - cx) * ux + (y - cy) * uy;
        *mx = int32_t(std::lround(x - 2 * along * ux));
        *my = int32_t(std::lround(y - 2 * along * uy));
    };
    switch (start) {
    case Start::Box:
        face.eye1X = face.eye1Y = face.eye2X = face.eye2Y = 0;
        face.mouthX = face.mouthY = 0;
        break;
    case Start::FirstEyeDrawnIn:
        face.eye1X += dx * kEyeDrawnInPercent / 100;
        face.eye1Y += dy * kEyeDrawnInPercent / 100;
        break;
    case Start::SecondEyeDrawnIn:
        face.eye2X -= dx * kEyeDrawnInPercent / 100;
        face.eye2Y -= dy * kEyeDrawnInPercent / 100;
        break;
    case Start::FirstEyeAlone:
        mirrored(given.eye1X, given.eye1Y, &face.eye2X, &face.eye2Y);
        break;
    case Start::SecondEyeAlone:
        mirrored(given.eye2X, given.eye2Y, &face.eye1X, &face.eye1Y);
        break;
    case Start::TurnedHalfRound:
        face = turnedHalfRound(given);
        break;
    }
    return face;
}

/* Fits the other starts of the face as added (`given`, before the initial shape set its copy's
 * roll and width) and keeps the best-scoring coarse fit, the work record holding the fit of the
 * given start on entry. The copy keeps the roll and width of the start kept, and the points it
 * was given, turned with it when the turned start is kept. */
void chooseStart(LandmarkTrack *track, CropSource *source, const ModelPart1 *part1, int32_t ratio, int anchored,
                 const LandmarkFace &given)
{
    LandmarkWork best = *track->work;
    LandmarkFace bestFace = track->face;
    bool turned = false, changed = false;
    const bool eyes = eyesGiven(given);
    for (Start start : {Start::Box, Start::FirstEyeDrawnIn, Start::SecondEyeDrawnIn, Start::FirstEyeAlone,
                        Start::SecondEyeAlone, Start::TurnedHalfRound}) {
        const bool turning = start == Start::TurnedHalfRound;
        if (best.coarseScore <= kPoorCoarseScore || (!turning && !eyes) ||
            (turning && best.coarseScore < kTurnedTriedFrom))
            continue;
        track->face = startFace(given, start);
        if (!coarseFitFrom(track, source, part1, ratio, anchored))
            continue;
        const int32_t needed = turning ? best.coarseScore - kTurnedMargin : best.coarseScore;
        if (track->work->coarseScore < needed) {
            best = *track->work;
            bestFace = track->face;
            turned = turning;
            changed = true;
        }
    }
    *track->work = best;
    track->face = bestFace;
    if (!eyes || !changed)
        return; /* the given start's copy, or the eyes the fit of a face without eyes found */
    const LandmarkFace points = turned ? turnedHalfRound(given) : given;
    track->face.eye1X = points.eye1X;
    track->face.eye1Y = points.eye1Y;
    track->face.eye2X = points.eye2X;
    track->face.eye2Y = points.eye2Y;
    track->face.mouthX = points.mouthX;
    track->face.mouthY = points.mouthY;
}

/* A coarse pass that failed ends the fit without a coarse score: a crop it cannot make (-6)
 * turns the fit down and answers 0, any other failure is the answer. */
int coarseFailure(LandmarkTrack *track, int result)
{
    track->work->coarseScore = 0;
    if (result != kResultUnsupported)
        return result;
    track->state = kFitRejected;
    return kResultOk;
}

/* The coarse passes of a still fit and, where they fit a face without eyes poorly, the
 * re-initialisation from their eyes and one pass more. true when the fit goes on; false when it
 * ends here with *answer: a pass failed (coarseFailure), the re-initialisation failed, or it
 * found no usable eyes, which turns the fit down (0). */
bool stillCoarseFit(LandmarkTrack *track, CropSource *source, const ModelPart1 *part1, int32_t ratio,
                    bool noUsableEyes, int *answer)
{
    const bool eyes = eyesGiven(track->face);
    for (int pass = 0; pass < coarsePasses(eyes); ++pass) {
        const int result = coarsePass(track, source, part1, pass);
        if (result != kResultOk) {
            *answer = coarseFailure(track, result);
            return false;
        }
    }
    if (!restartsFromFit(*track->work, eyes))
        return true;
    const int again = reinitialiseFromFit(track, part1, ratio, noUsableEyes);
    if (again < 0) {
        *answer = again;
        return false;
    }
    applyPose(track->work);
    if (again == kResultFitRejected) {
        track->state = kFitRejected;
        *answer = kResultOk;
        return false;
    }
    const int result = coarsePass(track, source, part1, 0);
    if (result != kResultOk) {
        *answer = coarseFailure(track, result);
        return false;
    }
    return true;
}

/* A fine level's answer as the fit's: a crop the level refuses (-6) ends the fit with 0. */
int fineLevelAnswer(int result)
{
    return result == kResultUnsupported ? kResultOk : result;
}

/* Levels 3 and 4 of a still fit, then the fit is done (and its eyes anchored when asked). A
 * level that fails ends the fit with fineLevelAnswer, the fit still pending. */
int stillFinerLevels(LandmarkTrack *track, CropSource *source, const LandmarkModels &models, int eyeAnchoring)
{
    if (models.part3) {
        const int result = runMadeStageDriver(track, source, kStageLevel3, models.part3,
                                              models.part3->referenceShape, fineStage3Made);
        if (result != kResultOk)
            return fineLevelAnswer(result);
    }
    if (models.part4) {
        const int result = runMadeStageDriver(track, source, kStageLevel4, models.part4,
                                              models.part4->referenceShape, fineStage4Made);
        if (result != kResultOk)
            return fineLevelAnswer(result);
    }
    track->state = kFitDone;
    if (eyeAnchoring)
        anchorEyes(track);
    return kResultOk;
}

int fitStill(LandmarkTrack *track, CropSource *source, const LandmarkModels &models,
             int32_t ratio, int eyeAnchoring)
{
    const LandmarkFace added = track->face;
    const int initial = initialShape(track, models.part1, ratio, eyeAnchoring);
    if (initial < 0)
        return initial;
    LandmarkWork &work = *track->work;
    std::memset(work.jitter, 0, sizeof work.jitter);
    applyPose(&work);
    track->state = kFitPending;
    int answer = kResultOk;
    if (stillCoarseFit(track, source, models.part1, ratio, initial == kResultFitRejected, &answer)) {
        chooseStart(track, source, models.part1, ratio, eyeAnchoring, added);
        if (work.coarseScore >= kTurnedDownScore) {
            track->state = kFitRejected;
            return kResultOk;
        }
        if (models.part2) {
            const int result = runMadeStageDriver(track, source, kStageLevel2, models.part2,
                                                  models.part2->referenceShape, fineStage2Made);
            if (result != kResultOk)
                return fineLevelAnswer(result);   /* without the final step */
        }
        answer = stillFinerLevels(track, source, models, eyeAnchoring);
        /* a small face's fit may end before the finer levels; it keeps lens eyes all the same */
        if (!eyeAnchoring)
            keepEyesBehindLenses(track, source->picture);
    }
    if (models.part2)
        finalStep(track, models.part2);
    return answer;
}

/* A tracked face whose given eye midpoint lies this far (Q10 of the fitted eyes' span, along x or
 * y) from the fitted one has drifted: it is started anew from its record. */
constexpr int64_t kDriftQ10 = 206;

int fitTracking(LandmarkTrack *track, CropSource *source, const LandmarkModels &models,
                int32_t ratio, int eyeAnchoring, int32_t *saved)
{
    if (!track->work) {
        const int initial = initialShape(track, models.part1, ratio, eyeAnchoring);
        if (initial < 0)
            return initial;
        applyPose(track->work);
    }
    LandmarkWork &work = *track->work;
    track->state = kFitPending;
    std::memcpy(saved, work.image, sizeof work.image);

    const LandmarkFace &face = track->face;
    if (eyesGiven(face)) {
        int32_t e1x, e1y, e2x, e2y;
        fittedCentre(&work, kFirstEyeRange, &e1x, &e1y);
        fittedCentre(&work, kSecondEyeRange, &e2x, &e2y);
        int64_t f1x, f1y, f2x, f2y;
        meanPoint(work.image, kFirstEyeRange, &f1x, &f1y);
        meanPoint(work.image, kSecondEyeRange, &f2x, &f2y);
        work.pose.angle = eyeLineAngle(f2x - f1x, f2y - f1y);
        const int64_t span = std::max(std::abs(e2x - e1x), std::abs(e2y - e1y));
        const int64_t dx = std::abs(int64_t(face.eye1X + face.eye2X - e1x - e2x)) * 512;
        const int64_t dy = std::abs(int64_t(face.eye1Y + face.eye2Y - e1y - e2y)) * 512;
        /* Coinciding fitted eyes (a cleared work record) count as drift. */
        if (span == 0 || dx / span >= kDriftQ10 || dy / span >= kDriftQ10) {
            const int initial = initialShape(track, models.part1, ratio, eyeAnchoring);
            if (initial < 0)
                return initial;
            applyPose(track->work);
            track->trackedFrames = 0;
            std::memset(work.jitter, 0, sizeof work.jitter);
            std::memset(saved, 0, sizeof work.image);
        }
    }
    track->trackedFrames += 1;

    int result = kResultOk;
    if (models.part2) {
        result = runStageDriver(track, source, kStageLevel2, models.part2,
                                models.part2->referenceShape, trackingStage, 0);
        if (result == kResultUnsupported) {
            track->state = kFitRejected;
            result = kResultOk;
        } else if (result != kResultOk) {
            work.coarseScore = 0;
        } else {
            track->state = kFitDone;
            if (eyeAnchoring)
                anchorEyes(track);
        }
    }
    if (saved[0] > 0 && result == kResultOk)
        jitterFilter(work, saved);
    return result;
}

}  // namespace

/* ---- the fit ---- */

int fitFaceLandmarks(LandmarkTrack *track, CropSource *source, const LandmarkModels &models,
                     int32_t ratio, int eyeAnchoring, int tracking)
{
    auto *saved = static_cast<int32_t *>(allocatorAlloc(track->allocator, 2 * kLandmarkPoints * sizeof(int32_t)));
    if (!saved)
        return kResultNoMemory;
    const int result = tracking ? fitTracking(track, source, models, ratio, eyeAnchoring, saved)
                                : fitStill(track, source, models, ratio, eyeAnchoring);
    allocatorFree(track->allocator, saved);
    return result;
}
