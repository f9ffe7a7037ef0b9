/*
 * Checks the session's image fingerprint (its text form, its tolerance when compared, and how it
 * reads 16-bit samples), analyseImage's size gates and the flags it leaves on an EngineSession,
 * red-eye detection in four-channel rows in either channel order and beside the other analysis
 * work, the zeros readDescriptors writes when there are no descriptors, and runDetectorModel's
 * scaling and reordering of the detector's tables. Picture owns an RGBA buffer together with a
 * view made from it, and the Analysis fixture wraps analyseImage with fixed ISO and camera values.
 * Tests that swap the thread methods put the defaults back right after each analysis call, before
 * any check.
 */
#include "vizoruv/platform/engine_session.h"

#include <atomic>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "modules/redeye/testing/face_image.h"
#include "sys/threads/threads.h"
#include "vizoruv/platform/correction_report.h"
#include "vizoruv/platform/testing/platform_fixture.h"
#include "vizoruv/platform/testing/rgba_view.h"
#include "vizoruv/platform/vxl_detector.h"

namespace {

using platform_test::PlatformFixture;

// An 8-bit R, G, B, A picture held by the test.
struct Picture {
    // The view is made from these bytes once, in the constructor; no member resizes the vector
    // afterwards.
    std::vector<uint8_t> pixels;
    ImageView view{};
    // Four bytes per pixel, alpha included, every byte set to value; the size_t cast keeps width *
    // height * 4 out of int arithmetic, so 200 x 100 gives 80000 bytes.
    Picture(int width, int height, uint8_t value = 0) : pixels(size_t(width) * height * 4, value) {
        view = platform_test::rgbaView(pixels, width, height);
    }
    // Sets R, G and B of a pixel to the same value (x * 7 + y * 3) mod 256 and leaves alpha as it
    // was: pixel (10, 2) gets 76, pixel (40, 0) gets 280 & 0xff = 24.
    void gradient() {
        for (int y = 0; y < view.height; ++y)
            for (int x = 0; x < view.width; ++x)
                for (int c = 0; c < 3; ++c)
                    pixels[(size_t(y) * view.width + x) * 4 + c] = uint8_t((x * 7 + y * 3) & 0xff);
    }
};

TEST(Fingerprint, AllBlackIsTheSizeBlanksAndZero) {
    Picture black(200, 100);
    // A 200 x 100 black picture is expected to print as two 8-digit hexadecimal fields, 000000c8
    // for the width 200 and 00000064 for the height 100, followed by 15 blanks and a single 0.
    EXPECT_EQ(computeFingerprint(black.view), "000000c800000064               0");
}

TEST(Fingerprint, MatchesWhenFewerThanThreeHashBitsDiffer) {
    // The first 16 characters hold the size and the last 16 the hash; below, f0f3 differs from
    // f0f0 in the two lowest bits and f0f7 in the three lowest, so two differing bits still match
    // while three do not, and any change in the size field, a length of 31, or a blank in place of
    // a hex digit makes the comparison fail.
    const std::string base = "000000c800000064000000000000f0f0";
    struct Case {
        std::string other;
        bool matches;
    } const cases[] = {
        {"000000c800000064000000000000f0f0", true},
        {"000000c800000064000000000000f0f3", true},   // 2 bits
        {"000000c800000064000000000000f0f7", false},  // 3 bits
        {"000000c900000064000000000000f0f0", false},  // another width
        {"000000c800000064000000000000f0f", false},   // 31 characters
        {"000000c80000006400000000000 f0f0", false},  // not hexadecimal
    };
    // Streaming c.other names the failing case in the test output.
    for (const Case& c : cases)
        EXPECT_EQ(fingerprintMatches(base, c.other), c.matches) << c.other;
}

TEST(Fingerprint, SixteenBitViewsHashTheirHighBytes) {
    Picture eight(90, 90);
    eight.gradient();
    // Three 16-bit samples per pixel and no alpha: 6 bytes a pixel.
    std::vector<uint8_t> wide(size_t(90) * 90 * 6);
    // i walks the RGBA source four bytes a pixel, skipping alpha, while n advances two bytes per
    // channel written.
    for (size_t i = 0, n = 0; i < eight.pixels.size(); i += 4)
        for (int c = 0; c < 3; ++c, n += 2) {
            // The first byte of every sample is a constant 0x80 and the second carries the 8-bit
            // picture's value; equal fingerprints at the end show that only the second byte of
            // each 16-bit sample is read.
            wide[n] = 0x80;
            wide[n + 1] = eight.pixels[i + c];
        }
    // rowBytes is 90 * 6 = 540 and the pixel size 6; the three channel pointers start 0, 2 and 4
    // bytes into the first pixel.
    ImageView view{kImageFormat16, 90, 90, 90 * 6, 6, 0, 0, {wide.data(), wide.data() + 2, wide.data() + 4}};
    EXPECT_EQ(computeFingerprint(view), computeFingerprint(eight.view));
}

struct Analysis : PlatformFixture {
    // Hands the same picture in as the first two views with an empty third, ISO 100 and the camera
    // name "Maker Camera"; the checks of session.iso and session.camera read these values back.
    int analyse(EngineSession* session, Picture& picture, const AnalysisRequest& request) {
        return analyseImage(session, picture.view, picture.view, ImageView{}, 100, "Maker Camera", false, nullptr,
                            request);
    }
};

TEST_F(Analysis, SmallImagesAreRefusedAndExtremeOnesSkipFaceAndRedEyeWork) {
    AnalysisRequest request;
    request.engineAnalysis = request.noiseDetection = request.redEyeDetection = request.faceDetection = true;
    EngineSession small(platform);
    // A 31-pixel side is expected to be refused before any analysis, so the session gets no
    // profile.
    Picture narrow(31, 1000, 90);
    EXPECT_EQ(analyse(&small, narrow, request), kAnalysisFailed);
    EXPECT_EQ(small.profile, nullptr);

    EngineSession extreme(platform);
    // 900 / 40 is 22, past a 20:1 ratio; the picture is still analysed, and the checks below
    // expect noise detection asked while the red-eye and face work are skipped.
    Picture tall(40, 900, 90);
    tall.gradient();
    EXPECT_EQ(analyse(&extreme, tall, request), kAnalysisOk);
    EXPECT_NE(extreme.profile, nullptr);  // the engine analysis runs
    EXPECT_TRUE(extreme.noiseAsked);
    EXPECT_FALSE(extreme.redEyeAsked);
    EXPECT_FALSE(extreme.facesWanted);
    EXPECT_FALSE(extreme.redEyeListsReady);
    EXPECT_EQ(extreme.iso, 100);
    EXPECT_EQ(extreme.camera, "Maker Camera");
    // The fingerprint kept on the session equals the one computed directly from the same view.
    EXPECT_EQ(extreme.fingerprint, computeFingerprint(tall.view));
}

TEST_F(Analysis, AFullAnalysisKeepsProfileDescriptorsAndRedEyeLists) {
    AnalysisRequest request;
    request.engineAnalysis = request.noiseDetection = request.redEyeDetection = true;
    EngineSession session(platform);
    Picture picture(256, 192);
    picture.gradient();
    ASSERT_EQ(analyse(&session, picture, request), kAnalysisOk);
    ASSERT_NE(session.profile, nullptr);
    EXPECT_TRUE(session.redEyeListsReady);
    // The descriptors are all or nothing: either none were kept or exactly kDescriptorCount of
    // them.
    EXPECT_TRUE(session.descriptors.empty() || session.descriptors.size() == size_t(kDescriptorCount));
}

// The red-eye pass reads four channels from the row bytes, as the correction does, even when the
// view's alpha flag is clear; a blue-first 16-bit four-channel picture, for which the library has
// no code, is handed over red first and put back afterwards.
TEST_F(Analysis, RedEyesAreFoundInFourChannelRowsInEitherChannelOrder) {
    struct Case {
        const char* what;
        int32_t code;   // the layout the picture is drawn in
        bool blueFirst; // then channels 0 and 2 trade places
    } const cases[] = {
        {"8-bit red first, alpha flag clear", RE_PIXEL_RGBA8, false},
        {"16-bit blue first", RE_PIXEL_RGBA16, true},
    };
    for (const Case& c : cases) {
        FaceImage face(c.code);
        const bool sixteen = face.layout.bytesPerSample == 2;
        // For the blue-first case each 8-byte pixel of 16-bit samples trades bytes 0-1 with bytes
        // 4-5, that is samples 0 and 2, leaving green and alpha in place; the 8-byte step fits the
        // 16-bit layout, the only one this branch gets.
        if (c.blueFirst)
            for (size_t i = 0; i < face.bytes.size(); i += 8)
                for (int b = 0; b < 2; ++b)
                    std::swap(face.bytes[i + b], face.bytes[i + 4 + b]);
        // The picture as drawn, compared at the end to show that any channel reordering made for
        // the pass was undone.
        const std::vector<uint8_t> drawn = face.bytes;
        const int sample = sixteen ? 2 : 1;
        ImageView view{};
        view.format = sixteen ? kImageFormat16 : kImageFormat8;
        view.width = face.record.width;
        view.height = face.record.height;
        view.rowBytes = face.record.rowBytes;
        view.bytesPerPixel = 4 * sample;
        // The pointers cover only R, G and B, one sample apart; the fourth sample is implied by
        // the four-sample pixel size and the row length, as the pass reads it from the row bytes.
        for (int k = 0; k < 3; ++k)
            view.data[k] = face.bytes.data() + k * sample;

        AnalysisRequest request;
        request.redEyeDetection = true;
        request.bgrOrder = c.blueFirst;
        EngineSession session(platform);
        // ISO -1 and an empty camera name; only red-eye detection is asked for.
        ASSERT_EQ(analyseImage(&session, view, view, ImageView{}, -1, "", false, nullptr, request), kAnalysisOk);
        EXPECT_TRUE(session.redEyeFound) << c.what;
        // A list head whose next points back to itself is empty, so this checks that at least one
        // region was linked into the first list.
        EXPECT_NE(session.redEyeLists[0].next, &session.redEyeLists[0]) << c.what;
        EXPECT_EQ(face.bytes, drawn) << c.what;
    }
}

// The regions of both red-eye lists, in list order.
std::vector<std::vector<int32_t>> redEyeRegions(const EngineSession& session) {
    std::vector<std::vector<int32_t>> regions;
    // Each list is circular with its head as sentinel: the walk starts at head.next and stops on
    // coming back to the head.
    for (const ReListLink& head : session.redEyeLists)
        for (const ReListLink* link = head.next; link != &head; link = link->next) {
            // The cast treats each link as the start of a ReRegion, which holds only when the link
            // is the region's first member.
            const ReRegion* region = reinterpret_cast<const ReRegion*>(link);
            // The confidence is collected too, so two runs compare equal only when every region
            // matches in place, size and score, in the same order.
            regions.push_back({region->x, region->y, region->width, region->height, region->confidence});
        }
    return regions;
}

// Red-eye detection runs on a thread of its own beside the engine's analysis and the face
// detection; what it finds, and what the analysis finds, are what the calls one after the other
// find (no thread could start). A blue-first 16-bit picture, whose channels are put in order for
// the call, is never read by the others meanwhile: its detection starts no thread.
TEST_F(Analysis, RedEyesFoundBesideTheAnalysisAreThoseFoundAlone) {
    // Static because the thread-start callbacks below are captureless lambdas converted to
    // function pointers, which can reach only static storage.
    static std::atomic<int> starts{0};
    static const sys::SysThreadMethods* const builtIn = sys::defaultThreadMethods();
    static const sys::SysThreadMethods counting{
        [](sys::SysThreadMain main, void* arg, sys::SysThread** thread, uint32_t* id) {
            ++starts;
            return builtIn->start(main, arg, thread, id);
        },
        builtIn->join, builtIn->release, builtIn->currentId};
    // Every start is counted and fails without a thread; a run with these methods is the reference
    // the threaded runs are compared with.
    static const sys::SysThreadMethods refusing{
        [](sys::SysThreadMain, void*, sys::SysThread** thread, uint32_t*) {
            ++starts;
            *thread = nullptr;
            return sys::kThreadError;
        },
        builtIn->join, builtIn->release, builtIn->currentId};
    // One analysis' outcome: the answer, the thread starts counted during it, the red-eye regions
    // and found flag, the profile's flag word (-1 without a profile) and the face count.
    struct Run {
        int answer;
        int starts;
        std::vector<std::vector<int32_t>> regions;
        bool found;
        int32_t profileFlags;
        int faces;
    };
    // Builds the view as the previous test does and asks for the engine analysis, noise and face
    // detection every time, red-eye detection only when redEye is set; the counter is reset and
    // the thread methods installed just around analyseImage, and the default is restored with
    // nullptr right after it so no check or later test runs with the counting ones.
    auto run = [&](FaceImage& face, bool blueFirst, const sys::SysThreadMethods* methods, bool redEye) {
        const bool sixteen = face.layout.bytesPerSample == 2;
        ImageView view{};
        view.format = sixteen ? kImageFormat16 : kImageFormat8;
        view.width = face.record.width;
        view.height = face.record.height;
        view.rowBytes = face.record.rowBytes;
        view.bytesPerPixel = 4 * (sixteen ? 2 : 1);
        for (int k = 0; k < 3; ++k)
            view.data[k] = face.bytes.data() + k * (sixteen ? 2 : 1);
        AnalysisRequest request;
        request.engineAnalysis = request.noiseDetection = request.faceDetection = true;
        request.redEyeDetection = redEye;
        request.bgrOrder = blueFirst;
        EngineSession session(platform);
        sys::setThreadMethods(methods);
        starts = 0;
        const int answer = analyseImage(&session, view, view, ImageView{}, -1, "", false, nullptr, request);
        sys::setThreadMethods(nullptr);
        return Run{answer,
                   starts.load(),
                   redEyeRegions(session),
                   session.redEyeFound,
                   session.profile ? vxlProfileWord(session.profile, VXL_PROFILE_FLAGS_OFFSET) : -1,
                   session.face.faceCount};
    };
    FaceImage eight(RE_PIXEL_RGBA8);
    // alone refuses every thread; beside lets threads start; without leaves red-eye detection out,
    // so its start count is the baseline the red-eye thread is added to.
    const Run alone = run(eight, false, &refusing, true);
    const Run beside = run(eight, false, &counting, true);
    const Run without = run(eight, false, &counting, false);
    ASSERT_EQ(alone.answer, kAnalysisOk);
    ASSERT_EQ(beside.answer, kAnalysisOk);
    const int redEyeThreads = sys::processorsAvailable() > 1 ? 1 : 0;  // one processor: no thread
    EXPECT_EQ(beside.starts, without.starts + redEyeThreads) << "one thread for the red-eye detection";
    EXPECT_TRUE(alone.found);
    EXPECT_FALSE(alone.regions.empty());
    EXPECT_EQ(beside.found, alone.found);
    EXPECT_EQ(beside.regions, alone.regions);
    // The engine analysis and the face detection give the same profile flags and face count
    // whether or not red-eye detection ran beside them.
    EXPECT_EQ(beside.profileFlags, alone.profileFlags);
    EXPECT_EQ(beside.faces, alone.faces);

    FaceImage sixteen(RE_PIXEL_RGBA16);
    // The same byte swap as in the previous test: samples 0 and 2 of each 8-byte pixel trade
    // places.
    for (size_t i = 0; i < sixteen.bytes.size(); i += 8)
        for (int b = 0; b < 2; ++b)
            std::swap(sixteen.bytes[i + b], sixteen.bytes[i + 4 + b]);
    const std::vector<uint8_t> drawn = sixteen.bytes;
    const Run blueFirst = run(sixteen, true, &counting, true);
    const Run blueFirstWithout = run(sixteen, true, &counting, false);
    EXPECT_EQ(blueFirst.starts, blueFirstWithout.starts) << "the detection runs on the calling thread";
    EXPECT_TRUE(blueFirst.found);
    // The picture's bytes are back in blue-first order after the call.
    EXPECT_EQ(sixteen.bytes, drawn);
}

TEST_F(Analysis, WithoutDescriptorsTheReportGetsZerosAndBothFlags) {
    EngineSession session(platform);
    CorrectionReport report;
    // Filling the report with 0x55 first means every checked field would show a nonzero pattern
    // unless readDescriptors wrote it.
    std::memset(&report, 0x55, sizeof report);
    session.readDescriptors(&report);
    EXPECT_EQ(report.descriptorA, 0.0f);
    EXPECT_EQ(report.descriptorInt, 0);
    EXPECT_EQ(report.bGreaterThanA, 1);
    EXPECT_EQ(report.descriptorFlagIsOne, 1);
    EXPECT_EQ(report.descriptors[89], 0.0f);
}

// The fake's run counts calls, records the size it was given and fills the first
// kDetectorTableAWords entries of both tables with their own index, so after runDetectorModel each
// entry names the position it came from; request hands back whatever wanted holds.
class CountingDetector final : public VXLDetector {
public:
    VxlDetectorRequest wanted{};
    int runs = 0;
    int lastWidth = 0, lastHeight = 0;
    bool succeed = true;
    VxlDetectorResult answer{};

