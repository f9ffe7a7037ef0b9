// Trigonometry of the face libraries in whole degrees: the sine table and the sine of any whole
// angle, and the 5-degree turning tables with the indexes that pick their entries.
//
// Divisions: whole degrees; 5-degree steps.
#pragma once

#include <cstdint>

// ---- Whole degrees --------------------------------------------------------------------------

// round(65536 x sin(i degrees)) for i = 0..90: the one sine table of the face libraries.
extern const int32_t kSineTableDegrees[91];

// 65536 x sin(degrees), rounded, for every int (kSineTableDegrees folded into the turn).
int32_t sinDeg(int32_t degrees);

// The whole degrees 0..90 whose kSineTableDegrees entry lies nearest to sine (16.16), the larger
// on a tie; 0 below the table, 90 above it. The arcsine of the angle-from-a-vector helpers.
int32_t degreesOfSine(int32_t sine);

// ---- 5-degree steps -------------------------------------------------------------------------

// 16.16 sine and cosine of 5k degrees for k = 0..72 (non-negative values rounded, negative
// ones truncated toward zero); entries 73..75 are 0.
extern const int32_t sineTable5Fixed[76];
extern const int32_t cosineTable5Fixed[76];

// Sine and cosine of 5k degrees in whole percent, rounded, for k = 0..72; entries 73..75 are 0.
extern const int32_t sineTable5[76];
extern const int32_t cosineTable5[76];

// The angle brought into 0..359 degrees. Defined for every int, so the table indexes below stay
// inside the tables whatever angle a caller hands in.
constexpr int32_t degreesInTurn(int32_t angle)
{
    return angle % 360 < 0 ? angle % 360 + 360 : angle % 360;
}

// The angle brought into -179..180 degrees, for every int: the form rolls are kept in.
constexpr int32_t signedDegrees(int32_t angle)
{
    return degreesInTurn(angle) > 180 ? degreesInTurn(angle) - 360 : degreesInTurn(angle);
}

// Index into the 5-degree tables of the multiple of 5 degrees nearest to -angle:
// ((362 - angle) mod 360) / 5, remainder and quotient truncated toward zero; 0..71.
constexpr int32_t turnIndex5(int32_t angle)
{
    return ((362 - degreesInTurn(angle)) % 360) / 5;
}

// Index of the multiple of 5 degrees nearest to the angle itself: ((angle + 362) mod 360) / 5;
// 0..71.
constexpr int32_t angleIndex5(int32_t angle)
{
    return (degreesInTurn(angle) + 2) % 360 / 5;
}
