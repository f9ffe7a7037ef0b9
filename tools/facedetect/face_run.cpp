// The engine's detection path on image files.
#include "tools/facedetect/face_run.h"

#include "facesdk/engine/engine.h"
#include "facesdk/engine/face_records.h"
#include "facesdk/base/pixel_format.h"
#include "tools/beautify/run_image.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>

namespace {

constexpr int kFittedPoints = 62;

QPoint eyeCentre(const VXL_FACE &f, int first)
{
    const VXL_POINT centre = fittedEyeCentre(f, first);
    return QPoint(centre.x, centre.y);
}

} // namespace

QImage decodeFile(const QString &file, QString *error)
{
    QImageReader reader(file);
    // setAutoTransform turns the picture as the file's orientation tag says, so the detection sees
    // it the way it is displayed.
    reader.setAutoTransform(true);
    const QImage decoded = reader.read();
    if (decoded.isNull()) {
        *error = QStringLiteral("cannot read %1: %2").arg(file, reader.errorString());
        return QImage();
    }
    // Every reader's output ends as RGB888, so callers get one pixel layout whatever the file held
    // (PNG, JPEG, TIFF).
    return decoded.convertToFormat(QImage::Format_RGB888);
}

ImageResult detectFile(BeautyEngine *engine, const QString &file, QImage *picture, bool landmarks)
{
    QString error;
    const QImage rgb = decodeFile(file, &error);
    ImageResult result;
    if (rgb.isNull()) {
        result.error = error;
    } else {
        if (picture)
            *picture = rgb;
        result = detectImage(engine, rgb, landmarks, file);
    }
    // Set after both branches so that a file that could not be read still names itself in its
    // result and its JSON entry.
    result.file = file;
    return result;
}

ImageResult detectImage(BeautyEngine *engine, const QImage &picture, bool landmarks, const QString &name)
{
    ImageResult result;
    result.file = name;
    // The engine looks for faces only in pictures whose sides both reach its minimum.
    if (uint32_t(picture.width()) < kMinimumImageSide || uint32_t(picture.height()) < kMinimumImageSide) {
        result.error = QStringLiteral("%1 is too small to search for faces: %2 x %3 pixels (each side needs %4)")
                           .arg(name)
                           .arg(picture.width())
                           .arg(picture.height())
                           .arg(kMinimumImageSide);
        return result;
    }
    // The platform hands the engine planar YUV 4:2:0; so do we, of the picture's whole 2 x 2
    // blocks.
    const QImage rgb = wholeBlocks(picture, kFormatYuv420Planar).convertToFormat(QImage::Format_RGB888);
    // The YUV buffer that image.image() lends to the engine calls below, so it must outlive
    // engineFitFaces.
    RunImage image;
    QString why;
    if (!image.assign(rgb, kFormatYuv420Planar, &why)) {
        result.error = QStringLiteral("cannot convert %1: %2").arg(name, why);
        return result;
    }
    VXL_FACE *faces = nullptr;
    int32_t count = 0;
    QElapsedTimer timer;
    timer.start();
    const int code = engineDetectFaces(engine, image.image(), &faces, &count);
    // The time covers engineDetectFaces alone, not the decoding, the YUV conversion or the fit.
    result.ms = double(timer.nsecsElapsed()) / 1e6;
    // kEngineNoFace is a success with nothing found: the result keeps an empty error and no faces.
    if (code == kEngineNoFace)  // an empty face list
        return result;
    if (code != 0) {
        // Any other non-zero code is a failure; its number goes into the message.
        result.error = QStringLiteral("detection failed on %1 (%2)").arg(name).arg(code);
        return result;
    }
    // The fitting path takes the faces as detection left them; a failing fit leaves every face
    // unfitted, which the faces then show by having no landmarks.
    if (landmarks && count > 0)
        engineFitFaces(engine, image.image(), faces, count);
    // Each engine face is copied into a FoundFace by value, so nothing in the result points into
    // the engine's face list.
    for (int32_t i = 0; i < count; ++i) {
        const VXL_FACE &f = faces[i];
        FoundFace found;
        found.box[0] = f.x;
        found.box[1] = f.y;
        found.box[2] = f.width;
        found.box[3] = f.height;
        found.score = f.detectorValue;
        found.roll = f.roll;
        // an eye the detector did not find has no box, and its centre comes out as (0, 0)
        for (const QPoint eye : {QPoint(f.eye1X, f.eye1Y), QPoint(f.eye2X, f.eye2Y)})
            if (eye != QPoint(0, 0))
                found.eyes.push_back(eye);
        // Landmarks are copied only when the point buffer holds at least kFittedPoints, its count
        // fits the buffer and fittedFlag marks the face fitted. Otherwise landmarks and fittedEyes
        // stay empty, which shownEyes and resultsJson read as unfitted. The const_cast is there
        // because fittedFlag takes a non-const face.
        if (landmarks && f.points && f.pointCount >= kFittedPoints && pointCountFitsBuffer(f) &&
            fittedFlag(const_cast<VXL_FACE &>(f))) {
            for (int k = 0; k < kFittedPoints; ++k)
                found.landmarks.push_back(QPoint(f.points[k].x, f.points[k].y));
            // The first eye's fitted centre comes first, matching the order of the detector's eye1
            // and eye2.
            found.fittedEyes = {eyeCentre(f, kFirstEyePoints), eyeCentre(f, kSecondEyePoints)};
        }
        result.faces.push_back(found);
    }
    // The list is freed only after every face has been copied out of it.
    if (faces)
        engineFreeFaces(engine, faces, count);
    return result;
}

