// The spectacles about a face's eyes, kept out of the stages that paint about the eyes.
#include "facesdk/effects/eye_frames.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "facesdk/base/result_codes.h"
#include "facesdk/base/yuv_addressing.h"
#include "facesdk/effects/lid_skin.h"
#include "facesdk/effects/skin_face_regions.h"
#include "facesdk/effects/spectacle_frames.h"
#include "facesdk/effects/stage_helpers.h"

namespace {

constexpr int32_t kFeatherMost = 4;  // pixels

// The zones about the fitted eyes that keep their weights on pixels unlike the skin, in the
// corners' distance along their line and across it (EyeZone): fitted lids can cut an eye's
// iris and whites or sit a little off them.
constexpr double kEyeZone[2] = {0.6, 0.3};
// Within those zones, outside the fitted openings, a lens's glare lies over the lid's skin: a
// pale patch as light as the skin lit toward white, which the zones would keep as an eye's white
// cut by the lids. An eye's white is no lighter than the whites within the openings: the luma
// of the openings' pixels below which kEyeWhiteShare (of 256) of them lie, the lower of the two
// eyes (a glare over one eye's opening lifts that eye's alone). A pixel lighter than that by
// more than the first of kGlareAbove keeps no more than its skin likeness from the second on,
// as far as it keeps the skin's hue: a glare over the skin pales it toward white, keeping 0.6 to
// 0.9 of its chroma along the skin's, while an eye's white lit brighter below its iris than
// within the fitted lids is near grey. Its chroma along the skin's, in 1/256 of the skin's own,
// makes it a glare wholly from the second of kGlareHue, not at all up to the first.
// Chosen on made faces behind spectacles and their bare twins: eye tone's change on the glare
// within the zones fell by half (by 38 % with the ninetieth share and a ramp from 4 to 16, by
// 59 % with the median; the hue's band costs 3 % of the fall, 20 % from 90 to 140), bare eyes'
// by 0.3 %; on the training photographs what it leaves is lit lid skin beside the openings.
constexpr int32_t kEyeWhiteShare = 192;
constexpr int32_t kGlareAbove[2] = {0, 12};
constexpr int32_t kGlareHue[2] = {50, 100};

// A thin line's sides are read this far across it at the most, in eye distances (and at least
// kLeastLineReach pixels, at most kMostLineReach): past the half width of a spectacle rim (up to
// 0.03 eye distances) and its blurred edge, short of an iris's or a brow's half width, whose
// middles are no line. Lines stay a few pixels wide on a large face: wider bands there are the
// skin's own texture (wrinkles under the eye, a JPEG file's rows of 8-pixel blocks).
constexpr int32_t kLineReach = 40;  // thousandths of an eye distance
constexpr int32_t kLeastLineReach = 2, kMostLineReach = 5;
// How far (luma levels) a line stands out of both its sides, on average along its length: its
// pixels keep all of their weight up to the first, none from the second. Chosen on made faces
// behind spectacles the finder misses and their bare twins: eye tone's change on the rims fell
// by 43 % (what is left lies on glare over the lenses), under-eye brightening's by 85 %, while
// bare faces kept 99 % of either; a band from 6 to 18 took 51 % off the rims but 4 % of eye
// tone's change off the bare faces' lash lines and folds.
constexpr int32_t kLineStandOut[2] = {12, 30};
// The four directions a line is read in, as steps (x, y) across it and along it: across rows,
// across columns and across the two diagonals.
constexpr int32_t kAcross[4][2] = {{1, 0}, {0, 1}, {1, 1}, {1, -1}};
constexpr int32_t kAlong[4][2] = {{0, 1}, {1, 0}, {1, -1}, {1, 1}};

// Whether stage pixel (x, y) lies inside the opening of the eye of the six fitted points from
// `first` (corners and lids in turn round the eye), scaled by fx, fy (Q10).
bool insideEyeOpening(const VXL_POINT *points, int first, int32_t fx, int32_t fy, int32_t x,
                      int32_t y)
{
    // Even-odd crossings of the row through the pixel, in 1/1024 pixel (points lie on pixels).
    const int64_t px = int64_t(x) * 1024, py = int64_t(y) * 1024;
    bool inside = false;
    for (int k = 0; k < 6; ++k) {
        const VXL_POINT &a = points[first + k], &b = points[first + (k + 1) % 6];
        const int64_t ax = int64_t(a.x) * fx, ay = int64_t(a.y) * fy;
        const int64_t bx = int64_t(b.x) * fx, by = int64_t(b.y) * fy;
        if ((ay > py) != (by > py) && px < ax + (bx - ax) * (py - ay) / (by - ay))
            inside = !inside;
    }
    return inside;
}

// Whether any pixel of the 2 x 2 block of stage pixel (x, y) lies inside either eye opening of
// `lines`: a 4:2:0 chroma sample takes the least weight of its block, and a block across the
// opening's edge keeps the painting of the pixels inside.
bool inEyeOpenings(const EyeLines &lines, int32_t x, int32_t y)
{
    for (int32_t j = y & ~1; j <= (y | 1); ++j)
        for (int32_t i = x & ~1; i <= (x | 1); ++i)
            for (int first : {kFirstEyePoints, kSecondEyePoints})
                if (insideEyeOpening(lines.openEyes, first, lines.fx, lines.fy, i, j))
                    return true;
    return false;
}

// Where an eye may lie about its six fitted points from `first`, in stage pixels (fx, fy, Q10):
// an ellipse about their mean along the corners' line, kEyeZone[0] of the corners' distance
// along it and kEyeZone[1] across (an open eye is about 0.4 of it high; the fitted lids of a
// wide-open eye lie within it).
struct EyeZone {
    double cx, cy, ax, ay;  // the middle; the unit step along the corners
    double along, across;   // half lengths
    bool holds(int32_t x, int32_t y) const
    {
        const double dx = x - cx, dy = y - cy;
        const double u = (dx * ax + dy * ay) / along, v = (dy * ax - dx * ay) / across;
        return u * u + v * v <= 1;
    }
};

EyeZone eyeZoneOf(const VXL_POINT *points, int first, int32_t fx, int32_t fy)
{
    EyeZone z{};
    for (int k = 0; k < 6; ++k)
        z.cx += points[first + k].x * fx / 6144.0, z.cy += points[first + k].y * fy / 6144.0;
    const double ex = (points[first + 3].x - points[first].x) * fx / 1024.0;
    const double ey = (points[first + 3].y - points[first].y) * fy / 1024.0;
    const double length = std::max(1.0, std::hypot(ex, ey));
    z.ax = ex / length, z.ay = ey / length;
    z.along = std::max(1.0, length * kEyeZone[0]);
    z.across = std::max(1.0, length * kEyeZone[1]);
    return z;
}

// The luma of the white of the eye of the six fitted points from `first` (stage pixels by fx,
// fy, Q10): the luma below which kEyeWhiteShare of the pixels within its opening lie. 255 when
// no pixel of the opening lies in the picture.
int32_t eyeWhiteLuma(const EngineImage &image, const YuvAddressing &a, const VXL_POINT *points,
                     int first, int32_t fx, int32_t fy)
{
    int32_t x0 = image.width, y0 = image.height, x1 = -1, y1 = -1;
    for (int k = 0; k < 6; ++k) {
        const int32_t x = points[first + k].x * fx / 1024, y = points[first + k].y * fy / 1024;
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1),
        y1 = std::max(y1, y + 1);
    }
    x0 = std::max(x0, 0), y0 = std::max(y0, 0);
    x1 = std::min(x1, image.width - 1), y1 = std::min(y1, image.height - 1);
    uint32_t counts[256] = {};
    uint32_t total = 0;
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x)
            if (insideEyeOpening(points, first, fx, fy, x, y))
                ++counts[yuvLumaAt(image, a, x, y)], ++total;
    if (total == 0)
        return 255;
    const uint64_t below = uint64_t(total) * kEyeWhiteShare / 256;
    uint64_t seen = 0;
    for (int32_t v = 0; v < 256; ++v)
        if ((seen += counts[v]) > below)
            return v;
    return 255;
}

