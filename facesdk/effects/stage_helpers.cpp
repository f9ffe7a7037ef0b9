// Helpers the skin stages share.
#include "facesdk/effects/stage_helpers.h"

#include <algorithm>
#include <cstring>

#include "facesdk/base/result_codes.h"

void fillGrey(EngineImage &image, uint8_t value)
{
    for (int32_t y = 0; y < image.height; ++y)
        std::memset(greyRow(image, y), value, size_t(image.width));
}

EngineRect unionRect(const EngineRect &a, const EngineRect &b)
{
    if (a.width == 0 || a.height == 0)
        return b;
    const int32_t x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const int32_t x1 = std::max(a.x + a.width, b.x + b.width);
    const int32_t y1 = std::max(a.y + a.height, b.y + b.height);
    return EngineRect{x0, y0, x1 - x0, y1 - y0};
}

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
