// The readers on small files the tests write, the 68-point helpers, and the face maker on a
// bank made here: determinism and exact points.
#include "tools/facedata/face_maker.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>

using namespace facedata;

namespace {

// Writes the bytes to a file of that name in the temporary folder and returns its path; a failed
// open is only reported by EXPECT_TRUE, so the test goes on with a path that may not exist.
std::string writeFile(const QTemporaryDir &dir, const char *name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path.toStdString();
}

// Builds a version 1.0 NumPy array file in memory: the magic string and version (8 bytes), a
// 2-byte header length, the dictionary header, then the raw data as given.
QByteArray npy(const char *descr, const char *shape, const QByteArray &data)
{
    QByteArray header = QByteArray("{'descr': '") + descr + "', 'fortran_order': False, 'shape': " + shape + ", }";
    // Pads with spaces until the 10 prefix bytes, the header and its closing newline add up to a
    // multiple of 64, as the NumPy format lays out its headers.
    while ((10 + header.size() + 1) % 64)
        header += ' ';
    header += '\n';
    // The length is given explicitly because the literal holds a zero byte, which would otherwise
    // end it early.
    QByteArray out("\x93NUMPY\x01\x00", 8);
    // The header length is stored little-endian, low byte first, so headers must stay under 65536
    // bytes.
    out += char(header.size() & 0xff);
    out += char(header.size() >> 8);
    return out + header + data;
}

// Spreads 68 points around (cx, cy) at about radius s. The x factor of 1.0 to 1.4 (from i % 5) and
// the different angle steps make the layout irregular and asymmetric, so the similarity fit and
// the mirror tests are not degenerate.
Shape squareShape(float cx, float cy, float s)
{
    Shape shape(kPointCount);
    for (int i = 0; i < kPointCount; ++i)
        shape[i] = PointF{cx + s * std::cos(i * 0.7f) * (1 + i % 5 * 0.1f), cy + s * std::sin(i * 1.3f)};
    return shape;
}

} // namespace

// Integer annotation coordinates come back on pixel centres (21 becomes 21.5, 35 becomes 35.5),
// while box corners and sizes are kept as written. Image paths are made absolute against the XML
// file's folder.
TEST(FaceDataReaders, LandmarkXmlBoxesAndPointsOnPixelCentres)
{
    QTemporaryDir dir;
    const std::string path = writeFile(dir, "faces.xml", R"(<?xml version='1.0'?>
<dataset><images>
  <image file='a.jpg'>
    <box top='10' left='20' width='30' height='31'>
      <part name='00' x='21' y='15'/>
      <part name='67' x='40' y='35'/>
    </box>
    <box top='1' left='2' width='3' height='4'/>
  </image>
  <image file='sub/b.jpg'/>
</images></dataset>)");
    std::vector<Photo> photos;
    std::string error;
    ASSERT_TRUE(readLandmarkXml(path, &photos, &error)) << error;
    ASSERT_EQ(photos.size(), 2u);
    EXPECT_EQ(photos[0].path, QDir(dir.path()).absoluteFilePath("a.jpg").toStdString());
    EXPECT_EQ(photos[1].path, QDir(dir.path()).absoluteFilePath("sub/b.jpg").toStdString());
    ASSERT_EQ(photos[0].faces.size(), 2u);
    const Face &f = photos[0].faces[0];
    EXPECT_EQ(f.box.x, 20);
    EXPECT_EQ(f.box.y, 10);
    EXPECT_EQ(f.box.width, 30);
    EXPECT_EQ(f.box.height, 31);
    // A box with only some parts still gives a full 68-point shape; only a box with no parts gives
    // empty points.
    ASSERT_EQ(f.points.size(), size_t(kPointCount));
    EXPECT_EQ(f.points[0].x, 21.5f);
    EXPECT_EQ(f.points[67].y, 35.5f);
    EXPECT_TRUE(photos[0].faces[1].points.empty());
    EXPECT_TRUE(photos[1].faces.empty());

    // The three malformed inputs are a non-numeric box attribute, a part index of 68 (outside
    // 0..67) and an XML file cut off mid-element. Each must fail and leave a message.
    for (const char *bad : {"<dataset><images><image file='a.jpg'><box top='x' left='1' width='2' height='3'/></image></images></dataset>",
                            "<dataset><images><image file='a.jpg'><box top='1' left='1' width='2' height='3'><part name='68' x='1' y='1'/></box></image></images></dataset>",
                            "<dataset><images><image file='a.jpg'>"}) {
        // The same file name is rewritten on each pass, so each case is read on its own.
        const std::string badPath = writeFile(dir, "bad.xml", bad);
        photos.clear();
        error.clear();
        EXPECT_FALSE(readLandmarkXml(badPath, &photos, &error)) << bad;
        EXPECT_FALSE(error.empty());
    }
    // A file that does not exist must also fail; its message is not checked here.
    EXPECT_FALSE(readLandmarkXml(dir.filePath("missing.xml").toStdString(), &photos, &error));
}

