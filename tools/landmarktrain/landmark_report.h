/*
 * The landmark fitter's error on annotated photos (the test split): each annotated face is cut
 * from its photo with a margin and scaled to a chosen inter-ocular distance, and the
 * beautification engine's fitting path fits it, given either the annotated eye centres or the
 * face the engine's own detection finds there. Errors are the distances of the fitted points
 * from the annotated ones (the 62 points made from the 68 by the one mapping table) over the
 * annotated inter-ocular distance.
 */
#ifndef TOOLS_LANDMARKTRAIN_LANDMARK_REPORT_H
#define TOOLS_LANDMARKTRAIN_LANDMARK_REPORT_H

#include <QImage>

#include <array>
#include <string>
#include <vector>

#include "tools/facedata/face_data.h"
#include "tools/landmarktrain/landmark_scheme.h"

struct BeautyEngine;

namespace landmarktrain {

/* Where the fitter's face record comes from. */
enum class ReportEyes {
    Annotated,   /* the annotated eye centres, rounded, and the lower-face point the engine derives */
    Detected,    /* the engine's detection on the face's picture: the face nearest the annotated eyes */
};

/* How the annotated record is spoilt, as a detector may get it wrong. */
enum class Spoil {
    None,
    SecondEyeAside,   /* the second eye half an eye distance further out along the eye line */
    FirstEyeOnBrow,   /* the first eye a third of an eye distance up, on the brow */
    TurnedHalfRound,  /* the whole record upside down: eyes changed round, the rest above them */
};

/* Point groups the figures are split into. */
constexpr int kReportGroups = 7;
extern const char *const kReportGroupNames[kReportGroups];

struct FaceFigures {
    bool fitted = false;           /* the engine placed points */
    bool found = true;             /* the detection found the face (Detected only) */
    double allPoints = 0;          /* mean error of the 62 points / inter-ocular distance */
    double eyeCentres = 0;         /* mean error of the two eye centres / inter-ocular distance */
    double eyesLower = 0;          /* mean offset of the two eye centres square to the annotated eye
                                    * line, towards the mouth / inter-ocular distance (negative:
                                    * above the annotated centres) */
    double givenEyes = 0;          /* mean error of the two eyes of the record handed to the fitter
                                    * (the detector's, when detected) / inter-ocular distance */
    bool upsideDown = false;       /* the fitted eye line runs against the annotated one */
    std::array<double, kReportGroups> groups{};
    std::vector<facedata::PointF> points;   /* the fitted points, pixels of the face's picture */
    /* The record handed to the fitter, in the face's frame: its eyes' offsets from the
     * annotated eye centres, its box centre's from the annotated eyes' midpoint and its lower
     * point's from the annotated mouth centre, along and across the eye line, in inter-ocular
     * distances; its box side in them; its roll and its score. */
    double given[10] = {};
};

/* The face's picture: the photo cut around the face, scaled so its eyes lie `iod` pixels apart
 * (iod 0: the photo's own scale), and the annotated points in it (pixel centres at integers). */
struct FacePicture {
    QImage picture;
    std::vector<facedata::PointF> truth;   /* 62 points */
};
FacePicture cutFace(const QImage &photo, const facedata::Face &face, double iod);
/* A made face's picture (training_set.h) and its true points. */
struct Sample;
FacePicture madeFacePicture(const Sample &sample);

/* Fits one face with the engine and measures it. */
FaceFigures measureFace(BeautyEngine *engine, const FacePicture &face, ReportEyes eyes, Spoil spoil = Spoil::None);

/* The face's picture with the annotated points (green) and the fitted ones (red). */
QImage drawFit(const FacePicture &face, const FaceFigures &figures);

/* A fit counts as worse than the eyes it was given when its eye centres err by this share of the
 * inter-ocular distance more than the given ones (rounding to whole pixels alone moves eyes of
 * small faces by a few hundredths). */
constexpr double kWorseThanGiven = 0.02;

struct ReportTotals {
    int faces = 0, fitted = 0, found = 0;
    int wrong = 0, upsideDown = 0;   /* fits whose eye centres err by over a quarter eye distance; reversed */
    int worseThanGiven = 0;          /* fits whose eye centres err by kWorseThanGiven more than the record's */
    double allPoints = 0, eyeCentres = 0, eyesLower = 0, givenEyes = 0;
    std::array<double, kReportGroups> groups{};
    void add(const FaceFigures &f);
    /* A table of means over the fitted faces. */
    std::string text(const std::string &title) const;
};

}  // namespace landmarktrain

#endif
