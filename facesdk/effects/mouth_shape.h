// The fitted mouth as the lip and teeth stages check it: the lips' outer contour (landmarks
// 32..43) and the opening between them (corners 32 and 38 with the inner edge 62..64 above and
// 65..67 below), whether that shape is a mouth at all, and which pixels inside it are teeth or
// lips.
//
// Divisions: the shape; pixels of the shape.
#pragma once

#include <cstdint>

#include "facesdk/engine/beautify_run.h"
#include "facesdk/engine/image.h"
#include "facesdk/engine/polygon.h"

// ---- The shape ------------------------------------------------------------------------------

struct MouthShape {
    VXL_POINT outer[12];    // 32..43: corner, upper lip, corner, lower lip; target pixels
    VXL_POINT opening[8];   // 32, 62, 63, 64, 38, 67, 66, 65: the opening's outline
    VXL_POINT eyes[2];      // the fitted eye centres (means of 12..17 and 18..23)
    int32_t width;          // corner to corner, pixels
};

// The mouth of a face with a fit, its landmarks (image pixels) scaled by fx and fy (Q10) to the
// pixels of the image a stage works on. False for a face without the points.
bool mouthShapeOf(const FaceListEntry &entry, int32_t fx, int32_t fy, MouthShape *mouth);

// Whether the fitted lips make a mouth where the face puts one: the upper lip above the lower
// one (lips that cross are a fit gone astray), the corners apart, the mouth's middle between 0.6
// and 1.7 eye distances below the eye line and within half an eye distance of the eyes' middle
// across, the lower lip at most 1.75 eye distances below the eye line and the mouth at most 0.8
// tall. A lower lip fitted onto the chin fails.
bool mouthPlausible(const MouthShape &mouth);

// The lips of a face with a fit (faceHasFit), as mouthShapeOf scales them, when mouthPlausible
// holds; an inner edge not placed (the run places it for usable fits, and a failed allocation
// leaves it unset) reads as a shut mouth. False for any other face.
bool fittedOuterLips(const FaceListEntry &entry, int32_t fx, int32_t fy, MouthShape *mouth);

// Where a stage's weight mask lies on the image it works on: sample (x, y) weighs pixel
// (x0 + x step, y0 + y step), and the pixels a sample's weight reaches through the stage's
// interpolation lie within `reach` pixels of it.
struct MaskGrid {
    int32_t x0, y0, step, reach;
};

// Takes the lips of every face with a plausible fit (landmarks scaled by fx, fy as mouthShapeOf
// does) out of a skin stage's weights (a mask, or its pixel weights: step 1, reach 0): a sample
// within `reach` of the lips' outer contour or inside it weighs nothing, so no pixel inside the
// lips changes, and the weight returns over a sixth of the mouth's width (two samples at least)
// beyond that, leaving no edge on the skin.
void keepOffFittedLips(const FaceListEntry *faces, uint32_t count, int32_t fx, int32_t fy,
                       const MaskGrid &grid, EngineImage *mask);

// The same for a skin stage's pixel weights (weight (x, y) is that of pixel (x0 + x, y0 + y) of
// `picture`), taking out of the skin above the upper lip only what is lip: the upper outline is
// first moved down to where the pixels turn to lip, and above it the fade holds out only lip
// pixels (by redness against the face's lips and skin, and luma). The hole followed the fit,
// and a fitted outline on the skin above the lip left a strip of that skin untouched. Lips not
// told from the skin (lipsToldFromSkin) are taken out as the fit puts them.
void keepOffLipPixels(const EngineImage &picture, const FaceListEntry *faces, uint32_t count, int32_t fx,
                      int32_t fy, int32_t x0, int32_t y0, EngineImage *weights);

// ---- Pixels of the shape --------------------------------------------------------------------

// The mean colour of the lips (the reddest quarter, Cr against Cb, of what lies inside the outer
// contour and outside the opening), of the face's own skin (a square on each cheek, between
// the eye and the mouth's corner) and of the skin right about the mouth (perioralSkin). Both
// this and visibleTeeth decide whether a stage paints: they read each pixel's chroma as its
// 2 x 2 block holds it (blockChromaAt), alike in every format.
struct MouthColours {
    int32_t lipY, lipCb, lipCr;
    int32_t skinY, skinCb, skinCr;
    int32_t lipPixels, skinPixels;
    // The skin about the mouth: the ring from kPerioralNear to kPerioralFar hundredths of the
    // mouth's width outside the fitted outer contour (above the upper lip, below the lower one, beside the
    // corners), the middle half of its pixels by redness. Stubble or a short beard there reads
    // darker and redder than the cheeks, and its pixels must not pass for lip by the cheeks alone.
    int32_t perioralY, perioralCb, perioralCr;
    int32_t perioralPixels;
};
constexpr int32_t kPerioralNear = 10;
constexpr int32_t kPerioralFar = 20;
bool measureMouthColours(const EngineImage &image, const MouthShape &mouth, MouthColours *colours);