TEST(FaceDataReaders, NpyFloatAndByteArrays)
{
    QTemporaryDir dir;
    double values[6] = {0, 0.5, 1, -2, 3.25, 1e-3};
    // The doubles are copied byte for byte into the data section, so on a little-endian host this
    // matches the '<f8' header, and the read values must equal them exactly.
    const std::string f8 = writeFile(dir, "f.npy", npy("<f8", "(2, 3)", QByteArray(reinterpret_cast<char *>(values), sizeof values)));
    std::vector<int> shape;
    std::vector<double> read;
    std::string error;
    ASSERT_TRUE(readNpy(f8, &shape, &read, &error)) << error;
    EXPECT_EQ(shape, (std::vector<int>{2, 3}));
    EXPECT_EQ(read, std::vector<double>(values, values + 6));

    // Bytes are read as unsigned, so 0xff gives 255 and 0x80 gives 128, not negative values.
    const std::string u1 = writeFile(dir, "u.npy", npy("|u1", "(3,)", QByteArray("\x01\xff\x80", 3)));
    ASSERT_TRUE(readNpy(u1, &shape, &read, &error)) << error;
    EXPECT_EQ(read, (std::vector<double>{1, 255, 128}));

    // A 2 x 3 float64 array needs 48 data bytes; giving 40 must be rejected rather than read
    // short.
    const std::string truncated = writeFile(dir, "t.npy", npy("<f8", "(2, 3)", QByteArray(40, 0)));
    // The element type '<i4' is neither float64 nor uint8 and must be refused. The junk file lacks
    // the magic prefix altogether.
    const std::string other = writeFile(dir, "o.npy", npy("<i4", "(1,)", QByteArray(4, 0)));
    const std::string junk = writeFile(dir, "j.npy", QByteArray("not an array"));
    for (const std::string &bad : {truncated, other, junk}) {
        error.clear();
        EXPECT_FALSE(readNpy(bad, &shape, &read, &error)) << bad;
        EXPECT_FALSE(error.empty());
    }
}

TEST(FaceDataReaders, MissingSourcesNameTheFetchScript)
{
    QTemporaryDir dir;
    FaceSources sources;
    std::string error;
    // An empty folder has none of the sources, and the message must point the user to fetch.sh.
    EXPECT_FALSE(loadFaceSources(dir.path().toStdString(), &sources, &error));
    EXPECT_NE(error.find("fetch.sh"), std::string::npos) << error;
}

