// The portrait light. Divided into: the face geometry read from the mesh; the landmark check plane;
// the pass (mask, corrected copy, blend) and its pipeline step.
#include "vizoruv/platform/portrait_light.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "params/correction_block.h"
#include "vizoruv/adjust/adjustment_layer.h"
#include "vizoruv/adjust/engine_params.h"
#include "vizoruv/adjust/mask_planes.h"
#include "vizoruv/adjust/masked_blend.h"
#include "vizoruv/platform/engine_session.h"
#include "vizoruv/platform/mask_raster.h"
#include "vizoruv/platform/pipeline.h"
#include "vizoruv/platform/vxl_platform_win.h"

namespace {

// Landmarks of the face mesh the ellipse is built from.
constexpr int kOutlinePoints[] = {127, 143, 154, 6, 463, 380, 249, 446, 265, 356};
// Indices into the face record's x, y, z triples; the width comes from the outline points, the
// height from the bridge, chin and forehead, the centre and tilt from the nose tip and chin front,
// and the roll from the two outer eye points.
constexpr int kNoseBridge = 6, kChin = 152, kForehead = 10, kNoseTip = 5, kChinFront = 199;
constexpr int kRightEyeOuter = 33, kLeftEyeOuter = 263;

// The ellipse is drawn 25% wider than the outline's x extent and 10% taller than the summed bridge
// distances, so the mask reaches past the landmarks.
constexpr float kWidthMargin = 1.25f;
constexpr float kHeightMargin = 1.1f;
// Truncated in correctExposure: light 33 gives trunc(49.5) = 49.
constexpr float kExposureGain = 1.5f;  // engine exposure strength per step of light
constexpr int kFullStrength = 100;

struct Point {
    float x, y, z;
};

// A record packs landmarks as consecutive x, y, z floats, so landmark 6 reads floats 18, 19 and
// 20.
Point point(const float* record, int k)
{
    return Point{record[3 * k], record[3 * k + 1], record[3 * k + 2]};
}

// Distance in the image plane only; z is ignored here and used only for the tilt in
// faceEllipseFromMesh.
float planeDistance(const Point& a, const Point& b)
{
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y));
}

// All three channel pointers share the plane's first byte, so a blend that reads a mask per
// channel sees the same value in each. The view does not own the pixels: the plane must outlive
// it.
ImageView maskView(const MaskPlane& plane)
{
    ImageView view{};
    view.format = kImageFormat8;
    view.width = plane.width;
    view.height = plane.height;
    view.rowBytes = plane.rowBytes;
    view.bytesPerPixel = 1;
    view.data[0] = view.data[1] = view.data[2] = const_cast<std::uint8_t*>(plane.pixels.data());
    return view;
}

// Keeps the image's geometry but rebases each channel pointer onto pixels at the same offset from
// data[0], so a channel two bytes in stays two bytes in; pixels must hold rowBytes times height
// bytes.
ImageView viewOn(const ImageView& image, std::uint8_t* pixels)
{
    ImageView view = image;
    for (int c = 0; c < 3; ++c)
        view.data[c] = pixels + (image.data[c] - image.data[0]);
    return view;
}

// One face's placed plane (0 inside the ellipse), or an empty plane when it cannot be drawn.
MaskPlane facePlane(const ImageView& image, const float* record, int feather, float aspect, float* scale)
{
    LayerMask ellipse;
    faceEllipseFromMesh(&ellipse, record, feather);
    // The ellipse is rasterised into a square of side kPortraitMaskSide; scale is handed over by
    // pointer and its value afterwards feeds the transform below.
    const std::vector<std::uint8_t> raster = rasterizeMask(ellipse, aspect, scale, kPortraitMaskSide);
    if (raster.empty())
        return MaskPlane();
    // The same default transform is used both to turn the raster and to place it, so the placed
    // plane covers the whole image.
    const MaskTransform whole = defaultMaskTransform();
    const MaskPlane turned =
        transformMaskPlane(ellipse, raster.data(), kPortraitMaskSide, aspect, *scale, whole, kSampleBicubic);
    if (turned.pixels.empty())
        return MaskPlane();
    return placeMaskPlane(image.width, image.height, whole, ellipse, turned.pixels.data(), turned.width,
                          turned.height, false);
}

