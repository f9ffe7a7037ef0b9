// Reading and writing the beautify command's picture files through the platform's decoder and
// encoder.
#include "tools/beautify/picture_file.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstring>

#include "vizoruv/io/image_decoder.h"
#include "vizoruv/io/image_encoder.h"

namespace {

// Used as the encode request's quality on every write, whatever the output type.
constexpr float kJpegQuality = 0.95f;

// The encoder's type for the output's suffix; empty for one it does not write.
std::string mimeTypeOf(const QString &path)
{
    // The suffix is lower-cased, so "photo.JPG" matches "jpg". It is the text after the last dot,
    // so "a.tar.png" counts as PNG. An empty result makes write() fail before anything is encoded.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg"))
        return "image/jpeg";
    if (suffix == QLatin1String("png"))
        return "image/png";
    if (suffix == QLatin1String("tif") || suffix == QLatin1String("tiff"))
        return "image/tiff";
    if (suffix == QLatin1String("bmp"))
        return "image/bmp";
    return std::string();
}

// Adds the run's change of one pixel to the buffer's pixel at (x, y): (after - before) for
// each of R, G and B, scaled to the buffer's sample size; alpha stays.
void addChange(ImageBuffer *buffer, int x, int y, const uchar *before, const uchar *after)
{
    const int samples = buffer->channels;
    if (buffer->bitsPerChannel == 16) {
        // The run's change is in 8-bit steps, and 257 scales it to 16 bits (255 × 257 = 65535).
        // For example, a change from 100 to 110 adds 2570 to the 16-bit sample. The row offset is
        // counted in bytes and the column in 16-bit samples.
        auto *pixel = reinterpret_cast<uint16_t *>(buffer->pixels + size_t(y) * buffer->rowBytes) + size_t(x) * samples;
        for (int c = 0; c < 3; ++c)
            pixel[c] = uint16_t(std::clamp(int(pixel[c]) + 257 * (int(after[c]) - int(before[c])), 0, 65535));
        return;
    }
    // Only the first three samples move, so a fourth (alpha) sample stays as decoded. The result
    // is clamped: a source value of 250 with a change of +10 becomes 255.
    uint8_t *pixel = buffer->pixels + size_t(y) * buffer->rowBytes + size_t(x) * samples;
    for (int c = 0; c < 3; ++c)
        pixel[c] = uint8_t(std::clamp(int(pixel[c]) + int(after[c]) - int(before[c]), 0, 255));
}

}  // namespace

// decoded_ exists from construction, so orientation() and sixteenBit() can dereference it before
// any read.
PictureFile::PictureFile() : decoded_(new DecodedImage) {}

PictureFile::~PictureFile() = default;

bool PictureFile::read(const QString &path, QString *error)
{
    // Each read starts from a fresh decode and an empty picture, so a failed read leaves picture()
    // null. path_ still takes the new path.
    decoded_.reset(new DecodedImage);
    picture_ = QImage();
    path_ = path;
    DecodeRequest request;
    request.maxPreviewSide = 64;  // no preview is used; a small one costs least
    // sixteenBit() later tests whether the decoder filled the sixteenBit buffer.
    request.sixteenBitOfDeepFiles = true;
    std::string reason;
    if (decodeImageFile(QFile::encodeName(path).toStdString(), request, decoded_.get(), &reason) != 0) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, QString::fromStdString(reason));
        return false;
    }
    const ImageBuffer &full = decoded_->fullSize;
    // The QImage only wraps the decoded bytes, read as four 8-bit samples a pixel. convertToFormat
    // makes picture_ its own RGB copy without the fourth sample.
    picture_ = QImage(full.pixels, full.width, full.height, full.rowBytes, QImage::Format_RGBA8888)
                   .convertToFormat(QImage::Format_RGB888);
    return true;
}

int PictureFile::orientation() const { return decoded_->facts.orientation; }

bool PictureFile::sixteenBit() const { return decoded_->sixteenBit.pixels != nullptr; }

bool PictureFile::write(const QString &path, const QImage &before, const QImage &after, QString *error,
                        QString *note) const
{
    const std::string mimeType = mimeTypeOf(path);
    if (mimeType.empty()) {
        *error = QStringLiteral("cannot write %1: the output must end in .jpg, .jpeg, .png, .tif, .tiff or .bmp").arg(path);
        return false;
    }
    // Both loops below index by picture_'s size, and out is a copy of the source, so a smaller
    // image would be read past its end.
    if (before.size() != picture_.size() || after.size() != picture_.size()) {
        *error = QStringLiteral("cannot write %1: the result is not the picture's size").arg(path);
        return false;
    }
    // JPEG and BMP outputs always start from the 8-bit buffer, even for a deep source.
    const bool deep = sixteenBit() && (mimeType == "image/png" || mimeType == "image/tiff");
    ImageBuffer out;
    // write() works on a copy, so the decoded source stays unchanged and write can be called
    // again.
    if (!copyImageBuffer(&out, deep ? decoded_->sixteenBit : decoded_->fullSize)) {
        *error = QStringLiteral("cannot write %1: out of memory").arg(path);
        return false;
    }
    // Both are brought to 3 bytes a pixel for the comparison. Pixels equal in both are skipped, so
    // they keep the source's exact value.
    const QImage was = before.convertToFormat(QImage::Format_RGB888), is = after.convertToFormat(QImage::Format_RGB888);
    for (int y = 0; y < picture_.height(); ++y) {
        const uchar *b = was.constScanLine(y), *a = is.constScanLine(y);
        for (int x = 0; x < picture_.width(); ++x)
            if (std::memcmp(b + 3 * x, a + 3 * x, 3) != 0)
                addChange(&out, x, y, b + 3 * x, a + 3 * x);
    }

    EncodeRequest request;
    request.width = out.width;
    request.height = out.height;
    request.sourcePath = QFile::encodeName(path_).toStdString();
    request.outputPath = QFile::encodeName(path).toStdString();
    request.mimeType = mimeType;
    request.quality = kJpegQuality;
    request.buffer = &out;
    request.orientationApplied = true;
    request.orientation = decoded_->facts.orientation;
    request.adobeRgbMark = decoded_->facts.adobeRgbMark;
    request.tempFolder = QFile::encodeName(QDir::tempPath()).toStdString();
    request.settings.profileMode = kProfileModeSourceOrMark;
    // 1 asks for 16 bits a channel, matching the buffer chosen above.
    request.settings.bitDepth = deep ? 1 : 0;
    std::string reason;
    int written = encodeImage(request, &reason);
    // A source profile the pixels cannot be turned into, or that the output's writer refuses
    // (a PNG's known incorrect sRGB profile): the pixels are sRGB, written so without it.
    if (written != kEncodeWritten && !decoded_->sourceProfile.empty()) {
        // The note is set before the retry, so it is filled even when the sRGB attempt also fails.
        if (note)
            *note = QStringLiteral("written as sRGB without the source's colour profile (%1)")
                        .arg(QString::fromStdString(reason));
        request.settings.profileMode = kProfileModeSrgb;
        out.noSourceContexts = 1;
        written = encodeImage(request, &reason);
    }
    // The copy is freed on success and on failure alike.
    freeImageBuffer(&out);
    if (written != kEncodeWritten) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, QString::fromStdString(reason));
        return false;
    }
    return true;
}
