// The field table of the correction parameter block: one row per field of VXLParams, in layout
// order, with the field's value in the two default sets of a block and in a new adjustment layer,
// the group it belongs to, how it counts when a group's use is derived from its members, and how
// an adjustment layer takes it. The editing model's default sets and group derivation and the
// platform's adjustment layers all read this one table.
//
// Divided into: the tokens the table is written with; the table; the same rows as data (name,
// offset, kind, group and uses) with the operations every reader shares.
#pragma once

#include <cstddef>
#include <cstdint>

#include "params/correction_block.h"

// ---- Tokens of the table -------------------------------------------------------------------

// The groups a field may belong to, by the name of their switch (bGroupTone ... bGroupBlackWhite).
// The skin-tone switches changed group with format version 6: SkintoneOrSkin is Skintone for
// blocks of version 6 on and Skin before; SkintoneOrTone is Skintone from 6 on and Tone before.
enum class ParamsGroup : std::uint8_t {
    None,
    Tone,
    Color,
    Details,
    Face,
    Eyes,
    Skin,
    Makeup,
    Looks,
    Preprocess,
    QuickCorrect,
    Finishing,
    Skintone,
    SelectiveColor,
    BlackWhite,
    SkintoneOrSkin,
    SkintoneOrTone,
};

// Format version from which the skin-tone switches belong to the Skintone group.
constexpr std::int32_t kSkintoneGroupVersion = 6;

// How a field counts when whether a group is in use is derived from its members (isGroupEnabled):
// the group is in use when any member counts.
enum class GroupUse : std::uint8_t {
    Never,          // not a member of the derivation
    WhenSet,        // counts when not zero (a switch that is on, a value other than 0)
    WhenClear,      // counts when zero
    WhenOne,        // counts when exactly 1
    WhenSetBefore6, // counts when not zero, and only before format version 6 (in the older group)
};

// How an adjustment layer takes a field (the layer's fields carry the block's field names).
enum class LayerUse : std::uint8_t {
    Absent,   // the layer has no such field
    Copied,   // copied both ways unchanged; the change test compares it
    Exposure, // copied; the change test compares it by ASSOn (aggressive when on, the others when off)
    AiColour, // copied; the change test compares it only while automatic AI colour is off
    Gated,    // the block's value while the switch of the field's group is on, else zero
    RedEye,   // the layer's redEyeOn: 1 while the Eyes switch is on and redeye is 1
};

// Default-column tokens: kSame (the photo editor's value is the general one); kNoLut (the all-zero
// identifier); kHueRanges and kPresetVersion (set by the editing model from its hue tables and
// the current preset format version); "-" in the layer column of a field the layer lacks.
struct SameAsGeneral {};
struct NoLut {};
struct HueRanges {};
struct PresetVersion {};
inline constexpr SameAsGeneral kSame{};
inline constexpr NoLut kNoLut{};
inline constexpr HueRanges kHueRanges{};
inline constexpr PresetVersion kPresetVersion{};

// The two built-in foliage LUTs every default block names.
inline constexpr char kFoliageGreenLut[] = "7215dd55be396c262099798f7d37f084";
inline constexpr char kFoliageBrownLut[] = "a5dc5b180d3e730407cdf780dd7e3a8c";

// ---- The table -----------------------------------------------------------------------------
//
//   X(field, general, photo, layer, group, groupUse, layerUse)
//
// general   the field's value in the general default set (every field not given is zero)
// photo     its value in the photo editor's set
// layer     its value in a new adjustment layer, which is a set of its own
// group     the group the field belongs to; a Gated field is gated by that group's switch
// groupUse  how it counts in the group derivation (GroupUse)
// layerUse  how an adjustment layer takes it (LayerUse)
//
// Three gates are more than the group's switch: the layer's TCCOn also needs TCC >= 0, inLUT and
// outLUT also need binLUT and boutLUT, and the skin-tone strengths also need bSkintone.

