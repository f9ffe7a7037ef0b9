// Spectacles found as one object about a face's fitted eyes (spectacle_frames.h).
//
// Divisions: the shapes looked for; reading lines; finding the frame; once a run; its pixels.
#include "facesdk/effects/spectacle_frames.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "facesdk/base/result_codes.h"
#include "facesdk/effects/stage_helpers.h"
#include "facesdk/engine/polygon.h"

namespace {

constexpr float kPi = 3.14159265f;

// ---- The shapes looked for ------------------------------------------------------------------

// In eye distances: the lens centres from their eyes, outward (away from the other eye) and
// down; the lenses' half widths; and their half heights as shares of the half width. Lenses
// sit about their eyes, wider than the eye's lids: their half widths are 0.34 to 0.52 eye
// distances (the eye and its lids reach about 0.3 from its centre), their centres within a
// tenth of an eye distance of the eyes'.
constexpr float kShifts[] = {-0.08f, -0.04f, 0.0f, 0.04f};
constexpr float kDrops[] = {-0.04f, 0.0f, 0.04f, 0.08f, 0.12f};
constexpr float kLeastHalfWidth = 0.34f, kMostHalfWidth = 0.52f, kHalfWidthStep = 0.02f;
constexpr float kLeastTallness = 0.6f, kMostTallness = 0.95f, kTallnessStep = 0.05f;
// The rings' shapes: |u / a|^n + |v / b|^n = 1, an ellipse (2) to a rounded rectangle.
constexpr float kRoundness[] = {2.0f, 3.0f, 4.5f};

// The rays are read from a twelfth of an eye distance from the centre to 0.8 of one beyond it.
constexpr float kInnermostRay = 0.08f, kOutermostRay = 0.8f;
// A ray's line is judged against the luma this far to both its sides, in eye distances: past a
// rim's half width (0.0125 to 0.03 eye distances) and the blur of its edges. A blurred picture
// spreads a rim's edges past the first reach, where it stands out of its sides too little: the
// frame is looked for again at the second.
constexpr float kSideReaches[] = {0.06f, 0.09f};
// A frame sits in front of the eyes: on a face turned aside its lenses lie to one side of them,
// both alike, by up to a fifth of an eye distance, past the shifts above (and a fit of the eyes
// behind thick rims may sit off them as well). Where the lenses were not found about the eyes,
// they are looked for again about both eyes moved together along the line across them, by these
// shares of an eye distance, at the first side reach only: a line read against its farther sides
// beside eyes moved off would loosen the search twice over, and a bare face's dark eye sockets and
// brows close rings there.
constexpr float kMovedEyes[] = {-0.1f, 0.1f, -0.2f, 0.2f};
// How far a rim may lie from the ring looked for, in eye distances: lenses are not quite
// the shapes above.
constexpr float kRimSlack = 0.02f;
// A line stands out by this much luma over both its sides: not at all up to the first, fully
// from the second.
constexpr int32_t kStandOut[2] = {5, 15};
// The pixels across a ray whose mean is its sample.
constexpr int kAcross = 5;

// Where a ring's side toward the nose may lie from its eye's centre, in eye distances: the least
// ring's half width less the most shift toward the nose, to the largest's and the most shift away
// from it, with the slack.
constexpr float kNoseSideFrom = 0.24f, kNoseSideTo = 0.62f;
// The least eye distance read (pixels): below it a rim is no line of its own.
constexpr float kLeastEyeDistance = 24.0f;
// The share (Q8) of each ring's weakest quarter that must stand out, and of the bridge.
constexpr int32_t kFoundConfidence = 128;
constexpr int32_t kBridgeConfidence = 128;
// A ring taken on three of its sides (ringStrength): how far its fourth must still stand out, and
// the bridge beside it.
constexpr int32_t kLeastWeakSide = 32, kThreeSidesBridge = 192;
// How far a bar's line may wander up and down between its points, in eye distances: a temple's,
// and a bridge's, which may arch over the nose.
constexpr float kBarWander = 0.05f, kBridgeWander = 0.08f;
// The shares of the gap between the rings the bridge is read across, about its middle: the wider
// first, then the narrower. Between lenses that nearly meet, the wider span reaches onto the rims'
// inner sides, where a column runs along the rim and shows no line across it. Across a wider gap
// a bridge runs on over the wider span: a line seen only about the gap's middle there joins no
// rings (the nose's ridge meeting the shine over the brows).
constexpr float kBridgeSpans[] = {0.7f, 0.3f};
// How far a rim reaches from the ring looked for, in eye distances: the slack and the widest
// rim's half width. The narrower bridge span is read only where the wider one ends within it.
constexpr float kRimReach = kRimSlack + 0.03f;
// The least columns of a bridge read between rims the rings fit loosely (findJoinedBridge).
constexpr int kLeastJoinedPoints = 3;
// How far (Q8) a bridge read at one height (findLevelBridge) must stand out: nearly all across.
constexpr int32_t kLevelBridgeConfidence = 224;
// How much wider and taller one lens may be than the other: a face turned aside shows its far
// lens narrower.
constexpr float kMostLensWidths = 1.45f, kMostLensHeights = 1.2f;
// How much more (Q8) the weaker of two rings chosen each by itself must stand out than the weaker
// of the mirrored pair to be taken instead of a pair that stands out enough.
constexpr int32_t kClearlyMore = 48;
// How far from a ring's outer side a temple is read, in eye distances: from past the ring's
// rounded corners on.
constexpr float kTempleFrom = 0.06f, kTempleReach = 0.3f;
// The least points of a temple, from the ring's side on (of kSpectacleBarPoints).
constexpr int kLeastTemplePoints = 3;
// How far past a rim's edges the band kept off about it reaches, pixels: its blurred edges, and
// a 4:2:0 chroma sample that holds the rim and the skin beside it.
constexpr float kRimMargin = 1.5f;
// The least luma a rim must stand apart from the skin beside it for its tone to tell it from the
// skin near it; below it every pixel about the ring is kept off.
constexpr float kLeastRimContrast = 8.0f;
// A pixel about a rim whose luma lies up to the first share of the way from the skin's toward the
// rim's is skin and keeps its weight; from the second on it is the rim's and keeps none. The
// skin beside a blurred rim is read within the rim's blur, a little toward its tone.
constexpr float kRimTone[2] = {0.125f, 0.25f};
// The pixels along a ray past the band about a rim whose mean is the skin's luma beside it.
constexpr int kSkinSamples = 3;

// ---- Reading lines --------------------------------------------------------------------------

// The picture's luma, read by nearest pixel; off the picture, its nearest edge pixel's.
struct LumaReader {
    const uint8_t *luma;  // pixel (0, 0)'s
    size_t stride;
    int32_t step;
    float lastX, lastY;

    LumaReader(const EngineImage &image, const YuvAddressing &a)
        : luma(image.planes[0].pixels + a.lumaOffset), stride(image.planes[0].stride), step(a.lumaStep),
          lastX(float(image.width - 1)), lastY(float(image.height - 1))
    {
    }