const std::vector<QPoint> &shownEyes(const FoundFace &face)
{
    // Returns a reference into `face`, so it is valid only while that face lives.
    return face.fittedEyes.empty() ? face.eyes : face.fittedEyes;
}

QByteArray resultsJson(const std::vector<ImageResult> &results)
{
    QJsonArray images;
    for (const ImageResult &r : results) {
        QJsonArray faces;
        for (const FoundFace &f : r.faces) {
            QJsonArray eyes;
            for (const QPoint &e : shownEyes(f))
                eyes.append(QJsonArray{e.x(), e.y()});
            QJsonObject face{{"box", QJsonArray{f.box[0], f.box[1], f.box[2], f.box[3]}},
                             {"score", f.score},
                             {"roll", f.roll},
                             {"eyes", eyes}};
            if (!f.landmarks.empty()) {
                QJsonArray points;
                for (const QPoint &p : f.landmarks)
                    points.append(QJsonArray{p.x(), p.y()});
                face.insert("landmarks", points);
            }
            faces.append(face);
        }
        // The time is rounded to three decimals: 12.34567 ms becomes qRound(12345.67) = 12346,
        // then 12.346.
        images.append(QJsonObject{{"file", r.file}, {"faces", faces}, {"ms", qRound(r.ms * 1000) / 1000.0}});
    }
    return QJsonDocument(QJsonObject{{"images", images}}).toJson(QJsonDocument::Indented);
}

QImage drawFaces(const QImage &picture, const std::vector<FoundFace> &faces)
{
    // The drawing is made on an RGB32 copy, so the caller's picture is left unchanged.
    QImage out = picture.convertToFormat(QImage::Format_RGB32);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    // Line width grows with the picture's longer side and is at least 2: 3000 pixels / 300 gives
    // 10, while 400 pixels gives max(2, 1) = 2.
    const int pen = std::max(2, std::max(out.width(), out.height()) / 300);
    for (const FoundFace &f : faces) {
        painter.setPen(QPen(QColor(40, 220, 60), pen));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(f.box[0], f.box[1], f.box[2], f.box[3]);
        painter.setPen(QPen(QColor(240, 40, 40), pen));
        // Eye circles have a radius of a thirtieth of the box width, at least 2: a 120-pixel box
        // gives 4.
        const int r = std::max(2, f.box[2] / 30);
        for (const QPoint &e : shownEyes(f))
            painter.drawEllipse(e, r, r);
        painter.setPen(QPen(QColor(250, 220, 40), std::max(1, pen / 2)));
        // Landmark dots are smaller, an eightieth of the box width and at least 1: a 120-pixel box
        // gives 1.
        const int dot = std::max(1, f.box[2] / 80);
        for (const QPoint &p : f.landmarks)
            painter.drawEllipse(p, dot, dot);
    }
    return out;
}
