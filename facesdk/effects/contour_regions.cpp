// Stages 0x800 (contour fill tint), 0x2000 (contour stroke tint) and 0x4000 (contour contrast).
//
// Sub-blocks: 0x800 and 0x2000 strength 1..255 and a colour (Y, Cb, Cr); 0x4000 strength
// 1..255 and a level 1..3 (clamped here and stored back) that sets the blur window of the
// contrast step.
//
// Divisions: shared pieces; lip colour; the two tint stages; the contrast stage.
//
// The tint stages move chroma up to 3730/4096 of the way to the colour and luma half as far,
// weighted by a soft mask of the region (contour_mask.h) through the masked colour-table blend.
// All three keep to the lips whatever the fit: the mask stays only where the picture is redder
// than the region's skin. Every face's outcome is folded into the stage result; one failing
// face does not stop the next.
#include "facesdk/effects/contour_regions.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "facesdk/base/result_codes.h"
#include "facesdk/effects/colour_table_blend.h"
#include "facesdk/effects/curve_blend.h"
#include "facesdk/effects/eye_tone.h"
#include "facesdk/effects/mouth_shape.h"
#include "facesdk/effects/stage_helpers.h"
#include "facesdk/effects/stage_target.h"
#include "facesdk/engine/box_blur.h"
#include "facesdk/engine/contour_mask.h"
#include "facesdk/engine/luma_crop.h"
#include "facesdk/engine/template_paint.h"
#include "facesdk/workers/row_bands.h"

namespace {

// ---- Shared pieces --------------------------------------------------------------------------

constexpr int32_t kTintDivisor = 280;  // strength 255 moves chroma 3730/4096 of the way
constexpr int32_t kContrastThresholdBase = 209;
constexpr int32_t kContrastThresholdRange = 60;
constexpr int32_t kContrastDivisorLevel1 = 96;  // levels 1, 2, 3 divide by 96, 48, 32

constexpr int kFirstContourPoint = kOuterLipFirst;
constexpr int kLastContourPoint = kOuterLipFirst + kOuterLipPoints - 1;

using MaskBuilder = int (*)(InnerEngine *, const FaceListEntry *, const TemplateMesh *,
                            EngineImage *);

struct TintTables {
    uint8_t y[256], cb[256], cr[256];
};

void fillTintTables(int32_t strength, const YCbCr &colour, TintTables *t)
{
    const int32_t f = contourTintFraction(strength);
    tintCurveHalf(f, t->y, colour.y);
    tintCurve(f, t->cb, colour.cb);
    tintCurve(f, t->cr, colour.cr);
}

// Box of the contour points 32..43 clipped to the image (the stroke stage's own box).
EngineRect contourPointsBox(const FaceWork &face, int32_t width, int32_t height)
{
    int32_t minX = INT32_MAX, minY = INT32_MAX, maxX = INT32_MIN, maxY = INT32_MIN;
    for (int i = kFirstContourPoint; i <= kLastContourPoint; ++i) {
        const VXL_POINT &p = face.points[i];
        minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    }
    minX = std::max(minX, 0), minY = std::max(minY, 0);
    maxX = std::min(maxX, width), maxY = std::min(maxY, height);
    return {minX, minY, maxX - minX + 1, maxY - minY + 1};
}

// ---- Lip colour -----------------------------------------------------------------------------

// The band and the strokes are drawn from the fitted contour, which on real faces strays off
// the lips: onto the teeth, the skin above the lip, a beard or the chin. So the mask is kept
// only where the picture is lip: red against the face's own skin (its cheeks, measured beside
// the mouth: the region around the mouth may be mostly beard) as far as the lips are, and not
// much darker than the lips (a beard, the inside of the mouth), and only about the fitted lips,
// fading at every edge. A fitted mouth that is no mouth (lips crossing, the lower lip on the
// chin) is left alone.
// The lip weights are softened by kLipMaskPasses passes of a box of kLipMaskSoftening samples,
// which fade them over seven samples about an edge, and kept within kLipMaskReach samples of where
// they were: the last pass's reach beyond that weighs a twenty-seventh, and the mask stays as
// close to the lips as two passes kept it.
constexpr int32_t kLipMaskSoftening = 3;
constexpr int32_t kLipMaskPasses = 3;
constexpr int32_t kLipMaskReach = 2;
constexpr int32_t kDarkerThanLips = 60;   // luma below the lips' by this much: no lip at all
constexpr int32_t kDarkFade = 30;         // ... rising to full over this much

// The weight of a pixel as lip, 0..255, of `likeness` (lipLikeness, or for a lower lip in shade
// shadedLipLikeness where that is more) and its luma.
int32_t lipWeight(const MouthColours &colours, int32_t likeness, int32_t y)
{
    const int32_t light = std::clamp((y - (colours.lipY - kDarkerThanLips)) * 255 / kDarkFade, 0, 255);
    return likeness * light / 255;
}

// How the skin right about the mouth (perioralSkin) tells lip from itself: by redness where the
// lips are redder than it by kLeastLipContrast (as lipsToldFromSkin), and by light where they are
// lighter than it by kLeastLipDarkening at least (stubble or a beard darker than the lips, however
// red). Where it tells neither, the lips are told from the cheeks alone: skin right by the lips as
// red as they are and not darker, as on some clean-shaven faces, is no beard to keep off.
bool aboutTellsByRed(const MouthColours &c)
{
    return c.perioralPixels > 0 && lipsToldFromSkin(perioralSkin(c));
}

bool aboutTellsByLight(const MouthColours &c)
{
    return c.perioralPixels > 0 && c.lipY - c.perioralY >= kLeastLipDarkening;
}

// The fitted mouth of the face and the colours of its lips and its own skin, in the pixels of
// `image`. 97 when the fitted mouth is no mouth or its lips are not told from its skin.
int lipsOfFace(const InnerEngine *inner, const EngineImage &image, const FaceListEntry &entry,
               MouthShape *mouth, MouthColours *colours)
{
    if (inner->runWidth <= 0 || inner->runHeight <= 0)
        return kResultNothingToDo;
    const int32_t fx = int32_t(int64_t(image.width) * 1024 / inner->runWidth);
    const int32_t fy = int32_t(int64_t(image.height) * 1024 / inner->runHeight);
    if (!mouthShapeOf(entry, fx, fy, mouth) || !mouthPlausible(*mouth) ||
        !measureMouthColours(image, *mouth, colours))
        return kResultNothingToDo;
    return lipsToldFromSkin(*colours) ? kResultOk : kResultNothingToDo;
}

// The lips the picture shows, which the mask keeps to: the fitted outer contour, its upper and
// lower outlines moved onto where the pixels turn to lip (moveOutlinesOntoLips) against the
// cheeks and, where it tells lip by redness, against the skin about the mouth (aboutTellsByRed),
// each outline as far in as either moves it: stubble there may hold the outlines that the cheeks
// alone let stand.
void lipsOnThePicture(const EngineImage &image, const MouthShape &mouth, const MouthColours &colours,
                      VXL_POINT contour[13])
{
    std::copy(mouth.outer, mouth.outer + 12, contour);
    contour[12] = mouth.outer[0];
    VXL_POINT about[13];
    std::copy(contour, contour + 13, about);
    moveOutlinesOntoLips(image, mouth, colours, LipEdges::kRedLips, contour);
    if (!aboutTellsByRed(colours))
        return;
    moveOutlinesOntoLips(image, mouth, perioralSkin(colours), LipEdges::kRedLips, about);
    for (int k = 1; k <= 5; ++k)
        contour[k].y = std::max(contour[k].y, about[k].y);
    for (int k = 7; k <= 11; ++k)
        contour[k].y = std::min(contour[k].y, about[k].y);
}

// How near pixel (x, y) is to the lips, 0..255: 255 inside their contour, falling to 0 at
// `fade` pixels beyond it.
int32_t nearLips(const VXL_POINT contour[13], int32_t fade, int32_t x, int32_t y)
{
    if (insidePolygon(contour, 12, x, y))
        return 255;
    const int64_t d2 = squaredDistanceToPolyline(contour, 13, x, y);
    if (d2 >= int64_t(fade) * fade)
        return 0;
    return int32_t(255 * (fade - int64_t(isqrt64(uint64_t(d2)))) / fade);
}

// Which samples of a mask rectangle are lip the picture shows, 1 or 0, a row of `width` after
// another: sample (mx, my) of the rectangle reads the pixel at the middle of its cell, o pixels a
// side, whose first cell starts at pixel (x0 o, y0 o).
struct LipSamples {
    int32_t x0, y0, o, width, height;
    std::vector<uint8_t> lip;   // more lip than skin (moreLipThanSkin) where the mask weighs
    std::vector<uint8_t> dark;  // darker than the lips
    std::vector<uint8_t> pale;  // lip only by a pale lower lip's hue (paleLipLikeness)
    std::vector<uint8_t> near;  // how near to more lip than skin (lipNearness), 255 where it is

