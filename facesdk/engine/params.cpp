// The beautify parameters: stage table, colour conversion, the parameter check and the
// conversions between the caller's settings and the parameter block.
#include "facesdk/engine/params.h"

#include <algorithm>
#include <cstring>

#include "facesdk/base/fixed_scale.h"
#include "facesdk/base/integer_math.h"
#include "facesdk/base/result_codes.h"

// ---- Stage table ----------------------------------------------------------------------------

const StageTableEntry kStageTable[kFeatureCount] = {
    {kFeatureSmoothing, "applyBoxSmoothing", 14, 12, 16},
    {kFeatureEyeTone, "applyEyeToneCurves", 12, 56, 8},
    {kFeatureTeethWhitening, "applyTeethWhitening", 10, 48, 8},
    {kFeatureSkinTone, "applySkinTone", 15, 28, 20},
    {kFeatureEyeEnlargement, "applyEyeEnlargement", 9, 64, 8},
    {kFeatureShineReduction, "applyShineReduction", 11, 72, 8},
    {kFeatureFaceWarp, "applyFaceWarp", 17, 80, 8},
    {kFeatureTemplateOverlay, "applyTemplateOverlay", 1, 88, 12},
    {kFeatureCheekColour, "applyCheekColour", 16, 100, 8},
    {kFeatureEyeTemplatePairs, "applyEyeTemplatePairs", 7, 108, 8},
    {kFeatureEyeColourLayers, "applyEyeColourLayers", 2, 116, 16},
    {kFeatureContourFillTint, "applyContourFillTint", 3, 132, 12},
    {kFeatureEyeDarkTemplate, "applyEyeDarkTemplate", 6, 144, 8},
    {kFeatureContourStrokeTint, "applyContourStrokeTint", 4, 152, 12},
    {kFeatureContourContrast, "applyContourContrast", 5, 164, 8},
    {kFeatureUnderEyeBrighten, "applyUnderEyeBrighten", 8, 172, 8},
    {kFeatureSkinSoftening, "applySkinSoftening", 13, 180, 8},
};

// Entry k is the bit whose stage-table runOrder is k + 1. For example, the overlay has runOrder 1
// and comes first, and face warp has 17 and comes last, so this list and the table's runOrder
// column must be changed together.
const FeatureBit kStageRunOrder[kFeatureCount] = {
    kFeatureTemplateOverlay,   kFeatureEyeColourLayers,   kFeatureContourFillTint,
    kFeatureContourStrokeTint, kFeatureContourContrast,   kFeatureEyeDarkTemplate,
    kFeatureEyeTemplatePairs,  kFeatureUnderEyeBrighten,  kFeatureEyeEnlargement,
    kFeatureTeethWhitening,    kFeatureShineReduction,    kFeatureEyeTone,
    kFeatureSkinSoftening,     kFeatureSmoothing,         kFeatureSkinTone,
    kFeatureCheekColour,       kFeatureFaceWarp,
};

int featureIndex(uint32_t bit)
{
    // bit & (bit - 1) clears the lowest set bit, so a non-zero result means more than one bit is
    // set. For example, 0x30 & 0x2f = 0x20 gives -1; so do 0 and any bit above 0x10000.
    if (bit == 0 || (bit & (bit - 1)) != 0 || bit > kFeatureSkinSoftening)
        return -1;
    int index = 0;
    // This ends because bit is by now a single bit of at most 0x10000; for example, 0x400 stops at
    // index 10.
    while ((1u << index) != bit)
        ++index;
    return index;
}

// ---- Colour ---------------------------------------------------------------------------------

YCbCr rgbToYCbCr(BeautyColour c)
{
    const int32_t r = c.r, g = c.g, b = c.b;
    // The weights are Q16. Shifting by 15 leaves the sum in half-units, and +1 >> 1 rounds it. For
    // example, white (255, 255, 255) gives 16726725 >> 15 = 510, then 511 >> 1 = 255.
    const int32_t y = (((19654 * r + 38470 * g + 7471 * b) >> 15) + 1) >> 1;
    // The Cb weights of g and r add up to 32768, the weight of b, so any grey such as (100, 100,
    // 100) gives 0 + 128. The +128 offset can push a pure blue past 255, which is why the result
    // is clamped. Cr below is built the same way, with 27439 + 5329 = 32768.
    const int32_t cb = roundQ16(32768 * b - 21709 * g - 11059 * r) + 128;
    const int32_t cr = roundQ16(32768 * r - 27439 * g - 5329 * b) + 128;
    return {uint8_t(y), clampByte(cb), clampByte(cr)};
}

