// Eye localisation on drawn faces whose eyes are known: the eye boxes of the frame search and
// of the upright crop at every kind of roll and size, their order, a face with one eye, the
// faces too small to search, the smoothing of eye boxes over frames, the eye score, and the
// square-ring walk of the search.
#include "facesdk/detect/passes.h"

#include "facesdk/detect/faces.h"
#include "facesdk/detect/frame.h"
#include "facesdk/detect/testing/detector_fixture.h"
#include "facesdk/detect/window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Where a drawn face's eye lies: (0.26 or 0.74, 0.4) of the upright face, turned by the roll
// about the face's centre (SyntheticFrame::drawFace).
void drawnEye(int x, int y, int size, int roll, int eye, double *ex, double *ey)
{
    const double a = roll * M_PI / 180;
    const double u = (eye == 0 ? 0.26 : 0.74) - 0.5, v = 0.4 - 0.5;
    *ex = x + size / 2.0 + size * (u * std::cos(a) - v * std::sin(a));
    *ey = y + size / 2.0 + size * (u * std::sin(a) + v * std::cos(a));
}

class EyesTest : public SyntheticDetectorTest {
protected:
    void SetUp() override { create(kDetectorFlagEyeBoxes); }
    void TearDown() override
    {
        for (DetectedFace *face : faces)
            allocatorFree(memory.allocator(), face);
        SyntheticDetectorTest::TearDown();
    }
    void create(uint32_t flags, uint32_t minFace = 0)
    {
        DetectorConfig config = configWith(flags);
        config.minFaceSize = minFace;
        ASSERT_EQ(createWith(config), kResultOk);
    }
    void prepare(SyntheticFrame &frame) { prepareWholeFrame(detector, frame); }
    // A face record of the box and roll, as the passes make them, outside the detector's list.
    DetectedFace *face(int32_t x, int32_t y, int32_t size, int32_t roll)
    {
        DetectedFace *f = static_cast<DetectedFace *>(allocatorAlloc(memory.allocator(), sizeof(DetectedFace)));
        std::memset(f, 0, sizeof *f);
        const int32_t box[4] = {x, y, size, size};
        std::memcpy(f->box, box, 16);
        std::memcpy(f->smoothed, box, 16);
        f->report.roll = f->creationRoll = roll;
        f->creationArea = uint32_t(size * size);
        faces.push_back(f);
        return f;
    }

    std::vector<DetectedFace *> faces;
};

// Each eye box is centred on its drawn eye, eye 1 on the face's own left (the picture's left at
// roll 0, its right at 180, the upper eye at 90, the lower at -90), in the frame search of a
// face at a right angle and in the upright crop at any roll; faces narrower than 51 pixels and
// large faces are searched in a crop 51 pixels wide.
TEST_F(EyesTest, EachEyeBoxLiesOnItsDrawnEye)
{
    struct Case {
        int size, roll;
        bool frame; // searched on the frame itself (one face, a right angle)
    };
    const Case cases[] = {{60, 0, true},    {60, 90, true},   {60, 180, true},  {60, -90, true},
                          {60, 0, false},   {60, 180, false}, {60, 30, false},  {60, 45, false},
                          {60, -60, false}, {60, 120, false}, {60, -150, false}, {44, 0, false},
                          {44, 90, true},   {90, 0, false},   {90, -135, false}, {120, 0, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "size " << c.size << " roll " << c.roll << (c.frame ? " frame" : " crop"));
        const int side = c.size * 2 + 40;
        SyntheticFrame frame(side, side);
        const int x = side / 2 - c.size / 2, y = side / 2 - c.size / 2;
        frame.drawFace(x, y, c.size, c.roll);
        prepare(frame);
        DetectedFace *f = face(x, y, c.size, c.roll);
        ASSERT_EQ(findEyes(detector, f, f->box, true, !c.frame), kResultOk);
        const double tolerance = std::max(2.5, c.size / 20.0); /* a tenth of the eye distance */
        for (int e = 0; e < 2; ++e) {
            const int32_t *box = e == 0 ? f->report.firstEyeBox : f->report.secondEyeBox;
            ASSERT_GT(box[2], 0) << "eye " << e;
            double ex, ey;
            drawnEye(x, y, c.size, c.roll, e, &ex, &ey);
            EXPECT_NEAR(box[0] + box[2] / 2.0, ex, tolerance) << "eye " << e;
            EXPECT_NEAR(box[1] + box[3] / 2.0, ey, tolerance) << "eye " << e;
            // a box about the size of the eye window: a third of the face
            EXPECT_GE(box[2], c.size / 5) << "eye " << e;
            EXPECT_LE(box[2], c.size / 2) << "eye " << e;
        }
        EXPECT_GT(f->report.firstEyeScore, 0);
        EXPECT_GT(f->report.secondEyeScore, 0);
        EXPECT_EQ(f->eyeTally[0], 1);
        EXPECT_EQ(f->eyeTally[1], 1);
    }
}

