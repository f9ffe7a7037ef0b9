// The beautify command line.
#include "tools/beautify/beautify_command.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QImage>

#include <cstring>
#include <vector>

#include "facesdk/base/result_codes.h"
#include "facesdk/beauty/beauty_engine.h"
#include "facesdk/engine/engine.h"
#include "facesdk/engine/face_detection.h"
#include "facesdk/engine/face_records.h"
#include "tools/beautify/beautify_call.h"
#include "tools/beautify/face_sidecar.h"
#include "tools/beautify/picture_file.h"
#include "tools/beautify/run_image.h"

namespace {

// The bytes of every plane of an image of a run format.
std::vector<uint8_t> planeBytes(const EngineImage &image)
{
    std::vector<uint8_t> bytes;
    for (int p = 0; p < formatPlaneCount(image.format); ++p) {
        const int rows = p > 0 && formatFamily(image.format) == kFamilyYuv420 ? image.height / 2
                                                                              : image.height;
        const uint8_t *start = image.planes[p].pixels;
        bytes.insert(bytes.end(), start, start + size_t(rows) * image.planes[p].stride);
    }
    return bytes;
}

// The detector's eye boxes are coarse, and the shape records the stages work on are built
// around the eyes of the face record (the lower face, where teeth are looked for, lies an eye
// distance below them). Each fitted face takes the eye centres of its fitted points, the eyes
// facedetect --landmarks reports; a second fit keeps the fitted points (a fitted face is not
// fitted again) and builds the records around those eyes. Answers how many faces moved.
int moveEyesToFittedCentres(VXL_FACE *faces, int32_t count)
{
    int moved = 0;
    for (int32_t i = 0; i < count; ++i) {
        VXL_FACE &f = faces[i];
        if (!f.points || !pointCountFitsBuffer(f) || f.pointCount < 24 || !fittedFlag(f))
            continue;
        const VXL_POINT first = fittedEyeCentre(f, kFirstEyePoints), second = fittedEyeCentre(f, kSecondEyePoints);
        f.eye1X = first.x;
        f.eye1Y = first.y;
        f.eye2X = second.x;
        f.eye2Y = second.y;
        ++moved;
    }
    return moved;
}

// The command's options on their parser.
struct CommandOptions {
    QCommandLineParser parser;
    const QCommandLineOption format{{QStringLiteral("f"), QStringLiteral("format")},
        QStringLiteral("run format: i444, yuyv, uyvy, i422, nv12, nv21, i420 or a code"),
        QStringLiteral("format"), QStringLiteral("nv12")};
    const QCommandLineOption faces{{QStringLiteral("faces")},
        QStringLiteral("JSON sidecar with the faces (default: <input>.faces.json when present)"),
        QStringLiteral("file")};
    const QCommandLineOption mask{{QStringLiteral("m"), QStringLiteral("mask")},
        QStringLiteral("feature mask, e.g. 0x1ffff"), QStringLiteral("mask"), QStringLiteral("0x1ffff")};
    const QCommandLineOption strength{{QStringLiteral("s"), QStringLiteral("strength")},
        QStringLiteral("strength of every feature in the mask, 1..255"), QStringLiteral("n"),
        QStringLiteral("50")};
    const QCommandLineOption set{{QStringLiteral("set")},
        QStringLiteral("one setting, e.g. skinToneMode=2 or cheekColour=#e08080 (repeatable)"),
        QStringLiteral("name=value")};
    const QCommandLineOption flags{{QStringLiteral("flags")},
        QStringLiteral("parameter flags: 1 run without faces, 2 keep small faces"),
        QStringLiteral("flags"), QStringLiteral("3")};

