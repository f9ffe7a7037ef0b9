// EngineSession and the image analysis. Divisions: session lifecycle and accessors; fingerprint;
// the analysis; the detector model.
#include "vizoruv/platform/engine_session.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "sys/threads/threads.h"
#include "vizoruv/adjust/engine_params.h"
#include "vizoruv/platform/correction_report.h"
#include "vizoruv/platform/face_glue.h"
#include "vizoruv/platform/red_eye.h"
#include "vizoruv/platform/vxl_detector.h"
#include "vizoruv/platform/vxl_platform_win.h"

namespace {

// Pictures narrower or lower than this many pixels are not analysed at all: analyseImage answers
// kAnalysisFailed before touching the session.
constexpr int kMinAnalysedSide = 32;
// Compared with an integer quotient of the sides, so 840 x 40 gives 21 and counts as extreme,
// while 820 x 40 gives 20 and does not.
constexpr int kExtremeRatio = 20;
constexpr uint32_t kCalcBaseMask = 0x1081;
// Both face scores must be strictly above this to set their flags, so a score of exactly 50 leaves
// the flag off.
constexpr int kScoreThreshold = 50;

// Order in which detector words are handed to the colour model.
constexpr int kDetectorWordOrder[kDetectorTableAWords] = {
    43, 17, 39, 12, 27, 41, 31, 52, 38, 44, 34, 25, 16, 3,  23, 28, 53, 14, 42, 6,  5,  50, 51, 1,  32, 7,  22,
    46, 26, 13, 19, 45, 33, 10, 47, 37, 35, 24, 0,  20, 29, 8,  4,  21, 15, 9,  48, 49, 36, 2,  40, 18, 30, 11};

// Output word k takes input word kDetectorWordOrder[k]; the record is copied first so that every
// read sees the detector's order, not words already moved in place.
void reorderDetectorRecord(int32_t* record) {
    int32_t input[kDetectorTableAWords];
    std::memcpy(input, record, sizeof input);
    for (int k = 0; k < kDetectorTableAWords; ++k)
        record[k] = input[kDetectorWordOrder[k]];
}

// Runs the red-eye library twice on the preview into two lists: list 0 with the target size set to
// the full picture, list 1 with the preview's own size. Only the second call's RE_OK sets
// redEyeFound.
void detectRedEyes(EngineSession* session, const ImageView& full, const ImageView& preview, bool bgrOrder) {
    const RedEyeEntryPoints& redEye = session->platform->libraries().redEye();
    if (!redEye.ReDetectAutoEx)
        return;
    reListInit(&session->redEyeLists[0]);
    reListInit(&session->redEyeLists[1]);
    // Marks the lists as initialised here, so the destructor empties them only after a detection
    // has filled them.
    session->redEyeListsReady = true;
    ReImage fullImage = redEyeImageRecord(full, bgrOrder);
    ReImage previewImage = redEyeImageRecord(preview, bgrOrder);
    // The preview may be the full-size picture itself: its pixels are put in order once.
    const RedEyeChannelOrder fullOrder(full, bgrOrder);
    const RedEyeChannelOrder previewOrder(preview, bgrOrder && preview.data[0] != full.data[0]);
    const ReRequest request{sizeof(ReRequest), 0, &fullImage};
    previewImage.targetWidth = full.width;
    previewImage.targetHeight = full.height;
    redEye.ReDetectAutoEx(&previewImage, &request, nullptr, nullptr, nullptr, RE_DETECT_ALL,
                          &session->redEyeLists[0]);
    previewImage.targetWidth = preview.width;
    previewImage.targetHeight = preview.height;
    if (redEye.ReDetectAutoEx(&previewImage, &request, nullptr, nullptr, nullptr, RE_DETECT_ALL,
                              &session->redEyeLists[1]) == RE_OK)
        session->redEyeFound = true;
}

// Copies each face area the profile reports, scaling every coordinate from the analysed width to
// the full width through 64 bits: a coordinate of 100 found on a 400-wide analysis becomes 400 on
// a 1600-wide picture.
void collectEngineFaces(EngineSession* session, int fullWidth) {
    const EngineEntryPoints& engine = session->platform->engine();
    if (!engine.VXL_FAEFaceCount || !engine.VXL_EnumFAEFaceRect)
        return;
    const int count = engine.VXL_FAEFaceCount(session->profile);
    const VxlFaceRect* record = nullptr;
    for (int i = 0; i < count; ++i) {
        // Each call takes the previous record and hands back the next; a null answer ends the walk
        // early even when the count promised more.
        record = engine.VXL_EnumFAEFaceRect(session->profile, record);
        if (!record)
            break;
        EngineFaceRecord face{};
        for (int k = 0; k < 12; ++k)
            face.rects[k] = record->analysedWidth > 0
                                ? int32_t(int64_t(record->rects[k]) * fullWidth / record->analysedWidth)
                                : record->rects[k];
        face.firstScoreHigh = record->score1 > kScoreThreshold;
        face.secondScoreHigh = record->score2 > kScoreThreshold;
        session->engineFaces.push_back(face);
    }
}

// Asks for the descriptors in two calls: the first, with no buffer, only reports the count and the
// scalar fields. The floats are fetched only when that count is exactly kDescriptorCount.
void readEngineDescriptors(EngineSession* session) {
    const EngineEntryPoints& engine = session->platform->engine();
    if (!engine.VXL_GetCartoonDetectionDescriptors)
        return;
    int32_t count = 0;
    engine.VXL_GetCartoonDetectionDescriptors(session->profile, nullptr, &count, &session->descriptorA,
                                              &session->descriptorB, &session->descriptorInt,
                                              &session->descriptorFlag);
    if (count != kDescriptorCount)
        return;
    session->descriptors.assign(kDescriptorCount, 0.0f);
    engine.VXL_GetCartoonDetectionDescriptors(session->profile, session->descriptors.data(), &count,
                                              &session->descriptorA, &session->descriptorB,
                                              &session->descriptorInt, &session->descriptorFlag);
}

// Runs VXL_Calc and reads what it found. Answers kAnalysisOk to go on, else the analysis's answer.
int runEngineAnalysis(EngineSession* session, const ImageView& full, bool extreme, const AnalysisRequest& request) {
    VXLPlatformWin* platform = session->platform;
    const EngineEntryPoints& engine = platform->engine();
    if (!engine.VXL_Calc)
        return kAnalysisOk;  // a missing entry point is skipped, like every other
    // The noise and extreme bits are added to the fixed base mask only when asked for or when the
    // picture's sides are far apart.
    uint32_t mask = kCalcBaseMask;
    if (request.noiseDetection)
        mask |= VXL_CALC_NOISE;
    if (extreme)
        mask |= VXL_CALC_EXTREME;
    const VxlEngineImage image = analysisEngineImage(full, request.bgrOrder);
    session->profile = engine.VXL_Calc(&image, nullptr, platform->engineHandle(), mask, session->iso,
                                       session->camera.c_str(), nullptr, nullptr, request.extra,
                                       platform->engineHandle());
    // A profile that comes back but is flagged as failed stays in the session; it is released by
    // the next analysis or by the destructor.
    if (!session->profile)
        return kAnalysisFailed;
    const int32_t flags = vxlProfileWord(session->profile, VXL_PROFILE_FLAGS_OFFSET);
    if (flags & VXL_PROFILE_FAILED) {
        // Only two statuses get their own answers; any other failure still reads the noise flags
        // below before answering kAnalysisFailed.
        const int32_t status = vxlProfileWord(session->profile, VXL_PROFILE_STATUS_OFFSET);
        if (status == VXL_STATUS_BAD_FORMAT)
            return kAnalysisBadFormat;
        if (status == VXL_STATUS_TOO_SMALL)
            return kAnalysisTooSmall;
    }
    // The noise flags are read before the failure check, so a failed profile can still report
    // noise.
    if (request.noiseDetection && !(flags & VXL_PROFILE_NO_NOISE) && engine.VXL_IsNoiseDetected) {
        session->noiseLevel0 = engine.VXL_IsNoiseDetected(session->profile, 0) != 0;
        session->noiseLevel4 = engine.VXL_IsNoiseDetected(session->profile, 4) != 0;
    }
    if (flags & VXL_PROFILE_FAILED)
        return kAnalysisFailed;
    collectEngineFaces(session, full.width);
    readEngineDescriptors(session);
    return kAnalysisOk;
}

}  // namespace

