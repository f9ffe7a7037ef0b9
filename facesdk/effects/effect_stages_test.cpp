// The stages' pictures as wholes: every stage alone and all seventeen together, on synthetic
// faces in every run format, at several sizes (odd ones too), with one and with two faces, with
// and without fitted shape records. Work on how the stages' loops run (bands, worker threads,
// tables made once) must not change a byte: an engine that works on the calling thread alone
// gives every picture its workers give. And whatever a stage's arithmetic, a run changes nothing
// away from the faces, and a run with every strength 0 changes nothing at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "facesdk/effects/testing/stage_run.h"
#include "facesdk/engine/testing/every_stage.h"
#include "sys/threads/thread_faults.h"

namespace {

// ---- Settings -------------------------------------------------------------------------------


// The other levels, modes and templates, at other strengths.
BeautySettings everyStageOtherwise()
{
    BeautySettings s = everyStageSettings();
    s.smoothingStrength = 255;
    s.smoothingRegionMode = 2;
    s.smoothingLevel = 3;
    s.skinToneStrength = 120;
    s.skinToneVariant = 2;
    s.skinToneMode = 5;
    s.skinToneColour = 90 | (160 << 8) | (200 << 16);
    s.overlayTemplate = 4;
    s.eyePairsLevel1 = 5;
    s.eyePairsLevel2 = 6;
    s.eyeDarkLevel = 6;
    s.eyeLayersStyle = 3;
    s.contourContrastLevel = 3;
    s.eyeToneStrength = s.teethStrength = s.shineStrength = s.cheekStrength = 90;
    s.warpStrength = s.underEyeStrength = s.softeningStrength = 255;
    return s;
}

// The strength cell of each feature.
struct StrengthCell {
    uint32_t bit;
    int32_t BeautySettings::*strength;
};
constexpr StrengthCell kStrengths[kFeatureCount] = {
    {kFeatureSmoothing, &BeautySettings::smoothingStrength},
    {kFeatureEyeTone, &BeautySettings::eyeToneStrength},
    {kFeatureTeethWhitening, &BeautySettings::teethStrength},
    {kFeatureSkinTone, &BeautySettings::skinToneStrength},
    {kFeatureEyeEnlargement, &BeautySettings::eyeEnlargementStrength},
    {kFeatureShineReduction, &BeautySettings::shineStrength},
    {kFeatureFaceWarp, &BeautySettings::warpStrength},
    {kFeatureTemplateOverlay, &BeautySettings::overlayStrength},
    {kFeatureCheekColour, &BeautySettings::cheekStrength},
    {kFeatureEyeTemplatePairs, &BeautySettings::eyePairsStrength},
    {kFeatureEyeColourLayers, &BeautySettings::eyeLayersStrength},
    {kFeatureContourFillTint, &BeautySettings::contourFillStrength},
    {kFeatureEyeDarkTemplate, &BeautySettings::eyeDarkStrength},
    {kFeatureContourStrokeTint, &BeautySettings::contourStrokeStrength},
    {kFeatureContourContrast, &BeautySettings::contourContrastStrength},
    {kFeatureUnderEyeBrighten, &BeautySettings::underEyeStrength},
    {kFeatureSkinSoftening, &BeautySettings::softeningStrength},
};

// The settings with only the stages of `mask` left on.
BeautySettings only(BeautySettings s, uint32_t mask)
{
    for (const StrengthCell &cell : kStrengths)
        if (!(mask & cell.bit))
            s.*cell.strength = 0;
    return s;
}

// ---- Pictures -------------------------------------------------------------------------------

// Synthetic faces drawn `scale` times larger than their 200-pixel model, with a fine luma grain
// on the skin.
struct Scene {
    int32_t width, height, scale;
    std::vector<SyntheticFace> small;
    std::vector<std::vector<VXL_POINT>> points;
    std::vector<FaceWork> works;

    struct Place {
        double cx, cy, roll;  // centre in picture pixels, roll in degrees
    };
    Scene(int32_t w, int32_t h, int32_t s, std::initializer_list<Place> places)
        : width(w), height(h), scale(s), small(places.size())
    {
        int id = 1;
        for (const Place &p : places) {
            SyntheticFace &face = small[id - 1];
            makeSyntheticFace(&face, id, p.cx / s, p.cy / s, p.roll, w / s, h / s);
            points.emplace_back(kFacePointSlots + 2);
            works.emplace_back();
            scaleSyntheticFace(face, s, points.back().data(), &works.back());
            ++id;
        }
        for (size_t k = 0; k < works.size(); ++k)
            works[k].points = points[k].data();
    }

