// The skin a face's own skin reaches.
//
// Divisions: a face's grid; the cells' passability; the crown; hair beside the face; stripes;
// the flood; the kept share.
#include "facesdk/effects/skin_reach.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "facesdk/base/result_codes.h"
#include "facesdk/base/yuv_addressing.h"
#include "facesdk/workers/row_bands.h"

namespace {

// The grid's cells per eye distance, and the reach at which a pixel keeps none of its weight
// and all of it (see the header).
constexpr int64_t kCellsPerEyeDistance = 40;
constexpr int32_t kReachNone = 48, kReachFull = 128;
// The most pixels a side of a cell (faces over 2560 pixels between the eyes are worked coarser).
constexpr int32_t kMostCellSide = 64;
// Half the width the kept share fades out over beyond the reached skin: a cell, and at least
// this many pixels.
constexpr int32_t kLeastFade = 2;

// Where the seeds sit, hundredths of an eye distance from the eyes' middle (across, down).
constexpr int64_t kUnderEyeAcross = 50, kUnderEyeDown = 25;
constexpr int64_t kNoseDown = 35, kForeheadDown = -55;

// ---- A face's grid --------------------------------------------------------------------------

// Cells of step x step pixels over a face's region, the first at (x0, y0); the last column and
// row may be cut short by the region's bounds (x1, y1, exclusive).
struct ReachGrid {
    int32_t x0, y0, x1, y1;  // pixels
    int32_t step;            // pixels a side
    int32_t columns, rows;
    int32_t cells() const { return columns * rows; }
};

// The pixels a region weighs (faceRegionPixelBounds), within the weights' rectangle. False when
// none.
bool regionBounds(const FaceRegion &r, const PixelWeights &w, ReachGrid *g)
{
    const EngineRect b = faceRegionPixelBounds(r);
    g->x0 = std::max(b.x, w.x0);
    g->x1 = std::min(b.x + b.width, w.x0 + w.image.width);
    g->y0 = std::max(b.y, w.y0);
    g->y1 = std::min(b.y + b.height, w.y0 + w.image.height);
    if (g->x1 <= g->x0 || g->y1 <= g->y0)
        return false;
    const int64_t d = r.eyeDistance;
    g->step = int32_t(std::clamp<int64_t>(d / kCellsPerEyeDistance, 1, kMostCellSide));
    g->columns = (g->x1 - g->x0 + g->step - 1) / g->step;
    g->rows = (g->y1 - g->y0 + g->step - 1) / g->step;
    return true;
}

// A narrowest-passage flood over a grid: each cell's reach is the best, over the paths to it
// from the cells it starts from, of the least passability along the path (both ends
// included). Levels are taken from the top down; a cell taken at its level is final and passes
// its reach on once, so that a flood pushes at most five times a cell: once when it starts
// there, once for each neighbour.
struct Flood {
    const uint8_t *pass;               // a cell's passability
    uint8_t *reach;                    // its reach, 0 until reached
    int32_t *heads;                    // 256: the last push of each level, -1 for none
    int32_t *pushedCell, *pushedNext;  // a push's cell and its level's push before it
    int32_t pushes;                    // pushes laid down so far
};

// The scratch of one face's reach, in one block: five byte planes of the grid, the flood's
// tables, the crown's summed colours (see CrownSums), then the strips' luma profiles (see
// stripProfiles).
struct ReachScratch {
    uint8_t *pass, *reach, *kept, *spare, *held;
    Flood flood;
    uint64_t *sums;
    uint16_t *down, *across;
};

// The samples of the profiles down the grid's columns of cells and across its rows.
size_t downSamples(const ReachGrid &g) { return size_t(g.columns) * size_t(g.y1 - g.y0); }
size_t acrossSamples(const ReachGrid &g) { return size_t(g.rows) * size_t(g.x1 - g.x0); }

// The summed colours' samples: two planes of a sample more than the grid's cells each way.
size_t sumSamples(const ReachGrid &g) { return 2 * size_t(g.columns + 1) * size_t(g.rows + 1); }

// Where the flood's tables and the summed colours start in the scratch's block, bytes (each
// aligned to its samples).
size_t floodTablesAt(const ReachGrid &g) { return (5 * size_t(g.cells()) + 3) & ~size_t(3); }
size_t sumsAt(const ReachGrid &g)
{
    return (floodTablesAt(g) + (256 + 10 * size_t(g.cells())) * sizeof(int32_t) + 7) & ~size_t(7);
}

size_t reachScratchBytes(const ReachGrid &g)
{
    return sumsAt(g) + sumSamples(g) * sizeof(uint64_t) +
           (downSamples(g) + acrossSamples(g)) * sizeof(uint16_t);
}

void layOutReachScratch(void *block, const ReachGrid &g, ReachScratch *s)
{
    auto *bytes = static_cast<uint8_t *>(block);
    const size_t n = size_t(g.cells());
    s->pass = bytes, s->reach = bytes + n, s->kept = bytes + 2 * n, s->spare = bytes + 3 * n;
    s->held = bytes + 4 * n;
    auto *ints = reinterpret_cast<int32_t *>(bytes + floodTablesAt(g));
    s->flood = {nullptr, nullptr, ints, ints + 256, ints + 256 + 5 * n, 0};
    s->sums = reinterpret_cast<uint64_t *>(bytes + sumsAt(g));
    s->down = reinterpret_cast<uint16_t *>(s->sums + sumSamples(g));
    s->across = s->down + downSamples(g);
}

// ---- The cells' passability -----------------------------------------------------------------

// What a cell's passability is read from: the weights, and the picture with the face's skin
// colour (no picture: the weights alone).
struct CellSource {
    const PixelWeights &weights;
    const EngineImage &picture;
    const YuvAddressing *addressing;  // null without a picture
    const SkinTable &skin;
    const FaceSkinColour &colour;  // the cheeks' own
};

// A pixel as a band across the skin weighs it: its weight, or its colour's against the skin's
// for its luma when that is more (a shadow on the skin parts no more than its weight does;
// hair and background of other colours part it).
int32_t bandWeight(const CellSource &c, int32_t weight, int32_t x, int32_t y)
{
    if (weight == 255 || !c.addressing)
        return weight;
    const YuvAddressing &a = *c.addressing;
    return std::max(weight, tableChromaWeight(c.skin, yuvLumaAt(c.picture, a, x, y),
                                              yuvCbAt(c.picture, a, x, y), yuvCrAt(c.picture, a, x, y)));
}

// The mean weight of the pixels (x0..x1, y0..y1, exclusive) and the least mean band weight of
// one of their rows or columns (a band of other colours across the cell, however narrow).
struct CellWeights {
    int32_t mean, leastLine;
};
CellWeights cellWeights(const CellSource &c, int32_t x0, int32_t x1, int32_t y0, int32_t y1)
{
    const PixelWeights &w = c.weights;
    const size_t stride = w.image.planes[0].stride;
    const uint8_t *first = w.image.planes[0].pixels + size_t(y0 - w.y0) * stride + (x0 - w.x0);
    const int32_t width = x1 - x0, height = y1 - y0;
    int32_t sum = 0, leastRow = INT32_MAX;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t *row = first + size_t(y) * stride;
        int32_t rowSum = 0;
        for (int32_t x = 0; x < width; ++x)
            rowSum += row[x];
        sum += rowSum, leastRow = std::min(leastRow, rowSum);
    }
    const int32_t mean = sum / (width * height);
    if (leastRow == 255 * width || sum == 0 || height == 1 || width == 1)
        return {mean, mean};  // all skin, none, or a cell a pixel wide: no band within it
    int32_t rows[kMostCellSide] = {}, columns[kMostCellSide] = {};
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const int32_t v = bandWeight(c, first[size_t(y) * stride + x], x0 + x, y0 + y);
            rows[y] += v, columns[x] += v;
        }
    const int32_t leastRowMean = *std::min_element(rows, rows + height) / width;
    const int32_t leastColumnMean = *std::min_element(columns, columns + width) / height;
    return {mean, std::min(leastRowMean, leastColumnMean)};
}

// Each cell's mean pixel weight into `means`, and the least mean band weight of its rows and
// columns into `lines`.
void cellMeans(const CellSource &source, const ReachGrid &g, uint8_t *means, uint8_t *lines)
{
    forEachRowBand(0, g.rows, int64_t(g.x1 - g.x0) * g.step, [&](int32_t firstRow, int32_t endRow) {
        for (int32_t j = firstRow; j < endRow; ++j) {
            const int32_t py0 = g.y0 + j * g.step, py1 = std::min(py0 + g.step, g.y1);
            for (int32_t i = 0; i < g.columns; ++i) {
                const int32_t px0 = g.x0 + i * g.step, px1 = std::min(px0 + g.step, g.x1);
                const CellWeights c = cellWeights(source, px0, px1, py0, py1);
                means[size_t(j) * g.columns + i] = uint8_t(c.mean);
                lines[size_t(j) * g.columns + i] = uint8_t(c.leastLine);
            }
        }
    });
}

// The least (or, `most`, the largest) over `radius` cells to either side along one axis: the
// grid's lines of `count` cells `step` apart, each line `next` from the one before.
void extremeAlong(const uint8_t *in, uint8_t *out, int32_t lines, int32_t next, int32_t count,
                  int32_t step, int32_t radius, bool most)
{
    for (int32_t line = 0; line < lines; ++line)
        for (int32_t i = 0; i < count; ++i) {
            const uint8_t *at = in + size_t(line) * next;
            uint8_t v = at[size_t(i) * step];
            for (int32_t u = std::max(i - radius, 0); u <= std::min(i + radius, count - 1); ++u)
                v = most ? std::max(v, at[size_t(u) * step]) : std::min(v, at[size_t(u) * step]);
            out[size_t(line) * next + size_t(i) * step] = v;
        }
}

// The least (or, `most`, the largest) over the square of `radius` cells about each cell, in
// place (rows, then columns); `spare` holds a plane of the grid.
void extremeOverSquares(uint8_t *cells, const ReachGrid &g, int32_t radius, bool most,
                        uint8_t *spare)
{
    extremeAlong(cells, spare, g.rows, g.columns, g.columns, 1, radius, most);
    extremeAlong(spare, cells, g.columns, 1, g.rows, g.columns, radius, most);
}