    int32_t at(float x, float y) const
    {
        const int32_t px = int32_t(std::clamp(x, 0.0f, lastX) + 0.5f);
        const int32_t py = int32_t(std::clamp(y, 0.0f, lastY) + 0.5f);
        return luma[size_t(py) * stride + size_t(step * px)];
    }
    // The same for a point known to lie on the picture.
    int32_t inside(float x, float y) const
    {
        return luma[size_t(int32_t(y + 0.5f)) * stride + size_t(step * int32_t(x + 0.5f))];
    }
};

// The middle of a non-empty set of values (the upper one of an even count); reorders them.
template <typename T>
T middleOf(std::vector<T> *values)
{
    const auto middle = values->begin() + ptrdiff_t(values->size() / 2);
    std::nth_element(values->begin(), middle, values->end());
    return *middle;
}

// How much luma sample i of a line stands out of the samples `side` before and after it, brighter
// or darker than both, 0..256 (kStandOut).
// Past 256 it goes on rising with the contrast up to 1024, so that of two rings that stand out
// all round the one on the rims' middles wins.
// `polarity` 1 counts only lines brighter than their sides, -1 only darker ones, 0 both.
inline int32_t standOut(const int32_t *luma, size_t i, size_t side, int polarity)
{
    const int32_t before = luma[i - side], after = luma[i + side], p = luma[i];
    const int32_t brighter = p - std::max(before, after), darker = std::min(before, after) - p;
    const int32_t by = polarity > 0 ? brighter : polarity < 0 ? darker : std::max(brighter, darker);
    return std::clamp((by - kStandOut[0]) * 256 / (kStandOut[1] - kStandOut[0]), 0, 1024);
}

// A line of luma read from (x, y) along (dx, dy) at `step` pixels a sample, `side` samples
// before the first and after the last of `count`, and how far each of the count stands out.
// Each sample is the mean of kAcross pixels across the line, a step apart: a rim runs on across
// the line where the skin's grain and noise do not.
// Only the strengths of samples `from` to `to` are read (and the luma they stand out of); the
// others are left 0.
void readLine(const LumaReader &reader, float x, float y, float dx, float dy, float step, size_t count,
              size_t side, int polarity, size_t from, size_t to, std::vector<int32_t> *luma,
              std::vector<int32_t> *strength)
{
    luma->assign(count + 2 * side, 0);
    strength->assign(count, 0);
    if (from > to || from >= count)
        return;
    to = std::min(to, count - 1);
    const LumaReader read = reader;
    float acrossX[kAcross], acrossY[kAcross];
    for (int j = -kAcross / 2; j <= kAcross / 2; ++j)
        acrossX[j + kAcross / 2] = float(j) * step * dy, acrossY[j + kAcross / 2] = float(j) * step * dx;
    // Lines that keep a pixel inside the picture's edges all along are read without clamping.
    const float t0 = (float(from) - float(side)) * step, t1 = (float(to + side) * step);
    const float spreadX = std::abs(acrossX[0]) + 1, spreadY = std::abs(acrossY[0]) + 1;
    const float x0 = x + t0 * dx, x1 = x + t1 * dx, y0 = y + t0 * dy, y1 = y + t1 * dy;
    const bool inside = std::min(x0, x1) - spreadX >= 0 && std::max(x0, x1) + spreadX <= read.lastX &&
                        std::min(y0, y1) - spreadY >= 0 && std::max(y0, y1) + spreadY <= read.lastY;
    int32_t *out = luma->data();
    for (size_t i = from; i <= to + 2 * side; ++i) {
        const float t = (float(int32_t(i)) - float(int32_t(side))) * step;
        const float alongX = x + t * dx, alongY = y + t * dy;
        int32_t sum = 0;
        if (inside)
            for (int j = 0; j < kAcross; ++j)
                sum += read.inside(alongX - acrossX[j], alongY + acrossY[j]);
        else
            for (int j = 0; j < kAcross; ++j)
                sum += read.at(alongX - acrossX[j], alongY + acrossY[j]);
        out[i] = sum / kAcross;
    }
    for (size_t i = from; i <= to; ++i)
        (*strength)[i] = standOut(out, i + side, side, polarity);
}

void readLine(const LumaReader &reader, float x, float y, float dx, float dy, float step, size_t count,
              size_t side, int polarity, std::vector<int32_t> *luma, std::vector<int32_t> *strength)
{
    readLine(reader, x, y, dx, dy, step, count, side, polarity, 0, count - 1, luma, strength);
}

// ---- Finding the frame ----------------------------------------------------------------------

// A ring's radius along each ray for half width a, half height b and roundness n.
void ringRadii(float a, float b, float n, float radii[kSpectacleRays])
{
    for (int k = 0; k < kSpectacleRays; ++k) {
        const float t = 2 * kPi * float(k) / kSpectacleRays;
        const float c = std::abs(std::cos(t)) / a, s = std::abs(std::sin(t)) / b;
        radii[k] = 1.0f / std::pow(std::pow(c, n) + std::pow(s, n), 1.0f / n);
    }
}

// One line of values along every ray about a lens centre: the luma read, or how far it stands out.
struct RayLines {
    std::vector<int32_t> line[kSpectacleRays];
};

struct Geometry {
    float eyeX[2], eyeY[2];
    float acrossX, acrossY, downX, downY;
    float d;  // eye distance, pixels
    float step, innermost;
    size_t samples, side, slack;
};

// The centre of lens `eye` for a shift and drop (eye distances).
void lensCentre(const Geometry &g, int eye, float shift, float drop, float *x, float *y)
{
    const float outward = eye == 0 ? -1.0f : 1.0f;
    *x = g.eyeX[eye] + g.d * (outward * shift * g.acrossX + drop * g.downX);
    *y = g.eyeY[eye] + g.d * (outward * shift * g.acrossY + drop * g.downY);
}

// The ray directions in the picture: ray k turns from across toward down.
void rayDirection(const Geometry &g, int k, float *dx, float *dy)
{
    const float t = 2 * kPi * float(k) / kSpectacleRays;
    *dx = std::cos(t) * g.acrossX + std::sin(t) * g.downX;
    *dy = std::cos(t) * g.acrossY + std::sin(t) * g.downY;
}

// The best strength along a ray within the slack of each of its samples (the ray's strengths
// spread by the slack), so that the search over the rings reads one value a ray.
// Only samples `from` to `to` are spread; the others are left 0.
void spreadBySlack(const Geometry &g, const std::vector<int32_t> &strength, int32_t from, int32_t to,
                   std::vector<int32_t> *spread)
{
    const int32_t n = int32_t(strength.size()), slack = int32_t(g.slack);
    spread->assign(strength.size(), 0);
    for (int32_t i = std::max(0, from); i <= std::min(n - 1, to); ++i)
        for (int32_t j = std::max(0, i - slack); j <= std::min(n - 1, i + slack); ++j)
            (*spread)[size_t(i)] = std::max((*spread)[size_t(i)], strength[size_t(j)]);
}

// The sample of each ray that a ring of `radii` crosses (out of the rays' reach: negative or
// past their ends).
void ringSamples(const Geometry &g, const float radii[kSpectacleRays], int32_t samples[kSpectacleRays])
{
    for (int k = 0; k < kSpectacleRays; ++k)
        samples[k] = int32_t(std::floor((radii[k] - g.innermost) / g.step + 0.5f));
}

// The best strength along ray k within the slack of radius r, and the sample it lies at (-1
// when the ring leaves the rays' reach).
int32_t strongestNear(const Geometry &g, const std::vector<int32_t> &strength, float r, int32_t *at)
{
    const int32_t centre = int32_t(std::lround((r - g.innermost) / g.step));
    int32_t best = 0;
    *at = -1;
    for (int32_t i = centre - int32_t(g.slack); i <= centre + int32_t(g.slack); ++i) {
        if (i < 0 || i >= int32_t(strength.size()))
            continue;
        if (*at < 0 || strength[size_t(i)] > best)
            best = strength[size_t(i)], *at = i;
    }
    return best;
}

// How far a ring of `radii` about a lens stands out, 0..256 on average over the rays of its
// weakest quarter (the quarters toward the nose, the brow, the ear and the cheek): a lid's fold,
// an eye bag and wrinkles run about the eye on its upper, lower and outer sides, but no line of
// skin closes the ring on the nose's side.
// *contrast is the sum of the rays' strengths as they rise past 256. `spread`: the rays'
// strengths spread by the slack (spreadBySlack), one ray after another and a 0 after the last;
// `at`: where in it the ring crosses each ray, or the 0 where it leaves the rays' reach.
// *threeSides is the same over the ring's three strongest quarters, where its weakest lies away
// from the nose (quarter `noseQuarter`) and stands out by at least kLeastWeakSide; else the same
// as the answer.
int32_t ringStrength(const int32_t *spread, const int32_t at[kSpectacleRays], int noseQuarter, int32_t *contrast,
                     int32_t *threeSides)
{
    constexpr int kQuarter = kSpectacleRays / 4;
    int32_t sums[4] = {}, total = 0;
    for (int q = 0; q < 4; ++q)
        for (int j = 0; j < kQuarter; ++j) {
            const int32_t strength = spread[at[(q * kQuarter - kQuarter / 2 + j + kSpectacleRays) % kSpectacleRays]];
            sums[q] += std::min(strength, 256);
            total += strength;
        }
    *contrast = total;
    const int weakest = int(std::min_element(sums, sums + 4) - sums);
    const int32_t least = sums[weakest] / kQuarter;
    *threeSides = least;
    if (weakest != noseQuarter && least >= kLeastWeakSide) {
        int32_t next = 256 * kQuarter;
        for (int q = 0; q < 4; ++q)
            if (q != weakest)
                next = std::min(next, sums[q]);
        *threeSides = next / kQuarter;
    }
    return least;
}

// The point u pixels across and v down from the eyes' middle.
void pointFromMiddle(const Geometry &g, float u, float v, float *x, float *y)
{
    const float midX = (g.eyeX[0] + g.eyeX[1]) / 2, midY = (g.eyeY[0] + g.eyeY[1]) / 2;
    *x = midX + u * g.acrossX + v * g.downX;
    *y = midY + u * g.acrossY + v * g.downY;
}

// Where column p of the kSpectacleBarPoints columns over [u0, u1] lies across from the eyes'
// middle.
float barColumn(float u0, float u1, int p)
{
    return u0 + (u1 - u0) * float(p) / (kSpectacleBarPoints - 1);
}

// Reads column u down from `top`, `count` steps (readLine: its luma and strengths); answers the
// step where it stands out most.
size_t readBarColumn(const LumaReader &reader, const Geometry &g, float u, float top, size_t count,
                     int polarity, std::vector<int32_t> *luma, std::vector<int32_t> *strength)
{
    float x = 0, y = 0;
    pointFromMiddle(g, u, top, &x, &y);
    readLine(reader, x, y, g.downX, g.downY, g.step, count, g.side, polarity, luma, strength);
    return size_t(std::max_element(strength->begin(), strength->end()) - strength->begin());
}

int32_t findBar(const LumaReader &reader, const Geometry &g, float u0, float u1, float top, float bottom,
                int polarity, bool leading, SpectacleBar *bar, float wander = kBarWander)
{
    const size_t count = size_t(std::max(1.0f, (bottom - top) / g.step));
    std::vector<int32_t> luma, strength;
    int32_t sum = 0;
    float least = 1e9f, most = -1e9f, first = 0;
    bar->points = 0;
    for (int p = 0; p < kSpectacleBarPoints; ++p) {
        const float u = barColumn(u0, u1, p);
        const size_t best = readBarColumn(reader, g, u, top, count, polarity, &luma, &strength);
        const float v = top + float(best) * g.step;
        if (p == 0)
            first = v;
        if (leading && (strength[best] < 128 || std::abs(v - first) > wander * g.d))
            break;
        sum += std::min(strength[best], 256);
        least = std::min(least, v), most = std::max(most, v);
        pointFromMiddle(g, u, v, &bar->x[p], &bar->y[p]);
        bar->points = p + 1;
    }
    if (bar->points == 0 || most - least > wander * g.d)
        return 0;
    return sum / bar->points;
}

// A bridge read as findBar reads one across [u0, u1] (every column counted), each column's line
// taken within one band `wander` eye distances tall, its strongest there: the topmost band where
// the columns stand out by `least` (0..256 on average) together, else the band where they stand
// out most. Where lenses nearly meet, or nose pads lie below the bridge, a column may stand out
// more on the rims' meeting corners or a pad than on the bridge itself: findBar then reads a line
// that wanders, and no bridge. Fills bar with the columns' points; answers how far they stand
// out, 0..256 on average.
int32_t findLevelBridge(const LumaReader &reader, const Geometry &g, float u0, float u1, float top,
                        float bottom, int polarity, float wander, int32_t least, SpectacleBar *bar)
{
    const size_t count = size_t(std::max(1.0f, (bottom - top) / g.step));
    std::vector<int32_t> luma, strength[kSpectacleBarPoints];
    for (int p = 0; p < kSpectacleBarPoints; ++p)
        readBarColumn(reader, g, barColumn(u0, u1, p), top, count, polarity, &luma, &strength[p]);
    const int32_t n = int32_t(count), band = std::min(n - 1, int32_t(wander * g.d / g.step));
    // Each column's strongest sample within the band from `from` on, and their sum.
    const auto strongest = [&](int p, int32_t from) {
        int32_t at = from;
        for (int32_t i = from + 1; i <= from + band; ++i)
            if (strength[p][size_t(i)] > strength[p][size_t(at)])
                at = i;
        return at;
    };
    int32_t bestSum = -1, bestFrom = 0;
    for (int32_t from = 0; from + band < n; ++from) {
        int32_t sum = 0;
        for (int p = 0; p < kSpectacleBarPoints; ++p)
            sum += std::min(strength[p][size_t(strongest(p, from))], 256);
        if (sum > bestSum)
            bestSum = sum, bestFrom = from;
        if (sum >= least * kSpectacleBarPoints)
            break;
    }
    for (int p = 0; p < kSpectacleBarPoints; ++p)
        pointFromMiddle(g, barColumn(u0, u1, p), top + float(strongest(p, bestFrom)) * g.step,
                        &bar->x[p], &bar->y[p]);
    bar->points = kSpectacleBarPoints;
    return bestSum / kSpectacleBarPoints;
}

// A bridge between rims that the rings looked for fit loosely, read as findBar reads one across
// [u0, u1]: where the rims lie nearer each other than the rings, the span's end columns run along
// the rims and show no line across them. The bridge is the longest run of at least
// kLeastJoinedPoints neighbouring columns whose lines stand out at one height. It and every
// column beside it hold the rims' tone there (`rimLuma`; the skin beside the rims `skinLuma`), at
// least half as far from the skin's as the rims': the bridge runs into the rims. A line between
// two shining patches (the nose's ridge below the shine over the brows) is of the skin's tone and
// ends in skin. Fills bar with the run's points; answers how far they stand out, 0..256 on
// average, or 0.
int32_t findJoinedBridge(const LumaReader &reader, const Geometry &g, float u0, float u1, float top, float bottom,
                         int polarity, float rimLuma, float skinLuma, SpectacleBar *bar)
{
    const size_t count = size_t(std::max(1.0f, (bottom - top) / g.step));
    std::vector<int32_t> luma[kSpectacleBarPoints], strength;
    int32_t best[kSpectacleBarPoints], at[kSpectacleBarPoints];
    for (int p = 0; p < kSpectacleBarPoints; ++p) {
        at[p] = int32_t(readBarColumn(reader, g, barColumn(u0, u1, p), top, count, polarity,
                                      &luma[p], &strength));
        best[p] = strength[size_t(at[p])];
    }
    // The longest run of columns that stand out at one height.
    const int32_t wander = int32_t(kBarWander * g.d / g.step);
    int first = 0, last = -1;
    for (int p = 0; p < kSpectacleBarPoints; ++p) {
        int q = p;
        int32_t low = at[p], high = at[p];
        while (q + 1 < kSpectacleBarPoints && best[q + 1] >= 128 &&
               std::max(high, at[q + 1]) - std::min(low, at[q + 1]) <= wander)
            ++q, low = std::min(low, at[q]), high = std::max(high, at[q]);
        if (best[p] >= 128 && q - p > last - first)
            first = p, last = q;
    }
    if (last - first + 1 < kLeastJoinedPoints)
        return 0;
    // The run's strength, luma and height.
    int32_t sum = 0, bridge = 0;
    std::vector<int32_t> heights;
    for (int p = first; p <= last; ++p) {
        sum += std::min(best[p], 256);
        bridge += luma[p][size_t(at[p]) + g.side];
        heights.push_back(at[p]);
    }
    const int32_t n = last - first + 1;
    const size_t height = size_t(middleOf(&heights)) + g.side;
    const auto framed = [&](int32_t value) {
        return 2 * float(polarity) * (float(value) - skinLuma) >= float(polarity) * (rimLuma - skinLuma);
    };
    if (!framed(bridge / n))
        return 0;
    for (int p = 0; p < kSpectacleBarPoints; ++p)
        if ((p < first || p > last) && !framed(luma[p][height]))
            return 0;
    bar->points = 0;
    for (int p = first; p <= last; ++p, ++bar->points)
        pointFromMiddle(g, barColumn(u0, u1, p), top + float(at[p]) * g.step, &bar->x[bar->points],
                        &bar->y[bar->points]);
    return sum / n;
}

// Half the width of the rims along the rays that stand out, their median.
float rimHalfWidth(const Geometry &g, const RayLines &luma, const RayLines &rays,
                   const int32_t at[kSpectacleRays])
{
    std::vector<float> widths;
    for (int k = 0; k < kSpectacleRays; ++k) {
        if (at[k] < 0 || rays.line[k][size_t(at[k])] < 128)
            continue;
        const std::vector<int32_t> &line = luma.line[k];
        const size_t i = size_t(at[k]) + g.side;
        const int32_t p = line[i], sides = (line[i - g.side] + line[i + g.side]) / 2;
        const int32_t half = (p + sides) / 2;
        const bool bright = p > sides;
        size_t first = i, last = i;
        while (first > i - g.side + 1 && (bright ? line[first - 1] > half : line[first - 1] < half))
            --first;
        while (last < i + g.side - 1 && (bright ? line[last + 1] > half : line[last + 1] < half))
            ++last;
        widths.push_back(float(last - first + 1) * g.step);
    }
    if (widths.empty())
        return g.step;
    return middleOf(&widths) / 2;
}

// The luma of a lens's rim where it was read (rays' strengths `rays`, crossed at `at`) and of the
// skin beside it, the middle of each over the rays; both 0 when no ray read the rim.
void rimTones(const Geometry &g, const RayLines &luma, const RayLines &rays, const int32_t at[kSpectacleRays],
              float *rim, float *skin)
{
    std::vector<int32_t> rims, skins;
    for (int k = 0; k < kSpectacleRays; ++k) {
        if (at[k] < 0 || rays.line[k][size_t(at[k])] < 128)
            continue;
        const std::vector<int32_t> &line = luma.line[k];
        const size_t i = size_t(at[k]) + g.side;
        rims.push_back(line[i]);
        skins.push_back((line[i - g.side] + line[i + g.side]) / 2);
    }
    *rim = *skin = 0;
    if (rims.empty())
        return;
    *rim = float(middleOf(&rims)), *skin = float(middleOf(&skins));
}

// findSpectacleFrame with the lines judged against the luma `sideReach` eye distances to their
// sides, about both eyes moved `moved` eye distances along the line from the first to the second.
// With `levelBridge`, a bridge not found otherwise is read at one height (findLevelBridge).
void findAtSideReach(const EngineImage &image, const VXL_POINT *points, float sideReach,
                     float moved, bool levelBridge, SpectacleFrame *frame)
{
    *frame = SpectacleFrame{};
    const YuvAddressing *a = analysisAddressing(image.format);
    if (!a || !points)
        return;
    const LumaReader reader(image, *a);
    Geometry g{};
    for (int eye = 0; eye < 2; ++eye) {
        const int first = eye == 0 ? kFirstEyePoints : kSecondEyePoints;
        float x = 0, y = 0;
        for (int i = first; i < first + 6; ++i)
            x += float(points[i].x), y += float(points[i].y);
        g.eyeX[eye] = x / 6, g.eyeY[eye] = y / 6;
    }
    g.d = std::hypot(g.eyeX[1] - g.eyeX[0], g.eyeY[1] - g.eyeY[0]);
    if (g.d < kLeastEyeDistance)
        return;
    g.acrossX = (g.eyeX[1] - g.eyeX[0]) / g.d, g.acrossY = (g.eyeY[1] - g.eyeY[0]) / g.d;
    g.downX = -g.acrossY, g.downY = g.acrossX;
    for (int eye = 0; eye < 2; ++eye)
        g.eyeX[eye] += moved * g.d * g.acrossX, g.eyeY[eye] += moved * g.d * g.acrossY;
    // About a pixel a sample up to a hundred pixels between the eyes; a hundredth beyond.
    g.step = std::max(1.0f, g.d / 100);
    g.innermost = kInnermostRay * g.d;
    g.samples = size_t((kOutermostRay - kInnermostRay) * g.d / g.step) + 1;
    g.side = size_t(std::max(2L, std::lround(sideReach * g.d / g.step)));
    g.slack = size_t(std::max(1L, std::lround(kRimSlack * g.d / g.step)));
    // Rays that leave the picture read its edge again and again: a flat line, no rim.

    // Spectacles close each ring on the nose's side, where the skin holds no line about the eye:
    // without a line across most rays toward the nose from both eyes there are none, and the
    // search below is not made.
    for (int eye = 0; eye < 2; ++eye) {
        std::vector<int32_t> luma, strength;
        int32_t sum = 0;
        const float inward = eye == 0 ? 1.0f : -1.0f;
        for (int k = -kSpectacleRays / 8; k < kSpectacleRays / 8; ++k) {
            const float t = 2 * kPi * float(k) / kSpectacleRays;
            const float dx = inward * std::cos(t) * g.acrossX + std::sin(t) * g.downX;
            const float dy = inward * std::cos(t) * g.acrossY + std::sin(t) * g.downY;
            readLine(reader, g.eyeX[eye] + kNoseSideFrom * g.d * dx, g.eyeY[eye] + kNoseSideFrom * g.d * dy, dx, dy,
                     g.step, size_t((kNoseSideTo - kNoseSideFrom) * g.d / g.step) + 1, g.side, 0, &luma, &strength);
            sum += std::min(256, *std::max_element(strength.begin(), strength.end()));
        }
        if (sum / (kSpectacleRays / 4) < kFoundConfidence)
            return;
    }

    // The shapes looked for, each ring's sample along each ray, and the samples of each ray that
    // any of them may read: within the slack of where a ring crosses it, whether that is rounded
    // one way (ringSamples) or the other (strongestNear).
    struct Shape {
        float halfWidth, tallness, n;
        int32_t samples[kSpectacleRays];
        int32_t at[kSpectacleRays];  // where in a lens's spread rays (below) each sample lies
    };
    std::vector<Shape> shapes;
    int32_t least[kSpectacleRays], most[kSpectacleRays];
    std::fill(least, least + kSpectacleRays, INT32_MAX);
    std::fill(most, most + kSpectacleRays, INT32_MIN);
    float radii[kSpectacleRays];
    for (float halfWidth = kLeastHalfWidth; halfWidth <= kMostHalfWidth + 1e-4f; halfWidth += kHalfWidthStep)
        for (float tallness = kLeastTallness; tallness <= kMostTallness + 1e-4f; tallness += kTallnessStep)
            for (float n : kRoundness) {
                Shape shape{halfWidth, tallness, n, {}, {}};
                ringRadii(halfWidth * g.d, halfWidth * tallness * g.d, n, radii);
                ringSamples(g, radii, shape.samples);
                for (int k = 0; k < kSpectacleRays; ++k) {
                    const int32_t i = shape.samples[k];
                    shape.at[k] = i >= 0 && i < int32_t(g.samples) ? k * int32_t(g.samples) + i
                                                                     : kSpectacleRays * int32_t(g.samples);
                    const int32_t rounded = int32_t(std::lround((radii[k] - g.innermost) / g.step));
                    least[k] = std::min({least[k], shape.samples[k], rounded});
                    most[k] = std::max({most[k], shape.samples[k], rounded});
                }
                shapes.push_back(shape);
            }

    // Each lens centre's rays, read once where the rings may cross them.
    constexpr size_t kCentres = std::size(kShifts) * std::size(kDrops);
    std::vector<RayLines> rays(2 * kCentres), lumaOf(2 * kCentres);  // strengths; luma
    // Each lens's strengths spread by the slack, ray after ray, and a 0 after them.
    const size_t lensSpread = kSpectacleRays * g.samples + 1;
    std::vector<int32_t> spread(2 * kCentres * lensSpread, 0), line;
    for (size_t c = 0; c < kCentres; ++c)
        for (int eye = 0; eye < 2; ++eye) {
            const size_t lens = 2 * c + size_t(eye);
            float cx = 0, cy = 0;
            lensCentre(g, eye, kShifts[c / std::size(kDrops)], kDrops[c % std::size(kDrops)], &cx, &cy);
            for (int k = 0; k < kSpectacleRays; ++k) {
                float dx = 0, dy = 0;
                rayDirection(g, k, &dx, &dy);
                const int32_t from = std::max(0, least[k] - int32_t(g.slack));
                const int32_t to = most[k] + int32_t(g.slack);
                readLine(reader, cx + g.innermost * dx, cy + g.innermost * dy, dx, dy, g.step, g.samples, g.side, 0,
                         to < from ? 1 : size_t(from), to < from ? 0 : size_t(to),
                         &lumaOf[2 * c + size_t(eye)].line[k], &rays[2 * c + size_t(eye)].line[k]);
                spreadBySlack(g, rays[2 * c + size_t(eye)].line[k], least[k], most[k], &line);
                std::copy(line.begin(), line.end(), spread.begin() + ptrdiff_t(lens * lensSpread + size_t(k) * g.samples));
            }
        }

    // The mirrored pair of rings that stands out most, each ring by itself counted; and each
    // ring's best by itself, of each roundness and height below the eyes (below). The same again
    // with each ring counted over its three strongest sides (threeSides), for a pair one of whose
    // rings fades on one side (below).
    int64_t bestScore = -1, bestThreeScore = -1;
    int32_t bestWeaker = 0, bestThreeWeaker = 0;
    size_t centre[2] = {};
    float bestA[2] = {}, bestB[2] = {}, bestN = 0;
    size_t threeShape = 0, threeCentre = 0;
    constexpr size_t kKeys = std::size(kRoundness) * std::size(kDrops);
    struct Pick {
        int64_t score = -1;
        int32_t strength = 0;
        size_t shape = 0, centre = 0;
    } picks[2][kKeys], threePicks[2][kKeys];
    for (size_t s = 0; s < shapes.size(); ++s) {
        const Shape &shape = shapes[s];
        const size_t n =
            size_t(std::find(std::begin(kRoundness), std::end(kRoundness), shape.n) - std::begin(kRoundness));
        for (size_t c = 0; c < kCentres; ++c) {
            int32_t contrasts[2] = {}, strengths[2] = {}, threes[2] = {};
            for (int eye = 0; eye < 2; ++eye) {
                strengths[eye] = ringStrength(&spread[(2 * c + size_t(eye)) * lensSpread], shape.at, eye == 0 ? 0 : 2,
                                              &contrasts[eye], &threes[eye]);
                const size_t key = n * std::size(kDrops) + c % std::size(kDrops);
                Pick &pick = picks[eye][key];
                const int64_t score = int64_t(strengths[eye]) * 1000000 + contrasts[eye];
                if (score > pick.score)
                    pick = Pick{score, strengths[eye], s, c};
                Pick &three = threePicks[eye][key];
                const int64_t threeScore = int64_t(threes[eye]) * 1000000 + contrasts[eye];
                if (threeScore > three.score)
                    three = Pick{threeScore, threes[eye], s, c};
            }
            const int64_t score = int64_t(strengths[0] + strengths[1]) * 1000000 + contrasts[0] + contrasts[1];
            if (score > bestScore) {
                bestScore = score, bestWeaker = std::min(strengths[0], strengths[1]);
                centre[0] = centre[1] = c, bestN = shape.n;
                bestA[0] = bestA[1] = shape.halfWidth, bestB[0] = bestB[1] = shape.halfWidth * shape.tallness;
            }
            // One ring whole, the other whole but for one side.
            const int64_t threeScore = int64_t(threes[0] + threes[1]) * 1000000 + contrasts[0] + contrasts[1];
            if (std::max(strengths[0], strengths[1]) >= kFoundConfidence && threeScore > bestThreeScore)
                bestThreeScore = threeScore, bestThreeWeaker = std::min(threes[0], threes[1]), threeCentre = c,
                threeShape = s;
        }
    }
    // A face turned aside shows its far lens narrower than the near one, and its centre nearer its
    // eye: where the mirrored pair stands out too little, or clearly less than the rings chosen
    // each by itself, those are taken, both of one roundness and at one height below the eyes,
    // the wider at most kMostLensWidths times as wide as the other and kMostLensHeights times as
    // tall.
    const auto alike = [&](const Shape &s0, const Shape &s1) {
        const float b0 = s0.halfWidth * s0.tallness, b1 = s1.halfWidth * s1.tallness;
        return std::max(s0.halfWidth, s1.halfWidth) <= kMostLensWidths * std::min(s0.halfWidth, s1.halfWidth) &&
               std::max(b0, b1) <= kMostLensHeights * std::min(b0, b1);
    };
    {
        int64_t bestPair = -1;
        const int32_t mirrored = bestWeaker;
        for (size_t key = 0; key < kKeys; ++key) {
            const Pick &p0 = picks[0][key], &p1 = picks[1][key];
            const Shape &s0 = shapes[p0.shape], &s1 = shapes[p1.shape];
            if (!alike(s0, s1))
                continue;
            const int64_t score = p0.score + p1.score;
            const int32_t weaker = std::min(p0.strength, p1.strength);
            if (mirrored >= kFoundConfidence && weaker < mirrored + kClearlyMore)
                continue;
            if (score > bestPair) {
                bestPair = score, bestWeaker = std::min(p0.strength, p1.strength);
                centre[0] = p0.centre, centre[1] = p1.centre, bestN = s0.n;
                bestA[0] = s0.halfWidth, bestA[1] = s1.halfWidth, bestB[0] = s0.halfWidth * s0.tallness,
                bestB[1] = s1.halfWidth * s1.tallness;
            }
        }
    }
    // Where no pair of whole rings stands out, a rim may fade into what lies behind it along one
    // side (a top rim over the brow, a lower rim over a shadow, the far lens's outer side over the
    // background): a ring whole on its other three sides is taken beside a whole one, mirrored, or
    // each chosen by itself where that pair stands out clearly more. Its bridge must stand out more
    // (kThreeSidesBridge), of the rims' kind, across the wider span: lids, brows and the nose's
    // sides about bare eyes hold lines that close three sides of a ring, but none across the gap.
    bool threeSided = false;
    if (bestWeaker < kFoundConfidence) {
        int64_t bestPair = bestThreeWeaker >= kFoundConfidence ? bestThreeScore : -1;
        if (bestPair >= 0) {
            const Shape &shape = shapes[threeShape];
            threeSided = true, bestWeaker = bestThreeWeaker;
            centre[0] = centre[1] = threeCentre, bestN = shape.n;
            bestA[0] = bestA[1] = shape.halfWidth, bestB[0] = bestB[1] = shape.halfWidth * shape.tallness;
        }
        for (size_t key = 0; key < kKeys; ++key)
            for (int whole = 0; whole < 2; ++whole) {
                const Pick &w = picks[whole][key], &t = threePicks[1 - whole][key];
                if (w.strength < kFoundConfidence || t.strength < kFoundConfidence)
                    continue;
                const Shape &sw = shapes[w.shape], &st = shapes[t.shape];
                if (!alike(sw, st))
                    continue;
                const int64_t score = w.score + t.score;
                if (score > bestPair + int64_t(kClearlyMore) * 1000000) {
                    bestPair = score, threeSided = true, bestWeaker = std::min(w.strength, t.strength);
                    const Shape &s0 = whole == 0 ? sw : st, &s1 = whole == 0 ? st : sw;
                    centre[0] = whole == 0 ? w.centre : t.centre, centre[1] = whole == 0 ? t.centre : w.centre;
                    bestN = s0.n;
                    bestA[0] = s0.halfWidth, bestA[1] = s1.halfWidth, bestB[0] = s0.halfWidth * s0.tallness,
                    bestB[1] = s1.halfWidth * s1.tallness;
                }
            }
    }
    frame->confidence = std::min(255, bestWeaker);
    if (bestWeaker < kFoundConfidence)
        return;
    // Both rings lie at one height (their centres' drop); each has its own shift and radii.
    const float drop = kDrops[centre[0] % std::size(kDrops)];
    float shift[2], lensRadii[2][kSpectacleRays];
    for (int eye = 0; eye < 2; ++eye) {
        shift[eye] = kShifts[centre[eye] / std::size(kDrops)];
        ringRadii(bestA[eye] * g.d, bestB[eye] * g.d, bestN, lensRadii[eye]);
    }
    // Light frames or dark ones: the bars are lines of the rims' kind, not the skin between two
    // shining patches, darker than both, nor a shining line between two shadows.
    int32_t brighter = 0;
    for (int eye = 0; eye < 2; ++eye)
        for (int k = 0; k < kSpectacleRays; ++k) {
            int32_t at = 0;
            const RayLines &lens = rays[2 * centre[eye] + size_t(eye)];
            if (strongestNear(g, lens.line[k], lensRadii[eye][k], &at) < 128)
                continue;
            const std::vector<int32_t> &line = lumaOf[2 * centre[eye] + size_t(eye)].line[k];
            const size_t i = size_t(at) + g.side;
            brighter += 2 * line[i] > line[i - g.side] + line[i + g.side] ? 1 : -1;
        }
    // A grey frame over shine and skin is brighter than the one and darker than the other: the
    // rims' kind is tried first, then the other.
    int polarity = brighter >= 0 ? 1 : -1;
    // The bridge across the middle of the gap between the rings (beside them the columns run
    // along the rims), from their tops to their centres' height.
    const float gapFrom = (-0.5f - shift[0] + bestA[0]) * g.d, gapTo = (0.5f + shift[1] - bestA[1]) * g.d;
    const float gapMiddle = (gapFrom + gapTo) / 2;
    const float lensHalfHeight = std::max(bestB[0], bestB[1]);
    const float top = (drop - 1.1f * lensHalfHeight) * g.d, bottom = (drop + 0.3f * lensHalfHeight) * g.d;
    const int rimsKind = polarity;
    // Where each ring's rim stands out along its rays, and the rims' and the skin's tones there.
    int32_t rimAt[2][kSpectacleRays], rimStrength[2][kSpectacleRays];
    float rimLuma[2], skinLuma[2];
    for (int eye = 0; eye < 2; ++eye) {
        const RayLines &lens = rays[2 * centre[eye] + size_t(eye)];
        for (int k = 0; k < kSpectacleRays; ++k)
            rimStrength[eye][k] = strongestNear(g, lens.line[k], lensRadii[eye][k], &rimAt[eye][k]);
        rimTones(g, lumaOf[2 * centre[eye] + size_t(eye)], lens, rimAt[eye], &rimLuma[eye],
                 &skinLuma[eye]);
    }
    bool bridged = false;
    const int32_t bridgeConfidence = threeSided ? kThreeSidesBridge : kBridgeConfidence;
    const float gapMargin = (1 - kBridgeSpans[0]) / 2 * (gapTo - gapFrom);
    for (float span : kBridgeSpans) {
        if (span != kBridgeSpans[0] && (threeSided || gapMargin > kRimReach * g.d))
            break;
        const float half = span * std::max((gapTo - gapFrom) / 2, 0.03f * g.d);
        for (int kind : {rimsKind, -rimsKind})
            if (!bridged && (kind == rimsKind || !threeSided) &&
                findBar(reader, g, gapMiddle - half, gapMiddle + half, top, bottom, kind, false, &frame->bars[0],
                        kBridgeWander) >= bridgeConfidence)
                bridged = true, polarity = kind;
        // Read at one height, of the rims' kind only, it must stand out nearly all across.
        if (levelBridge && !bridged &&
            findLevelBridge(reader, g, gapMiddle - half, gapMiddle + half, top, bottom, rimsKind,
                            kBarWander, kLevelBridgeConfidence,
                            &frame->bars[0]) >= kLevelBridgeConfidence)
            bridged = true, polarity = rimsKind;
    }
    // Lenses that nearly meet, or rims wider apart than the rings fit, leave no line across the
    // span's ends: the bridge is read again as a run of columns joining the rims (findJoinedBridge),
    // of the rims' tone. Not for a ring taken on three sides, whose bridge must stand out all across.
    if (!bridged && !threeSided) {
        const float half = kBridgeSpans[0] * std::max((gapTo - gapFrom) / 2, 0.03f * g.d);
        const float rims = rimLuma[0] / 2 + rimLuma[1] / 2,
                    skin = skinLuma[0] / 2 + skinLuma[1] / 2;
        for (int kind : {rimsKind, -rimsKind})
            if (!bridged && float(kind) * (rims - skin) >= kLeastRimContrast &&
                findJoinedBridge(reader, g, gapMiddle - half, gapMiddle + half, top, bottom, kind,
                                 rims, skin, &frame->bars[0]) >= bridgeConfidence)
                bridged = true, polarity = kind;
    }
    if (!bridged)
        return;
    frame->bars[0].found = 1;
    // The temples, where they show, beside each ring's outer side.
    for (int side = 0; side < 2; ++side) {
        const float sign = side == 0 ? -1.0f : 1.0f;
        const float outer = g.d * (0.5f + shift[side] + bestA[side]);
        SpectacleBar &temple = frame->bars[1 + side];
        temple.found = findBar(reader, g, sign * (outer + kTempleFrom * g.d), sign * (outer + kTempleReach * g.d),
                               top, bottom, polarity, true, &temple) > 0 &&
                       temple.points >= kLeastTemplePoints;
        // It meets the ring: its first point goes back to the ring's side along it.
        temple.x[0] -= sign * kTempleFrom * g.d * g.acrossX;
        temple.y[0] -= sign * kTempleFrom * g.d * g.acrossY;
    }

    // The rims where they were read, or where the ring lies along rays that show none.
    float halfWidth = 0;
    for (int eye = 0; eye < 2; ++eye) {
        for (int k = 0; k < kSpectacleRays; ++k) {
            const bool read = rimStrength[eye][k] >= 128;
            frame->rim[eye][k] =
                read ? g.innermost + float(rimAt[eye][k]) * g.step : lensRadii[eye][k];
            frame->read[eye][k] = read ? 1 : 0;
            frame->ring[eye][k] = lensRadii[eye][k];
            frame->reach = std::max({frame->reach, frame->rim[eye][k], lensRadii[eye][k]});
        }
        halfWidth =
            std::max(halfWidth, rimHalfWidth(g, lumaOf[2 * centre[eye] + size_t(eye)],
                                             rays[2 * centre[eye] + size_t(eye)], rimAt[eye]));
        frame->rimLuma[eye] = rimLuma[eye], frame->skinLuma[eye] = skinLuma[eye];
        lensCentre(g, eye, shift[eye], drop, &frame->centreX[eye], &frame->centreY[eye]);
    }
    frame->halfWidth = halfWidth + kRimMargin;
    frame->slack = float(g.slack) * g.step;
    frame->acrossX = g.acrossX, frame->acrossY = g.acrossY;
    frame->kind = rimsKind;
    frame->found = 1;
}

}  // namespace

