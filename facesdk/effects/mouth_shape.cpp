// The fitted mouth of the lip and teeth stages.
#include "facesdk/effects/mouth_shape.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "facesdk/base/fixed_scale.h"
#include "facesdk/base/integer_math.h"

namespace {

constexpr int kInnerFirst = 62;

// The opening's outline by landmark: the corners, the upper inner edge left to right, the lower
// one right to left.
constexpr int kOpening[8] = {32, 62, 63, 64, 38, 67, 66, 65};

VXL_POINT centreOf(const VXL_POINT *p, int first, int n)
{
    int64_t x = 0, y = 0;
    for (int k = first; k < first + n; ++k)
        x += p[k].x, y += p[k].y;
    return {int32_t(x / n), int32_t(y / n)};
}

int64_t lengthOf(int64_t dx, int64_t dy) { return int64_t(isqrt64(uint64_t(dx * dx + dy * dy))); }

// The smallest rectangle of whole pixels holding the points, clipped to the image.
EngineRect boundsOf(const VXL_POINT *p, int n, int32_t grow, const EngineImage &image)
{
    int32_t x0 = p[0].x, y0 = p[0].y, x1 = p[0].x, y1 = p[0].y;
    for (int k = 1; k < n; ++k) {
        x0 = std::min(x0, p[k].x), x1 = std::max(x1, p[k].x);
        y0 = std::min(y0, p[k].y), y1 = std::max(y1, p[k].y);
    }
    x0 = std::max(x0 - grow, 0), y0 = std::max(y0 - grow, 0);
    x1 = std::min(x1 + grow, image.width - 1), y1 = std::min(y1 + grow, image.height - 1);
    return {x0, y0, std::max(x1 - x0 + 1, 0), std::max(y1 - y0 + 1, 0)};
}

// ---- The shape ------------------------------------------------------------------------------

// The mouth's points as mouthShapeOf scales them; false when the inner edge 62..67 is unset.
bool placeMouth(const FaceWork &face, int32_t fx, int32_t fy, MouthShape *mouth)
{
    const auto scaled = [&](const VXL_POINT &p) { return VXL_POINT{scaleQ10(p.x, fx), scaleQ10(p.y, fy)}; };
    for (int k = 0; k < kOuterLipPoints; ++k)
        mouth->outer[k] = scaled(face.points[kOuterLipFirst + k]);
    for (int k = 0; k < 8; ++k)
        mouth->opening[k] = scaled(face.points[kOpening[k]]);
    mouth->eyes[0] = scaled(centreOf(face.points, 12, 6));
    mouth->eyes[1] = scaled(centreOf(face.points, 18, 6));
    mouth->width = int32_t(lengthOf(mouth->outer[6].x - mouth->outer[0].x, mouth->outer[6].y - mouth->outer[0].y));
    for (int k = kInnerFirst; k <= kInnerFirst + 5; ++k)
        if (face.points[k].x == 0 && face.points[k].y == 0)
            return false;
    return true;
}

}  // namespace

bool mouthShapeOf(const FaceListEntry &entry, int32_t fx, int32_t fy, MouthShape *mouth)
{
    const FaceWork &face = entry.face;
    return face.points && face.pointCount > 67 && placeMouth(face, fx, fy, mouth);
}

