// facedetect as a command: one JSON document for all files, an unreadable file or one too small
// to search reported on standard error with an entry of no faces while the others (TIFF too)
// still run, drawings on request;
// and the report's matching of detections to annotated faces, its copies of a photo, the
// orientation of a report and the ranking of the face score; and the boxes of the smallest faces
// of the annotated training photos.
#include "facesdk/beauty/beauty_engine.h"
#include "facesdk/engine/engine.h"
#include "facesdk/engine/face_records.h"
#include "facesdk/base/pixel_format.h"
#include "tools/beautify/beautify_command.h"
#include "tools/beautify/run_image.h"
#include "tools/facedetect/face_report.h"

#include "tools/facedata/face_data.h"
#include "tools/facedata/face_maker.h"

#include "testing/patience.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QRectF>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <cstdlib>

TEST(FaceDetectCommand, OneDocumentAndUnreadableFilesReported)
{
    QTemporaryDir dir;
    QImage picture(160, 120, QImage::Format_RGB32);
    picture.fill(QColor(120, 130, 140));
    const QString good = dir.filePath("plain.png"), bad = dir.filePath("broken.jpg");
    const QString tiff = dir.filePath("photo.tif"), small = dir.filePath("small.png");
    ASSERT_TRUE(picture.save(good));
    ASSERT_TRUE(picture.save(tiff)) << "Qt's TIFF plug-in (qt5-image-formats-plugins) is missing";
    ASSERT_TRUE(picture.copy(0, 0, 40, 90).save(small)); /* narrower than the engine's smallest picture */
    QFile broken(bad);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a picture");
    broken.close();
    const QString json = dir.filePath("out.json"), draw = dir.filePath("drawn");

    QProcess run;
    run.start(FACEDETECT_EXECUTABLE, {"--json", json, "--draw", draw, bad, good, tiff, small});
    ASSERT_TRUE(run.waitForFinished(patienceMs(90000)));
    EXPECT_EQ(run.exitCode(), 1); /* two files could not be searched */
    const QString errors = QString::fromUtf8(run.readAllStandardError());
    EXPECT_TRUE(errors.contains("broken.jpg"));
    EXPECT_TRUE(errors.contains("small.png is too small to search for faces: 40 x 90 pixels")) << qPrintable(errors);
    EXPECT_FALSE(errors.contains("photo.tif")) << qPrintable(errors);

    QFile out(json);
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    const QJsonArray images = QJsonDocument::fromJson(out.readAll()).object().value("images").toArray();
    ASSERT_EQ(images.size(), 4);
    EXPECT_EQ(images[0].toObject().value("file").toString(), bad);
    EXPECT_TRUE(images[0].toObject().value("faces").toArray().isEmpty());
    EXPECT_EQ(images[1].toObject().value("file").toString(), good);
    EXPECT_TRUE(images[1].toObject().value("faces").isArray());
    EXPECT_GE(images[1].toObject().value("ms").toDouble(), 0.0);
    EXPECT_TRUE(QFile::exists(QDir(draw).filePath("plain.png")));
    EXPECT_TRUE(QFile::exists(QDir(draw).filePath("photo.png")));
    EXPECT_EQ(images[2].toObject().value("file").toString(), tiff);
    EXPECT_EQ(images[3].toObject().value("file").toString(), small);
    EXPECT_TRUE(images[3].toObject().value("faces").toArray().isEmpty());
    EXPECT_FALSE(QFile::exists(QDir(draw).filePath("small.png")));
    EXPECT_FALSE(QFile::exists(QDir(draw).filePath("broken.png")));

    QProcess toStdout;
    toStdout.start(FACEDETECT_EXECUTABLE, {good});
    ASSERT_TRUE(toStdout.waitForFinished(patienceMs(90000)));
    EXPECT_EQ(toStdout.exitCode(), 0);
    EXPECT_EQ(QJsonDocument::fromJson(toStdout.readAllStandardOutput()).object().value("images").toArray().size(), 1);
}

TEST(FaceReportFigures, MatchesEachFaceOnceAndMeasuresEyes)
{
    facedata::Face near, far;
    near.box = {100, 100, 40, 40};
    near.points.assign(facedata::kPointCount, facedata::PointF{});
    /* the eyes at the middles of pixels (110, 115) and (130, 115), where the engine reports them */
    for (int i = 36; i < 42; ++i)
        near.points[size_t(i)] = facedata::PointF{110.5f, 115.5f};
    for (int i = 42; i < 48; ++i)
        near.points[size_t(i)] = facedata::PointF{130.5f, 115.5f};
    far.box = {300, 300, 20, 20};
    FoundFace hit, second, stray;
    hit.box[0] = 102, hit.box[1] = 98, hit.box[2] = 40, hit.box[3] = 40;
    hit.eyes = {QPoint(131, 116), QPoint(110, 115)}; /* reported in the other order */
    hit.fittedEyes = {QPoint(110, 115), QPoint(133, 115)}; /* the second eye 3 px off: 0.15 of the eye distance */
    second.box[0] = 104, second.box[1] = 104, second.box[2] = 38, second.box[3] = 38; /* the same face again */
    stray.box[0] = 0, stray.box[1] = 0, stray.box[2] = 30, stray.box[3] = 30;
    ReportFigures figures;
    addPhotoFigures({near, far}, {second, hit, stray}, 0.5, 15, 0.08, &figures);
    EXPECT_EQ(figures.photos, 1);
    EXPECT_EQ(figures.allFaces, 2);
    EXPECT_EQ(figures.faces, 1);  /* the far face is 10 px wide in the copy */
    EXPECT_EQ(figures.found, 1);
    EXPECT_EQ(figures.allFound, 1);
    EXPECT_EQ(figures.falseDetections, 2); /* the duplicate and the stray */
    EXPECT_EQ(figures.falseOnFaces, 1);    /* the duplicate */
    EXPECT_EQ(figures.reversed, 1);        /* its first eye is the right-hand one, at roll 0 */
    EXPECT_EQ(figures.trueScores.size(), 1u);
    EXPECT_EQ(figures.falseScores.size(), 2u);
    EXPECT_EQ(figures.detectorEyes.measured, 1);
    EXPECT_NEAR(figures.detectorEyes.errorSum, (std::sqrt(2.0) / 20) / 2, 1e-9);
    EXPECT_EQ(figures.detectorEyes.within, 1);
    EXPECT_EQ(figures.fittedEyes.measured, 1);
    EXPECT_NEAR(figures.fittedEyes.errorSum, (3.0 / 20) / 2, 1e-9);
    EXPECT_EQ(figures.fittedEyes.within, 0);

    /* a face the fit left without points has no fitted eyes to measure */
    hit.fittedEyes.clear();
    ReportFigures unfitted;
    addPhotoFigures({near, far}, {second, hit, stray}, 0.5, 15, 0.08, &unfitted);
    EXPECT_EQ(unfitted.detectorEyes.measured, 1);
    EXPECT_EQ(unfitted.fittedEyes.measured, 0);
    figures += unfitted;
    EXPECT_EQ(figures.photos, 2);
    EXPECT_EQ(figures.detectorEyes.measured, 2);
    EXPECT_EQ(figures.fittedEyes.measured, 1);
}

/* Faces are counted by their width in the engine's copy, in bands whose edges belong to the band
 * above them. */
TEST(FaceReportFigures, FacesAreCountedByTheirWidthInTheCopy)
{
    const struct {
        double width;
        int band;
    } cases[] = {{10, 0}, {17.9, 0}, {18, 1}, {23.9, 1}, {24, 2}, {29.5, 2}, {30, 3}, {35.9, 3}, {36, 4}, {200, 4}};
    for (const auto &c : cases)
        EXPECT_EQ(widthBand(c.width), c.band) << c.width << " pixels";

    facedata::Face small, middle, large;
    small.box = {0, 0, 40, 40};     /* 20 pixels wide in the half-size copy */
    middle.box = {100, 0, 52, 52};  /* 26 */
    large.box = {200, 0, 80, 80};   /* 40 */
    FoundFace hit;
    hit.box[0] = 100, hit.box[1] = 0, hit.box[2] = 52, hit.box[3] = 52;
    ReportFigures figures;
    addPhotoFigures({small, middle, large}, {hit}, 0.5, 30, 0.08, &figures);
    ReportFigures twice = figures;
    twice += figures;
    const int faces[kWidthBandCount] = {0, 2, 2, 0, 2}, found[kWidthBandCount] = {0, 0, 2, 0, 0};
    for (int band = 0; band < kWidthBandCount; ++band) {
        EXPECT_EQ(twice.bandFaces[band], faces[band]) << "band " << band;
        EXPECT_EQ(twice.bandFound[band], found[band]) << "band " << band;
    }
}

/* Each copy moves the annotated points with the picture (a mirrored face's left eye is the
 * mirror image's left eye), and a report counts as reversed when its eye line, or without two
 * eyes its roll, points against the annotated one in that copy. */
