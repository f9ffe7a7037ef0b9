// OutputSettings: the caller's options for writing an image file (44 bytes, read only). File
// processing reads the size, sharpening and analysis fields; the encoder reads profileMode and
// defaultDpi.
#pragma once

#include <cstddef>
#include <cstdint>

struct OutputSettings {
    int32_t resizeOn;       // non-zero: resize by sizeMode
    int32_t sizeMode;       // size rule of file processing (kSizeMode…)
    float quality;          // JPEG quality, 0.1 to 1
    int32_t profileMode;    // colour space and embedded profile of the output (kProfileMode…)
    int32_t targetWidth;    // target width (kSizeModeTargetWidth) or square side (the square modes)
    int32_t targetHeight;   // target height (kSizeModeTargetHeight)
    uint8_t sharpenOn;      // sharpen the result
    uint8_t autoSharpen;    // automatic sharpening amount
    int32_t sharpenAmount;  // sharpening amount
    int32_t analysisValue;  // extra int handed to the analysis
    int32_t bitDepth;       // TIFF and PNG output: 1 asks 16 bits per channel, 0 asks 8
    int32_t defaultDpi;     // resolution of outputs whose source has none; 0 = 72
};

static_assert(sizeof(OutputSettings) == 44, "OutputSettings is 44 bytes");
static_assert(offsetof(OutputSettings, sharpenOn) == 24, "sharpenOn at 24");
static_assert(offsetof(OutputSettings, sharpenAmount) == 28, "sharpenAmount at 28");
static_assert(offsetof(OutputSettings, defaultDpi) == 40, "defaultDpi at 40");

// Size modes: the rule that sizes the output of file processing (its table of limits and
// default qualities is in vizoruv/platform/file_processing.cpp). A budget keeps the picture within
// that many pixels; the larger budgets (12 to 15) end on 2 megapixels, as mode 2 is.
enum SizeMode : int32_t {
    kSizeModeBudget10M = 0,
    kSizeModeBudget5M = 1,
    kSizeModeBudget2M = 2,
    kSizeModeBudget1M = 3,
    kSizeModeLongerSide2048 = 4,  // the longer side at most 2048 pixels
    kSizeModeLongerSide1024 = 5,  // the longer side at most 1024 pixels
    kSizeModeSquareCrop = 6,      // the region cropped to fill a square of side targetWidth
    kSizeModeSquareFit = 7,       // the region fitted into a square of side targetWidth
    kSizeModeHalf = 8,
    kSizeModeQuarter = 9,
    kSizeModeTargetHeight = 10,   // the height at most targetHeight
    kSizeModeTargetWidth = 11,    // the width at most targetWidth
    kSizeModeBudget24M = 12,
    kSizeModeBudget12M = 13,
    kSizeModeBudget6M = 14,
    kSizeModeBudget2MLarger = 15,  // the last of the larger budgets
};

// Colour-profile modes: the output's colour space and the profile it carries.
enum : int32_t {
    kProfileModeSrgb = 0,             // sRGB; no profile (a source's system sRGB profile is kept)
    kProfileModeProPhoto = 1,         // ProPhoto RGB, shipped profile
    kProfileModeAdobe = 2,            // Adobe RGB, shipped profile
    kProfileModeSourceOrMark = 3,     // source's profile; Adobe RGB for marked sources without one
    kProfileModeSourceOrProPhoto = 4, // source's profile, else ProPhoto RGB
    kProfileModeSourceOrAdobe = 5,    // source's profile, else Adobe RGB
};

// Modes that embed the source's own profile when it has one (and can be written to).
inline bool takesSourceProfile(int32_t profileMode) { return profileMode >= kProfileModeSourceOrMark; }
