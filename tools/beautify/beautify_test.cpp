#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTransform>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "facesdk/base/result_codes.h"
#include "facesdk/beauty/beauty_engine.h"
#include "facesdk/engine/beautify_run.h"
#include "testing/patience.h"
#include "tools/beautify/beautify_call.h"
#include "tools/beautify/face_sidecar.h"
#include "tools/beautify/run_image.h"
#include "tools/facedata/face_data.h"
#include "vizoruv/io/image_decoder.h"
#include "vizoruv/io/metadata.h"
#include "vizoruv/io/testing/io_test_support.h"

namespace {

// Blocks of 8 x 8 pixels, each of its own colour, so that every chroma block is flat.
QImage colourBlocks(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int block = (y / 8) * 31 + x / 8;
            picture.setPixel(x, y, qRgb((block * 53) % 256, (block * 97 + 40) % 256, (block * 29 + 90) % 256));
        }
    return picture;
}

// The file of the annotated photograph of the face sources in $SOLVANE_TEST_DATA (the test
// command fetches them) whose file name ends in `name`; empty, with a failure added, when it is
// missing.
QString annotatedPhotoPath(const char *name)
{
    const char *data = std::getenv("SOLVANE_TEST_DATA");
    facedata::FaceSources sources;
    std::string error;
    if (!data || !facedata::loadAnnotatedSources(data, &sources, &error)) {
        ADD_FAILURE() << (data ? error : "$SOLVANE_TEST_DATA is not set (scripts/fetch-test-data.sh)");
        return QString();
    }
    for (const auto *split : {&sources.training, &sources.testing})
        for (const facedata::Photo &photo : *split)
            if (QString::fromStdString(photo.path).endsWith(QLatin1String(name)))
                return QString::fromStdString(photo.path);
    ADD_FAILURE() << name << " is not among the annotated photographs";
    return QString();
}

// That photograph as a picture; a null picture when it is missing.
QImage annotatedPhoto(const char *name)
{
    const QString path = annotatedPhotoPath(name);
    return path.isEmpty() ? QImage() : QImage(path).convertToFormat(QImage::Format_RGB888);
}

// A face as the engine found and fitted it: box, and the fitted eye centres (or the detected
// eyes of a face left unfitted).
struct FoundFace {
    int32_t box[4];
    VXL_POINT eyes[2];
    bool fitted;
};

std::vector<FoundFace> detectAndFit(BeautyEngine *engine, EngineImage *image)
{
    VXL_FACE *faces = nullptr;
    int32_t count = 0;
    std::vector<FoundFace> found;
    if (engineDetectFaces(engine, image, &faces, &count) != kResultOk || count == 0)
        return found;
    engineFitFaces(engine, image, faces, count);
    for (int32_t i = 0; i < count; ++i) {
        VXL_FACE &f = faces[i];
        FoundFace face{{f.x, f.y, f.width, f.height}, {{f.eye1X, f.eye1Y}, {f.eye2X, f.eye2Y}}, false};
        if (pointCountFitsBuffer(f) && fittedFlag(f)) {
            face.fitted = true;
            face.eyes[0] = fittedEyeCentre(f, kFirstEyePoints);
            face.eyes[1] = fittedEyeCentre(f, kSecondEyePoints);
        }
        found.push_back(face);
    }
    engineFreeFaces(engine, faces, count);
    return found;
}

const char kTwoFaces[] = R"({"faces": [
    {"id": 3, "box": [20, 30, 120, 140], "roll": -5, "eyes": [[50, 70], [110, 72]],
     "lower": [80, 140], "landmarks": [[1, 2], [3, 4], [5, 6]]},
    {"box": [200, 40, 100, 100]}]})";

}  // namespace

