// Regions of the synthetic face that the eye and contour stage tests check changes against,
// and the release of fitted shape records between runs of one fixture.
//
// Header only: tests of this folder include it without linking anything.
#pragma once

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "facesdk/engine/inner_engine.h"
#include "facesdk/engine/shape_record.h"
#include "facesdk/effects/testing/stage_run.h"
#include "facesdk/engine/testing/synthetic_face.h"

// Within `radius` pixels of either eye's centre.
inline bool nearEyes(const SyntheticFace &face, int32_t x, int32_t y, double radius = 70)
{
    for (double side : {-1.0, 1.0}) {
        double ex = 0, ey = 0;
        face.toImage(side * kEyeOffsetX, kEyeOffsetY, &ex, &ey);
        if (std::hypot(x - ex, y - ey) < radius)
            return true;
    }
    return false;
}

// The box of the contour points 32..43.
inline EngineRect contourPointsBox(const SyntheticFace &face)
{
    int32_t minX = INT32_MAX, minY = INT32_MAX, maxX = INT32_MIN, maxY = INT32_MIN;
    for (int i = 32; i <= 43; ++i) {
        minX = std::min(minX, face.points[i].x), maxX = std::max(maxX, face.points[i].x);
        minY = std::min(minY, face.points[i].y), maxY = std::max(maxY, face.points[i].y);
    }
    return {minX, minY, maxX - minX + 1, maxY - minY + 1};
}

// Frees the inner engine's shape records so that the next fit starts afresh.
inline void forgetShapeRecords(InnerEngine *inner)
{
    freeShapeRecords(inner->allocator, inner->shapeRecords, inner->shapeRecordCount);
    inner->shapeRecords = nullptr;
    inner->shapeRecordCount = 0;
}

// Skin with a dark iris of radius 4 in each eye, inside the landmark lids (5 pixels above and
// below the eye centre): a picture on which the change of an eye stage shows its mask alone.
// Faces are fitted on their own picture first and the picture is then painted with this one.
inline YuvColour skinWithSmallIrises(const SyntheticFace &face, int32_t x, int32_t y)
{
    double u = 0, v = 0;
    face.toFace(x, y, &u, &v);
    for (double side : {-1.0, 1.0})
        if (std::hypot(u - side * kEyeOffsetX, v - kEyeOffsetY) <= 4)
            return {45, 120, 135};
    return {170, 110, 150};
}

// skinWithSmallIrises with a brow above each eye, from 12 to 22 pixels above its centre.
inline YuvColour skinWithSmallIrisesAndBrows(const SyntheticFace &face, int32_t x, int32_t y)
{
    double u = 0, v = 0;
    face.toFace(x, y, &u, &v);
    for (double side : {-1.0, 1.0})
        if (std::abs(u - side * kEyeOffsetX) < 26 && v - kEyeOffsetY > -22 && v - kEyeOffsetY < -12)
            return {80, 122, 138};
    return skinWithSmallIrises(face, x, y);
}

// The eye points 12..23 of an upright face moved up by `by` pixels: a fit that put the eyes on
// the brows (their lower lids on the upper lashes).
inline void raiseEyePoints(SyntheticFace *face, int32_t by)
{
    for (int i = 12; i <= 23; ++i)
        face->points[i].y -= by;
}

// Closed eyes: skin with a line of lashes where the lids meet, 4 pixels below the eye's middle.
inline YuvColour closedEyes(const SyntheticFace &face, int32_t x, int32_t y)
{
    double u = 0, v = 0;
    face.toFace(x, y, &u, &v);
    for (double side : {-1.0, 1.0})
        if (std::abs(u - side * kEyeOffsetX) < 15 && std::abs(v - kEyeOffsetY - 4) <= 1)
            return {40, 124, 132};
    return {170, 110, 150};
}

