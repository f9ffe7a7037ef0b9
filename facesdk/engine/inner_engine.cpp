// The inner engine: its table, creation and release, the parameter check and the face value.
#include "facesdk/engine/inner_engine.h"

#include <cstring>

#include "facesdk/base/result_codes.h"
#include "facesdk/engine/skin_model.h"
#include "facesdk/workers/row_bands.h"

namespace {

// The entries follow the InnerEngineOps slots in order, 0 to 8, and the tenth is the null end
// marker.
const InnerEngineOps kInnerEngineOps = {
    innerFreeFaceData, innerRun,           innerFitFaces,      innerSetParams,   innerFaceValue,
    innerAnalyzeFaces, innerFaceOperation, innerFaceMeasure,   innerPresetFilter, nullptr,
};

}  // namespace

int innerEngineCreate(EngineAllocator *allocator, const BeautyParams *block,
                      const FeatureStageTable *stages, InnerEngine **out)
{
    if (!out)
        return kResultBadArgument;
    *out = nullptr;
    if (!block || !stages)
        return kResultBadArgument;
    // A null allocator means the default one is used and marked as owned, so innerFreeFaceData
    // releases it after freeing the object.
    const bool ownsAllocator = allocator == nullptr;
    if (ownsAllocator)
        allocator = defaultAllocator();
    auto *inner = static_cast<InnerEngine *>(allocatorAlloc(allocator, sizeof(InnerEngine)));
    if (!inner)
        return kResultNoMemory;
    // Zeroing leaves the run data, the shape store, the blob records and operationsUsed empty
    // before anything reads them.
    std::memset(inner, 0, sizeof *inner);
    inner->ownsAllocator = ownsAllocator ? 1 : 0;
    // The block is checked before the worker pool is started; a refused block frees the object and
    // passes on the check's answer.
    const int result = innerSetParams(inner, block);
    if (result != kResultOk) {
        allocatorFree(allocator, inner);
        return result;
    }
    // Only running out of memory fails creation; any other answer keeps the engine, which then
    // works on the calling thread.
    const int pooled = bandWorkersCreate(allocator, &inner->workers);
    if (pooled == kResultNoMemory) {
        allocatorFree(allocator, inner);
        return kResultNoMemory;
    }
    inner->skinChromaRadius = kInitialChromaRadius;
    inner->ops = &kInnerEngineOps;
    inner->allocator = allocator;
    inner->stages = stages;
    *out = inner;
    return kResultOk;
}

void innerFreeFaceData(InnerEngine *inner)
{
    if (!inner)
        return;
    // The allocator and its ownership are read first because the object's own memory is freed at
    // the end, before the allocator is released.
    EngineAllocator *allocator = inner->allocator;
    const bool ownsAllocator = inner->ownsAllocator != 0;
    releaseRunData(inner);
    releaseEngineBlobRecords(inner);
    bandWorkersRelease(inner->workers);
    inner->workers = nullptr;
    freeShapeRecords(allocator, inner->shapeRecords, inner->shapeRecordCount);
    inner->shapeRecords = nullptr;
    inner->shapeRecordCount = 0;
    allocatorFree(allocator, inner);
    if (ownsAllocator)
        allocatorRelease(allocator);
}

int innerSetParams(InnerEngine *inner, const BeautyParams *block)
{
    if (!inner || !block)
        return kResultBadArgument;
    inner->operationsUsed |= kInnerUsedSetParams;
    return storeParams(&inner->settings, block);
}

int innerFaceValue(InnerEngine *inner, int32_t faceId, uint32_t *value)
{
    // The value is zeroed first, so even the null-engine failure leaves 0 in it.
    if (!value)
        return kResultBadArgument;
    *value = 0;
    if (!inner)
        return kResultBadArgument;
    inner->operationsUsed |= kInnerUsedFaceValue;
    // Without a shape store, the stored settings' mask is written out, but the answer is still -4.
    if (!inner->shapeRecords) {
        *value = inner->settings.mask;
        return kResultBadArgument;
    }
    // The first record with a matching id wins, so a later duplicate is never reached.
    for (uint32_t i = 0; i < inner->shapeRecordCount; ++i) {
        if (inner->shapeRecords[i].faceId == faceId) {
            *value = inner->shapeRecords[i].preparedMask;
            return kResultOk;
        }
    }
    return kResultBadArgument;
}
