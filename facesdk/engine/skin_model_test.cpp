/*
 * Unit tests for the skin colour code. The fixed-point eigen-solver is checked against a
 * double-precision Jacobi reference on random covariances and on edge matrices. The generic test's
 * chroma lines are checked against the face detector's skin map at every radius. The radius
 * measurement, per-face model fitting, percentile limits and face-list area are checked against
 * hand-computed values. ModelEngine wraps a painted image in an InnerEngine whose counting
 * allocator lets tests check that no block stays allocated, and can make an allocation fail.
 */
#include "facesdk/engine/skin_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "facesdk/base/result_codes.h"
#include "facesdk/base/testing/counting_allocator.h"
#include "facesdk/detect/convert.h"
#include "facesdk/detect/detector.h"
#include "facesdk/detect/detector_object.h"
#include "facesdk/detect/frame.h"
#include "facesdk/engine/beautify_run.h"
#include "facesdk/engine/inner_engine.h"
#include "facesdk/engine/testing/owned_image.h"
#include "facesdk/engine/testing/yuv_paint.h"

namespace {

// Eigenvalues (ascending) and column eigenvectors of a symmetric matrix, by cyclic Jacobi in
// double precision.
void jacobiReference(const double in[3][3], double values[3], double vectors[3][3])
{
    // Each rotation takes t = tan θ from θ = (a_qq − a_pp)/(2a_pq), choosing the smaller angle,
    // which zeroes a[p][q]. Rotating columns and then rows keeps a symmetric, and the same column
    // rotation on vectors accumulates the eigenvectors. Sixty sweeps run without a convergence
    // test; pairs already near zero are skipped.
    double a[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            a[i][j] = in[i][j];
            vectors[i][j] = i == j;
        }
    for (int sweep = 0; sweep < 60; ++sweep)
        for (int p = 0; p < 2; ++p)
            for (int q = p + 1; q < 3; ++q) {
                if (std::fabs(a[p][q]) < 1e-300)
                    continue;
                const double theta = (a[q][q] - a[p][p]) / (2 * a[p][q]);
                const double t = (theta >= 0 ? 1 : -1) /
                                 (std::fabs(theta) + std::sqrt(theta * theta + 1));
                const double c = 1 / std::sqrt(t * t + 1), s = t * c;
                for (int k = 0; k < 3; ++k) {
                    const double akp = a[k][p], akq = a[k][q];
                    a[k][p] = c * akp - s * akq;
                    a[k][q] = s * akp + c * akq;
                }
                for (int k = 0; k < 3; ++k) {
                    const double apk = a[p][k], aqk = a[q][k];
                    a[p][k] = c * apk - s * aqk;
                    a[q][k] = s * apk + c * aqk;
                }
                for (int k = 0; k < 3; ++k) {
                    const double vkp = vectors[k][p], vkq = vectors[k][q];
                    vectors[k][p] = c * vkp - s * vkq;
                    vectors[k][q] = s * vkp + c * vkq;
                }
            }
    // The diagonal gives the values. An exchange sort orders them ascending and moves the columns
    // with them, matching symmetricEigen3's output order.
    for (int i = 0; i < 3; ++i)
        values[i] = a[i][i];
    for (int i = 0; i < 2; ++i)
        for (int j = i + 1; j < 3; ++j)
            if (values[j] < values[i]) {
                std::swap(values[i], values[j]);
                for (int k = 0; k < 3; ++k)
                    std::swap(vectors[k][i], vectors[k][j]);
            }
}

// An inner engine whose small working copy is the given image.
struct ModelEngine {
    // counter is declared before inner, so it is built before inner and destroyed after it.
    CountingAllocator counter;
    InnerEngine inner{};
    explicit ModelEngine(const EngineImage &copy)
    {
        inner.allocator = counter.allocator();
        inner.detectionImage = copy;
        // The radius and class start from known values, so tests that read the radius back or rely
        // on class 0's percentile see fixed state.
        inner.skinChromaRadius = kInitialChromaRadius;
        inner.skinAmountClass = 0;
    }
};

}  // namespace

