// The tracking schedule step by step against a table worked out from its rule, and the
// geometric helpers against floating-point references: the eye line, turned points, the point
// in a convex polygon, the rotated crop and the eye-anchored square.
#include "facesdk/detect/faces.h"

#include "facesdk/detect/frame.h"
#include "facesdk/detect/testing/detector_fixture.h"
#include "facesdk/detect/window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace {

class ScheduleTest : public SyntheticDetectorTest {
protected:
    void create(uint32_t framesPerFullScan, const int16_t *rolls)
    {
        DetectorConfig config = configWith(kDetectorFlagTracking);
        config.framesPerFullScan = framesPerFullScan;
        config.rollAngles = rolls;
        ASSERT_EQ(createWith(config), kResultOk);
    }
};

// Spare time (an average below 80 % of the interval) shortens the full-scan interval, then adds
// extra rolls up to the distinct rolls, then turns on the fine search; late frames (at or above
// the interval) give it back in the reverse order, the interval only when allowed to grow; in
// between nothing changes. A change restarts the frame-time average; extra rolls force an
// interval of 1; a frame without timing brings back the configured values.
TEST_F(ScheduleTest, SpareTimeIsSpentAndGivenBackInItsOrder)
{
    static const int16_t kRolls[] = {0, 90, 0, -90, kRollListEnd}; /* two distinct rolls after 0 */
    create(3, kRolls);
    ASSERT_EQ(detector->distinctRolls, 3);
    detector->timingInUse = 1;
    detector->lastFrameInterval = 100;
    struct Step {
        uint32_t average;   /* this step's frame-time average, per cent of the interval */
        bool allowGrow;
        bool missing;       /* the frame came without timing */
        uint32_t interval;  /* frames per full scan after the step */
        uint32_t share;     /* per-frame share */
        int32_t extra;      /* extra rolls */
        bool fine;          /* the fine-search bit */
        bool restarted;     /* the frame-time average started again */
    } steps[] = {
        {80, true, false, 3, 100, 0, false, false},  /* exactly 80 %: nothing */
        {79, true, false, 2, 100, 0, false, true},
        {60, true, false, 1, 1, 0, false, true},     /* at 1 the share becomes 1 */
        {60, true, false, 1, 1, 1, false, true},
        {60, true, false, 1, 1, 2, false, true},
        {60, true, false, 1, 1, 3, false, true},
        {60, true, false, 1, 1, 3, true, true},      /* rolls exhausted: the fine search */
        {60, true, false, 1, 1, 3, true, false},     /* nothing left to spend */
        {99, true, false, 1, 1, 3, true, false},
        {100, true, false, 1, 1, 3, false, true},    /* late: the fine search goes first */
        {130, true, false, 1, 1, 2, false, true},
        {130, true, false, 1, 1, 1, false, true},
        {130, true, false, 1, 1, 0, false, true},
        {130, false, false, 1, 1, 0, false, false},  /* the interval may not grow */
        {130, true, false, 2, 100, 0, false, true},  /* above 1 the share comes back */
        {130, true, false, 3, 100, 0, false, true},
        {130, true, false, 3, 100, 0, false, false}, /* the configured interval is the most */
        {60, true, false, 2, 100, 0, false, true},
        {0, false, true, 3, 100, 0, false, true},    /* no timing: configured values */
    };
    int index = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE(::testing::Message() << "step " << index++ << ": " << s.average << " %");
        detector->frameTimeAverage = s.average;
        detector->timingMissing = s.missing;
        detector->frameTimeCount = 5;
        if (s.missing)
            detector->extraRolls = 2; /* forgotten as well */
        adaptScanInterval(detector, s.allowGrow);
        EXPECT_EQ(detector->working.framesPerFullScan, s.interval);
        EXPECT_EQ(detector->working.perFrameShare, s.share);
        EXPECT_EQ(detector->extraRolls, s.extra);
        EXPECT_EQ((detector->scanOptions & kScanFineSearch) != 0, s.fine && !s.missing);
        EXPECT_EQ(detector->frameTimeCount, s.restarted ? 1 : 5);
    }
    EXPECT_EQ(detector->timingInUse, 0);
}