bool mouthPlausible(const MouthShape &m)
{
    // The eye line's direction (ex, ey) and its normal (-ey, ex), pointing down the face.
    const int64_t ex = m.eyes[1].x - m.eyes[0].x, ey = m.eyes[1].y - m.eyes[0].y;
    const int64_t eyeDistance = lengthOf(ex, ey);
    if (eyeDistance < 4 || m.width < 4)
        return false;
    // Along the normal, in pixels x eye distance: how far below the eye line a point lies.
    const auto below = [&](const VXL_POINT &p) {
        return (-(p.x - m.eyes[0].x) * ey + (p.y - m.eyes[0].y) * ex);
    };
    const auto across = [&](const VXL_POINT &p) {
        return ((p.x - m.eyes[0].x) * ex + (p.y - m.eyes[0].y) * ey);
    };
    // Upper lip above the lower lip: the outer upper points 33..37 against the lower ones facing
    // them (43..39), the inner edge 62..64 against 65..67.
    const int64_t d2 = eyeDistance * eyeDistance;
    for (int k = 1; k <= 5; ++k)
        if (below(m.outer[k]) >= below(m.outer[12 - k]))
            return false;
    // A shut mouth's inner edges meet; a crossing of a twentieth of the eye distance is the fit's
    // noise, more is lips crossed.
    for (int k = 1; k <= 3; ++k)
        if (below(m.opening[k]) > below(m.opening[8 - k]) + d2 / 20)
            return false;
    // The lower lip where the face puts it: its lowest point at most 1.75 eye distances below the
    // eye line (the chin lies about two below), the mouth at most 0.8 eye distances tall.
    int64_t top = below(m.outer[0]), bottom = top;
    for (const VXL_POINT &p : m.outer)
        top = std::min(top, below(p)), bottom = std::max(bottom, below(p));
    if (bottom * 4 > 7 * d2 || (bottom - top) * 5 > 4 * d2)
        return false;
    // Corners apart along the eye line, the first on the first eye's side.
    if (across(m.outer[6]) - across(m.outer[0]) < eyeDistance * eyeDistance / 4)
        return false;
    VXL_POINT middle{0, 0};
    for (const VXL_POINT &p : m.outer)
        middle.x += p.x, middle.y += p.y;
    middle = {middle.x / 12, middle.y / 12};
    const int64_t depth = below(middle), offset = across(middle) - eyeDistance * eyeDistance / 2;
    return depth * 10 >= 6 * d2 && depth * 10 <= 17 * d2 && std::abs(offset) * 2 <= d2 &&
           m.width * 10 <= 25 * eyeDistance;
}

bool fittedOuterLips(const FaceListEntry &entry, int32_t fx, int32_t fy, MouthShape *mouth)
{
    const FaceWork &face = entry.face;
    if (!faceHasFit(entry) || face.pointCount <= 67)
        return false;
    if (!placeMouth(face, fx, fy, mouth))
        // The inner edge is not placed: the opening is the line midway between the lips.
        for (int k = 1; k <= 3; ++k) {
            const VXL_POINT &upper = mouth->outer[k + 1], &lower = mouth->outer[11 - k];
            mouth->opening[k] = mouth->opening[8 - k] = {(upper.x + lower.x) / 2, (upper.y + lower.y) / 2};
        }
    return mouthPlausible(*mouth);
}

