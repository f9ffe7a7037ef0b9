/*
 * Exercises engine creation and destruction, the argument checks and operations-used bits of each
 * interface operation, the face-list edits (replace, append, free), reading the class slot and
 * cleanup after allocation failures. Most tests build an EngineFixture, which creates an engine on
 * a CountingAllocator and destroys it when it leaves scope, so block counts can be compared with
 * the five blocks a bare engine holds. Face records come from faceWithId. The caller's image is a
 * TestImage whose pixel storage lives as long as every call made on it. The table-driven tests
 * give each row a fresh fixture, so one row's bits, outputs or buffers never reach the next.
 */
#include "facesdk/engine/engine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "facesdk/base/result_codes.h"
#include "facesdk/base/testing/counting_allocator.h"
#include "facesdk/beauty/beauty_engine.h"
#include "facesdk/engine/beautify_run.h"

namespace {

// A caller's 4:2:0 image whose pixels live in the test.
struct TestImage {
    // Backing store for all three planes, sized width*height*3/2 plus two spare bytes, with every
    // byte set to 128; for 640 x 480 that is 307200 * 3 / 2 + 2 = 460802 bytes.
    std::vector<uint8_t> pixels;
    // Value-initialised, so any field the constructor does not set starts at zero.
    EngineImage image{};

    TestImage(int32_t width, int32_t height)
        : pixels(size_t(width) * height * 3 / 2 + 2, 128)
    {
        image.format = kFormatYuv420Planar;
        image.width = width;
        image.height = height;
        // The full-size plane starts at the first byte of the buffer.
        image.planes[0] = {width, 0, pixels.data()};
        // The two half-width planes follow it; for 640 x 480 the second plane starts at byte
        // 307200 and the third at 307200 + 76800 = 384000.
        image.planes[1] = {width / 2, 0, pixels.data() + width * height};
        image.planes[2] = {width / 2, 0, pixels.data() + width * height + width * height / 4};
    }
};

// Gives a face with the given id, a 200 x 200 box at (100, 100) and eyes 80 pixels apart on row
// 160. Every other field, including roll and the buffer pointers, is zero.
VXL_FACE faceWithId(int32_t id)
{
    VXL_FACE face{};
    face.id = id;
    face.x = 100;
    face.y = 100;
    face.width = 200;
    face.height = 200;
    face.eye1X = 150;
    face.eye1Y = 160;
    face.eye2X = 230;
    face.eye2Y = 160;
    return face;
}

// An engine on a counting allocator, with a valid image, two faces and room for outputs.
struct EngineFixture {
    // Declared first, so it is built before the engine is created and outlives the engineDestroy
    // in the destructor.
    CountingAllocator counter;
    BeautyEngine *engine = nullptr;
    TestImage image{640, 480};
    // 64 x 63 has one side below kMinimumImageSide, so every small-image row uses it to trigger
    // the size check.
    TestImage small{64, 63};
    // Ids 1 and 2, the same two ids that pair names.
    VXL_FACE faces[2] = {faceWithId(1), faceWithId(2)};
    BeautySettings settings[2] = {};
    int32_t pair[2] = {1, 2};
    // Out-places for detection, import and append; the table loop frees whatever array a row
    // leaves here.
    VXL_FACE *outFaces = nullptr;
    int32_t outCount = 0;
    // Start at -1 so a test can see whether face measure wrote them, because written values lie in
    // 0..255.
    int32_t tone = -1, colour = -1;

    // EXPECT rather than ASSERT because a constructor cannot leave the test early; on failure
    // engine stays null.
    EngineFixture() { EXPECT_EQ(engineCreateWithAllocator(counter.allocator(), &engine), kResultOk); }
    // Also runs after a failed creation, which leaves engine null; engineDestroy accepts null, as
    // CreateAndDestroy checks.
    ~EngineFixture() { engineDestroy(engine); }
    EngineImage *img() { return &image.image; }
};

}  // namespace

