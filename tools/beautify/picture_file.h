// The picture file the beautify command reads and the one it writes.
//
// Read: turned upright as its orientation tag says (the faces a facedetect sidecar gives are
// upright ones), in sRGB, with the 16-bit pixels of a deep file. Written: the source with the
// run's change laid on it, upright and tagged so, with the source's metadata and colour profile,
// JPEG at quality 95, and 16 bits a channel when the source had them and the output type holds
// them (PNG, TIFF).
#pragma once

#include <QImage>
#include <QString>

#include <memory>

struct DecodedImage;

class PictureFile {
public:
    PictureFile();
    ~PictureFile();
    PictureFile(const PictureFile &) = delete;
    PictureFile &operator=(const PictureFile &) = delete;

    // False with a readable reason for a file that cannot be read.
    bool read(const QString &path, QString *error);

    // The upright picture as RGB.
    const QImage &picture() const { return picture_; }
    int orientation() const;     // the file's orientation tag; 1 when it has none
    bool sixteenBit() const;     // the file holds 16 bits a channel

    // Writes the source changed by (after - before), both RGB pictures of the source's size: a
    // pixel the run left as it was keeps the source's value, in 16 bits too, and one the run
    // changed moves by as much as the run moved it. The output type follows the suffix (.jpg,
    // .jpeg, .png, .tif, .tiff, .bmp). A source profile the output cannot carry is left out
    // (the pixels are sRGB), and `note` (may be null) says so. False with a readable reason; a
    // failed write leaves no file behind.
    bool write(const QString &path, const QImage &before, const QImage &after, QString *error,
               QString *note = nullptr) const;

private:
    QString path_;
    std::unique_ptr<DecodedImage> decoded_;
    QImage picture_;
};
