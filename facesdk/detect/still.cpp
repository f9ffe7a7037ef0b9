/*
 * The still pass: the scan of one pair of scales with its neighbour vote, coarse-to-fine
 * refinement and skin bitmap; the loop over all pairs; the still detection; the face score.
 *
 * Divisions: pair scan (set-up, skin bitmap and blocking faces, one position, refinement, the
 * scan); all pairs; still pass; face score.
 *
 * Fixed point: scales are Q10 of the model base; shares of a window are Q10 factors
 * (productQ10HalfUp, halves up); skin thresholds and shares are Q16.
 */
#include "facesdk/detect/passes.h"

#include "facesdk/base/fixed_scale.h"
#include "facesdk/detect/faces.h"
#include "facesdk/detect/frame.h"
#include "facesdk/detect/window.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

namespace {

/* Window flags of the asks (other bits have no effect on evaluateWindow). The first ask at a
 * position takes variant 0 with the view and roll checks and its own normalisation; the second
 * stage takes variant 1, and in still mode the neighbours reuse the position's normalisation. */
constexpr int kAskFirst = kWindowNormalise;
constexpr int kAskSecondStage = kWindowVariant1;
constexpr int kAskSecondStageTracking = kWindowVariant1 | kWindowNormalise;
constexpr int kAskSecondScale = kWindowVariant1 | kWindowNormalise;

constexpr int kMaxBlockers = 64;             /* faces that block the windows of one row */
constexpr int kMaxEntries = 64;              /* (roll, view) entries asked at a position */
constexpr int32_t kCoarsestStepQ10 = 1536;   /* a negative search effort coarsens up to 1.5 times the base step */
constexpr int32_t kOverlapLimitQ10 = 205;    /* a window overlapping a blocking face by 0.2 of its area is skipped */
constexpr int32_t kTurnedBlockerQ10 = 614;   /* a face of another view blocks windows up to 0.6 of its width */
constexpr int32_t kRowCoverageQ10 = 768;     /* rows grow by 0.75 of the skin coverage's share of the step */
constexpr int32_t kVoteBarQ10 = 1024;         /* a candidate's votes reach the window's threshold... */
constexpr int32_t kRaisedVoteBarQ10 = 1088;   /* ...or a sixteenth more, past a turned-down window in refinement */
constexpr int32_t kLargeRingVoteBarQ10 = 1152; /* ...or an eighth more, a pixel beside a larger close window */
constexpr int32_t kRefinedOnUpTo = 2 * kLargeModelBase; /* windows whose refinement goes on past a turned-down one */
constexpr int32_t kNearMissQ10 = 512;        /* a window whose votes reached half the threshold nearly passed */
constexpr int32_t kCloseVoteQ10 = 768;       /* a coarse window whose votes reached 3/4 of it asks a size up... */
constexpr int32_t kSmallestCloseVoteQ10 = 512; /* ...or half of it (closeVote) */
constexpr int32_t kNextCloseVoteQ10 = 640;   /* ...or 5/8, the large model's window a pair above its smallest */
constexpr int32_t kNextLargeWindowUpTo = 27; /* pixels: that window (26.6 for the usual minimum face) */
constexpr int32_t kLargestSmallWindowFrom = 17; /* pixels: the small model's largest window (18) */
constexpr int32_t kLargeCloseVoteQ10 = 896;  /* ...or 7/8 of it, a window larger than kCloseVoteUpTo */
constexpr int32_t kCloseVoteUpTo = 2 * kLargeModelBase;
constexpr int32_t kSizeStepQ10 = 1126;       /* a size step of the scale list: 1.1 */
constexpr int32_t kMildSkinUpTo = 36;        /* windows whose mild cells are asked on every row; larger ones every second row */
constexpr int32_t kInnerSkinShareQ16 = 32768; /* the inner face square's skin share (innerSkinReached): 0.5 */
constexpr int32_t kInnerSkinSideQ10 = 512;    /* that square is half the window's side... */
constexpr int32_t kInnerSkinTopQ10 = 307;     /* ...and starts 0.3 of it down, centred across */
constexpr int32_t kMildCellVerifiedSum = 160; /* verified answers a candidate of a mild cell reaches: the bar's 150 and a fifteenth */
constexpr int32_t kWeakVerifiedSum = 80;      /* a lone face verifying under this is asked turned half round... */
constexpr int32_t kTurnedReadingGainQ10 = 1536; /* ...and read so where it verifies 3/2 of its own best */
constexpr int32_t kPlacementRollReach = 20;     /* degrees a placement's roll moves either way (bestPlacementNear) */
constexpr int32_t kDoubtfulRollReach = 40;      /* ...for a face read doubtfully, asked turned (kDoubtfulReadingTurn) */
constexpr int32_t kDoubtfulTurnGainQ10 = 1280; /* such a face is read turned where it verifies 5/4 of its own best... */
constexpr int32_t kDoubtfulScoreGain = 16;     /* ...and its face score passes its own by this much */
constexpr int32_t kAgainstScoreLoss = 16;      /* a face against the picture's way up is read turned where its
                                                * face score stays within this of its own */
constexpr int32_t kGrownReadingScoreGain = 1;  /* a lone face read turned on a grown box (kPartReadingGrowthsQ10):
                                                * its face score must rise */
constexpr int32_t kFillingVoteBarQ10 = 512;   /* the votes a window filling the picture reaches (fillingScan) */
constexpr int32_t kNearMissVoteQ10 = 832;     /* a small window whose votes reached 13/16 of the threshold... */
constexpr int32_t kNearMissVerifiedSum = 220; /* ...is a face where it verifies this far (askNearMiss), */
constexpr int32_t kNearMissQuarterScore = 32; /* ...and, read a quarter round, where its face score reaches this */
constexpr int32_t kQuarterReadingScore = 60;  /* a face the quarter-turned scan read stays on this face score alone
                                                * (quarterReadingHeld) */
constexpr int32_t kClippedNearMissVoteQ10 = 640; /* a clipped picture's larger near misses: 5/8 (clippedNearMiss) */
constexpr int32_t kClippedTolerance = 100;    /* the cascade tolerance of upright windows in a clipped picture */

/* ---- pair scan: set-up ---- */

/* A frontal window at an axis roll that missed the vote: its best window's corner (1-based, as
 * asked), size, summed votes, positive windows and roll; sum 0 for none. */
struct NearMiss {
    int32_t x, y, size, sum, count, roll;
};

struct PairScan {
    FaceDetector *d;
    uint32_t scaleA, scaleB;     /* Q10: the grid's windows, and the check a size up or down */
    int32_t window, secondWindow;/* pixels at scale a and b */
    int32_t offset, secondOffset;/* distance of the neighbours asked around a window at a and b */
    int32_t overlapLimit;        /* pixels: a blocking face overlapping a window more skips it */
    int32_t threshold;           /* summed votes that make a candidate */
    int secondStageFlags;        /* window flags of the variant-1 asks */
    int32_t cellStep;            /* the coarse grid step; a refined cell is this wide */
    int32_t cellsPerPixel;       /* Q10: 1024 / cellStep, the bitmap cell of an offset */
    int32_t refineStep;          /* the step inside a refined cell: a pixel of the window's scale */
    int32_t colStep, rowStep;    /* the coarse scan's steps, smaller where there is much skin */
    int32_t voteBarQ10;          /* the share of the threshold a candidate's votes must reach */
    int32_t coarseVotes;         /* the votes of the coarse window whose cell is refined */
    int32_t lastVotes;           /* the votes of the last window asked, 0 when it never reached the vote */
    int32_t sizeUpVotes;         /* a large window's most votes at this position, 0 for none... */
    int32_t sizeUpRoll, sizeUpView; /* ...and its entry: asked a size up once the position's entries were */
    bool turnedVoted;            /* a turned entry's large window reached the vote at this position */
    int32_t wayUp;               /* the roll taken for the picture's way up, 0 or 90 (pictureWayUp) */
    int32_t candidateEnd;        /* the right edge of the last candidate */
    int32_t firstCol, lastCol, firstRow, lastRow, startRow, startCol; /* 1-based */
    int64_t columns, rows;       /* positions of the coarse grid */
    bool partial;                /* only count positions from start: stop past (endCol, endRow) */
    int32_t endRow, endCol;
    uint8_t *bitmap;             /* one bit per coarse cell: enough skin under the window */
    uint8_t *strictBitmap;       /* the cells of bitmap that reach the prefilter's share too; null when bitmap asks that share */
    uint8_t *innerBitmap;        /* the cells of bitmap that only their inner face square let through (with strictBitmap) */
    int32_t bitmapRows, bitmapBytes;
    int32_t skinShare;           /* Q16: the share of its area a window's skin reaches in bitmap */
    bool fillingWindow;          /* the window nearly fills the picture, asked again at kFillingVoteBarQ10 */
    bool mildCell;               /* the position asked was let through by the milder share alone */
    bool innerCell;              /* ...and by its inner face square alone (innerBitmap) */
    bool largeRing;              /* the ring of a window over kCloseVoteUpTo is asked (askBesideCloseWindow) */
    NearMiss nearMiss;           /* the position's window that came closest to the vote (keepNearMiss) */
    DetectedFace *blockers[kMaxBlockers];
    int blockerCount;
    int32_t rollIn, viewIn;      /* restored when the scan ends */
    /* What is per scale or per position, kept across the (roll, view) entries of a position:
     * the detector's scale is scale a, and its stored normalisation is that of the window at
     * (normColumn, normRow) at scale a. */
    bool scaleIsA;
    bool normalisationReady;
    int32_t normColumn, normRow;
    /* The coarse column (c - firstCol) / colStep of the position columnAt, and whether this
     * row's index (r - startRow) / rowStep is even: positions move by one column step nearly
     * always, and the next column is counted on rather than divided out. */
    int32_t columnAt, column;
    bool evenRow;
    /* A grid turned with its picture (turnGridWithPicture): the scan's positions are those of the
     * picture as it would lie upright, turned into the frame's where a window or the skin map is
     * read and a box is made (frameColumn, frameBox, gridSkinSquare). */
    bool transposed;
    int32_t mirror;                        /* twice the frame rectangle's left edge plus its width */
    int32_t blockerBoxes[kMaxBlockers][4]; /* the blockers' boxes on the scan's grid */
};

/* The frame's corner (1-based) of the window of `size` pixels at grid position (x, y). On a grid
 * turned with its picture, column x of the picture as it would lie upright is the frame's row x,
 * and its row y the frame's column mirror - 1 - y. A window reads the pixels from a pixel right of
 * and below its corner, so that the window reading the upright window's pixels has its corner at
 * column mirror - y - size. */
inline int32_t frameColumn(const PairScan &s, int32_t x, int32_t y, int32_t size)
{
    return s.transposed ? s.mirror - y - size : x;
}

inline int32_t frameRow(const PairScan &s, int32_t x, int32_t y)
{
    return s.transposed ? x : y;
}

/* evaluateWindow of the window at grid position (x, y), at the detector's scale. */
inline int evaluateAt(const PairScan &s, int32_t x, int32_t y, int flags)
{
    FaceDetector *d = s.d;
    if (!s.transposed)
        return evaluateWindow(d, x, y, flags);
    const int32_t size = int32_t((uint64_t(d->scale) * uint32_t(d->modelBase)) >> 10);
    return evaluateWindow(d, s.mirror - y - size, x, flags);
}

/* The frame's box of a window's box on the grid (0-based, a pixel above and left of what the
 * window reads). On a turned grid the box of a roll-90 window is the upright box turned with the
 * picture: two pixels right of the frame window's corner, as the window reads from a pixel right
 * of it and the upright box lies a pixel above what the upright window reads. The box of any
 * other roll keeps the frame window's corner. */
void frameBox(const PairScan &s, const int32_t grid[4], int32_t roll, int32_t box[4])
{
    copyBox(box, grid);
    if (!s.transposed)
        return;
    box[0] = s.mirror - grid[1] - grid[3] - (roll == 90 ? 0 : 2);
    box[1] = grid[0];
    box[2] = grid[3];
    box[3] = grid[2];
}

/* The box on the grid of a face's box in the frame (turned as a roll-90 face's box, frameBox). */
void gridBox(const PairScan &s, const int32_t frame[4], int32_t box[4])
{
    copyBox(box, frame);
    if (!s.transposed)
        return;
    box[0] = frame[1];
    box[1] = s.mirror - frame[0] - frame[2];
    box[2] = frame[3];
    box[3] = frame[2];
}

/* The (roll, view) entries asked at each position. */
struct ScanEntries {
    int32_t rolls[kMaxEntries], views[kMaxEntries];
    int count;
};

/* kRejected: in refinement, the cascade turned the window down. */
enum Outcome { kNextPosition, kRefine, kCandidateMoved, kEndScan, kRefineEnd, kRejected };

bool prefilterActive(const FaceDetector *d)
{
    return d->frame.prefilter.enabled && d->frame.prefilter.mode != 0;
}

/* The coarse and fine grid steps for the search effort: a negative effort makes them coarser,
 * up to 1.5 times the base step. */
void gridSteps(const FaceDetector *d, int32_t *coarse, int32_t *fine)
{
    const int32_t base = d->baseStep, f = d->fineStep, effort = d->searchEffort;
    const int32_t coarsest = productQ10HalfUp(base, kCoarsestStepQ10);
    *coarse = d->coarseStep;
    *fine = f;
    if (effort >= 0)
        return;
    if (prefilterActive(d)) {
        *fine = effort > -40 ? f - (base - f) * effort / 40 : base;
        if (effort <= -80)
            *coarse = *fine = coarsest;
        else if (effort < -40)
            *coarse = *fine = base - (coarsest - base) * (effort + 40) / 40;
    } else {
        *coarse = effort <= -80 ? coarsest : base - (coarsest - base) * effort / 80;
    }
}

/* Windows, grid and steps of the scan of pair (a, b) over rect; false when the grid is empty. */
bool setUpPairScan(PairScan &s, FaceDetector *d, uint32_t a, uint32_t b, const int32_t rect[4], int64_t count,
                   int64_t start)
{
    const bool tracking = d->flags & kDetectorFlagTracking;
    s.d = d;
    s.scaleA = a;
    s.scaleB = b;
    s.rollIn = d->roll;
    s.viewIn = d->view;
    s.secondStageFlags = tracking ? kAskSecondStageTracking : kAskSecondStage;
    d->rollRefinementAllowed = !tracking || d->frame.prefilter.lightingClass == kLightingNormal;
    const int32_t base = d->modelBase;
    s.window = int32_t((uint32_t(base) * a) >> 10);
    const int32_t margin = std::max(2, productQ10HalfUp(s.window, kWindowMarginQ10));
    s.offset = std::max(1, margin >> 1);
    s.overlapLimit = productQ10HalfUp(int64_t(s.window) * s.window, kOverlapLimitQ10);
    s.threshold = windowThreshold(d, s.window);
    s.voteBarQ10 = kVoteBarQ10;
    s.fillingWindow = d->fillingScan != 0; /* that scan asks no other window */
    int32_t coarse, fine;
    gridSteps(d, &coarse, &fine);
    s.firstCol = rect[0] + margin + 1;
    s.lastCol = rect[0] + rect[2] - 1 - margin - s.window;
    s.firstRow = rect[1] + margin + 1;
    s.lastRow = rect[1] + rect[3] - 1 - margin - s.window;
    const int32_t spanX = rect[2] - 2 * margin - s.window - 3, spanY = rect[3] - 2 * margin - s.window - 3;
    if (spanX <= 0 || spanY <= 0)
        return false;
    s.cellStep = std::max(coarse, margin);
    s.cellsPerPixel = 1024 / s.cellStep;
    s.columnAt = INT32_MIN; /* no column counted yet */
    s.columns = spanX / s.cellStep;
    s.rows = spanY / s.cellStep;
    if (s.columns == 0 || s.rows == 0)
        return false;
    s.refineStep = std::max<int32_t>(1, roundQ10HalfUp(a));
    if (prefilterActive(d)) {
        /* much skin in the frame: step more finely, rows less so than columns */
        const SkinPrefilter &p = d->frame.prefilter;
        const int32_t coverage = tracking ? p.coverage[0] : p.coverage[0] / std::max(p.mode, 1); /* Q10 */
        const int32_t growth = s.cellStep - s.refineStep;
        s.colStep = std::max({s.refineStep, fine, s.refineStep + productQ10HalfUp(growth, coverage)});
        s.rowStep = std::max({s.refineStep, fine,
                              s.refineStep + productQ10HalfUp(growth, productQ10HalfUp(coverage, kRowCoverageQ10))});
    } else {
        s.colStep = s.rowStep = s.cellStep;
    }
    s.secondWindow = int32_t((uint32_t(base) * b) >> 10);
    /* half the second window's margin */
    s.secondOffset = std::max(1, productQ10HalfUp(s.secondWindow, kWindowMarginQ10) >> 1);

    s.startRow = s.firstRow + int32_t(start / s.columns) * s.cellStep;
    s.startCol = s.firstCol + int32_t(start % s.columns) * s.cellStep;
    s.partial = count + start < s.columns * s.rows;
    if (s.partial) {
        s.endRow = s.startRow + int32_t((count + start) / s.columns) * s.cellStep;
        s.endCol = s.startCol + int32_t((count + start) % s.columns) * s.cellStep;
    }
    return true;
}

/* Whether search-list entry i is asked in the half of the still pass under way, and at which
 * roll: the entry's roll (turned by the roll hint with flag 0x20) on the frame as it is when
 * within a quarter turn of upright, else its opposite on the frame turned half round. */
bool entryInThisHalf(const FaceDetector *d, int32_t i, int32_t *roll)
{
    int32_t r = d->searchRolls[i];
    if (d->flags & kDetectorFlagRollHint)
        r = snapRoll(r, d->rollHint);
    const bool turned = halfTurnedRoll(r);
    if (turned != (d->halfTurnedScan != 0))
        return false;
    *roll = turned ? oppositeRoll(r) : r;
    return true;
}

/* The (roll, view) entries of this scan: in tracking mode the one the caller set; in still mode
 * the search list's entries of this half (entryInThisHalf), the small models only at the axis
 * rolls of the frontal view. On a grid turned with its picture, the turned views (listed at roll
 * 0) are asked at the way up's roll on either frame, as the upright picture asks them upright:
 * at roll 0 on that grid they read the picture's faces lying a quarter round, and the small faces
 * of a group found upright only by a profile or half-profile window were lost turned. */
void entriesOf(const PairScan &s, ScanEntries *entries)
{
    const FaceDetector *d = s.d;
    entries->count = 0;
    if (d->flags & kDetectorFlagTracking) {
        entries->rolls[0] = s.rollIn;
        entries->views[0] = s.viewIn;
        entries->count = 1;
        return;
    }
    for (int32_t i = 0; i < d->searchCount && entries->count < kMaxEntries; ++i) {
        int32_t roll;
        const int32_t view = d->searchViews[i];
        int32_t listed = d->searchRolls[i];
        if (d->flags & kDetectorFlagRollHint)
            listed = snapRoll(listed, d->rollHint);
        if (s.transposed && view != 0 && listed == 0)
            roll = s.wayUp;
        else if (!entryInThisHalf(d, i, &roll))
            continue;
        if (d->modelBase != kLargeModelBase && !(axisRoll(roll) && view == 0))
            continue;
        entries->rolls[entries->count] = roll;
        entries->views[entries->count] = view;
        ++entries->count;
    }
}

/* ---- pair scan: skin bitmap and blocking faces ---- */

/* The faces of the list that block windows of row r: those seen lately whose box spans the row
 * (other views only against windows small beside them). */
void markBlocking(PairScan &s, int32_t r)
{
    s.blockerCount = 0;
    DetectorListNode *head = &s.d->faces;
    for (DetectedFace *f = firstFaceIn(head); f && s.blockerCount < kMaxBlockers; f = nextFaceIn(head, f)) {
        if (f->missedFrames > 1)
            continue;
        int32_t *box = s.blockerBoxes[s.blockerCount];
        gridBox(s, f->box, box);
        if (!(std::max(r, box[1]) < std::min(r + s.window, box[1] + box[3] - 1)))
            continue;
        if (f->view != 0 && !(s.window <= productQ10HalfUp(box[2], kTurnedBlockerQ10)))
            continue;
        s.blockers[s.blockerCount++] = f;
    }
}

/* A blocking face overlapping the window at (c, r): c moves past it. */
bool blocked(PairScan &s, int32_t &c, int32_t r)
{
    const int32_t window[4] = {c, r, s.window, s.window};
    for (int i = 0; i < s.blockerCount; ++i) {
        const int32_t *box = s.blockerBoxes[i];
        if (int64_t(overlapArea(window, box)) > s.overlapLimit) {
            while (c < box[0] + box[2] - 1 - s.colStep)
                c += s.colStep;
            c = std::min(c, s.lastCol - 1);
            return true;
        }
    }
    return false;
}

/* The bitmap cell nearest a column or row of the grid: its offset from the bitmap's first one
 * times the reciprocal of the cell step (Q10). */
int32_t nearestCell(const PairScan &s, int32_t offset)
{
    return productQ10HalfUp(offset, s.cellsPerPixel);
}

/* The bitmap row of grid row r (the last one past the bitmap's end; negative above it). */
int32_t bitmapRowOf(const PairScan &s, int32_t r)
{
    return std::min(s.bitmapRows - 1, nearestCell(s, r - s.startRow));
}

/* True when cell `cell` of bitmap row `row` of the bitmap (one of the scan's) is clear; a cell
 * off the bitmap is clear, and no bitmap has no clear cell. */
bool cellClear(const PairScan &s, const uint8_t *bitmap, int32_t row, int32_t cell)
{
    if (!bitmap)
        return false;
    if (cell < 0 || row < 0 || cell >= s.bitmapBytes * 8)
        return true;
    return !(bitmap[size_t(row) * s.bitmapBytes + (cell >> 3)] & (0x80 >> (cell & 7)));
}

/* The skin of the square of `side` pixels at (x, y) (0-based): the skin integral's sum over its
 * half-size square, and that square's area in map cells. A square past the map holds none. */
struct SkinSquare {
    uint32_t sum, area;
};

SkinSquare skinSquare(const FaceDetector *d, int32_t x, int32_t y, int32_t side)
{
    const DetectorPlane &map = d->frame.skinIntegral;
    const uint32_t *skin = reinterpret_cast<const uint32_t *>(map.data);
    const int32_t half = side >> 1, mw = int32_t(map.width), mh = int32_t(map.height);
    x >>= 1;
    y >>= 1;
    if (!skin || half <= 0 || x < 0 || y < 0 || x + half >= mw || y + half >= mh)
        return SkinSquare{0, 0};
    const uint32_t sum = skin[size_t(y + half) * mw + x + half] - skin[size_t(y) * mw + x + half] -
                         skin[size_t(y + half) * mw + x] + skin[size_t(y) * mw + x];
    return SkinSquare{sum, uint32_t(half) * uint32_t(half)};
}

/* True when the square's skin reaches the share (Q16) of its area; a square past the map never does. */
bool shareReached(const SkinSquare &square, int32_t share)
{
    return square.area > 0 && square.sum >= ((uint64_t(square.area) * uint32_t(share)) >> 16);
}

bool skinReached(const FaceDetector *d, int32_t x, int32_t y, int32_t side, int32_t share)
{
    return shareReached(skinSquare(d, x, y, side), share);
}

/* skinSquare of the square at grid position (x, y) (0-based). The skin map is half the frame's
 * size, and a square sums its cells from one past its half-size corner: on a turned grid the
 * square's half-size rows y / 2 + 1 to y / 2 + side / 2 are the map's columns
 * mirror / 2 - 1 - y / 2 - side / 2 to mirror / 2 - 2 - y / 2. The map of a turned picture is not
 * its upright map turned pixel for pixel (a cell's luma is its top left pixel's), only nearly. */
SkinSquare gridSkinSquare(const PairScan &s, int32_t x, int32_t y, int32_t side)
{
    if (!s.transposed)
        return skinSquare(s.d, x, y, side);
    return skinSquare(s.d, 2 * ((s.mirror >> 1) - 2 - (y >> 1) - (side >> 1)), x, side);
}

/* Whether the inner face square of the window of `side` pixels at (x, y), from the eyes to the
 * mouth (kInnerSkinSideQ10, kInnerSkinTopQ10), reaches kInnerSkinShareQ16 of its area. A small
 * face's window holds its hair, brows and a dark background as well, and less skin than the
 * milder share, where the square between its eyes and mouth is skin all the same; so does a
 * larger face pale or lit from one side. A candidate of a window over kMildSkinUpTo that only
 * this square let through must clear the verification by a margin (innerCandidateHeld). */
bool innerSkinReached(const PairScan &s, int32_t x, int32_t y, int32_t side)
{
    const int32_t inner = productQ10HalfUp(side, kInnerSkinSideQ10) & ~1;
    const SkinSquare square =
        gridSkinSquare(s, x + (side - inner) / 2, y + productQ10HalfUp(side, kInnerSkinTopQ10), inner);
    return shareReached(square, kInnerSkinShareQ16);
}

/* The share (Q16) of skin the bitmap asks of the scan's windows. A still picture is never
 * measured for its skin coverage and always takes the strict share, twice the milder one: the
 * window of a face under about 40 pixels holds its eyes, brows and hair as well, and the strict
 * share skipped a third of the small faces of group pictures. A larger face pale, grey or lit
 * from one side, or turned, holds less skin too: of the 98 made faces 30 pixels wide or more that
 * the scan missed in the upright made pictures, the milder share found 34 where every entry was
 * asked at every position, and 18 in the sparser cells below. Every window takes the milder
 * share; the cells only it lets through are marked (strictBitmap), asked sparsely
 * (mildCellSkips), and their candidates need it in their own window (askEntry). */
int32_t bitmapShare(const PairScan &s)
{
    const SkinPrefilter &p = s.d->frame.prefilter;
    const bool still = !(s.d->flags & kDetectorFlagTracking);
    if (still && p.mode == 2)
        return std::min(p.threshold, p.mode1Threshold);
    return p.threshold;
}

/* One bit per coarse cell of this scan's range: set when the skin map's half-size window there
 * reaches the share (Q16) of its area that bitmapShare asks; with a milder share than the
 * prefilter's, strictBitmap (in the same block) marks the cells that reach the prefilter's as
 * well, and a window's inner face square that holds skin enough (innerSkinReached) sets its cell
 * in bitmap and innerBitmap alone. kResultOk or kResultNoMemory. */
int buildBitmap(PairScan &s)
{
    FaceDetector *d = s.d;
    const int32_t strict = d->frame.prefilter.threshold;
    const int32_t cells = int32_t((s.lastCol - s.firstCol + s.cellStep - 1) / s.cellStep) + 1;
    s.bitmapRows = std::max(1, int32_t((s.lastRow - s.startRow + s.cellStep - 1) / s.cellStep) + 1);
    s.bitmapBytes = (cells + 7) / 8;
    s.skinShare = bitmapShare(s);
    const size_t bytes = size_t(s.bitmapBytes) * s.bitmapRows, maps = s.skinShare < strict ? 3 : 1;
    s.bitmap = static_cast<uint8_t *>(allocatorAlloc(d->allocator, uint32_t(bytes * maps)));
    if (!s.bitmap)
        return kResultNoMemory;
    std::memset(s.bitmap, 0, bytes * maps);
    s.strictBitmap = maps == 3 ? s.bitmap + bytes : nullptr;
    s.innerBitmap = maps == 3 ? s.bitmap + 2 * bytes : nullptr;
    const int32_t side = int32_t((uint32_t(d->modelBase) * s.scaleA) >> 10) & ~1; /* twice the half-size window */
    for (int32_t row = 0; row < s.bitmapRows; ++row)
        for (int32_t cell = 0; cell < cells; ++cell) {
            const int32_t c = s.firstCol + cell * s.cellStep, r = s.startRow + row * s.cellStep;
            const size_t at = size_t(row) * s.bitmapBytes + (cell >> 3);
            const uint8_t bit = uint8_t(0x80 >> (cell & 7));
            const SkinSquare square = gridSkinSquare(s, c - 1, r - 1, side);
            if (!shareReached(square, s.skinShare)) {
                if (s.strictBitmap && innerSkinReached(s, c - 1, r - 1, side)) {
                    s.bitmap[at] |= bit;
                    s.innerBitmap[at] |= bit;
                }
                continue;
            }
            s.bitmap[at] |= bit;
            if (s.strictBitmap && shareReached(square, strict))
                s.strictBitmap[at] |= bit;
        }
    return kResultOk;
}

/* ---- pair scan: one position ---- */

struct Vote {
    int32_t sum, count, bx, by, size, best;
};

void tally(Vote &v, int answer, int32_t x, int32_t y, int32_t size)
{
    if (answer < 1)
        return;
    v.sum += answer;
    ++v.count;
    if (answer > v.best) {
        v.best = answer;
        v.bx = x;
        v.by = y;
        v.size = size;
    }
}

/* The second stage of a window that passed variant 0 at (c, r): variant 1 there and at the
 * neighbours at scale a, then at the best of them and its neighbours at scale b. */
void voteAround(PairScan &s, int32_t c, int32_t r, Vote &v)
{
    FaceDetector *d = s.d;
    const bool fineSearch = d->scanOptions & kScanFineSearch;
    const int32_t h = s.offset;
    const int32_t diagonal[4][2] = {{-h, -h}, {h, -h}, {-h, h}, {h, h}};
    if (s.secondStageFlags & kWindowNormalise)
        s.normalisationReady = false; /* the neighbours normalise their own windows */
    for (auto &o : diagonal)
        tally(v, evaluateAt(s, c + o[0], r + o[1], s.secondStageFlags), c + o[0], r + o[1], s.window);
    if (fineSearch) {
        const int32_t axis[4][2] = {{0, -h}, {-h, 0}, {0, h}, {h, 0}};
        for (auto &o : axis)
            tally(v, evaluateAt(s, c + o[0], r + o[1], s.secondStageFlags), c + o[0], r + o[1], s.window);
    }
    setScanScale(d, s.scaleB);
    s.scaleIsA = false;
    s.normalisationReady = false;
    const int32_t bx = v.bx, by = v.by, h2 = s.secondOffset;
    tally(v, evaluateAt(s, bx, by, kAskSecondScale), bx, by, s.secondWindow);
    const int32_t axis2[4][2] = {{0, -h2}, {-h2, 0}, {h2, 0}, {0, h2}};
    for (auto &o : axis2)
        tally(v, evaluateAt(s, bx + o[0], by + o[1], s.secondStageFlags), bx + o[0], by + o[1], s.secondWindow);
    if (fineSearch) {
        const int32_t diagonal2[4][2] = {{-h2, -h2}, {-h2, h2}, {h2, -h2}, {h2, h2}};
        for (auto &o : diagonal2)
            tally(v, evaluateAt(s, bx + o[0], by + o[1], s.secondStageFlags), bx + o[0], by + o[1], s.secondWindow);
    }
    setScanScale(d, s.scaleA);
    s.scaleIsA = true;
}

/* Moves column c of the coarse grid in whole cells until its window reaches past `edge`. */
void movePast(const PairScan &s, int32_t &c, int32_t edge)
{
    while (c < edge - s.cellStep)
        c += s.cellStep;
    c = std::min(c, s.lastCol - 1);
}

Outcome askSizeUp(PairScan &s, int32_t &c, int32_t r, int32_t roll, int32_t view, int *code);

/* Keeps (roll, view) as the entry a window over kCloseVoteUpTo that missed the vote asks a size
 * up for, when its votes are the position's most yet (askPosition asks it once every entry there
 * was asked, sizeUpKept). */
void keepSizeUp(PairScan &s, int32_t sum, int32_t roll, int32_t view)
{
    s.turnedVoted = s.turnedVoted || view != 0;
    if (sum <= s.sizeUpVotes)
        return;
    s.sizeUpVotes = sum;
    s.sizeUpRoll = roll;
    s.sizeUpView = view;
}

int32_t closeVote(const PairScan &s);

/* Whether the entry keepSizeUp kept asks the size up: its votes came close (closeVote), and it is
 * not the frontal entry where a turned one reached the vote as well. A face turned half round
 * gives the frontal windows a size up votes enough, and a frontal report wins over the turned
 * entries' reports of the same face and blocks their windows. */
bool sizeUpKept(const PairScan &s)
{
    const bool close = s.sizeUpVotes > 0 && int64_t(s.sizeUpVotes) * 1024 >= int64_t(s.threshold) * closeVote(s);
    return close && !(s.sizeUpView == 0 && s.turnedVoted);
}

/* Whether the window of a vote that passed holds skin enough: past a cell the milder share alone
 * let through, its own window must reach that share, or its inner face square its own
 * (innerSkinReached). Refinement asks windows up to a cell away from the cell's, unchecked; on the
 * white fur of a bear turned a quarter round, one of them, with less skin than the cell and the
 * milder share, made a face. */
bool skinHeld(const PairScan &s, const Vote &v)
{
    return !s.mildCell || shareReached(gridSkinSquare(s, v.bx - 1, v.by - 1, v.size), s.skinShare) ||
           innerSkinReached(s, v.bx - 1, v.by - 1, v.size);
}

/* The share of the threshold the votes of a window must reach (Q10): the scan's bar, raised in a
 * cell of a window over kMildSkinUpTo that the milder skin share alone let through. A sideways
 * face of a picture turned a quarter round, its eyes and nose read as an upright face's, made
 * false faces there that kept the face itself from being found; the raised bar turns them down
 * and finds nearly as many upright faces. */
int32_t voteBar(const PairScan &s)
{
    return s.mildCell && s.window > kMildSkinUpTo ? std::max(s.voteBarQ10, kRaisedVoteBarQ10) : s.voteBarQ10;
}

/* The share of the threshold (Q10) a coarse window's votes must reach for it to ask a size up
 * (askSizeUp): 3/4; half for the large model's smallest window and, upright, for the small model's
 * largest; 5/8 for the large model's window a pair above its smallest. A face a tenth larger than
 * such a window often gives it only a few votes, and the scale list asks its size only as the
 * partner of a larger one. Half for the 22-pixel window alone: 40 made groups of small faces gave
 * 3,311 of their 6,720 faces over every copy; with the 18- and 26-pixel windows as well, 3,369,
 * the other made pictures 3,176, not 3,174, with no more false faces there or on the photographs
 * without people, for a third of a per cent more work on the benchmark photograph. Half for the
 * 26-pixel window added a false face to a mirrored made face picture; half for the 18-pixel window
 * at every roll, two to the photographs without people turned a quarter round. Scanning the size
 * between 22 and 26.6 pixels as a first size found 3,349 for 6 % more work (too much wall time);
 * 3/8 for the 22-pixel window (3,344) added a false face on the made scenes, and 3/8 for the small
 * model's windows as well (3,471) tripled the false faces on the photographs without people.
 *
 * A larger face falls between the first sizes just as often: 14 of the 80 made faces of 30 pixels
 * and more that the upright made pictures missed passed the vote only at a pair's second size,
 * 7 of them close crops. Windows over kCloseVoteUpTo ask from 7/8, once the position's other
 * entries were asked (askPosition): the made pictures gave 3,202 faces over every copy, not 3,174,
 * and 34 false faces, not 35, the made groups 3,314, not 3,311, for 1 % more work on the benchmark
 * photograph. Asked at once, 7/8 gave 3,205 and 33 (3/4: 3,227, but 38 false and two more on the
 * photographs without people; 13/16: 3,219 and 36), but lost faces turned half round. */
int32_t closeVote(const PairScan &s)
{
    if (s.window > kCloseVoteUpTo)
        return kLargeCloseVoteQ10;
    if (s.d->modelBase == kLargeModelBase) {
        if (s.window <= kLargeModelBase)
            return kSmallestCloseVoteQ10;
        return s.window <= kNextLargeWindowUpTo ? kNextCloseVoteQ10 : kCloseVoteQ10;
    }
    return s.window >= kLargestSmallWindowFrom && s.d->roll == s.wayUp ? kSmallestCloseVoteQ10 : kCloseVoteQ10;
}

/* Whether a candidate of a cell only the milder skin share let through, of a window over
 * kMildSkinUpTo, stays: where its cell or its own window held skin enough only in the inner face
 * square (innerSkinReached), it must clear the verification, which the scan leaves out for such
 * windows, by kMildCellVerifiedSum. Without it, a made face turned a quarter round before a
 * skin-coloured background made a frontal window 2.5 times its width pass the vote on its
 * sideways features (a verification sum of 147); the faces these cells found on the made
 * pictures cleared it with 223 to 378. The made pictures gave 3,237 faces over every copy, not
 * 3,223, with no more false faces there or on the photographs without people, the made groups
 * 3,424 of 6,720, not 3,423, for 0.35 % more work on the benchmark photograph. Unchecked, that face
 * turned either way made a false face and lost its own. */
bool innerCandidateHeld(const PairScan &s, const DetectedFace *face)
{
    if (s.window <= kMildSkinUpTo ||
        (!s.innerCell && skinReached(s.d, face->box[0], face->box[1], face->box[2], s.skinShare)))
        return true;
    VerifyAnswers answers;
    return verifyAnswers(s.d, face, &answers) && answers.sum >= kMildCellVerifiedSum;
}

/* Whether a candidate that the ring beside a coarse window over kCloseVoteUpTo found stays: it
 * shows two eyes where an upright face of its roll has them, one of them scoring as an eye
 * (eyePairShown), and, in a cell only the milder skin share let through, it clears the
 * verification by kMildCellVerifiedSum. On the made pictures, the eyes turned down the two false
 * faces the ring made over every copy (asked at the sixteenth's bar): a 132-pixel window on a
 * bear's head that the roll check moved to -30 degrees, verifying at 196, and a window of a turned
 * view beside a made face, both with two eyes found where a face has them and neither scoring as
 * an eye (the eye pair alone let 48 faces more through, the scores turned down 2 of them). On the
 * made groups, the mild cells' windows of 56 and 82 pixels across several small faces (verifying
 * at 134 and 146) made a false face and kept three small faces from being found. */
bool ringCandidateHeld(const PairScan &s, DetectedFace *face)
{
    if (s.mildCell) {
        VerifyAnswers answers;
        if (!verifyAnswers(s.d, face, &answers) || answers.sum < kMildCellVerifiedSum)
            return false;
    }
    return eyePairShown(s.d, face);
}

/* addCandidate for a window that passed the vote. Past a cell only the milder skin share let
 * through, a candidate that was verified (those under the large model's size are) must clear the
 * verification's bar by a margin, kMildCellVerifiedSum: such cells asked on a checkerboard gave a
 * window of 15 pixels on a bird's plumage behind a made face that passed the vote and the
 * verification each by about a thirtieth of their bars; a larger one that held skin enough only
 * in its inner face square must as well (innerCandidateHeld). Answers addCandidate's code. */
int addMildCellCandidate(PairScan &s, const int32_t box[4], int32_t sum, int32_t positives)
{
    DetectedFace *face = nullptr;
    const int rc = addCandidate(s.d, box, sum, 0, 0, positives, &face);
    if (rc != kResultOk)
        return rc;
    const bool mildHeld =
        !s.mildCell || (box[2] >= kLargeModelBase ? innerCandidateHeld(s, face) : face->score >= kMildCellVerifiedSum);
    if (mildHeld && (!s.largeRing || ringCandidateHeld(s, face)))
        return rc;
    freeFace(s.d, face);
    return kResultNotFound;
}

/* addCandidate for an upright or quarter-turned frontal window of the scan of the windows filling
 * the picture (fillingScan) whose votes missed the vote but reached kFillingVoteBarQ10 of the
 * threshold: the candidate stays when it clears the verification by kMildCellVerifiedSum, which
 * the scan leaves out for such windows. kResultNotFound for any other window, or when the
 * candidate was freed again; else addCandidate's code. */
int addFillingCandidate(PairScan &s, const Vote &v, int32_t roll, int32_t view)
{
    if (!s.fillingWindow || view != 0 || !axisRoll(roll) ||
        int64_t(v.sum) * 1024 < int64_t(s.threshold) * kFillingVoteBarQ10 || !skinHeld(s, v))
        return kResultNotFound;
    const int32_t grid[4] = {v.bx - 1, v.by - 1, v.size, v.size};
    int32_t box[4];
    frameBox(s, grid, roll, box);
    DetectedFace *face = nullptr;
    const int rc = addCandidate(s.d, box, v.sum, 0, 0, v.count, &face);
    s.scaleIsA = false; /* verification works in a crop of its own */
    s.normalisationReady = false;
    s.d->roll = roll;
    s.d->view = view;
    if (rc != kResultOk)
        return rc;
    VerifyAnswers answers;
    if (verifyAnswers(s.d, face, &answers) && answers.sum >= kMildCellVerifiedSum)
        return kResultOk;
    freeFace(s.d, face);
    return kResultNotFound;
}

/* Whether (roll, view) is the frontal entry of the picture's way up: upright on the frame as it
 * is, or, on a grid turned with its picture (pixelTurns), the quarter roll that reads the picture
 * as the upright one, on either frame. */
inline bool wayUpFrontal(const FaceDetector *d, int32_t roll, int32_t view)
{
    return view == 0 && (d->pixelTurns ? roll == 90 : roll == 0 && !d->halfTurnedScan);
}

/* Whether a window over kMildSkinUpTo is kept as a near miss: in a picture with clipped highlights
 * (highlightsClipped), an upright frontal one up to kRefinedOnUpTo. Such a picture's faces read
 * flat white at the cheeks and the brow, and their windows pass the cascades forgiving a stage but
 * come short of the summed vote. Of the 960 faces of 40 made groups brightened by a third with
 * their highlights clipped, 644 were found, 661 with these near misses (asked from 5/8 of the
 * threshold and held as a small window's are; upright 660, not 658), and the training and made
 * pictures brightened gave 482 faces, not 481, with no more false faces in any copy of them or of
 * the photographs without people. Larger windows as well gave 483 there, but one turned half round
 * made a false face inside a close crop and lost the crop's face; from half the threshold, one
 * more false face in the groups (a window over three small faces); held from a verification of
 * 200 rather than 220, two more false faces on the photographs without people (a panda's white
 * fur, a jaguar). The windows' tolerance raised past kClippedTolerance, or a stage forgiven at
 * every roll and view, found none more. */
bool clippedNearMiss(const PairScan &s, int32_t roll, int32_t view)
{
    return s.window > kMildSkinUpTo && s.window <= kRefinedOnUpTo && wayUpFrontal(s.d, roll, view) &&
           highlightsClipped(s.d);
}

/* Keeps the vote of a window that missed the bar as the position's near miss (askNearMiss): a
 * window of kLargestSmallWindowFrom to kMildSkinUpTo pixels, frontal at an axis roll (upright or a
 * quarter round, or upside down on the frame turned half round), whose votes reached
 * kNearMissVoteQ10 of the threshold, or a larger one of a clipped picture (clippedNearMiss) whose
 * votes reached kClippedNearMissVoteQ10 of it; the most of the position yet, and holding skin enough. */
void keepNearMiss(PairScan &s, const Vote &v, int32_t roll, int32_t view)
{
    const bool clipped = clippedNearMiss(s, roll, view);
    if (s.window < kLargestSmallWindowFrom || (s.window > kMildSkinUpTo && !clipped) || view != 0 || !axisRoll(roll) ||
        int64_t(v.sum) * 1024 < int64_t(s.threshold) * (clipped ? kClippedNearMissVoteQ10 : kNearMissVoteQ10) ||
        v.sum <= s.nearMiss.sum || !skinHeld(s, v))
        return;
    s.nearMiss = NearMiss{v.bx, v.by, v.size, v.sum, v.count, roll};
}

/* The cascade tolerance of the windows of an entry at the detector's roll and view. A picture
 * whose highlights are clipped (highlightsClipped) has lost the contrast of its lit skin: the
 * cheeks and forehead read flat white beside the eyes and brows, and the cascades turn a face
 * down at a stage or two. Its upright frontal windows forgive stages as a dark scene's do
 * (kClippedTolerance). Of the 1,092 faces of the training and made pictures (40 of each made
 * set), the copies brightened by a third with their highlights clipped gave 681 where the
 * upright ones gave 764; the tolerance gave 743 (70: 736; 128: 745), with no false face more
 * there or on the photographs without people. Every roll and view forgiving made a false face
 * on five of the photographs without people (a white picture, animals turned a quarter round);
 * the windows' contrast bound, a power curve on the luma, or verification of every such face
 * (its cascade reads the clipped skin as poorly) found none or lost faces. The benchmark
 * photograph clips nothing and does the same work. */
int32_t entryTolerance(const FaceDetector *d)
{
    const bool upright = wayUpFrontal(d, d->roll, d->view);
    return upright && highlightsClipped(d) ? std::max(d->cascadeTolerance, kClippedTolerance) : d->cascadeTolerance;
}

Outcome askEntry(PairScan &s, int32_t &c, int32_t r, int32_t roll, int32_t view, bool refining, int *code, bool *leave,
                 int32_t *votes);

/* Whether a frontal window of the large model at an axis roll that the cascade turned down is
 * asked again with the glasses cascade: its eyes lie behind a pair of dark lenses (darkLensPair,
 * turned with the roll; the window was just placed at the scan's scale). */
inline bool glassesAsked(const PairScan &s, int32_t roll, int32_t view, int32_t c, int32_t r)
{
    FaceDetector *d = s.d;
    return axisRoll(roll) && view == 0 && d->modelBase == kLargeModelBase && !d->glassesScan &&
           d->cascades.glasses[0] && d->cascades.glasses[1] &&
           darkLensPairPlaced(d, frameColumn(s, c, r, s.window), frameRow(s, c, r));
}

/* askEntry at (c, r) with the glasses cascade in place of the frontal one of the roll. */
__attribute__((noinline)) Outcome askBehindGlasses(PairScan &s, int32_t &c, int32_t r, int32_t roll, int32_t view,
                                                   bool refining, int *code, bool *leave, int32_t *votes)
{
    struct GlassesScan { /* restored however the entry ends */
        FaceDetector *d;
        ~GlassesScan() { d->glassesScan = 0; }
    } scan{s.d};
    s.d->glassesScan = 1;
    return askEntry(s, c, r, roll, view, refining, code, leave, votes);
}

/* Asks one (roll, view) entry at (c, r). On a candidate, c moves past it. `votes` counts the
 * positive windows of the whole position: it runs on across the entries asked there. The
 * windows of the entry and its vote take the entry's tolerance (entryTolerance); the
 * verification of a candidate, the scene's. */
Outcome askEntry(PairScan &s, int32_t &c, int32_t r, int32_t roll, int32_t view, bool refining, int *code,
                 bool *leave, int32_t *votes)
{
    FaceDetector *d = s.d;
    d->roll = roll;
    d->view = view;
    if (!s.scaleIsA) {
        setScanScale(d, s.scaleA);
        s.scaleIsA = true;
    }
    struct SceneTolerance { /* restored however the entry's windows end */
        FaceDetector *d;
        int32_t tolerance;
        ~SceneTolerance() { d->cascadeTolerance = tolerance; }
    } scene{d, d->cascadeTolerance};
    d->cascadeTolerance = entryTolerance(d);
    /* the window's normalisation does not depend on the entry: the first entry at a position
     * computes it, the others reuse it */
    const bool reuse = s.normalisationReady && s.normColumn == c && s.normRow == r;
    const int q = evaluateAt(s, c, r, reuse ? kAskFirst & ~kWindowNormalise : kAskFirst);
    if (q != kWindowOutside) {
        s.normalisationReady = true;
        s.normColumn = c;
        s.normRow = r;
    }
    s.lastVotes = 0;
    if (q < 1) {
        if (q == kWindowFlat)
            *leave = true;
        else if (q != kWindowOutside && glassesAsked(s, roll, view, c, r))
            return askBehindGlasses(s, c, r, roll, view, refining, code, leave, votes);
        return refining ? kRejected : kNextPosition;
    }
    const int t = evaluateAt(s, c, r, s.secondStageFlags);
    if (t < 1)
        return refining ? kRejected : kNextPosition;
    Vote v{t, *votes + 1, c, r, s.window, t};
    voteAround(s, c, r, v);
    d->cascadeTolerance = scene.tolerance;
    *votes = v.count;
    /* A window's votes count the same in a frame of any size: raising them in small frames
     * made the smallest windows of a thumbnail pass on textures and animals. */
    const int32_t sum = v.sum;
    s.lastVotes = sum;
    const bool passed = int64_t(sum) * kVoteBarQ10 >= int64_t(s.threshold) * voteBar(s) && skinHeld(s, v);
    const int filled = passed ? kResultNotFound : addFillingCandidate(s, v, roll, view);
    if (!passed)
        keepNearMiss(s, v, roll, view);
    if (!passed && filled == kResultNotFound) {
        if (refining)
            return kNextPosition;
        if (s.window > kCloseVoteUpTo) {
            keepSizeUp(s, sum, roll, view);
        } else if (int64_t(sum) * 1024 >= int64_t(s.threshold) * closeVote(s)) {
            const Outcome up = askSizeUp(s, c, r, roll, view, code);
            if (up == kEndScan || up == kCandidateMoved)
                return up;
        }
        s.coarseVotes = sum;
        return kRefine;
    }

    const int32_t grid[4] = {v.bx - 1, v.by - 1, v.size, v.size};
    int32_t box[4];
    frameBox(s, grid, roll, box);
    const int rc = passed ? addMildCellCandidate(s, box, sum, v.count) : filled;
    s.scaleIsA = false; /* verification works in a crop of its own */
    d->roll = roll;
    d->view = view;
    if (rc == kResultNotFound && s.largeRing)
        return kNextPosition; /* the walk of the cell goes on */
    if (rc == kResultOk) {
        if (++d->candidateCount >= int32_t(d->maxFaces)) {
            *code = kResultOk;
            return kEndScan;
        }
    } else if (rc != kResultNotFound) {
        *code = rc;
        return kEndScan;
    }
    s.candidateEnd = v.bx - 1 + v.size;
    movePast(s, c, s.candidateEnd);
    return refining ? kRefineEnd : kCandidateMoved;
}

/* The scan of the window a size step up from the pair's first window, with that window as its
 * vote partner: the second window of the pair above, which the grid never asks first. */
PairScan sizeUpScan(const PairScan &s)
{
    FaceDetector *d = s.d;
    PairScan up = s;
    up.scaleA = uint32_t(productQ10HalfUp(s.scaleA, kSizeStepQ10));
    up.scaleB = s.scaleA;
    up.window = int32_t((uint32_t(d->modelBase) * up.scaleA) >> 10);
    up.secondWindow = s.window;
    up.offset = std::max(1, std::max(2, productQ10HalfUp(up.window, kWindowMarginQ10)) >> 1);
    up.secondOffset = std::max(1, productQ10HalfUp(up.secondWindow, kWindowMarginQ10) >> 1);
    const int32_t entryRoll = d->roll; /* the threshold is the scan's, as set up */
    d->roll = s.rollIn;
    up.threshold = windowThreshold(d, up.window);
    d->roll = entryRoll;
    up.voteBarQ10 = kRaisedVoteBarQ10; /* a size the grid never asks first is asked past a near miss only */
    up.scaleIsA = false;
    up.normalisationReady = false;
    return up;
}

/* A window whose votes came close to the threshold (closeVote) asks (roll, view) at
 * the size a step up, on the same centre and its eight neighbours a refine step away, with the
 * vote bar raised as past a turned-down window. A face between two first sizes of the scale
 * list is found by their partner between them only where a grid position happens to hit it, and
 * a window a tenth too small for it nearly passes: made groups of small faces gave 498 of 960
 * faces with this and the ask of the refinement's skipped neighbours, not 467, at 3 % more work
 * on the benchmark photograph and no more false faces. Asking a size down as well, from votes
 * of a half, or at the plain bar added false faces on the photographs without people; scanning
 * the size between 22 and 26.6 pixels as a first size as well cost 11 % more work.
 * kCandidateMoved (c moved past the candidate), kEndScan or kNextPosition. */
Outcome askSizeUp(PairScan &s, int32_t &c, int32_t r, int32_t roll, int32_t view, int *code)
{
    PairScan up = sizeUpScan(s);
    s.scaleIsA = false; /* the detector's scale is the one up */
    s.normalisationReady = false;
    const int32_t shift = (s.window - up.window) / 2;
    static const int32_t kAround[9][2] = {{0, 0},  {-1, -1}, {1, -1}, {-1, 1}, {1, 1},
                                          {0, -1}, {-1, 0},  {1, 0},  {0, 1}};
    for (const auto &o : kAround) {
        int32_t x = c + shift + o[0] * s.refineStep;
        const int32_t y = r + shift + o[1] * s.refineStep;
        bool leave = false;
        int32_t votes = 0;
        const Outcome outcome = askEntry(up, x, y, roll, view, true, code, &leave, &votes);
        if (outcome == kEndScan)
            return kEndScan;
        if (outcome == kRefineEnd) {
            movePast(s, c, up.candidateEnd);
            return kCandidateMoved;
        }
        if (leave)
            break;
    }
    if (up.nearMiss.sum > s.nearMiss.sum)
        s.nearMiss = up.nearMiss;
    return kNextPosition;
}

/* Whether the rolls off the axes are asked at coarse position (c, r) of a still picture: at
 * every second position of every second row. They are two thirds of the search list's entries
 * and most of its cascade work; a face rolled between the axes is rarer, and its windows pass
 * over a neighbourhood wide enough for the coarser grid and the refinement of its cell. */
bool offAxisAskedAt(PairScan &s, int32_t c)
{
    if (s.d->flags & kDetectorFlagTracking)
        return true;
    if (!s.evenRow)
        return false;
    s.column = c == s.columnAt + s.colStep ? s.column + 1 : (c - s.firstCol) / s.colStep;
    s.columnAt = c;
    return (s.column & 1) == 0;
}

/* Whether a cell only the milder skin share let through (s.mildCell) is skipped at column c of
 * this row: such cells of windows up to kMildSkinUpTo are asked at every second position of a
 * checkerboard of the coarse grid, those of larger windows at every second column of every second
 * row, and for frontal faces only (mildCellAsks). Those are the small faces of group pictures and
 * the paler larger faces the strict share skipped. Asking every entry at every such position
 * added a third to the instructions of a portrait's detection; these positions and the refinement
 * of their cells find nearly as many upright faces of the made groups for a tenth. The
 * checkerboard finds more small ones than every second column did (40 made groups: 591 of 960
 * faces upright, not 582), at no more work, and its candidates clear the verification by a margin
 * (addMildCellCandidate). A larger window's cells are narrow beside its face, which spans several
 * of them: every second row of them found as many made faces as every row, for 2 % of the
 * portrait's instructions rather than 3.5 %. */
bool mildCellSkips(const PairScan &s, int32_t c)
{
    if (!s.mildCell)
        return false;
    const bool oddColumn = (c - s.firstCol) / s.colStep % 2 != 0;
    if (s.window > kMildSkinUpTo)
        return !s.evenRow || oddColumn;
    return oddColumn == s.evenRow;
}

/* Whether such a cell asks (roll, view) at its position: the frontal view upright (or upside
 * down, upright on the frame turned half round) at every position asked, and for windows up to
 * kMildSkinUpTo a quarter turn either way on the even rows alone. Asked upright only, a group
 * picture turned a quarter round gave four in five of the upright picture's faces (40 made
 * groups: 464 and 477 of 960, upright 591); its faces on the even rows as well, 511 and 523 for
 * a fiftieth more work on a portrait, where at every position they cost a thirtieth. (The larger
 * windows' cells read sideways faces as upright ones: see voteBar.) */
bool mildCellAsks(const PairScan &s, int32_t roll, int32_t view)
{
    const bool quarterTurn = axisRoll(roll) && s.evenRow && s.window <= kMildSkinUpTo;
    return !s.mildCell || (view == 0 && (roll == s.wayUp || quarterTurn));
}

/* Asks every entry at (c, r) outside refinement (the rolls off the axes where offAxisAskedAt; in
 * a cell the milder skin share alone let through, the upright frontal entry alone). The first
 * entry whose window reached the vote refines the cell (kRefine).
 *
 * A window over kCloseVoteUpTo asks its size up only once every entry at the position was asked:
 * past one that came close (sizeUpKept), the entries after it are asked as well, and where none
 * found a face, the one with the most votes asks the size up. Asked at once, the frontal entry's
 * size up read faces turned half round as frontal ones (made faces turned 45 degrees one way: 8
 * of 39 found as turned, fewer than a quarter). */
Outcome askPosition(PairScan &s, int32_t &c, int32_t r, const ScanEntries &entries, int *code, int32_t *refineRoll,
                    int32_t *refineView)
{
    Outcome last = kNextPosition;
    bool refine = false;
    int32_t votes = 0, coarseVotes = 0;
    s.sizeUpVotes = 0;
    s.turnedVoted = false;
    s.nearMiss.sum = 0;
    const bool offAxis = offAxisAskedAt(s, c);
    for (int e = 0; e < entries.count; ++e) {
        if ((!offAxis && !axisRoll(entries.rolls[e])) || !mildCellAsks(s, entries.rolls[e], entries.views[e]))
            continue;
        bool leave = false;
        const Outcome outcome = askEntry(s, c, r, entries.rolls[e], entries.views[e], false, code, &leave, &votes);
        if (outcome == kEndScan)
            return outcome;
        if (outcome == kRefine && !refine) {
            refine = true;
            *refineRoll = entries.rolls[e];
            *refineView = entries.views[e];
            coarseVotes = s.coarseVotes;
            if (!sizeUpKept(s))
                return kRefine;
        }
        if (outcome == kCandidateMoved)
            last = kCandidateMoved; /* a face found at the position: no size up */
        if (leave)
            break;
    }
    if (sizeUpKept(s) && last != kCandidateMoved) {
        const Outcome up = askSizeUp(s, c, r, s.sizeUpRoll, s.sizeUpView, code);
        if (up == kEndScan || up == kCandidateMoved)
            return up;
    }
    s.coarseVotes = coarseVotes;
    return last == kNextPosition && refine ? kRefine : last;
}

/* ---- pair scan: refinement ---- */

/* Asks (roll, view) at (x, y) in refinement, unless the position lies off the grid or a face
 * blocks it. kRefineEnd (*lastRefined at x or `from`, whichever lies further right, past the
 * candidate found), kEndScan or kNextPosition. */
Outcome askRefinedAt(PairScan &s, int32_t x, int32_t y, int32_t from, int32_t roll, int32_t view, int *code,
                     int32_t *lastRefined)
{
    if (x < s.firstCol || x >= s.lastCol || y < s.firstRow || y >= s.lastRow || blocked(s, x, y))
        return kNextPosition;
    bool leave = false;
    int32_t votes = 0;
    const Outcome outcome = askEntry(s, x, y, roll, view, true, code, &leave, &votes);
    if (outcome == kRefineEnd)
        *lastRefined = std::max(x, from);
    return outcome == kEndScan || outcome == kRefineEnd ? outcome : kNextPosition;
}

/* The neighbours a refine step from position (i, j) of the cell at (c, r) that a walk at every
 * second step leaves out: those at an odd step, and those outside the cell. A window whose votes
 * nearly passed (kNearMissQ10) asks them, for the face it nearly found may lie a pixel beside it.
 * kRefineEnd (*lastRefined past a candidate), kEndScan, or kNextPosition. */
Outcome askSkippedNeighbours(PairScan &s, int32_t c, int32_t r, int32_t i, int32_t j, int32_t roll, int32_t view,
                             int *code, int32_t *lastRefined)
{
    const int32_t step = s.refineStep, at = c + i * step, row = r + j * step;
    for (int32_t dj = -1; dj <= 1; ++dj)
        for (int32_t di = -1; di <= 1; ++di) {
            const int32_t x = at + di * step, y = row + dj * step;
            const bool inside = i + di >= 0 && j + dj >= 0 && x < c + s.cellStep && y < r + s.cellStep;
            if (inside && (i + di) % 2 == 0 && (j + dj) % 2 == 0)
                continue; /* the walk asks it */
            const Outcome outcome = askRefinedAt(s, x, y, at, roll, view, code, lastRefined);
            if (outcome != kNextPosition)
                return outcome;
        }
    return kNextPosition;
}

/* A coarse window whose votes came close to the threshold (kCloseVoteQ10) asks its neighbours a
 * pixel away that the walk forward from it at the refine step never asks: those before it and
 * above it and, where the step is more than a pixel, beside and below it (all eight), with the
 * vote bar raised as past a turned-down window. The windows that pass the vote on a face lie in
 * patches a pixel or two wide, and a coarse window that came close often lies a pixel beside one.
 * Windows up to kCloseVoteUpTo ask it before the walk of their cell: the made pictures gave 3,210
 * faces over every copy, not 3,204, with no more false faces there or on the photographs without
 * people, the made groups 3,392 of 6,720, not 3,372 (upright 602 of 960, not 604), for 0.02 % more
 * work on the benchmark photograph. Asked at the plain bar: 3,216 and five false faces more; half
 * a refine step away at the plain bar: 3,290 and fifteen false faces more.
 *
 * A window over kCloseVoteUpTo of a still picture asks its ring from the same 3/4, once the walk
 * of its cell found nothing (refineCell), at a bar raised by an eighth (kLargeRingVoteBarQ10), and
 * what the ring finds there must show a face's eyes (ringCandidateHeld): the made pictures gave
 * 3,334 faces over every copy, not 3,318, and 31 false faces, not 32 (none more on the photographs
 * without people), the made groups the same 3,424 and 9, for 0.4 % more work on the benchmark
 * photograph; from 7/8 of the threshold, 3,329 for 0.1 %. Unchecked, the ring added false faces on
 * an animal photograph, beside a made face and across the small faces of made groups. At the
 * sixteenth's bar (from 7/8: 3,337) a face rested on a window passing by 2 votes in 374: the grid
 * of the picture turned half round lies 2 pixels off the upright one's, its ring never reached
 * that window, and the face was found upright alone; and a photograph's face moved with the run
 * format, whose grey copies differ by a level here and there. Asked before the walk, as the
 * smaller windows' ring is (from 7/8 at the sixteenth's bar), it found the same faces for 2 % more
 * work, most of it the eye search on a face the walk finds as well. The tracking pass keeps its
 * scan.
 * kRefineEnd (*lastRefined past a candidate), kEndScan, or kNextPosition. */
Outcome askBesideCloseWindow(PairScan &s, int32_t c, int32_t r, int32_t roll, int32_t view, int *code,
                             int32_t *lastRefined)
{
    const bool large = s.window > kCloseVoteUpTo;
    if ((large && (s.d->flags & kDetectorFlagTracking)) ||
        int64_t(s.coarseVotes) * 1024 < int64_t(s.threshold) * kCloseVoteQ10)
        return kNextPosition;
    s.largeRing = large;
    s.voteBarQ10 = large ? kLargeRingVoteBarQ10 : kRaisedVoteBarQ10;
    Outcome outcome = kNextPosition;
    for (int32_t dy = -1; dy <= 1 && outcome == kNextPosition; ++dy)
        for (int32_t dx = -1; dx <= 1 && outcome == kNextPosition; ++dx) {
            const bool walked = (dx == 0 && dy == 0) || (s.refineStep == 1 && dx >= 0 && dy >= 0);
            if (!walked)
                outcome = askRefinedAt(s, c + dx, r + dy, c, roll, view, code, lastRefined);
        }
    s.voteBarQ10 = kVoteBarQ10;
    s.largeRing = false;
    return outcome;
}

/* The face score of a candidate not yet measured (measureFaceScore), leaving it as it was. */
int32_t faceScoreOnce(FaceDetector *d, DetectedFace *face)
{
    const int32_t measured = face->faceScoreMeasured, tally = face->faceScoreTally, count = face->faceScoreCount;
    int32_t history[kFaceScoreHistory];
    std::memcpy(history, face->faceScoreHistory, sizeof history);
    const SavedScan saved = saveScan(d);
    measureFaceScore(d, face);
    restoreScan(d, saved);
    const int32_t score = face->faceScoreMeasured;
    face->faceScoreMeasured = measured;
    face->faceScoreTally = tally;
    face->faceScoreCount = count;
    std::memcpy(face->faceScoreHistory, history, sizeof history);
    return score;
}

/* Whether a near miss's candidate stays: it verifies by kNearMissVerifiedSum, shows two eyes where
 * a face at its roll has them (eyePairShown), and verifies less turned half round than as read;
 * read a quarter round from the picture's way up (wayUp), its face score reaches
 * kNearMissQuarterScore as well.
 *
 * Read a quarter round at the picture's way up, it verifies by the better of its crop turned
 * about the box's middle and about the whole pixel before it (verifyAnswersAt). The near miss's
 * window lies on the scan's grid, not on the face, and half a pixel moves a small face's answers
 * by tens: face 23 of made group 1, 29 pixels wide, read 218 and 243 of the bar's 220 turned
 * either way, where the upright picture's crop, which turns nothing, found it. 40 made groups gave
 * 3,889 faces over every copy, not 3,878 (turned a quarter round 636 and 653, not 630 and 648),
 * with no false face more there, in the other made pictures or on the photographs without
 * people. Read so at every quarter roll, the photographs without people mirrored made a face. */
bool nearMissHeld(FaceDetector *d, DetectedFace *face, int32_t wayUp)
{
    const int32_t roll = face->report.roll;
    const bool quarter = roll != wayUp;
    VerifyAnswers read;
    if (!verifyAnswers(d, face, &read))
        return false;
    if (read.sum < kNearMissVerifiedSum && !quarter && roll != 0) {
        VerifyAnswers whole;
        if (!verifyAnswersAt(d, face, &whole, true))
            return false;
        read.sum = std::max(read.sum, whole.sum);
    }
    if (read.sum < kNearMissVerifiedSum || !eyePairShown(d, face))
        return false;
    face->report.roll = oppositeRoll(roll);
    VerifyAnswers turned;
    const bool verified = verifyAnswers(d, face, &turned);
    face->report.roll = roll;
    return verified && turned.sum < read.sum && (!quarter || faceScoreOnce(d, face) >= kNearMissQuarterScore);
}

/* The walk of a cell (and the ring and size up of its coarse window) found no face: the window
 * of 18 to 36 pixels that came closest to the vote there (keepNearMiss) is a candidate when it
 * holds as a face (nearMissHeld). A small face of a group picture lies between the grid's
 * positions and sizes, and its windows pass both cascade stages but often miss the summed vote by
 * a few answers, above all past a turned-down window, where the bar is raised: of the 310 faces
 * of 18 to 36 pixels that 40 made groups missed upright, 206 had such a window, 144 of them
 * within 3/4 of the bar. The candidate is checked rather than the bar lowered. At roll 0 alone
 * the made groups gave 3,580 of their 6,720 faces over every copy, not 3,425, with no more false
 * faces (9) and none read the wrong way round, and the other made pictures 3,344, not 3,334, with
 * no more false faces there (31) or on the photographs without people (6). Asked at the quarter
 * turns as well, the groups gave 3,640, but a photograph without people, mirrored, made a face
 * read a quarter round that verified at 252 with a face score of 22; the group faces read so
 * score 34 to 86 but for a few (0 to 29), hence the face score asked of them
 * (kNearMissQuarterScore): 3,635 faces with 9 false ones in the groups, 3,346 with 31
 * in the other made pictures, 6 on the photographs without people, none read the wrong way
 * round, for no more work on the benchmark photograph (0.1 % less). Verified from 200 and asked
 * at every axis roll, the near misses added 15 false faces there, 7 on the photographs without
 * people (animals and textures verifying at 200 to 219); from 160 or 180 at every axis roll, 4 to
 * 6 group faces were read upside down or the wrong quarter round. kRefineEnd (*lastRefined past
 * the candidate), kEndScan, or kNextPosition. */
Outcome askNearMiss(PairScan &s, int32_t c, int *code, int32_t *lastRefined)
{
    FaceDetector *d = s.d;
    const NearMiss near = s.nearMiss;
    s.nearMiss.sum = 0;
    const int32_t grid[4] = {near.x - 1, near.y - 1, near.size, near.size};
    int32_t box[4];
    frameBox(s, grid, near.roll, box);
    d->roll = near.roll;
    d->view = 0;
    DetectedFace *face = nullptr;
    int rc = addCandidate(d, box, near.sum, 0, 0, near.count, &face);
    s.scaleIsA = false; /* verification works in a crop of its own */
    s.normalisationReady = false;
    if (rc == kResultOk && !nearMissHeld(d, face, s.wayUp)) {
        freeFace(d, face);
        rc = kResultNotFound;
    }
    if (rc == kResultNotFound)
        return kNextPosition;
    if (rc != kResultOk) {
        *code = rc;
        return kEndScan;
    }
    if (++d->candidateCount >= int32_t(d->maxFaces)) {
        *code = kResultOk;
        return kEndScan;
    }
    int32_t past = c;
    movePast(s, past, grid[0] + grid[2]);
    *lastRefined = std::max(*lastRefined, past);
    return kRefineEnd;
}

/* Asks the positions of the cell (c, r) .. (c + cellStep - 1, r + cellStep - 1) after (c, r)
 * at the refine step, only (roll, view), until a candidate is found, a face blocks or the cell
 * is done (a coarse window that came close asks its neighbours a pixel away, askBesideCloseWindow:
 * a window up to kCloseVoteUpTo first, a larger one once the walk found nothing). kEndScan when
 * the scan must end; *lastRefined is the last column asked.
 *
 * A window the cascade turns down ends the refinement of a large window's cell. A small window
 * (up to kRefinedOnUpTo) goes on past it, with the vote bar raised for the rest of the cell: a
 * small face lies a fraction of a pixel off the grid wherever the picture was cut, turned or
 * mirrored, and one position turned down before it decided whether it was found at all (a
 * collage of portraits gave 17 to 21 of its 24 faces as its edge moved by 1 to 7 pixels). The
 * raised bar keeps the cells that go on from adding false faces; raised a sixteenth rather than
 * an eighth, it turns down fewer of the faces the windows before it nearly found (made groups of
 * small faces: 467 of 960 found, not 451, and no more false faces on the photographs without
 * people). Past the turned-down window, only a cell whose coarse window nearly passed (its votes
 * reached kNearMissQ10 of the threshold) is asked at every refine step; the others at every
 * second step across and down: asking every position of every such cell made the refinement a
 * third of the still pass's cascade work, for faces the coarser walk finds as well. There, a
 * window whose votes nearly passed asks the neighbours the walk leaves out (askSkippedNeighbours). */
Outcome refineCell(PairScan &s, int32_t c, int32_t r, int32_t roll, int32_t view, int *code, int32_t *lastRefined)
{
    const auto end = [&s](Outcome outcome) {
        s.voteBarQ10 = kVoteBarQ10;
        return outcome;
    };
    *lastRefined = c;
    const bool ringFirst = s.window <= kCloseVoteUpTo;
    /* the walk found nothing: a larger window's ring is asked now */
    const auto walkEnd = [&]() {
        Outcome outcome = ringFirst ? kNextPosition : askBesideCloseWindow(s, c, r, roll, view, code, lastRefined);
        if (outcome == kNextPosition && s.nearMiss.sum > 0)
            outcome = askNearMiss(s, c, code, lastRefined);
        return end(outcome == kEndScan ? kEndScan : kRefineEnd);
    };
    if (ringFirst) {
        const Outcome beside = askBesideCloseWindow(s, c, r, roll, view, code, lastRefined);
        if (beside != kNextPosition)
            return end(beside);
    }
    const bool nearMiss = int64_t(s.coarseVotes) * 1024 >= int64_t(s.threshold) * kNearMissQ10;
    bool turnedDown = false;
    /* (i, j): the refine steps of (cc, rr) across and down from (c, r) */
    for (int32_t rr = r, j = 0; rr < r + s.cellStep; rr += s.refineStep, ++j)
        for (int32_t cc = j == 0 ? c + s.refineStep : c, i = j == 0 ? 1 : 0; cc < c + s.cellStep;
             cc += s.refineStep, ++i) {
            *lastRefined = cc;
            const bool oddStep = i % 2 != 0 || j % 2 != 0;
            if (turnedDown && !nearMiss && oddStep)
                continue;
            int32_t moved = cc;
            if (blocked(s, moved, rr))
                return end(kRefineEnd);
            bool leave = false;
            int32_t votes = 0;
            const Outcome outcome = askEntry(s, moved, rr, roll, view, true, code, &leave, &votes);
            if (outcome == kEndScan)
                return end(kEndScan);
            if (outcome == kRejected && s.window <= kRefinedOnUpTo) {
                turnedDown = true;
                s.voteBarQ10 = kRaisedVoteBarQ10;
                continue;
            }
            if (outcome == kRefineEnd) {
                *lastRefined = moved;
                return end(kRefineEnd);
            }
            if (outcome == kRejected) {
                *lastRefined = moved;
                return walkEnd();
            }
            if (turnedDown && !nearMiss && int64_t(s.lastVotes) * 1024 >= int64_t(s.threshold) * kNearMissQ10) {
                const Outcome around = askSkippedNeighbours(s, c, r, i, j, roll, view, code, lastRefined);
                if (around != kNextPosition)
                    return end(around);
            }
        }
    return walkEnd();
}

/* ---- pair scan: the scan ---- */

/* Scans row r of the coarse grid; kEndScan when the scan must end. */
Outcome scanRow(PairScan &s, int32_t r, const ScanEntries &entries, int *code)
{
    markBlocking(s, r);
    s.evenRow = ((r - s.startRow) / s.rowStep & 1) == 0;
    const int32_t row = bitmapRowOf(s, r);
    for (int32_t c = s.startCol; c < s.lastCol;) {
        if (s.partial && r > s.endRow && c > s.endCol)
            return kEndScan;
        const int32_t cell = nearestCell(s, c - s.firstCol);
        /* a cell the bitmap clears: too little skin under its window */
        if (cellClear(s, s.bitmap, row, cell) || blocked(s, c, r)) {
            c += s.colStep;
            continue;
        }
        s.mildCell = cellClear(s, s.strictBitmap, row, cell);
        s.innerCell = s.mildCell && !cellClear(s, s.innerBitmap, row, cell);
        if (mildCellSkips(s, c)) {
            c += s.colStep;
            continue;
        }
        int32_t refineRoll = 0, refineView = 0;
        const Outcome outcome = askPosition(s, c, r, entries, code, &refineRoll, &refineView);
        if (outcome == kEndScan)
            return kEndScan;
        if (outcome != kRefine) {
            c += s.colStep;
            continue;
        }
        int32_t lastRefined;
        if (refineCell(s, c, r, refineRoll, refineView, code, &lastRefined) == kEndScan)
            return kEndScan;
        /* the coarse scan goes on at the first column past the cell that the last refined
         * column reaches in whole column steps */
        int32_t next = lastRefined;
        while (next < c + s.cellStep)
            next += s.colStep;
        c = next;
    }
    return kNextPosition;
}

/* The roll the scan takes for the picture's way up: 90 once the faces this half of the still pass
 * found so far at a quarter turn (roll 90 on either frame) outnumber those found upright and are
 * two or more, else 0. A photograph has one way up; one taken with the camera held sideways
 * whose orientation was lost shows its faces a quarter round, and the cells the milder skin share
 * alone let through (mildCellAsks), the 18-pixel window's size up (closeVote) and the near misses'
 * face score (nearMissHeld) treat that roll as they treat roll 0 on an upright picture. The pairs
 * go from the largest window down, so the larger faces of a group picture tell its way up before
 * the small ones are looked for. The tracking pass keeps roll 0. */
int32_t pictureWayUp(FaceDetector *d)
{
    if (d->flags & kDetectorFlagTracking)
        return 0;
    if (d->quarterScan)
        return 90; /* scanQuarterTurned */
    int32_t upright = 0, quarter = 0;
    for (DetectedFace *f = firstFaceIn(&d->faces); f; f = nextFaceIn(&d->faces, f)) {
        upright += rollDistance(f->report.roll, 0) <= 30 ? 1 : 0;
        quarter += rollDistance(f->report.roll, 90) <= 30 ? 1 : 0;
    }
    return quarter >= 2 && quarter > upright ? 90 : 0;
}

/* On a picture whose way up is a quarter round (pictureWayUp), the frontal entry of that roll
 * changes places with the upright frontal one, so that it is asked first at every position, as
 * the upright entry is on an upright picture. The first entry whose window passes both cascade
 * stages but misses the vote refines the cell alone (askPosition), and the upright entry's
 * windows, passing both stages on a sideways face with a few votes, took the cells of faces
 * lying the picture's way up: 40 made groups gave 642 faces turned a quarter round one way, not
 * 636, and the training photographs 12, not 11, the same faces in every other copy and no false
 * face more there, in the other made pictures or on the photographs without people. The frame
 * turned half round, where the picture turned the other way is searched, asks that roll first
 * already. */
void askWayUpFirst(const PairScan &s, ScanEntries *entries)
{
    if (s.wayUp == 0)
        return;
    int upright = -1, wayUp = -1;
    for (int e = 0; e < entries->count; ++e) {
        if (entries->views[e] != 0)
            continue;
        if (entries->rolls[e] == 0 && upright < 0)
            upright = e;
        if (entries->rolls[e] == s.wayUp && wayUp < 0)
            wayUp = e;
    }
    if (upright >= 0 && wayUp > upright) {
        std::swap(entries->rolls[upright], entries->rolls[wayUp]);
        std::swap(entries->views[upright], entries->views[wayUp]);
    }
}

/* The quarter-turned scan (scanQuarterTurned) asks the frontal entry of its way up alone. */
void keepWayUpFrontal(const PairScan &s, ScanEntries *entries)
{
    int kept = 0;
    for (int e = 0; e < entries->count; ++e)
        if (entries->views[e] == 0 && entries->rolls[e] == s.wayUp) {
            entries->rolls[kept] = entries->rolls[e];
            entries->views[kept] = entries->views[e];
            ++kept;
        }
    entries->count = kept;
}

/* On a picture whose way up is a quarter round (pictureWayUp), the grid turned with the picture:
 * the whole scan, its grid, skin cells, checkerboards, refinement walks and blocking faces, runs
 * over the picture as it would lie upright, turned a quarter round back from the frame (the roll
 * asked for that way up, on the frame as it is or turned half round, is 90: its top lies at the
 * frame's right), and its windows, skin squares and boxes are turned into the frame's where they
 * are read or made (frameColumn, gridSkinSquare, frameBox). Its quarter turns are placed in
 * window pixels (pixelTurns), so that its windows read the pixels the upright picture's windows
 * read, as the upright cascade reads them, and the picture is searched as the upright one is.
 * An upright picture does the same work. */
void turnGridWithPicture(PairScan &s, uint32_t a, uint32_t b, const int32_t rect[4], int64_t count, int64_t start)
{
    if (s.wayUp == 0 || s.partial || start != 0)
        return;
    const int32_t turned[4] = {rect[1], rect[0], rect[3], rect[2]};
    PairScan grid = s;
    if (!setUpPairScan(grid, s.d, a, b, turned, count, start) || grid.partial)
        return;
    s = grid;
    s.transposed = true;
    s.mirror = 2 * rect[0] + rect[2];
}

} // namespace