TEST(Engine, CreateAndDestroy)
{
    // Both creation entries refuse a null out-pointer with kResultBadArgument.
    EXPECT_EQ(engineCreate(nullptr), kResultBadArgument);
    EXPECT_EQ(engineCreateWithAllocator(nullptr, nullptr), kResultBadArgument);

    BeautyEngine *engine = nullptr;
    // engineCreate takes the process-wide default allocator and owns it, while the inner engine
    // shares that allocator without owning it.
    ASSERT_EQ(engineCreate(&engine), kResultOk);
    EXPECT_EQ(engine->ops, &kBeautyEngineOps);
    EXPECT_EQ(engine->allocator, defaultAllocator());
    EXPECT_EQ(engine->ownsAllocator, 1);
    EXPECT_EQ(engine->initialParams.size, 200u);
    EXPECT_EQ(engine->initialParams.flags, 3u);
    EXPECT_EQ(engine->inner->ownsAllocator, 0);
    EXPECT_EQ(engine->inner->skinChromaRadius, 15);
    EXPECT_EQ(engine->inner->settings.mask, 0u);
    EXPECT_EQ(engine->inner->settings.flags, 3u);
    // Creation has already handed initialParams to the inner engine, so the inner engine's only
    // used bit is the set-parameters one.
    EXPECT_EQ(engine->inner->operationsUsed, uint32_t(kInnerUsedSetParams));
    EXPECT_EQ(kBeautyEngineOps.end, nullptr);
    // Destroys through slot 0 of the interface table instead of the free function.
    engine->ops->destroy(engine);

    CountingAllocator counter;
    ASSERT_EQ(engineCreateWithAllocator(counter.allocator(), &engine), kResultOk);
    EXPECT_EQ(engine->ownsAllocator, 0);
    // With a caller's allocator every block goes through the counter, so the engine's own blocks
    // can be counted.
    EXPECT_EQ(counter.liveBlocks(), 5u);  // the engine, the inner engine, its workers' board, pool and workers
    engineDestroy(engine);
    EXPECT_EQ(counter.liveBlocks(), 0u);
    // The engine does not own this allocator (ownsAllocator 0), and after destroy the counter's
    // releases stay 0.
    EXPECT_EQ(counter.releases, 0);
    engineDestroy(nullptr);
}

TEST(Engine, FailedCreationLeavesNullAndNothingAllocated)
{
    // Fails each of creation's five allocations in turn. Every failure must answer
    // kResultNoMemory, write null to the out-pointer and give back the blocks already taken.
    for (int failAt = 1; failAt <= 5; ++failAt) {
        CountingAllocator counter;
        counter.failAt = failAt;
        // A non-null junk start value, so the test can see creation overwrite it with null.
        BeautyEngine *engine = reinterpret_cast<BeautyEngine *>(&counter);
        EXPECT_EQ(engineCreateWithAllocator(counter.allocator(), &engine), kResultNoMemory);
        EXPECT_EQ(engine, nullptr);
        EXPECT_EQ(counter.liveBlocks(), 0u);
    }
    // The same non-null start value trick for the inner engine's out-pointer.
    InnerEngine *inner = reinterpret_cast<InnerEngine *>(1);
    BeautyParams bad{};
    // A params block of size 84, which the inner engine refuses, as the next call shows.
    bad.size = 84;
    CountingAllocator counter;
    const FeatureStageTable noStages{};
    EXPECT_EQ(innerEngineCreate(counter.allocator(), &bad, &noStages, &inner), kResultBadArgument);
    EXPECT_EQ(inner, nullptr);
    // A null params block and a null out-pointer are both refused.
    EXPECT_EQ(innerEngineCreate(counter.allocator(), nullptr, &noStages, &inner), kResultBadArgument);
    EXPECT_EQ(innerEngineCreate(counter.allocator(), &bad, &noStages, nullptr), kResultBadArgument);
    BeautyParams good{};
    // settingsToParams fills a block the inner engine accepts, so the null stage table is the only
    // thing left to refuse.
    settingsToParams(BeautySettings{}, &good);
    EXPECT_EQ(innerEngineCreate(counter.allocator(), &good, nullptr, &inner), kResultBadArgument);
    EXPECT_EQ(inner, nullptr);
    // An engine always runs a stage table: without one there is no engine.
    BeautyEngine *engine = reinterpret_cast<BeautyEngine *>(&counter);
    // Refused even though the allocator and the out-pointer are valid, and nothing stays
    // allocated.
    EXPECT_EQ(engineCreateWithStages(counter.allocator(), nullptr, &engine), kResultBadArgument);
    EXPECT_EQ(engine, nullptr);
    EXPECT_EQ(counter.liveBlocks(), 0u);
}

// A row whose call passes the checks: what the work then answers is not this test's concern.
constexpr int kPassesChecks = 1000;