// Odd sizes too: a subsampled format completes the last chroma block and the picture comes
// back at its own size, its last column and row kept.
TEST(BeautifyTool, PicturesRoundTripThroughEveryRunFormat)
{
    for (const QSize size : {QSize(96, 64), QSize(97, 65), QSize(1, 1)}) {
        for (const RunFormatName &entry : kRunFormatNames) {
            SCOPED_TRACE(testing::Message() << entry.name << " " << size.width() << "x" << size.height());
            const QImage picture = colourBlocks(size.width(), size.height());
            EXPECT_EQ(parseRunFormat(QLatin1String(entry.name)), entry.format);
            EXPECT_EQ(parseRunFormat(QStringLiteral("0x%1").arg(entry.format, 0, 16)), entry.format);
            RunImage image;
            QString error;
            ASSERT_TRUE(image.assign(picture, entry.format, &error)) << error.toStdString();
            EXPECT_EQ(image.record().format, entry.format);
            const QImage back = image.toQImage();
            ASSERT_EQ(back.size(), picture.size());
            int worst = 0;
            for (int y = 0; y < size.height(); ++y)
                for (int x = 0; x < size.width(); ++x) {
                    const QRgb a = picture.pixel(x, y);
                    const QRgb b = back.pixel(x, y);
                    worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                      std::abs(qBlue(a) - qBlue(b))});
                }
            EXPECT_LE(worst, 3);
        }
    }
    EXPECT_EQ(parseRunFormat(QStringLiteral("grey")), 0u);
    EXPECT_EQ(parseRunFormat(QStringLiteral("0x40000001")), 0u);
    RunImage image;
    QString error;
    EXPECT_FALSE(image.assign(QImage(), kFormatYuv420Planar, &error));
    EXPECT_FALSE(image.assign(colourBlocks(8, 8), kFormatGrey8, &error));
}

// The detector's copy is made by area; a packed 4:2:2 picture was shrunk a 4-byte pixel pair
// at a time, which halved its luma across, and planar 4:4:4 reached the detector in a layout
// it does not take. Every run format of a photograph now finds and fits the same faces: a
// group photograph's small faces (too small to fit) and a photograph's three fitted faces.
TEST(BeautifyTool, EveryRunFormatOfAPhotographFindsAndFitsTheSameFaces)
{
    struct Case {
        const char *photo;
        size_t leastFaces;
        long leastFitted;
    };
    BeautyEngine *engine = nullptr;
    ASSERT_EQ(engineCreate(&engine), kResultOk);
    for (const Case &c : {Case{"2007_007763.jpg", 4, 0}, Case{"2008_001322.jpg", 3, 3}}) {
        // Whole 2 x 2 blocks: the 4:2:0 formats would otherwise add a row the others do not have.
        const QImage photo = wholeBlocks(annotatedPhoto(c.photo), kFormatYuv420Planar);
        ASSERT_FALSE(photo.isNull());
        std::vector<FoundFace> first;
        for (const RunFormatName &entry : kRunFormatNames) {
            SCOPED_TRACE(testing::Message() << c.photo << " " << entry.name);
            RunImage image;
            QString error;
            ASSERT_TRUE(image.assign(photo, entry.format, &error)) << error.toStdString();
            const std::vector<FoundFace> found = detectAndFit(engine, image.image());
            if (&entry == kRunFormatNames) {
                first = found;
                EXPECT_GE(first.size(), c.leastFaces);
                EXPECT_GE(std::count_if(first.begin(), first.end(), [](const FoundFace &f) { return f.fitted; }),
                          c.leastFitted);
                continue;
            }
            ASSERT_EQ(found.size(), first.size());
            for (size_t i = 0; i < found.size(); ++i) {
                SCOPED_TRACE(i);
                for (int k = 0; k < 4; ++k)
                    EXPECT_EQ(found[i].box[k], first[i].box[k]);
                EXPECT_EQ(found[i].fitted, first[i].fitted);
                for (int e = 0; e < 2; ++e) {
                    EXPECT_NEAR(found[i].eyes[e].x, first[i].eyes[e].x, 1);
                    EXPECT_NEAR(found[i].eyes[e].y, first[i].eyes[e].y, 1);
                }
            }
        }
    }
    engineDestroy(engine);
}