TEST(SkinModel, EigenSolverMatchesFloatReference)
{
    // A fixed seed keeps the 600 random matrices the same on every run.
    std::mt19937 random(5);
    std::normal_distribution<double> normal;
    // unit scales the matrix entries, so the three runs cover large values at s 16, larger ones at
    // s 12 and sub-unit ones at s 16.
    struct Scale {
        int s;
        double unit;  // matrix values are about this many times one
    };
    // The smoothing stage's use (s 16, covariance x 512) and the face colour model's (s 12).
    for (const Scale scale : {Scale{16, 64.0}, Scale{12, 256.0}, Scale{16, 0.5}})
        for (int round = 0; round < 200; ++round) {
            // A covariance of three correlated components with distinct spreads.
            double m[3][3] = {};
            double mix[3][3];
            for (auto &row : mix)
                for (double &x : row)
                    x = normal(random);
            // m = mix · diag(1, 4, 9) · mixᵀ is symmetric positive semidefinite, with three
            // different component weights.
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    for (int k = 0; k < 3; ++k)
                        m[i][j] += mix[i][k] * mix[j][k] * (k + 1) * (k + 1);
            const double one = double(int64_t(1) << scale.s);
            int64_t fixed[3][3];
            double asFixed[3][3];
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) {
                    // Only the upper triangle of m is read, so fixed is exactly symmetric. asFixed
                    // is the value fixed represents, so the reference solves the very matrix the
                    // solver gets and only the solver's own rounding is measured.
                    fixed[i][j] = std::llround(m[std::min(i, j)][std::max(i, j)] * scale.unit * one);
                    asFixed[i][j] = double(fixed[i][j]) / one;
                }
            int64_t values[3], vectors[3][3];
            symmetricEigen3(fixed, scale.s, values, vectors);
            double refValues[3], refVectors[3][3];
            jacobiReference(asFixed, refValues, refVectors);

            const double largest = std::fabs(refValues[2]);
            for (int k = 0; k < 3; ++k) {
                // The tolerance is 1% of the largest magnitude plus 8 fixed-point units; the
                // ASSERT also checks the ascending order.
                EXPECT_NEAR(double(values[k]) / one, refValues[k], 0.01 * largest + 8.0 / one)
                    << "round " << round << " value " << k;
                ASSERT_LE(values[std::max(k - 1, 0)], values[k]);
            }
            // Vectors of values well apart from their neighbours agree up to sign.
            for (int k = 0; k < 3; ++k) {
                const double gapBelow = k > 0 ? refValues[k] - refValues[k - 1] : largest;
                const double gapAbove = k < 2 ? refValues[k + 1] - refValues[k] : largest;
                // Eigenvalues closer than 5% of the largest leave their eigenvectors poorly
                // determined, so those are not compared. A dot product of magnitude 1 means the
                // same direction up to sign.
                if (std::min(gapBelow, gapAbove) < 0.05 * largest)
                    continue;
                double dot = 0;
                for (int r = 0; r < 3; ++r)
                    dot += double(vectors[r][k]) / one * refVectors[r][k];
                EXPECT_NEAR(std::fabs(dot), 1.0, 0.02) << "round " << round << " vector " << k;
            }
        }
}