// The mean over the square of `radius` cells about each cell (within the grid), into `out`.
// Along a row the square's sum slides: the column entering on the right is added and the one
// leaving on the left taken off, so each cell costs two columns rather than the whole square.
void meanOverSquares(const uint8_t *cells, const ReachGrid &g, int32_t radius, uint8_t *out)
{
    const int32_t w = g.columns, h = g.rows;
    for (int32_t j = 0; j < h; ++j) {
        const int32_t top = std::max(j - radius, 0), bottom = std::min(j + radius, h - 1);
        const auto column = [&](int32_t u) {
            int32_t sum = 0;
            for (int32_t v = top; v <= bottom; ++v)
                sum += cells[size_t(v) * w + u];
            return sum;
        };
        int32_t sum = 0;
        for (int32_t u = 0; u <= std::min(radius, w - 1); ++u)
            sum += column(u);
        for (int32_t i = 0; i < w; ++i) {
            if (i > 0 && i + radius < w)
                sum += column(i + radius);
            if (i > radius)
                sum -= column(i - radius - 1);
            const int32_t n =
                (bottom - top + 1) * (std::min(i + radius, w - 1) - std::max(i - radius, 0) + 1);
            out[size_t(j) * w + i] = uint8_t((sum + n / 2) / n);
        }
    }
}

// Each cell's passability: the least mean weight of the cells about it (a bridge of skin-
// coloured pixels a cell or two wide does not carry the reach across a band), and no more than
// the least mean band weight of one of its own rows or columns (a band of other colours
// narrower than a cell parts what lies beyond it as a wide one does, wherever it crosses the
// cells; a cell beside the band keeps its own passability, so that the skin along a hairline
// is reached as far as without it).
void cellPassability(const CellSource &source, const ReachGrid &g, ReachScratch &s)
{
    cellMeans(source, g, s.pass, s.kept);
    extremeOverSquares(s.pass, g, 1, false, s.spare);
    for (int32_t c = 0; c < g.cells(); ++c)
        s.pass[c] = std::min(s.pass[c], s.kept[c]);
}

// ---- The crown ------------------------------------------------------------------------------

// (The flood, below, also finds how far a crown's scalp reaches.)
void startFlood(Flood &f, const ReachGrid &g, const uint8_t *pass, uint8_t *reach,
                int32_t firstRow = 0, int32_t endRow = -1);
void raiseReach(Flood &f, int32_t cell, uint8_t level);
void spreadFlood(Flood &f, const ReachGrid &g);

// Above the forehead only scalp, hair or background lie. A flat wall of a beige near the skin's
// colour that touches the crown, or blond hair, weighs as skin, and the reach would take it in
// across the head's edge. There, from kCrownAbove hundredths of an eye distance above the eye
// line up, a cell passes no more than its pixels keep to the face's own skin on the mean, each
// closely where its chroma along the skin's is kCrownPaleFull 256ths of what the skin would have
// at its luma or more (not at all from kCrownPaleNone down; the weights allow 0.7 and 0.45: a
// wall is paler than skin), and its hue strays toward yellow by kCrownYellowFull 256ths of that
// chroma at most (not at all from kCrownYellowNone; the weights allow 0.35 and 0.6 either way:
// blond hair and beige walls stray toward yellow, a scalp in shade keeps the face's hue, or
// reddens). A lit scalp strays the same way, brighter and yellower toward the crown: a smooth
// cell within the head's ellipse (see withinTheHead, hairTexture) that the forehead reaches with
// no step of colour on the way (see colourStep) passes as its weights say.
constexpr int32_t kCrownPaleNone = 154, kCrownPaleFull = 218;
constexpr int32_t kCrownYellowFull = 90, kCrownYellowNone = 128;

// How far above the eye line the centre of cell (i, j) lies, pixels.
int64_t cellHeight(const ReachGrid &g, const FaceRegion &r, int32_t i, int32_t j)
{
    const int64_t x = g.x0 + i * g.step + g.step / 2 - r.cx;
    const int64_t y = g.y0 + j * g.step + g.step / 2 - r.cy;
    return (x * r.ey - y * r.ex) / r.eyeDistance;
}

// How closely a pixel's colour keeps to the skin's in the crown, 0..255.
int32_t crownCloseness(const SkinTable &skin, int32_t y, int32_t cb, int32_t cr)
{
    const SkinChroma chroma = tableChroma(skin, y, cb, cr);
    const int32_t rich = weightRamp(chroma.along, kCrownPaleNone, kCrownPaleFull);
    const int32_t yellow = weightRamp(chroma.towardYellow, kCrownYellowFull, kCrownYellowNone);
    return rich * (255 - yellow) / 255;
}

// The mean closeness of the pixels (x0..x1, y0..y1, exclusive); their luma, Cb and Cr summed
// into `colour`, and their count.
int32_t meanCrownCloseness(const CellSource &c, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                           uint32_t colour[4])
{
    const YuvAddressing &a = *c.addressing;
    int32_t sum = 0;
    uint32_t luma = 0, cb = 0, cr = 0;
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x) {
            const int32_t l = yuvLumaAt(c.picture, a, x, y), b = yuvCbAt(c.picture, a, x, y),
                          r = yuvCrAt(c.picture, a, x, y);
            sum += crownCloseness(c.skin, l, b, r);
            luma += uint32_t(l), cb += uint32_t(b), cr += uint32_t(r);
        }
    const int32_t pixels = (x1 - x0) * (y1 - y0);
    colour[0] = luma, colour[1] = cb, colour[2] = cr, colour[3] = uint32_t(pixels);
    return sum / pixels;
}

// The head's outline as an ellipse in the face's frame: across, centred on the eyes' middle and
// as wide to each side as the fitted outline's widest reach (the region's reach less its
// margin); up, from kHeadMiddle hundredths of an eye distance above the eye line, kHeadHalfHeight
// hundredths either way (a bald head's crown lies about 1.9 eye distances above the eye line).
// Within it a smooth cell is taken as scalp; beyond kHeadEdge hundredths of its radius nothing is.
constexpr int64_t kRegionMargin = 10, kHeadMiddle = 33, kHeadHalfHeight = 155, kHeadEdge = 105;
// A cell's hair texture is read over at least kTextureWindow pixels a side about it: the mean
// second differences of luma along the rows, columns and both diagonals, hair's strands making
// them differ (the least along the strands), while a scalp's pores and grain are alike every way
// and its shading has none. Anisotropy ((most - least) / (most + least + a level per pixel))
// from kHairNone 256ths is hair in part, from kHairFull wholly.
constexpr int32_t kTextureWindow = 8;
constexpr int32_t kHairNone = 64, kHairFull = 128;

}  // namespace

int32_t withinTheHead(const FaceRegion &r, int64_t x, int64_t y)
{
    const int64_t d = r.eyeDistance;
    x -= r.cx, y -= r.cy;
    const int64_t across = (x * r.ex + y * r.ey) / d;
    const int64_t up = (x * r.ey - y * r.ex) / d - kHeadMiddle * d / 100;
    const int64_t halfWidth = std::max<int64_t>(
        1, r.reach[across < 0 ? 0 : 1][0] - kRegionMargin * d / 100);
    const int64_t halfHeight = std::max<int64_t>(1, kHeadHalfHeight * d / 100);
    // The squared radius, 1/4096.
    const int64_t radius2 = across * across * 4096 / (halfWidth * halfWidth) +
                            up * up * 4096 / (halfHeight * halfHeight);
    return 255 - weightRamp(radius2, 4096, 4096 * kHeadEdge * kHeadEdge / 10000);
}

namespace {

// How far within the head's ellipse the centre of cell (i, j) lies (see withinTheHead).
int32_t withinTheHead(const ReachGrid &g, const FaceRegion &r, int32_t i, int32_t j)
{
    return withinTheHead(r, g.x0 + i * g.step + g.step / 2, g.y0 + j * g.step + g.step / 2);
}

// How much the luma about the pixels (x0..x1, y0..y1, exclusive) is textured as hair is, 0..255.
int32_t hairTexture(const CellSource &c, const ReachGrid &g, int32_t x0, int32_t x1, int32_t y0,
                    int32_t y1)
{
    const int32_t growX = std::max(0, kTextureWindow - (x1 - x0)) / 2;
    const int32_t growY = std::max(0, kTextureWindow - (y1 - y0)) / 2;
    x0 = std::max(x0 - growX, g.x0 + 1), x1 = std::min(x1 + growX, g.x1 - 1);
    y0 = std::max(y0 - growY, g.y0 + 1), y1 = std::min(y1 + growY, g.y1 - 1);
    if (x1 <= x0 || y1 <= y0)
        return 0;
    const YuvAddressing &a = *c.addressing;
    const auto luma = [&](int32_t x, int32_t y) { return int32_t(yuvLumaAt(c.picture, a, x, y)); };
    int64_t sums[4] = {};
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x) {
            const int32_t twice = 2 * luma(x, y);
            sums[0] += std::abs(luma(x - 1, y) + luma(x + 1, y) - twice);
            sums[1] += std::abs(luma(x, y - 1) + luma(x, y + 1) - twice);
            sums[2] += std::abs(luma(x - 1, y - 1) + luma(x + 1, y + 1) - twice);
            sums[3] += std::abs(luma(x + 1, y - 1) + luma(x - 1, y + 1) - twice);
        }
    const int64_t most = *std::max_element(sums, sums + 4), least = *std::min_element(sums, sums + 4);
    const int64_t pixels = int64_t(x1 - x0) * (y1 - y0);
    return weightRamp((most - least) * 256 / (most + least + pixels), kHairNone, kHairFull);
}

