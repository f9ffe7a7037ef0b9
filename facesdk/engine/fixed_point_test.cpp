/*
 * Checks nearestPowerOfTwo and highestBit at edge values, and nearestIndexSorted on a five-entry
 * table, including ties, targets past both ends and short counts. rectCentreAngle is checked on
 * axis and diagonal directions, on 2000 random directions against atan2 within 5 degrees, and on
 * the cases that keep the default angle.
 */
#include "facesdk/engine/fixed_point.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

TEST(FixedPoint, PowersOfTwoAndHighestBit)
{
    // 12 lies 4 from both 8 and 16, and the tie goes to 8. 0x7fffffff would round to 2^31, which
    // does not fit, so it answers 2^30.
    const int32_t nearest[][2] = {{-5, 1}, {0, 1}, {1, 1}, {2, 2}, {3, 2}, {5, 4}, {6, 4},
                                  {7, 8}, {12, 8}, {13, 16}, {1 << 30, 1 << 30},
                                  {0x7fffffff, 1 << 30}};
    for (const auto &c : nearest)
        EXPECT_EQ(nearestPowerOfTwo(c[0]), c[1]) << c[0];
    EXPECT_EQ(highestBit(0), -1);
    EXPECT_EQ(highestBit(1), 0);
    EXPECT_EQ(highestBit(0x80), 7);
    EXPECT_EQ(highestBit(0xffffffffu), 31);
}

TEST(FixedPoint, NearestIndexSorted)
{
    const int32_t table[] = {0, 10, 20, 40, 80};
    struct Case {
        int32_t target;
        int32_t index;
    };
    // Ties go to the higher index: 5 gives 1, 30 gives 3 and 60 gives 4. Targets of 500 and -9
    // answer the last and first index.
    const Case cases[] = {{0, 0},  {4, 0},  {5, 1},  {6, 1},  {10, 1}, {29, 2}, {30, 3},
                          {31, 3}, {60, 4}, {59, 3}, {80, 4}, {500, 4}, {-9, 0}};
    for (const Case &c : cases)
        EXPECT_EQ(nearestIndexSorted(table, 5, c.target), c.index) << c.target;
    EXPECT_EQ(nearestIndexSorted(table, -1, 3), -1);
    // With a count of 1 the only entry, index 0, answers any target.
    EXPECT_EQ(nearestIndexSorted(table, 1, 3), 0);
}

TEST(FixedPoint, RectCentreAngleFollowsTheVectorBetweenCentres)
{
    const EngineRect a{100, 100, 20, 20};  // centre (110, 110)
    struct Case {
        int32_t dx, dy, angle;
    };
    // Rows grow downwards, so b below a, at (0, 50), is 90 degrees.
    const Case cases[] = {{50, 0, 0},   {0, 50, 90},  {-50, 0, 180}, {0, -50, -90},
                          {30, 30, 45}, {-30, 30, 135}, {-30, -30, -135}, {30, -30, -45}};
    for (const Case &c : cases) {
        const EngineRect b{a.x + c.dx, a.y + c.dy, 20, 20};
        int32_t angle = 0;
        int32_t distance = 0;
        rectCentreAngle(a, b, 7, &angle, &distance);
        EXPECT_EQ(angle, c.angle) << c.dx << "," << c.dy;
        // The distance is rounded down: (30, 30) gives 42, not 42.43.
        EXPECT_EQ(distance, int32_t(std::floor(std::hypot(c.dx, c.dy))));
    }
    // Any direction lands near the true one: the sine is resolved to 1/256, which near the
    // table's flat top (within about 5 degrees of an axis) costs up to 5 degrees.
    std::mt19937 random(3);
    for (int i = 0; i < 2000; ++i) {
        const int dx = int(random() % 801) - 400;
        const int dy = int(random() % 801) - 400;
        // Vectors shorter than 20 pixels are skipped.
        if (dx * dx + dy * dy < 400)
            continue;
        int32_t angle = 0;
        rectCentreAngle(a, EngineRect{a.x + dx, a.y + dy, 20, 20}, 0, &angle, nullptr);
        double expected = std::atan2(dy, dx) * 180.0 / M_PI;
        double difference = std::fabs(angle - expected);
        // Differences across the ±180 seam are folded back, so 179 against -179 counts as 2.
        difference = std::min(difference, 360.0 - difference);
        ASSERT_LE(difference, 5.0) << dx << "," << dy << " gave " << angle;
    }
    // No width, or centres that coincide: the default angle stays.
    int32_t angle = 0;
    int32_t distance = -1;
    // b has width 0, so the default 33 stays and the distance is 0.
    rectCentreAngle(a, EngineRect{0, 0, 0, 5}, 33, &angle, &distance);
    EXPECT_EQ(angle, 33);
    EXPECT_EQ(distance, 0);
    // This box's centre is (110, 110), the same as a's, so q is 0: the angle keeps -12 and the
    // distance is 0.
    rectCentreAngle(a, EngineRect{104, 104, 12, 12}, -12, &angle, &distance);
    EXPECT_EQ(angle, -12);
    EXPECT_EQ(distance, 0);
}