TEST(FaceReportFigures, CopiesMoveTheFacesAndReversedReportsAreCounted)
{
    QImage picture(40, 30, QImage::Format_RGB888);
    picture.fill(Qt::black);
    picture.setPixelColor(12, 7, Qt::red);   /* the picture's left eye */
    picture.setPixelColor(16, 7, Qt::green); /* its right eye */
    facedata::Face face;
    face.box = {10, 5, 9, 9};
    face.points.assign(facedata::kPointCount, facedata::PointF{14.5f, 12.5f});
    for (int i = 36; i < 42; ++i)
        face.points[size_t(i)] = facedata::PointF{12.5f, 7.5f};
    for (int i = 42; i < 48; ++i)
        face.points[size_t(i)] = facedata::PointF{16.5f, 7.5f};
    struct Case {
        PhotoCopy copy;
        QColor left;  /* the colour under the copy's left eye */
        int uprightRoll; /* the roll at which the copied face stands upright */
    };
    const Case cases[] = {{PhotoCopy::Upright, Qt::red, 0},      {PhotoCopy::Mirrored, Qt::green, 0},
                          {PhotoCopy::Turned90, Qt::red, 90},    {PhotoCopy::Turned180, Qt::red, 180},
                          {PhotoCopy::Turned270, Qt::red, -90},  {PhotoCopy::Brightened, Qt::red, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(photoCopyName(c.copy));
        const QImage copied = photoCopy(picture, c.copy);
        const std::vector<facedata::Face> moved = facesInCopy({face}, picture.size(), c.copy);
        ASSERT_EQ(moved.size(), 1u);
        const facedata::PointF l = facedata::leftEyeCentre(moved[0].points), r = facedata::rightEyeCentre(moved[0].points);
        const QColor under = copied.pixelColor(int(l.x), int(l.y));
        EXPECT_EQ(under.red() > under.green(), c.left == Qt::red);
        EXPECT_GT(copied.pixelColor(int(r.x), int(r.y)).value(), 100);
        EXPECT_FLOAT_EQ(moved[0].box.width, 9);
        const QRectF box(moved[0].box.x, moved[0].box.y, moved[0].box.width, moved[0].box.height);
        EXPECT_TRUE(box.contains(l.x, l.y) && box.contains(r.x, r.y));

        FoundFace report;
        report.eyes = {QPoint(int(l.x), int(l.y)), QPoint(int(r.x), int(r.y))};
        EXPECT_FALSE(reversedReport(moved[0], report));
        std::swap(report.eyes[0], report.eyes[1]);
        EXPECT_TRUE(reversedReport(moved[0], report));
        report.eyes.resize(1); /* one eye: the roll tells */
        report.roll = c.uprightRoll;
        EXPECT_FALSE(reversedReport(moved[0], report));
        report.roll = c.uprightRoll + 180;
        EXPECT_TRUE(reversedReport(moved[0], report));
    }
    /* the thumbnail: an 80-pixel shorter side, the points shrunk with the picture. Its sides are
     * whole pixels, so 400 across shrinks to 107 (not 106.67): each axis by its own side's factor.
     * One factor for both put the points up to half a thumbnail pixel left of where the copy
     * shows them, a twentieth of the eye distance of its small faces. */
    const QImage large = picture.scaled(400, 300);
    const QImage shrunk = photoCopy(large, PhotoCopy::Shrunk);
    EXPECT_EQ(shrunk.size(), QSize(107, 80));
    facedata::Face big = face;
    for (facedata::PointF &p : big.points)
        p = facedata::PointF{p.x * 10, p.y * 10};
    big.box = {100, 50, 90, 90};
    const std::vector<facedata::Face> small = facesInCopy({big}, large.size(), PhotoCopy::Shrunk);
    EXPECT_NEAR(small[0].box.width, 90 * 107 / 400.0, 1e-4);
    EXPECT_NEAR(small[0].box.height, 90 * 80 / 300.0, 1e-4);
    EXPECT_NEAR(facedata::leftEyeCentre(small[0].points).x, 125 * 107 / 400.0, 1e-4);
    EXPECT_NEAR(facedata::rightEyeCentre(small[0].points).y, 75 * 80 / 300.0, 1e-4);
    /* a bright square's middle lies where the shrunk points put it */
    QImage square(400, 300, QImage::Format_RGB888);
    square.fill(Qt::black);
    for (int y = 100; y < 160; ++y)
        for (int x = 300; x < 360; ++x)
            square.setPixelColor(x, y, Qt::white);
    facedata::Face marked;
    marked.box = {300, 100, 60, 60};
    marked.points.assign(facedata::kPointCount, facedata::PointF{330, 130});
    const QImage thumbnail = photoCopy(square, PhotoCopy::Shrunk);
    double sum = 0, sumX = 0, sumY = 0;
    for (int y = 0; y < thumbnail.height(); ++y)
        for (int x = 0; x < thumbnail.width(); ++x) {
            const double v = thumbnail.pixelColor(x, y).value();
            sum += v;
            sumX += v * (x + 0.5); /* pixel x spans [x, x + 1) */
            sumY += v * (y + 0.5);
        }
    const facedata::PointF middle = facesInCopy({marked}, square.size(), PhotoCopy::Shrunk)[0].points[0];
    EXPECT_NEAR(middle.x, sumX / sum, 0.02);
    EXPECT_NEAR(middle.y, sumY / sum, 0.02);
}

TEST(FaceReportFigures, RankingCountsFalseFacesAboveTheLowestTrueFace)
{
    const ScoreRanking mixed = rankScores({-1, 0, 50}, {98, 44, -1});
    EXPECT_EQ(mixed.falseAboveLowestTrue, 2);
    EXPECT_NEAR(mixed.rocArea, 3.5 / 9, 1e-12); /* ties count half */
    const ScoreRanking clean = rankScores({60, 80}, {10, 59});
    EXPECT_EQ(clean.falseAboveLowestTrue, 0);
    EXPECT_DOUBLE_EQ(clean.rocArea, 1.0);
}

namespace {

/* The engine's detection on photos of the face sources in $SOLVANE_TEST_DATA (the test command
 * fills it), with facereport's figures at the 320-pixel copy. */
ReportFigures figuresOnPhotos(const std::vector<facedata::Photo> facedata::FaceSources::*photos,
                              PhotoCopy copy = PhotoCopy::Upright)
{
    const char *data = std::getenv("SOLVANE_TEST_DATA");
    facedata::FaceSources sources;
    std::string error;
    ReportFigures figures;
    if (!data || !facedata::loadFaceSources(data, &sources, &error)) {
        ADD_FAILURE() << (data ? error : "$SOLVANE_TEST_DATA is not set (scripts/fetch-test-data.sh)");
        return figures;
    }
    BeautyEngine *engine = nullptr;
    if (engineCreate(&engine) != 0) {
        ADD_FAILURE() << "cannot create the engine";
        return figures;
    }
    for (const facedata::Photo &photo : sources.*photos) {
        const QString file = QString::fromStdString(photo.path);
        QString readError;
        const QImage original = decodeFile(file, &readError);
        if (original.isNull()) {
            ADD_FAILURE() << qPrintable(readError);
            break;
        }
        const QImage picture = photoCopy(original, copy);
        const ImageResult r = detectImage(engine, picture, false, file);
        EXPECT_TRUE(r.error.isEmpty()) << qPrintable(r.error);
        addPhotoFigures(facesInCopy(photo.faces, original.size(), copy), r.faces, std::min(1.0, 320.0 / std::max(picture.width(), picture.height())), 30, 0.08,
                        &figures);
    }
    engineDestroy(engine);
    return figures;
}

} // namespace

/* The smallest faces of a group photograph, 20 to 24 pixels wide at the engine's 320-pixel copy,
 * are reported with boxes of their size. The 14-pixel windows pass on the middle of such a face,
 * eyes to mouth; a box left there is about 0.7 of the face's side, overlaps the face by less than
 * the match needs, and counts as a false face beside a missed one. The annotated training photos
 * show two such faces when only faces 26 pixels wide or more are centred on the large model's
 * windows about them. */
TEST(FaceReportOnPhotos, SmallFacesOfTheTrainingPhotosAreReportedWithBoxesOfTheirSize)
{
    const ReportFigures figures = figuresOnPhotos(&facedata::FaceSources::training);
    EXPECT_EQ(figures.falseOnFaces, 0);
    EXPECT_EQ(figures.falseDetections, 0);
    EXPECT_GE(figures.allFound, 13) << "of " << figures.allFaces;
}

/* The collage of portraits, never trained on: a window across one face's eye and nose was read
 * as an upside-down face (its nostrils as the eyes, the eye as the mouth), half a turn from every
 * other face of the picture, and the fit laid its lips around the eye. */
TEST(FaceReportOnPhotos, TheCollagesFacesAreReportedTheRightWayUpAndNothingElse)
{
    const ReportFigures figures = figuresOnPhotos(&facedata::FaceSources::eyePlaced);
    EXPECT_EQ(figures.falseDetections, 0);
    EXPECT_EQ(figures.reversed, 0);
    EXPECT_GE(figures.allFound, 17) << "of " << figures.allFaces;
}

/* The collage turned or mirrored: its faces are 25 to 40 pixels wide at the engine's copy, and a
 * window one refine step off such a face was often turned down where the next one passes. When
 * that first turned-down window ended the cell's refinement, whether a face was found depended on
 * where the grid fell on it, and each copy lost two to four of the faces the upright picture
 * gave (19, 19 and 18 of 22 turned, 20 mirrored). Each copy now gives 20, two fewer than the
 * upright picture's 22 before its small windows took the milder skin share; with it the upright
 * picture gives 23 (one more small face, which no copy finds), the copies still 20. */
TEST(FaceReportOnPhotos, TheCollageTurnedOrMirroredLosesNoMoreThanTwoOfItsFaces)
{
    constexpr int kUprightBeforeTheMilderShare = 22;
    const ReportFigures upright = figuresOnPhotos(&facedata::FaceSources::eyePlaced);
    EXPECT_GE(upright.allFound, kUprightBeforeTheMilderShare + 1) << "of " << upright.allFaces;
    for (PhotoCopy copy : {PhotoCopy::Mirrored, PhotoCopy::Turned90, PhotoCopy::Turned180, PhotoCopy::Turned270}) {
        SCOPED_TRACE(photoCopyName(copy));
        const ReportFigures figures = figuresOnPhotos(&facedata::FaceSources::eyePlaced, copy);
        EXPECT_EQ(figures.falseDetections, 0);
        EXPECT_EQ(figures.reversed, 0);
        EXPECT_GE(figures.allFound, kUprightBeforeTheMilderShare - 2) << "of " << figures.allFaces;
    }
}

/* Animal photographs turned a quarter round either way. The polar bear: the small windows take
 * the milder skin share of the strict prefilter, and a refined window on its white fur, a cell off
 * the one that held the share, passed with less skin than either share and was a face of 19
 * pixels; a candidate from such a cell must hold the milder share in its own window. The brown
 * bear turned 270 degrees: a 144-pixel window a pixel beside a coarse window that came close to
 * the vote passed on its head, which the roll check moved to -30 degrees and which verifies as
 * well as many faces; the eyes found there score as no eye. */
TEST(FaceReportOnPhotos, BearsTurnedAQuarterRoundShowNoFace)
{
    const char *data = std::getenv("SOLVANE_TEST_DATA");
    facedata::FaceSources sources;
    std::string error;
    ASSERT_TRUE(data) << "$SOLVANE_TEST_DATA is not set (scripts/fetch-test-data.sh)";
    ASSERT_TRUE(facedata::loadFaceSources(data, &sources, &error)) << error;
    BeautyEngine *engine = nullptr;
    ASSERT_EQ(engineCreate(&engine), 0);
    for (const char *name : {"/polar_bear.webp", "/european-bear.png"}) {
        const auto bear = std::find_if(sources.animals.begin(), sources.animals.end(), [name](const std::string &path) {
            return QString::fromStdString(path).endsWith(name);
        });
        ASSERT_NE(bear, sources.animals.end()) << name;
        const QImage picture = negativePicture(*bear, true);
        ASSERT_FALSE(picture.isNull()) << name;
        for (PhotoCopy copy : {PhotoCopy::Upright, PhotoCopy::Turned90, PhotoCopy::Turned270}) {
            const ImageResult r = detectImage(engine, photoCopy(picture, copy), false, name);
            EXPECT_TRUE(r.error.isEmpty()) << qPrintable(r.error);
            EXPECT_TRUE(r.faces.empty()) << name << ", " << photoCopyName(copy);
        }
    }
    engineDestroy(engine);
}

namespace {

void loadMadeFaceBank(facedata::FaceBank *bank)
{
    const char *data = std::getenv("SOLVANE_TEST_DATA");
    facedata::FaceSources sources;
    std::string error;
    ASSERT_TRUE(data) << "$SOLVANE_TEST_DATA is not set (scripts/fetch-test-data.sh)";
    ASSERT_TRUE(facedata::loadFaceSources(data, &sources, &error) && facedata::loadFaceBank(sources, bank, &error))
        << error;
}

} // namespace

/* The made-face cases share one bank (loading it takes most of a case's time) and an engine
 * each, with the made-crops and made-groups makers of facereport. */
class FaceReportOnMadeFaces : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        bank = new facedata::FaceBank;
        loadMadeFaceBank(bank);
        loaded = !testing::Test::HasFatalFailure();
    }
    static void TearDownTestSuite()
    {
        delete bank;
        bank = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(loaded) << "the made-face bank did not load";
        maker = std::make_unique<facedata::FaceMaker>(bank, 424242);
        ASSERT_EQ(engineCreate(&engine), 0);
    }
    void TearDown() override { engineDestroy(engine); }
    /* Made spectacled picture `index` and its face drawn bare (an upright face at even numbers, a
     * close crop at odd ones). */
    void spectacledAndBare(int index, facedata::RgbImage *framed, facedata::RgbImage *bare) const
    {
        std::vector<facedata::Face> faces;
        *framed = makeFaceBehindSpectacles(*maker, index, &faces);
        *bare = index % 2 == 0 ? makeUprightFace(*maker, index / 2, &faces) : makeCloseCrop(*maker, index / 2, &faces);
    }
    /* `picture` through shine reduction at full strength in i420, by way of files named `name` in
     * `dir`; a null image when it could not be run. */
    static QImage shinedAtFull(const QTemporaryDir &dir, const facedata::RgbImage &picture, const QString &name)
    {
        const QString input = dir.filePath(name + ".png"), output = dir.filePath(name + "-shined.png");
        std::string error;
        EXPECT_TRUE(facedata::saveImage(picture, input.toStdString(), &error)) << error;
        QString out, err;
        QTextStream outStream(&out), errStream(&err);
        EXPECT_EQ(runBeautifyCommand({"--mask", "0x20", "--strength", "255", "--format", "i420", input, output},
                                     outStream, errStream),
                  0)
            << err.toStdString();
        return QImage(output).convertToFormat(QImage::Format_RGB888);
    }
    /* The figures of `count` made 320 x 240 pictures from number `first` (as `make` makes them),
     * fitted when `landmarks`. */
    void measureMade(facedata::RgbImage (*make)(const facedata::FaceMaker &, int, std::vector<facedata::Face> *),
                     int first, int count, bool landmarks, ReportFigures *figures)
    {
        for (int i = first; i < first + count; ++i) {
            std::vector<facedata::Face> faces;
            const QImage picture = qImageOf(make(*maker, i, &faces));
            const ImageResult r = detectImage(engine, picture, landmarks, QString("made-%1").arg(i));
            ASSERT_TRUE(r.error.isEmpty()) << qPrintable(r.error);
            addPhotoFigures(faces, r.faces, 1.0, 30, 0.08, figures);
        }
    }
    /* The figures of the first `groups` made groups (makeGroup), fitted when `landmarks`. */
    void measureGroups(int groups, bool landmarks, ReportFigures *figures, int first = 0)
    {
        measureMade(makeGroup, first, groups, landmarks, figures);
    }

    /* Made group i pasted `scale` times larger into a made background of width x height, at
     * (40, 40), with the faces the engine detects on the group itself moved with it and fitted
     * there: the figures of the detector's and the fitted eyes. */
    void fitGroupInLargePicture(int i, int width, int height, double scale, ReportFigures *figures)
    {
        std::vector<facedata::Face> faces;
        const QImage group = qImageOf(makeGroup(*maker, i, &faces));
        RunImage small, large;
        QString why;
        ASSERT_TRUE(small.assign(group, kFormatYuv420Planar, &why)) << qPrintable(why);
        VXL_FACE *found = nullptr;
        int32_t count = 0;
        ASSERT_EQ(engineDetectFaces(engine, small.image(), &found, &count), 0);
        QImage picture = qImageOf(maker->background(uint64_t(i), width, height));
        QPainter(&picture).drawImage(40, 40, group.scaled(group.size() * scale, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        const auto place = [scale](double v) { return 40 + v * scale; };
        const auto placePoint = [place](int32_t *x, int32_t *y) {   // (0, 0): an eye not found
            if (*x != 0 || *y != 0)
                *x = int32_t(std::lround(place(*x))), *y = int32_t(std::lround(place(*y)));
        };
        std::vector<VXL_FACE> moved(found, found + count);
        for (VXL_FACE &f : moved) {
            f.points = nullptr;
            f.savedPoints = nullptr;
            for (const auto &xy : {std::make_pair(&f.x, &f.y), std::make_pair(&f.eye1X, &f.eye1Y),
                                   std::make_pair(&f.eye2X, &f.eye2Y), std::make_pair(&f.lowerX, &f.lowerY)})
                placePoint(xy.first, xy.second);
            f.width = int32_t(std::lround(f.width * scale));
            f.height = int32_t(std::lround(f.height * scale));
        }
        engineFreeFaces(engine, found, count);
        for (facedata::Face &face : faces) {
            face.box = {float(place(face.box.x)), float(place(face.box.y)), float(face.box.width * scale),
                        float(face.box.height * scale)};
            for (facedata::PointF &p : face.points)
                p = {float(place(p.x)), float(place(p.y))};
        }
        ASSERT_TRUE(large.assign(picture, kFormatYuv420Planar, &why)) << qPrintable(why);
        engineFitFaces(engine, large.image(), moved.data(), count);
        std::vector<FoundFace> reported;
        for (VXL_FACE &f : moved) {
            FoundFace r;
            r.box[0] = f.x, r.box[1] = f.y, r.box[2] = f.width, r.box[3] = f.height;
            for (const QPoint eye : {QPoint(f.eye1X, f.eye1Y), QPoint(f.eye2X, f.eye2Y)})
                if (eye != QPoint(0, 0))
                    r.eyes.push_back(eye);
            if (f.points && fittedFlag(f))
                for (int first : {kFirstEyePoints, kSecondEyePoints})
                    r.fittedEyes.push_back(QPoint(fittedEyeCentre(f, first).x, fittedEyeCentre(f, first).y));
            reported.push_back(r);
            freeFaceBuffers(engine->allocator, &f);
        }
        addPhotoFigures(faces, reported, 1.0, 30, 0.08, figures);
    }

    /* Each of `faces` (of the 24 of made group `group`, in makeGroup's order) is found on the
     * copy of the group, and no false face. */
    void expectGroupFacesFound(int group, PhotoCopy copy, const std::vector<size_t> &faces, bool rightWayUp = false)
    {
        SCOPED_TRACE(testing::Message() << "group " << group << ", " << photoCopyName(copy));
        std::vector<facedata::Face> made;
        const QImage original = qImageOf(makeGroup(*maker, group, &made));
        const ImageResult r = detectImage(engine, photoCopy(original, copy), false, QString("group-%1").arg(group));
        ASSERT_TRUE(r.error.isEmpty()) << qPrintable(r.error);
        const std::vector<facedata::Face> inCopy = facesInCopy(made, original.size(), copy);
        for (size_t k : faces) {
            ReportFigures one;
            addPhotoFigures({inCopy[k]}, r.faces, 1.0, 30, 0.08, &one);
            EXPECT_EQ(one.allFound, 1) << "face " << k << ", " << inCopy[k].box.width << " pixels wide";
        }
        ReportFigures all;
        addPhotoFigures(inCopy, r.faces, 1.0, 30, 0.08, &all);
        EXPECT_EQ(all.falseDetections, 0);
        if (rightWayUp) {
            EXPECT_EQ(all.reversed, 0);
        }
    }

    /* Made picture `index` (of `make`), in its copy `copy`, shows its one face and nothing else,
     * and with `rightWayUp` that face the right way up; `toEngineCopy` measures the faces at the
     * engine's 320-pixel copy (else at the picture's size). */
    using MakePicture = facedata::RgbImage (*)(const facedata::FaceMaker &, int, std::vector<facedata::Face> *);
    /* One made picture of a case table: its maker, number and copy. */
    struct MadePicture {
        MakePicture make;
        int index;
        PhotoCopy copy;
    };
    void expectFoundAlone(MakePicture make, int index, PhotoCopy copy, bool toEngineCopy, bool rightWayUp = false)
    {
        SCOPED_TRACE(testing::Message() << (make == makeCloseCrop              ? "crop "
                                            : make == makeScene                ? "scene "
                                            : make == makeFaceBehindSpectacles ? "spectacles "
                                            : make == makeFaceBehindSunglasses ? "sunglasses "
                                            : make == makeFaceWithShutEyes     ? "shut "
                                                                               : "face ")
                                        << index << ", " << photoCopyName(copy));
        std::vector<facedata::Face> faces;
        const QImage original = qImageOf(make(*maker, index, &faces));
        const QImage picture = photoCopy(original, copy);
        const ImageResult r = detectImage(engine, picture, false, QString("picture-%1").arg(index));
        ASSERT_TRUE(r.error.isEmpty()) << qPrintable(r.error);
        const double scale = toEngineCopy ? std::min(1.0, 320.0 / std::max(picture.width(), picture.height())) : 1.0;
        ReportFigures figures;
        addPhotoFigures(facesInCopy(faces, original.size(), copy), r.faces, scale, 30, 0.08, &figures);
        EXPECT_EQ(figures.allFound, 1);
        EXPECT_EQ(figures.falseDetections, 0);
        if (rightWayUp) {
            EXPECT_EQ(figures.reversed, 0);
        }
    }

    static facedata::FaceBank *bank;
    static bool loaded;
    std::unique_ptr<facedata::FaceMaker> maker;
    BeautyEngine *engine = nullptr;
};
facedata::FaceBank *FaceReportOnMadeFaces::bank = nullptr;
bool FaceReportOnMadeFaces::loaded = false;

/* Made faces that fill their pictures, close crops with no margin (the picture is the face's
 * annotated box, or as small as its detector box): the scan's windows keep a margin from the
 * picture's edge, and a window as large as the face had no room inside such a picture. Without
 * the still frame's border 19 of these 40 were found and 3 boxes fell beside them (31 and 1
 * with it); the windows larger than the picture's shorter side, which only the engine's
 * bordered pass asks, find 35 with that 1 box beside its face. */
TEST_F(FaceReportOnMadeFaces, FacesFillingTheirPicturesAreFound)
{
    ReportFigures figures;
    for (int i = 0; i < 40; ++i) {
        std::vector<facedata::Face> faces;
        const QImage picture = qImageOf(makeCloseCrop(*maker, i, &faces));
        const ImageResult r = detectImage(engine, picture, false, QString("crop-%1").arg(i));
        ASSERT_TRUE(r.error.isEmpty()) << qPrintable(r.error);
        EXPECT_LE(r.faces.size(), 1u) << "crop " << i; // never the face twice
        addPhotoFigures(faces, r.faces, std::min(1.0, 320.0 / std::max(picture.width(), picture.height())), 30, 0.08,
                        &figures);
    }
    EXPECT_GE(figures.allFound, 34) << "of " << figures.allFaces;
    EXPECT_LE(figures.falseDetections, 1);

    // Square pictures of the negative photographs, as large as the crops: nothing, the windows
    // larger than the picture included.
    for (int i = 0; i < 20; ++i) {
        const int side = 64 + 13 * i;
        const QImage picture = qImageOf(maker->background(uint64_t(i), side, side));
        const ImageResult r = detectImage(engine, picture, false, QString("background-%1").arg(i));
        ASSERT_TRUE(r.error.isEmpty()) << qPrintable(r.error);
        EXPECT_TRUE(r.faces.empty()) << "background " << i;
    }
}

/* Close crops whose face is a size step or more larger than the scale list's largest first
 * window: the sizes climb from the minimum face by tenths and the pairs keep every second one,
 * so that the largest first window lay up to a fifth below the picture's side (crop 95: a face
 * 250 pixels wide in a picture of 253, and windows up to 210), and the smaller windows fell
 * short of the vote on them. A pair as large as the picture in front of the list finds them, and
 * the brightened crop 28 loses the part of its face that was its one box. */
TEST_F(FaceReportOnMadeFaces, FacesLargerThanTheLargestFirstWindowAreFound)
{
    const struct {
        int crop;
        PhotoCopy copy;
    } cases[] = {{95, PhotoCopy::Upright}, {168, PhotoCopy::Upright}, {174, PhotoCopy::Turned90}, {28, PhotoCopy::Brightened}};
    for (const auto &c : cases)
        expectFoundAlone(makeCloseCrop, c.crop, c.copy, true);
}

/* A close crop on which the first pass found only a part of the face, read the wrong way round:
 * its eyes and nose as a sideways face half the picture's side. The bordered pass, which ran only
 * after a first pass that found nothing, never asked its windows as large as the picture, and the
 * part was the picture's one box: a false face beside a missed one. The crop and its mirror image
 * (on which the first pass finds the face itself) show the face and nothing else. */
TEST_F(FaceReportOnMadeFaces, APartOfAFaceFillingItsPictureGivesWayToTheFace)
{
    for (PhotoCopy copy : {PhotoCopy::Upright, PhotoCopy::Mirrored})
        expectFoundAlone(makeCloseCrop, 138, copy, true);
}

/* Close crops whose face the window of its size turned down: cut at its box, a face has nothing
 * around it for the windows' features to weigh its edges against, and that window came short of
 * the vote (crop 55: 0.68 of it, crop 108: 0.73). Where the scan found no face, the windows that
 * fill the picture are asked again and pass from half the vote when they clear the verification
 * by a margin; the square pictures of FacesFillingTheirPicturesAreFound stay empty. */
TEST_F(FaceReportOnMadeFaces, CloseCropsTurnedDownAtTheirSizeAreFound)
{
    const struct {
        int crop;
        PhotoCopy copy;
    } cases[] = {{55, PhotoCopy::Upright},
                 {84, PhotoCopy::Upright},
                 {108, PhotoCopy::Upright},
                 {161, PhotoCopy::Turned90},
                 {78, PhotoCopy::Mirrored}};
    for (const auto &c : cases)
        expectFoundAlone(makeCloseCrop, c.crop, c.copy, true);
}

/* Pale close crops whose skin map is nearly empty (their light 177 and 168 at the median): the
 * skin prefilter cleared every window of their size, and the windows filling the picture, asked
 * again where nothing was found, are asked without it. */
TEST_F(FaceReportOnMadeFaces, PaleCloseCropsAreFoundWithoutTheSkinMap)
{
    for (int crop : {62, 71})
        expectFoundAlone(makeCloseCrop, crop, PhotoCopy::Upright, true);
}

/* Small made faces in groups of 24 (makeGroup). Past a turned-down window, the refinement of a
 * small window's cell goes on with its vote bar raised; raised by an eighth, it turned down faces
 * the windows before it had nearly found, and these 8 groups gave 89 of their 192 faces (95 with
 * the bar a sixteenth up, no false face either way). */
TEST_F(FaceReportOnMadeFaces, SmallFacesInGroupsAreFoundPastATurnedDownWindow)
{
    ReportFigures figures;
    ASSERT_NO_FATAL_FAILURE(measureGroups(8, false, &figures));
    EXPECT_GE(figures.allFound, 93) << "of " << figures.allFaces;
    EXPECT_EQ(figures.falseDetections, 0);
}

/* Small made faces that the scan's first sizes miss (makeGroup): two faces of group 0, 20.5 and
 * 26 pixels wide, lie between two first sizes (18 and 22, 22 and 26.6 pixels), and their windows
 * there only came close to the vote until such a window asked the size a step up; a face of
 * group 9, 20.6 pixels wide, nearly passed at a position of the refinement's walk that skips
 * every second step, and is found at a position beside it the walk left out. */
TEST_F(FaceReportOnMadeFaces, SmallFacesBetweenTheScanSizesAreFound)
{
    expectGroupFacesFound(0, PhotoCopy::Upright, {12, 20});
    expectGroupFacesFound(9, PhotoCopy::Upright, {21});
}

/* A small made face (34 pixels) near a coarse window that came within 3/4 of the vote: the walk
 * of that window's cell runs right and down from it at the refine step, and the windows that pass
 * on the face lie a pixel from it where the walk never asks. */
TEST_F(FaceReportOnMadeFaces, SmallFacesBesideACloseCoarseWindowAreFound)
{
    expectGroupFacesFound(17, PhotoCopy::Upright, {10});
}

/* Small made faces whose windows passed both cascade stages but missed the summed vote by a few
 * answers, past a turned-down window or between the grid's positions and sizes: faces 1 and 2 of
 * group 18 (21 and 20 pixels wide), 3 and 19 of group 17 (28 and 25), 8 and 9 of group 31 (25 and
 * 23) and 3 of group 9 (18.5); turned a quarter round, faces 12 and 23 of group 1 (19 and 29),
 * 15 and 16 of group 4 (23 and 34) and 17 of group 13 (19). The window that came closest in their
 * cells verifies as a face the right way up and shows its eyes. */
TEST_F(FaceReportOnMadeFaces, SmallFacesWhoseWindowsNearlyPassedTheVoteAreFound)
{
    expectGroupFacesFound(18, PhotoCopy::Upright, {1, 2});
    expectGroupFacesFound(17, PhotoCopy::Upright, {3, 19});
    expectGroupFacesFound(31, PhotoCopy::Upright, {8, 9});
    expectGroupFacesFound(9, PhotoCopy::Upright, {3});
    expectGroupFacesFound(1, PhotoCopy::Turned90, {12, 23});
    expectGroupFacesFound(4, PhotoCopy::Turned270, {15, 16});
    expectGroupFacesFound(13, PhotoCopy::Turned90, {17});
}

/* Small made faces (20 to 22 pixels) whose one window to pass the vote was the small model's
 * largest, 18 pixels wide: its box holds their eyes, nose and mouth, and the verification, asking
 * the large model on it, turned them down (face 21 of group 4 answered 78 of the bar's 150, face
 * 18 of group 33 146, face 4 of group 29 108). Asked again on that box grown by a fifth, they
 * verify as a larger picture of them does. */
TEST_F(FaceReportOnMadeFaces, SmallFacesOfTheSmallModelsLargestWindowVerifyOnTheirWholeFace)
{
    expectGroupFacesFound(4, PhotoCopy::Upright, {21});
    expectGroupFacesFound(33, PhotoCopy::Upright, {18});
    expectGroupFacesFound(29, PhotoCopy::Upright, {4});
}

/* Made faces larger than the still pass's 44-pixel windows that lie between two first sizes of
 * the scale list, or a grid step off a window that passes: three close crops (28, 161 and 185,
 * 231, 79 and 82 pixels) and a made picture's face 98 pixels wide. The windows near them came
 * within 7/8 of the vote, and only windows of up to 44 pixels asked the size a step up from
 * there. */
TEST_F(FaceReportOnMadeFaces, LargeFacesBetweenTheScanSizesAreFound)
{
    const struct {
        facedata::RgbImage (*make)(const facedata::FaceMaker &, int, std::vector<facedata::Face> *);
        int index;
    } cases[] = {{makeCloseCrop, 28}, {makeCloseCrop, 161}, {makeCloseCrop, 185}, {makeUprightFace, 185}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.make == makeCloseCrop ? "crop " : "face ") << c.index);
        ReportFigures figures;
        ASSERT_NO_FATAL_FAILURE(measureMade(c.make, c.index, 1, false, &figures));
        EXPECT_EQ(figures.allFound, 1);
        EXPECT_EQ(figures.falseDetections, 0);
    }
}

