// Polygons of landmark points.
#include "facesdk/engine/polygon.h"

#include <algorithm>
#include <cmath>

bool insidePolygon(const VXL_POINT *polygon, int n, int32_t x, int32_t y)
{
    // Twice the pixel centre, against twice the vertices: exact in integers.
    const int64_t px = 2 * int64_t(x) + 1, py = 2 * int64_t(y) + 1;
    bool inside = false;
    for (int i = 0, j = n - 1; i < n; j = i++) {
        const int64_t xi = 2 * int64_t(polygon[i].x), yi = 2 * int64_t(polygon[i].y);
        const int64_t xj = 2 * int64_t(polygon[j].x), yj = 2 * int64_t(polygon[j].y);
        if ((yi > py) == (yj > py))
            continue;
        // The edge crosses the row at x = xi + (py - yi) (xj - xi) / (yj - yi).
        const int64_t num = (py - yi) * (xj - xi), den = yj - yi;
        const bool left = den > 0 ? (px - xi) * den < num : (px - xi) * den > num;
        if (left)
            inside = !inside;
    }
    return inside;
}

int64_t squaredDistanceToPolyline(const VXL_POINT *line, int n, int32_t x, int32_t y)
{
    const auto squared = [](int64_t dx, int64_t dy) { return dx * dx + dy * dy; };
    int64_t best = squared(int64_t(x) - line[0].x, int64_t(y) - line[0].y);
    for (int i = 1; i < n; ++i) {
        const int64_t ax = line[i - 1].x, ay = line[i - 1].y;
        const int64_t dx = line[i].x - ax, dy = line[i].y - ay, length = dx * dx + dy * dy;
        const int64_t along = (x - ax) * dx + (y - ay) * dy;
        if (length == 0 || along <= 0) {
            best = std::min(best, squared(x - ax, y - ay));
        } else if (along >= length) {
            best = std::min(best, squared(x - line[i].x, y - line[i].y));
        } else {
            // The squared distance to the line: cross^2 / length, the cross product exact.
            const int64_t cross = (x - ax) * dy - (y - ay) * dx;
            best = std::min(best, int64_t(__int128(cross) * cross / length));
        }
    }
    return best;
}

PolygonPlace placeInPolygon(const SubPixelPoint *polygon, int n, SubPixelPoint p)
{
    PolygonPlace place{false, HUGE_VAL};
    for (int k = 0, j = n - 1; k < n; j = k++) {
        const SubPixelPoint &a = polygon[j], &b = polygon[k];
        // The edge crosses the point's row to its right: a ray from the point crosses it.
        if ((b.y > p.y) != (a.y > p.y) && p.x < a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y))
            place.inside = !place.inside;
        place.edgeDistance = std::min(place.edgeDistance, distanceToSegment(a.x, a.y, b.x, b.y, p.x, p.y));
    }
    return place;
}
