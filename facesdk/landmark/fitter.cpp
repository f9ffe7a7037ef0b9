/*
 * The landmark library's interface: descriptor, fitter creation and destruction, the face
 * lists with their tracking history, processing and the result getters.
 *
 * Divisions: descriptor; tracks and lists; create and destroy; faces; process; results.
 */
#include "facesdk/landmark/fitter.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "facesdk/base/fixed_scale.h"
#include "facesdk/base/result_codes.h"
#include "facesdk/landmark/fit.h"

/* ---- descriptor ---- */

namespace {

// Table of accepted pixel format codes, ended by 0. `formatSupported` scans it up to that 0, and
// the descriptor hands the same array out, so an entry placed after the 0 is neither accepted nor
// reported.
constexpr uint32_t kSupportedFormats[] = {kFormatGrey8,         kFormatYuv420Planar,
                                          kFormatYuv422Planar,  kFormatYuv420SemiPlanar,
                                          kFormatYuv420SemiPlanarCrFirst, kFormatYuv444Planar, 0};
const LandmarkDescriptor kDescriptor = {64,
                                        {2, 1, 16, 1, 0},
                                        0x1000b,
                                        0,
                                        "Apr 27 2024 10:44:32",
                                        "Solvane facial landmark fitter 1.0.11",
                                        nullptr,
                                        kSupportedFormats};
const LandmarkInterface kInterface = {landmarkInfo, landmarkCreate};
// Entries are positional and must follow the field order of `LandmarkFitterOps`, since callers
// reach each operation through the fitter's `ops` pointer.
const LandmarkFitterOps kFitterOps = {landmarkDestroy,  landmarkAddFace,  landmarkFaceCount,
                                      landmarkGetFace,  landmarkFindFace, landmarkProcess,
                                      landmarkGetPoints, landmarkGetAngles, landmarkFlush,
                                      landmarkClear};

constexpr int32_t kBoxToEyeRatio = 220;   /* box width per eye distance, hundredths */
// A track goes once its age reaches this value. Age is set to 0 on each add and raised once per
// flush that moves faces into history, so an entry not added again is freed on the 30th such
// flush.
constexpr uint32_t kHistoryAge = 30;      /* flushes after which an unused entry goes */

}  // namespace

const LandmarkInterface *landmarkInterface()
{
    return &kInterface;
}

const LandmarkDescriptor *landmarkInfo()
{
    return &kDescriptor;
}

/* ---- tracks and lists ---- */

namespace {

// The work record and the track come from the allocator stored in the track itself, so this needs
// no fitter.
void freeTrack(LandmarkTrack *track)
{
    EngineAllocator *allocator = track->allocator;
    allocatorFree(allocator, track->work);
    allocatorFree(allocator, track);
}

void freeList(LandmarkFaceList &list)
{
    for (LandmarkTrack *track = list.first; track;) {
        LandmarkTrack *next = track->next;
        freeTrack(track);
        track = next;
    }
    // Resets count and both ends, so the list is empty rather than left pointing at freed tracks.
    list = {};
}

void appendTrack(LandmarkFaceList &list, LandmarkTrack *track)
{
    track->next = nullptr;
    if (list.last)
        list.last->next = track;
    else
        list.first = track;
    list.last = track;
    ++list.count;
}

/* Unlinks and answers the first entry that `matches`, or null. */
template <typename Match>
LandmarkTrack *takeTrack(LandmarkFaceList &list, Match matches)
{
    LandmarkTrack *previous = nullptr;
    for (LandmarkTrack *track = list.first; track; previous = track, track = track->next) {
        if (!matches(*track))
            continue;
        (previous ? previous->next : list.first) = track->next;
        if (list.last == track)
            list.last = previous;
        --list.count;
        track->next = nullptr;
        return track;
    }
    return nullptr;
}

// Walks from the head of the current list and gives null once `index` passes the end. Callers
// reject negative indexes before calling.
LandmarkTrack *trackAt(LandmarkFitter *fitter, int index)
{
    LandmarkTrack *track = fitter->current.first;
    for (int i = 0; track && i < index; ++i)
        track = track->next;
    return track;
}

int stateAnswer(const LandmarkTrack &track)
{
    if (track.state == kFitRejected)
        return kResultFitRejected;
    if (track.state == kFitUnused)
        return kResultFitUnused;
    return kResultOk;
}

}  // namespace

