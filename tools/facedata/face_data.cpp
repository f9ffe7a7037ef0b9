/*
 * The face-training sources.
 *
 * Divisions: pictures; the 68-point scheme and shapes; readers; aligning the mean face to
 * pictures without points; the sources together.
 */
#include "tools/facedata/face_data.h"

#include "tools/facedata/negatives_list.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QResource>
#include <QSet>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace facedata {

/* ---- pictures ---- */

namespace {

// Converts a QImage into the packed three-byte-per-pixel RgbImage used by the rest of the code;
// any source format is first turned into Qt's 24-bit RGB layout.
RgbImage fromQImage(const QImage &source, bool onGrey = false)
{
    QImage q = source.convertToFormat(QImage::Format_RGB888);
    // With onGrey, a picture that has an alpha channel is painted over a mid-grey canvas (128,
    // 128, 128), so its see-through parts become a neutral grey rather than whatever the plain
    // format conversion leaves in them.
    if (onGrey && source.hasAlphaChannel()) {
        QImage grey(source.size(), QImage::Format_RGB888);
        grey.fill(QColor(128, 128, 128));
        QPainter painter(&grey);
        painter.drawImage(0, 0, source);
        painter.end();
        q = grey;
    }
    RgbImage image(q.width(), q.height());
    // Rows are copied one at a time because Qt pads each scanline to a 32-bit boundary, while
    // RgbImage rows are exactly width * 3 bytes; a single block copy would skew every row after
    // the first whenever width * 3 is not a multiple of 4.
    for (int y = 0; y < q.height(); ++y)
        std::memcpy(image.pixel(0, y), q.constScanLine(y), size_t(q.width()) * 3);
    return image;
}

// The reverse of fromQImage, row by row for the same padding reason.
QImage toQImage(const RgbImage &image)
{
    QImage q(image.width, image.height, QImage::Format_RGB888);
    for (int y = 0; y < image.height; ++y)
        std::memcpy(q.scanLine(y), image.pixel(0, y), size_t(image.width) * 3);
    return q;
}

} // namespace

// Decodes any format Qt can read. On failure it fills error (if one is given) and leaves *image
// untouched.
bool loadImage(const std::string &path, RgbImage *image, std::string *error, bool onGrey)
{
    QImage q;
    if (!q.load(QString::fromStdString(path)) || q.isNull()) {
        if (error)
            *error = "cannot read the picture " + path;
        return false;
    }
    *image = fromQImage(q, onGrey);
    return true;
}

bool saveImage(const RgbImage &image, const std::string &path, std::string *error)
{
    // An empty image is refused before Qt is asked to encode it. Quality 92 applies to lossy
    // formats; Qt picks the format from the path's suffix because no format is passed.
    if (image.empty() || !toQImage(image).save(QString::fromStdString(path), nullptr, 92)) {
        if (error)
            *error = "cannot write the picture " + path;
        return false;
    }
    return true;
}

// Encodes the picture as JPEG in memory and decodes it again, so the caller gets the same picture
// carrying JPEG artefacts. Quality is clamped to 1..100 first, so 0 behaves as 1 and 150 as 100.
RgbImage jpegRoundTrip(const RgbImage &image, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    toQImage(image).save(&buffer, "JPG", std::clamp(quality, 1, 100));
    QImage q;
    q.loadFromData(bytes, "JPG");
    // If decoding fails, the unchanged input is returned, so the caller always gets a picture of
    // the original size.
    return q.isNull() ? image : fromQImage(q);
}

// Luma in 16-bit fixed point: the three weights add up to 65536, so they sum to exactly 1 in
// total. The +32768 rounds to nearest before the shift. For example, pure white gives (65536 * 255
// + 32768) >> 16 = 255.
std::vector<uint8_t> greyOf(const RgbImage &image)
{
    std::vector<uint8_t> grey(size_t(image.width) * image.height);
    for (size_t i = 0; i < grey.size(); ++i) {
        const uint8_t *p = image.rgb.data() + i * 3;
        grey[i] = uint8_t((19595 * p[0] + 38470 * p[1] + 7471 * p[2] + 32768) >> 16);
    }
    return grey;
}

/* ---- the 68-point scheme and shapes ---- */

namespace {

/* The annotated boxes measured in the face's own frame (origin between the eyes, x along the eye
 * line towards the picture's right eye, y towards the mouth, unit = the mean of half the
 * inter-ocular distance and half the eye-mouth distance), fitted over the training faces. */
constexpr float kBoxCentreAlong = 0.0f;
// In face units, with unit 10 px, the box centre lies 9 px from the eye midpoint towards the
// mouth, and not at all along the eye line.
constexpr float kBoxCentreDown = 0.9f;
constexpr float kBoxSide = 5.0f;
// The detector box is a tighter square on the same centre: 42 px instead of 50 px when the unit is
// 10 px.
constexpr float kDetectorBoxSide = 4.2f;

} // namespace

// A permutation that gives, for each of the 68 points, the index of its partner once the face is
// flipped left to right. For example, 0 pairs with 16, 36 with 45, and 31 with 35. Points 27 to
// 30, the nose bridge, map to themselves.
const int *mirroredPointOrder()
{
    static const int kOrder[kPointCount] = {
        16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,     /* contour */
        26, 25, 24, 23, 22, 21, 20, 19, 18, 17,                       /* brows */
        27, 28, 29, 30, 35, 34, 33, 32, 31,                           /* nose */
        45, 44, 43, 42, 47, 46, 39, 38, 37, 36, 41, 40,               /* eyes */
        54, 53, 52, 51, 50, 49, 48, 59, 58, 57, 56, 55,               /* outer mouth */
        64, 63, 62, 61, 60, 67, 66, 65,                               /* inner mouth */
    };
    return kOrder;
}

// Shapes without exactly kPointCount points are returned unchanged, so the permutation is never
// applied to a partial shape.
Shape mirrorShape(const Shape &shape, float width)
{
    if (shape.size() != size_t(kPointCount))
        return shape;
    Shape mirrored(kPointCount);
    const int *order = mirroredPointOrder();
    for (int i = 0; i < kPointCount; ++i)
        mirrored[order[i]] = PointF{width - shape[i].x, shape[i].y};
    return mirrored;
}

