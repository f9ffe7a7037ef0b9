/*
 * Checks placeInPolygon and distanceToSegment on worked points near vertices, edges and horizontal
 * edges, where even-odd counting has its edge cases. It then checks the sub-pixel forms against
 * the exact integer ones on random polygons. Each case names itself through SCOPED_TRACE, so a
 * failing expectation shows which point it was.
 */
#include "facesdk/engine/polygon.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <type_traits>
#include <vector>

namespace {

// A diamond on sub-pixel vertices: its left and right corners on one row, so a ray along that
// row runs through a vertex.
constexpr SubPixelPoint kDiamond[] = {{5.25, 0.5}, {10.25, 5.5}, {5.25, 10.5}, {0.25, 5.5}};
// A notched square with horizontal edges at its top, at the notch's floor and at its bottom; the
// notch is cut from the top edge.
constexpr SubPixelPoint kNotched[] = {{0, 0}, {4, 0}, {4, 4}, {6, 4}, {6, 0}, {10, 0}, {10, 10}, {0, 10}};

// One point against one polygon; n may count fewer points than the array holds, as the one-point
// case uses only the first vertex of kNotched.
struct PlaceCase {
    const char *what;
    const SubPixelPoint *polygon;
    int n;
    SubPixelPoint p;
    bool inside;
    double edgeDistance;
};

TEST(SubPixelPolygon, PlacesPointsNearVerticesAndEdges)
{
    // The diamond's edges run at 45 degrees, so a point d pixels along x from an edge lies d times
    // this from it. The centre (5.25, 5.5) is 5 along x from the edge x - y = 4.75, hence 5 *
    // half.
    const double half = std::sqrt(0.5);
    const PlaceCase cases[] = {
        {"diamond centre", kDiamond, 4, {5.25, 5.5}, true, 5 * half},
        {"just inside the top vertex", kDiamond, 4, {5.25, 0.75}, true, 0.25 * half},
        {"just above the top vertex", kDiamond, 4, {5.25, 0.25}, false, 0.25},
        {"on the row through the side vertices, inside", kDiamond, 4, {9.25, 5.5}, true, half},
        {"on the row through the side vertices, right of it", kDiamond, 4, {12.25, 5.5}, false, 2},
        {"on the row through the side vertices, left of it", kDiamond, 4, {-1.75, 5.5}, false, 2},
        {"at the right vertex", kDiamond, 4, {10.25, 5.5}, false, 0},
        {"just inside an edge", kDiamond, 4, {3, 3}, true, 0.25 * half},
        {"just outside an edge", kDiamond, 4, {2.75, 2.75}, false, 0.25 * half},
        {"inside the notched square", kNotched, 8, {2, 2}, true, 2},
        {"in the notch", kNotched, 8, {5, 2}, false, 1},
        {"below the notch's floor", kNotched, 8, {5, 4.5}, true, 0.5},
        {"on the notch's floor", kNotched, 8, {5, 4}, true, 0},
        {"on the top edge", kNotched, 8, {2, 0}, true, 0},
        {"on the bottom edge", kNotched, 8, {5, 10}, false, 0},
        {"on the left edge", kNotched, 8, {0, 5}, true, 0},
        {"on the right edge", kNotched, 8, {10, 5}, false, 0},
        {"past a corner", kNotched, 8, {13, 14}, false, 5},
        {"one point", kNotched, 1, {3, 4}, false, 5},
    };
    for (const PlaceCase &c : cases) {
        SCOPED_TRACE(c.what);
        const PolygonPlace place = placeInPolygon(c.polygon, c.n, c.p);
        EXPECT_EQ(place.inside, c.inside);
        // The tolerance absorbs rounding in square roots; each expected distance is exact or a
        // multiple of sqrt(0.5).
        EXPECT_NEAR(place.edgeDistance, c.edgeDistance, 1e-12);
    }
}

struct SegmentCase {
    const char *what;
    float ax, ay, bx, by, x, y;
    float distance;
};

TEST(SubPixelPolygon, MeasuresDistancesToSegmentsInFloatAndDouble)
{
    // Deduction from six float arguments picks T = float, so the distance stays float.
    static_assert(std::is_same_v<decltype(distanceToSegment(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f)), float>,
                  "float in, float out");
    // Worked example across a slanted segment from (0, 0) to (6, 8), point (7, 1): t = (42 + 8) /
    // 100 = 0.5, the foot is (3, 4), and the distance is hypot(4, -3) = 5. Every value here is
    // exact in binary.
    const SegmentCase cases[] = {
        {"foot between the ends", 0, 0, 4, 0, 1, 3, 3},
        {"on the segment", 0, 0, 4, 0, 2, 0, 0},
        {"before the first end", 0, 0, 4, 0, -3, 4, 5},
        {"past the second end", 0, 0, 4, 0, 7, 4, 5},
        {"at an end", 0, 0, 4, 0, 4, 0, 0},
        {"square to a slanted segment at its end", 0, 0, 3, 4, 4, -3, 5},
        {"across a slanted segment", 0, 0, 6, 8, 7, 1, 5},
        {"degenerate segment", 1, 1, 1, 1, 4, 5, 5},
        {"sub-pixel ends", 0.5f, 0.5f, 0.5f, 10.5f, 2.75f, 5.25f, 2.25f},
    };
    for (const SegmentCase &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FLOAT_EQ(distanceToSegment(c.ax, c.ay, c.bx, c.by, c.x, c.y), c.distance);
        // The explicit <double> widens the float arguments; these values are exact in float, so
        // the double result must meet the same distance.
        EXPECT_DOUBLE_EQ(distanceToSegment<double>(c.ax, c.ay, c.bx, c.by, c.x, c.y), c.distance);
        // Either way along the segment.
        EXPECT_FLOAT_EQ(distanceToSegment(c.bx, c.by, c.ax, c.ay, c.x, c.y), c.distance);
    }
}

// On whole-pixel vertices the sub-pixel form agrees with the exact integer one: inside at every
// pixel centre, and the distance to the closed outline against the exact squared distance.
TEST(SubPixelPolygon, AgreesWithTheIntegerFormOnWholePixels)
{
    std::mt19937 random(20261216);
    std::uniform_int_distribution<int32_t> coordinate(0, 24);
    for (int polygonIndex = 0; polygonIndex < 40; ++polygonIndex) {
        // Between 3 and 8 vertices at random coordinates 0 to 24, so polygons may cross themselves
        // or repeat a vertex.
        const int n = 3 + polygonIndex % 6;
        // One extra entry repeats the first vertex, so the integer polyline includes the closing
        // edge; insidePolygon still gets only n.
        std::vector<VXL_POINT> points(size_t(n) + 1);
        std::vector<SubPixelPoint> subPixel(points.size() - 1);
        for (int k = 0; k < n; ++k) {
            points[size_t(k)] = {coordinate(random), coordinate(random)};
            subPixel[size_t(k)] = {double(points[size_t(k)].x), double(points[size_t(k)].y)};
        }
        points[size_t(n)] = points[0];  // closed, as a polyline
        // Running from -2 to 27 passes the vertex range on every side, so pixels outside the
        // polygon are compared too.
        for (int32_t y = -2; y < 28; ++y)
            for (int32_t x = -2; x < 28; ++x) {
                SCOPED_TRACE(testing::Message() << "polygon " << polygonIndex << " at " << x << ", " << y);
                // Inside is compared at the pixel centre, the point insidePolygon tests for pixel
                // (x, y).
                EXPECT_EQ(placeInPolygon(subPixel.data(), n, {x + 0.5, y + 0.5}).inside,
                          insidePolygon(points.data(), n, x, y));
                // The distance is taken at the whole-pixel point (x, y), where the integer form
                // measures.
                const double distance = placeInPolygon(subPixel.data(), n, {double(x), double(y)}).edgeDistance;
                const int64_t squared = squaredDistanceToPolyline(points.data(), n + 1, x, y);
                // squared is rounded down, so squared <= d * d < squared + 1; the 1e-9 lets d * d
                // fall a hair below an exact integer after rounding in the square root.
                EXPECT_LE(double(squared), distance * distance + 1e-9);
                EXPECT_LT(distance * distance, double(squared + 1));
            }
    }
}

}  // namespace