// The argument checks of every operation; each row names the operations-used bit it must (or
// must not) set.
TEST(Engine, ArgumentChecksOfEveryOperation)
{
    using Call = std::function<int(EngineFixture &)>;
    // One row: a label, the call, the exact result expected or kPassesChecks, and the
    // operations-used bit.
    struct Case {
        const char *name;
        Call call;
        int result;
        uint32_t bit;  // operations-used bit set afterwards; 0: none
    };
    // Some rows differ from the rest. Free faces returns nothing, so its lambdas answer 0. Analyse
    // with count 0 answers 0 and sets no bit. Set roll sets its bit even when it refuses, with
    // -180 and 181 out and -179 and 180 in. Face extra value answers 0 without a buffer or a face.
    // Replace answers -5 for a negative count but -4 for count 0. Export and import set no bit,
    // because the enum's bits cover only operations 1..9.
    const Case cases[] = {
        {"free faces, null faces", [](EngineFixture &f) { engineFreeFaces(f.engine, nullptr, 2); return 0; }, 0, 0},
        {"free faces, null engine", [](EngineFixture &f) { engineFreeFaces(nullptr, f.faces, 2); return 0; }, 0, 0},
        {"detect, null engine", [](EngineFixture &f) { return engineDetectFaces(nullptr, f.img(), &f.outFaces, &f.outCount); }, -4, 0},
        {"detect, null image", [](EngineFixture &f) { return engineDetectFaces(f.engine, nullptr, &f.outFaces, &f.outCount); }, -4, 0},
        {"detect, 64 x 63", [](EngineFixture &f) { return engineDetectFaces(f.engine, &f.small.image, &f.outFaces, &f.outCount); }, -4, 0},
        {"detect, null out faces", [](EngineFixture &f) { return engineDetectFaces(f.engine, f.img(), nullptr, &f.outCount); }, -4, 0},
        {"detect, null out count", [](EngineFixture &f) { return engineDetectFaces(f.engine, f.img(), &f.outFaces, nullptr); }, -4, 0},
        {"detect, no planes", [](EngineFixture &f) { EngineImage empty = *f.img(); for (auto &p : empty.planes) p.pixels = nullptr; return engineDetectFaces(f.engine, &empty, &f.outFaces, &f.outCount); }, -4, 0},
        {"detect", [](EngineFixture &f) { return engineDetectFaces(f.engine, f.img(), &f.outFaces, &f.outCount); }, kPassesChecks, kUsedDetect},
        {"face operation, null image", [](EngineFixture &f) { return engineFaceOperation(f.engine, nullptr, f.faces, 2, f.pair); }, -4, 0},
        {"face operation, null faces", [](EngineFixture &f) { return engineFaceOperation(f.engine, f.img(), nullptr, 2, f.pair); }, -4, 0},
        {"face operation, null pair", [](EngineFixture &f) { return engineFaceOperation(f.engine, f.img(), f.faces, 2, nullptr); }, -4, 0},
        {"face operation, small image", [](EngineFixture &f) { return engineFaceOperation(f.engine, &f.small.image, f.faces, 2, f.pair); }, -4, 0},
        {"face operation, negative count", [](EngineFixture &f) { return engineFaceOperation(f.engine, f.img(), f.faces, -1, f.pair); }, -4, 0},
        {"face operation", [](EngineFixture &f) { return engineFaceOperation(f.engine, f.img(), f.faces, 2, f.pair); }, kPassesChecks, kUsedFaceOperation},
        {"fit, count 0", [](EngineFixture &f) { return engineFitFaces(f.engine, f.img(), f.faces, 0); }, -4, 0},
        {"fit, null faces", [](EngineFixture &f) { return engineFitFaces(f.engine, f.img(), nullptr, 2); }, -4, 0},
        {"fit, small image", [](EngineFixture &f) { return engineFitFaces(f.engine, &f.small.image, f.faces, 2); }, -4, 0},
        {"fit", [](EngineFixture &f) { return engineFitFaces(f.engine, f.img(), f.faces, 2); }, kPassesChecks, kUsedFit},
        {"analyse, null engine", [](EngineFixture &f) { return engineAnalyzeFaces(nullptr, f.img(), f.faces, 2, f.settings); }, -4, 0},
        {"analyse, null out", [](EngineFixture &f) { return engineAnalyzeFaces(f.engine, f.img(), f.faces, 2, nullptr); }, -4, 0},
        {"analyse, small image", [](EngineFixture &f) { return engineAnalyzeFaces(f.engine, &f.small.image, f.faces, 2, f.settings); }, -4, 0},
        {"analyse, count 0", [](EngineFixture &f) { return engineAnalyzeFaces(f.engine, f.img(), f.faces, 0, f.settings); }, 0, 0},
        {"analyse", [](EngineFixture &f) { return engineAnalyzeFaces(f.engine, f.img(), f.faces, 2, f.settings); }, kPassesChecks, kUsedAnalyze},
        {"beautify, null settings", [](EngineFixture &f) { return engineBeautify(f.engine, f.img(), f.faces, 2, nullptr); }, -4, 0},
        {"beautify, null faces with a count", [](EngineFixture &f) { return engineBeautify(f.engine, f.img(), nullptr, 2, f.settings); }, -4, 0},
        {"beautify, 101 faces", [](EngineFixture &f) { return engineBeautify(f.engine, f.img(), f.faces, 101, f.settings); }, -4, 0},
        {"beautify, negative count", [](EngineFixture &f) { return engineBeautify(f.engine, f.img(), f.faces, -1, f.settings); }, -4, 0},
        {"beautify, 64 x 63", [](EngineFixture &f) { return engineBeautify(f.engine, &f.small.image, f.faces, 2, f.settings); }, -4, 0},
        {"beautify, no faces", [](EngineFixture &f) { return engineBeautify(f.engine, f.img(), nullptr, 0, f.settings); }, kPassesChecks, kUsedBeautify},
        {"beautify", [](EngineFixture &f) { return engineBeautify(f.engine, f.img(), f.faces, 2, f.settings); }, kPassesChecks, kUsedBeautify},
        {"set roll, null engine", [](EngineFixture &) { return engineSetRoll(nullptr, 0); }, -4, 0},
        {"set roll 181", [](EngineFixture &f) { return engineSetRoll(f.engine, 181); }, -4, kUsedSetRoll},
        {"set roll -180", [](EngineFixture &f) { return engineSetRoll(f.engine, -180); }, -4, kUsedSetRoll},
        {"set roll -179", [](EngineFixture &f) { return engineSetRoll(f.engine, -179); }, 0, kUsedSetRoll},
        {"set roll 180", [](EngineFixture &f) { return engineSetRoll(f.engine, 180); }, 0, kUsedSetRoll},
        {"face measure, null faces", [](EngineFixture &f) { return engineFaceMeasure(f.engine, f.img(), nullptr, 2, &f.tone, &f.colour); }, -4, 0},
        {"face measure, null out", [](EngineFixture &f) { return engineFaceMeasure(f.engine, f.img(), f.faces, 2, nullptr, &f.colour); }, -4, 0},
        {"face measure, small image", [](EngineFixture &f) { return engineFaceMeasure(f.engine, &f.small.image, f.faces, 2, &f.tone, &f.colour); }, -4, 0},
        {"face measure", [](EngineFixture &f) { return engineFaceMeasure(f.engine, f.img(), f.faces, 2, &f.tone, &f.colour); }, kPassesChecks, kUsedFaceMeasure},
        {"preset filter, null image", [](EngineFixture &f) { return enginePresetFilter(f.engine, nullptr, 3, 0); }, -4, 0},
        {"preset filter, small image", [](EngineFixture &f) { return enginePresetFilter(f.engine, &f.small.image, 3, 0); }, -4, 0},
        {"preset filter", [](EngineFixture &f) { return enginePresetFilter(f.engine, f.img(), 3, 0); }, kPassesChecks, kUsedPresetFilter},
        {"face extra value, no buffer", [](EngineFixture &f) { return engineFaceExtraValue(f.engine, &f.faces[0]); }, 0, 0},
        {"face extra value, null face", [](EngineFixture &f) { return engineFaceExtraValue(f.engine, nullptr); }, 0, 0},
        {"export state", [](EngineFixture &f) { uint32_t length = 0; return engineExportState(f.engine, 1000, f.faces, 2, nullptr, &length); }, kPassesChecks, 0},
        {"import state, null engine", [](EngineFixture &f) { uint8_t blob[48] = {}; return engineImportState(nullptr, blob, 48, 1000, &f.outFaces, &f.outCount); }, 0, 0},
        {"import state", [](EngineFixture &f) { uint8_t blob[48] = {}; return engineImportState(f.engine, blob, 48, 1000, &f.outFaces, &f.outCount); }, kPassesChecks, 0},
        {"replace, null face", [](EngineFixture &f) { return engineReplaceFace(f.engine, nullptr, f.faces, 2); }, -4, 0},
        {"replace, null faces", [](EngineFixture &f) { return engineReplaceFace(f.engine, &f.faces[0], nullptr, 2); }, -4, 0},
        {"replace, count 0", [](EngineFixture &f) { return engineReplaceFace(f.engine, &f.faces[0], f.faces, 0); }, -4, 0},
        {"replace, negative count", [](EngineFixture &f) { return engineReplaceFace(f.engine, &f.faces[0], f.faces, -1); }, -5, 0},
        {"append, null engine", [](EngineFixture &f) { return engineAppendFaces(nullptr, f.faces, 1, &f.outFaces, &f.outCount); }, -4, 0},
        {"append, null new faces", [](EngineFixture &f) { return engineAppendFaces(f.engine, nullptr, 1, &f.outFaces, &f.outCount); }, -4, 0},
        {"append, no new faces", [](EngineFixture &f) { return engineAppendFaces(f.engine, f.faces, 0, &f.outFaces, &f.outCount); }, -4, 0},
        {"append, null array place", [](EngineFixture &f) { return engineAppendFaces(f.engine, f.faces, 1, nullptr, &f.outCount); }, -4, 0},
        {"append, null count place", [](EngineFixture &f) { return engineAppendFaces(f.engine, f.faces, 1, &f.outFaces, nullptr); }, -4, 0},
        {"append, count without array", [](EngineFixture &f) { f.outCount = 3; return engineAppendFaces(f.engine, f.faces, 1, &f.outFaces, &f.outCount); }, -4, 0},
    };
    // A fresh fixture per row, so bits and out-values start from creation every time.
    for (const Case &c : cases) {
        EngineFixture fixture;
        // Taken after creation, so the check covers only what the call itself adds, whatever bits
        // creation set.
        const uint32_t usedBefore = fixture.engine->operationsUsed;
        const int result = c.call(fixture);
        // A row that passes the checks only needs to avoid kResultBadArgument, because the work's
        // own answer may vary.
        if (c.result == kPassesChecks) {
            EXPECT_NE(result, kResultBadArgument) << c.name;
        } else {
            EXPECT_EQ(result, c.result) << c.name;
        }
        // OR-ing with 0 means a row without a bit requires operationsUsed to stay exactly as it
        // was.
        EXPECT_EQ(fixture.engine->operationsUsed, usedBefore | c.bit) << c.name;
        // Detection and import rows may hand out an array, which goes back with the count they
        // wrote.
        if (fixture.outFaces)
            engineFreeFaces(fixture.engine, fixture.outFaces, fixture.outCount);
        // Operations that take faces may give them buffers from the engine's allocator. These are
        // freed while the engine, and so the allocator pointer, still exists.
        for (VXL_FACE &face : fixture.faces)
            freeFaceBuffers(fixture.engine->allocator, &face);
    }
}