TEST(FaceDataReaders, EyePlacedFacesSitOnTheirEyesAndAreNeverTrainedOn)
{
    const char *data = std::getenv("SOLVANE_TEST_DATA");
    FaceSources sources;
    std::string error;
    // Needs SOLVANE_TEST_DATA to name a fetched data folder; without it the assert fails with a
    // hint to the fetch script.
    ASSERT_TRUE(data && loadAnnotatedSources(data, &sources, &error)) << error << " (scripts/fetch-test-data.sh)";
    // The eye-placed list is expected to hold exactly two photos, with 23 faces and 1 face in that
    // order.
    ASSERT_EQ(sources.eyePlaced.size(), 2u) << "the collage and the single portrait";
    EXPECT_EQ(sources.eyePlaced[0].faces.size(), 23u);
    EXPECT_EQ(sources.eyePlaced[1].faces.size(), 1u);
    /* the collage's first face: eyes at (111, 128) and (181, 124) */
    const Shape &first = sources.eyePlaced[0].faces[0].points;
    // The mean shape is laid on the hand-checked eyes exactly, so the eye centres of the placed
    // points come back within 0.01 pixel of (111, 128) and (181, 124).
    EXPECT_NEAR(leftEyeCentre(first).x, 111, 0.01);
    EXPECT_NEAR(leftEyeCentre(first).y, 128, 0.01);
    EXPECT_NEAR(rightEyeCentre(first).x, 181, 0.01);
    EXPECT_NEAR(rightEyeCentre(first).y, 124, 0.01);
    for (const Photo &photo : sources.eyePlaced)
        for (const Face &face : photo.faces) {
            const float eyes = std::hypot(rightEyeCentre(face.points).x - leftEyeCentre(face.points).x,
                                          rightEyeCentre(face.points).y - leftEyeCentre(face.points).y);
            // The box is bounded relative to the eye distance: between 2 and 3.5 eye distances
            // wide.
            EXPECT_GT(face.box.width, 2 * eyes) << photo.path; /* brows to chin, cheek to cheek */
            EXPECT_LT(face.box.width, 3.5 * eyes) << photo.path;
            // The mouth is required to lie at least half an eye distance below the left eye, which
            // only holds for upright faces.
            EXPECT_GT(mouthCentre(face.points).y, leftEyeCentre(face.points).y + 0.5f * eyes) << "upright faces";
        }

    std::vector<FacePicture> faces;
    ASSERT_TRUE(loadTrainingFaces(sources, &faces, &error)) << error;
    // rfind(prefix, 0) != 0 tests that the origin does not start with the prefix, which keeps both
    // eye-placed photos out of the training faces.
    for (const FacePicture &f : faces) /* a check set: never trained on */
        EXPECT_TRUE(f.origin.rfind("bald_guys", 0) != 0 && f.origin.rfind("Tom_Cruise", 0) != 0) << f.origin;
}

/* A picture of the validation list holds the faces whose two eyes lie in its crop, moved and
 * shrunk with it; the picture is the file cut and shrunk the same way. */
