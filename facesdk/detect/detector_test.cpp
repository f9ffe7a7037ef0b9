/*
 * Tests the detector's public entry points: create, configure, set mode, the face walk, reset, the
 * descriptor and detection. Each test creates at most one detector at a time through a counting
 * allocator, and TearDown destroys whatever is still held, then checks that no block is left live
 * and no free was bad. The tests include detector_object.h so they can read internal fields (the
 * search list, the roll ring, the working settings) directly. Some tests also write fields such as
 * passesRun or primaryId, or append hand-built face records, to reach a state without running a
 * detection.
 */
#include "facesdk/detect/detector.h"

#include "facesdk/base/testing/counting_allocator.h"
#include "facesdk/detect/convert.h"
#include "facesdk/detect/detector_object.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

namespace {

using Entry = std::pair<int, int>; // (roll, view)

// Joins the parallel searchRolls and searchViews arrays, up to searchCount, into (roll, view)
// pairs so that a whole search list can be compared in one expectation.
std::vector<Entry> searchList(const FaceDetector *detector)
{
    std::vector<Entry> list;
    for (int i = 0; i < detector->searchCount; ++i)
        list.emplace_back(detector->searchRolls[i], detector->searchViews[i]);
    return list;
}

// A zeroed config whose size covers the whole record, so every field is read. The tests show that
// zero fields take defaults: framesPerFullScan 0 becomes 5 when tracking, and search percent 0
// becomes 100.
DetectorConfig configWithFlags(uint32_t flags)
{
    DetectorConfig config{};
    config.size = sizeof config;
    config.flags = flags;
    return config;
}

class DetectorTest : public ::testing::Test {
protected:
    // Destroys only a detector the test still holds. Tests that destroy their own detector set the
    // pointer to null so it is not destroyed twice. liveBlocks() 0 shows that destroy released
    // every block create and the passes made.
    void TearDown() override
    {
        if (detector)
            faceDetectorDestroy(detector);
        EXPECT_EQ(memory.liveBlocks(), 0u);
        EXPECT_EQ(memory.badFrees, 0);
    }
    // Stores the new detector in the fixture so TearDown can release it.
    int create(const DetectorConfig *config) { return faceDetectorCreate(memory.allocator(), config, &detector); }

