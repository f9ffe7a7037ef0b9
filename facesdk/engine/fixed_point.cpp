// Fixed-point helpers: powers of two, the sorted-table search, the rectangle centre angle.
#include "facesdk/engine/fixed_point.h"

#include <algorithm>
#include <cstdlib>

#include "facesdk/base/fixed_scale.h"
#include "facesdk/base/trigonometry.h"

// ---- Face geometry --------------------------------------------------------------------------

int32_t scaleFaceCoordinateQ10(int64_t v, int64_t f)
{
    // Both stay far inside 64 bits: v and f come from 32-bit values.
    const int64_t p = v * f;
    // roundShift by 10 rounds the Q10 product; the result is then held to ±32767, so v 40000 with
    // f 1024 gives 32767.
    return int32_t(std::clamp<int64_t>(roundShift(p, 10), -kFaceCoordinateLimit, kFaceCoordinateLimit));
}

// ---- Integer helpers ------------------------------------------------------------------------

int32_t nearestPowerOfTwo(int32_t value)
{
    if (value <= 0)
        return 1;
    // lower is the largest power of two not above the value, and upper is twice that. For 6: 8 - 6
    // is not below 6 - 4, so the tie goes to 4; for 7 the answer is 8. When upper would be 2^31,
    // lower is kept.
    const int64_t lower = int64_t(1) << highestBit(uint32_t(value));
    const int64_t upper = lower * 2;
    if (upper - value < value - lower)
        return upper > INT32_MAX ? int32_t(lower) : int32_t(upper);
    return int32_t(lower);
}

int32_t nearestIndexSorted(const int32_t *array, int32_t count, int32_t target)
{
    if (!array || count < 1)
        return -1;
    int32_t lo = 0;
    int32_t hi = count;
    // hi starts at count, one past the last index, which the mid >= count test covers. On a miss
    // the loop ends with lo = hi + 1, bracketing the target.
    while (lo <= hi) {
        const int32_t mid = (lo + hi) / 2;
        // Index count lies past the array: it counts as above every target.
        if (mid >= count || array[mid] > target) {
            hi = mid - 1;
        } else if (array[mid] < target) {
            lo = mid + 1;
        } else {
            return mid;
        }
    }
    // Trace for {0, 10, 20, 40, 80} and target 30: the search ends with lo 3 and hi 2, so k is 2.
    // The entry below k is not nearer (20 against 10); gap(2) and gap(3) tie at 10, and the tie
    // goes to index 3.
    const int32_t k = std::clamp((lo + hi) / 2, 0, count - 1);
    auto gap = [&](int32_t i) { return std::llabs(int64_t(array[i]) - target); };
    if (k > 0 && gap(k - 1) < gap(k))
        return k - 1;
    if (k >= count - 1)
        return count - 1;
    return gap(k) < gap(k + 1) ? k : k + 1;
}

void rectCentreAngle(const EngineRect &a, const EngineRect &b, int32_t defaultAngle,
                     int32_t *angle, int32_t *distance)
{
    int32_t resultAngle = defaultAngle;
    int32_t resultDistance = 0;
    if (a.width != 0 && b.width != 0) {
        // dx and dy run from b's centre to a's, and are computed in 64 bits so that the difference
        // cannot overflow.
        const int64_t dx = int64_t(a.x + a.width / 2) - (b.x + b.width / 2);
        const int64_t dy = int64_t(a.y + a.height / 2) - (b.y + b.height / 2);
        const uint64_t q = uint64_t(dx * dx + dy * dy);
        // isqrt32 takes 32 bits, so a squared distance above UINT32_MAX is capped before the
        // distance is taken; when q is 0 the angle keeps its default.
        const uint32_t q32 = q > UINT32_MAX ? UINT32_MAX : uint32_t(q);
        resultDistance = int32_t(isqrt32(q32));
        if (q != 0) {
            // Whole degrees whose sine is nearest to |v| / distance.
            auto degreesOf = [&](int64_t v) {
                // ratio is sin² x 65536, at most 65536. Its square root is the sine in 1/256
                // steps, and multiplying by 256 brings it to the table's 1/65536 scale.
                const uint64_t ratio = uint64_t(v * v) * 65536 / q;
                const int32_t sine = int32_t(isqrt32(uint32_t(ratio)) * 256);
                return nearestIndexSorted(kSineTableDegrees, 91, sine);
            };
            // Each quadrant adds an offset to the 0-90 degree angle. For b at a + (-30, -30): dx
            // 30 and dy 30 take the third branch, 45 - 180 = -135.
            if (dx <= 0 && dy <= 0)
                resultAngle = degreesOf(dy);
            else if (dx > 0 && dy <= 0)
                resultAngle = degreesOf(dx) + 90;
            else if (dx >= 0)
                resultAngle = degreesOf(dy) - 180;
            else
                resultAngle = degreesOf(dx) - 90;
        }
    }
    // Either output pointer may be null; that result is simply not stored.
    if (angle)
        *angle = resultAngle;
    if (distance)
        *distance = resultDistance;
}