    CommandOptions()
    {
        parser.setApplicationDescription(QStringLiteral(
            "Runs one beautify call on a picture and prints the run result and the status of every "
            "feature (96: not run). Without faces given, the engine detects the faces and fits them first, "
            "then fits them again with the fitted eye centres as their eyes.\n"
            "Faces: {\"faces\": [{\"id\": 1, \"box\": [x, y, w, h], \"roll\": 0, "
            "\"eyes\": [[x, y], [x, y]], \"lower\": [x, y], \"landmarks\": [[x, y], ...]}]}"));
        parser.addHelpOption();
        parser.addPositionalArgument(QStringLiteral("input"), QStringLiteral("JPEG, PNG, TIFF, BMP or GIF picture (turned upright as its orientation tag says)"));
        parser.addPositionalArgument(QStringLiteral("output"), QStringLiteral("result picture, JPEG, PNG, TIFF or BMP by its suffix, with the input's metadata"));
        parser.addOptions({format, faces, mask, strength, set, flags});
    }
};

// What the command line asks for, checked.
struct CommandRequest {
    QString input;                // picture to read
    QString output;               // picture to write
    QString facesPath;            // the sidecar given, or the input's own one
    bool facesGiven = false;      // --faces was given: its sidecar must load
    PixelFormat runFormat = 0;    // format the run works in
    BeautifyRequest request;      // mask, strength, overrides and flags
    BeautySettings settings;      // the settings the request makes
};

// The command's answer when it is to go on after a step; every other answer is the exit code.
constexpr int kGoOn = -1;

// Reads and checks the command line; answers kGoOn with the request filled, or the exit code
// after printing the help or what is wrong.
int readCommandLine(const QStringList &arguments, QTextStream &out, QTextStream &err, CommandRequest *asked)
{
    CommandOptions options;
    QCommandLineParser &parser = options.parser;
    if (!parser.parse(QStringList{QStringLiteral("beautify")} + arguments)) {
        err << parser.errorText() << "\n";
        return 2;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        out << parser.helpText();
        return 0;
    }
    const QStringList files = parser.positionalArguments();
    if (files.size() != 2) {
        err << "usage: beautify [options] input output\n";
        return 2;
    }
    asked->input = files[0];
    asked->output = files[1];
    asked->facesGiven = parser.isSet(options.faces);
    asked->facesPath = asked->facesGiven ? parser.value(options.faces) : files[0] + QStringLiteral(".faces.json");

    asked->runFormat = parseRunFormat(parser.value(options.format));
    BeautifyRequest &request = asked->request;
    bool maskOk = false;
    bool strengthOk = false;
    bool flagsOk = false;
    request.mask = parser.value(options.mask).toUInt(&maskOk, 0);
    request.strength = parser.value(options.strength).toInt(&strengthOk, 0);
    request.flags = parser.value(options.flags).toUInt(&flagsOk, 0);
    request.cells = parser.values(options.set);
    if (!asked->runFormat) {
        err << "unknown format " << parser.value(options.format) << "\n";
        return 2;
    }
    if (!maskOk || (request.mask & ~kAllFeatures) || !strengthOk || request.strength < 1 ||
        request.strength > 255 || !flagsOk || request.flags > 3) {
        err << "the mask takes bits 0x1 to 0x10000, the strength 1 to 255 and the flags 0 to 3\n";
        return 2;
    }
    QString error;
    if (!buildSettings(request, &asked->settings, &error)) {
        err << error << "\n";
        return 2;
    }
    return kGoOn;
}

// Faces the engine found, freed with the engine's own call.
struct FoundFaces {
    VXL_FACE *faces = nullptr;
    int32_t count = 0;
};

// Without faces given, the engine finds them and fits their landmarks, as a host would before
// beautifying, and builds their shape records again around the fitted eyes. They are found on
// the picture's whole 2 x 2 blocks in the run format, so that every run format looks at the
// same pixels (a subsampled format's completed last column or row is not the picture's), as
// facedetect finds them. Answers kGoOn, or 1 when detection fails.
int findAndFitFaces(BeautyEngine *engine, RunImage &image, const QImage &picture, PixelFormat runFormat,
                    QTextStream &out, QTextStream &err, FoundFaces *found)
{
    RunImage detectionCopy;
    EngineImage *detectionImage = image.image();
    const QImage whole = wholeBlocks(picture, kFormatYuv420Planar);
    if (whole.size() != picture.size()) {
        QString error;
        if (!detectionCopy.assign(whole, runFormat, &error)) {
            err << error << "\n";
            return 1;
        }
        detectionImage = detectionCopy.image();
    }
    const int detected = engineDetectFaces(engine, detectionImage, &found->faces, &found->count);
    if (detected == kEngineNoFace) {  // an empty face list: the run goes on without faces
        out << "no face found\n";
    } else if (detected != kResultOk) {
        err << "face detection failed (" << detected << ")\n";
        return 1;
    } else if (found->count > 0) {
        const int fitted = engineFitFaces(engine, detectionImage, found->faces, found->count);
        out << found->count << " faces found, fitting answered " << fitted << "\n";
        if (resultIsSuccess(fitted) && moveEyesToFittedCentres(found->faces, found->count) > 0) {
            const int again = engineFitFaces(engine, detectionImage, found->faces, found->count);
            out << "eyes moved to the fitted eye centres, fitting again answered " << again << "\n";
        }
    }
    return kGoOn;
}

// The run on the faces the sidecar gives or the engine finds, with its report: the statuses
// and how many bytes of the image changed. Answers kGoOn with the outcome, or 1 when the engine
// cannot be made or the faces cannot be found. `untouched` is the picture as the run format
// holds it before the run: what the run's change is measured against.
int beautifyPicture(const CommandRequest &asked, RunImage &image, const QImage &picture, FaceSidecar &sidecar,
                    QTextStream &out, QTextStream &err, BeautifyOutcome *outcome, QImage *untouched)
{
    BeautyEngine *engine = nullptr;
    if (engineCreate(&engine) != kResultOk) {
        err << "cannot create the engine\n";
        return 1;
    }
    FoundFaces found;
    if (sidecar.count() == 0 && findAndFitFaces(engine, image, picture, asked.runFormat, out, err, &found) != kGoOn) {
        engineDestroy(engine);
        return 1;
    }
    VXL_FACE *runFaces = found.count > 0 ? found.faces : sidecar.faces();
    const int32_t count = found.count > 0 ? found.count : sidecar.count();
    const std::vector<uint8_t> before = planeBytes(image.record());
    *untouched = image.toQImage();
    *outcome = beautifyWithStatuses(engine, image.image(), runFaces, count, asked.settings, asked.request.flags);
    if (found.faces)
        engineFreeFaces(engine, found.faces, found.count);
    engineDestroy(engine);
    const std::vector<uint8_t> after = planeBytes(image.record());
    size_t changed = 0;
    for (size_t i = 0; i < before.size(); ++i)
        changed += before[i] != after[i];

    out << "image " << image.record().width << "x" << image.record().height << " "
        << runFormatName(asked.runFormat) << ", " << count << " faces\n";
    out << formatOutcome(*outcome);
    out << "changed " << changed << " of " << before.size() << " bytes\n";
    return kGoOn;
}

}  // namespace