// The faces' planes folded into one: 0 inside any ellipse, 255 only where every plane is 255.
MaskPlane combinedFaceMask(const ImageView& image, int faceCount, const float* records, int feather)
{
    // Normalised mesh coordinates are stretched by this ratio: 1920 by 1080 gives about 1.78.
    const float aspect = float(image.width) / float(image.height);
    // Shared by every face; each facePlane call may rewrite it for the next.
    float scale = 1.0f;
    MaskPlane combined;
    for (int i = 0; i < faceCount; ++i) {
        const MaskPlane plane = facePlane(image, records + size_t(i) * kFaceMeshRecordFloats, feather, aspect, &scale);
        // Empty or wrongly sized planes are dropped; if all are dropped the result stays empty and
        // applyPortraitLight skips the exposure pass.
        if (plane.pixels.empty() || plane.width != image.width || plane.height != image.height)
            continue;
        if (combined.pixels.empty()) {
            combined = plane;
            continue;
        }
        // max(0, a + b - 255) keeps 0 wherever either plane is 0 and 255 only where both are 255:
        // 200 and 100 give 45. The bound on both sizes guards unequal rows.
        for (size_t k = 0; k < combined.pixels.size() && k < plane.pixels.size(); ++k)
            combined.pixels[k] = std::uint8_t(std::max(0, plane.pixels[k] + combined.pixels[k] - 255));
    }
    return combined;
}

void correctExposure(const ImageView& copy, bool bgrOrder, EngineSession* session, int light, int depth)
{
    // Without a profile or platform the copy stays as copied, so the later blend writes back
    // unchanged pixels.
    if (!session || !session->profile || !session->platform)
        return;
    VXLParams block{};
    block.ASSOn = false;
    block.bGroupTone = true;
    block.exposureOn = true;
    // Light 20 gives strength 30; light is at least 1 here because applyPortraitLight returns
    // earlier otherwise.
    block.strength = int(std::trunc(light * kExposureGain));
    block.vexoOpacity = kFullStrength;
    // Contrast is added only for a positive depth, as depth over 100: depth 40 gives 0.4.
    if (depth > 0) {
        block.contrastOn = true;
        block.contrastMode = 0;
        block.contrast = float(depth) / 100.0f;
    }
    AdjustmentLayer layer;
    newLayer(&layer);
    fillLayerFromParams(&layer, block);
    const VXLPlatformWin* platform = session->platform;
    const EngineCalls engine{&platform->engine(), platform->engineHandle(), platform->hostRecordHandOver()};
    // Only the copy's view is handed to the engine; the caller's image pixels change only through
    // the blend that follows.
    engineAdjust(engine, layer, copy, session->profile, nullptr, false, nullptr, bgrOrder);  // answer ignored
}

void markLandmarksOn(const ImageView& image, int faceCount, const float* records)
{
    int rowBytes = 0;
    // The stamp's rows are width bytes with no padding, so its rowBytes may differ from the
    // image's.
    std::vector<std::uint8_t> marks = stampLandmarkMask(image.width, image.height, faceCount, records, &rowBytes);
    // Empty only when the image has no width or height.
    if (marks.empty())
        return;
    std::vector<std::uint8_t> black;
    try {
        black.assign(size_t(image.rowBytes) * size_t(image.height), 0);
    } catch (const std::bad_alloc&) {
        return;
    }
    MaskPlane plane;
    plane.pixels = std::move(marks);
    plane.width = image.width;
    plane.height = image.height;
    plane.rowBytes = rowBytes;
    const ImageView markView = maskView(plane);
    // With the last argument false the mask's 255 squares take the black source, so each landmark
    // shows as a black square on the image.
    maskedBlend(viewOn(image, black.data()), image, kFullStrength, &markView, false);
}

}  // namespace

// ---- Face geometry ------------------------------------------------------------------------------

void faceWidthExtent(const float* record, float* minX, float* maxX)
{
    // Starting from the ends of the 0 to 1 range, minX never comes out above 1 and maxX never
    // below 0, even when every outline point lies outside that range.
    float lo = 1.0f, hi = 0.0f;
    for (int k : kOutlinePoints) {
        lo = std::min(lo, record[3 * k]);
        hi = std::max(hi, record[3 * k]);
    }
    *minX = lo;
    *maxX = hi;
}

