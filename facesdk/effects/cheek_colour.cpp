// Cheek colour stage (kFeatureCheekColour).
#include "facesdk/effects/cheek_colour.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "facesdk/base/fixed_scale.h"
#include "facesdk/base/result_codes.h"
#include "facesdk/effects/colour_table_blend.h"
#include "facesdk/effects/skin_softening_masks.h"
#include "facesdk/effects/stage_target.h"
#include "facesdk/engine/box_blur.h"
#include "facesdk/engine/face_colour_model.h"
#include "facesdk/engine/fixed_point.h"
#include "facesdk/engine/polygon.h"
#include "facesdk/engine/resample.h"
#include "facesdk/engine/shape_prepare.h"
#include "facesdk/engine/warp_anchor.h"
#include "facesdk/workers/row_bands.h"

namespace {

// The mask's two blurs: the painted rectangles, then the rectangles times the skin likelihood.
// Each runs four passes; a pass reaches half its (odd) window out.
constexpr int32_t kCheekBlurPasses = 4;
int32_t paintedBlurWindow(int32_t g) { return std::max(5, g * 10 / 22); }
int32_t likelihoodBlurWindow(int32_t g) { return std::max(3, g / 9); }

// How far, in mask samples, the two blurs carry a painted rectangle's colour beyond its edge.
int32_t cheekMaskReach(int32_t g)
{
    return kCheekBlurPasses * ((paintedBlurWindow(g) | 1) >> 1) +
           kCheekBlurPasses * ((likelihoodBlurWindow(g) | 1) >> 1);
}

// The eye-rectangle part of a shape record: built flag, the face width it was built for, and
// the two cheek rectangles in that face box's coordinates.
struct CheekRects {
    int32_t built;
    int32_t faceWidth;
    EngineRect rects[2];
};
static_assert(sizeof(CheekRects) == 40, "the eye-rectangle part spans 40 bytes");

CheekRects cheekRectsOf(const FaceShapeRecord &record)
{
    CheekRects r;
    std::memcpy(&r, record.eyeRectPart, sizeof r);
    return r;
}

// Both cheek rectangles in mask coordinates for a face whose box is bw image pixels wide.
void cheekRectsInMask(const CheekRects &part, int32_t bw, int32_t d, EngineRect out[2])
{
    const int32_t t = part.faceWidth ? (bw / d) * 1024 / part.faceWidth : 0;
    for (int k = 0; k < 2; ++k) {
        const EngineRect &r = part.rects[k];
        out[k] = {scaleQ10(r.x, t), scaleQ10(r.y, t), scaleQ10(r.width, t), scaleQ10(r.height, t)};
    }
}

// A size divided by the factor and evened for the format's chroma.
void reducedSize(PixelFormat format, int32_t W, int32_t H, int32_t factor, int32_t *w, int32_t *h)
{
    *w = W / factor;
    *h = H / factor;
    evenSizeForFamily(format, w, h);
}

// The colour source (inner scratch) at cw x ch, and the likelihood image of that size (inner
// scratch) for each face's colour. 0, -3, -4.
int prepareCheekColourSource(InnerEngine *inner, const EngineImage *image, int32_t cw, int32_t ch)
{
    EngineAllocator *allocator = inner->allocator;
    EngineImage &source = inner->scratch[kColourSourceScratch];
    EngineImage &likelihood = inner->scratch[kLikelihoodScratch];
    imageRelease(allocator, &source);
    imageRelease(allocator, &likelihood);
    int result;
    if (cw < image->width) {
        result = imageAllocate(allocator, &source, cw, ch, image->format);
        if (result == kResultOk)
            result = imageResize(image, &source);
    } else {
        result = imageClone(allocator, image, &source);
    }
    if (result == kResultOk)
        result = allocateGreyFilled(allocator, &likelihood, cw, ch, 0);
    return result;
}

// Whether a face of the run's list is one the stage colours: fitted, with both eye boxes, inside
// the picture.
bool cheekFaceCounts(const FaceListEntry &e, const RunStageTarget &target)
{
    FaceWork f{};
    scaleFaceRecord(e.face, &f, target.fx, target.fy);
    return faceHasFit(e) && bothEyeBoxesPresent(e.face) &&
           faceRegionValid(&f.box, &f.eye1Box, &f.eye2Box, target.image->width,
                           target.image->height);
}

// A counting face's two cheek rectangles in mask coordinates at 1/d; false when its shape record
// holds none.
bool cheekRectsOfFace(InnerEngine *inner, const RunStageTarget &target,
                      const FaceListEntry &e, int32_t d, EngineRect rects[2])
{
    const FaceShapeRecord *record = inner->shapeRecords ? findShapeRecord(inner, e.face.id) : nullptr;
    if (!record)
        return false;
    const CheekRects part = cheekRectsOf(*record);
    if (!part.built)
        return false;
    FaceWork f{};
    scaleFaceRecord(e.face, &f, target.fx, target.fy);
    cheekRectsInMask(part, f.box.width, d, rects);
    return true;
}

// The share of an eye distance inside the fitted outline (temple, chin, temple) over which the
// cheeks fade to nothing: the colour ends on the face's own skin, never on a background or
// another head beside a cheek, and without an edge.
constexpr double kOutlineFade = 0.2;

// How far beyond an eye's outer corner, along the eye line, the cheek keeps its full colour, and
// over how much further it fades to nothing, as shares of the eye distance. On a face turned
// aside the far cheek narrows to a strip beside the eye while its fitted outline often stays
// where a frontal face's would be, out on the background or the hair beyond the jaw; a cheek
// lies below its eye, and on a frontal face the outline runs further out than these limits.
constexpr double kCornerReach = 0.05;
constexpr double kCornerFade = 0.2;

// The side limits of a face's cheeks in mask coordinates: the eye line's middle and direction,
// and along it where each side's colour starts to fade (the outer eye corner and kCornerReach
// beyond it).
struct SideLimits {
    double mx, my, ax, ay;  // the eyes' middle, the unit direction from the first eye to the second
    double from[2];         // along the direction: the first side's limit (negative), the second's
    double fade;
    // The share, 0..1, that the limits leave of the colour at (x, y).
    double share(double x, double y) const
    {
        const double t = (x - mx) * ax + (y - my) * ay;
        const double beyond = t < 0 ? from[0] - t : t - from[1];
        return std::clamp(1 - beyond / fade, 0.0, 1.0);
    }
};

SideLimits sideLimitsOf(const VXL_POINT *points, double sx, double sy, double eyeDistance)
{
    const VXL_POINT first = fittedEyeCentre(points, kFirstEyePoints);
    const VXL_POINT second = fittedEyeCentre(points, kSecondEyePoints);
    SideLimits limits{};
    limits.mx = (first.x + second.x) * sx / 2, limits.my = (first.y + second.y) * sy / 2;
    const double length = std::max(eyeDistance, 1.0);
    limits.ax = (second.x - first.x) * sx / length, limits.ay = (second.y - first.y) * sy / length;
    limits.fade = std::max(1.0, kCornerFade * eyeDistance);
    // Each eye's outer corner: the farthest of its points along the line, away from the other eye.
    limits.from[0] = 0, limits.from[1] = 0;
    for (int k = 0; k < 6; ++k) {
        const auto along = [&](const VXL_POINT &p) {
            return (p.x * sx - limits.mx) * limits.ax + (p.y * sy - limits.my) * limits.ay;
        };
        limits.from[0] = std::min(limits.from[0], along(points[kFirstEyePoints + k]));
        limits.from[1] = std::max(limits.from[1], along(points[kSecondEyePoints + k]));
    }
    limits.from[0] -= kCornerReach * eyeDistance;
    limits.from[1] += kCornerReach * eyeDistance;
    return limits;
}

// The fitted features the colour keeps off, as closed outlines: the nose (the top of the bridge,
// the right wing, the base from right to left, the left wing) and the outer lips. On a face
// turned aside the far cheek's rectangle lies over the nose, whose skin has the cheek's colour,
// and a cheek's blurred mask reaches the lip corner; the colour fades out over kFeatureFade of
// an eye distance before them.
constexpr int kNoseOutline[] = {24, 27, 28, 29, 30, 31};
constexpr int kLipsOutline[] = {32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43};
constexpr double kFeatureFade = 0.1;

// A fitted feature's outline in mask coordinates.
struct FeatureOutline {
    SubPixelPoint points[12];
    int count;
};

template <size_t N>
FeatureOutline featureOutline(const VXL_POINT *points, const int (&order)[N], double sx, double sy)
{
    static_assert(N <= 12, "a feature outline holds at most 12 points");
    FeatureOutline outline{};
    outline.count = int(N);
    for (size_t k = 0; k < N; ++k)
        outline.points[k] = {points[order[k]].x * sx, points[order[k]].y * sy};
    return outline;
}

// Keeps the mask samples of `around` to the face's fitted outline, closed across its top, fading
// to nothing at it, to the side limits beyond the outer eye corners, and off the fitted nose and
// lips (see above); the outlines in mask coordinates are the fit's (run pixels) times sx, sy. A
// fit without its outline leaves the samples as they are.
void keepWithinTheOutline(const FaceWork &face, double sx, double sy, const EngineRect &around,
                          EngineImage *mask)
{
    if (face.pointCount < kOutlineFirst + kOutlinePoints)
        return;
    SubPixelPoint outline[kOutlinePoints];
    const VXL_POINT *points = face.points;
    for (int k = 0; k < kOutlinePoints; ++k) {
        const VXL_POINT &p = points[kOutlineFirst + k];
        if (p.x == 0 && p.y == 0)
            return;
        outline[k] = {p.x * sx, p.y * sy};
    }
    const FeatureOutline features[2] = {featureOutline(points, kNoseOutline, sx, sy),
                                        featureOutline(points, kLipsOutline, sx, sy)};
    const VXL_POINT first = fittedEyeCentre(points, kFirstEyePoints);
    const VXL_POINT second = fittedEyeCentre(points, kSecondEyePoints);
    const double eyeDistance = std::hypot((second.x - first.x) * sx, (second.y - first.y) * sy);
    const double fade = std::max(2.0, kOutlineFade * eyeDistance);
    const double featureFade = std::max(1.0, kFeatureFade * eyeDistance);
    const SideLimits sides = sideLimitsOf(points, sx, sy, eyeDistance);
    forEachRowBand(around.y, around.height, around.width * kOutlinePoints, [&](int32_t firstRow, int32_t endRow) {
        for (int32_t y = firstRow; y < endRow; ++y) {
            uint8_t *row = mask->planes[0].pixels + size_t(y) * mask->planes[0].stride;
            for (int32_t x = around.x; x < around.x + around.width; ++x) {
                if (!row[x])
                    continue;
                const SubPixelPoint at = {x + 0.5, y + 0.5};
                const PolygonPlace place = placeInPolygon(outline, kOutlinePoints, at);
                // A smooth step from the outline inward, from the side limits inward and from
                // the nose and the lips outward.
                double share =
                    place.inside
                        ? std::min({1.0, place.edgeDistance / fade, sides.share(at.x, at.y)})
                        : 0.0;
                for (const FeatureOutline &feature : features) {
                    if (share <= 0)
                        break;
                    const PolygonPlace on = placeInPolygon(feature.points, feature.count, at);
                    share = on.inside ? 0.0 : std::min(share, on.edgeDistance / featureFade);
                }
                row[x] = uint8_t(std::lround(row[x] * share * share * (3 - 2 * share)));
            }
        }
    });
}

// One face's cheeks into `face` (a grey image of the mask's size, all 0 on entry and again on
// return) and from there into `mask`, keeping the more of the two: the rectangles painted and
// blurred, then kept to the pixels of the face's own skin colour (its colour model, learnt from
// its own box: a face in other light than the rest keeps its own cheeks) and blurred again, each
// step stretched to the full range, then kept within the face's fitted outline. The blurs run
// over the rectangles grown by their reach, the only samples they can change. 0; 97 when the face's colour has no sample to learn from (the
// face is left out); -3, -4, -6.
int addFaceCheeks(InnerEngine *inner, const FaceListEntry &e, const EngineRect rects[2], int32_t g,
                  EngineImage *face, EngineImage *mask)
{
    const int32_t mw = mask->width, mh = mask->height;
    const int32_t reach = cheekMaskReach(g);
    int32_t x0 = mw, y0 = mh, x1 = 0, y1 = 0;
    for (int k = 0; k < 2; ++k) {
        const EngineRect &r = rects[k];
        const int32_t x = std::clamp(r.x, 0, mw - 1), y = std::clamp(r.y, 0, mh - 1);
        const int32_t w = std::clamp(r.width, 0, mw - x), h = std::clamp(r.height, 0, mh - y);
        for (int32_t row = y; row < y + h; ++row)
            std::memset(face->planes[0].pixels + size_t(row) * face->planes[0].stride + x, 255,
                        size_t(w));
        x0 = std::min(x0, r.x - reach), y0 = std::min(y0, r.y - reach);
        x1 = std::max(x1, r.x + r.width + reach), y1 = std::max(y1, r.y + r.height + reach);
    }
    x0 = std::clamp(x0, 0, mw - 1), y0 = std::clamp(y0, 0, mh - 1);
    const EngineRect around = {x0, y0, std::clamp(x1, x0 + 1, mw) - x0, std::clamp(y1, y0 + 1, mh) - y0};
    const size_t samples = size_t(mw) * mh;
    int64_t lumaTerm = 0, chromaTerm = 0;
    int result = boxBlurRepeat(inner->allocator, face, &around, paintedBlurWindow(g), kCheekBlurPasses);
    if (result == kResultOk)
        result = faceColourLikelihood(inner, &e.face, 0, &lumaTerm, &chromaTerm);
    if (result == kResultOk) {
        normaliseGrey(face->planes[0].pixels, samples);
        multiplyByLikelihood(face, &inner->scratch[kLikelihoodScratch]);
        result = boxBlurRepeat(inner->allocator, face, &around, likelihoodBlurWindow(g),
                               kCheekBlurPasses);
    }
    if (result == kResultOk) {
        normaliseGrey(face->planes[0].pixels, samples);
        keepWithinTheOutline(e.face, double(mw) / inner->runWidth, double(mh) / inner->runHeight,
                             around, face);
        for (int32_t row = around.y; row < around.y + around.height; ++row) {
            uint8_t *from = face->planes[0].pixels + size_t(row) * face->planes[0].stride + around.x;
            uint8_t *into = mask->planes[0].pixels + size_t(row) * mask->planes[0].stride + around.x;
            for (int32_t x = 0; x < around.width; ++x)
                into[x] = std::max(into[x], from[x]);
        }
    }
    for (int32_t row = around.y; row < around.y + around.height; ++row)
        std::memset(face->planes[0].pixels + size_t(row) * face->planes[0].stride + around.x, 0,
                    size_t(around.width));
    return result;
}

// The cheek mask at 1/d and the largest painted rectangle side g: every face's cheeks (see
// addFaceCheeks). 0, 97 (no face counts), -3, -4, -6.
int buildCheekMask(InnerEngine *inner, const RunStageTarget &target, int32_t d, EngineImage *mask,
                   int32_t *g)
{
    const EngineImage &image = *target.image;
    bool counts = false;
    for (uint32_t k = 0; k < inner->faceListCount; ++k) {
        const FaceListEntry &e = inner->faceList[k];
        EngineRect rects[2];
        if (!cheekFaceCounts(e, target))
            continue;
        counts = true;
        if (cheekRectsOfFace(inner, target, e, d, rects))
            for (const EngineRect &r : rects)
                *g = std::max({*g, r.width, r.height});
    }
    if (!counts)
        return kResultNothingToDo;
    int32_t mw = 0, mh = 0;
    reducedSize(image.format, image.width, image.height, d, &mw, &mh);
    EngineImage face{};
    int result = allocateGreyFilled(inner->allocator, mask, mw, mh, 0);
    if (result == kResultOk)
        result = allocateGreyFilled(inner->allocator, &face, mw, mh, 0);
    for (uint32_t k = 0; k < inner->faceListCount && result == kResultOk; ++k) {
        const FaceListEntry &e = inner->faceList[k];
        EngineRect rects[2];
        if (!cheekFaceCounts(e, target) || !cheekRectsOfFace(inner, target, e, d, rects))
            continue;
        result = addFaceCheeks(inner, e, rects, *g, &face, mask);
        if (result == kResultNothingToDo)
            result = kResultOk;
    }
    imageRelease(inner->allocator, &face);
    return result;
}

// One region per qualifying face, merged. 0, 97, -3.
int cheekRegions(InnerEngine *inner, const RunStageTarget &target, int32_t d, int32_t g,
                 int32_t cx, int32_t cy, CheekRegion **out, int32_t *outCount)
{
    const EngineImage &image = *target.image;
    int32_t n = 0;
    const auto qualifies = [&](const FaceListEntry &e) {
        return faceHasFit(e) && bothEyeBoxesPresent(e.face) &&
               faceRegionValid(&e.face.box, &e.face.eye1Box, &e.face.eye2Box,
                               inner->workingWidth, inner->workingHeight) &&
               inner->shapeRecords && findShapeRecord(inner, e.face.id);
    };
    for (uint32_t k = 0; k < inner->faceListCount; ++k)
        n += qualifies(inner->faceList[k]) ? 1 : 0;
    if (!n)
        return kResultNothingToDo;
    auto *regions = static_cast<CheekRegion *>(allocatorAlloc(inner->allocator, uint32_t(n) * sizeof(CheekRegion)));
    if (!regions)
        return kResultNoMemory;
    std::memset(regions, 0, size_t(n) * sizeof(CheekRegion));
    int32_t at = 0;
    for (uint32_t k = 0; k < inner->faceListCount; ++k) {
        const FaceListEntry &e = inner->faceList[k];
        if (!qualifies(e))
            continue;
        FaceWork f{};
        scaleFaceRecord(e.face, &f, target.fx, target.fy);
        EngineRect rects[2];
        cheekRectsInMask(cheekRectsOf(*findShapeRecord(inner, e.face.id)), f.box.width, d, rects);
        const int32_t ux = std::min(rects[0].x, rects[1].x), uy = std::min(rects[0].y, rects[1].y);
        const int32_t right = std::max(rects[0].x + rects[0].width, rects[1].x + rects[1].width) - 1;
        const int32_t bottom = std::max(rects[0].y + rects[0].height, rects[1].y + rects[1].height) - 1;
        // The region reaches as far as the blurred mask does, so the colour fades out inside
        // it instead of being cut off by its edges.
        const int32_t reach = cheekMaskReach(g);
        const EngineRect grown = {ux - reach, uy - reach, right - ux + 1 + 2 * reach,
                                  bottom - uy + 1 + 2 * reach};
        EngineRect r = {roundQ10(grown.x * cx), roundQ10(grown.y * cy),
                        roundQ10(grown.width * cx), roundQ10(grown.height * cy)};
        r.x = std::clamp(r.x, 0, image.width - 1);
        r.y = std::clamp(r.y, 0, image.height - 1);
        r.width = std::clamp(r.width, 0, image.width - r.x);
        r.height = std::clamp(r.height, 0, image.height - r.y);
        evenRectForFamily(&r, image.format);
        regions[at++] = {int32_t(k), r, 1};
    }
    mergeCheekRegions(regions, n);
    *out = regions;
    *outCount = n;
    return kResultOk;
}

} // namespace

