/*
 * Exercises a face mesh pipeline from its helpers up to the document hook: box expansion and
 * overlap, shear rotation, one detection pass, landmark fitting, coefficient refinement, face
 * records, then the whole run's three passes. TestModel implements FaceModel: each run records its
 * arguments and input bytes, then writes the next queued answer, or answerFor's, into area 2, so a
 * test decides what a model finds and checks what it was fed. Models bundles two detectors and a
 * landmark model whose descriptions pass the first check; the record, detections, landmarks and
 * coefficients helpers lay out area 2 for each kind of model.
 */
#include "editing/model/face_mesh_pipeline.h"

#include "editing/model/testing/document_states.h"
#include "editing/model/testing/test_platform.h"
#include "editing/model/qvxl_platform.h"
#include "editing/model/vxl_image.h"

#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A model made by the test: answers a fixed description and, per run, the next queued answer;
// remembers what every run was given.
class TestModel : public FaceModel {
public:
    // The run's integer arguments as received, so a test can check the size, row stride and
    // channel flag the pipeline chose for each model.
    struct Call {
        int width, height, rowBytes, reservedA, reservedB, fourChannel;
        // Filled by run from its input pointer: height x rowBytes bytes for a picture, or width
        // pairs of floats when pointPairs is set.
        std::vector<uint8_t> data;  // the picture rows, or the point pairs of a coefficient run
    };
    // One run's answer: success and the bytes written at the start of area 2.
    struct Answer {
        bool succeeded;
        std::vector<uint8_t> area2;
    };

    // The description answered for describe(true). The first check refuses a kind other than this
    // one, a zero fifth word and, for a detector, a tag other than kDetectorOutputTag; tests spoil
    // one field at a time to show each refusal.
    ModelInfo info{kModelKindImage, 64, 0, 0, 1, kDetectorOutputTag};
    // Its inputSide is the side the pipeline scales the landmark crop to, so landmark tests set it
    // to get a known crop scale q.
    ModelInfo landmarkSideInfo{kModelKindImage, 0, 0, 0, 1, 0};  // asked with false
    // Set for a coefficient model, whose run gets point pairs rather than picture rows; with it a
    // run of width 146 copies 146 x 2 x 4 = 1168 bytes.
    bool pointPairs = false;
    std::deque<Answer> answers;
    // A queued answer always takes precedence; answerFor lets an answer depend on the input, as
    // the centroid test needs.
    std::function<Answer(const Call&)> answerFor;  // used when no answer is queued
    std::vector<Call> calls;
    std::vector<bool> describeFlags;

    // The copy of the input happens before any answer is chosen, so even a run that fails is
    // recorded in calls.
    ModelRunResult run(const void* data, int32_t width, int32_t height, int32_t rowBytes, int32_t reservedA,
                       int32_t reservedB, int32_t fourChannel, uint8_t*, uint8_t* area2, uint8_t*) override
    {
        Call call{width, height, rowBytes, reservedA, reservedB, fourChannel, {}};
        // For a 64 x 64 RGB picture with rowBytes 192 this copies 64 x 192 = 12288 bytes.
        const size_t bytes = pointPairs ? size_t(width) * 2 * sizeof(float) : size_t(height) * size_t(rowBytes);
        const auto* begin = static_cast<const uint8_t*>(data);
        call.data.assign(begin, begin + bytes);
        calls.push_back(std::move(call));
        ModelRunResult result{};
        // With nothing queued and no answerFor the zeroed result reports failure; tests that queue
        // nothing use this to make a detector find nothing or a later pass fail.
        if (answers.empty() && !answerFor)
            return result;
        Answer answer;
        if (answers.empty()) {
            answer = answerFor(calls.back());
        } else {
            answer = answers.front();
            answers.pop_front();
        }
        // The answer's bytes go to the start of area 2 and the rest of that area is left as the
        // pipeline gave it.
        if (!answer.area2.empty())
            std::memcpy(area2, answer.area2.data(), answer.area2.size());
        result.succeeded = answer.succeeded ? 1 : 0;
        return result;
    }
    // Records each flag so a test can see which description was asked; true gives info, false
    // gives landmarkSideInfo.
    ModelInfo describe(bool flag) override
    {
        describeFlags.push_back(flag);
        return flag ? info : landmarkSideInfo;
    }
};

// A zero-initialised record: every keypoint starts at (0, 0), so only the score and box in
// detector input pixels are set.
DetectorRecord record(int score, int x, int y, int width, int height)
{
    DetectorRecord r{};
    r.score = score;
    r.x = x;
    r.y = y;
    r.width = width;
    r.height = height;
    return r;
}

TestModel::Answer detections(const std::vector<DetectorRecord>& records)
{
    // Area 2 of a detector holds an int32 count followed by the packed records; two records take 4
    // + 2 x sizeof(DetectorRecord) bytes.
    TestModel::Answer answer{true, std::vector<uint8_t>(sizeof(int32_t) + records.size() * sizeof(DetectorRecord))};
    const auto count = int32_t(records.size());
    std::memcpy(answer.area2.data(), &count, sizeof count);
    // An empty list writes only the count of zero, which the pipeline reads as no detections.
    if (!records.empty())
        std::memcpy(answer.area2.data() + sizeof count, records.data(), records.size() * sizeof(DetectorRecord));
    return answer;
}

// 478 landmarks in input pixels, all at (x, y, z) except the ones given.
TestModel::Answer landmarks(MeshPoint all, std::vector<std::pair<int, MeshPoint>> points = {})
{
    // Points are in landmark input pixels, so the pipeline must scale them by the crop's q and
    // shift them by the crop's corner to reach the picture.
    std::vector<MeshPoint> mesh(kMeshLandmarkCount, all);
    for (const auto& p : points)
        mesh[size_t(p.first)] = p.second;
    TestModel::Answer answer{true, std::vector<uint8_t>(mesh.size() * sizeof(MeshPoint))};
    std::memcpy(answer.area2.data(), mesh.data(), answer.area2.size());
    return answer;
}

TestModel::Answer coefficients(const std::vector<float>& values)
{
    // The coefficient model's area 2 is the raw float values, of which the pipeline keeps the
    // first kMeshCoefficientCount.
    TestModel::Answer answer{true, std::vector<uint8_t>(values.size() * sizeof(float))};
    std::memcpy(answer.area2.data(), values.data(), answer.area2.size());
    return answer;
}

// A packed picture whose every pixel is the given grey.
struct Picture {
    // Rows are packed with no padding, so rowBytes is width x bpp.
    int width, height, bpp;
    std::vector<uint8_t> bytes;
    Picture(int w, int h, int bytesPerPixel, uint8_t grey)
        : width(w), height(h), bpp(bytesPerPixel), bytes(size_t(w) * size_t(h) * size_t(bytesPerPixel), grey)
    {
    }
    int rowBytes() const { return width * bpp; }
    // Byte offset (y x width + x) x bpp; at (2, 1) of a 3-wide RGB picture that is (3 + 2) x 3 =
    // 15.
    uint8_t* at(int x, int y) { return bytes.data() + (size_t(y) * size_t(width) + size_t(x)) * size_t(bpp); }
    // Four bytes per pixel is described as RGBA and anything else as RGB.
    PipelineImage image() { return {width, height, rowBytes(), bpp == 4 ? kChannelsRgba : kChannelsRgb, bytes.data()}; }
};