// A face whose roll lies outside -179..180 is refused by every operation that takes faces,
// before anything is used or changed; the stages index their tables by the roll.
TEST(Engine, FacesWithARollOutsideATurnAreRefused)
{
    using Call = std::function<int(EngineFixture &)>;
    // One row per operation that takes faces; each is called with the fixture's second face
    // carrying the bad roll.
    const struct {
        const char *name;
        Call call;
    } operations[] = {
        {"face operation", [](EngineFixture &f) { return engineFaceOperation(f.engine, f.img(), f.faces, 2, f.pair); }},
        {"fit", [](EngineFixture &f) { return engineFitFaces(f.engine, f.img(), f.faces, 2); }},
        {"analyse", [](EngineFixture &f) { return engineAnalyzeFaces(f.engine, f.img(), f.faces, 2, f.settings); }},
        {"beautify", [](EngineFixture &f) { return engineBeautify(f.engine, f.img(), f.faces, 2, f.settings); }},
        {"face measure", [](EngineFixture &f) { return engineFaceMeasure(f.engine, f.img(), f.faces, 2, &f.tone, &f.colour); }},
        {"replace", [](EngineFixture &f) { return engineReplaceFace(f.engine, &f.faces[1], f.faces, 2); }},
        {"append", [](EngineFixture &f) { return engineAppendFaces(f.engine, f.faces, 2, &f.outFaces, &f.outCount); }},
    };
    // Both ends just outside -179..180, then values far outside, up to the int32 limits.
    for (const int32_t roll : {181, -180, 4096, 100000000, INT32_MIN, INT32_MAX}) {
        for (const auto &operation : operations) {
            EngineFixture fixture;
            // Only the second face is bad, so a check that looked at the first face alone would
            // let the call through.
            fixture.faces[1].roll = roll;
            // Nonzero strengths make the settings ask for work, so a check that was skipped would
            // change something.
            fixture.settings[0].skinToneStrength = fixture.settings[1].skinToneStrength = 80;
            // A full copy of the bad face, compared byte for byte after the call to show it was
            // left as it was.
            const VXL_FACE before = fixture.faces[1];
            const uint32_t usedBefore = fixture.engine->operationsUsed;
            EXPECT_EQ(operation.call(fixture), kResultBadArgument) << operation.name << " " << roll;
            // A refusal must not set any operations-used bit.
            EXPECT_EQ(fixture.engine->operationsUsed, usedBefore) << operation.name << " " << roll;
            EXPECT_EQ(std::memcmp(&before, &fixture.faces[1], sizeof before), 0) << operation.name;
            // A refused append must not hand out an array.
            EXPECT_EQ(fixture.outFaces, nullptr) << operation.name;
        }
    }
}

