/*
 * The weak-classifier features of the detector's cascades: seventeen kinds (nine 3 x 3 block
 * patterns, kinds 0..8, and eight rectangle features, kinds 9..16), each in the eight
 * orientations of the square window: 136 evaluators.
 *
 * The two record layouts are in model_records.h.
 *
 * Divisions: orientations; the evaluator tables; features placed for
 * one scale.
 *
 * An evaluator reads the window through its WindowContext: window pixel (X, Y) is summed by
 * the integral entries corner[Y * stride + X] (the window's sums start one pixel right of and
 * below the corner entry).
 */
#ifndef FACESDK_DETECT_FEATURES_H
#define FACESDK_DETECT_FEATURES_H

#include "facesdk/detect/detector_object.h"
#include "facesdk/detect/model_records.h"

#include <cstddef>
#include <cstdint>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

constexpr int kFeatureKinds = 17;
constexpr int kFirstRectangleKind = 9;

/* ---- orientations ----
 * Where model pixel (u, v) of a W x W model window lands in the window. */
enum FeatureOrientation : int {
    kOrientIdentity = 0,      /* (u, v) */
    kOrientAntiTranspose,     /* (W-1-v, W-1-u) */
    kOrientTranspose,         /* (v, u) */
    kOrientHalfTurn,          /* (W-1-u, W-1-v) */
    kOrientQuarterRight,      /* (W-1-v, u): top turned to the right */
    kOrientVerticalFlip,      /* (u, W-1-v) */
    kOrientHorizontalFlip,    /* (W-1-u, v) */
    kOrientQuarterLeft,       /* (v, W-1-u): top turned to the left */
    kOrientationCount
};

/* ---- the evaluator tables ---- */

/* The 17 evaluators of one orientation, entry k evaluating kind k. */
const FeatureEvaluator *featureTable(FeatureOrientation orientation);

/* ---- features placed for one scale ----
 * Where a record reads the integral depends only on the scale, model base, integral stride and
 * orientation, so a scan places each record once per scale: the integral offset of the figure's
 * first corner, a model unit before the record's anchor along the model's x and y, and the
 * offsets one model unit along each moves it (an orientation turns and mirrors these steps). A
 * window then reads the figure's corners whole units from there, each corner shared by several
 * rectangles only once. The offsets are in bytes, so that a corner's address is the window's
 * corner plus whole steps, with no scaling by the entry's size. An orientation that reverses exactly one axis turns every rectangle's
 * corner pattern over, which changes the sign of its sums; the op carries that. A placed step is
 * half a cache line, two to a line: the cascade loop reads the step of every record a window
 * reaches, and working out the corners from the steps costs it less than reading them did. The
 * step holds the address of its op's code in runPlacedSteps, so that the step before it jumps
 * there with one load; to make room, its votes are an offset from the votes of the cascade's
 * first record (every step of a cascade is placed with the same votes base). */
struct PlacedFeature {
    int32_t threshold;          /* the record's cumulative rejection threshold */
    int32_t origin;             /* bytes of integral from the window's corner to the figure's first
                                 * corner: model point (-1, -1) from the anchor */
    int32_t stepX;              /* bytes of integral one model unit along the model's x moves */
    int32_t stepY;              /* likewise along the model's y */
    const void *code;           /* runPlacedSteps' code of the op (placedStepCode) */
    int32_t votes;              /* the record's votes: entries from the votes base */
    uint8_t op;                 /* kind x 2, + 1 when the orientation mirrors the figure; block
                                 * kinds read in lines: placedfeatures::linesOp */
    uint8_t shift;              /* rectangle kinds: the record's shift */
};

/* The ops of block kinds whose corners lie in lines of four neighbouring integral entries
 * follow the 2 x kFeatureKinds ops of the kinds (placedfeatures::linesOp). */
constexpr int kFirstLinesOp = 2 * kFeatureKinds;