void findSpectacleFrame(const EngineImage &image, const VXL_POINT *points, SpectacleFrame *frame)
{
    // Whether the rings about the eyes stood out at each side reach, with or without a bridge.
    bool ringsStoodOut[std::size(kSideReaches)] = {};
    findAtSideReach(image, points, kSideReaches[0], 0, false, frame);
    ringsStoodOut[0] = frame->confidence >= kFoundConfidence;
    for (size_t r = 1; r < std::size(kSideReaches) && !frame->found; ++r) {
        SpectacleFrame wider{};
        findAtSideReach(image, points, kSideReaches[r], 0, false, &wider);
        ringsStoodOut[r] = wider.confidence >= kFoundConfidence;
        if (wider.found)
            *frame = wider;
    }
    // Of the moved looks that find a frame, the one whose rings stand out most (the least moved of
    // those that stand out alike): a look moved part of the way may close rings that cut across the
    // rims.
    if (frame->found)
        return;
    for (float move : kMovedEyes) {
        SpectacleFrame moved{};
        findAtSideReach(image, points, kSideReaches[0], move, false, &moved);
        if (moved.found && (!frame->found || moved.confidence > frame->confidence))
            *frame = moved;
    }
    // Rings about the eyes that stood out with no bridge found between them: the bridge is read
    // again at one height (findLevelBridge), last, so that every frame found before is found
    // alike.
    for (size_t r = 0; r < std::size(kSideReaches) && !frame->found; ++r) {
        SpectacleFrame level{};
        if (ringsStoodOut[r])
            findAtSideReach(image, points, kSideReaches[r], 0, true, &level);
        if (level.found)
            *frame = level;
    }
}