// How the middle of each eye looks between its fitted lids (5 pixels above and below the eye
// centre, corners 15 to either side): a dark disc of luma `level` and radius `radius`, with
// `band` only the part of it from the eye centre down to the lower lid (as a narrowed eye shows
// its iris below the upper lid); with `lash`, a line of lashes of that luma from corner to corner
// over it, `lashRows` pixels tall (a shut eye's lashes, or those along a narrowed eye's lid),
// broken by `glints` (0 to 2) glints of white (glintAt); with `white`, the white of the eye
// beside the disc at its height, out to 13 pixels from the centre. A band starts `bandTop` rows
// below the centre (above it when negative; a low lid covers the disc above); with
// `cornerShade`, a slanted line of the band's luma, 2 pixels thick, runs on from the band's ends
// up to the eye's corners (a narrowed eye's shade and lashes along its lid).
struct EyeMiddle {
    int32_t level;
    double radius;
    bool band;
    int32_t lash = 0;
    int32_t lashRows = 2;
    int32_t glints = 0;
    bool white = false;
    bool soft = false;  // the iris blurred: from `level` at its centre to the white's level at its rim
    int32_t bandTop = 0;
    bool cornerShade = false;
};

// Whether `glints` (0 to 2) glints of white 3 pixels long break a line of lashes at `du` pixels
// along the eye from its centre.
inline bool glintAt(double du, int32_t glints)
{
    return (glints >= 1 && du >= 4 && du < 7) || (glints >= 2 && du >= -8 && du < -5);
}

// Skin with the eye middles of `look` in it.
inline YuvColour eyeMiddle(const SyntheticFace &face, int32_t x, int32_t y, const EyeMiddle &look)
{
    double u = 0, v = 0;
    face.toFace(x, y, &u, &v);
    for (double side : {-1.0, 1.0}) {
        const double du = u - side * kEyeOffsetX, dv = v - kEyeOffsetY;
        if (look.lash && std::abs(du) < 14 && dv >= -look.lashRows && dv < 0)
            return glintAt(du, look.glints) ? YuvColour{215, 127, 130} : YuvColour{look.lash, 124, 132};
        const double r = std::hypot(du, dv);
        if (r <= look.radius && (!look.band || (dv >= look.bandTop && dv < 5)))
            return {look.soft ? look.level + int32_t((215 - look.level) * r / look.radius) : look.level, 120, 135};
        // From (radius - 1, 2) to (16, -3) along the eye, on either side of the centre.
        const double along = std::abs(du) - (look.radius - 1);
        if (look.cornerShade && along >= 0 && std::abs(du) < 17 &&
            std::abs(dv - 2 + along * 5 / (17 - look.radius)) < 1)
            return {look.level, 120, 135};
        if (look.white && std::abs(du) < 13 && std::abs(dv) <= look.radius && dv > -5 && dv < 5)
            return {215, 127, 130};
    }
    return {170, 110, 150};
}

// On the first eye's side of the face (the picture's left on an upright face).
inline bool onFirstEyesSide(const SyntheticFace &face, int32_t x, int32_t y)
{
    double u = 0, v = 0;
    face.toFace(x, y, &u, &v);
    return u < 0;
}

// The first eye shut (closedEyes), the second looking as `look`.
inline YuvColour shutEyeBeside(const SyntheticFace &face, int32_t x, int32_t y, const EyeMiddle &look)
{
    return onFirstEyesSide(face, x, y) ? closedEyes(face, x, y) : eyeMiddle(face, x, y, look);
}

// The upper lids (16, 17 and 19, 20) fitted down onto the lower ones: a fit that shut the eyes.
inline void shutFittedLids(SyntheticFace *face)
{
    for (int k : {16, 17, 19, 20}) {
        double u = 0, v = 0;
        face->toFace(face->points[k].x, face->points[k].y, &u, &v);
        face->points[k] = face->imagePoint(u, v + 9);
    }
}