// ---- Session ----

EngineSession::EngineSession(VXLPlatformWin* owner) : platform(owner) {
    reListInit(&redEyeLists[0]);
    reListInit(&redEyeLists[1]);
}

// Releases the profile, then the red-eye lists only if a detection initialised them and the
// library can empty them, then the face state through the face glue, leaving an empty face record.
EngineSession::~EngineSession() {
    const EngineEntryPoints& engine = platform->engine();
    if (profile && engine.VXL_ReleaseProfile)
        engine.VXL_ReleaseProfile(profile);
    profile = nullptr;
    const RedEyeEntryPoints& redEye = platform->libraries().redEye();
    if (redEyeListsReady && redEye.ReListEmpty) {
        redEye.ReListEmpty(&redEyeLists[0]);
        redEye.ReListEmpty(&redEyeLists[1]);
    }
    releaseFaceState(this);
    face = SessionFaceState();
}

// Without a profile or the entry point the answer is false, and the engine is never called.
bool EngineSession::tintDetected(int method) const {
    const PFN_VXL_AbnormalTintDetected tint = platform->engine().VXL_AbnormalTintDetected;
    return profile && tint && tint(profile, method) != 0;
}

// Hands the host record to the engine only when the engine has a filter-record entry point and the
// platform allows the hand-over; otherwise the engine sees null.
HostFilterRecord* EngineSession::hostRecordForEngine() const {
    return platform->engine()._SetFilterRecord && platform->hostRecordHandOver() ? hostRecord : nullptr;
}