// clang-format off
#define CORRECTION_FIELDS(X)                                                                               \
    /* field                      general            photo       layer        group           groupUse        layerUse */ \
    X(ASSOn,                        true,              kSame,      0,           None,           Never,          Copied)   \
    X(tintOn,                       false,             kSame,      0,           Color,          WhenSet,        Gated)    \
    X(tintMethod,                   1,                 kSame,      1,           None,           Never,          Copied)   \
    X(tintScale,                    0.0f,              0.375f,     1.0f,        None,           Never,          Copied)   \
    X(TCCOn,                        false,             kSame,      1,           Color,          WhenSet,        Gated)    \
    X(TCC,                          0,                 kSame,      5,           None,           Never,          Copied)   \
    X(exposureOn,                   true,              kSame,      1,           Tone,           WhenSet,        Gated)    \
    X(aggressive,                   0,                 kSame,      1,           None,           Never,          Exposure) \
    X(governor,                     50,                kSame,      100,         None,           Never,          Exposure) \
    X(MinStrength,                  0,                 kSame,      0,           None,           Never,          Copied)   \
    X(strength,                     100,               kSame,      0,           None,           Never,          Exposure) \
    X(contrastOn,                   true,              kSame,      1,           Tone,           WhenSet,        Gated)    \
    X(contrast,                     0.5f,              0.2f,       0.0f,        None,           Never,          Copied)   \
    X(sharpenOn,                    true,              kSame,      1,           Details,        WhenSet,        Gated)    \
    X(shrp_scal_1,                  0.5f,              0.4f,       1.0f,        None,           Never,          Copied)   \
    X(skinToneCorrectionOn,         false,             kSame,      1,           SkintoneOrSkin, WhenSetBefore6, Gated)    \
    X(skinToneMode,                 0,                 kSame,      0,           None,           Never,          Copied)   \
    X(skinToneScale,                1.0f,              0.4f,       1.0f,        None,           Never,          Copied)   \
    X(DCFOn,                        false,             kSame,      0,           Color,          WhenSet,        Gated)    \
    X(DCF,                          0,                 kSame,      0,           None,           Never,          Copied)   \
    X(lightDiffusionOn,             false,             kSame,      0,           Tone,           WhenSet,        Gated)    \
    X(noiseRemovalOn,               true,              kSame,      1,           Details,        WhenSet,        Gated)    \
    X(presetNumber,                 0,                 kSame,      0,           None,           Never,          Copied)   \
    X(noiseStrength,                0,                 kSame,      0,           None,           Never,          Copied)   \
    X(noiseDetail,                  0,                 kSame,      0,           None,           Never,          Copied)   \
    X(noiseMode,                    -1,                kSame,      -1,          None,           Never,          Copied)   \
    X(redeye,                       1,                 kSame,      1,           Eyes,           WhenOne,        RedEye)   \
    X(vexoOpacity,                  100,               kSame,      100,         None,           Never,          Copied)   \
    X(contrastMode,                 0,                 1,          0,           None,           Never,          Copied)   \
    X(skinDepthOn,                  false,             kSame,      false,       SkintoneOrTone, WhenSetBefore6, Gated)    \
    X(skinDepth,                    100,               kSame,      50,          None,           Never,          Copied)   \
    X(skinDepthBias,                2,                 5,          2,           None,           Never,          Copied)   \
    X(fbSmoothOn,                   true,              kSame,      false,       Skin,           WhenSet,        Gated)    \
    X(fbSmooth,                     50,                25,         50,          None,           Never,          Copied)   \
    X(fbSmoothMode,                 1,                 kSame,      0,           None,           Never,          Copied)   \
    X(fbTeethOn,                    false,             kSame,      false,       Face,           WhenSet,        Gated)    \
    X(fbTeeth,                      50,                25,         50,          None,           Never,          Copied)   \
    X(fbFaceSlimOn,                 false,             kSame,      false,       Face,           WhenSet,        Gated)    \
    X(fbFaceSlim,                   50,                25,         50,          None,           Never,          Copied)   \
    X(fbEyeEnhanceOn,               false,             kSame,      false,       Eyes,           WhenSet,        Gated)    \
    X(fbEyeEnhance,                 50,                kSame,      50,          None,           Never,          Copied)   \
    X(fbEyeEnlargeOn,               false,             kSame,      false,       Eyes,           WhenSet,        Gated)    \
    X(fbEyeEnlarge,                 50,                5,          50,          None,           Never,          Copied)   \
    X(fbEyeCirclesOn,               false,             kSame,      false,       Eyes,           WhenSet,        Gated)    \
    X(fbEyeCircles,                 50,                35,         50,          None,           Never,          Copied)   \
    X(fbCatchlightOn,               false,             kSame,      false,       Eyes,           WhenSet,        Gated)    \
    X(fbCatchlight,                 50,                35,         50,          None,           Never,          Copied)   \
    X(fbBlemishOn,                  false,             kSame,      false,       Skin,           WhenSet,        Gated)    \
    X(fbBlemish,                    50,                25,         50,          None,           Never,          Copied)   \
    X(fbDeflashOn,                  false,             kSame,      false,       Skin,           WhenSet,        Gated)    \
    X(fbDeflash,                    50,                25,         50,          None,           Never,          Copied)   \
    X(fbCatchlightMode,             1,                 kSame,      1,           None,           Never,          Copied)   \
    X(fbSmoothType,                 1,                 kSame,      2,           None,           Never,          Copied)   \
    X(fbSkinToningOn,               false,             kSame,      false,       Makeup,         WhenSet,        Gated)    \
    X(fbSkinToning,                 50,                25,         20,          None,           Never,          Copied)   \
    X(fbSkinToningMode,             1,                 kSame,      0,           None,           Never,          Copied)   \
    X(fbSkinToningType,             2,                 kSame,      2,           None,           Never,          Copied)   \
    X(fbBlushOn,                    false,             kSame,      false,       Makeup,         WhenSet,        Gated)    \
    X(fbBlush,                      50,                kSame,      20,          None,           Never,          Copied)   \
    X(fbLipSharpOn,                 false,             kSame,      false,       Face,           WhenSet,        Gated)    \
    X(fbLipSharp,                   50,                25,         20,          None,           Never,          Copied)   \
    X(fbLipSharpType,               1,                 kSame,      1,           None,           Never,          Copied)   \
    X(bComplexionAdjustment,        false,             kSame,      false,       None,           Never,          Copied)   \
    X(iDynamicRangeMode,            1,                 kSame,      0,           None,           Never,          Copied)   \
    X(inLUT,                        kNoLut,            kSame,      kNoLut,      Preprocess,     Never,          Gated)    \
    X(binLUT,                       false,             kSame,      -,           Preprocess,     WhenSet,        Absent)   \
    X(outLUT,                       kNoLut,            kSame,      kNoLut,      Looks,          Never,          Gated)    \
    X(boutLUT,                      false,             kSame,      -,           Looks,          WhenSet,        Absent)   \
    X(iOutLUTstrength,              100,               kSame,      100,         None,           Never,          Copied)   \
    X(iInLUTstrength,               100,               50,         100,         None,           Never,          Copied)   \
    X(colorSkinToning,              0xFFF5BCA9u,       0xFF7D4040u, 0xFFF5BCA9u, None,          Never,          Copied)   \
    X(colorBlush,                   0xFFFD7171u,       0xFF7D4040u, 0xFFFD7171u, None,          Never,          Copied)   \
    X(iBlackEnhance,                12,                kSame,      12,          None,           Never,          Copied)   \
    X(makeup1On,                    false,             kSame,      false,       None,           Never,          Copied)   \
    X(makeup1,                      50,                kSame,      50,          None,           Never,          Copied)   \
    X(makeup2On,                    false,             kSame,      false,       None,           Never,          Copied)   \
    X(makeup2,                      50,                kSame,      50,          None,           Never,          Copied)   \
    X(makeup3On,                    false,             kSame,      false,       None,           Never,          Copied)   \
    X(makeup3,                      50,                kSame,      50,          None,           Never,          Copied)   \
    X(makeup4On,                    false,             kSame,      false,       None,           Never,          Copied)   \
    X(makeup4,                      50,                kSame,      50,          None,           Never,          Copied)   \
    X(makeup5On,                    false,             kSame,      false,       None,           Never,          Copied)   \
    X(makeup5,                      50,                kSame,      50,          None,           Never,          Copied)   \
    X(makeup1Mode,                  1,                 kSame,      1,           None,           Never,          Copied)   \
    X(makeup2Mode,                  1,                 kSame,      1,           None,           Never,          Copied)   \
    X(makeup3Mode,                  1,                 kSame,      1,           None,           Never,          Copied)   \
    X(makeup4Mode,                  1,                 kSame,      1,           None,           Never,          Copied)   \
    X(makeupColor1,                 0xFFFACBACu,       kSame,      0xFFFACBACu, None,           Never,          Copied)   \
    X(makeupColor2,                 0xFFFF8284u,       kSame,      0xFFFF8284u, None,           Never,          Copied)   \
    X(makeupColor3,                 0xFF401F1Au,       kSame,      0xFF401F1Au, None,           Never,          Copied)   \
    X(makeupColor4,                 0xFFFF5655u,       kSame,      0xFFFF5655u, None,           Never,          Copied)   \
    X(makeupColor5,                 0xFF960000u,       kSame,      0xFF960000u, None,           Never,          Copied)   \
    X(bGroupTone,                   false,             kSame,      -,           None,           Never,          Absent)   \
    X(bGroupColor,                  false,             kSame,      -,           None,           Never,          Absent)   \
    X(bGroupDetails,                false,             kSame,      -,           None,           Never,          Absent)   \
    X(bGroupFace,                   false,             kSame,      -,           None,           Never,          Absent)   \
    X(bGroupEyes,                   false,             kSame,      -,           None,           Never,          Absent)   \
    X(bGroupSkin,                   false,             kSame,      -,           None,           Never,          Absent)   \
    X(bGroupMakeup,                 false,             kSame,      -,           None,           Never,          Absent)   \
    X(bGroupLooks,                  false,             kSame,      -,           None,           Never,          Absent)   \
    X(bGroupPreprocess,             false,             kSame,      -,           None,           Never,          Absent)   \
    X(bGroupQuickCorrect,           false,             kSame,      -,           None,           Never,          Absent)   \
    X(bGroupFinishing,              false,             kSame,      -,           None,           Never,          Absent)   \
    X(bGroupSkintone,               false,             kSame,      -,           None,           Never,          Absent)   \
    X(bGroupSelectiveColor,         false,             kSame,      -,           None,           Never,          Absent)   \
    X(bGroupBlackWhite,             false,             kSame,      -,           None,           Never,          Absent)   \
    X(bFAE,                         true,              kSame,      false,       None,           Never,          Copied)   \
    X(bPreprocessEV,                false,             kSame,      false,       Preprocess,     WhenSet,        Gated)    \
    X(iPreprocessEV,                0,                 kSame,      0,           None,           Never,          Copied)   \
    X(bBuiltinOutLutVibrancy,       false,             kSame,      false,       Color,          WhenSet,        Gated)    \
    X(iBuiltinOutLutVibrancy,       10,                kSame,      0,           None,           Never,          Copied)   \
    X(bBuiltinInLutSky,             false,             kSame,      false,       Color,          WhenSet,        Gated)    \
    X(guidBuiltinInlutSky,          kNoLut,            kSame,      kNoLut,      None,           Never,          Copied)   \
    X(iBuiltinInLutSky,             50,                0,          0,           None,           Never,          Copied)   \
    X(bNeutralDensity,              false,             kSame,      false,       Preprocess,     WhenSet,        Gated)    \
    X(iNeutralDensity,              70,                kSame,      0,           None,           Never,          Copied)   \
    X(bBuiltinInLutFoliage,         false,             kSame,      false,       Color,          WhenSet,        Gated)    \
    X(guidBuiltinInlutFoliageGreen, kFoliageGreenLut,  kSame,      kNoLut,      None,           Never,          Copied)   \
    X(iBuiltinInLutFoliageGreen,    10,                kSame,      0,           None,           Never,          Copied)   \
    X(guidBuiltinInlutFoliageBrown, kFoliageBrownLut,  kSame,      kNoLut,      None,           Never,          Copied)   \
    X(iBuiltinInLutFoliageBrown,    10,                kSame,      0,           None,           Never,          Copied)   \
    X(iLightDiffusion,              50,                10,         0,           None,           Never,          Copied)   \
    X(iFidelity,                    50,                15,         0,           None,           Never,          Copied)   \
    X(iDeltaR,                      0,                 kSame,      0,           QuickCorrect,   WhenSet,        Gated)    \
    X(iDeltaG,                      0,                 kSame,      0,           QuickCorrect,   WhenSet,        Gated)    \
    X(iDeltaB,                      0,                 kSame,      0,           QuickCorrect,   WhenSet,        Gated)    \
    X(iFinishTemp,                  0,                 kSame,      0,           Finishing,      Never,          Gated)    \
    X(iFinishTint,                  0,                 kSame,      0,           Finishing,      Never,          Gated)    \
    X(iFinishExposure,              0,                 kSame,      0,           Finishing,      Never,          Gated)    \
    X(iFinishBlacks,                0,                 kSame,      0,           Finishing,      Never,          Gated)    \
    X(iFinishShadows,               0,                 kSame,      0,           Finishing,      Never,          Gated)    \
    X(iFinishHighlights,            0,                 kSame,      0,           Finishing,      Never,          Gated)    \
    X(iFinishWhites,                0,                 kSame,      0,           Finishing,      Never,          Gated)    \
    X(iFinishSaturation,            0,                 kSame,      0,           Finishing,      Never,          Gated)    \
    X(iFinishVibrancy,              0,                 kSame,      0,           Finishing,      Never,          Gated)    \
    X(iFinishContrast,              0,                 kSame,      0,           Finishing,      Never,          Gated)    \
    X(iFinishPositiveContrast,      0,                 kSame,      0,           Tone,           Never,          Gated)    \
    X(bFinishTemp,                  false,             kSame,      false,       Finishing,      Never,          Gated)    \
    X(bFinishTint,                  false,             kSame,      false,       Finishing,      Never,          Gated)    \
    X(bFinishExposure,              false,             kSame,      false,       Finishing,      Never,          Gated)    \
    X(bFinishBlacks,                false,             kSame,      false,       Finishing,      Never,          Gated)    \
    X(bFinishShadows,               false,             kSame,      false,       Finishing,      Never,          Gated)    \
    X(bFinishHighlights,            false,             kSame,      false,       Finishing,      Never,          Gated)    \
    X(bFinishWhites,                false,             kSame,      false,       Finishing,      Never,          Gated)    \
    X(bFinishSaturation,            false,             kSame,      false,       Finishing,      Never,          Gated)    \
    X(bFinishVibrancy,              false,             kSame,      false,       Finishing,      Never,          Gated)    \
    X(bFinishContrast,              false,             kSame,      false,       Finishing,      Never,          Gated)    \
    X(bFinishPositiveContrast,      false,             kSame,      false,       Tone,           WhenSet,        Gated)    \
    X(bgmOn,                        false,             kSame,      false,       None,           Never,          Copied)   \
    X(bgmMode,                      0,                 kSame,      0,           None,           Never,          Copied)   \
    X(bgm_iBG,                      90,                kSame,      100,         None,           Never,          Copied)   \
    X(bgm_iFG,                      20,                kSame,      0,           None,           Never,          Copied)   \
    X(bgm_iTolerance,               8,                 kSame,      0,           None,           Never,          Copied)   \
    X(bgmAmount,                    32,                kSame,      32,          None,           Never,          Copied)   \
    X(bgm_iExposure,                0,                 kSame,      0,           None,           Never,          Copied)   \
    X(bgmStrength,                  100,               kSame,      100,         None,           Never,          Copied)   \
    X(bgmOption,                    false,             kSame,      -,           None,           Never,          Absent)   \
    X(iHighlightPreservation,       50,                kSame,      0,           None,           Never,          Copied)   \
    X(bHighlightPreservation,       false,             kSame,      false,       Tone,           WhenSet,        Copied)   \
    X(iLocalContrast,               20,                10,         0,           None,           Never,          Copied)   \
    X(bLocalContrast,               false,             kSame,      false,       Tone,           WhenSet,        Gated)    \
    X(bDynamic,                     false,             kSame,      false,       None,           Never,          Copied)   \
    X(iDynamic,                     80,                50,         0,           None,           Never,          Copied)   \
    X(iDynamicWB,                   100,               50,         100,         None,           Never,          Copied)   \
    X(bDarkSkin,                    false,             kSame,      false,       None,           Never,          Copied)   \
    X(iDarkSkin,                    0,                 20,         0,           None,           Never,          Copied)   \
    X(iOutLUTcontrast,              0,                 kSame,      0,           None,           Never,          Copied)   \
    X(iOutLUTsaturation,            0,                 kSame,      0,           None,           Never,          Copied)   \
    X(fSharpenRadius,               1.0f,              kSame,      1.0f,        None,           Never,          Copied)   \
    X(iSharpenThreshold,            0,                 kSame,      0,           None,           Never,          Copied)   \
    X(bToneWhitePoint,              false,             kSame,      false,       Tone,           Never,          Gated)    \
    X(iToneWhitePoint,              0,                 kSame,      0,           None,           Never,          Copied)   \
    X(bToneBlackPoint,              false,             kSame,      false,       Tone,           Never,          Gated)    \
    X(iToneBlackPoint,              0,                 kSame,      0,           None,           Never,          Copied)   \
    X(version,                      kPresetVersion,    kSame,      -,           None,           Never,          Absent)   \
    X(bSkintone,                    false,             kSame,      -,           Skintone,       Never,          Absent)   \
    X(iSkintoneType,                0,                 kSame,      0,           None,           Never,          Copied)   \
    X(iSkintoneStrengthLut,         0,                 kSame,      0,           Skintone,       WhenSet,        Gated)    \
    X(iSkintoneStrengthExposure,    0,                 kSame,      0,           Skintone,       WhenSet,        Gated)    \
    X(bSkintoneAuto,                false,             kSame,      -,           Skintone,       WhenClear,      Absent)   \
    X(iSkintoneAutoStrength,        0,                 20,         -,           Skintone,       WhenSet,        Absent)   \
    X(dp2_iDensity,                 0,                 kSame,      0,           None,           Never,          AiColour) \
    X(dp2_iDeltaR,                  0,                 kSame,      0,           None,           Never,          AiColour) \
    X(dp2_iDeltaG,                  0,                 kSame,      0,           None,           Never,          AiColour) \
    X(dp2_iDeltaB,                  0,                 kSame,      0,           None,           Never,          AiColour) \
    X(dp2_fGamma,                   1.0f,              kSame,      1.0f,        None,           Never,          AiColour) \
    X(dp2_iContrast,                0,                 kSame,      0,           None,           Never,          AiColour) \
    X(dp2_iSaturation,              0,                 kSame,      0,           None,           Never,          AiColour) \
    X(dp2_mode,                     0,                 kSame,      0,           None,           Never,          AiColour) \
    X(dp2_bAuto,                    false,             kSame,      false,       None,           Never,          Copied)   \
    X(dp2_bEnable,                  false,             kSame,      false,       None,           Never,          Copied)   \
    X(bSplitColor,                  false,             kSame,      false,       SelectiveColor, Never,          Gated)    \
    X(iSplitColorWarm,              0,                 kSame,      0,           None,           Never,          Copied)   \
    X(iSplitColorCold,              0,                 kSame,      0,           None,           Never,          Copied)   \
    X(bSelectiveColor,              false,             kSame,      false,       SelectiveColor, Never,          Gated)    \
    X(selectiveColor,               kHueRanges,        kSame,      0,           None,           Never,          Copied)   \
    X(bSelectiveColor2,             false,             kSame,      false,       BlackWhite,     Never,          Gated)    \
    X(blackWhite,                   kHueRanges,        kSame,      0,           None,           Never,          Copied)   \
    X(bPortraitLight,               false,             kSame,      false,       Face,           WhenSet,        Gated)    \
    X(iPortraitLight,               0,                 kSame,      0,           None,           Never,          Copied)   \
    X(iPortraitLightDepth,          0,                 kSame,      0,           None,           Never,          Copied)   \
    X(iPortraitLightFeather,        25,                kSame,      0,           None,           Never,          Copied)
