// How much a pixel looks like a face's own skin.
#include "facesdk/effects/skin_colour_weight.h"

#include <algorithm>
#include <cstdlib>

#include "facesdk/base/integer_math.h"
#include "facesdk/base/result_codes.h"
#include "facesdk/base/yuv_addressing.h"
#include "facesdk/effects/skin_reach.h"
#include "facesdk/engine/inner_engine.h"
#include "facesdk/workers/row_bands.h"

namespace {

// The cheeks in hundredths of an eye distance from the eyes' middle, and their squares' side.
constexpr int64_t kCheekAcross = 57, kCheekDown = 60, kCheekSide = 33;

// The weight's bands in 1/256 (see the header): luma against the skin's, chroma along the skin's
// against what the skin would have, chroma across the skin's hue against the same.
constexpr int32_t kDarkNone = 77, kDarkFull = 128;      // 0.30, 0.50
constexpr int32_t kPaleNone = 115, kPaleFull = 179;     // 0.45, 0.70
constexpr int32_t kHueFull = 90, kHueNone = 154;        // 0.35, 0.60
// How lit a crown pixel is: the share of the way from the skin's luma to white, 1/256.
constexpr int32_t kLitNone = 90, kLitFull = 179;        // 0.35, 0.70
// The paleness band of a scalp within the head, from kPalingFrom hundredths of an eye distance
// above the crown's lowest row on: a lit crown pales toward white.
constexpr int32_t kScalpPaleNone = 38, kScalpPaleFull = 115;  // 0.15, 0.45
constexpr int64_t kPalingFrom = 20;
// How rich a reddened crown pixel is: its chroma along the skin's against what the skin would
// have at its luma, 1/256; and how much lighter than the skin it may be (the share of the way
// from the skin's luma to white, 1/256), none from there.
constexpr int32_t kRichNone = 256, kRichFull = 320;     // 1.0, 1.25
constexpr int32_t kRichLighterNone = 26;                // 0.1
// The richest a reddened scalp is, as above, 1/256: richer is judged as anywhere (none from the
// second).
constexpr int32_t kReddestFull = 512, kReddestNone = 576;  // 2.0, 2.25
// The least chroma a skin colour is judged against (levels): near white or black the expected
// chroma vanishes and the slightest tint would stray across it.
constexpr int64_t kLeastChroma = 8;

}  // namespace

void fillSkinTable(const FaceSkinColour &skin, SkinTable *t)
{
    const int32_t sy = std::clamp(skin.y, 1, 254);
    for (int32_t y = 0; y < 256; ++y) {
        // Q8: shaded skin keeps its hue with chroma in proportion to luma; lit skin fades to white.
        const int64_t k = y <= sy ? int64_t(y) * 256 / sy : int64_t(255 - y) * 256 / (255 - sy);
        t->cb[y] = int32_t((skin.cb - 128) * k);
        t->cr[y] = int32_t((skin.cr - 128) * k);
        const int64_t length2 = std::max<int64_t>(int64_t(t->cb[y]) * t->cb[y] + int64_t(t->cr[y]) * t->cr[y],
                                                  (kLeastChroma * 256) * (kLeastChroma * 256));
        t->reciprocal[y] = (int64_t(1) << 40) / length2;
        t->luma[y] = uint8_t(weightRamp(int64_t(y) * 256 / sy, kDarkNone, kDarkFull));
        t->lit[y] = uint8_t(weightRamp(int64_t(y - sy) * 256 / (255 - sy), kLitNone, kLitFull));
        t->unlit[y] =
            uint8_t(255 - weightRamp(int64_t(y - sy) * 256 / (255 - sy), 0, kRichLighterNone));
    }
}

SkinChroma tableChroma(const SkinTable &t, int32_t y, int32_t cb, int32_t cr)
{
    const int64_t u = cb - 128, v = cr - 128;
    return {(u * t.cb[y] + v * t.cr[y]) * t.reciprocal[y] >> 24,
            (v * t.cb[y] - u * t.cr[y]) * t.reciprocal[y] / (int64_t(1) << 24)};
}

