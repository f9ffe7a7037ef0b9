// Grey scratch images of the skin stages (allocated zeroed, their rows, filled with a value),
// and the union of rectangles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "facesdk/base/allocator.h"
#include "facesdk/engine/image.h"

// Row y of plane 0 of a grey image.
inline uint8_t *greyRow(const EngineImage &image, int32_t y)
{
    return image.planes[0].pixels + size_t(y) * image.planes[0].stride;
}

// Van Herk's running extreme: line[i] becomes the extreme of line[i - r .. i + r] (n samples
// `step` apart, written in place), samples beyond the line counted as `none`. `scratch` holds
// 3 (n + 2 r) bytes. Blocks of 2 r + 1 samples keep their extremes from their start (ahead) and
// to their end (behind); a window spans at most two blocks, so two look-ups answer it.
template <typename Extreme>
void runningExtreme(uint8_t *line, ptrdiff_t step, int32_t n, int32_t r, uint8_t none, uint8_t *scratch,
                    Extreme extreme)
{
    const int32_t m = n + 2 * r, w = 2 * r + 1;
    uint8_t *padded = scratch, *ahead = scratch + m, *behind = scratch + 2 * m;
    std::memset(padded, none, size_t(m));
    for (int32_t i = 0; i < n; ++i)
        padded[r + i] = line[i * step];
    for (int32_t i = 0; i < m; ++i)
        ahead[i] = i % w == 0 ? padded[i] : extreme(ahead[i - 1], padded[i]);
    for (int32_t i = m - 1; i >= 0; --i)
        behind[i] = i == m - 1 || (i + 1) % w == 0 ? padded[i] : extreme(behind[i + 1], padded[i]);
    for (int32_t i = 0; i < n; ++i)
        line[i * step] = extreme(behind[i], ahead[i + 2 * r]);
}

// The running extreme over every row of a width x height grid (rows `stride` bytes apart), then
// over every column: each sample becomes the extreme of the square of 2 r + 1 samples about it,
// samples beyond the grid counted as `none`. `scratch` holds 3 (max(width, height) + 2 r) bytes.
template <typename Extreme>
void squareExtreme(uint8_t *grid, ptrdiff_t stride, int32_t width, int32_t height, int32_t r,
                   uint8_t none, uint8_t *scratch, Extreme extreme)
{
    for (int32_t y = 0; y < height; ++y)
        runningExtreme(grid + y * stride, 1, width, r, none, scratch, extreme);
    for (int32_t x = 0; x < width; ++x)
        runningExtreme(grid + x, stride, height, r, none, scratch, extreme);
}

// Sets every pixel of the grey image to value.
void fillGrey(EngineImage &image, uint8_t value);

// The smallest rectangle holding both; an empty a (no width or height) gives b.
EngineRect unionRect(const EngineRect &a, const EngineRect &b);