    VXL_POINT pixel(int32_t mx, int32_t my) const { return {(x0 + mx) * o + o / 2, (y0 + my) * o + o / 2}; }
};

// Whether a pixel is more lip than skin: its redness at least half of the way from the skin's to
// the lips' (where lipWeight holds it lip in full: a moustache, a beard or a shadow of the skin's
// own red is not lip however dark) and, for lips darker than the skin by kLeastLipDarkening at
// least, its share of that way and its share of the way from the skin's luma to midway between
// the skin's and the lips' (no more than the whole way) together at least a whole. Skin as light
// as the cheeks and nearly as red as the lips, as between the hairs of stubble, is not lip; a
// paler, lit part of a lip is, by its red. A lower lip in shade is lip by its hue instead
// (`shadedHue`, shadedLipLikeness in full): shade takes its red with its light.
bool moreLipThanSkin(const MouthColours &c, int32_t y, int32_t cb, int32_t cr, int32_t shadedHue)
{
    if (shadedHue == 255)
        return true;
    const int32_t skinRed = c.skinCr - c.skinCb, span = c.lipCr - c.lipCb - skinRed;
    const int32_t red = (cr - cb - skinRed) * 256 / std::max(span, 1);
    const int32_t darker = c.skinY - c.lipY;
    if (red * 2 < 256)
        return false;
    return darker < kLeastLipDarkening || red + std::min((c.skinY - y) * 512 / darker, 256) >= 256;
}

// How near a pixel comes to being more lip than skin (moreLipThanSkin), 0..255: 255 where it
// is, falling to none at a quarter of a share short on each of its two tests (its redness, from
// a half of the way to a quarter; its redness and darkness together, from a whole to three
// quarters). The lips' edge fades by it where the picture turns from lip to skin over a few
// pixels, the lips' ends towards the corners above all.
int32_t lipNearness(const MouthColours &c, int32_t y, int32_t cb, int32_t cr, int32_t shadedHue)
{
    if (shadedHue == 255)
        return 255;
    const int32_t skinRed = c.skinCr - c.skinCb, span = c.lipCr - c.lipCb - skinRed;
    const int32_t red = (cr - cb - skinRed) * 256 / std::max(span, 1);
    const int32_t darker = c.skinY - c.lipY;
    const int32_t byRed = std::clamp((red - 64) * 255 / 64, 0, 255);
    if (darker < kLeastLipDarkening)
        return byRed;
    const int32_t both = red + std::min((c.skinY - y) * 512 / darker, 256);
    return std::min(byRed, std::clamp((both - 192) * 255 / 64, 0, 255));
}

// A pixel against the skin right about the mouth (perioralSkin). Where that skin tells lip by
// redness (aboutTellsByRed): as lip as lipLikeness holds it, more lip than skin (moreLipThanSkin)
// and as near to that as lipNearness holds it, against that skin. Where it tells lip by light
// (aboutTellsByLight): lip only when lighter than midway between that skin and the lips as well,
// near from kLeastLipDarkening below that.
struct AboutTest {
    bool byRed, byLight;
    MouthColours about;