// ---- Once a run -----------------------------------------------------------------------------

namespace {

// The eye points a frame is found about: the first eye's six and the second's.
constexpr int kFrameEyePoints = kSecondEyePoints + 6;

// One face list entry's spectacles, as found about its eye points on the image.
struct RunSpectaclesEntry {
    int32_t looked;                         // 1 once they were looked for
    const uint8_t *pixels;                  // the image's first plane they were found on
    int32_t width, height;
    VXL_POINT points[kFrameEyePoints];
    SpectacleFrame frame;
};

}  // namespace

// The table behind inner->spectacles: one entry for each face list entry the run held when the
// first stage asked.
struct RunSpectacles {
    uint32_t count;
    RunSpectaclesEntry *entries;  // `count` of them, in the same block right after this record
};

void runSpectacleFrame(InnerEngine *inner, uint32_t entry, const EngineImage &image, const VXL_POINT *points,
                       SpectacleFrame *frame)
{
    if (!inner->spectacles && inner->faceListCount > 0) {
        const size_t bytes = sizeof(RunSpectacles) + inner->faceListCount * sizeof(RunSpectaclesEntry);
        void *block = allocatorAlloc(inner->allocator, uint32_t(bytes));
        if (block) {
            std::memset(block, 0, bytes);
            inner->spectacles = static_cast<RunSpectacles *>(block);
            inner->spectacles->count = inner->faceListCount;
            inner->spectacles->entries =
                reinterpret_cast<RunSpectaclesEntry *>(static_cast<uint8_t *>(block) + sizeof(RunSpectacles));
        }
    }
    RunSpectaclesEntry *kept = points && inner->spectacles && entry < inner->spectacles->count
                                   ? &inner->spectacles->entries[entry]
                                   : nullptr;
    const auto sameAsKept = [&] {
        return kept->looked && kept->pixels == image.planes[0].pixels && kept->width == image.width &&
               kept->height == image.height && std::memcmp(kept->points, points, sizeof(kept->points)) == 0;
    };
    if (kept && sameAsKept()) {
        *frame = kept->frame;
        return;
    }
    findSpectacleFrame(image, points, frame);
    if (!kept)
        return;
    kept->looked = 1;
    kept->pixels = image.planes[0].pixels;
    kept->width = image.width, kept->height = image.height;
    std::memcpy(kept->points, points, sizeof(kept->points));
    kept->frame = *frame;
}