// A step of colour about a cell, where a head's edge meets what lies behind it: the most
// difference between the mean colours (luma, and kStepChroma times each chroma) of the squares
// of kStepWindow hundredths of an eye distance (kLeastStepWindow pixels at least), in whole
// cells, above left, above right, below left and below right of it, taken as halves side by
// side, one above the other, or quarters along either diagonal; a step in part from kStepNone
// levels, wholly from kStepFull. A scalp's shading and grain change far less over such a square,
// and a step along a slant shows whole along a diagonal. Only the cells on the step's far side
// from the eyes' middle, closer in colour to that side than to the near one, take it, and the
// cells beside them: the scalp runs on up to the head's edge.
constexpr int64_t kStepWindow = 8;
constexpr int32_t kLeastStepWindow = 3, kStepChroma = 2;
constexpr int32_t kStepNone = 6, kStepFull = 14;
// Where a crown's scalp starts: the crown's lowest kScalpStartUp hundredths of an eye distance
// (a cell at least), kScalpStartAcross to either side of the eyes' middle (the forehead).
constexpr int64_t kScalpStartUp = 10, kScalpStartAcross = 50;

// A box of the grid's cells: columns i0..i1, rows j0..j1 (exclusive).
struct CellBox {
    int32_t i0, i1, j0, j1;
    bool holds(int32_t i, int32_t j) const { return i >= i0 && i < i1 && j >= j0 && j < j1; }
    // The cells of its rows.
    int32_t first(const ReachGrid &g) const { return j0 * g.columns; }
    int32_t end(const ReachGrid &g) const { return j1 * g.columns; }
};

// The summed luma, Cb, Cr and pixels of the crown's cells (others none), summed from the crown's
// first row and column within its box, so that any block of cells sums from four samples: luma
// and pixels in one plane, Cb and Cr in another, each in 32 bits of a 64-bit sample (modulo 2^64,
// which a block's own sums, far below 2^32 each, keep within).
struct CrownSums {
    const ReachGrid &g;
    uint64_t *planes;  // two of (columns + 1) x (rows + 1); cell (i, j) at (i + 1, j + 1)
    const CellBox &box;
    size_t plane() const { return size_t(g.columns + 1) * size_t(g.rows + 1); }
    uint64_t &at(int which, int32_t i, int32_t j) const
    {
        return planes[which * plane() + size_t(j) * (g.columns + 1) + i];
    }
    void set(int32_t i, int32_t j, const uint32_t colour[4]) const
    {
        at(0, i + 1, j + 1) = colour[0] | uint64_t(colour[3]) << 32;
        at(1, i + 1, j + 1) = colour[1] | uint64_t(colour[2]) << 32;
    }
    // Sums from the box's first row and column, the crown's cells marked by a closeness of 0.
    void sumUp(const uint8_t *closeness) const
    {
        for (int which = 0; which < 2; ++which) {
            for (int32_t i = box.i0; i <= box.i1; ++i)
                at(which, i, box.j0) = 0;
            for (int32_t j = box.j0 + 1; j <= box.j1; ++j) {
                const uint8_t *row = closeness + size_t(j - 1) * g.columns;
                uint64_t *sums = &at(which, 0, j), *above = &at(which, 0, j - 1);
                sums[box.i0] = 0;
                for (int32_t i = box.i0 + 1; i <= box.i1; ++i)
                    sums[i] = (row[i - 1] ? 0 : sums[i]) + sums[i - 1] + above[i] - above[i - 1];
            }
        }
    }
};

// How much of a step of colour cell (i, j) takes (see above), 0..255; `half` the squares' side
// in cells.
int32_t colourStep(const CrownSums &sums, const FaceRegion &r, int32_t i, int32_t j, int32_t half)
{
    const ReachGrid &g = sums.g;
    const CellBox &box = sums.box;
    // The samples at the quarters' corners: columns left of the quarters, of the cell, right of
    // the cell and right of the quarters, and rows likewise.
    const int32_t us[4] = {std::max(i - half, box.i0), i, i + 1, std::min(i + 1 + half, box.i1)};
    const int32_t vs[4] = {std::max(j - half, box.j0), j, j + 1, std::min(j + 1 + half, box.j1)};
    // Per channel: the quarters above left, above right, below left and below right, then the
    // cell itself.
    int32_t q[5][4];
    for (int which = 0; which < 2; ++which) {
        const uint64_t *plane = sums.planes + which * sums.plane();
        uint64_t corner[4][4];
        for (int v = 0; v < 4; ++v)
            for (int u = 0; u < 4; ++u)
                corner[v][u] = plane[size_t(vs[v]) * (g.columns + 1) + us[u]];
        const auto block = [&](int k, int u, int v) {
            const uint64_t sum =
                corner[v + 1][u + 1] - corner[v][u + 1] - corner[v + 1][u] + corner[v][u];
            // Luma and pixels, or Cb and Cr.
            q[k][which ? 1 : 0] = int32_t(uint32_t(sum));
            q[k][which ? 2 : 3] = int32_t(sum >> 32);
        };
        block(0, 0, 0), block(1, 2, 0), block(2, 0, 2), block(3, 2, 2), block(4, 1, 1);
    }
    const int32_t *own = q[4];
    if (!own[3])
        return 0;
    // The difference between two means.
    const auto apart = [](const int32_t p[4], const int32_t s[4]) {
        return std::abs(p[0] / p[3] - s[0] / s[3]) +
               kStepChroma *
                   (std::abs(p[1] / p[3] - s[1] / s[3]) + std::abs(p[2] / p[3] - s[2] / s[3]));
    };
    // Halves side by side (left, right), one above the other (top, bottom), and the quarters
    // along either diagonal.
    int32_t halves[4][4];
    for (int c = 0; c < 4; ++c) {
        halves[0][c] = q[0][c] + q[2][c], halves[1][c] = q[1][c] + q[3][c];
        halves[2][c] = q[0][c] + q[1][c], halves[3][c] = q[2][c] + q[3][c];
    }
    // Each pair of sides, the first toward the left or the top, and the way from it to the
    // second.
    const struct {
        const int32_t *first, *second;
        int dx, dy;
    } pairs[4] = {{halves[0], halves[1], 1, 0}, {halves[2], halves[3], 0, 1},
                  {q[0], q[3], 1, 1}, {q[1], q[2], -1, 1}};
    int32_t most = 0;
    const int32_t *near = nullptr, *farSide = nullptr;
    const int64_t x = g.x0 + i * g.step + g.step / 2 - r.cx;
    const int64_t y = g.y0 + j * g.step + g.step / 2 - r.cy;
    for (const auto &k : pairs) {
        if (!k.first[3] || !k.second[3])
            continue;
        const int32_t difference = apart(k.first, k.second);
        if (difference <= most)
            continue;
        // Which side lies away from the eyes' middle.
        const bool secondFar = k.dx * x + k.dy * y > 0;
        most = difference;
        near = secondFar ? k.first : k.second, farSide = secondFar ? k.second : k.first;
    }
    // Whether the cell's colour is closer to the far side.
    const bool far = most > 0 && apart(own, farSide) < apart(own, near);
    return far ? weightRamp(most, kStepNone, kStepFull) : 0;
}

// Whether cell (i, j) is where a crown's scalp starts (see above).
bool scalpStart(const ReachGrid &g, const FaceRegion &r, int32_t i, int32_t j)
{
    const int64_t d = r.eyeDistance;
    const int64_t x = g.x0 + i * g.step + g.step / 2 - r.cx;
    const int64_t y = g.y0 + j * g.step + g.step / 2 - r.cy;
    const int64_t across = (x * r.ex + y * r.ey) / d;
    const int64_t up = (x * r.ey - y * r.ex) / d;
    return std::abs(across) * 100 <= kScalpStartAcross * d &&
           up * 100 <= kCrownAbove * d + std::max<int64_t>(kScalpStartUp * d, 100 * g.step);
}

// A step parts the scalp from what lies beyond only where the far side, outward from the eyes'
// middle, runs on flat (a background): no step at 2, 3 and 4 square halves beyond it. A scalp's
// own texture has steps beyond. `copy` holds a plane of the grid.
void keepStepsBeforeFlats(const ReachGrid &g, const FaceRegion &r, const CellBox &box, int32_t half,
                          const uint8_t *crown, uint8_t *stepFree, uint8_t *copy)
{
    std::copy(stepFree + box.first(g), stepFree + box.end(g), copy + box.first(g));
    for (int32_t j = box.j0; j < box.j1; ++j)
        for (int32_t i = box.i0; i < box.i1; ++i) {
            const int32_t c = j * g.columns + i;
            if (copy[c] == 255)
                continue;
            const double x = g.x0 + i * g.step + g.step / 2 - r.cx;
            const double y = g.y0 + j * g.step + g.step / 2 - r.cy;
            const double length = std::max(1.0, std::hypot(x, y));
            bool flat = true;
            for (int k = 2; k <= 4 && flat; ++k) {
                const double px = r.cx + x + x / length * k * half;
                const double py = r.cy + y + y / length * k * half;
                const int32_t u = int32_t(std::floor((px - g.x0) / g.step));
                const int32_t v = int32_t(std::floor((py - g.y0) / g.step));
                if (u < 0 || v < 0 || u >= g.columns || v >= g.rows) {
                    flat = k > 2;
                    break;
                }
                flat = box.holds(u, v) && !crown[v * g.columns + u] &&
                       copy[v * g.columns + u] == 255;
            }
            if (!flat)
                stepFree[c] = 255;
        }
}

// A step of colour parts the scalp from what lies beyond it only where it runs on, as the head's
// outline does: a set of joined cells with a step about them, no longer than kLongStep
// hundredths of an eye distance either way (a highlight's rim, a mole), is no step.
constexpr int64_t kLongStep = 60;

void forgetShortSteps(const ReachGrid &g, const CellBox &box, int64_t eyeDistance,
                      uint8_t *stepFree, ReachScratch &s)
{
    const int64_t longest = eyeDistance * kLongStep / 100;
    uint8_t *seen = s.reach;
    int32_t *cells = s.flood.pushedCell;
    std::fill(seen + box.first(g), seen + box.end(g), uint8_t(0));
    for (int32_t start = box.first(g); start < box.end(g); ++start) {
        if (seen[start] || stepFree[start] == 255)
            continue;
        int32_t count = 0, taken = 0;
        int32_t i0 = g.columns, i1 = -1, j0 = g.rows, j1 = -1;
        cells[count++] = start, seen[start] = 1;
        while (taken < count) {
            const int32_t c = cells[taken++], i = c % g.columns, j = c / g.columns;
            i0 = std::min(i0, i), i1 = std::max(i1, i), j0 = std::min(j0, j), j1 = std::max(j1, j);
            for (int32_t v = std::max(j - 1, box.j0); v <= std::min(j + 1, box.j1 - 1); ++v)
                for (int32_t u = std::max(i - 1, 0); u <= std::min(i + 1, g.columns - 1); ++u) {
                    const int32_t n = v * g.columns + u;
                    if (!seen[n] && stepFree[n] < 255)
                        cells[count++] = n, seen[n] = 1;
                }
        }
        if (int64_t(std::max(i1 - i0, j1 - j0) + 1) * g.step <= longest)
            for (int32_t k = 0; k < count; ++k)
                stepFree[cells[k]] = 255;
    }
}