namespace {

// Averages the points from first to last, both ends included. For example, 36..41 averages six eye
// points.
PointF meanOf(const Shape &shape, int first, int last)
{
    PointF m;
    for (int i = first; i <= last; ++i) {
        m.x += shape[i].x;
        m.y += shape[i].y;
    }
    const float n = float(last - first + 1);
    return PointF{m.x / n, m.y / n};
}

} // namespace

// Each centre is the plain mean of its landmark group: points 36 to 41 and 42 to 47 for the eyes,
// and the twelve outer-mouth points 48 to 59 for the mouth.
PointF leftEyeCentre(const Shape &shape) { return meanOf(shape, 36, 41); }
PointF rightEyeCentre(const Shape &shape) { return meanOf(shape, 42, 47); }
PointF mouthCentre(const Shape &shape) { return meanOf(shape, 48, 59); }

namespace {

/* The square about the fitted centre, sideUnits of the face's unit wide. */
BoxF boxOfSide(PointF l, PointF r, PointF m, float sideUnits)
{
    // e is the eye midpoint and the origin of the face frame. The unit (iod + em) / 4 is the mean
    // of half the inter-ocular distance and half the eye-mouth distance.
    const PointF e{(l.x + r.x) / 2, (l.y + r.y) / 2};
    const float iod = std::hypot(r.x - l.x, r.y - l.y);
    const float em = std::hypot(m.x - e.x, m.y - e.y);
    const float unit = (iod + em) / 4;
    // (ux, uy) is the unit vector along the eye line. If both eyes coincide, it falls back to (1,
    // 0) rather than dividing by zero.
    const float ux = iod > 0 ? (r.x - l.x) / iod : 1, uy = iod > 0 ? (r.y - l.y) / iod : 0;
    // The "down" axis is (-uy, ux), the eye line turned a quarter turn towards the mouth. Example:
    // l = (40, 50), r = (60, 50), m = (50, 70) gives e = (50, 50) and unit = 10. The centre is
    // then (50, 59); side 5 gives the box (25, 34, 50, 50), and side 4.2 gives (29, 38, 42, 42).
    const float cx = e.x + unit * (kBoxCentreAlong * ux - kBoxCentreDown * uy);
    const float cy = e.y + unit * (kBoxCentreAlong * uy + kBoxCentreDown * ux);
    const float side = unit * sideUnits;
    return BoxF{cx - side / 2, cy - side / 2, side, side};
}

} // namespace

// Builds the annotation-sized box from the eye and mouth centres of a full 68-point shape.
BoxF boxFromShape(const Shape &shape)
{
    return boxOfSide(leftEyeCentre(shape), rightEyeCentre(shape), mouthCentre(shape), kBoxSide);
}

// Same box as boxFromShape, for callers that have only the three marked points and no full shape.
BoxF boxFromEyesAndMouth(PointF leftEye, PointF rightEye, PointF mouth) { return boxOfSide(leftEye, rightEye, mouth, kBoxSide); }

BoxF detectorBoxFromShape(const Shape &shape)
{
    return boxOfSide(leftEyeCentre(shape), rightEyeCentre(shape), mouthCentre(shape), kDetectorBoxSide);
}

// Treats (a, b) as a complex scale-and-rotation. Its inverse is the conjugate divided by a^2 +
// b^2, and the new translation is minus the old one carried through that inverse map.
Similarity Similarity::inverse() const
{
    const float d = a * a + b * b;
    Similarity i;
    i.a = a / d;
    i.b = -b / d;
    const PointF t = i.apply(PointF{tx, ty});
    i.tx = -t.x;
    i.ty = -t.y;
    return i;
}

float Similarity::scale() const { return std::sqrt(a * a + b * b); }

// Least-squares similarity that takes `from` onto `to`, using only as many leading points as both
// shapes have. Both point sets are centred on their means; a and b come from the cross terms over
// the spread of `from`. Example: from {(-1, 0), (1, 0)} to {(10, 20), (30, 20)} gives a = 10, b =
// 0, tx = 20, ty = 20.
Similarity fitSimilarity(const Shape &from, const Shape &to)
{
    const size_t n = std::min(from.size(), to.size());
    Similarity t;
    if (n == 0)
        return t;
    double fx = 0, fy = 0, gx = 0, gy = 0;
    for (size_t i = 0; i < n; ++i) {
        fx += from[i].x, fy += from[i].y, gx += to[i].x, gy += to[i].y;
    }
    fx /= n, fy /= n, gx /= n, gy /= n;
    double sa = 0, sb = 0, ss = 0;
    for (size_t i = 0; i < n; ++i) {
        const double x = from[i].x - fx, y = from[i].y - fy, u = to[i].x - gx, v = to[i].y - gy;
        sa += x * u + y * v;
        sb += x * v - y * u;
        ss += x * x + y * y;
    }
    // When all the `from` points coincide there is no scale or rotation to fit, so the
    // default-constructed Similarity is returned, just as for an empty input.
    if (ss <= 0)
        return t;
    t.a = float(sa / ss);
    t.b = float(sb / ss);
    // The translation puts the mapped `from` centroid on the `to` centroid, assuming the map (a x
    // - b y + tx, b x + a y + ty).
    t.tx = float(gx - (t.a * fx - t.b * fy));
    t.ty = float(gy - (t.b * fx + t.a * fy));
    return t;
}

Shape transformShape(const Shape &shape, const Similarity &t)
{
    Shape out(shape.size());
    for (size_t i = 0; i < shape.size(); ++i)
        out[i] = t.apply(shape[i]);
    return out;
}

/* ---- readers ---- */