namespace {

// Runs the beautify executable; its exit code, standard output and error.
int runBeautify(const QStringList &arguments, QString *out, QString *err)
{
    QProcess process;
    process.start(QStringLiteral(BEAUTIFY_EXECUTABLE), arguments);
    EXPECT_TRUE(process.waitForFinished(patienceMs(90000)));
    *out = QString::fromUtf8(process.readAllStandardOutput());
    *err = QString::fromUtf8(process.readAllStandardError());
    return process.exitCode();
}

// The application object a QProcess needs, for the length of a test.
struct TestApplication {
    int argc = 1;
    char name[16] = "beautify_test";
    char *argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
};

}  // namespace

// The stages treat the faces of every run format alike: each answers the same in all seven. The
// eye part and its refinement evened their eye boxes by the format's chroma grid, so that on
// 2008_002506 eye enlargement answered 97 in 4:4:4 and 0 elsewhere, and the eye overlay 0 in
// 4:2:0 only.
TEST(BeautifyTool, EveryRunFormatOfAPhotographGetsTheSameStageAnswers)
{
    TestApplication application;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char *photo : {"2008_002506.jpg", "2008_001322.jpg", "2008_001009.jpg"}) {
        const QString path = annotatedPhotoPath(photo);
        ASSERT_FALSE(path.isEmpty());
        QStringList first;
        for (const RunFormatName &entry : kRunFormatNames) {
            SCOPED_TRACE(testing::Message() << photo << " " << entry.name);
            QString out, err;
            ASSERT_EQ(runBeautify({QStringLiteral("--format"), QLatin1String(entry.name), path,
                                   dir.filePath(QStringLiteral("out.png"))},
                                  &out, &err),
                      0)
                << err.toStdString();
            QStringList answers = out.split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("^0x")));
            ASSERT_EQ(answers.size(), kFeatureCount) << out.toStdString();
            if (&entry == kRunFormatNames)
                first = answers;
            for (int k = 0; k < kFeatureCount; ++k)
                EXPECT_EQ(answers[k].toStdString(), first[k].toStdString());
        }
    }
}

TEST(BeautifyTool, SidecarFaces)
{
    FaceSidecar sidecar;
    QString error;
    ASSERT_TRUE(sidecar.parse(kTwoFaces, &error)) << error.toStdString();
    ASSERT_EQ(sidecar.count(), 2);
    const VXL_FACE &first = sidecar.faces()[0];
    EXPECT_EQ(first.id, 3);
    EXPECT_EQ(first.width, 120);
    EXPECT_EQ(first.roll, -5);
    EXPECT_EQ(first.eye2X, 110);
    EXPECT_EQ(first.lowerY, 140);
    ASSERT_NE(first.points, nullptr);
    EXPECT_EQ(first.pointCount, kFacePointSlots);
    EXPECT_EQ(first.points[2].y, 6);
    const VXL_FACE &second = sidecar.faces()[1];
    EXPECT_EQ(second.id, 0);
    EXPECT_EQ(second.points, nullptr);
    EXPECT_EQ(second.eye1X, 225);  // a quarter in, a third down
    EXPECT_EQ(second.eye1Y, 73);

    struct Bad {
        const char *json;
        const char *message;
    };
    const Bad bad[] = {
        {"{\"faces\": [", "not JSON"},
        {"[1, 2]", "\"faces\" array"},
        {"{\"faces\": [{\"box\": [1, 2, 3]}]}", "face 0: \"box\""},
        {"{\"faces\": [{\"box\": [1, 2, -3, 4]}]}", "positive width"},
        {"{\"faces\": [{\"box\": [1, 2, 3, 4.5]}]}", "whole numbers"},
        {"{\"faces\": [{\"box\": [1, 2, 3, 4]}, {\"box\": [1, 2, 3, 4], \"roll\": 181}]}", "face 1: \"roll\""},
        {"{\"faces\": [{\"box\": [1, 2, 3, 4], \"eyes\": [[1, 2]]}]}", "\"eyes\""},
        {"{\"faces\": [{\"box\": [1, 2, 3, 4], \"landmarks\": [[1, 2], [3]]}]}", "every landmark"},
        {"{\"faces\": [7]}", "not an object"},
    };
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.json);
        EXPECT_FALSE(sidecar.parse(b.json, &error));
        EXPECT_TRUE(error.contains(QLatin1String(b.message))) << error.toStdString();
        EXPECT_EQ(sidecar.count(), 0);
    }
    QByteArray points;
    for (int i = 0; i < 251; ++i)
        points += QByteArray(i ? "," : "") + "[0, 0]";
    EXPECT_FALSE(sidecar.parse("{\"faces\": [{\"box\": [1, 2, 3, 4], \"landmarks\": [" + points + "]}]}", &error));
    EXPECT_TRUE(error.contains(QLatin1String("at most 250"))) << error.toStdString();
    QByteArray tooMany = "{\"faces\": [";
    for (int i = 0; i < 101; ++i)
        tooMany += QByteArray(i ? "," : "") + "{\"box\": [1, 2, 3, 4]}";
    EXPECT_FALSE(sidecar.parse(tooMany + "]}", &error));
    EXPECT_TRUE(error.contains(QLatin1String("at most 100")));
}