void EngineSession::readDescriptors(CorrectionReport* report) const {
    // Any descriptor count other than 90, including an empty vector, reports zeros with both flags
    // set to 1.
    if (descriptors.size() != size_t(kDescriptorCount)) {
        report->descriptorA = report->descriptorB = 0;
        report->descriptorInt = 0;
        report->bGreaterThanA = 1;
        report->descriptorFlagIsOne = 1;
        std::memset(report->descriptors, 0, sizeof report->descriptors);
        return;
    }
    report->descriptorA = descriptorA;
    report->descriptorB = descriptorB;
    report->descriptorInt = descriptorInt;
    report->bGreaterThanA = descriptorB > descriptorA;
    report->descriptorFlagIsOne = descriptorFlag == 1;
    std::memcpy(report->descriptors, descriptors.data(), sizeof report->descriptors);
}

// A 16-bit view is always passed red first; only 8-bit views keep the blue-first order.
VxlEngineImage analysisEngineImage(const ImageView& view, bool bgrOrder) {
    return engineImageRecord(view, bgrOrder && !isSixteenBit(view));
}

// ---- Fingerprint ----

std::string computeFingerprint(const ImageView& view) {
    // Samples an 8 x 8 grid at steps of a ninth of each side: a 200 x 150 picture gives steps of
    // 22 and 16, so columns 0 to 154 and rows 0 to 112.
    const int columnStep = view.width / 9;
    const int rowStep = view.height / 9;
    const bool sixteen = view.format == kImageFormat16;
    // When the view does not give its pixel size, it is taken as 6 bytes for 16-bit pictures and 3
    // otherwise.
    const int bytesPerPixel = view.bytesPerPixel > 0 ? view.bytesPerPixel : (sixteen ? 6 : 3);
    uint64_t hash = 0;
    int32_t previous = 0;
    for (int r = 0; r < 8; ++r) {
        // Without pixels every sample reads as 0, so the hash holds only zero bits and just the
        // size tells such pictures apart.
        const uint8_t* row = view.data[0] ? view.data[0] + size_t(r) * rowStep * view.rowBytes : nullptr;
        for (int c = 0; c < 8; ++c) {
            uint32_t value = 0;
            if (row) {
                const uint8_t* p = row + size_t(c) * columnStep * bytesPerPixel;
                if (sixteen) {
                    uint16_t s[3];
                    std::memcpy(s, p, sizeof s);
                    // Each channel keeps its high byte's weight before averaging: three channels
                    // of 65535 sum to 196605, shifting by 8 gives 767, and dividing by 3 gives
                    // 255, the same range as 8-bit pictures.
                    value = ((uint32_t(s[0]) + s[1] + s[2]) >> 8) / 3;
                } else {
                    value = (uint32_t(p[0]) + p[1] + p[2]) / 3;
                }
            }
            // Each of the 64 samples adds one bit: 1 when it is brighter than the sample before
            // it. The first sample is compared with 0.
            hash = (hash << 1) | (int32_t(value) > previous ? 1u : 0u);
            previous = int32_t(value);
        }
    }
    char text[64];
    // Two 8-digit hex sizes and a 16-wide hash field make exactly 32 characters; 200 x 150 starts
    // "000000c8" "00000096". The hash field is padded with spaces, not zeros.
    std::snprintf(text, sizeof text, "%08x%08x%16" PRIx64, unsigned(view.width), unsigned(view.height), hash);
    return std::string(text).substr(0, kFingerprintLength);
}