namespace {

// The lips' outer contour, closed, of a face with a plausible fit; false for any other face.
bool closedLipContour(const FaceListEntry &face, int32_t fx, int32_t fy, MouthShape *mouth, VXL_POINT contour[13])
{
    if (!fittedOuterLips(face, fx, fy, mouth))
        return false;
    std::copy(mouth->outer, mouth->outer + 12, contour);
    contour[12] = mouth->outer[0];
    return true;
}

// How far pixel (px, py) lies from the lips: 0 inside the contour.
int64_t distanceFromLips(const VXL_POINT contour[13], int32_t px, int32_t py)
{
    return insidePolygon(contour, 12, px, py)
               ? 0
               : int64_t(isqrt64(uint64_t(squaredDistanceToPolyline(contour, 13, px, py))));
}

// Cuts the lips' hole into the mask: a sample whose pixel lies within `reach` of the lips' outer
// contour or inside it weighs nothing, and the weight returns over a sixth of the mouth's width
// (two samples at least) beyond that, where the hole is as deep as lipShareAt(x, y) (0..255)
// says the sample's pixel (x, y) is lip.
template <typename LipShare>
void cutLipsHole(const MouthShape &mouth, const VXL_POINT contour[13], const MaskGrid &grid, EngineImage *mask,
                 LipShare lipShareAt)
{
    const int32_t step = grid.step;
    const int32_t fade = std::max(2 * step, mouth.width / 6), far = grid.reach + fade;
    int32_t x0 = contour[0].x, y0 = contour[0].y, x1 = x0, y1 = y0;
    for (int k = 0; k < 13; ++k)
        x0 = std::min(x0, contour[k].x), x1 = std::max(x1, contour[k].x), y0 = std::min(y0, contour[k].y),
        y1 = std::max(y1, contour[k].y);
    // The samples whose pixel lies within `far` of the lips' bounds.
    const auto firstSample = [&](int32_t at, int32_t origin) {
        return std::max<int32_t>(0, int32_t((int64_t(at) - far - origin + step - 1) / step));
    };
    const int32_t sx0 = firstSample(x0, grid.x0), sy0 = firstSample(y0, grid.y0);
    const int32_t sx1 = int32_t(std::min<int64_t>(mask->width - 1, (int64_t(x1) + far - grid.x0) / step));
    const int32_t sy1 = int32_t(std::min<int64_t>(mask->height - 1, (int64_t(y1) + far - grid.y0) / step));
    for (int32_t sy = sy0; sy <= sy1; ++sy) {
        uint8_t *row = mask->planes[0].pixels + size_t(sy) * mask->planes[0].stride;
        for (int32_t sx = sx0; sx <= sx1; ++sx) {
            if (!row[sx])
                continue;
            const int32_t px = grid.x0 + sx * step, py = grid.y0 + sy * step;
            const int64_t d = distanceFromLips(contour, px, py);
            if (d <= grid.reach)
                row[sx] = 0;
            else if (d < far)
                row[sx] = uint8_t(row[sx] * (255 * fade - (fade - (d - grid.reach)) * lipShareAt(px, py)) /
                                  (255 * fade));
        }
    }
}

}  // namespace

void keepOffFittedLips(const FaceListEntry *faces, uint32_t count, int32_t fx, int32_t fy,
                       const MaskGrid &grid, EngineImage *mask)
{
    if (!faces || !imageValid(mask) || grid.step <= 0)
        return;
    for (uint32_t f = 0; f < count; ++f) {
        MouthShape mouth;
        VXL_POINT contour[13];
        if (closedLipContour(faces[f], fx, fy, &mouth, contour))
            cutLipsHole(mouth, contour, grid, mask, [](int32_t, int32_t) { return 255; });
    }
}

