// The classifier object: descriptor, create codes, runs with the shipped and with hand-built
// networks, scores, smoothing, and allocation failures.
#include "facesdk/classify/classifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "facesdk/base/result_codes.h"
#include "facesdk/base/testing/counting_allocator.h"

namespace {

// A network of the classifier's input shape that answers from the brightness of the crop: one
// maximum pooling over the whole 48 x 48 crop gives m = brightest - 128 (Q8), and the dense layer
// turns it into `classes` outputs weights[i] x m + biases[i] before its activation.
template <uint32_t Classes>
struct MeanNetwork {
    // The dense layer is built over these arrays, which each test fills after construction.
    // Members are initialised in declaration order, so the arrays exist before the layers take
    // their addresses.
    int16_t weights[Classes];
    int16_t biases[Classes];
    PoolLayer pool{kLayerPooling, 1, 48, 48, 48, 48, kPoolMaximum, 1, {kActivationNone, nullptr}};
    // One input, the pooled value, and Classes outputs. Tests replace the activation when they
    // want raw outputs.
    DenseLayer dense{kLayerDense, 1, Classes, weights, biases, {kActivationSoftmax, nullptr}};
    const void *layers[2] = {&pool, &dense};
    // The layers point at this object's own members, so a MeanNetwork must stay in place,
    // uncopied, while a classifier built from it is alive.
    ClassifierNetwork network{2, 8, layers};
};

struct GreyPicture {
    std::vector<uint8_t> pixels;
    EngineImage image{};
    // Fills a square of one grey value. Plane 0 points into the vector, so the picture must
    // outlive every run that reads its image.
    GreyPicture(int side, uint8_t value) : pixels(size_t(side) * side, value)
    {
        image.format = kFormatGrey8;
        image.width = side;
        image.height = side;
        image.planes[0] = {side, 0, pixels.data()};
    }
};

// An 80 x 80 box at 20, 20 inside a 128-pixel picture, with level eyes 40 pixels apart, no roll
// and no landmarks. The id defaults to 0, which smoothing ignores.
ClassifierFace faceWithEyes(int32_t id = 0)
{
    ClassifierFace face{};
    face.size = 64;
    face.x = 20;
    face.y = 20;
    face.width = 80;
    face.height = 80;
    face.eye1X = 40;
    face.eye1Y = 50;
    face.eye2X = 80;
    face.eye2Y = 50;
    face.id = id;
    return face;
}

TEST(Classifier, DescriptorAndInterface)
{
    // Checks the fixed info record, that the interface ops are this library's functions, and that
    // both shipped descriptors validate.
    const ClassifierInfo *info = faceClassifierInfo();
    EXPECT_EQ(info->size, 32u);
    EXPECT_EQ(info->version, 0x030503F7u);
    EXPECT_EQ(info->versionMajor, 2);
    EXPECT_EQ(info->versionMinor, 5);
    EXPECT_STREQ(info->buildDate, "Apr 27 2024 10:44:28");
    EXPECT_STREQ(info->versionText, "3.5.3.503.   ");
    const ClassifierInterface *interface = faceClassifierInterface();
    EXPECT_EQ(interface->ops->info, &faceClassifierInfo);
    EXPECT_EQ(interface->ops->create, &faceClassifierCreate);
    EXPECT_EQ(networkValidate(interface->networkA), kResultOk);
    EXPECT_EQ(networkValidate(interface->networkB), kResultOk);
}

TEST(Classifier, CreateCodes)
{
    CountingAllocator counter;
    // Never dereferenced; it is only compared, to see whether create wrote *out.
    FaceClassifier *const sentinel = reinterpret_cast<FaceClassifier *>(0x10);
    // Each case gives the options, whether an allocator is passed, the expected code and whether
    // *out should be written. The first two cases are refused before *out is touched, the next two
    // after it is nulled.
    struct Case {
        const char *name;
        ClassifierOptions options;
        bool allocator;
        int expected;
        bool outTouched;
    } cases[] = {
        {"flags 0", {12, 0, 0}, true, kResultBadArgument, false},
        {"size 11", {11, 3, 0}, true, kResultBadArgument, false},
        {"flags 4", {12, 4, 0}, true, kResultUnsupported, true},
        {"no allocator", {12, 1, 0}, false, kResultUnsupported, true},
        {"both networks", {12, 3, 0}, true, kResultOk, true},
    };
    for (const Case &c : cases) {
        FaceClassifier *out = sentinel;
        EXPECT_EQ(faceClassifierCreate(faceClassifierInterface(), c.allocator ? counter.allocator() : nullptr,
                                       &c.options, &out),
                  c.expected)
            << c.name;
        if (!c.outTouched) {
            EXPECT_EQ(out, sentinel) << c.name;
        } else if (c.expected != kResultOk) {
            EXPECT_EQ(out, nullptr) << c.name;
        }
        // Mask 3 builds both networks; destroying through the table lets the fixture-free counter
        // end with nothing live.
        if (c.expected == kResultOk) {
            EXPECT_NE(out->networkA, nullptr);
            EXPECT_NE(out->networkB, nullptr);
            EXPECT_EQ(out->ops->destroy(out), kResultOk);
        }
    }
    const ClassifierOptions options{12, 3, 0};
    FaceClassifier *out = sentinel;
    // A null interface is refused as a bad argument like the other null inputs.
    EXPECT_EQ(faceClassifierCreate(nullptr, counter.allocator(), &options, &out), kResultBadArgument);

    // A descriptor whose layers do not chain is refused and nothing stays allocated.
    MeanNetwork<3> broken;
    // The dense layer now expects two inputs while the pool gives one. networkBuild therefore
    // refuses the descriptor with kResultBadIndex, and create returns that code.
    broken.dense.inputs = 2;
    const ClassifierInterface custom{faceClassifierInterface()->ops, &broken.network, &broken.network};
    EXPECT_EQ(faceClassifierCreate(&custom, counter.allocator(), &options, &out), kResultBadIndex);
    EXPECT_EQ(out, nullptr);
    // Create's cleanup already returned the object and both buffers.
    EXPECT_EQ(counter.liveBlocks(), 0u);
    EXPECT_EQ(faceClassifierDestroy(nullptr), kResultBadArgument);
    EXPECT_EQ(faceClassifierReset(nullptr), kResultBadArgument);
}

TEST(Classifier, CreateFreesEverythingWhenAnyAllocationFails)
{
    const ClassifierOptions options{12, 3, 0};
    // Each pass sets failAt one higher. Every pass before create first succeeds must answer
    // no-memory, leave *out null and leave no block live.
    for (int n = 1;; ++n) {
        CountingAllocator counter;
        counter.failAt = n;
        FaceClassifier *out = nullptr;
        const int result = faceClassifierCreate(faceClassifierInterface(), counter.allocator(), &options, &out);
        if (result == kResultOk) {
            faceClassifierDestroy(out);
            EXPECT_EQ(counter.liveBlocks(), 0u);
            // Success only once failAt passes ten means that create, with both networks, makes
            // more than ten allocations.
            EXPECT_GT(n, 10);
            break;
        }
        EXPECT_EQ(result, kResultNoMemory) << n;
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(counter.liveBlocks(), 0u) << n;
    }
}

// Every test gets a fresh counting allocator and a 128 x 128 picture of value 128, which the input
// tensor sees as all zeros.
struct ClassifierFixture : ::testing::Test {
    CountingAllocator counter;
    FaceClassifier *classifier = nullptr;
    GreyPicture picture{128, 128};

