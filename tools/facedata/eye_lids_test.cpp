// Lids drawn down over a face's eyes: the lid points move to the lid line (or part of the way),
// the eye's dark iris is covered by lid skin where the lid now lies, the lashes darken the new
// lid edge, and nothing else of the face or its points changes.
#include "tools/facedata/eye_lids.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using facedata::PointF;
using facedata::Shape;

namespace {

constexpr int kWidth = 240, kHeight = 160;
constexpr uint8_t kSkin = 180, kIris = 30;

// A pale face with two open eyes: each eye 40 pixels from corner to corner and 16 high, a dark
// iris of radius 7 at its middle. The 68 points hold the eyes (36 .. 47); the others lie on a
// line under the eyes, far from them.
struct EyesPicture {
    facedata::RgbImage image{kWidth, kHeight, kSkin};
    Shape points = Shape(facedata::kPointCount, PointF{120, 150});

    EyesPicture()
    {
        // the picture's left eye from its outer corner over the upper lid; the right mirrors it
        const float eye[6][2] = {{40, 70}, {53, 62}, {67, 62}, {80, 70}, {67, 78}, {53, 78}};
        const int right[6] = {45, 44, 43, 42, 47, 46};
        for (int i = 0; i < 6; ++i) {
            points[size_t(36 + i)] = {eye[i][0], eye[i][1]};
            points[size_t(right[i])] = {kWidth - eye[i][0], eye[i][1]};
        }
        for (int i = 0; i < 17; ++i)
            points[size_t(i)] = {float(20 + 12 * i), 150};
        for (const float cx : {60.0f, kWidth - 60.0f})
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x)
                    if (std::hypot(x + 0.5 - cx, y + 0.5 - 70) < 7)
                        for (int c = 0; c < 3; ++c)
                            image.rgb[(size_t(y) * kWidth + x) * 3 + c] = kIris;
    }
    uint8_t grey(int x, int y) const { return image.rgb[(size_t(y) * kWidth + x) * 3 + 1]; }
};

// The darkest pixel of the column through (x, 70) between rows y0 and y1.
uint8_t darkestIn(const EyesPicture &p, int x, int y0, int y1)
{
    uint8_t darkest = 255;
    for (int y = y0; y <= y1; ++y)
        darkest = std::min(darkest, p.grey(x, y));
    return darkest;
}

TEST(EyeLids, LidsCloseTheirShareOfTheWayAndCoverTheEye)
{
    const struct Case {
        double closure, lashes;
        bool irisShows;      // some of the iris still shows between the lids
    } cases[] = {{1.0, 0.0, false}, {1.0, 0.6, false}, {0.5, 0.0, true}, {0.5, 0.6, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "closure " << c.closure << ", lashes " << c.lashes);
        EyesPicture open, drawn;
        facedata::drawLids(&drawn.image, &drawn.points, c.closure, c.lashes);
        // lid points: upper (37, 38, 43, 44) with the lower point across from each (41, 40, 47, 46)
        const int pairs[4][2] = {{37, 41}, {38, 40}, {43, 47}, {44, 46}};
        for (const auto &pair : pairs) {
            const PointF u = open.points[size_t(pair[0])], l = open.points[size_t(pair[1])];
            const double lineY = l.y + facedata::kLidLineShare * (u.y - l.y);
            EXPECT_NEAR(drawn.points[size_t(pair[0])].y, u.y + c.closure * (lineY - u.y), 1e-4) << pair[0];
            EXPECT_NEAR(drawn.points[size_t(pair[1])].y, l.y + c.closure * (lineY - l.y), 1e-4) << pair[1];
            EXPECT_FLOAT_EQ(drawn.points[size_t(pair[0])].x, u.x);
        }
        for (int i : {0, 16, 30, 36, 39, 42, 45, 48, 67}) {   // corners and points away from the eyes stay
            EXPECT_FLOAT_EQ(drawn.points[size_t(i)].x, open.points[size_t(i)].x) << i;
            EXPECT_FLOAT_EQ(drawn.points[size_t(i)].y, open.points[size_t(i)].y) << i;
        }
        for (const int cx : {60, kWidth - 60}) {
            // the upper lid's skin lies over the eye down to the new lid edge (its lashes darken
            // a few pixels about it)
            const int edge = int(std::floor(drawn.points[37].y));
            EXPECT_GE(darkestIn(drawn, cx, 60, edge - 5), kSkin - 10) << cx;
            EXPECT_EQ(darkestIn(drawn, cx, 62, 78) <= kIris + 10, c.irisShows) << cx;
            // lashes darken the new lid edge at the eye's middle
            EXPECT_EQ(darkestIn(drawn, cx, edge - 1, edge + 1) < kSkin - 40, c.lashes > 0 || c.irisShows) << cx;
        }
        // the face away from the eyes is as it was
        for (int y : {5, 40, 100, 155})
            for (int x = 0; x < kWidth; x += 7)
                EXPECT_EQ(drawn.grey(x, y), open.grey(x, y)) << x << ", " << y;
    }
}

TEST(EyeLids, AFaceWithoutItsPointsOrClosureIsLeftAsItIs)
{
    EyesPicture open;
    for (double closure : {0.0, 1.0}) {
        EyesPicture drawn;
        if (closure > 0)
            drawn.points.resize(10);   // not the 68 points
        const Shape points = drawn.points;
        facedata::drawLids(&drawn.image, &drawn.points, closure, 1.0);
        EXPECT_EQ(drawn.image.rgb, open.image.rgb) << closure;
        EXPECT_EQ(drawn.points.size(), points.size());
    }
}

}  // namespace