// ---- Its pixels -----------------------------------------------------------------------------

namespace {

// Where a pixel beside a read rim lies: its lens, its ray's direction from the lens centre, the
// rim's distance along it and the pixel's side of the rim (1 outside, -1 inside).
struct BesideRim {
    int eye;
    float dx, dy, rim;
    int side;
};

// Where pixel (x, y) lies on a found frame: 3 on a rim's middle where it was read, 2 beside it
// within the band kept off about it (*beside says where), 1 elsewhere on the frame (about the
// ring, on a bar), 0 off it.
int frameBand(const SpectacleFrame &frame, int32_t x, int32_t y, BesideRim *beside = nullptr)
{
    if (!frame.found)
        return 0;
    const float fx = float(x), fy = float(y);
    for (int eye = 0; eye < 2; ++eye) {
        const float qx = fx - frame.centreX[eye], qy = fy - frame.centreY[eye];
        const float r = std::hypot(qx, qy);
        if (r > frame.reach + frame.halfWidth + frame.slack)
            continue;
        // The pixel's angle from across toward down, and the rim there between its two rays.
        const float u = qx * frame.acrossX + qy * frame.acrossY, v = qy * frame.acrossX - qx * frame.acrossY;
        float t = std::atan2(v, u) / (2 * kPi) * kSpectacleRays;
        if (t < 0)
            t += kSpectacleRays;
        const int k = std::min(int(t), kSpectacleRays - 1), next = (k + 1) % kSpectacleRays;
        const float share = t - float(k);
        // Where the rim was read, or anywhere it may lie about the ring: a rim read on one ray
        // and missed on the next, or read on a neighbouring line, still keeps its pixels.
        const float rim = frame.rim[eye][k] * (1 - share) + frame.rim[eye][next] * share;
        const float ring = frame.ring[eye][k] * (1 - share) + frame.ring[eye][next] * share;
        // The rim's own middle, a pixel in from each of its edges and at least a pixel across:
        // wherever along the ray the rim was read within a pixel, it is rim.
        const float middle = std::max(frame.halfWidth - kRimMargin - 1, 0.5f);
        const bool read = frame.read[eye][k] && frame.read[eye][next];
        if (read && std::abs(r - rim) <= middle)
            return 3;
        if (read && std::abs(r - rim) <= frame.halfWidth && r > 0) {
            if (beside)
                *beside = BesideRim{eye, qx / r, qy / r, rim, r > rim ? 1 : -1};
            return 2;
        }
        if (std::abs(r - rim) <= frame.halfWidth || std::abs(r - ring) <= frame.halfWidth + frame.slack)
            return 1;
    }
    // A bar's line is read a column at a time: it may lie as far off as a rim off its ring.
    for (const SpectacleBar &bar : frame.bars)
        for (int p = 0; bar.found && p + 1 < bar.points; ++p)
            if (distanceToSegment(bar.x[p], bar.y[p], bar.x[p + 1], bar.y[p + 1], fx, fy) <= frame.halfWidth + frame.slack)
                return 1;
    return 0;
}

}  // namespace