    explicit AboutTest(const MouthColours &c)
        : byRed(aboutTellsByRed(c)), byLight(aboutTellsByLight(c)), about(perioralSkin(c))
    {
    }
    int32_t likeness(int32_t cb, int32_t cr) const
    {
        return byRed ? lipLikeness(about, cb, cr) : 255;
    }
    bool lip(int32_t y, int32_t cb, int32_t cr, int32_t shadedHue) const
    {
        return (!byRed || moreLipThanSkin(about, y, cb, cr, shadedHue)) &&
               (!byLight || y * 2 >= about.perioralY + about.lipY);
    }
    int32_t nearness(int32_t y, int32_t cb, int32_t cr, int32_t shadedHue) const
    {
        const int32_t fromMidway = y - (about.perioralY + about.lipY) / 2;
        return std::min(
            byRed ? lipNearness(about, y, cb, cr, shadedHue) : 255,
            byLight
                ? std::clamp((fromMidway + kLeastLipDarkening) * 255 / kLeastLipDarkening, 0, 255)
                : 255);
    }
};

// The grain of the picture about the lips, which tells lips from stubble as light and as red as
// they are: lips are smooth, stubble is dots of hair and skin one to three pixels across. Over a
// window, the gradients of an edge or a line (the lips' outline, the line where they meet, a
// crease) all point one way, and those of dots every way: the grain of a window is the root of
// the lesser eigenvalue of its gradients' structure tensor (the gradient's mean square across
// the window's main direction, Sobel units, times 16), less an eighth of the greater one
// (kGrainIncoherence), so that a strong edge drawn in steps of whole pixels counts for nothing.
// The windows are kGrainWindow / 256 of the mouth's width across (five pixels at least), and the
// grain at a pixel is the least of the nine windows about it, half a window off each way: lip
// beside stubble takes the grain of a window on the lip, and stubble beside the lip that of a
// window on the stubble. A measure of windows changes smoothly: a mask faded by it fades
// smoothly too, not in flecks.
constexpr int32_t kGrainWindow = 20;
constexpr int64_t kGrainIncoherence = 8;

struct LipGrain {
    int32_t x0, y0, width, height, radius;
    // Sums of gx gx, gy gy and gx gy over [x0, x0 + x) x [y0, y0 + y), (width + 1) a row.
    std::vector<int64_t> sums[3];

    // The grain at pixel (x, y); 0 for windows wholly outside the rectangle measured.
    int32_t at(int32_t x, int32_t y) const
    {
        int32_t least = INT32_MAX;
        for (int32_t dy = -radius; dy <= radius; dy += radius)
            for (int32_t dx = -radius; dx <= radius; dx += radius)
                least = std::min(least, windowAt(x + dx, y + dy));
        return least;
    }

