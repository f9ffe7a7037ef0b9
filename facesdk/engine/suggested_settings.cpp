// Per-face suggested settings: the fixed suggestion and the box check of each face.
#include "facesdk/engine/suggested_settings.h"

#include <algorithm>
#include <cstring>

#include "facesdk/base/result_codes.h"
#include "facesdk/engine/inner_engine.h"
#include "facesdk/workers/row_bands.h"

namespace {

// The two colours of the suggestion: kWarmSkin goes to skin tone, cheek colour and the contour
// stroke tint, and kRose goes to every eye colour layer and the contour fill tint.
constexpr BeautyColour kWarmSkin = {254, 140, 107};
constexpr BeautyColour kRose = {254, 107, 140};

}  // namespace

// Zeroes the whole block first, so reserved bytes, strengths and every field not named below start
// at zero. It then stamps each sub-block's size with its own sizeof, so the sizes always match the
// struct layout. It also wipes strengths, so it has to run before writeSuggestionStrengths and not
// after it.
void writeSuggestionDefaults(BeautyParams *block)
{
    std::memset(block, 0, sizeof *block);
    block->size = kParamsSizeFull;
    block->flags = 3;
    block->quality = 3;
    block->smoothing.size = sizeof block->smoothing;
    block->skinTone.size = sizeof block->skinTone;
    block->skinTone.colour = kWarmSkin;
    // The seven sub-blocks of type Simple share one layout, so one loop sets all their sizes.
    for (BeautyParams::Simple *simple :
         {&block->teethWhitening, &block->eyeTone, &block->eyeEnlargement, &block->shineReduction,
          &block->faceWarp, &block->underEyeBrighten, &block->skinSoftening})
        simple->size = sizeof *simple;
    block->templateOverlay.size = sizeof block->templateOverlay;
    block->templateOverlay.templateNumber = 1;
    block->cheekColour.size = sizeof block->cheekColour;
    block->cheekColour.colour = kWarmSkin;
    block->eyeTemplatePairs.size = sizeof block->eyeTemplatePairs;
    block->eyeColourLayers.size = sizeof block->eyeColourLayers;
    for (BeautyColour &colour : block->eyeColourLayers.colours)
        colour = kRose;
    block->contourFillTint.size = sizeof block->contourFillTint;
    block->contourFillTint.colour = kRose;
    block->eyeDarkTemplate.size = sizeof block->eyeDarkTemplate;
    block->contourStrokeTint.size = sizeof block->contourStrokeTint;
    block->contourStrokeTint.colour = kWarmSkin;
    block->contourContrast.size = sizeof block->contourContrast;
}

// Expects a block already prepared by writeSuggestionDefaults and changes only strengths and a few
// modes. The seven nonzero strengths are the features that storeParams turns on for this block.
void writeSuggestionStrengths(BeautyParams *block)
{
    block->smoothing.strength = 105;
    block->smoothing.level = 1;
    block->smoothing.regionMode = 1;
    block->eyeTone.strength = 71;
    block->teethWhitening.strength = 50;
    block->skinTone.strength = 30;
    block->skinTone.mode = 1;
    block->skinTone.variant = 1;
    block->faceWarp.strength = 35;
    block->underEyeBrighten.strength = 130;
    block->skinSoftening.strength = 146;
    // The other ten stay off.
    block->eyeEnlargement.strength = 0;
    block->shineReduction.strength = 0;
    block->templateOverlay.strength = 0;
    block->cheekColour.strength = 0;
    block->eyeTemplatePairs.strength = 0;
    block->eyeColourLayers.strength = 0;
    block->contourFillTint.strength = 0;
    block->eyeDarkTemplate.strength = 0;
    block->contourStrokeTint.strength = 0;
    block->contourContrast.strength = 0;
}

int checkSuggestionBox(const EngineImage *image, const EngineRect &box)
{
    // Rejects an invalid image, a negative origin, an empty box and any box that reaches past the
    // image. The sums are done in 64 bits so a huge width cannot wrap round and pass.
    if (!imageValid(image) || box.x < 0 || box.y < 0 || box.width <= 0 || box.height <= 0 ||
        int64_t(box.x) + box.width > image->width || int64_t(box.y) + box.height > image->height)
        return kResultBadArgument;
    // The box shrinks by q, half its longer side, around its centre: {0, 0, 640, 480} gives q 320
    // and r {160, 160, 320, 160}, while a 1 x 100 box gives width 1 - 50 = -49 and is rejected.
    const int32_t q = std::max(box.width, box.height) / 2;
    EngineRect r = {box.x + q / 2, box.y + q / 2, box.width - q, box.height - q};
    evenRectGrownForFamily(&r, image->format);
    // After the format adjustment the rect is pulled back inside the image. Only a rect with
    // positive width and height passes, and r itself is thrown away.
    r.x = std::clamp(r.x, 0, image->width);
    r.y = std::clamp(r.y, 0, image->height);
    r.width = std::min(r.width, image->width - r.x);
    r.height = std::min(r.height, image->height - r.y);
    return r.width > 0 && r.height > 0 ? kResultOk : kResultBadArgument;
}

int innerAnalyzeFaces(InnerEngine *inner, EngineImage *image, FaceWork *faces, int32_t count,
                      BeautyParams *results)
{
    if (!inner)
        return kResultBadArgument;
    // The bit is set before the remaining argument checks, so a call that fails on faces, count or
    // results still marks it; only a null inner leaves it clear. The scope object below lasts to
    // the end of the call and so covers every return after it.
    inner->operationsUsed |= kInnerUsedAnalyze;
    const BandWorkersScope bands(inner->workers);
    if (!faces || count <= 0 || !results)
        return kResultBadArgument;
    // Every face gets its defaults before any strengths are written or any box is checked.
    for (int32_t i = 0; i < count; ++i)
        writeSuggestionDefaults(&results[i]);
    int result = kResultOk;
    // All blocks are filled even when a box fails, and an earlier failure is overwritten by the
    // next face's check.
    for (int32_t i = 0; i < count; ++i) {
        writeSuggestionStrengths(&results[i]);
        // Only the last face's check is the answer.
        result = checkSuggestionBox(image, faces[i].box);
    }
    return result;
}