// Makes an empty record one over `rect`, every pixel 255; a record that holds stays. 0 or -3.
int holdWeightsOver(EngineAllocator *allocator, const EngineRect &rect, PixelWeights *weights)
{
    if (eyeFrameWeightsHold(*weights))
        return kResultOk;
    PixelWeights all{};
    if (allocateGreyFilled(allocator, &all.image, rect.width, rect.height, 255) != kResultOk)
        return kResultNoMemory;
    all.x0 = rect.x, all.y0 = rect.y;
    *weights = all;
    return kResultOk;
}

// The maps a rectangle's thin lines are read on, each over the rectangle grown by `margin`:
// the luma, then how far each pixel stands out across each of the four directions.
struct LineMaps {
    EngineRect rect;          // the rectangle, inside the image
    int32_t reach;            // the farthest a line's sides are read, pixels (straight steps)
    uint8_t *luma = nullptr;  // area() bytes, then 4 area() of standing out
    int32_t margin() const { return 2 * reach + 1; }
    int32_t width() const { return rect.width + 2 * margin(); }
    int32_t height() const { return rect.height + 2 * margin(); }
    size_t area() const { return size_t(width()) * size_t(height()); }
    uint8_t *across(int direction) const { return luma + area() * size_t(1 + direction); }
    // A diagonal step is a pixel and a half long: its reaches are shortened to match.
    int32_t reachOf(int direction) const
    {
        return direction < 2 ? reach : std::max(1, (reach * 181 + 128) >> 8);
    }
};