// The eye line's angle and length against atan2 and hypot: within a degree (the sine table's
// nearest entry) and a step of the sine it measures, the length the floor of the distance; implausible lines (more than 20 degrees
// from the expected roll, or no longer than a quarter of the face) answer the expected roll and
// length 0.
TEST(ScheduleGeometry, EyeLineAngleFollowsAtan2)
{
    const int32_t face[4] = {0, 0, 80, 80};
    for (int32_t dy = -40; dy <= 40; ++dy)
        for (int32_t dx = -40; dx <= 40; ++dx) {
            const int32_t first[4] = {100, 100, 6, 6}, second[4] = {100 + dx, 100 + dy, 6, 6};
            const double length = std::hypot(double(dx), double(dy));
            const int32_t expected = int32_t(std::lround(std::atan2(double(dy), double(dx)) * 180 / M_PI));
            int32_t angle, distance;
            eyeLineAngle(first, second, face, expected, &angle, &distance);
            if (std::floor(length) <= 20) { /* a quarter of the face, in whole pixels */
                ASSERT_EQ(distance, 0) << dx << ", " << dy;
                ASSERT_EQ(angle, expected);
                continue;
            }
            ASSERT_EQ(distance, int32_t(std::floor(length))) << dx << ", " << dy;
            /* the sine is taken to 1/256: near the vertical one step of it is several degrees */
            const double sine = std::fabs(dy) / length;
            const double step = (std::asin(sine) - std::asin(std::max(0.0, sine - 1.0 / 256))) * 180 / M_PI;
            const double truth = std::atan2(double(dy), double(dx)) * 180 / M_PI;
            double off = std::fabs(angle - truth);
            off = std::min(off, 360 - off);
            ASSERT_LE(off, 1 + step) << dx << ", " << dy << ": " << angle;
            ASSERT_GT(angle, -180);
            ASSERT_LE(angle, 180);
            /* expected more than 20 degrees away: the line is not believed */
            eyeLineAngle(first, second, face, expected + 25, &angle, &distance);
            ASSERT_EQ(angle, expected + 25);
            ASSERT_EQ(distance, 0);
        }
}

// Turned points against the rotation in floating point: within a pixel at any roll, exact at
// the right angles, and a roll of 0 leaves every point where it is.
TEST(ScheduleGeometry, TurnedPointsFollowTheRotation)
{
    for (int32_t roll = -179; roll <= 180; roll += 7)
        for (int32_t dx : {-60, -13, 0, 1, 29, 57})
            for (int32_t dy : {-44, -1, 0, 8, 61}) {
                int32_t x = 100 + dx, y = 90 + dy;
                turnPoint(roll, 100, 90, &x, &y);
                const double a = roll * M_PI / 180;
                EXPECT_NEAR(x, 100 + dx * std::cos(a) - dy * std::sin(a), 1.0) << roll;
                EXPECT_NEAR(y, 90 + dx * std::sin(a) + dy * std::cos(a), 1.0) << roll;
            }
    struct Exact {
        int32_t roll, x, y;
    } exact[] = {{0, 130, 70}, {90, 120, 120}, {180, 70, 110}, {-90, 80, 60}};
    for (const Exact &e : exact) {
        int32_t x = 130, y = 70; /* (30, -20) from the centre */
        turnPoint(e.roll, 100, 90, &x, &y);
        EXPECT_EQ(x, e.x) << e.roll;
        EXPECT_EQ(y, e.y) << e.roll;
    }
}

// Points inside a convex quadrilateral (turned squares and a trapezium) against a cross-product
// test in floating point, away from the edges where whole pixels may fall either way.
TEST(ScheduleGeometry, PointsInConvexPolygonsAgreeWithCrossProducts)
{
    std::vector<std::vector<int32_t>> shapes;
    for (int32_t roll : {0, 17, 45, 90, 133, -60}) {
        std::vector<int32_t> shape;
        for (const auto &c : {std::pair<int, int>{-30, -20}, {30, -20}, {30, 20}, {-30, 20}}) {
            int32_t x = 100 + c.first, y = 100 + c.second;
            turnPoint(roll, 100, 100, &x, &y);
            shape.push_back(x);
            shape.push_back(y);
        }
        shapes.push_back(shape);
    }
    shapes.push_back({80, 60, 120, 60, 150, 150, 50, 150}); /* a body region's shape */
    for (const std::vector<int32_t> &shape : shapes) {
        const int32_t xs[4] = {shape[0], shape[2], shape[4], shape[6]};
        const int32_t ys[4] = {shape[1], shape[3], shape[5], shape[7]};
        for (int32_t y = 30; y <= 170; ++y)
            for (int32_t x = 30; x <= 170; ++x) {
                /* signed distances to the four edges, positive inside for either winding */
                double nearest = 1e9;
                int positive = 0, negative = 0;
                for (int i = 0; i < 4; ++i) {
                    const int j = (i + 1) % 4;
                    const double ex = xs[j] - xs[i], ey = ys[j] - ys[i];
                    const double cross = (ex * (y - ys[i]) - ey * (x - xs[i])) / std::hypot(ex, ey);
                    nearest = std::min(nearest, std::fabs(cross));
                    positive += cross > 0;
                    negative += cross < 0;
                }
                if (nearest < 1.0)
                    continue;
                const bool inside = positive == 4 || negative == 4;
                ASSERT_EQ(insideConvexPolygon(x, y, 4, xs, ys), inside ? 1 : 0) << x << ", " << y;
            }
    }
}