void normaliseGrey(uint8_t *bytes, size_t count)
{
    if (!bytes || !count)
        return;
    // The bytes as rows of kSpan, banded: each band finds its own extremes, then maps its bytes
    // through one table of the common ones.
    constexpr size_t kSpan = 4096;
    const int32_t rows = int32_t((count + kSpan - 1) / kSpan);
    const int32_t bands = rowBandCount(rows, kSpan);
    const auto span = [&](int32_t k) {
        return std::pair<size_t, size_t>(size_t(rowBandStart(0, rows, bands, k)) * kSpan,
                                         std::min(size_t(rowBandStart(0, rows, bands, k + 1)) * kSpan, count));
    };
    std::pair<uint8_t, uint8_t> extremes[kMostRowBands];
    std::fill(extremes, extremes + bands, std::pair<uint8_t, uint8_t>(255, 0));
    forEachBand(bands, [&](int32_t k) {
        const auto [begin, end] = span(k);
        if (begin < end) {
            const auto [lo, hi] = std::minmax_element(bytes + begin, bytes + end);
            extremes[k] = {*lo, *hi};
        }
    });
    int32_t mn = 255, mx = 0;
    for (int32_t k = 0; k < bands; ++k)
        mn = std::min<int32_t>(mn, extremes[k].first), mx = std::max<int32_t>(mx, extremes[k].second);
    if (mn == mx)
        return;
    uint8_t stretched[256];
    for (int32_t v = mn; v <= mx; ++v)
        stretched[v] = uint8_t((v - mn) * 255 / (mx - mn));
    forEachBand(bands, [&](int32_t k) {
        const auto [begin, end] = span(k);
        for (size_t i = begin; i < end; ++i)
            bytes[i] = stretched[bytes[i]];
    });
}