TEST(BeautifyTool, SettingsFromMaskStrengthAndOverrides)
{
    BeautifyRequest request;
    request.mask = kFeatureSkinTone | kFeatureCheekColour;
    request.strength = 70;
    request.cells = QStringList{QStringLiteral("cheekColour=#102030"), QStringLiteral("skinToneMode=4")};
    BeautySettings settings;
    QString error;
    ASSERT_TRUE(buildSettings(request, &settings, &error));
    EXPECT_EQ(settings.skinToneStrength, 70);
    EXPECT_EQ(settings.cheekStrength, 70);
    EXPECT_EQ(settings.smoothingStrength, 0);
    EXPECT_EQ(settings.cheekColour, 0x302010);
    EXPECT_EQ(settings.skinToneMode, 4);
    // Colours not given are the engine's suggested ones, never black: warm skin for skin tone
    // and contour strokes, rose for contour fills and the eye layers.
    const int32_t warmSkin = 254 | 140 << 8 | 107 << 16, rose = 254 | 107 << 8 | 140 << 16;
    EXPECT_EQ(settings.skinToneColour, warmSkin);
    EXPECT_EQ(settings.contourStrokeColour, warmSkin);
    EXPECT_EQ(settings.contourFillColour, rose);
    for (int layer = 0; layer < 3; ++layer) {
        EXPECT_EQ(settings.eyeLayersColours[3 * layer], 254);
        EXPECT_EQ(settings.eyeLayersColours[3 * layer + 1], 107);
        EXPECT_EQ(settings.eyeLayersColours[3 * layer + 2], 140);
    }
    // The contour contrast's level gives a portrait's mouth a blur window: the third level,
    // unless one is asked for.
    EXPECT_EQ(settings.contourContrastLevel, 3);
    request.cells = QStringList{QStringLiteral("contourContrastLevel=1")};
    ASSERT_TRUE(buildSettings(request, &settings, &error));
    EXPECT_EQ(settings.contourContrastLevel, 1);
    request.cells.clear();
    ASSERT_TRUE(buildSettings(request, &settings, &error));
    EXPECT_EQ(settings.cheekColour, warmSkin);
    // Every feature at once passes the engine's parameter check.
    request.mask = kAllFeatures;
    request.cells.clear();
    ASSERT_TRUE(buildSettings(request, &settings, &error));
    BeautyParams block;
    settingsToParams(settings, &block);
    BeautyEngine *engine = nullptr;
    ASSERT_EQ(engineCreate(&engine), kResultOk);
    EXPECT_EQ(engine->inner->ops->setParams(engine->inner, &block), kResultOk);
    EXPECT_EQ(engine->inner->settings.mask, kAllFeatures);
    engineDestroy(engine);

    request.cells = QStringList{QStringLiteral("nonsense=3")};
    EXPECT_FALSE(buildSettings(request, &settings, &error));
    request.cells = QStringList{QStringLiteral("skinToneMode=high")};
    EXPECT_FALSE(buildSettings(request, &settings, &error));
}