namespace {

// The ramps of a pixel's chroma along the skin's expected at its luma and across it, multiplied,
// 0..255 * 255; `stray` the chroma across.
int64_t rampsOf(const SkinChroma &c, int64_t stray, int32_t paleNone = kPaleNone,
                int32_t paleFull = kPaleFull)
{
    return int64_t(weightRamp(c.along, paleNone, paleFull)) *
           (255 - weightRamp(stray, kHueFull, kHueNone));
}

int64_t chromaRamps(const SkinTable &t, int32_t y, int32_t cb, int32_t cr)
{
    const SkinChroma c = tableChroma(t, y, cb, cr);
    return rampsOf(c, std::abs(c.towardYellow));
}

}  // namespace

int32_t tableWeight(const SkinTable &t, int32_t y, int32_t cb, int32_t cr)
{
    if (!t.luma[y])
        return 0;
    return int32_t(int64_t(t.luma[y]) * chromaRamps(t, y, cb, cr) / (255 * 255));
}

namespace {

// How far a reddened crown pixel's stray is judged as a turn of hue rather than as a distance,
// 0..255: as rich as it is where it turns toward red and is little lighter than the skin, up to
// the reddest scalp's chroma.
int32_t reddenedShare(const SkinTable &t, int32_t y, const SkinChroma &c)
{
    if (c.towardYellow >= 0 || !t.unlit[y] || c.along <= kRichNone || c.along >= kReddestNone)
        return 0;
    return t.unlit[y] * weightRamp(c.along, kRichNone, kRichFull) / 255 *
           (255 - weightRamp(c.along, kReddestFull, kReddestNone)) / 255;
}

// The same share of a crown pixel: as far as it is lit, or reddened within the head (`head()`,
// 0..255, how far within the head's ellipse; see withinTheHead; asked only where it counts).
template <typename Head>
int32_t crownTurnShare(const SkinTable &t, int32_t y, const SkinChroma &c, const Head &head)
{
    const int32_t lit = t.lit[y];
    const int32_t reddened = reddenedShare(t, y, c);
    return reddened > lit ? std::max(lit, reddened * head() / 255) : lit;
}

// A pixel's weight with its stray across the skin's hue judged `share` 255ths as a turn of hue
// (against its own chroma along the skin's, where more than expected) and the rest as a distance
// (against the expected chroma).
int32_t weightWithTurn(const SkinTable &t, int32_t y, const SkinChroma &c, int32_t share,
                       int32_t paling = 0)
{
    if (!t.luma[y])
        return 0;
    int64_t stray = std::abs(c.towardYellow);
    if (share)
        stray += (stray * 256 / std::max<int64_t>(256, c.along) - stray) * share / 255;
    const int32_t none = kPaleNone - (kPaleNone - kScalpPaleNone) * paling / 255;
    const int32_t full = kPaleFull - (kPaleFull - kScalpPaleFull) * paling / 255;
    return int32_t(int64_t(t.luma[y]) * rampsOf(c, stray, none, full) / (255 * 255));
}

}  // namespace

int32_t tableCrownWeight(const SkinTable &t, int32_t y, int32_t cb, int32_t cr, int32_t head)
{
    const SkinChroma c = tableChroma(t, y, cb, cr);
    return weightWithTurn(t, y, c, crownTurnShare(t, y, c, [head] { return head; }));
}

int32_t tableChromaWeight(const SkinTable &t, int32_t y, int32_t cb, int32_t cr)
{
    return int32_t(chromaRamps(t, y, cb, cr) / 255);
}

namespace {

// The median of a 256-bin histogram of `count` values.
int32_t histogramMedian(const int32_t *bins, int32_t count)
{
    int32_t seen = 0;
    for (int32_t v = 0; v < 256; ++v)
        if ((seen += bins[v]) * 2 > count)
            return v;
    return 255;
}

}  // namespace

// ---- A face's skin colour -------------------------------------------------------------------

SkinSquare skinSquareOf(const FacePlace &place, int64_t across, int64_t down)
{
    const FaceRegion &r = cheekFrameOf(place);
    const int64_t d = r.eyeDistance, u = d * across / 100, v = d * down / 100;
    return {r.cx + (u * r.ex - v * r.ey) / d, r.cy + (u * r.ey + v * r.ex) / d,
            std::max<int64_t>(1, d * kCheekSide / 200)};
}