TEST(FaceDataReaders, ValidationPicturesCarryTheirFacesCutAndShrunk)
{
    QTemporaryDir dir;
    // A black 200 x 100 picture with a single white pixel at (120, 40), which shows where the crop
    // and the shrink move content.
    QImage file(200, 100, QImage::Format_RGB888);
    file.fill(Qt::black);
    file.setPixelColor(120, 40, Qt::white);
    ASSERT_TRUE(file.save(dir.filePath("group.png")));
    const std::string base = dir.path().toStdString();
    // With a two-point mean shape, each face's points are just its two eyes after the fit:
    // points[0] is the left eye and points[1] the right.
    const Shape unit = {PointF{-1, 0}, PointF{1, 0}}; /* a "mean shape" of the two eyes alone */
    // A face line gives an ID, a file, then the left eye, right eye and mouth as x y pairs. A
    // picture line gives a name, a file, and an optional crop (x y width height) and shrink
    // factor. Face a's eyes at x 20 and 40 fall left of the crop's x of 100.
    const char *list = "# two faces\n"
                       "face a group.png 20 30 40 30 30 54\n"
                       "face b group.png 110 40 130 40 120 64\n"
                       "picture whole group.png\n"
                       "picture right-half group.png crop 100 20 100 80 scale 0.5\n";
    std::vector<Photo> photos;
    std::string missing, error;
    ASSERT_TRUE(readValidationList(list, base, unit, &photos, &missing, &error)) << error << missing;
    ASSERT_EQ(photos.size(), 2u);
    EXPECT_EQ(photos[0].name, "whole");
    EXPECT_EQ(photos[0].faces.size(), 2u);
    ASSERT_EQ(photos[1].faces.size(), 1u) << "face a's eyes lie left of the crop";
    const Face &b = photos[1].faces[0];
    // Face b's left eye at (110, 40) moves by the crop origin (100, 20) and is halved, giving (5,
    // 10); the right eye's x of 130 gives 15.
    EXPECT_NEAR(b.points[0].x, 5, 1e-4); /* (110 - 100) / 2 */
    EXPECT_NEAR(b.points[0].y, 10, 1e-4);
    EXPECT_NEAR(b.points[1].x, 15, 1e-4);
    /* the annotated photos' box about eyes and mouth, moved and halved with the picture */
    const BoxF whole = boxFromEyesAndMouth({110, 40}, {130, 40}, {120, 64});
    // The box is the one boxFromEyesAndMouth gives in file pixels, shifted by the crop origin and
    // halved like the points.
    EXPECT_NEAR(b.box.x, (whole.x - 100) / 2, 1e-4);
    EXPECT_NEAR(b.box.y, (whole.y - 20) / 2, 1e-4);
    EXPECT_NEAR(b.box.width, whole.width / 2, 1e-4);
    EXPECT_GT(whole.y + whole.height, 64.0f) << "the box reaches below the mouth";
    EXPECT_LT(whole.y, 40.0f) << "and above the eyes";

    const QImage picture = photoPicture(QImage(dir.filePath("group.png")), photos[1]);
    // The 100 x 80 crop halved gives 50 x 40.
    EXPECT_EQ(picture.size(), QSize(50, 40));
    // The white pixel goes to ((120 - 100) / 2, (40 - 20) / 2) = (10, 10). Smooth shrinking blends
    // it with its black neighbours, so only a grey above 30 is required.
    EXPECT_GT(qGray(picture.pixel(10, 10)), 30) << "the white pixel at (120, 40) lands at (10, 10)";
    EXPECT_EQ(qGray(picture.pixel(30, 30)), 0);

    // Each malformed list must fail with a message that names validation.txt, whatever the fault.
    const struct {
        const char *list;
        const char *why;
    } bad[] = {
        {"face a group.png 40 30 20 30 30 54\n", "right eye before the left"},
        {"face a group.png 20 30 40 30 30\n", "a number missing"},
        {"face a group.png 20 30 40 30 30 54\nface a group.png 20 30 40 30 30 54\n", "an ID twice"},
        {"face a group.png 20 30 40 30 30 54\npicture p group.png scale 2\n", "a factor that enlarges"},
        {"face a group.png 20 30 40 30 30 54\npicture p group.png crop 0 0 0 10\n", "an empty crop"},
        {"face a group.png 20 30 40 30 30 54\npicture p group.png crop 100 0 100 100\n", "a picture without a face"},
        {"box a group.png\n", "an unknown line"},
    };
    for (const auto &c : bad) {
        std::vector<Photo> none;
        error.clear();
        missing.clear();
        EXPECT_FALSE(readValidationList(c.list, base, unit, &none, &missing, &error)) << c.why;
        EXPECT_NE(error.find("validation.txt"), std::string::npos) << c.why << ": " << error;
    }
    // A missing picture is reported through `missing`, by its name as written in the list, not
    // through `error`.
    EXPECT_FALSE(readValidationList("face a gone.png 20 30 40 30 30 54\n", base, unit, &photos, &missing, &error));
    EXPECT_EQ(missing, "gone.png");
}

/* The validation set as committed: every picture reads, holds faces, and none of its photographs
 * is one the trainers learn from or the test split. */
TEST(FaceDataReaders, TheValidationSetIsNeitherTrainedNorTestedOn)
{
    const char *data = std::getenv("SOLVANE_TEST_DATA");
    FaceSources sources;
    std::string error;
    ASSERT_TRUE(data && loadFaceSources(data, &sources, &error)) << error << " (scripts/fetch-test-data.sh)";
    // The committed set is required to hold at least 50 pictures, each with faces.
    ASSERT_GE(sources.validation.size(), 50u);
    std::set<std::string> files;
    for (const Photo &photo : sources.validation) {
        EXPECT_FALSE(photo.faces.empty()) << photo.name;
        files.insert(photo.path);
    }
    // A validation file must not appear, by absolute path, among the training or test photos.
    for (const std::vector<Photo> *split : {&sources.training, &sources.testing})
        for (const Photo &photo : *split)
            EXPECT_EQ(files.count(photo.path), 0u) << photo.path;
    std::vector<FacePicture> faces;
    ASSERT_TRUE(loadTrainingFaces(sources, &faces, &error)) << error;
    for (const FacePicture &f : faces)
        for (const std::string &file : files)
            EXPECT_EQ(file.find(f.origin.substr(0, f.origin.find('#'))), std::string::npos) << f.origin;
}