bool readLandmarkXml(const std::string &path, std::vector<Photo> *photos, std::string *error)
{
    // Reads an XML landmark list made of image elements that hold box elements, which in turn hold
    // numbered part elements. Nothing is written to *photos unless the whole file parses.
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = "cannot open " + path;
        return false;
    }
    // Picture paths in the file are taken as relative to the XML file's own folder.
    const QDir folder = QFileInfo(file).absoluteDir();
    QXmlStreamReader xml(&file);
    std::vector<Photo> read;
    Photo *photo = nullptr;
    Face *face = nullptr;
    // Reads a float attribute; a missing or non-numeric attribute clears *ok.
    auto number = [&xml](const char *name, bool *ok) { return xml.attributes().value(QLatin1String(name)).toFloat(ok); };
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const auto name = xml.name();
            bool ok = true, all = true;
            if (name == QLatin1String("image")) {
                read.push_back(Photo{});
                // The pointer is taken again after each push_back, because growing the vector may
                // move its elements. Resetting face stops parts from being attached to a box of
                // the previous image.
                photo = &read.back();
                face = nullptr;
                photo->path = folder.absoluteFilePath(xml.attributes().value("file").toString()).toStdString();
            } else if (name == QLatin1String("box") && photo) {
                photo->faces.push_back(Face{});
                // A box outside any image is ignored. The file's top/left/width/height become the
                // box's y/x/width/height.
                face = &photo->faces.back();
                face->box.y = number("top", &ok), all &= ok;
                face->box.x = number("left", &ok), all &= ok;
                face->box.width = number("width", &ok), all &= ok;
                face->box.height = number("height", &ok), all &= ok;
            } else if (name == QLatin1String("part") && face) {
                const int index = xml.attributes().value("name").toInt(&ok);
                all &= ok && index >= 0 && index < kPointCount;
                const float x = number("x", &ok);
                all &= ok;
                const float y = number("y", &ok);
                all &= ok;
                if (all) {
                    // The first valid part sizes the point list to kPointCount; each part then
                    // fills its own index. A part outside any open box is skipped, because face is
                    // cleared at each box end.
                    face->points.resize(kPointCount);
                    /* the file counts whole pixels; our points sit on pixel centres */
                    face->points[size_t(index)] = PointF{x + 0.5f, y + 0.5f};
                }
            }
            // Any malformed or out-of-range number stops the whole read and reports the parser's
            // current line.
            if (!all) {
                if (error)
                    *error = path + ": a number is missing or malformed at line " + std::to_string(xml.lineNumber());
                return false;
            }
        } else if (xml.isEndElement() && xml.name() == QLatin1String("box")) {
            face = nullptr;
        }
    }
    // XML syntax errors end the loop through atEnd and are reported here.
    if (xml.hasError()) {
        if (error)
            *error = path + ": " + xml.errorString().toStdString();
        return false;
    }
    *photos = std::move(read);
    return true;
}

// Reads a NumPy .npy file holding a C-ordered float64 or uint8 array. Values are widened to
// doubles, and the dimensions come back in file order.
bool readNpy(const std::string &path, std::vector<int> *shape, std::vector<double> *values, std::string *error)
{
    QFile file(QString::fromStdString(path));
    auto fail = [&](const std::string &why) {
        if (error)
            *error = path + ": " + why;
        return false;
    };
    if (!file.open(QIODevice::ReadOnly))
        return fail("cannot open");
    const QByteArray bytes = file.readAll();
    if (bytes.size() < 10 || std::memcmp(bytes.constData(), "\x93NUMPY", 6) != 0)
        return fail("not a NumPy array file");
    // Bytes 6 and 7 are the format version. Version 1 stores the header length in 2 little-endian
    // bytes; later versions use 4. The header text starts right after that length.
    const int major = uint8_t(bytes[6]);
    const int lengthBytes = major == 1 ? 2 : 4;
    if (bytes.size() < 8 + lengthBytes)
        return fail("truncated header");
    uint32_t headerLength = 0;
    for (int i = 0; i < lengthBytes; ++i)
        headerLength |= uint32_t(uint8_t(bytes[8 + i])) << (8 * i);
    const int start = 8 + lengthBytes;
    if (uint32_t(bytes.size()) < start + headerLength)
        return fail("truncated header");
    const std::string header(bytes.constData() + start, headerLength);
    // The dtype and ordering are found by searching the header text rather than by parsing it as a
    // dictionary.
    const bool f8 = header.find("'<f8'") != std::string::npos;
    const bool u1 = header.find("'|u1'") != std::string::npos;
    if ((!f8 && !u1) || header.find("'fortran_order': False") == std::string::npos)
        return fail("only C-ordered float64 or uint8 arrays are read");
    const size_t open = header.find("'shape': ("), close = header.find(')', open);
    if (open == std::string::npos || close == std::string::npos)
        return fail("no shape in the header");
    std::vector<int> dims;
    size_t count = 1;
    // Parses the shape tuple by skipping every character that is not a number. For example, "(200,
    // 25, 25)" gives dims 200, 25, 25. An empty tuple gives no dims and a count of 1.
    const char *p = header.c_str() + open + 10;
    while (p < header.c_str() + close) {
        char *end = nullptr;
        const long d = std::strtol(p, &end, 10);
        if (end == p) {
            ++p;
            continue;
        }
        if (d < 0)
            return fail("negative dimension");
        dims.push_back(int(d));
        count *= size_t(d);
        p = end;
    }
    const size_t elementBytes = f8 ? 8 : 1;
    // The data must hold at least count elements after the header; any extra bytes at the end are
    // ignored.
    if (size_t(bytes.size()) - start - headerLength < count * elementBytes)
        return fail("truncated data");
    const char *data = bytes.constData() + start + headerLength;
    // A uint8 array is widened byte by byte into doubles in 0..255; float64 values are copied bit
    // for bit.
    values->resize(count);
    for (size_t i = 0; i < count; ++i) {
        if (f8) {
            double v;
            std::memcpy(&v, data + i * 8, 8);
            (*values)[i] = v;
        } else {
            (*values)[i] = uint8_t(data[i]);
        }
    }
    *shape = dims;
    return true;
}

/* ---- aligning the mean face to pictures without points ---- */

