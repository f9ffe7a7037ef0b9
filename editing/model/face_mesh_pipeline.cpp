// The face-mesh landmark pipeline. Divisions: index groups, helpers, box helpers, shear rotation,
// detection pass, fitting, coefficients and face records, the pipeline, the document's runner.
#include "editing/model/face_mesh_pipeline.h"

#include "editing/model/qvxl_platform.h"
#include "editing/model/vxl_image.h"
#include "manager/app/environment.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

// ---- Landmark index groups ----------------------------------------------------------------------

constexpr int kOutlineGroup[] = {10,  338, 297, 332, 284, 251, 389, 356, 454, 323, 361, 288,
                                 397, 365, 379, 378, 400, 377, 152, 148, 176, 149, 150, 136,
                                 172, 58,  132, 93,  234, 127, 162, 21,  54,  103, 67,  109};
// Every landmark group below holds indices into one fitted mesh; makeMeshFaceRecord takes a box
// around each group. With a point list shorter than the largest index, they would read past its
// end, so each user first checks for kMeshLandmarkCount points.
constexpr int kMouthGroup[] = {61, 146, 91, 181, 84, 17, 314, 405, 321, 375,
                               291, 185, 40, 39, 37, 0, 267, 269, 270, 409};
constexpr int kEyeGroupA[] = {362, 382, 381, 380, 374, 373, 390, 249, 263, 466, 388, 387, 386, 385, 384, 398};
constexpr int kIrisGroupA[] = {474, 475, 476, 477};
constexpr int kEyeGroupB[] = {33, 7, 163, 144, 145, 153, 154, 155, 133, 173, 157, 158, 159, 160, 161, 246};
constexpr int kIrisGroupB[] = {469, 470, 471, 472};
// The landmarks whose x and y are handed, in this order, to the coefficient model as flat pairs by
// refineMeshCoefficients.
constexpr int kCoefficientInput[kCoefficientInputPoints] = {
    0,   1,   4,   5,   6,   7,   8,   10,  13,  14,  17,  21,  33,  37,  39,  40,  46,  52,  53,  54,
    55,  58,  61,  63,  65,  66,  67,  70,  78,  80,  81,  82,  84,  87,  88,  91,  93,  95,  103, 105,
    107, 109, 127, 132, 133, 136, 144, 145, 146, 148, 149, 150, 152, 153, 154, 155, 157, 158, 159, 160,
    161, 162, 163, 168, 172, 173, 176, 178, 181, 185, 191, 195, 197, 234, 246, 249, 251, 263, 267, 269,
    270, 276, 282, 283, 284, 285, 288, 291, 293, 295, 296, 297, 300, 308, 310, 311, 312, 314, 317, 318,
    321, 323, 324, 332, 334, 336, 338, 356, 361, 362, 365, 373, 374, 375, 377, 378, 379, 380, 381, 382,
    384, 385, 386, 387, 388, 389, 390, 397, 398, 400, 402, 405, 409, 415, 454, 466, 468, 469, 470, 471,
    472, 473, 474, 475, 476, 477};

// ---- Helpers ------------------------------------------------------------------------------------

constexpr int kPass1Threshold = 85;
// Pass-1 detections must score strictly above kPass1Threshold to be accepted, and fitDetections
// later fits those scoring at least as much. The other thresholds play the same two roles in
// single-face mode and in passes 2 and 3.
constexpr int kSingleFaceThreshold = 75;
constexpr int kPass2ThresholdSingleFace = 75;
constexpr int kPass2Threshold = 60;
// Area as a fraction of the whole picture: a 0.25 x 0.25 best box (0.0625) passes, while a 0.2 x
// 0.2 one (exactly 0.04) does not.
constexpr float kPass1MinimumArea = 0.04f;
constexpr float kCropScale = 2.0f;
constexpr float kLevelledRollLimit = 8.0f;  // degrees; within it a crop is used unrotated
constexpr float kMaxOverlap = 0.3f;
constexpr double kDegreesPerRadian = 57.295776;
// Byte value that fills each shear canvas before any line is written, so pixels no shear line
// reaches keep it.
constexpr uint8_t kCanvasFill = 127;

// Any channel kind other than kChannelsRgba is treated as three bytes per pixel.
int bytesPerPixel(const PipelineImage& image) { return image.channelKind == kChannelsRgba ? 4 : 3; }

// Makes a view into the same pixels without copying. The row stride stays that of the parent, so
// the view is valid only while the parent's bytes live, and x, y, width and height must lie inside
// it.
PipelineImage subImage(const PipelineImage& image, int x, int y, int width, int height)
{
    return PipelineImage{width, height, image.rowBytes, image.channelKind,
                         image.pixels + size_t(y) * size_t(image.rowBytes) + size_t(x) * size_t(bytesPerPixel(image))};
}

// Runs a model with freshly lent result areas; answers whether it succeeded, area 2 copied into out.
struct ModelCall {
    // Each ModelCall gets its own areas, allocated without throwing. When allocation fails, areas
    // stays null, run answers false and area2 must not be called.
    std::unique_ptr<ModelResultAreas> areas{new (std::nothrow) ModelResultAreas()};

    bool run(FaceModel* model, const void* data, int width, int height, int rowBytes, int fourChannel)
    {
        if (!areas)
            return false;
        // The two zero arguments and the fourth-channel flag are passed through unchanged; the
        // model writes its results into the three lent areas.
        const ModelRunResult result =
            model->run(data, width, height, rowBytes, 0, 0, fourChannel, areas->area1, areas->area2, areas->area3);
        return result.succeeded != 0;
    }
    const uint8_t* area2() const { return areas->area2; }
};