    const VxlDetectorResult* run(VxlDetectorResult* result, const uint8_t*, int width, int height, int, bool, bool,
                                 bool, int32_t* tableA, int32_t* tableB, uint8_t*) override {
        ++runs;
        lastWidth = width;
        lastHeight = height;
        for (int k = 0; k < kDetectorTableAWords; ++k)
            tableA[k] = tableB[k] = k;
        // Only the ok flag of the result is set; succeed lets a test force a failed run.
        result->ok = succeed;
        return result;
    }
    void request(VxlDetectorRequest* out) override { *out = wanted; }
};

TEST_F(Analysis, TheDetectorRunsOnlyWhenItAsksAndItsTablesAreReordered) {
    Picture picture(300, 200);
    picture.gradient();
    CountingDetector detector;
    EngineSession idle(platform);
    idle.detector = &detector;
    // With wanted left zeroed, runDetectorModel is expected neither to run the detector nor to
    // fill tableA.
    runDetectorModel(&idle, picture.view, false);
    EXPECT_EQ(detector.runs, 0);
    EXPECT_TRUE(idle.tableA.empty());

    // The second field, 100, is the side asked for: the 300 x 200 picture's shorter side 200
    // becomes 100 and the longer one scales with it, 300 * 100 / 200 = 150.
    detector.wanted = {1, 100, 1, 0};
    EngineSession session(platform);
    session.detector = &detector;
    runDetectorModel(&session, picture.view, false);
    ASSERT_EQ(detector.runs, 1);
    EXPECT_EQ(detector.lastHeight, 100);  // the shorter side becomes the asked side
    EXPECT_EQ(detector.lastWidth, 150);
    ASSERT_EQ(session.tableA.size(), size_t(kDetectorTableAWords));
    // Since the fake put each index in its own slot, these values show the reordering: slot 0 of
    // tableA now holds entry 43, slot 53 holds entry 11, and slot 1 of tableB holds entry 17.
    EXPECT_EQ(session.tableA[0], 43);
    EXPECT_EQ(session.tableA[53], 11);
    EXPECT_EQ(session.tableB[1], 17);

    // A failed run on a session that already has tables leaves tableA and tableC empty.
    detector.succeed = false;
    runDetectorModel(&session, picture.view, false);
    EXPECT_TRUE(session.tableA.empty());
    EXPECT_TRUE(session.tableC.empty());
}

}  // namespace
