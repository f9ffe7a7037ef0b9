// Stages 0x200 (eye template pairs) and 0x1000 (eye dark template).
//
// Sub-blocks: 0x200 strength 1..255 and two levels 1..6 (entries level1 - 1 and level2 + 5 of
// the eye-pair blobs); 0x1000 strength 1..255 and one level 1..6 (read by the mesh builders).
//
// The meshes are built once per stage call; each qualifying face gets their face side in its
// point buffer's scratch slots and is painted eye by eye, on the skin around the eye only.
// Failures of the painting, of the target measurement and of the scratch pass over that eye;
// they do not end the stage.
#include "facesdk/effects/eye_templates.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "facesdk/base/result_codes.h"
#include "facesdk/effects/curve_blend.h"
#include "facesdk/effects/eye_frames.h"
#include "facesdk/effects/lid_skin.h"
#include "facesdk/effects/stage_helpers.h"
#include "facesdk/effects/stage_target.h"
#include "facesdk/engine/template_mesh.h"
#include "facesdk/engine/template_paint.h"

namespace {

constexpr int kEyeSets = 2;
constexpr uint8_t kSecondSetOffset = 5;   // entries 6..11 hold the second set
constexpr int32_t kPairsPercent = 1;      // the eye's darkest percent
constexpr int32_t kDarkPercent = 4;
constexpr int32_t kLastEyePoint = 23;
constexpr int32_t kSpreadShare = 8;   // strokes spread over this share of the mesh box's width
constexpr int32_t kSpreadMost = 4;    // pixels

// The luma percentile over the mesh's box on the face. True with the value.
bool eyeTarget(InnerEngine *inner, EngineImage *image, const TemplateMesh &mesh,
               const FaceWork &face, int32_t percent, int32_t *value)
{
    EngineRect box;
    meshBoundingBox(image, &mesh, &face, &box);
    return box.width > 0 && box.height > 0 &&
           lumaPercentile(inner, image, &box, percent, value) == kResultOk;
}

// Paints the meshes of one eye into the image's luma toward the target, on the skin around the
// eye only (lid_skin.h). The luma and each pixel's skin weight are kept before the painting,
// over the meshes' boxes grown by a few pixels (an eighth of the first box's width, at most
// four), the skin measured around the first mesh's box. The painting's change is then given a
// soft rim over those pixels and laid back on the old luma as far as each pixel is skin: where
// the meshes open onto the eye the strokes fade out rather than end in a hard line, which shows
// on the lid's skin when the landmarks put that opening on the lid or the brow. The spectacles
// found about the face's fitted eyes (the run's face list entry `entry`) are kept off as the
// brows are: liner and shadow painted on a rim beside the lid show on it. An eye whose box is
// empty, or whose scratch cannot be had, is passed over.
void paintOnLidSkin(InnerEngine *inner, EngineImage *image, uint32_t entry,
                    TemplateMesh *const *meshes, int count, const FaceWork &face, int32_t target,
                    int32_t strength)
{
    EngineRect box;
    meshBoundingBox(image, meshes[0], &face, &box);
    LidSkin skin{};
    if (!measureLidSkin(*image, box, &skin))
        return;
    const int32_t radius = std::clamp(box.width / kSpreadShare, 1, kSpreadMost);
    EngineRect all = box;
    for (int k = 1; k < count; ++k) {
        EngineRect other;
        meshBoundingBox(image, meshes[k], &face, &other);
        if (other.width > 0 && other.height > 0)
            all = unionRect(all, other);
    }
    const int32_t x0 = std::max(0, all.x - radius), y0 = std::max(0, all.y - radius);
    const int32_t w = std::min(image->width, all.x + all.width + radius) - x0;
    const int32_t h = std::min(image->height, all.y + all.height + radius) - y0;
    const size_t pixels = size_t(w) * size_t(h);
    PixelWeights frame{};
    if (eyeFrameWeights(inner, entry, *image, frameEyePoints(face), {x0, y0, w, h}, &frame) !=
        kResultOk)
        return;
    auto *kept = static_cast<uint8_t *>(
        allocatorAlloc(inner->allocator, uint32_t(pixels * (2 + 3 * sizeof(int32_t)))));
    if (!kept) {
        releaseEyeFrameWeights(inner, &frame);
        return;
    }
    auto *change = reinterpret_cast<int32_t *>(kept);
    int32_t *spread = change + pixels, *changeScratch = spread + pixels;
    uint8_t *before = reinterpret_cast<uint8_t *>(changeScratch + pixels);
    uint8_t *weight = before + pixels;
    const YuvAddressing *a = curveFormatAddressing(image->format);
    for (int32_t i = 0; i < h; ++i)
        for (int32_t j = 0; j < w; ++j) {
            int32_t luma = 0, cr = 0;
            lidPixel(*image, x0 + j, y0 + i, &luma, &cr);
            before[size_t(i) * w + j] = uint8_t(luma);
            weight[size_t(i) * w + j] =
                uint8_t(lidSkinWeight(skin, luma, cr) * pixelWeightAt(frame, x0 + j, y0 + i) / 255);
        }
    for (int k = 0; k < count; ++k)
        paintTemplateMesh(inner, image, meshes[k], &face, target, strength);
    for (int32_t i = 0; i < h; ++i) {
        const YuvRow row = yuvRow(*a, *image, y0 + i);
        for (int32_t j = 0; j < w; ++j)
            change[size_t(i) * w + j] = row.luma[(x0 + j) * row.lumaStep] - before[size_t(i) * w + j];
    }
    // Each pixel keeps the stronger of its own change and the spread one, so the strokes keep
    // their depth and gain a soft rim where they ended hard; one more narrow spread smooths
    // the rim's start.
    std::memcpy(spread, change, pixels * sizeof(int32_t));
    spreadMap(spread, w, EngineRect{0, 0, w, h}, radius, changeScratch);
    for (size_t k = 0; k < pixels; ++k)
        if (std::abs(spread[k]) > std::abs(change[k]))
            change[k] = spread[k];
    spreadMap(change, w, EngineRect{0, 0, w, h}, 1, changeScratch);
    for (int32_t i = 0; i < h; ++i) {
        const YuvRow row = yuvRow(*a, *image, y0 + i);
        for (int32_t j = 0; j < w; ++j) {
            const size_t at = size_t(i) * w + j;
            row.luma[(x0 + j) * row.lumaStep] =
                uint8_t(std::clamp(before[at] + change[at] * weight[at] / 255, 0, 255));
        }
    }
    allocatorFree(inner->allocator, kept);
    releaseEyeFrameWeights(inner, &frame);
}

// Runs `paintFace(entry, face, eyeStrength)` on every qualifying face of the run's face list,
// with the strength each eye takes the artwork at, of the stage's `strength`
// (pairedEyeArtworkWeights: a closed or downcast eye gets none, a narrowed one a faint trace, and
// both eyes what the less open one gets). 0 when an eye was painted, else 97.
template <class PaintFace>
int forEachEyeFace(InnerEngine *inner, const EngineImage &image, int32_t strength, PaintFace &&paintFace)
{
    int result = kResultNothingToDo;
    for (uint32_t k = 0; k < inner->faceListCount; ++k) {
        FaceListEntry &entry = inner->faceList[k];
        if (!landmarkFaceQualifies(entry, true) || entry.face.pointCount <= kLastEyePoint)
            continue;
        int32_t weights[2];
        pairedEyeArtworkWeights(image, entry.face.points, weights);
        const int32_t eyeStrength[2] = {strength * weights[0] / 255, strength * weights[1] / 255};
        if (eyeStrength[0] == 0 && eyeStrength[1] == 0)
            continue;
        placeLargeEyeLayouts(inner, entry.face.points);
        paintFace(k, entry.face, eyeStrength);
        result = kResultOk;
    }
    return result;
}

}  // namespace