// Scales a picture into a zero-filled N x N model input at the given offset and content size.
std::unique_ptr<uint8_t[]> makeModelInput(const PipelineImage& image, int side, int offsetX, int offsetY,
                                          int contentWidth, int contentHeight)
{
    // Input is side x side pixels with rows packed side * bpp bytes apart. The picture is scaled
    // into a contentWidth x contentHeight window at the offset, and everything outside that window
    // stays zero.
    const int bpp = bytesPerPixel(image);
    const size_t bytes = size_t(side) * size_t(side) * size_t(bpp);
    std::unique_ptr<uint8_t[]> input(new (std::nothrow) uint8_t[bytes]);
    if (!input)
        return nullptr;
    std::memset(input.get(), 0, bytes);
    uint8_t* target = input.get() + (size_t(offsetY) * size_t(side) + size_t(offsetX)) * size_t(bpp);
    if (!scaleIntoBuffer(image.pixels, target, image.width, image.height, image.rowBytes, contentWidth, contentHeight,
                         side * bpp, false, bpp == 4))
        return nullptr;
    return input;
}

// Roll in degrees of the line from keypoint a to keypoint b. When b is not more than 0.1 to the
// right of a (or the difference is NaN), the answer is 0. Example: a = (10, 20), b = (30, 30)
// gives atan(10 / 20), about 26.6 degrees.
float rollFromKeypoints(const int32_t a[2], const int32_t b[2])
{
    const float dx = float(b[0] - a[0]);
    if (!(dx > 0.1f))
        return 0.0f;
    return float(std::atan(double(b[1] - a[1]) / dx) * kDegreesPerRadian);
}

// Stores centre x, centre y, then height before width, then 0, all in the detection's normalised
// units. Example: box (0.2, 0.3, 0.4, 0.2) gives 0.4, 0.4, 0.2, 0.4, 0.
void setReferenceBox(FaceMeshResult* result, const FaceDetection& top)
{
    result->referenceBox[0] = top.x + top.width / 2;
    result->referenceBox[1] = top.y + top.height / 2;
    result->referenceBox[2] = top.height;
    result->referenceBox[3] = top.width;
    result->referenceBox[4] = 0;
}

// Best score first; stable_sort keeps the model's order among equal scores.
void sortByScore(QList<FaceDetection>* list)
{
    std::stable_sort(list->begin(), list->end(),
                     [](const FaceDetection& a, const FaceDetection& b) { return a.score > b.score; });
}

// NothingFound covers bad input, failed allocation, a failed model run and a zero count.
// BelowThreshold means records came back but the best did not beat the threshold.
enum class PassOutcome { NothingFound, BelowThreshold, Accepted };

// Letterboxes the picture into a side x side input and runs the detector. Each record is then
// mapped back to coordinates normalised to the picture and clipped to the content window. The best
// record goes to top, and when list is given it is filled with every record, sorted by score.
PassOutcome runDetectorPass(FaceModel* detector, const PipelineImage& image, FaceDetection* top, int side,
                            int threshold, QList<FaceDetection>* list)
{
    if (!detector || side <= 0 || image.width <= 0 || image.height <= 0 || !image.pixels)
        return PassOutcome::NothingFound;
    // The longer side fills the input. Example: a 400 x 200 picture with side 128 has aspect 2,
    // giving 128 x 64 content at offsetX 0 and offsetY 32.
    const float aspect = float(image.width) / float(image.height);
    int contentWidth = side;
    int contentHeight = int(float(side) / aspect);
    if (aspect < 1) {
        contentWidth = int(float(side) * aspect);
        contentHeight = side;
    }
    // A picture so thin that it scales to no rows (or columns) gives the detector nothing to see.
    if (contentWidth <= 0 || contentHeight <= 0)
        return PassOutcome::NothingFound;
    const int offsetX = int((side - contentWidth) * 0.5);
    const int offsetY = int((side - contentHeight) * 0.5);
    const int bpp = bytesPerPixel(image);
    std::unique_ptr<uint8_t[]> input = makeModelInput(image, side, offsetX, offsetY, contentWidth, contentHeight);
    if (!input)
        return PassOutcome::NothingFound;
    ModelCall call;
    if (!call.run(detector, input.get(), side, side, side * bpp, bpp == 4 ? 1 : 0))
        return PassOutcome::NothingFound;
    // Area 2 starts with a 32-bit record count, with the records packed right after it; memcpy
    // avoids unaligned reads.
    int32_t count = 0;
    std::memcpy(&count, call.area2(), sizeof count);
    if (count <= 0)
        return PassOutcome::NothingFound;
    // A model cannot hand back more records than its area holds.
    count = std::min(count, kMaxDetectorRecords);
    std::vector<DetectorRecord> records(static_cast<size_t>(count));
    std::memcpy(records.data(), call.area2() + sizeof(int32_t), records.size() * sizeof(DetectorRecord));

    // The first record with the highest score wins, since a later equal score does not replace it.
    int topIndex = 0;
    for (int i = 1; i < count; ++i) {
        if (records[size_t(i)].score > records[size_t(topIndex)].score)
            topIndex = i;
    }
    bool accepted = false;
    for (int i = 0; i < count; ++i) {
        const DetectorRecord& record = records[size_t(i)];
        FaceDetection detection;
        // Coordinates are made relative to the content window and clipped to it. Example with the
        // 128 x 64 content at offsetY 32: record y 40, height 80 gives relY 8, bottom clipped to
        // 96 and a normalised height of (96 - 32 - 8) / 64 = 0.875.
        const float relX = std::max(0.0f, float(record.x - offsetX));
        const float relY = std::max(0.0f, float(record.y - offsetY));
        const float right = std::min(float(record.x + record.width), float(offsetX + contentWidth));
        const float bottom = std::min(float(record.y + record.height), float(offsetY + contentHeight));
        detection.x = relX / float(contentWidth);
        detection.y = relY / float(contentHeight);
        detection.width = (right - float(offsetX) - relX) / float(contentWidth);
        detection.height = (bottom - float(offsetY) - relY) / float(contentHeight);
        // Averages the roll of keypoints 0 to 1 and of keypoints 4 to 5.
        detection.roll = (rollFromKeypoints(record.keypoints[0], record.keypoints[1]) +
                          rollFromKeypoints(record.keypoints[4], record.keypoints[5])) *
                         0.5f;
        detection.score = record.score;
        // Acceptance depends only on the best record, and it needs a score strictly above
        // threshold.
        if (i == topIndex) {
            *top = detection;
            accepted = record.score > threshold;
        }
        if (list)
            list->append(detection);
    }
    if (list)
        sortByScore(list);
    return accepted ? PassOutcome::Accepted : PassOutcome::BelowThreshold;
}