// A refused angle leaves the previous hint: -45 is accepted, 200 is refused, and rollHint stays
// -45.
TEST(Engine, RollHintKeepsTheLastAcceptedAngle)
{
    EngineFixture f;
    ASSERT_EQ(engineSetRoll(f.engine, -45), kResultOk);
    ASSERT_EQ(engineSetRoll(f.engine, 200), kResultBadArgument);
    EXPECT_EQ(f.engine->rollHint, -45);
}

// Even with count 0, both cells end up in 0..255 whatever the call answers; the fixture starts
// them at -1, so an untouched cell would fail.
TEST(Engine, FaceMeasureWritesItsCellsWhateverTheResult)
{
    EngineFixture f;
    // The result is ignored on purpose; only the written cells are checked.
    engineFaceMeasure(f.engine, f.img(), f.faces, 0, &f.tone, &f.colour);
    EXPECT_GE(f.tone, 0);
    EXPECT_LE(f.tone, 255);
    EXPECT_GE(f.colour, 0);
    EXPECT_LE(f.colour, 255);
}

// Faces are matched by id. Id 5 matches nothing, so the call answers kResultNotFound and the array
// is byte-for-byte unchanged. Id 9 matches faces[1] and faces[2], but only faces[1] takes width
// 333.
TEST(Engine, ReplaceFace)
{
    EngineFixture f;
    VXL_FACE faces[3] = {faceWithId(4), faceWithId(9), faceWithId(9)};
    VXL_FACE replacement = faceWithId(9);
    replacement.width = 333;
    VXL_FACE missing = faceWithId(5);
    const VXL_FACE before[3] = {faces[0], faces[1], faces[2]};
    EXPECT_EQ(engineReplaceFace(f.engine, &missing, faces, 3), kResultNotFound);
    EXPECT_EQ(std::memcmp(faces, before, sizeof faces), 0);
    EXPECT_EQ(engineReplaceFace(f.engine, &replacement, faces, 3), kResultOk);
    EXPECT_EQ(faces[1].width, 333);
    EXPECT_EQ(faces[2].width, 200);  // only the first match
}