namespace {

/* The appearance frame of the mean face: eyes at (22, 26) and (42, 26), 10 pixels per unit of
 * the mean shape. */
constexpr int kFrame = 64;
constexpr float kFrameScale = 10, kFrameX = 32, kFrameY = 26;

// Bilinear grey sample with edges clamped: points outside the picture take the nearest border
// value.
float sampleGrey(const std::vector<uint8_t> &grey, int width, int height, float x, float y)
{
    /* x, y in pixel coordinates with centres at + 0.5 */
    x -= 0.5f;
    y -= 0.5f;
    x = std::clamp(x, 0.0f, float(width - 1));
    y = std::clamp(y, 0.0f, float(height - 1));
    // x0 is held at width - 2 or below, so x1 = x0 + 1 stays inside. The fraction can then reach 1
    // on the last column. Example: width 4, x = 3.9 gives 3.4, clamped to 3, so x0 = 2, x1 = 3 and
    // fx = 1, which is purely column 3. A 1-pixel-wide picture uses column 0 twice.
    const int x0 = std::min(int(x), width - 2 < 0 ? 0 : width - 2), y0 = std::min(int(y), height - 2 < 0 ? 0 : height - 2);
    const int x1 = std::min(x0 + 1, width - 1), y1 = std::min(y0 + 1, height - 1);
    const float fx = x - x0, fy = y - y0;
    const float top = grey[size_t(y0) * width + x0] * (1 - fx) + grey[size_t(y0) * width + x1] * fx;
    const float bottom = grey[size_t(y1) * width + x0] * (1 - fx) + grey[size_t(y1) * width + x1] * fx;
    return top * (1 - fy) + bottom * fy;
}

/* The mean face's inner region (brows to below the mouth) as normalised samples. */
struct MeanFace {
    // Pixel centres in the 64 x 64 frame, in the same order as values.
    std::vector<PointF> at;     /* frame coordinates of the samples */
    // Normalised so that the dot product with any picture's samples, divided by their spread,
    // gives a correlation.
    std::vector<float> values;  /* zero mean, unit norm */
};

// Maps frame pixels to mean-shape units: u = (p - (32, 26)) / 10. For example, frame (22, 26)
// becomes (-1, 0) and frame (42, 26) becomes (1, 0), which are the eye positions that
// meanTrainingShape fixes.
Similarity frameToUnits()
{
    Similarity t;
    t.a = 1 / kFrameScale;
    t.tx = -kFrameX / kFrameScale;
    t.ty = -kFrameY / kFrameScale;
    return t;
}

// Averages the grey appearance of every picture whose points were not produced by alignment, each
// taken once as it is and once mirrored, in the 64 x 64 frame. It then keeps the inner 40 x 40
// block.
MeanFace buildMeanFace(const std::vector<FacePicture> &faces, const Shape &mean)
{
    std::vector<float> sum(size_t(kFrame) * kFrame, 0);
    int n = 0;
    for (const FacePicture &f : faces) {
        // Pictures placed by alignPictures are left out, so the template comes only from annotated
        // points.
        if (f.aligned)
            continue;
        const std::vector<uint8_t> grey = greyOf(f.image);
        for (int mirror = 0; mirror < 2; ++mirror) {
            // The mirrored pass fits the mean shape to the mirrored points. That similarity
            // therefore lands in mirrored coordinates, and each sample's x is flipped back below
            // because grey holds the unflipped picture.
            const Shape pts = mirror ? mirrorShape(f.points, float(f.image.width)) : f.points;
            /* frame -> units -> picture */
            const Similarity toPicture = fitSimilarity(mean, pts);
            // Each of the 4096 frame pixels is carried frame to units to picture and sampled. The
            // sum gains one sample per pass, so n counts two per picture.
            for (int y = 0; y < kFrame; ++y)
                for (int x = 0; x < kFrame; ++x) {
                    const PointF u = frameToUnits().apply(PointF{x + 0.5f, y + 0.5f});
                    PointF p = toPicture.apply(u);
                    if (mirror)
                        p.x = float(f.image.width) - p.x;
                    sum[size_t(y) * kFrame + x] += sampleGrey(grey, f.image.width, f.image.height, p.x, p.y);
                }
            ++n;
        }
    }
    MeanFace face;
    // Rows 14 to 53 and columns 12 to 51 span about -1.15 to 2.75 units down and -1.95 to 1.95
    // units across: 1600 samples. With no pictures (n = 0), every value is 0 and stays 0 after
    // normalising.
    for (int y = 14; y < 54; ++y)
        for (int x = 12; x < 52; ++x) {
            face.at.push_back(PointF{x + 0.5f, y + 0.5f});
            face.values.push_back(n ? sum[size_t(y) * kFrame + x] / n : 0);
        }
    // Removes the mean and scales to unit length. A flat template, whose norm is 0, becomes all
    // zeros instead of dividing by zero.
    double mean0 = 0, norm = 0;
    for (float v : face.values)
        mean0 += v;
    mean0 /= face.values.size();
    for (float &v : face.values) {
        v -= float(mean0);
        norm += double(v) * v;
    }
    norm = std::sqrt(norm);
    for (float &v : face.values)
        v = norm > 0 ? float(v / norm) : 0;
    return face;
}

/* A placement of the mean shape's units in a picture: centre of the eyes, pixels per unit,
 * roll in degrees. */
struct Placement {
    // (cx, cy) is where the units' origin, the eye midpoint, lands; scale is in pixels per unit.
    float cx, cy, scale, roll;
    // Rotates by roll degrees, scales, then translates to (cx, cy).
    Similarity toPicture() const
    {
        const float r = roll * float(M_PI) / 180;
        Similarity t;
        t.a = scale * std::cos(r);
        t.b = scale * std::sin(r);
        t.tx = cx;
        t.ty = cy;
        return t;
    }
};

// Normalised cross-correlation between the template and the picture sampled under placement p.
// With a unit-norm template the result lies in [-1, 1].
float correlation(const MeanFace &face, const std::vector<uint8_t> &grey, int width, int height, const Placement &p)
{
    const Similarity t = p.toPicture();
    const Similarity units = frameToUnits();
    double sum = 0, sumSquares = 0, dot = 0;
    for (size_t i = 0; i < face.at.size(); ++i) {
        const PointF q = t.apply(units.apply(face.at[i]));
        const float v = sampleGrey(grey, width, height, q.x, q.y);
        sum += v;
        sumSquares += double(v) * v;
        dot += double(v) * face.values[i];
    }
    const double n = double(face.at.size());
    // sumSquares - sum^2 / n is the squared length of the mean-removed samples. A flat patch
    // scores -1, so it never beats a real match.
    const double variance = sumSquares - sum * sum / n;
    /* the template has zero mean, so the picture's mean drops out of the dot product */
    return variance > 1e-6 ? float(dot / std::sqrt(variance)) : -1;
}

/* Best placement within the ranges around centre: a grid search, then finer steps that stay
 * inside the ranges. */
Placement alignMeanFace(const MeanFace &face, const std::vector<uint8_t> &grey, int width, int height,
                        Placement centre, float positionRange, float scaleRange, float rollRange)
{
    // Limits that the refinement steps must respect: the position within positionRange pixels of
    // the centre, the scale within a factor of scaleRange either way, and the roll within
    // rollRange degrees.
    auto inside = [&](const Placement &p) {
        return std::abs(p.cx - centre.cx) <= positionRange && std::abs(p.cy - centre.cy) <= positionRange &&
               p.scale >= centre.scale / scaleRange && p.scale <= centre.scale * scaleRange &&
               std::abs(p.roll - centre.roll) <= rollRange;
    };
    // The centre placement is the first candidate, so the result is never worse than the guess.
    Placement best = centre;
    float bestScore = correlation(face, grey, width, height, best);
    // Scales step geometrically by 4%. For example, scale 10 with range 1.5 tries 6.67, 6.93, 7.21
    // and so on, up to 15.
    for (float s = centre.scale / scaleRange; s <= centre.scale * scaleRange; s *= 1.04f) {
        const float positionStep = std::max(0.5f, s * 0.15f);
        // With rollRange 0 only r = 0 is tried. Position steps are 15% of the scale, but never
        // below half a pixel.
        for (float r = -rollRange; r <= rollRange + 0.01f; r += std::max(2.0f, rollRange / 3))
            for (float dy = -positionRange; dy <= positionRange; dy += positionStep)
                for (float dx = -positionRange; dx <= positionRange; dx += positionStep) {
                    const Placement p{centre.cx + dx, centre.cy + dy, s, centre.roll + r};
                    const float score = correlation(face, grey, width, height, p);
                    if (score > bestScore)
                        bestScore = score, best = p;
                }
    }
    // Hill climbing over four step sizes (0.5, 0.25, 0.125, 0.0625), each for up to 20 rounds and
    // until a round improves nothing. At step 0.5 with scale 10, a move shifts by 1 px, scales by
    // 2.5% or turns by 1 degree.
    for (float step = 0.5f; step > 0.05f; step *= 0.5f) {
        bool moved = true;
        for (int round = 0; moved && round < 20; ++round) {
            moved = false;
            const float d = step * best.scale * 0.2f;
            const Placement tries[8] = {
                {best.cx + d, best.cy, best.scale, best.roll},
                {best.cx - d, best.cy, best.scale, best.roll},
                {best.cx, best.cy + d, best.scale, best.roll},
                {best.cx, best.cy - d, best.scale, best.roll},
                {best.cx, best.cy, best.scale * (1 + step * 0.05f), best.roll},
                {best.cx, best.cy, best.scale / (1 + step * 0.05f), best.roll},
                {best.cx, best.cy, best.scale, best.roll + step * 2},
                {best.cx, best.cy, best.scale, best.roll - step * 2},
            };
            for (const Placement &p : tries) {
                if (!inside(p))
                    continue;
                const float score = correlation(face, grey, width, height, p);
                // A move must beat the best score by more than 1e-6 so that ties and float noise
                // do not keep the loop running.
                if (score > bestScore + 1e-6f) {
                    bestScore = score, best = p;
                    moved = true;
                }
            }
        }
    }
    return best;
}

/* Aligns the mean face to each picture: once over their average to find the common place,
 * then each picture on its own around it. */
void alignPictures(std::vector<FacePicture> *pictures, size_t first, const MeanFace &face, const Shape &mean,
                   Placement guess, float positionRange, float scaleRange, float rollRange, bool eachOnItsOwn)
{
    // Aligns pictures[first..] and leaves the earlier pictures untouched.
    if (first >= pictures->size())
        return;
    // Every picture from first onward is averaged on the first one's grid. Pictures of other sizes
    // add only the pixels whose linear index overlaps it.
    const int width = (*pictures)[first].image.width, height = (*pictures)[first].image.height;
    std::vector<float> sum(size_t(width) * height, 0);
    for (size_t i = first; i < pictures->size(); ++i) {
        const std::vector<uint8_t> grey = greyOf((*pictures)[i].image);
        for (size_t k = 0; k < sum.size() && k < grey.size(); ++k)
            sum[k] += grey[k];
    }
    std::vector<uint8_t> average(sum.size());
    for (size_t k = 0; k < sum.size(); ++k)
        average[k] = uint8_t(std::lround(sum[k] / float(pictures->size() - first)));
    // The averaged picture gives one common placement, searched over the full ranges around the
    // guess.
    const Placement common = alignMeanFace(face, average, width, height, guess, positionRange, scaleRange, rollRange);
    for (size_t i = first; i < pictures->size(); ++i) {
        FacePicture &f = (*pictures)[i];
        const std::vector<uint8_t> grey = greyOf(f.image);
        // A picture refined on its own stays within a quarter of the common scale in position, a
        // factor of 1.06 in scale and 6 degrees in roll of the common placement.
        const Placement own = eachOnItsOwn ? alignMeanFace(face, grey, f.image.width, f.image.height, common,
                                                           common.scale * 0.25f, 1.06f, 6)
                                           : common;
        // Each picture's points become the mean shape laid on its placement; aligned marks them as
        // not from annotation.
        f.points = transformShape(mean, own.toPicture());
        f.aligned = true;
    }
}

// Cuts a w x h window that starts at (x0, y0). Parts outside the picture repeat the nearest edge
// pixel.
RgbImage cropImage(const RgbImage &image, int x0, int y0, int w, int h)
{
    RgbImage out(w, h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int sx = std::clamp(x0 + x, 0, image.width - 1), sy = std::clamp(y0 + y, 0, image.height - 1);
            std::memcpy(out.pixel(x, y), image.pixel(sx, sy), 3);
        }
    return out;
}

} // namespace

