// Polygons of landmark points: whether a pixel lies inside one, and how far a point lies from a
// polyline. Exact in integers.
#pragma once

#include <cstdint>

#include "facesdk/engine/face_records.h"

// 1 when the pixel centre (x + 0.5, y + 0.5) lies inside the closed polygon of n points
// (even-odd rule).
bool insidePolygon(const VXL_POINT *polygon, int n, int32_t x, int32_t y);

// The squared distance, in pixels squared, from (x, y) to the nearest point of the polyline
// through n points (n >= 1), rounded down.
int64_t squaredDistanceToPolyline(const VXL_POINT *line, int n, int32_t x, int32_t y);