int scanScalePair(FaceDetector *d, uint32_t a, uint32_t b, const int32_t rect[4], int64_t count, int64_t start)
{
    if (rect[2] == 0 || rect[3] == 0)
        return kResultOk;
    PairScan s{};
    if (!setUpPairScan(s, d, a, b, rect, count, start))
        return kResultOk;
    s.wayUp = pictureWayUp(d);
    turnGridWithPicture(s, a, b, rect, count, start);
    if (prefilterActive(d)) {
        const int rc = buildBitmap(s);
        if (rc != kResultOk)
            return rc;
    }
    ScanEntries entries;
    entriesOf(s, &entries);
    if (d->quarterScan)
        keepWayUpFrontal(s, &entries);
    askWayUpFirst(s, &entries);
    d->pixelTurns = s.transposed ? 1 : 0;
    int code = kResultOk;
    for (int32_t r = s.startRow; r < s.lastRow; r += s.rowStep)
        if (scanRow(s, r, entries, &code) == kEndScan)
            break;
    allocatorFree(d->allocator, s.bitmap);
    d->pixelTurns = 0;
    d->roll = s.rollIn;
    d->view = s.viewIn;
    return code;
}

/* ---- all pairs ---- */

int64_t coarseGridPositions(int32_t window, const int32_t rect[4], int32_t coarseStep)
{
    const int32_t margin = std::max(2, productQ10HalfUp(window, kWindowMarginQ10));
    const int32_t step = std::max(margin, coarseStep);
    const int32_t spanX = rect[2] - 2 * margin - window - 3, spanY = rect[3] - 2 * margin - window - 3;
    if (spanX <= 0 || spanY <= 0)
        return 0;
    return int64_t(spanX / step) * (spanY / step);
}