// Runs the landmark model on one detection and, with a coefficient model, makes its face record.
bool fitAndRecord(FaceMeshResult* result, const PipelineImage& image, const FaceDetection& detection,
                  FaceModel* landmarkModel, FaceModel* coefficientModel)
{
    // Appends the fitted mesh to result->faces. The answer reflects only this step, so a face
    // whose record fails or is rejected still counts as fitted.
    if (!fitFaceMesh(landmarkModel, detection, kCropScale, image, &result->faces))
        return false;
    if (coefficientModel) {
        QVector<float> coefficients;
        // makeMeshFaceRecord appends a record only when it returns true, so last() is this face's
        // record exactly in that case.
        if (refineMeshCoefficients(coefficientModel, result->faces.last(), &coefficients) &&
            makeMeshFaceRecord(result, image.width, image.height, result->faces.last(), coefficients))
            result->records.last().fields[kDetectionScore] = detection.score;
    }
    return true;
}

// A usable model must be an image model that reports itself ready. Detectors are told from the
// other models solely by kDetectorOutputTag.
bool modelDescribes(FaceModel* model, bool detector)
{
    const ModelInfo info = model->describe(true);
    if (info.kind != kModelKindImage || info.ready == 0)
        return false;
    return detector ? info.outputTag == kDetectorOutputTag : info.outputTag != kDetectorOutputTag;
}

// Maps a detection made on a part of the picture (at x0, y0 of size partWidth x partHeight pixels)
// to the whole picture.
FaceDetection toPicture(const FaceDetection& d, int x0, int y0, int partWidth, int partHeight, int width, int height)
{
    // Scales normalised part coordinates to pixels, adds the part's origin and renormalises to the
    // picture. Example: part at x0 100, 200 wide, in a 400-wide picture: d.x 0.5 maps to (100 +
    // 100) / 400 = 0.5, and d.width 0.5 maps to 0.25.
    FaceDetection mapped = d;
    mapped.x = (float(partWidth) * d.x + float(x0)) / float(width);
    mapped.y = (float(partHeight) * d.y + float(y0)) / float(height);
    mapped.width = float(partWidth) * d.width / float(width);
    mapped.height = float(partHeight) * d.height / float(height);
    return mapped;
}

}  // namespace

// ---- Box helpers --------------------------------------------------------------------------------

bool boxOverlap(const FaceDetection& a, const FaceDetection& b, float* overlap)
{
    *overlap = 0;
    // Boxes that merely touch at an edge still count as meeting and give an overlap of 0.
    const bool inX = (b.x >= a.x && b.x <= a.x + a.width) || (a.x >= b.x && a.x <= b.x + b.width);
    const bool inY = (b.y >= a.y && b.y <= a.y + a.height) || (a.y >= b.y && a.y <= b.y + b.height);
    if (!inX || !inY)
        return false;
    // Overlap is intersection over union. Example: (0, 0, 1, 1) and (0.5, 0, 1, 1) give
    // intersection 0.5 and union 1.5, so 0.333, which is above kMaxOverlap.
    const float w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    const float h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    const float intersection = w * h;
    const float unionArea = a.width * a.height + b.width * b.height - intersection;
    *overlap = unionArea > 0 ? intersection / unionArea : 0;
    return true;
}

void expandBox(FaceDetection* out, const FaceDetection& box, float scale)
{
    // Grows the box about its centre, clamps the origin at 0 and trims width and height only where
    // they pass 1. Example: x 0.9, width 0.1, scale 2 gives x 0.85 and width 0.2, trimmed to 0.15.
    // Only score is copied among the other fields, so callers first copy the box into out.
    const float cx = box.x + box.width / 2;
    const float cy = box.y + box.height / 2;
    out->x = std::max(0.0f, cx - scale * box.width / 2);
    out->y = std::max(0.0f, cy - scale * box.height / 2);
    out->width = scale * box.width;
    if (out->x + out->width > 1)
        out->width = 1 - out->x;
    out->height = scale * box.height;
    if (out->y + out->height > 1)
        out->height = 1 - out->y;
    out->score = box.score;
}

// ---- Shear rotation -----------------------------------------------------------------------------

