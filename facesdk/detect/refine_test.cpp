// Tracked-face refinement on drawn faces and skin patches: the local search finds a face near
// its last box at the three sizes it tries, the motion profiles carry a box onto the face where
// it moved, the edge walk fits a box to the skin around it (each result worked out by hand from
// the rules), and a box failing the checks keeps its face only while the face is recent.
#include "facesdk/detect/passes.h"

#include "facesdk/detect/faces.h"
#include "facesdk/detect/frame.h"
#include "facesdk/detect/testing/detector_fixture.h"
#include "facesdk/detect/window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

class RefineTest : public SyntheticDetectorTest {
protected:
    void SetUp() override { create(kDetectorFlagTracking); }
    void create(uint32_t flags, int32_t missFrames = 0)
    {
        DetectorConfig config = configWith(flags);
        config.missFrames = missFrames;
        ASSERT_EQ(createWith(config), kResultOk);
    }
    void prepare(SyntheticFrame &frame) { prepareWholeFrame(detector, frame); }
    std::vector<DetectedFace *> faces() const
    {
        std::vector<DetectedFace *> all;
        DetectorListNode *head = &detector->faces;
        for (DetectedFace *f = firstFaceIn(head); f; f = nextFaceIn(head, f))
            all.push_back(f);
        return all;
    }
};

// A square box near a face (moved, smaller or larger) leads the local search to it: a new
// record centred on the face, found by tracking, with a quarter of its score as its vote sum.
// A box farther than a quarter of its size from the face, or not square, finds nothing.
TEST_F(RefineTest, TheLocalSearchFindsAFaceNearItsLastBox)
{
    const int x = 70, y = 50, size = 48;
    struct Case {
        int32_t box[4];
        bool found;
    } cases[] = {
        {{x, y, size, size}, true},
        {{x + 5, y - 4, size, size}, true},
        {{x + 4, y + 4, 40, 40}, true},  /* the face at 1.2 times the box */
        {{x - 5, y - 5, 58, 58}, true},  /* at 0.83 times */
        {{x + 30, y, size, size}, false},
        {{x, y, size, size + 2}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.box[0] << ", " << c.box[1] << ", " << c.box[2]);
        SyntheticFrame frame(220, 160);
        frame.drawFace(x, y, size, 0);
        prepare(frame);
        EXPECT_EQ(searchAroundFace(detector, c.box, 0, 0, 2, false), c.found ? 1 : 0);
        const std::vector<DetectedFace *> found = faces();
        ASSERT_EQ(found.size(), c.found ? 1u : 0u);
        if (c.found) {
            const DetectedFace *f = found[0];
            EXPECT_EQ(f->foundByTracking, 1);
            EXPECT_EQ(f->secondaryScore, f->score / 4);
            EXPECT_NEAR(f->box[0] + f->box[2] / 2, x + size / 2, 4);
            EXPECT_NEAR(f->box[1] + f->box[3] / 2, y + size / 2, 4);
            /* the synthetic cascades pass windows up to a fifth larger than the face: the try at
             * the grown size keeps such a window */
            EXPECT_GE(f->box[2], size * 5 / 6);
            EXPECT_LE(f->box[2], size * 5 / 4);
        }
        freeAllFaces(detector);
    }
}

// A face the cascades missed is followed by its motion: refined where it was, its projection
// profiles are sampled; refined in the next frame, they carry its box to where it moved.
TEST_F(RefineTest, TheProfilesCarryAMissedFaceToWhereItMoved)
{
    const int x = 70, y = 50, size = 48;
    const int moves[][2] = {{6, 0}, {0, 5}, {-7, -4}, {3, 3}};
    for (const auto &move : moves) {
        SCOPED_TRACE(::testing::Message() << "moved " << move[0] << ", " << move[1]);
        SyntheticFrame before(220, 160);
        before.drawFace(x, y, size, 0);
        prepare(before);
        detector->roll = detector->view = 0;
        const int32_t box[4] = {x, y, size, size};
        DetectedFace *f = nullptr;
        ASSERT_EQ(addCandidate(detector, box, 500, 0, 0, 1, &f), kResultOk);
        f->missedFrames = 1;
        f->framesTracked = 2;
        ASSERT_EQ(refineTrackedBox(detector, f), 1);
        ASSERT_TRUE(f->rowProfile.valid && f->columnProfile.valid);

        SyntheticFrame after(220, 160);
        after.drawFace(x + move[0], y + move[1], size, 0);
        prepare(after);
        f->missedFrames = 1;
        ASSERT_EQ(refineTrackedBox(detector, f), 1);
        EXPECT_NEAR(f->box[0] + f->box[2] / 2.0, x + move[0] + size / 2.0, 2);
        EXPECT_NEAR(f->box[1] + f->box[3] / 2.0, y + move[1] + size / 2.0, 2);
        freeAllFaces(detector);
    }
}