// Two detectors and a landmark model with valid descriptions.
struct Models {
    TestModel first, second, landmark;
    // The landmark model must not carry the detector tag, which the first check refuses; its
    // false-side description gets input side 100.
    Models()
    {
        landmark.info.outputTag = 0;
        landmark.landmarkSideInfo.inputSide = 100;
    }
    // Passes zero for both reserved words and the four-channel flag from the picture's bpp; single
    // nonzero selects single-face mode, and the coefficient model is optional.
    bool run(FaceMeshResult* result, Picture& picture, FaceModel* coefficientModel = nullptr, uint8_t single = 0)
    {
        return runFaceMeshPipeline(result, picture.bytes.data(), picture.width, picture.height, picture.rowBytes(),
                                   0, 0, picture.bpp == 4 ? 1 : 0, &first, &second, &landmark, coefficientModel,
                                   single);
    }
};

// Pass two over a picture of two 500 x 500 squares: the first detector finds nothing, the second
// (500 a side) takes each square unscaled and the landmark model answers one point for each. The
// picture numbers its columns, or a tall one its rows, in red (n % 256) and green (n / 256), so
// that the first pixel of a square shows where it starts.
Picture squareSearch(Models* models, int width, int height)
{
    // With the second detector's side equal to the square's, each 500 x 500 square goes to it
    // unscaled, so its first bytes show where the square began.
    models->second.info.inputSide = 500;
    // Landmark side 125 against a crop of 250 gives q = 2, the factor the wide-picture test
    // traces.
    models->landmark.landmarkSideInfo.inputSide = 125;
    // An empty first answer makes pass 1 find nothing, which sends the run on to pass 2.
    models->first.answers.push_back(detections({}));
    // One landmark answer for each square's face; both put every point at (10, 20, 5).
    models->landmark.answers.push_back(landmarks({10, 20, 5}));
    models->landmark.answers.push_back(landmarks({10, 20, 5}));
    Picture picture(width, height, 3, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Numbers the longer axis, so in a wide picture a column's value is its x and in a
            // tall one a row's value is its y.
            const int n = width > height ? x : y;
            // A value up to 999 needs two bytes: 499 gives red 243 and green 1.
            picture.at(x, y)[0] = uint8_t(n % 256);
            picture.at(x, y)[1] = uint8_t(n / 256);
        }
    }
    return picture;
}

// The second detector of squareSearch ran on the square at 0, then on the one at 499.
void expectBothSquaresSearched(const Models& models)
{
    // The second square starts at 499, so its first pixel reads red 499 % 256 = 243 and green 1,
    // while the first square's reads 0.
    ASSERT_EQ(models.second.calls.size(), 2u);
    EXPECT_EQ(models.second.calls[0].data[0], 0);
    EXPECT_EQ(models.second.calls[1].data[0], 499 % 256);
    EXPECT_EQ(models.second.calls[1].data[1], 1);
}

// Compares only as many leading floats as are given.
void expectBox(const float* box, std::vector<float> expected)
{
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_FLOAT_EQ(box[i], expected[i]) << "reference box field " << i;
}

}  // namespace

// ---- First check --------------------------------------------------------------------------------

