// Shut eyes in a landmark fit: what an eye's pixels show, and laying a shut eye's lids on its
// lid line.
//
// Divisions: the eye's frame; what the pixels show; laying the lids.
#include "facesdk/engine/shut_eyes.h"

#include <algorithm>

#include "facesdk/base/bilinear.h"
#include "facesdk/base/fixed_scale.h"
#include "facesdk/base/integer_math.h"
#include "facesdk/landmark/models.h"

namespace {

// ---- The eye's frame ------------------------------------------------------------------------

constexpr int kBrowPoints = kFirstBrowRange.count + kSecondBrowRange.count;   // from point 0

// An eye's frame in grey-image pixels: its first corner, the step to the second (t = 1024) and
// the step square to it towards the lower lid, as long (s = 1024).
struct EyeFrame {
    int32_t ax, ay;   // the first corner
    int32_t dx, dy;   // first corner to second
    int32_t nx, ny;   // square to it, towards the lower lid
    int32_t width;    // corner to corner, pixels
};

// The frame of the eye from point `first`: the brows lie on its negative side.
EyeFrame eyeFrame(const int32_t *points, int first)
{
    EyeFrame f{};
    f.ax = points[2 * first];
    f.ay = points[2 * first + 1];
    f.dx = points[2 * (first + 3)] - f.ax;
    f.dy = points[2 * (first + 3) + 1] - f.ay;
    f.width = int32_t(isqrt64(uint64_t(int64_t(f.dx) * f.dx + int64_t(f.dy) * f.dy)));
    int64_t browX = 0, browY = 0;
    for (int k = 0; k < kBrowPoints; ++k) {
        browX += points[2 * k] - f.ax;
        browY += points[2 * k + 1] - f.ay;
    }
    const bool browsBelow = browX * -f.dy + browY * f.dx > 0;
    f.nx = browsBelow ? f.dy : -f.dy;
    f.ny = browsBelow ? -f.dx : f.dx;
    return f;
}

// The point (t, s) of the frame (Q10 of the width) in grey-image pixels, Q10.
void framePoint(const EyeFrame &f, int32_t t, int32_t s, int64_t *x, int64_t *y)
{
    *x = int64_t(f.ax) * 1024 + int64_t(f.dx) * t + int64_t(f.nx) * s;
    *y = int64_t(f.ay) * 1024 + int64_t(f.dy) * t + int64_t(f.ny) * s;
}

// The frame coordinates (Q10 of the width) of fitted point k.
void frameCoordinates(const EyeFrame &f, const int32_t *points, int k, int32_t *t, int32_t *s)
{
    const int64_t px = points[2 * k] - f.ax, py = points[2 * k + 1] - f.ay;
    const int64_t squared = std::max<int64_t>(1, int64_t(f.width) * f.width);
    *t = int32_t((px * f.dx + py * f.dy) * 1024 / squared);
    *s = int32_t((px * f.nx + py * f.ny) * 1024 / squared);
}

// The luma at (x, y) (Q10 pixels, pixel centres on whole pixels), the edge's beyond the image.
int32_t lumaAt(const EngineImage &grey, int64_t x, int64_t y)
{
    const int64_t maxX = int64_t(grey.width - 1) * 1024, maxY = int64_t(grey.height - 1) * 1024;
    x = std::clamp<int64_t>(x, 0, maxX);
    y = std::clamp<int64_t>(y, 0, maxY);
    const int32_t x0 = int32_t(x >> 10), y0 = int32_t(y >> 10);
    const int32_t x1 = std::min(x0 + 1, grey.width - 1), y1 = std::min(y0 + 1, grey.height - 1);
    const uint8_t *row0 = grey.planes[0].pixels + int64_t(y0) * grey.planes[0].stride;
    const uint8_t *row1 = grey.planes[0].pixels + int64_t(y1) * grey.planes[0].stride;
    return bilinearQ10Rounded(row0[x0], row0[x1], row1[x0], row1[x1], int32_t(x & 1023), int32_t(y & 1023));
}

// ---- What the pixels show -------------------------------------------------------------------

// The samples: kColumns columns across the eye's middle, t from kFirstColumnT in kColumnStepT
// steps; in each, rows from -kRowReach to kRowReach steps of 1/kRowsPerWidth of the width.
constexpr int kColumns = 7;
constexpr int32_t kFirstColumnT = 205;   // 0.2 of the width
constexpr int32_t kColumnStepT = 102;
constexpr int kRowsPerWidth = 20;
constexpr int kRowReach = 10;            // half a width each way
// The skin bands: rows from kSkinRow outwards, above and below the eye.
constexpr int kSkinRow = 7;
// Rows where an iris or a lash line may lie: within kEyeRow of the corners' line.
constexpr int kEyeRow = 6;
// A sample is dark when it lies below the skin by kDarkShareQ10 of it, and by kMinimumDark at
// least.
constexpr int32_t kDarkShareQ10 = 205;
constexpr int32_t kMinimumDark = 12;

int32_t rowS(int row) { return row * 1024 / kRowsPerWidth; }
int32_t columnT(int column) { return kFirstColumnT + column * kColumnStepT; }

// The shape of a lid line between the corners: 0 at either corner, 1024 half-way (Q10).
int32_t lidBulge(int32_t t)
{
    t = std::clamp(t, 0, 1024);
    return int32_t(int64_t(4) * t * (1024 - t) / 1024);
}

struct Samples {
    int32_t luma[kColumns][2 * kRowReach + 1];
};

void sampleEye(const EngineImage &grey, const EyeFrame &f, Samples *samples)
{
    for (int c = 0; c < kColumns; ++c)
        for (int r = -kRowReach; r <= kRowReach; ++r) {
            int64_t x, y;
            framePoint(f, columnT(c), rowS(r), &x, &y);
            samples->luma[c][r + kRowReach] = lumaAt(grey, x, y);
        }
}

int32_t skinLevel(const Samples &samples)
{
    int64_t above = 0, below = 0;
    int count = 0;
    for (int c = 0; c < kColumns; ++c)
        for (int r = kSkinRow; r <= kRowReach; ++r) {
            above += samples.luma[c][kRowReach - r];
            below += samples.luma[c][kRowReach + r];
            ++count;
        }
    return int32_t(std::max(above, below) / count);
}

// The second-tallest run of dark rows down a column, in rows: one column may cross a dark spot.
int secondTallestRun(const Samples &samples, int32_t darkBelow)
{
    int tallest = 0, second = 0;
    for (int c = 0; c < kColumns; ++c) {
        int run = 0, longest = 0;
        for (int r = -kEyeRow; r <= kEyeRow; ++r) {
            run = samples.luma[c][r + kRowReach] < darkBelow ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        if (longest > tallest) {
            second = tallest;
            tallest = longest;
        } else {
            second = std::max(second, longest);
        }
    }
    return second;
}

// An eye narrower than this many pixels is left as the fit placed it.
constexpr int32_t kSmallestWidth = 6;
// An eye shows no iris when no two columns are dark for this share of its width (Q10), three
// rows: an open eye's iris is dark for a fifth of it and more.
constexpr int32_t kShutBelowQ10 = 154;

}  // namespace

EyeLook lookAtEye(const EngineImage &grey, const int32_t *points, int first)
{
    EyeLook look{};
    const EyeFrame f = eyeFrame(points, first);
    if (f.width < kSmallestWidth || !firstPlaneUsable(grey))
        return look;
    Samples samples;
    sampleEye(grey, f, &samples);
    look.width = f.width;
    look.skin = skinLevel(samples);
    const int32_t darkBelow = look.skin - std::max(kMinimumDark, look.skin * kDarkShareQ10 / 1024);
    look.tallestDark = secondTallestRun(samples, darkBelow) * 1024 / kRowsPerWidth;
    return look;
}

bool eyeLooksShut(const EyeLook &look)
{
    return look.width > 0 && look.tallestDark < kShutBelowQ10;
}

// ---- Laying the lids ------------------------------------------------------------------------

namespace {

// An eye's four fitted lid points in its frame: points first + 1, first + 2 (one lid), then
// first + 4, first + 5 (the other); t and s in Q10 of the width.
struct FittedLids {
    int32_t t[4], s[4];
    bool firstPairLower;   // the first two lie on the lower lid

