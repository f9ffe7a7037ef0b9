/*
 * Closed and downcast eyes on made faces: the annotated training faces all look ahead
 * with their eyes open, so faces made from them are given lids drawn down over the eyes, with
 * the annotated points following the lids.
 *
 * A closed eye's contour points lie on its lid line, the line where the upper lid meets the
 * lower one, a quarter of the way from the lower lid to the upper one; its centre, the mean of
 * the six, lies on that line. A downcast eye is one part closed: its upper lid lies part of the
 * way down to that line (its lower lid as far up towards it), and the eye shows between them.
 */
#ifndef TOOLS_FACEDATA_EYE_LIDS_H
#define TOOLS_FACEDATA_EYE_LIDS_H

#include "tools/facedata/face_data.h"

namespace facedata {

/* Where the lids meet when an eye closes, as a share of the way from the lower lid to the upper. */
constexpr double kLidLineShare = 0.25;

/* Draws both eyes' lids of the face whose 68 points are `points` (the face sources' convention:
 * pixel k's centre at k + 0.5) `closure` of the way to the lid line (0 open, 1 shut): the skin of
 * each upper lid is drawn down over the eye to the new lid edge, which is lined with lashes
 * `lashes` dark (0 none, 1 black), the lower lid's skin up to its new edge; the lid points of
 * `points` move with the lids. A face without all 68 points is left as it is. */
void drawLids(RgbImage *image, Shape *points, double closure, double lashes);

}  // namespace facedata

#endif