/* Made faces over the 36-pixel windows whose windows hold skin enough only between the eyes and
 * the mouth, pale or lit from one side: a made face (121) and close crops (37, 103, 62 mirrored
 * and 144 shrunk), found by windows of 74 to 308 pixels that clear the verification by its
 * margin. The made face 167 turned a quarter round, before a skin-coloured background, keeps its
 * face and shows no 131-pixel frontal window on its side, which verifies at 147 alone. */
TEST_F(FaceReportOnMadeFaces, LargerFacesOfLittleSkinAroundTheirEyesAndMouthAreFound)
{
    const MadePicture cases[] = {{makeUprightFace, 121, PhotoCopy::Upright}, {makeCloseCrop, 37, PhotoCopy::Upright},
                 {makeCloseCrop, 103, PhotoCopy::Upright},   {makeCloseCrop, 62, PhotoCopy::Mirrored},
                 {makeCloseCrop, 144, PhotoCopy::Shrunk},    {makeUprightFace, 167, PhotoCopy::Turned90}};
    for (const auto &c : cases)
        expectFoundAlone(c.make, c.index, c.copy, false);
}

/* Made faces behind glasses (facereport's made-spectacles and made-sunglasses sets, drawn by the
 * face maker over the made faces and close crops of made-faces and made-crops): their first 40
 * pictures, 20 made faces and 20 close crops. Without glasses these faces give 37 of 40; behind
 * spectacles 33. Behind sunglasses the frontal cascade passes a fiftieth of the windows it passes
 * on the same faces without them, and 17 were found; the upright windows whose eyes lie behind
 * dark lenses are asked again with the glasses cascade, and 34 are. The figures are floors that a
 * change must not lower. Behind sunglasses the eye cascade finds no eye and placed the eyes on
 * the frames and brows, 0.18 of the eye distance off on average; placed at the lenses, 0.09. */
