// landmarkreport: the landmark fitter's point error on the annotated test photos, through the
// beautification engine's fitting path.
//
//   landmarkreport [--data DIR] [--iod N] [--split testing|training|made] [--faces N] [--closed SHARE]
//                  [--made-iod LOW HIGH] [--lashes LOW HIGH] [--draw DIR] [--records]
//
// Each annotated face is cut from its photo and scaled to an inter-ocular distance of N pixels
// (default 100; 0 keeps the photo's scale), then fitted twice: given the annotated eye centres,
// and given the face the engine's detection finds. --split made takes instead --faces (default
// 200) faces the face maker makes from the training faces, as the trainer makes its validation
// faces but from a seed of their own (7), at their own sizes: a check apart from the photos;
// --closed draws that share of them with their lids down, shut or downcast (eye_lids.h);
// --made-iod makes them with inter-ocular distances between LOW and HIGH pixels (default 30 to
// 260), log-uniform; --lashes draws the lashes of the lids drawn down between LOW and HIGH dark
// (default 0.3 to 0.7; 0: no lashes, the lid line shown only by the skin's shading). Prints
// the mean error over the inter-ocular distance of all 62 points, of the eye centres and of each
// point group. --draw writes each face
// with its annotated points (green) and the points fitted given the annotated eyes (red), and
// where the detection's face was fitted, faceN-detected.png with the points fitted from it.
// Each face is also fitted from its annotated record spoilt as a detector may spoil it (the
// second eye half an eye distance out, the first on the brow, the record turned half round).
// Fits whose eye centres err by over a quarter of the eye distance count as wrong, those whose
// eye line runs against the annotated one as upside down; a refused fit is not fitted.
// --records prints, for each face, the record each mode hands to the fitter, measured against
// the annotated points.
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "facesdk/beauty/beauty_engine.h"
#include "facesdk/engine/engine.h"
#include "tools/landmarktrain/landmark_report.h"
#include "tools/landmarktrain/training_set.h"

namespace {

int usage()
{
    std::fprintf(stderr, "usage: landmarkreport [--data DIR] [--iod N] [--split testing|training|made] [--faces N]\n"
                         "                      [--closed SHARE] [--made-iod LOW HIGH] [--lashes LOW HIGH] [--draw DIR]\n"
                         "                      [--records]\n");
    return 2;
}

struct ReportOptions {
    std::string data = facedata::defaultDataRoot();
    std::string split = "testing";
    std::string drawDir;
    double iod = 100;
    int madeFaces = 200;
    landmarktrain::SampleOptions madeOptions;
    bool records = false;
};

bool parseOptions(int argc, char **argv, ReportOptions *options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--records") {
            options->records = true;
            continue;
        }
        if (i + 1 >= argc)
            return false;
        if (arg == "--data")
            options->data = argv[++i];
        else if (arg == "--iod")
            options->iod = std::atof(argv[++i]);
        else if (arg == "--split")
            options->split = argv[++i];
        else if (arg == "--faces")
            options->madeFaces = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--made-iod" && i + 2 < argc) {
            options->madeOptions.minIod = std::max(4.0, std::atof(argv[++i]));
            options->madeOptions.maxIod = std::max(options->madeOptions.minIod, std::atof(argv[++i]));
        } else if (arg == "--lashes" && i + 2 < argc) {
            options->madeOptions.minLashes = std::clamp(std::atof(argv[++i]), 0.0, 1.0);
            options->madeOptions.maxLashes = std::clamp(std::atof(argv[++i]), options->madeOptions.minLashes, 1.0);
        } else if (arg == "--closed")
            options->madeOptions.closedShare = std::clamp(std::atof(argv[++i]), 0.0, 1.0);
        else if (arg == "--draw")
            options->drawDir = argv[++i];
        else
            return false;
    }
    return true;
}

/* The annotated record spoilt as a detector may spoil it: the fit must recover or refuse. */
const std::pair<landmarktrain::Spoil, const char *> kSpoils[] = {
    {landmarktrain::Spoil::SecondEyeAside, "given the annotated eyes, the second half an eye distance out:"},
    {landmarktrain::Spoil::FirstEyeOnBrow, "given the annotated eyes, the first on the brow:"},
    {landmarktrain::Spoil::TurnedHalfRound, "given the annotated record turned half round:"}};
constexpr int kSpoilCount = 3;

/* Each face fitted every way, a line or two per face, and the totals. */
class Report {
public:
    Report(BeautyEngine *engine, const ReportOptions &options) : engine_(engine), options_(options) {}
    void measure(const landmarktrain::FacePicture &cut);
    void printTotals() const;

private:
    void printRecords(const landmarktrain::FaceFigures &a, const landmarktrain::FaceFigures &d) const;
    void draw(const landmarktrain::FacePicture &cut, const landmarktrain::FaceFigures &a,
              const landmarktrain::FaceFigures &d) const;

    BeautyEngine *engine_;
    const ReportOptions &options_;
    landmarktrain::ReportTotals annotated_, detected_, spoilt_[kSpoilCount];
    int index_ = 0;
};