namespace {

// Parses the three fields back; strtoull skips the spaces that pad a short hash. Any field that is
// not wholly hex fails the parse.
bool parseFingerprint(const std::string& text, unsigned* width, unsigned* height, uint64_t* hash) {
    // Fixed-width fields, read back the way they were written.
    if (text.size() != size_t(kFingerprintLength))
        return false;
    char* end = nullptr;
    const std::string w = text.substr(0, 8), h = text.substr(8, 8), bits = text.substr(16);
    *width = unsigned(std::strtoul(w.c_str(), &end, 16));
    if (*end)
        return false;
    *height = unsigned(std::strtoul(h.c_str(), &end, 16));
    if (*end)
        return false;
    *hash = std::strtoull(bits.c_str(), &end, 16);
    // The hash must hold at least one digit and nothing after it.
    return end != bits.c_str() && !*end;
}

}  // namespace

bool fingerprintMatches(const std::string& ours, const std::string& text) {
    unsigned w1, h1, w2, h2;
    uint64_t a, b;
    if (!parseFingerprint(ours, &w1, &h1, &a) || !parseFingerprint(text, &w2, &h2, &b))
        return false;
    // Sizes must be equal and the hashes may differ in at most 2 bits: hashes 0b1011 and 0b1000
    // differ in 2 bits and match, while a third differing bit would reject.
    return w1 == w2 && h1 == h2 && __builtin_popcountll(a ^ b) < 3;
}

// ---- Analysis ----

namespace {

// Red-eye detection on a thread of its own, beside the engine's analysis and the face detection:
// it reads the preview and writes only the session's red-eye lists. It runs on the calling thread
// instead when it would put the full picture's channels in another order for its call (a
// blue-first 16-bit picture, which the others read meanwhile), when the process has one processor,
// or when no thread starts. wait() (or the destructor) waits for it.
class RedEyeDetection {
public:
    RedEyeDetection(EngineSession* session, const ImageView& full, const ImageView& preview, bool bgrOrder)
        : session_(session), full_(full), preview_(preview), bgrOrder_(bgrOrder) {
        // A blue-first, four-channel 16-bit picture would have its channels reordered while other
        // threads read it, so such a detection runs on the calling thread.
        const bool reorders = isSixteenBit(full) && isFourChannel(full) && bgrOrder;
        if (reorders || sys::processorsAvailable() < 2 ||
            sys::threadMethods()->start(&RedEyeDetection::run, this, &thread_, nullptr) != sys::kThreadOk ||
            !thread_) {
            // thread_ is cleared before the inline run, so wait() and the destructor do nothing
            // for a detection that has already finished.
            thread_ = nullptr;
            run(this);
        }
    }
    ~RedEyeDetection() { wait(); }
    RedEyeDetection(const RedEyeDetection&) = delete;
    RedEyeDetection& operator=(const RedEyeDetection&) = delete;