namespace {

// How much pixel (x, y) of the picture is lip, 0..255, as `edges` tells lip (LipEdges) by its
// chroma against the face's lips and skin and, for lips darker than the skin by
// kLeastLipDarkening at least, by its luma. Skin about a lip is often as red as the lip, seldom
// as dark. With `shade`, red lips count a shaded pixel of their hue too (shadedLipLikeness).
int32_t lipPixelAt(const EngineImage &picture, const YuvAddressing &a, const MouthColours &colours, LipEdges edges,
                   bool shade, int32_t x, int32_t y)
{
    if (x < 0 || y < 0 || x >= picture.width || y >= picture.height)
        return 255;
    const int32_t cb = yuvCbAt(picture, a, x, y), cr = yuvCrAt(picture, a, x, y);
    const bool redLip = edges == LipEdges::kRedLips;
    int32_t lip = redLip ? lipLikeness(colours, cb, cr) : unlikeSkin(colours, cb, cr);
    if (redLip && shade)
        lip = std::max(lip, shadedLipLikeness(colours, yuvLumaAt(picture, a, x, y), cb, cr));
    const int32_t half = (colours.skinY - colours.lipY) / 2;
    if (half < kLeastLipDarkening / 2)
        return lip;
    // Darker than midway between the skin and the lips, full at the lips' luma; or for red lips,
    // darker than the skin, full from midway, so that a paler part of a lip is lip still.
    const int32_t none = redLip ? colours.skinY : colours.lipY + half;
    return lip * std::clamp((none - yuvLumaAt(picture, a, x, y)) * 255 / half, 0, 255) / 255;
}

// How far a lip's pixels lie inside its fitted outline: in each column of the middle half of
// the mouth, from the outline (the upper one going down, the lower one going up) to the middle
// of the lips in that column, the first row that holds lip and the next row inwards too
// (lipPixelAt at least half); the median of those depths (for kRedLips the first quartile), 0
// when the lip begins on the outline. One depth for the whole lip moves its outline as a whole,
// smoothly: column by column, the lip's edge juts out wherever a few pixels of the skin beside
// it are a little red.
int32_t lipInsideOutline(const EngineImage &picture, const YuvAddressing &a, const MouthColours &colours,
                         LipEdges edges, const MouthShape &mouth, const VXL_POINT contour[13], bool upper)
{
    int32_t top = contour[0].y, bottom = top;
    for (int k = 0; k < 13; ++k)
        top = std::min(top, contour[k].y), bottom = std::max(bottom, contour[k].y);
    top = std::max(top, 0), bottom = std::min(bottom, picture.height - 2);
    // A lower lip in shade is lip by its hue: the upper lip's shadow, or its own lower half.
    const auto lipAt = [&](int32_t x, int32_t y) { return lipPixelAt(picture, a, colours, edges, !upper, x, y) >= 128; };
    const int32_t left = mouth.outer[0].x, right = mouth.outer[6].x, quarter = (right - left) / 4;
    const int32_t inwards = upper ? 1 : -1;
    std::vector<int32_t> depths;
    for (int32_t x = std::max(left + quarter, 0); x <= std::min(right - quarter, picture.width - 1); ++x) {
        int32_t first = -1, last = -1;
        for (int32_t y = top; y <= bottom; ++y)
            if (insidePolygon(contour, 12, x, y))
                last = y, first = first < 0 ? y : first;
        if (first < 0)
            continue;
        const int32_t edge = upper ? first : last, middle = (first + last) / 2;
        int32_t row = edge;
        while (row != middle && !(lipAt(x, row) && lipAt(x, row + inwards)))
            row += inwards;
        depths.push_back(std::abs(row - edge));
    }
    if (depths.empty())
        return 0;
    // The red lips' outline stays where a quarter of the columns find lip on it: a lip half in
    // shade is no redder than the skin there, and its lit half holds the outline.
    const size_t rank = edges == LipEdges::kRedLips ? depths.size() / 4 : depths.size() / 2;
    std::nth_element(depths.begin(), depths.begin() + rank, depths.end());
    return depths[rank];
}

}  // namespace

void moveOutlinesOntoLips(const EngineImage &picture, const MouthShape &mouth, const MouthColours &colours,
                          LipEdges edges, VXL_POINT contour[13])
{
    const YuvAddressing *a = analysisAddressing(picture.format);
    if (!a)
        return;
    const int32_t down = lipInsideOutline(picture, *a, colours, edges, mouth, contour, true);
    const int32_t up =
        edges == LipEdges::kRedLips ? lipInsideOutline(picture, *a, colours, edges, mouth, contour, false) : 0;
    // Each outline moved onto its lip, the upper one no lower than the lower one facing it.
    for (int k = 1; k <= 5; ++k)
        contour[k].y = std::min(contour[k].y + down, contour[12 - k].y - up);
    for (int k = 7; k <= 11; ++k)
        contour[k].y = std::max(contour[k].y - up, contour[12 - k].y);
}

void keepOffLipPixels(const EngineImage &picture, const FaceListEntry *faces, uint32_t count, int32_t fx,
                      int32_t fy, int32_t x0, int32_t y0, EngineImage *weights)
{
    const YuvAddressing *a = analysisAddressing(picture.format);
    if (!faces || !imageValid(weights))
        return;
    const MaskGrid grid{x0, y0, 1, 0};
    for (uint32_t f = 0; f < count; ++f) {
        MouthShape mouth;
        VXL_POINT contour[13];
        if (!closedLipContour(faces[f], fx, fy, &mouth, contour))
            continue;
        // Lips that do not stand out from the skin are taken out as the fit puts them.
        MouthColours colours;
        const bool toldApart = a && measureMouthColours(picture, mouth, &colours) && lipsToldFromSkin(colours);
        if (toldApart)
            moveOutlinesOntoLips(picture, mouth, colours, LipEdges::kUpperOffSkin, contour);
        // Above the upper lip only the lip's own pixels are held out of the fade; elsewhere the
        // fade runs as the fit puts it, or a lower lip the fit cuts through keeps an edge.
        cutLipsHole(mouth, contour, grid, weights, [&](int32_t x, int32_t y) {
            const bool aboveUpperLip = squaredDistanceToPolyline(contour, 7, x, y) <
                                       squaredDistanceToPolyline(contour + 6, 7, x, y);
            return toldApart && aboveUpperLip ? lipPixelAt(picture, *a, colours, LipEdges::kUpperOffSkin, false, x, y)
                                              : 255;
        });
    }
}

