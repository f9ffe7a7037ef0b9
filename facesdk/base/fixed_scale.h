// Rounding of fixed-point products: coordinates move between image sizes with factors in
// 1/1024 (Q10), curve points and resampling steps are 16.16. Every such rounding in the face
// libraries goes through these helpers. The engine rounds halves away from zero (roundQ10,
// scaleQ10); the detector's scale products and turns round halves upward (productQ10HalfUp,
// roundQ10HalfUp, roundQ16HalfUp, shiftHalfUp). The two agree on every non-negative value.
#pragma once

#include <cstdint>

// p / 1024 rounded to nearest, halves away from zero (arithmetic shifts, 32 bits).
constexpr int32_t roundQ10(int32_t p) { return (((p + (p >> 31)) >> 9) + 1) >> 1; }

// p / 65536 rounded to nearest, halves away from zero.
constexpr int32_t roundQ16(int32_t p) { return (((p + (p >> 31)) >> 15) + 1) >> 1; }

// A coordinate v scaled by a factor in 1/1024 units. The product wraps in 32 bits exactly as
// the stored face data expects; callers keep coordinates and factors within image sizes.
constexpr int32_t scaleQ10(int32_t v, int32_t factor)
{
    return roundQ10(int32_t(uint32_t(v) * uint32_t(factor)));
}

// v divided by a factor in 1/1024 units, rounded as roundQ10: v x 1024 / step, the inverse of
// scaleQ10 (step > 0).
constexpr int32_t unscaleQ10(int32_t v, int32_t step) { return roundQ10(v * 1024 / step); }

// a / n rounded to nearest with halves upward, for a >= 0 and n > 0: (a + n / 2) / n (a mean).
constexpr int64_t divideHalfUp(int64_t a, int64_t n) { return (a + n / 2) / n; }

// a x b / 1024 on a 64-bit product, rounded to nearest with halves upward: (a x b + 512) >> 10.
constexpr int32_t productQ10HalfUp(int64_t a, int64_t b) { return int32_t((a * b + 512) >> 10); }

// v / 2^bits (bits 1..62) rounded to nearest with halves upward, towards plus infinity:
// (v + 2^(bits - 1)) >> bits on 64 bits, so -2.5 becomes -2 and 2.5 becomes 3.
constexpr int64_t shiftHalfUp(int64_t v, int bits) { return (v + (int64_t(1) << (bits - 1))) >> bits; }

// A value in 1/1024 units (a sum of Q10 products, a coordinate in 1/1024 pixel) to whole units,
// rounded as productQ10HalfUp: halves upward. The result must fit 32 bits.
constexpr int32_t roundQ10HalfUp(int64_t v) { return int32_t(shiftHalfUp(v, 10)); }

// A value in 1/1024 units to whole units rounded up, towards plus infinity (a ceiling):
// (v + 1023) >> 10. The result must fit 32 bits.
constexpr int32_t roundQ10Up(int64_t v) { return int32_t((v + 1023) >> 10); }

// A value in 1/65536 units (a product with a sinDeg sine or cosine, a 16.16 coordinate) to whole
// units, halves upward. The result must fit 32 bits.
constexpr int32_t roundQ16HalfUp(int64_t v) { return int32_t(shiftHalfUp(v, 16)); }

// A value in 1/65536 units to whole units, rounded to nearest with halves downward, towards
// minus infinity: (v + 32767) >> 16, so 2.5 becomes 2 and -2.5 becomes -3 (the detector's
// chroma). The result must fit 32 bits.
constexpr int32_t roundQ16HalfDown(int64_t v) { return int32_t((v + 0x7fff) >> 16); }