// The luma about the rectangle, the picture's edge pixels standing for what lies beyond it.
void readLineLuma(const EngineImage &image, const YuvAddressing &a, LineMaps *maps)
{
    const uint8_t *source = image.planes[0].pixels + a.lumaOffset;
    const size_t stride = image.planes[0].stride;
    const int32_t m = maps->margin(), w = maps->width();
    for (int32_t y = 0; y < maps->height(); ++y) {
        const int32_t sy = std::clamp(maps->rect.y - m + y, 0, image.height - 1);
        for (int32_t x = 0; x < w; ++x) {
            const int32_t sx = std::clamp(maps->rect.x - m + x, 0, image.width - 1);
            maps->luma[size_t(y) * w + x] = source[size_t(sy) * stride + size_t(a.lumaStep) * sx];
        }
    }
}

// How far each pixel stands out across each direction: of the reaches up to the direction's,
// the most by which it is darker than both sides or lighter than both, less how far the sides
// differ (0 within the reach of the maps' edge). A rim or a fold lies on skin on both its sides;
// the lid's skin between the lash line and the fold above it, lighter than both, is no line.
void standOutAcross(LineMaps *maps)
{
    const int32_t w = maps->width(), h = maps->height(), border = maps->reach + 1;
    std::memset(maps->across(0), 0, maps->area() * 4);
    for (int d = 0; d < 4; ++d) {
        const int32_t most = maps->reachOf(d);
        const ptrdiff_t step = ptrdiff_t(kAcross[d][1]) * w + kAcross[d][0];
        uint8_t *out = maps->across(d);
        for (int32_t y = border; y < h - border; ++y)
            for (int32_t x = border; x < w - border; ++x) {
                const uint8_t *p = maps->luma + size_t(y) * w + x;
                int32_t best = 0;
                for (int32_t r = 1; r <= most; ++r) {
                    const int32_t before = p[-step * r], after = p[step * r];
                    const int32_t unlike = std::abs(before - after);
                    best = std::max({best, std::min(before, after) - *p - unlike,
                                     *p - std::max(before, after) - unlike});
                }
                out[size_t(y) * w + x] = uint8_t(best);
            }
    }
}

// The fade of each pixel of the rectangle and one pixel about it, 0..255 (rows of the
// rectangle's width + 2, written over the luma, which is read no more): along each direction's
// line the mean of how far its pixels stand out over its length (the direction's reach to both
// sides), no more than the pixel's own, the most of the four directions, turned into a weight.
uint8_t *lineFade(LineMaps *maps)
{
    const int32_t w = maps->width(), m = maps->margin();
    const int32_t fw = maps->rect.width + 2, fh = maps->rect.height + 2;
    uint8_t *fade = maps->luma;
    for (int32_t y = 0; y < fh; ++y)
        for (int32_t x = 0; x < fw; ++x) {
            const int32_t cx = x + m - 1, cy = y + m - 1;
            int32_t strongest = 0;
            for (int d = 0; d < 4; ++d) {
                const int32_t length = maps->reachOf(d);
                const uint8_t *line = maps->across(d);
                int32_t sum = 0;
                for (int32_t k = -length; k <= length; ++k)
                    sum += line[size_t(cy + k * kAlong[d][1]) * w + size_t(cx + k * kAlong[d][0])];
                // The pixel itself stands out across the line too: beside a line the mean along
                // a direction that crosses it holds the line's own pixels.
                strongest = std::max(strongest, std::min<int32_t>(sum / (2 * length + 1),
                                                                  line[size_t(cy) * w + cx]));
            }
            fade[size_t(y) * fw + x] =
                uint8_t(255 - weightRamp(strongest, kLineStandOut[0], kLineStandOut[1]));
        }
    return fade;
}

}  // namespace