/* ---- create and destroy ---- */

int landmarkCreate(EngineAllocator *allocator, const LandmarkOptions *options,
                   LandmarkFitter **place)
{
    // Check order matters: a bad size returns before `*place` is written, while a null allocator
    // returns after it has been nulled.
    if (!place || !options)
        return kResultBadArgument;
    if (options->size != sizeof(LandmarkOptions))
        return kResultBadRecordSize;
    *place = nullptr;
    if (!allocator)
        return kResultFailed;
    auto *fitter = static_cast<LandmarkFitter *>(allocatorAlloc(allocator, sizeof(LandmarkFitter)));
    if (!fitter)
        return kResultNoMemory;
    std::memset(fitter, 0, sizeof *fitter);
    fitter->ops = &kFitterOps;
    fitter->allocator = allocator;
    fitter->ratio = kBoxToEyeRatio;
    fitter->eyeAnchoring = (options->flags & kLandmarkEyeAnchoring) ? 1 : 0;
    fitter->tracking = (options->flags & kLandmarkTracking) ? 1 : 0;
    const uint32_t level = options->detailLevel;
    // Out-of-range levels fall back to the full model, for example 0 → 4 and 9 → 4, while 3 stays
    // 3.
    fitter->detailLevel = level == 0 || level > 4 ? 4 : int32_t(level);

    // Parts load in order and only up to the level, so level 2 loads parts 1 and 2. The memset
    // above leaves every unloaded part null for `landmarkDestroy`, which also handles a failure
    // partway through.
    bool ok = (fitter->part1 = loadModelPart1(allocator)) != nullptr;
    if (ok && fitter->detailLevel >= 2)
        ok = (fitter->part2 = loadModelPart2(allocator)) != nullptr;
    if (ok && fitter->detailLevel >= 3)
        ok = (fitter->part3 = loadModelPart3(allocator)) != nullptr;
    if (ok && fitter->detailLevel >= 4)
        ok = (fitter->part4 = loadModelPart4(allocator)) != nullptr;
    if (!ok) {
        landmarkDestroy(fitter);
        return kResultNoMemory;
    }
    *place = fitter;
    return kResultOk;
}

void landmarkDestroy(LandmarkFitter *fitter)
{
    if (!fitter)
        return;
    EngineAllocator *allocator = fitter->allocator;
    releaseCropSource(&fitter->keptSource);
    freeList(fitter->current);
    freeList(fitter->history);
    allocatorFree(allocator, fitter->part4);
    allocatorFree(allocator, fitter->part3);
    allocatorFree(allocator, fitter->part2);
    allocatorFree(allocator, fitter->part1);
    allocatorFree(allocator, fitter);
}

/* ---- faces ---- */