    YuvColour colourAt(int32_t x, int32_t y) const
    {
        x = std::min(x, width - 1), y = std::min(y, height - 1);
        for (const SyntheticFace &face : small) {
            YuvColour c = syntheticFaceColour(face, double(x) / scale, double(y) / scale);
            if (c.y == 90 && c.u == 128 && c.v == 128)
                continue;
            if (c.y == 170 && c.u == 110 && c.v == 150) {
                const unsigned h = (unsigned(x) * 73856093u) ^ (unsigned(y) * 19349663u);
                c.y += int((h >> 7) % 17) - 8;
            }
            return c;
        }
        return {90, 128, 128};
    }

    // Every byte of every plane, odd sizes too: each sample takes the colour of its first pixel.
    void paint(EngineImage &image) const
    {
        PlaneLayout layout[4];
        const int planes = imagePlaneLayout(image.format, image.width, image.height, layout);
        const YuvAddressing *a = yuvAddressing(image.format == kFormatYuv420SemiPlanarCrFirst
                                                   ? kFormatYuv420SemiPlanar
                                                   : image.format);
        const bool crFirst = image.format == kFormatYuv420SemiPlanarCrFirst;
        for (int p = 0; p < planes; ++p)
            for (int32_t r = 0; r < layout[p].rows; ++r) {
                uint8_t *row = image.planes[p].pixels + size_t(r) * image.planes[p].stride;
                for (int32_t b = 0; b < layout[p].rowBytes; ++b) {
                    int32_t x = 0, y = r, channel = 0;  // 0 Y, 1 Cb, 2 Cr
                    if (a->packed) {
                        const int32_t pair = b / 4, slot = b % 4;
                        const bool uyvy = image.format == kFormatYuv422Uyvy;
                        const int32_t lumaSlot = uyvy ? 1 : 0;
                        if ((slot & 1) == lumaSlot)
                            x = 2 * pair + slot / 2;
                        else
                            x = 2 * pair, channel = (slot >> 1) + 1;
                    } else if (p == 0) {
                        x = b;
                    } else {
                        y = r << a->chromaShiftY;
                        if (a->chromaStep == 2)
                            x = b & ~1, channel = 1 + ((b & 1) ^ (crFirst ? 1 : 0));
                        else
                            x = b << a->chromaShiftX, channel = p;
                    }
                    const YuvColour c = colourAt(x, y);
                    row[b] = uint8_t(channel == 0 ? c.y : channel == 1 ? c.u : c.v);
                }
            }
    }
};

// What a run gives: every byte of the picture's planes, the run's result and every status.
struct RunOutcome {
    std::vector<uint8_t> picture;
    int result = 0;
    std::vector<int32_t> statuses;
    bool operator==(const RunOutcome &o) const
    {
        return picture == o.picture && result == o.result && statuses == o.statuses;
    }
};

RunOutcome runOutcome(const EngineImage &image, int result, const FeatureStatus *status)
{
    RunOutcome outcome;
    PlaneLayout layout[4];
    const int planes = imagePlaneLayout(image.format, image.width, image.height, layout);
    for (int p = 0; p < planes; ++p)
        for (int32_t r = 0; r < layout[p].rows; ++r) {
            const uint8_t *row = image.planes[p].pixels + size_t(r) * image.planes[p].stride;
            outcome.picture.insert(outcome.picture.end(), row, row + layout[p].rowBytes);
        }
    outcome.result = result;
    for (int k = 0; k < kFeatureCount; ++k)
        outcome.statuses.push_back(status ? statusOfFeature(status, 1u << k) : -1000);
    return outcome;
}

// ---- The runs ----------------------------------------------------------------------------

enum RunGroup { kEveryStageGroup, kStageAloneGroup, kLargeFaceGroup };

struct StageRun {
    RunGroup group;
    std::string name;
    PixelFormat format;
    const Scene *scene;
    BeautySettings settings;
    bool fitFirst;  // shape records fitted before the run, or built by the run
};

std::string hexFormat(PixelFormat format)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08x", format);
    return text;
}

// The scenes live as long as the test binary: the runs point at them.
const Scene kOneFace(640, 480, 1, {{320, 240, 0}});
const Scene kOddOneFace(643, 483, 1, {{330, 236, 7}});
const Scene kTwoFaces(1280, 720, 2, {{420, 380, -8}, {900, 340, 12}});
const Scene kOddTwoFaces(961, 601, 2, {{300, 300, 4}, {690, 310, -11}});
const Scene kLargeFace(2400, 1800, 5, {{1180, 920, -6}});

