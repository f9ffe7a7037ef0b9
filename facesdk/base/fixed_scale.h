// Rounding of fixed-point values: coordinates move between image sizes with factors in 1/1024
// (Q10), curve points and resampling steps are 16.16, sums and products drop the fraction bits
// they carry. Every such rounding in the face libraries goes through these helpers, and each
// says how it rounds halves. The engine mostly rounds halves away from zero (roundShift,
// roundQ10, scaleQ10); the detector's scale products and many stage formulas round halves upward
// (roundShiftHalfUp, productQ10HalfUp, roundQ10HalfUp, roundQ16HalfUp). The two agree on every
// non-negative value.
//
// Divisions: dropping fraction bits; Q10 and Q16; rounded division.
#pragma once

#include <cstdint>
#include <limits>
#include <type_traits>

// ---- Dropping fraction bits -----------------------------------------------------------------
// v / 2^bits for a signed integer v of any width and 1 <= bits < its width, in v's own type,
// with arithmetic shifts.

// Rounded to nearest, halves away from zero: 1.5 -> 2, -1.5 -> -2.
template <class T>
constexpr T roundShift(T v, int bits)
{
    static_assert(std::is_integral_v<T> && std::is_signed_v<T>, "a signed integer");
    return (((v + (v >> std::numeric_limits<T>::digits)) >> (bits - 1)) + 1) >> 1;
}

// Rounded to nearest, halves upward: 1.5 -> 2, -1.5 -> -1. The same as (v + 2^(bits-1)) >> bits.
template <class T>
constexpr T roundShiftHalfUp(T v, int bits)
{
    static_assert(std::is_integral_v<T> && std::is_signed_v<T>, "a signed integer");
    return ((v >> (bits - 1)) + 1) >> 1;
}

// Rounded up (toward plus infinity); no halves to decide.
template <class T>
constexpr T ceilShift(T v, int bits)
{
    static_assert(std::is_integral_v<T> && std::is_signed_v<T>, "a signed integer");
    return (v + ((T(1) << bits) - 1)) >> bits;
}

// ---- Q10 and Q16 ----------------------------------------------------------------------------

// p / 1024 rounded to nearest, halves away from zero (arithmetic shifts, 32 bits).
constexpr int32_t roundQ10(int32_t p) { return roundShift(p, 10); }

// p / 65536 rounded to nearest, halves away from zero.
constexpr int32_t roundQ16(int32_t p) { return roundShift(p, 16); }

// A coordinate v scaled by a factor in 1/1024 units. The product wraps in 32 bits exactly as
// the stored face data expects; callers keep coordinates and factors within image sizes.
constexpr int32_t scaleQ10(int32_t v, int32_t factor)
{
    return roundQ10(int32_t(uint32_t(v) * uint32_t(factor)));
}

// v divided by a factor in 1/1024 units, rounded as roundQ10: v x 1024 / step, the inverse of
// scaleQ10 (step > 0).
constexpr int32_t unscaleQ10(int32_t v, int32_t step) { return roundQ10(v * 1024 / step); }

// a x b / 1024 on a 64-bit product, rounded to nearest with halves upward: (a x b + 512) >> 10.
constexpr int32_t productQ10HalfUp(int64_t a, int64_t b) { return int32_t(roundShiftHalfUp(a * b, 10)); }

// A value in 1/1024 units (a sum of Q10 products, a coordinate in 1/1024 pixel) to whole units,
// rounded as productQ10HalfUp: halves upward. The result must fit 32 bits.
constexpr int32_t roundQ10HalfUp(int64_t v) { return int32_t(roundShiftHalfUp(v, 10)); }

// A value in 1/1024 units to whole units rounded up, towards plus infinity (a ceiling). The
// result must fit 32 bits.
constexpr int32_t roundQ10Up(int64_t v) { return int32_t(ceilShift(v, 10)); }

// A value in 1/65536 units (a product with a sinDeg sine or cosine, a 16.16 coordinate) to whole
// units, halves upward. The result must fit 32 bits.
constexpr int32_t roundQ16HalfUp(int64_t v) { return int32_t(roundShiftHalfUp(v, 16)); }

// A value in 1/65536 units to whole units, rounded to nearest with halves downward, towards
// minus infinity: (v + 32767) >> 16, so 2.5 becomes 2 and -2.5 becomes -3 (the detector's
// chroma). The result must fit 32 bits.
constexpr int32_t roundQ16HalfDown(int64_t v) { return int32_t((v + 0x7fff) >> 16); }

// ---- Rounded division -----------------------------------------------------------------------
// a / b for b > 0 by any divisor, rounded to nearest.

// Halves away from zero: 5 / 2 -> 3, -5 / 2 -> -3.
constexpr int64_t roundedDivide(int64_t a, int64_t b)
{
    return a >= 0 ? (a + b / 2) / b : -((-a + b / 2) / b);
}

// Halves upward: 5 / 2 -> 3, -5 / 2 -> -2.
constexpr int64_t roundedDivideHalfUp64(int64_t numerator, int64_t denominator)
{
    const int64_t twice = 2 * numerator + denominator;
    const int64_t twiceDenominator = 2 * denominator;
    return twice >= 0 ? twice / twiceDenominator : -((-twice + twiceDenominator - 1) / twiceDenominator);
}
constexpr int32_t roundedDivideHalfUp(int32_t numerator, int32_t denominator)
{
    return int32_t(roundedDivideHalfUp64(numerator, denominator));
}

// The mean of n values summing to a (n > 0), halves upward when a >= 0: (a + n / 2) / n. For
// a >= 0 it equals roundedDivide; a negative sum truncates towards zero.
constexpr int64_t divideHalfUp(int64_t a, int64_t n) { return (a + n / 2) / n; }
