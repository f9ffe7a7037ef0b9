// The rounding helpers against the exact quotient: nearest, with halves going up (towards plus
// infinity) for the half-up helpers and away from zero for the engine's; up for the ceiling.
#include "facesdk/base/fixed_scale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// Exact references on 128-bit integers: n / 2^bits floored, rounded each way, and ceiled.
__int128 floorDiv(__int128 n, int bits)
{
    const __int128 d = __int128(1) << bits;
    return n >= 0 ? n / d : -((-n + d - 1) / d);
}
__int128 halfUp(__int128 n, int bits) { return floorDiv(2 * n + (__int128(1) << bits), bits + 1); }
__int128 halfAway(__int128 n, int bits) { return n >= 0 ? halfUp(n, bits) : -halfUp(-n, bits); }
__int128 ceiling(__int128 n, int bits) { return -floorDiv(-n, bits); }

// v / 2^bits to nearest, halves towards plus infinity, from long double arithmetic.
int64_t exactHalfUp(int64_t v, int bits) { return int64_t(std::floor(std::ldexp((long double)v, -bits) + 0.5L)); }

template <class T>
void checkAgainstReferences(const std::vector<T> &values, const std::vector<int> &widths)
{
    for (const int bits : widths)
        for (const T v : values) {
            // The message is built only for a value that fails: hundreds of thousands pass.
            ASSERT_EQ(roundShift(v, bits), T(halfAway(v, bits))) << int64_t(v) << " >> " << bits;
            ASSERT_EQ(roundShiftHalfUp(v, bits), T(halfUp(v, bits))) << int64_t(v) << " >> " << bits;
            ASSERT_EQ(ceilShift(v, bits), T(ceiling(v, bits))) << int64_t(v) << " >> " << bits;
        }
}

}  // namespace

TEST(FixedScale, HalvesRoundAsNamed)
{
    // 1.5, -1.5, 2.5, -2.5, 0.5 and -0.5 at 10 fraction bits.
    struct Case {
        int32_t v, away, up, ceil;
    };
    const Case cases[] = {{1536, 2, 2, 2},  {-1536, -2, -1, -1}, {2560, 3, 3, 3}, {-2560, -3, -2, -2},
                          {512, 1, 1, 1},   {-512, -1, 0, 0},    {511, 0, 0, 1},  {-511, 0, 0, 0},
                          {1024, 1, 1, 1},  {-1024, -1, -1, -1}, {1, 0, 0, 1},    {0, 0, 0, 0}};
    for (const Case &c : cases) {
        EXPECT_EQ(roundShift(c.v, 10), c.away) << c.v;
        EXPECT_EQ(roundShiftHalfUp(c.v, 10), c.up) << c.v;
        EXPECT_EQ(ceilShift(c.v, 10), c.ceil) << c.v;
    }
    EXPECT_EQ(roundQ10(-1536), -2);
    EXPECT_EQ(roundQ16(98304), 2);
    EXPECT_EQ(productQ10HalfUp(3, 512), 2);
    EXPECT_EQ(productQ10HalfUp(-3, 512), -1);
}

TEST(FixedScale, EveryWidthAgreesWithExactDivision)
{
    // Every value around zero and around each half, then random ones up to the types' limits.
    std::vector<int32_t> narrow;
    for (int32_t v = -5000; v <= 5000; ++v)
        narrow.push_back(v);
    std::vector<int64_t> wide(narrow.begin(), narrow.end());
    std::mt19937_64 random(11);
    for (int i = 0; i < 20000; ++i) {
        narrow.push_back(int32_t(random() >> 34) - (int32_t(1) << 29));
        wide.push_back(int64_t(random() >> 3) - (int64_t(1) << 60));
    }
    for (const int bits : {1, 2, 7, 10, 16, 20}) {
        const int32_t half = int32_t(1) << (bits - 1);
        for (const int32_t k : {-3, -1, 0, 1, 2})
            for (int32_t d = -1; d <= 1; ++d)
                narrow.push_back(k * 2 * half + half + d);
    }
    checkAgainstReferences(narrow, {1, 2, 3, 6, 7, 8, 10, 12, 16, 20});
    checkAgainstReferences(wide, {1, 4, 10, 15, 16, 20, 32, 40});
}