TEST(BeautifyTool, CallWithoutStagesReportsSeventeen96sAndChangesNothing)
{
    RunImage image;
    QString error;
    ASSERT_TRUE(image.assign(colourBlocks(320, 240), kFormatYuv420SemiPlanarCrFirst, &error));
    const EngineImage &record = image.record();
    const std::vector<uint8_t> luma(record.planes[0].pixels, record.planes[0].pixels + 320 * 240);
    const std::vector<uint8_t> chroma(record.planes[1].pixels, record.planes[1].pixels + 320 * 120);
    FaceSidecar sidecar;
    ASSERT_TRUE(sidecar.parse(kTwoFaces, &error));
    BeautifyRequest request;
    BeautySettings settings;
    ASSERT_TRUE(buildSettings(request, &settings, &error));
    BeautyEngine *engine = nullptr;
    const FeatureStageTable noStages{};
    ASSERT_EQ(engineCreateWithStages(nullptr, &noStages, &engine), kResultOk);
    BeautifyOutcome outcome =
        beautifyWithStatuses(engine, image.image(), sidecar.faces(), sidecar.count(), settings, 3);
    EXPECT_EQ(outcome.result, kResultOk);
    EXPECT_TRUE(outcome.ran);
    for (int32_t status : outcome.statuses)
        EXPECT_EQ(status, kResultStageNotRun);
    EXPECT_TRUE(std::equal(luma.begin(), luma.end(), record.planes[0].pixels));
    EXPECT_TRUE(std::equal(chroma.begin(), chroma.end(), record.planes[1].pixels));
    const QString report = formatOutcome(outcome);
    EXPECT_TRUE(report.startsWith(QLatin1String("result 0\n0x00001 applyBoxSmoothing")));
    EXPECT_EQ(report.count(QLatin1String(" 96\n")), kFeatureCount);

    // A face outside the picture is refused.
    ASSERT_TRUE(sidecar.parse(R"({"faces": [{"box": [250, 200, 100, 100]}]})", &error));
    outcome = beautifyWithStatuses(engine, image.image(), sidecar.faces(), sidecar.count(), settings, 3);
    EXPECT_EQ(outcome.result, kResultBadArgument);
    engineDestroy(engine);
}

TEST(BeautifyTool, CommandWritesTheResultAndPrintsTheStatuses)
{
    int argc = 1;
    char name[] = "beautify_test";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString input = dir.filePath(QStringLiteral("face.png"));
    ASSERT_TRUE(colourBlocks(300, 200).save(input));
    QFile sidecar(input + QStringLiteral(".faces.json"));
    ASSERT_TRUE(sidecar.open(QIODevice::WriteOnly));
    sidecar.write(kTwoFaces);
    sidecar.close();

    auto run = [&](const QStringList &arguments, QString *out, QString *err) {
        QProcess process;
        process.start(QStringLiteral(BEAUTIFY_EXECUTABLE), arguments);
        EXPECT_TRUE(process.waitForFinished(patienceMs(90000)));
        *out = QString::fromUtf8(process.readAllStandardOutput());
        *err = QString::fromUtf8(process.readAllStandardError());
        return process.exitCode();
    };
    QString out;
    QString err;
    const QString output = dir.filePath(QStringLiteral("out.jpg"));
    EXPECT_EQ(run({QStringLiteral("--format"), QStringLiteral("uyvy"), QStringLiteral("--mask"),
                   QStringLiteral("0x8"), input, output},
                  &out, &err),
              0)
        << err.toStdString();
    EXPECT_TRUE(out.contains(QLatin1String("image 300x200 uyvy, 2 faces\nresult 0\n"))) << out.toStdString();
    // The skin tone stage runs (the largest face's colour toning the blocks); the others do not.
    EXPECT_TRUE(out.contains(QLatin1String("0x00008 applySkinTone            0\n"))) << out.toStdString();
    EXPECT_EQ(out.count(QLatin1String(" 96\n")), kFeatureCount - 1);
    EXPECT_TRUE(out.contains(QLatin1String("changed ")));
    EXPECT_FALSE(out.contains(QLatin1String("changed 0 of ")));
    EXPECT_EQ(QImage(output).size(), QSize(300, 200));

    // Without faces given the engine looks for them; a picture without faces is an empty face
    // list, not a failure.
    const QString plain = dir.filePath(QStringLiteral("plain.png"));
    ASSERT_TRUE(colourBlocks(300, 200).save(plain));
    EXPECT_EQ(run({QStringLiteral("--mask"), QStringLiteral("0x8"), plain, output}, &out, &err), 0)
        << err.toStdString();
    EXPECT_TRUE(out.contains(QLatin1String("no face found\nimage 300x200 nv12, 0 faces\n")))
        << out.toStdString();
    // Planar 4:4:4 too.
    EXPECT_EQ(run({QStringLiteral("--format"), QStringLiteral("i444"), QStringLiteral("--mask"),
                   QStringLiteral("0x8"), plain, output},
                  &out, &err),
              0)
        << err.toStdString();
    EXPECT_TRUE(out.contains(QLatin1String("no face found\nimage 300x200 i444, 0 faces\n")))
        << out.toStdString();

    const QString broken = dir.filePath(QStringLiteral("broken.json"));
    QFile brokenFile(broken);
    ASSERT_TRUE(brokenFile.open(QIODevice::WriteOnly));
    brokenFile.write("{\"faces\": [{\"box\": [1, 2]}]}");
    brokenFile.close();
    EXPECT_EQ(run({QStringLiteral("--faces"), broken, input, output}, &out, &err), 2);
    EXPECT_TRUE(err.contains(QLatin1String("face 0: \"box\""))) << err.toStdString();
    EXPECT_EQ(run({QStringLiteral("--format"), QStringLiteral("grey"), input, output}, &out, &err), 2);
    EXPECT_EQ(run({dir.filePath(QStringLiteral("missing.png")), output}, &out, &err), 2);
    EXPECT_TRUE(err.contains(QLatin1String("cannot read")));
}

