// Adjustment layers: defaults, copies, filling from and exporting to parameter blocks, the change
// test and the effect queries.
//
// Every layer field comes from one row of the block's field table (params/correction_fields.h),
// whose layer column gives its default and whose layerUse says how it is filled, exported and
// compared; the few rules that are more than a row are written out after the table's expansion.
#include "vizoruv/adjust/adjustment_layer.h"

#include <cstring>

#include "params/correction_fields.h"

namespace {

// Copies one field, whole arrays included; a layer's int flag goes to a block's bool as set only
// when it holds exactly 1.
template <typename To, typename From>
void copyField(To& to, const From& from)
{
    to = from;
}

template <typename T, std::size_t N>
void copyField(T (&to)[N], const T (&from)[N])
{
    for (std::size_t i = 0; i < N; ++i)
        to[i] = from[i];
}

void copyField(bool& to, const std::int32_t& from)
{
    to = from == 1;
}

// A layer's default from the table's layer column.
template <typename T, typename Value>
void setLayerDefault(T& field, Value value)
{
    field = T(value);
}

void setLayerDefault(LutIdentifier& field, NoLut)
{
    field = LutIdentifier{};
}

template <std::size_t N>
void setLayerDefault(SelectiveColorRecord (&records)[N], int zero)
{
    for (SelectiveColorRecord& record : records)
        record = {zero, zero, zero, zero, zero, zero, zero};
}

// Exact equality of one field; floats by value, so a NaN never matches.
template <typename T>
bool fieldEquals(const T& a, const T& b)
{
    return a == b;
}

template <typename T, std::size_t N>
bool fieldEquals(const T (&a)[N], const T (&b)[N])
{
    for (std::size_t i = 0; i < N; ++i)
        if (!(a[i] == b[i]))
            return false;
    return true;
}

// A gated value: the block's value while its gate holds, else zero.
template <typename T>
T gated(bool gate, T value)
{
    return gate ? value : T{};
}

// One field filled from the block: gated by the switch of its group, red eye as 1 or 0, any other
// use copied.
template <LayerUse use, typename To, typename From>
void fillField(To& to, const From& from, ParamsGroup group, const VXLParams& block)
{
    if constexpr (use == LayerUse::Gated)
        copyField(to, gated(groupSwitchOn(block, group, block.version), from));
    else if constexpr (use == LayerUse::RedEye)
        to = groupSwitchOn(block, group, block.version) && from == 1;
    else
        copyField(to, from);
}

// Whether one field lets `next` render like `last`. The exposure values are compared by hand (they
// depend on ASSOn); the AI colour values count only while automatic AI colour is off in last.
template <LayerUse use, typename T>
bool sameForRender(const AdjustmentLayer& last, const T& a, const T& b)
{
    if constexpr (use == LayerUse::Exposure)
        return true;
    else if constexpr (use == LayerUse::AiColour)
        return last.dp2_bAuto || fieldEquals(a, b);
    else
        return fieldEquals(a, b);
}

// A table row as the layer sees it: op(use, layer field, block field, layer default, group), or
// nothing where the layer has no such field.
#define LAYER_ROW_Absent(op, field, layer, group)
#define LAYER_ROW_Copied(op, field, layer, group) op(Copied, field, field, layer, group)
#define LAYER_ROW_Exposure(op, field, layer, group) op(Exposure, field, field, layer, group)
#define LAYER_ROW_AiColour(op, field, layer, group) op(AiColour, field, field, layer, group)
#define LAYER_ROW_Gated(op, field, layer, group) op(Gated, field, field, layer, group)
#define LAYER_ROW_RedEye(op, field, layer, group) op(RedEye, redEyeOn, field, layer, group)

} // namespace

// ---- Defaults and copies -------------------------------------------------------------------

void initLayerDefaults(AdjustmentLayer* layer)
{
    if (!layer)
        return;
    std::memset(static_cast<void*>(layer), 0, sizeof *layer);
    AdjustmentLayer& l = *layer;
    l.fresh = true;
#define DEFAULT_OP(use, layerField, blockField, value, group) setLayerDefault(l.layerField, value);
#define DEFAULT_ROW(field, general, photo, layer, group, groupUse, layerUse)                            \
    LAYER_ROW_##layerUse(DEFAULT_OP, field, layer, group)
    CORRECTION_FIELDS(DEFAULT_ROW)
#undef DEFAULT_ROW
#undef DEFAULT_OP
}

void newLayer(AdjustmentLayer* layer)
{
    if (!layer)
        return;
    layer->fresh = true;
    initLayerDefaults(layer);
}

void cloneLayer(AdjustmentLayer* layer, const AdjustmentLayer* source)
{
    initLayerDefaults(layer);
    if (source)
        copyLayer(layer, source);
}

void copyLayer(AdjustmentLayer* layer, const AdjustmentLayer* source)
{
    if (!layer || !source)
        return;
    *layer = *source;
    layer->fresh = false;
}

