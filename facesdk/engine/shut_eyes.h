// Shut eyes in a landmark fit. The fitter learned its eyes mostly from open ones: on a shut eye
// whose lid line shows no dark lashes it often keeps the upper lid about where an open eye's would
// be, a tenth of the eye distance above the line where the lids meet, and the eye's centre (the
// mean of its six points) rises with it. The pixels tell a shut eye from an open one: an open eye
// shows a dark iris, about as tall as its opening, between its corners; a shut one shows skin,
// crossed at most by the thin line of its lashes. A face too faint to show its features (blurred,
// turned away, lit flat) shows no iris either, but neither does it show a dark line between its
// lips. The lower lid stays where it was when an eye shuts, and the fitter finds it on shut eyes
// as on open ones: a shut eye that the fit opened has its four lid points laid on the lid line
// through its corners and its fitted lower lid.
//
// Divisions: what the pixels show; laying the lids.
#pragma once

#include <cstdint>

#include "facesdk/base/image_record.h"

// ---- What the pixels show -------------------------------------------------------------------

// An eye's pixels between its fitted corners, sampled in the eye's own frame: t along the line
// from its first corner to its second, s square to it towards the lower lid.
struct EyeLook {
    int32_t width;          // corner to corner, grey-image pixels; 0: too small to look at
    int32_t skin;           // the luma of the skin above and below the eye (the brighter band)
    int32_t tallestDark;    // the second-tallest run of dark samples down a column, 1/1024 width
};

// Looks at the eye of the fitted points `points` (x, y pairs in whole pixels of `grey`'s first
// plane) from point `first` (12 or 18); the brows (points 0 to 11) tell which way is up. The eye's
// width is 0 for an eye narrower than 6 pixels or a grey image without pixels.
EyeLook lookAtEye(const EngineImage &grey, const int32_t *points, int first);

// Whether the eye's pixels show no iris: no two columns of its middle are dark for as tall as an
// open eye's iris.
bool eyeLooksShut(const EyeLook &look);

// ---- Laying the lids ------------------------------------------------------------------------

// Lays the lid points of both eyes of a fit of `count` points (x, y pairs in whole pixels of
// `grey`'s first plane) on their lid lines when both eyes look shut and the line between the lips
// shows: a face shuts both eyes together, and an open pair of a faint face shows too little to
// tell. An eye the fit opened by less than an eighth of its width keeps its lids: the fit found
// them. Fits of fewer than 47 points (without the inner mouth) stay as they are.
void layShutEyeLids(const EngineImage &grey, int32_t *points, int32_t count);