// ---- Pixels of the shape --------------------------------------------------------------------

namespace {

// The pixels of one level of redness (Cr - Cb) and their sums.
struct Level {
    int32_t pixels;
    int64_t sums[3];  // Y, Cb, Cr
};

// The skin about the mouth (MouthColours::perioralY..): the ring kPerioralNear to kPerioralFar
// hundredths of the mouth's width outside its fitted outer contour, the middle half of its pixels
// by redness (Cr against Cb). The middle half, not all: a fit a little off the lips may take a
// strip of lip into the ring, and a nostril's or the chin's shade may lie at its edge. Unset
// (perioralPixels 0) when the ring holds no pixel.
void measurePerioralSkin(const EngineImage &image, const YuvAddressing &a, const MouthShape &m,
                         MouthColours *c)
{
    const int32_t near = std::max(m.width * kPerioralNear / 100, 1);
    const int32_t far = std::max(m.width * kPerioralFar / 100, near + 1);
    VXL_POINT contour[13];
    std::copy(m.outer, m.outer + 12, contour);
    contour[12] = m.outer[0];
    const EngineRect box = boundsOf(m.outer, 12, far, image);
    std::vector<Level> levels(512, Level{0, {0, 0, 0}});
    int32_t ring = 0;
    for (int32_t y = box.y; y < box.y + box.height; ++y)
        for (int32_t x = box.x; x < box.x + box.width; ++x) {
            if (insidePolygon(contour, 12, x, y))
                continue;
            const int64_t d2 = squaredDistanceToPolyline(contour, 13, x, y);
            if (d2 < int64_t(near) * near || d2 > int64_t(far) * far)
                continue;
            int32_t cb = 0, cr = 0;
            blockChromaAt(image, a, x, y, &cb, &cr);
            Level &level = levels[size_t(cr - cb + 255)];
            ++level.pixels;
            level.sums[0] += yuvLumaAt(image, a, x, y), level.sums[1] += cb, level.sums[2] += cr;
            ++ring;
        }
    // Skip the least red quarter, take the next half, a share of a level where each part ends.
    const int32_t quarter = ring / 4, half = ring - 2 * quarter;
    int64_t sums[3] = {};
    for (int32_t r = 0, passed = 0, taken = 0; r < 512 && taken < half; ++r) {
        const Level &level = levels[size_t(r)];
        const int32_t skipped = std::clamp(quarter - passed, 0, level.pixels);
        const int32_t share = std::min(level.pixels - skipped, half - taken);
        for (int k = 0; share > 0 && k < 3; ++k)
            sums[k] += level.sums[k] * share / level.pixels;
        passed += level.pixels, taken += share;
    }
    c->perioralPixels = half;
    if (half > 0) {
        c->perioralY = int32_t(sums[0] / half), c->perioralCb = int32_t(sums[1] / half);
        c->perioralCr = int32_t(sums[2] / half);
    }
}

}  // namespace

