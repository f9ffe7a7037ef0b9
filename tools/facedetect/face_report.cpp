// Figures of the engine's detection on annotated photos.
#include "tools/facedetect/face_report.h"

#include "tools/facedata/eye_lids.h"

#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace {

// Intersection over union of a float box and an integer box laid out as x, y, width, height. Two
// 10-pixel squares offset by 5 pixels sideways give 50 / (100 + 100 - 50) = 1/3. When the union is
// not positive (both boxes empty) the result is 0 rather than a division by zero.
double overlap(const facedata::BoxF &a, const int b[4])
{
    const double w = std::max(0.0, std::min<double>(a.x + a.width, b[0] + b[2]) - std::max<double>(a.x, b[0]));
    const double h = std::max(0.0, std::min<double>(a.y + a.height, b[1] + b[3]) - std::max<double>(a.y, b[1]));
    const double inter = w * h, uni = double(a.width) * a.height + double(b[2]) * b[3] - inter;
    return uni > 0 ? inter / uni : 0;
}

/* Adds the errors of two reported eye centres, taken in either order, whichever fits better.
 * The engine reports whole pixels; the annotated points lie where pixel j spans [j, j + 1), so a
 * reported pixel stands for the point at its middle. */
void measureEyes(const facedata::PointF &l, const facedata::PointF &r, const std::vector<QPoint> &eyes, double eyeBound,
                 EyeFigures *figures)
{
    // The distance between the annotated eye centres scales every error below. A face without
    // exactly two reported eyes, or with coinciding annotated centres, adds nothing to the
    // figures, not even to `measured`.
    const double iod = std::hypot(r.x - l.x, r.y - l.y);
    if (eyes.size() != 2 || iod <= 0)
        return;
    // A reported whole pixel b stands for the point b + 0.5, per the comment above.
    auto dist = [](const facedata::PointF &a, const QPoint &b) {
        return std::hypot(a.x - (b.x() + 0.5), a.y - (b.y() + 0.5));
    };
    // Each pairing is judged by its worse eye. The crossed pairing is taken only when its worse
    // eye is strictly closer, so on a tie the reported order is kept.
    const double straight = std::max(dist(l, eyes[0]), dist(r, eyes[1]));
    const double crossed = std::max(dist(l, eyes[1]), dist(r, eyes[0]));
    const bool swap = crossed < straight;
    // e1 and e2 are the two eyes' errors in units of the eye distance. With an eye distance of 40
    // pixels, an eye 4 pixels off gives 0.1.
    const double e1 = dist(l, eyes[swap ? 1 : 0]) / iod, e2 = dist(r, eyes[swap ? 0 : 1]) / iod;
    ++figures->measured;
    figures->errorSum += (e1 + e2) / 2;
    /* along the eye line from l to r and square to it, turned a quarter clockwise: towards the
     * mouth of a face whose points are its own (the eye line runs from its picture-left eye) */
    const double ux = (r.x - l.x) / iod, uy = (r.y - l.y) / iod;
    // Each eye adds half its offset, so after division by `measured` the sums are means over eyes.
    // `alongSum` and `acrossSum` take absolute values (size of error); `belowSum` and `rightSum`
    // keep the sign, so they show a steady bias towards the mouth or towards r.
    for (const auto &[truth, eye] : {std::pair{l, eyes[swap ? 1 : 0]}, std::pair{r, eyes[swap ? 0 : 1]}}) {
        const double dx = eye.x() + 0.5 - truth.x, dy = eye.y() + 0.5 - truth.y;
        // `along` is the offset's component in the direction from l to r. `below` is its component
        // along that direction turned a quarter clockwise in picture coordinates (y down).
        const double along = dx * ux + dy * uy, below = -dx * uy + dy * ux;
        figures->alongSum += std::abs(along) / iod / 2;
        figures->acrossSum += std::abs(below) / iod / 2;
        figures->belowSum += below / iod / 2;
        figures->rightSum += along / iod / 2;
    }
    // A face counts as within only when both of its eyes are within `eyeBound`.
    figures->within += e1 <= eyeBound && e2 <= eyeBound;
}

} // namespace