std::vector<StageRun> stageRuns(RunGroup group)
{
    std::vector<StageRun> runs;
    const BeautySettings every = everyStageSettings();
    const BeautySettings otherwise = everyStageOtherwise();
    for (PixelFormat format : kStageRunFormats) {
        const std::string f = hexFormat(format);
        runs.push_back({kEveryStageGroup, "every " + f, format, &kOneFace, every, true});
        runs.push_back({kEveryStageGroup, "every odd " + f, format, &kOddOneFace, every, true});
        runs.push_back({kEveryStageGroup, "every two faces " + f, format, &kTwoFaces, every, true});
    }
    for (PixelFormat format : {kFormatYuv420Planar, kFormatYuv422Yuyv, kFormatYuv420SemiPlanar}) {
        const std::string f = hexFormat(format);
        runs.push_back({kEveryStageGroup, "otherwise " + f, format, &kOneFace, otherwise, true});
        runs.push_back({kEveryStageGroup, "every unfitted " + f, format, &kOneFace, every, false});
        runs.push_back({kEveryStageGroup, "every odd two faces " + f, format, &kOddTwoFaces, every, true});
    }
    for (const StrengthCell &cell : kStrengths) {
        char name[32];
        std::snprintf(name, sizeof name, "alone %x", cell.bit);
        runs.push_back({kStageAloneGroup, name, kFormatYuv420Planar, &kTwoFaces, only(every, cell.bit), true});
        runs.push_back({kStageAloneGroup, std::string(name) + " otherwise", kFormatYuv422Uyvy, &kOneFace,
                        only(otherwise, cell.bit), true});
    }
    runs.push_back({kLargeFaceGroup, "every large", kFormatYuv420Planar, &kLargeFace, every, true});
    runs.push_back({kLargeFaceGroup, "every large packed", kFormatYuv422Yuyv, &kLargeFace, every, true});
    runs.erase(std::remove_if(runs.begin(), runs.end(),
                              [group](const StageRun &run) { return run.group != group; }),
               runs.end());
    return runs;
}

// The bytes of a painted scene, as a run would start from them.
std::vector<uint8_t> paintedPicture(const Scene &scene, PixelFormat format)
{
    OwnedImage image(scene.width, scene.height, format);
    scene.paint(image.image);
    return runOutcome(image.image, 0, nullptr).picture;
}

// Whether a pixel lies within a face box grown by its own size on every side (the stages reach
// past the box: forehead, chin, cheeks and the blend around them).
bool nearAFace(const Scene &scene, int32_t x, int32_t y)
{
    for (const FaceWork &work : scene.works) {
        const EngineRect &b = work.box;
        if (x >= b.x - b.width && x < b.x + 2 * b.width && y >= b.y - b.height && y < b.y + 2 * b.height)
            return true;
    }
    return false;
}

struct EffectStages : StageRunFixture {
    // A fresh engine for every run, so that no shape records carry over; without workers, an
    // engine whose worker threads could not be started.
    void renewEngine(bool workers)
    {
        innerFreeFaceData(inner);
        inner = nullptr;
        if (!workers) {
            sys::ThreadFaults faults;
            faults.failStartAt = 1;
            faults.failEveryStartFrom = true;
            sys::armThreadFaults(faults);
        }
        BeautyParams block{};
        settingsToParams(BeautySettings{}, &block);
        EXPECT_EQ(innerEngineCreate(counter.allocator(), &block, &kEffectStageTable, &inner), kResultOk);
        sys::disarmThreadFaults();
        EXPECT_EQ(inner->workers != nullptr, workers);
    }

    RunOutcome outcomeOf(const StageRun &run, bool workers)
    {
        renewEngine(workers);
        return outcomeOnThisEngine(run);
    }

    RunOutcome outcomeOnThisEngine(const StageRun &run)
    {
        const Scene &scene = *run.scene;
        OwnedImage image(scene.width, scene.height, run.format);
        scene.paint(image.image);
        use(run.settings);
        // The faces' point buffers are the run's own: fitting writes the fitted points into
        // them, and the beautify run reads them there.
        std::vector<std::vector<VXL_POINT>> points = scene.points;
        std::vector<FaceWork> works = scene.works;
        for (size_t k = 0; k < works.size(); ++k)
            works[k].points = points[k].data();
        if (run.fitFirst) {
            EXPECT_EQ(innerFitFaces(inner, &image.image, works.data(), int32_t(works.size()), nullptr),
                      kResultOk) << run.name;
        }
        for (size_t k = 0; k < works.size(); ++k) {
            works[k] = scene.works[k];
            works[k].points = points[k].data();
        }
        FeatureStatus *status = nullptr;
        const int result = innerRun(inner, nullptr, nullptr, &image.image, works.data(),
                                    int32_t(works.size()), &status, nullptr, nullptr);
        RunOutcome outcome = runOutcome(image.image, result, status);
        if (status)
            status->ops->release(status);
        return outcome;
    }