bool onSpectacleFrame(const SpectacleFrame &frame, int32_t x, int32_t y)
{
    return frameBand(frame, x, y) != 0;
}

EngineRect spectacleFrameBounds(const SpectacleFrame &frame)
{
    if (!frame.found)
        return EngineRect{};
    const float reach = frame.reach + frame.halfWidth + frame.slack + 1;
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    for (int eye = 0; eye < 2; ++eye) {
        x0 = std::min(x0, frame.centreX[eye] - reach), x1 = std::max(x1, frame.centreX[eye] + reach);
        y0 = std::min(y0, frame.centreY[eye] - reach), y1 = std::max(y1, frame.centreY[eye] + reach);
    }
    for (const SpectacleBar &bar : frame.bars)
        for (int p = 0; bar.found && p < bar.points; ++p) {
            const float margin = frame.halfWidth + frame.slack + 1;
            x0 = std::min(x0, bar.x[p] - margin), x1 = std::max(x1, bar.x[p] + margin);
            y0 = std::min(y0, bar.y[p] - margin), y1 = std::max(y1, bar.y[p] + margin);
        }
    const int32_t left = std::max(0, int32_t(std::floor(x0))), top = std::max(0, int32_t(std::floor(y0)));
    return EngineRect{left, top, int32_t(std::ceil(x1)) - left + 1, int32_t(std::ceil(y1)) - top + 1};
}

