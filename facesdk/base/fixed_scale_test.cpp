// The rounding helpers against the exact quotient: nearest, with halves going up (towards plus
// infinity) for the half-up helpers and away from zero for the engine's; up for the ceiling.
#include "facesdk/base/fixed_scale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

// v / 2^bits to nearest, halves towards plus infinity, from long double arithmetic.
int64_t exactHalfUp(int64_t v, int bits) { return int64_t(std::floor(std::ldexp((long double)v, -bits) + 0.5L)); }

} // namespace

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
        ASSERT_EQ(shiftHalfUp(v, bits), exactHalfUp(v, bits)) << v << " >> " << bits;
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