namespace {

/* Windows of pair i at the coarse step over the search rectangle; 0 for the sizes a dark scene
 * skips. */
int64_t pairWork(const FaceDetector *d, int32_t i, const int32_t rect[4], int32_t coarse)
{
    const ScaleList &list = d->scales;
    const int32_t window = productQ10HalfUp(list.entries[2 * i], pairModelBase(list, i));
    if (skippedInTheDark(d->frame.prefilter, window))
        return 0;
    return coarseGridPositions(window, rect, coarse);
}

/* Progress estimate of pair i: its work in units of pair 0's. */
int32_t pairEstimate(const FaceDetector *d, int32_t i, const int32_t rect[4])
{
    if (i == 0)
        return 1;
    int64_t unit = pairWork(d, 0, rect, d->coarseStep);
    if (unit == 0)
        unit = 1;
    return int32_t(pairWork(d, i, rect, d->coarseStep) / unit);
}

} // namespace

namespace {

/* Windows of at least this share of the picture's shorter side (Q10) are scanned over the
 * frame's border as well: a face filling the picture has no margin for its windows inside it. */
constexpr int32_t kBorderedWindowsQ10 = 768;

/* Windows of at least this share of the picture's longer side (Q10) fill the picture: a close
 * crop of a face, near square. A window as wide as a landscape picture is high does not. */
constexpr int32_t kFillingWindowsQ10 = 820;

/* How far the scan of a window reaches into the frame's border: the whole cells of its coarse
 * grid that fit there, so that the positions inside the picture stay where they were (a border
 * narrower than one cell: all of it). */
int32_t borderFor(const FaceDetector *d, int32_t window)
{
    const int32_t pad = d->framePad;
    int32_t coarse, fine;
    gridSteps(d, &coarse, &fine);
    const int32_t cell = std::max(coarse, std::max(2, productQ10HalfUp(window, kWindowMarginQ10)));
    return pad >= cell ? pad / cell * cell : pad;
}

/* Scans pair i of the scale list over the search rectangle (scanAllPairs). */
int scanPair(FaceDetector *d, int32_t i, int32_t roll, int32_t view, const int32_t search[4])
{
    const ScaleList &list = d->scales;
    const int32_t borderedFrom = productQ10HalfUp(std::min(search[2], search[3]), kBorderedWindowsQ10);
    const int32_t fillingFrom = productQ10HalfUp(std::max(search[2], search[3]), kFillingWindowsQ10);
    const int32_t base = pairModelBase(list, i);
    if (d->fillingScan && (base != kLargeModelBase || productQ10HalfUp(base, list.entries[2 * i]) < fillingFrom))
        return kResultOk;
    if (d->quarterScan && base != kLargeModelBase)
        return kResultOk; /* scanQuarterTurned */
    if (base == kLargeModelBase) {
        setWindowModel(d, kLargeModelBase, roll, view);
    } else {
        if (!(axisRoll(roll) && view == 0))
            return kResultOk;
        setWindowModel(d, kSmallModelBase, roll, 0);
    }
    int32_t rect[4];
    const int32_t window = productQ10HalfUp(base, list.entries[2 * i]);
    const int32_t grow = window >= borderedFrom ? borderFor(d, window) : 0;
    const int32_t grown[4] = {search[0] - grow, search[1] - grow, search[2] + 2 * grow, search[3] + 2 * grow};
    copyBox(rect, grown);
    if (skippedInTheDark(d->frame.prefilter, window))
        rect[2] = rect[3] = 0;
    return scanScalePair(d, list.entries[2 * i], list.entries[2 * i + 1], rect, kWholeGrid, 0);
}

} // namespace