namespace {

// One shear line: pixels step bytes apart in source and destination.
void shearLine(const uint8_t* source, int sourceStep, int length, uint8_t* destination, int destinationStep,
               int destinationLength, int bpp, int offset, double weight, const uint8_t* background)
{
    // With a null background the fill colour is zero bytes.
    uint8_t bg[4] = {0, 0, 0, 0};
    if (background)
        std::memcpy(bg, background, 3);  // margins keep a zero fourth byte
    // Writes the fill colour into destination pixels [from, to), clipped to the line.
    auto fill = [&](int from, int to) {
        for (int i = std::max(0, from); i < std::min(to, destinationLength); ++i)
            std::memcpy(destination + size_t(i) * size_t(destinationStep), bg, size_t(bpp));
    };
    fill(0, offset);
    // Each source pixel gives the fraction weight of its difference from the background to the
    // next destination pixel and keeps the rest plus what the previous pixel gave. Example,
    // background 0, weight 0.25, value 200: left is 50, so 150 plus the earlier carry is written
    // here and 50 moves on.
    uint8_t carry[3] = {bg[0], bg[1], bg[2]};
    for (int i = 0; i < length; ++i) {
        const uint8_t* p = source + size_t(i) * size_t(sourceStep);
        uint8_t shifted[3];
        for (int c = 0; c < 3; ++c) {
            const auto left = uint8_t(int((double(p[c]) - bg[c]) * weight + bg[c] + 0.5));
            // Only three channels are written; the fourth byte of a four-channel pixel keeps
            // whatever the destination held.
            shifted[c] = uint8_t(p[c] + (carry[c] - left));
            carry[c] = left;
        }
        const int at = i + offset;
        if (at >= 0 && at < destinationLength)
            std::memcpy(destination + size_t(at) * size_t(destinationStep), shifted, 3);
    }
    // The last carry lands one pixel past the shifted source, and everything after it is filled.
    const int end = length + offset;
    if (end >= 0 && end < destinationLength)
        std::memcpy(destination + size_t(end) * size_t(destinationStep), carry, 3);
    fill(end + 1, destinationLength);
}

// Owns a packed pixel buffer (rowBytes = width * bpp) that image points into; resetting the Canvas
// frees those pixels.
struct Canvas {
    PipelineImage image{};
    std::unique_ptr<uint8_t[]> bytes;

    bool allocate(int width, int height, int32_t channelKind)
    {
        const int bpp = channelKind == kChannelsRgba ? 4 : 3;
        const size_t size = size_t(width) * size_t(height) * size_t(bpp);
        // At least one byte is allocated, so a zero-sized canvas still gets a valid pointer.
        bytes.reset(new (std::nothrow) uint8_t[std::max<size_t>(size, 1)]);
        if (!bytes)
            return false;
        std::memset(bytes.get(), kCanvasFill, size);
        image = PipelineImage{width, height, width * bpp, channelKind, bytes.get()};
        return true;
    }
};

}  // namespace

// Shears one row: consecutive pixels are bpp bytes apart along the row.
void shearRow(const PipelineImage& source, int sourceRow, PipelineImage* destination, int destinationRow,
              int offset, double weight, const uint8_t* background)
{
    const int bpp = bytesPerPixel(source);
    shearLine(source.pixels + size_t(sourceRow) * size_t(source.rowBytes), bpp, source.width,
              destination->pixels + size_t(destinationRow) * size_t(destination->rowBytes), bpp,
              destination->width, bpp, offset, weight, background);
}

// Shears one column: the step between pixels is the row stride, so source and destination may have
// different strides.
void shearColumn(const PipelineImage& source, int sourceColumn, PipelineImage* destination,
                 int destinationColumn, int offset, double weight, const uint8_t* background)
{
    const int bpp = bytesPerPixel(source);
    shearLine(source.pixels + size_t(sourceColumn) * size_t(bpp), source.rowBytes, source.height,
              destination->pixels + size_t(destinationColumn) * size_t(bpp), destination->rowBytes,
              destination->height, bpp, offset, weight, background);
}

// Rotates by angle degrees with three shears: horizontal by tan(angle / 2), vertical by
// sin(angle), horizontal again. On success the caller owns rotated->pixels and must delete[] them.
// Example: a 100 x 100 picture at 10 degrees gives canvases of 109 x 100, 109 x 117 and 117 x 117.
bool rotateByShears(const PipelineImage& image, PipelineImage* rotated, double angle, const uint8_t* background)
{
    const double theta = angle * M_PI / 180.0;
    const double s = std::sin(theta);
    const double t = std::tan(theta / 2);
    const double c = std::cos(theta);
    const int w = image.width;
    const int h = image.height;

    // Rows are shifted by a growing offset, so the first canvas widens by |tan| * h rounded.
    Canvas first;
    const int width1 = w + int(std::fabs(t) * h + 0.5);
    if (!first.allocate(width1, h, image.channelKind))
        return false;
    for (int i = 0; i < h; ++i) {
        const double f = ((t >= 0 ? i : i - h) + 0.5) * t;
        shearRow(image, i, &first.image, i, int(std::floor(f)), f - std::floor(f), background);
    }

    // The starting offset is chosen so the most-displaced column stays inside the taller canvas,
    // for either sign of the angle.
    Canvas second;
    const int height2 = int(w * std::fabs(s) + h * c + 0.5) + 1;
    if (!second.allocate(width1, height2, image.channelKind))
        return false;
    double m = s > 0 ? (w - 1) * s : (width1 - w) * s;
    for (int u = 0; u < width1; ++u) {
        shearColumn(first.image, u, &second.image, u, int(std::floor(m)), m - std::floor(m), background);
        m -= s;
    }
    // The first canvas is freed once the second holds its columns, so at most two canvases are
    // alive at a time.
    first = Canvas();

    Canvas third;
    const int width3 = int(w * c + h * std::fabs(s) + 0.5) + 1;
    if (!third.allocate(width3, height2, image.channelKind))
        return false;
    // The starting offset for the last row shear depends on the angle's sign, and it grows by
    // tan(angle / 2) per row.
    double r = s >= 0 ? -(w - 1) * s * t : (1 - height2 - (w - 1) * s) * t;
    for (int j = 0; j < height2; ++j) {
        shearRow(second.image, j, &third.image, j, int(std::floor(r)), r - std::floor(r), background);
        r += t;
    }
    *rotated = third.image;
    // Hands ownership of the pixels to the caller through rotated, so the third Canvas does not
    // free them.
    third.bytes.release();
    return true;
}

// ---- Steps --------------------------------------------------------------------------------------

bool detectFacesPass(FaceModel* detector, const PipelineImage& image, FaceDetection* top, int inputSide,
                     int threshold, QList<FaceDetection>* list)
{
    // Collapses BelowThreshold and NothingFound into false; top and list are still filled when
    // records came back.
    return runDetectorPass(detector, image, top, inputSide, threshold, list) == PassOutcome::Accepted;
}