void multiplyByLikelihood(EngineImage *mask, const EngineImage *likelihood)
{
    if (!imageValid(mask) || !imageValid(likelihood))
        return;
    const int32_t bx = mask->width / likelihood->width, by = mask->height / likelihood->height;
    forEachRowBand(0, likelihood->height, int64_t(mask->width) * by, [&](int32_t firstRow, int32_t endRow) {
        for (int32_t i = firstRow; i < endRow; ++i)
            for (int32_t j = 0; j < likelihood->width; ++j) {
                const int32_t L = likelihood->planes[0].pixels[size_t(i) * likelihood->planes[0].stride + j];
                for (int32_t y = i * by; y < i * by + by; ++y)
                    for (int32_t x = j * bx; x < j * bx + bx; ++x) {
                        uint8_t &m = mask->planes[0].pixels[size_t(y) * mask->planes[0].stride + x];
                        m = uint8_t((L * m) >> 8);
                    }
            }
    });
}

void mergeCheekRegions(CheekRegion *regions, int32_t count)
{
    for (bool merged = true; merged;) {
        merged = false;
        for (int32_t a = 0; a < count && !merged; ++a)
            for (int32_t b = a + 1; b < count && !merged; ++b) {
                CheekRegion &A = regions[a], &B = regions[b];
                if (!A.valid || !B.valid)
                    continue;
                const EngineRect &p = A.rect, &q = B.rect;
                if (std::min(p.x + p.width, q.x + q.width) < std::max(p.x, q.x) ||
                    std::min(p.y + p.height, q.y + q.height) < std::max(p.y, q.y))
                    continue;
                const int32_t x = std::min(p.x, q.x), y = std::min(p.y, q.y);
                const EngineRect u = {x, y, std::max(p.x + p.width, q.x + q.width) - x,
                                      std::max(p.y + p.height, q.y + q.height) - y};
                const bool aLarger = int64_t(p.width) * p.height > int64_t(q.width) * q.height;
                (aLarger ? A : B).rect = u;
                (aLarger ? B : A).valid = 0;
                merged = true;
            }
    }
}