/* The op of the step that follows the last one placed: it votes 0, and its threshold, INT32_MAX,
 * is above every sum (at most 65536 votes of at most 32767 each), so that a cascade loop meets
 * the end of the steps at its rejection test instead of testing for it at every step. */
constexpr int kEndOfStepsOp = kFirstLinesOp + 8 * kFirstRectangleKind;

/* The orientation whose table this is, or -1. */
int featureTableOrientation(const FeatureEvaluator *table);
/* Places a record for the context's scale, base and stride in an orientation, its votes an offset
 * from `votes`; false for a kind out of range, an unknown orientation or votes no 32-bit offset
 * of whole entries reaches from there (placedVotesOffset). The offsets in bytes must fit 32 bits:
 * the caller checks the window's extent. */
bool placeFeature(const WindowContext *context, int orientation, const void *record, const int16_t *votes,
                  PlacedFeature *placed);

/* The votes of a record (either layout), or null for a kind out of range. */
const int16_t *recordVotes(const void *record);

/* Whether `votes` lie a whole number of entries from `base` that fits 32 bits, and that number. */
inline bool placedVotesOffset(const int16_t *base, const int16_t *votes, int32_t *offset)
{
    const uintptr_t bytes = reinterpret_cast<uintptr_t>(votes) - reinterpret_cast<uintptr_t>(base);
    const int64_t entries = int64_t(bytes) >> 1; /* arithmetic: the bytes are a signed distance */
    *offset = int32_t(entries);
    return (bytes & 1) == 0 && *offset == entries;
}

/* The vote of a rectangle feature whose weighted sum is v: f = ((v x normalisation) >> shift)
 * x inverse squared scale, every product in 32 bits, clamped to 21 bits and looked up in the
 * record's 64 votes. Both the evaluators and the placed features answer through it. */
inline size_t rectangleSumBucket(const WindowContext *context, uint32_t v, uint8_t shift)
{
    const int32_t normalised = int32_t(v * uint32_t(context->normalisation)) >> shift;
    const int32_t f = int32_t(uint32_t(normalised) * uint32_t(context->inverseSquaredScale));
    /* bucket (f + 2^20) >> 15; f seldom lies outside the clamp, so the clamp is a branch on one
     * unsigned comparison rather than two conditional moves on every feature */
    size_t shifted = size_t(uint32_t(f) + (1u << 20));
    if (__builtin_expect(shifted >= size_t(1) << 21, 0))
        shifted = f < 0 ? 0 : (size_t(1) << 21) - 1;
    return shifted >> 15;
}

inline int rectangleSumVote(const WindowContext *context, uint32_t v, uint8_t shift, const int16_t *votes)
{
    return votes[rectangleSumBucket(context, v, shift)];
}