    FittedLids(const EyeFrame &f, const int32_t *points, int first)
    {
        for (int k = 0; k < 4; ++k)
            frameCoordinates(f, points, first + (k < 2 ? 1 + k : 2 + k), &t[k], &s[k]);
        firstPairLower = s[0] + s[1] > s[2] + s[3];
    }

    // The fitted opening: the lower lid's mean s less the upper lid's (Q10 of the width).
    int32_t opening() const { return (firstPairLower ? 1 : -1) * (s[0] + s[1] - s[2] - s[3]) / 2; }

    // The middle's s of the lid line through the lower lid's two points (lidBulge shape).
    int32_t lowerLidLine() const
    {
        int64_t weighted = 0, weights = 0;
        for (int k = firstPairLower ? 0 : 2, end = k + 2; k < end; ++k) {
            const int64_t bulge = lidBulge(t[k]);
            weighted += int64_t(s[k]) * bulge;
            weights += bulge * bulge / 1024;
        }
        return weights > 0 ? int32_t(weighted / 1024 * 1024 / weights) : 0;
    }
};

// Lays the eye's four lid points on the lid line whose middle lies at middleS.
void layLids(const EyeFrame &f, int32_t *points, int first, int32_t middleS)
{
    for (int k : {first + 1, first + 2, first + 4, first + 5}) {
        int32_t t, s;
        frameCoordinates(f, points, k, &t, &s);
        int64_t x, y;
        framePoint(f, t, int32_t(int64_t(middleS) * lidBulge(t) / 1024), &x, &y);
        points[2 * k] = int32_t(roundShiftHalfUp<int64_t>(x, 10));
        points[2 * k + 1] = int32_t(roundShiftHalfUp<int64_t>(y, 10));
    }
}

// The line between the lips: the inner mouth's corners and its centre between them.
constexpr PointRange kMouthLinePoints{44, 3};
constexpr int kMouthLineSteps = 8;   // samples between two of its points
// The line between the lips shows when its darkest sample lies below the skin by this share of it
// (Q10). Faces whose eyes show no iris because the whole face is faint (blurred, turned away,
// lit flat) show no dark line between the lips either; on made faces with their eyes open yet
// showing no iris the darkest sample lay at most 36 % below the skin, and at 37 % or more on
// half of those with shut eyes.
constexpr int32_t kMouthLineShareQ10 = 379;
// A shut eye the fit opened less than this share of its width (Q10) is left as it is: the fit
// found its lids. Those it placed a tenth of the eye distance above the lid line it opened by 0.16
// to 0.35 of the width.
constexpr int32_t kFittedOpenFromQ10 = 123;

// Whether the line between the lips shows: its darkest sample below the skin by
// kMouthLineShareQ10 of it.
bool mouthLineShows(const EngineImage &grey, const int32_t *points, int32_t skin)
{
    int32_t darkest = 255;
    for (int k = kMouthLinePoints.first; k + 1 < kMouthLinePoints.first + kMouthLinePoints.count; ++k) {
        const int64_t x = points[2 * k], y = points[2 * k + 1];
        const int64_t dx = points[2 * k + 2] - x, dy = points[2 * k + 3] - y;
        for (int step = 0; step <= kMouthLineSteps; ++step)
            darkest = std::min(darkest, lumaAt(grey, (x * kMouthLineSteps + dx * step) * 1024 / kMouthLineSteps,
                                               (y * kMouthLineSteps + dy * step) * 1024 / kMouthLineSteps));
    }
    return int64_t(skin - darkest) * 1024 >= int64_t(skin) * kMouthLineShareQ10;
}

}  // namespace

void layShutEyeLids(const EngineImage &grey, int32_t *points, int32_t count)
{
    if (count < kMouthLinePoints.first + kMouthLinePoints.count)
        return;
    int32_t skin = 0;
    for (int first : {kFirstEyeRange.first, kSecondEyeRange.first}) {
        const EyeLook look = lookAtEye(grey, points, first);
        if (!eyeLooksShut(look))
            return;
        skin += look.skin / 2;
    }
    if (!mouthLineShows(grey, points, skin))
        return;
    for (int first : {kFirstEyeRange.first, kSecondEyeRange.first}) {
        const EyeFrame f = eyeFrame(points, first);
        const FittedLids lids(f, points, first);
        if (lids.opening() >= kFittedOpenFromQ10)
            layLids(f, points, first, lids.lowerLidLine());
    }
}