/* The pairs go from the largest window down. Once the faces found tell a picture's way up a
 * quarter round (pictureWayUp), the pairs scanned before, up to the one that told it, are scanned
 * again on the grid turned with the picture (turnGridWithPicture), so that every size is searched
 * as it is on the upright picture; the faces found already block their windows. */
int scanAllPairs(FaceDetector *d, int32_t roll, int32_t view)
{
    const ScaleList &list = d->scales;
    int32_t search[4];
    copyBox(search, d->pictureRect);
    if (d->halfTurnedScan) {
        search[0] = int32_t(d->frame.working.width) - search[0] - search[2];
        search[1] = int32_t(d->frame.working.height) - search[1] - search[3];
    }
    bool turned = pictureWayUp(d) != 0;
    for (int32_t i = 0; 2 * i + 1 < list.count; ++i) {
        if (d->candidateCount >= int32_t(d->maxFaces))
            return kResultOk;
        int rc = scanPair(d, i, roll, view, search);
        if (rc != kResultOk)
            return rc;
        if (!turned && pictureWayUp(d) != 0) {
            turned = true;
            for (int32_t j = 0; j <= i && rc == kResultOk && d->candidateCount < int32_t(d->maxFaces); ++j)
                rc = scanPair(d, j, roll, view, search);
            if (rc != kResultOk)
                return rc;
        }
        if (d->callback(d->callbackUser, 1, pairEstimate(d, i, search)) != 0)
            return kResultCancelled;
    }
    return kResultOk;
}

