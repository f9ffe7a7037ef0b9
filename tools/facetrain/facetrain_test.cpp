// The trainer's quick mode reproduces its committed table from its seed, its tightened
// thresholds keep every sample that passed, and the detector with the trained tables finds the
// face maker's faces at every roll it searches and at both turned views of each side.
//
// Both read the face library's examples (annotated photos and johns photos) from
// $SOLVANE_TEST_DATA, which the test command fills (scripts/fetch-test-data.sh) before any test
// runs; a test never fetches them.
#include "facesdk/base/allocator.h"
#include "facesdk/detect/convert.h"
#include "facesdk/detect/detector.h"
#include "facesdk/detect/detector_object.h"
#include "facesdk/detect/window.h"
#include "tools/facedata/face_maker.h"
#include "tools/facetrain/boost.h"
#include "tools/facetrain/families.h"

#include "testing/patience.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <tuple>
#include <vector>

namespace {

// The folder of the face-training sources, as the test environment names it.
std::string testData()
{
    const char *given = std::getenv("SOLVANE_TEST_DATA");
    return given ? given : "";
}

const facedata::FaceBank &bank()
{
    static const facedata::FaceBank loaded = [] {
        facedata::FaceSources sources;
        facedata::FaceBank b;
        std::string error;
        if (!facedata::loadAnnotatedSources(testData(), &sources, &error) ||
            !facedata::loadFaceBank(sources, &b, &error))
            ADD_FAILURE() << error << " (scripts/fetch-test-data.sh fills $SOLVANE_TEST_DATA)";
        return b;
    }();
    return loaded;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int wrapDegrees(int a)
{
    while (a > 180)
        a -= 360;
    while (a <= -180)
        a += 360;
    return a;
}

} // namespace

TEST(FaceTrainQuick, ReproducesTheCommittedTableFromItsSeed)
{
    ASSERT_FALSE(bank().faces.empty());
    QTemporaryDir dir;
    const QString out = dir.filePath("quick.cpp");
    QProcess train;
    train.start(FACETRAIN_EXECUTABLE, {"--quick", "--seed", "1", "--threads", "2", "--data",
                                       QString::fromStdString(testData()), "--out", out});
    // About twenty seconds in a Release build; the bound only stops a trainer that hangs.
    ASSERT_TRUE(train.waitForFinished(patienceMs(240000))) << "the trainer did not end";
    ASSERT_EQ(train.exitCode(), 0) << train.readAllStandardError().toStdString();
    const QByteArray committed = readAll(QString::fromUtf8(std::getenv("SOLVANE_SOURCE_DIR")) +
                                         "/tools/facetrain/testdata/quick_eye_model.cpp");
    ASSERT_FALSE(committed.isEmpty());
    EXPECT_TRUE(readAll(out) == committed) << "the quick table differs from testdata/quick_eye_model.cpp";
}

/* --glasses: the share of the scan positives behind glasses comes out near the one asked, half
 * spectacles and half sunglasses; none without it; and a larger share keeps each face a smaller
 * one put glasses on, with the same glasses, so that shares compare face for face. */
TEST(FaceTrainGlasses, AShareOfThePositivesWearsGlassesAndALargerShareKeepsThem)
{
    const facetrain::ModelPlan &plan = facetrain::modelPlans().front();
    ASSERT_EQ(plan.first, kModelFrontalUpright0);
    constexpr uint64_t kFaces = 8000;
    for (double share : {0.0, 0.1, 0.25}) {
        SCOPED_TRACE(share);
        int spectacles = 0, sunglasses = 0;
        for (uint64_t i = 0; i < kFaces; ++i) {
            const facedata::Glasses glasses = facetrain::positiveGlasses(plan, i, share);
            spectacles += glasses == facedata::Glasses::Spectacles;
            sunglasses += glasses == facedata::Glasses::Sunglasses;
            if (glasses != facedata::Glasses::None) {
                EXPECT_EQ(facetrain::positiveGlasses(plan, i, share + 0.1), glasses) << "face " << i;
            }
        }
        const double expected = share * kFaces / 2;
        EXPECT_NEAR(spectacles, expected, 0.15 * expected + 1);
        EXPECT_NEAR(sunglasses, expected, 0.15 * expected + 1);
    }
}

namespace {

/* The samples of the ordering test: every third 23-pixel window of a 96-pixel picture of
 * brightening columns, stripes eight rows tall and noise. */
void stripedSamples(facetrain::SampleStore *samples)
{
    constexpr int kSide = 96;
    std::vector<uint8_t> luma(kSide * kSide);
    facedata::Random rng(7);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            luma[size_t(y * kSide + x)] = uint8_t(std::clamp(60 + x + (y / 8 % 2) * 40 + int(rng.uniform(-30, 30)), 0, 255));
    facetrain::ScanPicture picture;
    ASSERT_TRUE(picture.load(luma.data(), kSide, kSide));
    picture.setWindow(22, 0, 0, 1024);
    WindowContext context;
    for (int y = 0; y + 23 < kSide; y += 3)
        for (int x = 0; x + 23 < kSide; x += 3)
            if (picture.context(x, y, &context))
                samples->add(context, 23);
}

/* Eight rectangle candidates spread over the list, with their shifts chosen on the samples,
 * then four block candidates spread over theirs. */
std::vector<facetrain::Candidate> spreadCandidates(const facetrain::SampleStore &samples)
{
    std::vector<facetrain::Candidate> candidates = facetrain::rectangleCandidates(22);
    std::vector<facetrain::Candidate> chosen;
    for (size_t i = 0; i < candidates.size(); i += candidates.size() / 8)
        chosen.push_back(candidates[i]);
    chosen.resize(8);
    facetrain::chooseShifts(&chosen, samples, 1);
    const std::vector<facetrain::Candidate> blocks = facetrain::blockCandidates(22);
    for (size_t i = 0; i < 4; ++i)
        chosen.push_back(blocks[i * blocks.size() / 4]);
    return chosen;
}

/* Eight rectangle and four block records with made-up votes; all samples pass the first
 * eleven, and the last passes the given share of them. */
facetrain::TrainedModel madeUpModel(const std::vector<facetrain::Candidate> &chosen,
                                    const facetrain::SampleStore &samples, double share)
{
    facetrain::TrainedModel model(8, 4);
    std::vector<int64_t> sums(samples.size(), 0);
    for (size_t k = 0; k < chosen.size(); ++k) {
        int16_t votes[256];
        for (int b = 0; b < 256; ++b)
            votes[b] = int16_t((b * 37 + int(k) * 11) % 200);
        for (size_t i = 0; i < samples.size(); ++i)
            sums[i] += votes[facetrain::featureBin(chosen[k], samples.context(i))];
        int32_t threshold = 0;
        if (k + 1 == chosen.size()) {
            const auto at = sums.begin() + ptrdiff_t(double(sums.size()) * (1 - share));
            std::nth_element(sums.begin(), at, sums.end());
            threshold = int32_t(*at);
        }
        if (k < 8)
            model.addRectangle(chosen[k], threshold, votes);
        else
            model.addBlock(chosen[k], threshold, votes);
    }
    return model;
}

/* Each group holds its own records, reordered: the (kind, anchor) of each record, rectangles
 * in group 0 and blocks in group 1, are the same sets, and the rectangles' order changed. */
void expectTheSameRecordsReordered(const facetrain::TrainedModel &model, const facetrain::TrainedModel &ordered)
{
    using Key = std::tuple<int, int, int>;
    auto keysOf = [](const facetrain::TrainedModel &m, std::vector<Key> keys[2]) {
        for (const RectFeatureRecord &r : m.rectangles())
            keys[0].emplace_back(r.kind, r.anchorX, r.anchorY);
        for (const BlockFeatureRecord &b : m.blocks())
            keys[1].emplace_back(b.kind, b.anchorX, b.anchorY);
    };
    std::vector<Key> was[2], is[2];
    keysOf(model, was);
    keysOf(ordered, is);
    EXPECT_NE(was[0], is[0]) << "the rectangles were not reordered";
    for (int g = 0; g < 2; ++g) {
        std::sort(was[g].begin(), was[g].end());
        std::sort(is[g].begin(), is[g].end());
        EXPECT_EQ(was[g], is[g]) << "group " << g << " holds other records";
    }
}

} // namespace

/* Ordering the records for rejection, with the thresholds at the passing samples' lowest
 * running sums, turns failing windows away sooner but passes every sample that passed, with its
 * answer, and no other: the same records in a new order. */
TEST(FaceTrainBoost, OrderedRecordsKeepThePassingSamplesAndTheirAnswers)
{
    facetrain::SampleStore samples;
    ASSERT_NO_FATAL_FAILURE(stripedSamples(&samples));
    ASSERT_GT(samples.size(), 300u);
    const std::vector<facetrain::Candidate> chosen = spreadCandidates(samples);
    const facetrain::TrainedModel model = madeUpModel(chosen, samples, 0.5);
    /* alone, and with a stricter model that the samples must pass as well */
    facetrain::TrainedModel stricter = madeUpModel(chosen, samples, 0.3);
    const CascadeModel *nextModels[] = {nullptr, stricter.finished(65536)};
    for (const CascadeModel *next : nextModels) {
        facetrain::TrainedModel ordered = model;
        const CascadeModel *finished = ordered.finished(65536 / 4);
        std::vector<int> before(samples.size());
        std::vector<char> kept(samples.size());
        for (size_t i = 0; i < samples.size(); ++i) {
            const WindowContext c = samples.context(i);
            before[i] = evaluateCascade(&c, finished);
            kept[i] = before[i] >= 1 && (!next || evaluateCascade(&c, next) >= 1);
        }
        const auto reads = ordered.orderForRejection(samples, next, samples);
        EXPECT_EQ(reads.first, 12.0) << "no window was turned away before the last record";
        EXPECT_LT(reads.second, reads.first);
        expectTheSameRecordsReordered(model, ordered);
        EXPECT_EQ(ordered.lastThreshold(), model.lastThreshold()) << "the last threshold, the score's origin, stays";
        finished = ordered.finished(65536 / 4);
        size_t keptCount = 0, turnedAway = 0;
        for (size_t i = 0; i < samples.size(); ++i) {
            const WindowContext c = samples.context(i);
            const int after = evaluateCascade(&c, finished);
            turnedAway += before[i] >= 1 && after < 1;
            if (kept[i]) {
                ++keptCount;
                EXPECT_EQ(after, before[i]) << "sample " << i << (next ? " with the stricter model" : "");
            } else if (before[i] < 1) {
                EXPECT_LT(after, 1) << "sample " << i << (next ? " with the stricter model" : "");
            }
        }
        EXPECT_GT(keptCount, samples.size() / (next ? 8 : 4));
        if (next) {
            EXPECT_GT(turnedAway, 0u) << "some samples that only the first model passes are turned away";
        }
        EXPECT_LT(keptCount, samples.size() * 3 / 4);
    }
}

namespace {

struct TurnCase {
    float roll, yaw;
    int view; /* the view the detector must report, up to its sign */
};

/* A plain made face (the warp alone: no blend, relighting, blur, noise or JPEG) of the given
 * side, roll and turn near the middle of a 240 x 240 picture. */
facedata::FaceRequest plainRequest(int side, float roll, float yaw)
{
    facedata::FaceRequest request;
    request.width = request.height = 240;
    request.centreX = 118;
    request.centreY = 122;
    request.boxSide = float(side);
    request.roll = roll;
    request.yaw = yaw;
    request.plain = true;
    return request;
}

/* The made face's box and eyes (or its box alone) against what the detector reported; empty
 * when it is fine. */
std::string compare(const facedata::MadeFace &made, const TurnCase &c, const DetectedFacePublic &f, bool eyes = true)
{
    const float side = made.box.width;
    const float cx = f.box[0] + f.box[2] / 2.0f, cy = f.box[1] + f.box[3] / 2.0f;
    const float mx = made.box.x + side / 2, my = made.box.y + side / 2;
    if (std::hypot(cx - mx, cy - my) > 0.2f * side)
        return "box centre off by " + std::to_string(std::hypot(cx - mx, cy - my) / side) + " of the side";
    if (f.box[2] < 0.75f * side || f.box[2] > 1.35f * side)
        return "box side " + std::to_string(f.box[2]) + " for " + std::to_string(side);
    if (std::abs(f.view) != c.view)
        return "view " + std::to_string(f.view);
    if (c.view == 0 && std::abs(wrapDegrees(f.roll - int(c.roll))) > 20)
        return "roll " + std::to_string(f.roll);
    if (c.view == 90 || !eyes)
        return ""; /* profiles get no eye search; the caller may not ask for the eyes */
    const float iod = std::hypot(made.rightEye.x - made.leftEye.x, made.rightEye.y - made.leftEye.y);
    for (const facedata::PointF &eye : {made.leftEye, made.rightEye}) {
        float best = 1e9f;
        for (const int32_t *box : {f.firstEyeBox, f.secondEyeBox})
            if (box[2] > 0)
                best = std::min(best, std::hypot(box[0] + box[2] / 2.0f - eye.x, box[1] + box[3] / 2.0f - eye.y));
        if (best > (c.view == 0 ? 0.25f : 0.4f) * iod)
            return "eye off by " + std::to_string(best / iod) + " of the eye distance";
    }
    return "";
}

} // namespace

/* Plain made faces at each of the sixteen rolls and at both turns of each side, 13 sizes from 40
 * to 112 pixels and three faces at each: the share found with box, view, roll and eyes within
 * tolerance. The trained tables find 74 to 92 % at every roll, and 28 to 44 % of the turned
 * faces (the half profiles are often reported frontal, the profiles missed); the floors sit just
 * under those figures, so that a roll or view whose tables or orientation go wrong shows. */
TEST(TrainedDetector, FindsMadeFacesAtEveryRollAndBothTurnsOfEachSide)
{
    ASSERT_FALSE(bank().faces.empty());
    static const int16_t kRolls[17] = {0, 30, 45, 60, 90, 120, 135, 150, 180, -150, -135, -120, -90, -60, -45, -30, 8191};
    struct Case {
        TurnCase turn;
        double floor; /* the share that must be found */
    };
    std::vector<Case> cases;
    for (int i = 0; i < 16; ++i)
        cases.push_back({{float(kRolls[i]), 0, 0}, 0.7});
    for (float yaw : {45.0f, -45.0f})
        cases.push_back({{0, yaw, 45}, 0.25});
    for (float yaw : {90.0f, -90.0f})
        cases.push_back({{0, yaw, 90}, 0.3});

    facedata::FaceMaker maker(&bank(), 2024);
    DetectorConfig config{};
    config.size = sizeof config;
    config.flags = kDetectorFlagEyeBoxes | kDetectorFlagFaceScore | kDetectorFlagSkinPrefilter;
    config.rollAngles = kRolls;
    for (size_t k = 0; k < cases.size(); ++k) {
        const TurnCase &c = cases[k].turn;
        int asked = 0, found = 0;
        std::string misses;
        for (int side = 40; side <= 112; side += 6)
            for (uint64_t face = 0; face < 3; ++face) {
                const facedata::FaceRequest request = plainRequest(side, c.roll, c.yaw);
                const facedata::MadeFace made = maker.make(k * 1000 + face * 97 + uint64_t(side), request);

                FaceDetector *detector = nullptr;
                ASSERT_EQ(faceDetectorCreate(defaultAllocator(), &config, &detector), 0);
                const DetectorImage image = detectorImageOf(kDetectorRgb, 240, 240, 240 * 3, const_cast<uint8_t *>(made.image.rgb.data()));
                const int rc = faceDetectorDetect(detector, &image, nullptr, nullptr);
                std::string why = rc == 0 ? "" : "no face found";
                bool hit = false;
                for (DetectedFace *f = faceDetectorNextFace(detector, nullptr); f && !hit; f = faceDetectorNextFace(detector, f)) {
                    const std::string off = compare(made, c, f->report);
                    hit = off.empty();
                    if (!hit)
                        why = off;
                }
                faceDetectorDestroy(detector);
                ++asked;
                found += hit;
                if (!hit)
                    misses += "\n  side " + std::to_string(side) + " face " + std::to_string(face) + ": " + why;
            }
        EXPECT_GE(found, cases[k].floor * asked)
            << "roll " << c.roll << " yaw " << c.yaw << ": " << found << " of " << asked << " found" << misses;
    }
}

namespace {

/* The faces the detector reports on a picture, asked as the engine asks it: skin prefilter,
 * roll hint, face score and eyes, at the engine's twelve rolls. */
const int16_t kEngineRolls[13] = {0, 90, -90, 30, -30, 60, -60, 45, -45, 135, -135, 180, 8191};

std::vector<DetectedFacePublic> detectAsTheEngine(const facedata::RgbImage &picture, const int16_t *rolls = kEngineRolls)
{
    DetectorConfig config{};
    config.size = sizeof config;
    config.flags = kDetectorFlagSkinPrefilter | kDetectorFlagRollHint | kDetectorFlagFaceScore | kDetectorFlagEyeBoxes;
    config.searchWidthPercent = config.searchHeightPercent = 100;
    config.rollAngles = rolls;
    FaceDetector *detector = nullptr;
    std::vector<DetectedFacePublic> faces;
    if (faceDetectorCreate(defaultAllocator(), &config, &detector) != 0)
        return faces;
    const DetectorImage image =
        detectorImageOf(kDetectorRgb, picture.width, picture.height, picture.width * 3, const_cast<uint8_t *>(picture.rgb.data()));
    if (faceDetectorDetect(detector, &image, nullptr, nullptr) == 0)
        for (DetectedFace *f = faceDetectorNextFace(detector, nullptr); f; f = faceDetectorNextFace(detector, f))
            faces.push_back(f->report);
    faceDetectorDestroy(detector);
    return faces;
}

facedata::RgbImage mirrored(const facedata::RgbImage &image)
{
    facedata::RgbImage m(image.width, image.height);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            std::copy_n(image.pixel(image.width - 1 - x, y), 3, m.pixel(x, y));
    return m;
}

facedata::RgbImage turnedHalfRound(const facedata::RgbImage &image)
{
    facedata::RgbImage t(image.width, image.height);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            std::copy_n(image.pixel(image.width - 1 - x, image.height - 1 - y), 3, t.pixel(x, y));
    return t;
}

/* The negative photographs of $SOLVANE_TEST_DATA, or none. */
const facedata::FaceBank *negativeBank()
{
    static const std::unique_ptr<facedata::FaceBank> loaded = [] {
        facedata::FaceSources sources;
        std::string error;
        auto b = std::make_unique<facedata::FaceBank>();
        if (!facedata::loadFaceSources(testData(), &sources, &error) ||
            !facedata::loadFaceBank(sources, b.get(), &error))
            b.reset();
        return b;
    }();
    return loaded.get();
}

} // namespace

/* A frontal face and its mirror image are the same problem: plain made faces upright and upside
 * down, 40 to 112 pixels wide, and their mirror images are found alike, the mirror image's box
 * mirroring the face's; and the faces found get a face score that keeps them.
 *
 * The committed tables find 76 of 80 pairs both ways and 1 one way only (a face at 180 reported
 * at roll 10, an upright window outscoring the upside-down one), and place 1 pair's boxes
 * apart. While the centring took the mean of every window that passed, the boxes stayed about
 * where the scan met the face: 73 both ways, 5 one way only (three of them with boxes 1.35 to
 * 1.5 times the side), 5 apart. */
TEST(TrainedDetector, FindsAMadeFaceAndItsMirrorImageAlike)
{
    ASSERT_FALSE(bank().faces.empty());
    facedata::FaceMaker maker(&bank(), 77);
    int pairs = 0, both = 0, one = 0, boxesApart = 0, scored = 0, unscored = 0;
    std::string onlyOne;
    for (float roll : {0.0f, 180.0f})
        for (int side = 40; side <= 112; side += 8)
            for (uint64_t face = 0; face < 4; ++face) {
                const facedata::FaceRequest request = plainRequest(side, roll, 0);
                const facedata::MadeFace made = maker.make(face * 131 + uint64_t(side) * 7 + uint64_t(roll), request);
                const facedata::MadeFace mirror{mirrored(made.image), facedata::mirrorShape(made.points, 240),
                                                {240 - made.box.x - made.box.width, made.box.y, made.box.width, made.box.height},
                                                {240 - made.rightEye.x, made.rightEye.y},
                                                {240 - made.leftEye.x, made.leftEye.y}};
                const facedata::MadeFace *pictures[2] = {&made, &mirror};
                const DetectedFacePublic *found[2] = {nullptr, nullptr};
                std::vector<DetectedFacePublic> faces[2];
                for (int m = 0; m < 2; ++m) {
                    faces[m] = detectAsTheEngine(pictures[m]->image);
                    for (const DetectedFacePublic &f : faces[m])
                        if (!found[m] && compare(*pictures[m], TurnCase{roll, 0, 0}, f).empty())
                            found[m] = &f;
                }
                ++pairs;
                for (const DetectedFacePublic *f : found)
                    if (f) {
                        ++scored;
                        unscored += f->faceScore < 1;
                    }
                if (found[0] && found[1]) {
                    ++both;
                    /* the mirror image's box, mirrored back, lies on the face's */
                    const float back = 240.0f - float(found[1]->box[0] + found[1]->box[2]);
                    boxesApart += std::abs(back - float(found[0]->box[0])) > 0.12f * side ||
                                  std::abs(found[1]->box[2] - found[0]->box[2]) > 0.12f * side;
                } else if (found[0] || found[1]) {
                    ++one;
                    onlyOne += "\n  roll " + std::to_string(int(roll)) + " side " + std::to_string(side) + " face " +
                               std::to_string(face) + (found[0] ? ": the face only" : ": the mirror image only");
                }
            }
    std::printf("%d pairs: %d found both ways, %d one way only, %d with boxes apart; %d of %d found faces score below 1\n",
                pairs, both, one, boxesApart, unscored, scored);
    EXPECT_GE(both, pairs * 7 / 10);
    EXPECT_LE(one, pairs / 20) << onlyOne;
    EXPECT_LE(boxesApart, both / 10);
    /* and the face score takes them for faces: a host that keeps faces by their score keeps them */
    EXPECT_LE(unscored, scored / 10);
}

/* A picture turned half round shows the faces the upright picture shows, with their eyes: made
 * faces (relit, blurred, noised and passed through JPEG as the face maker makes them), upright
 * within 12 degrees, 28 to 112 pixels wide on a photograph without people, and the same pictures
 * turned half round. Every face found upright (its box and roll; and its box, roll and eyes) is
 * found turned: the rolls more than a quarter turn from upright are asked, and their faces
 * centred and their eyes sought, on the frame turned half round. The committed tables find 54
 * faces upright and 57 turned (3 upright boxes centred off), 53 and 56 with their eyes. Asked with
 * the half turn of each window on the frame itself, 3 of the 55 faces found upright were lost
 * turned; with only the scan on the turned frame, 3 of the 53 found with their eyes. */
TEST(TrainedDetector, APictureTurnedHalfRoundShowsTheFacesOfTheUprightOne)
{
    ASSERT_FALSE(bank().faces.empty());
    facedata::FaceMaker maker(&bank(), 180);
    int pictures = 0;
    int upright[2] = {0, 0}, turned[2] = {0, 0}, both[2] = {0, 0}; /* box and roll; with the eyes */
    std::string oneWay;
    for (int side = 28; side <= 112; side += 4)
        for (uint64_t face = 0; face < 3; ++face) {
            facedata::Random rng(uint64_t(side) * 10 + face);
            facedata::FaceRequest request;
            request.width = request.height = 240;
            request.boxSide = float(side);
            request.centreX = float(rng.uniform(side * 0.6, 240 - side * 0.6));
            request.centreY = float(rng.uniform(side * 0.6, 240 - side * 0.6));
            request.roll = float(rng.uniform(-12, 12));
            const facedata::MadeFace made = maker.make(uint64_t(side) * 10 + face, request);
            const float w = made.box.width, h = made.box.height;
            const facedata::MadeFace turnedFace{turnedHalfRound(made.image), {},
                                                {240 - made.box.x - w, 240 - made.box.y - h, w, h},
                                                {240 - made.leftEye.x, 240 - made.leftEye.y},
                                                {240 - made.rightEye.x, 240 - made.rightEye.y}};
            bool found[2][2] = {}; /* [picture][with eyes] */
            for (int t = 0; t < 2; ++t) {
                const facedata::MadeFace &picture = t == 0 ? made : turnedFace;
                const TurnCase c{t == 0 ? request.roll : request.roll - 180 * (request.roll > 0 ? 1 : -1), 0, 0};
                for (const DetectedFacePublic &f : detectAsTheEngine(picture.image))
                    for (int eyes = 0; eyes < 2; ++eyes)
                        found[t][eyes] |= compare(picture, c, f, eyes == 1).empty();
            }
            ++pictures;
            for (int eyes = 0; eyes < 2; ++eyes) {
                upright[eyes] += found[0][eyes];
                turned[eyes] += found[1][eyes];
                both[eyes] += found[0][eyes] && found[1][eyes];
                if (found[0][eyes] && !found[1][eyes])
                    oneWay += "\n  side " + std::to_string(side) + " face " + std::to_string(face) +
                              (eyes ? ": lost turned (with the eyes)" : ": lost turned");
            }
        }
    std::printf("%d pictures: %d faces found upright, %d turned half round, %d both; with the eyes %d, %d, %d\n",
                pictures, upright[0], turned[0], both[0], upright[1], turned[1], both[1]);
    EXPECT_GE(upright[1], pictures * 3 / 4);
    for (int eyes = 0; eyes < 2; ++eyes) {
        EXPECT_EQ(both[eyes], upright[eyes]) << oneWay;
        EXPECT_GE(both[eyes], turned[eyes] * 9 / 10) << oneWay;
    }
}

/* Thumbnails of the negative photographs (a whole photograph at an 80-pixel shorter side) show
 * as few false faces as the photographs themselves: the smallest windows are as strict as the
 * rest, and the false faces score low. Needs the negative photographs ($SOLVANE_TEST_DATA filled
 * by scripts/fetch-test-data.sh).
 *
 * Not yet met, so not run: the committed tables give 68 false faces on 200 thumbnails, 8 of them
 * scoring 50 or more; tables trained with --mirror-pairs --thumbnails --score-from-detections
 * --animals (seed 1) 65 and 13. Run it with --gtest_also_run_disabled_tests on retrained tables. */
TEST(TrainedDetector, ThumbnailsOfPhotographsWithoutPeopleShowFewFaces)
{
    const facedata::FaceBank *negatives = negativeBank();
    if (!negatives || negatives->backgrounds.empty())
        GTEST_SKIP() << "no negative photographs in $SOLVANE_TEST_DATA: run scripts/fetch-test-data.sh";
    facedata::FaceMaker maker(negatives, 5);
    int photos = 0, falseFaces = 0, scoredHigh = 0;
    for (uint64_t i = 0; i < 200; ++i) {
        const facedata::RgbImage thumbnail = maker.thumbnail(i, 80);
        if (thumbnail.width < 64 || thumbnail.width > 320)
            continue;
        ++photos;
        for (const DetectedFacePublic &f : detectAsTheEngine(thumbnail)) {
            ++falseFaces;
            scoredHigh += f.faceScore >= 50;
        }
    }
    std::printf("%d thumbnails: %d false faces, %d scoring 50 or more\n", photos, falseFaces, scoredHigh);
    EXPECT_LE(falseFaces, photos / 10);
    EXPECT_LE(scoredHigh, photos / 50);
}
