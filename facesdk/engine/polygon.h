// Polygons of landmark points: whether a pixel lies inside one, and how far a point lies from a
// polyline. Exact in integers on landmark points; in floating point on sub-pixel points (landmark
// points scaled to another image).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "facesdk/engine/face_records.h"

// ---- Landmark points, exact in integers -----------------------------------------------------

// 1 when the pixel centre (x + 0.5, y + 0.5) lies inside the closed polygon of n points
// (even-odd rule).
bool insidePolygon(const VXL_POINT *polygon, int n, int32_t x, int32_t y);

// The squared distance, in pixels squared, from (x, y) to the nearest point of the polyline
// through n points (n >= 1), rounded down.
int64_t squaredDistanceToPolyline(const VXL_POINT *line, int n, int32_t x, int32_t y);

// ---- Sub-pixel points -----------------------------------------------------------------------

// A point in pixels; a pixel's centre is (x + 0.5, y + 0.5).
struct SubPixelPoint {
    double x, y;
};

// The distance from (x, y) to the segment from (ax, ay) to (bx, by), in the precision of T (float
// or double); from (ax, ay) when the two ends meet.
template <typename T>
T distanceToSegment(T ax, T ay, T bx, T by, T x, T y)
{
    const T ux = bx - ax, uy = by - ay, length2 = ux * ux + uy * uy;
    const T t = length2 > 0 ? std::clamp(((x - ax) * ux + (y - ay) * uy) / length2, T(0), T(1)) : T(0);
    return std::hypot(x - ax - t * ux, y - ay - t * uy);
}

// Where a point lies against a closed polygon: inside it or not (even-odd rule; of a square, a
// point on its left or top edge counts inside, on its right or bottom edge outside), and its
// distance to the nearest edge.
struct PolygonPlace {
    bool inside;
    double edgeDistance;  // pixels
};

// The place of p against the closed polygon of n points (n >= 1), in one walk of its edges.
PolygonPlace placeInPolygon(const SubPixelPoint *polygon, int n, SubPixelPoint p);