TEST(FaceMeshPipeline, RefusesAtTheFirstCheckWithoutRunningAModel)
{
    // Each case breaks one input of the first check: a null model, a nonzero host or reserved
    // word, or one spoiled description; spoil runs before the pipeline does.
    struct Case {
        const char* name;
        int reserved, hostFlag;
        bool nullFirst, nullSecond, nullLandmark;
        void (*spoil)(Models&, TestModel& coefficient);
    } const cases[] = {
        {"null first detector", 0, 0, true, false, false, nullptr},
        {"null second detector", 0, 0, false, true, false, nullptr},
        {"null landmark model", 0, 0, false, false, true, nullptr},
        {"host flag", 0, 1, false, false, false, nullptr},
        {"reserved flag", 1, 0, false, false, false, nullptr},
        {"kind not 5", 0, 0, false, false, false, [](Models& m, TestModel&) { m.second.info.kind = 4; }},
        {"word 4 zero", 0, 0, false, false, false, [](Models& m, TestModel&) { m.landmark.info.ready = 0; }},
        {"detector tag not -2", 0, 0, false, false, false, [](Models& m, TestModel&) { m.first.info.outputTag = 0; }},
        {"landmark tag -2", 0, 0, false, false, false,
         [](Models& m, TestModel&) { m.landmark.info.outputTag = kDetectorOutputTag; }},
        {"coefficient tag -2", 0, 0, false, false, false,
         [](Models&, TestModel& c) { c.info.outputTag = kDetectorOutputTag; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Models models;
        TestModel coefficient;
        // A coefficient model must not carry the detector tag either, so it starts at 0 and only
        // the last case spoils it.
        coefficient.info.outputTag = 0;
        if (c.spoil)
            c.spoil(models, coefficient);
        // A confident face is queued so that, had the first check passed, the run would have
        // produced a face and the test would see it.
        models.first.answers.push_back(detections({record(99, 16, 16, 32, 32)}));
        Picture picture(64, 64, 3, 90);
        FaceMeshResult result;
        // A sentinel to show that a refused run writes nothing into the result.
        result.referenceBox[0] = 7;
        EXPECT_FALSE(runFaceMeshPipeline(&result, picture.bytes.data(), 64, 64, 192, c.reserved, c.hostFlag, 0,
                                         c.nullFirst ? nullptr : &models.first,
                                         c.nullSecond ? nullptr : &models.second,
                                         c.nullLandmark ? nullptr : &models.landmark, &coefficient, 0));
        // The check comes before any model runs, since all three call lists stay empty.
        EXPECT_TRUE(models.first.calls.empty() && models.second.calls.empty() && models.landmark.calls.empty());
        EXPECT_EQ(result.referenceBox[0], 7) << "result untouched";
        EXPECT_TRUE(result.faces.isEmpty());
    }
}

// A four-channel picture needs at least 64 x 4 = 256 bytes a row; 192 is refused before the first
// detector runs.
TEST(FaceMeshPipeline, RefusesRowsShorterThanAPixelRow)
{
    Models models;
    models.first.answers.push_back(detections({record(99, 16, 16, 32, 32)}));
    Picture picture(64, 64, 4, 90);
    FaceMeshResult result;
    EXPECT_FALSE(runFaceMeshPipeline(&result, picture.bytes.data(), 64, 64, 64 * 3, 0, 0, 1, &models.first,
                                     &models.second, &models.landmark, nullptr, 0));
    EXPECT_TRUE(models.first.calls.empty());
}

// With no models installed the document runner answers false and leaves the output empty, its
// reference box still zero.
TEST(FaceMeshPipeline, TheApplicationInstallsNoModelsSoTheDocumentRunnerAnswersFalse)
{
    Picture picture(32, 32, 4, 200);
    FaceMeshOutput output;
    EXPECT_FALSE(runDocumentFaceMesh(picture.bytes.data(), 32, 32, 128, 0, 1, &output));
    EXPECT_TRUE(output.faces.isEmpty());
    EXPECT_EQ(output.referenceBox[2], 0);
}

// ---- Box helpers --------------------------------------------------------------------------------

TEST(FaceMeshPipeline, ExpandBoxShiftsAtTheLeftAndTopAndCutsAtTheRightAndBottom)
{
    // expandBox scales width and height about the centre, shifts the box inward where it passes
    // the left or top edge, and cuts it at the right or bottom. Second case: 0.25 wide at 0
    // doubles to 0.5 with centre left at 0.125, so x = -0.125 shifts to 0 at full width. Third: x
    // = 0.75 + 0.125 - 0.25 = 0.625, whose right edge 1.125 is cut to 1, leaving width 0.375.
    struct Case {
        FaceDetection box;
        float scale;
        FaceDetection expected;  // roll not compared
    } const cases[] = {
        {{0.25f, 0.25f, 0.25f, 0.25f, 3, 90}, 2, {0.125f, 0.125f, 0.5f, 0.5f, 0, 90}},
        {{0.0f, 0.0625f, 0.25f, 0.125f, 0, 70}, 2, {0.0f, 0.0f, 0.5f, 0.25f, 0, 70}},  // shifted, full size
        {{0.75f, 0.875f, 0.25f, 0.125f, 0, 1}, 2, {0.625f, 0.8125f, 0.375f, 0.1875f, 0, 1}},  // cut
        {{0, 0, 1, 1, 0, 0}, 2, {0, 0, 1, 1, 0, 0}},
    };
    for (const Case& c : cases) {
        // Fields are x, y, width, height, roll and score; roll 42 shows expandBox leaves the
        // destination's roll and copies only the box and score.
        FaceDetection out{9, 9, 9, 9, 42, 9};
        expandBox(&out, c.box, c.scale);
        EXPECT_FLOAT_EQ(out.x, c.expected.x);
        EXPECT_FLOAT_EQ(out.y, c.expected.y);
        EXPECT_FLOAT_EQ(out.width, c.expected.width);
        EXPECT_FLOAT_EQ(out.height, c.expected.height);
        EXPECT_EQ(out.score, c.expected.score);
        EXPECT_EQ(out.roll, 42) << "roll not set";
    }
}

TEST(FaceMeshPipeline, BoxOverlapIsIntersectionOverUnion)
{
    // Overlap is intersection area over union area; the first case intersects 6 x 1 and unites 13
    // + 13 - 6 = 20, giving 0.3.
    struct Case {
        FaceDetection a, b;
        bool overlaps;
        float overlap;
    } const cases[] = {
        {{0, 0, 13, 1, 0, 0}, {7, 0, 13, 1, 0, 0}, true, 0.3f},  // 6 / (13 + 13 - 6)
        {{0, 0, 2, 2, 0, 0}, {1, 1, 2, 2, 0, 0}, true, 1.0f / 7},
        {{1, 1, 2, 2, 0, 0}, {0, 0, 2, 2, 0, 0}, true, 1.0f / 7},
        {{0, 0, 4, 4, 0, 0}, {1, 1, 1, 1, 0, 0}, true, 1.0f / 16},  // inside
        {{0, 0, 1, 1, 0, 0}, {2, 0, 1, 1, 0, 0}, false, 0},          // apart in x
        {{0, 0, 1, 1, 0, 0}, {0, 3, 1, 1, 0, 0}, false, 0},          // apart in y
    };
    for (const Case& c : cases) {
        // Starts at -1 so the apart cases show that boxOverlap writes 0 even when it answers
        // false.
        float overlap = -1;
        EXPECT_EQ(boxOverlap(c.a, c.b, &overlap), c.overlaps);
        EXPECT_FLOAT_EQ(overlap, c.overlap);
    }
}

// ---- Shear rotation -----------------------------------------------------------------------------

TEST(FaceMeshPipeline, ShearRowCarriesTheWeightedPartToTheNextPixel)
{
    // A row is moved by offset whole pixels, and each pixel's weighted part is carried into the
    // next one. Destination pixels the row writes keep their fourth byte; the others become zero,
    // or the background's grey with a zero fourth byte.
    struct Case {
        const char* name;
        std::vector<uint8_t> line;  // greys
        int offset;
        double weight;
        bool background;  // grey 10
        std::vector<int> expected;  // destination greys; fourth bytes separately
        std::vector<int> expectedAlpha;
    } const cases[] = {
        // 100 -> left 50, written 100 - 50 = 50; 200 -> left 100, written 200 + 50 - 100; carry 100 after.
        {"half weight, shifted right", {100, 200}, 1, 0.5, false, {0, 50, 150, 100, 0}, {0, 127, 127, 127, 0}},
        {"shifted left past the start", {100, 200}, -1, 0.5, false, {150, 100, 0, 0, 0}, {127, 127, 0, 0, 0}},
        {"whole pixels only", {100, 200}, 2, 0, false, {0, 0, 100, 200, 0}, {0, 0, 127, 127, 127}},
        // With background 10 the weighted part is taken from the difference to it.
        {"background", {100, 200}, 0, 0.5, true, {55, 150, 105, 10, 10}, {127, 127, 127, 0, 0}},
    };
    // Its fourth byte 99 never appears in the destination, which shows the background supplies
    // only the colour bytes.
    const uint8_t background[4] = {10, 10, 10, 99};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Picture source(int(c.line.size()), 1, 4, 0);
        for (size_t i = 0; i < c.line.size(); ++i)
            std::memset(source.at(int(i), 0), c.line[i], 4);
        // Filled with 127 so bytes shearRow leaves alone stay visible as 127.
        Picture target(5, 1, 4, 127);
        PipelineImage destination = target.image();
        // Source row 0 into destination row 0; the background pointer is null except in the last
        // case.
        shearRow(source.image(), 0, &destination, 0, c.offset, c.weight, c.background ? background : nullptr);
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(target.at(i, 0)[0], c.expected[size_t(i)]) << i;
            EXPECT_EQ(target.at(i, 0)[2], c.expected[size_t(i)]) << i;
            EXPECT_EQ(target.at(i, 0)[3], c.expectedAlpha[size_t(i)]) << i;
        }
    }
}

// Same arithmetic as the first row case, down source column 1 into destination column 2 with
// offset 1: 100 leaves 50, 200 - 100 + 50 = 150, and the carry 100 lands below.
TEST(FaceMeshPipeline, ShearColumnWorksDownAColumn)
{
    Picture source(2, 2, 3, 0);
    std::memset(source.at(1, 0), 100, 3);
    std::memset(source.at(1, 1), 200, 3);
    Picture target(3, 4, 3, 127);
    PipelineImage destination = target.image();
    shearColumn(source.image(), 1, &destination, 2, 1, 0.5, nullptr);
    const int expected[] = {0, 50, 150, 100};
    for (int y = 0; y < 4; ++y) {
        EXPECT_EQ(target.at(2, y)[1], expected[y]) << y;
        EXPECT_EQ(target.at(0, y)[1], 127) << "other columns untouched";
    }
}