// Keeps the passability of the crown's cells (see above) to their closeness, but for the scalp:
// a lit scalp, brighter and yellower than the face, is the head's own skin; a wall beyond the
// head, or hair over it, is not. A smooth cell within the head's ellipse is scalp as far as a
// path of such cells (or of cells close to the skin) leads to it from the forehead with no step
// of colour on the way, and so is any crown cell: a smooth background of the skin's colour, or
// of a tan near it, within the ellipse lies beyond the head's edge. The hair texture is read
// only where the closeness would bite. Without a picture, as it is. Works in the scratch's kept,
// spare, held and reach planes, its summed colours and its flood.
void limitTheCrown(const CellSource &source, const ReachGrid &g, const FaceRegion &r,
                   ReachScratch &s)
{
    if (!source.addressing)
        return;
    // Each cell's closeness where it bites (255 elsewhere) into `kept`; how well it would pass
    // a scalp on into `spare`: within the head's ellipse and smooth, or its closeness (a cell
    // the closeness leaves alone passes it wholly; only crown cells pass it); and how free of a
    // step of colour about it it is into `held`.
    uint8_t *closeness = s.kept, *scalp = s.spare, *stepFree = s.held;
    const int32_t half =
        int32_t(std::max<int64_t>(kLeastStepWindow, r.eyeDistance * kStepWindow / 100));
    const int32_t halfCells = std::max(1, (half + g.step / 2) / g.step);
    // The crown's cells' colours (see CrownSums), and each row's first and last crown cell (the
    // flood's tables are free until the flood).
    CellBox box{g.columns, 0, g.rows, 0};
    const CrownSums sums{g, s.sums, box};
    int32_t *firstInRow = s.flood.pushedNext, *lastInRow = firstInRow + g.rows;
    std::fill(closeness, closeness + g.cells(), uint8_t(255));
    std::fill(scalp, scalp + g.cells(), uint8_t(0));
    forEachRowBand(0, g.rows, int64_t(g.x1 - g.x0) * g.step, [&](int32_t firstRow, int32_t endRow) {
        for (int32_t j = firstRow; j < endRow; ++j) {
            const int32_t py0 = g.y0 + j * g.step, py1 = std::min(py0 + g.step, g.y1);
            int32_t first = g.columns, last = -1;
            for (int32_t i = 0; i < g.columns; ++i) {
                const size_t c = size_t(j) * g.columns + i;
                const uint8_t p = s.pass[c];
                if (!p || cellHeight(g, r, i, j) * 100 <= kCrownAbove * r.eyeDistance)
                    continue;
                first = std::min(first, i), last = i;
                const int32_t px0 = g.x0 + i * g.step, px1 = std::min(px0 + g.step, g.x1);
                uint32_t colour[4];
                const int32_t close = meanCrownCloseness(source, px0, px1, py0, py1, colour);
                sums.set(i, j, colour);
                closeness[c] = 0;
                if (close >= p) {
                    scalp[c] = p;
                    continue;
                }
                int32_t head = withinTheHead(g, r, i, j);
                if (head > close)
                    head = head * (255 - hairTexture(source, g, px0, px1, py0, py1)) / 255;
                scalp[c] = uint8_t(std::min<int32_t>(p, std::max(head, close)));
            }
            firstInRow[j] = first, lastInRow[j] = last;
        }
    });
    for (int32_t j = 0; j < g.rows; ++j)
        if (lastInRow[j] >= 0) {
            box.i0 = std::min(box.i0, firstInRow[j]), box.i1 = std::max(box.i1, lastInRow[j] + 1);
            box.j0 = std::min(box.j0, j), box.j1 = j + 1;
        }
    if (box.j1 == 0)
        return;  // no crown
    sums.sumUp(closeness);
    // Each crown cell's step where a step parts the scalp from what lies beyond, spread to the
    // crown cells beside it.
    std::fill(stepFree + box.first(g), stepFree + box.end(g), uint8_t(255));
    for (int32_t j = box.j0; j < box.j1; ++j)
        for (int32_t i = box.i0; i < box.i1; ++i) {
            const size_t c = size_t(j) * g.columns + i;
            if (!closeness[c])
                stepFree[c] = uint8_t(255 - colourStep(sums, r, i, j, halfCells));
        }
    keepStepsBeforeFlats(g, r, box, half, closeness, stepFree, s.reach);
    std::copy(stepFree + box.first(g), stepFree + box.end(g), s.reach + box.first(g));
    for (int32_t j = box.j0; j < box.j1; ++j)
        for (int32_t i = box.i0; i < box.i1; ++i) {
            const uint8_t free = s.reach[size_t(j) * g.columns + i];
            if (free == 255)
                continue;
            for (int32_t v = std::max(j - 1, box.j0); v <= std::min(j + 1, box.j1 - 1); ++v)
                for (int32_t u = std::max(i - 1, box.i0); u <= std::min(i + 1, box.i1 - 1); ++u) {
                    const size_t c = size_t(v) * g.columns + u;
                    if (!closeness[c])
                        stepFree[c] = std::min(stepFree[c], free);
                }
        }
    forgetShortSteps(g, box, r.eyeDistance, stepFree, s);
    // The scalp the forehead reaches, into `reach`.
    // (Only the box's cells pass; the flood reaches no further than the rows beside it.)
    startFlood(s.flood, g, scalp, s.reach, std::max(box.j0 - 1, 0), std::min(box.j1 + 1, g.rows));
    for (int32_t j = box.j0; j < box.j1; ++j)
        for (int32_t i = box.i0; i < box.i1; ++i) {
            const int32_t c = j * g.columns + i;
            scalp[c] = uint8_t(scalp[c] * stepFree[c] / 255);
            if (scalp[c] && scalpStart(g, r, i, j))
                raiseReach(s.flood, c, scalp[c]);
        }
    spreadFlood(s.flood, g);
    for (int32_t j = box.j0; j < box.j1; ++j)
        for (int32_t i = box.i0; i < box.i1; ++i) {
            const int32_t c = j * g.columns + i;
            if (!closeness[c])
                s.pass[c] = std::min(s.pass[c], s.reach[c]);
        }
}

// ---- Hair beside the face -------------------------------------------------------------------

// Hair beside the forehead and the temples that keeps the skin's colour (blond hair, the face's
// own or a neighbour's, touching the skin with no band between) weighs as skin, and the reach
// took it in, and what lay beyond it (a neighbour's face). What tells it apart is its grain and
// its hue: strands make the luma's second differences several times larger than the face's own
// skin has them, and blond hair strays from the skin's hue toward yellow, while wrinkles,
// stubble and ears keep the skin's hue and a lit, yellower forehead keeps its grain. A face's own
// grain is the median over its cheek squares and its forehead's (skinSquareOf) of the mean
// |second difference| of luma along the rows plus along the columns (kLeastGrain levels at
// least: a clean picture's noise). Beside the face, from kSideFrom hundredths of an eye distance
// to either side of the eyes' middle (wholly from kSideFull: the eyes' outer corners and their
// lashes lie within), or over it from kAboveFrom hundredths above the eye line (wholly from
// kAboveFull: the brows and up), and from kSideBelow hundredths below the eye line up (wholly
// from -kSideBelowFull, above it; the ears, mostly below, and the jaw and neck are left as they
// were: an ear's folds are as grainy as hair, and some ears are as yellow), a
// cell whose grain over a square kGrainReach hundredths of an eye distance to each side (a cell
// at least) is kHairGrainNone 256ths of the face's own or more, and whose mean stray toward
// yellow over the square is kHairYellowNone 256ths of the skin's expected chroma or more, passes
// less, nothing from kHairGrainFull and kHairYellowFull. Chosen on the stage-audit training
// photographs (the neighbour's blond hair beside a man's forehead in johns photograph 000326:
// its grain 3 to 5 times the face's own, its stray 0.1 to 0.45; the skin of the faces, their
// ears and wrinkled foreheads as before) and on a made face with blond hair beside its temples.
constexpr int64_t kSideFrom = 82, kSideFull = 95, kSideBelow = 10, kSideBelowFull = -10;
constexpr int64_t kAboveFrom = 25, kAboveFull = 35;
constexpr int64_t kGrainReach = 8;
constexpr int32_t kGrainSampling = 6;
constexpr int32_t kLeastGrain = 2, kHairGrainNone = 512, kHairGrainFull = 768;
constexpr int32_t kHairYellowNone = 15, kHairYellowFull = 36;

// Grey and white hair at the temples and down the sideburns, touching the skin, keeps a little
// of the skin's colour (carried into it by the light and a picture's chroma), and lighter than
// the skin, where the skin's expected chroma fades toward white, it weighed as skin. Pale skin
// has little chroma too, but no less than its own cheeks have: beside the face (as above, from
// kSideFrom hundredths of an eye distance to either side) from kPaleBelow hundredths below the
// eye line up (wholly from kPaleBelowFull: the sideburns reach down beside the ears), a cell
// whose grain is kHairGrainNone 256ths of the face's own or more (as above), and whose mean
// chroma along the cheeks' is under kHairPaleNone 256ths of the cheeks' chroma (of the chroma
// the cheeks' shaded to the pixel's luma, for a pixel darker than them), passes less, nothing
// from kHairGrainFull and under kHairPaleFull. Shaded skin keeps its chroma for its luma, a lit
// temple most of the cheeks'; both are smoother than hair. Chosen on a made face with light
// grey and white strands beside its temples (see the skin tone's tests: the hair's change 4,800
// to 9,400, now 1,800 to 2,300, all within 12 pixels of the skin) and on the johns training
// photographs: the grey temples of 000396 and 000388 lose part of their tone (the summed change
// of their grey pixels 196 and 818, now 74 and 595), the skin of every face keeps it within
// 0.6 %; a band from 0.5 to 0.75 cut a lit temple's skin (000288, 1.4 % of the face's tone) and
// a warmly lit grey hair (000388, 0.67 of the cheeks' chroma) stays toned.
constexpr int64_t kPaleBelow = 60, kPaleBelowFull = 40;
constexpr int32_t kHairPaleFull = 102, kHairPaleNone = 141;  // 0.4, 0.55