TEST(FixedScale, RoundedDivisionByAnyDivisor)
{
    auto floorDivide = [](__int128 n, __int128 d) { return n >= 0 ? n / d : -((-n + d - 1) / d); };
    std::mt19937_64 random(5);
    for (int i = 0; i < 200000; ++i) {
        const int32_t b = int32_t(random() % (i % 2 ? 9 : 100000)) + 1;
        const int32_t a = int32_t(random() % 2000001) - 1000000;
        const int64_t wide = int64_t(random() >> 2) - (int64_t(1) << 61);
        auto halfAway = [&](__int128 n) {
            return n >= 0 ? floorDivide(2 * n + b, 2 * b) : -floorDivide(-2 * n + b, 2 * b);
        };
        ASSERT_EQ(roundedDivide(a, b), int64_t(halfAway(a))) << a << " / " << b;
        ASSERT_EQ(roundedDivide(wide, b), int64_t(halfAway(wide))) << wide << " / " << b;
        ASSERT_EQ(roundedDivideHalfUp(a, b), int32_t(floorDivide(2 * __int128(a) + b, 2 * b))) << a << " / " << b;
    }
    EXPECT_EQ(roundedDivide(5, 2), 3);
    EXPECT_EQ(roundedDivide(-5, 2), -3);
    EXPECT_EQ(roundedDivideHalfUp(5, 2), 3);
    EXPECT_EQ(roundedDivideHalfUp(-5, 2), -2);
}

TEST(FixedScale, HalfUpHelpersRoundToNearestAndHalvesUpward)
{
    struct Case {
        int64_t value;
        int32_t q10;
    };
    // exact halves both sides of zero, and the values next to them
    const Case cases[] = {{0, 0},        {511, 0},      {512, 1},      {513, 1},     {1535, 1}, {1536, 2},
                          {-511, 0},     {-512, 0},     {-513, -1},    {-1536, -1},  {-1537, -2},
                          {2560, 3},     {-2560, -2}};
    for (const Case &c : cases) {
        EXPECT_EQ(roundQ10HalfUp(c.value), c.q10) << c.value;
        EXPECT_EQ(roundQ16HalfUp(c.value * 64), c.q10) << c.value; // the same quotient in 1/65536
        // halves go the other way; everything else rounds alike
        const bool half = (c.value * 64) % 65536 == 32768 || (c.value * 64) % 65536 == -32768;
        EXPECT_EQ(roundQ16HalfDown(c.value * 64), half ? c.q10 - 1 : c.q10) << c.value;
    }
    for (int64_t a = 0; a < 200; ++a)
        for (int64_t n = 1; n < 9; ++n)
            ASSERT_EQ(divideHalfUp(a, n), int64_t(std::floor(double(a) / double(n) + 0.5))) << a << " / " << n;
    EXPECT_EQ(roundQ10Up(0), 0);
    EXPECT_EQ(roundQ10Up(1), 1);
    EXPECT_EQ(roundQ10Up(1024), 1);
    EXPECT_EQ(roundQ10Up(1025), 2);
    EXPECT_EQ(roundQ10Up(-1023), 0);
    EXPECT_EQ(roundQ10Up(-1024), -1);
    std::mt19937_64 random(11);
    for (int i = 0; i < 100000; ++i) {
        const int64_t v = int64_t(random() >> 20) - (int64_t(1) << 43);
        const int bits = 1 + int(random() % 20);
        ASSERT_EQ(roundShiftHalfUp<int64_t>(v, bits), exactHalfUp(v, bits)) << v << " >> " << bits;
        const int64_t small = v >> 20;
        ASSERT_EQ(roundQ10Up(small), int64_t(std::ceil(std::ldexp((long double)small, -10)))) << small;
    }
}

TEST(FixedScale, ProductsRoundAsTheirHelpersSay)
{
    // a product and the rounding of the same value agree; halves of negative products go up,
    // where the engine's rounding takes them away from zero
    for (int64_t a = -300; a <= 300; a += 7)
        for (int64_t b : {1, 49, 205, 341, 512, 614, 717, 1126, 74898}) {
            ASSERT_EQ(productQ10HalfUp(a, b), roundQ10HalfUp(a * b)) << a << " x " << b;
            ASSERT_EQ(productQ10HalfUp(a, b), exactHalfUp(a * b, 10)) << a << " x " << b;
            if (a * b >= 0) {
                ASSERT_EQ(roundQ10(int32_t(a * b)), productQ10HalfUp(a, b)) << a << " x " << b;
            }
        }
    EXPECT_EQ(roundQ10(-512), -1);
    EXPECT_EQ(roundQ10HalfUp(-512), 0);
    // half of a rounded product, rounded down, is the product over 2048 with a quarter added
    for (int64_t a = -500; a <= 500; ++a)
        ASSERT_EQ(productQ10HalfUp(a, 717) >> 1, int32_t((a * 717 + 512) >> 11)) << a;
}