void Report::measure(const landmarktrain::FacePicture &cut)
{
    const landmarktrain::FaceFigures a = landmarktrain::measureFace(engine_, cut, landmarktrain::ReportEyes::Annotated);
    const landmarktrain::FaceFigures d = landmarktrain::measureFace(engine_, cut, landmarktrain::ReportEyes::Detected);
    annotated_.add(a);
    detected_.add(d);
    std::string spoiltEyes;
    for (int k = 0; k < kSpoilCount; ++k) {
        const landmarktrain::FaceFigures s =
            landmarktrain::measureFace(engine_, cut, landmarktrain::ReportEyes::Annotated, kSpoils[k].first);
        spoilt_[k].add(s);
        char figure[32];
        std::snprintf(figure, sizeof figure, " %s", s.fitted ? std::to_string(s.eyeCentres).substr(0, 6).c_str() : "refused");
        spoiltEyes += figure;
    }
    std::printf("face %2d: annotated eyes %s %.4f / %.4f, detected %s %.4f / %.4f\n", index_,
                a.fitted ? "fitted" : "      ", a.allPoints, a.eyeCentres,
                !d.found ? "missed" : d.fitted ? "fitted" : "      ", d.allPoints, d.eyeCentres);
    std::printf("         eye centres from the spoilt records (aside, brow, turned):%s\n", spoiltEyes.c_str());
    if (options_.records)
        printRecords(a, d);
    if (!options_.drawDir.empty())
        draw(cut, a, d);
    ++index_;
}

void Report::printRecords(const landmarktrain::FaceFigures &a, const landmarktrain::FaceFigures &d) const
{
    for (const landmarktrain::FaceFigures *f : {&a, &d})
        if (f->found)
            std::printf("  %s record: eyes %+.3f %+.3f, %+.3f %+.3f; box centre %+.3f %+.3f side %.3f; "
                        "lower point %+.3f %+.3f; score %g\n",
                        f == &a ? "annotated" : "detected ", f->given[0], f->given[1], f->given[2], f->given[3],
                        f->given[4], f->given[5], f->given[8], f->given[6], f->given[7], f->given[9]);
}

void Report::draw(const landmarktrain::FacePicture &cut, const landmarktrain::FaceFigures &a,
                  const landmarktrain::FaceFigures &d) const
{
    const std::string face = options_.drawDir + "/face" + std::to_string(index_);
    landmarktrain::drawFit(cut, a).save(QString::fromStdString(face + ".png"));
    if (d.fitted)
        landmarktrain::drawFit(cut, d).save(QString::fromStdString(face + "-detected.png"));
}

void Report::printTotals() const
{
    std::printf("%s", annotated_.text("given the annotated eye centres:").c_str());
    std::printf("%s", detected_.text("given the engine's detection:").c_str());
    for (int k = 0; k < kSpoilCount; ++k)
        std::printf("%s", spoilt_[k].text(kSpoils[k].second).c_str());
}

/* The made faces of --split made. false, with a message, when the bank cannot be made. */
bool measureMadeFaces(const facedata::FaceSources &sources, const ReportOptions &options, Report *report)
{
    facedata::FaceBank bank;
    std::string error;
    if (!landmarktrain::annotatedBank(sources, &bank, &error)) {
        std::fprintf(stderr, "landmarkreport: %s\n", error.c_str());
        return false;
    }
    const landmarktrain::TrainingSet made(&bank, 7, options.madeOptions);
    for (int k = 0; k < options.madeFaces; ++k)
        report->measure(landmarktrain::madeFacePicture(made.make(uint64_t(k))));
    return true;
}

/* The annotated faces of the photos. false, with a message, when a photo cannot be read. */
bool measurePhotos(const std::vector<facedata::Photo> &photos, const ReportOptions &options, Report *report)
{
    for (const facedata::Photo &photo : photos) {
        const QImage image(QString::fromStdString(photo.path));
        if (image.isNull()) {
            std::fprintf(stderr, "landmarkreport: cannot read %s\n", photo.path.c_str());
            return false;
        }
        for (const facedata::Face &face : photo.faces)
            if (face.points.size() == size_t(facedata::kPointCount))
                report->measure(landmarktrain::cutFace(image.convertToFormat(QImage::Format_RGB888), face, options.iod));
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    ReportOptions options;
    if (!parseOptions(argc, argv, &options))
        return usage();
    facedata::FaceSources sources;
    std::string error;
    if (!facedata::loadFaceSources(options.data, &sources, &error)) {
        std::fprintf(stderr, "landmarkreport: %s\n", error.c_str());
        return 1;
    }
    if (options.split != "testing" && options.split != "training" && options.split != "made")
        return usage();
    BeautyEngine *engine = nullptr;
    if (engineCreate(&engine) != 0) {
        std::fprintf(stderr, "landmarkreport: cannot create the engine\n");
        return 1;
    }
    Report report(engine, options);
    const bool measured = options.split == "made"
                              ? measureMadeFaces(sources, options, &report)
                              : measurePhotos(options.split == "training" ? sources.training : sources.testing, options,
                                              &report);
    engineDestroy(engine);
    if (!measured)
        return 1;
    report.printTotals();
    return 0;
}
