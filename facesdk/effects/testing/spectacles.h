// Test support: spectacles drawn over a synthetic face (synthetic_face.h, eyes 90 pixels
// apart), and lines of bare skin about the eyes that run as long as a frame's rims.
#pragma once

#include <cmath>

#include "facesdk/effects/testing/skin_face.h"
#include "facesdk/engine/testing/synthetic_face.h"

// Spectacles with rims `width` pixels wide of one colour: an ellipse about each eye (34 x 24
// pixels unless asked otherwise, 0.38 by 0.27 eye distances), a bridge over the nose between
// them (8 pixels above the eyes unless asked otherwise), temples from the rims' outer sides to
// the face's sides, and nose pads when asked for.
struct Spectacles {
    double width;
    YuvColour colour;
    double halfWidth = 34, halfHeight = 24;  // the rims' ellipses
    double secondHalfWidth = 0;  // the second eye's rim's, when narrower (a face turned aside); 0: halfWidth
    double aside = 0;  // how far the whole frame lies from the eyes toward the second one, pixels
    bool bridged = true;  // false: rims and temples alone, no bridge (frames the finder misses)
    double bridgeRise = 8;  // how far the bridge runs above the eyes, pixels
    // Nose pads: discs of this radius (0: none) against each rim's inner side at the eyes' height,
    // below the bridge, of their own colour (their arms and shadow darker than the rims).
    double padRadius = 0;
    YuvColour padColour{};

    // The half width of the rim about the eye on `side` (-1 first, 1 second).
    double halfWidthOn(double side) const { return side > 0 && secondHalfWidth > 0 ? secondHalfWidth : halfWidth; }

    bool onFrame(const SyntheticFace &face, int x, int y) const
    {
        double u = 0, v = 0;
        face.toFace(x, y, &u, &v);
        u -= aside;
        const double half = width / 2;
        for (double side : {-1.0, 1.0}) {
            // The distance from the ellipse: its equation's value over its gradient's length.
            const double du = u - side * kEyeOffsetX, dv = v - kEyeOffsetY, a = halfWidthOn(side), b = halfHeight;
            const double f = du * du / (a * a) + dv * dv / (b * b) - 1;
            const double g = 2 * std::hypot(du / (a * a), dv / (b * b));
            if (g > 0 && std::abs(f / g) < half)
                return true;
        }
        if (bridged && u >= halfWidthOn(-1) - kEyeOffsetX - 1 &&
            u <= kEyeOffsetX - halfWidthOn(1) + 1 && std::abs(v - kEyeOffsetY + bridgeRise) < half)
            return true;
        return std::abs(u) >= kEyeOffsetX + halfWidthOn(u) - 1 && std::abs(v - kEyeOffsetY + 2) < half;
    }
    // Whether (x, y) lies on a nose pad.
    bool onPad(const SyntheticFace &face, int x, int y) const
    {
        double u = 0, v = 0;
        face.toFace(x, y, &u, &v);
        u -= aside;
        for (double side : {-1.0, 1.0}) {
            const double inner = side * (kEyeOffsetX - halfWidthOn(side) - width / 2 - padRadius);
            if (std::hypot(u - inner, v - kEyeOffsetY) < padRadius)
                return true;
        }
        return false;
    }
    // Whether (x, y) lies where the temples run, outside the rims.
    bool byTheTemples(const SyntheticFace &face, int x, int y) const
    {
        double u = 0, v = 0;
        face.toFace(x, y, &u, &v);
        u -= aside;
        return std::abs(u) >= kEyeOffsetX + halfWidthOn(u) - 1;
    }
    // Frame pixels over the face's skin, 2 x 2 blocks of frame in 4:2:0 chroma too.
    bool overSkin(const SyntheticFace &face, int x, int y) const
    {
        return onFrame(face, x, y) && onSyntheticFace(face, x, y, 4);
    }
    template <class Skin>
    YuvColour paint(const SyntheticFace &face, int x, int y, Skin &&skin) const
    {
        return onFrame(face, x, y)                  ? colour
               : padRadius > 0 && onPad(face, x, y) ? padColour
                                                    : skin(face, x, y);
    }
};

// Lines of bare skin about the eyes, `width` pixels wide and `colour`: a lid's fold arching over
// each eye, an eye bag's edge under it, and three wrinkles fanning out from its outer corner, each
// as long as a frame's rim about that side of the eye.
struct SkinLines {
    double width;
    YuvColour colour;

    bool onLine(const SyntheticFace &face, int x, int y) const
    {
        double u = 0, v = 0;
        face.toFace(x, y, &u, &v);
        const double half = width / 2;
        for (double side : {-1.0, 1.0}) {
            const double du = (u - side * kEyeOffsetX) * side, dv = v - kEyeOffsetY;
            // The fold and the bag: arcs of circles of 22 pixels over and under the eye.
            const double r = std::hypot(du, dv + 4);
            if (std::abs(du) < 20 && dv < -6 && std::abs(r - 20) < half)
                return true;
            const double bag = std::hypot(du, dv - 2);
            if (std::abs(du) < 22 && dv > 10 && std::abs(bag - 22) < half)
                return true;
            // Wrinkles: rays from 20 to 40 pixels out of the outer corner, at -20, 0 and 20 degrees.
            for (double angle : {-20.0, 0.0, 20.0}) {
                const double t = angle * M_PI / 180, along = du * std::cos(t) + dv * std::sin(t);
                const double off = -du * std::sin(t) + dv * std::cos(t);
                if (along > 20 && along < 40 && std::abs(off) < half)
                    return true;
            }
        }
        return false;
    }
    template <class Skin>
    YuvColour paint(const SyntheticFace &face, int x, int y, Skin &&skin) const
    {
        return onLine(face, x, y) ? colour : skin(face, x, y);
    }
};