// |second difference| of luma along the row plus along the column at (x, y), the neighbours
// clamped to the picture.
int32_t lumaGrainAt(const EngineImage &picture, const YuvAddressing &a, int32_t x, int32_t y)
{
    const auto luma = [&](int32_t i, int32_t j) {
        return int32_t(yuvLumaAt(picture, a, std::clamp(i, 0, picture.width - 1),
                                 std::clamp(j, 0, picture.height - 1)));
    };
    const int32_t twice = 2 * luma(x, y);
    return std::abs(luma(x - 1, y) + luma(x + 1, y) - twice) +
           std::abs(luma(x, y - 1) + luma(x, y + 1) - twice);
}

// The face's own grain (see above), 1/256 level.
int64_t faceOwnGrain(const EngineImage &picture, const YuvAddressing &a, const FacePlace &place)
{
    SkinSquare squares[3];
    cheekSquaresOf(place, squares);
    squares[2] = skinSquareOf(place, 0, kForeheadDown);
    int64_t grains[3] = {};
    for (int k = 0; k < 3; ++k) {
        const SkinSquare &q = squares[k];
        const int64_t x0 = std::max<int64_t>(q.cx - q.half, 0);
        const int64_t x1 = std::min<int64_t>(q.cx + q.half, picture.width - 1);
        const int64_t y0 = std::max<int64_t>(q.cy - q.half, 0);
        const int64_t y1 = std::min<int64_t>(q.cy + q.half, picture.height - 1);
        int64_t sum = 0, n = 0;
        for (int64_t y = y0; y <= y1; ++y)
            for (int64_t x = x0; x <= x1; ++x)
                sum += lumaGrainAt(picture, a, int32_t(x), int32_t(y)), ++n;
        grains[k] = n ? sum * 256 / n : 0;
    }
    std::sort(grains, grains + 3);
    return std::max<int64_t>(grains[1], kLeastGrain * 256);
}

// How far cell (i, j) lies beside or above the face (see above), 0..255; `grow` pixels more
// each way.
int32_t besideTheFace(const ReachGrid &g, const FaceRegion &r, int32_t i, int32_t j, int64_t grow)
{
    const int64_t d = r.eyeDistance;
    const int64_t x = g.x0 + i * g.step + g.step / 2 - r.cx;
    const int64_t y = g.y0 + j * g.step + g.step / 2 - r.cy;
    const int64_t across = std::abs(x * r.ex + y * r.ey) / d + grow;
    const int64_t up = (x * r.ey - y * r.ex) / d + grow;
    const int32_t low =
        weightRamp(up, int32_t(-kSideBelow * d / 100), int32_t(-kSideBelowFull * d / 100));
    if (!low)
        return 0;
    const int32_t side =
        std::max(weightRamp(across, int32_t(kSideFrom * d / 100), int32_t(kSideFull * d / 100)),
                 weightRamp(up, int32_t(kAboveFrom * d / 100), int32_t(kAboveFull * d / 100)));
    return side * low / 255;
}

// How far cell (i, j) lies beside the face where pale hair is looked for (see above), 0..255;
// `grow` pixels more each way.
int32_t besideTheTemples(const ReachGrid &g, const FaceRegion &r, int32_t i, int32_t j,
                         int64_t grow)
{
    const int64_t d = r.eyeDistance;
    const int64_t x = g.x0 + i * g.step + g.step / 2 - r.cx;
    const int64_t y = g.y0 + j * g.step + g.step / 2 - r.cy;
    const int64_t across = std::abs(x * r.ex + y * r.ey) / d + grow;
    const int64_t up = (x * r.ey - y * r.ex) / d + grow;
    return weightRamp(up, int32_t(-kPaleBelow * d / 100), int32_t(-kPaleBelowFull * d / 100)) *
           weightRamp(across, int32_t(kSideFrom * d / 100), int32_t(kSideFull * d / 100)) / 255;
}

// A pixel's chroma along the cheeks' (`colour`), 1/256 of theirs shaded to its luma when it is
// darker than them, 255 at most.
int32_t paleAgainstTheCheeks(const FaceSkinColour &colour, int32_t y, int32_t cb, int32_t cr)
{
    const int64_t su = colour.cb - 128, sv = colour.cr - 128;
    const int64_t length2 = std::max<int64_t>(su * su + sv * sv, 64);
    const int64_t along = ((cb - 128) * su + (cr - 128) * sv) * 256 / length2;
    const int64_t shaded = std::max<int64_t>(1, std::min<int32_t>(y, colour.y));
    return int32_t(std::clamp<int64_t>(along * std::max(colour.y, 1) / shaded, 0, 255));
}

// Keeps the passability of the cells beside the face (see above) to how little their grain
// exceeds the face's own and their hue strays toward yellow. Without a picture, as it is. Works
// in the scratch's kept, spare, held and reach planes.
void limitTheSideHair(const CellSource &source, const ReachGrid &g, const FacePlace &place,
                      ReachScratch &s)
{
    if (!source.addressing)
        return;
    const FaceRegion &r = place.region;
    const EngineImage &picture = source.picture;
    const YuvAddressing &a = *source.addressing;
    const int64_t own = faceOwnGrain(picture, a, place);
    const int64_t reach = std::max<int64_t>(g.step, kGrainReach * r.eyeDistance / 100);
    const int32_t radius = int32_t(std::max<int64_t>(1, reach / g.step));
    // Each cell's mean grain against the face's own, 1/32 (255 for eight times it or more), and
    // its mean stray toward yellow (see tableChroma; 1/256, none toward red), where a square
    // about a cell beside the face reads them.
    uint8_t *grain = s.kept, *yellow = s.held, *meanGrain = s.spare, *meanYellow = s.reach;
    // (A large face's cells are read at every kGrainSampling-th of their side: their means
    // hold a few dozen pixels still.)
    const int32_t every = std::max(1, g.step / kGrainSampling);
    bool any = false;
    forEachRowBand(0, g.rows, int64_t(g.x1 - g.x0) * g.step, [&](int32_t firstRow, int32_t endRow) {
        for (int32_t j = firstRow; j < endRow; ++j) {
            const int32_t py0 = g.y0 + j * g.step, py1 = std::min(py0 + g.step, g.y1);
            for (int32_t i = 0; i < g.columns; ++i) {
                const size_t c = size_t(j) * g.columns + i;
                grain[c] = yellow[c] = 0;
                if (!besideTheFace(g, r, i, j, radius * g.step + g.step) &&
                    !besideTheTemples(g, r, i, j, radius * g.step + g.step))
                    continue;
                const int32_t px0 = g.x0 + i * g.step, px1 = std::min(px0 + g.step, g.x1);
                int64_t grains = 0, strays = 0, pixels = 0;
                for (int32_t y = py0; y < py1; y += every)
                    for (int32_t x = px0; x < px1; x += every, ++pixels) {
                        grains += lumaGrainAt(picture, a, x, y);
                        strays += tableChroma(source.skin, yuvLumaAt(picture, a, x, y),
                                              yuvCbAt(picture, a, x, y), yuvCrAt(picture, a, x, y))
                                      .towardYellow;
                    }
                grain[c] = uint8_t(std::min<int64_t>(255, grains * 256 * 32 / (pixels * own)));
                yellow[c] = uint8_t(std::clamp<int64_t>(strays / pixels, 0, 255));
            }
        }
    });
    for (int32_t c = 0; c < g.cells() && !any; ++c)
        any = grain[c] != 0;
    if (!any)
        return;
    meanOverSquares(grain, g, radius, meanGrain);
    meanOverSquares(yellow, g, radius, meanYellow);
    for (int32_t j = 0; j < g.rows; ++j)
        for (int32_t i = 0; i < g.columns; ++i) {
            const int32_t beside = besideTheFace(g, r, i, j, 0);
            if (!beside)
                continue;
            const size_t c = size_t(j) * g.columns + i;
            const int32_t hair =
                weightRamp(int64_t(meanGrain[c]) * 8, kHairGrainNone, kHairGrainFull) *
                weightRamp(meanYellow[c], kHairYellowNone, kHairYellowFull) / 255 * beside / 255;
            s.pass[c] = uint8_t(s.pass[c] * (255 - hair) / 255);
        }
    // The pale hair beside the temples: each cell's mean chroma along the cheeks' (yellow and
    // meanYellow are done with), against its grain as above.
    uint8_t *pale = yellow, *meanPale = meanYellow;
    forEachRowBand(0, g.rows, int64_t(g.x1 - g.x0) * g.step, [&](int32_t firstRow, int32_t endRow) {
        for (int32_t j = firstRow; j < endRow; ++j) {
            const int32_t py0 = g.y0 + j * g.step, py1 = std::min(py0 + g.step, g.y1);
            for (int32_t i = 0; i < g.columns; ++i) {
                const size_t c = size_t(j) * g.columns + i;
                pale[c] = 255;
                if (!besideTheTemples(g, r, i, j, radius * g.step + g.step))
                    continue;
                const int32_t px0 = g.x0 + i * g.step, px1 = std::min(px0 + g.step, g.x1);
                int64_t sum = 0, pixels = 0;
                for (int32_t y = py0; y < py1; y += every)
                    for (int32_t x = px0; x < px1; x += every, ++pixels)
                        sum += paleAgainstTheCheeks(source.colour, yuvLumaAt(picture, a, x, y),
                                                    yuvCbAt(picture, a, x, y),
                                                    yuvCrAt(picture, a, x, y));
                pale[c] = uint8_t(sum / std::max<int64_t>(pixels, 1));
            }
        }
    });
    meanOverSquares(pale, g, radius, meanPale);
    for (int32_t j = 0; j < g.rows; ++j)
        for (int32_t i = 0; i < g.columns; ++i) {
            const int32_t beside = besideTheTemples(g, r, i, j, 0);
            if (!beside)
                continue;
            const size_t c = size_t(j) * g.columns + i;
            const int32_t hair =
                weightRamp(int64_t(meanGrain[c]) * 8, kHairGrainNone, kHairGrainFull) *
                (255 - weightRamp(meanPale[c], kHairPaleFull, kHairPaleNone)) / 255 * beside / 255;
            s.pass[c] = uint8_t(s.pass[c] * (255 - hair) / 255);
        }
}