// The rotated crop against bilinear sampling in floating point on a smooth picture: within two
// levels where the sample lies inside the source, 0 where its whole position leaves it.
TEST(ScheduleGeometry, TheRotatedCropSamplesTheTurnedRectangle)
{
    const int W = 120, H = 100;
    std::vector<uint8_t> source(size_t(W) * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            source[size_t(y) * W + x] = uint8_t(20 + x + y / 2 + 10 * std::sin(y / 9.0));
    DetectorPlane src{uint32_t(W), uint32_t(H), 1, 1, source.data(), nullptr};
    const int32_t rect[4] = {30, 25, 60, 48};
    for (int32_t angle : {0, 20, 90, 200, 330}) {
        SCOPED_TRACE(angle);
        std::vector<uint8_t> out(32 * 24, 99);
        DetectorPlane dst{32, 24, 1, 1, out.data(), nullptr};
        ASSERT_EQ(cropRotated(&src, rect, &dst, angle), 1);
        const double a = angle * M_PI / 180, c = std::cos(a), s = std::sin(a);
        const double cx = rect[0] + rect[2] / 2.0, cy = rect[1] + rect[3] / 2.0;
        for (int i = 0; i < 24; ++i)
            for (int j = 0; j < 32; ++j) {
                const double u = double(j - 16) * rect[2] / 32, v = double(i - 12) * rect[3] / 24;
                const double X = cx + c * u + s * v, Y = cy + c * v - s * u;
                const int px = int(std::floor(X)), py = int(std::floor(Y));
                const uint8_t got = out[size_t(i) * 32 + j];
                if (px <= 0 || py <= 0 || px > W - 2 || py > H - 2) {
                    if (px < 0 || py < 0 || px > W - 1 || py > H - 1) {
                        EXPECT_EQ(got, 0) << j << ", " << i;
                    }
                    continue;
                }
                const double fx = X - px, fy = Y - py;
                const uint8_t *p = source.data() + size_t(py) * W + px;
                const double want = (p[0] * (1 - fx) + p[1] * fx) * (1 - fy) + (p[W] * (1 - fx) + p[W + 1] * fx) * fy;
                EXPECT_NEAR(got, want, 2.0) << j << ", " << i;
            }
    }
}

// The eye-anchored square against its construction in floating point: a square of 1.98 eye
// distances (or of the factor given, Q10) centred half an eye distance along the eye line and
// half one below it from the first eye, turned with the roll, cut to the frame; the box itself
// when the face is too dark or too bright, or lacks an eye or its eye distance.
TEST_F(ScheduleTest, TheEyeAnchoredSquareHangsFromTheFirstEye)
{
    create(1, nullptr);
    SyntheticFrame frame(240, 200);
    DetectorImage image = frame.image();
    ASSERT_EQ(prepareFrame(detector, nullptr, &image, nullptr, nullptr), kResultOk);
    DetectedFace face;
    std::memset(&face, 0, sizeof face);
    const int32_t box[4] = {5, 6, 7, 8};
    const int32_t firstEye[4] = {96, 86, 8, 8}; /* centre (100, 90) */
    std::memcpy(face.report.firstEyeBox, firstEye, 16);
    std::memcpy(face.report.secondEyeBox, firstEye, 16);
    face.lumaMean = 150;
    for (int32_t distance : {20, 33, 48})
        for (int32_t roll = -179; roll <= 180; roll += 11)
            for (int32_t factor : {0, 1600}) {
                SCOPED_TRACE(::testing::Message() << "distance " << distance << " roll " << roll << " factor " << factor);
                face.eyeDistance = distance;
                face.report.roll = roll;
                int32_t out[4];
                eyeAnchoredBox(detector, out, &face, box, factor);
                const double side = distance * (factor ? factor : 2028) / 1024.0;
                const double a = roll * M_PI / 180, half = distance / 2.0;
                const double cx = 100 + half * std::cos(a) - half * std::sin(a);
                const double cy = 90 + half * std::sin(a) + half * std::cos(a);
                EXPECT_NEAR(out[2], side, 1.0);
                EXPECT_EQ(out[2], out[3]);
                EXPECT_NEAR(out[0], cx - side / 2, 2.0);
                EXPECT_NEAR(out[1], cy - side / 2, 2.0);
            }
    /* near the frame's corner the square is cut to the frame */
    const int32_t cornerEye[4] = {226, 186, 8, 8};
    std::memcpy(face.report.firstEyeBox, cornerEye, 16);
    face.eyeDistance = 40;
    face.report.roll = 0;
    int32_t out[4];
    eyeAnchoredBox(detector, out, &face, box, 0);
    EXPECT_EQ(out[2], 240 - out[0] - 1);
    EXPECT_EQ(out[3], 200 - out[1] - 1);
    std::memcpy(face.report.firstEyeBox, firstEye, 16);
    /* faces it does not anchor */
    struct Refusal {
        const char *what;
        int32_t lumaMean, secondWidth, distance;
    } refusals[] = {{"dark", 100, 8, 40}, {"bright", 200, 8, 40}, {"one eye", 150, 0, 40}, {"no distance", 150, 8, 0}};
    for (const Refusal &r : refusals) {
        face.lumaMean = r.lumaMean;
        face.report.secondEyeBox[2] = r.secondWidth;
        face.eyeDistance = r.distance;
        eyeAnchoredBox(detector, out, &face, box, 0);
        EXPECT_EQ(std::vector<int32_t>(out, out + 4), std::vector<int32_t>(box, box + 4)) << r.what;
    }
}
} // namespace