// ---- Stored settings ------------------------------------------------------------------------

namespace {

// Where the settings keep each feature's strength.
int32_t *strengthField(StageSettings &s, uint32_t bit)
{
    // A null result is possible only for a value that is not one of the 17 feature bits.
    // storeParams dereferences the result without a check, so it must pass only bits taken from
    // the stage table.
    switch (bit) {
    case kFeatureSmoothing: return &s.smoothing.strength;
    case kFeatureEyeTone: return &s.eyeToneStrength;
    case kFeatureTeethWhitening: return &s.teethStrength;
    case kFeatureSkinTone: return &s.skinTone.strength;
    case kFeatureEyeEnlargement: return &s.eyeEnlargementStrength;
    case kFeatureShineReduction: return &s.shineStrength;
    case kFeatureFaceWarp: return &s.warpStrength;
    case kFeatureTemplateOverlay: return &s.overlay.strength;
    case kFeatureCheekColour: return &s.cheek.strength;
    case kFeatureEyeTemplatePairs: return &s.eyePairs.strength;
    case kFeatureEyeColourLayers: return &s.eyeLayers.strength;
    case kFeatureContourFillTint: return &s.contourFill.strength;
    case kFeatureEyeDarkTemplate: return &s.eyeDark.strength;
    case kFeatureContourStrokeTint: return &s.contourStroke.strength;
    case kFeatureContourContrast: return &s.contourContrast.strength;
    case kFeatureUnderEyeBrighten: return &s.underEyeStrength;
    case kFeatureSkinSoftening: return &s.softeningStrength;
    default: return nullptr;
    }
}

// Levels and counts: 0 becomes 1, values above the maximum become the maximum.
uint8_t clampLevel(uint8_t level, uint8_t maximum) { return std::clamp<uint8_t>(level, 1, maximum); }

// Both ends are inclusive: inRange(v, 1, 3) accepts 1, 2 and 3.
bool inRange(int32_t v, int32_t low, int32_t high) { return v >= low && v <= high; }

// Size and strength of a sub-block, read at the offsets the stage table gives.
uint32_t subBlockSize(const BeautyParams &block, const StageTableEntry &entry)
{
    uint32_t size;
    // Every sub-block begins with its u32 size. memcpy reads it at any offset without an aligned
    // load.
    std::memcpy(&size, reinterpret_cast<const uint8_t *>(&block) + entry.subBlockOffset, 4);
    return size;
}

uint8_t subBlockStrength(const BeautyParams &block, const StageTableEntry &entry)
{
    // The strength byte comes straight after the 4-byte size.
    return reinterpret_cast<const uint8_t *>(&block)[entry.subBlockOffset + 4];
}

// The features in the order of their sub-blocks, which is the order the check handles them.
constexpr uint32_t kCheckOrder[kFeatureCount] = {
    kFeatureSmoothing,        kFeatureSkinTone,          kFeatureTeethWhitening,
    kFeatureEyeTone,          kFeatureEyeEnlargement,    kFeatureShineReduction,
    kFeatureFaceWarp,         kFeatureTemplateOverlay,   kFeatureCheekColour,
    kFeatureEyeTemplatePairs, kFeatureEyeColourLayers,   kFeatureContourFillTint,
    kFeatureEyeDarkTemplate,  kFeatureContourStrokeTint, kFeatureContourContrast,
    kFeatureUnderEyeBrighten, kFeatureSkinSoftening,
};

// End of the sub-blocks a block of this size carries; 0 for a size the check refuses. The
// bytes 80 to 87 of an 88-byte block are not read.
uint32_t carriedEnd(uint32_t size)
{
    // The end is compared with each sub-block's starting offset. For example, 96 gives 88, which
    // carries face warp at 80 but not the overlay at 88, and 200 gives 188, which carries the
    // sub-blocks up to skin softening at 180.
    switch (size) {
    case kParamsSizeShort:
    case kParamsSizeShortReserved: return 80;
    case kParamsSizeWarp: return 88;
    case kParamsSizeFull: return 188;
    default: return 0;
    }
}

// Checks and stores the arguments of one present feature. false: an argument out of range.
bool storeArguments(StageSettings &s, const BeautyParams &b, uint32_t bit)
{
    switch (bit) {
    case kFeatureSmoothing:
        // Only the low byte of level is range-checked, but the whole 32-bit value is stored.
        if (!inRange(b.smoothing.level & 0xff, 1, 3) || !inRange(b.smoothing.regionMode, 1, 2))
            return false;
        s.smoothing.level = b.smoothing.level;
        s.smoothing.regionMode = b.smoothing.regionMode;
        return true;
    case kFeatureSkinTone: {
        if (!inRange(b.skinTone.variant, 1, 2) || !inRange(b.skinTone.mode, 1, 5))
            return false;
        s.skinTone.mode = b.skinTone.mode;
        s.skinTone.variant = b.skinTone.variant;
        // Only Cb and Cr of the skin-tone colour are kept; the luma is dropped.
        const YCbCr colour = rgbToYCbCr(b.skinTone.colour);
        s.skinTone.cb = colour.cb;
        s.skinTone.cr = colour.cr;
        return true;
    }
    case kFeatureTemplateOverlay:
        if (!inRange(b.templateOverlay.templateNumber, 1, 5))
            return false;
        s.overlay.templateNumber = b.templateOverlay.templateNumber;
        return true;
    case kFeatureCheekColour:
        // Colours have no range to check, so these cases cannot fail.
        s.cheek.colour = rgbToYCbCr(b.cheekColour.colour);
        return true;
    case kFeatureEyeTemplatePairs:
        // A level that is out of range is clamped rather than refused: 0 becomes 1 and 9 becomes
        // 6.
        s.eyePairs.level1 = clampLevel(b.eyeTemplatePairs.level1, 6);
        s.eyePairs.level2 = clampLevel(b.eyeTemplatePairs.level2, 6);
        return true;
    case kFeatureEyeColourLayers:
        s.eyeLayers.style = clampLevel(b.eyeColourLayers.style, 4);
        for (int i = 0; i < 3; ++i)
            s.eyeLayers.colours[i] = rgbToYCbCr(b.eyeColourLayers.colours[i]);
        return true;
    case kFeatureContourFillTint:
        s.contourFill.colour = rgbToYCbCr(b.contourFillTint.colour);
        s.contourFill.extra = b.contourFillTint.extra;
        return true;
    case kFeatureEyeDarkTemplate:
        s.eyeDark.level = clampLevel(b.eyeDarkTemplate.level, 6);
        return true;
    case kFeatureContourStrokeTint:
        s.contourStroke.colour = rgbToYCbCr(b.contourStrokeTint.colour);
        s.contourStroke.extra = b.contourStrokeTint.extra;
        return true;
    case kFeatureContourContrast:
        s.contourContrast.level = clampLevel(b.contourContrast.level, 3);
        return true;
    // Teeth, eye tone, eye enlargement, shine, face warp, under-eye and softening carry only a
    // strength, which the caller has already stored.
    default:
        return true;  // strength only
    }
}

}  // namespace