TEST(SkinModel, EigenSolverEdgeMatrices)
{
    // The zero matrix goes through the zero-scale and zero-h paths and must give zero values.
    const int64_t one = 1 << 16;
    int64_t zero[3][3] = {}, values[3], vectors[3][3];
    symmetricEigen3(zero, 16, values, vectors);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(values[k], 0);

    // A diagonal input is already converged, so the values come out exact and sorted, with the
    // value 2 moving to column 0.
    int64_t diagonal[3][3] = {{5 * one, 0, 0}, {0, 2 * one, 0}, {0, 0, 9 * one}};
    symmetricEigen3(diagonal, 16, values, vectors);
    EXPECT_EQ(values[0], 2 * one);
    EXPECT_EQ(values[1], 5 * one);
    EXPECT_EQ(values[2], 9 * one);
    EXPECT_EQ(std::abs(vectors[1][0]), one);  // the value 2 sits in row 1
    EXPECT_EQ(std::abs(vectors[0][1]), one);

    // hypot64 answers 1, not 0, for two zeros. The 3-4-5 case is exact, sign is ignored, and a
    // fractional pair comes within 1e-4.
    EXPECT_EQ(hypot64(0, 0, 16), 1);
    EXPECT_EQ(hypot64(3 * one, 4 * one, 16), 5 * one);
    EXPECT_EQ(hypot64(-3 * one, 4 * one, 12 + 4), 5 * one);
    EXPECT_NEAR(double(hypot64(one / 3, one / 7, 16)) / one, std::hypot(1.0 / 3, 1.0 / 7), 1e-4);
}

TEST(SkinModel, GenericTestAndChromaLines)
{
    // Each case isolates one rejection in genericSkinTest at the initial radius; the grey flag
    // only matters for colours inside the grey box.
    const SkinChromaLines lines = skinChromaLines(kInitialChromaRadius);
    struct Case {
        YuvColour c;
        bool grey;
        bool skin;
    };
    const Case cases[] = {
        {{150, 110, 155}, true, true},   // warm skin
        {{150, 128, 130}, false, false}, // grey lies below the first line
        {{30, 110, 155}, true, false},   // too dark
        {{150, 120, 175}, true, false},  // blue exclusion
        {{150, 85, 170}, true, false},   // U below 90
        {{200, 100, 150}, true, true},   // light skin
        {{120, 150, 110}, true, false},  // bluish
    };
    for (const Case &c : cases)
        EXPECT_EQ(genericSkinTest(lines, c.c.y, c.c.u, c.c.v, c.grey), c.skin)
            << c.c.y << " " << c.c.u << " " << c.c.v;
    // A larger radius asks for more saturation.
    EXPECT_TRUE(genericSkinTest(skinChromaLines(5), 150, 122, 136, false));
    // At radius 25 the first line's offset is 774300, above this colour's 460110, while at radius
    // 5 it is 154860 and the colour passes.
    EXPECT_FALSE(genericSkinTest(skinChromaLines(25), 150, 122, 136, false));
}