void cheekSquaresOf(const FacePlace &place, SkinSquare cheeks[2])
{
    cheeks[0] = skinSquareOf(place, -kCheekAcross, kCheekDown);
    cheeks[1] = skinSquareOf(place, kCheekAcross, kCheekDown);
}

bool measureFaceSkinColour(const EngineImage &picture, const FacePlace &place, FaceSkinColour *colour)
{
    const YuvAddressing *a = analysisAddressing(picture.format);
    if (!a || !imageValid(&picture))
        return false;
    SkinSquare cheeks[2];
    cheekSquaresOf(place, cheeks);
    int32_t bins[3][256] = {};
    int32_t count = 0;
    for (const SkinSquare &c : cheeks) {
        const int64_t x0 = std::max<int64_t>(c.cx - c.half, 0);
        const int64_t x1 = std::min<int64_t>(c.cx + c.half, picture.width - 1);
        const int64_t y0 = std::max<int64_t>(c.cy - c.half, 0);
        const int64_t y1 = std::min<int64_t>(c.cy + c.half, picture.height - 1);
        for (int64_t y = y0; y <= y1; ++y)
            for (int64_t x = x0; x <= x1; ++x) {
                int32_t cb = 0, cr = 0;
                blockChromaAt(picture, *a, int32_t(x), int32_t(y), &cb, &cr);
                ++bins[0][yuvLumaAt(picture, *a, int32_t(x), int32_t(y))], ++bins[1][cb], ++bins[2][cr];
                ++count;
            }
    }
    if (count == 0)
        return false;
    *colour = {histogramMedian(bins[0], count), histogramMedian(bins[1], count), histogramMedian(bins[2], count),
               place.region.cx, place.region.cy, place.region.eyeDistance};
    return true;
}

uint32_t nearestFaceOf(const FaceSkinColour *skins, uint32_t count, int64_t x, int64_t y)
{
    uint32_t best = 0;
    int64_t bestD2 = 0, bestE2 = 1;
    for (uint32_t f = 0; f < count; ++f) {
        const int64_t dx = x - skins[f].cx, dy = y - skins[f].cy;
        const int64_t d2 = dx * dx + dy * dy, e2 = skins[f].eyeDistance * skins[f].eyeDistance;
        if (f == 0 || d2 * bestE2 < bestD2 * e2)
            best = f, bestD2 = d2, bestE2 = e2;
    }
    return best;
}

// ---- The weights of a rectangle -------------------------------------------------------------

namespace {

// Whether pixel (x, y) lies in the crown of a face's region (kCrownAbove up).
bool inTheCrown(const FaceRegion &r, int64_t x, int64_t y)
{
    // How far above the eye line, pixels, times the eye distance.
    const int64_t up = (x - r.cx) * r.ey - (y - r.cy) * r.ex;
    return up * 100 > kCrownAbove * r.eyeDistance * r.eyeDistance;
}

// How far the paleness band of pixel (x, y) is widened as a scalp's, 0..255: within the head's
// ellipse, ramped in over kPalingFrom hundredths of an eye distance above the crown's lowest row.
int32_t scalpPaling(const FaceRegion &r, int64_t x, int64_t y)
{
    const int64_t d = r.eyeDistance;
    const int64_t up = ((x - r.cx) * r.ey - (y - r.cy) * r.ex) / d;
    const int32_t above = weightRamp(up, int32_t(kCrownAbove * d / 100),
                                     int32_t((kCrownAbove + kPalingFrom) * d / 100));
    return above ? above * withinTheHead(r, x, y) / 255 : 0;
}

// The columns x0..x1 (exclusive) of row y that lie in the crown of a face's region: from the
// first to the last, exclusive (the crown's edge is a line, crossing a row once at most).
struct Columns {
    int32_t first, end;
};
Columns crownColumns(const FaceRegion &r, int32_t y, int32_t x0, int32_t x1)
{
    // The first column whose answer differs from the row's first one.
    const bool firstIn = inTheCrown(r, x0, y);
    int32_t low = x0, high = x1;
    while (high - low > 1) {
        const int32_t middle = low + (high - low) / 2;
        (inTheCrown(r, middle, y) == firstIn ? low : high) = middle;
    }
    return firstIn ? Columns{x0, high} : Columns{high, x1};
}

}  // namespace