    void create(const ClassifierInterface *interface, uint32_t networks, uint32_t mode)
    {
        const ClassifierOptions options{12, networks, mode};
        ASSERT_EQ(faceClassifierCreate(interface, counter.allocator(), &options, &classifier), kResultOk);
    }
    // Destroys any classifier still held, then checks that every block went back. Tests that
    // destroy early null the pointer first.
    ~ClassifierFixture() override
    {
        if (classifier)
            classifier->ops->destroy(classifier);
        EXPECT_EQ(counter.liveBlocks(), 0u);
    }
};

TEST_F(ClassifierFixture, RunCodes)
{
    create(faceClassifierInterface(), 3, 0);
    // Starts as a sentinel so the checks below show that a failing run nulls *out.
    const ClassifierResult *out = reinterpret_cast<const ClassifierResult *>(0x10);
    const ClassifierFace face = faceWithEyes();
    EXPECT_EQ(classifier->ops->run(classifier, nullptr, &picture.image, &out), kResultBadArgument);
    EXPECT_EQ(out, nullptr);
    ClassifierFace shortFace = face;
    // 60 bytes is below the 64 that run requires.
    shortFace.size = 60;
    EXPECT_EQ(classifier->ops->run(classifier, &shortFace, &picture.image, &out), kResultBadArgument);
    EngineImage noData = picture.image;
    noData.planes[0].pixels = nullptr;
    EXPECT_EQ(classifier->ops->run(classifier, &face, &noData, &out), kResultBadArgument);
    EngineImage rgb = picture.image;
    rgb.format = kFormatRgb24;
    ClassifierFace closeEyes = face;
    // Eyes at x 40 and 49, nine pixels apart. With the RGB image the format check comes first and
    // answers unsupported; with the grey image the geometry check answers bad-layer.
    closeEyes.eye2X = 49;
    EXPECT_EQ(classifier->ops->run(classifier, &closeEyes, &rgb, &out), kResultUnsupported);
    EXPECT_EQ(classifier->ops->run(classifier, &closeEyes, &picture.image, &out), kResultBadLayer);
    ClassifierFace boxOnly = face;
    // No eyes and no landmarks: geometry passes but alignment does not, giving kResultFailed.
    boxOnly.eye1X = boxOnly.eye1Y = boxOnly.eye2X = boxOnly.eye2Y = 0;
    EXPECT_EQ(classifier->ops->run(classifier, &boxOnly, &picture.image, &out), kResultFailed);
    EXPECT_EQ(out, nullptr);

    // Whatever weights the shipped networks carry: each answer is the class with the highest
    // score (the first of equals), and the scores are shares of 100, each rounded down.
    ASSERT_EQ(classifier->ops->run(classifier, &face, &picture.image, &out), kResultOk);
    // The result is the classifier's own record, not a copy.
    ASSERT_EQ(out, &classifier->result);
    EXPECT_EQ(out->size, 32u);
    const auto expectDecision = [](const char* network, std::vector<int> scores, int chosen) {
        int sum = 0;
        for (int score : scores) {
            EXPECT_GE(score, 0) << network;
            sum += score;
        }
        EXPECT_LE(sum, 100) << network;
        // Truncating each of n scores loses less than 1, so the sum lies above 100 - n and at most
        // 100.
        EXPECT_GT(sum, 100 - int(scores.size())) << network;
        // max_element returns the first of equal values, matching runNetwork's strict comparison.
        const int best = int(std::max_element(scores.begin(), scores.end()) - scores.begin());
        EXPECT_EQ(chosen, best) << network;
    };
    expectDecision("A", std::vector<int>(out->scoresA, out->scoresA + 3), out->classA);
    expectDecision("B", std::vector<int>(out->scoresB, out->scoresB + 2), out->classB);
}

TEST_F(ClassifierFixture, HandBuiltNetworksDecideByBrightness)
{
    // Network A: class 2 for a bright crop, class 0 for a dark one (weights +-8 on the mean);
    // network B is left out, so its class stays 255 and its scores null.
    MeanNetwork<3> a;
    // In Q8, -2048, 0 and 2048 are -8, 0 and 8.
    const int16_t weights[3] = {-2048, 0, 2048};
    std::memcpy(a.weights, weights, sizeof weights);
    std::memset(a.biases, 0, sizeof a.biases);
    // Both interface slots name the same network, but only A is built, since only its flag is
    // passed.
    const ClassifierInterface custom{faceClassifierInterface()->ops, &a.network, &a.network};
    create(&custom, kClassifierNetworkA, 0);
    const ClassifierFace face = faceWithEyes();
    const ClassifierResult *out = nullptr;

    GreyPicture bright(128, 228);
    ASSERT_EQ(classifier->ops->run(classifier, &face, &bright.image, &out), kResultOk);
    EXPECT_EQ(out->classA, 2);
    EXPECT_EQ(out->classB, kClassNone);
    EXPECT_EQ(out->scoresB, nullptr);
    // The crop is 100/256 = 0.39 throughout: outputs -3.1, 0, 3.1 -> softmax 0, 3, 96 %.
    EXPECT_EQ(out->scoresA[2], 96);
    EXPECT_EQ(out->scoresA[0], 0);

    // 28 - 128 = -100 reverses the outputs to 3.1, 0, -3.1, so class 0 wins.
    GreyPicture dark(128, 28);
    ASSERT_EQ(classifier->ops->run(classifier, &face, &dark.image, &out), kResultOk);
    EXPECT_EQ(out->classA, 0);
}

TEST_F(ClassifierFixture, CertaintyScoresHundredAndAllZeroScoresLeaveNoClass)
{
    MeanNetwork<3> certain;  // outputs 16, 0, 0 before the softmax: 256, 0, 0 after it
    const int16_t weights[3] = {0, 0, 0};
    // 4096 in Q8 is 16, and the zero weights make the outputs independent of the picture.
    const int16_t biases[3] = {4096, -4096, -4096};
    std::memcpy(certain.weights, weights, sizeof weights);
    std::memcpy(certain.biases, biases, sizeof biases);
    MeanNetwork<2> silent;  // no activation, zero outputs: every score 0
    std::memset(silent.weights, 0, sizeof silent.weights);
    std::memset(silent.biases, 0, sizeof silent.biases);
    silent.dense.activation = {kActivationNone, nullptr};
    const ClassifierInterface custom{faceClassifierInterface()->ops, &certain.network, &silent.network};
    create(&custom, 3, 0);
    const ClassifierFace face = faceWithEyes();
    const ClassifierResult *out = nullptr;
    ASSERT_EQ(classifier->ops->run(classifier, &face, &picture.image, &out), kResultOk);
    EXPECT_EQ(out->classA, 0);
    // 256 / 2.55 = 100.39, truncated to 100.
    EXPECT_EQ(out->scoresA[0], 100);
    EXPECT_EQ(out->classB, kClassNone);
    // Without smoothing, B's scores are published even though it gave no class.
    ASSERT_NE(out->scoresB, nullptr);
    EXPECT_EQ(out->scoresB[0], 0);
}

TEST_F(ClassifierFixture, SmoothingAveragesRunsOfOneFaceWeightedByConfidence)
{
    MeanNetwork<3> a;
    // These weights are -4, 0 and 4 in Q8. Picture 200 gives m = 72/256, so class 2 leads; picture
    // 100 gives m = -28/256, so class 0 leads.
    const int16_t weights[3] = {-1024, 0, 1024};
    std::memcpy(a.weights, weights, sizeof weights);
    std::memset(a.biases, 0, sizeof a.biases);
    const ClassifierInterface custom{faceClassifierInterface()->ops, &a.network, &a.network};

    // Raw scores of the two pictures, from a classifier without smoothing.
    GreyPicture first(128, 200), second(128, 100);
    std::vector<int> raw1, raw2;
    {
        create(&custom, kClassifierNetworkA, 0);
        const ClassifierFace face = faceWithEyes(7);
        const ClassifierResult *out = nullptr;
        ASSERT_EQ(classifier->ops->run(classifier, &face, &first.image, &out), kResultOk);
        raw1.assign(out->scoresA, out->scoresA + 3);
        ASSERT_EQ(classifier->ops->run(classifier, &face, &second.image, &out), kResultOk);
        raw2.assign(out->scoresA, out->scoresA + 3);
        classifier->ops->destroy(classifier);
        classifier = nullptr;
    }
    ASSERT_EQ(raw1[2] > raw1[0], true);
    ASSERT_EQ(raw2[0] > raw2[2], true);

    create(&custom, kClassifierNetworkA, kClassifierSmoothing);
    const ClassifierResult *out = nullptr;
    // Face id 0: raw results, the history does not move.
    const ClassifierFace anonymous = faceWithEyes(0);
    // Id 0 skips smoothing, so the scores are raw and the ring stays at 0.
    ASSERT_EQ(classifier->ops->run(classifier, &anonymous, &first.image, &out), kResultOk);
    EXPECT_EQ(std::vector<int>(out->scoresA, out->scoresA + 3), raw1);
    EXPECT_EQ(classifier->history.ring, 0);

    const ClassifierFace face = faceWithEyes(7);
    // The first run of id 7 fills slot 0, moves the ring to 1, and gives back the raw scores and
    // class 2.
    ASSERT_EQ(classifier->ops->run(classifier, &face, &first.image, &out), kResultOk);
    EXPECT_EQ(std::vector<int>(out->scoresA, out->scoresA + 3), raw1);
    EXPECT_EQ(out->classA, 2);
    // Another face in between does not disturb face 7's average.
    const ClassifierFace other = faceWithEyes(9);
    // Id 9 goes to slot 1 with fresh sums, so its result is raw too.
    ASSERT_EQ(classifier->ops->run(classifier, &other, &second.image, &out), kResultOk);
    EXPECT_EQ(std::vector<int>(out->scoresA, out->scoresA + 3), raw2);

    // This run of id 7 fills slot 2. The search from slot 1 passes id 9 and finds id 7 in slot 0,
    // so both of its runs are combined.
    ASSERT_EQ(classifier->ops->run(classifier, &face, &second.image, &out), kResultOk);
    // Mirrors runWeight for three classes.
    auto weight = [](const std::vector<int> &s, int c) { return (3.0 * s[c] - s[0] - s[1] - s[2]) / 200; };
    const double d1 = weight(raw1, 2), d2 = weight(raw2, 0);
    // The class starts as the run's own and moves to index j when the smoothed score j beats
    // the score of the current class as it stands at that moment.
    std::vector<int> expected(3), scores = raw2;
    // Starts at 0, the raw class of the second picture, just as readSmoothed starts from the run's
    // own class.
    int best = 0;
    for (int j = 0; j < 3; ++j) {
        // Every weights entry holds d1 + d2, so each expected score is the confidence-weighted
        // mean of the two runs, truncated.
        expected[j] = int((raw1[j] * d1 + raw2[j] * d2) / (d1 + d2));
        scores[j] = expected[j];
        if (scores[j] > scores[best])
            best = j;
    }
    EXPECT_EQ(std::vector<int>(out->scoresA, out->scoresA + 3), expected);
    EXPECT_EQ(out->classA, best);
    // Three runs had nonzero ids, so three slots were filled.
    EXPECT_EQ(classifier->history.ring, 3);

    EXPECT_EQ(classifier->ops->reset(classifier), kResultOk);
    EXPECT_EQ(classifier->history.ring, 0);
    // After reset face 7 has no history, so a single run gives back raw2.
    ASSERT_EQ(classifier->ops->run(classifier, &face, &second.image, &out), kResultOk);
    EXPECT_EQ(std::vector<int>(out->scoresA, out->scoresA + 3), raw2);
}

}  // namespace