namespace {

// A picture as the wic layer holds it, from a Qt one (R, G, B).
wic::Bitmap bitmapOf(const QImage &picture)
{
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    wic::Bitmap bitmap;
    wic::allocateBitmap(&bitmap, wic::PixelFormat::Rgb24, uint32_t(rgb.width()), uint32_t(rgb.height()));
    for (int y = 0; y < rgb.height(); ++y)
        std::memcpy(&bitmap.pixels[size_t(y) * bitmap.stride], rgb.constScanLine(y), size_t(rgb.width()) * 3);
    return bitmap;
}

int orientationOf(const std::string &path)
{
    ImageMetadata metadata;
    io_test::readMetadata(path, &metadata);
    const MetaValue value = metadata.query("System.Photo.Orientation");
    return value.is(MetaType::Empty) ? 1 : int(value.number);
}

}  // namespace

// A portrait taken with the camera turned is read upright: the faces of a sidecar made on the
// upright picture (as facedetect makes them) lie on it, and the result is written upright with
// the source's metadata and its orientation tag set to upright.
TEST(BeautifyTool, TurnedPicturesAreReadAndWrittenUpright)
{
    TestApplication application;
    io_test::ScratchFolder folder;
    const QImage upright = colourBlocks(300, 200);
    const std::string input = folder.file("turned.jpg");
    for (int orientation : {6, 8, 3}) {
        SCOPED_TRACE(orientation);
        // What the camera stored: the upright picture turned back the other way.
        const int degrees = orientation == 6 ? -90 : orientation == 8 ? 90 : 180;
        const QImage stored = upright.transformed(QTransform().rotate(degrees));
        io_test::writePicture(input, wic::Container::Jpeg, bitmapOf(stored), [orientation](ImageMetadata &m) {
            m.set("System.Photo.Orientation", MetaValue::ofUInt16(uint16_t(orientation)));
            m.set("/app1/ifd/{ushort=271}", MetaValue::ofString("Maker of cameras"));
        });
        QFile sidecar(QString::fromStdString(input) + QStringLiteral(".faces.json"));
        ASSERT_TRUE(sidecar.open(QIODevice::WriteOnly));
        sidecar.write(kTwoFaces);
        sidecar.close();
        QString out, err;
        const std::string output = folder.file("out.jpg");
        ASSERT_EQ(runBeautify({QStringLiteral("--mask"), QStringLiteral("0x8"), QString::fromStdString(input),
                               QString::fromStdString(output)},
                              &out, &err),
                  0)
            << err.toStdString() << out.toStdString();
        EXPECT_TRUE(out.contains(QLatin1String("image 300x200 nv12, 2 faces\nresult 0\n"))) << out.toStdString();
        DecodedImage result;
        std::string error;
        ASSERT_EQ(decodeImageFile(output, DecodeRequest(), &result, &error), 0) << error;
        EXPECT_EQ(result.fullSize.width, 300);
        EXPECT_EQ(result.fullSize.height, 200);
        EXPECT_EQ(orientationOf(output), 1);
        ImageMetadata metadata;
        io_test::readMetadata(output, &metadata);
        EXPECT_EQ(metadata.query("/app1/ifd/{ushort=271}").text, "Maker of cameras");
        // Upright: the top-left block keeps its colour (the JPEG's loss aside).
        const QRgb corner = upright.pixel(2, 2);
        const uint8_t *first = result.fullSize.pixels + 2 * result.fullSize.rowBytes + 2 * 4;
        EXPECT_NEAR(first[0], qRed(corner), 12);
        EXPECT_NEAR(first[1], qGreen(corner), 12);
        EXPECT_NEAR(first[2], qBlue(corner), 12);
    }
}