namespace {

// The weight a pixel keeps from how far its luma lies from `skin` toward `rim` (`kind` 1: the
// rim lighter, -1 darker): all of it up to kRimTone[0] of the way, none from kRimTone[1] on.
int32_t toneWeight(float luma, float skin, float rim, int32_t kind)
{
    const float contrast = float(kind) * (rim - skin);
    if (contrast < kLeastRimContrast)
        return 0;
    const float toward = float(kind) * (luma - skin) / contrast;
    return int32_t(std::lround(255 * std::clamp((kRimTone[1] - toward) / (kRimTone[1] - kRimTone[0]), 0.0f, 1.0f)));
}

// How much of a stage's weight pixel (x, y) keeps beside a found frame, 0..255 (`reader`: the
// picture's luma, none when it cannot be read). A rim's middle where it was read keeps none.
// The band kept off about a rim is wider than it, and where the rim was read a pixel off or its
// edges are blurred, the band's sides cover skin: only pixels whose tone stands apart from the
// skin the way the rim's does (darker for dark rims, lighter for light ones) are kept off there,
// and those part way fade in, so that no hard edge and no line of skin is left beside the rim.
// Beside a read rim the skin is read just past the band on the pixel's side, along its ray: the
// skin there may be shinier or more shaded than the face's about the rim. Elsewhere about the ring
// and on the bars, the face's skin beside the rim is the skin's tone.
int32_t frameWeight(const SpectacleFrame &frame, int32_t x, int32_t y, const LumaReader *reader)
{
    BesideRim beside{};
    const int band = frameBand(frame, x, y, &beside);
    if (band == 0)
        return 255;
    if (band == 3 || !reader)
        return 0;
    const float luma = float(reader->at(float(x), float(y)));
    if (band == 2) {
        // The skin just past the band, a few pixels along the ray from its edge.
        const float cx = frame.centreX[beside.eye], cy = frame.centreY[beside.eye];
        float skin = 0;
        for (int j = 1; j <= kSkinSamples; ++j) {
            const float at = beside.rim + float(beside.side) * (frame.halfWidth + float(j));
            skin += float(reader->at(cx + at * beside.dx, cy + at * beside.dy));
        }
        // Of it and the face's skin beside the rim, the one farther from the rim's tone: past the
        // band may lie a bar or another rim.
        skin /= kSkinSamples;
        const float face = frame.skinLuma[beside.eye];
        skin = frame.kind > 0 ? std::min(skin, face) : std::max(skin, face);
        return toneWeight(luma, skin, frame.rimLuma[beside.eye], frame.kind);
    }
    // The tones of the nearer lens's rim and skin.
    const float near0 = std::hypot(float(x) - frame.centreX[0], float(y) - frame.centreY[0]);
    const float near1 = std::hypot(float(x) - frame.centreX[1], float(y) - frame.centreY[1]);
    const int eye = near0 <= near1 ? 0 : 1;
    return toneWeight(luma, frame.skinLuma[eye], frame.rimLuma[eye], frame.kind);
}

}  // namespace

