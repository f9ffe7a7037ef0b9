/*
 * Checks the whole-degree sine table and sinDeg, the nearest-entry arcsine degreesOfSine,
 * signedDegrees, and the 5-degree tables with their two index helpers. Expected values come from
 * libm sin/cos scaled to 16.16 or percent. They also come from brute-force searches and from
 * hand-worked angles. Extreme ints are used to show that every helper first folds its angle into
 * one turn.
 */
#include "facesdk/base/trigonometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstdint>

TEST(Trigonometry, SineOfWholeDegrees)
{
    for (int i = 0; i <= 90; ++i)
        EXPECT_EQ(kSineTableDegrees[i], std::lround(65536 * std::sin(i * M_PI / 180))) << i;
    // These three angles land on table ends after folding: -90 gives -sin 90, 450 gives 90, and
    // 360 gives 0.
    EXPECT_EQ(sinDeg(-90), -65536);
    EXPECT_EQ(sinDeg(450), 65536);
    EXPECT_EQ(sinDeg(360), 0);
    for (int a = -1000; a <= 1000; ++a)
        ASSERT_EQ(sinDeg(a), std::lround(65536 * std::sin(a * M_PI / 180))) << a;
    // Angles far outside a turn fold into it.
    for (const int32_t a : {INT32_MIN, INT32_MIN + 1, -100000000, 100000000, INT32_MAX}) {
        // In C++ % keeps the sign of the dividend, so a negative remainder is moved up by 360. For
        // example, INT32_MIN % 360 = -128 becomes 232.
        const int32_t inTurn = a % 360 < 0 ? a % 360 + 360 : a % 360;
        EXPECT_EQ(sinDeg(a), sinDeg(inTurn)) << a;
    }
}

TEST(Trigonometry, DegreesOfASineAreTheNearestTableEntry)
{
    // Neighbouring entries 29 and 30 give sines just off an entry and near their midpoint.
    const int32_t s29 = kSineTableDegrees[29], s30 = kSineTableDegrees[30];
    const struct {
        int32_t sine, degrees;
    } cases[] = {
        {0, 0}, {s30, 30}, {s29 + 1, 29}, {s30 - 1, 30},
        {(s29 + s30) / 2 + 1, 30}, // nearer the larger
        {-7, 0}, {65536, 90}, {99999, 90}, {INT32_MIN, 0}, {INT32_MAX, 90},
    };
    for (const auto &c : cases)
        EXPECT_EQ(degreesOfSine(c.sine), c.degrees) << c.sine;
    // a tie goes up: the smaller angle only when strictly nearer
    for (int d = 0; d < 90; ++d) {
        // Only an even sum has an exact integer midpoint, which is the only place a tie can occur.
        if ((kSineTableDegrees[d] + kSineTableDegrees[d + 1]) % 2 == 0) {
            EXPECT_EQ(degreesOfSine((kSineTableDegrees[d] + kSineTableDegrees[d + 1]) / 2), d + 1) << d;
        }
    }
    // The reference search uses <=, so on a tie the later, larger degree wins, as degreesOfSine
    // must.
    for (int32_t sine = 0; sine <= 65536; sine += 7) {
        int best = 0;
        for (int d = 1; d <= 90; ++d)
            if (std::llabs(int64_t(kSineTableDegrees[d]) - sine) <= std::llabs(int64_t(kSineTableDegrees[best]) - sine))
                best = d;
        ASSERT_EQ(degreesOfSine(sine), best) << sine;
    }
}

TEST(Trigonometry, SignedDegreesAreTheRollForm)
{
    const struct {
        int32_t angle, signedAngle;
    } cases[] = {
        {0, 0}, {180, 180}, {-180, 180}, {181, -179}, {-179, -179}, {359, -1}, {360, 0},
        {540, 180}, {700, -20}, {-700, 20}, {INT32_MAX, 127}, {INT32_MIN, -128},
    };
    for (const auto &c : cases)
        EXPECT_EQ(signedDegrees(c.angle), c.signedAngle) << c.angle;
}