int32_t skinColourWeight(const FaceSkinColour &skin, int32_t y, int32_t cb, int32_t cr)
{
    SkinTable table;
    fillSkinTable(skin, &table);
    return tableWeight(table, std::clamp(y, 0, 255), std::clamp(cb, 0, 255), std::clamp(cr, 0, 255));
}

int buildSkinColourWeights(EngineAllocator *allocator, const EngineImage &picture, const EngineRect &rect,
                           const FaceSkinColour *skins, const FacePlace *places, uint32_t count, PixelWeights *out)
{
    const YuvAddressing *a = analysisAddressing(picture.format);
    const int32_t x0 = std::max(rect.x, 0), y0 = std::max(rect.y, 0);
    const int32_t x1 = std::min(rect.x + rect.width, picture.width), y1 = std::min(rect.y + rect.height, picture.height);
    if (!a || !imageValid(&picture) || !skins || count == 0 || x1 <= x0 || y1 <= y0)
        return kResultBadArgument;
    auto *tables = static_cast<SkinTable *>(allocatorAlloc(allocator, uint32_t(sizeof(SkinTable) * count)));
    if (!tables)
        return kResultNoMemory;
    *out = PixelWeights{};
    int result = imageAllocate(allocator, &out->image, x1 - x0, y1 - y0, kFormatGrey8);
    if (result == kResultOk) {
        for (uint32_t f = 0; f < count; ++f)
            fillSkinTable(skins[f], &tables[f]);
        out->x0 = x0, out->y0 = y0;
        forEachRowBand(y0, y1 - y0, x1 - x0, [&](int32_t firstRow, int32_t endRow) {
            for (int32_t y = firstRow; y < endRow; ++y) {
                uint8_t *row = out->image.planes[0].pixels + size_t(y - y0) * out->image.planes[0].stride;
                // One face's crown, by columns; several faces' pixel by pixel.
                const Columns crown = !places ? Columns{x0, x0}
                                      : count == 1 ? crownColumns(places[0].region, y, x0, x1)
                                                   : Columns{x0, x1};
                for (int32_t x = x0; x < x1; ++x) {
                    const uint32_t f = count == 1 ? 0 : nearestFaceOf(skins, count, x, y);
                    const int32_t luma = yuvLumaAt(picture, *a, x, y);
                    const int32_t cb = yuvCbAt(picture, *a, x, y), cr = yuvCrAt(picture, *a, x, y);
                    const SkinChroma c = tableChroma(tables[f], luma, cb, cr);
                    int32_t turn = 0, paling = 0;
                    if (x >= crown.first && x < crown.end) {
                        const FaceRegion &region = places[f].region;
                        turn = crownTurnShare(tables[f], luma, c, [&] { return withinTheHead(region, x, y); });
                        if (turn && count > 1 && !inTheCrown(region, x, y))
                            turn = 0;
                        // Only a scalp lighter than the skin (grey hair is no lighter).
                        if (c.along < kPaleFull && tables[f].unlit[luma] < 255)
                            paling =
                                scalpPaling(region, x, y) * (255 - tables[f].unlit[luma]) / 255;
                    }
                    int32_t w = weightWithTurn(tables[f], luma, c, turn, paling);
                    if (w && places)
                        w = w * facePlaceWeight(places[f], x, y) / 255;
                    row[x - x0] = uint8_t(w);
                }
            }
        });
    }
    allocatorFree(allocator, tables);
    return result;
}

