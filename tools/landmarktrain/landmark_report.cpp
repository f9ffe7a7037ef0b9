/*
 * The landmark fitter's error on annotated photos.
 */
#include "tools/landmarktrain/landmark_report.h"

#include <QPainter>

#include <cmath>
#include <cstdio>

#include "facesdk/base/pixel_format.h"
#include "facesdk/engine/engine.h"
#include "facesdk/engine/face_records.h"
#include "tools/beautify/run_image.h"
#include "tools/landmarktrain/training_set.h"

namespace landmarktrain {

// Seven names for seven groups: groupOf assigns each fitter point to one of the first six, and
// measureFit fills the seventh, "eye centres", with the mean eye-centre error.
const char *const kReportGroupNames[kReportGroups] = {"brows", "eyes", "nose", "outer lips", "inner mouth", "outline",
                                                      "eye centres"};

namespace {

int groupOf(int point)
{
    // Splits the 62 points by index: 0–11 brows, 12–23 eyes, 24–31 nose, 32–43 outer lips, 44–46
    // inner mouth, 47 on outline. For example, point 45 gives 4. It never returns 6.
    return point < 12 ? 0 : point < 24 ? 1 : point < 32 ? 2 : point < 44 ? 3 : point < 47 ? 4 : 5;
}

/* A point's offset from a reference along (x) and across (y) the annotated eye line, in
 * inter-ocular distances. */
void offsetInFace(double px, double py, const facedata::PointF &ref, double ux, double uy, double iod, double *out)
{
    const double dx = px - ref.x, dy = py - ref.y;
    // Projects onto the unit eye-line vector (ux, uy) and its perpendicular (-uy, ux), which
    // points towards the mouth when y grows downward. For example, ux 1, uy 0, dx 10, dy 5 and iod
    // 100 give 0.1 along and 0.05 below.
    out[0] = (dx * ux + dy * uy) / iod;
    out[1] = (-dx * uy + dy * ux) / iod;
}

void describeRecord(const VXL_FACE &r, const std::vector<facedata::PointF> &truth, double iod, double *out)
{
    const facedata::PointF e1 = fitterCentre(truth, kFirstEyeRange), e2 = fitterCentre(truth, kSecondEyeRange);
    // iod is the distance between e1 and e2, so (ux, uy) is a unit vector.
    const double ux = (e2.x - e1.x) / iod, uy = (e2.y - e1.y) / iod;
    const facedata::PointF mouth = fitterCentre(truth, kOuterLipsRange);
    const facedata::PointF mid{float((e1.x + e2.x) / 2), float((e1.y + e2.y) / 2)};
    offsetInFace(r.eye1X, r.eye1Y, e1, ux, uy, iod, out);
    offsetInFace(r.eye2X, r.eye2Y, e2, ux, uy, iod, out + 2);
    // Slots 0–7 hold the along and across offsets of the first eye, the second eye, the box centre
    // and the lower point; slot 8 holds the box side and slot 9 the score.
    offsetInFace(r.x + r.width / 2.0, r.y + r.height / 2.0, mid, ux, uy, iod, out + 4);
    offsetInFace(r.lowerX, r.lowerY, mouth, ux, uy, iod, out + 6);
    out[8] = r.width / iod;
    out[9] = r.score;
}

}  // namespace

FacePicture cutFace(const QImage &photo, const facedata::Face &face, double iod)
{
    const facedata::PointF l = facedata::leftEyeCentre(face.points), r = facedata::rightEyeCentre(face.points);
    const double own = std::hypot(r.x - l.x, r.y - l.y);
    const double scale = iod > 0 ? iod / own : 1.0;
    // The square is six eye distances wide, centred across on the eye midpoint. Its top sits
    // side/2.5 above the eyes, so they lie at 0.4 of its height, leaving more room below for mouth
    // and chin. For example, own 50 gives side 300 and eyes 120 px from the top.
    const int side = int(std::ceil(6 * own));
    const int left = int(std::floor((l.x + r.x) / 2 - side / 2.0)), top = int(std::floor((l.y + r.y) / 2 - side / 2.5));
    QImage cut(side, side, QImage::Format_RGB888);
    // Any part of the square beyond the photo stays black.
    cut.fill(Qt::black);
    {
        // The painter is scoped so it finishes before the cut is copied or scaled.
        QPainter painter(&cut);
        painter.drawImage(QPoint(-left, -top), photo);
    }
    FacePicture out;
    const int scaled = int(std::lround(side * scale));
    out.picture = scale == 1.0 ? cut : cut.scaled(scaled, scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // The ratio is taken from the picture's real width, so it includes the rounding of `scaled`.
    const double s = double(out.picture.width()) / side;
    for (const facedata::PointF &p : fitterPoints(face.points))
        out.truth.push_back({float((p.x - left) * s - 0.5), float((p.y - top) * s - 0.5)});
    return out;
}

FacePicture madeFacePicture(const Sample &sample)
{
    FacePicture out;
    out.picture = QImage(sample.width, sample.height, QImage::Format_RGB888);
    for (int y = 0; y < sample.height; ++y) {
        uchar *row = out.picture.scanLine(y);
        // Each grey byte is copied into all three RGB888 channels.
        for (int x = 0; x < sample.width; ++x)
            row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = sample.grey[size_t(y) * sample.width + x];
    }
    // sample.truth is read as interleaved x, y pairs, kFitterPoints of them.
    for (int i = 0; i < kFitterPoints; ++i)
        out.truth.push_back({float(sample.truth[size_t(2 * i)]), float(sample.truth[size_t(2 * i + 1)])});
    return out;
}

namespace {

/* The record the engine would give for the annotated eyes (the box of 2.2 eye distances around
 * them, the lower-face point it derives), spoilt as asked. */
VXL_FACE annotatedRecord(const FacePicture &face, const facedata::PointF &e1, const facedata::PointF &e2, double iod,
                         Spoil spoil)
{
    VXL_FACE record{};
    record.id = 1;
    record.eye1X = int32_t(std::lround(e1.x));
    record.eye1Y = int32_t(std::lround(e1.y));
    record.eye2X = int32_t(std::lround(e2.x));
    record.eye2Y = int32_t(std::lround(e2.y));
    // The box is built from the rounded eyes, as the engine would see them. For eyes (100,100) and
    // (200,100), d is 100, the side is 220 and the centre (150,150), half an eye distance below
    // the eye midpoint, so x and y are both 40.
    const double d = std::hypot(record.eye2X - record.eye1X, record.eye2Y - record.eye1Y);
    record.roll = degreesOf(record.eye2X - record.eye1X, record.eye2Y - record.eye1Y);
    record.width = record.height = int32_t(std::lround(2.2 * d));
    record.x = int32_t(std::lround((record.eye1X + record.eye2X) / 2.0 - (record.eye2Y - record.eye1Y) / 2.0 - record.width / 2.0));
    record.y = int32_t(std::lround((record.eye1Y + record.eye2Y) / 2.0 + (record.eye2X - record.eye1X) / 2.0 - record.height / 2.0));
    record.score = 100;
    EngineRect firstEyeBox{}, secondEyeBox{};
    // Eye boxes and the lower point come from the engine's own helpers, so the record matches what
    // the engine derives from these eyes.
    eyeBoxesFromEyes({record.eye1X, record.eye1Y}, {record.eye2X, record.eye2Y}, face.picture.width(),
                     face.picture.height(), &firstEyeBox, &secondEyeBox);
    VXL_POINT lower{0, 0}, size{0, 0};
    lowerFacePointFromEyes({record.x, record.y, record.width, record.height}, firstEyeBox, secondEyeBox, record.roll,
                           &lower, &size);
    record.lowerX = lower.x;
    record.lowerY = lower.y;
    // The spoils move eyes along the annotated eye line after the lower point is set, so only the
    // eyes are wrong.
    const double ux = (e2.x - e1.x) / iod, uy = (e2.y - e1.y) / iod;
    switch (spoil) {
    case Spoil::None:
        break;
    case Spoil::SecondEyeAside:
        record.eye2X += int32_t(std::lround(0.5 * iod * ux));
        record.eye2Y += int32_t(std::lround(0.5 * iod * uy));
        break;
    case Spoil::FirstEyeOnBrow:
        // (uy, -ux) points away from the mouth. For example, with ux 1, uy 0 and iod 100, the
        // first eye rises 33 px.
        record.eye1X += int32_t(std::lround(0.33 * iod * uy));
        record.eye1Y -= int32_t(std::lround(0.33 * iod * ux));
        break;
    case Spoil::TurnedHalfRound:
        turnFaceHalfRound(record);
        break;
    }
    return record;
}

/* The engine's detection whose eyes lie nearest the annotated ones; false when it finds no face
 * or none with its eyes within an eye distance of them. */
bool detectedRecord(BeautyEngine *engine, RunImage &image, const facedata::PointF &e1, const facedata::PointF &e2,
                    double iod, VXL_FACE *record)
{
    VXL_FACE *detected = nullptr;
    int32_t detectedCount = 0;
    if (engineDetectFaces(engine, image.image(), &detected, &detectedCount) != 0 || detectedCount == 0)
        return false;
    double best = 1e300;
    for (int32_t i = 0; i < detectedCount; ++i) {
        const VXL_FACE &f = detected[i];
        // Eyes are paired in order, so a detection whose eyes are swapped scores far from the
        // annotated ones.
        const double d = std::hypot(f.eye1X - e1.x, f.eye1Y - e1.y) + std::hypot(f.eye2X - e2.x, f.eye2Y - e2.y);
        if (d < best) {
            best = d;
            *record = f;
        }
    }
    // The copy keeps none of the detection's point pointers, because the detections are freed
    // next.
    record->points = nullptr;
    record->savedPoints = nullptr;
    record->pointCount = 0;
    engineFreeFaces(engine, detected, detectedCount);
    // The summed distance of both eyes must be at most one eye distance.
    return best <= iod;
}

/* The figures of the fitted points against the annotated ones. */
void measureFit(const std::vector<facedata::PointF> &fitted, const FacePicture &face, const facedata::PointF &e1,
                const facedata::PointF &e2, double iod, FaceFigures *figures)
{
    // The sums below use +=, so the figures must start zeroed, as measureFace's fresh FaceFigures
    // does.
    std::array<int, kReportGroups> counts{};
    for (int i = 0; i < kFitterPoints; ++i) {
        const double e = std::hypot(fitted[size_t(i)].x - face.truth[size_t(i)].x, fitted[size_t(i)].y - face.truth[size_t(i)].y) / iod;
        figures->allPoints += e / kFitterPoints;
        figures->groups[size_t(groupOf(i))] += e;
        ++counts[size_t(groupOf(i))];
    }
    const double ux = (e2.x - e1.x) / iod, uy = (e2.y - e1.y) / iod;
    for (PointRange eye : {kFirstEyeRange, kSecondEyeRange}) {
        const facedata::PointF f = fitterCentre(fitted, eye), t = fitterCentre(face.truth, eye);
        figures->eyeCentres += std::hypot(f.x - t.x, f.y - t.y) / iod / 2;
        // The signed perpendicular offset is positive towards the mouth and averaged over both
        // eyes.
        figures->eyesLower += (-(f.x - t.x) * uy + (f.y - t.y) * ux) / iod / 2;
    }
    const facedata::PointF f1 = fitterCentre(fitted, kFirstEyeRange), f2 = fitterCentre(fitted, kSecondEyeRange);
    // A negative dot product means the fitted eye line turns more than 90° from the annotated one.
    figures->upsideDown = (f2.x - f1.x) * (e2.x - e1.x) + (f2.y - f1.y) * (e2.y - e1.y) < 0;
    // The last group is skipped because no point counts towards it, so dividing would be by zero.
    // It is set from eyeCentres instead.
    for (int g = 0; g + 1 < kReportGroups; ++g)
        figures->groups[size_t(g)] /= counts[size_t(g)];
    figures->groups[kReportGroups - 1] = figures->eyeCentres;
}

}  // namespace

FaceFigures measureFace(BeautyEngine *engine, const FacePicture &face, ReportEyes eyes, Spoil spoil)
{
    FaceFigures figures;
    RunImage image;
    QString why;
    // If the conversion fails, the figures come back unfitted with found still true.
    if (!image.assign(face.picture, kFormatYuv420Planar, &why))
        return figures;
    const facedata::PointF e1 = fitterCentre(face.truth, kFirstEyeRange), e2 = fitterCentre(face.truth, kSecondEyeRange);
    const double iod = std::hypot(e2.x - e1.x, e2.y - e1.y);
    VXL_FACE record{};
    if (eyes == ReportEyes::Annotated) {
        record = annotatedRecord(face, e1, e2, iod, spoil);
    } else if (!detectedRecord(engine, image, e1, e2, iod, &record)) {
        figures.found = false;
        return figures;
    }
    // The given record is described before fitting, since engineFitFaces works on the same record.
    describeRecord(record, face.truth, iod, figures.given);
    figures.givenEyes = (std::hypot(figures.given[0], figures.given[1]) + std::hypot(figures.given[2], figures.given[3])) / 2;
    const int code = engineFitFaces(engine, image.image(), &record, 1);
    // A fit counts only with one of the two accepted return codes, at least kFitterPoints points
    // and fittedFlag set.
    if ((code == 0 || code == 97) && record.points && record.pointCount >= kFitterPoints && fittedFlag(record)) {
        figures.fitted = true;
        for (int i = 0; i < kFitterPoints; ++i)
            figures.points.push_back({float(record.points[i].x), float(record.points[i].y)});
        measureFit(figures.points, face, e1, e2, iod, &figures);
    }
    // The record's buffers are released whether or not the fit was kept.
    freeFaceBuffers(engine->allocator, &record);
    return figures;
}

QImage drawFit(const FacePicture &face, const FaceFigures &figures)
{
    QImage out = face.picture.convertToFormat(QImage::Format_RGB32);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    // The radius grows with the picture: 500 px wide gives 2, and it is never below 1.5.
    const double r = std::max(1.5, out.width() / 250.0);
    painter.setPen(QPen(QColor(40, 220, 60), 1));
    for (const facedata::PointF &p : face.truth)
        painter.drawEllipse(QPointF(p.x + 0.5, p.y + 0.5), r, r);
    painter.setPen(QPen(QColor(240, 40, 40), 1));
    // Fitted points are drawn after the annotated ones, so red lies on top.
    for (const facedata::PointF &p : figures.points)
        painter.drawEllipse(QPointF(p.x + 0.5, p.y + 0.5), r, r);
    return out;
}

void ReportTotals::add(const FaceFigures &f)
{
    ++faces;
    // found counts every face, fitted or not; in the Annotated path it is always true.
    found += f.found;
    if (!f.fitted)
        return;
    ++fitted;
    // A fit is wrong when its eye centres err by over a quarter of the eye distance.
    wrong += f.eyeCentres > 0.25;
    upsideDown += f.upsideDown;
    allPoints += f.allPoints;
    eyeCentres += f.eyeCentres;
    eyesLower += f.eyesLower;
    givenEyes += f.givenEyes;
    // For example, with given eyes 0.05 off, a fit 0.08 off counts as worse, since 0.08 > 0.07.
    worseThanGiven += f.eyeCentres > f.givenEyes + kWorseThanGiven;
    for (int g = 0; g < kReportGroups; ++g)
        groups[size_t(g)] += f.groups[size_t(g)];
}

std::string ReportTotals::text(const std::string &title) const
{
    char line[256];
    std::string out = title + "\n";
    std::snprintf(line, sizeof line, "  faces %d, found %d, fitted %d (wrong %d, upside down %d)\n", faces, found,
                  fitted, wrong, upsideDown);
    out += line;
    // Every mean below divides by fitted, so the report stops when none fitted.
    if (fitted == 0)
        return out;
    std::snprintf(line, sizeof line, "  mean error / inter-ocular distance: all 62 points %.4f, eye centres %.4f\n",
                  allPoints / fitted, eyeCentres / fitted);
    out += line;
    // Only the six point groups are listed, since the eye centres appear on the line above.
    for (int g = 0; g + 1 < kReportGroups; ++g) {
        std::snprintf(line, sizeof line, "    %-12s %.4f\n", kReportGroupNames[g], groups[size_t(g)] / fitted);
        out += line;
    }
    std::snprintf(line, sizeof line, "  eye centres below the annotated ones (negative: above): %+.4f\n", eyesLower / fitted);
    out += line;
    std::snprintf(line, sizeof line, "  eyes of the record given %.4f; fits worse than them by over %.2f: %d\n",
                  givenEyes / fitted, kWorseThanGiven, worseThanGiven);
    out += line;
    return out;
}

}  // namespace landmarktrain