// With one eye hidden the search of the upright crop (the passes' search) finds one box, on the
// visible eye, and puts it by its side of the face: the face's left eye is eye 1, its right eye
// eye 2, whatever the roll.
TEST_F(EyesTest, OneVisibleEyeTakesItsOwnSide)
{
    for (const int roll : {0, 90, 180, -90, 30})
        for (const int hidden : {0, 1}) {
            SCOPED_TRACE(::testing::Message() << "roll " << roll << " hidden eye " << hidden);
            const int x = 50, y = 40, size = 60;
            SyntheticFrame frame(160, 140);
            frame.drawFace(x, y, size, roll);
            double hx, hy;
            drawnEye(x, y, size, roll, hidden, &hx, &hy);
            for (int py = int(hy) - 8; py <= int(hy) + 8; ++py) // skin over the eye
                for (int px = int(hx) - 8; px <= int(hx) + 8; ++px)
                    frame.pixels[size_t(py) * frame.width + px] = uint8_t(180 + ((px * 7 + py * 13) % 9) - 4);
            prepare(frame);
            DetectedFace *f = face(x, y, size, roll);
            ASSERT_EQ(findEyes(detector, f, f->box, false, true), kResultOk);
            const int32_t *seen = hidden == 0 ? f->report.secondEyeBox : f->report.firstEyeBox;
            const int32_t *missing = hidden == 0 ? f->report.firstEyeBox : f->report.secondEyeBox;
            EXPECT_EQ(missing[2], 0);
            ASSERT_GT(seen[2], 0);
            double ex, ey;
            drawnEye(x, y, size, roll, 1 - hidden, &ex, &ey);
            EXPECT_NEAR(seen[0] + seen[2] / 2.0, ex, 3);
            EXPECT_NEAR(seen[1] + seen[3] / 2.0, ey, 3);
        }
}

// A face is searched when its eye window reaches the 14-pixel model in a face at least 51 wide,
// or when it is no narrower than the smallest face searched; otherwise it answers -1 with its
// three eye scores at -100 and no eye box.
TEST_F(EyesTest, FacesTooSmallForTheEyeModelAreLeftUnsearched)
{
    struct Case {
        uint32_t minFace;
        int size;
        int answer;
    } cases[] = {
        {0, 40, kResultOk},     // eye window 13 pixels, but no narrower than the minimum 14
        {0, 13, kResultFailed}, // narrower than the model itself
        {48, 40, kResultFailed},
        {48, 48, kResultOk},
        {60, 51, kResultOk},    // eye window 17 in a face 51 wide
        {60, 50, kResultFailed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "minimum face " << c.minFace << ", face " << c.size);
        create(kDetectorFlagEyeBoxes, c.minFace);
        SyntheticFrame frame(160, 140);
        frame.drawFace(40, 30, c.size, 0);
        prepare(frame);
        DetectedFace *f = face(40, 30, c.size, 0);
        f->report.firstEyeBox[2] = 5; // stale boxes are cleared either way
        EXPECT_EQ(findEyes(detector, f, f->box, true, true), c.answer);
        EXPECT_EQ(f->report.firstEyeBox[2] != 0 || f->report.secondEyeBox[2] != 0, c.answer == kResultOk);
        if (c.answer == kResultFailed) {
            EXPECT_EQ(f->report.eyeScore, kScoreNotMeasured);
            EXPECT_EQ(f->report.firstEyeScore, kScoreNotMeasured);
            EXPECT_EQ(f->report.secondEyeScore, kScoreNotMeasured);
        }
    }
    EXPECT_EQ(evaluateEyeWindow(detector, 1, 1, 2), kResultBadModel);
    EXPECT_EQ(evaluateEyeWindow(detector, 1, 1, -1), kResultBadModel);
}