namespace {

// The chroma drawn toward its means: over squares of kChromaSquare pixels on the picture's own
// grid, read between their centres; wholly where the mean lies up to kMeanNear levels from a
// sample's own chroma (Cb and Cr summed), not at all from kMeanFar.
constexpr int32_t kChromaSquare = 8;
constexpr int32_t kMeanNear = 4, kMeanFar = 8;

// The squares' mean chroma over the chroma samples of a plane (its own grid: `across` x `down`
// samples a square), Q4 levels, Cb and Cr of each square side by side, row by row.
struct ChromaSquares {
    uint16_t *means = nullptr;
    uint8_t *tones = nullptr;        // per square: whether the samples past its centre are toned
    int32_t across = 0, down = 0;    // samples a square
    int32_t first = 0, top = 0;      // the first square's column and row on the grid
    int32_t columns = 0, rows = 0;
    const uint16_t *at(int32_t i, int32_t j) const
    {
        return means + 2 * (size_t(std::clamp(j, 0, rows - 1)) * columns + std::clamp(i, 0, columns - 1));
    }
    // Whether the samples between the centres of squares (i, j) and (i + 1, j + 1) are toned.
    bool toned(int32_t i, int32_t j) const
    {
        return !tones || tones[size_t(std::clamp(j, 0, rows - 1)) * columns + std::clamp(i, 0, columns - 1)];
    }
    // Whether a square's mean is read: the samples beside its centre are toned.
    bool wanted(int32_t i, int32_t j) const
    {
        return toned(i - 1, j - 1) || toned(i, j - 1) || toned(i - 1, j) || toned(i, j);
    }
};

// The plane's sample (u, v) of a picture and its bytes.
struct ChromaPlanes {
    const YuvAddressing &a;
    uint8_t *cb, *cr;
    size_t cbStride, crStride;
    uint8_t *cbAt(int32_t u, int32_t v) const { return cb + size_t(v) * cbStride + u * a.chromaStep + a.cbOffset; }
    uint8_t *crAt(int32_t u, int32_t v) const { return cr + size_t(v) * crStride + u * a.chromaStep + a.crOffset; }
};

// Sample (cb, cr) drawn toward the mean (Q4 levels) about it as near as the two lie: wholly up
// to kMeanNear levels (Cb and Cr summed), not at all from kMeanFar.
inline void drawTowardTheMean(uint8_t *cb, uint8_t *cr, int32_t meanCb, int32_t meanCr)
{
    const int32_t ownCb = *cb << 4, ownCr = *cr << 4;
    const int32_t far = std::abs(meanCb - ownCb) + std::abs(meanCr - ownCr);
    if (far >= kMeanFar * 16)
        return;
    if (far <= kMeanNear * 16) {
        *cb = uint8_t((meanCb + 8) >> 4), *cr = uint8_t((meanCr + 8) >> 4);
        return;
    }
    const int32_t share = (kMeanFar * 16 - far) * 256 / ((kMeanFar - kMeanNear) * 16);
    *cb = uint8_t((ownCb * (256 - share) + meanCb * share + 2048) >> 12);
    *cr = uint8_t((ownCr * (256 - share) + meanCr * share + 2048) >> 12);
}

}  // namespace