// ---- Stripes --------------------------------------------------------------------------------

// Blinds, the lines of a height chart: many straight ridges of luma repeating at one period,
// which skin has not (an ear's rim or a fold of the neck makes a ridge or two, wrinkles a few at
// uneven spacings). Where such stripes of the skin's colour touch the skin with no band between,
// their repeats part them from it: no cell of them passes the reach.
//
// Each strip of the grid (a column of cells, a row of cells) through skin the reach could pass
// has a luma profile across the stripes it may hold: the sums of its pixels' luma row by row
// down a column of cells (stripes along the rows) and column by column across a row of cells.
// Along it, ridges are the extremes that swing by kRidgeSwing levels of the strip's mean luma
// (over three samples). A run of ridges of one kind (bright or dark), each period within a
// kPeriodSlack-th of the run's mean period, marks the cells it spans and half a period beyond
// either end with its period: strongly from kLeastRepeats ridges, weakly from
// kLeastWeakRepeats (where stripes meet the face's outline or an ear, a strip holds only a few
// of them). Stripes are the strong marks that run on along the stripes for kShortestStripes
// (and three cells) at least, the marks joined to them along the stripes at one period, and the
// gaps of a cell or two between them. The middle of the face is never stripes (its features,
// teeth, glasses, wrinkles, the lines of a smile).
constexpr int32_t kRidgeSwing = 10;
constexpr int32_t kLeastRepeats = 5, kLeastWeakRepeats = 3;
constexpr int32_t kPeriodSlack = 4;
// The periods looked for: from this many pixels to kMostPeriod hundredths of an eye distance.
constexpr int32_t kLeastPeriod = 3;
constexpr int64_t kMostPeriod = 50;
// The shortest stripes along the stripes, hundredths of an eye distance.
constexpr int64_t kShortestStripes = 10;
// The middle of the face (see clearTheFacesMiddle), hundredths of an eye distance from the eyes'
// middle: across, above the eye line, below it.
constexpr int64_t kMiddleAcross = 70, kMiddleAbove = 60, kMiddleBelow = 200;
// From the brows down: how far within a fitted face's region core; to the mouth, how far across
// for a face without a fit.
constexpr int64_t kBrowsAbove = 45, kOutlineInset = 20, kCheeksAcross = 90, kCheeksBelow = 120;
// A cell's mark: none (0), or the period of its run, 1 to kMostMarkedPeriod for periods up to the
// most looked for, with kStrongStripes for a strong one.
constexpr uint8_t kStrongStripes = 0x80, kMostMarkedPeriod = 0x7f;

// Which strips to profile: the columns of cells and the rows whose flag is set.
struct ProfiledStrips {
    const uint8_t *columns, *rows;
};

// Adds one pixel row's luma (`lumaStep` bytes apart) to the strips' profiles: its sums over
// each column of cells profiled into `down` (`height` samples a column), and when `across`, each
// pixel's into it. (A template, so that the planar layouts' loops, a byte apart, are
// vectorised.)
template <int32_t kLumaStep>
void addRowToProfiles(const uint8_t *__restrict luma, int32_t lumaStep, const ReachGrid &g,
                      const uint8_t *columns, int32_t row, uint16_t *__restrict down,
                      uint16_t *__restrict across)
{
    const int32_t step = kLumaStep ? kLumaStep : lumaStep;
    const int32_t width = g.x1 - g.x0, height = g.y1 - g.y0;
    if (across)
        for (int32_t x = 0; x < width; ++x)
            across[x] = uint16_t(across[x] + luma[size_t(x) * step]);
    for (int32_t i = 0; i < g.columns; ++i) {
        if (!columns[i])
            continue;
        uint32_t sum = 0;
        for (int32_t x = i * g.step; x < std::min((i + 1) * g.step, width); ++x)
            sum += luma[size_t(x) * step];
        down[size_t(i) * height + row] = uint16_t(sum);
    }
}

// The strips' luma profiles: `down`, column of cells after column, each the sum over the
// column's width of the luma of every pixel row of the grid; `across`, row of cells after row,
// each the sum over the row's height of every pixel column's luma. Only of the strips profiled.
void stripProfiles(const EngineImage &picture, const YuvAddressing &a, const ReachGrid &g,
                   const ProfiledStrips &strips, uint16_t *down, uint16_t *across)
{
    const int32_t width = g.x1 - g.x0;
    forEachRowBand(0, g.rows, int64_t(width) * g.step, [&](int32_t firstRow, int32_t endRow) {
        for (int32_t j = firstRow; j < endRow; ++j) {
            uint16_t *sums = strips.rows[j] ? across + size_t(j) * width : nullptr;
            if (sums)
                std::fill(sums, sums + width, uint16_t(0));
            for (int32_t y = g.y0 + j * g.step; y < std::min(g.y0 + (j + 1) * g.step, g.y1); ++y) {
                const YuvRow row = yuvRow(a, picture, y);
                const uint8_t *luma = row.luma + size_t(g.x0) * row.lumaStep;
                if (row.lumaStep == 1)
                    addRowToProfiles<1>(luma, 1, g, strips.columns, y - g.y0, down, sums);
                else
                    addRowToProfiles<0>(luma, row.lumaStep, g, strips.columns, y - g.y0, down,
                                        sums);
            }
        }
    });
}

// One strip's cells to mark: cell k of the strip is marks[k * next], `step` profile samples
// long; periods between `leastPeriod` and `mostPeriod` samples.
struct StripMarks {
    uint8_t *marks;
    int32_t next, step, cells;
    int32_t leastPeriod, mostPeriod;
};

// A run of ridges of one kind at one period, as it is found along a profile.
struct RidgeRun {
    int32_t first = 0, last = 0;  // the run's first and last ridge
    int32_t ridges = 0;           // how many
    int32_t periods = 0;          // from the first to the last

    // Marks the run's cells when it holds enough ridges.
    void close(const StripMarks &m) const
    {
        if (ridges < kLeastWeakRepeats)
            return;
        const int32_t period = periods / (ridges - 1), half = period / 2;
        const auto mark = uint8_t(std::max(1, period * kMostMarkedPeriod / m.mostPeriod) |
                                  (ridges >= kLeastRepeats ? kStrongStripes : 0));
        const int32_t from = std::max(0, (first - half) / m.step);
        const int32_t to = std::min(m.cells - 1, (last + half) / m.step);
        for (int32_t k = from; k <= to; ++k)
            m.marks[size_t(k) * m.next] = std::max(m.marks[size_t(k) * m.next], mark);
    }
    // Takes the next ridge of its kind, at `at`: the run goes on when the period is in range
    // and (from the third ridge) near the run's mean; a run broken by a period in range starts
    // again from its last ridge.
    void add(const StripMarks &m, int32_t at)
    {
        const int32_t period = at - last;
        const bool inRange = ridges > 0 && period >= m.leastPeriod && period <= m.mostPeriod;
        if (inRange && (ridges == 1 ||
                        std::abs(period * (ridges - 1) - periods) * kPeriodSlack <= periods)) {
            periods += period, last = at, ++ridges;
            return;
        }
        close(m);
        first = inRange ? last : at;
        ridges = inRange ? 2 : 1, periods = inRange ? period : 0, last = at;
    }
};

// Marks the cells of one strip that its profile (`length` sums of `width` pixels each) shows
// stripes on: the extremes that swing by kRidgeSwing levels, alternately bright and dark ridges.
void markStripes(const uint16_t *profile, int32_t length, int32_t width, const StripMarks &m)
{
    if (length < 3)
        return;
    const int32_t swing = 3 * kRidgeSwing * width;
    RidgeRun bright, dark;
    // The profile smoothed over three samples, so that the grain of skin or wall makes fewer
    // ridges of its own; the extremes since the last ridge, and their values.
    int32_t high = 1, low = 1;
    int32_t highest = profile[0] + profile[1] + profile[2], lowest = highest;
    int rising = 0;  // +1 after a dark ridge, -1 after a bright one, 0 before any
    for (int32_t k = 2; k + 1 < length; ++k) {
        const int32_t v = profile[k - 1] + profile[k] + profile[k + 1];
        if (v > highest)
            high = k, highest = v;
        if (v < lowest)
            low = k, lowest = v;
        if (rising >= 0 && v + swing <= highest) {
            bright.add(m, high);
            rising = -1, low = k, lowest = v;
        } else if (rising <= 0 && v >= lowest + swing) {
            dark.add(m, low);
            rising = 1, high = k, highest = v;
        }
    }
    bright.close(m);
    dark.close(m);
}

// Flags the strips of which some cell passes the reach far enough to keep some weight: the
// columns of cells in `columns`, the rows in `rows`. The others hold no skin to part.
void flagPassableStrips(const ReachGrid &g, const uint8_t *pass, uint8_t *columns, uint8_t *rows)
{
    std::fill(columns, columns + g.columns, uint8_t(0));
    for (int32_t j = 0; j < g.rows; ++j) {
        rows[j] = 0;
        for (int32_t i = 0; i < g.columns; ++i)
            if (pass[size_t(j) * g.columns + i] > kReachNone)
                rows[j] = columns[i] = 1;
    }
}