TEST_F(FaceReportOnMadeFaces, FacesBehindGlassesAreFound)
{
    const struct {
        MakePicture make;
        const char *glasses;
        int found;
        double eyeError; /* the detector's eyes, mean error over the eye distance at most */
    } cases[] = {{makeFaceBehindSpectacles, "spectacles", 33, 1.0}, {makeFaceBehindSunglasses, "sunglasses", 34, 0.12}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.glasses);
        ReportFigures figures;
        ASSERT_NO_FATAL_FAILURE(measureMade(c.make, 0, 40, false, &figures));
        EXPECT_GE(figures.allFound, c.found) << "of " << figures.allFaces;
        EXPECT_LE(figures.falseDetections, 1);
        const EyeFigures &eyes = figures.detectorEyes;
        ASSERT_GT(eyes.measured, c.found / 2);
        EXPECT_LE(eyes.errorSum / eyes.measured, c.eyeError) << "of " << eyes.measured << " faces";
    }
}

/* Made faces behind sunglasses turned a quarter round, which the glasses cascade reads at the
 * quarter rolls as it does upright. Their lenses pass for eyes either way up, and these faces were
 * read the wrong way round as well, the brow and the hair taken for the nose and the mouth: a box
 * over the forehead and past the head, reported in place of the face (made faces 8, 152 and 184,
 * whose wrong reading had the larger box but the fewer votes) or alone (18 and 128, whose right
 * reading the cascade answers two to five times as well). Each is found the right way up, alone. */
