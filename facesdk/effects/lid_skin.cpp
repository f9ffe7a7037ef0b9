// The skin around an eye: its level and the weight of a pixel as skin.
#include "facesdk/effects/lid_skin.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "facesdk/base/fixed_scale.h"
#include "facesdk/base/integer_math.h"
#include "facesdk/effects/curve_blend.h"
#include "facesdk/effects/skin_colour_weight.h"
#include "facesdk/engine/polygon.h"

namespace {

// Luma within this far below the skin, and this far above it, paints fully; the weight falls
// to 0 over as much again. Lids are shaded and creased, so the band reaches further down.
constexpr int32_t kDarkerFull = 32;
constexpr int32_t kBrighterFull = 16;
// Cr down to this far below the skin paints fully; the weight falls to 0 over as much again
// and a half (the white of an eye and grey or blue irises are less red than skin).
constexpr int32_t kLessRedFull = 4;
constexpr int32_t kLessRedFall = 8;

int32_t median(const int32_t (&histogram)[256], int32_t count)
{
    int32_t seen = 0;
    for (int32_t v = 0; v < 256; ++v)
        if (2 * (seen += histogram[v]) >= count)
            return v;
    return 255;
}

// 255 at or inside `full` of the level, falling linearly to 0 over `fall` beyond it.
int32_t band(int32_t distance, int32_t full, int32_t fall)
{
    if (distance <= full)
        return 255;
    return std::max(0, (full + fall - distance) * 255 / fall);
}

} // namespace

bool measureLidSkin(const EngineImage &image, const EngineRect &rect, LidSkin *skin)
{
    const YuvAddressing *a = curveFormatAddressing(image.format);
    if (!a || rect.width <= 0 || rect.height <= 0 ||
        !rectInsideImage(rect, image.width, image.height))
        return false;
    // Every pixel of the band counts its own luma and the Cr of its chroma sample (a median is
    // not moved by counting each sample alike often).
    const int32_t band = std::max(1, std::min(rect.width, rect.height) / 5);
    int32_t luma[256] = {}, cr[256] = {};
    int32_t count = 0;
    for (int32_t i = 0; i < rect.height; ++i) {
        const YuvRow row = yuvRow(*a, image, rect.y + i);
        const bool edgeRow = i < band || i >= rect.height - band;
        for (int32_t j = 0; j < rect.width; ++j) {
            if (!edgeRow && j >= band && j < rect.width - band)
                j = rect.width - band;  // over the middle
            const int32_t x = rect.x + j;
            ++luma[row.luma[x * row.lumaStep]];
            ++cr[row.cr[std::min(x >> row.chromaShiftX, row.lastSample) * row.chromaStep]];
            ++count;
        }
    }
    *skin = {median(luma, count), median(cr, count)};
    return true;
}

int32_t lidSkinWeight(const LidSkin &skin, int32_t y, int32_t cr)
{
    const int32_t lumaWeight = y < skin.luma ? band(skin.luma - y, kDarkerFull, kDarkerFull)
                                             : band(y - skin.luma, kBrighterFull, kBrighterFull);
    const int32_t crWeight = band(skin.cr - cr, kLessRedFull, kLessRedFall);
    return lumaWeight * crWeight / 255;
}

void featherWeights(uint8_t *weights, int32_t stride, const EngineRect &rect, int32_t radius,
                    uint8_t *scratch)
{
    // Square minima into the scratch, the rectangle's edge samples standing for what lies
    // beyond it; then the square means of those back into the map.
    for (int32_t y = 0; y < rect.height; ++y)
        for (int32_t x = 0; x < rect.width; ++x) {
            int32_t least = 255;
            for (int32_t v = std::max(0, y - radius); v <= std::min(rect.height - 1, y + radius); ++v)
                for (int32_t u = std::max(0, x - radius); u <= std::min(rect.width - 1, x + radius); ++u)
                    least = std::min<int32_t>(least, weights[size_t(rect.y + v) * stride + rect.x + u]);
            scratch[size_t(y) * rect.width + x] = uint8_t(least);
        }
    for (int32_t y = 0; y < rect.height; ++y)
        for (int32_t x = 0; x < rect.width; ++x) {
            int32_t sum = 0, count = 0;
            for (int32_t v = std::max(0, y - radius); v <= std::min(rect.height - 1, y + radius); ++v)
                for (int32_t u = std::max(0, x - radius); u <= std::min(rect.width - 1, x + radius); ++u)
                    sum += scratch[size_t(v) * rect.width + u], ++count;
            weights[size_t(rect.y + y) * stride + rect.x + x] = uint8_t(sum / count);
        }
}