int smoothSkinChroma(EngineAllocator *allocator, const EngineImage &picture, const EngineRect &rect,
                     const EngineImage *mask, EngineImage *out)
{
    const YuvAddressing *a = analysisAddressing(picture.format);
    const int32_t x0 = std::max(rect.x, 0), y0 = std::max(rect.y, 0);
    const int32_t x1 = std::min(rect.x + rect.width, picture.width), y1 = std::min(rect.y + rect.height, picture.height);
    if (!a || !imageValid(&picture) || x1 <= x0 || y1 <= y0)
        return kResultBadArgument;
    *out = EngineImage{};
    // The samples serving the rectangle, and the squares over them and one more about them.
    const int32_t sx = a->chromaShiftX, sy = a->chromaShiftY;
    const int32_t samples = std::max(chromaSamplesPerRow(*a, picture.width), 1);
    const int32_t sampleRows = std::max(chromaRows(*a, picture.height), 1);
    const int32_t u0 = std::min(x0 >> sx, samples - 1), u1 = std::min((x1 - 1) >> sx, samples - 1) + 1;
    const int32_t v0 = std::min(y0 >> sy, sampleRows - 1), v1 = std::min((y1 - 1) >> sy, sampleRows - 1) + 1;
    ChromaSquares q;
    q.across = kChromaSquare >> sx, q.down = kChromaSquare >> sy;
    q.first = std::max(u0 / q.across - 1, 0), q.top = std::max(v0 / q.down - 1, 0);
    q.columns = std::min((u1 - 1) / q.across + 1, (samples - 1) / q.across) - q.first + 1;
    q.rows = std::min((v1 - 1) / q.down + 1, (sampleRows - 1) / q.down) - q.top + 1;
    const size_t squares = size_t(q.columns) * q.rows;
    q.means = static_cast<uint16_t *>(allocatorAlloc(allocator, uint32_t((2 * sizeof(uint16_t) + 2) * squares)));
    if (!q.means)
        return kResultNoMemory;
    if (mask) {
        // The samples between the centres of squares i and i + 1 (j and j + 1) are toned through
        // the mask's samples i .. i + 2 (j .. j + 2): mask sample (x, y) weighs pixels 8 x.., 8 y..
        // (a square's own) and is interpolated toward the next. Across and then down.
        static_assert(kChromaSquare == 8, "a square is a sample of the tone's mask");
        q.tones = reinterpret_cast<uint8_t *>(q.means + 2 * squares);
        uint8_t *across = q.tones + squares;
        for (int32_t j = 0; j < q.rows; ++j) {
            const int32_t my = q.top + j;
            const uint8_t *row = my < mask->height ? mask->planes[0].pixels + size_t(my) * mask->planes[0].stride : nullptr;
            for (int32_t i = 0; i < q.columns; ++i) {
                uint8_t toned = 0;
                for (int32_t mx = q.first + i; row && mx <= std::min(q.first + i + 2, mask->width - 1); ++mx)
                    toned |= row[mx] != 0;
                across[size_t(j) * q.columns + i] = toned;
            }
        }
        for (int32_t j = 0; j < q.rows; ++j)
            for (int32_t i = 0; i < q.columns; ++i) {
                uint8_t toned = 0;
                for (int32_t b = j; b <= std::min(j + 2, q.rows - 1); ++b)
                    toned |= across[size_t(b) * q.columns + i];
                q.tones[size_t(j) * q.columns + i] = toned;
            }
    }
    int result = imageClone(allocator, &picture, out);
    if (result == kResultOk) {
        const ChromaPlanes source{*a, picture.planes[a->cbPlane].pixels, picture.planes[a->crPlane].pixels,
                                  size_t(picture.planes[a->cbPlane].stride), size_t(picture.planes[a->crPlane].stride)};
        const int32_t everyU = 1 << (1 - sx), everyV = 1 << (1 - sy);
        forEachRowBand(0, q.rows, int64_t(q.columns) * q.across * q.down, [&](int32_t firstRow, int32_t endRow) {
            for (int32_t j = firstRow; j < endRow; ++j)
                for (int32_t i = 0; i < q.columns; ++i) {
                    if (!q.wanted(i, j))
                        continue;
                    const int32_t su0 = (q.first + i) * q.across, sv0 = (q.top + j) * q.down;
                    const int32_t su1 = std::min(su0 + q.across, samples), sv1 = std::min(sv0 + q.down, sampleRows);
                    // (A sample of each 2 x 2 pixels, as 4:2:0 keeps them.)
                    int32_t cb = 0, cr = 0, n = 0;
                    for (int32_t v = sv0; v < sv1; v += everyV) {
                        const uint8_t *b = source.cbAt(su0, v), *r = source.crAt(su0, v);
                        for (int32_t u = su0; u < su1; u += everyU, b += everyU * a->chromaStep, r += everyU * a->chromaStep)
                            cb += *b, cr += *r, ++n;
                    }
                    uint16_t *mean = q.means + 2 * (size_t(j) * q.columns + i);
                    mean[0] = uint16_t((cb * 16 + n / 2) / n), mean[1] = uint16_t((cr * 16 + n / 2) / n);
                }
        });
        const ChromaPlanes target{*a, out->planes[a->cbPlane].pixels, out->planes[a->crPlane].pixels,
                                  size_t(out->planes[a->cbPlane].stride), size_t(out->planes[a->crPlane].stride)};
        // Half samples from the centre of the grid's square 0, in spans of two squares' halves
        // (powers of two: a shift brings the means between the squares' centres back to Q4).
        const int32_t spanX = 2 * q.across, spanY = 2 * q.down;
        const int shift = highestBit(uint32_t(spanX)) + highestBit(uint32_t(spanY)), round = 1 << (shift - 1);
        forEachRowBand(v0, v1 - v0, int64_t(u1 - u0) << sx, [&](int32_t firstRow, int32_t endRow) {
            for (int32_t v = firstRow; v < endRow; ++v) {
                const int32_t py = std::max(2 * v + 1 - q.down, 0);
                const int32_t j = py / spanY - q.top, fy = py % spanY;
                const uint16_t *upper = q.at(0, j), *lower = q.at(0, j + 1);
                const uint8_t *tones = q.tones ? q.tones + size_t(std::clamp(j, 0, q.rows - 1)) * q.columns : nullptr;
                // The samples between the centres of square columns i and i + 1 at a time (those
                // before the first square's centre take its mean).
                for (int32_t u = u0; u < u1;) {
                    const int32_t px = std::max(2 * u + 1 - q.across, 0);
                    const int32_t i = px / spanX - q.first, fx = px % spanX;
                    const int32_t end =
                        2 * u + 1 < q.across ? u + 1 : std::min(u1, ((i + q.first + 1) * spanX + q.across) / 2);
                    const int32_t left = std::clamp(i, 0, q.columns - 1), right = std::min(i + 1, q.columns - 1);
                    if (tones && !tones[left]) {
                        u = end;
                        continue;
                    }
                    // Cb and Cr of the squares to the left and right between the rows' centres, Q4
                    // times spanY; then along the row, a sample (two half samples) at a time.
                    int32_t means[2][2];
                    for (int k = 0; k < 2; ++k) {
                        means[k][0] = upper[2 * left + k] * (spanY - fy) + lower[2 * left + k] * fy;
                        means[k][1] = upper[2 * right + k] * (spanY - fy) + lower[2 * right + k] * fy;
                    }
                    int32_t cb = means[0][0] * spanX + (means[0][1] - means[0][0]) * fx + round;
                    int32_t cr = means[1][0] * spanX + (means[1][1] - means[1][0]) * fx + round;
                    const int32_t stepCb = 2 * (means[0][1] - means[0][0]), stepCr = 2 * (means[1][1] - means[1][0]);
                    uint8_t *cbAt = target.cbAt(u, v), *crAt = target.crAt(u, v);
                    for (; u < end; ++u, cb += stepCb, cr += stepCr, cbAt += a->chromaStep, crAt += a->chromaStep)
                        drawTowardTheMean(cbAt, crAt, cb >> shift, cr >> shift);
                }
            }
        });
    }
    allocatorFree(allocator, q.means);
    return result;
}