TEST_F(FaceReportOnMadeFaces, FacesBehindSunglassesTurnedAQuarterRoundAreFoundTheRightWayUp)
{
    for (const PhotoCopy copy : {PhotoCopy::Turned90, PhotoCopy::Turned270})
        for (const int index : {8, 18, 128, 152, 184})
            expectFoundAlone(makeFaceBehindSunglasses, index, copy, false, true);
}

/* A made close crop behind spectacles (crop 93) whose nose, mouth and frames were read as a face
 * upside down: the nostrils taken for its eyes and the frames for its mouth, a box of 223 pixels
 * over the lower face of a face filling 312. It is found alone and the right way up, upright and
 * turned half round. */
TEST_F(FaceReportOnMadeFaces, AFaceReadUpsideDownFromItsLowerPartIsTurned)
{
    for (const PhotoCopy copy : {PhotoCopy::Upright, PhotoCopy::Turned180})
        expectFoundAlone(makeFaceBehindSpectacles, 187, copy, false, true);
}

/* Spectacles whose lenses nearly meet over the nose, their bridge a few pixels long between the
 * rims (a made face, 19, and a close crop, 35, behind light metal frames): the frame is found, and
 * shine reduction at full strength leaves its pixels as painted. The frame's pixels are those
 * that differ from the same face drawn bare by more than 40 in a colour. Before, the bridge was
 * looked for across a span that reached onto the rims and was not found, and the stage moved
 * three quarters of the frame's pixels by more than 8. A close crop (63) whose second rim fades
 * into the brow along its top: the frame is found from that rim's other three sides, and the
 * stage moves at most a tenth of the frame's pixels at all; before, it was not found, and the
 * stage moved 15 %. A close crop (165) behind light rims blurred past the width the lines were
 * first judged at: the frame is found on looking again with the lines judged farther to their
 * sides, and the stage moves fewer than one in twenty of its pixels by more than 8; before, it was
 * not found, and the stage moved 70 % of them. A made face (69) behind thick light rims that
 * nearly meet, wider apart than the rings fitted to them, so that the span the bridge is read
 * across ends on the rims: the bridge is read as the columns between them, and the stage moves
 * fewer than one in ten of the frame's pixels by more than 4; before, it was not found, and the
 * stage moved one in seven. A close crop (23) behind thick dark rims that lie a fifth of the eye
 * distance to one side of its fitted eyes: the frame is found about both eyes moved aside
 * together, and the stage moves fewer than one in fifty of its pixels at all; before, it was not
 * found, and the stage moved one in thirty. */
TEST_F(FaceReportOnMadeFaces, ShineKeepsOffFramesWhoseLensesNearlyMeetOrWhoseRimFades)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const struct {
        int index;
        int leastChange; /* a frame pixel moved by more than this counts */
        int share;       /* fewer than one in this many frame pixels may move */
    } cases[] = {{19, 8, 20}, {35, 8, 20}, {63, 0, 10}, {165, 8, 20}, {69, 4, 10}, {23, 0, 50}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "spectacles " << c.index);
        facedata::RgbImage framed, bare;
        spectacledAndBare(c.index, &framed, &bare);
        const QImage shined = shinedAtFull(dir, framed, QString("framed-%1").arg(c.index));
        ASSERT_EQ(shined.width(), framed.width);
        int frame = 0, moved = 0;
        for (int y = 0; y < framed.height; ++y)
            for (int x = 0; x < framed.width; ++x) {
                const uint8_t *f = framed.rgb.data() + (size_t(y) * framed.width + x) * 3;
                const uint8_t *b = bare.rgb.data() + (size_t(y) * bare.width + x) * 3;
                const uint8_t *s = shined.constScanLine(y) + size_t(x) * 3;
                int drawn = 0, change = 0;
                for (int k = 0; k < 3; ++k)
                    drawn = std::max(drawn, std::abs(f[k] - b[k])), change = std::max(change, std::abs(s[k] - f[k]));
                if (drawn <= 40)
                    continue;
                ++frame;
                moved += change > c.leastChange;
            }
        EXPECT_GT(frame, 1000);
        EXPECT_LT(moved * c.share, frame) << moved << " of " << frame << " frame pixels moved";
    }
}

/* The skin beside a frame's rims loses its shine as the same face drawn bare does (made faces 1
 * and 103 and close crop 141, behind dark and grey frames whose fitted rings lie a few pixels off
 * the painted rims in places). The skin near the frame is every pixel within 4 of a frame pixel
 * that the frame leaves as the bare face has it (within 6 in every colour), and it counts where
 * shine reduction at full strength takes 6 or more off its luma on the bare face; fewer than a
 * fifth of those may lose over 4 levels less on the framed face. Before, every pixel within the
 * band about the fitted ring kept its shine: a hard-edged light band beside the rim, where 37 %
 * to 60 % of them kept over 4 levels more. */
TEST_F(FaceReportOnMadeFaces, ShineIsTakenOffTheSkinBesideAFramesRims)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto luma = [](const uint8_t *p) { return (77 * p[0] + 150 * p[1] + 29 * p[2]) >> 8; };
    for (const int index : {1, 103, 141}) {
        SCOPED_TRACE(testing::Message() << "spectacles " << index);
        facedata::RgbImage framed, bare;
        spectacledAndBare(index, &framed, &bare);
        const QImage framedShined = shinedAtFull(dir, framed, QString("framed-%1").arg(index));
        const QImage bareShined = shinedAtFull(dir, bare, QString("bare-%1").arg(index));
        ASSERT_EQ(framedShined.width(), framed.width);
        ASSERT_EQ(bareShined.width(), bare.width);
        const int w = framed.width, h = framed.height;
        std::vector<int> drawn(size_t(w) * h);
        for (size_t i = 0; i < drawn.size(); ++i)
            for (int k = 0; k < 3; ++k)
                drawn[i] = std::max(drawn[i], std::abs(framed.rgb[3 * i + k] - bare.rgb[3 * i + k]));
        int near = 0, kept = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                if (drawn[size_t(y) * w + x] > 6)
                    continue;
                bool byFrame = false;
                for (int j = std::max(0, y - 4); j <= std::min(h - 1, y + 4) && !byFrame; ++j)
                    for (int i = std::max(0, x - 4); i <= std::min(w - 1, x + 4) && !byFrame; ++i)
                        byFrame = drawn[size_t(j) * w + i] > 40;
                const size_t at = (size_t(y) * w + x) * 3;
                const int bareTaken = luma(bare.rgb.data() + at) - luma(bareShined.constScanLine(y) + 3 * x);
                if (!byFrame || bareTaken < 6)
                    continue;
                const int framedTaken = luma(framed.rgb.data() + at) - luma(framedShined.constScanLine(y) + 3 * x);
                ++near;
                kept += bareTaken - framedTaken > 4;
            }
        EXPECT_GT(near, 100);
        EXPECT_LT(kept * 5, near) << kept << " of " << near << " skin pixels by the frame kept their shine";
    }
}

/* No line of skin keeps its shine along a frame's rims (made close crops 1 and 141, whose rims were
 * read a pixel or two off in places, and close crop 103 with its picture blurred, so that its
 * rims' edges fade into the skin over a pixel or two). Beside a rim is every pixel that the frame
 * leaves almost as the bare face has it (within 16 in every colour) with a frame pixel (over 40
 * off) within 3 behind it along a row or a column, where shine reduction at full strength takes 6
 * or more off the luma of the pixel 2 further from the rim; it is a line left when it loses less
 * than half as much. Fewer than one in ten may be. Before, every pixel within the band about a
 * read rim, a pixel and a half past its measured edges, was kept off whatever its tone: 19 % to
 * 31 % of them were lines; now 1 % to 6 %. */