TEST(Trigonometry, FiveDegreeTables)
{
    // These are entries 0..18, the sines of 0 to 90 degrees in percent.
    const int32_t percentStart[] = {0, 9, 17, 26, 34, 42, 50, 57, 64, 71, 77, 82, 87, 91, 94, 97, 98, 100, 100};
    for (int k = 0; k < 19; ++k)
        EXPECT_EQ(sineTable5[k], percentStart[k]) << k;
    for (int k = 0; k <= 72; ++k) {
        const double s = 65536 * std::sin(5 * k * M_PI / 180);
        const double c = 65536 * std::cos(5 * k * M_PI / 180);
        // Non-negative values round, negative ones truncate toward zero.
        auto fixed = [](double v) { return int32_t(v >= -1e-6 ? std::floor(v + 0.5) : std::trunc(v)); };
        EXPECT_EQ(sineTable5Fixed[k], fixed(s)) << k;
        EXPECT_EQ(cosineTable5Fixed[k], fixed(c)) << k;
        EXPECT_EQ(sineTable5[k], std::lround(100 * std::sin(5 * k * M_PI / 180))) << k;
        EXPECT_EQ(cosineTable5[k], std::lround(100 * std::cos(5 * k * M_PI / 180))) << k;
    }
    // OR-ing the four entries gives 0 only if each of them is 0.
    for (int k = 73; k < 76; ++k)
        EXPECT_EQ(sineTable5[k] | cosineTable5[k] | sineTable5Fixed[k] | cosineTable5Fixed[k], 0);
    // The index picks the multiple of 5 degrees nearest to -angle.
    EXPECT_EQ(turnIndex5(0), 0);
    EXPECT_EQ(turnIndex5(2), 0);
    // 3 folds to (362 - 3) % 360 = 359, and 359 / 5 = 71, the slot of 355 = -5 degrees. For -3,
    // (362 - 357) / 5 = 1.
    EXPECT_EQ(turnIndex5(3), 71);
    EXPECT_EQ(turnIndex5(-2), 0);
    EXPECT_EQ(turnIndex5(-3), 1);
    // -90 is 270 in the turn, and (362 - 270) / 5 = 18, the slot for 90 degrees.
    EXPECT_EQ(turnIndex5(-90), 18);
    EXPECT_EQ(turnIndex5(180), 36);
    // (90 + 2) / 5 = 18. -3 folds to 357, and (357 + 2) / 5 = 71.
    EXPECT_EQ(angleIndex5(90), 18);
    EXPECT_EQ(angleIndex5(-3), 71);
    EXPECT_EQ(angleIndex5(-180), 36);
}

// Angles outside a turn index as their place in it: both indexes stay inside the tables.
TEST(Trigonometry, TurnIndexesOfAnyAngleStayInTheTables)
{
    // Angles just past ±180, ±360 and ±540, together with the int extremes, where folding must not
    // overflow.
    const int32_t angles[] = {INT32_MIN, INT32_MIN + 1, -100000000, -4096, -541, -362, -361,
                              -181,      181,           362,        363,   541,  4096,
                              100000000, INT32_MAX};
    for (const int32_t angle : angles) {
        // This is the same fold as degreesInTurn, written out as an independent reference.
        const int32_t inTurn = angle % 360 < 0 ? angle % 360 + 360 : angle % 360;
        EXPECT_EQ(turnIndex5(angle), turnIndex5(inTurn)) << angle;
        EXPECT_EQ(angleIndex5(angle), angleIndex5(inTurn)) << angle;
        // 71 is the highest index, since the largest folded value, 359, divides down to 71.
        for (const int32_t index : {turnIndex5(angle), angleIndex5(angle)}) {
            EXPECT_GE(index, 0) << angle;
            EXPECT_LE(index, 71) << angle;
        }
    }
}