namespace placedfeatures {

/* The integral entry `bytes` bytes from `at` (a placed feature's offsets are in bytes). */
__attribute__((always_inline)) inline uint32_t entryAt(const uint8_t *at, ptrdiff_t bytes)
{
    return *reinterpret_cast<const uint32_t *>(at + bytes);
}

/* The integral bytes from the window's corner entry to a placed feature's first corner. */
__attribute__((always_inline)) inline const uint8_t *firstCorner(const WindowContext *context, const PlacedFeature &p)
{
    return reinterpret_cast<const uint8_t *>(context->corner) + p.origin;
}

/* A corner of a figure in model units relative to the anchor, with the sum of the weights the
 * rectangles meeting there give it (+w at a rectangle's top-left and bottom-right corners, -w at
 * the other two). */
struct Corner {
    int x, y, weight;
};

struct Corners {
    Corner at[16];
    int count;
};

/* A weighted rectangle [x0, x1) x [y0, y1) in model units relative to the anchor. */
struct UnitRect {
    int x0, x1, y0, y1;
    int weight;
};

struct KindRects {
    UnitRect at[4];
    int count;
};

/* The weighted rectangles of rectangle kind 9..16 in the model's orientation. */
constexpr KindRects kindRectangles(int kind)
{
    KindRects r{};
    auto add = [&r](int x0, int x1, int y0, int y1, int weight) { r.at[r.count++] = UnitRect{x0, x1, y0, y1, weight}; };
    switch (kind) {
    case 9: add(-1, 0, -1, 0, 1); add(0, 1, -1, 0, -1); break;
    case 10: add(-1, 0, -1, 0, 1); add(-1, 0, 0, 1, -1); break;
    case 11: add(-1, 0, -1, 0, 1); add(0, 1, -1, 0, -2); add(1, 2, -1, 0, 1); break;
    case 12: add(-1, 0, -1, 0, 1); add(-1, 0, 0, 1, -2); add(-1, 0, 1, 2, 1); break;
    case 13: add(-1, 0, -1, 0, 1); add(0, 1, -1, 0, -1); add(-1, 0, 0, 1, -1); add(0, 1, 0, 1, 1); break;
    case 14: add(-1, 2, -1, 2, 1); add(0, 1, 0, 1, -9); break;
    case 15: add(-1, 0, -1, 0, 1); add(0, 2, -1, 0, -1); add(2, 3, -1, 0, 1); break;
    default: add(-1, 0, -1, 0, 1); add(-1, 0, 0, 2, -1); add(-1, 0, 2, 3, 1); break; /* 16 */
    }
    return r;
}

/* The corners of rectangle kind 9..16 in the model's orientation, shared corners merged. */
constexpr Corners rectangleCorners(int kind)
{
    const KindRects rects = kindRectangles(kind);
    Corners c{};
    for (int i = 0; i < rects.count; ++i) {
        const UnitRect &r = rects.at[i];
        const Corner four[4] = {{r.x1, r.y1, r.weight}, {r.x0, r.y1, -r.weight}, {r.x1, r.y0, -r.weight}, {r.x0, r.y0, r.weight}};
        for (const Corner &k : four) {
            int j = 0;
            while (j < c.count && (c.at[j].x != k.x || c.at[j].y != k.y))
                ++j;
            if (j == c.count)
                c.at[c.count++] = Corner{k.x, k.y, 0};
            c.at[j].weight += k.weight;
        }
    }
    Corners kept{};
    for (int j = 0; j < c.count; ++j)
        if (c.at[j].weight != 0)
            kept.at[kept.count++] = c.at[j];
    return kept;
}

template <int Kind>
struct RectangleCorners {
    static constexpr Corners value = rectangleCorners(Kind);
};

/* The weighted corner sum v of a rectangle kind, in 32-bit wrapping arithmetic like the
 * integral: the same as the rectangles' weighted sums. Every corner lies whole model units from
 * the figure's first corner (model x and y -1..3 from the anchor, so 0..4 from there): its entry
 * is worked out from the placed steps, a row and an offset along it. */
template <int Kind, bool Mirrored, size_t... I>
__attribute__((always_inline)) inline uint32_t cornerSum(const uint8_t *first, ptrdiff_t stepX, ptrdiff_t stepY,
                                                         std::index_sequence<I...>)
{
    constexpr const Corners &c = RectangleCorners<Kind>::value;
    constexpr int sign = Mirrored ? -1 : 1;
    /* only the rows and offsets some corner uses are formed */
    const uint8_t *const rows[5] = {first, first + stepY, first + 2 * stepY, first + 3 * stepY, first + 4 * stepY};
    const ptrdiff_t along[5] = {0, stepX, 2 * stepX, 3 * stepX, 4 * stepX};
    return (0u + ... + (uint32_t(sign * c.at[I].weight) * entryAt(rows[c.at[I].y + 1], along[c.at[I].x + 1])));
}

/* The vote of entry `entry` of a placed feature's votes, `votes` the base they were placed from. */
__attribute__((always_inline)) inline int placedVote(const int16_t *votes, const PlacedFeature &p, size_t entry)
{
    return votes[ptrdiff_t(p.votes) + ptrdiff_t(entry)];
}

template <int Kind, bool Mirrored>
__attribute__((always_inline)) inline int rectangleVote(const WindowContext *context, const PlacedFeature &p,
                                                        const int16_t *votes)
{
    const uint32_t v = cornerSum<Kind, Mirrored>(firstCorner(context, p), p.stepX, p.stepY,
                                                  std::make_index_sequence<size_t(RectangleCorners<Kind>::value.count)>());
    return placedVote(votes, p, rectangleSumBucket(context, v, p.shift));
}

/* The code of a block pattern from the bits of all nine cells (bit 3 y + x, model order): the
 * i-th cell other than the left-out one gives code bit 7 - i. */
struct BlockCodes {
    uint8_t code[512];
};

constexpr BlockCodes blockCodes(int kind)
{
    BlockCodes t{};
    for (int mask = 0; mask < 512; ++mask) {
        int code = 0, bit = 7;
        for (int i = 0; i < 9; ++i) {
            if (i == kind)
                continue;
            code |= ((mask >> i) & 1) << bit--;
        }
        t.code[mask] = uint8_t(code);
    }
    return t;
}

template <int Kind>
struct BlockCodeTable {
    static constexpr BlockCodes value = blockCodes(Kind);
};

/* A block pattern: the 4 x 4 grid of corners of its 3 x 3 cells (model units -1..2 around the
 * anchor), the cells' sums in model order, and one code bit per cell but the left-out one: set
 * when the cell's sum times 8 exceeds the sum of all eight (in 32-bit wrapping arithmetic). A
 * mirrored placement negates every sum, which turns each difference over. With SSE2 a row of
 * four corners makes three cells' column differences at once. */
template <int Kind, bool Mirrored>
__attribute__((always_inline)) inline int blockVote(const WindowContext *context, const PlacedFeature &p,
                                                    const int16_t *votes)
{
    const ptrdiff_t stepX = p.stepX, stepY = p.stepY;
    const uint8_t *row = firstCorner(context, p);
#ifdef __SSE2__
    __m128i cells[3], previous = _mm_setzero_si128();
    uint32_t first = 0, last = 0;
    for (int y = 0; y < 4; ++y, row += stepY) {
        const uint32_t g0 = entryAt(row, 0), g3 = entryAt(row, 3 * stepX);
        const __m128i corners = _mm_set_epi32(int(g3), int(entryAt(row, 2 * stepX)), int(entryAt(row, stepX)), int(g0));
        const __m128i across = _mm_sub_epi32(_mm_srli_si128(corners, 4), corners); /* lane x: g[y][x + 1] - g[y][x] */
        if (y > 0)
            cells[y - 1] = _mm_sub_epi32(across, previous);
        previous = across;
        if (y == 0)
            first = g3 - g0;
        else if (y == 3)
            last = g3 - g0;
    }
    /* the nine cells telescope to the whole block */
    const uint32_t left = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(cells[Kind / 3], 4 * (Kind % 3))));
    const __m128i all = _mm_set1_epi32(int((last - first) - left));
    int mask = 0;
    for (int y = 0; y < 3; ++y) {
        const __m128i eight = _mm_slli_epi32(cells[y], 3);
        const __m128i d = Mirrored ? _mm_sub_epi32(eight, all) : _mm_sub_epi32(all, eight);
        mask |= (_mm_movemask_ps(_mm_castsi128_ps(d)) & 7) << (3 * y);
    }
    return placedVote(votes, p, BlockCodeTable<Kind>::value.code[mask]);