bool measureMouthColours(const EngineImage &image, const MouthShape &m, MouthColours *c)
{
    const YuvAddressing *a = analysisAddressing(image.format);
    *c = MouthColours{};
    if (!a)
        return false;
    int64_t skin[3] = {};
    // The lips are the reddest quarter of what the fitted lips enclose (Cr against Cb): a fit
    // that strayed onto the teeth, the skin or a beard encloses those too. Exactly a quarter,
    // taking a share of the redness where the quarter ends: a whole level of redness more or
    // less (a chroma rounding of another run format) then moves the lips' colour by little.
    const EngineRect box = boundsOf(m.outer, 12, 0, image);
    std::vector<Level> levels(512, Level{0, {0, 0, 0}});  // by Cr - Cb + 255
    int32_t ring = 0;
    for (int32_t y = box.y; y < box.y + box.height; ++y)
        for (int32_t x = box.x; x < box.x + box.width; ++x)
            if (insidePolygon(m.outer, 12, x, y) && !insidePolygon(m.opening, 8, x, y)) {
                int32_t cb = 0, cr = 0;
                blockChromaAt(image, *a, x, y, &cb, &cr);
                Level &level = levels[size_t(cr - cb + 255)];
                ++level.pixels;
                level.sums[0] += yuvLumaAt(image, *a, x, y), level.sums[1] += cb, level.sums[2] += cr;
                ++ring;
            }
    const int32_t quarter = (ring + 3) / 4;
    int64_t lip[3] = {};
    for (int32_t r = 511, taken = 0; r >= 0 && taken < quarter; --r) {
        const Level &level = levels[size_t(r)];
        const int32_t share = std::min(level.pixels, quarter - taken);
        for (int k = 0; share > 0 && k < 3; ++k)
            lip[k] += level.sums[k] * share / level.pixels;
        taken += share;
    }
    c->lipPixels = quarter;
    // The face's own skin: a square on each cheek, between the eye and the mouth's corner on its
    // side, clear of the nose, a moustache and a beard.
    const int32_t side = std::max(m.width / 4, 2);
    for (int k = 0; k < 2; ++k) {
        const VXL_POINT &eye = m.eyes[k], &corner = m.outer[k ? 6 : 0];
        const int32_t outwards = k ? 1 : -1;
        const int32_t cx = eye.x + (corner.x - eye.x) * 11 / 20 + outwards * m.width / 8;
        const int32_t cy = eye.y + (corner.y - eye.y) * 11 / 20;
        const VXL_POINT square[2] = {{cx - side / 2, cy - side / 2}, {cx + side / 2, cy + side / 2}};
        const EngineRect r = boundsOf(square, 2, 0, image);
        for (int32_t y = r.y; y < r.y + r.height; ++y)
            for (int32_t x = r.x; x < r.x + r.width; ++x) {
                int32_t cb = 0, cr = 0;
                blockChromaAt(image, *a, x, y, &cb, &cr);
                skin[0] += yuvLumaAt(image, *a, x, y), skin[1] += cb, skin[2] += cr;
                ++c->skinPixels;
            }
    }
    if (c->lipPixels == 0 || c->skinPixels == 0)
        return false;
    c->lipY = int32_t(lip[0] / c->lipPixels), c->lipCb = int32_t(lip[1] / c->lipPixels);
    c->lipCr = int32_t(lip[2] / c->lipPixels);
    c->skinY = int32_t(skin[0] / c->skinPixels), c->skinCb = int32_t(skin[1] / c->skinPixels);
    c->skinCr = int32_t(skin[2] / c->skinPixels);
    measurePerioralSkin(image, *a, m, c);
    return true;
}

MouthColours perioralSkin(const MouthColours &c)
{
    MouthColours about = c;
    if (c.perioralPixels > 0) {
        about.skinCb = c.skinCb + (c.perioralCb - c.skinCb) * kPerioralShare / 256;
        about.skinCr = c.skinCr + (c.perioralCr - c.skinCr) * kPerioralShare / 256;
    }
    return about;
}

bool toothColour(const MouthColours &c, int32_t y, int32_t cb, int32_t cr)
{
    const int32_t colour = std::abs(cb - 128) + std::abs(cr - 128);
    const int32_t lipColour = std::abs(c.lipCb - 128) + std::abs(c.lipCr - 128);
    return y >= c.lipY + kToothAboveLipLuma && cr <= c.lipCr - kToothBelowLipCr &&
           colour <= lipColour;
}