// Greedy one-to-one matching. Every face-detection pair overlapping by at least kMatchOverlap is
// ranked by overlap, best first. A pair is kept only when neither its face nor its detection is
// already taken. The result holds, for each annotated face, the index of its detection or -1.
std::vector<int> matchFaces(const std::vector<facedata::Face> &annotated, const std::vector<FoundFace> &detected)
{
    struct Pair {
        double overlap;
        size_t face, detection;
    };
    std::vector<Pair> pairs;
    for (size_t i = 0; i < annotated.size(); ++i)
        for (size_t j = 0; j < detected.size(); ++j) {
            const double o = overlap(annotated[i].box, detected[j].box);
            if (o >= kMatchOverlap)
                pairs.push_back({o, i, j});
        }
    // Descending order makes a detection go to the face it covers best before any weaker claim is
    // considered.
    std::sort(pairs.begin(), pairs.end(), [](const Pair &a, const Pair &b) { return a.overlap > b.overlap; });
    std::vector<int> faceMatch(annotated.size(), -1), detectionMatched(detected.size(), 0);
    for (const Pair &p : pairs)
        if (faceMatch[p.face] < 0 && !detectionMatched[p.detection]) {
            faceMatch[p.face] = int(p.detection);
            detectionMatched[p.detection] = 1;
        }
    return faceMatch;
}

// The band is the number of leading thresholds in kWidthBandFrom that the width reaches, capped at
// the last band. Any width beyond the thresholds checked falls into band kWidthBandCount - 1.
int widthBand(double width)
{
    int band = 0;
    while (band < kWidthBandCount - 1 && width >= kWidthBandFrom[band])
        ++band;
    return band;
}

// Adds one photo's figures. Widths are scaled by copyScale before the minimum-width test and the
// banding. `allFaces` and `allFound` count every face, while `faces` and `found` count only faces
// at least `minimumWidth` wide. Detections left unmatched count as false detections.
void addPhotoFigures(const std::vector<facedata::Face> &annotated, const std::vector<FoundFace> &detected,
                     double copyScale, double minimumWidth, double eyeBound, ReportFigures *figures)
{
    ++figures->photos;
    const std::vector<int> faceMatch = matchFaces(annotated, detected);
    // matchFaces reports matches per face only, so the detections it used are recovered here to
    // find the unmatched ones.
    std::vector<int> detectionMatched(detected.size(), 0);
    for (int m : faceMatch)
        if (m >= 0)
            detectionMatched[size_t(m)] = 1;
    for (size_t i = 0; i < annotated.size(); ++i) {
        const double width = annotated[i].box.width * copyScale;
        const bool counted = width >= minimumWidth;
        const int band = widthBand(width);
        ++figures->allFaces;
        figures->faces += counted;
        ++figures->bandFaces[band];
        if (faceMatch[i] < 0)
            continue;
        ++figures->allFound;
        figures->found += counted;
        ++figures->bandFound[band];
        const FoundFace &d = detected[size_t(faceMatch[i])];
        figures->reversed += reversedReport(annotated[i], d);
        figures->trueScores.push_back(d.score);
        const facedata::Shape &points = annotated[i].points;
        // A matched face without the full point set still counts as found, reversed and scored,
        // but adds no eye figures.
        if (points.size() != size_t(facedata::kPointCount))
            continue;
        const facedata::PointF l = facedata::leftEyeCentre(points), r = facedata::rightEyeCentre(points);
        // The detector's eyes and the fitted eyes are measured against the same annotated centres
        // into separate figures.
        measureEyes(l, r, d.eyes, eyeBound, &figures->detectorEyes);
        measureEyes(l, r, d.fittedEyes, eyeBound, &figures->fittedEyes);
    }
    for (size_t j = 0; j < detected.size(); ++j)
        if (!detectionMatched[j]) {
            ++figures->falseDetections;
            bool onFace = false;
            for (const facedata::Face &face : annotated)
                onFace |= overlap(face.box, detected[j].box) >= 0.1;
            figures->falseOnFaces += onFace;
            figures->falseScores.push_back(detected[j].score);
        }
}

// True when the detection's eye line points more than a quarter turn away from the annotated line
// from l to r (negative dot product). With a roll of 0 and no reported eyes the direction is (1,
// 0), so an annotated r lying left of l gives a reversed report. Faces without the full point set
// never count as reversed.
bool reversedReport(const facedata::Face &annotated, const FoundFace &detected)
{
    if (annotated.points.size() != size_t(facedata::kPointCount))
        return false;
    const facedata::PointF l = facedata::leftEyeCentre(annotated.points), r = facedata::rightEyeCentre(annotated.points);
    double dx, dy;
    // The reported eyes give the direction from eyes[0] to eyes[1]. Without two eyes the roll
    // alone gives the direction.
    if (detected.eyes.size() == 2) {
        dx = detected.eyes[1].x() - detected.eyes[0].x();
        dy = detected.eyes[1].y() - detected.eyes[0].y();
    } else { /* the roll turns the face clockwise: its eye line points along (cos, sin) */
        dx = std::cos(detected.roll * M_PI / 180);
        dy = std::sin(detected.roll * M_PI / 180);
    }
    return dx * (r.x - l.x) + dy * (r.y - l.y) < 0;
}