int eyeFrameWeights(InnerEngine *inner, uint32_t entry, const EngineImage &image,
                    const VXL_POINT *points, const EngineRect &rect, PixelWeights *weights)
{
    *weights = PixelWeights{};
    if (!points || rect.width <= 0 || rect.height <= 0)
        return kResultOk;
    SpectacleFrame frame{};
    runSpectacleFrame(inner, entry, image, points, &frame);
    if (!frame.found)
        return kResultOk;
    int result = keepWeightsOffFrames(inner->allocator, image, &frame, 1, rect, weights);
    if (result == kResultOk && eyeFrameWeightsHold(*weights)) {
        // The painting fades out toward the frame over about a rim's width instead of stopping
        // at the band kept off about it: a lifted or darkened lid beside an untouched rim shows a
        // hard step where the band ends.
        EngineImage &w = weights->image;
        auto *scratch = static_cast<uint8_t *>(
            allocatorAlloc(inner->allocator, uint32_t(w.width) * uint32_t(w.height)));
        const int32_t radius = std::clamp(int32_t(std::lround(frame.halfWidth)), 1, kFeatherMost);
        if (scratch)
            featherWeights(w.planes[0].pixels, w.planes[0].stride, {0, 0, w.width, w.height},
                           radius, scratch);
        else
            result = kResultNoMemory;
        allocatorFree(inner->allocator, scratch);
    }
    if (result != kResultOk)
        releaseEyeFrameWeights(inner, weights);
    return result;
}

void releaseEyeFrameWeights(InnerEngine *inner, PixelWeights *weights)
{
    imageRelease(inner->allocator, &weights->image);
    *weights = PixelWeights{};
}

int fadeWeightsOnThinLines(EngineAllocator *allocator, const EngineImage &image,
                           const EngineRect &rect, const EyeLines &lines, PixelWeights *weights)
{
    const YuvAddressing *a = imageValid(&image) ? yuvAddressing(image.format) : nullptr;
    const EngineRect over = {std::max(rect.x, 0), std::max(rect.y, 0),
                             std::min(rect.x + rect.width, image.width) - std::max(rect.x, 0),
                             std::min(rect.y + rect.height, image.height) - std::max(rect.y, 0)};
    if (!a || lines.eyeDistance < 8 || over.width <= 0 || over.height <= 0)
        return kResultOk;
    const int32_t reach =
        std::clamp((lines.eyeDistance * kLineReach + 500) / 1000, kLeastLineReach, kMostLineReach);
    LineMaps maps{over, reach};
    maps.luma = static_cast<uint8_t *>(allocatorAlloc(allocator, uint32_t(maps.area() * 5)));
    if (!maps.luma)
        return kResultNoMemory;
    if (holdWeightsOver(allocator, rect, weights) != kResultOk) {
        allocatorFree(allocator, maps.luma);
        return kResultNoMemory;
    }
    readLineLuma(image, *a, &maps);
    standOutAcross(&maps);
    uint8_t *fade = lineFade(&maps);
    // Each pixel takes the least fade of itself and its neighbours (fade's origin lies one pixel
    // up and left of the rectangle's); the standing-out maps, read no more, hold the scratch.
    const int32_t fw = over.width + 2;
    squareExtreme(fade, fw, fw, over.height + 2, 1, 255, maps.across(0),
                  [](uint8_t p, uint8_t q) { return std::min(p, q); });
    const EngineRect w = {weights->x0, weights->y0, weights->image.width, weights->image.height};
    const int32_t x0 = std::max(over.x, w.x), x1 = std::min(over.x + over.width, w.x + w.width);
    const int32_t y0 = std::max(over.y, w.y), y1 = std::min(over.y + over.height, w.y + w.height);
    for (int32_t y = y0; y < y1; ++y) {
        uint8_t *row = greyRow(weights->image, y - w.y) - w.x;
        const uint8_t *fadeRow = fade + size_t(y - over.y + 1) * fw + 1 - over.x;
        for (int32_t x = x0; x < x1; ++x) {
            const int32_t least = fadeRow[x];
            if (row[x] && least < 255 && !(lines.openEyes && inEyeOpenings(lines, x, y)))
                row[x] = uint8_t(row[x] * least / 255);
        }
    }
    allocatorFree(allocator, maps.luma);
    return kResultOk;
}