    // Fits the shape record of one face on the image, as the engine's fit does.
    void fitShapes(OwnedImage *image, FaceWork *work)
    {
        EXPECT_TRUE(resultIsSuccess(innerFitFaces(inner, &image->image, work, 1, nullptr)));
    }

    // Every run of the group (those in `format` alone when it is given) on an engine with
    // workers and on one without: the same picture, result and statuses.
    void expectThreadsChangeNothing(RunGroup group, std::optional<PixelFormat> format = {})
    {
        for (const StageRun &run : stageRuns(group)) {
            if (format && run.format != *format)
                continue;
            const RunOutcome threaded = outcomeOf(run, true);
            EXPECT_TRUE(threaded.picture != paintedPicture(*run.scene, run.format)) << run.name << ": nothing done";
            EXPECT_TRUE(outcomeOf(run, false) == threaded) << run.name;
        }
    }
};

// Every stage in every size, one run format a case: the formats' cases run side by side.
struct EveryStageInOneFormat : EffectStages, ::testing::WithParamInterface<PixelFormat> {};

TEST_P(EveryStageInOneFormat, WithAndWithoutThreads)
{
    expectThreadsChangeNothing(kEveryStageGroup, GetParam());
}

INSTANTIATE_TEST_SUITE_P(EffectStages, EveryStageInOneFormat, ::testing::ValuesIn(kStageRunFormats),
                         [](const ::testing::TestParamInfo<PixelFormat> &info) {
                             return "format" + hexFormat(info.param);
                         });

TEST_F(EffectStages, EveryStageOnALargeFaceWithAndWithoutThreads) { expectThreadsChangeNothing(kLargeFaceGroup); }

// Each stage alone: the same with or without threads; nothing far from the faces changes, and
// nothing at all when the stage reports that it did not do its work.
TEST_F(EffectStages, EachStageAloneChangesNothingAwayFromTheFaces)
{
    for (const StageRun &run : stageRuns(kStageAloneGroup)) {
        SCOPED_TRACE(run.name);
        renewEngine(true);
        OwnedImage painted(run.scene->width, run.scene->height, run.format);
        run.scene->paint(painted.image);
        const RunOutcome threaded = outcomeOnThisEngine(run);
        EXPECT_TRUE(outcomeOf(run, false) == threaded);
        // Lay the run's bytes into an image of the same layout to compare pixel by pixel.
        OwnedImage after(run.scene->width, run.scene->height, run.format);
        PlaneLayout layout[4];
        const int planes = imagePlaneLayout(after.image.format, after.image.width, after.image.height, layout);
        size_t at = 0;
        for (int p = 0; p < planes; ++p)
            for (int32_t r = 0; r < layout[p].rows; ++r) {
                ASSERT_LE(at + size_t(layout[p].rowBytes), threaded.picture.size());
                std::copy_n(threaded.picture.begin() + std::ptrdiff_t(at), layout[p].rowBytes,
                            after.image.planes[p].pixels + size_t(r) * after.image.planes[p].stride);
                at += size_t(layout[p].rowBytes);
            }
        const PixelChange change = compareImages(painted.image, after.image, [&](int32_t x, int32_t y) {
            return nearAFace(*run.scene, x, y);
        });
        int32_t status = kResultStageNotRun;
        for (const StrengthCell &cell : kStrengths)
            if (run.settings.*cell.strength)
                status = threaded.statuses[size_t(__builtin_ctz(cell.bit))];
        if (status != kResultOk) {
            EXPECT_EQ(change.inside, 0) << "status " << status;
        }
        EXPECT_EQ(change.outside, 0);
    }
}

// A run with every strength 0 runs no stage and gives the picture back as it was.
TEST_F(EffectStages, EveryStrengthZeroChangesNothing)
{
    for (StageRun run : stageRuns(kEveryStageGroup)) {
        run.settings = only(run.settings, 0);
        const RunOutcome outcome = outcomeOf(run, true);
        EXPECT_TRUE(resultIsSuccess(outcome.result)) << run.name << ": " << outcome.result;
        EXPECT_TRUE(outcome.picture == paintedPicture(*run.scene, run.format)) << run.name;
        for (int32_t status : outcome.statuses)
            EXPECT_EQ(status, kResultStageNotRun) << run.name;
    }
}