#else
    uint32_t g[4][4];
    for (int y = 0; y < 4; ++y, row += stepY)
        for (int x = 0; x < 4; ++x)
            g[y][x] = entryAt(row, x * stepX);
    uint32_t cells[9];
    uint32_t all = 0;
    for (int cy = 0; cy < 3; ++cy)
        for (int cx = 0; cx < 3; ++cx) {
            cells[3 * cy + cx] = g[cy + 1][cx + 1] - g[cy + 1][cx] - g[cy][cx + 1] + g[cy][cx];
            if (3 * cy + cx != Kind)
                all += cells[3 * cy + cx];
        }
    int code = 0, bit = 7;
    for (int i = 0; i < 9; ++i) {
        if (i == Kind)
            continue;
        const uint32_t d = Mirrored ? 8u * cells[i] - all : all - 8u * cells[i];
        code |= (int32_t(d) < 0) << bit--;
    }
    return placedVote(votes, p, size_t(code));
#endif
}

/* The op of a block kind read in lines: along the window's rows or along its columns, each line
 * walked towards higher entries or, reversed, towards lower ones. */
constexpr int linesOp(int kind, bool mirrored, bool columns, bool reversed)
{
    return kFirstLinesOp + 2 * (2 * (2 * kind + (mirrored ? 1 : 0)) + (columns ? 1 : 0)) + (reversed ? 1 : 0);
}

