// Face detection: engineDetectFaces (interface slot 2) runs the face detector on a working copy
// of at most 320 pixels on its longer side and hands the faces back in the caller's
// coordinates, numbered from 1 and ordered by box area, largest first. The first pass's
// detector is made at the engine's first request and kept, with its working images, for the
// next ones (releaseKeptDetector); the bordered pass's lives within the call (face_libraries.h
// names the entry both are created through).
//
// A face that fills the picture needs a window larger than the copy's shorter side, which no
// scan of the copy has room for. When the first pass finds no face, a second, bordered pass looks
// for those alone: the copy halved and framed by a border that mirrors it across its edges,
// scanned only at the windows the first pass cannot reach. Its faces, none overlapping another,
// are moved back and cut to the picture.
//
// Divisions: the fixed request to the detector; the bordered pass; the mapping helpers. The
// operation itself is declared with the engine's interface (engine.h).
#pragma once

#include <cstdint>

#include "facesdk/base/pixel_format.h"

struct BeautyEngine;

// ---- The request to the detector ------------------------------------------------------------

constexpr uint32_t kDetectionMaxSide = 320;      // longer side of the detector's working copy
constexpr uint32_t kDetectionConfigFlags = 0xa22; // skin prefilter, roll hint, face score, eyes
constexpr uint32_t kDetectionSearchPercent = 100; // the whole image, both ways

// Roll angles searched, degrees, ended by the detector's end mark (8191).
extern const int16_t kDetectionRollAngles[13];

// ---- The bordered pass ----------------------------------------------------------------------

constexpr int32_t kBorderedShrink = 2;          // the bordered copy is the working copy halved
constexpr int32_t kBorderedPadQ10 = 256;        // its border, of the halved copy's shorter side
constexpr int32_t kBorderedMinFaceQ10 = 1024;   // its smallest window, of that side likewise:
                                                // the first pass's largest, halved
constexpr int32_t kBorderedMinSide = 32;        // a halved copy with a shorter side is not searched
constexpr int32_t kPartOfAFaceQ10 = 614;        // the largest first-pass face that may be a part
                                                // of a face filling the picture, of its shorter side

// ---- Mapping helpers ------------------------------------------------------------------------

// The detector's format number (1..17) of an engine pixel format; 0 for a format it is not
// given.
uint32_t detectorFormatIndex(PixelFormat format);

// A detector answer as the engine's: 0 and -2..-6 stay, every other code becomes -1.
int mapDetectorResult(int result);

// The factor in 1/1024 from an image whose longer side is `from` to one whose longer side is
// `to` ((to << 10) / from, worked out in 64 bits so that no side overflows it); fitting uses it
// too. `from` is positive.
int32_t sideFactorQ10(int32_t to, int32_t from);

// Destroys the detector the engine kept from its last detection request, if any; the engine's
// destroy calls it.
void releaseKeptDetector(BeautyEngine *engine);