// Smoothing over frames: each eye box becomes a square of half the eye distance about its
// centre, then the mean of the boxes of its ring (a quarter of the way there when it overlaps the
// mean little; a box not touching the ring's last one starts it again), unless that makes the
// eyes overlap or an eye leave the face; the centres are in 1/1024 pixel.
TEST_F(EyesTest, EyeBoxesAreRecentredAndAveragedOverFrames)
{
    SyntheticFrame frame(200, 200);
    prepare(frame);
    DetectedFace *f = face(50, 50, 100, 100);
    int32_t rings[2][kEyeBoxRing][4]; /* the rings' storage, as a face record has it */
    f->eyeRing[0] = rings[0];
    f->eyeRing[1] = rings[1];
    f->eyeDistance = 40; /* boxes of 20 */
    auto smooth = [&](const std::vector<int32_t> &first, const std::vector<int32_t> &second) {
        std::memcpy(f->report.firstEyeBox, first.data(), 16);
        std::memcpy(f->report.secondEyeBox, second.data(), 16);
        smoothEyeBoxes(detector, f);
    };
    auto firstBox = [&] { return std::vector<int32_t>(f->report.firstEyeBox, f->report.firstEyeBox + 4); };
    auto secondBox = [&] { return std::vector<int32_t>(f->report.secondEyeBox, f->report.secondEyeBox + 4); };
    using Box = std::vector<int32_t>;

    smooth({66, 76, 8, 8}, {116, 76, 8, 8}); /* centres (70, 80) and (120, 80) */
    EXPECT_EQ(firstBox(), (Box{60, 70, 20, 20}));
    EXPECT_EQ(secondBox(), (Box{110, 70, 20, 20}));
    EXPECT_EQ(f->report.eyeCentres[0], 70 * 1024);
    EXPECT_EQ(f->report.eyeCentres[1], 80 * 1024);
    EXPECT_EQ(f->report.eyeCentres[2], 120 * 1024);
    smooth({68, 76, 8, 8}, {118, 76, 8, 8}); /* two pixels right: the mean of 60 and 62 */
    EXPECT_EQ(firstBox(), (Box{61, 70, 20, 20}));
    EXPECT_EQ(secondBox(), (Box{111, 70, 20, 20}));
    smooth({96, 76, 8, 8}, {120, 76, 8, 8}); /* the first eye jumps: its ring starts again */
    EXPECT_EQ(firstBox(), (Box{90, 70, 20, 20}));
    EXPECT_EQ(secondBox(), (Box{112, 70, 20, 20})); /* 110, 112, 114 */
    EXPECT_EQ(f->eyeRingCount[0], 1);
    EXPECT_EQ(f->eyeRingCount[1], 3);

    /* squares 94 and 124: the first mean (92) stays in a face from 92 but not in one from 93;
     * the second mean (115) overlaps its square by 11 of 20 columns, so it moves a quarter of
     * the way, to 117 */
    int32_t keptRings[2][kEyeBoxRing][4];
    std::memcpy(keptRings, rings, sizeof rings);
    const int32_t keptCounts[2] = {f->eyeRingCount[0], f->eyeRingCount[1]};
    f->smoothed[0] = 92;
    smooth({100, 76, 8, 8}, {130, 76, 8, 8});
    EXPECT_EQ(firstBox(), (Box{92, 70, 20, 20}));
    EXPECT_EQ(secondBox(), (Box{117, 70, 20, 20}));
    std::memcpy(rings, keptRings, sizeof rings);
    f->eyeRingCount[0] = keptCounts[0];
    f->eyeRingCount[1] = keptCounts[1];
    f->smoothed[0] = 93;
    smooth({100, 76, 8, 8}, {130, 76, 8, 8});
    EXPECT_EQ(firstBox(), (Box{94, 70, 20, 20}));
    EXPECT_EQ(secondBox(), (Box{117, 70, 20, 20}));
    f->smoothed[0] = 50;

    /* one eye missing: both rings are emptied, the other eye only squared */
    smooth({100, 76, 8, 8}, {0, 0, 0, 0});
    EXPECT_EQ(firstBox(), (Box{94, 70, 20, 20}));
    EXPECT_EQ(secondBox(), (Box{0, 0, 0, 0}));
    EXPECT_EQ(f->report.eyeCentres[2], 0);
    EXPECT_EQ(f->eyeRingCount[0], 0);
    EXPECT_EQ(f->eyeRingCount[1], 0);

    /* means that would overlap: both eyes keep their squares */
    smooth({66, 76, 8, 8}, {106, 76, 8, 8});
    smooth({74, 76, 8, 8}, {86, 76, 8, 8}); /* means 64 and (a new ring) 80 overlap */
    EXPECT_EQ(firstBox(), (Box{68, 70, 20, 20}));
    EXPECT_EQ(secondBox(), (Box{80, 70, 20, 20}));
}