/* blockCodes for a mask whose bits are transposed: bit 3 x + y for the cell at (x, y). */
constexpr BlockCodes transposedBlockCodes(int kind)
{
    const BlockCodes plain = blockCodes(kind);
    BlockCodes t{};
    for (int mask = 0; mask < 512; ++mask) {
        int model = 0;
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x)
                model |= ((mask >> (3 * x + y)) & 1) << (3 * y + x);
        t.code[mask] = plain.code[model];
    }
    return t;
}

template <int Kind>
struct TransposedBlockCodeTable {
    static constexpr BlockCodes value = transposedBlockCodes(Kind);
};

#ifdef __SSE2__
/* The four neighbouring integral entries from `lowest` up, in the order a walk along them meets
 * them: upwards, or downwards when Reversed. */
template <bool Reversed>
__attribute__((always_inline)) inline __m128i fourEntries(const uint8_t *lowest)
{
    const __m128i entries = _mm_loadu_si128(reinterpret_cast<const __m128i *>(lowest));
    return Reversed ? _mm_shuffle_epi32(entries, _MM_SHUFFLE(0, 1, 2, 3)) : entries;
}
#endif

/* blockVote where one model unit is one pixel, so that the four corners of each row (or, in a
 * turned orientation, each column) of the grid are neighbours in the integral: a line of corners
 * is one load instead of four. Line i holds the corners of grid row i (Columns: grid column i);
 * lane j of a line's cells is the cell in column j (Columns: row j). The lines start at the
 * figure's first corner, a step across apart; a walk towards lower entries reads each from the
 * entry three before it. */