    // The grain of the window about pixel (x, y), within the rectangle measured.
    int32_t windowAt(int32_t x, int32_t y) const
    {
        const int32_t l = std::clamp(x - radius - x0, 0, width);
        const int32_t r = std::clamp(x + radius + 1 - x0, 0, width);
        const int32_t t = std::clamp(y - radius - y0, 0, height);
        const int32_t b = std::clamp(y + radius + 1 - y0, 0, height);
        if (l >= r || t >= b)
            return 0;
        const size_t w = size_t(width) + 1;
        const int64_t n = int64_t(r - l) * (b - t);
        int64_t m[3];  // the window's means, sixteenths
        for (int k = 0; k < 3; ++k)
            m[k] = (sums[k][size_t(b) * w + r] - sums[k][size_t(t) * w + r] -
                    sums[k][size_t(b) * w + l] + sums[k][size_t(t) * w + l]) *
                   16 / n;
        const int64_t apart = m[0] - m[1];
        const int64_t root = int64_t(isqrt64(uint64_t(apart * apart + 4 * m[2] * m[2])));
        const int64_t greater = (m[0] + m[1] + root) / 2, lesser = (m[0] + m[1] - root) / 2;
        const int64_t grain = std::max<int64_t>(lesser - greater / kGrainIncoherence, 0);
        return int32_t(isqrt64(uint64_t(grain * 16)));
    }
};

// The grain about the lips, over `rect` of the image (its luma as the run format holds it).
LipGrain measureLipGrain(const YuvAddressing &a, const EngineImage &image, const EngineRect &rect,
                         const MouthShape &mouth)
{
    LipGrain g{
        rect.x, rect.y, rect.width, rect.height, std::max(mouth.width * kGrainWindow / 512, 2), {}};
    // The luma of the rectangle and a pixel about it, clamped to the image's edge.
    const int32_t lw = rect.width + 2, lh = rect.height + 2;
    std::vector<uint8_t> luma(size_t(lw) * lh);
    for (int32_t j = 0; j < lh; ++j) {
        const YuvRow row = yuvRow(a, image, std::clamp(rect.y - 1 + j, 0, image.height - 1));
        for (int32_t i = 0; i < lw; ++i)
            luma[size_t(j) * lw + i] =
                row.luma[std::clamp(rect.x - 1 + i, 0, image.width - 1) * row.lumaStep];
    }
    const size_t w = size_t(rect.width) + 1;
    for (std::vector<int64_t> &sum : g.sums)
        sum.assign(w * (size_t(rect.height) + 1), 0);
    for (int32_t y = 0; y < rect.height; ++y) {
        int64_t row[3] = {};
        for (int32_t x = 0; x < rect.width; ++x) {
            const uint8_t *p = luma.data() + size_t(y + 1) * lw + (x + 1);
            const int32_t gx =
                (p[1 - lw] + 2 * p[1] + p[1 + lw]) - (p[-1 - lw] + 2 * p[-1] + p[-1 + lw]);
            const int32_t gy =
                (p[lw - 1] + 2 * p[lw] + p[lw + 1]) - (p[-lw - 1] + 2 * p[-lw] + p[-lw + 1]);
            row[0] += gx * gx, row[1] += gy * gy, row[2] += gx * gy;
            for (int k = 0; k < 3; ++k)
                g.sums[k][size_t(y + 1) * w + (x + 1)] =
                    g.sums[k][size_t(y) * w + (x + 1)] + row[k];
        }
    }
    return g;
}

// The lips' own grain: the median over the samples inside the lips the picture shows (`lips`),
// out of the mouth's opening; 0 when no sample is.
int32_t grainOfLips(const LipGrain &grain, const LipSamples &s, const VXL_POINT lips[13],
                    const MouthShape &mouth, int32_t width, int32_t height)
{
    std::vector<int32_t> grains;
    for (int32_t my = 0; my < s.height; ++my)
        for (int32_t mx = 0; mx < s.width; ++mx) {
            const VXL_POINT p = s.pixel(mx, my);
            const int32_t x = std::min(p.x, width - 1), y = std::min(p.y, height - 1);
            if (insidePolygon(lips, 12, x, y) && !insidePolygon(mouth.opening, 8, x, y))
                grains.push_back(grain.at(x, y));
        }
    if (grains.empty())
        return 0;
    std::nth_element(grains.begin(), grains.begin() + ptrdiff_t(grains.size() / 2), grains.end());
    return grains[grains.size() / 2];
}

// How much of the lip weight a pixel keeps for its grain, 0..255: all of it up to kGrainOverLips
// times the lips' own grain (`lipsGrain`) and kLeastGrain more, none from twice that. Lips keep
// their paint, a photograph's noise on them and all; stubble, however lip-like its colour and
// light, is grainier than the lips.
constexpr int32_t kGrainOverLips = 2;
constexpr int32_t kLeastGrain = 100;

int32_t smoothEnough(int32_t lipsGrain, int32_t grain)
{
    const int32_t start = lipsGrain * kGrainOverLips + kLeastGrain;
    return std::clamp((2 * start - grain) * 255 / start, 0, 255);
}

// Grows a fill over a rectangle of samples, a row of `width` after another: takes samples off
// `todo` until none is left and offers each one's four neighbours to `visit` (x, y), which pushes
// those that join the fill.
template <typename Visit>
void spreadToNeighbours(std::vector<int32_t> *todo, int32_t width, const Visit &visit)
{
    while (!todo->empty()) {
        const int32_t i = todo->back(), mx = i % width, my = i / width;
        todo->pop_back();
        visit(mx - 1, my), visit(mx + 1, my), visit(mx, my - 1), visit(mx, my + 1);
    }
}

// Keeps of the pale lip samples (a pale lower lip's middle) those with a lip sample, not pale,
// before and after them in their row: a pale middle lies between lip on both sides, where skin
// of the lips' hue beside the mouth, which the lower outline may take in, lies beyond it.
void keepPaleBetweenLip(LipSamples *s)
{
    for (int32_t my = 0; my < s->height; ++my) {
        const size_t row = size_t(my) * s->width;
        int32_t first = s->width, last = -1;
        for (int32_t mx = 0; mx < s->width; ++mx)
            if (s->lip[row + mx] && !s->pale[row + mx])
                first = std::min(first, mx), last = mx;
        for (int32_t mx = 0; mx < s->width; ++mx)
            if (s->pale[row + mx] && (mx < first || mx > last))
                s->lip[row + mx] = 0;
    }
}

// Keeps of the lip samples those joined to the line where the lips meet (4-neighbours): from
// the samples on the opening's outline or inside it, through lip samples anywhere and, within
// `reach` pixels of that outline, through dark ones (the dark line between shut lips, which the
// fitted line may lie on either side of). Ruddy skin beyond a lip's edge joins it only through
// lip; flecks of it between hairs, and hairs themselves, stand apart, and so does a moustache's
// shade above a pale upper lip.
void keepLipsJoinedToTheirLine(const MouthShape &mouth, int32_t reach, LipSamples *s)
{
    VXL_POINT line[9];
    std::copy(mouth.opening, mouth.opening + 8, line);
    line[8] = mouth.opening[0];
    const auto lineDistance = [&](int32_t mx, int32_t my) {
        const VXL_POINT p = s->pixel(mx, my);
        return insidePolygon(line, 8, p.x, p.y) ? 0 : squaredDistanceToPolyline(line, 9, p.x, p.y);
    };
    const int64_t onLine = 2 * int64_t(s->o) * s->o, nearLine = int64_t(reach) * reach;
    std::vector<uint8_t> joined(s->lip.size(), 0);
    std::vector<int32_t> todo;
    // Sample (x, y) joins when it is lip or dark, and dark ones only within `darkWithin` of the
    // line; when `anyLip` is false, lip ones too.
    const auto visit = [&](int32_t x, int32_t y, bool anyLip, int64_t darkWithin) {
        const size_t j = size_t(y) * s->width + x;
        if (x < 0 || y < 0 || x >= s->width || y >= s->height || joined[j] || !(s->lip[j] || s->dark[j]))
            return;
        if (!(anyLip && s->lip[j]) && lineDistance(x, y) > darkWithin)
            return;
        joined[j] = 1, todo.push_back(int32_t(j));
    };
    for (int32_t my = 0; my < s->height; ++my)
        for (int32_t mx = 0; mx < s->width; ++mx)
            visit(mx, my, false, onLine);
    spreadToNeighbours(&todo, s->width, [&](int32_t x, int32_t y) { visit(x, y, true, nearLine); });
    for (size_t i = 0; i < joined.size(); ++i)
        s->lip[i] = joined[i] && s->lip[i];
}

// Fills the holes of the lip samples: samples that no path of other samples joins to the
// rectangle's edge (a highlight, a fleck of shade on a lip).
void fillLipHoles(LipSamples *s)
{
    std::vector<uint8_t> outside(s->lip.size(), 0);
    std::vector<int32_t> todo;
    const auto visit = [&](int32_t x, int32_t y) {
        const size_t j = size_t(y) * s->width + x;
        if (x >= 0 && y >= 0 && x < s->width && y < s->height && !s->lip[j] && !outside[j])
            outside[j] = 1, todo.push_back(int32_t(j));
    };
    for (int32_t mx = 0; mx < s->width; ++mx)
        visit(mx, 0), visit(mx, s->height - 1);
    for (int32_t my = 0; my < s->height; ++my)
        visit(0, my), visit(s->width - 1, my);
    spreadToNeighbours(&todo, s->width, visit);
    for (size_t i = 0; i < s->lip.size(); ++i)
        s->lip[i] = !outside[i];
}

// Keeps of the lip samples the pieces (4-neighbours) that run along the mouth for a
// kLeastLipSpan-th of its width at least, measured along the line between its corners. A lip
// runs along the mouth; a fleck of lip colour on the skin beside it does not, even where it joins
// the line where the lips meet through the dark of a lip in shade (an upper lip under a nose's or a
// moustache's shade, ruddy skin between the hairs of stubble above it).
constexpr int32_t kLeastLipSpan = 7;

void keepLipsAlongTheMouth(const MouthShape &mouth, LipSamples *s)
{
    const VXL_POINT c0 = mouth.outer[0], c1 = mouth.outer[6];
    const int64_t dx = c1.x - c0.x, dy = c1.y - c0.y, w = std::max<int64_t>(mouth.width, 1);
    // Distance along the mouth from its first corner, in pixels.
    const auto along = [&](int32_t mx, int32_t my) {
        const VXL_POINT p = s->pixel(mx, my);
        return ((p.x - c0.x) * dx + (p.y - c0.y) * dy) / w;
    };
    std::vector<uint8_t> seen(s->lip.size(), 0);
    std::vector<int32_t> piece, todo;
    for (size_t i = 0; i < s->lip.size(); ++i) {
        if (!s->lip[i] || seen[i])
            continue;
        seen[i] = 1, piece.assign(1, int32_t(i)), todo.assign(1, int32_t(i));
        spreadToNeighbours(&todo, s->width, [&](int32_t x, int32_t y) {
            const size_t j = size_t(y) * s->width + x;
            if (x >= 0 && y >= 0 && x < s->width && y < s->height && s->lip[j] && !seen[j])
                seen[j] = 1, todo.push_back(int32_t(j)), piece.push_back(int32_t(j));
        });
        int64_t first = INT64_MAX, last = INT64_MIN;
        for (const int32_t j : piece) {
            const int64_t a = along(j % s->width, j / s->width);
            first = std::min(first, a), last = std::max(last, a);
        }
        if ((last - first + s->o) * kLeastLipSpan < w)
            for (const int32_t j : piece)
                s->lip[size_t(j)] = 0;
    }
}

// Ends the lips at their corners: across the mouth's width, corner to corner, in steps of a
// sample, the lips are as thick as their samples in that step; from each quarter of the width
// outwards, the first step under a quarter of the middle half's median thickness ends the lips
// on that side. A crease of the lips' colour running on from a corner, which the fitted corner
// may lie on, is much thinner than the lips.
void endLipsAtTheirCorners(const MouthShape &mouth, LipSamples *s)
{
    const VXL_POINT c0 = mouth.outer[0], c1 = mouth.outer[6];
    const int64_t dx = c1.x - c0.x, dy = c1.y - c0.y, w = std::max<int64_t>(mouth.width, 1);
    const int64_t margin = w / 2, steps = (w + 2 * margin) / s->o + 1;
    // The step of a sample: its distance along the mouth from a margin before the first corner.
    const auto stepOf = [&](const VXL_POINT &p) {
        const int64_t along = ((p.x - c0.x) * dx + (p.y - c0.y) * dy) / w + margin;
        return std::clamp<int64_t>(along, 0, steps * s->o - 1) / s->o;
    };
    std::vector<int32_t> thickness(size_t(steps), 0);
    for (int32_t my = 0; my < s->height; ++my)
        for (int32_t mx = 0; mx < s->width; ++mx)
            thickness[size_t(stepOf(s->pixel(mx, my)))] += s->lip[size_t(my) * s->width + mx];
    const int64_t quarter = (margin + w / 4) / s->o, threeQuarters = (margin + 3 * w / 4) / s->o;
    std::vector<int32_t> middle(thickness.begin() + quarter, thickness.begin() + threeQuarters + 1);
    std::nth_element(middle.begin(), middle.begin() + middle.size() / 2, middle.end());
    const int32_t least = middle[middle.size() / 2] / 4;
    int64_t first = quarter, last = threeQuarters;
    while (first > 0 && thickness[size_t(first - 1)] > least)
        --first;
    while (last + 1 < steps && thickness[size_t(last + 1)] > least)
        ++last;
    for (int32_t my = 0; my < s->height; ++my)
        for (int32_t mx = 0; mx < s->width; ++mx) {
            const int64_t step = stepOf(s->pixel(mx, my));
            if (step < first || step > last)
                s->lip[size_t(my) * s->width + mx] = 0;
        }
}

// Spreads the nonzero samples of a width x height grid (a row after another) over r samples
// (a square of 2 r + 1 about each).
void spreadWeights(std::vector<uint8_t> *grid, int32_t width, int32_t height, int32_t r)
{
    std::vector<uint8_t> scratch(size_t(3) * (std::max(width, height) + 2 * r));
    squareExtreme(grid->data(), width, width, height, r, 0, scratch.data(),
                  [](uint8_t a, uint8_t b) { return std::max(a, b); });
}

// How far each sample is kept, 0..255: the lip samples in full, and beyond them, for
// kLipFadeSamples samples, those near to lip (LipSamples::near) by a share that falls by a step
// of a sample (4-neighbours) and by how near each is, so that the lips fade where the picture
// turns from lip to skin rather than end where a pixel passes the lip test. Skin beside the lips
// is none near; a fleck of lip colour apart from them stays as faint as it is far.
constexpr int32_t kLipFadeSamples = 3;

std::vector<uint8_t> fadeBeyondLips(const LipSamples &s)
{
    std::vector<uint8_t> gate(s.lip.size()), next;
    for (size_t i = 0; i < gate.size(); ++i)
        gate[i] = s.lip[i] ? 255 : 0;
    constexpr int32_t kStep = 255 / (kLipFadeSamples + 1);
    for (int32_t pass = 0; pass < kLipFadeSamples; ++pass) {
        next = gate;
        for (int32_t my = 0; my < s.height; ++my)
            for (int32_t mx = 0; mx < s.width; ++mx) {
                const size_t i = size_t(my) * s.width + mx;
                if (s.lip[i])
                    continue;
                int32_t most = 0;
                if (mx > 0)
                    most = std::max<int32_t>(most, gate[i - 1]);
                if (mx + 1 < s.width)
                    most = std::max<int32_t>(most, gate[i + 1]);
                if (my > 0)
                    most = std::max<int32_t>(most, gate[i - size_t(s.width)]);
                if (my + 1 < s.height)
                    most = std::max<int32_t>(most, gate[i + size_t(s.width)]);
                next[i] =
                    uint8_t(std::max<int32_t>(gate[i], std::min<int32_t>(s.near[i], most - kStep)));
            }
        gate.swap(next);
    }
    return gate;
}

// Keeps the mask where the picture under the rectangle is lip: each mask sample that covers it
// (at 1/o, reading the pixel at the middle of its cell) is scaled by the lip weight of that pixel,
// by how smooth the picture is there against the lips (smoothEnough) and by how near it lies to
// the lips the picture shows (lipsOnThePicture), fading to nothing over a 24th of the mouth's
// width (two pixels at least) beyond them, and kept only within the
// lips' own region: samples more lip than skin (moreLipThanSkin), or of a pale lower lip's hue
// in full between those in their row, joined to the line where the lips meet, their holes
// filled, ended at the lips' corners, in pieces that run along the mouth (keepLipsAlongTheMouth),
// and beyond it those near to lip fading over a few samples (fadeBeyondLips). The mask so scaled
// is softened then, so that it fades wherever it ends, the lips' edges and the fitted contour's
// alike, and kept within kLipMaskReach samples of where it weighed; nothing is drawn where the
// mask was 0.
// 0; -3; the blur's code. A format or rectangle the blend refuses is left to the blend to answer.
int keepMaskOnLips(EngineAllocator *allocator, const EngineImage &image, const EngineRect &rect,
                   const MouthShape &mouth, const MouthColours &colours, EngineImage *mask)
{
    const YuvAddressing *a = curveFormatAddressing(image.format);
    if (!a || rect.width <= 0 || rect.height <= 0 ||
        !rectInsideImage(rect, image.width, image.height))
        return kResultOk;
    const int32_t o = std::max(image.width / std::max(mask->width, 1), 1);
    const int32_t x0 = rect.x / o, x1 = std::min((rect.x + rect.width + o - 1) / o, mask->width);
    const int32_t y0 = rect.y / o, y1 = std::min((rect.y + rect.height + o - 1) / o, mask->height);
    if (x1 <= x0 || y1 <= y0)
        return kResultOk;
    EngineImage weights{};
    int result = imageAllocate(allocator, &weights, x1 - x0, y1 - y0, kFormatGrey8);
    if (result != kResultOk)
        return result;
    VXL_POINT lips[13];
    lipsOnThePicture(image, mouth, colours, lips);
    const int32_t fade = std::max(mouth.width / 24, 2);
    const size_t count = size_t(x1 - x0) * (y1 - y0);
    const std::vector<uint8_t> none(count);
    LipSamples samples{x0, y0, o, x1 - x0, y1 - y0, none, none, none, none};
    const int32_t dark = colours.lipY - std::max((colours.skinY - colours.lipY) / 2, kLeastLipDarkening);
    // Lip beats the cheeks and the skin right about the mouth alike (perioralSkin): stubble or a
    // short beard about the lips reads darker and redder than the cheeks, and its hairs, which
    // take the chroma of the ruddy skin between them, passed for lip against the cheeks alone.
    const AboutTest about(colours);
    // The lower lip: inside the lips, nearer their lower outline than their upper one. Below it
    // a beard or the chin's shade may be of the lips' hue too.
    const auto lowerLip = [&](int32_t x, int32_t y) {
        return insidePolygon(lips, 12, x, y) &&
               squaredDistanceToPolyline(lips + 6, 7, x, y) < squaredDistanceToPolyline(lips, 7, x, y);
    };
    // Lips are smooth, stubble grainy (LipGrain): the weight fades where the picture is grainier
    // than the lips by far.
    const LipGrain grain = measureLipGrain(*a, image, rect, mouth);
    const int32_t lipsGrain = grainOfLips(grain, samples, lips, mouth, image.width, image.height);
    for (int32_t my = y0; my < y1; ++my) {
        const int32_t y = std::min(my * o + o / 2, image.height - 1);
        const YuvRow row = yuvRow(*a, image, y);
        uint8_t *w = weights.planes[0].pixels + size_t(my - y0) * weights.planes[0].stride;
        for (int32_t mx = x0; mx < x1; ++mx) {
            const int32_t x = std::min(mx * o + o / 2, image.width - 1);
            const int32_t c = std::min(x >> row.chromaShiftX, row.lastSample) * row.chromaStep;
            const int32_t near = nearLips(lips, fade, x, y);
            const int32_t luma = row.luma[x * row.lumaStep], cb = row.cb[c], cr = row.cr[c];
            const int32_t shaded = near ? shadedLipLikeness(colours, luma, cb, cr) : 0;
            const int32_t pale = near && !shaded ? paleLipLikeness(colours, luma, cb, cr) : 0;
            const bool lower = (shaded || pale) && lowerLip(x, y);
            const int32_t shadedHue = lower ? shaded : 0, paleHue = lower ? pale : 0;
            const int32_t red = std::min(lipLikeness(colours, cb, cr), about.likeness(cb, cr));
            const int32_t likeness = std::max({red, shadedHue, paleHue});
            const int32_t smooth = near ? smoothEnough(lipsGrain, grain.at(x, y)) : 0;
            w[mx - x0] = uint8_t(lipWeight(colours, likeness, luma) * near / 255 * smooth / 255);
            const size_t i = size_t(my - y0) * samples.width + (mx - x0);
            const bool lip = moreLipThanSkin(colours, luma, cb, cr, shadedHue) &&
                             about.lip(luma, cb, cr, shadedHue);
            samples.lip[i] = w[mx - x0] && (lip || paleHue == 255);
            samples.pale[i] = samples.lip[i] && !lip;
            samples.dark[i] = luma < dark;
            samples.near[i] = uint8_t(lip || paleHue == 255
                                          ? 255
                                          : std::min(lipNearness(colours, luma, cb, cr, shadedHue),
                                                     about.nearness(luma, cb, cr, shadedHue)));
        }
    }
    keepPaleBetweenLip(&samples);
    keepLipsJoinedToTheirLine(mouth, std::max(mouth.width / 10, 2 * o), &samples);
    fillLipHoles(&samples);
    endLipsAtTheirCorners(mouth, &samples);
    keepLipsAlongTheMouth(mouth, &samples);
    const std::vector<uint8_t> gate = fadeBeyondLips(samples);
    for (int32_t my = 0; my < samples.height; ++my) {
        uint8_t *w = weights.planes[0].pixels + size_t(my) * weights.planes[0].stride;
        const uint8_t *m = mask->planes[0].pixels + size_t(my + y0) * mask->planes[0].stride + x0;
        for (int32_t mx = 0; mx < samples.width; ++mx)
            w[mx] = uint8_t(std::min(w[mx], gate[size_t(my) * samples.width + mx]) * m[mx] / 255);
    }
    // Where the weights may reach once softened: within kLipMaskReach samples of a weight.
    std::vector<uint8_t> reach(count);
    for (int32_t my = 0; my < samples.height; ++my)
        std::copy_n(weights.planes[0].pixels + size_t(my) * weights.planes[0].stride, samples.width,
                    reach.begin() + ptrdiff_t(my) * samples.width);
    spreadWeights(&reach, samples.width, samples.height, kLipMaskReach);
    result = boxBlurRepeat(allocator, &weights, nullptr, kLipMaskSoftening, kLipMaskPasses);
    for (int32_t my = 0; result == kResultOk && my < samples.height; ++my) {
        uint8_t *w = weights.planes[0].pixels + size_t(my) * weights.planes[0].stride;
        for (int32_t mx = 0; mx < samples.width; ++mx)
            w[mx] = reach[size_t(my) * samples.width + mx] ? w[mx] : 0;
    }
    if (result == kResultOk)
        for (int32_t my = y0; my < y1; ++my) {
            const uint8_t *w = weights.planes[0].pixels + size_t(my - y0) * weights.planes[0].stride;
            uint8_t *m = mask->planes[0].pixels + size_t(my) * mask->planes[0].stride;
            for (int32_t mx = x0; mx < x1; ++mx)
                m[mx] = m[mx] ? w[mx - x0] : 0;
        }
    imageRelease(allocator, &weights);
    return result;
}

// One tint face: mask, then blend through it. The outcome of the face.
int tintFace(InnerEngine *inner, EngineImage *image, const FaceListEntry &entry,
             const TemplateMesh &record, const EngineRect &box, MaskBuilder buildMask,
             TintTables *tables)
{
    MouthShape mouth;
    MouthColours colours;
    int outcome = lipsOfFace(inner, *image, entry, &mouth, &colours);
    if (outcome != kResultOk)
        return outcome;
    EngineRect rect = contourRegionRect(box, image->width, image->height);
    EngineImage mask{};
    outcome = buildMask(inner, &entry, &record, &mask);
    if (outcome == kResultOk)
        outcome = keepMaskOnLips(inner->allocator, *image, rect, mouth, colours, &mask);
    if (outcome == kResultOk)
        outcome = blendColourTables(inner, image, &rect, tables->y, tables->cb, tables->cr,
                                    mask.planes[0].pixels, mask.planes[0].stride, mask.height);
    imageRelease(inner->allocator, &mask);
    return outcome;
}

// The two tint stages: the stroke stage boxes the points itself and needs no eye boxes.
int applyContourTint(InnerEngine *inner, int32_t strength, const YCbCr &colour, bool stroke)
{
    if (!inner->faceList || inner->faceListCount == 0)
        return kResultNothingToDo;
    WorkingSizeFromTargetScope target(inner);
    EngineImage *image = target.image();
    TintTables tables;
    fillTintTables(strength, colour, &tables);
    TemplateMesh record;
    // Without the vertex list no face can be boxed or masked: every face is passed over, and
    // the stage reports why.
    const int built = contourRegionVertexList(inner, &record);
    const bool haveRecord = built == kResultOk;
    int result = haveRecord ? kResultNothingToDo : built;
    for (uint32_t k = 0; haveRecord && k < inner->faceListCount; ++k) {
        const FaceListEntry &entry = inner->faceList[k];
        if (!landmarkFaceQualifies(entry, !stroke) || entry.face.pointCount <= kLastContourPoint)
            continue;
        EngineRect box;
        if (stroke)
            box = contourPointsBox(entry.face, image->width, image->height);
        else
            meshBoundingBox(image, &record, &entry.face, &box);
        result = foldFaceOutcome(result, tintFace(inner, image, entry, record, box,
                                                  stroke ? buildContourStrokeMask
                                                         : buildContourFillMask,
                                                  &tables));
    }
    if (haveRecord)
        releaseTemplateMesh(inner, &record);
    return result;
}

// ---- The contrast stage ---------------------------------------------------------------------

// The weights of the rectangle's pixels, one per pixel: image pixel (x, y) takes the mask
// sample (x / o, y / o) under it, so the weights stand exactly where the mask was drawn, at
// any mask scale o. 0 or the allocation's code.
int maskWeightsUnder(EngineAllocator *allocator, const EngineImage &mask, const EngineRect &rect,
                     int32_t o, EngineImage *weights)
{
    const int allocated = imageAllocate(allocator, weights, rect.width, rect.height, kFormatGrey8);
    if (allocated != kResultOk)
        return allocated;
    forEachRowBand(0, rect.height, 2 * int64_t(rect.width), [&](int32_t firstRow, int32_t endRow) {
        for (int32_t i = firstRow; i < endRow; ++i) {
            const int32_t my = std::min((rect.y + i) / o, mask.height - 1);
            const uint8_t *from = mask.planes[0].pixels + size_t(my) * mask.planes[0].stride;
            uint8_t *to = weights->planes[0].pixels + size_t(i) * weights->planes[0].stride;
            // The sample under column x is x / o: stepped along the row, not divided for each.
            int32_t mx = rect.x / o, step = rect.x % o;
            for (int32_t j = 0; j < rect.width; ++j) {
                to[j] = from[std::min(mx, mask.width - 1)];
                if (++step == o)
                    step = 0, ++mx;
            }
        }
    });
    return kResultOk;
}

int contrastFace(InnerEngine *inner, EngineImage *image, const FaceListEntry &entry,
                 const TemplateMesh &record, int32_t level, int32_t threshold)
{
    EngineRect box;
    meshBoundingBox(image, &record, &entry.face, &box);
    const EngineRect rect = contourRegionRect(box, image->width, image->height);
    // A window of 0 or 1 blurs nothing: the luma would be stretched away from itself.
    const int32_t window = contourContrastWindow(rect, level);
    if (window < 2 || rect.width <= 0 || rect.height <= 0)
        return kResultNothingToDo;
    MouthShape mouth;
    MouthColours colours;
    int outcome = lipsOfFace(inner, *image, entry, &mouth, &colours);
    if (outcome != kResultOk)
        return outcome;
    EngineImage mask{}, weights{}, blurred{};
    outcome = buildContourFillMask(inner, &entry, &record, &mask);
    if (outcome == kResultOk)
        outcome = keepMaskOnLips(inner->allocator, *image, rect, mouth, colours, &mask);
    if (outcome == kResultOk)
        outcome = cropLumaBlurred(inner, &rect, window, &blurred);
    if (outcome == kResultOk) {
        const int32_t o = std::max(image->width / std::max(mask.width, 1), 1);
        outcome = maskWeightsUnder(inner->allocator, mask, rect, o, &weights);
    }
    if (outcome == kResultOk) {
        uint8_t identity[256];
        for (int v = 0; v < 256; ++v)
            identity[v] = uint8_t(v);
        // One weight per pixel of the rectangle (a grey image's rows are its width long).
        outcome = applyCurvesThreshold(image, &blurred, rect, identity, identity, identity,
                                       weights.planes[0].pixels, weights.width, weights.height,
                                       threshold);
    }
    imageRelease(inner->allocator, &mask);
    imageRelease(inner->allocator, &weights);
    imageRelease(inner->allocator, &blurred);
    return outcome;
}

} // namespace

