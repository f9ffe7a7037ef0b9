// facereport: the engine's detection on the annotated photos of the face sources, with its
// figures: recall of faces at least --min-width pixels wide in the 320-pixel copy, false
// detections per photo, and eye-centre error over the inter-ocular distance, both of the eyes the
// detector reports and of the eyes the engine's fit places after it (as facedetect --landmarks
// reports them; the platform's face pass always fits after detecting).
//
//   facereport [--data DIR] [--split testing|training|eye-placed|validation|made] [--count N] [--min-width PIXELS] [--draw DIR]
//              [--copy NAME]
//   facereport --sets [NAME,...] [--data DIR] [--count N] [--threads N] [--list-reversed] [--list-missed]
//
// --split validation: the validation set (tools/facedata/validation.txt): the photographs no
// trainer reads, annotated by hand, whole, shrunk into a group photo and cut into close crops.
// Never tune on it: choose on the training and made sets, look at it once per change.
// --split made: N (default 200) 320 x 240 scenes of the face maker (seeded, never the test
// split's faces): three in four show one made face at one of the engine's rolls, the others a
// negative photograph alone. A validation set for choosing the detector's thresholds.
// --copy: the photos' copy to detect on instead of the photos themselves (one of the copies of
// --sets, as it names them).
//
// --sets: the road's figures on sets of photos and on their copies (mirrored, turned by 90, 180
// and 270 degrees, shrunk to an 80-pixel shorter side, brightened): per set and copy the faces
// found (and their share of those the upright photos give), the false faces, the faces
// reported the other way round (upside down or mirrored), the mean eye-centre error over the
// inter-ocular distance of the detector's eyes and of the fitted ones (the engine fits every
// found face, as the platform's face pass does) with the number of faces fitted, and how the
// face score ranks the true faces above the false ones; with --list-reversed, each face
// reported the other way round (its photo and copy, box, roll, eyes and score) before its
// set's rows; with --list-missed, each face found on the upright copy and missed on another (its
// photo and copy, box, upright roll and score, and the copy's detections overlapping it), and each
// false detection of the copies but the upright one. The sets (all by default):
// testing (the test split: measure only, never train or tune on it), training (the annotated
// training photos), eye-placed (the photos of eyes.txt, never trained on; their boxes come from
// the eyes alone), validation (as --split
// validation; left out of the sum of the sets, as the test split is), negatives (the negative
// photographs of negatives.txt and animals.txt), portraits (the johns photos and the astronaut), made-faces (N
// single upright made faces), made-crops (N made faces each filling its picture, close crops with no
// margin), made-scenes (N made scenes as --split made), made-groups (N pictures of 24 small made
// faces each, 16 to 36 pixels wide, as in a group photo), made-spectacles and made-sunglasses
// (the first N/2 faces of made-faces and of made-crops, taken in turn, behind glasses: the faces
// beneath are those of the two sets), and made-shut (the same faces with their eyes shut, with
// and without dark lashes, or downcast). Each set also prints the eye errors' parts along the
// annotated eye line and square to it, and how far towards the second eye and below the
// annotated centres the eyes lie (negative: towards the first eye, above), upright copy.
#include "facesdk/beauty/beauty_engine.h"
#include "facesdk/engine/engine.h"
#include "tools/facedetect/face_report.h"

#include "tools/facedata/face_maker.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

