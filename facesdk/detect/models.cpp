/*
 * The cascade model set: shapes, validation and the tables by view, roll, base and variant.
 *
 * Divisions: shapes and validation; the set; vote tables laid out for the cache; the default set.
 */
#include "facesdk/detect/models.h"

#include "facesdk/detect/window.h"

#include <cstring>
#include <vector>

/* ---- shapes and validation ---- */

DetectorModelShape detectorModelShape(DetectorModelId id)
{
    switch (id) {
    case kModelFaceVerify: return {20, 40};
    case kModelEye:
    case kModelEyeVerify: return {10, 30};
    default: return {100, 60};
    }
}

bool detectorModelValid(DetectorModelId id, const DetectorModelData &data)
{
    const DetectorModelShape shape = detectorModelShape(id);
    if (data.rectangleCount != shape.rectangles || data.blockCount != shape.blocks || !data.rectangles ||
        !data.blocks || data.scale == 0)
        return false;
    for (uint32_t i = 0; i < data.rectangleCount; ++i)
        if (data.rectangles[i].kind < 9 || data.rectangles[i].kind > 13 || !data.rectangles[i].votes)
            return false;
    for (uint32_t i = 0; i < data.blockCount; ++i)
        if (data.blocks[i].kind > 8 || !data.blocks[i].votes)
            return false;
    return true;
}

/* ---- the set ---- */

CascadeSet buildCascadeSet(CascadeTableStorage *storage, const DetectorModelData *const data[kModelCount])
{
    *storage = CascadeTableStorage();
    for (int id = 0; id < kModelCount; ++id) {
        const DetectorModelData &model = *data[id];
        if (!detectorModelValid(DetectorModelId(id), model))
            continue;
        storage->groups[id][0] = CascadeGroup{model.rectangles, model.rectangleCount, sizeof(RectFeatureRecord)};
        storage->groups[id][1] = CascadeGroup{model.blocks, model.blockCount, sizeof(BlockFeatureRecord)};
        storage->models[id] =
            CascadeModel{storage->groups[id], 2, model.offset, model.scale, model.rectangleCount + model.blockCount};
        storage->present[id] = &storage->models[id];
    }
    const CascadeModel *const *present = storage->present;
    for (int32_t roll : kSupportedRolls) {
        const int index = angleIndex(roll) * 4;
        const bool axis = axisRoll(roll);
        const bool diagonal = roll == 45 || roll == 135 || roll == -135 || roll == -45;
        const int family = axis ? kModelFrontalUpright0 : diagonal ? kModelFrontalDiagonal0 : kModelFrontalThirty0;
        for (int variant = 0; variant < 2; ++variant) {
            storage->tables[kViewFrontal][index + variant] = present[kModelFrontalSmall0 + variant];
            storage->tables[kViewFrontal][index + 2 + variant] = present[family + variant];
            if (!axis)
                continue;
            /* one model serves both signs of a view: the feature tables mirror it */
            storage->tables[kViewHalfPositive][index + 2 + variant] = present[kModelHalfProfile0 + variant];
            storage->tables[kViewHalfNegative][index + 2 + variant] = present[kModelHalfProfile0 + variant];
            storage->tables[kViewProfilePositive][index + 2 + variant] = present[kModelProfile0 + variant];
            storage->tables[kViewProfileNegative][index + 2 + variant] = present[kModelProfile0 + variant];
        }
    }
    CascadeSet cascades;
    for (int view = 0; view < kViewCount; ++view)
        cascades.tables[view] = storage->tables[view];
    cascades.verify = present[kModelFaceVerify];
    cascades.eye = present[kModelEye];
    cascades.eyeVerify = present[kModelEyeVerify];
    cascades.glasses[0] = cascades.glasses[1] = nullptr;
    return cascades;
}

void addGlassesCascades(CascadeTableStorage *storage, const DetectorModelData *const data[2], CascadeSet *set)
{
    for (int variant = 0; variant < 2; ++variant) {
        const DetectorModelData &model = *data[variant];
        set->glasses[variant] = nullptr;
        if (!detectorModelValid(DetectorModelId(kModelFrontalUpright0 + variant), model))
            continue;
        CascadeGroup *groups = storage->glassesGroups[variant];
        groups[0] = CascadeGroup{model.rectangles, model.rectangleCount, sizeof(RectFeatureRecord)};
        groups[1] = CascadeGroup{model.blocks, model.blockCount, sizeof(BlockFeatureRecord)};
        storage->glassesModels[variant] =
            CascadeModel{groups, 2, model.offset, model.scale, model.rectangleCount + model.blockCount};
        set->glasses[variant] = &storage->glassesModels[variant];
    }
}