int32_t stageStrength(const StageSettings &s, uint32_t bit)
{
    // The const_cast only lets the shared lookup be reused. The field is read and never written
    // here.
    const int32_t *field = strengthField(const_cast<StageSettings &>(s), bit);
    return field ? *field : 0;
}

// ---- Conversions and the check --------------------------------------------------------------

int storeParams(StageSettings *settings, const BeautyParams *block)
{
    if (!settings || !block)
        return kResultBadArgument;
    // A size other than 80, 88, 96 or 200 gives 0 and is refused before anything is touched.
    const uint32_t end = carriedEnd(block->size);
    if (end == 0)
        return kResultBadArgument;
    // Every carried sub-block is checked before anything is stored.
    for (const StageTableEntry &entry : kStageTable) {
        // A sub-block that starts at or beyond the carried end is not read, and it counts as size
        // 0.
        const uint32_t size = entry.subBlockOffset < end ? subBlockSize(*block, entry) : 0;
        // A carried sub-block must be either 0 (off) or exactly its table size. For example, a
        // smoothing sub-block of size 12 instead of 16 refuses the whole block.
        if (size != 0 && size != entry.subBlockSize)
            return kResultBadArgument;
    }
    // Any quality outside 1..3, including 0, is stored as 3.
    settings->quality = inRange(block->quality, 1, 3) ? block->quality : 3;
    settings->flags = block->flags;
    // The smoothing level is set to 1 before the loop, so it stays 1 when smoothing turns out to
    // be off.
    settings->smoothing.level = 1;
    // Features go in sub-block order; a range error stops here with the earlier ones stored.
    for (const uint32_t bit : kCheckOrder) {
        // featureIndex cannot return -1 here, because every bit in kCheckOrder is a single feature
        // bit.
        const StageTableEntry *entry = &kStageTable[featureIndex(bit)];
        // A feature that the block does not carry is skipped, so its stored strength and its mask
        // bit stay as they were before this call.
        if (entry->subBlockOffset >= end)
            continue;
        int32_t &strength = *strengthField(*settings, entry->bit);
        // Either a zero size or a zero strength turns the feature off and clears its mask bit.
        if (subBlockSize(*block, *entry) == 0 || subBlockStrength(*block, *entry) == 0) {
            strength = 0;
            settings->mask &= ~uint32_t(entry->bit);
            continue;
        }
        // The strength is written before its arguments are checked. When the check fails, this
        // feature's strength is stored but its mask bit is not set.
        strength = subBlockStrength(*block, *entry);
        if (!storeArguments(*settings, *block, entry->bit))
            return kResultBadArgument;
        settings->mask |= entry->bit;
    }
    // The reserved value lies at 192: only a full block holds it; shorter blocks end before it.
    if (block->size == kParamsSizeFull)
        std::memcpy(settings->reservedValue, block->reservedValue, sizeof settings->reservedValue);
    return kResultOk;
}

