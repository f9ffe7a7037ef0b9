// The processfile command: arguments, the preset's stack, the platform's ProcessFile, and a reason
// for every failure.
#include "tools/processfile/process_command.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QXmlStreamReader>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "editing/model/preset_file.h"
#include "editing/model/preset_group.h"
#include "manager/app/environment.h"
#include "sys/dynlib/dynlib.h"
#include "sys/wic/wic.h"
#include "vizoruv/adjust/correction_stack.h"
#include "vizoruv/io/image_decoder.h"
#include "vizoruv/io/image_encoder.h"
#include "vizoruv/io/image_geometry.h"
#include "vizoruv/io/output_settings.h"
#include "vizoruv/io/raw_engine.h"
#include "vizoruv/platform/engine_session.h"
#include "vizoruv/platform/file_processing.h"
#include "vizoruv/platform/ivxl_platform.h"
#include "vizoruv/platform/raw_open.h"

namespace {

constexpr char kUsage[] = "usage: processfile [--preset FILE] [--mode N] IN OUT\n";
constexpr char kSoftware[] = "Solvane processfile";
constexpr int kLastProfileMode = kProfileModeSourceOrAdobe;
constexpr int kKeepSourceDepth = -1;  // TIFF and PNG outputs keep the input's bits per channel
constexpr char kPhotoIdentity[] = "Solvane Photo 2";
constexpr char kOtherIdentity[] = "processfile";

// Correction blocks of one stack, owned here: the preset's, or blocks that change nothing.
class OwnedStack {
public:
    explicit OwnedStack(int layers) : m_params(layers) {}
    ~OwnedStack() { m_params.releaseArrays(); }
    OwnedStack(const OwnedStack&) = delete;
    OwnedStack& operator=(const OwnedStack&) = delete;

    QVXLParams& params() { return m_params; }
    CorrectionStack stack() const
    {
        return CorrectionStack{m_params.count, m_params.blocks, m_params.masks, m_params.transform, nullptr, 0};
    }

private:
    QVXLParams m_params;
};

// Every block off: the picture is written as it is.
void clearCorrections(QVXLParams* params)
{
    for (int i = 0; i < params->count; ++i) {
        params->blocks[i] = VXLParams{};
        params->blocks[i].version = AppEnvironment::currentPresetVersion();
    }
}

// The defaults a preset starts from follow the application identity, and the identity decides the
// root element a preset file has: take the identity the file was written for.
bool adoptIdentityOfPresetFile(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = path + QStringLiteral(": ") + file.errorString();
        return false;
    }
    QXmlStreamReader reader(&file);
    if (!reader.readNextStartElement()) {
        *error = path + QStringLiteral(": not an XML file (") + reader.errorString() + QStringLiteral(")");
        return false;
    }
    const bool photo = reader.name() == QLatin1String("solvaneProfiles");
    AppEnvironment::setAppIdentity(QString::fromLatin1(photo ? kPhotoIdentity : kOtherIdentity));
    return true;
}

// The file's first preset: the loose presets first, then the groups' in file order.
bool readPresetStack(const QString& path, QVXLParams* params, QString* error)
{
    if (!adoptIdentityOfPresetFile(path, error))
        return false;
    PresetFileContents contents = readPresetFile(path, false, false, false);
    SharedPreset first = contents.presets.value(0);
    for (int i = 0; !first && i < contents.groups.size(); ++i)
        first = contents.groups[i]->presets().value(0);
    if (first)
        params->assignFrom(*first->qvxlParams());
    else
        *error = contents.errorString.isEmpty() ? path + QStringLiteral(": holds no preset") : contents.errorString;
    contents.discard();
    return bool(first);
}