/* ---- vote tables laid out for the cache ----
 * A rectangle record's 64 votes are looked up by bucket, and nearly every window's bucket lies in
 * the middle half of them (buckets 16..47 took nine lookups in ten on the benchmark photograph),
 * around bucket 32. The trained tables start every record's votes on a 64-byte line, so that
 * middle straddles two lines and a record costs the cache both. The detector reads copies of the
 * models whose vote tables start half a line in: the middle half of each rectangle record's votes
 * lies in one line. Packed one after another, a record's middle line would be every second line,
 * so the middles of a model's records would share half of the cache's sets (the line's address
 * 4 KB around) and push each other out; each rectangle record's copy takes three lines instead,
 * so that the middles of 64 records in a row fall in 64 different sets. The copies hold the same
 * values, so every answer stays the same. */

namespace {

constexpr uintptr_t kCacheLine = 64;
constexpr uintptr_t kVotesLineOffset = kCacheLine / 2; /* bytes into a line each copy's votes start */
constexpr uint32_t kRectangleVotes = 64, kBlockVotes = 256;
constexpr uint32_t kRectangleVotesStride = 3 * kCacheLine / sizeof(int16_t); /* votes from one copy to the next */

/* A trained model whose records and votes are copies: the records' vote pointers lead into
 * `votes`, its first vote kVotesLineOffset bytes into a cache line. */
struct RelocatedModel {
    std::vector<RectFeatureRecord> rectangles;
    std::vector<BlockFeatureRecord> blocks;
    std::vector<int16_t> votes; /* with room to move the first vote into place */
    DetectorModelData data;
};

/* The first vote of a copy in `votes`, which holds `needed` votes and a line's worth more. */
int16_t *votesHalfALineIn(std::vector<int16_t> &votes, size_t needed)
{
    votes.assign(needed + kCacheLine / sizeof(int16_t), 0);
    const uintptr_t at = reinterpret_cast<uintptr_t>(votes.data());
    const uintptr_t shift = (kVotesLineOffset - at % kCacheLine + kCacheLine) % kCacheLine;
    return votes.data() + shift / sizeof(int16_t);
}

/* Copies a valid model's records and votes into m, in the records' order. */
void relocate(const DetectorModelData &trained, RelocatedModel &m)
{
    m.rectangles.assign(trained.rectangles, trained.rectangles + trained.rectangleCount);
    m.blocks.assign(trained.blocks, trained.blocks + trained.blockCount);
    int16_t *next = votesHalfALineIn(m.votes, size_t(trained.rectangleCount) * kRectangleVotesStride +
                                                   size_t(trained.blockCount) * kBlockVotes);
    for (RectFeatureRecord &r : m.rectangles) {
        r.votes = static_cast<const int16_t *>(std::memcpy(next, r.votes, kRectangleVotes * sizeof(int16_t)));
        next += kRectangleVotesStride;
    }
    for (BlockFeatureRecord &b : m.blocks) {
        b.votes = static_cast<const int16_t *>(std::memcpy(next, b.votes, kBlockVotes * sizeof(int16_t)));
        next += kBlockVotes;
    }
    m.data = trained;
    m.data.rectangles = m.rectangles.data();
    m.data.blocks = m.blocks.data();
}

} // namespace

/* ---- the default set ---- */

CascadeSet defaultCascadeSet()
{
    static CascadeTableStorage storage;
    /* a static, not a heap block kept for good: the library may be a module loaded and unloaded
     * again, and unloading it must give the copies back */
    static RelocatedModel relocated[kModelCount], glasses[2];
    static const CascadeSet set = [] {
        const DetectorModelData *data[kModelCount];
        for (int id = 0; id < kModelCount; ++id) {
            const DetectorModelData &trained = detectorModelData(DetectorModelId(id));
            data[id] = &trained;
            if (!detectorModelValid(DetectorModelId(id), trained))
                continue; /* left out of the tables as it is */
            relocate(trained, relocated[id]);
            data[id] = &relocated[id].data;
        }
        CascadeSet built = buildCascadeSet(&storage, data);
        const DetectorModelData *glassesData[2];
        for (int variant = 0; variant < 2; ++variant) {
            const DetectorModelData &trained = glassesModelData(variant);
            glassesData[variant] = &trained;
            if (!detectorModelValid(DetectorModelId(kModelFrontalUpright0 + variant), trained))
                continue;
            relocate(trained, glasses[variant]);
            glassesData[variant] = &glasses[variant].data;
        }
        addGlassesCascades(&storage, glassesData, &built);
        return built;
    }();
    return set;
}