// The generic test's two chroma lines are the detector's skin lines (its skin map, with the
// scene's chroma factor in the place of the radius): one rule in two places. Over every chroma
// pair the test's other rules leave alone (U from 90 on, outside the blue box), a colour passes
// exactly where the detector's map marks skin, at each radius; and every colour that passes at
// one radius passes at every smaller one, grey failing even at 0, where both lines meet there.
TEST(SkinModel, ChromaLinesAreTheDetectorsSkinLinesAndWidenWithTheRadius)
{
    // The detector is built with its skin prefilter flag on a counting allocator, so the test can
    // check at the end that every block was freed.
    CountingAllocator memory;
    FaceDetector *detector = nullptr;
    DetectorConfig config{};
    config.size = sizeof config;
    config.flags = kDetectorFlagSkinPrefilter;
    ASSERT_EQ(faceDetectorCreate(memory.allocator(), &config, &detector), kResultOk);
    // The detector's working layout, one 2 x 2 block for each chroma pair: Cb along a row of
    // blocks, Cr down the rows.
    constexpr int32_t kSide = 512;
    // Luma is 150 everywhere, the same Y later given to genericSkinTest. Chroma row cr, pair cb
    // holds (Cb, Cr) = (cb, cr), so each of the 65536 chroma pairs appears in exactly one 2 x 2
    // block.
    std::vector<uint8_t> native(size_t(kSide) * kSide * 3 / 2, 150);
    uint8_t *pairs = native.data() + size_t(kSide) * kSide;
    for (int cr = 0; cr < 256; ++cr)
        for (int cb = 0; cb < 256; ++cb) {
            pairs[size_t(cr) * kSide + 2 * cb] = uint8_t(cb);
            pairs[size_t(cr) * kSide + 2 * cb + 1] = uint8_t(cr);
        }
    const DetectorImage image = detectorImageOf(kDetectorNative, kSide, kSide, kSide, native.data());
    ASSERT_EQ(prepareFrame(detector, nullptr, &image, nullptr, nullptr), kResultOk);
    // The working frame must keep the full width, or block positions would no longer map to chroma
    // pairs.
    ASSERT_EQ(detector->frame.working.width, uint32_t(kSide));
    detector->frame.prefilter.enabled = 1;

    std::vector<bool> passedBefore;
    for (int32_t radius = 0; radius <= kMaxChromaRadius; ++radius) {
        SCOPED_TRACE(radius);
        // The detector's scene chroma factor takes the radius's place, so both rules see the same
        // parameter.
        detector->sceneChromaFactor = radius;
        ASSERT_EQ(buildSkinMap(detector, true), 1);
        const SkinChromaLines lines = skinChromaLines(radius);
        std::vector<bool> passed(256 * 256);
        int compared = 0, skin = 0, differ = 0;
        for (int v = 0; v < 256; ++v)
            for (int u = 0; u < 256; ++u) {
                passed[size_t(v) * 256 + u] = genericSkinTest(lines, 150, u, v, false);
                // Any colour passing at this radius must also have passed at the previous, smaller
                // one.
                if (!passedBefore.empty() && passed[size_t(v) * 256 + u]) {
                    EXPECT_TRUE(passedBefore[size_t(v) * 256 + u]) << u << "," << v;
                }
                // Colours removed by the generic test's own U rule and blue box are not compared.
                // The skin map is read at block (u, v), one byte per block, where 2 marks skin.
                if (u < 90 || (v > 168 && u >= 104 && u <= 152))
                    continue;
                const bool detectorSkin = detector->frame.skinMap.data[size_t(v) * (kSide / 2) + u] == 2;
                ++compared;
                skin += detectorSkin;
                differ += detectorSkin != passed[size_t(v) * 256 + u];
            }
        EXPECT_EQ(differ, 0) << "of " << compared << " colours";
        // Requiring both some skin and some non-skin keeps the comparison from passing trivially.
        EXPECT_GT(skin, 0);
        EXPECT_LT(skin, compared);
        EXPECT_FALSE(passed[128 * 256 + 128]);  // grey
        passedBefore = passed;
    }
    faceDetectorDestroy(detector);
    EXPECT_EQ(memory.liveBlocks(), 0u);
}

TEST(SkinModel, ChromaRadiusFromTheWorkingCopy)
{
    OwnedImage grey(64, 48, kFormatYuv420Planar);
    paintYuv(grey.image, [](int, int) { return YuvColour{120, 128, 128}; });
    // Only the whole-copy pass (null entry) writes the engine's radius.
    ModelEngine grey_(grey.image);
    EXPECT_EQ(measureChromaRadius(&grey_.inner, nullptr, nullptr), kResultOk);
    EXPECT_EQ(chromaRadius(&grey_.inner), 3);  // r 0 gives (0 + 345) / 100

    // Chroma 30 and 40 from grey: r = 50, m' = min(25, 29).
    OwnedImage vivid(64, 48, kFormatYuv422Yuyv);
    paintYuv(vivid.image, [](int x, int) {
        return x < 32 ? YuvColour{120, 98, 168} : YuvColour{120, 126, 130};
    });
    ModelEngine engine(vivid.image);
    FaceListEntry entry{};
    // Corners made even give columns 2..22 and rows 4..24, all in the left half, where the chroma
    // offsets from grey are −30 and 40.
    entry.smallBox = {3, 5, 20, 20};  // inside the vivid half
    int32_t radius = 0;
    EXPECT_EQ(measureChromaRadius(&engine.inner, &entry, &radius), kResultOk);
    EXPECT_EQ(radius, 25);
    EXPECT_EQ(chromaRadius(&engine.inner), kInitialChromaRadius);  // a face leaves it alone
    // Clamping to the 64 x 48 copy leaves x0 = 200 ≥ x1 = 64, so the face default of 11 is
    // returned.
    entry.smallBox = {200, 200, 4, 4};  // outside the copy: nothing sampled
    EXPECT_EQ(measureChromaRadius(&engine.inner, &entry, &radius), kResultOk);
    EXPECT_EQ(radius, 11);

    // A default InnerEngine has no valid detection image.
    InnerEngine empty{};
    EXPECT_EQ(measureChromaRadius(&empty, nullptr, nullptr), kResultBadArgument);
}