// The colours with the skin's chroma moved kPerioralShare / 256 of the way from the cheeks' to
// that of the skin about the mouth (the same when that was not measured), its luma the cheeks':
// a test of lip against skin made with them measures the lips' redness against that skin. Not the
// whole way: on clean-shaven faces the skin right by the lips is often a little redder than the
// cheeks, and lips a little redder again were lost against it.
constexpr int32_t kPerioralShare = 192;
MouthColours perioralSkin(const MouthColours &colours);

// Whether a pixel of that colour is a tooth beside those lips: brighter than the lips (by
// kToothAboveLipLuma) and less red (kToothBelowLipCr), and no more coloured than they are.
constexpr int32_t kToothAboveLipLuma = 16;
constexpr int32_t kToothBelowLipCr = 6;
bool toothColour(const MouthColours &colours, int32_t y, int32_t cb, int32_t cr);

// The teeth that show: pixels inside the opening of a tooth's colour.
int32_t visibleTeeth(const EngineImage &image, const MouthShape &mouth, const MouthColours &colours);

// Whether teeth show: enough of them for the mouth's size (a fiftieth of its width squared, at
// least 12 pixels).
bool teethShow(int32_t teeth, const MouthShape &mouth);

// Lips redder than the face's skin (Cr against Cb) by fewer levels are not told apart from it.
constexpr int32_t kLeastLipContrast = 6;

// Lips darker than the skin by fewer levels are not told from it by their luma.
constexpr int32_t kLeastLipDarkening = 12;

// Whether the lips stand out from the skin by their redness, by kLeastLipContrast at least.
bool lipsToldFromSkin(const MouthColours &colours);

// How much a pixel is lip rather than the face's skin, 0..255: by its redness (Cr against Cb),
// none up to a fifth of the way from the skin's redness to the lips', full from half of it.
int32_t lipLikeness(const MouthColours &colours, int32_t cb, int32_t cr);

// How much a pixel is lip by its hue rather than its redness, 0..255: by the direction of its
// chroma, none up to a fifth of the way from the skin's hue to the lips', full from half of it;
// 0 for chroma under a third of the lips'. A lip in shade loses red with its light, not hue.
int32_t lipHueLikeness(const MouthColours &colours, int32_t cb, int32_t cr);

// The same for a pixel in shade only: one darker than midway between the skin and the lips (for
// lips darker than the skin by kLeastLipDarkening at least; else darker than the lips) and no
// darker than the lips by more than kDeepestLipShade, 0 for any other. Lit skin of the lips' hue,
// a ruddy chin, is not lip by its hue, nor a beard or the chin's shade under the lower lip.
constexpr int32_t kDeepestLipShade = 30;
int32_t shadedLipLikeness(const MouthColours &colours, int32_t y, int32_t cb, int32_t cr);

// The same for a pale pixel only, the light a lip's middle may catch: one at or above midway
// between the skin and the lips (above the shade shadedLipLikeness takes) and no lighter than
// the skin, 0 for any other. Skin of the lips' hue is as pale: only its place tells it from lip.
int32_t paleLipLikeness(const MouthColours &colours, int32_t y, int32_t cb, int32_t cr);

// How much a pixel's redness is off the skin's, either way (the lips' red, the mouth's dark
// inside, teeth), 0..255: as lipLikeness weighs a pixel redder than the skin by as much.
int32_t unlikeSkin(const MouthColours &colours, int32_t cb, int32_t cr);

// Which pixels are lip where the outlines move onto the lips. kUpperOffSkin (the skin stages):
// off the skin's redness either way (unlikeSkin: the lips' red, the mouth's dark inside) and
// darker than midway between the skin and the lips; only the upper outline moves. kRedLips (the
// lip stages): redder than the skin (lipLikeness) and darker than it, or, where the lower outline
// moves, a pixel in shade of the lips' hue (shadedLipLikeness); both outlines move.
enum class LipEdges { kUpperOffSkin, kRedLips };

// The lips' outer contour (the 12 points and the first again) moved onto the lips the picture
// shows: the upper outline down to where its pixels turn to lip and, for kRedLips, the lower
// outline up to where they do, each by one depth for its whole lip over the middle half's
// columns: the median, for kRedLips the first quartile (a lip partly in shade keeps its outline
// where its lit part is lip). Lips darker than the skin by less than a few levels are told by
// their chroma alone. A fitted outline on the skin above the lip, on stubble or on the chin then
// no longer takes that in.
void moveOutlinesOntoLips(const EngineImage &picture, const MouthShape &mouth, const MouthColours &colours,
                          LipEdges edges, VXL_POINT contour[13]);
