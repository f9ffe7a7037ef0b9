// The skin around an eye: its level and the weight of a pixel as skin.
#include "facesdk/effects/lid_skin.h"

#include <algorithm>

#include "facesdk/effects/curve_blend.h"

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