// Clears the marks of the cells in the middle of the face, from kMiddleAbove above the eye line
// to kMiddleBelow below it, kMiddleAcross to either side; and from the brows (kBrowsAbove above
// the eye line) down, further where a fitted face's outline is its own, to a tenth of an eye
// distance within it (its region's core reaches that beyond it), and down to kCheeksBelow to
// kCheeksAcross for a face without a fit: the ends of the brows, the wrinkles beside the eyes,
// the lines of a smile.
void clearTheFacesMiddle(const ReachGrid &g, const FacePlace &place, uint8_t *alongRows,
                         uint8_t *alongColumns)
{
    const FaceRegion &r = place.region;
    const int64_t d = r.eyeDistance;
    for (int32_t j = 0; j < g.rows; ++j)
        for (int32_t i = 0; i < g.columns; ++i) {
            const size_t c = size_t(j) * g.columns + i;
            if (!alongRows[c] && !alongColumns[c])
                continue;
            const int64_t x = g.x0 + i * g.step + g.step / 2 - r.cx;
            const int64_t y = g.y0 + j * g.step + g.step / 2 - r.cy;
            const int64_t across = (x * r.ex + y * r.ey) / d, down = (y * r.ex - x * r.ey) / d;
            if (down * 100 < -kMiddleAbove * d || down * 100 > kMiddleBelow * d)
                continue;
            int64_t middle = d * kMiddleAcross / 100;
            if (down * 100 >= -kBrowsAbove * d && place.fitted)
                middle = std::max(middle, faceRegionReach(r, across < 0 ? 0 : 1, down) -
                                              d * kOutlineInset / 100);
            else if (down * 100 >= -kBrowsAbove * d && down * 100 <= kCheeksBelow * d)
                middle = d * kCheeksAcross / 100;
            if (std::abs(across) <= middle)
                alongRows[c] = alongColumns[c] = 0;
        }
}

// Whether two marks have one period.
bool samePeriod(uint8_t a, uint8_t b)
{
    const int32_t p = a & kMostMarkedPeriod, q = b & kMostMarkedPeriod;
    return std::abs(p - q) * kPeriodSlack <= std::max(p, q);
}

// The grid's lines along stripes of one orientation: `lines` of `count` cells, cell k of line n
// at n * next + k * step.
struct GridLines {
    int32_t lines, count, next, step;
};
GridLines linesAlong(const ReachGrid &g, bool alongRows)
{
    return alongRows ? GridLines{g.rows, g.columns, g.columns, 1}
                     : GridLines{g.columns, g.rows, 1, g.columns};
}

// Along each line, clears the runs of set cells no longer than `longest` (`clear`), or sets the
// gaps between set cells no longer than it (not `clear`).
void mendRunsAlong(uint8_t *cells, const GridLines &l, bool clear, int32_t longest)
{
    for (int32_t n = 0; n < l.lines; ++n) {
        uint8_t *line = cells + size_t(n) * l.next;
        int32_t start = 0;  // of the current run of set (clear) or unset (fill) cells
        for (int32_t k = 0; k <= l.count; ++k) {
            const bool set = k < l.count && line[size_t(k) * l.step];
            const bool before = k > 0 && line[size_t(k - 1) * l.step];
            if (k == 0 || set != before) {
                // A run of cells that are set (clear) or unset (fill) ends before k.
                const bool mend = clear ? before : !before && start > 0 && k < l.count;
                if (k > 0 && mend && k - start <= longest)
                    for (int32_t u = start; u < k; ++u)
                        line[size_t(u) * l.step] = clear ? 0 : 255;
                start = k;
            }
        }
    }
}

// Turns one orientation's marks into stripes (255, others 0): the strong marks kShortestStripes
// long along the stripes (`alongRows`: along the grid's rows) and three cells at least, the marks
// joined to them along the stripes at one period, and the gaps of a cell or two between them (a
// strip of a ridge too many or too few in its profile). `held` holds a plane of the grid;
// `stack` the grid's cells.
void keepStripes(const ReachGrid &g, int64_t eyeDistance, bool alongRows, uint8_t *marks,
                 uint8_t *held, int32_t *stack)
{
    const GridLines lines = linesAlong(g, alongRows);
    int32_t top = 0;
    bool strong = false;
    for (int32_t c = 0; c < g.cells(); ++c)
        held[c] = marks[c] & kStrongStripes ? 255 : 0, strong = strong || held[c];
    if (!strong) {
        std::fill(marks, marks + g.cells(), uint8_t(0));
        return;
    }
    const int64_t shortest = (eyeDistance * kShortestStripes / 100 + g.step - 1) / g.step;
    mendRunsAlong(held, lines, true, int32_t(std::max<int64_t>(3, shortest)) - 1);
    for (int32_t c = 0; c < g.cells(); ++c)
        if (held[c])
            stack[top++] = c;
    const int32_t along = alongRows ? 1 : g.columns;
    while (top > 0) {
        const int32_t cell = stack[--top];
        const int32_t k = alongRows ? cell % g.columns : cell / g.columns;
        // A joined mark takes the period it was joined at: a chain of marks of periods each near
        // the last does not stray from the stripes' own.
        const auto join = [&](int32_t next) {
            if (!held[next] && marks[next] && samePeriod(marks[cell], marks[next]))
                held[next] = 255, marks[next] = marks[cell], stack[top++] = next;
        };
        if (k > 0)
            join(cell - along);
        if (k + 1 < lines.count)
            join(cell + along);
    }
    mendRunsAlong(held, lines, false, 2);
    std::copy(held, held + g.cells(), marks);
}

// Marks the runs of ridges along every strip profiled: of stripes along the rows in
// `alongRows`, of stripes down the columns in `alongColumns`.
void markProfiledStrips(const ReachGrid &g, const ReachScratch &s, const ProfiledStrips &strips,
                        int32_t mostPeriod, uint8_t *alongRows, uint8_t *alongColumns)
{
    const int32_t height = g.y1 - g.y0, width = g.x1 - g.x0;
    std::fill(alongRows, alongRows + g.cells(), uint8_t(0));
    std::fill(alongColumns, alongColumns + g.cells(), uint8_t(0));
    for (int32_t i = 0; i < g.columns; ++i)
        if (strips.columns[i])
            markStripes(s.down + size_t(i) * height, height, std::min(g.step, width - i * g.step),
                        {alongRows + i, g.columns, g.step, g.rows, kLeastPeriod, mostPeriod});
    for (int32_t j = 0; j < g.rows; ++j)
        if (strips.rows[j])
            markStripes(s.across + size_t(j) * width, width, std::min(g.step, height - j * g.step),
                        {alongColumns + size_t(j) * g.columns, 1, g.step, g.columns,
                         kLeastPeriod, mostPeriod});
}

// Shuts the cells of stripes to the reach (see above). Without a picture, none.
void shutStripes(const CellSource &source, const ReachGrid &g, const FacePlace &place,
                 ReachScratch &s)
{
    if (!source.addressing)
        return;
    // (The strips' flags in two planes that are free until the marks are kept.)
    flagPassableStrips(g, s.pass, s.spare, s.held);
    const ProfiledStrips strips{s.spare, s.held};
    stripProfiles(source.picture, *source.addressing, g, strips, s.down, s.across);
    const int32_t mostPeriod =
        int32_t(std::max<int64_t>(kLeastPeriod, place.region.eyeDistance * kMostPeriod / 100));
    uint8_t *alongRows = s.kept, *alongColumns = s.reach;
    markProfiledStrips(g, s, strips, mostPeriod, alongRows, alongColumns);
    clearTheFacesMiddle(g, place, alongRows, alongColumns);
    keepStripes(g, place.region.eyeDistance, true, alongRows, s.held, s.flood.pushedCell);
    keepStripes(g, place.region.eyeDistance, false, alongColumns, s.held, s.flood.pushedCell);
    for (int32_t c = 0; c < g.cells(); ++c)
        if (alongRows[c] || alongColumns[c])
            s.pass[c] = 0;
}

// ---- The flood ------------------------------------------------------------------------------

// Readies a flood over `pass` into `reach`: nothing reached yet in rows firstRow..endRow
// (exclusive; -1: the last), which must hold every cell the flood can reach and the cells beside
// them.
void startFlood(Flood &f, const ReachGrid &g, const uint8_t *pass, uint8_t *reach, int32_t firstRow,
                int32_t endRow)
{
    f.pass = pass, f.reach = reach, f.pushes = 0;
    std::fill(reach + firstRow * g.columns, reach + (endRow < 0 ? g.rows : endRow) * g.columns,
              uint8_t(0));
    std::fill(f.heads, f.heads + 256, -1);
}

// Raises a cell's reach to `level` and queues it to pass it on.
void raiseReach(Flood &f, int32_t cell, uint8_t level)
{
    if (level <= f.reach[cell])
        return;
    f.reach[cell] = level;
    f.pushedCell[f.pushes] = cell;
    f.pushedNext[f.pushes] = f.heads[level];
    f.heads[level] = f.pushes++;
}

// Starts the flood from the cells whose centres lie in the squares.
void startInSquares(Flood &f, const ReachGrid &g, const SkinSquare *squares, int count)
{
    for (int k = 0; k < count; ++k) {
        const SkinSquare &q = squares[k];
        // The cells about the square; their centres are tested below.
        const int64_t i0 = std::max<int64_t>(0, (q.cx - q.half - g.x0) / g.step - 1);
        const int64_t i1 = std::min<int64_t>(g.columns - 1, (q.cx + q.half - g.x0) / g.step + 1);
        const int64_t j0 = std::max<int64_t>(0, (q.cy - q.half - g.y0) / g.step - 1);
        const int64_t j1 = std::min<int64_t>(g.rows - 1, (q.cy + q.half - g.y0) / g.step + 1);
        for (int64_t j = j0; j <= j1; ++j)
            for (int64_t i = i0; i <= i1; ++i) {
                const int64_t x = g.x0 + i * g.step + g.step / 2;
                const int64_t y = g.y0 + j * g.step + g.step / 2;
                const int32_t cell = int32_t(j * g.columns + i);
                if (std::abs(x - q.cx) <= q.half && std::abs(y - q.cy) <= q.half)
                    raiseReach(f, cell, f.pass[cell]);
            }
    }
}