/* ---- still pass ---- */

namespace {

constexpr int32_t kStatisticsShare = 25;       /* per cent of the scan's progress for the statistics */
constexpr int32_t kStrictSkinCoverageQ10 = 512;/* the stricter prefilter mode above half the frame */
constexpr int32_t kSomeSkinCoverageQ10 = 10;   /* the prefilter at all above 1 % */
constexpr int32_t kSecondPassMinLuma = 40;     /* the second pass needs a scene median luma of this */

/* True when the face's skin sum reaches the share (Q16) of its box. */
bool skinShareReached(const FaceDetector *d, const DetectedFace *f, int32_t threshold)
{
    const DetectorPlane &skin = d->frame.skinIntegral;
    const uint32_t *sums = reinterpret_cast<const uint32_t *>(skin.data);
    const int32_t x = f->box[0] / 2, y = f->box[1] / 2, w = f->box[2] >> 1, h = f->box[3] >> 1;
    const int32_t mw = int32_t(skin.width), mh = int32_t(skin.height);
    if (!sums || w <= 0 || h <= 0 || x + w >= mw || y + h >= mh)
        return false;
    const uint32_t sum = sums[size_t(y + h) * mw + x + w] - sums[size_t(y) * mw + x + w] -
                         sums[size_t(y + h) * mw + x] + sums[size_t(y) * mw + x];
    return uint64_t(sum) >= ((uint64_t((uint32_t(f->box[2]) * uint32_t(f->box[3])) >> 2) * uint32_t(threshold)) >> 16);
}

/* Frees the faces below the stricter skin share when some face reaches it, else those below the
 * milder one when some face reaches that. Without a skin map for this frame the skin integral
 * holds nothing of it, and every face stays. */
void keepSkinnyFaces(FaceDetector *d)
{
    DetectorListNode *head = &d->faces;
    const SkinPrefilter &p = d->frame.prefilter;
    if (!p.enabled)
        return;
    for (int32_t threshold : {p.mode2Threshold, p.mode1Threshold}) {
        bool some = false;
        for (DetectedFace *f = firstFaceIn(head); f && !some; f = nextFaceIn(head, f))
            some = skinShareReached(d, f, threshold);
        if (!some)
            continue;
        for (DetectedFace *f = firstFaceIn(head); f;) {
            DetectedFace *next = nextFaceIn(head, f);
            if (!skinShareReached(d, f, threshold))
                freeFace(d, f);
            f = next;
        }
        return;
    }
}

/* True when some entry of the search list is asked on the frame turned half round. */
bool anyHalfTurnedEntry(FaceDetector *d)
{
    d->halfTurnedScan = 1;
    int32_t roll;
    bool any = false;
    for (int32_t i = 0; i < d->searchCount && !any; ++i)
        any = entryInThisHalf(d, i, &roll);
    d->halfTurnedScan = 0;
    return any;
}

/* Every pair for the entries of both halves of the search list: the frame as it is, then the
 * frame turned half round. Each half starts from no face, so that the faces of one half block
 * windows of that half only: neither half's orientation of a face takes precedence, and a
 * picture turned half round is searched as the upright one is. The faces of the turned half are
 * turned back and follow the others. 0, -2, -3 or the pair scan's code. */
int scanBothHalves(FaceDetector *d)
{
    int rc = scanAllPairs(d, 0, 0);
    if (rc != kResultOk || !anyHalfTurnedEntry(d))
        return rc;
    DetectorListNode plainFaces;
    detectorListInit(&plainFaces);
    spliceFaces(&plainFaces, &d->faces);
    recountFaces(d);
    const SavedScan saved = saveScan(d);
    rc = prepareHalfTurnedFrame(d);
    if (rc == kResultOk) {
        d->halfTurnedScan = 1;
        rc = scanAllPairs(d, 0, 0);
        d->halfTurnedScan = 0;
        turnFacesHalfRound(d);
        swapHalfTurnedFrame(d);
    }
    restoreScan(d, saved);
    spliceFaces(&plainFaces, &d->faces);
    spliceFaces(&d->faces, &plainFaces);
    recountFaces(d);
    return rc;
}

/* Centres, eyes and face scores of the faces of the list. */
int measureFaces(FaceDetector *d)
{
    const int rc = centreFrontalFaces(d);
    if (rc != kResultOk)
        return rc;
    locateEyes(d, nullptr);
    scoreFaces(d, nullptr);
    return kResultOk;
}

/* measureFaces for the faces of each half where their half found them: the faces of the
 * half-turned rolls on the frame turned half round, at their opposite roll, then turned back. */
int measureBothHalves(FaceDetector *d)
{
    DetectorListNode plainFaces, turnedFaces;
    detectorListInit(&plainFaces);
    detectorListInit(&turnedFaces);
    for (DetectedFace *f = firstFaceIn(&d->faces); f;) {
        DetectedFace *next = nextFaceIn(&d->faces, f);
        detectorListUnlink(&f->link);
        detectorListAppend(halfTurnedRoll(f->report.roll) ? &turnedFaces : &plainFaces, &f->link);
        f = next;
    }
    spliceFaces(&d->faces, &plainFaces);
    recountFaces(d);
    int rc = measureFaces(d);
    if (rc == kResultOk && turnedFaces.next != &turnedFaces) {
        spliceFaces(&plainFaces, &d->faces);
        spliceFaces(&d->faces, &turnedFaces);
        recountFaces(d);
        const SavedScan saved = saveScan(d);
        rc = prepareHalfTurnedFrame(d);
        if (rc == kResultOk) {
            turnFacesHalfRound(d);
            rc = measureFaces(d);
            turnFacesHalfRound(d);
            swapHalfTurnedFrame(d);
        }
        restoreScan(d, saved);
        spliceFaces(&plainFaces, &d->faces);
        spliceFaces(&d->faces, &plainFaces);
    }
    spliceFaces(&d->faces, &turnedFaces);
    recountFaces(d);
    return rc;
}

int finishWithFaces(FaceDetector *d, int rc)
{
    if (recountFaces(d) > 0)
        groupCandidates(d);
    d->callback(d->callbackUser, 2, 0);
    return rc;
}

/* With flag 0x10000, a frame where nothing was found is scanned again with the bright-flat
 * remap and no prefilter, and only the faces with enough skin are kept. kResultOk, or the
 * scan's code. */
int secondStillPass(FaceDetector *d, const int32_t search[4])
{
    SkinPrefilter &p = d->frame.prefilter;
    const int32_t oldClass = p.lightingClass, oldMode = p.mode;
    p.lightingClass = kLightingBrightFlat;
    setSkinPrefilter(d, 1);
    if (p.lightingClass == oldClass && p.mode == oldMode)
        return kResultOk;
    bool built = false;
    if (oldMode == 0) {
        buildSkinMap(d, true);
        built = true;
    }
    if (p.lightingClass != oldClass || built)
        prepareSearchRegion(d, search, false);
    setSkinPrefilter(d, 0);
    const int rc = scanBothHalves(d);
    if (rc != kResultOk)
        return rc;
    keepSkinnyFaces(d);
    groupCandidates(d);
    return kResultOk;
}

/* A face's box and roll, the verification sum (verifyAnswers) it answers there, and whether the
 * box is the face's own grown (bestPlacementOfAnySize). */
struct Placement {
    int32_t sum = 0, roll = 0, box[4] = {0, 0, 0, 0};
    bool grown = false;
};

/* Whether a box lies inside the working frame. */
bool inWorkingFrame(const FaceDetector *d, const int32_t box[4])
{
    return box[0] >= 0 && box[1] >= 0 && box[0] + box[2] <= int32_t(d->frame.working.width) &&
           box[1] + box[3] <= int32_t(d->frame.working.height);
}

/* The best verification of the placements around a face turned by `turn` degrees: its box, or
 * that box grown about its centre to `sideQ10` of its side where it then lies in the frame, moved
 * by up to a quarter of its side in eighths across and down, its roll by up to `rollReach` degrees
 * in tens. A sum of 0 when none answered. */
Placement bestPlacementNear(FaceDetector *d, const DetectedFace *face, int32_t turn, int32_t rollReach,
                            int32_t sideQ10 = 1024)
{
    Placement best;
    DetectedFace probe = *face;
    probe.box[2] = productQ10HalfUp(face->box[2], sideQ10);
    probe.box[3] = productQ10HalfUp(face->box[3], sideQ10);
    const int32_t x0 = face->box[0] + (face->box[2] - probe.box[2]) / 2;
    const int32_t y0 = face->box[1] + (face->box[3] - probe.box[3]) / 2;
    for (int32_t dr = -rollReach; dr <= rollReach; dr += 10)
        for (int32_t gy = -2; gy <= 2; ++gy)
            for (int32_t gx = -2; gx <= 2; ++gx) {
                probe.report.roll = probe.creationRoll = signedDegrees(face->report.roll + turn + dr);
                probe.box[0] = x0 + gx * probe.box[2] / 8;
                probe.box[1] = y0 + gy * probe.box[3] / 8;
                if (sideQ10 != 1024 && !inWorkingFrame(d, probe.box))
                    continue;
                VerifyAnswers answers;
                if (verifyAnswers(d, &probe, &answers) && answers.sum > best.sum) {
                    best.sum = answers.sum;
                    best.roll = probe.report.roll;
                    copyBox(best.box, probe.box);
                }
            }
    best.grown = sideQ10 != 1024;
    return best;
}

/* Which of two measured faces read both ways up (readBothWaysUp) was read the wrong way round:
 * one whose face score fails (0 or less) where the other's passes; else the one whose
 * verification, asked upright in its crop at its centred box and the roll of its eyes, answers
 * less; on a tie the one of the lower face score, then of the lower score x area. Asked before
 * the faces are centred (at the candidates' boxes, a group's averaged over its windows), the
 * verification turned three made faces upside down that the score x area had kept the right way
 * up; at the centred boxes it picks the wrong one only where that one's face score fails (a made
 * face of 37 pixels, brightened).
 *
 * The one that verifies less at its box is kept all the same where its face score is the higher
 * and its best placement (bestPlacementNear) verifies better than the other's: its box lies off
 * the face, and the other reading is the better one only there. Shut lids take the eyes out of
 * the verification: made close crop 93 with its eyes shut, turned half round, was read both ways
 * up, upside down at a box verifying at 202 (its best placement too) with a face score of 14, the
 * right way up at one verifying at 123 with a face score of 33, whose best placement verifies at
 * 265; the first was reported. */
DetectedFace *wrongWayUp(FaceDetector *d, DetectedFace *a, DetectedFace *b)
{
    if ((a->faceScoreMeasured > 0) != (b->faceScoreMeasured > 0))
        return a->faceScoreMeasured > 0 ? b : a;
    VerifyAnswers va{}, vb{};
    verifyAnswers(d, a, &va);
    verifyAnswers(d, b, &vb);
    if (va.sum != vb.sum) {
        DetectedFace *lower = va.sum < vb.sum ? a : b, *higher = lower == a ? b : a;
        if (lower->faceScoreMeasured > higher->faceScoreMeasured &&
            bestPlacementNear(d, lower, 0, kPlacementRollReach).sum >
                bestPlacementNear(d, higher, 0, kPlacementRollReach).sum)
            return higher;
        return lower;
    }
    if (a->faceScoreMeasured != b->faceScoreMeasured)
        return a->faceScoreMeasured < b->faceScoreMeasured ? a : b;
    return scoreTimesArea(a) <= scoreTimesArea(b) ? a : b;
}

/* Frees faces a pass set aside from the face list and recounts what is left. */
void freeSetAside(FaceDetector *d, DetectorListNode *setAside)
{
    if (setAside->next == setAside)
        return;
    freeFaceList(d, setAside);
    recountFaces(d);
}

/* Of two faces read both ways up (readBothWaysUp) that overlap by more than 40 % of either box
 * (measured, their boxes are centred: grouping asked it of both), frees the one read the wrong
 * way round (wrongWayUp). Grouping kept the one of the larger score x area, and 7 of the 11 faces
 * of the made pictures reported the other way round over every copy were such faces kept upside
 * down; now none is, with the same faces and false faces found there (3,318 and 32) and on the
 * made groups (3,424 and 9), and no more work on the benchmark photograph, where no face is read
 * both ways up. */
void keepTheWayUpThatVerifies(FaceDetector *d)
{
    DetectorListNode wrong;
    detectorListInit(&wrong);
    for (bool dropped = true; dropped;) {
        dropped = false;
        for (DetectedFace *a = firstFaceIn(&d->faces); a && !dropped; a = nextFaceIn(&d->faces, a))
            for (DetectedFace *b = nextFaceIn(&d->faces, a); b && !dropped; b = nextFaceIn(&d->faces, b)) {
                if (!readBothWaysUp(d, a, b) || !overlapsEither(a->box, b->box, 40))
                    continue;
                DetectedFace *loser = wrongWayUp(d, a, b);
                detectorListUnlink(&loser->link);
                detectorListAppend(&wrong, &loser->link);
                dropped = true;
            }
    }
    freeSetAside(d, &wrong);
}

/* A face read the wrong way round from a part of a face, the nostrils or the mouth's corners taken
 * for its eyes and the frames of spectacles for its mouth, has a box smaller than the face and off
 * its middle: turned at its box, it shows the verification the nose and the mouth without the eyes,
 * and answers worse than as read. So a lone face is asked turned at its box grown by these shares
 * (Q10) as well, and as read likewise, that the two are weighed alike. Made close crop 93 behind
 * spectacles, upright and turned half round, was read so at 223 pixels in a picture of 312: at
 * its best placements as read it verifies at 185 and 145, turned at its box at 120 and 90, turned
 * on the box grown by 1.36 at 272 and 199, and read there its face score rises from 53 to 60. */
constexpr int32_t kTrustedScoreSide = 2 * kLargeModelBase;
constexpr int32_t kPartReadingGrowthsQ10[] = {1393, 1597}; /* 1.36 and 1.56 */

/* bestPlacementNear at the face's box and, with `grown`, at the boxes kPartReadingGrowthsQ10
 * grows it to: the best of them. */
Placement bestPlacementOfAnySize(FaceDetector *d, const DetectedFace *face, int32_t turn, int32_t rollReach,
                                 bool grown)
{
    Placement best = bestPlacementNear(d, face, turn, rollReach);
    if (grown)
        for (const int32_t sideQ10 : kPartReadingGrowthsQ10) {
            const Placement larger = bestPlacementNear(d, face, turn, rollReach, sideQ10);
            if (larger.sum > best.sum)
                best = larger;
        }
    return best;
}

/* Whether a measured frontal face is read alone (no other face overlaps it) and verifies at its
 * box under `bar`. */
bool singleReadingUnder(FaceDetector *d, const DetectedFace *face, int32_t bar)
{
    if (face->view != 0)
        return false;
    for (DetectedFace *g = firstFaceIn(&d->faces); g; g = nextFaceIn(&d->faces, g))
        if (g != face && overlapsEither(face->box, g->box, 40))
            return false;
    VerifyAnswers answers;
    return verifyAnswers(d, face, &answers) && answers.sum < bar;
}

/* The face read at `at` in place of `face`: a new candidate there, measured alone (measureBothHalves),
 * replaces it when its face score passes `scoreBar` (is above it), else is freed, and with
 * `dropUnread` the face too. kResultOk, or out of memory. */
int readAgainAt(FaceDetector *d, DetectedFace *face, const Placement &at, int32_t scoreBar, bool dropUnread = false)
{
    const SavedScan saved = saveScan(d);
    d->roll = at.roll;
    d->view = 0;
    DetectedFace *turned = nullptr;
    int rc = addCandidate(d, at.box, at.sum, 0, 0, 0, &turned);
    restoreScan(d, saved);
    if (rc == kResultNoMemory)
        return rc;
    if (rc != kResultOk) {
        if (dropUnread) {
            freeFace(d, face);
            recountFaces(d);
        }
        return kResultOk;
    }
    DetectorListNode others;
    detectorListInit(&others);
    detectorListUnlink(&turned->link);
    spliceFaces(&others, &d->faces);
    detectorListAppend(&d->faces, &turned->link);
    rc = measureBothHalves(d);
    detectorListUnlink(&turned->link);
    spliceFaces(&d->faces, &others);
    if (rc == kResultOk && turned->faceScoreMeasured > scoreBar) {
        detectorListAppend(&face->link, &turned->link); /* in the face's place */
        freeFace(d, face);
    } else {
        freeFace(d, turned);
        if (dropUnread)
            freeFace(d, face);
    }
    recountFaces(d);
    return rc;
}

/* When to read a lone face again turned half round (turnReadings). A face read the wrong way
 * round with no second reading beside it leaves keepTheWayUpThatVerifies nothing to weigh; what
 * tells it is that the turned face verifies clearly better than any placement of it as read.
 * Neither the gain in verification nor in face score alone tells it (true faces reach 1.56 times
 * their own best turned, and gain up to 46 in face score), so the rules ask for both where the
 * face verifies in the usual range of true faces. Where the picture's other faces lie the other
 * way round, they tell it, and the turned face need not verify better (kAgainstThePictureTurn). */
struct TurnRule {
    int32_t verifiedUnder;  /* a face verifying at its box under this is asked... */
    bool againstThePicture; /* ...only when it lies against the picture's way up (liesAgainstThePicture) */
    int32_t rollReach;      /* ...turned half round, its roll moved up to this many degrees either way */
    int32_t gainQ10;        /* the turned face's best placement verifies at this share of its own best, */
    int32_t scoreGain;      /* and its face score passes its own (0 when it fails) by this much (less when negative),
                             * or kTurnedScorePasses: passes at all; */
    int32_t grownScoreGain; /* ...by this much where that placement is a grown box (bestPlacementOfAnySize),
                             * or kBoxNotGrown: no box is grown */
};
constexpr int32_t kTurnedScorePasses = INT32_MIN;
constexpr int32_t kBoxNotGrown = INT32_MAX;

/* Weak faces (half the true faces of the made pictures verify at 309 or more, nineteen in twenty at
 * 153): turned half round within the usual roll reach, read so where they verify half again as
 * well. Made scene 16, turned a quarter round, verified at 36 as read and at 228 turned. */
constexpr TurnRule kWeakReadingTurn = {kWeakVerifiedSum, false, kPlacementRollReach, kTurnedReadingGainQ10,
                                       kTurnedScorePasses, kGrownReadingScoreGain};
/* Faces verifying under the mild-cell bar: a ring window's eyes may read a face off by more than
 * a half turn, so the roll reaches further, and the face score must rise too. Made face 196 was
 * read at -144 degrees and verified at 128; at -4 degrees it verifies at 165 and its face score
 * rises from 5 to 23. The nearest true face read rightly came to 1.25 times and +12. */
constexpr TurnRule kDoubtfulReadingTurn = {kMildCellVerifiedSum, false, kDoubtfulRollReach, kDoubtfulTurnGainQ10,
                                           kDoubtfulScoreGain, kGrownReadingScoreGain};
/* Faces lying against the picture's way up, however well they verify as read: a photograph has one
 * way up (dropFacesAgainstThePicture), and the picture's other faces tell the reading wrong, so
 * the turned face needs only verify as a mild cell's candidate must, and keep its face score
 * within kAgainstScoreLoss of its own. Two faces of made group 19 turned 270, the nostrils and
 * mouth of each read as the eyes of a face at 97 and 71 degrees where its 14 other faces lie at
 * about -90, agree with each other, and were reported so: turned, they verify at 225 and 175 (232
 * and 235 as read) with face scores of 64 and 34 (56 and 38). A face read so alone was dropped,
 * and is now found the picture's way up: 40 made groups gave 18 faces more over their copies. A
 * window of 31 pixels over a face of 17 of made group 14 turned 90 and 270, read against the
 * picture, turned to a box beside that face with a face score of 23 (55 as read): the loss keeps
 * it from being read so, and it is dropped as before. */
constexpr TurnRule kAgainstThePictureTurn = {INT32_MAX, true, kPlacementRollReach, 0, -kAgainstScoreLoss,
                                             kBoxNotGrown};

/* Whether a frontal face lies against the picture's way up: two or more of the other faces lie
 * kOppositeRolls or more from its roll, and they outnumber those within a quarter turn of it,
 * itself among them. */
bool liesAgainstThePicture(FaceDetector *d, const DetectedFace *face)
{
    if (face->view != 0)
        return false;
    int32_t with = 1, against = 0;
    for (DetectedFace *g = firstFaceIn(&d->faces); g; g = nextFaceIn(&d->faces, g)) {
        if (g == face)
            continue;
        const int32_t apart = rollDistance(face->report.roll, g->report.roll);
        with += apart <= 90 ? 1 : 0;
        against += apart >= kOppositeRolls ? 1 : 0;
    }
    return against >= 2 && against > with;
}

/* Each face read alone that verifies at its box under the rule's bar (and lies against the
 * picture's way up, where the rule asks it) is asked again turned half round: when the best
 * placement of the turned face (bestPlacementNear, on grown boxes too where the rule grows them:
 * bestPlacementOfAnySize) verifies at kMildCellVerifiedSum or more and the rule's share of the
 * face's own best placement, asked on the same boxes (any share where the rule's is 0), a
 * candidate is made there and replaces the face if its face score passes (readAgainAt). A face behind dark
 * lenses is left to keepLensReadingsWayUp: the verification does not see its eyes. kResultOk, or
 * out of memory.
 *
 * Where the rule asks only that the turned face's score pass, a face whose own score was measured
 * (a box of kTrustedScoreSide or more) and fails is dropped when the turned face is not read: the
 * verification sides with the turned reading and the face score with neither, so nothing tells
 * the face's way up. Made close crop 67 with its eyes shut, mirrored, was read upside down at 181
 * pixels in a picture of 210: it verified at 58 at its box, at best 147 as read and 255 turned,
 * with face scores of 0 and -1, and was reported so; dropped, it is found the right way up by the
 * engine's bordered pass on the halved copy. */
int turnReadings(FaceDetector *d, const TurnRule &rule)
{
    for (DetectedFace *f = firstFaceIn(&d->faces); f;) {
        DetectedFace *next = nextFaceIn(&d->faces, f);
        if (!f->behindLenses && (!rule.againstThePicture || liesAgainstThePicture(d, f)) &&
            singleReadingUnder(d, f, rule.verifiedUnder)) {
            const bool grows = rule.grownScoreGain != kBoxNotGrown;
            const Placement turned = bestPlacementOfAnySize(d, f, 180, rule.rollReach, grows);
            if (turned.sum >= kMildCellVerifiedSum &&
                (rule.gainQ10 == 0 ||
                 int64_t(turned.sum) * 1024 >=
                     int64_t(bestPlacementOfAnySize(d, f, 0, kPlacementRollReach, grows).sum) * rule.gainQ10)) {
                const int32_t gain = turned.grown ? rule.grownScoreGain : rule.scoreGain;
                const int32_t scoreBar =
                    gain == kTurnedScorePasses ? 0 : std::max(0, std::max(0, f->faceScoreMeasured) + gain - 1);
                const bool untold = gain == kTurnedScorePasses && f->faceScoreMeasured <= 0 &&
                                    f->faceScoreMeasured != kScoreNotMeasured &&
                                    std::min(f->box[2], f->box[3]) >= kTrustedScoreSide;
                const int rc = readAgainAt(d, f, turned, scoreBar, untold);
                if (rc != kResultOk)
                    return rc;
            }
        }
        f = next;
    }
    return kResultOk;
}

/* A lone face verifying under kWeakVerifiedSum whose best placement as read verifies no better than
 * at a quarter turn either way, where its face score (faceScoreOnce) also passes its own, is
 * dropped: nothing tells its way up, and a face read a quarter turn off lays its eyes along one
 * side of the face. A made face behind spectacles too blurred for any window to find upright (made
 * close crop 123) was read from the windows filling its picture, turned 90 and 270, a quarter turn
 * off: as read it verified at 146 and 160 with a face score of 5, a quarter turn on at 149 and 196
 * with 11 and 16. No other face of the training and made pictures, the made groups or the made
 * faces behind glasses is dropped; asked on the verification alone, 15 true faces were. Only faces
 * scoring under kQuarterDoubtScore are asked: a face scoring well needs no second look, and a
 * picture whose faces score so does no more work. */
constexpr int32_t kQuarterDoubtScore = 20;

void dropReadingsNoBetterThanQuarterTurned(FaceDetector *d)
{
    for (DetectedFace *f = firstFaceIn(&d->faces); f;) {
        DetectedFace *next = nextFaceIn(&d->faces, f);
        if (!f->behindLenses && f->faceScoreMeasured < kQuarterDoubtScore && singleReadingUnder(d, f, kWeakVerifiedSum)) {
            const int32_t asRead = bestPlacementNear(d, f, 0, kPlacementRollReach).sum;
            bool quarterAsGood = false;
            for (const int32_t turn : {90, -90}) {
                const Placement quarter = bestPlacementNear(d, f, turn, kPlacementRollReach);
                if (quarter.sum < asRead || quarterAsGood)
                    continue;
                DetectedFace probe = *f;
                probe.report.roll = probe.creationRoll = quarter.roll;
                copyBox(probe.box, quarter.box);
                copyBox(probe.smoothed, quarter.box);
                quarterAsGood = faceScoreOnce(d, &probe) > std::max(0, f->faceScoreMeasured);
            }
            if (quarterAsGood)
                freeFace(d, f);
        }
        f = next;
    }
    recountFaces(d);
}

/* A lone face verifying under kMildCellVerifiedSum, with a box of kTrustedScoreSide or more and a
 * face score under kQuarterDoubtScore, whose best placement turned half round verifies at
 * kUntoldTurnShareQ10 of its best as read or more and where its face score (faceScoreOnce) passes
 * its own by kUntoldTurnScoreGain, is dropped: the verification tells neither way up from the
 * other, the face score sides with the turned reading, and that reading verifies too little to be
 * read so (readAgainAt), so nothing tells the face's way up. Reported, it would be fitted upside
 * down. Made face 65 behind spectacles, in its 80-pixel copy a face of 40 pixels in the halved
 * copy whose eyes no window found behind the frames, was read upside down from its cheeks and the
 * corners of its smile: at its best placements it verified at 162 as read and 140 turned, with
 * face scores of 16 and 51. Faces of the made groups scored more turned than as read by up to 36
 * and verified up to 1.45 times as well, but at boxes of 23 to 39 pixels, where the face score
 * reads too few pixels to be trusted; gated on both gains alone, three of them were dropped. */
constexpr int32_t kUntoldTurnShareQ10 = 832; /* 13/16 */
constexpr int32_t kUntoldTurnScoreGain = 24;

void dropReadingsTheFaceScoreTurns(FaceDetector *d)
{
    for (DetectedFace *f = firstFaceIn(&d->faces); f;) {
        DetectedFace *next = nextFaceIn(&d->faces, f);
        if (!f->behindLenses && f->faceScoreMeasured < kQuarterDoubtScore &&
            std::min(f->box[2], f->box[3]) >= kTrustedScoreSide && singleReadingUnder(d, f, kMildCellVerifiedSum)) {
            const int32_t asRead = bestPlacementNear(d, f, 0, kPlacementRollReach).sum;
            const Placement turned = bestPlacementNear(d, f, 180, kPlacementRollReach);
            if (turned.sum > 0 && int64_t(turned.sum) * 1024 >= int64_t(asRead) * kUntoldTurnShareQ10) {
                DetectedFace probe = *f;
                probe.report.roll = probe.creationRoll = turned.roll;
                copyBox(probe.box, turned.box);
                copyBox(probe.smoothed, turned.box);
                if (faceScoreOnce(d, &probe) >= std::max(0, f->faceScoreMeasured) + kUntoldTurnScoreGain)
                    freeFace(d, f);
            }
        }
        f = next;
    }
    recountFaces(d);
}

/* How far a face behind dark lenses read the other way round moves: its centre mirrored across its
 * lenses, which lie about 0.28 of its box down, 0.45 of its side (Q10). */
constexpr int32_t kLensReadingShiftQ10 = 461;
/* ...and the glasses cascade's answers there must reach this share (Q10) of its answers as read. */
constexpr int32_t kLensReadingGainQ10 = 1280;
/* Placements asked around either reading: moves of an eighth of the side across and down. */
constexpr int32_t kLensReadingMoves = 1;

/* The best lensAnswers of `face` at `roll` over the placements around `box` that lie in the frame,
 * -1 when none does; the placement in `best`. */
int32_t bestLensReading(FaceDetector *d, const DetectedFace *face, const int32_t box[4], int32_t roll, int32_t best[4])
{
    const int32_t W = int32_t(d->frame.working.width), H = int32_t(d->frame.working.height);
    DetectedFace probe = *face;
    probe.report.roll = probe.creationRoll = roll;
    int32_t top = -1;
    for (int32_t gy = -kLensReadingMoves; gy <= kLensReadingMoves; ++gy)
        for (int32_t gx = -kLensReadingMoves; gx <= kLensReadingMoves; ++gx) {
            probe.box[0] = box[0] + gx * box[2] / 8;
            probe.box[1] = box[1] + gy * box[3] / 8;
            if (probe.box[0] < 0 || probe.box[1] < 0 || probe.box[0] + probe.box[2] > W ||
                probe.box[1] + probe.box[3] > H)
                continue;
            const int32_t answers = lensAnswers(d, &probe);
            if (answers > top) {
                top = answers;
                copyBox(best, probe.box);
            }
        }
    return top;
}

/* The lenses of a face behind dark sunglasses pass for its eyes whichever way up it is read, and
 * the verification and the face score, which read the eyes, tell its way up no better than a coin:
 * read the wrong way round, the brow and the hair take the place of the nose and the mouth. The
 * glasses cascade was trained on the nose and mouth below the lenses, and answers the right reading
 * the better. Each frontal face the glasses cascade found is read again the other way round, its
 * centre mirrored across its lenses, and takes that reading where the cascade's best answers there
 * reach kLensReadingGainQ10 of those as read. On the made faces behind sunglasses turned a quarter
 * round, the four faces read the wrong way round answered 1.5 to 4.9 times as well the other way,
 * the faces read rightly at most 0.82 times. */
void keepLensReadingsWayUp(FaceDetector *d)
{
    for (DetectedFace *f = firstFaceIn(&d->faces); f; f = nextFaceIn(&d->faces, f)) {
        if (!f->behindLenses || f->view != 0)
            continue;
        const int32_t roll = f->report.roll;
        const int32_t cx = f->box[0] + f->box[2] / 2, cy = f->box[1] + f->box[3] / 2;
        int32_t ux = cx, uy = cy - int32_t((int64_t(f->box[3]) * kLensReadingShiftQ10) >> 10);
        turnPoint(roll, cx, cy, &ux, &uy); /* the point above the centre as read */
        const int32_t mirrored[4] = {ux - f->box[2] / 2, uy - f->box[3] / 2, f->box[2], f->box[3]};
        int32_t asRead[4], turned[4];
        const int32_t own = bestLensReading(d, f, f->box, roll, asRead);
        const int32_t other = bestLensReading(d, f, mirrored, oppositeRoll(roll), turned);
        if (other <= 0 || int64_t(other) * 1024 < int64_t(std::max(own, 0)) * kLensReadingGainQ10)
            continue;
        copyBox(f->box, turned);
        copyBox(f->smoothed, turned);
        copyBox(f->chosenBox, turned);
        f->report.roll = oppositeRoll(roll);
        f->creationRoll = oppositeRoll(f->creationRoll);
    }
}

} // namespace