bool fitFaceMesh(FaceModel* landmarkModel, const FaceDetection& detection, float cropScale,
                 const PipelineImage& image, QList<QVector<MeshPoint>>* faces)
{
    // The crop is the largest square that fits the detection grown by cropScale, centred on it.
    // Example: a 1000 x 800 picture with an expanded box 0.3 wide and 0.4 high gives side min(300,
    // 320) = 300.
    FaceDetection expanded = detection;
    expandBox(&expanded, detection, cropScale);
    const int side = int(std::min(double(image.width) * expanded.width, double(image.height) * expanded.height));
    if (side <= 0)
        return false;
    // The crop stays inside the picture even where rounding would push it out.
    const int cropX = std::clamp(int((double(expanded.x) + double(expanded.width) * 0.5) * image.width - side * 0.5),
                                 0, image.width - side);
    const int cropY = std::clamp(int((double(expanded.y) + double(expanded.height) * 0.5) * image.height - side * 0.5),
                                 0, image.height - side);
    // The crop reads straight from the caller's pixels.
    const PipelineImage crop = subImage(image, cropX, cropY, side, side);
    const int inputSide = landmarkModel->describe(false).inputSide;
    if (inputSide <= 0)
        return false;

    PipelineImage square = crop;
    PipelineImage rotatedCanvas{};
    std::unique_ptr<uint8_t[]> rotatedBytes;
    bool rotated = false;
    // Only a roll beyond the limit in either direction gets the crop rotated; if rotation fails
    // the crop is used unrotated and points are not rotated back.
    if (detection.roll > kLevelledRollLimit || detection.roll < -kLevelledRollLimit) {
        if (rotateByShears(crop, &rotatedCanvas, detection.roll, nullptr)) {
            rotatedBytes.reset(rotatedCanvas.pixels);
            // A square crop gives an equally wide and tall third canvas, so one offset takes its
            // central side x side square on both axes.
            const int offset = (rotatedCanvas.width - side) / 2;
            square = subImage(rotatedCanvas, offset, offset, side, side);
            rotated = true;
        }
    }
    const int bpp = bytesPerPixel(image);
    // square may point into the rotated canvas, so those bytes are freed only after the model
    // input has been built from them.
    std::unique_ptr<uint8_t[]> input = makeModelInput(square, inputSide, 0, 0, inputSide, inputSide);
    rotatedBytes.reset();
    if (!input)
        return false;
    ModelCall call;
    if (!call.run(landmarkModel, input.get(), inputSide, inputSide, inputSide * bpp, bpp == 4 ? 1 : 0))
        return false;

    // Area 2 holds kMeshLandmarkCount MeshPoints in model-input pixels.
    QVector<MeshPoint> points(kMeshLandmarkCount);
    std::memcpy(points.data(), call.area2(), sizeof(MeshPoint) * kMeshLandmarkCount);
    // A rotated crop's points are turned back by the roll about the input centre, returning them
    // to the unrotated crop's frame.
    const float half = float(inputSide) / 2;
    const float angle = detection.roll * 0.017453292f;
    const float cosA = std::cos(angle);
    const float sinA = std::sin(angle);
    // q converts model-input pixels to crop pixels. Example: side 300 and inputSide 192 give q
    // 1.5625, so x 96 maps to (150 + cropX) / width.
    const float q = float(side) / float(inputSide);
    for (MeshPoint& p : points) {
        float x = p.x;
        float y = p.y;
        if (rotated) {
            x = cosA * (p.x - half) - sinA * (p.y - half) + half;
            y = cosA * (p.y - half) + sinA * (p.x - half) + half;
        }
        p.x = (x * q + float(cropX)) / float(image.width);
        p.y = (y * q + float(cropY)) / float(image.height);
        // z is scaled like x, so depth is in units of the picture width.
        p.z = p.z * q / float(image.width);
    }
    faces->append(points);
    return true;
}

bool refineMeshCoefficients(FaceModel* coefficientModel, const QVector<MeshPoint>& points, QVector<float>* out)
{
    // The coefficient input indexes landmarks up to 477, so a shorter mesh is refused.
    if (points.size() < kMeshLandmarkCount)
        return false;
    float pairs[kCoefficientInputPoints * 2];
    for (int i = 0; i < kCoefficientInputPoints; ++i) {
        pairs[2 * i] = points[kCoefficientInput[i]].x;
        pairs[2 * i + 1] = points[kCoefficientInput[i]].y;
    }
    ModelCall call;
    if (!call.areas)
        return false;
    // The flat pairs go in as data with the point count as width and every other size and flag
    // zero.
    const ModelRunResult result = coefficientModel->run(pairs, kCoefficientInputPoints, 0, 0, 0, 0, 0,
                                                        call.areas->area1, call.areas->area2, call.areas->area3);
    if (result.succeeded == 0)
        return false;
    // Exactly kMeshCoefficientCount floats are read from area 2 and appended to out, which is not
    // cleared first.
    float values[kMeshCoefficientCount];
    std::memcpy(values, call.area2(), sizeof values);
    for (float value : values)
        out->append(value);
    return true;
}

namespace {

// Bounds in the mesh's normalised picture coordinates.
struct NormalisedBox {
    float left, top, right, bottom;