TEST_F(FaceReportOnMadeFaces, NoLineOfShineIsLeftAlongAFramesRims)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    /* Each colour the mean of its 3 x 3 neighbours weighed 1 2 1 each way (the picture's edges
     * repeated). */
    const auto blurred = [](const facedata::RgbImage &picture) {
        facedata::RgbImage out = picture;
        const int w = picture.width, h = picture.height;
        const auto at = [&](int x, int y, int k) {
            return int(picture.rgb[(size_t(std::clamp(y, 0, h - 1)) * w + std::clamp(x, 0, w - 1)) * 3 + k]);
        };
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int k = 0; k < 3; ++k) {
                    int sum = 0;
                    for (int j = -1; j <= 1; ++j)
                        for (int i = -1; i <= 1; ++i)
                            sum += (2 - std::abs(i)) * (2 - std::abs(j)) * at(x + i, y + j, k);
                    out.rgb[(size_t(y) * w + x) * 3 + k] = uint8_t((sum + 8) / 16);
                }
        return out;
    };
    const auto luma = [](const uint8_t *p) { return (77 * p[0] + 150 * p[1] + 29 * p[2]) >> 8; };
    const struct {
        int index;
        bool blur;
    } cases[] = {{1, false}, {103, true}, {141, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "spectacles " << c.index << (c.blur ? " blurred" : ""));
        facedata::RgbImage framed, bare;
        spectacledAndBare(c.index, &framed, &bare);
        if (c.blur)
            framed = blurred(framed), bare = blurred(bare);
        const QImage shined = shinedAtFull(dir, framed, QString("framed-%1").arg(c.index));
        ASSERT_EQ(shined.width(), framed.width);
        const int w = framed.width, h = framed.height;
        std::vector<int> drawn(size_t(w) * h), taken(size_t(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t i = size_t(y) * w + x;
                for (int k = 0; k < 3; ++k)
                    drawn[i] = std::max(drawn[i], std::abs(framed.rgb[3 * i + k] - bare.rgb[3 * i + k]));
                taken[i] = luma(framed.rgb.data() + 3 * i) - luma(shined.constScanLine(y) + 3 * x);
            }
        int beside = 0, lines = 0;
        for (int y = 3; y < h - 3; ++y)
            for (int x = 3; x < w - 3; ++x) {
                const size_t i = size_t(y) * w + x;
                if (drawn[i] > 16)
                    continue;
                for (const auto &[dx, dy] : {std::pair{1, 0}, std::pair{-1, 0}, std::pair{0, 1}, std::pair{0, -1}}) {
                    bool rimBehind = false;
                    for (int k = 1; k <= 3; ++k)
                        rimBehind = rimBehind || drawn[size_t(y - k * dy) * w + (x - k * dx)] > 40;
                    const size_t further = size_t(y + 2 * dy) * w + (x + 2 * dx);
                    if (!rimBehind || drawn[further] > 16 || taken[further] < 6)
                        continue;
                    ++beside;
                    lines += 2 * taken[i] < taken[further];
                    break;
                }
            }
        EXPECT_GT(beside, 100);
        EXPECT_LT(lines * 10, beside) << lines << " of " << beside << " pixels beside the rims kept their shine";
    }
}

/* A made close crop behind spectacles (crop 123) too blurred for any window to find upright, read
 * turned 90 and 270 from the windows filling its picture a quarter turn off: its eyes along one
 * side of the face, reported the other way round. Nothing tells its way up, and no face is
 * reported there the other way round, nor a false one. */
TEST_F(FaceReportOnMadeFaces, AFaceReadAQuarterTurnOffIsNotReported)
{
    for (const PhotoCopy copy : {PhotoCopy::Turned90, PhotoCopy::Turned270}) {
        SCOPED_TRACE(photoCopyName(copy));
        std::vector<facedata::Face> faces;
        const QImage original = qImageOf(makeFaceBehindSpectacles(*maker, 123, &faces));
        const ImageResult r = detectImage(engine, photoCopy(original, copy), false, "spectacles-123");
        ASSERT_TRUE(r.error.isEmpty()) << qPrintable(r.error);
        ReportFigures figures;
        addPhotoFigures(facesInCopy(faces, original.size(), copy), r.faces, 1.0, 30, 0.08, &figures);
        EXPECT_EQ(figures.reversed, 0);
        EXPECT_EQ(figures.falseDetections, 0);
    }
}

/* A made face behind spectacles (face 65) in its 80-pixel copy, whose eyes no window finds behind
 * the frames, read upside down from its cheeks and the corners of its smile: it verifies about as
 * well either way up, and its face score rises from 16 to 51 turned. Nothing tells its way up, and
 * no face is reported there the other way round, nor a false one. */
TEST_F(FaceReportOnMadeFaces, ASmallFaceWhoseWayUpNothingTellsIsNotReported)
{
    std::vector<facedata::Face> faces;
    const QImage original = qImageOf(makeFaceBehindSpectacles(*maker, 65, &faces));
    const QImage shrunk = photoCopy(original, PhotoCopy::Shrunk);
    ASSERT_EQ(std::max(shrunk.width(), shrunk.height()), kShrunkSide);
    const ImageResult r = detectImage(engine, shrunk, false, "spectacles-65");
    ASSERT_TRUE(r.error.isEmpty()) << qPrintable(r.error);
    ReportFigures figures;
    addPhotoFigures(facesInCopy(faces, original.size(), PhotoCopy::Shrunk), r.faces, 1.0, 30, 0.08, &figures);
    EXPECT_EQ(figures.reversed, 0);
    EXPECT_EQ(figures.falseDetections, 0);
}

/* Made faces with their eyes shut, whose lids take the eyes out of what tells a face's way up.
 * Close crop 67 mirrored, read upside down alone, verifies far better turned, but its face score
 * fails either way; close crop 93 turned half round is read both ways up, and the wrong reading
 * verifies the better at its box, the right one at its best placement and by the face score.
 * Each is found the right way up, and nothing else. */
TEST_F(FaceReportOnMadeFaces, AShutEyedFaceIsFoundTheRightWayUp)
{
    const MadePicture cases[] = {{makeFaceWithShutEyes, 135, PhotoCopy::Mirrored},
                                 {makeFaceWithShutEyes, 187, PhotoCopy::Turned180}};
    for (const MadePicture &c : cases)
        expectFoundAlone(c.make, c.index, c.copy, false, true);
}

/* Made faces behind sunglasses, upright and turned a quarter round either way. Faces 29, 102, 105
 * and 128: the detector places the eyes from the lenses' dark centres, moved inward and up by how
 * far those lie from the eyes, and the fit keeps them, as it cannot see the eyes behind the lenses;
 * with the dark centres moved by half as much their detector's eyes lay up to 0.065 of the eye
 * distance off, and the fit drew them outward, 0.15 to 0.28 off. Faces 8, 59 and 93, whose fitted
 * eyes lay 0.08 to 0.21 off: the detector's eyes from the dark centres of its coarse grid over the
 * box, kept by the fit (face 93), or left to the fit, which drew them outward (faces 8 and 59,
 * whose given eyes lay off their lenses); the fit now measures each lens about its given eye and
 * places the eye at the lens's centre. Each eye of every face lies within 0.05. */
TEST_F(FaceReportOnMadeFaces, EyesBehindSunglassesLieAtTheirLenses)
{
    struct Case {
        int index;
        bool detectorEyesPlaced;   // the detector's own eyes already lie within 0.05
    };
    const Case cases[] = {{29, true}, {102, true}, {105, true}, {128, true}, {8, false}, {59, false}, {93, false}};
    for (const PhotoCopy copy : {PhotoCopy::Upright, PhotoCopy::Turned90, PhotoCopy::Turned270})
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << "sunglasses " << c.index << ", " << photoCopyName(copy));
            std::vector<facedata::Face> faces;
            const QImage original = qImageOf(makeFaceBehindSunglasses(*maker, c.index, &faces));
            const ImageResult r = detectImage(engine, photoCopy(original, copy), true, QString("sunglasses-%1").arg(c.index));
            ASSERT_TRUE(r.error.isEmpty()) << qPrintable(r.error);
            ReportFigures figures;
            addPhotoFigures(facesInCopy(faces, original.size(), copy), r.faces, 1.0, 30, 0.05, &figures);
            ASSERT_EQ(figures.allFound, 1);
            ASSERT_EQ(figures.fittedEyes.measured, 1);
            if (c.detectorEyesPlaced) {
                EXPECT_EQ(figures.detectorEyes.within, 1) << "mean error " << figures.detectorEyes.errorSum;
            }
            EXPECT_EQ(figures.fittedEyes.within, 1) << "mean error " << figures.fittedEyes.errorSum;
        }
}

/* The small made faces of the groups, fitted. Their eyes lie 7 to 16 pixels apart, where the
 * fitter takes none (it turns down eyes closer than 22 pixels and cannot enlarge its first
 * crops), so each kept the detector's eyes: none of these 4 groups' faces was fitted. The engine
 * fits them again, each on an enlarged crop of its own: 62 of the 64 found with two eyes, their
 * eyes 0.080 of the eye distance off where the detector's were 0.139. */
TEST_F(FaceReportOnMadeFaces, SmallFacesInGroupsAreFitted)
{
    ReportFigures figures;
    ASSERT_NO_FATAL_FAILURE(measureGroups(4, true, &figures));
    const EyeFigures &detector = figures.detectorEyes, &fitted = figures.fittedEyes;
    ASSERT_GE(detector.measured, 40);
    EXPECT_GE(fitted.measured, detector.measured - 4) << "of " << detector.measured;
    ASSERT_GT(fitted.measured, 0);
    EXPECT_LT(fitted.errorSum / fitted.measured, 0.10);
    EXPECT_LT(fitted.errorSum / fitted.measured, detector.errorSum / detector.measured - 0.03);
}

/* Made faces in their shrunk copies (80 pixels high, as facereport shrinks them): their eyes 5 to
 * 18 pixels apart, each is fitted on an enlarged crop of its own. Enlarged only until its eyes lay
 * 28 pixels apart, the faces of these 120 pictures were fitted with their eyes 0.078 of the eye
 * distance off on average, 32 of 79 within 0.08; enlarged until they lie at least 56 apart, 0.068
 * and 45. */
TEST_F(FaceReportOnMadeFaces, SmallFacesOfShrunkCopiesAreFittedOnWellEnlargedCrops)
{
    ReportFigures figures;
    for (int i = 0; i < 120; ++i) {
        std::vector<facedata::Face> faces;
        const QImage original = qImageOf(makeUprightFace(*maker, i, &faces));
        const ImageResult r = detectImage(engine, photoCopy(original, PhotoCopy::Shrunk), true, QString("face-%1").arg(i));
        ASSERT_TRUE(r.error.isEmpty()) << qPrintable(r.error);
        addPhotoFigures(facesInCopy(faces, original.size(), PhotoCopy::Shrunk), r.faces, 1.0, 30, 0.08, &figures);
    }
    const EyeFigures &fitted = figures.fittedEyes;
    ASSERT_GE(fitted.measured, 60);
    EXPECT_LT(fitted.errorSum / fitted.measured, 0.073);
    EXPECT_GE(fitted.within, fitted.measured / 2);
}