// The ROC area is the share of true-false score pairs in which the true score is higher, with ties
// counting a half. For true {5, 3} and false {4}: wins are 1 + 0, area 1/2. `falseAboveLowestTrue`
// is then 1, since 4 > 3.
ScoreRanking rankScores(const std::vector<int> &trueScores, const std::vector<int> &falseScores)
{
    ScoreRanking ranking;
    // With no true or no false scores there is nothing to rank, and the area is set to 1.
    if (trueScores.empty() || falseScores.empty()) {
        ranking.rocArea = 1;
        return ranking;
    }
    const int lowest = *std::min_element(trueScores.begin(), trueScores.end());
    double wins = 0;
    for (int f : falseScores) {
        ranking.falseAboveLowestTrue += f > lowest;
        for (int t : trueScores)
            wins += t > f ? 1 : t == f ? 0.5 : 0;
    }
    ranking.rocArea = wins / (double(trueScores.size()) * double(falseScores.size()));
    return ranking;
}

// Adds another set of eye figures field by field, so figures gathered separately (per photo or per
// copy) can be merged.
EyeFigures &EyeFigures::operator+=(const EyeFigures &other)
{
    measured += other.measured;
    errorSum += other.errorSum;
    within += other.within;
    alongSum += other.alongSum;
    acrossSum += other.acrossSum;
    belowSum += other.belowSum;
    rightSum += other.rightSum;
    return *this;
}

// Counts are summed and the score lists concatenated, the other set's scores after this one's.
// rankScores afterwards sees all of them.
ReportFigures &ReportFigures::operator+=(const ReportFigures &other)
{
    photos += other.photos;
    faces += other.faces;
    found += other.found;
    allFaces += other.allFaces;
    allFound += other.allFound;
    falseDetections += other.falseDetections;
    falseOnFaces += other.falseOnFaces;
    reversed += other.reversed;
    for (int band = 0; band < kWidthBandCount; ++band) {
        bandFaces[band] += other.bandFaces[band];
        bandFound[band] += other.bandFound[band];
    }
    trueScores.insert(trueScores.end(), other.trueScores.begin(), other.trueScores.end());
    falseScores.insert(falseScores.end(), other.falseScores.begin(), other.falseScores.end());
    detectorEyes += other.detectorEyes;
    fittedEyes += other.fittedEyes;
    return *this;
}

// ---- copies ----

const char *photoCopyName(PhotoCopy copy)
{
    // Indexed by the enum's value, so this order must follow PhotoCopy's enumerators.
    static const char *const kNames[kPhotoCopyCount] = {"upright",    "mirrored", "turned 90", "turned 180",
                                                        "turned 270", "shrunk",   "brightened"};
    return kNames[int(copy)];
}

namespace {

/* Degrees a copy turns the picture clockwise by, 0 for the others. */
int turnOf(PhotoCopy copy)
{
    return copy == PhotoCopy::Turned90 ? 90 : copy == PhotoCopy::Turned180 ? 180 : copy == PhotoCopy::Turned270 ? 270 : 0;
}

/* The factor that shrinks a picture of the given size to the thumbnail's shorter side. */
double shrinkOf(QSize picture)
{
    // Never above 1, so pictures already small enough are not enlarged. The max with 1 keeps an
    // empty picture from dividing by zero.
    return std::min(1.0, double(kShrunkSide) / std::max(1, std::min(picture.width(), picture.height())));
}

/* The size of the shrunk copy of a picture of the given size: each side shrunk by shrinkOf,
 * rounded to whole pixels. */
QSize shrunkSize(QSize picture)
{
    const double f = shrinkOf(picture);
    // Each side is rounded on its own and kept at least 1 pixel. photoCopy and facesInCopy both
    // use this size, so the pictures and the annotations agree.
    return QSize(std::max(1, int(std::lround(picture.width() * f))),
                 std::max(1, int(std::lround(picture.height() * f))));
}

} // namespace