TEST(SkinModel, ModelOfASkinPatchSeparatesSkinFromOtherColours)
{
    // Skin whose colour varies mostly with brightness, plus a little chroma noise.
    auto skin = [](int x, int y) {
        // shade spans −30..30 and moves U down and V up slightly as Y rises, so most of the
        // variance lies along one direction dominated by luma. noise adds ±2 of opposite sign to U
        // and V.
        const int shade = ((x * 7 + y * 13) % 61) - 30;
        const int noise = ((x * 31 + y * 17) % 5) - 2;
        return YuvColour{140 + shade, 112 - shade / 6 + noise, 152 + shade / 5 - noise};
    };
    // Each YUV layout is run, covering the per-pair and per-block chroma walks.
    const PixelFormat formats[] = {kFormatYuv420Planar, kFormatYuv420SemiPlanar,
                                   kFormatYuv422Planar, kFormatYuv444Planar, kFormatYuv422Yuyv,
                                   kFormatYuv422Uyvy};
    for (PixelFormat format : formats) {
        OwnedImage image(64, 64, format);
        paintYuv(image.image, skin);
        ModelEngine engine(image.image);
        const EngineRect box{8, 8, 48, 48};
        SkinModel model;
        ASSERT_EQ(fitSkinModel(&engine.inner, &box, &model), kResultOk) << std::hex << format;
        EXPECT_NEAR(model.mean[0] / 128.0, 140, 3);
        EXPECT_NEAR(model.mean[1] / 128.0, 112, 3);
        EXPECT_NEAR(model.mean[2] / 128.0, 152, 3);
        // The largest axis is mostly luma; axes are unit vectors in 1/128.
        EXPECT_GT(std::abs(model.axes[0][2]), 110) << std::hex << format;
        for (int k = 0; k < 3; ++k) {
            const int norm = model.axes[0][k] * model.axes[0][k] +
                             model.axes[1][k] * model.axes[1][k] +
                             model.axes[2][k] * model.axes[2][k];
            // Each axis column has a length close to 128, within 4·128 on the squared norm.
            EXPECT_NEAR(norm, 128 * 128, 128 * 4);
        }
        int32_t l0 = 0, l1 = 0;
        ASSERT_EQ(skinModelThreshold(&engine.inner, &box, &model, 0, &l0), kResultOk);
        ASSERT_EQ(skinModelThreshold(&engine.inner, &box, &model, 1, &l1), kResultOk);
        int members = 0, total = 0;
        for (int y = 8; y < 56; ++y)
            for (int x = 8; x < 56; ++x, ++total) {
                const YuvColour c = skin(x, y);
                members += skinModelMember(&model, c.y, c.u, c.v, 0, l0, 1, l1);
            }
        // At least 85% of the patch's own pixels must fall inside both limits at class 0's
        // percentile.
        EXPECT_GT(members * 100, total * 85) << std::hex << format;
        // These colours differ from the patch's mean mainly in chroma and must fall outside the
        // limits.
        const YuvColour others[] = {{140, 150, 110}, {140, 90, 100}, {140, 128, 128},
                                    {140, 100, 175}};
        for (const YuvColour &c : others)
            EXPECT_FALSE(skinModelMember(&model, c.y, c.u, c.v, 0, l0, 1, l1));
        EXPECT_EQ(engine.counter.liveBlocks(), 0u);
    }
}