// The edge walk fits the box to the skin around it: the edges grow while the strip outside them
// is skin and stop at its border; a box much taller than wide is cut to 1.25 times its width
// about the old centre, then made the square of its shorter side slid towards the old centre
// (unless flag 0x10 keeps the walked box); a young face keeps its old size about the new
// centre. The face's profiles hold no motion yet, so the box becomes the square whose side is
// the mean (rounded up) of the refined box's mean side and the old width, about the old
// centre. Each box below is worked out by those rules.
TEST_F(RefineTest, TheEdgeWalkFitsTheBoxToTheSkinAroundIt)
{
    struct Case {
        const char *what;
        int32_t skin[4];     /* the skin rectangle */
        int32_t box[4];      /* the face's box */
        int32_t missed;      /* frames since confirmation */
        bool keepRefined;    /* flag 0x10 */
        int32_t want[4];
    } cases[] = {
        /* walked {60, 40, 40, 48}, square 40 at y 42: side (40 + 32 + 1) / 2 about (80, 62) */
        {"a square", {60, 40, 40, 48}, {64, 46, 32, 32}, 12, false, {62, 44, 36, 36}},
        /* walked {60, 40, 40, 48} kept: side (44 + 32 + 1) / 2 */
        {"the walked box kept", {60, 40, 40, 48}, {64, 46, 32, 32}, 12, true, {61, 43, 38, 38}},
        /* the square's centre moved no more than 0.15 of the box: the old size stays */
        {"a young face", {60, 40, 40, 48}, {64, 46, 32, 32}, 1, false, {64, 46, 32, 32}},
        /* walked {60, 40, 40, 60}, cut to 50 tall at y 41: side (45 + 36 + 1) / 2 about (80, 66) */
        {"a tall box cut", {60, 40, 40, 60}, {62, 48, 36, 36}, 12, true, {59, 45, 41, 41}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        create(kDetectorFlagTracking | (c.keepRefined ? uint32_t(kDetectorFlagKeepRefinedBox) : 0u));
        SyntheticFrame frame(220, 160);
        for (int py = c.skin[1]; py < c.skin[1] + c.skin[3]; ++py)
            for (int px = c.skin[0]; px < c.skin[0] + c.skin[2]; ++px)
                frame.pixels[size_t(py) * frame.width + px] = uint8_t(180 + ((px * 7 + py * 13) % 9) - 4);
        prepare(frame);
        detector->roll = detector->view = 0;
        DetectedFace *f = nullptr;
        ASSERT_EQ(addCandidate(detector, c.box, 500, 0, 0, 1, &f), kResultOk);
        f->framesTracked = 20;
        f->missedFrames = c.missed;
        ASSERT_EQ(refineTrackedBox(detector, f), 1);
        EXPECT_EQ(std::vector<int32_t>(f->box, f->box + 4), std::vector<int32_t>(c.want, c.want + 4));
    }
}

// A box the walk makes fail the checks (here: grown to more than twice the face's area) costs
// the face its record, unless the face was missed no longer than missFrames (twice that in
// dark, dim or flat-bright scenes), no face was added in the pass and its texture holds: then
// it keeps its old box.
TEST_F(RefineTest, AFaceFailingTheChecksKeepsItsBoxOnlyWhileRecentlySeen)
{
    struct Case {
        int32_t missed;
        int32_t lighting;
        bool faceAdded;
        bool kept;
    } cases[] = {
        {7, kLightingNormal, false, true},
        {8, kLightingNormal, false, false},
        {14, kLightingDim, false, true},
        {15, kLightingDim, false, false},
        {14, kLightingBrightFlat, false, true},
        {7, kLightingNormal, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "missed " << c.missed << " lighting " << c.lighting
                                          << (c.faceAdded ? " face added" : ""));
        create(kDetectorFlagTracking, 7);
        SyntheticFrame frame(220, 160);
        for (int py = 20; py < 120; ++py)
            for (int px = 40; px < 140; ++px)
                frame.pixels[size_t(py) * frame.width + px] = uint8_t(180 + ((px * 7 + py * 13) % 9) - 4);
        prepare(frame);
        detector->roll = detector->view = 0;
        const int32_t box[4] = {70, 50, 32, 32};
        DetectedFace *f = nullptr;
        ASSERT_EQ(addCandidate(detector, box, 500, 0, 0, 1, &f), kResultOk);
        f->framesTracked = 20;
        f->missedFrames = c.missed;
        detector->faceAdded = c.faceAdded;
        detector->frame.prefilter.lightingClass = c.lighting;
        EXPECT_EQ(refineTrackedBox(detector, f), 0);
        ASSERT_EQ(recountFaces(detector), c.kept ? 1 : 0);
        if (c.kept) {
            EXPECT_EQ(std::vector<int32_t>(f->box, f->box + 4), std::vector<int32_t>(box, box + 4));
            EXPECT_EQ(f->confirmations, 2);
        }
    }
}
// When no size of the local search reaches the window threshold on its own, its best window is
// taken once the answers of all sizes together reach the threshold, or two thirds of it in a
// relaxed search. Every window the synthetic cascades pass answers their score, so the lowest
// score at which each search takes the face stands in the ratio of what the two need.
TEST_F(RefineTest, ARelaxedSearchNeedsTwoThirdsOfWhatAStrictOneNeeds)
{
    const int x = 70, y = 50, size = 48;
    const int32_t box[4] = {x + 16, y, size, size}; /* a third of the face off: few windows pass */
    auto lowestScore = [&](bool relaxed) {
        int32_t low = 1, high = 2000; /* the face is taken at high, never at 1 */
        while (low < high) {
            const int32_t score = (low + high) / 2;
            SyntheticModels scored({0, 90, 180, -90}, score);
            scored.install(detector);
            SyntheticFrame frame(220, 160);
            frame.drawFace(x, y, size, 0);
            prepare(frame);
            const bool taken = searchAroundFace(detector, box, 0, 0, 2, relaxed) == 1;
            freeAllFaces(detector);
            if (taken)
                high = score;
            else
                low = score + 1;
        }
        models.install(detector);
        return low;
    };
    const int32_t strict = lowestScore(false), relaxed = lowestScore(true);
    ASSERT_GT(strict, 60) << "enough windows for the ratio to show";
    EXPECT_NEAR(double(relaxed) / strict, 2.0 / 3, 0.02) << relaxed << " of " << strict;
}

} // namespace