// Why the output cannot be written, or empty when nothing stands in its way that can be seen
// before writing: opening a file for it (thrown away unwritten) gives the system's own reason.
QString outputProblem(const QString& output)
{
    if (outputTypeOfPath(QFile::encodeName(output).toStdString()) == "image/photoshop")
        return output + QStringLiteral(": no installed encoder writes PSD files");
    if (!QFileInfo(output).absoluteDir().exists()) {
        // The nearest part of the path that exists says why: missing folders, or a file in their way.
        for (QString part = QFileInfo(output).path(); !part.isEmpty() && part != QStringLiteral(".");
             part = QFileInfo(part).path()) {
            const QFileInfo existing(part);
            if (existing.exists() && !existing.isDir())
                return output + QStringLiteral(": ") + part + QStringLiteral(" is a file, not a folder");
            if (existing.exists() || QFileInfo(part).path() == part)
                break;
        }
        return output + QStringLiteral(": the folder does not exist");
    }
    wic::FileSink probe;
    std::string reason;
    if (probe.open(QFile::encodeName(output).toStdString(), &reason) != wic::kWicOk)
        return QString::fromStdString(reason);
    return QString();
}

// A file of another picture format that no reader here takes, by its first bytes.
QString unsupportedFormatOf(const QString& input)
{
    QFile file(input);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray head = file.read(12);
    if (head.size() == 12 && head.startsWith("RIFF") && head.mid(8, 4) == "WEBP")
        return QStringLiteral("WebP");
    if (head.size() == 12 && head.mid(4, 4) == "ftyp")
        return QStringLiteral("HEIF");
    if (head.startsWith("8BPS"))
        return QStringLiteral("PSD");
    return QString();
}

// Why the output of a decoded input was not written: the encoder's reason (a full disk, a write
// refused), without the path it repeats.
QString writeFailure(const QString& output)
{
    const QString why = QString::fromStdString(lastEncodeFailure());
    if (why.isEmpty())
        return output + QStringLiteral(": could not be written");
    const QString named = QStringLiteral("cannot write ") + output + QStringLiteral(": ");
    return output + QStringLiteral(": could not be written: ") + (why.startsWith(named) ? why.mid(named.size()) : why);
}

// Why the input cannot be read at all: missing, refused to this user, or no file; empty when it
// can be opened.
QString inputProblem(const QString& input)
{
    const std::string in = QFile::encodeName(input).toStdString();
    struct stat status;
    if (::stat(in.c_str(), &status) != 0)
        return input + QStringLiteral(": ") +
               (errno == ENOENT ? QStringLiteral("no such file") : QString::fromLocal8Bit(std::strerror(errno)));
    const std::string notAFile = notAPictureFile(in);
    if (!notAFile.empty())
        return input + QStringLiteral(": ") + QString::fromStdString(notAFile);
    const int descriptor = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return input + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    ::close(descriptor);
    return QString();
}

// Why ProcessFile failed: the input when it cannot be read or decoded, else the output.
QString failureReason(const QString& input, const QString& output, int answer, void* librawModule)
{
    if (answer == kAnalysisBadFormat)
        return input + QStringLiteral(": the correction engine does not take the picture's pixel format");
    if (answer == kAnalysisTooSmall)
        return input + QStringLiteral(": the correction engine finds the picture too small");
    const std::string in = QFile::encodeName(input).toStdString();
    const QString inputFault = inputProblem(input);
    if (!inputFault.isEmpty())
        return inputFault;
    const QString outputFault = outputProblem(output);
    if (isRawCandidate(in)) {
        const QString damaged = input + QStringLiteral(": the RAW file's picture data is damaged or cut short");
        bool unopenable = false;
        if (const std::unique_ptr<VXLRawEngine> raw = openRawFile(in.c_str(), librawModule, &unopenable)) {
            if (!outputFault.isEmpty())
                return outputFault;
            ImageView developed{};
            const bool readable = raw->develop(kRawDevelopFull, 0, &developed, nullptr, nullptr);
            releaseRawView(&developed);
            if (!readable)
                return damaged;
            return writeFailure(output);
        }
        if (unopenable)
            return damaged;
    }
    std::string reason;
    DecodedImage decoded;
    DecodeRequest probe;
    probe.fullSize8 = false;
    if (decodeImageFile(in, probe, &decoded, &reason) != 0) {
        if (!isRawCandidate(in))
            return QString::fromStdString(reason);
        const QString format = unsupportedFormatOf(input);
        if (!format.isEmpty())
            return input + QStringLiteral(": ") + format + QStringLiteral(" pictures are not supported");
        return librawModule ? input + QStringLiteral(": neither a RAW file nor a picture file that can be read")
                            : input + QStringLiteral(": not a picture file, and the RAW reader could not be loaded");
    }
    if (!outputFault.isEmpty())
        return outputFault;
    return writeFailure(output);
}