    CountingAllocator memory;
    FaceDetector *detector = nullptr;
};

TEST_F(DetectorTest, NullConfigGivesAStillDetectorWithTheDefaultSearchList)
{
    ASSERT_EQ(create(nullptr), kResultOk);
    ASSERT_NE(detector, nullptr);
    EXPECT_EQ(detector->methods->version(), 0x1001e);
    EXPECT_EQ(detector->flags, 0u);
    // A still detector's default list: five rolls at view 0, then two views at roll 0. That gives
    // distinctRolls 5: 0, 90, -90, 45 and -45.
    EXPECT_EQ(searchList(detector),
              (std::vector<Entry>{{0, 0}, {90, 0}, {-90, 0}, {45, 0}, {-45, 0}, {0, 45}, {0, 90}}));
    EXPECT_EQ(detector->distinctRolls, 5);
    EXPECT_EQ(detector->working.framesPerFullScan, 1u);
    EXPECT_EQ(detector->working.searchWidthPercent, 100u);
    EXPECT_EQ(detector->missFrames, 0);
    EXPECT_EQ(detector->maxFaces, 0x7fffffffu); // no limit, not "stop at 0 faces"
    // The roll ring holds the sixteen angles in ring order.
    std::vector<int> ring;
    // Walks the circular list from head.next until it comes back to the head. The cast works
    // because link is the first member of RollRingNode.
    for (DetectorListNode *n = detector->rollRing.next; n != &detector->rollRing; n = n->next)
        ring.push_back(reinterpret_cast<RollRingNode *>(n)->angle);
    EXPECT_EQ(ring, (std::vector<int>{0, 30, 45, 60, 90, 120, 135, 150, 180, -150, -135, -120, -90, -60, -45, -30}));
}

TEST_F(DetectorTest, SearchListsFollowTheModeAndViewFlags)
{
    struct Case {
        uint32_t flags;
        std::vector<Entry> list;
    };
    // In tracking lists, a (0, 0) entry comes between each of the other rolls. The roll hint drops
    // +-90. NoHalfProfile drops the (0, 45) entry and NoProfile drops (0, 90).
    const Case cases[] = {
        {kDetectorFlagTracking,
         {{0, 0}, {0, 45}, {0, 90}, {0, 0}, {90, 0}, {0, 0}, {-90, 0}, {0, 0}, {45, 0}, {0, 0}, {-45, 0}}},
        {kDetectorFlagRollHint, {{0, 0}, {45, 0}, {-45, 0}, {0, 45}, {0, 90}}},
        {kDetectorFlagTracking | kDetectorFlagRollHint | kDetectorFlagNoHalfProfile,
         {{0, 0}, {0, 90}, {0, 0}, {45, 0}, {0, 0}, {-45, 0}}},
        {kDetectorFlagTracking | kDetectorFlagRollHint | kDetectorFlagNoHalfProfile | kDetectorFlagNoProfile,
         {{0, 0}, {45, 0}, {0, 0}, {-45, 0}}},
        {kDetectorFlagNoProfile, {{0, 0}, {90, 0}, {-90, 0}, {45, 0}, {-45, 0}, {0, 45}}},
    };
    for (const Case &c : cases) {
        DetectorConfig config = configWithFlags(c.flags);
        ASSERT_EQ(create(&config), kResultOk) << c.flags;
        EXPECT_EQ(searchList(detector), c.list) << c.flags;
        // Destroys and clears the pointer so the next create and TearDown start from no detector.
        faceDetectorDestroy(detector);
        detector = nullptr;
    }
}

TEST_F(DetectorTest, CallerRollListsAreCheckedAndKeptInOrder)
{
    const int16_t good[] = {180, -150, 30, kRollListEnd};
    const int16_t fifteen[] = {0, 15, kRollListEnd};
    const int16_t minus180[] = {-180, kRollListEnd};
    const int16_t empty[] = {kRollListEnd};
    struct Case {
        const int16_t *list;
        int result;
    };
    // 15 is not among the sixteen ring angles, and -180 is refused because the ring spells that
    // angle as 180; both answer kResultUnsupported. An empty list answers kResultBadArgument.
    for (const Case &c : {Case{good, kResultOk}, Case{fifteen, kResultUnsupported}, Case{minus180, kResultUnsupported},
                          Case{empty, kResultBadArgument}}) {
        DetectorConfig config = configWithFlags(0);
        config.rollAngles = c.list;
        EXPECT_EQ(create(&config), c.result);
        if (c.result == kResultOk) {
            // Caller rolls are kept in the given order, without sorting, and the two roll-0 views
            // are appended after them.
            EXPECT_EQ(searchList(detector), (std::vector<Entry>{{180, 0}, {-150, 0}, {30, 0}, {0, 45}, {0, 90}}));
            faceDetectorDestroy(detector);
        }
        // A failed create must leave the out pointer null and hold no blocks.
        EXPECT_TRUE(c.result == kResultOk || detector == nullptr);
        detector = nullptr;
        EXPECT_EQ(memory.liveBlocks(), 0u);
    }
    // A size that does not cover the pointer leaves the list unread.
    DetectorConfig config = configWithFlags(0);
    config.rollAngles = fifteen;
    // 32 bytes do not reach rollAngles, so the list of 15 is never read and create succeeds with
    // the default list.
    config.size = 32;
    EXPECT_EQ(create(&config), kResultOk);
}

TEST_F(DetectorTest, CreateChecksItsArgumentsBeforeTouchingThePlace)
{
    // A sentinel that is not a real pointer. It shows that a config size of 0 or 8192 is refused
    // before *out is written.
    FaceDetector *untouched = reinterpret_cast<FaceDetector *>(0x10);
    for (uint32_t size : {0u, 8192u}) {
        DetectorConfig config = configWithFlags(0);
        config.size = size;
        EXPECT_EQ(faceDetectorCreate(memory.allocator(), &config, &untouched), kResultBadArgument);
        EXPECT_EQ(untouched, reinterpret_cast<FaceDetector *>(0x10));
    }
    EXPECT_EQ(faceDetectorCreate(memory.allocator(), nullptr, nullptr), kResultBadArgument);
    // A null allocator is refused too, but unlike the size cases it clears the out pointer first.
    EXPECT_EQ(faceDetectorCreate(nullptr, nullptr, &untouched), kResultBadArgument);
    EXPECT_EQ(untouched, nullptr);
    DetectorConfig config = configWithFlags(kDetectorFlagAnswerOne);
    // AnswerOne still makes a detector but answers kDetectorCreatedWithFlag instead of kResultOk;
    // TearDown destroys it.
    EXPECT_EQ(create(&config), kDetectorCreatedWithFlag);
    EXPECT_NE(detector, nullptr);
}

TEST_F(DetectorTest, EveryFailedAllocationOfCreateAnswersMinusThreeAndLeaksNothing)
{
    int failAt = 1;
    // Fails allocation number failAt of one create, for failAt 1, 2, and so on. allocations is
    // reset each round so the count starts at this create. The loop ends at the first failAt past
    // create's last allocation, so a final 20 means 19 allocations, each of whose failures is
    // handled.
    for (;; ++failAt) {
        memory.allocations = 0;
        memory.failAt = failAt;
        FaceDetector *made = nullptr;
        const int rc = faceDetectorCreate(memory.allocator(), nullptr, &made);
        if (rc == kResultOk) {
            faceDetectorDestroy(made);
            break;
        }
        EXPECT_EQ(rc, kResultNoMemory) << failAt;
        EXPECT_EQ(made, nullptr);
        EXPECT_EQ(memory.liveBlocks(), 0u) << failAt;
    }
    EXPECT_EQ(failAt, 1 + 2 + 16 + 1); // object, two search arrays, sixteen ring nodes
}

TEST_F(DetectorTest, ConfigureAppliesRangesAndDefaults)
{
    ASSERT_EQ(create(nullptr), kResultOk);
    struct Case {
        const char *what;
        void (*set)(DetectorConfig &);
        int result;
        void (*check)(const FaceDetector *);
    };
    // Each case configures from a flags-0 config and is then followed by a reset configure, so no
    // case sees another's settings. Worked sensitivity: 100 x 1311 / 1024 = 128.03, stored as 128;
    // 50 gives 64; negative values are stored unscaled. The interval floor is capped at the
    // interval in force, and still detectors force both to 1.
    const Case cases[] = {
        {"max below min clears both", [](DetectorConfig &c) { c.minFaceSize = 60; c.maxFaceSize = 50; }, kResultOk,
         [](const FaceDetector *d) { EXPECT_EQ(d->working.minFaceSize, 0u); EXPECT_EQ(d->working.maxFaceSize, 0u); }},
        {"frames per scan, tracking", [](DetectorConfig &c) { c.flags = kDetectorFlagTracking; c.framesPerFullScan = 20; }, kResultOk,
         [](const FaceDetector *d) { EXPECT_EQ(d->working.framesPerFullScan, 10u); EXPECT_EQ(d->working.perFrameShare, 100u); }},
        {"frames per scan 0, tracking", [](DetectorConfig &c) { c.flags = kDetectorFlagTracking; }, kResultOk,
         [](const FaceDetector *d) { EXPECT_EQ(d->working.framesPerFullScan, 5u); }},
        {"interval floor against the default interval", [](DetectorConfig &c) { c.flags = kDetectorFlagTracking | kDetectorFlagAdaptiveScan; c.minFramesPerFullScan = 3; }, kResultOk,
         [](const FaceDetector *d) { EXPECT_EQ(d->working.framesPerFullScan, 5u); EXPECT_EQ(d->minFramesPerFullScan, 3u); }},
        {"interval floor against the capped interval", [](DetectorConfig &c) { c.flags = kDetectorFlagTracking | kDetectorFlagAdaptiveScan; c.framesPerFullScan = 20; c.minFramesPerFullScan = 15; }, kResultOk,
         [](const FaceDetector *d) { EXPECT_EQ(d->minFramesPerFullScan, 10u); }},
        {"interval floor above the interval", [](DetectorConfig &c) { c.flags = kDetectorFlagTracking; c.framesPerFullScan = 4; c.minFramesPerFullScan = 6; }, kResultOk,
         [](const FaceDetector *d) { EXPECT_EQ(d->minFramesPerFullScan, 4u); }},
        {"interval floor 0 is 1", [](DetectorConfig &c) { c.flags = kDetectorFlagTracking; }, kResultOk,
         [](const FaceDetector *d) { EXPECT_EQ(d->minFramesPerFullScan, 1u); }},
        {"interval floor, still", [](DetectorConfig &c) { c.minFramesPerFullScan = 7; }, kResultOk,
         [](const FaceDetector *d) { EXPECT_EQ(d->minFramesPerFullScan, 1u); }},
        {"frames per scan, still", [](DetectorConfig &c) { c.framesPerFullScan = 20; }, kResultOk,
         [](const FaceDetector *d) { EXPECT_EQ(d->working.framesPerFullScan, 1u); EXPECT_EQ(d->working.perFrameShare, 1u); }},
        {"sensitivity 100", [](DetectorConfig &c) { c.sensitivity = 100; }, kResultOk,
         [](const FaceDetector *d) { EXPECT_EQ(d->working.sensitivity, 128); }},
        {"sensitivity 50", [](DetectorConfig &c) { c.sensitivity = 50; }, kResultOk,
         [](const FaceDetector *d) { EXPECT_EQ(d->working.sensitivity, 64); }},
        {"sensitivity -40 kept", [](DetectorConfig &c) { c.sensitivity = -40; }, kResultOk,
         [](const FaceDetector *d) { EXPECT_EQ(d->working.sensitivity, -40); }},
        {"miss and hold frames", [](DetectorConfig &c) { c.missFrames = 99; c.holdFrames = -3; c.maxFaces = 0; }, kResultOk,
         [](const FaceDetector *d) { EXPECT_EQ(d->missFrames, 30); EXPECT_EQ(d->holdFrames, 0); EXPECT_EQ(d->maxFaces, 0x7fffffffu); }},
        {"search percent 0 is 100", [](DetectorConfig &c) { c.searchHeightPercent = 0; c.searchWidthPercent = 40; }, kResultOk,
         [](const FaceDetector *d) { EXPECT_EQ(d->working.searchHeightPercent, 100u); EXPECT_EQ(d->working.searchWidthPercent, 40u); }},
        {"search percent above 100", [](DetectorConfig &c) { c.searchWidthPercent = 101; }, kResultBadArgument, nullptr},
        {"smoothing above 100", [](DetectorConfig &c) { c.boxSmoothing = 101; }, kResultBadArgument, nullptr},
        {"sensitivity out of range", [](DetectorConfig &c) { c.sensitivity = -101; }, kResultBadArgument, nullptr},
        {"effort out of range", [](DetectorConfig &c) { c.searchEffort = 101; }, kResultBadArgument, nullptr},
        {"eye scores without tracking", [](DetectorConfig &c) { c.flags = kDetectorFlagEyeScores; }, kResultUnsupported, nullptr},
        {"flag 0x4000", [](DetectorConfig &c) { c.flags = 0x4000; }, kResultUnsupported, nullptr},
        {"flag 0x1000", [](DetectorConfig &c) { c.flags = 0x1000; }, kResultUnsupported, nullptr},
    };
    for (const Case &c : cases) {
        DetectorConfig config = configWithFlags(0);
        c.set(config);
        // Called through the operations table here, while later tests use the
        // faceDetectorConfigure wrapper.
        EXPECT_EQ(detector->methods->configure(detector, &config), c.result) << c.what;
        if (c.check)
            c.check(detector);
        DetectorConfig reset = configWithFlags(0);
        ASSERT_EQ(detector->methods->configure(detector, &reset), kResultOk) << c.what;
    }
}

TEST_F(DetectorTest, AShortConfigureChangesNothingAndNeverRescalesTheSensitivity)
{
    DetectorConfig config = configWithFlags(kDetectorFlagSkinPrefilter);
    config.sensitivity = 100;
    config.minFaceSize = 30;
    ASSERT_EQ(create(&config), kResultOk);
    DetectorConfig shortConfig{};
    // A size of 4 covers no setting, so the call succeeds and changes nothing. In particular the
    // stored 128 is not multiplied again, which would give 163.
    shortConfig.size = 4;
    EXPECT_EQ(faceDetectorConfigure(detector, &shortConfig), kResultOk);
    EXPECT_EQ(detector->working.sensitivity, 128);
    EXPECT_EQ(detector->working.minFaceSize, 30u);
    EXPECT_EQ(detector->flags, uint32_t(kDetectorFlagSkinPrefilter));
    // A refused value leaves the one in force.
    config.sensitivity = 120;
    // 120 is out of range, so the call fails and the earlier stored 128 stays.
    EXPECT_EQ(faceDetectorConfigure(detector, &config), kResultBadArgument);
    EXPECT_EQ(detector->working.sensitivity, 128);
    shortConfig.size = 0;
    EXPECT_EQ(faceDetectorConfigure(detector, &shortConfig), kResultBadArgument);
}

TEST_F(DetectorTest, FlagsThatShapeTheSearchListAreFixedOnceADetectionRan)
{
    ASSERT_EQ(create(nullptr), kResultOk);
    // Stands in for a finished detection. After it, configure still answers kResultOk but drops
    // the tracking flag, while the face-score flag, which does not shape the search list, is
    // taken.
    detector->passesRun = 1;
    DetectorConfig config = configWithFlags(kDetectorFlagTracking);
    EXPECT_EQ(faceDetectorConfigure(detector, &config), kResultOk);
    EXPECT_EQ(detector->flags, 0u);
    config.flags = kDetectorFlagFaceScore;
    EXPECT_EQ(faceDetectorConfigure(detector, &config), kResultOk);
    EXPECT_EQ(detector->flags, uint32_t(kDetectorFlagFaceScore));
}

TEST_F(DetectorTest, SetModeResetTrackingAndFaceWalk)
{
    ASSERT_EQ(create(nullptr), kResultOk);
    // Only mode 0 is accepted: 1 and 2 answer kResultUnsupported, and 3 is out of range. The
    // refused 1 sets modeChanged; the accepted 0 leaves it at 0.
    EXPECT_EQ(faceDetectorSetMode(detector, 1), kResultUnsupported);
    EXPECT_EQ(detector->modeChanged, 1); // the refused change still restarts the primary-face choice
    detector->modeChanged = 0;
    EXPECT_EQ(faceDetectorSetMode(detector, 0), kResultOk);
    EXPECT_EQ(detector->modeChanged, 0);
    EXPECT_EQ(faceDetectorSetMode(detector, 2), kResultUnsupported);
    EXPECT_EQ(faceDetectorSetMode(detector, 3), kResultBadArgument);

    EXPECT_EQ(faceDetectorNextFace(detector, nullptr), nullptr);
    DetectedFace *faces[2];
    for (int i = 0; i < 2; ++i) {
        // Records come from the same counting allocator as the detector's, so ResetTracking frees
        // them and TearDown finds no live block. Value-initialising them zeroes every field,
        // including the ring pointers.
        faces[i] = static_cast<DetectedFace *>(allocatorAlloc(memory.allocator(), sizeof(DetectedFace)));
        *faces[i] = DetectedFace{};
        faces[i]->report.id = i + 1;
        detectorListAppend(&detector->faces, &faces[i]->link);
        ++detector->faceCount;
    }
    // A null start gives the list's first record; the last record gives null.
    EXPECT_EQ(faceDetectorNextFace(detector, nullptr), faces[0]);
    EXPECT_EQ(faceDetectorNextFace(detector, faces[0]), faces[1]);
    EXPECT_EQ(faceDetectorNextFace(detector, faces[1]), nullptr);
    // FindFace answers the record whose report.id equals primaryId; with primaryId still 0, no
    // record matches.
    EXPECT_EQ(faceDetectorFindFace(detector), nullptr);
    detector->primaryId = 2;
    EXPECT_EQ(faceDetectorFindFace(detector), faces[1]);
    EXPECT_EQ(faceDetectorResetTracking(detector), kResultOk);
    EXPECT_EQ(faceDetectorNextFace(detector, nullptr), nullptr);
    EXPECT_EQ(detector->faceCount, 0);
}

TEST_F(DetectorTest, DescriptorCarriesItsConstants)
{
    const DetectorDescriptor *d = faceDetectorDescriptor();
    EXPECT_EQ(d->size, 48u);
    EXPECT_EQ(d->words[0], 2u);
    EXPECT_EQ(d->words[3], 4u);
    EXPECT_EQ(d->version, 0x1001eu);
    EXPECT_EQ(d->word7, 7u);
    EXPECT_STREQ(d->extra, "");
    // Only the length of the build date is checked, since its text depends on the build.
    EXPECT_EQ(std::string(d->buildDate).size(), 20u);
}

// Records a detection cannot read are refused with -4 before anything is prepared; a good one is
// converted into the working luma with the BT.601 weights (rounded), its blue, green and red
// bytes in that order, and searched (without trained models nothing is found).
TEST_F(DetectorTest, DetectionRefusesBadImagesAndPreparesGoodOnes)
{
    ASSERT_EQ(create(nullptr), kResultOk);
    constexpr int32_t kWidth = 64, kHeight = 48;
    // Bytes per pixel come from the format's bit count, so the stride and buffer follow the
    // format.
    const int32_t pixelBytes = detectorFormatBits(kDetectorBgr) / 8;
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * pixelBytes);
    // Each channel varies differently across x and y, so any swap of the blue and red bytes would
    // move the computed luma away from the expected value.
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) {
            uint8_t *bgr = &pixels[(size_t(y) * kWidth + x) * pixelBytes];
            bgr[0] = uint8_t(4 * x);        // blue
            bgr[1] = uint8_t(5 * y);        // green
            bgr[2] = uint8_t(255 - 3 * x);  // red
        }
    DetectorImage image = detectorImageOf(kDetectorBgr, kWidth, kHeight, kWidth * pixelBytes, pixels.data());

    // The extension points at a tag word: only kDetectorExtensionTag is accepted, and any other
    // value is refused.
    const uint32_t otherTag = kDetectorExtensionTag + 1, tag = kDetectorExtensionTag;
    struct Case {
        const char *name;
        std::function<void(DetectorImage &)> spoil;
    };
    const Case cases[] = {
        {"a stride one byte short of a row", [&](DetectorImage &i) { i.stride = kWidth * pixelBytes - 1; }},
        {"no format", [](DetectorImage &i) { i.format = 0; }},
        {"a format past the last", [](DetectorImage &i) { i.format = kDetectorSemiPlanar420CrCb + 1; }},
        {"no width", [](DetectorImage &i) { i.width = 0; }},
        {"a negative height", [](DetectorImage &i) { i.height = -kHeight; }},
        {"a record shorter than its first fields", [](DetectorImage &i) { i.size = offsetof(DetectorImage, rollHint) - 1; }},
        {"no pixels", [](DetectorImage &i) { i.pixels = nullptr; }},
        {"an extension of another kind", [&](DetectorImage &i) { i.extension = &otherTag; }},
    };
    for (const Case &c : cases) {
        // Each case spoils one field of a copy of the good image, so the refusal can only come
        // from that field.
        DetectorImage bad = image;
        c.spoil(bad);
        EXPECT_EQ(faceDetectorDetect(detector, &bad, nullptr, nullptr), kResultBadArgument) << c.name;
        EXPECT_EQ(detector->frame.working.data, nullptr) << c.name << ": nothing is prepared";
    }

    DetectorImage tagged = image;
    tagged.extension = &tag;
    for (const DetectorImage *good : {&image, &tagged}) {
        // With no trained models nothing is found, yet the frame is still converted into
        // working.data, which the loop below checks.
        EXPECT_EQ(faceDetectorDetect(detector, good, nullptr, nullptr), kResultNotFound);
        EXPECT_EQ(faceDetectorNextFace(detector, nullptr), nullptr);
        ASSERT_NE(detector->frame.working.data, nullptr);
        ASSERT_EQ(detector->frame.working.width, uint32_t(kWidth));
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x) {
                const uint8_t *bgr = &pixels[(size_t(y) * kWidth + x) * pixelBytes];
                const double luma = 0.299 * bgr[2] + 0.587 * bgr[1] + 0.114 * bgr[0];
                // 0.51 allows the converter's rounding to the nearest byte and nothing more.
                ASSERT_NEAR(detector->frame.working.data[size_t(y) * kWidth + x], luma, 0.51) << x << "," << y;
            }
    }
    DetectorFrameInfo info{};
    // A patch pointer in the frame info is refused by DetectEx as unsupported.
    info.patch = &info;
    EXPECT_EQ(faceDetectorDetectEx(detector, &image, nullptr, nullptr, &info), kResultUnsupported);
    int32_t score = 5;
    // A null image makes DetectInRegion answer kResultBadArgument.
    EXPECT_EQ(faceDetectorDetectInRegion(detector, nullptr, &score), kResultBadArgument);
}

} // namespace