namespace {

// How one cell of the caller's settings and one place of the block hold the same setting.
enum class CellForm {
    LowByte,  // a strength, level or style: the cell's low byte is the block's byte
    Whole,    // a 32-bit argument, copied whole
    Colour,   // the cell's three low bytes, R first, are the block's BeautyColour
    Colours3, // the three eye-layer colours: nine bytes copied as they are
};

struct CellPlace {
    size_t cell;   // offset in BeautySettings
    size_t block;  // offset in BeautyParams
    CellForm form;
};

// Each entry pairs the offset of a BeautySettings member with the offset of a BeautyParams place,
// both taken with offsetof.
#define CELL(setting, place, form) {offsetof(BeautySettings, setting), offsetof(BeautyParams, place), CellForm::form}

// Every cell of BeautySettings and where the block keeps it; both conversions read this table.
constexpr CellPlace kCellPlaces[] = {
    CELL(smoothingStrength, smoothing.strength, LowByte),
    CELL(smoothingRegionMode, smoothing.regionMode, Whole),
    CELL(smoothingLevel, smoothing.level, Whole),
    CELL(eyeToneStrength, eyeTone.strength, LowByte),
    CELL(teethStrength, teethWhitening.strength, LowByte),
    CELL(skinToneStrength, skinTone.strength, LowByte),
    CELL(skinToneVariant, skinTone.variant, Whole),
    CELL(skinToneMode, skinTone.mode, Whole),
    CELL(skinToneColour, skinTone.colour, Colour),
    CELL(eyeEnlargementStrength, eyeEnlargement.strength, LowByte),
    CELL(shineStrength, shineReduction.strength, LowByte),
    CELL(warpStrength, faceWarp.strength, LowByte),
    CELL(overlayStrength, templateOverlay.strength, LowByte),
    CELL(overlayTemplate, templateOverlay.templateNumber, Whole),
    CELL(cheekStrength, cheekColour.strength, LowByte),
    CELL(cheekColour, cheekColour.colour, Colour),
    CELL(eyePairsStrength, eyeTemplatePairs.strength, LowByte),
    CELL(eyePairsLevel1, eyeTemplatePairs.level1, LowByte),
    CELL(eyePairsLevel2, eyeTemplatePairs.level2, LowByte),
    CELL(eyeLayersStrength, eyeColourLayers.strength, LowByte),
    CELL(eyeLayersStyle, eyeColourLayers.style, LowByte),
    CELL(eyeLayersColours, eyeColourLayers.colours, Colours3),
    CELL(contourFillStrength, contourFillTint.strength, LowByte),
    CELL(contourFillColour, contourFillTint.colour, Colour),
    CELL(eyeDarkStrength, eyeDarkTemplate.strength, LowByte),
    CELL(eyeDarkLevel, eyeDarkTemplate.level, LowByte),
    CELL(contourStrokeStrength, contourStrokeTint.strength, LowByte),
    CELL(contourStrokeColour, contourStrokeTint.colour, Colour),
    CELL(contourContrastStrength, contourContrast.strength, LowByte),
    CELL(contourContrastLevel, contourContrast.level, LowByte),
    CELL(underEyeStrength, underEyeBrighten.strength, LowByte),
    CELL(softeningStrength, skinSoftening.strength, LowByte),
};

#undef CELL

// The eye-layer cell is 12 bytes, but only nine are copied, so its last three bytes are never read
// or written by the conversions.
constexpr size_t kEyeLayerColourBytes = 9;  // three BeautyColour records

int32_t cellAt(const BeautySettings &s, const CellPlace &place)
{
    int32_t cell;
    // memcpy reads the 32-bit cell at its offset. For the Colours3 entry the value read is not
    // used.
    std::memcpy(&cell, reinterpret_cast<const uint8_t *>(&s) + place.cell, sizeof cell);
    return cell;
}

}  // namespace