// Shape records fitted before the run, or built by the run itself: the same picture.
TEST_F(EffectStages, FittingBeforeTheRunOrInItGivesTheSamePicture)
{
    for (StageRun run : stageRuns(kEveryStageGroup)) {
        if (run.fitFirst)
            continue;
        const RunOutcome unfitted = outcomeOf(run, true);
        run.fitFirst = true;
        EXPECT_TRUE(outcomeOf(run, true) == unfitted) << run.name;
    }
}

// The stages that place their paint by a face's features: all but the four skin stages.
constexpr uint32_t kFeatureStages = kAllFeatures & ~(kFeatureSmoothing | kFeatureSkinTone |
                                                     kFeatureShineReduction | kFeatureSkinSoftening);

// A face the stages may not paint by its features, each of the thirteen alone: every one answers
// 97 and leaves the picture as it was, with shape records fitted before the run or built by it.
// `spoil` makes the scene's one face such a face.
template <class Spoil>
void expectFeatureStagesLeaveTheFace(EffectStages &test, Spoil &&spoil)
{
    const Scene &scene = kOneFace;
    for (const StrengthCell &cell : kStrengths) {
        if (!(cell.bit & kFeatureStages))
            continue;
        for (bool fitFirst : {true, false}) {
            SCOPED_TRACE(testing::Message() << "stage " << std::hex << cell.bit << (fitFirst ? " fitted first" : ""));
            test.renewEngine(true);
            OwnedImage image(scene.width, scene.height, kFormatYuv420Planar);
            scene.paint(image.image);
            const std::vector<uint8_t> before = runOutcome(image.image, 0, nullptr).picture;
            test.use(only(everyStageOtherwise(), cell.bit));
            std::vector<VXL_POINT> points = scene.points[0];
            FaceWork work = scene.works[0];
            work.points = points.data();
            spoil(&work);
            FaceWork fitted = work;
            if (fitFirst)
                test.fitShapes(&image, &fitted);
            FeatureStatus *status = nullptr;
            const int result = innerRun(test.inner, nullptr, nullptr, &image.image, &work, 1, &status, nullptr, nullptr);
            const RunOutcome outcome = runOutcome(image.image, result, status);
            if (status)
                status->ops->release(status);
            EXPECT_EQ(outcome.statuses[size_t(__builtin_ctz(cell.bit))], kResultNothingToDo);
            EXPECT_TRUE(outcome.picture == before);
        }
    }
}

// A face the fitter left unfitted carries the detector's eyes alone; here the second sits on the
// nose. No stage paints by such eyes: cheek colour went under one eye and onto the nose.
TEST_F(EffectStages, FeatureStagesLeaveAnUnfittedFaceAlone)
{
    expectFeatureStagesLeaveTheFace(*this, [](FaceWork *work) {
        std::fill(work->points, work->points + kFacePointSlots + 2, VXL_POINT{0, 0});
        const EngineRect first = work->eye1Box, second = work->eye2Box;
        work->eye2Box = {(first.x + second.x) / 2, first.y + first.height, second.width, second.height};
    });
}

// Landmarks and a record that disagree on which way up the face is: the lips lie on the
// forehead side of the face's roll (an upright face reported at roll 172). They give no stage
// its features: lips went onto a cheek, pink into the hair.
TEST_F(EffectStages, FeatureStagesLeaveAFaceReadTheOtherWayUpAlone)
{
    expectFeatureStagesLeaveTheFace(*this, [](FaceWork *work) { work->roll = 172; });
}

// The engine's workers are started with it: fitting and a run of every stage start no thread.
TEST_F(EffectStages, RunsStartNoThreads)
{
    const StageRun run = stageRuns(kLargeFaceGroup).front();
    renewEngine(true);
    sys::armThreadFaults(sys::ThreadFaults{});  // no fault: counts the thread starts
    const RunOutcome outcome = outcomeOnThisEngine(run);
    EXPECT_EQ(sys::threadStartsSinceArming(), 0);
    sys::disarmThreadFaults();
    // 99: the synthetic mouth shows no teeth, and stage kFeatureTeethWhitening has nothing to do.
    EXPECT_EQ(outcome.result, kResultRunIncomplete);
    EXPECT_EQ(outcome.statuses[size_t(__builtin_ctz(kFeatureTeethWhitening))], kResultNothingToDo);
}

}  // namespace
