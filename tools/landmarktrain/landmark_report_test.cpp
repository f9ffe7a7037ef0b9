// The fit through the engine on annotated photographs whose face record a detector spoilt (an
// eye aside or on the brow, the record upside down), and on faces made from them with their
// eyes shut or downcast. Needs the annotated photos ($SOLVANE_TEST_DATA, filled by
// scripts/fetch-test-data.sh); skipped without them.
#include "tools/landmarktrain/landmark_report.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cstdint>
#include <string>

#include "facesdk/beauty/beauty_engine.h"
#include "facesdk/engine/engine.h"
#include "tools/landmarktrain/training_set.h"

namespace {

using landmarktrain::Spoil;

// Every annotated training face, fitted from its record as the engine gives it and spoilt
// three ways, is either placed with its eye centres within a fifth of the eye distance and the
// right way up, or refused and left unfitted. The record as given must be placed. A record
// turned upside down must be refused: the fit reads the face the other way up from it, and the
// engine keeps no fit that disagrees with the detection on which way up the face is.
TEST(SpoiltStarts, AFitFromASpoiltStartRecoversOrIsTurnedDown)
{
    facedata::FaceSources sources;
    std::string error;
    if (!facedata::loadAnnotatedSources(facedata::defaultDataRoot(), &sources, &error))
        GTEST_SKIP() << "no annotated photos: run scripts/fetch-test-data.sh";
    BeautyEngine *engine = nullptr;
    ASSERT_EQ(engineCreate(&engine), 0);
    const struct {
        Spoil spoil;
        const char *what;
        bool mayFit, mustFit;
    } cases[] = {{Spoil::None, "as given", true, true},
                 {Spoil::SecondEyeAside, "second eye aside", true, false},
                 {Spoil::FirstEyeOnBrow, "first eye on the brow", true, false},
                 {Spoil::TurnedHalfRound, "upside down", false, false}};
    int faces = 0;
    for (const facedata::Photo &photo : sources.training) {
        const QImage image = QImage(QString::fromStdString(photo.path)).convertToFormat(QImage::Format_RGB888);
        ASSERT_FALSE(image.isNull()) << photo.path;
        for (const facedata::Face &face : photo.faces) {
            if (face.points.size() != size_t(facedata::kPointCount))
                continue;
            const landmarktrain::FacePicture cut = landmarktrain::cutFace(image, face, 100);
            ++faces;
            for (const auto &c : cases) {
                SCOPED_TRACE(photo.path + ", face " + std::to_string(faces) + ", " + c.what);
                const landmarktrain::FaceFigures f = landmarktrain::measureFace(engine, cut,
                                                                                landmarktrain::ReportEyes::Annotated, c.spoil);
                if (!f.fitted) {
                    EXPECT_FALSE(c.mustFit) << "refused";
                    continue;
                }
                EXPECT_TRUE(c.mayFit) << "fitted";
                EXPECT_LT(f.eyeCentres, 0.2);
                EXPECT_FALSE(f.upsideDown);
            }
        }
    }
    EXPECT_GT(faces, 10);
    engineDestroy(engine);
}

// The report over 60 faces made with closed eyes from seed 23, which no training uses, fitted
// from the record the engine gives for their annotated eyes. Skips without annotated photos.
bool measureClosedEyes(landmarktrain::SampleOptions options, landmarktrain::ReportTotals *totals)
{
    facedata::FaceSources sources;
    facedata::FaceBank bank;
    std::string error;
    if (!facedata::loadAnnotatedSources(facedata::defaultDataRoot(), &sources, &error))
        return false;
    BeautyEngine *engine = nullptr;
    if (!landmarktrain::annotatedBank(sources, &bank, &error) || engineCreate(&engine) != 0) {
        ADD_FAILURE() << "no face bank or engine: " << error;
        return true;   // and no faces measured
    }
    options.closedShare = 1;
    const landmarktrain::TrainingSet made(&bank, 23, options);
    for (uint64_t k = 0; k < 60; ++k)
        totals->add(landmarktrain::measureFace(engine, landmarktrain::madeFacePicture(made.make(k)),
                                               landmarktrain::ReportEyes::Annotated));
    engineDestroy(engine);
    return true;
}

// Faces whose eyes are shut or downcast: faces made from the training faces with their lids
// drawn down (eye_lids.h; half of them shut, the others 0.4 to 1 of the way). Their fitted eye
// centres lie on the lid line, on average neither above nor below it, within 3 % of the eye
// distance: tables trained on open eyes alone put them 0.039 off on these faces (0.022 after
// training with closed eyes; made faces with open eyes are fitted within about 0.02).
TEST(ClosedEyes, FittedEyeCentresLieOnTheLidLine)
{
    landmarktrain::ReportTotals totals;
    if (!measureClosedEyes(landmarktrain::SampleOptions(), &totals))
        GTEST_SKIP() << "no annotated photos: run scripts/fetch-test-data.sh";
    ASSERT_GE(totals.fitted, 55) << totals.text("closed eyes");
    EXPECT_EQ(totals.wrong, 0) << totals.text("closed eyes");
    EXPECT_LT(totals.eyeCentres / totals.fitted, 0.03) << totals.text("closed eyes");
    EXPECT_GT(totals.eyesLower / totals.fitted, -0.01) << totals.text("closed eyes");
}

// Shut eyes whose lid line shows no dark lashes, only the skin's shading (made as above, from the
// same seed): tables trained on shut eyes that all had dark lashes kept many of their upper lids
// about where an open eye's would be, and their fitted centres lay 0.0145 of the eye distance
// above the lid line on average (0.0384 off); 0.0097 above (0.0378 off) once the lids of an eye
// whose pixels show no iris are laid on the line of the lower lid (shut_eyes.h). Tables trained
// with shut eyes drawn also without lashes put them 0.0062 above (0.0347 off).
TEST(ClosedEyes, ShutEyesWithoutDarkLashesAreNotFittedAboveTheirLidLine)
{
    landmarktrain::SampleOptions options;
    options.minLashes = options.maxLashes = 0;
    landmarktrain::ReportTotals totals;
    if (!measureClosedEyes(options, &totals))
        GTEST_SKIP() << "no annotated photos: run scripts/fetch-test-data.sh";
    ASSERT_GE(totals.fitted, 55) << totals.text("shut eyes without lashes");
    EXPECT_LT(totals.eyeCentres / totals.fitted, 0.04) << totals.text("shut eyes without lashes");
    EXPECT_GT(totals.eyesLower / totals.fitted, -0.0085) << totals.text("shut eyes without lashes");
}

}  // namespace