void faceEllipseFromMesh(LayerMask* out, const float* record, int feather)
{
    float minX = 1.0f, maxX = 0.0f;
    faceWidthExtent(record, &minX, &maxX);
    const Point bridge = point(record, kNoseBridge), forehead = point(record, kForehead);
    const Point chinFront = point(record, kChinFront);
    // Bridge to chin 0.2 plus bridge to forehead 0.15 gives 0.35, times 1.1 is 0.385.
    const float height = (planeDistance(bridge, point(record, kChin)) + planeDistance(bridge, forehead)) * kHeightMargin;
    // The face leans back or forward: its centre moves along the tilt of the forehead-to-chin line.
    const float tiltLength = planeDistance(forehead, chinFront);
    // The z change per unit of in-plane length; 0 when forehead and chin front coincide in the
    // plane, which avoids dividing by zero.
    const float tilt = tiltLength > 0.0f ? (chinFront.z - forehead.z) / tiltLength : 0.0f;
    const Point eyeA = point(record, kRightEyeOuter), eyeB = point(record, kLeftEyeOuter);
    const float eyeDistance = planeDistance(eyeA, eyeB);
    // Clamped so asin below always gets a value inside its domain despite rounding; 0 when both
    // eye points coincide.
    const float sine = eyeDistance > 0.0f ? std::clamp((eyeB.y - eyeA.y) / eyeDistance, -1.0f, 1.0f) : 0.0f;

    // Clears every field of the mask that is not set below, so earlier contents never leak into
    // the ellipse.
    std::memset(out, 0, sizeof *out);
    out->type = kMaskEllipse;
    // minX 0.3 and maxX 0.6 give width 0.375 centred at 0.45.
    out->width = (maxX - minX) * kWidthMargin;
    out->centerX = minX + (maxX - minX) * 0.5f;
    out->height = height;
    // The nose tip's y is flipped (1 - y), then moved by a quarter of the height per unit of tilt:
    // tilt 0.2 with height 0.4 moves it by 0.02.
    out->centerY = (1.0f - point(record, kNoseTip).y) + tilt * height * 0.25f;
    out->angle = std::asin(sine) * 180.0f / 3.1415926f;
    // Maps feather 0 to 100 onto 0.2 to 1.0: 50 gives 0.6.
    out->feather = float(feather) * 0.8f / 100.0f + 0.2f;
}

// ---- Landmark check plane -----------------------------------------------------------------------

std::vector<std::uint8_t> stampLandmarkMask(int width, int height, int faceCount, const float* records,
                                            int* rowBytes)
{
    // Reported before the size check, so a failing call still writes it; a negative width reports
    // 0.
    if (rowBytes)
        *rowBytes = std::max(width, 0);
    if (width < 1 || height < 1)
        return {};
    std::vector<std::uint8_t> plane(size_t(width) * size_t(height), 0);
    // Null records give an all-zero plane of the full size.
    if (!records)
        return plane;
    // A square side larger than the image is cut to it.
    const int side = std::min({std::max(2, int(std::trunc(width * 0.005))), width, height});
    for (int f = 0; f < faceCount; ++f) {
        const float* record = records + size_t(f) * kFaceMeshRecordFloats;
        for (int k = 0; k < kStampedMeshPoints; ++k) {
            const Point p = point(record, k);
            if (!std::isfinite(p.x) || !std::isfinite(p.y))
                continue;
            // The square spans x0 to x0 + side - 1, ending just left of the point: width 1000, x
            // 0.5 and side 5 give columns 495 to 499. The clamp keeps every square inside the
            // image, so the memset below never runs past a row.
            const int x0 = int(std::clamp(std::trunc(double(width) * p.x - side), 0.0, double(width - side)));
            const int y0 = int(std::clamp(std::trunc(double(height) * p.y - side), 0.0, double(height - side)));
            for (int y = y0; y < y0 + side; ++y)
                std::memset(plane.data() + size_t(y) * width + x0, 255, size_t(side));
        }
    }
    return plane;
}

// ---- The pass -----------------------------------------------------------------------------------

bool applyPortraitLight(const ImageView& image, bool bgrOrder, EngineSession* session, int faceCount,
                        const float* records, int light, int depth, int feather, bool markLandmarks)
{
    // Nothing to do returns success with the image untouched; the pass reports true on every path.
    if (faceCount < 1 || !records || light < 1 || image.width < 1 || image.height < 1 || image.rowBytes < 1 ||
        !image.data[0])
        return true;
    const MaskPlane mask = combinedFaceMask(image, faceCount, records, feather);
    if (!mask.pixels.empty()) {
        std::vector<std::uint8_t> pixels;
        try {
            // A plain byte copy of rowBytes times height from data[0], so every channel must lie
            // in that one block for viewOn to rebase it.
            pixels.assign(image.data[0], image.data[0] + size_t(image.rowBytes) * size_t(image.height));
        } catch (const std::bad_alloc&) {
            // Out of memory skips the exposure pass, but the landmarks can still be marked below.
            pixels.clear();
        }
        if (!pixels.empty()) {
            const ImageView copy = viewOn(image, pixels.data());
            correctExposure(copy, bgrOrder, session, light, depth);
            const ImageView faces = maskView(mask);
            // The ellipses are drawn as their outside: 0 takes the corrected copy.
            maskedBlend(copy, image, kFullStrength, &faces, true);
        }
    }
    if (markLandmarks)
        markLandmarksOn(image, faceCount, records);
    return true;
}

bool portraitLightStep(EngineSession* session, const ImageView& image, bool bgrOrder, int light, int depth,
                       int feather)
{
    // Without a platform there is no face mesh, so the image is left as is and success reported.
    if (!session || !session->platform)
        return true;
    const FaceMeshList& mesh = session->platform->faceMesh();
    // A count of 0 makes applyPortraitLight return at once; landmarks are never marked from this
    // step.
    return applyPortraitLight(image, bgrOrder, session, mesh.count(), mesh.record(0), light, depth, feather, false);
}
