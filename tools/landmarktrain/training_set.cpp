/*
 * The faces the landmark trainer learns from.
 */
#include "tools/landmarktrain/training_set.h"

#include <algorithm>
#include <cmath>

#include <QImage>

#include "facesdk/base/pixel_format.h"
#include "facesdk/beauty/beauty_engine.h"
#include "facesdk/engine/engine.h"
#include "facesdk/engine/face_records.h"
#include "tools/beautify/run_image.h"
#include "tools/facedata/eye_lids.h"

namespace landmarktrain {

/* ---- samples ---- */

EngineImage Sample::image() const
{
    // The returned image points straight into `grey` and copies nothing, so it stays valid only
    // while this sample lives and its vector is not resized.
    EngineImage image{};
    image.format = kFormatGrey8;
    image.width = width;
    image.height = height;
    image.planes[0] = {width, 0, const_cast<uint8_t *>(grey.data())};
    return image;
}

// Subtracting 0.5 moves each point from the face sources' convention (pixel k's centre at k + 0.5)
// to the fitter's (centre at k), so a source x of 10.5 becomes 10.0; the result interleaves x and
// y, and `fitterPoints` must yield at least kFitterPoints points.
std::array<double, 2 * kFitterPoints> fitterTruth(const facedata::Shape &shape)
{
    const std::vector<facedata::PointF> points = fitterPoints(shape);
    std::array<double, 2 * kFitterPoints> truth{};
    for (int i = 0; i < kFitterPoints; ++i) {
        truth[size_t(2 * i)] = points[size_t(i)].x - 0.5;
        truth[size_t(2 * i + 1)] = points[size_t(i)].y - 0.5;
    }
    return truth;
}

namespace {

// Every inter-ocular distance in this file comes from these two range centres, so the noise scale,
// the detection tolerance and the sample's iod all use one measure.
void eyeCentres(const std::array<double, 2 * kFitterPoints> &truth, double *e1x, double *e1y, double *e2x, double *e2y)
{
    centreOf(truth, kFirstEyeRange, e1x, e1y);
    centreOf(truth, kSecondEyeRange, e2x, e2y);
}

}  // namespace

LandmarkFace faceRecordFor(const std::array<double, 2 * kFitterPoints> &truth, Given given, double eyeNoise,
                           int32_t hintA, facedata::Random &random)
{
    double e1x, e1y, e2x, e2y;
    eyeCentres(truth, &e1x, &e1y, &e2x, &e2y);
    // The noise below scales with the true eye distance: with eyeNoise 0.03 and iod 100, each
    // rounded eye coordinate gets a normal error of standard deviation 3 pixels.
    const double iod = std::hypot(e2x - e1x, e2y - e1y);
    LandmarkFace face{};
    face.size = 60;
    face.id = 1;
    const int32_t x1 = int32_t(std::lround(e1x + random.normal() * eyeNoise * iod));
    const int32_t y1 = int32_t(std::lround(e1y + random.normal() * eyeNoise * iod));
    const int32_t x2 = int32_t(std::lround(e2x + random.normal() * eyeNoise * iod));
    const int32_t y2 = int32_t(std::lround(e2y + random.normal() * eyeNoise * iod));
    // Clamped to 1 so that the box side and the eye-box radius stay positive when noisy eyes round
    // to the same pixel; roll is likewise taken from the noisy eyes, not the true ones.
    const double d = std::max(1.0, std::hypot(x2 - x1, y2 - y1));
    const int32_t roll = degreesOf(x2 - x1, y2 - y1);
    /* The box: 2.2 eye distances around the eyes, the eye midpoint half an eye distance above
     * its centre. */
    const double side = 2.2 * d, cx = (x1 + x2) / 2.0 - (y2 - y1) / 2.0, cy = (y1 + y2) / 2.0 + (x2 - x1) / 2.0;
    // Worked example: eyes at (100,100) and (140,100) give d 40 and side 88; the centre is (120,
    // 100 + 20) = (120,120), so the box is x 76, y 76, 88 wide and high.
    face.x = int32_t(std::lround(cx - side / 2));
    face.y = int32_t(std::lround(cy - side / 2));
    face.width = face.height = int32_t(std::lround(side));
    // A box-only record keeps the zeroed eye, mouth and hint fields, and returns before they are
    // set; its box is moved by normal jitter of 8% of the side and its side is scaled by 1 + 0.08
    // times a normal draw.
    if (given == Given::Box) {
        face.roll = roll;
        const double jitter = 0.08 * side;
        face.x += int32_t(std::lround(random.normal() * jitter));
        face.y += int32_t(std::lround(random.normal() * jitter));
        face.width = face.height = int32_t(std::lround(side * (1 + 0.08 * random.normal())));
        return face;
    }
    face.eye1X = x1;
    face.eye1Y = y1;
    face.eye2X = x2;
    face.eye2Y = y2;
    face.hintA = hintA;
    // Only this case fills the lower-face point; an eyes-only record leaves mouthX and mouthY at
    // zero.
    if (given == Given::EyesAndMouth) {
        /* The beautification engine's lower-face point from eye boxes around the eyes. */
        const int32_t r = std::max(1, int32_t(d / 4));
        const EngineRect box1{x1 - r, y1 - r, 2 * r + 1, 2 * r + 1}, box2{x2 - r, y2 - r, 2 * r + 1, 2 * r + 1};
        const EngineRect faceBox{face.x, face.y, face.width, face.height};
        VXL_POINT mouth{0, 0}, size{0, 0};
        lowerFacePointFromEyes(faceBox, box1, box2, roll, &mouth, &size);
        face.mouthX = mouth.x;
        face.mouthY = mouth.y;
    }
    return face;
}

/* ---- the engine's detection ---- */

namespace {

/* An engine per training thread, for its detection. */
struct ThreadEngine {
    BeautyEngine *engine = nullptr;
    ThreadEngine() { engineCreate(&engine); }
    ~ThreadEngine() { engineDestroy(engine); }
};

/* The face record the engine's detection gives for the face whose eyes lie nearest the true
 * ones, as the engine hands it to the fitter; false when it finds none within half an eye
 * distance of them. */
bool detectedRecord(const facedata::RgbImage &picture, const std::array<double, 2 * kFitterPoints> &truth,
                    LandmarkFace *out)
{
    // Thread-local so that each training thread creates its own engine on first use and never
    // shares one; a failed creation leaves the pointer null, which the next line turns into
    // "nothing detected".
    thread_local ThreadEngine engine;
    if (!engine.engine)
        return false;
    // The QImage wraps the RGB bytes in place with a 3-byte-per-pixel row stride; `assign` then
    // converts them to the planar YUV 4:2:0 image the engine detects on.
    QImage image(picture.rgb.data(), picture.width, picture.height, picture.width * 3, QImage::Format_RGB888);
    RunImage run;
    QString error;
    if (!run.assign(image, kFormatYuv420Planar, &error))
        return false;
    VXL_FACE *faces = nullptr;
    int32_t count = 0;
    if (engineDetectFaces(engine.engine, run.image(), &faces, &count) != 0 || count == 0)
        return false;
    double e1x, e1y, e2x, e2y;
    eyeCentres(truth, &e1x, &e1y, &e2x, &e2y);
    const double iod = std::hypot(e2x - e1x, e2y - e1y);
    // Picks the detection whose eyes, taken in the same order as the true ones, have the smallest
    // summed distance from them.
    double best = 1e300;
    int chosen = -1;
    for (int32_t i = 0; i < count; ++i) {
        const double d = std::hypot(faces[i].eye1X - e1x, faces[i].eye1Y - e1y) + std::hypot(faces[i].eye2X - e2x, faces[i].eye2Y - e2y);
        if (d < best) {
            best = d;
            chosen = i;
        }
    }
    // Accepted only if both eye errors together stay under one true eye distance: with iod 80,
    // errors of 30 and 45 (sum 75) pass, while 30 and 55 (sum 85) fall back to a made record.
    const bool found = chosen >= 0 && best < iod;
    if (found) {
        toLandmarkFace(faces[chosen], out, 1024);
        // The same id that faceRecordFor gives, so detected and made records look alike to the
        // fitter.
        out->id = 1;
    }
    // Freed only after the chosen face is copied into `out`.
    engineFreeFaces(engine.engine, faces, count);
    return found;
}

}  // namespace

/* ---- the set ---- */

bool annotatedBank(const facedata::FaceSources &sources, facedata::FaceBank *bank, std::string *error)
{
    if (!facedata::loadFaceBank(sources, bank, error))
        return false;
    // Drops every face marked `aligned`, keeping only those with hand-placed points; an empty
    // remainder is an error, so a TrainingSet never gets an empty bank.
    bank->faces.erase(std::remove_if(bank->faces.begin(), bank->faces.end(),
                                     [](const facedata::FacePicture &f) { return f.aligned; }),
                      bank->faces.end());
    if (bank->faces.empty()) {
        *error = "no annotated training faces";
        return false;
    }
    return true;
}

// Keeps only the bank pointer, so the bank must outlive the set; the maker is built from the same
// bank and seed.
TrainingSet::TrainingSet(const facedata::FaceBank *bank, uint64_t seed, SampleOptions options)
    : bank_(bank), maker_(bank, seed), seed_(seed), options_(options)
{
}

Sample TrainingSet::make(uint64_t index) const
{
    // Each sample gets its own generator, mixed from the seed and the index, so make(index) gives
    // the same sample whatever the call order or thread; because every draw below reads this one
    // stream, adding or reordering a draw changes every sample.
    facedata::Random random(seed_ * 0x9e3779b97f4a7c15ull + index * 0xbf58476d1ce4e5b9ull + 17);
    /* The box side the maker wants, from the inter-ocular distance: the mean shape has its
     * eyes 2 units apart. */
    const facedata::BoxF meanBox = facedata::detectorBoxFromShape(bank_->meanShape);
    // Log-uniform: with the defaults 30 and 260, a uniform draw of 0.5 gives 30 × √(260/30) ≈ 88.3
    // pixels.
    const double iod = options_.minIod * std::pow(options_.maxIod / options_.minIod, random.uniform());
    // Scales the mean shape's detector box, whose eyes lie 2 units apart, to the chosen eye
    // distance.
    const double boxSide = iod * meanBox.width / 2;
    facedata::FaceRequest request;
    // A square canvas 5.2 eye distances wide (iod 88.3 gives ceil(459.2) = 460), with the face
    // centre jittered by a normal draw of 0.1 iod on each axis.
    request.width = request.height = int(std::ceil(5.2 * iod));
    request.centreX = float(request.width / 2.0 + random.normal() * 0.1 * iod);
    request.centreY = float(request.height / 2.0 + random.normal() * 0.1 * iod);
    request.boxSide = float(boxSide);
    request.roll = float(random.uniform(-options_.maxRoll, options_.maxRoll));
    // Half the faces keep yaw 0; only the others draw an angle, so the number of draws taken here
    // varies.
    request.yaw = float(random.chance(0.5) ? random.uniform(-options_.maxYaw, options_.maxYaw) : 0);
    request.plain = random.chance(options_.plainShare);
    facedata::MadeFace made = maker_.make(index, request);
    /* drawn only when asked for, so that a set without closed eyes is the one it always was */
    if (options_.closedShare > 0 && random.chance(options_.closedShare)) {
        const double closure = random.chance(0.5) ? 1.0 : random.uniform(0.4, 1.0);
        facedata::drawLids(&made.image, &made.points, closure, random.uniform(options_.minLashes, options_.maxLashes));
    }

    Sample sample;
    sample.width = made.image.width;
    sample.height = made.image.height;
    sample.grey = facedata::greyOf(made.image);
    sample.truth = fitterTruth(made.points);
    double e1x, e1y, e2x, e2y;
    eyeCentres(sample.truth, &e1x, &e1y, &e2x, &e2y);
    // Measured again from the made points, because the maker's warp, roll and yaw move the eyes
    // away from the requested distance.
    sample.iod = std::hypot(e2x - e1x, e2y - e1y);
    const double kind = random.uniform();
    // Cumulative shares: with the defaults, kind < 0.05 gives a box, < 0.75 eyes and mouth, and
    // the remaining 25% eyes only; Given::Detected is never chosen here, only as a replacement
    // below.
    const Given given = kind < options_.boxShare ? Given::Box
                        : kind < options_.boxShare + options_.eyesAndMouthShare ? Given::EyesAndMouth
                                                                                 : Given::Eyes;
    /* The engine passes the detector's score (0 .. 100, clamped to 20) as pose hint A. */
    const double hint = random.uniform();
    // 70% of records get hint 20, 15% get 0, and the last 15% a draw from random.below(21).
    const int32_t hintA = hint < 0.7 ? 20 : hint < 0.85 ? 0 : int32_t(random.below(21));
    // One sample in ten gets 2.5 times the eye noise (0.03 becomes 0.075).
    const double noise = random.chance(0.1) ? 2.5 * options_.eyeNoise : options_.eyeNoise;
    // The share check comes before `chance`, so a set with detectedShare 0 draws nothing here;
    // when detection is tried and fails, the sample falls back to a made record of the same kind.
    if (given == Given::EyesAndMouth && options_.detectedShare > 0 && random.chance(options_.detectedShare) &&
        detectedRecord(made.image, sample.truth, &sample.face))
        return sample;
    sample.face = faceRecordFor(sample.truth, given, noise, hintA, random);
    return sample;
}

}  // namespace landmarktrain