/* ---- the sources together ---- */

std::string defaultDataRoot()
{
    // A non-empty SOLVANE_FACE_DATA wins; otherwise the cache folder under the home directory is
    // used.
    if (const char *root = std::getenv("SOLVANE_FACE_DATA"); root && *root)
        return root;
    return QDir::homePath().toStdString() + "/.cache/solvane-facedata";
}

namespace {

/* Registers a resource bundle under `root`, once per process. */
bool registerBundle(const QString &file, const QString &root)
{
    // Function-local statics shared across threads. The mutex covers both the lookup and the
    // registration, so two threads cannot register the same file at the same time.
    static std::mutex lock;
    static QSet<QString> registered;
    const std::lock_guard<std::mutex> hold(lock);
    if (registered.contains(file))
        return true;
    // A failed registration is not recorded, so a later call tries again.
    if (!QResource::registerResource(file, root))
        return false;
    registered.insert(file);
    return true;
}

/* The pictures of a list (one a line, relative to base; BUNDLE.rcc:/PATH for a picture in a
 * Qt resource bundle, which is registered to be read from). false, with the missing line in
 * `missing` or a message in `error`, when one cannot be had. */
bool readPictureList(const char *list, const std::string &base, std::vector<std::string> *out, std::string *missing,
                     std::string *error)
{
    // Appends to *out as it goes. A failing line leaves the entries before it in place.
    for (const QString &line : QString::fromUtf8(list).split('\n')) {
        const QString path = line.trimmed();
        if (path.isEmpty() || path.startsWith('#'))
            continue;
        // For "neg/a.rcc:/x/y.jpg", inBundle is the index of ".rcc:/". The file is "neg/a.rcc",
        // its root is "/facedata/neg/a.rcc", and the picture read is
        // ":/facedata/neg/a.rcc/x/y.jpg".
        const int inBundle = path.indexOf(".rcc:/");
        // left(inBundle + 4) keeps ".rcc" but drops ":/".
        const QString file = inBundle < 0 ? path : path.left(inBundle + 4);
        const std::string full = base + "/" + file.toStdString();
        if (!QFileInfo::exists(QString::fromStdString(full))) {
            *missing = file.toStdString();
            return false;
        }
        if (inBundle < 0) {
            out->push_back(full);
            continue;
        }
        const QString root = "/facedata/" + file;
        if (!registerBundle(QString::fromStdString(full), root)) {
            if (error)
                *error = "cannot open the resource bundle " + full;
            return false;
        }
        // mid(inBundle + 5) starts at the slash after the colon, so the inner path joins the root
        // with exactly one slash.
        const QString picture = ":" + root + path.mid(inBundle + 5);
        if (!QFileInfo::exists(picture)) {
            *missing = path.toStdString();
            return false;
        }
        out->push_back(picture.toStdString());
    }
    return true;
}

/* The faces of the eye list (PATH LEFT_X LEFT_Y RIGHT_X RIGHT_Y a line, relative to base), one
 * photo per path in the list's order, each face the mean shape laid on its eyes. false, with the
 * missing file in `missing` or a message in `error`, on a missing picture or a malformed line. */
bool readEyeList(const char *list, const std::string &base, const Shape &mean, std::vector<Photo> *out,
                 std::string *missing, std::string *error)
{
    // The mean shape's eyes sit at (-1, 0) and (1, 0), so fitting these two points onto a line's
    // eye positions lays the whole mean shape on that face.
    const Shape unitEyes = {PointF{-1, 0}, PointF{1, 0}};
    for (const QString &line : QString::fromUtf8(list).split('\n')) {
        const QString text = line.trimmed();
        if (text.isEmpty() || text.startsWith('#'))
            continue;
        const QStringList fields = text.split(' ', Qt::SkipEmptyParts);
        float v[4];
        bool ok = fields.size() == 5;
        for (int i = 0; ok && i < 4; ++i)
            v[i] = fields[i + 1].toFloat(&ok);
        // The line must have exactly five fields, and the left eye must have the smaller x, which
        // keeps the fitted face from coming out mirrored or upside down.
        if (!ok || v[2] <= v[0]) {
            if (error)
                *error = "eyes.txt: expected PATH LEFT_X LEFT_Y RIGHT_X RIGHT_Y, the left eye first: " + text.toStdString();
            return false;
        }
        const std::string path = base + "/" + fields[0].toStdString();
        if (!QFileInfo::exists(QString::fromStdString(path))) {
            *missing = fields[0].toStdString();
            return false;
        }
        // Consecutive lines with the same path add faces to one photo. The same path appearing
        // again after another path starts a new photo.
        if (out->empty() || out->back().path != path)
            out->push_back(Photo{path, {}});
        Face face;
        // The box is derived from the placed shape's eye and mouth centres, like an annotated
        // face's box.
        face.points = transformShape(mean, fitSimilarity(unitEyes, {PointF{v[0], v[1]}, PointF{v[2], v[3]}}));
        face.box = boxFromShape(face.points);
        out->back().faces.push_back(std::move(face));
    }
    return true;
}

// Loads every source under root/root. Annotated photos come first, because the eye list needs the
// mean training shape built from them. With everything false, it stops after the johns photos.
bool loadSources(const std::string &root, bool everything, FaceSources *sources, std::string *error)
{
    FaceSources s;
    s.root = root;
    const std::string base = root + "/root";
    const std::string examples = base + "/usr/share/doc/libdlib19.1/examples";
    const std::string skimage = base + "/usr/lib/python3/dist-packages/skimage/data";
    // Replaces the error with a message naming what is missing and how to fetch it.
    auto missing = [&](const std::string &what) {
        if (error)
            *error = what + " is missing under " + root + " (run tools/facedata/fetch.sh " + root + ")";
        return false;
    };
    // Any failure of either XML read is reported as missing annotated photos, which overwrites
    // readLandmarkXml's own message.
    if (!readLandmarkXml(examples + "/faces/training_with_face_landmarks.xml", &s.training, error) ||
        !readLandmarkXml(examples + "/faces/testing_with_face_landmarks.xml", &s.testing, error))
        return missing("the annotated photos");
    std::string missingPicture;
    // A malformed line leaves missingPicture empty and keeps readEyeList's error; a missing
    // picture is reported through missing().
    if (!readEyeList(kEyeList, base, meanTrainingShape(s), &s.eyePlaced, &missingPicture, error))
        return missingPicture.empty() ? false : missing(missingPicture);
    // Each subfolder of johns, in name order, gives its .jpg files in name order.
    const QStringList people = QDir(QString::fromStdString(examples + "/johns")).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &person : people) {
        const QDir dir(QString::fromStdString(examples + "/johns/") + person);
        for (const QString &file : dir.entryList({"*.jpg"}, QDir::Files, QDir::Name))
            s.johns.push_back(dir.absoluteFilePath(file).toStdString());
    }
    if (s.johns.empty())
        return missing("the johns photos");
    if (!everything) {
        *sources = std::move(s);
        return true;
    }
    std::vector<int> shape;
    std::vector<double> values;
    if (!readNpy(skimage + "/lfw_subset.npy", &shape, &values, error))
        return missing("lfw_subset.npy");
    if (shape.size() != 3 || shape[0] != 200) {
        if (error)
            *error = "lfw_subset.npy: expected 200 crops";
        return false;
    }
    // Each crop is shape[1] rows by shape[2] columns of values clamped to [0, 1]. Each value
    // becomes one grey byte copied into all three channels; for example, 0.5 gives lround(127.5) =
    // 128. The first 100 crops are faces and the last 100 are not.
    for (int i = 0; i < shape[0]; ++i) {
        RgbImage crop(shape[2], shape[1]);
        for (int p = 0; p < shape[1] * shape[2]; ++p) {
            const double v = values[size_t(i) * shape[1] * shape[2] + p];
            std::memset(crop.rgb.data() + size_t(p) * 3, int(std::lround(std::clamp(v, 0.0, 1.0) * 255)), 3);
        }
        (i < 100 ? s.lfwFaces : s.lfwNonFaces).push_back(std::move(crop));
    }
    s.astronaut = skimage + "/astronaut.png";
    if (!QFileInfo::exists(QString::fromStdString(s.astronaut)))
        return missing("astronaut.png");
    // The negative and animal lists may name pictures inside resource bundles. The validation
    // faces are laid with the same mean shape as the eye list.
    if (!readPictureList(kNegativeList, base, &s.negatives, &missingPicture, error) ||
        !readPictureList(kAnimalList, base, &s.animals, &missingPicture, error) ||
        !readValidationList(kValidationList, base, meanTrainingShape(s), &s.validation, &missingPicture, error))
        return missingPicture.empty() ? false : missing(missingPicture);
    *sources = std::move(s);
    return true;
}

} // namespace