// On the eye itself as the synthetic face paints it: its white, iris and catch-light, an
// ellipse 40 x 18 pixels about each eye centre. The landmark eye (corners 15 pixels from the
// centre, lids 5 above and below) lies inside it, as fitted eyes on photographs often lie a few
// pixels inside the real lids.
inline bool onTheEyeItself(const SyntheticFace &face, int32_t x, int32_t y)
{
    double u = 0, v = 0;
    face.toFace(x, y, &u, &v);
    for (double side : {-1.0, 1.0}) {
        const double du = u - side * kEyeOffsetX, dv = v - kEyeOffsetY;
        if ((du / 20) * (du / 20) + (dv / 9) * (dv / 9) < 1)
            return true;
    }
    return false;
}

// On the eye opening between the landmark lids (corners 15 pixels from the eye centre, lids 5
// above and below), two pixels wider all round: the eye stages leave it alone.
inline bool onTheEyeOpening(const SyntheticFace &face, int32_t x, int32_t y)
{
    double u = 0, v = 0;
    face.toFace(x, y, &u, &v);
    for (double side : {-1.0, 1.0}) {
        const double du = std::abs(u - side * kEyeOffsetX), dv = std::abs(v - kEyeOffsetY);
        if (du <= 17 && dv <= 5 * (1 - du / 17) + 2)
            return true;
    }
    return false;
}

// The largest difference of a change map (rows of the picture's width) between two
// neighbouring pixels that were alike in the picture before the change (flat skin, or the same
// brow): how hard a stroke ends where the picture itself has no edge.
inline int32_t steepestStepOnFlatParts(const EngineImage &before, const std::vector<int32_t> &change)
{
    int32_t steepest = 0;
    const int32_t width = before.width;
    for (int32_t y = 1; y < before.height; ++y)
        for (int32_t x = 1; x < width; ++x) {
            const YuvColour c = pixelAt(before, x, y);
            const int32_t d = change[size_t(y) * width + x];
            for (auto [u, v] : {std::pair{x - 1, y}, std::pair{x, y - 1}}) {
                const YuvColour n = pixelAt(before, u, v);
                if (n.y == c.y && n.u == c.u && n.v == c.v)
                    steepest = std::max(steepest, std::abs(d - change[size_t(v) * width + u]));
            }
        }
    return steepest;
}

// How much each pixel changed between two pictures of one size (luma and chroma summed), rows
// of their width; the largest change in *peak.
inline std::vector<int32_t> changeMap(const EngineImage &before, const EngineImage &after,
                                      int32_t *peak)
{
    std::vector<int32_t> change(size_t(before.width) * before.height);
    *peak = 0;
    for (int32_t y = 0; y < before.height; ++y)
        for (int32_t x = 0; x < before.width; ++x) {
            const YuvColour a = pixelAt(before, x, y), b = pixelAt(after, x, y);
            const int32_t d = std::abs(a.y - b.y) + std::abs(a.u - b.u) + std::abs(a.v - b.v);
            change[size_t(y) * before.width + x] = d;
            *peak = std::max(*peak, d);
        }
    return change;
}

// The largest difference of a change map (one value per pixel, rows of `width`) between two
// neighbouring pixels, both off the eye openings: how hard the stroke with the largest step
// ends.
inline int32_t steepestStepOffTheEyes(const SyntheticFace &face, const std::vector<int32_t> &change,
                                      int32_t width, int32_t height)
{
    int32_t steepest = 0;
    for (int32_t y = 1; y < height; ++y)
        for (int32_t x = 1; x < width; ++x) {
            if (onTheEyeOpening(face, x, y))
                continue;
            const int32_t d = change[size_t(y) * width + x];
            if (!onTheEyeOpening(face, x - 1, y))
                steepest = std::max(steepest, std::abs(d - change[size_t(y) * width + x - 1]));
            if (!onTheEyeOpening(face, x, y - 1))
                steepest = std::max(steepest, std::abs(d - change[size_t(y - 1) * width + x]));
        }
    return steepest;
}