    // Joins and releases the thread once; later calls return at once because thread_ is null.
    void wait() {
        if (!thread_)
            return;
        sys::threadMethods()->join(thread_);
        sys::threadMethods()->release(thread_);
        thread_ = nullptr;
    }

private:
    static void run(void* self) {
        RedEyeDetection* detection = static_cast<RedEyeDetection*>(self);
        detectRedEyes(detection->session_, detection->full_, detection->preview_, detection->bgrOrder_);
    }

    EngineSession* session_;
    ImageView full_, preview_;
    bool bgrOrder_;
    sys::SysThread* thread_ = nullptr;
};

}  // namespace

// Sets the sticky flags and inputs, takes the fingerprint, then clears the profile, noise, red-eye
// and face results that this request will recompute. Red-eye detection starts in the background
// while the engine analysis, face detection and detector model run on this thread, and it is
// joined before any answer.
int analyseImage(EngineSession* session, const ImageView& full, const ImageView& preview, const ImageView& faceView,
                 int iso, const std::string& camera, bool flashNotFired, HostFilterRecord* hostRecord,
                 const AnalysisRequest& request) {
    if (full.width < kMinAnalysedSide || full.height < kMinAnalysedSide)
        return kAnalysisFailed;
    // An extreme side ratio turns off red-eye and face detection and the face library, and adds
    // the extreme bit to the engine mask.
    const bool extreme = full.width / full.height > kExtremeRatio || full.height / full.width > kExtremeRatio;
    const bool redEye = request.redEyeDetection && !extreme;
    const bool faces = request.faceDetection && !extreme;
    // These flags are OR-ed in, so an analysis that does not ask for a feature keeps an earlier
    // request for it.
    session->redEyeAsked |= redEye;
    session->noiseAsked |= request.noiseDetection;
    session->facesWanted |= faces;
    session->faceLibraryAsked |= request.faceLibrary && !extreme;
    session->iso = iso;
    session->camera = camera;
    session->flashNotFired = flashNotFired;
    session->hostRecord = hostRecord;

    session->fingerprint = computeFingerprint(full);
    // The fingerprint check applies only with a host record; without one, the caller's faces are
    // always accepted.
    const bool fingerprintMatched =
        !hostRecord || fingerprintMatches(session->fingerprint, request.expectedFingerprint);

    const EngineEntryPoints& engine = session->platform->engine();
    if (session->profile && engine.VXL_ReleaseProfile)
        engine.VXL_ReleaseProfile(session->profile);
    session->profile = nullptr;
    if (request.noiseDetection)
        session->noiseLevel0 = session->noiseLevel4 = false;
    if (redEye)
        session->redEyeFound = false;
    if (faces) {
        releaseFaceState(session);
        session->face = SessionFaceState();
        session->engineFaces.clear();
    }

    std::unique_ptr<RedEyeDetection> redEyeDetection;
    // Red-eye detection is skipped when the flash did not fire, even if it was asked for.
    if (redEye && !flashNotFired)
        redEyeDetection.reset(new RedEyeDetection(session, full, preview, request.bgrOrder));
    // A positive extra value runs the engine analysis even when engineAnalysis is off.
    if (request.engineAnalysis || request.extra > 0) {
        const int answer = runEngineAnalysis(session, full, extreme, request);
        if (answer != kAnalysisOk) {
            // Resetting the pointer waits for the red-eye thread, so clearing redEyeFound
            // afterwards cannot be overwritten by a detection still running.
            redEyeDetection.reset();
            session->redEyeFound = false;  // a failed analysis finds nothing
            return answer;
        }
    }
    if (faces) {
        // Faces the caller supplied are passed on only when the fingerprints matched; otherwise
        // detection gets no faces and a count of 0.
        detectFacesForAnalysis(session, full, faceView, request.bgrOrder, session->faceLibraryAsked,
                               fingerprintMatched ? request.callerFaces : nullptr,
                               fingerprintMatched ? request.callerFaceCount : 0);
    }
    if (request.detector) {
        session->detector = request.detector;
        runDetectorModel(session, full, request.bgrOrder);
    }
    if (redEyeDetection)
        redEyeDetection->wait();
    return kAnalysisOk;
}