int faceSkinColourWeights(InnerEngine *inner, EngineAllocator *allocator, const EngineImage &picture,
                          const FaceListEntry *faces, uint32_t count, const EngineRect &rect, PixelWeights *out,
                          const EngineImage *weighed)
{
    *out = PixelWeights{};
    FaceRegionScales scales{};
    if (!faces || count == 0 || !faceRegionScalesOf(inner, picture.width, picture.height, &scales))
        return kResultOk;
    auto *places = static_cast<FacePlace *>(allocatorAlloc(allocator, uint32_t(sizeof(FacePlace) * count)));
    auto *skins = static_cast<FaceSkinColour *>(allocatorAlloc(allocator, uint32_t(sizeof(FaceSkinColour) * count)));
    int result = places && skins ? kResultOk : kResultNoMemory;
    uint32_t measured = 0;
    for (uint32_t f = 0; result == kResultOk && f < count; ++f)
        if (faces[f].inUse && placeFace(faces[f], scales, &places[measured]) &&
            measureFaceSkinColour(picture, places[measured], &skins[measured]))
            ++measured;
    if (result == kResultOk && measured > 0) {
        result = buildSkinColourWeights(allocator, weighed ? *weighed : picture, rect, skins, places, measured, out);
        // A rectangle off the picture has no pixel to weigh.
        if (result == kResultBadArgument)
            result = kResultOk;
        else if (result == kResultOk)
            result = keepToTheReachedSkin(allocator, picture, skins, places, measured, out);
        // Lips pass for skin by their colour. Taken out pixel by pixel, the skin around them
        // keeps its weight up to a short fade; a stage's coarser mask would leave a ring.
        if (result == kResultOk)
            keepOffLipPixels(picture, faces, count, scales.pointFx, scales.pointFy, out->x0, out->y0, &out->image);
        if (result != kResultOk) {
            imageRelease(allocator, &out->image);
            *out = PixelWeights{};
        }
    }
    for (void *block : {static_cast<void *>(places), static_cast<void *>(skins)})
        if (block)
            allocatorFree(allocator, block);
    return result;
}