/* The small made faces of groups 0 and 1 in large pictures: each group pasted 1.5 times larger
 * into a made background of 2400 x 1800 pixels (its faces 24 to 54 pixels wide), the faces its
 * detection found at 320 x 240 moved with it, then fitted. The fitter's working copy of 1280
 * pixels puts their eyes 5 to 12 pixels apart; enlarging that whole copy stopped at 1280 pixels,
 * so none of them was fitted and each kept the detector's eyes. Each is fitted on a crop of its
 * own: 30 of the 31 measured, their eyes 0.068 of the eye distance off where the detector's were
 * 0.155. */
TEST_F(FaceReportOnMadeFaces, SmallFacesOfALargePictureAreFitted)
{
    ReportFigures figures;
    for (int i = 0; i < 2; ++i)
        ASSERT_NO_FATAL_FAILURE(fitGroupInLargePicture(i, 2400, 1800, 1.5, &figures));
    const EyeFigures &detector = figures.detectorEyes, &fitted = figures.fittedEyes;
    ASSERT_GE(detector.measured, 25);
    EXPECT_GE(fitted.measured, detector.measured - 3) << "of " << detector.measured;
    ASSERT_GT(fitted.measured, 0);
    EXPECT_LT(fitted.errorSum / fitted.measured, 0.10);
    EXPECT_LT(fitted.errorSum / fitted.measured, detector.errorSum / detector.measured - 0.03);
}

/* Small made faces in groups of 24 (makeGroup): the window of a face under about 40 pixels holds
 * its eyes, brows and hair too, and less skin than the strict share of the prefilter a still
 * picture runs. With the strict share for every window these 8 groups gave 101 of their 192
 * faces; with the milder one for windows up to 36 pixels, 118, and no false face either way. */
TEST_F(FaceReportOnMadeFaces, SmallFacesInGroupsAreFoundWithTheMilderSkinShare)
{
    ReportFigures figures;
    ASSERT_NO_FATAL_FAILURE(measureGroups(8, false, &figures, 8));
    EXPECT_GE(figures.allFound, 112) << "of " << figures.allFaces;
    EXPECT_EQ(figures.falseDetections, 0);
}

/* Made faces 30 to 120 pixels wide on negative photographs (makeUprightFace). A still picture's
 * skin prefilter asked the strict share of the windows over 36 pixels, and the skin bitmap
 * skipped a face pale, grey or lit from one side before any window was asked: these 40 gave 32
 * faces. With the milder share in sparser cells, 35, and no false face either way. */
TEST_F(FaceReportOnMadeFaces, PaleLargerFacesAreFoundWithTheMilderSkinShare)
{
    ReportFigures figures;
    ASSERT_NO_FATAL_FAILURE(measureMade(makeUprightFace, 0, 40, false, &figures));
    EXPECT_GE(figures.allFound, 35) << "of " << figures.allFaces;
    EXPECT_EQ(figures.falseDetections, 0);
}

/* The cells only the milder skin share lets through are asked at every second position of a
 * checkerboard: at every second column, these two faces of group 1 (28 and 20 pixels wide) fell
 * between the columns asked, upright and turned half round. Their candidates clear the
 * verification by a margin: at the checkerboard's positions a window of 15 pixels on the plumage
 * of the bird behind made face 69 passed the vote and the verification each by about a thirtieth,
 * upright and turned half round. */
TEST_F(FaceReportOnMadeFaces, SmallFacesOfTheMilderSkinCellsAreAskedOnACheckerboard)
{
    for (PhotoCopy copy : {PhotoCopy::Upright, PhotoCopy::Turned180})
        expectGroupFacesFound(1, copy, {17, 21});
    std::vector<facedata::Face> faces;
    const QImage original = qImageOf(makeUprightFace(*maker, 69, &faces));
    for (PhotoCopy copy : {PhotoCopy::Upright, PhotoCopy::Turned180}) {
        SCOPED_TRACE(photoCopyName(copy));
        const ImageResult r = detectImage(engine, photoCopy(original, copy), false, "face-69");
        ASSERT_TRUE(r.error.isEmpty()) << qPrintable(r.error);
        ReportFigures figures;
        addPhotoFigures(facesInCopy(faces, original.size(), copy), r.faces, 1.0, 30, 0.08, &figures);
        EXPECT_EQ(figures.falseDetections, 0);
    }
}

/* The cells only the milder skin share lets through ask the frontal view a quarter turn either
 * way as well, on the even rows of their checkerboard: asked upright only, these faces of group
 * 12 (22 to 34 pixels wide), turned a quarter round with their picture, were not found. */
TEST_F(FaceReportOnMadeFaces, SmallFacesTurnedAQuarterRoundAreAskedInTheMilderSkinCells)
{
    expectGroupFacesFound(12, PhotoCopy::Turned90, {5, 7, 14, 15, 16});
    expectGroupFacesFound(12, PhotoCopy::Turned270, {5, 7, 10, 14, 16});
}

/* Small made faces of groups turned a quarter round with their picture, each found upright: their
 * verification crop, turned upright about a whole pixel, lay a pixel off the upright face's crop
 * where the box's side was odd, and turned them down; and the milder skin cells, the small model's
 * largest window and the near misses asked a quarter turn less than upright even once the
 * picture's larger faces showed it lay a quarter round. */
TEST_F(FaceReportOnMadeFaces, SmallFacesOfAGroupTurnedAQuarterRoundAreFoundAsUpright)
{
    const struct {
        int group;
        std::vector<size_t> faces;
    } cases[] = {{0, {2, 13, 23}}, {2, {2, 6}}, {6, {8, 19}}, {9, {3, 10, 20}}};
    for (const auto &c : cases)
        for (PhotoCopy copy : {PhotoCopy::Turned90, PhotoCopy::Turned270})
            expectGroupFacesFound(c.group, copy, c.faces);
}

/* Small made faces of groups turned a quarter round, each found upright, whose near miss (the
 * window of their cell that came closest to the vote) verified a few answers short of its bar on
 * its crop turned about the box's middle, and clears it on the crop turned about the whole pixel
 * before it: face 23 of group 1 (29 pixels wide, 218 and 243 of the bar's 220), face 4 of
 * group 12 (34) and face 11 of group 14 (20). */
TEST_F(FaceReportOnMadeFaces, SmallFacesOfAGroupTurnedAQuarterRoundVerifyOnEitherHalfPixel)
{
    const struct {
        int group;
        std::vector<size_t> faces;
    } cases[] = {{1, {23}}, {12, {4}}, {14, {11}}};
    for (const auto &c : cases)
        for (PhotoCopy copy : {PhotoCopy::Turned90, PhotoCopy::Turned270})
            expectGroupFacesFound(c.group, copy, c.faces);
}

/* Small made faces of groups, each found upright and turned a quarter round one way, that the
 * picture turned the other way lost: there the upright frontal entry came first at each position,
 * and its windows, passing both cascade stages on the sideways face with a few votes, refined
 * the cell for themselves alone. Face 5 of group 2 (18 pixels wide), 17 of group 12 (19), 5 of
 * group 16 (24) and 17 of group 20 (20). */
TEST_F(FaceReportOnMadeFaces, SmallFacesOfAGroupTurnedAQuarterRoundAreAskedAtItsWayUpFirst)
{
    const struct {
        int group;
        std::vector<size_t> faces;
    } cases[] = {{2, {5}}, {12, {17}}, {16, {5}}, {20, {17}}};
    for (const auto &c : cases)
        for (PhotoCopy copy : {PhotoCopy::Turned90, PhotoCopy::Turned270})
            expectGroupFacesFound(c.group, copy, c.faces);
}

/* Small made faces a tenth larger than the large model's smallest window, 22 pixels: face 7 of
 * group 0 (24.1 pixels wide), 11 of group 7 (22.3), 0 of group 16 (24.5) and 18 of group 28
 * (20.4) gave that window votes of a half to 3/4 of its threshold, too few to ask the size up,
 * and no grid position of the size up came near them. */
TEST_F(FaceReportOnMadeFaces, SmallFacesOfHalfTheVotesAtTheSmallestWindowAreAskedASizeUp)
{
    expectGroupFacesFound(0, PhotoCopy::Upright, {7});
    expectGroupFacesFound(7, PhotoCopy::Upright, {11});
    expectGroupFacesFound(16, PhotoCopy::Upright, {0});
    expectGroupFacesFound(28, PhotoCopy::Upright, {18});
}

/* Small made faces a tenth larger than the small model's largest window, 18 pixels: face 12 of
 * group 1 (19 pixels wide), 14 of group 2 (21), 15 of group 20 (19) and 16 of group 25 (19) gave
 * that window more than half but less than 3/4 of its threshold, too few to ask the size up. */
TEST_F(FaceReportOnMadeFaces, SmallFacesOfHalfTheVotesAtTheSmallModelsLargestWindowAreAskedASizeUp)
{
    expectGroupFacesFound(1, PhotoCopy::Upright, {12});
    expectGroupFacesFound(2, PhotoCopy::Upright, {14});
    expectGroupFacesFound(20, PhotoCopy::Upright, {15});
    expectGroupFacesFound(25, PhotoCopy::Upright, {16});
}

/* Made faces whose windows hold less skin than the milder share, their hair, brows and background
 * filling the window's edges: the skin bitmap cleared their cells before any window was asked.
 * The square between their eyes and mouth holds skin enough, and lets the cell through: faces 14
 * of group 3 (33 pixels wide), 7 of group 4 (33), 6 of group 20 (34), 6 of group 34 (31), 1 of
 * group 1 (19) and 0 of group 25 (17), and made faces 121 and 177 shrunk (32 and 20 pixels). */
TEST_F(FaceReportOnMadeFaces, FacesOfLittleSkinAroundTheirEyesAndMouthAreFound)
{
    expectGroupFacesFound(3, PhotoCopy::Upright, {14});
    expectGroupFacesFound(4, PhotoCopy::Upright, {7});
    expectGroupFacesFound(20, PhotoCopy::Upright, {6});
    expectGroupFacesFound(34, PhotoCopy::Upright, {6});
    expectGroupFacesFound(1, PhotoCopy::Upright, {1});
    expectGroupFacesFound(25, PhotoCopy::Upright, {0});
    for (int index : {121, 177})
        expectFoundAlone(makeUprightFace, index, PhotoCopy::Shrunk, false);
}