// Three shears rotate into a new canvas whose size follows the sines and cosines of the angle; at
// 0 degrees it is one pixel larger each way and holds the picture unmoved.
TEST(FaceMeshPipeline, RotateByShearsSizesItsCanvasAndKeepsAnUnrotatedPicture)
{
    struct Case {
        double angle;
        int width, height;
    } const cases[] = {
        {0, 4, 3},     // W + 1, H + 1
        {90, 3, 4},    // s = 1, t = 1, c = 0: W3 = trunc(0 + 2 + 0.5) + 1, H2 = trunc(3 + 0 + 0.5) + 1
        {-30, 5, 4},   // W3 = trunc(3 x 0.866 + 2 x 0.5 + 0.5) + 1, H2 = trunc(3 x 0.5 + 2 x 0.866 + 0.5) + 1
    };
    Picture picture(3, 2, 3, 0);
    // Six pixels of greys 20 to 120, so any displacement at 0 degrees shows as a wrong grey.
    for (int i = 0; i < 6; ++i)
        std::memset(picture.bytes.data() + i * 3, 20 * (i + 1), 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        PipelineImage rotated{};
        ASSERT_TRUE(rotateByShears(picture.image(), &rotated, c.angle, nullptr));
        // The rotated pixels are allocated for the caller; the test takes them and frees them with
        // delete[].
        std::unique_ptr<uint8_t[]> owned(rotated.pixels);
        EXPECT_EQ(rotated.width, c.width);
        EXPECT_EQ(rotated.height, c.height);
        EXPECT_EQ(rotated.rowBytes, c.width * 3);
        if (c.angle == 0) {
            for (int y = 0; y < 2; ++y) {
                for (int x = 0; x < 3; ++x)
                    EXPECT_EQ(rotated.pixels[y * rotated.rowBytes + x * 3], 20 * (y * 3 + x + 1));
            }
            // The extra row below stays zero, the room left for a shear's carry.
            EXPECT_EQ(rotated.pixels[2 * rotated.rowBytes], 0) << "the carry row below";
        }
    }
}

// ---- Detection pass -----------------------------------------------------------------------------

TEST(FaceMeshPipeline, DetectionPassNormalisesBoxesToTheLetterboxedContent)
{
    // 200 x 100 into 64 x 64: content 64 x 32 at (0, 16).
    Picture picture(200, 100, 3, 90);
    // 200 x 100 scales by 0.32 to 64 x 32 placed at rows 16 to 47, so a record's y is (y - 16) /
    // 32 and its x is x / 64. Boxes are clipped to the content, right edge included: the bottom
    // case's 48 + 32 = 80 is cut to 64, width 16 / 64 = 0.25, and 40 + 16 = 56 is cut to 48,
    // height 8 / 32 = 0.25.
    struct Case {
        const char* name;
        DetectorRecord record;
        FaceDetection expected;
    } const cases[] = {
        {"inside", record(90, 16, 24, 16, 8), {0.25f, 0.25f, 0.25f, 0.25f, 0, 90}},
        {"clipped at the top bar", record(90, 8, 8, 16, 16), {0.125f, 0, 0.25f, 0.25f, 0, 90}},
        {"clipped at the bottom bar", record(90, 48, 40, 32, 16), {0.75f, 0.75f, 0.25f, 0.25f, 0, 90}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestModel detector;
        detector.answers.push_back(detections({c.record}));
        FaceDetection top{};
        // Side 64 and threshold 85: the pass answers true because the top score 90 is above 85.
        ASSERT_TRUE(detectFacesPass(&detector, picture.image(), &top, 64, 85, nullptr));
        EXPECT_FLOAT_EQ(top.x, c.expected.x);
        EXPECT_FLOAT_EQ(top.y, c.expected.y);
        EXPECT_FLOAT_EQ(top.width, c.expected.width);
        EXPECT_FLOAT_EQ(top.height, c.expected.height);
        ASSERT_EQ(detector.calls.size(), 1u);
        const TestModel::Call& call = detector.calls[0];
        EXPECT_EQ(call.width, 64);
        EXPECT_EQ(call.height, 64);
        EXPECT_EQ(call.rowBytes, 192);
        EXPECT_EQ(call.fourChannel, 0);
        // Rows 15 and 48 lie in the black bars; rows 16 and 47 carry the picture's grey.
        EXPECT_EQ(call.data[15 * 192 + 100], 0) << "letterbox bar";
        EXPECT_EQ(call.data[16 * 192 + 100], 90) << "content";
        EXPECT_EQ(call.data[47 * 192 + 100], 90) << "content";
        EXPECT_EQ(call.data[48 * 192 + 100], 0) << "letterbox bar";
    }
}

TEST(FaceMeshPipeline, DetectionPassTopRollThresholdAndOrder)
{
    Picture picture(64, 64, 4, 90);
    // Keypoints are in detector pixels; the roll is taken from the two keypoint pairs as the case
    // comments trace.
    DetectorRecord tilted = record(85, 0, 0, 32, 32);
    // Keypoints 0 -> 1 rise 10 over 10 (45 degrees); 4 -> 5 are level: roll 22.5.
    tilted.keypoints[0][0] = 10, tilted.keypoints[0][1] = 10, tilted.keypoints[1][0] = 20, tilted.keypoints[1][1] = 20;
    tilted.keypoints[4][0] = 10, tilted.keypoints[5][0] = 30;
    DetectorRecord upright = record(40, 32, 32, 32, 32);
    // The upright record's pairs give no angle either, since keypoints 4 and 5 both stay at (0,
    // 0), so its roll is 0.
    upright.keypoints[1][1] = 50;  // keypoints 0 and 1 in one column: no angle from them
    TestModel detector;
    detector.answers.push_back(detections({upright, tilted, record(85, 8, 8, 8, 8)}));
    FaceDetection top{};
    QList<FaceDetection> list;
    // The pass still fills top and the list when it answers false; only the answer depends on the
    // threshold.
    EXPECT_FALSE(detectFacesPass(&detector, picture.image(), &top, 64, 85, &list)) << "85 is not above 85";
    EXPECT_EQ(detector.calls[0].fourChannel, 1);
    EXPECT_EQ(detector.calls[0].rowBytes, 256);
    // The first of the two 85 records is the tilted one, 32 / 64 = 0.5 wide.
    EXPECT_FLOAT_EQ(top.width, 0.5f) << "the first of the best records";
    EXPECT_NEAR(top.roll, 22.5f, 1e-4);
    // Every record is listed, ordered by score from high to low.
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0].score, 85);
    EXPECT_EQ(list[1].score, 85);
    EXPECT_EQ(list[2].score, 40);
    EXPECT_EQ(list[2].roll, 0);

    // A failed run or no records leave top and list untouched.
    TestModel empty;
    empty.answers.push_back(detections({}));
    empty.answers.push_back(TestModel::Answer{false, {}});
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(detectFacesPass(&empty, picture.image(), &top, 64, 0, &list));
        EXPECT_FLOAT_EQ(top.width, 0.5f);
        EXPECT_EQ(list.size(), 3);
    }
}

TEST(FaceMeshPipeline, DetectionPassFindsNothingInAPictureThatScalesToNoRows)
{
    // 1000 x 1 scales by 64 / 1000 to less than one row, so no detector run happens and top keeps
    // its box.
    Picture picture(1000, 1, 3, 90);  // 64 / 1000 rows
    TestModel detector;
    detector.answers.push_back(detections({record(99, 0, 0, 8, 8)}));
    FaceDetection top{0, 0, 1, 1, 0, 0};
    EXPECT_FALSE(detectFacesPass(&detector, picture.image(), &top, 64, 0, nullptr));
    EXPECT_TRUE(detector.calls.empty());
    EXPECT_EQ(top.width, 1);
}

TEST(FaceMeshPipeline, DetectionPassReadsNoMoreRecordsThanTheAreaHolds)
{
    Picture picture(16, 16, 3, 1);
    TestModel detector;
    // A full area of records whose count word is then overwritten with 100000; the pass reads no
    // more than kMaxDetectorRecords of them.
    TestModel::Answer answer = detections(std::vector<DetectorRecord>(kMaxDetectorRecords, record(70, 1, 1, 2, 2)));
    const int32_t lying = 100000;
    std::memcpy(answer.area2.data(), &lying, sizeof lying);
    detector.answers.push_back(answer);
    FaceDetection top{};
    QList<FaceDetection> list;
    EXPECT_TRUE(detectFacesPass(&detector, picture.image(), &top, 16, 60, &list));
    EXPECT_EQ(list.size(), kMaxDetectorRecords);
}