// Reads face lines (ID, picture path, eyes and mouth) and picture lines (name, path, optional crop
// and scale). It then gives each picture the faces whose path matches and whose eyes lie in its
// crop. The results are appended to *out only if every line is valid.
bool readValidationList(const char *list, const std::string &base, const Shape &mean, std::vector<Photo> *out,
                        std::string *missing, std::string *error)
{
    // One marked face: its picture path, still relative, and three points in that picture's
    // full-size pixels.
    struct Marked {
        std::string path;
        PointF left, right, mouth;
    };
    // Keyed by ID to reject duplicates, while order keeps the faces in the order of the list.
    std::map<std::string, Marked> faces;
    std::vector<std::string> order; /* the faces in the list's order */
    std::vector<Photo> photos;
    auto fail = [&](const QString &why, const QString &line) {
        if (error)
            *error = "validation.txt: " + why.toStdString() + ": " + line.toStdString();
        return false;
    };
    // On a missing file, records the relative path in *missing and leaves error untouched.
    auto exists = [&](const QString &path) {
        if (QFileInfo::exists(QString::fromStdString(base + "/") + path))
            return true;
        *missing = path.toStdString();
        return false;
    };
    for (const QString &line : QString::fromUtf8(list).split('\n')) {
        const QString text = line.trimmed();
        if (text.isEmpty() || text.startsWith('#'))
            continue;
        const QStringList f = text.split(' ', Qt::SkipEmptyParts);
        if (f[0] == "face") {
            float v[6];
            // Nine fields are required, and an ID already used fails the line.
            bool ok = f.size() == 9 && !faces.count(f[1].toStdString());
            for (int i = 0; ok && i < 6; ++i)
                v[i] = f[i + 3].toFloat(&ok);
            if (!ok || v[2] <= v[0])
                return fail("expected face ID PATH LEFT_X LEFT_Y RIGHT_X RIGHT_Y MOUTH_X MOUTH_Y, a new ID, the left eye first", text);
            if (!exists(f[2]))
                return false;
            faces[f[1].toStdString()] = Marked{f[2].toStdString(), {v[0], v[1]}, {v[2], v[3]}, {v[4], v[5]}};
            order.push_back(f[1].toStdString());
        } else if (f[0] == "picture" && f.size() >= 3) {
            Photo photo;
            photo.name = f[1].toStdString();
            photo.path = f[2].toStdString(); /* made absolute below */
            bool ok = true;
            for (int i = 3; ok && i < f.size();) {
                if (f[i] == "crop" && i + 4 < f.size()) {
                    float c[4];
                    for (int k = 0; ok && k < 4; ++k)
                        c[k] = f[i + 1 + k].toFloat(&ok);
                    ok = ok && c[0] >= 0 && c[1] >= 0 && c[2] >= 1 && c[3] >= 1;
                    photo.crop = BoxF{c[0], c[1], c[2], c[3]};
                    i += 5;
                } else if (f[i] == "scale" && i + 1 < f.size()) {
                    photo.scale = f[i + 1].toFloat(&ok);
                    // A scale must lie in (0, 1], so pictures can only shrink.
                    ok = ok && photo.scale > 0 && photo.scale <= 1;
                    i += 2;
                } else
                    ok = false;
            }
            if (!ok)
                return fail("expected picture NAME PATH [crop X Y WIDTH HEIGHT] [scale FACTOR], a factor in (0, 1]", text);
            if (!exists(f[2]))
                return false;
            photos.push_back(std::move(photo));
        } else
            return fail("expected a face or a picture line", text);
    }
    const Shape unitEyes = {PointF{-1, 0}, PointF{1, 0}};
    for (Photo &photo : photos) {
        const BoxF c = photo.crop;
        // With no crop (width 0), every face of the same path is inside. Otherwise both eyes must
        // fall within the crop, while the mouth is not checked.
        auto inside = [&](PointF p) {
            return c.width <= 0 || (p.x >= c.x && p.y >= c.y && p.x < c.x + c.width && p.y < c.y + c.height);
        };
        // Full-picture pixels to the cropped and scaled picture: subtract the crop corner, then
        // multiply by scale. photoPicture applies the same crop and scale to the pixels.
        auto place = [&](PointF p) { return PointF{(p.x - c.x) * photo.scale, (p.y - c.y) * photo.scale}; };
        // One face may land in several pictures that share a path, for example under different
        // crops.
        for (const std::string &id : order) {
            const Marked &m = faces[id];
            if (m.path != photo.path || !inside(m.left) || !inside(m.right))
                continue;
            Face face;
            // Points come from the two eyes alone. The mouth is used only for the box below.
            face.points = transformShape(mean, fitSimilarity(unitEyes, {m.left, m.right}));
            for (PointF &p : face.points)
                p = place(p);
            // The box is computed in full-picture pixels, then its corner is placed and its size
            // multiplied by scale.
            const BoxF box = boxFromEyesAndMouth(m.left, m.right, m.mouth);
            const PointF corner = place(PointF{box.x, box.y});
            face.box = BoxF{corner.x, corner.y, box.width * photo.scale, box.height * photo.scale};
            photo.faces.push_back(std::move(face));
        }
        if (photo.faces.empty())
            return fail("a picture without a face", QString::fromStdString(photo.name));
        // The path becomes absolute only after matching, because face lines carry relative paths.
        photo.path = base + "/" + photo.path;
    }
    out->insert(out->end(), photos.begin(), photos.end());
    return true;
}