EngineRect contourRegionRect(const EngineRect &box, int32_t width, int32_t height)
{
    const int32_t x = std::max(0, box.x - box.width / 5);
    const int32_t y = std::max(0, box.y - box.height / 5);
    const int32_t w = std::min(width - x, box.width + 2 * (box.width / 5));
    const int32_t h = std::min(height - y, box.height + 2 * (box.height / 5));
    return {x & ~1, y & ~1, w & ~1, h & ~1};
}

int32_t contourTintFraction(int32_t strength)
{
    return std::min(strength, 255) * 4096 / kTintDivisor;
}

int32_t contourContrastWindow(const EngineRect &rect, int32_t level)
{
    return std::max(rect.width, rect.height) / (kContrastDivisorLevel1 / std::clamp(level, 1, 3));
}

int foldFaceOutcome(int result, int outcome)
{
    if (outcome == kResultNothingToDo && result == kResultOk)
        return result;
    return outcome;
}

// ---- The two tint stages --------------------------------------------------------------------

int applyContourFillTint(InnerEngine *inner, FaceWork *, int32_t)
{
    return applyContourTint(inner, inner->settings.contourFill.strength,
                            inner->settings.contourFill.colour, false);
}

int applyContourStrokeTint(InnerEngine *inner, FaceWork *, int32_t)
{
    return applyContourTint(inner, inner->settings.contourStroke.strength,
                            inner->settings.contourStroke.colour, true);
}

// ---- The contrast stage ---------------------------------------------------------------------

int applyContourContrast(InnerEngine *inner, FaceWork *, int32_t)
{
    if (!inner->faceList || inner->faceListCount == 0)
        return kResultNothingToDo;
    int32_t &level = inner->settings.contourContrast.level;
    level = std::clamp(level, 1, 3);
    const int32_t strength = std::min(inner->settings.contourContrast.strength, 255);
    const int32_t threshold = std::max(
        kContrastThresholdBase - strength * kContrastThresholdRange / 255, kLeastStretchThreshold);
    WorkingSizeFromTargetScope target(inner);
    EngineImage *image = target.image();
    TemplateMesh record;
    const int built = contourRegionVertexList(inner, &record);
    if (built != kResultOk)
        return built;
    int result = kResultNothingToDo;
    for (uint32_t k = 0; k < inner->faceListCount; ++k) {
        const FaceListEntry &entry = inner->faceList[k];
        if (!landmarkFaceQualifies(entry, true) || entry.face.pointCount <= kLastContourPoint)
            continue;
        result = foldFaceOutcome(result, contrastFace(inner, image, entry, record, level, threshold));
    }
    releaseTemplateMesh(inner, &record);
    return result;
}