template <int Kind, bool Mirrored, bool Columns, bool Reversed>
__attribute__((always_inline)) inline int blockVoteInLines(const WindowContext *context, const PlacedFeature &p,
                                                           const int16_t *votes)
{
#ifdef __SSE2__
    const ptrdiff_t across = Columns ? p.stepX : p.stepY;
    const uint8_t *lowest = firstCorner(context, p) - (Reversed ? 3 * sizeof(uint32_t) : 0);
    __m128i line[4], cells[3];
    for (int i = 0; i < 4; ++i)
        line[i] = fourEntries<Reversed>(lowest + i * across);
    for (int i = 0; i < 3; ++i) {
        const __m128i down = _mm_sub_epi32(line[i + 1], line[i]); /* lane j: line[i + 1][j] - line[i][j] */
        cells[i] = _mm_sub_epi32(_mm_srli_si128(down, 4), down);  /* lane j: down[j + 1] - down[j] */
    }
    /* the whole block from its four outer corners, less the left-out cell, in every lane */
    const __m128i ends = _mm_sub_epi32(line[3], line[0]);
    const __m128i whole = _mm_sub_epi32(_mm_shuffle_epi32(ends, _MM_SHUFFLE(3, 3, 3, 3)),
                                        _mm_shuffle_epi32(ends, _MM_SHUFFLE(0, 0, 0, 0)));
    constexpr int leftLine = Columns ? Kind % 3 : Kind / 3, leftLane = Columns ? Kind / 3 : Kind % 3;
    const __m128i all =
        _mm_sub_epi32(whole, _mm_shuffle_epi32(cells[leftLine], _MM_SHUFFLE(leftLane, leftLane, leftLane, leftLane)));
    int mask = 0;
    for (int i = 0; i < 3; ++i) {
        const __m128i eight = _mm_slli_epi32(cells[i], 3);
        const __m128i d = Mirrored ? _mm_sub_epi32(eight, all) : _mm_sub_epi32(all, eight);
        mask |= (_mm_movemask_ps(_mm_castsi128_ps(d)) & 7) << (3 * i);
    }
    const BlockCodes &codes = Columns ? TransposedBlockCodeTable<Kind>::value : BlockCodeTable<Kind>::value;
    return placedVote(votes, p, codes.code[mask]);
#else
    return blockVote<Kind, Mirrored>(context, p, votes);
#endif
}

template <int Kind, bool Mirrored>
__attribute__((always_inline)) inline int vote(const WindowContext *context, const PlacedFeature &p,
                                               const int16_t *votes)
{
    if constexpr (Kind < kFirstRectangleKind)
        return blockVote<Kind, Mirrored>(context, p, votes);
    else
        return rectangleVote<Kind, Mirrored>(context, p, votes);
}

} // namespace placedfeatures

/* The vote of a placed feature on the context's window, `votes` the base it was placed from: the
 * same as its record's evaluator's. */
__attribute__((always_inline)) inline int evaluatePlacedFeature(const WindowContext *context, const PlacedFeature &p,
                                                                const int16_t *votes)
{
    using placedfeatures::vote;
    switch (p.op) {
#define FACESDK_PLACED_KIND(k) \
    case 2 * k: return vote<k, false>(context, p, votes); \
    case 2 * k + 1: return vote<k, true>(context, p, votes);
    FACESDK_PLACED_KIND(0) FACESDK_PLACED_KIND(1) FACESDK_PLACED_KIND(2) FACESDK_PLACED_KIND(3)
    FACESDK_PLACED_KIND(4) FACESDK_PLACED_KIND(5) FACESDK_PLACED_KIND(6) FACESDK_PLACED_KIND(7)
    FACESDK_PLACED_KIND(8) FACESDK_PLACED_KIND(9) FACESDK_PLACED_KIND(10) FACESDK_PLACED_KIND(11)
    FACESDK_PLACED_KIND(12) FACESDK_PLACED_KIND(13) FACESDK_PLACED_KIND(14) FACESDK_PLACED_KIND(15)
    FACESDK_PLACED_KIND(16)
#undef FACESDK_PLACED_KIND
#define FACESDK_PLACED_LINES(k, m, c) \
    case placedfeatures::linesOp(k, m, c, false): return placedfeatures::blockVoteInLines<k, m, c, false>(context, p, votes); \
    case placedfeatures::linesOp(k, m, c, true): return placedfeatures::blockVoteInLines<k, m, c, true>(context, p, votes);
#define FACESDK_PLACED_KIND_LINES(k) \
    FACESDK_PLACED_LINES(k, false, false) FACESDK_PLACED_LINES(k, false, true) \
    FACESDK_PLACED_LINES(k, true, false) FACESDK_PLACED_LINES(k, true, true)
    FACESDK_PLACED_KIND_LINES(0) FACESDK_PLACED_KIND_LINES(1) FACESDK_PLACED_KIND_LINES(2)
    FACESDK_PLACED_KIND_LINES(3) FACESDK_PLACED_KIND_LINES(4) FACESDK_PLACED_KIND_LINES(5)
    FACESDK_PLACED_KIND_LINES(6) FACESDK_PLACED_KIND_LINES(7) FACESDK_PLACED_KIND_LINES(8)
#undef FACESDK_PLACED_KIND_LINES
#undef FACESDK_PLACED_LINES
    case kEndOfStepsOp: return 0;
    default: __builtin_unreachable(); /* placeFeature makes no other op */
    }
}

