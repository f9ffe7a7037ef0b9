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

#include "facesdk/base/result_codes.h"
#include "facesdk/effects/curve_blend.h"
#include "facesdk/effects/lid_skin.h"
#include "facesdk/effects/stage_target.h"
#include "facesdk/engine/template_mesh.h"
#include "facesdk/engine/template_paint.h"

namespace {

constexpr int kEyeSets = 2;
constexpr uint8_t kSecondSetOffset = 5;   // entries 6..11 hold the second set
constexpr int32_t kPairsPercent = 1;      // the eye's darkest percent
constexpr int32_t kDarkPercent = 4;
constexpr int32_t kLastEyePoint = 23;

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
// eye only (lid_skin.h): the luma of the first mesh's box and each pixel's skin weight are kept
// before the painting, and every painted pixel is then moved back toward its old value as far
// as it is not skin. An eye whose box is empty, or whose scratch cannot be had, is passed over.
void paintOnLidSkin(InnerEngine *inner, EngineImage *image, TemplateMesh *const *meshes,
                    int count, const FaceWork &face, int32_t target, int32_t strength)
{
    EngineRect box;
    meshBoundingBox(image, meshes[0], &face, &box);
    LidSkin skin{};
    if (!measureLidSkin(*image, box, &skin))
        return;
    const size_t pixels = size_t(box.width) * size_t(box.height);
    auto *kept = static_cast<uint8_t *>(allocatorAlloc(inner->allocator, uint32_t(2 * pixels)));
    if (!kept)
        return;
    uint8_t *before = kept, *weight = kept + pixels;
    const YuvAddressing *a = curveFormatAddressing(image->format);
    for (int32_t i = 0; i < box.height; ++i)
        for (int32_t j = 0; j < box.width; ++j) {
            int32_t luma = 0, cr = 0;
            lidPixel(*image, box.x + j, box.y + i, &luma, &cr);
            before[size_t(i) * box.width + j] = uint8_t(luma);
            weight[size_t(i) * box.width + j] = uint8_t(lidSkinWeight(skin, luma, cr));
        }
    for (int k = 0; k < count; ++k)
        paintTemplateMesh(inner, image, meshes[k], &face, target, strength);
    for (int32_t i = 0; i < box.height; ++i) {
        const YuvRow row = yuvRow(*a, *image, box.y + i);
        for (int32_t j = 0; j < box.width; ++j) {
            const int32_t old = before[size_t(i) * box.width + j];
            uint8_t &p = row.luma[(box.x + j) * row.lumaStep];
            p = uint8_t(old + (p - old) * weight[size_t(i) * box.width + j] / 255);
        }
    }
    allocatorFree(inner->allocator, kept);
}

// Runs `paintFace` on every qualifying face. 0 when one was painted, else 97.
template <class PaintFace>
int forEachEyeFace(InnerEngine *inner, PaintFace &&paintFace)
{
    int result = kResultNothingToDo;
    for (uint32_t k = 0; k < inner->faceListCount; ++k) {
        FaceListEntry &entry = inner->faceList[k];
        if (!landmarkFaceQualifies(entry, true) || entry.face.pointCount <= kLastEyePoint)
            continue;
        placeLargeEyeLayouts(inner, entry.face.points);
        paintFace(entry.face);
        result = kResultOk;
    }
    return result;
}

} // namespace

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
    const int result = forEachEyeFace(inner, [&](const FaceWork &face) {
        for (int eye = 0; eye < 2; ++eye) {
            int32_t dark = 0;
            if (!eyeTarget(inner, image, meshes[0][eye], face, kPairsPercent, &dark))
                continue;
            TemplateMesh *const sets[kEyeSets] = {&meshes[0][eye], &meshes[1][eye]};
            paintOnLidSkin(inner, image, sets, kEyeSets, face, dark, strength);
        }
    });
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
    const int result = forEachEyeFace(inner, [&](const FaceWork &face) {
        // Both eyes move toward half the level measured around the first eye.
        int32_t measured = 0;
        if (!eyeTarget(inner, image, meshes[0], face, kDarkPercent, &measured))
            return;
        for (TemplateMesh &mesh : meshes) {
            TemplateMesh *const one[1] = {&mesh};
            paintOnLidSkin(inner, image, one, 1, face, measured >> 1, strength);
        }
    });
    for (TemplateMesh &mesh : meshes)
        releaseTemplateMesh(inner, &mesh);
    return result;
}