// Eyes are looked for in every face but profiles, faces outside the analysis sizes, faces
// missed more than two frames, faces moving more than a fifth of their width a frame, and
// faces a missed frame grew or shrank by more than a fifth; neither eye flag: -6.
TEST_F(EyesTest, LocateEyesPassesOverFacesItCannotTrust)
{
    create(kDetectorFlagEyeBoxes);
    detector->minAnalysisFaceSize = 30;
    SyntheticFrame frame(200, 120);
    frame.drawFace(40, 30, 60, 0);
    prepare(frame);
    struct Case {
        const char *what;
        void (*change)(DetectedFace *f);
        bool searched;
    } cases[] = {
        {"a plain face", [](DetectedFace *) {}, true},
        {"a profile", [](DetectedFace *f) { f->view = 90; }, false},
        {"a half profile", [](DetectedFace *f) { f->view = 45; }, true},
        {"missed three frames", [](DetectedFace *f) { f->missedFrames = 3; }, false},
        {"missed two frames, same size", [](DetectedFace *f) { f->missedFrames = 2; }, true},
        {"missed a frame, grown a quarter", [](DetectedFace *f) { f->missedFrames = 1; f->creationArea = 3600 * 100 / 125; }, false},
        {"missed a frame, grown a fifth", [](DetectedFace *f) { f->missedFrames = 1; f->creationArea = 3000; }, true},
        {"moving a fifth of its width", [](DetectedFace *f) { f->relativeMotion[0] = 205; }, true},
        {"moving faster", [](DetectedFace *f) { f->relativeMotion[0] = 206; }, false},
        {"below the analysis size", [](DetectedFace *f) { f->box[2] = 29; }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        detector->roll = 0;
        detector->view = 0;
        const int32_t box[4] = {40, 30, 60, 60};
        DetectedFace *f = nullptr;
        ASSERT_EQ(addCandidate(detector, box, 500, 0, 0, 1, &f), kResultOk);
        c.change(f);
        f->report.firstEyeBox[2] = -7; /* untouched unless searched */
        ASSERT_EQ(locateEyes(detector, nullptr), kResultOk);
        EXPECT_EQ(f->report.firstEyeBox[2] != -7, c.searched);
        if (c.searched && f->view == 0) {
            EXPECT_GT(f->report.firstEyeBox[2], 0);
        }
        freeAllFaces(detector);
    }
    create(kDetectorFlagFaceScore);
    EXPECT_EQ(locateEyes(detector, nullptr), kResultUnsupported);
}

// Behind a pair of dark lenses (luma 25 over skin of 180, each lens 0.4 of the face wide about
// its drawn eye, the face's box from its brows down) the eye boxes are placed at the lenses, eye
// 1 on the face's own left at every kind of roll; one dark lens, lenses no darker than the shade
// of an eye socket (luma 100), or none leave the face's eye boxes as they were.
TEST_F(EyesTest, EyesBehindDarkLensesArePlacedAtTheLenses)
{
    struct Case {
        int roll;
        uint8_t lens[2];  // lumas of the lenses over eye 1 and eye 2; 0: no lens
        bool placed;
    };
    const Case cases[] = {{0, {25, 25}, true},    {90, {25, 25}, true},   {180, {25, 25}, true}, {-90, {25, 25}, true},
                          {20, {25, 40}, true},   {-120, {30, 25}, true}, {0, {25, 0}, false},   {90, {0, 25}, false},
                          {0, {100, 100}, false}, {0, {0, 0}, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "roll " << c.roll << " lenses " << int(c.lens[0]) << " " << int(c.lens[1]));
        const int x = 50, y = 45, size = 70;
        SyntheticFrame frame(170, 160);
        frame.drawFace(x, y, size, c.roll);
        const double a = c.roll * M_PI / 180;
        for (int e = 0; e < 2; ++e) {
            if (c.lens[e] == 0)
                continue;
            double ex, ey;
            drawnEye(x, y, size, c.roll, e, &ex, &ey);
            for (int py = 0; py < frame.height; ++py)
                for (int px = 0; px < frame.width; ++px) {
                    const double dx = px + 0.5 - ex, dy = py + 0.5 - ey;
                    const double u = std::cos(a) * dx + std::sin(a) * dy, v = -std::sin(a) * dx + std::cos(a) * dy;
                    if ((u * u) / (0.2 * 0.2 * size * size) + (v * v) / (0.14 * 0.14 * size * size) <= 1)
                        frame.pixels[size_t(py) * frame.width + px] = c.lens[e];
                }
        }
        prepare(frame);
        /* the detector's box of such a face starts at its brows: a tenth of it lower, the eyes 0.3
         * of it down */
        const int bx = x - int(std::lround(0.1 * size * std::sin(a))),
                  by = y + int(std::lround(0.1 * size * std::cos(a)));
        DetectedFace *f = face(bx, by, size, c.roll);
        const int32_t before[4] = {1, 2, 3, 3};
        std::memcpy(f->report.firstEyeBox, before, sizeof before);
        std::memcpy(f->report.secondEyeBox, before, sizeof before);
        ASSERT_EQ(placeEyesBehindLenses(detector, f, f->box), c.placed);
        for (int e = 0; e < 2; ++e) {
            const int32_t *box = e == 0 ? f->report.firstEyeBox : f->report.secondEyeBox;
            if (!c.placed) {
                EXPECT_TRUE(std::equal(box, box + 4, before)) << "eye " << e;
                continue;
            }
            double ex, ey;
            drawnEye(x, y, size, c.roll, e, &ex, &ey);
            const double tolerance = 0.1 * 0.48 * size; /* a tenth of the eye distance */
            EXPECT_NEAR(box[0] + box[2] / 2.0, ex, tolerance) << "eye " << e;
            EXPECT_NEAR(box[1] + box[3] / 2.0, ey, tolerance) << "eye " << e;
            EXPECT_GT(box[2], 0) << "eye " << e;
        }
    }
}

// The eye box stands on the mean centre of the hits that contain the peak, rounded to the
// nearest pixel: truncating would move every eye up and to the left by half a pixel on average.
// Hits of side 10 at the given corners, all containing the peak (9, 9).
TEST(EyePeakBox, TheMeanCentreOfTheHitsIsRoundedToNearest)
{
    struct Case {
        std::vector<int32_t> corners; /* x = y of each hit */
        int32_t corner;               /* of the eye box */
    } cases[] = {
        {{0, 1}, 1},    /* centres 5 and 6: 5.5 rounds up to 6 */
        {{0, 0, 1}, 0}, /* 5.33 rounds down to 5 */
        {{0, 1, 1}, 1}, /* 5.67 rounds up to 6 */
        {{3}, 3},
    };
    for (const Case &c : cases) {
        std::vector<EyeHit> hits;
        for (int32_t v : c.corners)
            hits.push_back(EyeHit{{v, v, 10, 10}, 100});
        int32_t box[4];
        boxAtPeak(hits.data(), int(hits.size()), 9, 9, box);
        EXPECT_EQ(box[0], c.corner) << c.corners.size() << " hits";
        EXPECT_EQ(box[1], c.corner) << c.corners.size() << " hits";
        EXPECT_EQ(box[2], 10);
    }
}

// The eye search turns the face by its public roll (the eye line's) only when that drifted 16 to
// 19 degrees from the record's roll, on either side and across the half-turn seam; nearer, the
// record's roll is as good, and farther, the face is re-detected at its new roll step.
TEST(EyeSearchRoll, ThePublicRollOnlyWhenItDriftedSixteenToNineteenDegrees)
{
    const struct {
        int32_t record, reported, searched;
    } cases[] = {
        {0, 15, 0},      {0, 16, 16},     {0, 19, 19},     {0, 20, 0},       {0, -17, -17},
        {30, 48, 48},    {30, 50, 30},    {180, -164, -164}, {-170, 175, -170}, {-170, 173, 173},
    };
    for (const auto &c : cases) {
        DetectedFace face;
        std::memset(&face, 0, sizeof face);
        face.creationRoll = c.record;
        face.report.roll = c.reported;
        EXPECT_EQ(searchRollOf(&face), c.searched) << c.record << " reported at " << c.reported;
    }
}

} // namespace

