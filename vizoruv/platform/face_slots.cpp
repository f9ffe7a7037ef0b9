// The face-list slots of the platform (10 to 14, 33) and the face-mesh list.
//
// The edits stop the workers instead of taking the instance or session lock; the session operations
// of the face glue take the session lock where they need it.
#include "vizoruv/platform/face_slots.h"

#include <new>

#include "vizoruv/platform/engine_session.h"
#include "vizoruv/platform/face_glue.h"
#include "vizoruv/platform/vxl_platform_win.h"

namespace {

int slotAnswer(bool ok) {
    return ok ? kVxlOk : kVxlFailed;
}

}  // namespace

// ---- FaceMeshList ----

void FaceMeshList::set(int count, const float* records) {
    // Clearing and shrinking first means a failed copy leaves an empty list with count 0 rather
    // than the old records.
    records_.clear();
    records_.shrink_to_fit();
    count_ = 0;
    if (count <= 0 || !records)
        return;
    try {
        // Copies count whole records, so the caller's array must hold count *
        // kFaceMeshRecordFloats floats; count 3 reads three records.
        records_.assign(records, records + size_t(count) * kFaceMeshRecordFloats);
    } catch (const std::bad_alloc&) {
        // count_ stays 0 here, so record() answers null for every index.
        return;
    }
    count_ = count;
}

const float* FaceMeshList::record(int index) const {
    // Record i starts i * kFaceMeshRecordFloats floats in; any index outside 0 to count_ - 1 gives
    // null.
    return index >= 0 && index < count_ ? records_.data() + size_t(index) * kFaceMeshRecordFloats : nullptr;
}

// ---- Slots ----

int VXLPlatformWin::GetFaces(VXL_FACE** faces, int* count) {
    // Waiting for the analysis worker first means the faces are read only after any analysis in
    // progress has finished.
    workers_[kAnalysisWorker]->wait();
    EngineSession* session = session_.get();
    if (!faces || !count || !session || !session->face.engine)
        return kVxlFailed;
    return slotAnswer(getSessionFaces(session, faces, count));
}

int VXLPlatformWin::GetFaceLandmarks(const EngineFaceRecord** records, int* count) {
    workers_[kAnalysisWorker]->wait();
    EngineSession* session = session_.get();
    if (!records || !count || !session)
        return kVxlFailed;
    *records = session->engineFaces.empty() ? nullptr : session->engineFaces.data();
    *count = int(session->engineFaces.size());
    return kVxlOk;
}

int VXLPlatformWin::editFaces(const std::function<bool(EngineSession*, const ImageView&)>& edit) {
    stopWorkers();
    EngineSession* session = session_.get();
    ImageView image{};
    // The image is fetched only after the workers have stopped, so the edit and the refit see the
    // same pixels.
    if (!session || GetImage(&image, true, true) != kVxlOk)
        return kVxlFailed;
    if (!edit(session, image))
        return kVxlFailed;
    return slotAnswer(refitFaces(session, true, image, image.hostOrder != 0));
}

int VXLPlatformWin::SetFace(const VXL_FACE* face) {
    if (!face)
        return kVxlFailed;
    // The face pointer is captured, not the face; editFaces runs the edit before returning, so the
    // pointer is still the caller's.
    return editFaces([face](EngineSession* session, const ImageView&) {
        replaceFace(session, *face);
        return true;
    });
}

int VXLPlatformWin::SetFaces(const VXL_FACE* faces, int count) {
    return editFaces([faces, count](EngineSession* session, const ImageView&) {
        appendFaces(session, faces, count);
        return true;
    });
}

int VXLPlatformWin::ResetFaces() {
    return editFaces([](EngineSession* session, const ImageView& image) {
        // && stops early: faces are detected again only when the engine was renewed.
        return renewFaceEngine(session) && redetectFaces(session, image, image.hostOrder != 0);
    });
}

void VXLPlatformWin::SetFaceMesh(int faceCount, const float* landmarks) {
    // Unlike the other edits, this one neither stops nor waits for the workers.
    faceMesh_.set(faceCount, landmarks);
}