int runBeautifyCommand(const QStringList &arguments, QTextStream &out, QTextStream &err)
{
    CommandRequest asked;
    const int commandLine = readCommandLine(arguments, out, err, &asked);
    if (commandLine != kGoOn)
        return commandLine;

    QString error;
    PictureFile file;
    if (!file.read(asked.input, &error)) {
        err << error << "\n";
        return 2;
    }
    const QImage &picture = file.picture();
    FaceSidecar sidecar;
    if ((asked.facesGiven || QFileInfo::exists(asked.facesPath)) && !sidecar.load(asked.facesPath, &error)) {
        err << asked.facesPath << ": " << error << "\n";
        return 2;
    }
    // The engine works on pictures of kMinimumImageSide pixels a side and more; a smaller one
    // holds no face to beautify and goes out as it came.
    if (picture.width() < int(kMinimumImageSide) || picture.height() < int(kMinimumImageSide)) {
        out << "image " << picture.width() << "x" << picture.height() << ": too small for faces (at least "
            << kMinimumImageSide << " x " << kMinimumImageSide << "), written unchanged\n";
        if (!file.write(asked.output, picture, picture, &error)) {
            err << error << "\n";
            return 2;
        }
        return 0;
    }
    RunImage image;
    if (!image.assign(picture, asked.runFormat, &error)) {
        err << error << "\n";
        return 2;
    }

    BeautifyOutcome outcome;
    QImage untouched;
    const int run = beautifyPicture(asked, image, picture, sidecar, out, err, &outcome, &untouched);
    if (run != kGoOn)
        return run;
    QString note;
    if (!file.write(asked.output, untouched, image.toQImage(), &error, &note)) {
        err << error << "\n";
        return 2;
    }
    if (!note.isEmpty())
        out << note << "\n";
    const bool success = outcome.result == kResultOk || outcome.result == kResultNothingToDo ||
                         outcome.result == kResultRunIncomplete;
    return success ? 0 : 1;
}