// ---- Blocks --------------------------------------------------------------------------------

void fillLayerFromParams(AdjustmentLayer* layer, const VXLParams& p)
{
    if (!layer)
        return;
    AdjustmentLayer& l = *layer;
#define FILL_OP(use, layerField, blockField, value, group)                                               \
    fillField<LayerUse::use>(l.layerField, p.blockField, ParamsGroup::group, p);
#define FILL_ROW(field, general, photo, layer, group, groupUse, layerUse)                               \
    LAYER_ROW_##layerUse(FILL_OP, field, layer, group)
    CORRECTION_FIELDS(FILL_ROW)
#undef FILL_ROW
#undef FILL_OP

    // Gates that are more than the group's switch.
    if (p.TCC < 0)
        l.TCCOn = 0;
    if (!p.binLUT)
        l.inLUT = LutIdentifier{};
    if (!p.boutLUT)
        l.outLUT = LutIdentifier{};
    if (!p.bSkintone) {
        l.iSkintoneStrengthLut = 0;
        l.iSkintoneStrengthExposure = 0;
    }
}

void exportLayerToParams(const AdjustmentLayer& l, VXLParams* block)
{
    if (!block)
        return;
    VXLParams& p = *block;
#define EXPORT_OP(use, layerField, blockField, value, group) copyField(p.blockField, l.layerField);
#define EXPORT_ROW(field, general, photo, layer, group, groupUse, layerUse)                             \
    LAYER_ROW_##layerUse(EXPORT_OP, field, layer, group)
    CORRECTION_FIELDS(EXPORT_ROW)
#undef EXPORT_ROW
#undef EXPORT_OP

    // The layer's flags already carry their gates, so the groups they belong to are switched on.
    p.bGroupTone = p.bGroupColor = p.bGroupDetails = p.bGroupFace = p.bGroupEyes = true;
    p.bGroupSkin = p.bGroupMakeup = p.bGroupLooks = p.bGroupPreprocess = true;
    p.bGroupQuickCorrect = p.bGroupFinishing = true;
    p.binLUT = !l.inLUT.isZero();
    p.boutLUT = !l.outLUT.isZero();
    p.bSkintoneAuto = false;
}

// ---- Change test and queries ---------------------------------------------------------------

bool layerEqualsLast(const AdjustmentLayer& last, const AdjustmentLayer& next)
{
    if (last.fresh)
        return false;
#define COMPARE_OP(use, layerField, blockField, value, group)                                            \
    if (!sameForRender<LayerUse::use>(last, last.layerField, next.layerField))                           \
        return false;
#define COMPARE_ROW(field, general, photo, layer, group, groupUse, layerUse)                            \
    LAYER_ROW_##layerUse(COMPARE_OP, field, layer, group)
    CORRECTION_FIELDS(COMPARE_ROW)
#undef COMPARE_ROW
#undef COMPARE_OP
    if (last.ASSOn)
        return last.aggressive == next.aggressive;
    return last.strength == next.strength && last.governor == next.governor;
}

bool hasFaceEffect(const AdjustmentLayer& l)
{
    const auto on = [](bool flag, std::int32_t strength) { return flag && strength > 0; };
    return on(l.fbSmoothOn, l.fbSmooth) || on(l.fbSkinToningOn, l.fbSkinToning) || on(l.fbBlushOn, l.fbBlush)
        || on(l.fbLipSharpOn, l.fbLipSharp) || on(l.fbTeethOn, l.fbTeeth) || on(l.fbFaceSlimOn, l.fbFaceSlim)
        || on(l.fbEyeEnhanceOn, l.fbEyeEnhance) || on(l.fbEyeEnlargeOn, l.fbEyeEnlarge)
        || on(l.fbEyeCirclesOn, l.fbEyeCircles) || on(l.fbCatchlightOn, l.fbCatchlight)
        || on(l.fbBlemishOn, l.fbBlemish) || on(l.fbDeflashOn, l.fbDeflash) || on(l.makeup1On, l.makeup1)
        || on(l.makeup2On, l.makeup2) || on(l.makeup3On, l.makeup3) || on(l.makeup4On, l.makeup4)
        || on(l.makeup5On, l.makeup5);
}

bool hasEngineEffect(const AdjustmentLayer& l)
{
    return l.tintOn || l.exposureOn || l.contrastOn || l.TCCOn || l.DCFOn || l.sharpenOn || l.lightDiffusionOn
        || l.skinToneCorrectionOn || l.skinDepthOn || l.noiseRemovalOn || l.bSelectiveColor || l.bSplitColor
        || l.bPortraitLight || l.iSkintoneStrengthExposure != 0;
}

bool hasColourShift(const AdjustmentLayer& l)
{
    return l.bPreprocessEV || l.bBuiltinInLutSky || l.bBuiltinInLutFoliage || l.bBuiltinOutLutVibrancy
        || l.iDeltaR != 0 || l.iDeltaG != 0 || l.iDeltaB != 0;
}