// A pixel the run leaves alone keeps its value, in 16 bits too: a 16-bit PNG comes back as a
// 16-bit PNG whose untouched samples are the source's, not 8-bit values widened.
TEST(BeautifyTool, SixteenBitPicturesKeepTheirSamples)
{
    TestApplication application;
    io_test::ScratchFolder folder;
    const std::string input = folder.file("deep.png"), output = folder.file("deep-out.png");
    const wic::Bitmap deep = io_test::noise(wic::PixelFormat::Rgb48, 96, 80, 3);
    io_test::writePicture(input, wic::Container::Png, deep);
    QString out, err;
    // Stage 0x100 has no fitted face to paint: nothing changes.
    ASSERT_EQ(runBeautify({QStringLiteral("--mask"), QStringLiteral("0x100"), QString::fromStdString(input),
                           QString::fromStdString(output)},
                          &out, &err),
              0)
        << err.toStdString();
    DecodedImage source, result;
    DecodeRequest request;
    request.sixteenBitOfDeepFiles = true;
    std::string error;
    ASSERT_EQ(decodeImageFile(input, request, &source, &error), 0) << error;
    ASSERT_EQ(decodeImageFile(output, request, &result, &error), 0) << error;
    EXPECT_EQ(result.bitsPerChannel, 16);
    ASSERT_NE(result.sixteenBit.pixels, nullptr);
    ASSERT_EQ(result.sixteenBit.width, 96);
    ASSERT_EQ(result.sixteenBit.height, 80);
    int different = 0;
    for (int y = 0; y < 80; ++y)
        different += std::memcmp(source.sixteenBit.pixels + size_t(y) * source.sixteenBit.rowBytes,
                                 result.sixteenBit.pixels + size_t(y) * result.sixteenBit.rowBytes,
                                 size_t(96) * 2 * source.sixteenBit.channels) != 0;
    EXPECT_EQ(different, 0);
}

// A picture too small to hold a face is written as it came, with a plain word, and the command
// succeeds.
TEST(BeautifyTool, PicturesTooSmallForFacesAreWrittenUnchanged)
{
    TestApplication application;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const QSize size : {QSize(50, 50), QSize(1, 4000), QSize(63, 200)}) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        const QString input = dir.filePath(QStringLiteral("small.png")), output = dir.filePath(QStringLiteral("small-out.png"));
        const QImage picture = colourBlocks(size.width(), size.height());
        ASSERT_TRUE(picture.save(input));
        QString out, err;
        EXPECT_EQ(runBeautify({input, output}, &out, &err), 0) << err.toStdString();
        EXPECT_TRUE(out.contains(QLatin1String("too small for faces"))) << out.toStdString();
        EXPECT_TRUE(err.isEmpty()) << err.toStdString();
        EXPECT_EQ(QImage(output).convertToFormat(QImage::Format_RGB888), picture.convertToFormat(QImage::Format_RGB888));
    }
}
