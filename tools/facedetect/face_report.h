// Figures of the engine's detection on annotated photos: which annotated faces were found,
// which detections found no face, which faces were reported the wrong way round, how far the eye
// centres fall from the annotated ones (the detector's and those of the engine's fit), and how
// well the face score ranks true faces above false ones; and the copies of a photo (mirrored,
// turned, shrunk, brightened) that the same figures are taken on.
#pragma once

#include "tools/facedata/face_data.h"
#include "tools/facedata/face_maker.h"
#include "tools/facedetect/face_run.h"

#include <QImage>

#include <vector>

struct EyeFigures {
    int measured = 0;           // matched faces with two eye centres
    double errorSum = 0;        // sum over measured faces of the mean eye-centre error / inter-ocular distance
    int within = 0;             // measured faces whose two eye errors are both within the bound
    double alongSum = 0;        // the same means of the errors' parts along the annotated eye line
    double acrossSum = 0;       // and square to it (unsigned)
    double belowSum = 0;        // and of the offsets square to it, towards the mouth (negative: above)
    double rightSum = 0;        // and of the offsets along it, towards the picture-right eye r

    EyeFigures &operator+=(const EyeFigures &other);
};

// The bands of face width in the 320-pixel copy that the report counts faces and found faces
// in: under 18 pixels, 18 to 24, 24 to 30, 30 to 36, and 36 or more (kWidthBandFrom: the first
// width of each band but the first).
constexpr int kWidthBandCount = 5;
constexpr double kWidthBandFrom[kWidthBandCount - 1] = {18, 24, 30, 36};
// The band of a face this many pixels wide.
int widthBand(double width);

struct ReportFigures {
    int photos = 0;
    int faces = 0;              // annotated faces at least the minimum width in the 320-pixel copy
    int found = 0;              // of those, matched by a detection
    int allFaces = 0;           // every annotated face
    int allFound = 0;
    int falseDetections = 0;    // detections that match no annotated face
    int falseOnFaces = 0;       // of those, detections on an annotated face (a second box, or one of
                                // the wrong size): their box and the face's overlap by a tenth of the union
    int reversed = 0;           // matched faces reported the other way round (reversedReport)
    int bandFaces[kWidthBandCount] = {}; // every annotated face, by its width band (widthBand)
    int bandFound[kWidthBandCount] = {}; // of those, matched by a detection
    std::vector<int> trueScores, falseScores; // face scores of the matched and the false detections
    EyeFigures detectorEyes;    // the eyes the detector reported
    EyeFigures fittedEyes;      // the centres of the fitted eye points (fitted faces only)

    ReportFigures &operator+=(const ReportFigures &other);
};

// A detection matches an annotated face when their boxes' intersection is at least 0.4 of their
// union; each face and each detection is matched once, best overlaps first.
constexpr double kMatchOverlap = 0.4;

// The detection each annotated face is matched with (its index in `detected`), -1 for a face
// no detection matches.
std::vector<int> matchFaces(const std::vector<facedata::Face> &annotated, const std::vector<FoundFace> &detected);

// Adds one photo's figures: its annotated faces, the detections on it, the factor from the
// photo to the engine's 320-pixel copy, the minimum face width there, and the eye bound (a
// share of the inter-ocular distance).
void addPhotoFigures(const std::vector<facedata::Face> &annotated, const std::vector<FoundFace> &detected,
                     double copyScale, double minimumWidth, double eyeBound, ReportFigures *figures);

// A face reported the other way round: the reported eye line (first eye to second eye, or the
// direction of the reported roll when the detector found fewer than two eyes) points more than
// a right angle away from the annotated one (the picture's left eye to its right eye at roll 0;
// the first eye lies on the left at roll 0, on the right at 180). Such a report is upside down
// or mirrored, and everything fitted to it is too. False when the face has no points.
bool reversedReport(const facedata::Face &annotated, const FoundFace &detected);

// How well the face score ranks: the false detections that score above the lowest-scored true
// face (a host that keeps every true face by the score keeps these too), and the area under the
// ROC curve of the score (the chance that a true face outscores a false one, ties counted half).
struct ScoreRanking {
    int falseAboveLowestTrue = 0;
    double rocArea = 0;
};
ScoreRanking rankScores(const std::vector<int> &trueScores, const std::vector<int> &falseScores);

// ---- copies ----