/* A photograph has one way up, and its faces keep within a quarter turn of it. A face more than
 * a quarter turn from at least two other faces, and within a quarter turn of none, was read the
 * wrong way round: most often the nostrils and the eyes of an upright face, or of part of one,
 * taken for the eyes and the mouth of an upside-down face. It is dropped: fitted and beautified,
 * it would lay its lips on the eyes. Faces that disagree with no majority (two faces, a half
 * turn apart) stay. */
void dropFacesAgainstThePicture(FaceDetector *d)
{
    constexpr int32_t kQuarterTurn = 90;
    DetectorListNode against; /* the faces to drop, still counted for the others */
    detectorListInit(&against);
    for (DetectedFace *f = firstFaceIn(&d->faces); f;) {
        DetectedFace *next = nextFaceIn(&d->faces, f);
        int32_t agree = 0, disagree = 0;
        for (DetectorListNode *head : {&d->faces, &against})
            for (DetectedFace *g = firstFaceIn(head); g; g = nextFaceIn(head, g))
                if (g != f)
                    ++(rollDistance(f->report.roll, g->report.roll) <= kQuarterTurn ? agree : disagree);
        if (agree == 0 && disagree >= 2) {
            detectorListUnlink(&f->link);
            detectorListAppend(&against, &f->link);
        }
        f = next;
    }
    freeSetAside(d, &against);
}