int32_t visibleTeeth(const EngineImage &image, const MouthShape &m, const MouthColours &c)
{
    const YuvAddressing *a = analysisAddressing(image.format);
    if (!a)
        return 0;
    int32_t teeth = 0;
    const EngineRect box = boundsOf(m.opening, 8, 0, image);
    for (int32_t y = box.y; y < box.y + box.height; ++y)
        for (int32_t x = box.x; x < box.x + box.width; ++x) {
            if (!insidePolygon(m.opening, 8, x, y))
                continue;
            int32_t cb = 0, cr = 0;
            blockChromaAt(image, *a, x, y, &cb, &cr);
            teeth += toothColour(c, yuvLumaAt(image, *a, x, y), cb, cr);
        }
    return teeth;
}

bool teethShow(int32_t teeth, const MouthShape &m)
{
    return teeth >= std::max<int64_t>(12, int64_t(m.width) * m.width / 50);
}

bool lipsToldFromSkin(const MouthColours &c)
{
    return (c.lipCr - c.lipCb) - (c.skinCr - c.skinCb) >= kLeastLipContrast;
}

namespace {

// How much a redness (Cr - Cb) is the lips' rather than the skin's, 0..255.
int32_t lipShareOfRedness(const MouthColours &c, int32_t redness)
{
    // Redness a fifth of the way from the skin's to the lips' is none; half of the way is lip
    // in full, so that a lip in shade or half lit is painted like the rest of it.
    const int32_t skin = c.skinCr - c.skinCb, lip = c.lipCr - c.lipCb;
    const int32_t span = lip - skin;
    if (span <= 0)
        return 0;
    return std::clamp((5 * (redness - skin) - span) * 255 / (3 * span / 2 > 0 ? 3 * span / 2 : 1), 0, 255);
}

}  // namespace

int32_t lipLikeness(const MouthColours &c, int32_t cb, int32_t cr)
{
    return lipShareOfRedness(c, cr - cb);
}

int32_t lipHueLikeness(const MouthColours &c, int32_t cb, int32_t cr)
{
    // Chroma about grey: the skin's s, the lips' l, the pixel's p. The pixel's hue lies a share
    // sin(s, p) / sin(s, l) of the way from the skin's to the lips': cross(s, p) |l| over
    // cross(s, l) |p|, which shade, scaling p, leaves alone.
    const int64_t sb = c.skinCb - 128, sr = c.skinCr - 128, lb = c.lipCb - 128, lr = c.lipCr - 128;
    const int64_t pb = cb - 128, pr = cr - 128;
    const int64_t lipSize = int64_t(isqrt64(uint64_t(lb * lb + lr * lr)));
    const int64_t size = int64_t(isqrt64(uint64_t(pb * pb + pr * pr)));
    const int64_t turn = sb * lr - sr * lb;
    if (turn == 0 || 3 * size < lipSize || pb * lb + pr * lr <= 0)
        return 0;
    const int64_t share = (sb * pr - sr * pb) * lipSize * 256 / (turn * std::max<int64_t>(size, 1));
    // As lipShareOfRedness: none at a fifth of the way, full from half of it.
    return int32_t(std::clamp<int64_t>((5 * share - 256) * 255 / 384, 0, 255));
}

int32_t shadedLipLikeness(const MouthColours &c, int32_t y, int32_t cb, int32_t cr)
{
    const int32_t darker = c.skinY - c.lipY;
    const int32_t limit = darker < kLeastLipDarkening ? c.lipY : c.lipY + darker / 2;
    return y < limit && y >= c.lipY - kDeepestLipShade ? lipHueLikeness(c, cb, cr) : 0;
}

int32_t paleLipLikeness(const MouthColours &c, int32_t y, int32_t cb, int32_t cr)
{
    const int32_t darker = c.skinY - c.lipY;
    const int32_t limit = darker < kLeastLipDarkening ? c.lipY : c.lipY + darker / 2;
    return y >= limit && y <= c.skinY ? lipHueLikeness(c, cb, cr) : 0;
}

int32_t unlikeSkin(const MouthColours &c, int32_t cb, int32_t cr)
{
    const int32_t skin = c.skinCr - c.skinCb;
    return lipShareOfRedness(c, skin + std::abs(cr - cb - skin));
}