// The copies of a photo that the report measures: the photo itself, mirrored left to right,
// turned clockwise by 90, 180 and 270 degrees, shrunk to a shorter side of kShrunkSide pixels (a
// thumbnail), and brightened.
enum class PhotoCopy { Upright, Mirrored, Turned90, Turned180, Turned270, Shrunk, Brightened };
constexpr int kPhotoCopyCount = 7;
constexpr int kShrunkSide = 80;

const char *photoCopyName(PhotoCopy copy);
// The copy of an RGB picture.
QImage photoCopy(const QImage &picture, PhotoCopy copy);
// The annotated faces where they lie in the copy of a picture of the given size: boxes (the
// bounding box of the turned box) and points move with the picture; a mirrored face's points
// are renumbered as the mirror image's own (its left eye is the picture's left eye again).
std::vector<facedata::Face> facesInCopy(const std::vector<facedata::Face> &faces, QSize picture, PhotoCopy copy);

// ---- made pictures ----

// The picture as a QImage (RGB888).
QImage qImageOf(const facedata::RgbImage &image);
// A 320 x 240 picture's request with a face of a side between the two, placed at random inside it.
facedata::FaceRequest sceneRequest(facedata::Random &rng, double lowSide, double highSide);
// Made scene number i: three in four show one made face 28 to 120 pixels wide at one of the
// engine's rolls (within 8 degrees), turned within 25, on a 320 x 240 negative photograph, the
// others the negative photograph alone. Its face, if any, goes to `faces`.
facedata::RgbImage makeScene(const facedata::FaceMaker &maker, int i, std::vector<facedata::Face> *faces);
// Made face number i, upright within 10 degrees and turned within 25, 30 to 120 pixels wide, on
// a 320 x 240 negative photograph. Its face goes to `faces`.
facedata::RgbImage makeUprightFace(const facedata::FaceMaker &maker, int i, std::vector<facedata::Face> *faces);
// Made face number i filling its picture, a close crop with no margin: the picture is the face's
// annotated box (the square from the brows to the chin) or as small as its detector box, 64 to
// 320 pixels, the face upright within 10 degrees and turned within 20. Its face goes to `faces`.
facedata::RgbImage makeCloseCrop(const facedata::FaceMaker &maker, int i, std::vector<facedata::Face> *faces);
// Made faces with their eyes shut or downcast (eye_lids.h): picture 2k is made face k (as
// makeUprightFace makes it), picture 2k + 1 close crop k (as makeCloseCrop), their lids drawn down
// by kind (i / 2 % 3): shut with dark lashes, shut with no lashes (the lid line shown only by the
// skin's shading), downcast (the lids half to most of the way down, lashes none to dark).
facedata::RgbImage makeFaceWithShutEyes(const facedata::FaceMaker &maker, int i, std::vector<facedata::Face> *faces);
// The same made face and close crop behind glasses (the faces beneath them are the same).
facedata::RgbImage makeUprightFaceWith(const facedata::FaceMaker &maker, int i, facedata::Glasses glasses,
                                       std::vector<facedata::Face> *faces);
facedata::RgbImage makeCloseCropWith(const facedata::FaceMaker &maker, int i, facedata::Glasses glasses,
                                     std::vector<facedata::Face> *faces);
// Made faces behind spectacles and behind sunglasses: picture 2k is made face k (as
// makeUprightFace makes it), picture 2k + 1 close crop k (as makeCloseCrop), both behind them.
facedata::RgbImage makeFaceBehindSpectacles(const facedata::FaceMaker &maker, int i, std::vector<facedata::Face> *faces);
facedata::RgbImage makeFaceBehindSunglasses(const facedata::FaceMaker &maker, int i, std::vector<facedata::Face> *faces);
// Made group number i: a 320 x 240 picture of 6 x 4 tiles, each with one made face 16 to 36
// pixels wide, upright within 8 degrees and turned within 20, as small faces stand in a group
// photo. Its faces go to `faces`.
facedata::RgbImage makeGroup(const facedata::FaceMaker &maker, int i, std::vector<facedata::Face> *faces);
// A negative photograph (of negatives.txt, or of animals.txt laid on grey: `onGrey`) as the
// trainer reads it: at most 1024 pixels on its longer side. A null picture when it cannot be read.
QImage negativePicture(const std::string &path, bool onGrey);