TEST(FaceDataShapes, MirrorSwapsSidesAndIsItsOwnInverse)
{
    const int *order = mirroredPointOrder();
    // The mirror order must be its own inverse: mapping any point twice gives back the same index.
    for (int i = 0; i < kPointCount; ++i)
        EXPECT_EQ(order[order[i]], i) << i;
    const Shape shape = squareShape(50, 40, 20);
    const Shape mirrored = mirrorShape(shape, 100);
    // Mirroring reflects x to width - x and swaps the sides, so the mirrored left eye sits where
    // the original right eye is reflected.
    EXPECT_FLOAT_EQ(leftEyeCentre(mirrored).x, 100 - rightEyeCentre(shape).x);
    EXPECT_FLOAT_EQ(leftEyeCentre(mirrored).y, rightEyeCentre(shape).y);
    const Shape back = mirrorShape(mirrored, 100);
    for (int i = 0; i < kPointCount; ++i) {
        EXPECT_FLOAT_EQ(back[i].x, shape[i].x);
        EXPECT_FLOAT_EQ(back[i].y, shape[i].y);
    }
}

TEST(FaceDataShapes, SimilarityFitRecoversATransform)
{
    Similarity t;
    // The transform is a rotation by 0.3 rad at scale 1.5, then a shift by (7, -3). Fitting the
    // shape onto its exact image must recover all four parameters.
    t.a = 1.5f * std::cos(0.3f);
    t.b = 1.5f * std::sin(0.3f);
    t.tx = 7;
    t.ty = -3;
    const Shape from = squareShape(10, 20, 5);
    const Similarity fitted = fitSimilarity(from, transformShape(from, t));
    EXPECT_NEAR(fitted.a, t.a, 1e-4);
    EXPECT_NEAR(fitted.b, t.b, 1e-4);
    EXPECT_NEAR(fitted.tx, t.tx, 1e-3);
    EXPECT_NEAR(fitted.ty, t.ty, 1e-3);
    // Applying t and then the inverse of the fitted transform must return (3, 4).
    const PointF p = fitted.inverse().apply(t.apply(PointF{3, 4}));
    EXPECT_NEAR(p.x, 3, 1e-4);
    EXPECT_NEAR(p.y, 4, 1e-4);
}

namespace {

/* A bank of one source face: a picture whose colour encodes the position (so a warped pixel
 * tells where it came from), its points on a scaled mean shape. */
FaceBank tinyBank()
{
    FaceBank bank;
    Shape mean(kPointCount);
    // The mean points lie on an ellipse about (0, 1.2). The eye points 36..47 are then replaced by
    // small rings about (-1, 0) and (1, 0), so the eye centres sit near +-1.
    for (int i = 0; i < kPointCount; ++i) /* a plausible layout: eyes at +-1, mouth below */
        mean[i] = PointF{1.6f * std::cos(i * 0.37f), 1.2f + 1.8f * std::sin(i * 0.37f)};
    for (int i = 36; i < 42; ++i)
        mean[i] = PointF{-1 + 0.3f * std::cos(float(i)), 0.2f * std::sin(float(i))};
    for (int i = 42; i < 48; ++i)
        mean[i] = PointF{1 + 0.3f * std::cos(float(i)), 0.2f * std::sin(float(i))};
    bank.meanShape = mean;
    FacePicture face;
    face.image = RgbImage(200, 200);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x) {
            uint8_t *p = face.image.pixel(x, y);
            // Red is the column and green the row (both below 256 in a 200-pixel picture), so a
            // sampled colour tells which source pixel it came from.
            p[0] = uint8_t(x);
            p[1] = uint8_t(y);
            p[2] = 90;
        }
    // Scale 20 with offset (100, 80) puts the eyes near (80, 80) and (120, 80) in the 200 x 200
    // picture.
    Similarity toPicture;
    toPicture.a = 20;
    toPicture.tx = 100;
    toPicture.ty = 80;
    face.points = transformShape(mean, toPicture);
    bank.faces.push_back(face);
    // The bank's shape list keeps the face in the unscaled mean frame, while face.points is in
    // picture pixels.
    bank.shapes.push_back(mean);
    RgbImage background(64, 64, 30);
    bank.backgrounds.push_back(background);
    return bank;
}

} // namespace