// ---- Detector model ----

void runDetectorModel(EngineSession* session, const ImageView& full, bool bgrOrder) {
    // Also reached from analyseImage only with a detector, but callers may pass a session without
    // one.
    VXLDetector* detector = session->detector;
    if (!detector)
        return;
    VxlDetectorRequest request{};
    detector->request(&request);
    // Only a request status of 1 goes on; any other leaves the tables as they were.
    if (request.status != 1)
        return;
    // The tables are sized before the run because the detector writes straight into them; on any
    // failure below they are cleared, so an empty tableA means no successful run.
    session->tableA.resize(kDetectorTableAWords);
    session->tableB.resize(size_t(kDetectorTableAWords) * kDetectorTableBRecords);
    session->tableC.resize(kDetectorTableCBytes);

    const bool sixteen = isSixteenBit(full);
    const bool hasAlpha = isFourChannel(full);
    const uint8_t* pixels = full.data[0];
    int width = full.width, height = full.height, rowBytes = full.rowBytes;
    std::vector<uint8_t> resized;
    const PFN_VXL_Resize resize = session->platform->engine().VXL_Resize;
    bool ran = false;
    VxlDetectorResult result{};
    const VxlDetectorResult* answer = nullptr;
    if (request.resize) {
        int targetWidth = request.side, targetHeight = request.side;
        // Unless the request is square, the shorter side becomes the requested side and the other
        // keeps the ratio: 400 x 300 with side 224 gives 298 x 224.
        if (!request.square) {
            if (width < height)
                targetHeight = int(int64_t(height) * request.side / width);
            else
                targetWidth = int(int64_t(width) * request.side / height);
        }
        if (resize && targetWidth > 0 && targetHeight > 0 && width > 0) {
            // Keeps the source's bytes per pixel with no row padding: a 3-byte, 400-wide picture
            // at width 298 gives 894 bytes per row.
            const int targetRowBytes = (rowBytes / width) * targetWidth;
            resized.assign(size_t(targetRowBytes) * targetHeight, 0);
            const VxlEngineImage source = analysisEngineImage(full, bgrOrder);
            VxlEngineImage target = source;
            target.width = targetWidth;
            target.height = targetHeight;
            target.rowBytes = targetRowBytes;
            target.pixels = resized.data();
            if (resize(&source, &target) == VXL_OK) {
                answer = detector->run(&result, resized.data(), targetWidth, targetHeight, targetRowBytes, sixteen,
                                       bgrOrder, hasAlpha, session->tableA.data(), session->tableB.data(),
                                       session->tableC.data());
                ran = true;
            }
        }
    } else {
        answer = detector->run(&result, pixels, width, height, rowBytes, sixteen, bgrOrder, hasAlpha,
                               session->tableA.data(), session->tableB.data(), session->tableC.data());
        ran = true;
    }
    // A missing resize entry point, a failed resize, a null answer or a result that is not ok all
    // count as failure.
    if (!ran || !answer || !answer->ok) {
        session->tableA.clear();
        session->tableB.clear();
        session->tableC.clear();
        return;
    }
    // Table A and each of the kDetectorTableBRecords records of table B are put in the colour
    // model's word order.
    reorderDetectorRecord(session->tableA.data());
    for (int i = 0; i < kDetectorTableBRecords; ++i)
        reorderDetectorRecord(session->tableB.data() + size_t(i) * kDetectorTableAWords);
}
