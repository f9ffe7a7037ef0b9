// The skin around an eye: its level and the weight of a pixel as skin.
#include "facesdk/effects/lid_skin.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "facesdk/base/integer_math.h"
#include "facesdk/effects/curve_blend.h"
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

} // namespace

bool eyeShowsOpen(const EngineImage &image, const VXL_POINT *points, int first)
{
    // The eye's six points in the fitter's order: a corner, two on one lid, the other corner,
    // two on the other lid. Lid point 1 faces 5 across the eye, 2 faces 4.
    const VXL_POINT *p = points + first;
    const int64_t ex = p[3].x - p[0].x, ey = p[3].y - p[0].y;
    const int64_t width = int64_t(isqrt64(uint64_t(ex * ex + ey * ey)));
    if (width < 2)
        return false;
    // Across the corner line: (a - b) x (ex, ey) / width, summed over both pairs.
    const auto across = [&](const VXL_POINT &a, const VXL_POINT &b) {
        return std::abs((a.x - b.x) * ey - (a.y - b.y) * ex);
    };
    const int64_t opening = (across(p[1], p[5]) + across(p[2], p[4])) / 2;  // x width
    if (opening * 100 < kLeastOpening * width * width)
        return false;
    const YuvAddressing *a = curveFormatAddressing(image.format);
    if (!a)
        return false;
    int32_t x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
    for (int k = 1; k < 6; ++k)
        x0 = std::min(x0, p[k].x), x1 = std::max(x1, p[k].x), y0 = std::min(y0, p[k].y), y1 = std::max(y1, p[k].y);
    const int32_t margin = int32_t(width / 2);
    EngineRect around{std::max(x0 - margin, 0), std::max(y0 - margin, 0), 0, 0};
    around.width = std::min(x1 + margin, image.width - 1) - around.x + 1;
    around.height = std::min(y1 + margin, image.height - 1) - around.y + 1;
    LidSkin skin{};
    if (!measureLidSkin(image, around, &skin))
        return false;
    // The dark pixels and how far across the corner line they reach (x width): an iris fills
    // most of an open eye's opening, lashes along shut lids a thin line of it.
    int32_t inside = 0, dark = 0;
    int64_t nearest = INT64_MAX, furthest = INT64_MIN;
    for (int32_t y = std::max(y0, 0); y <= std::min(y1, image.height - 1); ++y) {
        const YuvRow row = yuvRow(*a, image, y);
        for (int32_t x = std::max(x0, 0); x <= std::min(x1, image.width - 1); ++x) {
            if (!insidePolygon(p, 6, x, y))
                continue;
            ++inside;
            if (row.luma[x * row.lumaStep] >= skin.luma - kIrisBelowSkin)
                continue;
            ++dark;
            const int64_t side = (x - p[0].x) * ey - (y - p[0].y) * ex;
            nearest = std::min(nearest, side), furthest = std::max(furthest, side);
        }
    }
    return inside > 0 && dark * 100 >= kLeastDarkShare * inside &&
           (furthest - nearest + width) * 100 >= kIrisSpan * opening;
}
