// The shape record store.
#include "facesdk/engine/shape_record.h"

#include <initializer_list>

// Frees each present curve array through the allocator but leaves the record's pointers set, so a
// record still refers to its freed curves afterwards.
void freeShapeCurves(EngineAllocator *allocator, FaceShapeRecord *records, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        FaceShapeRecord &record = records[i];
        for (int32_t *curve : {record.lowerCurveDark, record.lowerCurveUpper, record.lowerCurveLower})
            if (curve)
                allocatorFree(allocator, curve);
    }
}

void freeShapeRecords(EngineAllocator *allocator, FaceShapeRecord *records, uint32_t count)
{
    if (!records)
        return;
    // The curves go first because they are reached through the records that the next line frees.
    freeShapeCurves(allocator, records, count);
    allocatorFree(allocator, records);
}