int landmarkAddFace(LandmarkFitter *fitter, const LandmarkFace *face)
{
    if (!fitter || !face)
        return kResultBadArgument;
    // A fresh add after a process starts a new frame: the faces of the processed frame move to
    // history before this face is checked.
    if (fitter->processed)
        landmarkFlush(fitter);
    if (face->size != sizeof(LandmarkFace))
        return kResultBadRecordSize;
    const bool eyes = eyesGiven(*face);
    if (eyes) {
        // The differences are taken in 64 bits so extreme coordinates cannot overflow. Example:
        // eyes at x 100 and 2149 differ by 2049, which is more than 2048, so the face is refused.
        // The box limits apply only when the eyes are not all given.
        if (std::abs(int64_t(face->eye1X) - face->eye2X) > 2048 ||
            std::abs(int64_t(face->eye1Y) - face->eye2Y) > 2048)
            return kResultBadGeometry;
    } else if (face->width > 4096 || face->height > 4096) {
        return kResultBadGeometry;
    }
    // With tracking, only an entry of the same id is taken back, together with its work record and
    // hints. Without tracking, the first history entry is reused whatever its id.
    LandmarkTrack *track = fitter->tracking
                               ? takeTrack(fitter->history, [&](const LandmarkTrack &t) { return t.face.id == face->id; })
                               : takeTrack(fitter->history, [](const LandmarkTrack &) { return true; });
    if (!track) {
        track = static_cast<LandmarkTrack *>(allocatorAlloc(fitter->allocator, sizeof(LandmarkTrack)));
        if (!track)
            return kResultNoMemory;
        // Zeroing a new track leaves `work` null, so the first fit creates it. It also sets the
        // stored hints to 0.
        std::memset(track, 0, sizeof *track);
        track->allocator = fitter->allocator;
    }
    // The track joins the current list before its copy is filled, and `age` 0 keeps it out of the
    // next flush's removal.
    appendTrack(fitter->current, track);
    track->age = 0;
    LandmarkFace &copy = track->face;
    copy = *face;
    copy.size = sizeof(LandmarkFace);
    if (copy.roll < -179 || copy.roll > 180)
        copy.roll = 0;
    // Without given eyes, the copy takes the hints the entry kept from an earlier add, or 0 for a
    // new entry. With eyes, hint A is clamped first and then stored: 35 → 20, and -50 → -20.
    copy.hintA = track->hintA;
    copy.hintB = track->hintB;
    if (eyes) {
        track->hintA = face->hintA < -20 ? -20 : face->hintA > 20 ? 20 : face->hintA;
        track->hintB = face->hintB;
        copy.hintA = track->hintA;
        copy.hintB = track->hintB;
    }
    return kResultOk;
}

int landmarkFaceCount(LandmarkFitter *fitter)
{
    return fitter ? fitter->current.count : 0;
}

const LandmarkFace *landmarkGetFace(LandmarkFitter *fitter, int index)
{
    if (!fitter || index < 0)
        return nullptr;
    LandmarkTrack *track = trackAt(fitter, index);
    return track ? &track->face : nullptr;
}

int landmarkFindFace(LandmarkFitter *fitter, int32_t id)
{
    if (!fitter)
        return kResultBadArgument;
    int index = 0;
    for (LandmarkTrack *track = fitter->current.first; track; track = track->next, ++index)
        if (track->face.id == id)
            return index;
    return -1;
}

void landmarkFlush(LandmarkFitter *fitter)
{
    if (!fitter)
        return;
    fitter->processed = 0;
    LandmarkFaceList &current = fitter->current;
    LandmarkFaceList &history = fitter->history;
    // With no current faces the flush returns here, so history entries do not age.
    if (current.count == 0)
        return;
    // Splices the whole current list in front of history in constant time. `history.last` is set
    // only when history was empty.
    current.last->next = history.first;
    if (!history.last)
        history.last = current.last;
    history.first = current.first;
    history.count += current.count;
    current = {};
    // Every history entry ages, the faces just moved included, which leave with age 1.
    for (LandmarkTrack *track = history.first; track; track = track->next)
        ++track->age;
    // Each pass rescans from the head and unlinks one expired entry, until none is left.
    while (LandmarkTrack *old = takeTrack(history, [](const LandmarkTrack &t) { return t.age >= kHistoryAge; }))
        freeTrack(old);
}

void landmarkClear(LandmarkFitter *fitter)
{
    // Only in tracking mode. It zeroes the work records of both lists but keeps the tracks and
    // their ids.
    if (!fitter || !fitter->tracking)
        return;
    for (LandmarkFaceList *list : {&fitter->current, &fitter->history})
        for (LandmarkTrack *track = list->first; track; track = track->next)
            if (track->work)
                std::memset(track->work, 0, sizeof *track->work);
}