// Produces the pixels that a validation photo's points refer to: the crop first, then a smooth
// resize by scale, with each side at least 1 pixel.
QImage photoPicture(const QImage &decoded, const Photo &photo)
{
    QImage picture = decoded;
    if (photo.crop.width > 0)
        picture = decoded.copy(QRect(int(photo.crop.x), int(photo.crop.y), int(photo.crop.width), int(photo.crop.height)));
    // The scale is applied only when it differs from 1, and not to a null picture.
    if (photo.scale != 1 && !picture.isNull())
        picture = picture.scaled(std::max(1, int(std::lround(picture.width() * photo.scale))),
                                 std::max(1, int(std::lround(picture.height() * photo.scale))), Qt::IgnoreAspectRatio,
                                 Qt::SmoothTransformation);
    return picture;
}

// Loads every source.
bool loadFaceSources(const std::string &root, FaceSources *sources, std::string *error)
{
    return loadSources(root, true, sources, error);
}

// Loads only the annotated photos, the eye-placed faces and the johns photos.
bool loadAnnotatedSources(const std::string &root, FaceSources *sources, std::string *error)
{
    return loadSources(root, false, sources, error);
}

// Generalised Procrustes mean of the full 68-point training shapes, recomputed on each call.
// Returns an empty shape when there are none.
Shape meanTrainingShape(const FaceSources &sources)
{
    std::vector<Shape> shapes;
    for (const Photo &photo : sources.training)
        for (const Face &face : photo.faces)
            if (face.points.size() == size_t(kPointCount))
                shapes.push_back(face.points);
    if (shapes.empty())
        return {};
    /* Procrustes: align to the running mean a few times, then fix the eyes at (-1, 0), (1, 0) */
    Shape mean = shapes[0];
    // Starting from the first shape, each round aligns every shape to the current mean by
    // similarity and averages the results. Five rounds is a fixed count, not a convergence test.
    for (int round = 0; round < 5; ++round) {
        Shape sum(kPointCount);
        for (const Shape &s : shapes) {
            const Shape aligned = transformShape(s, fitSimilarity(s, mean));
            for (int i = 0; i < kPointCount; ++i)
                sum[i].x += aligned[i].x / shapes.size(), sum[i].y += aligned[i].y / shapes.size();
        }
        mean = sum;
    }
    // The last fit moves, scales and turns the mean so that its eye centres land exactly on (-1,
    // 0) and (1, 0), which is the frame that the appearance template and the eye lists rely on.
    const Shape eyes = {leftEyeCentre(mean), rightEyeCentre(mean)};
    const Shape target = {PointF{-1, 0}, PointF{1, 0}};
    return transformShape(mean, fitSimilarity(eyes, target));
}