// clang-format on

// ---- The rows as data ----------------------------------------------------------------------

enum class ParamsFieldKind {
    Bool,          // "true" / "false"
    Int32,         // decimal
    Colour,        // uint32 0xAARRGGBB, written as "0x" and eight upper-case hex digits
    Float,         // shortest text that reads back as the same float
    LutId,         // 32 lower-case hex digits
    SelectiveColor // an array of kSelectiveColorRecords records, each seven numbers joined by "|"
};

struct ParamsField {
    const char* name;     // the field's name in VXLParams
    std::size_t offset;   // byte offset in the block
    std::size_t size;     // bytes the field takes
    ParamsFieldKind kind;
    ParamsGroup group;    // the group it belongs to
    GroupUse groupUse;    // how it counts in the group derivation
    LayerUse layerUse;    // how an adjustment layer takes it
};

// Every row of the table, in layout order.
const ParamsField* paramsFields(std::size_t* count);

// Writes the default set of the table's general or photo column: every byte zero, then each value
// the table gives. version and the selective-colour and black-and-white ranges stay zero: the
// editing model sets them (kPresetVersion, kHueRanges).
void writeTableDefaults(VXLParams* block, bool photo);

// The group a versioned group stands for in a block of the given format version; other groups as
// they are.
ParamsGroup groupAtVersion(ParamsGroup group, std::int32_t version);

// Whether the block's switch of the group (at the given format version) is on; true for None,
// which has no switch.
bool groupSwitchOn(const VXLParams& block, ParamsGroup group, std::int32_t version);

// Whether any member of the group counts (its GroupUse) in the block, with the group rules of the
// given format version. False for None and for groups no field counts in (Finishing,
// SelectiveColor, BlackWhite).
bool groupInUse(ParamsGroup group, const VXLParams& block, std::int32_t version);

// The group a name such as "Tone" or "QuickCorrect" names (matched exactly); None for any other
// name or null.
ParamsGroup groupNamed(const char* name);