TEST(Engine, AppendNumbersOnFromTheLargestId)
{
    EngineFixture f;
    VXL_FACE *faces = nullptr;
    int32_t count = 0;
    VXL_FACE fresh[2] = {faceWithId(0), faceWithId(0)};
    // With an empty array (null, count 0), the two new faces get ids 1 and 2 whatever id they
    // carried (here 0).
    ASSERT_EQ(engineAppendFaces(f.engine, fresh, 2, &faces, &count), kResultOk);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(faces[0].id, 1);
    EXPECT_EQ(faces[1].id, 2);

    // The largest id is now 7, so the next two new faces take 8 and 9, and their own ids 50 and -2
    // are ignored.
    faces[0].id = 3;
    faces[1].id = 7;
    // Gives one record buffers, to check that growing the array carries its pointer along
    // unchanged.
    ASSERT_EQ(ensureFaceBuffers(f.engine->allocator, &faces[1]), kResultOk);
    VXL_POINT *points = faces[1].points;
    VXL_FACE more[2] = {faceWithId(50), faceWithId(-2)};
    ASSERT_EQ(engineAppendFaces(f.engine, more, 2, &faces, &count), kResultOk);
    ASSERT_EQ(count, 4);
    EXPECT_EQ(faces[0].id, 3);
    EXPECT_EQ(faces[1].id, 7);
    EXPECT_EQ(faces[1].points, points);  // buffers move with their records
    EXPECT_EQ(faces[2].id, 8);
    EXPECT_EQ(faces[3].id, 9);

    // Ids all below 1 number the new faces from 1.
    for (int i = 0; i < count; ++i)
        faces[i].id = -i;
    // The ids are now 0, -1, -2 and -3, so the fifth face gets id 1.
    ASSERT_EQ(engineAppendFaces(f.engine, more, 1, &faces, &count), kResultOk);
    EXPECT_EQ(faces[4].id, 1);

    // Frees the four-face array and faces[1]'s buffers, and sets the free-faces bit.
    engineFreeFaces(f.engine, faces, count);
    EXPECT_EQ(f.engine->operationsUsed & kUsedFreeFaces, uint32_t(kUsedFreeFaces));
    // Only the blocks of a bare engine remain, so nothing from the appends or the buffers was left
    // behind.
    EXPECT_EQ(f.counter.liveBlocks(), 5u);  // the engine, its inner engine, board, pool and workers
}

TEST(Engine, FreeFacesFreesBuffersAndArray)
{
    EngineFixture f;
    VXL_FACE *faces = nullptr;
    int32_t count = 0;
    VXL_FACE fresh[3] = {faceWithId(0), faceWithId(0), faceWithId(0)};
    // The engine allocates the three-face array, which becomes one counted block.
    ASSERT_EQ(engineAppendFaces(f.engine, fresh, 3, &faces, &count), kResultOk);
    ASSERT_EQ(ensureFaceBuffers(f.engine->allocator, &faces[0]), kResultOk);
    ASSERT_EQ(ensureFaceBuffers(f.engine->allocator, &faces[2]), kResultOk);
    // Two faces with buffers add four blocks, two per face, to the engine's five and the array.
    EXPECT_EQ(f.counter.liveBlocks(), 5u + 1 + 4);  // the engine's five blocks, array, buffers
    engineFreeFaces(f.engine, faces, -1);  // a count below 1 frees only the array
    // The array's block is gone; the four buffer blocks stay, because a count below 1 leaves the
    // records unread.
    EXPECT_EQ(f.counter.liveBlocks(), 5u + 4);
    EXPECT_EQ(f.counter.badFrees, 0);
}

TEST(Engine, FaceExtraValueReadsTheClassSlot)
{
    EngineFixture f;
    VXL_FACE face = faceWithId(1);
    ASSERT_EQ(ensureFaceBuffers(f.engine->allocator, &face), kResultOk);
    // The class slot holds {0, 4}, and the extra value answered is its second value, 4.
    classSlot(face) = {0, 4};
    EXPECT_EQ(engineFaceExtraValue(f.engine, &face), 4);
    face.pointCount = 251;  // would read past the buffer
    EXPECT_EQ(engineFaceExtraValue(f.engine, &face), 0);
    // A valid point count again, so the zero answer after freeing comes from the missing buffers
    // alone.
    face.pointCount = 250;
    freeFaceBuffers(f.engine->allocator, &face);
    EXPECT_EQ(engineFaceExtraValue(f.engine, &face), 0);
}