TEST(SkinModel, FlatBoxAndBadInput)
{
    OwnedImage image(32, 32, kFormatYuv420Planar);
    // A uniform colour has zero variance, so covariance and eigenvalues are zero. Every projection
    // is equal, so the threshold takes the flat-box path and returns 0, and the mean colour is
    // still a member with zero limits.
    paintYuv(image.image, [](int, int) { return YuvColour{150, 110, 155}; });
    ModelEngine engine(image.image);
    const EngineRect box{4, 4, 16, 16};
    SkinModel model;
    ASSERT_EQ(fitSkinModel(&engine.inner, &box, &model), kResultOk);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(model.eigenvalues[i], 0);
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(model.covariance[i][j], 0);
    }
    int32_t limit = -1;
    EXPECT_EQ(skinModelThreshold(&engine.inner, &box, &model, 0, &limit), kResultOk);
    EXPECT_EQ(limit, 0);
    EXPECT_TRUE(skinModelMember(&model, 150, 110, 155, 0, 0, 1, 0));

    // 20 + 16 exceeds the 32-pixel image.
    const EngineRect outside{20, 20, 16, 16};
    EXPECT_EQ(fitSkinModel(&engine.inner, &outside, &model), kResultBadArgument);
    // Grey8 has no analysis addressing, so both calls report unsupported before touching the
    // model.
    OwnedImage grey(32, 32, kFormatGrey8);
    ModelEngine greyEngine(grey.image);
    EXPECT_EQ(fitSkinModel(&greyEngine.inner, &box, &model), kResultUnsupported);
    EXPECT_EQ(skinModelThreshold(&greyEngine.inner, &box, &model, 0, &limit), kResultUnsupported);

    // failAt makes the next allocation fail; the call must report no memory and leave no block
    // allocated.
    engine.counter.failAt = engine.counter.allocations + 1;
    EXPECT_EQ(skinModelThreshold(&engine.inner, &box, &model, 0, &limit), kResultNoMemory);
    EXPECT_EQ(engine.counter.liveBlocks(), 0u);
}

TEST(SkinModel, PercentileFollowsTheSkinAmountClass)
{
    // Projections spread evenly: the limit moves down with the class's percentile.
    OwnedImage image(64, 64, kFormatYuv444Planar);
    // Only luma varies, so projections on axis 2, the largest, spread over about 64 levels. A
    // class with a smaller percentile then gets a smaller limit.
    paintYuv(image.image, [](int x, int y) { return YuvColour{100 + (x + y) % 64, 120, 150}; });
    ModelEngine engine(image.image);
    const EngineRect box{0, 0, 64, 64};
    SkinModel model;
    ASSERT_EQ(fitSkinModel(&engine.inner, &box, &model), kResultOk);
    int32_t limits[3];
    for (int cls = 0; cls < 3; ++cls) {
        engine.inner.skinAmountClass = cls;
        ASSERT_EQ(skinModelThreshold(&engine.inner, &box, &model, 2, &limits[cls]), kResultOk);
    }
    EXPECT_GT(limits[0], limits[1]);
    EXPECT_GE(limits[1], limits[2]);
    EXPECT_GT(limits[2], 0);
}

TEST(SkinModel, FaceListTotalArea)
{
    // faceListCount of 2 leaves out the third entry: 10·20 + 3·3 = 209; a null list gives 0.
    FaceListEntry entries[3]{};
    entries[0].smallBox = {0, 0, 10, 20};
    entries[1].smallBox = {5, 5, 3, 3};
    entries[2].smallBox = {1, 1, 100, 100};
    InnerEngine inner{};
    inner.faceList = entries;
    inner.faceListCount = 2;
    EXPECT_EQ(faceListTotalArea(&inner), 209);
    inner.faceList = nullptr;
    EXPECT_EQ(faceListTotalArea(&inner), 0);
}