/* ---- process ---- */

namespace {

bool formatSupported(PixelFormat format)
{
    for (const uint32_t *code = kSupportedFormats; *code; ++code)
        if (*code == format)
            return true;
    return false;
}

/* 1/1024 pixel to whole pixels, halves away from zero. */
int32_t wholePixels(int32_t v)
{
    return roundQ10(v);
}

}  // namespace

int landmarkProcess(LandmarkFitter *fitter, const EngineImage *image)
{
    if (!fitter || !image || !firstPlaneUsable(*image))
        return kResultBadArgument;
    if (!formatSupported(image->format))
        return kResultBadPixelFormat;
    // With no faces nothing is fitted and `processed` stays 0, so the next add does not flush.
    if (fitter->current.count == 0)
        return kResultOk;
    /* Only the first 8-bit plane is read: hand the fit a grey view of it. */
    EngineImage grey{};
    grey.format = kFormatGrey8;
    grey.width = image->width;
    grey.height = image->height;
    grey.planes[0] = image->planes[0];
    const LandmarkModels models{fitter->part1, fitter->part2, fitter->part3, fitter->part4};
    /* One source for all faces: the halved copies a crop makes serve every later crop, and
     * their memory the next process's. */
    CropSource source = cropSourceOf(&grey, fitter->allocator);
    // `reuseCropSource` runs before any fit so the fit can use the previous process's memory.
    // `keepCropSource` after the loop hands it back even when a fit failed.
    reuseCropSource(&source, &fitter->keptSource);
    int result = kResultOk;
    for (LandmarkTrack *track = fitter->current.first; track; track = track->next) {
        result = fitFaceLandmarks(track, &source, models, fitter->ratio, fitter->eyeAnchoring,
                                  fitter->tracking);
        // The first negative answer stops fitting. Later faces keep their previous state and work,
        // and that answer becomes the return value.
        if (result < 0)
            break;
    }
    keepCropSource(&source, &fitter->keptSource);
    // Results are copied for every track that has a work record, so a face skipped after a failure
    // reports the work of its last fit.
    for (LandmarkTrack *track = fitter->current.first; track; track = track->next) {
        const LandmarkWork *work = track->work;
        if (!work)
            continue;
        for (int i = 0; i < 2 * kLandmarkPoints; ++i)
            track->points[i] = wholePixels(work->image[i]);
        track->roll = rollOfAngle(work->pose.angle);
        track->poseAngle2 = work->poseAngle2;
        track->poseAngle3 = work->poseAngle3;
    }
    // Set even when a fit failed, so the next add still starts a new frame.
    fitter->processed = 1;
    return result;
}

/* ---- results ---- */

int landmarkGetPoints(LandmarkFitter *fitter, int index, const int32_t **points, int32_t *count)
{
    // Outputs are cleared first, so every failing call leaves a null pointer and a zero count.
    if (points)
        *points = nullptr;
    if (count)
        *count = 0;
    if (!fitter || index < 0 || !points)
        return kResultBadArgument;
    LandmarkTrack *track = trackAt(fitter, index);
    if (!track)
        return kResultBadIndex;
    *points = track->points;
    if (count)
        *count = fitter->tracking ? kTrackingPoints : kLandmarkPoints;
    return stateAnswer(*track);
}

int landmarkGetAngles(LandmarkFitter *fitter, int index, int32_t *roll, int32_t *angle2,
                      int32_t *angle3)
{
    // Unlike `landmarkGetPoints`, a failing call here leaves the outputs untouched. Any output
    // pointer may be null and is then skipped.
    if (!fitter || index < 0)
        return kResultBadArgument;
    LandmarkTrack *track = trackAt(fitter, index);
    if (!track)
        return kResultBadIndex;
    if (roll)
        *roll = track->roll;
    if (angle2)
        *angle2 = track->poseAngle2;
    if (angle3)
        *angle3 = track->poseAngle3;
    return stateAnswer(*track);
}