    // Starts from the group's first point, so the box holds every point of the group; a single
    // point gives a box of size zero.
    template <size_t N>
    static NormalisedBox around(const QVector<MeshPoint>& points, const int (&group)[N])
    {
        NormalisedBox box{points[group[0]].x, points[group[0]].y, points[group[0]].x, points[group[0]].y};
        for (int index : group) {
            box.left = std::min(box.left, points[index].x);
            box.top = std::min(box.top, points[index].y);
            box.right = std::max(box.right, points[index].x);
            box.bottom = std::max(box.bottom, points[index].y);
        }
        return box;
    }
    // Edges count as inside.
    bool holds(float x, float y) const { return x >= left && x <= right && y >= top && y <= bottom; }
};

// Rounds to the nearest pixel, so left 0.25 in a 400-wide picture gives 100.
int32_t toPixels(float normalised, int size) { return int32_t(std::lround(double(normalised) * size)); }

// Writes left, top, width and height in pixels at fields[0..3].
void storeBox(int32_t* fields, const NormalisedBox& box, int width, int height)
{
    fields[0] = toPixels(box.left, width);
    fields[1] = toPixels(box.top, height);
    fields[2] = toPixels(box.right - box.left, width);
    fields[3] = toPixels(box.bottom - box.top, height);
}

// Averages x and y over the group; z stays 0.
template <size_t N>
MeshPoint meanOf(const QVector<MeshPoint>& points, const int (&group)[N])
{
    MeshPoint mean{0, 0, 0};
    for (int index : group) {
        mean.x += points[index].x;
        mean.y += points[index].y;
    }
    mean.x /= float(N);
    mean.y /= float(N);
    return mean;
}

// Only the four box values are used; overlap is a ratio, so pixel units work as well as normalised
// ones.
FaceDetection boxOfFields(const int32_t* fields)
{
    return FaceDetection{float(fields[0]), float(fields[1]), float(fields[2]), float(fields[3]), 0, 0};
}

}  // namespace

// Fills a record with pixel boxes, eye centres, roll, scaled coefficients and the picture size. It
// is refused when too few points or coefficients arrive, or when its outline overlaps a record
// already in result by more than kMaxOverlap; only an accepted record is appended.
bool makeMeshFaceRecord(FaceMeshResult* result, int width, int height, const QVector<MeshPoint>& points,
                        const QVector<float>& coefficients)
{
    if (points.size() < kMeshLandmarkCount || coefficients.size() < kMeshCoefficientCount)
        return false;
    MeshFaceRecord record{};
    int32_t* fields = record.fields;
    const NormalisedBox eyeA = NormalisedBox::around(points, kEyeGroupA);
    const NormalisedBox eyeB = NormalisedBox::around(points, kEyeGroupB);
    storeBox(fields + kOutlineBox, NormalisedBox::around(points, kOutlineGroup), width, height);
    storeBox(fields + kEyeBoxA, eyeA, width, height);
    storeBox(fields + kEyeBoxB, eyeB, width, height);
    storeBox(fields + kMouthBox, NormalisedBox::around(points, kMouthGroup), width, height);

    // When either iris mean lies outside its eye box, both centres fall back to their eye boxes'
    // centres, so the two stay from one method.
    MeshPoint centreA = meanOf(points, kIrisGroupA);
    MeshPoint centreB = meanOf(points, kIrisGroupB);
    if (!eyeA.holds(centreA.x, centreA.y) || !eyeB.holds(centreB.x, centreB.y)) {
        centreA = MeshPoint{(eyeA.left + eyeA.right) / 2, (eyeA.top + eyeA.bottom) / 2, 0};
        centreB = MeshPoint{(eyeB.left + eyeB.right) / 2, (eyeB.top + eyeB.bottom) / 2, 0};
    }
    fields[kEyeCentreA] = toPixels(centreA.x, width);
    fields[kEyeCentreA + 1] = toPixels(centreA.y, height);
    fields[kEyeCentreB] = toPixels(centreB.x, width);
    fields[kEyeCentreB + 1] = toPixels(centreB.y, height);
    // Roll comes from the rounded pixel centres. Example: centres (100, 50) and (200, 60) give dx
    // -100, dy -10 and atan(0.1), truncated to 5 degrees.
    const double dx = fields[kEyeCentreA] - fields[kEyeCentreB];
    const double dy = fields[kEyeCentreA + 1] - fields[kEyeCentreB + 1];
    // Eyes in one pixel column: a vertical line, or no line at all when they coincide.
    fields[kRoll] = dx != 0 ? int32_t(std::atan(dy / dx) * kDegreesPerRadian) : (dy > 0 ? 90 : dy < 0 ? -90 : 0);

    // Coefficients are stored as hundredths truncated toward zero, so 0.357 becomes 35.
    fields[kCoefficient9] = int32_t(coefficients[9] * 100);
    fields[kCoefficient10] = int32_t(coefficients[10] * 100);
    // Integer division of the two stored values, truncated toward zero.
    fields[kCoefficientMean] = (fields[kCoefficient9] + fields[kCoefficient10]) / 2;
    fields[kCoefficient44And45] = int32_t((coefficients[44] + coefficients[45]) * 100 * 0.5);
    fields[kPictureWidth] = width;
    fields[kPictureHeight] = height;

    const FaceDetection outline = boxOfFields(fields + kOutlineBox);
    // A face overlapping an earlier, already-recorded face by more than kMaxOverlap is refused, so
    // records keep the first of overlapping faces.
    for (const MeshFaceRecord& other : result->records) {
        float overlap = 0;
        if (boxOverlap(outline, boxOfFields(other.fields + kOutlineBox), &overlap) && overlap > kMaxOverlap)
            return false;
    }
    result->records.append(record);
    return true;
}

// ---- The pipeline -------------------------------------------------------------------------------