// Starts the flood from the grid's edge cells.
void startAtTheEdges(Flood &f, const ReachGrid &g)
{
    for (int32_t j = 0; j < g.rows; ++j)
        for (int32_t i = 0; i < g.columns; ++i)
            if (i == 0 || j == 0 || i == g.columns - 1 || j == g.rows - 1)
                raiseReach(f, j * g.columns + i, f.pass[j * g.columns + i]);
}

void spreadFlood(Flood &f, const ReachGrid &g)
{
    for (int level = 255; level > 0; --level)
        while (f.heads[level] >= 0) {
            const int32_t push = f.heads[level], cell = f.pushedCell[push];
            f.heads[level] = f.pushedNext[push];
            if (f.reach[cell] != level)
                continue;  // raised again since
            const int32_t i = cell % g.columns, j = cell / g.columns;
            const auto reachOn = [&](int32_t next) {
                raiseReach(f, next, std::min<uint8_t>(uint8_t(level), f.pass[next]));
            };
            if (i > 0)
                reachOn(cell - 1);
            if (i + 1 < g.columns)
                reachOn(cell + 1);
            if (j > 0)
                reachOn(cell - g.columns);
            if (j + 1 < g.rows)
                reachOn(cell + g.columns);
        }
}

// ---- The kept share -------------------------------------------------------------------------

// The share of its weight a cell keeps for its reach. What the reached skin encloses keeps it
// too (a blotch, a mole, the skin within a pair of glasses' frames): only what is open to the
// grid's edges without crossing reached skin is cut. Then the shares spread by the fade and
// are averaged over it, so that reached cells keep all and the others fade out over twice the
// fade.
void keptShares(const ReachGrid &g, ReachScratch &s)
{
    for (int32_t c = 0; c < g.cells(); ++c) {
        const int32_t r = s.reach[c];
        const int32_t kept = r <= kReachNone   ? 0
                             : r >= kReachFull ? 255
                                               : (r - kReachNone) * 255 / (kReachFull - kReachNone);
        s.spare[c] = uint8_t(255 - kept);  // how open the cell is
    }
    // How open to the edges a cell is: the narrowest passage of openness on the way there.
    startFlood(s.flood, g, s.spare, s.kept);
    startAtTheEdges(s.flood, g);
    spreadFlood(s.flood, g);
    for (int32_t c = 0; c < g.cells(); ++c)
        s.kept[c] = uint8_t(255 - s.kept[c]);
    const int32_t fade = std::max(1, kLeastFade / g.step);
    extremeOverSquares(s.kept, g, fade, true, s.spare);
    meanOverSquares(s.kept, g, fade, s.spare);
    std::copy(s.spare, s.spare + g.cells(), s.kept);
}

// A pixel's place between the cell centres along one axis: the cell before it and the next
// one's share, 1/256.
struct CellSpan {
    int32_t cell, share;
};
CellSpan cellSpanOf(int32_t offset, int32_t step, int32_t cells)
{
    const int32_t q = std::max(0, (offset - (step - 1) / 2) * 256 / step);
    const int32_t cell = q >> 8;
    return cell >= cells - 1 ? CellSpan{cells - 1, 0} : CellSpan{cell, q & 255};
}

// One face's kept shares over its grid.
struct FaceReach {
    ReachGrid grid;
    uint8_t *kept;  // null for a face whose region weighs no pixel of the weights
};

bool insideGrid(const ReachGrid &g, int32_t x, int32_t y)
{
    return x >= g.x0 && x < g.x1 && y >= g.y0 && y < g.y1;
}

// Whether face f's share is a pixel's: the pixel is nearest to f. A pixel of f's grid that no
// other face's grid takes in is: it weighs nothing for any other face.
bool pixelOfFace(const FaceReach *reaches, const FaceSkinColour *skins, uint32_t count, uint32_t f,
                 int32_t x, int32_t y)
{
    for (uint32_t k = 0; k < count; ++k)
        if (k != f && reaches[k].kept && insideGrid(reaches[k].grid, x, y))
            return nearestFaceOf(skins, count, x, y) == f;
    return true;
}

// Scales the weights of the pixels nearest to face f by its kept shares, interpolated between
// cell centres.
void scaleByKeptShares(const FaceReach *reaches, const FaceSkinColour *skins, uint32_t count,
                       uint32_t f, PixelWeights *w)
{
    const ReachGrid &g = reaches[f].grid;
    const uint8_t *kept = reaches[f].kept;
    forEachRowBand(g.y0, g.y1 - g.y0, g.x1 - g.x0, [&](int32_t firstRow, int32_t endRow) {
        for (int32_t y = firstRow; y < endRow; ++y) {
            const CellSpan rowSpan = cellSpanOf(y - g.y0, g.step, g.rows);
            const uint8_t *above = kept + size_t(rowSpan.cell) * g.columns;
            const uint8_t *below = above + (rowSpan.share ? g.columns : 0);
            uint8_t *row =
                w->image.planes[0].pixels + size_t(y - w->y0) * w->image.planes[0].stride;
            for (int32_t x = g.x0; x < g.x1; ++x) {
                uint8_t &weight = row[x - w->x0];
                if (!weight || !pixelOfFace(reaches, skins, count, f, x, y))
                    continue;
                const CellSpan span = cellSpanOf(x - g.x0, g.step, g.columns);
                const int32_t next = span.cell + (span.share ? 1 : 0);
                const int32_t top =
                    above[span.cell] * (256 - span.share) + above[next] * span.share;
                const int32_t bottom =
                    below[span.cell] * (256 - span.share) + below[next] * span.share;
                const int32_t share = int32_t(
                    (int64_t(top) * (256 - rowSpan.share) + int64_t(bottom) * rowSpan.share) >> 16);
                weight = uint8_t((weight * share + 127) / 255);
            }
        }
    });
}

// Face f's kept shares over its grid, from the weights: a block of the allocator's in
// reach->kept, or none when its region weighs no pixel of them. 0 or -3.
int reachOfFace(EngineAllocator *allocator, const EngineImage &picture, const PixelWeights &weights,
                const FaceSkinColour &skin, const FacePlace &place, FaceReach *reach)
{
    reach->kept = nullptr;
    ReachGrid &g = reach->grid;
    if (!regionBounds(place.region, weights, &g))
        return kResultOk;
    void *block = allocatorAlloc(allocator, uint32_t(reachScratchBytes(g)));
    reach->kept = static_cast<uint8_t *>(allocatorAlloc(allocator, uint32_t(g.cells())));
    if (!block || !reach->kept) {
        for (void *b : {block, static_cast<void *>(reach->kept)})
            if (b)
                allocatorFree(allocator, b);
        reach->kept = nullptr;
        return kResultNoMemory;
    }
    ReachScratch s{};
    layOutReachScratch(block, g, &s);
    SkinSquare seeds[kMostSkinSeeds];
    const int seedCount = skinSeedsOf(place, seeds);
    SkinTable table;
    fillSkinTable(skin, &table);
    const CellSource source{weights, picture, analysisAddressing(picture.format), table, skin};
    cellPassability(source, g, s);
    limitTheSideHair(source, g, place, s);
    limitTheCrown(source, g, place.region, s);
    shutStripes(source, g, place, s);
    startFlood(s.flood, g, s.pass, s.reach);
    startInSquares(s.flood, g, seeds, seedCount);
    spreadFlood(s.flood, g);
    keptShares(g, s);
    std::copy(s.kept, s.kept + g.cells(), reach->kept);
    allocatorFree(allocator, block);
    return kResultOk;
}

}  // namespace

int skinSeedsOf(const FacePlace &place, SkinSquare seeds[kMostSkinSeeds])
{
    cheekSquaresOf(place, seeds);
    seeds[2] = skinSquareOf(place, -kUnderEyeAcross, kUnderEyeDown);
    seeds[3] = skinSquareOf(place, kUnderEyeAcross, kUnderEyeDown);
    seeds[4] = skinSquareOf(place, 0, kNoseDown);
    if (!place.fitted)
        return 5;
    seeds[5] = skinSquareOf(place, 0, kForeheadDown);
    return 6;
}

int keepToTheReachedSkin(EngineAllocator *allocator, const EngineImage &picture,
                         const FaceSkinColour *skins, const FacePlace *places, uint32_t count,
                         PixelWeights *weights)
{
    if (!weights->image.planes[0].pixels || !skins || !places || count == 0)
        return kResultOk;
    // Every face's reach from the weights as they came, then the weights scaled.
    auto *reaches =
        static_cast<FaceReach *>(allocatorAlloc(allocator, uint32_t(sizeof(FaceReach) * count)));
    if (!reaches)
        return kResultNoMemory;
    int result = kResultOk;
    uint32_t made = 0;
    for (; made < count && result == kResultOk; ++made)
        result = reachOfFace(allocator, picture, *weights, skins[made], places[made], &reaches[made]);
    for (uint32_t f = 0; f < made && result == kResultOk; ++f)
        if (reaches[f].kept)
            scaleByKeptShares(reaches, skins, count, f, weights);
    for (uint32_t f = 0; f < made; ++f)
        if (reaches[f].kept)
            allocatorFree(allocator, reaches[f].kept);
    allocatorFree(allocator, reaches);
    return result;
}

EngineRect faceRegionPixelBounds(const FaceRegion &r)
{
    int64_t side = 0;
    for (const int32_t *row : {r.reach[0], r.reach[1]})
        side = std::max<int64_t>(side, *std::max_element(row, row + kFaceRegionRows));
    side += r.sideFade;
    const int64_t d = std::max<int64_t>(r.eyeDistance, 1);
    int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
    for (const int64_t u : {-side, side})
        for (const int64_t v : {-(r.top + r.fade), r.bottom + r.fade}) {
            const int64_t x = r.cx + (u * r.ex - v * r.ey) / d;
            const int64_t y = r.cy + (u * r.ey + v * r.ex) / d;
            x0 = std::min(x0, x - 1), x1 = std::max(x1, x + 2);
            y0 = std::min(y0, y - 1), y1 = std::max(y1, y + 2);
        }
    const auto clamped = [](int64_t v) {
        return int32_t(std::clamp<int64_t>(v, INT32_MIN / 4, INT32_MAX / 4));
    };
    return EngineRect{clamped(x0), clamped(y0), clamped(x1) - clamped(x0),
                      clamped(y1) - clamped(y0)};
}