namespace {

template <class Value>
void spreadSquares(Value *map, int32_t stride, const EngineRect &rect, int32_t radius,
                   int32_t *scratch)
{
    // Row sums into the scratch, then column sums of those back into the map.
    for (int32_t y = 0; y < rect.height; ++y) {
        const Value *row = map + size_t(rect.y + y) * stride + rect.x;
        for (int32_t x = 0; x < rect.width; ++x) {
            int32_t sum = 0;
            for (int32_t u = std::max(0, x - radius); u <= std::min(rect.width - 1, x + radius); ++u)
                sum += row[u];
            scratch[size_t(y) * rect.width + x] = sum;
        }
    }
    const int32_t side = 2 * radius + 1;
    for (int32_t y = 0; y < rect.height; ++y)
        for (int32_t x = 0; x < rect.width; ++x) {
            int32_t sum = 0;
            for (int32_t v = std::max(0, y - radius); v <= std::min(rect.height - 1, y + radius); ++v)
                sum += scratch[size_t(v) * rect.width + x];
            map[size_t(rect.y + y) * stride + rect.x + x] = Value(sum / (side * side));
        }
}

} // namespace

void spreadMap(uint8_t *map, int32_t stride, const EngineRect &rect, int32_t radius, int32_t *scratch)
{
    spreadSquares(map, stride, rect, radius, scratch);
}

void spreadMap(int32_t *map, int32_t stride, const EngineRect &rect, int32_t radius, int32_t *scratch)
{
    spreadSquares(map, stride, rect, radius, scratch);
}

void lidPixel(const EngineImage &image, int32_t x, int32_t y, int32_t *luma, int32_t *cr)
{
    const YuvAddressing *a = curveFormatAddressing(image.format);
    const YuvRow row = yuvRow(*a, image, y);
    *luma = row.luma[x * row.lumaStep];
    *cr = row.cr[std::min(x >> row.chromaShiftX, row.lastSample) * row.chromaStep];
}