/* Runs placed steps from `step` on, `votes` the base they were placed from: adds each one's vote
 * to *sum and answers the first step whose threshold the sum falls under (at the latest the step
 * after the last one placed, whose threshold no sum reaches). The same as a loop over
 * evaluatePlacedFeature, threaded: each op's code adds its vote, tests the threshold and jumps
 * straight to the code the next step holds, where that loop went back to one shared dispatch;
 * nearly every step of a window a strict cascade reads costs two jumps fewer. With `codes`, runs
 * nothing and hands out the ops' code by op instead (placedStepCode). Never inlined (a function
 * that takes its labels' addresses cannot be), so that every step holds the one copy's code. */
inline const PlacedFeature *runPlacedSteps(const WindowContext *context, const PlacedFeature *step,
                                           const int16_t *votes, int32_t *sum, const void *const **codes = nullptr)
{
    using placedfeatures::blockVoteInLines;
    using placedfeatures::vote;
    /* the ops' code in the order of their values: kind k at 2k (+ 1 mirrored), then the kinds read
     * in lines at linesOp(k, mirrored, columns, reversed), then the end of the steps */
#define FACESDK_KIND_LABELS(k) &&kind##k##plain, &&kind##k##mirrored,
#define FACESDK_LINES_LABELS(k) \
    &&lines##k##000, &&lines##k##001, &&lines##k##010, &&lines##k##011, \
    &&lines##k##100, &&lines##k##101, &&lines##k##110, &&lines##k##111,
    static const void *const kOps[] = {
        FACESDK_KIND_LABELS(0) FACESDK_KIND_LABELS(1) FACESDK_KIND_LABELS(2) FACESDK_KIND_LABELS(3)
        FACESDK_KIND_LABELS(4) FACESDK_KIND_LABELS(5) FACESDK_KIND_LABELS(6) FACESDK_KIND_LABELS(7)
        FACESDK_KIND_LABELS(8) FACESDK_KIND_LABELS(9) FACESDK_KIND_LABELS(10) FACESDK_KIND_LABELS(11)
        FACESDK_KIND_LABELS(12) FACESDK_KIND_LABELS(13) FACESDK_KIND_LABELS(14) FACESDK_KIND_LABELS(15)
        FACESDK_KIND_LABELS(16)
        FACESDK_LINES_LABELS(0) FACESDK_LINES_LABELS(1) FACESDK_LINES_LABELS(2) FACESDK_LINES_LABELS(3)
        FACESDK_LINES_LABELS(4) FACESDK_LINES_LABELS(5) FACESDK_LINES_LABELS(6) FACESDK_LINES_LABELS(7)
        FACESDK_LINES_LABELS(8)
        &&endOfSteps,
    };
#undef FACESDK_LINES_LABELS
#undef FACESDK_KIND_LABELS
    static_assert(sizeof(kOps) / sizeof(kOps[0]) == kEndOfStepsOp + 1, "an op without its code");
    static_assert(placedfeatures::linesOp(0, false, false, false) == 2 * kFeatureKinds &&
                      placedfeatures::linesOp(1, false, false, false) == 2 * kFeatureKinds + 8 &&
                      placedfeatures::linesOp(0, true, false, false) == 2 * kFeatureKinds + 4 &&
                      placedfeatures::linesOp(0, false, true, false) == 2 * kFeatureKinds + 2 &&
                      placedfeatures::linesOp(0, false, false, true) == 2 * kFeatureKinds + 1,
                  "the lines ops are laid out as the table above");
    if (__builtin_expect(codes != nullptr, 0)) {
        *codes = kOps;
        return step;
    }
    int32_t total = *sum;
#define FACESDK_STEP(label, voted)                                                                                  \
    label:                                                                                                          \
    total += (voted);                                                                                               \
    if (total < step->threshold)                                                                                    \
        goto end;                                                                                                   \
    ++step;                                                                                                         \
    goto *step->code;
#define FACESDK_KIND_STEPS(k)                                                                                       \
    FACESDK_STEP(kind##k##plain, (vote<k, false>(context, *step, votes)))                                           \
    FACESDK_STEP(kind##k##mirrored, (vote<k, true>(context, *step, votes)))
#define FACESDK_LINES_STEP(k, m, c, r)                                                                              \
    FACESDK_STEP(lines##k##m##c##r, (blockVoteInLines<k, m != 0, c != 0, r != 0>(context, *step, votes)))
#define FACESDK_LINES_STEPS(k)                                                                                      \
    FACESDK_LINES_STEP(k, 0, 0, 0) FACESDK_LINES_STEP(k, 0, 0, 1) FACESDK_LINES_STEP(k, 0, 1, 0)                    \
    FACESDK_LINES_STEP(k, 0, 1, 1) FACESDK_LINES_STEP(k, 1, 0, 0) FACESDK_LINES_STEP(k, 1, 0, 1)                    \
    FACESDK_LINES_STEP(k, 1, 1, 0) FACESDK_LINES_STEP(k, 1, 1, 1)
    goto *step->code;
    FACESDK_KIND_STEPS(0) FACESDK_KIND_STEPS(1) FACESDK_KIND_STEPS(2) FACESDK_KIND_STEPS(3) FACESDK_KIND_STEPS(4)
    FACESDK_KIND_STEPS(5) FACESDK_KIND_STEPS(6) FACESDK_KIND_STEPS(7) FACESDK_KIND_STEPS(8) FACESDK_KIND_STEPS(9)
    FACESDK_KIND_STEPS(10) FACESDK_KIND_STEPS(11) FACESDK_KIND_STEPS(12) FACESDK_KIND_STEPS(13)
    FACESDK_KIND_STEPS(14) FACESDK_KIND_STEPS(15) FACESDK_KIND_STEPS(16)
    FACESDK_LINES_STEPS(0) FACESDK_LINES_STEPS(1) FACESDK_LINES_STEPS(2) FACESDK_LINES_STEPS(3)
    FACESDK_LINES_STEPS(4) FACESDK_LINES_STEPS(5) FACESDK_LINES_STEPS(6) FACESDK_LINES_STEPS(7)
    FACESDK_LINES_STEPS(8)
    FACESDK_STEP(endOfSteps, 0)
#undef FACESDK_LINES_STEPS
#undef FACESDK_LINES_STEP
#undef FACESDK_KIND_STEPS
#undef FACESDK_STEP
end:
    *sum = total;
    return step;
}

/* The code runPlacedSteps runs for an op. */
inline const void *placedStepCode(int op)
{
    const void *const *codes = nullptr;
    runPlacedSteps(nullptr, nullptr, nullptr, nullptr, &codes);
    return codes[op];
}

/* The step that follows the last one placed (kEndOfStepsOp). */
inline PlacedFeature endOfSteps()
{
    PlacedFeature end{};
    end.threshold = INT32_MAX;
    end.op = kEndOfStepsOp;
    end.code = placedStepCode(kEndOfStepsOp);
    return end;
}

/* The orientation the frontal models use at a supported roll; identity for other values. */
FeatureOrientation frontalOrientation(int32_t roll);
/* The orientation the half-profile and profile models use at roll 0, 90, 180 or -90 for a
 * positive or negative view; identity for other rolls. */
FeatureOrientation profileOrientation(int32_t roll, bool negativeView);

#endif