/* Made faces over the 44-pixel windows a pixel beside a coarse window whose votes came within 3/4
 * of the threshold, where the walk of its cell, which a turned-down window ends, never asks: made
 * faces upright (196), brightened (163) and mirrored (30). What that ring finds must pass the vote
 * by an eighth, show two eyes, one scoring as an eye, and in a cell only the milder skin share let
 * through clear the verification by a margin. Without the eyes, a window of a turned view beside
 * made face 40 turned half round showed two eyes that score as none, and the mild cells' windows
 * of 56 and 82 pixels across several small faces of groups 3 and 31 turned half round made a false
 * face and kept three small faces from being found. */
TEST_F(FaceReportOnMadeFaces, LargerFacesBesideACloseCoarseWindowAreFound)
{
    const struct {
        int index;
        PhotoCopy copy;
    } cases[] = {
        {196, PhotoCopy::Upright}, {163, PhotoCopy::Brightened}, {30, PhotoCopy::Mirrored}, {40, PhotoCopy::Turned180}};
    for (const auto &c : cases)
        expectFoundAlone(makeUprightFace, c.index, c.copy, false);
    expectGroupFacesFound(3, PhotoCopy::Turned180, {2, 8});
    expectGroupFacesFound(31, PhotoCopy::Turned180, {10});
}

/* Made pictures brightened by a third with their highlights clipped, as an over-exposed photograph
 * is: the lit skin reads flat white beside the eyes and brows, and the cascades turned each face
 * down at a stage or two where the upright picture found it. The upright frontal windows of a
 * picture with clipped highlights forgive stages as a dark picture's do. */
TEST_F(FaceReportOnMadeFaces, FacesInAPictureWithClippedHighlightsAreFound)
{
    const MadePicture cases[] = {{makeUprightFace, 36, PhotoCopy::Brightened},
                                 {makeCloseCrop, 37, PhotoCopy::Brightened},
                                 {makeScene, 5, PhotoCopy::Brightened}};
    for (const auto &c : cases)
        expectFoundAlone(c.make, c.index, c.copy, c.make == makeCloseCrop);
    expectGroupFacesFound(1, PhotoCopy::Brightened, {20});
    expectGroupFacesFound(2, PhotoCopy::Brightened, {18});
}

/* Made faces brightened past white whose upright windows of 37 to 44 pixels pass the cascades
 * but come short of the summed vote: the windows of their flat white cheeks and brow
 * answer weakly. Such a window is asked as a near miss and kept where it verifies. */
TEST_F(FaceReportOnMadeFaces, FacesThatNearlyPassedTheVoteInAPictureWithClippedHighlightsAreFound)
{
    expectFoundAlone(makeUprightFace, 193, PhotoCopy::Brightened, false);
    expectGroupFacesFound(11, PhotoCopy::Brightened, {18});
    expectGroupFacesFound(17, PhotoCopy::Brightened, {8});
    expectGroupFacesFound(29, PhotoCopy::Brightened, {12});
}

/* Made pictures brightened past white whose face windows read as flat: a close crop and a group
 * face whose washed skin leaves their windows too little spread, and scenes whose raised contrast
 * leaves them too much. A picture with clipped highlights reads its windows as flat within wider
 * bounds. */
TEST_F(FaceReportOnMadeFaces, FacesOfAPictureWithClippedHighlightsAreNotReadAsFlat)
{
    const MadePicture cases[] = {{makeCloseCrop, 62, PhotoCopy::Brightened},
                                 {makeScene, 27, PhotoCopy::Brightened},
                                 {makeScene, 129, PhotoCopy::Brightened}};
    for (const auto &c : cases)
        expectFoundAlone(c.make, c.index, c.copy, c.make == makeCloseCrop);
    expectGroupFacesFound(28, PhotoCopy::Brightened, {17});
}

/* Made faces that the scan read both ways up: an upright face's nostrils and mouth also pass as
 * the eyes of a face upside down, and the two windows' votes and boxes come close. The larger
 * score x area kept one of them, and on these six (made faces 8, 148, 189 mirrored and 199
 * shrunk, close crops 21 brightened and 177 mirrored) it kept the face upside down: its eyes
 * were looked for about its mouth. Both now stay until they are measured, and the one whose face
 * score fails or whose verification, at its centred box and the roll of its eyes, answers less
 * goes. Asked before they are centred, the verification turned three faces the score x area had
 * kept the right way up (made faces 8 brightened, 54, 148 mirrored). A part of a close crop
 * turned half round read upright inside its face (crop 28, 64 pixels of 236) is no such pair,
 * and the face stays. A face read only the other way round, with no second reading, verifies
 * weakly at its box and clearly better turned half round about it: made scene 16 turned 90 and
 * 270, read at -43 and 137 degrees (a verification sum of 36 at its box, 122 and 90 at its best
 * placement, 228 and 229 turned), is read turned. So is a face read alone that verifies short of
 * the mild cells' margin and far better, with a clearly better face score, turned half round within
 * 40 degrees: made face 196, read at -144 degrees (verifying at 128, and at 165 at -4 degrees; face
 * score 5, turned 23), and made face 33 behind spectacles, mirrored (198 and 263; 34 and 62). */
TEST_F(FaceReportOnMadeFaces, FacesReadBothWaysUpAreReportedTheRightWayUp)
{
    const MadePicture cases[] = {
        {makeUprightFace, 8, PhotoCopy::Upright},    {makeUprightFace, 148, PhotoCopy::Upright},
        {makeUprightFace, 189, PhotoCopy::Mirrored}, {makeUprightFace, 199, PhotoCopy::Shrunk},
        {makeCloseCrop, 21, PhotoCopy::Brightened},  {makeCloseCrop, 177, PhotoCopy::Mirrored},
        {makeUprightFace, 8, PhotoCopy::Brightened}, {makeUprightFace, 54, PhotoCopy::Upright},
        {makeUprightFace, 148, PhotoCopy::Mirrored}, {makeCloseCrop, 28, PhotoCopy::Turned180},
        {makeScene, 16, PhotoCopy::Turned90},        {makeScene, 16, PhotoCopy::Turned270},
        {makeUprightFace, 196, PhotoCopy::Upright},  {makeFaceBehindSpectacles, 33, PhotoCopy::Mirrored}};
    for (const auto &c : cases)
        expectFoundAlone(c.make, c.index, c.copy, c.make == makeCloseCrop, true);
}

/* Small made faces of groups turned a quarter round, each found upright and lost turned either way:
 * the turned picture's grid fell up to a step off the upright picture's, its quarter-turned
 * features up to a pixel off the upright ones, and its boxes two pixels off the upright boxes
 * turned with the picture, so that its windows and verification crops read other pixels than the
 * upright picture's did. */
TEST_F(FaceReportOnMadeFaces, SmallFacesOfAGroupTurnedAQuarterRoundAreReadOnTheUprightGrid)
{
    const struct {
        int group;
        std::vector<size_t> faces;
    } cases[] = {{2, {10}}, {4, {2, 7}}, {5, {5, 13}}, {6, {15}}, {9, {7, 19}}, {10, {18}}, {11, {8}}, {12, {11}}};
    for (const auto &c : cases)
        for (PhotoCopy copy : {PhotoCopy::Turned90, PhotoCopy::Turned270})
            expectGroupFacesFound(c.group, copy, c.faces);
}

/* Made faces alone in their pictures, found upright and lost turned a quarter round: with no other
 * face to tell the picture's way up, only the frame's quarter-turned windows asked for them, without
 * the upright picture's skin cells, size ups and near misses, and none passed. Where nothing was
 * found, the picture is scanned again as one lying a quarter round, and what that scan reads as a
 * face stays where it holds as a near miss read a quarter round does, or where its face score is
 * one the upright picture keeps a face on; each is found, the right way up, and nothing else. */
TEST_F(FaceReportOnMadeFaces, LoneFacesTurnedAQuarterRoundAreFound)
{
    const MadePicture cases[] = {
        {makeUprightFace, 0, PhotoCopy::Turned90},
        {makeUprightFace, 0, PhotoCopy::Turned270},
        {makeUprightFace, 55, PhotoCopy::Turned270},
        {makeUprightFace, 121, PhotoCopy::Turned90},
        {makeUprightFace, 160, PhotoCopy::Turned270},
        /* Read from the very windows the upright picture's scan read, and once turned down: face
         * 153, whose eyes the upright picture never placed either (it keeps the face without them),
         * and face 177, whose best placement verifies at 162, under the near miss's bar. Their face
         * scores (62 to 67) keep them, as the upright picture keeps them. */
        {makeUprightFace, 153, PhotoCopy::Turned90},
        {makeUprightFace, 153, PhotoCopy::Turned270},
        {makeUprightFace, 177, PhotoCopy::Turned90},
        /* Scenes whose one face is rolled 21 and 43 degrees off upright: read more than 20 degrees
         * off their quarter turn, they are held within 40 degrees on a strong face score. */
        {makeScene, 150, PhotoCopy::Turned90},
        {makeScene, 150, PhotoCopy::Turned270},
        {makeScene, 155, PhotoCopy::Turned270},
    };
    for (const MadePicture &c : cases)
        expectFoundAlone(c.make, c.index, c.copy, true, true);
}

/* A made group whose face 5 only a mirrored half profile's window finds upright: turned a quarter
 * round, the turned grid asks that view at the picture's way up and finds it too, reading the
 * pixels the upright window read, with no window passing beside face 0 at the picture's edge,
 * where the view's mirror placed a pixel off made a false face either way round. */
TEST_F(FaceReportOnMadeFaces, MirroredViewsOfAGroupTurnedAQuarterRoundReadTheUprightPixels)
{
    for (PhotoCopy copy : {PhotoCopy::Upright, PhotoCopy::Turned90, PhotoCopy::Turned270})
        expectGroupFacesFound(39, copy, {5});
}

/* Small made faces read the other way round from the picture's other faces: faces 3 and 10 of
 * group 19 turned 270, whose nostrils and mouth were read as the eyes of faces at 97 and 71
 * degrees where the group's other faces lie at about -90, and face 3 of the group upright, read
 * at -166 degrees. The two of the turned group agree with each other, and were reported so; the
 * one alone was dropped. Each is read again turned half round, where it verifies as a face, and
 * is found the picture's way up. */
TEST_F(FaceReportOnMadeFaces, FacesReadAgainstThePicturesWayUpAreReadTurned)
{
    expectGroupFacesFound(19, PhotoCopy::Turned270, {3, 10}, true);
    expectGroupFacesFound(19, PhotoCopy::Upright, {3}, true);
}
