// Turning a grey byte buffer about its centre.
#include "facesdk/effects/grey_turn.h"

#include <algorithm>
#include <cstdlib>

#include "facesdk/base/fixed_scale.h"
#include "facesdk/base/result_codes.h"
#include "facesdk/workers/row_bands.h"

// Rotates by mapping each output pixel back to a source pixel, taking the nearest one; sine and
// cosine carry 16 fraction bits, so 65536 stands for 1.0. On success *out holds an rw by rh buffer
// from the allocator.
int turnGrey(EngineAllocator *allocator, const uint8_t *source, int32_t width, int32_t height,
             int32_t sine, int32_t cosine, uint8_t **out, int32_t *outWidth, int32_t *outHeight)
{
    if (!source || width <= 0 || height <= 0 || !out || !outWidth || !outHeight)
        return kResultBadArgument;
    const int64_t s = std::abs(sine), c = std::abs(cosine);
    // The turned rectangle's bounding box, rounded up and at least 1: with sine 65536 and cosine
    // 0, a 4 by 2 source gives a 2 by 4 result.
    const int32_t rw = std::max<int32_t>(1, int32_t(ceilShift(c * width + s * height, 16)));
    const int32_t rh = std::max<int32_t>(1, int32_t(ceilShift(s * width + c * height, 16)));
    auto *turned = static_cast<uint8_t *>(allocatorAlloc(allocator, uint32_t(rw) * rh));
    if (!turned)
        return kResultNoMemory;
    // A turned pixel costs about four of the simplest loops' pixels.
    forEachRowBand(0, rh, 4 * int64_t(rw), [&](int32_t firstRow, int32_t endRow) {
        // Each band writes only its own rows of the result, so bands never write the same bytes.
        for (int32_t y = firstRow; y < endRow; ++y) {
            const int64_t Y = y - rh / 2;
            for (int32_t x = 0; x < rw; ++x) {
                const int64_t X = x - rw / 2;
                // Turns the output offset from the centre back into source coordinates, still
                // scaled by 65536.
                const int64_t u = X * cosine - Y * sine, v = X * sine + Y * cosine;
                const int32_t j = int32_t(roundShiftHalfUp(u, 16)) + width / 2;
                const int32_t i = int32_t(roundShiftHalfUp(v, 16)) + height / 2;
                // Pixels that land outside the source are filled with 0.
                turned[size_t(y) * rw + x] =
                    j >= 0 && j < width && i >= 0 && i < height ? source[size_t(i) * width + j] : 0;
            }
        }
    });
    *out = turned;
    *outWidth = rw;
    *outHeight = rh;
    return kResultOk;
}