namespace {

// What one run of the pipeline works with.
struct MeshRun {
    // Written by every pass: faces, records, referenceBox and singleFacePoints.
    FaceMeshResult* result;
    PipelineImage image;
    // The first detector serves passes 1 and 3, the second serves pass 2 and single-face mode.
    FaceModel* firstDetector;
    FaceModel* secondDetector;
    FaceModel* landmarkModel;
    FaceModel* coefficientModel; // null: no face records
    int firstSide;               // input side of the first detector
    int secondSide;              // and of the second
};

// Fits every detection that scores at least minimumScore, in list order; whether any was fitted.
bool fitDetections(const MeshRun& run, const QList<FaceDetection>& detections, int minimumScore)
{
    // Every detection at or above minimumScore is tried; one failure does not stop the rest.
    bool any = false;
    for (const FaceDetection& detection : detections) {
        if (detection.score >= minimumScore)
            any |= fitAndRecord(run.result, run.image, detection, run.landmarkModel, run.coefficientModel);
    }
    return any;
}

// Single-face mode: the second detector's best face, fitted, in the coordinates of the picture's
// central half (0.25..0.75 becomes 0..1). Whether the face got its points.
bool fitSingleFace(const MeshRun& run)
{
    FaceMeshResult* result = run.result;
    result->singleFacePoints.clear();
    // Starts as the whole picture, and detectFacesPass replaces it with the best detection
    // whenever records come back.
    FaceDetection best{0, 0, 1, 1, 0, 0};
    QList<FaceDetection> found;
    QList<QVector<MeshPoint>> faces;
    // Accepted only above kSingleFaceThreshold; faces is local, so result->faces is not touched in
    // this mode.
    if (!detectFacesPass(run.secondDetector, run.image, &best, run.secondSide, kSingleFaceThreshold, &found) ||
        !fitFaceMesh(run.landmarkModel, best, kCropScale, run.image, &faces))
        return false;
    // Maps 0.25 to 0, 0.5 to 0.5 and 0.75 to 1; z and the box sizes are doubled to match.
    const auto inCentralHalf = [](float position) { return (position - 0.25f) * 2; };
    for (const MeshPoint& p : faces.first())
        result->singleFacePoints.append(MeshPoint{inCentralHalf(p.x), inCentralHalf(p.y), p.z * 2});
    result->referenceBox[0] = inCentralHalf(best.x + best.width / 2);
    result->referenceBox[1] = inCentralHalf(best.y + best.height / 2);
    result->referenceBox[2] = 2 * best.height;
    result->referenceBox[3] = 2 * best.width;
    result->referenceBox[4] = 0;
    // singleFacePoints is cleared at the start, so a failure leaves it empty.
    return !result->singleFacePoints.isEmpty();
}

// Drops from a list sorted by score every detection that overlaps a better one by more than
// kMaxOverlap.
void dropOverlapped(QList<FaceDetection>* list)
{
    // Removing from the end backwards keeps the indices still to be visited valid. Example: scores
    // 90, 80, 70 where 70 overlaps 90 by 0.5 leaves 90, 80.
    for (int i = 0; i < list->size(); ++i) {
        for (int j = list->size() - 1; j > i; --j) {
            float overlap = 0;
            if (boxOverlap((*list)[i], (*list)[j], &overlap) && overlap > kMaxOverlap)
                list->removeAt(j);
        }
    }
}

// Pass 2: the second detector on two squares at the ends of a wide or tall picture (on the whole
// of a squarish one). Fills the list with what it found, in picture coordinates, best first and
// without overlaps; top follows each square that found anything. Whether a square was accepted.
bool detectInSquares(const MeshRun& run, int threshold, FaceDetection* top, QList<FaceDetection>* list)
{
    const int width = run.image.width;
    const int height = run.image.height;
    bool accepted = false;
    // Maps one part's findings to the picture; a part that found nothing leaves top and list
    // alone.
    const auto runPart = [&](int x0, int y0, int partWidth, int partHeight) {
        QList<FaceDetection> found;
        // The part's best starts from the current top, so top only changes when this part returned
        // records.
        FaceDetection partTop = *top;
        const PipelineImage part = subImage(run.image, x0, y0, partWidth, partHeight);
        const PassOutcome outcome =
            runDetectorPass(run.secondDetector, part, &partTop, run.secondSide, threshold, &found);
        if (outcome == PassOutcome::NothingFound)
            return;
        // One accepted square is enough for the pass to succeed.
        accepted |= outcome == PassOutcome::Accepted;
        *top = toPicture(partTop, x0, y0, partWidth, partHeight, width, height);
        for (const FaceDetection& d : found)
            list->append(toPicture(d, x0, y0, partWidth, partHeight, width, height));
    };
    // Beyond 1.2 (or below 0.8) two end squares are searched. Example: 1000 x 500 gives 500 x 500
    // squares at x 0 and x 499.
    const float aspect = float(width) / float(height);
    if (aspect > 1.2f) {
        runPart(0, 0, height, height);
        runPart(width - height - 1, 0, height, height);
    } else if (aspect < 0.8f) {
        runPart(0, 0, width, width);
        runPart(0, height - width - 1, width, width);
    } else {
        runPart(0, 0, width, height);
    }
    // Results from both squares are merged, sorted and thinned, so list->first() is the best
    // overall.
    sortByScore(list);
    dropOverlapped(list);
    return accepted;
}

// Pass 3: the first detector on the neighbourhood of the best guess so far (the whole picture when
// nothing was found). Fills the list in picture coordinates and moves top to what it found.
PassOutcome detectAroundBestGuess(const MeshRun& run, int threshold, FaceDetection* top,
                                  QList<FaceDetection>* list)
{
    const int width = run.image.width;
    const int height = run.image.height;
    // Grows top by kCropScale about its centre. Starting from the whole picture, the origin clamps
    // to 0 and the size trims to 1, so the whole picture is searched.
    FaceDetection expanded = *top;
    expandBox(&expanded, *top, kCropScale);
    // Pixel crop, truncated and kept within the picture's right and bottom edges.
    const int cropX = int(width * expanded.x);
    const int cropY = int(height * expanded.y);
    const int cropW = std::min(int(width * expanded.width), width - cropX);
    const int cropH = std::min(int(height * expanded.height), height - cropY);
    FaceDetection cropTop = *top;
    QList<FaceDetection> found;
    const PipelineImage crop = subImage(run.image, cropX, cropY, cropW, cropH);
    const PassOutcome outcome = runDetectorPass(run.firstDetector, crop, &cropTop, run.firstSide, threshold, &found);
    // top moves only when records came back, accepted or not.
    if (outcome != PassOutcome::NothingFound)
        *top = toPicture(cropTop, cropX, cropY, cropW, cropH, width, height);
    for (const FaceDetection& d : found)
        list->append(toPicture(d, cropX, cropY, cropW, cropH, width, height));
    return outcome;
}

}  // namespace