int applyCheekColour(InnerEngine *inner, FaceWork *, int32_t)
{
    if (!inner)
        return kResultBadArgument;
    const int32_t strength = inner->settings.cheek.strength;
    if (strength <= 0 || !inner->faceList || inner->faceListCount == 0)
        return kResultNothingToDo;
    const RunStageTarget target = runStageTarget(inner);
    if (!imageValid(target.image))
        return kResultBadArgument;
    EngineImage *image = target.image;
    EngineAllocator *allocator = inner->allocator;
    const int32_t W = image->width, H = image->height;
    const int32_t m = std::max({W, H, 640});
    const int32_t d = nearestPowerOfTwo(roundShiftHalfUp(256 * m / 640, 8));
    int32_t cw = 0, ch = 0;
    reducedSize(image->format, W, H, 2 * d, &cw, &ch);
    int result = prepareCheekColourSource(inner, image, cw, ch);
    if (result != kResultOk)
        return result;  // the run releases the scratch images

    EngineImage mask{};
    CheekRegion *regions = nullptr;
    int32_t regionCount = 0;
    uint8_t *tables[3] = {nullptr, nullptr, nullptr};
    int32_t g = 0;
    result = buildCheekMask(inner, target, d, &mask, &g);
    imageRelease(allocator, &inner->scratch[kColourSourceScratch]);
    if (result == kResultOk)
        result = cheekRegions(inner, target, d, g, W * 1024 / mask.width, H * 1024 / mask.height,
                              &regions, &regionCount);
    if (result == kResultOk) {
        for (uint8_t *&table : tables)
            table = static_cast<uint8_t *>(allocatorAlloc(allocator, 256));
        if (!tables[0] || !tables[1] || !tables[2])
            result = kResultNoMemory;
    }
    if (result == kResultOk) {
        const YCbCr colour = inner->settings.cheek.colour;
        const int32_t f = strength * 4096 / 380;
        for (int32_t k = 0; k < regionCount; ++k) {
            if (!regions[k].valid)
                continue;
            tintCurve(f, tables[1], colour.cb);
            tintCurve(f, tables[2], colour.cr);
            tintCurveHalf(f, tables[0], std::max<int32_t>(colour.y, 50));
            const int blended = blendColourTables(inner, image, &regions[k].rect, tables[0],
                                                  tables[1], tables[2], mask.planes[0].pixels,
                                                  mask.width, mask.height);
            if (blended != kResultOk && blended != kResultNothingToDo) {
                result = blended;
                break;
            }
        }
    }
    for (uint8_t *table : tables)
        allocatorFree(allocator, table);
    allocatorFree(allocator, regions);
    imageRelease(allocator, &mask);
    imageRelease(allocator, &inner->scratch[kLikelihoodScratch]);
    return result;
}