// The ring walk visits the border of each square ring once, rows top to bottom and each row left
// to right, as a walk over the whole square that passes over its inside does; it stops where
// outside() or visit() tells it to.
TEST(SquareRingWalk, VisitsEachRingBorderInRowOrder)
{
    struct Case {
        int32_t step, firstRing, lastRing, stopAfter; /* stopAfter: visits before visit() says stop; -1 never */
    } cases[] = {{1, 0, 6, -1}, {3, 0, 4, -1}, {2, 2, 5, -1}, {1, 0, 6, 30}};
    for (const Case &c : cases) {
        std::vector<std::pair<int32_t, int32_t>> expected;
        for (int32_t ring = c.firstRing; ring <= c.lastRing; ++ring)
            for (int32_t dy = -ring; dy <= ring; ++dy)
                for (int32_t dx = -ring; dx <= ring; ++dx)
                    if (std::abs(dx) == ring || std::abs(dy) == ring)
                        expected.emplace_back(10 + dx * c.step, 20 + dy * c.step);
        if (c.stopAfter >= 0)
            expected.resize(size_t(c.stopAfter) + 1);
        std::vector<std::pair<int32_t, int32_t>> visited;
        const bool whole = visitSquareRings(
            10, 20, c.step, c.firstRing, [&](int32_t reach) { return reach > c.lastRing * c.step; },
            [&](int32_t x, int32_t y) {
                visited.emplace_back(x, y);
                return c.stopAfter < 0 || int(visited.size()) <= c.stopAfter;
            });
        EXPECT_EQ(whole, c.stopAfter < 0) << "step " << c.step;
        EXPECT_EQ(visited, expected) << "step " << c.step << " first ring " << c.firstRing;
    }
}