namespace {

// The opening an eye's fit must have, in hundredths of its width; the share of the pixels
// between its lids that must be dark, in hundredths, and how much darker than the skin they are.
constexpr int64_t kLeastOpening = 15;
constexpr int32_t kLeastDarkShare = 10;
constexpr int32_t kIrisBelowSkin = 40;
// How far across the opening the dark pixels must reach, in hundredths of it.
constexpr int64_t kIrisSpan = 50;
// A narrowed eye, in hundredths: the darkest tenth of its opening no darker than this share of
// the skin's luma (from the first, fully from the second), and its dark middle no taller than
// this share of its width (fully from the first, not at all from the second).
constexpr int32_t kPaleMiddle[2] = {36, 46};
constexpr int32_t kThinMiddle[2] = {32, 38};
// A pale, thin dark middle that is still an open eye's round iris, a light or a blurred one: its
// height against its longest run along the eye, in hundredths (not at all from the first, fully
// from the second). A narrowed eye's band of iris under the lid runs far longer than it is tall.
constexpr int32_t kRoundMiddle[2] = {52, 62};
// The same for a dark middle clear of both corners: an open eye's iris, however hooded, sits
// between the whites, apart from the corners, where a narrowed eye's band runs on along its lid
// into a corner as lashes and shade.
constexpr int32_t kRoundClearMiddle[2] = {36, 40};
// A narrowed eye however dark: the tallest dark and the tallest white between its fitted lids no
// taller than this share of its width, in hundredths (fully from the first, not at all from the
// second; open eyes about 20 pixels wide, their lids fitted a little inside, show 0.15).
constexpr int32_t kLowOpening[2] = {12, 15};
// A line along the eye (parallel to its corner line) whose dark pixels run unbroken over this
// share of the eye's width, in hundredths, is a line of lashes; the lines across the opening
// that are looked at, at most.
constexpr int64_t kLashRun = 65;
constexpr int32_t kLinesMost = 256;
// An eye's dark middle (darkMiddleOffset) is looked for over these columns, in hundredths of the
// way from one corner to the other, and this far above and below the middle of the fitted
// opening, in hundredths of its height; an eye is taken as at least this tall, in hundredths of
// its width. The artwork is drawn in full while that middle lies within the first share of the
// eye's height of the opening's middle, in hundredths, and not at all from the second: nearly
// all open eyes fitted where the pixels show them lie within 0.8 (the lashes draw the dark middle
// up a little, shade and blur of soft pictures a little further), an eye fitted an opening's
// height off lies about 1.1 or further.
constexpr int64_t kMiddleColumns[2] = {20, 80};
constexpr int64_t kMiddleReach = 200;
constexpr int64_t kLeastHeight = 30;
constexpr int32_t kOffMiddle[2] = {80, 110};

// An eye's six points in the fitter's order (a corner, two on one lid, the other corner, two on
// the other lid: lid point 1 faces 5 across the eye, 2 faces 4), with its measures in pixels.
struct FittedEye {
    const VXL_POINT *p;
    int64_t ex, ey;       // corner to corner
    int64_t width;        // corner distance
    int64_t opening;      // mean distance of the facing lid points across the corner line, x width
    int32_t x0, y0, x1, y1;  // the points' box
};

FittedEye fittedEye(const VXL_POINT *points, int first)
{
    FittedEye e{};
    e.p = points + first;
    const VXL_POINT *p = e.p;
    e.ex = p[3].x - p[0].x, e.ey = p[3].y - p[0].y;
    e.width = int64_t(isqrt64(uint64_t(e.ex * e.ex + e.ey * e.ey)));
    // Across the corner line: (a - b) x (ex, ey) / width, summed over both pairs.
    const auto across = [&](const VXL_POINT &a, const VXL_POINT &b) {
        return std::abs((a.x - b.x) * e.ey - (a.y - b.y) * e.ex);
    };
    e.opening = (across(p[1], p[5]) + across(p[2], p[4])) / 2;
    e.x0 = e.x1 = p[0].x, e.y0 = e.y1 = p[0].y;
    for (int k = 1; k < 6; ++k) {
        e.x0 = std::min(e.x0, p[k].x), e.x1 = std::max(e.x1, p[k].x);
        e.y0 = std::min(e.y0, p[k].y), e.y1 = std::max(e.y1, p[k].y);
    }
    return e;
}

// The skin level around a fitted eye: over a rectangle half its width larger on every side.
bool skinAroundEye(const EngineImage &image, const FittedEye &e, LidSkin *skin)
{
    const int32_t margin = int32_t(e.width / 2);
    EngineRect around{std::max(e.x0 - margin, 0), std::max(e.y0 - margin, 0), 0, 0};
    around.width = std::min(e.x1 + margin, image.width - 1) - around.x + 1;
    around.height = std::min(e.y1 + margin, image.height - 1) - around.y + 1;
    return measureLidSkin(image, around, skin);
}

// Whether the pixels between the fitted lids show an iris: a share of them dark, reaching
// across the opening (an iris fills most of an open eye's opening, lashes along shut lids a
// thin line of it).
bool irisBetweenLids(const EngineImage &image, const FittedEye &e, const LidSkin &skin)
{
    const YuvAddressing *a = curveFormatAddressing(image.format);
    int32_t inside = 0, dark = 0;
    int64_t nearest = INT64_MAX, furthest = INT64_MIN;  // across the corner line, x width
    for (int32_t y = std::max(e.y0, 0); y <= std::min(e.y1, image.height - 1); ++y) {
        const YuvRow row = yuvRow(*a, image, y);
        for (int32_t x = std::max(e.x0, 0); x <= std::min(e.x1, image.width - 1); ++x) {
            if (!insidePolygon(e.p, 6, x, y))
                continue;
            ++inside;
            if (row.luma[x * row.lumaStep] >= skin.luma - kIrisBelowSkin)
                continue;
            ++dark;
            const int64_t side = (x - e.p[0].x) * e.ey - (y - e.p[0].y) * e.ex;
            nearest = std::min(nearest, side), furthest = std::max(furthest, side);
        }
    }
    return inside > 0 && dark * 100 >= kLeastDarkShare * inside &&
           (furthest - nearest + e.width) * 100 >= kIrisSpan * e.opening;
}

bool showsOpen(const EngineImage &image, const FittedEye &e, LidSkin *skin)
{
    return e.width >= 2 && e.opening * 100 >= kLeastOpening * e.width * e.width &&
           curveFormatAddressing(image.format) && skinAroundEye(image, e, skin) &&
           irisBetweenLids(image, e, *skin);
}

// How many pixels a point lies across an eye's corner line, to the nearest.
int32_t acrossCornerLine(const FittedEye &e, int64_t x, int64_t y)
{
    return int32_t(roundedDivideHalfUp64((x - e.p[0].x) * e.ey - (y - e.p[0].y) * e.ex, e.width));
}

// The lines along a fitted eye (parallel to its corner line, one pixel apart) over its opening
// that are lines of lashes: along them, pixels darker than a level run unbroken over kLashRun
// of the eye's width. A lash line reaches from corner to corner; an iris, a pupil, or the band
// of one that a narrowed lid leaves, does not.
struct LashLines {
    int32_t first;  // the first line's distance across the corner line (acrossCornerLine)
    int32_t count;
    bool lash[kLinesMost];
    // Whether line k or one beside it is a line of lashes: a lash line at a slant to the pixel
    // grid leaves some of its pixels on the lines beside it.
    bool near(int32_t k) const
    {
        for (int32_t i = std::max(k - 1, 0); i <= std::min(k + 1, count - 1); ++i)
            if (lash[i])
                return true;
        return false;
    }
};

void findLashLines(const EngineImage &image, const FittedEye &e, int32_t below, LashLines *lines)
{
    int32_t low = INT32_MAX, high = INT32_MIN;
    for (int k = 0; k < 6; ++k) {
        const int32_t across = acrossCornerLine(e, e.p[k].x, e.p[k].y);
        low = std::min(low, across), high = std::max(high, across);
    }
    lines->first = low;
    lines->count = std::min(high - low + 1, kLinesMost);
    const YuvAddressing *a = curveFormatAddressing(image.format);
    for (int32_t k = 0; k < lines->count; ++k) {
        // The point t along the corner line and `across` off it: p0 + (t ex + across ey,
        // t ey - across ex) / width.
        const int64_t across = lines->first + k;
        int32_t run = 0, longest = 0;
        for (int64_t t = 0; t <= e.width; ++t) {
            const int64_t x = e.p[0].x + roundedDivideHalfUp64(t * e.ex + across * e.ey, e.width);
            const int64_t y = e.p[0].y + roundedDivideHalfUp64(t * e.ey - across * e.ex, e.width);
            bool dark = false;
            if (x >= 0 && y >= 0 && x < image.width && y < image.height) {
                const YuvRow row = yuvRow(*a, image, int32_t(y));
                dark = row.luma[x * row.lumaStep] < below;
            }
            run = dark ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        lines->lash[k] = longest * 100 >= kLashRun * e.width;
    }
}

// The luma below which the darkest tenth of the pixels between the fitted lids lies; given
// `lashes`, of those neither on nor beside a line of lashes (255 when none are left).
int32_t darkestTenth(const EngineImage &image, const FittedEye &e, const LashLines *lashes = nullptr)
{
    const YuvAddressing *a = curveFormatAddressing(image.format);
    int32_t histogram[256] = {}, count = 0;
    for (int32_t y = std::max(e.y0, 0); y <= std::min(e.y1, image.height - 1); ++y) {
        const YuvRow row = yuvRow(*a, image, y);
        for (int32_t x = std::max(e.x0, 0); x <= std::min(e.x1, image.width - 1); ++x) {
            if (!insidePolygon(e.p, 6, x, y))
                continue;
            if (lashes && lashes->near(acrossCornerLine(e, x, y) - lashes->first))
                continue;
            ++histogram[row.luma[x * row.lumaStep]], ++count;
        }
    }
    if (count == 0)
        return 255;
    int32_t level = 0, seen = histogram[0];
    while (level < 255 && seen * 10 < count)
        seen += histogram[++level];
    return level;
}

// The box the dark middle of an eye is looked for in: the columns between its corners, the
// rows of the points' box grown by the fitted opening above and below.
struct MiddleBox {
    int32_t left, right, top, bottom;
};

MiddleBox middleBox(const EngineImage &image, const FittedEye &e)
{
    const int32_t grow = int32_t(e.opening / e.width);
    return {std::max(std::min(e.p[0].x, e.p[3].x), 0), std::min(std::max(e.p[0].x, e.p[3].x), image.width - 1),
            std::max(e.y0 - grow, 0), std::min(e.y1 + grow, image.height - 1)};
}

// The tallest unbroken run of pixels darker than `below` in any column of middleBox: the height
// of the iris as the pixels show it, the lashes above it included, whatever the fitted lids say.
struct DarkColumn {
    int32_t height;
    int32_t x, y;  // its column and its first row (the first such run when several are as tall)
};

DarkColumn tallestDarkRun(const EngineImage &image, const FittedEye &e, int32_t below)
{
    const YuvAddressing *a = curveFormatAddressing(image.format);
    const MiddleBox box = middleBox(image, e);
    DarkColumn tallest{0, box.left, box.top};
    for (int32_t x = box.left; x <= box.right; ++x) {
        int32_t run = 0;
        for (int32_t y = box.top; y <= box.bottom; ++y) {
            const YuvRow row = yuvRow(*a, image, y);
            run = row.luma[x * row.lumaStep] < below ? run + 1 : 0;
            if (run > tallest.height)
                tallest = {run, x, y - run + 1};
        }
    }
    return tallest;
}

// Whether the dark pixels (darker than `below`) joined to the tallest dark run stay clear of
// both of the eye's corners, the edge columns of middleBox. They are followed column by column
// from that run: in the next column, the dark rows touching the rows held so far (diagonals
// included) and the runs they belong to; the rows held are those from the first of them to the
// last.
bool middleClearOfCorners(const EngineImage &image, const FittedEye &e, int32_t below, const DarkColumn &tallest)
{
    const YuvAddressing *a = curveFormatAddressing(image.format);
    const MiddleBox box = middleBox(image, e);
    const auto dark = [&](int32_t x, int32_t y) {
        const YuvRow row = yuvRow(*a, image, y);
        return row.luma[x * row.lumaStep] < below;
    };
    for (int32_t step : {-1, 1}) {
        int32_t first = tallest.y, last = tallest.y + tallest.height - 1;
        for (int32_t x = tallest.x; first <= last; x += step) {
            if (x == box.left || x == box.right)
                return false;
            int32_t nextFirst = INT32_MAX, nextLast = INT32_MIN;
            for (int32_t y = std::max(first - 1, box.top); y <= std::min(last + 1, box.bottom); ++y)
                if (dark(x + step, y))
                    nextFirst = std::min(nextFirst, y), nextLast = std::max(nextLast, y);
            if (nextFirst <= nextLast) {
                while (nextFirst > box.top && dark(x + step, nextFirst - 1))
                    --nextFirst;
                while (nextLast < box.bottom && dark(x + step, nextLast + 1))
                    ++nextLast;
            }
            first = nextFirst, last = nextLast;
        }
    }
    return true;
}

// The longest unbroken run of pixels darker than `below` along any row of tallestDarkRun's box,
// between the eye's corners: the length of the iris, or of the band a narrowed lid leaves of it.
int32_t longestDarkRun(const EngineImage &image, const FittedEye &e, int32_t below)
{
    const YuvAddressing *a = curveFormatAddressing(image.format);
    const MiddleBox box = middleBox(image, e);
    int32_t longest = 0;
    for (int32_t y = box.top; y <= box.bottom; ++y) {
        const YuvRow row = yuvRow(*a, image, y);
        int32_t run = 0;
        for (int32_t x = box.left; x <= box.right; ++x) {
            run = row.luma[x * row.lumaStep] < below ? run + 1 : 0;
            longest = std::max(longest, run);
        }
    }
    return longest;
}

// The tallest dark and the tallest white of an eye's opening, in pixels: over the columns
// between its fitted lids, the longest unbroken runs of pixels darker than `below` (iris, pupil,
// lashes) and of pixels no darker than the skin's shade but clearly brighter or less red than
// the skin (the white of the eye).
struct OpeningHeights {
    int32_t dark;
    int32_t white;
};

OpeningHeights openingHeights(const EngineImage &image, const FittedEye &e, const LidSkin &skin, int32_t below)
{
    const YuvAddressing *a = curveFormatAddressing(image.format);
    OpeningHeights tallest{0, 0};
    for (int32_t x = std::max(e.x0, 0); x <= std::min(e.x1, image.width - 1); ++x) {
        int32_t dark = 0, white = 0;
        for (int32_t y = std::max(e.y0, 0); y <= std::min(e.y1, image.height - 1); ++y) {
            if (!insidePolygon(e.p, 6, x, y)) {
                dark = white = 0;
                continue;
            }
            const YuvRow row = yuvRow(*a, image, y);
            const int32_t luma = row.luma[x * row.lumaStep];
            const int32_t cr = row.cr[std::min(x >> row.chromaShiftX, row.lastSample) * row.chromaStep];
            dark = luma < below ? dark + 1 : 0;
            white = luma >= skin.luma - kDarkerFull && lidSkinWeight(skin, luma, cr) < 128 ? white + 1 : 0;
            tallest.dark = std::max(tallest.dark, dark), tallest.white = std::max(tallest.white, white);
        }
    }
    return tallest;
}

// How narrowed an eye that shows open looks, 0..255: the visible part of a narrowed eye's iris
// is a low band under the lid, shaded by it and blurred with the lid's skin, so its darkest
// pixels stay pale and its dark middle is low against the eye's width. An open eye's pupil is
// near black, or its dark middle (iris and the lashes above it) 0.38 of its width or taller, or
// that middle round, about as tall as it is long (a light iris, or one blurred in a soft picture),
// or, clear of both corners, 0.4 as tall as it is long (an iris under a hooded lid: a narrowed
// eye's band runs on along the lid into a corner as lashes and shade).
// The darkest pixels are taken off the lines of lashes: a dark lash line along a narrowed or
// shut eye's lid is as black as a pupil, but runs from corner to corner. An eye whose dark and
// white are both low against its width is narrowed however dark it is: a smile narrows an eye
// to a thin dark line of lashes and iris, broken by short glints of its white, where an open
// eye, hooded or not, shows an iris as tall as its opening and white beside it.
int32_t narrowing(const EngineImage &image, const FittedEye &e, const LidSkin &skin)
{
    const int32_t darkest = darkestTenth(image, e);
    const int32_t below = (skin.luma + darkest) / 2;
    const DarkColumn column = tallestDarkRun(image, e, below);
    const int32_t tall = column.height;
    const int32_t thin = 255 - weightRamp(int64_t(tall) * 100 / e.width, kThinMiddle[0], kThinMiddle[1]);
    int32_t middle = darkest;
    if (thin > 0 && int64_t(darkest) * 100 < int64_t(kPaleMiddle[1]) * skin.luma) {
        LashLines lashes;
        findLashLines(image, e, below, &lashes);
        middle = std::max(darkest, darkestTenth(image, e, &lashes));
    }
    const int32_t pale = weightRamp(int64_t(middle) * 100 / std::max(skin.luma, 1), kPaleMiddle[0], kPaleMiddle[1]);
    const OpeningHeights heights = openingHeights(image, e, skin, below);
    const int32_t low = 255 - weightRamp(int64_t(std::max(heights.dark, heights.white)) * 100 / e.width,
                                         kLowOpening[0], kLowOpening[1]);
    int32_t band = pale * thin / 255;
    if (band > 0) {
        const int64_t roundness = int64_t(tall) * 100 / std::max(longestDarkRun(image, e, below), 1);
        int32_t round = weightRamp(roundness, kRoundMiddle[0], kRoundMiddle[1]);
        const int32_t roundIfClear = weightRamp(roundness, kRoundClearMiddle[0], kRoundClearMiddle[1]);
        if (roundIfClear > round && middleClearOfCorners(image, e, below, column))
            round = roundIfClear;
        band = band * (255 - round) / 255;
    }
    return std::max(band, low);
}

// How far the dark middle of an eye, as the pixels show it, lies from the middle of its fitted
// opening, in hundredths of the eye's height: its fitted opening, or kLeastHeight of its width
// when that is more (lids fitted a little inside a narrow eye make a low opening, against which a
// pixel or two looks far). The dark middle is the mean place, across the corner line, of the
// pixels more than kIrisBelowSkin darker than the skin around the eye, each counted by the square
// of how much darker it is (the iris, the pupil and the lashes on them, darkest, count most;
// shade on the lids and brows little), over the middle columns of the eye (kMiddleColumns of the
// way between its corners) and up to kMiddleReach of the opening's height above and below the
// opening's middle: room for a whole iris one opening's height off. On an eye fitted where the
// pixels show it, the iris fills the opening and its dark middle lies near the opening's middle
// (a little above it, with the lashes); on a fit that slipped down onto the skin below the eye,
// or up onto the lid, it lies near or beyond one of the fitted lids. 0 when no pixel there is
// that dark.
int32_t darkMiddleOffset(const EngineImage &image, const FittedEye &e, const LidSkin &skin)
{
    const YuvAddressing *a = curveFormatAddressing(image.format);
    // A pixel's distance across the corner line and along it from the first corner, both times
    // the eye's width.
    const auto across = [&](int64_t x, int64_t y) {
        return (x - e.p[0].x) * e.ey - (y - e.p[0].y) * e.ex;
    };
    const auto along = [&](int64_t x, int64_t y) {
        return (x - e.p[0].x) * e.ex + (y - e.p[0].y) * e.ey;
    };
    int64_t middle = 0;
    for (int k : {1, 2, 4, 5})
        middle += across(e.p[k].x, e.p[k].y);
    middle /= 4;
    const int64_t reach = e.opening * kMiddleReach / 100, square = e.width * e.width;
    const int32_t grow = int32_t(reach / e.width) + 1;
    int64_t sum = 0, sumAcross = 0;
    for (int32_t y = std::max(e.y0 - grow, 0); y <= std::min(e.y1 + grow, image.height - 1); ++y) {
        const YuvRow row = yuvRow(*a, image, y);
        for (int32_t x = std::max(e.x0 - grow, 0); x <= std::min(e.x1 + grow, image.width - 1);
             ++x) {
            const int64_t offMiddle = across(x, y) - middle, t = along(x, y) * 100;
            if (std::abs(offMiddle) > reach || t < kMiddleColumns[0] * square ||
                t > kMiddleColumns[1] * square)
                continue;
            const int64_t darker = skin.luma - kIrisBelowSkin - row.luma[x * row.lumaStep];
            if (darker > 0)
                sum += darker * darker, sumAcross += darker * darker * offMiddle;
        }
    }
    const int64_t height = std::max(e.opening, kLeastHeight * square / 100);
    if (sum == 0 || height == 0)
        return 0;
    return int32_t(std::min<int64_t>(std::abs(sumAcross / sum) * 100 / height, INT32_MAX));
}

} // namespace

bool eyeShowsOpen(const EngineImage &image, const VXL_POINT *points, int first)
{
    LidSkin skin{};
    return showsOpen(image, fittedEye(points, first), &skin);
}

int32_t eyeArtworkWeight(const EngineImage &image, const VXL_POINT *points, int first)
{
    const FittedEye eye = fittedEye(points, first);
    LidSkin skin{};
    if (!showsOpen(image, eye, &skin))
        return 0;
    const int32_t placed =
        255 - weightRamp(darkMiddleOffset(image, eye, skin), kOffMiddle[0], kOffMiddle[1]);
    return (255 - narrowing(image, eye, skin)) * placed / 255;
}

void pairedEyeArtworkWeights(const EngineImage &image, const VXL_POINT *points, int32_t weights[2])
{
    weights[0] = eyeArtworkWeight(image, points, kFirstEyePoints);
    weights[1] = eyeArtworkWeight(image, points, kSecondEyePoints);
    const int32_t lesser = std::min(weights[0], weights[1]);
    if (lesser > 0 || std::max(weights[0], weights[1]) < 255)
        weights[0] = weights[1] = lesser;
}