namespace {

/* Where the scan found no face, the windows filling the picture (kFillingWindowsQ10) are asked
 * again, upright and quarter-turned frontal, and a window whose votes reached half the threshold
 * makes a candidate that clears the verification by a margin (addFillingCandidate). A face cut
 * close at its box has nothing around it for the windows' features to weigh its edges against,
 * and the window its size comes well short of the vote: of the 17 upright made close crops of
 * 30 pixels and more that were missed, 15 had such a window turned down at 0.1 to 0.95 of the
 * threshold. The made close crops gave 1,313 faces over every copy, not 1,243 (the made pictures
 * 3,307, not 3,237), with no false face more there, on the made groups or on the photographs
 * without people; the benchmark photograph, where a face is found, does no more work. Asked in
 * the first scan, these windows reported faces the wrong way up and blocked the smaller windows
 * that found them rightly (23 reversed eye lines on the close crops, not 1); from 3/4 of the
 * picture's shorter side, they made seven false faces on landscape photographs without people,
 * and from 3/4 of the longer side one on a made face's picture (a window its whole height).
 *
 * These windows are asked without the skin prefilter: a face pale or under a coloured light fills
 * its picture with what the skin map clears (made close crops 62 and 71, their light 177 and 168
 * at the median). The made close crops gave 1,324 faces, not 1,313, the made pictures 3,318, with
 * no false face more. */
int scanFillingWindows(FaceDetector *d)
{
    const SkinPrefilter kept = d->frame.prefilter;
    setSkinPrefilter(d, 0);
    d->fillingScan = 1;
    const int rc = scanBothHalves(d);
    d->fillingScan = 0;
    d->frame.prefilter = kept;
    if (rc == kResultOk)
        groupCandidates(d);
    return rc;
}

/* Whether a face the quarter-turned scan read (scanQuarterTurned) stays: it lies within the usual
 * roll reach of a quarter turn, where that scan asked it (or within kDoubtfulRollReach, where its
 * face score reaches kQuarterReadingScore), and its best placement (bestPlacementNear) verifies
 * better than its best placement turned half round; then either its face score reaches
 * kQuarterReadingScore, or its best placement verifies by kNearMissVerifiedSum, it shows two eyes
 * where a face at its roll has them (eyePairShown) and its face score reaches
 * kNearMissQuarterScore, as a near miss read a quarter round from the picture's way up must
 * (nearMissHeld). Its best placement rather than its box: the scan's grid lies a step off the
 * face, and of the 45 faces the scan read on the made faces' pictures, most verified at their
 * best placement by 220 or more but 25 at their box under it.
 *
 * The scan reads the windows the upright picture's scan reads, and the upright picture keeps a
 * face there without asking its eyes or its verification margin: a made face whose eyes the
 * upright picture never placed either was lost turned either way, and so were faces verifying at
 * 160 to 190 with face scores of 60 to 67. What the scan read on the photographs without people
 * scored 33 at most, and on the made scenes without a face 53 (a rock face verifying at 181, its
 * "eyes" shown).
 *
 * The scan asks the quarter turn's frontal entry alone, and the roll refinement walks a face
 * rolled off it further: made scenes' faces rolled 21 to 43 degrees off upright, found upright by
 * the entries off the axes, were read more than 20 degrees off the quarter turn and lost. Held
 * that far off on any face score, a weak made face (face score 23 upright) was reported the
 * wrong way round. */
bool quarterReadingHeld(FaceDetector *d, DetectedFace *face)
{
    const int32_t offQuarter = std::min(rollDistance(face->report.roll, 90), rollDistance(face->report.roll, -90));
    if (offQuarter > kDoubtfulRollReach)
        return false;
    const int32_t asRead = bestPlacementNear(d, face, 0, kPlacementRollReach).sum;
    if (bestPlacementNear(d, face, 180, kPlacementRollReach).sum >= asRead)
        return false;
    const int32_t score = faceScoreOnce(d, face);
    if (offQuarter > kPlacementRollReach)
        return score >= kQuarterReadingScore;
    return score >= kQuarterReadingScore ||
           (asRead >= kNearMissVerifiedSum && eyePairShown(d, face) && score >= kNearMissQuarterScore);
}

/* Where the scan found no face, not even among the windows filling the picture, the picture is
 * scanned again as one lying a quarter round (either way round: the frame as it is and turned half
 * round), its frontal entry of that roll alone at the large model's windows, on the grid turned
 * with the picture (turnGridWithPicture), and what it reads stays where it holds
 * (quarterReadingHeld). The small model's windows there made a false face of 15 pixels across the
 * faces of a made group's 80-pixel thumbnail, where nothing else was found. A picture
 * tells its way up by its faces (pictureWayUp); alone in its picture, a face turned a quarter round
 * was asked only by the frame's quarter-turned windows, without the skin cells, size ups and near
 * misses of the picture's way up, and of the 200 made faces alone in their pictures the upright
 * copies gave 178, those turned either way 155. With this scan, the training and made pictures
 * gave 493 and 495 faces turned 90 and 270, not 477 and 478, with no false face more there (28),
 * on the photographs without people (6) or the made groups (8), and none reported the other way
 * round; taken unchecked, the scan's readings added 22 false faces on the photographs without
 * people (animals' heads and fur lying sideways), and its off-axis readings a reversed made face.
 * A picture where a face was found does no more work. kResultOk, or the scan's code. */
int scanQuarterTurned(FaceDetector *d)
{
    d->quarterScan = 1;
    const int rc = scanBothHalves(d);
    d->quarterScan = 0;
    if (rc != kResultOk)
        return rc;
    groupCandidates(d);
    for (DetectedFace *f = firstFaceIn(&d->faces); f;) {
        DetectedFace *next = nextFaceIn(&d->faces, f);
        if (!quarterReadingHeld(d, f))
            freeFace(d, f);
        f = next;
    }
    recountFaces(d);
    return kResultOk;
}

/* The scan, grouping, second pass and measurements of the still pass, in the bordered set. */
int searchBorderedFrame(FaceDetector *d)
{
    int32_t search[4];
    copyBox(search, d->frame.searchRect);
    SkinPrefilter &p = d->frame.prefilter;
    int rc = scanBothHalves(d);
    if (rc != kResultOk)
        return finishWithFaces(d, rc);
    groupCandidates(d);
    if (recountFaces(d) == 0) {
        rc = scanFillingWindows(d);
        if (rc != kResultOk)
            return finishWithFaces(d, rc);
    }
    if (recountFaces(d) == 0) {
        rc = scanQuarterTurned(d);
        if (rc != kResultOk)
            return finishWithFaces(d, rc);
    }

    if ((d->flags & kDetectorFlagSecondPass) && recountFaces(d) == 0 && p.medianLuma >= kSecondPassMinLuma) {
        rc = secondStillPass(d, search);
        if (rc != kResultOk)
            return finishWithFaces(d, rc);
    }
    rc = measureBothHalves(d);
    if (rc != kResultOk)
        return finishWithFaces(d, rc);
    keepTheWayUpThatVerifies(d);
    rc = turnReadings(d, kWeakReadingTurn);
    if (rc == kResultOk)
        rc = turnReadings(d, kDoubtfulReadingTurn);
    if (rc == kResultOk)
        rc = turnReadings(d, kAgainstThePictureTurn);
    if (rc != kResultOk)
        return finishWithFaces(d, rc);
    dropReadingsNoBetterThanQuarterTurned(d);
    dropReadingsTheFaceScoreTurns(d);
    keepLensReadingsWayUp(d);
    dropFacesAgainstThePicture(d);
    d->callback(d->callbackUser, 2, 0);
    return rc;
}

} // namespace