bool runFaceMeshPipeline(FaceMeshResult* result, uint8_t* pixels, int width, int height, int rowBytes,
                         int reserved, int hostFlag, int alphaFlag, FaceModel* firstDetector,
                         FaceModel* secondDetector, FaceModel* landmarkModel, FaceModel* coefficientModel,
                         uint8_t singleFaceMode)
{
    // reserved and hostFlag must be zero; the coefficient model alone may be null.
    if (reserved != 0 || hostFlag != 0 || !firstDetector || !secondDetector || !landmarkModel)
        return false;
    if (!modelDescribes(firstDetector, true) || !modelDescribes(secondDetector, true) ||
        !modelDescribes(landmarkModel, false) || (coefficientModel && !modelDescribes(coefficientModel, false)))
        return false;
    // Rows shorter than a row of pixels would make every crop read past the picture.
    const int bytesPerPixel = alphaFlag > 0 ? 4 : 3;
    // Every channel flag above zero means four bytes per pixel.
    if (!result || !pixels || width <= 0 || height <= 0 || rowBytes < width * bytesPerPixel)
        return false;

    // Each detector's input side comes from its own description.
    const MeshRun run{result,
                      PipelineImage{width, height, rowBytes, bytesPerPixel == 4 ? kChannelsRgba : kChannelsRgb, pixels},
                      firstDetector,
                      secondDetector,
                      landmarkModel,
                      coefficientModel,
                      firstDetector->describe(true).inputSide,
                      secondDetector->describe(true).inputSide};
    // The best guess starts as the whole picture and is carried from pass to pass.
    FaceDetection top{0, 0, 1, 1, 0, 0};
    // Single-face mode uses a stricter threshold for pass 2.
    const int threshold2 = singleFaceMode ? kPass2ThresholdSingleFace : kPass2Threshold;

    // Pass 1: the first detector on the whole picture.
    QList<FaceDetection> list1;
    // Pass 1 also needs its best box to cover more than kPass1MinimumArea of the picture.
    const bool pass1 = detectFacesPass(firstDetector, run.image, &top, run.firstSide, kPass1Threshold, &list1) &&
                       top.width * top.height > kPass1MinimumArea;
    // In single-face mode pass 1's outcome is ignored and the answer is fitSingleFace's.
    if (singleFaceMode)
        return fitSingleFace(run);
    // A pass-1 success whose detections all fail to fit falls through to pass 2.
    if (pass1) {
        // faces is cleared here but records is not.
        result->faces.clear();
        if (fitDetections(run, list1, kPass1Threshold)) {
            setReferenceBox(result, top);
            return true;
        }
    }

    QList<FaceDetection> list2;
    // Pass 2 runs only when pass 1 was not accepted or fitted nothing.
    if (detectInSquares(run, threshold2, &top, &list2)) {
        // The best merged detection becomes the reference, not the last square's best.
        top = list2.first();
        result->faces.clear();
        result->records.clear();
        // The answer is whether any pass-2 detection was fitted; pass 3 is not tried even when
        // none was.
        const bool any = fitDetections(run, list2, threshold2);
        setReferenceBox(result, top);
        return any;
    }

    QList<FaceDetection> list3;
    // Pass 3 runs only when no square was accepted; the reference box still records the best guess
    // on failure.
    if (detectAroundBestGuess(run, threshold2, &top, &list3) != PassOutcome::Accepted) {
        setReferenceBox(result, top);
        return false;
    }
    result->faces.clear();
    result->records.clear();
    // Pass 3 is accepted at threshold2, yet its detections are fitted only when scoring at least
    // kPass1Threshold.
    const bool any = fitDetections(run, list3, kPass1Threshold);
    setReferenceBox(result, top);
    return any;
}

// ---- The image document's runner ----------------------------------------------------------------

bool runDocumentFaceMeshWith(const uint8_t* pixels, int width, int height, int rowBytes, int hostFlag,
                             int alphaFlag, FaceModel* firstDetector, FaceModel* secondDetector,
                             FaceModel* landmarkModel, FaceMeshOutput* output)
{
    // No coefficient model is passed and single-face mode is off, so only meshes and the reference
    // box are produced.
    FaceMeshResult result;
    // The pipeline only reads the picture; its crops point into it.
    if (!runFaceMeshPipeline(&result, const_cast<uint8_t*>(pixels), width, height, rowBytes, 0, hostFlag,
                             alphaFlag, firstDetector, secondDetector, landmarkModel, nullptr, 0))
        return false;
    // Each face becomes a flat list of x, y, z triples in point order; output is only written when
    // the pipeline succeeds.
    for (const QVector<MeshPoint>& face : result.faces) {
        QVector<float> floats;
        floats.reserve(face.size() * 3);
        for (const MeshPoint& p : face)
            floats << p.x << p.y << p.z;
        output->faces.append(floats);
    }
    // Copies the five reference-box values: centre x, centre y, height, width and 0.
    std::copy(result.referenceBox, result.referenceBox + 5, output->referenceBox);
    return true;
}

// Runs the pipeline with the environment's models A, B and C as first detector, second detector
// and landmark model.
bool runDocumentFaceMesh(const uint8_t* pixels, int width, int height, int rowBytes, int hostFlag, int alphaFlag,
                         FaceMeshOutput* output)
{
    return runDocumentFaceMeshWith(pixels, width, height, rowBytes, hostFlag, alphaFlag,
                                   AppEnvironment::faceCalcModelA(), AppEnvironment::faceCalcModelB(),
                                   AppEnvironment::faceCalcModelC(), output);
}