// Gathers three groups of face pictures in order: crops of annotated training faces, johns photos
// aligned together, and face crops from the 200-crop set, each aligned on its own. Any unreadable
// picture aborts the whole call.
bool loadTrainingFaces(const FaceSources &sources, std::vector<FacePicture> *faces, std::string *error)
{
    std::vector<FacePicture> out;
    for (const Photo &photo : sources.training) {
        RgbImage image;
        if (!loadImage(photo.path, &image, error))
            return false;
        for (size_t k = 0; k < photo.faces.size(); ++k) {
            const Face &face = photo.faces[k];
            if (face.points.size() != size_t(kPointCount))
                continue;
            // The crop is three box-widths wide and centred on the box. For example, box (100, 80,
            // 50, 50) gives a 150 x 150 crop from (50, 30), with edges repeated where it leaves
            // the picture.
            const int x0 = int(std::floor(face.box.x - face.box.width)), y0 = int(std::floor(face.box.y - face.box.height));
            const int w = int(std::ceil(face.box.width * 3)), h = int(std::ceil(face.box.height * 3));
            FacePicture f;
            f.origin = QFileInfo(QString::fromStdString(photo.path)).fileName().toStdString() + "#" + std::to_string(k);
            f.image = cropImage(image, x0, y0, w, h);
            f.points = face.points;
            for (PointF &p : f.points)
                p.x -= float(x0), p.y -= float(y0);
            out.push_back(std::move(f));
        }
    }
    // The appearance template is built here from the annotated crops only, before any aligned
    // picture is added.
    const Shape mean = meanTrainingShape(sources);
    const MeanFace meanFace = buildMeanFace(out, mean);

    // The johns pictures begin at this index, so alignPictures touches only them.
    const size_t johnsFirst = out.size();
    for (const std::string &path : sources.johns) {
        FacePicture f;
        if (!loadImage(path, &f.image, error))
            return false;
        f.origin = QFileInfo(QString::fromStdString(path)).fileName().toStdString();
        out.push_back(std::move(f));
    }
    if (johnsFirst < out.size()) {
        const FacePicture &first = out[johnsFirst];
        const float w = float(first.image.width);
        // Guess: eye midpoint at (w/2, 0.45w) with w/7 pixels per unit. For w = 250, that is (125,
        // 112.5) at about 35.7 px per unit, searched within ±37.5 px, a factor of 1.5 in scale and
        // no roll. All johns pictures share that one placement.
        alignPictures(&out, johnsFirst, meanFace, mean, Placement{w / 2, w * 0.45f, w / 7, 0}, w * 0.15f, 1.5f, 0, false);
    }

    std::vector<FacePicture> lfw;
    for (size_t i = 0; i < sources.lfwFaces.size(); ++i) {
        FacePicture f;
        f.image = sources.lfwFaces[i];
        f.origin = "lfw_subset#" + std::to_string(i);
        lfw.push_back(std::move(f));
    }
    if (!lfw.empty()) {
        const float w = float(lfw[0].image.width);
        // Each crop starts from the common placement of their average, at w/6 pixels per unit and
        // 0.4w down, and is then refined on its own.
        alignPictures(&lfw, 0, meanFace, mean, Placement{w / 2, w * 0.4f, w / 6, 0}, w * 0.2f, 1.6f, 0, true);
    }
    for (FacePicture &f : lfw)
        out.push_back(std::move(f));

    *faces = std::move(out);
    return true;
}

} // namespace facedata