/* The scene statistics and the skin prefilter are the picture's own; the windows are asked in
 * the bordered set, and the faces found there move onto the picture. */
int detectStill(FaceDetector *d)
{
    int32_t search[4];
    searchRectangle(d, search);
    copyBox(d->frame.searchRect, search);
    d->candidateCount = 0;
    /* progress: the pairs' estimates for every (roll, view) entry, a quarter more for the
     * statistics, twice that when a second pass may follow */
    const ScaleList &list = d->scales;
    int64_t work = 1;
    for (int32_t i = 1; 2 * i + 1 < list.count; ++i)
        work += pairEstimate(d, i, search);
    work *= d->searchCount;
    int64_t total = work + work * kStatisticsShare / 100;
    if (d->flags & kDetectorFlagSecondPass)
        total *= 2;
    if (d->callback(d->callbackUser, 0, int32_t(std::min<int64_t>(total, 0x7fffffff))) != 0)
        return kResultCancelled;

    /* the skin coverage that chooses the prefilter is the picture's; the windows' integrals
     * are built in the bordered set */
    sceneStatistics(d);
    buildSkinMap(d, true);
    copyBox(d->frame.searchRect, search);
    prepareSkinIntegral(d, false);
    if (d->callback(d->callbackUser, 1, int32_t(work * kStatisticsShare / 100)) != 0)
        return kResultCancelled;
    SkinPrefilter &p = d->frame.prefilter;
    if (p.enabled)
        setSkinPrefilter(d, p.coverage[1] > kStrictSkinCoverageQ10 ? 2 : p.coverage[2] > kSomeSkinCoverageQ10 ? 1 : 0);

    int rc = prepareBorderedFrame(d, search);
    if (rc != kResultOk)
        return finishWithFaces(d, rc);
    rc = searchBorderedFrame(d);
    if (rc == kResultOk)
        placeAllEyesBehindLenses(d);
    moveFacesOntoPicture(d);
    leaveBorderedFrame(d);
    return rc;
}

/* ---- face score ---- */

namespace {

constexpr int32_t kScoreCropSide = 22;       /* pixels of the crop the face is scored in */
constexpr int32_t kEyeAnchoredFromWidth = 30;/* faces this wide are scored around their eyes */
constexpr int32_t kFaceScoreThreshold = 400; /* summed answers from which a face scores above 0 */
constexpr int32_t kFaceScoreFails = 200;     /* summed answers below this score -1 */
constexpr int32_t kFaceScoreSpan = 1600;     /* answers above the threshold that measure 100 */
constexpr ScoreCurve kTrackingFaceCurve = {36, 1400, 800, 28288};
constexpr ScoreCurve kStillFaceCurve = {28, 1850, 700, 19088};

} // namespace

int scoreFaces(FaceDetector *d, DetectedFace *only)
{
    if (!(d->flags & kDetectorFlagFaceScore))
        return 0;
    DetectorListNode *head = &d->faces;
    for (DetectedFace *f = only ? only : firstFaceIn(head); f; f = only ? nullptr : nextFaceIn(head, f)) {
        if (f->missedFrames != 0 || f->relativeMotion[0] > kFastMotionQ10)
            continue;
        if (uint32_t(f->box[2]) < d->minAnalysisFaceSize ||
            (d->maxAnalysisFaceSize && uint32_t(f->box[2]) > d->maxAnalysisFaceSize))
            continue;
        if (d->alternateBuild)
            swapFrameBuffers(d);
        measureFaceScore(d, f);
        if (d->alternateBuild)
            swapFrameBuffers(d);
        f->faceScoreTally = std::min(2, std::max(-2, f->faceScoreTally));
    }
    return 1;
}

int measureFaceScore(FaceDetector *d, DetectedFace *face)
{
    int32_t box[4];
    copyBox(box, boxesSimilar(face->smoothed, face->box, kSimilarBoxQ10) ? face->smoothed : face->box);
    if (box[2] >= kEyeAnchoredFromWidth) {
        int32_t anchored[4];
        eyeAnchoredBox(d, anchored, face, box, 0);
        copyBox(box, anchored);
    }
    if (box[2] < kSmallModelBase) {
        face->faceScoreMeasured = kScoreNotMeasured;
        return kResultFailed;
    }
    CropImage crop;
    if (!allocateCrop(d, &crop, kScoreCropSide, kScoreCropSide))
        return kResultNoMemory;
    /* the box with 3/14 of its width around it, resampled upright into the crop */
    const int32_t W = int32_t(d->frame.working.width), H = int32_t(d->frame.working.height);
    const int32_t margin = 3 * box[2] / 14;
    const int32_t x0 = std::max(0, box[0] - margin), y0 = std::max(0, box[1] - margin);
    const int32_t w0 = std::min(box[2] + 2 * margin, W - x0 - 1), h0 = std::min(box[3] + 2 * margin, H - y0 - 1);
    const SavedScan saved = saveScan(d);
    const int32_t roll = face->report.roll;
    const int64_t half = axisRoll(roll) ? 0 : 512; /* the old centre's rounding off the axes */
    resampleRotatedAbout(&d->frame.working, &crop.plane, roll, x0, y0, int64_t(x0) * 1024 + w0 * 512 + (w0 & 1) * half,
                         int64_t(y0) * 1024 + h0 * 512 + (h0 & 1) * half, w0 * 1024 / (kScoreCropSide - 1));
    scanCrop(d, &crop, 0, 0);
    d->modelBase = kSmallModelBase;
    d->scoreThreshold = kFaceScoreThreshold;
    /* the verification cascade at the crop's window and its diagonal neighbours, at the model's
     * size and a step larger; the better sum counts */
    int32_t answers = 0;
    for (uint32_t scale : {1024u, 1126u}) {
        if (productQ10HalfUp(scale, kSmallModelBase) < kSmallModelBase)
            continue;
        setScanScale(d, scale);
        const int32_t offset = std::max(1, roundQ10HalfUp(scale) >> 1);
        const int32_t corner = 4; /* 1-based */
        const int32_t at[5][2] = {{corner, corner},
                                  {corner - offset, corner - offset},
                                  {corner + offset, corner - offset},
                                  {corner - offset, corner + offset},
                                  {corner + offset, corner + offset}};
        int32_t sum = 0;
        for (auto &p : at) {
            const int answer = evaluateVerifyWindow(d, p[0], p[1]);
            if (answer > 0)
                sum += answer;
        }
        answers = std::max(answers, sum);
    }
    int32_t score;
    if (answers < kFaceScoreFails) {
        score = -1;
        --face->faceScoreTally;
    } else if (answers < kFaceScoreThreshold) {
        score = 0;
    } else {
        const int32_t measure = std::max(1, (answers - kFaceScoreThreshold) * 100 / kFaceScoreSpan);
        score = scoreOnCurve(measure, (d->flags & kDetectorFlagTracking) ? kTrackingFaceCurve : kStillFaceCurve);
        score = std::max(score, 1);
        ++face->faceScoreTally;
    }
    face->faceScoreMeasured = score;
    std::memmove(face->faceScoreHistory + 1, face->faceScoreHistory, sizeof(int32_t) * (kFaceScoresKept - 1));
    face->faceScoreHistory[0] = score;
    face->faceScoreCount = std::min(face->faceScoreCount + 1, kFaceScoresKept);
    restoreScan(d, saved);
    freeCrop(d, &crop);
    /* The measure alone ranks poorly in still pictures: a textured false face can measure as
     * high as a true one. The reported score also hears the large model on the upright box. */
    face->uprightAnswer = score > 0 && !(d->flags & kDetectorFlagTracking) ? uprightFirstStageAnswer(d, face) : 0;
    return kResultOk;
}