// ---- Fitting ------------------------------------------------------------------------------------

TEST(FaceMeshPipeline, FitFaceMeshLevelsTiltedCropsAndMapsPointsBack)
{
    // Detection (0.25, 0.25, 0.25, 0.25) on 200 x 100: expanded (0.125, 0.125, 0.5, 0.5), S = 50,
    // crop at (50, 12); landmark input 100 x 100, so q = 0.5. Point (60, 40, 10) around (50, 50):
    // unrotated it stays; rotated back by 90 degrees it becomes (60, 60), by -90 (40, 40).
    struct Case {
        // Rolls within 8 degrees either way crop without turning, so 8 and -8 map the point as 0
        // does and 8.01 turns it.
        float roll;
        float inputX, inputY;  // the landmark point after turning back
    } const cases[] = {
        {0, 60, 40}, {8, 60, 40}, {-8, 60, 40}, {90, 60, 60}, {-90, 40, 40},
        {8.01f, float(std::cos(8.01 * M_PI / 180) * 10 + std::sin(8.01 * M_PI / 180) * 10 + 50),
         float(std::cos(8.01 * M_PI / 180) * -10 + std::sin(8.01 * M_PI / 180) * 10 + 50)},
    };
    Picture picture(200, 100, 3, 0);
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 200; ++x)
            std::memset(picture.at(x, y), x >= 50 && x < 100 && y >= 12 && y < 62 ? 180 : 30, 3);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.roll);
        TestModel landmark;
        landmark.landmarkSideInfo.inputSide = 100;
        landmark.answers.push_back(landmarks({60, 40, 10}));
        QList<QVector<MeshPoint>> faces;
        // fitFaceMesh expands the detection by 2, crops a square of side S, turns it level when
        // tilted, runs the landmark model at its input side and maps points back to the picture.
        ASSERT_TRUE(fitFaceMesh(&landmark, {0.25f, 0.25f, 0.25f, 0.25f, c.roll, 90}, 2.0f, picture.image(), &faces));
        ASSERT_EQ(faces.size(), 1);
        ASSERT_EQ(faces[0].size(), kMeshLandmarkCount);
        // Picture x = (input x x q + crop x) / picture width, here (60 x 0.5 + 50) / 200 = 0.4.
        EXPECT_NEAR(faces[0][0].x, (c.inputX * 0.5f + 50) / 200, 1e-5);
        EXPECT_NEAR(faces[0][0].y, (c.inputY * 0.5f + 12) / 100, 1e-5);
        // Depth is scaled by q and divided by the picture width: 10 x 0.5 / 200 = 0.025.
        EXPECT_FLOAT_EQ(faces[0][477].z, 10 * 0.5f / 200);
        ASSERT_EQ(landmark.calls.size(), 1u);
        // The crop is scaled to the landmark side, 100 pixels of three bytes, 300 a row.
        EXPECT_EQ(landmark.calls[0].width, 100);
        EXPECT_EQ(landmark.calls[0].rowBytes, 300);
        // An unturned crop starts at its bright corner; a turned one lands on a larger canvas with
        // the crop's centre at the input's middle, (50, 50).
        if (std::fabs(c.roll) <= 8)
            EXPECT_EQ(landmark.calls[0].data[0], 180) << "the crop alone, unrotated";
        else
            EXPECT_EQ(landmark.calls[0].data[50 * 300 + 150], 180) << "the crop's centre stays in the middle";
    }
}

TEST(FaceMeshPipeline, ALandmarkFoundInTheLevelledCropMapsBackToWhereItIsInThePicture)
{
    // A bright 4 x 4 dot centred at (141.5, 41.5) of a 200 x 200 picture; the detection expands to
    // the whole picture, so the landmark model sees the crop 1:1 (turned when tilted) and reports
    // the dot's centre as every point.
    Picture picture(200, 200, 3, 30);
    for (int y = 40; y < 44; ++y) {
        for (int x = 140; x < 144; ++x)
            std::memset(picture.at(x, y), 250, 3);
    }
    for (float roll : {0.0f, 30.0f, -45.0f, 60.0f, 89.0f, -89.0f}) {  // rolls come from atan: within 90
        SCOPED_TRACE(roll);
        TestModel landmark;
        landmark.landmarkSideInfo.inputSide = 200;
        // Takes the brightness-weighted centre of the input's pixels as every point, so the mapped
        // point must return to the dot wherever the crop was turned.
        landmark.answerFor = [](const TestModel::Call& call) {
            double sumX = 0, sumY = 0, weight = 0;
            for (int y = 0; y < call.height; ++y) {
                for (int x = 0; x < call.width; ++x) {
                    const double v = call.data[size_t(y) * size_t(call.rowBytes) + size_t(x) * 3] - 30;
                    // Subtracting the grey 30 gives the dot 220; the bound excludes the canvas
                    // fill of turned corners, which falls outside (20, 240) after that
                    // subtraction.
                    if (v > 20 && v < 240) {  // the dot, not the canvas fill of the turned corners
                        sumX += (x + 0.5) * v, sumY += (y + 0.5) * v, weight += v;
                    }
                }
            }
            const float cx = weight > 0 ? float(sumX / weight) : -1, cy = weight > 0 ? float(sumY / weight) : -1;
            return landmarks({cx, cy, 0});
        };
        QList<QVector<MeshPoint>> faces;
        // Detection (0.25, 0.25, 0.5, 0.5) doubled covers the whole 200 x 200 picture, and
        // landmark side 200 makes q = 1.
        ASSERT_TRUE(fitFaceMesh(&landmark, {0.25f, 0.25f, 0.5f, 0.5f, roll, 90}, 2.0f, picture.image(), &faces));
        // Pixel centres sit at x + 0.5, so the dot over columns 140 to 143 is centred at 142.
        EXPECT_NEAR(faces[0][0].x * 200, 142, 2) << "within the rotation's rounding";
        EXPECT_NEAR(faces[0][0].y * 200, 42, 2);
    }
}

TEST(FaceMeshPipeline, AFailedLandmarkRunAddsNoFace)
{
    Picture picture(200, 100, 3, 30);
    TestModel failing;
    failing.landmarkSideInfo.inputSide = 100;
    failing.answers.push_back(TestModel::Answer{false, {}});
    QList<QVector<MeshPoint>> faces;
    // A failed landmark run makes the fit answer false without appending a face.
    EXPECT_FALSE(fitFaceMesh(&failing, {0.25f, 0.25f, 0.25f, 0.25f, 0, 90}, 2.0f, picture.image(), &faces));
    EXPECT_TRUE(faces.isEmpty());
}

// ---- Coefficients and face records --------------------------------------------------------------