TEST(FaceMakerTest, DeterministicAndPlacedWhereAsked)
{
    const FaceBank bank = tinyBank();
    FaceMaker maker(&bank, 5);
    FaceRequest request;
    request.width = 120;
    request.height = 100;
    request.centreX = 60;
    request.centreY = 48;
    request.boxSide = 50;
    request.roll = 30;
    // The same seed and index must give identical bytes, and a different index must give a
    // different picture.
    const MadeFace a = maker.make(3, request), b = maker.make(3, request), c = maker.make(4, request);
    EXPECT_EQ(a.image.rgb, b.image.rgb);
    EXPECT_NE(a.image.rgb, c.image.rgb);
    ASSERT_EQ(a.points.size(), size_t(kPointCount));
    EXPECT_FLOAT_EQ(a.box.width, 50);
    EXPECT_FLOAT_EQ(a.box.x + a.box.width / 2, 60);
    /* the eye line turns with the roll, mirrored or not */
    const float angle = std::atan2(a.rightEye.y - a.leftEye.y, a.rightEye.x - a.leftEye.x) * 180 / float(M_PI);
    // A roll of 30 must turn the eye line by 30 degrees, within 1.5 degrees.
    EXPECT_NEAR(angle, 30, 1.5);
    /* the detector box of the made points is the box that was asked for, inside the larger
     * annotated box about the same centre */
    const BoxF fromPoints = detectorBoxFromShape(a.points), annotated = boxFromShape(a.points);
    EXPECT_NEAR(fromPoints.x + fromPoints.width / 2, 60, 0.5);
    EXPECT_NEAR(fromPoints.y + fromPoints.height / 2, 48, 0.5);
    EXPECT_NEAR(fromPoints.width, 50, 0.5);
    EXPECT_NEAR(annotated.x + annotated.width / 2, 60, 0.5);
    // boxFromShape's square is the detector box divided by 0.84, that is 5 / 4.2, about 1.19 times
    // as large, so a side of 50 gives about 59.5.
    EXPECT_NEAR(annotated.width, 50 * 5.0f / 4.2f, 0.6);
}

TEST(FaceMakerTest, PlainWarpCarriesEachPointsPixel)
{
    /* the source picture's colour names its coordinates: the made picture's pixel under each
     * point (away from mirroring) must have come from that point's place in the source */
    const FaceBank bank = tinyBank();
    FaceMaker maker(&bank, 9);
    FaceRequest request;
    request.width = request.height = 160;
    request.centreX = request.centreY = 80;
    request.boxSide = 100;
    request.plain = true;
    int checked = 0;
    // Tries at most 32 indices and stops after two faces that are not mirrored. Mirrored faces are
    // skipped because their pixels come from the reflected place.
    for (uint64_t index = 0; index < 32 && checked < 2; ++index) {
        const MadeFace made = maker.make(index, request);
        if (made.mirrored)
            continue;
        ++checked;
        for (int i : {30, 36, 45, 48, 8}) {
            const PointF p = made.points[size_t(i)];
            float v[3];
            sampleRgb(made.image, p.x, p.y, v);
            /* the shape moved half way to itself: the same shape, so each point keeps its place */
            EXPECT_NEAR(v[0], bank.faces[0].points[size_t(i)].x - 0.5f, 1.5) << i;
            EXPECT_NEAR(v[1], bank.faces[0].points[size_t(i)].y - 0.5f, 1.5) << i;
        }
    }
    EXPECT_EQ(checked, 2);
}