void placeLargeEyeLayouts(InnerEngine *inner, VXL_POINT *points)
{
    placeRegionPointsA(inner, points);
    resampleCurve6(inner, points, 15, 16, 17, 12, 100);
    resampleCurve6(inner, points, 15, 14, 13, 12, 106);
    resampleCurve6(inner, points, 18, 19, 20, 21, 150);
    resampleCurve6(inner, points, 18, 23, 22, 21, 156);
}

int applyEyeTemplatePairs(InnerEngine *inner, FaceWork *, int32_t)
{
    if (!inner->faceList || inner->faceListCount == 0)
        return kResultNothingToDo;
    WorkingSizeFromTargetScope target(inner);
    EngineImage *image = target.image();
    const int32_t strength = inner->settings.eyePairs.strength;
    // [set][eye]: the first set by level 1, the second by level 2.
    TemplateMesh meshes[kEyeSets][2];
    const uint8_t entries[kEyeSets] = {uint8_t(inner->settings.eyePairs.level1 - 1),
                                       uint8_t(inner->settings.eyePairs.level2 + kSecondSetOffset)};
    for (int set = 0; set < kEyeSets; ++set) {
        buildEyeMeshA(inner, &meshes[set][0], entries[set]);
        buildEyeMeshB(inner, &meshes[set][1], entries[set]);
    }
    const auto paintFace = [&](uint32_t entry, const FaceWork &face, const int32_t eyeStrength[2]) {
        for (int eye = 0; eye < 2; ++eye) {
            int32_t dark = 0;
            if (eyeStrength[eye] == 0 ||
                !eyeTarget(inner, image, meshes[0][eye], face, kPairsPercent, &dark))
                continue;
            TemplateMesh *const sets[kEyeSets] = {&meshes[0][eye], &meshes[1][eye]};
            paintOnLidSkin(inner, image, entry, sets, kEyeSets, face, dark, eyeStrength[eye]);
        }
    };
    const int result = forEachEyeFace(inner, *image, strength, paintFace);
    for (auto &set : meshes)
        for (TemplateMesh &mesh : set)
            releaseTemplateMesh(inner, &mesh);
    return result;
}

int applyEyeDarkTemplate(InnerEngine *inner, FaceWork *, int32_t)
{
    if (!inner->faceList || inner->faceListCount == 0)
        return kResultNothingToDo;
    WorkingSizeFromTargetScope target(inner);
    EngineImage *image = target.image();
    const int32_t strength = inner->settings.eyeDark.strength;
    TemplateMesh meshes[2];
    buildEyeMeshLevelA(inner, &meshes[0]);
    buildEyeMeshLevelB(inner, &meshes[1]);
    const auto paintFace = [&](uint32_t entry, const FaceWork &face, const int32_t eyeStrength[2]) {
        // Both eyes move toward half the level measured around the first painted one.
        int32_t measured = 0;
        const TemplateMesh &first = meshes[eyeStrength[0] ? 0 : 1];
        if (!eyeTarget(inner, image, first, face, kDarkPercent, &measured))
            return;
        for (int eye = 0; eye < 2; ++eye) {
            TemplateMesh *const one[1] = {&meshes[eye]};
            if (eyeStrength[eye])
                paintOnLidSkin(inner, image, entry, one, 1, face, measured >> 1, eyeStrength[eye]);
        }
    };
    const int result = forEachEyeFace(inner, *image, strength, paintFace);
    for (TemplateMesh &mesh : meshes)
        releaseTemplateMesh(inner, &mesh);
    return result;
}