TEST(FaceMeshPipeline, CoefficientsComeFromTheModelsFirst52Values)
{
    // Point i sits at (i, i + 0.5), so each pair sent reveals which mesh index it came from.
    QVector<MeshPoint> points(kMeshLandmarkCount);
    for (int i = 0; i < kMeshLandmarkCount; ++i)
        points[i] = MeshPoint{float(i), float(i) + 0.5f, 0};
    TestModel model;
    model.pointPairs = true;
    // Sixty values i / 4; only the first kMeshCoefficientCount are kept, so out[51] reads 51 / 4 =
    // 12.75.
    std::vector<float> values(60);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = float(i) / 4;
    model.answers.push_back(coefficients(values));
    QVector<float> out;
    ASSERT_TRUE(refineMeshCoefficients(&model, points, &out));
    ASSERT_EQ(out.size(), kMeshCoefficientCount);
    EXPECT_FLOAT_EQ(out[51], 51.0f / 4);
    const TestModel::Call& call = model.calls[0];
    // The coefficient run gets 146 point pairs as its width and zero in every other integer
    // argument.
    EXPECT_EQ(call.width, 146);
    EXPECT_EQ(call.height | call.rowBytes | call.reservedA | call.reservedB | call.fourChannel, 0);
    const auto* pairs = reinterpret_cast<const float*>(call.data.data());
    EXPECT_EQ(pairs[0], 0);          // index 0
    EXPECT_EQ(pairs[2 * 7 + 1], 10.5f);  // the eighth point is index 10
    EXPECT_EQ(pairs[2 * 145], 477);   // the last is index 477

    // A failed run answers false and leaves out at its size from the run before.
    model.answers.push_back(TestModel::Answer{false, {}});
    EXPECT_FALSE(refineMeshCoefficients(&model, points, &out));
    EXPECT_EQ(out.size(), kMeshCoefficientCount);
}