// Analysing a face that has no landmarks gives it its buffers with the class slot after the
// landmark slots, so fitting it afterwards keeps its points, class value and fitted flag.
TEST(Engine, AnalysingAnUnfittedFaceKeepsTheBufferLayoutForFitting)
{
    EngineFixture f;
    VXL_FACE faces[1] = {faceWithId(1)};
    // The face starts without landmarks; the call's result is ignored, and only the buffers it
    // leaves are checked.
    engineAnalyzeFaces(f.engine, f.img(), faces, 1, f.settings);
    ASSERT_NE(faces[0].points, nullptr);
    ASSERT_NE(faces[0].savedPoints, nullptr);
    EXPECT_EQ(faces[0].pointCount, kFacePointSlots);

    // What classification and fitting then write lands in disjoint places.
    classSlot(faces[0]) = {0, 2};
    // 62 points with distinct coordinates; if they overlapped the class slot or the flag, the
    // checks below would see changed values.
    for (int i = 0; i < 62; ++i)
        faces[0].points[i] = {1000 + i, 2000 + i};
    fittedFlag(faces[0]) = 1;
    EXPECT_EQ(faces[0].points[0].x, 1000);
    EXPECT_EQ(faces[0].points[1].x, 1001);
    EXPECT_EQ(engineFaceExtraValue(f.engine, &faces[0]), 2);
    // The fitted flag sits at byte offset 2008 of the points buffer, read here as an int32.
    EXPECT_EQ(reinterpret_cast<int32_t *>(faces[0].points)[2008 / 4], 1);

    // A face that already has landmarks is left alone.
    const VXL_FACE before = faces[0];
    // The face now has landmarks, so a second analyse must leave every byte of the record as it
    // was.
    engineAnalyzeFaces(f.engine, f.img(), faces, 1, f.settings);
    EXPECT_EQ(std::memcmp(&before, &faces[0], sizeof before), 0);
    freeFaceBuffers(f.engine->allocator, &faces[0]);
}

TEST(Engine, InnerFaceValue)
{
    EngineFixture f;
    InnerEngine *inner = f.engine->inner;
    uint32_t value = 99;
    BeautyParams block{};
    block.size = 200;
    // A size-200 block with its eye-tone entry filled. Asking faceValue for id 1 is then refused,
    // but kFeatureEyeTone is still written to value.
    block.eyeTone = {8, 30, {}};
    ASSERT_EQ(inner->ops->setParams(inner, &block), kResultOk);
    EXPECT_EQ(inner->ops->faceValue(inner, 1, &value), kResultBadArgument);
    EXPECT_EQ(value, uint32_t(kFeatureEyeTone));
    // faceValue sets its used bit even when it refuses.
    EXPECT_EQ(inner->operationsUsed & kInnerUsedFaceValue, uint32_t(kInnerUsedFaceValue));

    // Two zeroed shape records placed directly into the inner engine; only the second gets an id
    // (7) and a prepared mask.
    auto *records = static_cast<FaceShapeRecord *>(allocatorAlloc(inner->allocator, 2 * sizeof(FaceShapeRecord)));
    std::memset(records, 0, 2 * sizeof(FaceShapeRecord));
    records[1].faceId = 7;
    records[1].preparedMask = 0x51;
    // A curve array, so the engine's destroy has one to free along with the records.
    records[1].lowerCurveDark = static_cast<int32_t *>(allocatorAlloc(inner->allocator, 40));
    inner->shapeRecords = records;
    inner->shapeRecordCount = 2;
    // Id 7 finds the second record and answers its preparedMask, 0x51.
    EXPECT_EQ(innerFaceValue(inner, 7, &value), kResultOk);
    EXPECT_EQ(value, 0x51u);
    // An id without a record answers kResultBadArgument and writes 0 to value.
    EXPECT_EQ(innerFaceValue(inner, 8, &value), kResultBadArgument);
    EXPECT_EQ(value, 0u);
    // A null inner engine is refused as well.
    EXPECT_EQ(innerFaceValue(nullptr, 8, &value), kResultBadArgument);
    // The records and their curve arrays go with the engine.
}