void settingsToParams(const BeautySettings &s, BeautyParams *b)
{
    // Zeroing first leaves all the pad bytes, reserved and reservedValue at 0.
    std::memset(b, 0, sizeof *b);
    b->size = kParamsSizeFull;
    // Both flag bits are set: stages run without faces, and small faces are kept.
    b->flags = 3;
    b->quality = 3;
    // Every sub-block receives its table size, so every feature is carried. A cell with strength 0
    // is still carried and is later turned off by storeParams through its zero strength.
    for (const StageTableEntry &entry : kStageTable)
        std::memcpy(reinterpret_cast<uint8_t *>(b) + entry.subBlockOffset, &entry.subBlockSize, 4);
    auto *block = reinterpret_cast<uint8_t *>(b);
    for (const CellPlace &place : kCellPlaces) {
        uint8_t *to = block + place.block;
        const int32_t cell = cellAt(s, place);
        switch (place.form) {
        case CellForm::LowByte:
            *to = uint8_t(cell);
            break;
        case CellForm::Whole:
            std::memcpy(to, &cell, sizeof cell);
            break;
        case CellForm::Colour:
            // For example, the cell 0x00332211 gives r = 0x11, g = 0x22 and b = 0x33.
            to[0] = uint8_t(cell);
            to[1] = uint8_t(cell >> 8);
            to[2] = uint8_t(cell >> 16);
            break;
        case CellForm::Colours3:
            std::memcpy(to, reinterpret_cast<const uint8_t *>(&s) + place.cell, kEyeLayerColourBytes);
            break;
        }
    }
}

void paramsToSettings(const BeautyParams &b, BeautySettings *s)
{
    // The block's size field is not consulted: every place is read as in a 200-byte block. After
    // this memset, the three unused eye-layer bytes stay 0.
    std::memset(s, 0, sizeof *s);
    const auto *block = reinterpret_cast<const uint8_t *>(&b);
    for (const CellPlace &place : kCellPlaces) {
        const uint8_t *from = block + place.block;
        uint8_t *to = reinterpret_cast<uint8_t *>(s) + place.cell;
        int32_t cell = 0;
        switch (place.form) {
        case CellForm::LowByte:
            cell = from[0];
            break;
        case CellForm::Whole:
            std::memcpy(&cell, from, sizeof cell);
            break;
        case CellForm::Colour:
            // The three bytes are put back R first, and the cell's top byte is 0.
            cell = from[0] | (from[1] << 8) | (from[2] << 16);
            break;
        case CellForm::Colours3:
            std::memcpy(to, from, kEyeLayerColourBytes);
            // continue skips the 4-byte store below, which would otherwise overwrite the first
            // four copied colour bytes with 0.
            continue;
        }
        std::memcpy(to, &cell, sizeof cell);
    }
}