int keepWeightsOnSkinAndEyes(InnerEngine *inner, uint32_t entry, const EngineImage &image,
                             const EngineRect &rect, const EyeLines &lines, PixelWeights *weights)
{
    const YuvAddressing *a = imageValid(&image) ? yuvAddressing(image.format) : nullptr;
    const EngineRect over = {std::max(rect.x, 0), std::max(rect.y, 0),
                             std::min(rect.x + rect.width, image.width) - std::max(rect.x, 0),
                             std::min(rect.y + rect.height, image.height) - std::max(rect.y, 0)};
    FaceRegionScales scales{};
    FacePlace place{};
    FaceSkinColour skin{};
    if (!a || over.width <= 0 || over.height <= 0 || entry >= inner->faceListCount ||
        !faceRegionScalesOf(inner, image.width, image.height, &scales) ||
        !placeFace(inner->faceList[entry], scales, &place) ||
        !measureFaceSkinColour(image, place, &skin))
        return kResultOk;
    if (holdWeightsOver(inner->allocator, rect, weights) != kResultOk)
        return kResultNoMemory;
    // The likeness of the rectangle and one pixel about it, then each pixel's least of its 3 x 3
    // square: a 4:2:0 chroma sample across a rim's or a glare's edge mixes the skin's chroma
    // into the edge's pixels, which the pixels inside the rim or glare beside them do not share.
    const int32_t lw = over.width + 2, lh = over.height + 2;
    const size_t area = size_t(lw) * size_t(lh);
    auto *likeness = static_cast<uint8_t *>(
        allocatorAlloc(inner->allocator, uint32_t(area + 3 * size_t(std::max(lw, lh) + 2))));
    if (!likeness)
        return kResultNoMemory;
    SkinTable table;
    fillSkinTable(skin, &table);
    const int32_t skinLuma = std::clamp(skin.y, 1, 254);
    for (int32_t j = 0; j < lh; ++j)
        for (int32_t i = 0; i < lw; ++i) {
            const int32_t x = std::clamp(over.x - 1 + i, 0, image.width - 1);
            const int32_t y = std::clamp(over.y - 1 + j, 0, image.height - 1);
            // Lit skin pales toward white; a lens's glare is paler than the skin about it at any
            // luma. A pixel lighter than the skin is weighed with the skin's own chroma.
            const int32_t luma = std::min<int32_t>(yuvLumaAt(image, *a, x, y), skinLuma);
            likeness[size_t(j) * lw + i] = uint8_t(
                tableWeight(table, luma, yuvCbAt(image, *a, x, y), yuvCrAt(image, *a, x, y)));
        }
    squareExtreme(likeness, lw, lw, lh, 1, 255, likeness + area,
                  [](uint8_t p, uint8_t q) { return std::min(p, q); });
    EyeZone zones[2] = {};
    int32_t white = 255;
    if (lines.openEyes)
        for (int k = 0; k < 2; ++k) {
            const int first = k ? kSecondEyePoints : kFirstEyePoints;
            zones[k] = eyeZoneOf(lines.openEyes, first, lines.fx, lines.fy);
            white =
                std::min(white, eyeWhiteLuma(image, *a, lines.openEyes, first, lines.fx, lines.fy));
        }
    const EngineRect w = {weights->x0, weights->y0, weights->image.width, weights->image.height};
    const int32_t x0 = std::max(over.x, w.x), x1 = std::min(over.x + over.width, w.x + w.width);
    const int32_t y0 = std::max(over.y, w.y), y1 = std::min(over.y + over.height, w.y + w.height);
    for (int32_t y = y0; y < y1; ++y) {
        uint8_t *row = greyRow(weights->image, y - w.y) - w.x;
        const uint8_t *like = likeness + size_t(y - over.y + 1) * lw + 1 - over.x;
        for (int32_t x = x0; x < x1; ++x) {
            if (!row[x] || like[x] == 255)
                continue;
            int32_t keep = like[x];
            // About the eyes, off their openings, all but a glare lighter than their whites.
            if (lines.openEyes && (zones[0].holds(x, y) || zones[1].holds(x, y))) {
                int32_t glare = weightRamp(yuvLumaAt(image, *a, x, y), white + kGlareAbove[0],
                                           white + kGlareAbove[1]);
                if (glare) {
                    const SkinChroma c = tableChroma(table, skinLuma, yuvCbAt(image, *a, x, y),
                                                     yuvCrAt(image, *a, x, y));
                    glare = glare * weightRamp(c.along, kGlareHue[0], kGlareHue[1]) / 255;
                }
                keep = inEyeOpenings(lines, x, y) ? 255 : std::max(keep, 255 - glare);
            }
            row[x] = uint8_t(row[x] * keep / 255);
        }
    }
    allocatorFree(inner->allocator, likeness);
    return kResultOk;
}