int keepWeightsOffFrames(EngineAllocator *allocator, const EngineImage &image, const SpectacleFrame *frames,
                         int32_t count, const EngineRect &rect, PixelWeights *weights)
{
    const YuvAddressing *a = analysisAddressing(image.format);
    std::optional<LumaReader> reader;
    if (a)
        reader.emplace(image, *a);
    for (int32_t f = 0; f < count; ++f) {
        const EngineRect bounds = spectacleFrameBounds(frames[f]);
        const EngineRect &over = weights->image.planes[0].pixels
                                     ? EngineRect{weights->x0, weights->y0, weights->image.width, weights->image.height}
                                     : rect;
        const int32_t x0 = std::max(bounds.x, over.x), y0 = std::max(bounds.y, over.y);
        const int32_t x1 = std::min(bounds.x + bounds.width, over.x + over.width);
        const int32_t y1 = std::min(bounds.y + bounds.height, over.y + over.height);
        if (x1 <= x0 || y1 <= y0)
            continue;
        if (!weights->image.planes[0].pixels) {
            PixelWeights all{};
            const int made = imageAllocate(allocator, &all.image, rect.width, rect.height, kFormatGrey8);
            if (made != kResultOk)
                return made;
            fillGrey(all.image, 255);
            all.x0 = rect.x, all.y0 = rect.y;
            *weights = all;
        }
        for (int32_t y = y0; y < y1; ++y) {
            uint8_t *row = greyRow(weights->image, y - weights->y0) - weights->x0;
            for (int32_t x = x0; x < x1; ++x)
                if (row[x])
                    row[x] = uint8_t(row[x] * frameWeight(frames[f], x, y, reader ? &*reader : nullptr) / 255);
        }
    }
    return kResultOk;
}