namespace {

/* The made scenes, written as PNG files into `folder`, with their faces as annotated faces. */
bool makeScenes(const facedata::FaceBank &bank, int count, const QString &folder, std::vector<facedata::Photo> *photos,
                std::string *error)
{
    const facedata::FaceMaker maker(&bank, 424242);
    for (int i = 0; i < count; ++i) {
        facedata::Photo photo;
        const facedata::RgbImage image = makeScene(maker, i, &photo.faces);
        photo.path = QDir(folder).filePath(QString("made-%1.png").arg(i, 4, 10, QChar('0'))).toStdString();
        if (!facedata::saveImage(image, photo.path, error))
            return false;
        photos->push_back(std::move(photo));
    }
    return true;
}

/* ---- the sets ---- */

/* A photo of a set: read from its file, or made on demand. */
struct SetPhoto {
    QString name;
    std::function<QImage()> picture;
    std::vector<facedata::Face> faces;
};

struct PhotoSet {
    QString name;
    std::vector<SetPhoto> photos;
};

/* A photo of the annotated splits: its file, or (the validation set's) a picture cut from it. */
SetPhoto filePhoto(const facedata::Photo &photo)
{
    const QString file = QString::fromStdString(photo.path);
    return SetPhoto{photo.name.empty() ? QFileInfo(file).fileName() : QString::fromStdString(photo.name),
                    [file, photo] {
                        QString error;
                        return facedata::photoPicture(decodeFile(file, &error), photo);
                    },
                    photo.faces};
}

/* The johns photos with the points placed on them when the bank was loaded, and the astronaut
 * with the mean face laid on her eye centres (read off the picture: (202, 101) and (247.5,
 * 103.25)). */
std::vector<SetPhoto> portraits(const facedata::FaceSources &sources, const facedata::FaceBank &bank)
{
    std::vector<SetPhoto> out;
    for (const facedata::FacePicture &f : bank.faces)
        if (f.aligned && f.image.width > 32) {
            const QImage picture = qImageOf(f.image);
            out.push_back(SetPhoto{QString::fromStdString(f.origin), [picture] { return picture; },
                                   {facedata::Face{facedata::boxFromShape(f.points), f.points}}});
        }
    const facedata::Shape eyes = {facedata::PointF{-1, 0}, facedata::PointF{1, 0}};
    const facedata::Shape placed = {facedata::PointF{202, 101}, facedata::PointF{247.5f, 103.25f}};
    const facedata::Shape astronaut = facedata::transformShape(bank.meanShape, facedata::fitSimilarity(eyes, placed));
    out.push_back(filePhoto(facedata::Photo{sources.astronaut, {facedata::Face{facedata::boxFromShape(astronaut), astronaut}}, {}, {}, 1}));
    return out;
}

/* Made photos: number i of `count`, made by `make` when asked for. */
std::vector<SetPhoto> madePhotos(const facedata::FaceBank &bank, int count, const char *prefix,
                                 facedata::RgbImage (*make)(const facedata::FaceMaker &, int, std::vector<facedata::Face> *))
{
    auto maker = std::make_shared<facedata::FaceMaker>(&bank, 424242);
    std::vector<SetPhoto> out;
    for (int i = 0; i < count; ++i) {
        std::vector<facedata::Face> faces;
        make(*maker, i, &faces); /* the faces are known before the picture is needed */
        out.push_back(SetPhoto{QString("%1-%2").arg(prefix).arg(i, 4, 10, QChar('0')),
                               [maker, make, i] {
                                   std::vector<facedata::Face> unused;
                                   return qImageOf(make(*maker, i, &unused));
                               },
                               std::move(faces)});
    }
    return out;
}

/* One line for each matched face of the photo reported the other way round (reversedReport):
 * the photo, its copy, the face's box, roll, eyes and score. */
QString reversedLines(const QString &photo, PhotoCopy copy, const std::vector<facedata::Face> &annotated,
                      const std::vector<FoundFace> &detected)
{
    QString lines;
    const std::vector<int> match = matchFaces(annotated, detected);
    for (size_t i = 0; i < annotated.size(); ++i) {
        if (match[i] < 0 || !reversedReport(annotated[i], detected[size_t(match[i])]))
            continue;
        const FoundFace &d = detected[size_t(match[i])];
        QString eyes;
        for (const QPoint &eye : d.eyes)
            eyes += QString(" (%1, %2)").arg(eye.x()).arg(eye.y());
        lines += QString("reversed: %1, %2: box %3 %4 %5 %6, roll %7, eyes%8, score %9\n")
                     .arg(photo, photoCopyName(copy))
                     .arg(d.box[0]).arg(d.box[1]).arg(d.box[2]).arg(d.box[3])
                     .arg(d.roll)
                     .arg(eyes.isEmpty() ? QString(" none") : eyes)
                     .arg(d.score);
    }
    return lines;
}

/* One line for each face of the photo found on its upright copy and missed on `copy`: the photo,
 * the copy, the face's box there and the roll it was found at upright, and what the copy's
 * detections overlapping it (missing the match) read; then one for each false detection. */
QString missedLines(const QString &photo, PhotoCopy copy, const std::vector<facedata::Face> &annotated,
                    const std::vector<FoundFace> &detected, const std::vector<int> &uprightMatch,
                    const std::vector<FoundFace> &upright)
{
    QString lines;
    const std::vector<int> match = matchFaces(annotated, detected);
    for (size_t i = 0; i < annotated.size(); ++i) {
        if (uprightMatch[i] < 0 || match[i] >= 0)
            continue;
        const facedata::Face &face = annotated[i];
        QString near;
        for (const FoundFace &d : detected) {
            const bool overlapping = d.box[0] < face.box.x + face.box.width && face.box.x < d.box[0] + d.box[2] &&
                                     d.box[1] < face.box.y + face.box.height && face.box.y < d.box[1] + d.box[3];
            if (overlapping)
                near += QString(" (box %1 %2 %3 %4, roll %5, score %6)")
                            .arg(d.box[0]).arg(d.box[1]).arg(d.box[2]).arg(d.box[3]).arg(d.roll).arg(d.score);
        }
        lines += QString("missed: %1, %2: box %3 %4 %5 %6, upright roll %7 score %8; overlapping:%9\n")
                     .arg(photo, photoCopyName(copy))
                     .arg(int(face.box.x)).arg(int(face.box.y)).arg(int(face.box.width)).arg(int(face.box.height))
                     .arg(upright[size_t(uprightMatch[i])].roll)
                     .arg(upright[size_t(uprightMatch[i])].score)
                     .arg(near.isEmpty() ? QString(" none") : near);
    }
    std::vector<bool> matched(detected.size(), false);
    for (int m : match)
        if (m >= 0)
            matched[size_t(m)] = true;
    for (size_t j = 0; j < detected.size(); ++j)
        if (!matched[j]) {
            const FoundFace &d = detected[j];
            lines += QString("false: %1, %2: box %3 %4 %5 %6, roll %7, score %8\n")
                         .arg(photo, photoCopyName(copy))
                         .arg(d.box[0]).arg(d.box[1]).arg(d.box[2]).arg(d.box[3]).arg(d.roll).arg(d.score);
        }
    return lines;
}

/* What measureSet lists beside the figures, photo by photo. */
struct SetListings {
    bool reversed = false; /* each face reported the other way round (reversedLines) */
    bool missed = false;   /* each face found upright and missed on another copy, and each false
                            * face there (missedLines) */
};

/* The figures of every photo of a set and every copy, the photos spread over threads that each
 * have an engine of their own; answers false with a message when a photo cannot be read. The
 * listings asked for are printed in the photos' order. */
bool measureSet(const PhotoSet &set, int threads, const SetListings &listings, ReportFigures figures[kPhotoCopyCount],
                QString *error)
{
    std::atomic<int> tooSmall{0};
    std::vector<ReportFigures> each(set.photos.size() * kPhotoCopyCount);
    std::vector<QString> errors(set.photos.size()), reversed(set.photos.size());
    std::atomic<size_t> next{0};
    auto work = [&] {
        BeautyEngine *engine = nullptr;
        if (engineCreate(&engine) != 0)
            return;
        for (size_t i; (i = next++) < set.photos.size();) {
            const SetPhoto &photo = set.photos[i];
            const QImage picture = photo.picture();
            if (picture.isNull()) {
                errors[i] = "cannot read " + photo.name;
                continue;
            }
            if (uint32_t(std::min(picture.width(), picture.height())) < kMinimumImageSide) {
                ++tooSmall; /* the engine does not search it */
                continue;
            }
            std::vector<FoundFace> upright;
            std::vector<int> uprightMatch;
            for (int c = 0; c < kPhotoCopyCount; ++c) {
                const PhotoCopy copy = PhotoCopy(c);
                const QImage copied = photoCopy(picture, copy);
                const ImageResult r = detectImage(engine, copied, true, photo.name);
                if (!r.error.isEmpty()) {
                    errors[i] = r.error;
                    break;
                }
                const double copyScale = std::min(1.0, 320.0 / std::max(copied.width(), copied.height()));
                const std::vector<facedata::Face> inCopy = facesInCopy(photo.faces, picture.size(), copy);
                addPhotoFigures(inCopy, r.faces, copyScale, 30, 0.08, &each[i * kPhotoCopyCount + size_t(c)]);
                if (listings.reversed)
                    reversed[i] += reversedLines(photo.name, copy, inCopy, r.faces);
                if (copy == PhotoCopy::Upright) {
                    upright = r.faces;
                    uprightMatch = matchFaces(inCopy, r.faces);
                } else if (listings.missed) {
                    reversed[i] += missedLines(photo.name, copy, inCopy, r.faces, uprightMatch, upright);
                }
            }
        }
        engineDestroy(engine);
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < std::max(1, threads); ++t)
        pool.emplace_back(work);
    for (auto &t : pool)
        t.join();
    for (size_t i = 0; i < set.photos.size(); ++i) {
        if (!errors[i].isEmpty()) {
            *error = errors[i];
            return false;
        }
        for (int c = 0; c < kPhotoCopyCount; ++c)
            figures[c] += each[i * kPhotoCopyCount + size_t(c)];
        std::printf("%s", qPrintable(reversed[i]));
    }
    if (tooSmall > 0)
        std::printf("(%s: %d pictures with a side under the engine's %u pixels left out)\n", qPrintable(set.name),
                    tooSmall.load(), kMinimumImageSide);
    return true;
}

void printRanking(const char *what, const ReportFigures &figures)
{
    const ScoreRanking r = rankScores(figures.trueScores, figures.falseScores);
    std::printf("  %s: %zu true faces, %zu false; false faces above the lowest true face %d; ROC area %.3f\n", what,
                figures.trueScores.size(), figures.falseScores.size(), r.falseAboveLowestTrue, r.rocArea);
}

/* The found faces of each width band (widthBand) of their number, as "<18 px 3/9, 18-24 px ...". */
QString bandsOf(const ReportFigures &f)
{
    QString line;
    for (int band = 0; band < kWidthBandCount; ++band) {
        const QString name = band == 0                      ? QString("<%1").arg(kWidthBandFrom[0])
                             : band == kWidthBandCount - 1 ? QString(">=%1").arg(kWidthBandFrom[band - 1])
                                                            : QString("%1-%2").arg(kWidthBandFrom[band - 1]).arg(kWidthBandFrom[band]);
        line += QString("%1%2 px %3/%4").arg(band == 0 ? "" : ", ", name).arg(f.bandFound[band]).arg(f.bandFaces[band]);
    }
    return line;
}

void printBands(const char *what, const ReportFigures &figures)
{
    std::printf("  found by width, %s: %s\n", what, qPrintable(bandsOf(figures)));
}

void printRow(const char *set, PhotoCopy copy, const ReportFigures &f, const ReportFigures &upright)
{
    const QString ofUpright = copy == PhotoCopy::Upright || upright.allFound == 0
                                  ? QString()
                                  : QString::asprintf("%.1f %%", 100.0 * f.allFound / upright.allFound);
    auto mean = [](const EyeFigures &e) {
        return e.measured ? QString::asprintf("%.4f", e.errorSum / e.measured) : QString("-");
    };
    std::printf("%-12s %-11s %6d %6d %6d %11s %6d %8d %9d %8s %8s %6d\n", set, photoCopyName(copy), f.photos,
                f.allFaces, f.allFound, qPrintable(ofUpright), f.falseDetections, f.falseOnFaces, f.reversed,
                qPrintable(mean(f.detectorEyes)), qPrintable(mean(f.fittedEyes)), f.fittedEyes.measured);
}

/* The eye errors' parts along the eye line and square to it, and the offset below it. */
void printEyeParts(const char *what, const ReportFigures &figures)
{
    auto parts = [](const EyeFigures &e) {
        return e.measured ? QString::asprintf("along %.4f, across %.4f, towards the second eye %+.4f, below %+.4f",
                                              e.alongSum / e.measured, e.acrossSum / e.measured, e.rightSum / e.measured,
                                              e.belowSum / e.measured)
                          : QString("-");
    };
    std::printf("  eye error parts, %s: detector %s; fitted %s\n", what, qPrintable(parts(figures.detectorEyes)),
                qPrintable(parts(figures.fittedEyes)));
}

/* The splits and sets of annotated photos, and the photos of one of them. */
const QStringList kAnnotatedSplits = {"testing", "training", "eye-placed", "validation"};

const std::vector<facedata::Photo> &photosOf(const facedata::FaceSources &sources, const QString &name)
{
    return name == "testing"      ? sources.testing
           : name == "eye-placed" ? sources.eyePlaced
           : name == "validation" ? sources.validation
                                  : sources.training;
}

int reportSets(const facedata::FaceSources &sources, const QStringList &names, int count, int threads,
               const SetListings &listings)
{
    facedata::FaceBank bank;
    std::string error;
    const bool needBank = std::any_of(names.begin(), names.end(), [](const QString &name) {
        return name == "portraits" || name.startsWith("made-");
    });
    if (needBank && !facedata::loadFaceBank(sources, &bank, &error)) {
        std::fprintf(stderr, "facereport: %s\n", error.c_str());
        return 1;
    }
    std::vector<PhotoSet> sets;
    for (const QString &name : names) {
        PhotoSet set{name, {}};
        if (kAnnotatedSplits.contains(name))
            for (const facedata::Photo &p : photosOf(sources, name))
                set.photos.push_back(filePhoto(p));
        else if (name == "negatives")
            for (const std::vector<std::string> *list : {&sources.negatives, &sources.animals})
                for (const std::string &path : *list)
                    set.photos.push_back(SetPhoto{QFileInfo(QString::fromStdString(path)).fileName(),
                                                  [path, onGrey = list == &sources.animals] { return negativePicture(path, onGrey); },
                                                  {}});
        else if (name == "portraits")
            set.photos = portraits(sources, bank);
        else if (name == "made-faces")
            set.photos = madePhotos(bank, count, "face", makeUprightFace);
        else if (name == "made-crops")
            set.photos = madePhotos(bank, count, "crop", makeCloseCrop);
        else if (name == "made-groups")
            set.photos = madePhotos(bank, count, "group", makeGroup);
        else if (name == "made-spectacles")
            set.photos = madePhotos(bank, count, "spectacles", makeFaceBehindSpectacles);
        else if (name == "made-sunglasses")
            set.photos = madePhotos(bank, count, "sunglasses", makeFaceBehindSunglasses);
        else if (name == "made-shut")
            set.photos = madePhotos(bank, count, "shut", makeFaceWithShutEyes);
        else
            set.photos = madePhotos(bank, count, "scene", makeScene);
        sets.push_back(std::move(set));
    }
    std::printf("%-12s %-11s %6s %6s %6s %11s %6s %8s %9s %8s %8s %6s\n", "set", "copy", "photos", "faces", "found",
                "of upright", "false", "on faces", "reversed", "eyes", "fitted", "fits");
    ReportFigures apart[kPhotoCopyCount]; /* every set but the test split and the validation set */
    int apartSets = 0;
    for (const PhotoSet &set : sets) {
        ReportFigures figures[kPhotoCopyCount];
        QString why;
        if (!measureSet(set, threads, listings, figures, &why)) {
            std::fprintf(stderr, "facereport: %s\n", qPrintable(why));
            return 1;
        }
        ReportFigures all;
        const bool keptApart = set.name == "testing" || set.name == "validation";
        apartSets += keptApart ? 0 : 1;
        for (int c = 0; c < kPhotoCopyCount; ++c) {
            const ReportFigures &f = figures[c];
            printRow(c == 0 ? qPrintable(set.name) : "", PhotoCopy(c), f, figures[0]);
            all += f;
            if (!keptApart)
                apart[c] += f;
        }
        printRanking("score ranking, upright", figures[0]);
        printRanking("score ranking, every copy", all);
        printBands("upright", figures[0]);
        printBands("every copy", all);
        printEyeParts("upright", figures[0]);
    }
    if (sets.size() > 1 && apartSets > 0) {
        std::printf("\nevery set but the test split and the validation set:\n");
        ReportFigures all;
        for (int c = 0; c < kPhotoCopyCount; ++c) {
            const ReportFigures &f = apart[c];
            printRow("", PhotoCopy(c), f, apart[0]);
            all += f;
        }
        printRanking("score ranking, upright", apart[0]);
        printRanking("score ranking, every copy", all);
    }
    return 0;
}

int usage()
{
    std::fprintf(stderr, "usage: facereport [--data DIR] [--split testing|training|eye-placed|validation|made] [--count N] [--min-width PIXELS] "
                         "[--draw DIR]\n"
                         "                  [--copy upright|mirrored|\"turned 90\"|\"turned 180\"|\"turned 270\"|shrunk|brightened]\n"
                         "       facereport --sets [testing,training,eye-placed,validation,negatives,portraits,made-faces,made-crops,made-scenes,made-groups,made-spectacles,made-sunglasses,made-shut] [--data DIR] "
                         "[--count N] [--threads N] [--list-reversed] [--list-missed]\n");
    return 2;
}

/* ---- one split ---- */

/* What the command line asks for. */
struct ReportOptions {
    QString data;                        /* folder of the face sources */
    QString split = "testing";           /* the split reported on, or "made" */
    QString drawDir;                     /* where the drawings go; empty: none drawn */
    QStringList sets;                    /* --sets: the sets to report on instead of a split */
    double minimumWidth = 30;            /* recall counts faces at least this wide, pixels */
    int count = 200;                     /* made photos per made split or set */
    int threads = 4;                     /* threads measuring the sets */
    SetListings listings;                /* --list-reversed, --list-missed: what the sets list face by face */
    PhotoCopy copy = PhotoCopy::Upright; /* the copy of each photo the split is detected on */
};

/* Reads the arguments into the options; false for one it does not take (usage follows). */
bool readArguments(const QStringList &args, ReportOptions *options)
{
    const QStringList allSets = {"testing", "training", "eye-placed", "validation", "negatives", "portraits", "made-faces", "made-crops",
                                "made-scenes", "made-groups", "made-spectacles", "made-sunglasses", "made-shut"};
    for (int i = 0; i < args.size(); ++i) {
        const bool more = i + 1 < args.size();
        if (args[i] == "--data" && more)
            options->data = args[++i];
        else if (args[i] == "--split" && more && (kAnnotatedSplits.contains(args[i + 1]) || args[i + 1] == "made"))
            options->split = args[++i];
        else if (args[i] == "--copy" && more) {
            const QString name = args[++i];
            int c = 0;
            while (c < kPhotoCopyCount && name != photoCopyName(PhotoCopy(c)))
                ++c;
            if (c == kPhotoCopyCount)
                return false;
            options->copy = PhotoCopy(c);
        } else if (args[i] == "--sets") {
            options->sets = more && !args[i + 1].startsWith("--") ? args[++i].split(',') : allSets;
            for (const QString &name : options->sets)
                if (!allSets.contains(name))
                    return false;
        } else if (args[i] == "--count" && more)
            options->count = std::max(1, args[++i].toInt());
        else if (args[i] == "--threads" && more)
            options->threads = std::max(1, args[++i].toInt());
        else if (args[i] == "--list-reversed")
            options->listings.reversed = true;
        else if (args[i] == "--list-missed")
            options->listings.missed = true;
        else if (args[i] == "--min-width" && more)
            options->minimumWidth = args[++i].toDouble();
        else if (args[i] == "--draw" && more)
            options->drawDir = args[++i];
        else
            return false;
    }
    return true;
}

/* A photo's eyes count as placed well when they lie within this share of the inter-ocular
 * distance of the annotated ones. */
constexpr double kEyeBound = 0.08;

/* The figures of a split's photos, one line each, with the detection time of them all. */
struct SplitFigures {
    ReportFigures figures;
    double ms = 0; /* detection time of every photo, milliseconds */
};

/* Detects the faces on the options' copy of every photo, prints each photo's line and draws
 * it when asked. Answers 0, or 1 when the engine cannot be made or a photo cannot be read. */
int measureSplit(const std::vector<facedata::Photo> &photos, const ReportOptions &options, SplitFigures *split)
{
    BeautyEngine *engine = nullptr;
    if (engineCreate(&engine) != 0) {
        std::fprintf(stderr, "facereport: cannot create the engine\n");
        return 1;
    }
    for (const facedata::Photo &photo : photos) {
        const SetPhoto read = filePhoto(photo);
        const QImage original = read.picture(), picture = photoCopy(original, options.copy);
        const ImageResult r = original.isNull() ? ImageResult{QString::fromStdString(photo.path), {}, 0, "cannot read " + read.name}
                                                : detectImage(engine, picture, true, read.name);
        if (!r.error.isEmpty()) {
            std::fprintf(stderr, "facereport: %s\n", qPrintable(r.error));
            engineDestroy(engine);
            return 1;
        }
        const double copyScale = std::min(1.0, 320.0 / std::max(picture.width(), picture.height()));
        ReportFigures one;
        addPhotoFigures(facesInCopy(photo.faces, original.size(), options.copy), r.faces, copyScale, options.minimumWidth,
                        kEyeBound, &one);
        std::printf("%-22s faces %2d found %2d  false %d  %6.1f ms\n", qPrintable(read.name),
                    one.allFaces, one.allFound, one.falseDetections, r.ms);
        split->figures += one;
        split->ms += r.ms;
        if (!options.drawDir.isEmpty())
            drawFaces(picture, r.faces).save(QDir(options.drawDir).filePath(QFileInfo(read.name).completeBaseName() + ".png"));
    }
    engineDestroy(engine);
    return 0;
}

/* The split's recall, false detections, eye errors, score ranking and time. */
void printSplitFigures(const ReportOptions &options, const SplitFigures &split)
{
    const ReportFigures &figures = split.figures;
    auto share = [](int a, int b) { return b ? 100.0 * a / b : 0.0; };
    std::printf("\n%s split, %s: %d photos at the engine's 320-pixel copy\n", qPrintable(options.split),
                photoCopyName(options.copy), figures.photos);
    std::printf("recall, faces at least %.0f px wide: %d of %d (%.1f %%)\n", options.minimumWidth, figures.found,
                figures.faces, share(figures.found, figures.faces));
    std::printf("recall, every face: %d of %d (%.1f %%)\n", figures.allFound, figures.allFaces,
                share(figures.allFound, figures.allFaces));
    std::printf("recall by width: %s\n", qPrintable(bandsOf(figures)));
    std::printf("false detections per photo: %.2f (%d)\n", figures.photos ? double(figures.falseDetections) / figures.photos : 0.0,
                figures.falseDetections);
    std::printf("faces reported the other way round: %d\n", figures.reversed);
    auto printEyes = [&](const char *what, const EyeFigures &eyes) {
        std::printf("%s: %d faces with both eyes, mean error %.3f of the inter-ocular distance, %d within %.0f %% (%.1f %%)\n",
                    what, eyes.measured, eyes.measured ? eyes.errorSum / eyes.measured : 0.0, eyes.within, kEyeBound * 100,
                    share(eyes.within, eyes.measured));
    };
    printEyes("eye centres", figures.detectorEyes);
    printEyes("fitted eye centres", figures.fittedEyes);
    printRanking("score ranking", figures);
    std::printf("detection time: %.1f ms per photo\n", figures.photos ? split.ms / figures.photos : 0.0);
}

/* The report on one split: its photos, or the made scenes (in a temporary folder while they
 * are read). */
int reportSplit(const facedata::FaceSources &sources, const ReportOptions &options)
{
    if (!options.drawDir.isEmpty())
        QDir().mkpath(options.drawDir);
    std::vector<facedata::Photo> made;
    QTemporaryDir folder;
    if (options.split == "made") {
        facedata::FaceBank bank;
        std::string error;
        if (!folder.isValid() || !facedata::loadFaceBank(sources, &bank, &error) ||
            !makeScenes(bank, options.count, folder.path(), &made, &error)) {
            std::fprintf(stderr, "facereport: %s\n", error.empty() ? "cannot make a temporary folder" : error.c_str());
            return 1;
        }
    }
    SplitFigures split;
    const int measured = measureSplit(options.split == "made" ? made : photosOf(sources, options.split), options, &split);
    if (measured != 0)
        return measured;
    printSplitFigures(options, split);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ReportOptions options;
    options.data = QString::fromStdString(facedata::defaultDataRoot());
    if (!readArguments(app.arguments().mid(1), &options))
        return usage();
    facedata::FaceSources sources;
    std::string error;
    if (!facedata::loadFaceSources(options.data.toStdString(), &sources, &error)) {
        std::fprintf(stderr, "facereport: %s\n", error.c_str());
        return 1;
    }
    if (!options.sets.isEmpty())
        return reportSets(sources, options.sets, options.count, options.threads, options.listings);
    return reportSplit(sources, options);
}