namespace {

/* The mean light (the channels' mean) of the made picture in the disc of the given radius. */
float meanLightAround(const RgbImage &image, PointF centre, float radius)
{
    // Averages the three channels over the pixels whose centres lie within the radius. It returns
    // 0 when no pixel centre falls inside the disc.
    float sum = 0;
    int count = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (std::hypot(x + 0.5f - centre.x, y + 0.5f - centre.y) <= radius) {
                const uint8_t *p = image.pixel(x, y);
                sum += (p[0] + p[1] + p[2]) / 3.0f;
                ++count;
            }
    return count ? sum / float(count) : 0;
}

} // namespace

/* Glasses are drawn over the face the maker makes without them: the same points and pixels
 * everywhere but a band about the eye line; sunglasses darken both eyes, spectacles leave them
 * showing through their lenses. */
TEST(FaceMakerTest, GlassesCoverTheEyesOfTheSameFace)
{
    const FaceBank bank = tinyBank();
    FaceMaker maker(&bank, 11);
    FaceRequest request;
    request.width = request.height = 160;
    request.centreX = request.centreY = 80;
    request.boxSide = 90;
    request.roll = 12;
    request.plain = true;
    // There are 6 faces with two eyes each, so each glasses type adds 12 ratios, and the totals
    // are divided by 12 below.
    float darkened[2] = {0, 0}; /* summed over the faces: the eyes' light with glasses over without */
    for (uint64_t index = 0; index < 6; ++index) {
        const MadeFace bare = maker.make(index, request);
        // The unit vector along the eye line and the midpoint between the eyes define the band
        // that glasses may change.
        const float distance = std::hypot(bare.rightEye.x - bare.leftEye.x, bare.rightEye.y - bare.leftEye.y);
        const PointF across{(bare.rightEye.x - bare.leftEye.x) / distance, (bare.rightEye.y - bare.leftEye.y) / distance};
        const PointF middle{(bare.leftEye.x + bare.rightEye.x) / 2, (bare.leftEye.y + bare.rightEye.y) / 2};
        for (Glasses glasses : {Glasses::Spectacles, Glasses::Sunglasses}) {
            SCOPED_TRACE(testing::Message() << "face " << index << (glasses == Glasses::Sunglasses ? " sunglasses" : " spectacles"));
            FaceRequest behind = request;
            behind.glasses = glasses;
            const MadeFace made = maker.make(index, behind);
            EXPECT_EQ(made.image.rgb, maker.make(index, behind).image.rgb);
            // Glasses must not change whether the face is mirrored, nor its points.
            EXPECT_EQ(made.mirrored, bare.mirrored);
            for (int i = 0; i < kPointCount; ++i)
                EXPECT_EQ(made.points[size_t(i)].x, bare.points[size_t(i)].x) << i;
            int changed = 0;
            for (int y = 0; y < made.image.height; ++y)
                for (int x = 0; x < made.image.width; ++x) {
                    if (std::memcmp(made.image.pixel(x, y), bare.image.pixel(x, y), 3) == 0)
                        continue;
                    ++changed;
                    const float dx = x + 0.5f - middle.x, dy = y + 0.5f - middle.y;
                    // The cross product gives each changed pixel's distance from the eye line; it
                    // must stay within 0.75 eye distances plus 2 pixels.
                    EXPECT_LE(std::abs(dy * across.x - dx * across.y), 0.75f * distance + 2) << x << ", " << y;
                }
            EXPECT_GT(changed, 0);
            const int g = glasses == Glasses::Sunglasses ? 1 : 0;
            for (PointF eye : {made.leftEye, made.rightEye})
                darkened[g] += meanLightAround(made.image, eye, 0.15f * distance) /
                               std::max(1.0f, meanLightAround(bare.image, eye, 0.15f * distance));
        }
    }
    // On average, sunglasses must keep under 70% of the eyes' light and spectacles over 85%.
    EXPECT_LT(darkened[1] / 12, 0.7f);  /* sunglasses */
    EXPECT_GT(darkened[0] / 12, 0.85f); /* spectacles */
}
