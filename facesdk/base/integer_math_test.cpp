/*
 * Checks isqrt32 and isqrt64 against the floor square root, and kSquareRootTable against
 * floor(16·sqrt(i)). Each function is checked at fixed edge values, then at every point where the
 * 32-bit root steps up, then at seeded random inputs.
 */
#include "facesdk/base/integer_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

TEST(IntegerMath, Isqrt32IsTheFloorRootOfEveryValue)
{
    // The 1e-9 keeps a value such as 16·sqrt(4) = 32 from flooring to 31 when the double result
    // lands just under it.
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(kSquareRootTable[i], int(std::floor(16 * std::sqrt(double(i)) + 1e-9))) << i;
    struct Case {
        uint32_t value;
        uint32_t root;
    };
    const Case cases[] = {{0, 0},          {1, 1},           {255, 15},       {256, 16},
                          {1023, 31},      {1024, 32},       {65535, 255},    {65536, 256},
                          {16777215, 4095}, {16777216, 4096}, {0xfffe0000u, 65534},
                          {0xfffe0001u, 65535}, {0xffffffffu, 65535}};
    for (const Case &c : cases)
        EXPECT_EQ(isqrt32(c.value), c.root) << c.value;
    // Every boundary where the root steps, then a spread of values in between.
    for (uint64_t k = 1; k < 65536; ++k) {
        // k runs up to 65535, and 65535² = 4294836225 still fits in 32 bits, so the cast keeps the
        // exact square.
        const uint32_t square = uint32_t(k * k);
        ASSERT_EQ(isqrt32(square), k) << square;
        // For k = 1 this checks that isqrt32(0) is 0.
        ASSERT_EQ(isqrt32(square - 1), k - 1) << square - 1;
    }
    std::mt19937 random(7);
    for (int i = 0; i < 200000; ++i) {
        const uint32_t v = random();
        // A 32-bit value converts to double exactly, so flooring its sqrt gives the reference
        // root.
        const uint32_t expected = uint32_t(std::floor(std::sqrt(double(v))));
        ASSERT_EQ(isqrt32(v), expected) << v;
    }
}

TEST(IntegerMath, Isqrt64IsTheFloorRootOfWideValues)
{
    const uint64_t cases[][2] = {{0, 0}, {15, 3}, {16, 4}, {UINT64_MAX, 0xffffffffu},
                                 {uint64_t(0xffffffffu) * 0xffffffffu, 0xffffffffu},
                                 {uint64_t(0xffffffffu) * 0xffffffffu - 1, 0xfffffffeu}};
    for (const auto &c : cases)
        EXPECT_EQ(isqrt64(c[0]), c[1]) << c[0];
    std::mt19937 random(1);
    for (int i = 0; i < 100000; ++i) {
        // Two 32-bit draws are joined into one 64-bit value so that the high bits are exercised.
        const uint64_t big = (uint64_t(random()) << 32) | random();
        const uint64_t r64 = isqrt64(big);
        // A double cannot hold every 64-bit value, so the result is checked by the bracket r² ≤
        // big < (r+1)² instead of against std::sqrt.
        ASSERT_TRUE(r64 * r64 <= big && (r64 + 1) * (r64 + 1) > big) << big;
    }
}