QImage photoCopy(const QImage &picture, PhotoCopy copy)
{
    switch (copy) {
    case PhotoCopy::Upright:
        return picture;
    case PhotoCopy::Mirrored:
        return picture.mirrored(true, false);
    case PhotoCopy::Turned90:
    case PhotoCopy::Turned180:
    case PhotoCopy::Turned270:
        // A positive QTransform rotation turns clockwise in Qt's y-down coordinates. `transformed`
        // places the result in its bounding rectangle, so a 90 or 270 turn swaps width and height.
        return picture.transformed(QTransform().rotate(turnOf(copy)));
    case PhotoCopy::Shrunk:
        return picture.scaled(shrunkSize(picture.size()), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    case PhotoCopy::Brightened: { /* a third brighter, the highlights clipped */
        // Converting to RGB888 gives three bytes per pixel, so each row's first width * 3 bytes
        // are exactly its pixels.
        QImage out = picture.convertToFormat(QImage::Format_RGB888);
        for (int y = 0; y < out.height(); ++y) {
            uchar *row = out.scanLine(y);
            for (int x = 0; x < out.width() * 3; ++x)
                row[x] = uchar(std::min(255, (row[x] * 4 + 16) / 3 + 16));
        }
        return out;
    }
    }
    // Reached only by a value outside the enumerators; the picture is then returned unchanged.
    return picture;
}

// Maps annotated faces into the coordinates of a copy made by photoCopy from a picture of the
// given size. The faces keep their order, one out for each in.
std::vector<facedata::Face> facesInCopy(const std::vector<facedata::Face> &faces, QSize picture, PhotoCopy copy)
{
    const double W = picture.width(), H = picture.height();
    /* the shrunk copy's sides are whole pixels: each axis scales by its own side's factor */
    const QSize shrunk = shrunkSize(picture);
    // Uses the rounded shrunk sides, not shrinkOf itself, so that points land on the copy's actual
    // pixels.
    const double fx = copy == PhotoCopy::Shrunk ? shrunk.width() / W : 1;
    const double fy = copy == PhotoCopy::Shrunk ? shrunk.height() / H : 1;
    /* a point of the picture (pixel corners at integers) where the copy shows it */
    auto move = [&](facedata::PointF p) {
        switch (copy) {
        case PhotoCopy::Mirrored: return facedata::PointF{float(W - p.x), p.y};
        // A clockwise quarter turn of a W x H picture gives an H x W picture. For H = 2, the
        // corner (0, 0) goes to (2, 0), the copy's top-right corner.
        case PhotoCopy::Turned90: return facedata::PointF{float(H - p.y), p.x};
        case PhotoCopy::Turned180: return facedata::PointF{float(W - p.x), float(H - p.y)};
        case PhotoCopy::Turned270: return facedata::PointF{p.y, float(W - p.x)};
        case PhotoCopy::Shrunk: return facedata::PointF{float(p.x * fx), float(p.y * fy)};
        default: return p;
        }
    };
    std::vector<facedata::Face> out;
    for (const facedata::Face &face : faces) {
        facedata::Face moved;
        const facedata::BoxF &b = face.box;
        // Two opposite corners are moved, and the box is rebuilt from their minimum and extent. A
        // mirror or a turn can make any corner the new top-left one.
        const facedata::PointF a = move({b.x, b.y}), c = move({b.x + b.width, b.y + b.height});
        moved.box = {std::min(a.x, c.x), std::min(a.y, c.y), std::abs(c.x - a.x), std::abs(c.y - a.y)};
        if (copy == PhotoCopy::Mirrored) {
            // Mirrored faces go through mirrorShape with the picture's width instead of moving
            // each point alone.
            moved.points = facedata::mirrorShape(face.points, float(W));
        } else {
            for (const facedata::PointF &p : face.points)
                moved.points.push_back(move(p));
        }
        out.push_back(std::move(moved));
    }
    return out;
}

// ---- made pictures ----

QImage qImageOf(const facedata::RgbImage &image)
{
    // Copied row by row, because QImage scan lines are padded to 32-bit boundaries while RgbImage
    // rows are packed at width * 3 bytes.
    QImage q(image.width, image.height, QImage::Format_RGB888);
    for (int y = 0; y < image.height; ++y)
        std::copy_n(image.rgb.data() + size_t(y) * image.width * 3, size_t(image.width) * 3, q.scanLine(y));
    return q;
}

// A 320 x 240 request. The centre stays at least 0.6 of the box side from every edge, so the box
// (half a side from its centre) lies inside the picture with a margin. The random draws happen in
// a fixed order, which keeps a given rng state's request fixed.
facedata::FaceRequest sceneRequest(facedata::Random &rng, double lowSide, double highSide)
{
    facedata::FaceRequest request;
    request.width = 320;
    request.height = 240;
    request.boxSide = float(rng.uniform(lowSide, highSide));
    request.centreX = float(rng.uniform(request.boxSide * 0.6, 320 - request.boxSide * 0.6));
    request.centreY = float(rng.uniform(request.boxSide * 0.6, 240 - request.boxSide * 0.6));
    return request;
}

facedata::RgbImage makeScene(const facedata::FaceMaker &maker, int i, std::vector<facedata::Face> *faces)
{
    // Six of the twelve entries are 0, so half the faces are near upright. Every roll then gets up
    // to 8 degrees of jitter either way.
    static const float kRolls[] = {0, 0, 0, 0, 0, 0, 30, -30, 45, -45, 90, -90};
    facedata::Random rng(0x5eed0000ull + uint64_t(i));
    // A quarter of the scenes are backgrounds without a face; for those, `faces` is left
    // unchanged.
    if (!rng.chance(0.75))
        return maker.background(uint64_t(i), 320, 240);
    facedata::FaceRequest request = sceneRequest(rng, 28, 120);
    request.roll = kRolls[rng.below(int(sizeof kRolls / sizeof kRolls[0]))] + float(rng.uniform(-8, 8));
    request.yaw = float(rng.uniform(-25, 25));
    // Scene faces use maker index i directly. The other makers below add 1 << 20, 2 << 20 or 3 <<
    // 20, so the same i gives different faces in each kind of picture.
    const facedata::MadeFace made = maker.make(uint64_t(i), request);
    faces->push_back(facedata::Face{made.box, made.points});
    return made.image;
}

facedata::RgbImage makeUprightFace(const facedata::FaceMaker &maker, int i, std::vector<facedata::Face> *faces)
{
    return makeUprightFaceWith(maker, i, facedata::Glasses::None, faces);
}

facedata::RgbImage makeUprightFaceWith(const facedata::FaceMaker &maker, int i, facedata::Glasses glasses,
                                       std::vector<facedata::Face> *faces)
{
    facedata::Random rng(0xface0000ull + uint64_t(i));
    facedata::FaceRequest request = sceneRequest(rng, 30, 120);
    request.roll = float(rng.uniform(-10, 10));
    request.yaw = float(rng.uniform(-25, 25));
    request.glasses = glasses;
    const facedata::MadeFace made = maker.make((1ull << 20) + uint64_t(i), request);
    faces->push_back(facedata::Face{made.box, made.points});
    return made.image;
}

facedata::RgbImage makeCloseCrop(const facedata::FaceMaker &maker, int i, std::vector<facedata::Face> *faces)
{
    return makeCloseCropWith(maker, i, facedata::Glasses::None, faces);
}

facedata::RgbImage makeCloseCropWith(const facedata::FaceMaker &maker, int i, facedata::Glasses glasses,
                                     std::vector<facedata::Face> *faces)
{
    facedata::Random rng(0xc105e000ull + uint64_t(i));
    facedata::FaceRequest request;
    // Sides run from 64 to 319, since uniform never reaches 320 and int truncates.
    request.width = request.height = int(rng.uniform(64, 320));
    // The box covers 84 to 100 percent of the picture's side, centred within 3 percent of the
    // middle.
    const double tightness = rng.uniform(0.84, 1.0); // the detector box's side over the picture's
    request.boxSide = float(request.width * tightness);
    request.centreX = float(request.width * (0.5 + rng.uniform(-0.03, 0.03)));
    request.centreY = float(request.height * (0.5 + rng.uniform(-0.03, 0.03)));
    request.roll = float(rng.uniform(-10, 10));
    request.yaw = float(rng.uniform(-20, 20));
    request.glasses = glasses;
    const facedata::MadeFace made = maker.make((2ull << 20) + uint64_t(i), request);
    faces->push_back(facedata::Face{made.box, made.points});
    return made.image;
}

namespace {

facedata::RgbImage makeFaceBehind(const facedata::FaceMaker &maker, int i, facedata::Glasses glasses,
                                  std::vector<facedata::Face> *faces)
{
    // Even i gives an upright face and odd i a close crop. Halving i numbers each kind
    // consecutively.
    return i % 2 == 0 ? makeUprightFaceWith(maker, i / 2, glasses, faces) : makeCloseCropWith(maker, i / 2, glasses, faces);
}

} // namespace

facedata::RgbImage makeFaceWithShutEyes(const facedata::FaceMaker &maker, int i, std::vector<facedata::Face> *faces)
{
    // The face just appended to `faces` is the one whose lids are drawn. Its points are passed to
    // drawLids along with the copied picture.
    const facedata::RgbImage open = i % 2 == 0 ? makeUprightFace(maker, i / 2, faces) : makeCloseCrop(maker, i / 2, faces);
    facedata::Random rng(0x5407e000ull + uint64_t(i));
    double closure = 1, lashes = 0;
    // Cycling on i / 2 over three cases: fully shut with lashes, fully shut without, and partly
    // shut with a closure of 0.5 to 0.85.
    switch (i / 2 % 3) {
    case 0: lashes = rng.uniform(0.3, 0.7); break;
    case 1: break;
    default:
        closure = rng.uniform(0.5, 0.85);
        lashes = rng.uniform(0, 0.7);
    }
    facedata::RgbImage image = open;
    facedata::drawLids(&image, &faces->back().points, closure, lashes);
    return image;
}

facedata::RgbImage makeFaceBehindSpectacles(const facedata::FaceMaker &maker, int i, std::vector<facedata::Face> *faces)
{
    return makeFaceBehind(maker, i, facedata::Glasses::Spectacles, faces);
}

facedata::RgbImage makeFaceBehindSunglasses(const facedata::FaceMaker &maker, int i, std::vector<facedata::Face> *faces)
{
    return makeFaceBehind(maker, i, facedata::Glasses::Sunglasses, faces);
}

facedata::RgbImage makeGroup(const facedata::FaceMaker &maker, int i, std::vector<facedata::Face> *faces)
{
    constexpr int kColumns = 6, kRows = 4, kWidth = 320, kHeight = 240;
    // Integer division gives 53 x 60 tiles, so the six columns cover 318 of the 320 columns.
    constexpr int kTileWidth = kWidth / kColumns, kTileHeight = kHeight / kRows;
    facedata::Random rng(0x96000000ull + uint64_t(i));
    facedata::RgbImage out(kWidth, kHeight);
    for (int ty = 0; ty < kRows; ++ty)
        for (int tx = 0; tx < kColumns; ++tx) {
            facedata::FaceRequest request;
            request.width = kTileWidth;
            request.height = kTileHeight;
            request.boxSide = float(rng.uniform(16, 36));
            request.centreX = float(rng.uniform(request.boxSide * 0.6, kTileWidth - request.boxSide * 0.6));
            request.centreY = float(rng.uniform(request.boxSide * 0.6, kTileHeight - request.boxSide * 0.6));
            request.roll = float(rng.uniform(-8, 8));
            request.yaw = float(rng.uniform(-20, 20));
            // Each tile gets its own maker index: 24 per group picture, numbered row by row within
            // it.
            const uint64_t seed = (3ull << 20) + uint64_t(i) * kColumns * kRows + uint64_t(ty * kColumns + tx);
            const facedata::MadeFace made = maker.make(seed, request);
            const int left = tx * kTileWidth, top = ty * kTileHeight;
            for (int y = 0; y < kTileHeight; ++y)
                std::memcpy(out.pixel(left, top + y), made.image.pixel(0, y), size_t(kTileWidth) * 3);
            facedata::Face face{made.box, made.points};
            face.box.x += float(left);
            face.box.y += float(top);
            for (facedata::PointF &p : face.points) {
                p.x += float(left);
                p.y += float(top);
            }
            faces->push_back(face);
        }
    return out;
}

QImage negativePicture(const std::string &path, bool onGrey)
{
    facedata::RgbImage image;
    // A picture that fails to load gives a null QImage.
    if (!facedata::loadImage(path, &image, nullptr, onGrey))
        return QImage();
    // The longer side is brought down to at most 1024, and the sides are truncated. A 2048 x 1536
    // picture gives 1024 x 768, while smaller pictures are left as they are.
    const float shrink = 1024.0f / float(std::max(image.width, image.height));
    if (shrink < 1)
        image = facedata::resizeImage(image, std::max(1, int(image.width * shrink)), std::max(1, int(image.height * shrink)));
    return qImageOf(image);
}