struct PlatformHandle {
    IVXLPlatform* platform = nullptr;
    ~PlatformHandle()
    {
        if (platform)
            platform->Release();
    }
};

} // namespace

int runProcessFileCommand(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Opens IN, applies the first preset of FILE (or no correction) and writes OUT in the format of its "
        "extension (.jpg, .png, .tif, .bmp; any other is JPEG) with IN's metadata, turned upright."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("IN"), QStringLiteral("picture or RAW file"));
    parser.addPositionalArgument(QStringLiteral("OUT"), QStringLiteral("file to write"));
    const QCommandLineOption preset(QStringLiteral("preset"), QStringLiteral("preset file whose first preset applies"),
                                    QStringLiteral("FILE"));
    const QCommandLineOption mode(QStringLiteral("mode"),
                                  QStringLiteral("colour-profile mode of OUT: 0 sRGB, 1 ProPhoto RGB, 2 Adobe RGB, "
                                                 "3 to 5 IN's own profile, else as 0 to 2 (default 0)"),
                                  QStringLiteral("N"), QStringLiteral("0"));
    parser.addOptions({preset, mode});
    if (!parser.parse(QStringList{QStringLiteral("processfile")} + arguments)) {
        err << parser.errorText() << "\n" << kUsage;
        return 2;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        out << parser.helpText();
        return 0;
    }
    const QStringList files = parser.positionalArguments();
    bool modeIsNumber = false;
    const int profileMode = parser.value(mode).toInt(&modeIsNumber);
    if (files.size() != 2 || !modeIsNumber || profileMode < kProfileModeSrgb || profileMode > kLastProfileMode) {
        err << kUsage;
        return 2;
    }
    const QString input = files[0], output = files[1];
    // The libraries' trace (a preset reader's details of a parse error) is no message for the user:
    // the one line of a failure says it.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));

    OwnedStack stack(Preset::kLayers);
    clearCorrections(&stack.params());
    if (parser.isSet(preset)) {
        QString error;
        if (!readPresetStack(parser.value(preset), &stack.params(), &error)) {
            err << error << "\n";
            return 1;
        }
    }

    PlatformHandle handle;
    handle.platform = VxlPlatformCreate("processfile", PROCESSFILE_MODULES_DIR, PROCESSFILE_MODULES_DIR,
                                        PROCESSFILE_MODULES_DIR, 0, 0, 0);
    if (!handle.platform) {
        err << "the imaging platform could not be created\n";
        return 1;
    }
    // LibRaw stays loaded to the end of the process: its worker threads outlive its calls.
    static void* const libraw = sysDynlibOpen(PROCESSFILE_LIBRAW_MODULE);
    setRawEngineLogSink([](const char*) {});  // the RAW engine's trace is no message for the user

    OutputSettings settings{};
    settings.profileMode = profileMode;
    settings.bitDepth = kKeepSourceDepth;
    const CorrectionStack correction = stack.stack();
    const QByteArray in = QFile::encodeName(input), outPath = QFile::encodeName(output);
    const int answer = handle.platform->ProcessFile(in.constData(), outPath.constData(), &correction, nullptr,
                                                    &settings, nullptr, 1, kSoftware, nullptr, nullptr, nullptr,
                                                    nullptr, nullptr, libraw, nullptr, nullptr, nullptr);
    if (answer != 0) {
        err << failureReason(input, output, answer, libraw) << "\n";
        return 1;
    }
    return 0;
}