// Every operation, run with an allocator that fails its N-th allocation for every N until a
// run needs no more, frees everything it took and crashes nowhere.
TEST(Engine, EveryAllocationFailureIsCleanedUp)
{
    using Scenario = std::function<void(BeautyEngine *, EngineImage *)>;
    // A named scenario, run on a fresh engine and image for each failing allocation.
    struct Case {
        const char *name;
        Scenario run;
    } cases[] = {
        {"create and destroy", [](BeautyEngine *, EngineImage *) {}},
        {"beautify", [](BeautyEngine *e, EngineImage *image) {
             VXL_FACE faces[2] = {faceWithId(1), faceWithId(2)};
             BeautySettings settings{};
             settings.smoothingStrength = 40;
             // The answers of the calls are ignored; only the blocks left live after destroy, and
             // bad frees, count.
             engineBeautify(e, image, faces, 2, &settings);
         }},
        {"analyse unfitted faces", [](BeautyEngine *e, EngineImage *image) {
             VXL_FACE faces[2] = {faceWithId(1), faceWithId(2)};
             BeautySettings settings[2];
             engineAnalyzeFaces(e, image, faces, 2, settings);
             for (VXL_FACE &face : faces)
                 freeFaceBuffers(e->allocator, &face);
         }},
        {"face operation and measure", [](BeautyEngine *e, EngineImage *image) {
             VXL_FACE faces[2] = {faceWithId(1), faceWithId(2)};
             // The pair names face 1 twice.
             const int32_t pair[2] = {1, 1};
             int32_t tone, colour;
             engineFaceOperation(e, image, faces, 2, pair);
             engineFaceMeasure(e, image, faces, 2, &tone, &colour);
         }},
        {"append, buffers and free", [](BeautyEngine *e, EngineImage *) {
             VXL_FACE *faces = nullptr;
             int32_t count = 0;
             VXL_FACE fresh[2] = {faceWithId(0), faceWithId(0)};
             // Without a first array there is nothing to grow or free.
             if (engineAppendFaces(e, fresh, 2, &faces, &count) != kResultOk)
                 return;
             ensureFaceBuffers(e->allocator, &faces[0]);
             ensureFaceBuffers(e->allocator, &faces[1]);
             // Grows an array whose records already own buffers, so a failure in the middle must
             // keep them reachable for the free below.
             engineAppendFaces(e, fresh, 1, &faces, &count);
             engineFreeFaces(e, faces, count);
         }},
        {"images", [](BeautyEngine *e, EngineImage *image) {
             EngineImage clone, crop, copy;
             const EngineRect rect{10, 10, 100, 80};
             // Each image helper's result is released only when that helper succeeded.
             if (imageClone(e->allocator, image, &clone) == kResultOk)
                 imageRelease(e->allocator, &clone);
             if (cropImage(e->allocator, &rect, image, &crop) == kResultOk)
                 imageRelease(e->allocator, &crop);
             if (makeWorkingCopy(e->allocator, image, 320, &copy) == kResultOk)
                 imageRelease(e->allocator, &copy);
         }},
        {"detection, fitting, the state blob and face edits", [](BeautyEngine *e, EngineImage *image) {
             VXL_FACE faces[2] = {faceWithId(1), faceWithId(2)};
             VXL_FACE *found = nullptr;
             int32_t count = 0;
             uint32_t length = 0;
             engineDetectFaces(e, image, &found, &count);
             if (found)
                 engineFreeFaces(e, found, count);
             engineFitFaces(e, image, faces, 2);
             engineExportState(e, 1000, faces, 2, nullptr, &length);
             const uint8_t blob[48] = {};
             // Reset after the earlier free, so the check below frees only what import hands out.
             found = nullptr;
             engineImportState(e, blob, sizeof blob, 1000, &found, &count);
             if (found)
                 engineFreeFaces(e, found, count);
             engineReplaceFace(e, &faces[1], faces, 2);
             engineFaceExtraValue(e, &faces[0]);
             for (VXL_FACE &face : faces)
                 freeFaceBuffers(e->allocator, &face);
         }},
        {"fitting faces too small for the fitter", [](BeautyEngine *e, EngineImage *image) {
             // their eyes 16 pixels apart: turned down, then fitted again each on a crop of its
             // own, the second's cut by the image's corner
             VXL_FACE faces[2] = {faceWithId(1), faceWithId(2)};
             faces[0].eye2X = faces[0].eye1X + 16;
             faces[1].eye1X = faces[1].eye1Y = 4;
             faces[1].eye2X = 20;
             faces[1].eye2Y = 4;
             // The fitting result is ignored; both faces' buffers are freed afterwards either way.
             engineFitFaces(e, image, faces, 2);
             for (VXL_FACE &face : faces)
                 freeFaceBuffers(e->allocator, &face);
         }},
        {"set parameters, roll and filters", [](BeautyEngine *e, EngineImage *image) {
             BeautyParams block{};
             // A size-96 block set straight into the inner engine; its answer is ignored.
             block.size = 96;
             e->inner->ops->setParams(e->inner, &block);
             engineSetRoll(e, 30);
             enginePresetFilter(e, image, 2, 0);
         }},
    };
    for (const Case &c : cases) {
        int needed = 0;
        // Raises failAt from 1 until a run makes fewer allocations than failAt, meaning no failure
        // was injected; needed then holds that run's allocation count.
        for (int failAt = 1;; ++failAt) {
            TestImage image(640, 480);
            CountingAllocator counter;
            counter.failAt = failAt;
            BeautyEngine *engine = nullptr;
            // Creation itself may hit the failing allocation; then the scenario is skipped and the
            // out-pointer must be null.
            if (engineCreateWithAllocator(counter.allocator(), &engine) == kResultOk) {
                c.run(engine, &image.image);
                engineDestroy(engine);
            } else {
                EXPECT_EQ(engine, nullptr);
            }
            // Checked for every failAt, including the last run, in which nothing failed.
            EXPECT_EQ(counter.liveBlocks(), 0u) << c.name << ", failing allocation " << failAt;
            EXPECT_EQ(counter.badFrees, 0) << c.name << ", failing allocation " << failAt;
            if (counter.allocations < failAt) {
                needed = counter.allocations;
                break;
            }
        }
        // Creation alone takes five blocks, so any case that got past creation needed more than
        // one.
        EXPECT_GT(needed, 1) << c.name;
    }
}