TEST(FaceMeshPipeline, FaceRecordsInPixelsWithIrisOrEyeBoxCentres)
{
    // A 200 x 100 picture; every point at (0.5, 0.5) but the ones that span the groups' boxes.
    auto face = [](MeshPoint irisA, MeshPoint irisB) {
        // Every point at the centre except those spanning the outline, eye and 20-point group
        // boxes, so each box is set by its own two points and the shared centre (0.5, 0.5).
        QVector<MeshPoint> points(kMeshLandmarkCount, MeshPoint{0.5f, 0.5f, 0});
        points[10] = {0.2f, 0.1f, 0};   // outline
        points[152] = {0.8f, 0.9f, 0};
        points[362] = {0.6f, 0.4f, 0};  // eye A
        points[263] = {0.7f, 0.45f, 0};
        points[33] = {0.3f, 0.4f, 0};   // eye B
        points[133] = {0.4f, 0.45f, 0};
        points[61] = {0.4f, 0.7f, 0};   // 20-point group
        points[291] = {0.6f, 0.75f, 0};
        for (int i : {474, 475, 476, 477})
            points[i] = irisA;
        for (int i : {469, 470, 471, 472})
            points[i] = irisB;
        return points;
    };
    // Fields 22 and 23 read 12 and -45 from coefficients 9 and 10, field 21 is half their
    // difference truncated toward zero, and field 26 is 25 from the sum of coefficients 44 and 45,
    // as the expected list traces.
    QVector<float> coefficients(kMeshCoefficientCount, 0);
    coefficients[9] = 0.129f;
    coefficients[10] = -0.456f;
    coefficients[44] = 0.2f;
    coefficients[45] = 0.31f;
    struct Case {
        const char* name;
        MeshPoint irisA, irisB;
        // Expected eye centres in pixels and the roll, truncated to whole degrees.
        int eyeA[2], eyeB[2], roll;
    } const cases[] = {
        // Irises inside their eye boxes: eyes at (130, 45) and (70, 43); atan(2 / 60) = 1.9 degrees.
        {"iris centres", {0.65f, 0.45f, 0}, {0.35f, 0.43f, 0}, {130, 45}, {70, 43}, 1},
        // Iris B outside its box: both eyes at their boxes' centres (0.6, 0.45) and (0.4, 0.45).
        {"eye box centres", {0.65f, 0.45f, 0}, {0.35f, 0.2f, 0}, {120, 45}, {80, 45}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaceMeshResult result;
        ASSERT_TRUE(makeMeshFaceRecord(&result, 200, 100, face(c.irisA, c.irisB), coefficients));
        ASSERT_EQ(result.records.size(), 1);
        const int32_t* f = result.records[0].fields;
        const std::vector<int32_t> expected = {
            40,  10, 120, 80,  // outline
            100, 40, 40,  10,  // eye A: (0.5, 0.4) to (0.7, 0.5)
            60,  40, 40,  10,  // eye B: (0.3, 0.4) to (0.5, 0.5)
            80,  50, 40,  25,  // 20-point group: (0.4, 0.5) to (0.6, 0.75)
            c.eyeA[0], c.eyeA[1], c.eyeB[0], c.eyeB[1], c.roll,
            -16,  // (12 - 45) / 2 toward zero
            12, -45, 0, 0,
            25,  // (0.2 + 0.31) x 50
            0, 0, 0, 0, 200, 100, 0, 0, 0};
        for (int i = 0; i < kMeshFaceFieldCount; ++i)
            EXPECT_EQ(f[i], expected[size_t(i)]) << "field " << i;

        // Adding the same face again is refused because its box overlaps the recorded one fully;
        // the record count stays at one.
        EXPECT_FALSE(makeMeshFaceRecord(&result, 200, 100, face(c.irisA, c.irisB), coefficients))
            << "the same face again overlaps fully";
        EXPECT_EQ(result.records.size(), 1);
    }
}

// ---- The pipeline -------------------------------------------------------------------------------

TEST(FaceMeshPipeline, PassOneFitsEveryConfidentFaceOfTheFirstDetector)
{
    // 200 x 100 RGB, first detector 64: content 64 x 32 at (0, 16). The faces at (0.25, 0.25) and
    // (0.625, 0.25), 0.25 square; a third at score 84 is not fitted.
    Models models;
    TestModel coefficient;
    // Tag 0 passes the first check; pointPairs makes its runs copy the 146 point pairs.
    coefficient.info.outputTag = 0;
    coefficient.pointPairs = true;
    coefficient.answers.push_back(coefficients(std::vector<float>(52, 0.5f)));
    coefficient.answers.push_back(coefficients(std::vector<float>(52, 0.5f)));
    // Scores 84, 85 and 90. Pass 1 accepts because 90 is above 85 and its box covers 0.25 x 0.25 =
    // 0.0625 of the picture; faces are then fitted for 90 and 85 but not 84.
    models.first.answers.push_back(
        detections({record(84, 0, 16, 8, 8), record(85, 40, 24, 16, 8), record(90, 16, 24, 16, 8)}));
    models.landmark.answers.push_back(landmarks({50, 50, 10}));
    // Face 2's points 10 and 152 at the crop's corners (0, 0) and (100, 100) make its outline span
    // the whole crop.
    models.landmark.answers.push_back(landmarks({50, 50, 10}, {{10, {0, 0, 0}}, {152, {100, 100, 0}}}));
    Picture picture(200, 100, 3, 90);
    FaceMeshResult result;
    ASSERT_TRUE(models.run(&result, picture, &coefficient));

    // A pass 1 that succeeds skips pass 2, so the second detector never runs.
    EXPECT_TRUE(models.second.calls.empty()) << "pass 1 accepted";
    ASSERT_EQ(result.faces.size(), 2);
    // Face 1 (score 90): crop 50 at (50, 12), q = 0.5: (50 x 0.5 + 50) / 200, (25 + 12) / 100.
    EXPECT_FLOAT_EQ(result.faces[0][0].x, 0.375f);
    EXPECT_FLOAT_EQ(result.faces[0][0].y, 0.37f);
    EXPECT_FLOAT_EQ(result.faces[0][0].z, 0.025f);
    // Face 2 (score 85): expanded (0.5, 0.125, 0.5, 0.5): crop 50 at (125, 12).
    EXPECT_FLOAT_EQ(result.faces[1][0].x, 150.0f / 200);
    EXPECT_FLOAT_EQ(result.faces[1][10].x, 125.0f / 200);
    EXPECT_FLOAT_EQ(result.faces[1][152].y, 62.0f / 100);
    // The reference box gives the top face's centre, (0.25 + 0.125, 0.25 + 0.125), then its size.
    expectBox(result.referenceBox, {0.375f, 0.375f, 0.25f, 0.25f, 0});
    ASSERT_EQ(result.records.size(), 2) << "point boxes of the two faces do not overlap";
    EXPECT_EQ(result.records[0].fields[kDetectionScore], 90);
    EXPECT_EQ(result.records[1].fields[kDetectionScore], 85);
    // Input width 100 at q = 0.5 is 50 picture pixels.
    EXPECT_EQ(result.records[1].fields[kOutlineBox + 2], 50) << "face 2's outline spans its crop";
    EXPECT_EQ(models.landmark.calls.size(), 2u);
}

TEST(FaceMeshPipeline, PassOneNeedsAScoreAbove85AndMoreThan4PercentOfThePicture)
{
    struct Case {
        const char* name;
        DetectorRecord top;
    } const cases[] = {
        {"score exactly 85", record(85, 16, 16, 32, 32)},
        {"area exactly 0.04", record(99, 0, 0, 50, 8)},  // 0.5 x 0.08
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Models models;
        models.first.info.inputSide = 100;
        models.first.answers.push_back(detections({c.top}));
        Picture picture(100, 100, 3, 90);
        FaceMeshResult result;
        models.run(&result, picture);
        // A square picture needs one second-detector run; with nothing queued it fails, and pass
        // 3's first-detector run fails too, so no landmark run happens.
        EXPECT_EQ(models.second.calls.size(), 1u) << "went on to pass 2";
        EXPECT_TRUE(models.landmark.calls.empty());
    }
}

TEST(FaceMeshPipeline, PassTwoSearchesBothSquaresOfAWidePicture)
{
    // 1000 x 500: squares at columns 0 and 499. Second detector 500, so each square is copied
    // unscaled and its first column shows where it starts (red = x % 256, green = x / 256).
    Models models;
    Picture picture = squareSearch(&models, 1000, 500);
    // Answers for the left square, then the right one; positions are in the second detector's
    // 500-pixel input.
    models.second.answers.push_back(detections({record(70, 125, 125, 125, 125), record(59, 300, 0, 100, 100)}));
    models.second.answers.push_back(detections({record(65, 125, 125, 125, 125), record(62, 130, 125, 125, 125)}));
    FaceMeshResult result;
    ASSERT_TRUE(models.run(&result, picture));

    ASSERT_NO_FATAL_FAILURE(expectBothSquaresSearched(models));
    // The square goes to the second detector unscaled, 500 pixels of three bytes, 1500 a row.
    EXPECT_EQ(models.second.calls[1].rowBytes, 1500);
    // Kept: 70 at (0.125, 0.25, 0.125, 0.25) and 65 at x = (125 + 499) / 1000; 62 overlaps 65 by
    // more than 0.3; 59 is under 60.
    ASSERT_EQ(result.faces.size(), 2);
    // Face 1: expanded (0.0625, 0.125, 0.25, 0.5), S = 250, crop at (62, 62), q = 2.
    EXPECT_FLOAT_EQ(result.faces[0][0].x, (20 + 62) / 1000.0f);
    EXPECT_FLOAT_EQ(result.faces[0][0].y, (40 + 62) / 500.0f);
    EXPECT_FLOAT_EQ(result.faces[0][0].z, 10 / 1000.0f);
    // Face 1's centre is (0.125 + 0.0625, 0.25 + 0.125) = (0.1875, 0.375); the next two fields
    // read 0.25 then 0.125, so height comes before width.
    expectBox(result.referenceBox, {0.1875f, 0.375f, 0.25f, 0.125f, 0});
}

TEST(FaceMeshPipeline, PassTwoSearchesTheTopAndBottomSquaresOfATallPicture)
{
    // 500 x 1000: squares at rows 0 and 499, each copied unscaled (red = y % 256, green = y / 256).
    Models models;
    Picture picture = squareSearch(&models, 500, 1000);
    models.second.answers.push_back(detections({record(61, 125, 125, 125, 125)}));
    models.second.answers.push_back(detections({record(70, 125, 125, 125, 125)}));
    FaceMeshResult result;
    ASSERT_TRUE(models.run(&result, picture));

    ASSERT_NO_FATAL_FAILURE(expectBothSquaresSearched(models));
    ASSERT_EQ(result.faces.size(), 2);
    // The best (70) comes first: y = (0.25 x 500 + 499) / 1000, height 0.125.
    expectBox(result.referenceBox, {0.375f, (125 + 499 + 62.5f) / 1000, 0.125f, 0.25f, 0});
}

TEST(FaceMeshPipeline, PassTwoRunsOnceOnPicturesUpTo12To10)
{
    struct Case {
        int width, height;
        size_t runs;
    } const cases[] = {{120, 100, 1}, {100, 125, 1}, {121, 100, 2}, {100, 126, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width * 1000 + c.height);
        Models models;
        Picture picture(c.width, c.height, 4, 90);
        FaceMeshResult result;
        // No answers are queued, so every detector run fails and the whole run answers false after
        // all three passes.
        EXPECT_FALSE(models.run(&result, picture));
        EXPECT_EQ(models.second.calls.size(), c.runs);
        EXPECT_EQ(models.first.calls.size(), 2u) << "pass 1 and pass 3";
    }
}

TEST(FaceMeshPipeline, PassThreeSearchesAroundTheBestGuessAndMapsBackToThePicture)
{
    // 200 x 200; pass 1's top (0.25, 0.25, 0.25, 0.25) at score 50 expands to the crop
    // (25, 25, 100, 100), which alone is bright.
    Models models;
    // A crop of 50 against landmark side 50 gives q = 1.
    models.landmark.landmarkSideInfo.inputSide = 50;
    Picture picture(200, 200, 3, 10);
    for (int y = 25; y < 125; ++y) {
        for (int x = 25; x < 125; ++x)
            std::memset(picture.at(x, y), 200, 3);
    }
    // Score 50 is not above 85, so pass 1 fails but its top still guides pass 3; the empty second
    // answer makes pass 2 fail.
    models.first.answers.push_back(detections({record(50, 16, 16, 16, 16)}));
    models.second.answers.push_back(detections({}));
    // In the crop: (0.5, 0.5, 0.25, 0.25) -> picture (0.375, 0.375, 0.125, 0.125); 84 is not fitted.
    models.first.answers.push_back(detections({record(90, 32, 32, 16, 16), record(84, 0, 0, 16, 16)}));
    models.landmark.answers.push_back(landmarks({10, 20, 5}));
    FaceMeshResult result;
    ASSERT_TRUE(models.run(&result, picture));

    ASSERT_EQ(models.first.calls.size(), 2u);
    // Pass 3 feeds the first detector only the bright crop around pass 1's top, so both ends of
    // its input are 200.
    const std::vector<uint8_t>& cropInput = models.first.calls[1].data;
    EXPECT_EQ(cropInput.front(), 200);
    EXPECT_EQ(cropInput.back(), 200);
    ASSERT_EQ(result.faces.size(), 1);
    // Expanded (0.3125, 0.3125, 0.25, 0.25): S = 50 at (62, 62), q = 1.
    EXPECT_FLOAT_EQ(result.faces[0][0].x, 72 / 200.0f);
    EXPECT_FLOAT_EQ(result.faces[0][0].y, 82 / 200.0f);
    EXPECT_FLOAT_EQ(result.faces[0][0].z, 5 / 200.0f);
    // The reference box is pass 3's top, (0.375, 0.375, 0.125, 0.125), given as its centre 0.375 +
    // 0.0625 and its size.
    expectBox(result.referenceBox, {0.4375f, 0.4375f, 0.125f, 0.125f, 0});
}

TEST(FaceMeshPipeline, WhenNothingIsFoundPassThreeSearchesTheWholePictureAgain)
{
    Models models;
    Picture picture(64, 64, 3, 90);
    FaceMeshResult result;
    EXPECT_FALSE(models.run(&result, picture));
    ASSERT_EQ(models.first.calls.size(), 2u);
    // With no best guess, pass 3 feeds the first detector the same whole-picture input as pass 1.
    EXPECT_EQ(models.first.calls[0].data, models.first.calls[1].data);
    // With no face the reference box is the whole picture's centre and full size.
    expectBox(result.referenceBox, {0.5f, 0.5f, 1, 1, 0});
    EXPECT_TRUE(result.faces.isEmpty());
}

TEST(FaceMeshPipeline, SingleFaceModeUsesTheSecondDetectorAndScalesAboutTheQuarterPoint)
{
    Models models;
    models.second.info.inputSide = 64;
    models.landmark.landmarkSideInfo.inputSide = 100;
    // The first detector's confident face is queued, yet the result comes from the second
    // detector's face, so single-face mode searches with the second detector.
    models.first.answers.push_back(detections({record(99, 16, 16, 32, 32)}));
    models.second.answers.push_back(detections({record(80, 16, 16, 16, 16)}));  // (0.25, 0.25, 0.25, 0.25)
    models.landmark.answers.push_back(landmarks({50, 50, 10}));
    Picture picture(64, 64, 3, 90);
    FaceMeshResult result;
    ASSERT_TRUE(models.run(&result, picture, nullptr, 1));
    // In single-face mode the points go to singleFacePoints, not faces.
    EXPECT_TRUE(result.faces.isEmpty());
    ASSERT_EQ(result.singleFacePoints.size(), kMeshLandmarkCount);
    // Expanded (0.125, 0.125, 0.5, 0.5): S = 32 at (8, 8), q = 0.32: x = (16 + 8) / 64 = 0.375.
    EXPECT_FLOAT_EQ(result.singleFacePoints[0].x, (0.375f - 0.25f) * 2);
    EXPECT_FLOAT_EQ(result.singleFacePoints[0].z, 10 * 0.32f / 64 * 2);
    expectBox(result.referenceBox, {0.25f, 0.25f, 0.5f, 0.5f, 0});
}

TEST(FaceMeshPipeline, TheDocumentRunnerGivesEveryFacesPointsAsFloats)
{
    Models models;
    models.first.answers.push_back(detections({record(90, 16, 16, 32, 32)}));
    models.landmark.answers.push_back(landmarks({50, 50, 10}));
    Picture picture(64, 64, 4, 90);
    FaceMeshOutput output;
    // Detection (0.25, 0.25, 0.5, 0.5) doubles to the whole 64 x 64 picture; landmark side 100
    // gives q = 0.64, so input point 50 maps to 50 x 0.64 / 64 = 0.5.
    ASSERT_TRUE(runDocumentFaceMeshWith(picture.bytes.data(), 64, 64, 256, 0, 1, &models.first, &models.second,
                                        &models.landmark, &output));
    ASSERT_EQ(output.faces.size(), 1);
    // Each face is flattened to x, y, z floats per point, three times the landmark count.
    ASSERT_EQ(output.faces[0].size(), kMeshLandmarkCount * 3);
    EXPECT_FLOAT_EQ(output.faces[0][0], 0.5f);
    EXPECT_FLOAT_EQ(output.faces[0][1], 0.5f);
    EXPECT_FLOAT_EQ(output.referenceBox[3], 0.5f);

    FaceMeshOutput refused;
    // The fifth argument is the host flag, and a nonzero one is refused as in the first check.
    EXPECT_FALSE(runDocumentFaceMeshWith(picture.bytes.data(), 64, 64, 256, 1, 1, &models.first, &models.second,
                                         &models.landmark, &refused))
        << "host flag";
}

TEST(FaceMeshPipeline, TheDocumentHandsThePipelinesMeshToThePlatform)
{
    platform_test::TestPlatform platform;
    platform.pictures[1][1] = platform_test::filledPicture(1, 1, QImage::Format_RGB888, Qt::gray);
    platform.pictures[1][0] = platform_test::filledPicture(150, 100, QImage::Format_RGBA8888, Qt::gray);
    QVXLPlatform adapter;
    adapter.setPlatform(&platform);
    VxlImage document;
    document.setPlatform(&adapter);
    document.setInitialState(document_test::plainState());

    // 150 x 100 into 64: content 64 x 42 at (0, 11); the face (0.25, 0, 0.25, 0.5) expands to
    // (0.125, 0, 0.5, 1): crop 75 at (18, 12), q = 0.75.
    Models models;
    models.first.answers.push_back(detections({record(90, 16, 11, 16, 21)}));
    models.landmark.answers.push_back(landmarks({50, 50, 4}));
    // The runner is installed process-wide for the document's face calculation and routes it to
    // this test's models.
    VxlImage::setFaceMeshRunner([&](const uint8_t* pixels, int width, int height, int rowBytes, int hostFlag,
                                    int alphaFlag, FaceMeshOutput* out) {
        return runDocumentFaceMeshWith(pixels, width, height, rowBytes, hostFlag, alphaFlag, &models.first,
                                       &models.second, &models.landmark, out);
    });
    document.setFaceCalcMode(VxlImage::FaceCalcMesh);
    document.doFaceCalc();
    // Cleared at once so the runner, which captures this test's local models, does not outlive
    // them into other tests.
    VxlImage::setFaceMeshRunner(nullptr);

    // The platform supplies an RGBA picture, so the first detector gets the four-channel flag.
    EXPECT_EQ(models.first.calls[0].fourChannel, 1);
    EXPECT_EQ(platform.lastMeshCount, 1);
    ASSERT_NE(platform.lastMesh, nullptr);
    // Landmark x 50 at q = 0.75 is 37.5 picture pixels, shifted by the crop's corner 18 and
    // divided by width 150.
    EXPECT_FLOAT_EQ(platform.lastMesh[0], (37.5f + 18) / 150);
    EXPECT_FLOAT_EQ(platform.lastMesh[1], (37.5f + 12) / 100);
    // The last point's depth, 4 x 0.75 / 150 = 3 / 150.
    EXPECT_FLOAT_EQ(platform.lastMesh[477 * 3 + 2], 3.0f / 150);
    ASSERT_NE(document.meshReferenceBox(), nullptr);
    // The face's centre (0.25 + 0.125, 0 + 0.25), then height 0.5 before width 0.25.
    expectBox(document.meshReferenceBox(), {0.375f, 0.25f, 0.5f, 0.25f, 0});
}
