/*
 * Keeps four handle positions on a hue circle that wraps at the slider's ends, and keeps them in
 * cyclic order with markers that don't overlap. Hues are stored half a turn on as slider units and
 * are read back the same way. setHandleHues and moveCentreTo change the positions and then call
 * resolveOverlaps, which steps the later handles on from a fixed one until each clears its
 * predecessor. The mouse handlers share m_dragHandle and m_dragLastPosition: a press picks a
 * handle or the whole range, each move applies the pointer's shift since the last accepted step,
 * and a release ends the drag.
 */
#include "editing/widgets/four_handle_slider.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

#include <algorithm>
#include <utility>

namespace {

constexpr int kTurn = 360;           // slider units and degrees in one turn
// This value equals kHandleCount, so it can never be taken for a handle index.
constexpr int kRangeDrag = 4;        // dragHandle value while the range between handles 1 and 2 moves
// Caps the stepping of one handle at a turn's worth of units.
constexpr int kMaxSeparationSteps = 360;

// Left offset and width of each handle's marker, pixels from the handle's position.
constexpr int kMarkerOffset[FourHandleSlider::kHandleCount] = {-8, -2, -2, 0};
constexpr int kMarkerWidth[FourHandleSlider::kHandleCount] = {9, 5, 5, 9};

// A hue given by a caller is accepted when it is 0..360; negative hues read as huge unsigned ones.
bool isAcceptedHue(int hue)
{
    return static_cast<unsigned>(hue) <= unsigned(kTurn);
}

// The marker copied across the wrap: shifted right when it sticks out on the left, left when it
// sticks out on the right; empty when it lies within the width.
QRect wrappedCopy(const QRect& marker, int width)
{
    if (marker.left() < 0)
        return marker.translated(width, 0);
    if (marker.left() + marker.width() > width)
        return marker.translated(-width, 0);
    return QRect();
}

bool overlapsMoreThanOnePixel(const QRect& a, const QRect& b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    const QRect common = a.intersected(b);
    return !common.isEmpty() && common.width() > 1;
}

} // namespace

FourHandleSlider::FourHandleSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent)
{
    setRange(0, kTurn);
    setMinimumHeight(18);
    for (int i = 0; i < kHandleCount; ++i)
        m_handles[i] = positionOfHue(0);
}

FourHandleSlider::~FourHandleSlider() = default;

int FourHandleSlider::wrapIntoRange(int position) const
{
    // Shifts by exactly one turn, so the result is in range only for inputs within one turn of it.
    // For example, 365 gives 5 and -3 gives 357.
    if (position > maximum())
        return position - kTurn;
    if (position < minimum())
        return position + kTurn;
    return position;
}

int FourHandleSlider::positionOfHue(int hue) const
{
    // Example: hue 0 gives 180, hue 200 gives 20, and hue 360 gives 180 again.
    return wrapIntoRange((hue + 180) % kTurn);
}

int FourHandleSlider::hueOfHandle(int handle) const
{
    // Position 360 reads as hue 180, the same as position 0.
    return (m_handles[handle] + 180) % kTurn;
}

void FourHandleSlider::setHandleHues(int featherStart, int rangeStart, int rangeEnd, int featherEnd)
{
    const int hues[kHandleCount] = {featherStart, rangeStart, rangeEnd, featherEnd};
    // All four hues are checked before any is stored, so one bad hue leaves the handles unchanged
    // and emits no signal.
    if (!std::all_of(std::begin(hues), std::end(hues), isAcceptedHue))
        return;
    for (int i = 0; i < kHandleCount; ++i)
        m_handles[i] = positionOfHue(hues[i]);
    resolveOverlaps(0, true);
    update();
    emit changed(false);
}

int FourHandleSlider::midHue(int a, int b)
{
    // When b is below a, the range crosses 0. Subtracting a turn before halving keeps the midpoint
    // on the upward path: 300, 20 gives (320 - 360) / 2 = -20, which becomes 340.
    int mid = b < a ? ((a + b - kTurn) / 2) % kTurn : (a + b) / 2;
    if (mid < 0)
        mid += kTurn;
    else if (mid > kTurn)
        mid -= kTurn;
    return mid;
}

int FourHandleSlider::centreHue() const
{
    return midHue(rangeStartHue(), rangeEndHue());
}

void FourHandleSlider::shiftHandles(int shift)
{
    for (int& position : m_handles)
        position = wrapIntoRange(position + shift);
}

void FourHandleSlider::moveCentreTo(int hue)
{
    if (!isAcceptedHue(hue) || hue == centreHue())
        return;
    // A uniform shift keeps the handles' spacing. resolveOverlaps then starts from the handle that
    // leads the move: 3 going up, 0 going down.
    const int shift = hue - centreHue();
    shiftHandles(shift);
    if (shift > 0)
        resolveOverlaps(3, true);
    else
        resolveOverlaps(0, false);
    update();
    emit changed(false);
}

int FourHandleSlider::pixelOfPosition(int position) const
{
    // Maps over the whole widget width with no allowance for a handle, so on a 360-pixel slider
    // over 0..360 one unit is one pixel.
    return QStyle::sliderPositionFromValue(minimum(), maximum(), position, width(), false);
}

int FourHandleSlider::positionOfPixel(int x) const
{
    return QStyle::sliderValueFromPosition(minimum(), maximum(), x, std::max(1, width()), false);
}

QRect FourHandleSlider::markerRect(int handle) const
{
    const int x = pixelOfPosition(m_handles[handle]);
    return QRect(x + kMarkerOffset[handle], 0, kMarkerWidth[handle], height());
}

bool FourHandleSlider::handlesOverlap(int first, int second) const
{
    const QRect a = markerRect(first);
    const QRect b = markerRect(second);
    // Testing the wrapped copies as well catches markers that meet across the wrap, such as handle
    // 3 at pixel 359 and handle 0 at pixel 1.
    const QRect aCopy = wrappedCopy(a, width());
    const QRect bCopy = wrappedCopy(b, width());
    return overlapsMoreThanOnePixel(a, b) || overlapsMoreThanOnePixel(a, bCopy) || overlapsMoreThanOnePixel(aCopy, b)
        || overlapsMoreThanOnePixel(aCopy, bCopy);
}

bool FourHandleSlider::isCyclicOrder() const
{
    std::array<std::pair<int, int>, kHandleCount> sorted;
    for (int i = 0; i < kHandleCount; ++i)
        sorted[i] = {m_handles[i], i};
    // Ties sort by index, so handles that share one position count as being in order. Only the
    // overlap test separates them.
    std::sort(sorted.begin(), sorted.end());
    for (int k = 0; k < kHandleCount; ++k) {
        const int previous = sorted[(k + kHandleCount - 1) % kHandleCount].second;
        // Example: positions 180, 270, 0, 90 for handles 0..3 sort to handles 2, 3, 0, 1. Each
        // follows its predecessor, with 3 wrapping to 0, so the order holds.
        if (sorted[k].second != (previous + 1) % kHandleCount)
            return false;
    }
    return true;
}

void FourHandleSlider::stepHandle(int handle, bool forward)
{
    int& position = m_handles[handle];
    if (forward)
        position = position >= maximum() ? minimum() + 1 : position + 1;
    else
        position = position <= minimum() ? maximum() - 1 : position - 1;
}

void FourHandleSlider::resolveOverlaps(int start, bool forward)
{
    int previous = start;
    int previousPosition = m_handles[start];
    // One pixel in slider units, rounded up; a widget not yet laid out counts as one pixel wide.
    const int w = std::max(1, width());
    // Example: a width of 360 gives 1 unit, and a width of 100 gives 4.
    const int onePixel = (kTurn + w - 1) / w;
    for (int k = 1; k < kHandleCount; ++k) {
        const int next = forward ? (start + k) % kHandleCount : (start - k + kHandleCount) % kHandleCount;
        // Once the order holds and the next handle is clear of the last settled one, the remaining
        // handles are left where they are.
        if (isCyclicOrder() && !handlesOverlap(previous, next))
            return;
        // The handle restarts at the last settled position and is stepped on from there. When
        // crossing between handles 3 and 0, it starts one pixel further on in the direction of
        // travel.
        m_handles[next] = previousPosition;
        if (forward && previous == 3 && next == 0)
            m_handles[next] += onePixel;
        else if (!forward && previous == 0 && next == 3)
            m_handles[next] -= onePixel;
        for (int step = 0; step < kMaxSeparationSteps; ++step) {
            stepHandle(next, forward);
            if (!handlesOverlap(previous, next)) {
                previousPosition = m_handles[next];
                previous = next;
                break;
            }
        }
    }
}

void FourHandleSlider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int h = height();
    const int w = width();
    const int grooveTop = h / 2 - 2;

    // The hue circle along the groove, red in the middle as the positions have it.
    QLinearGradient hues(0, 0, std::max(1, w), 0);
    for (int step = 0; step <= 12; ++step) {
        const double at = step / 12.0;
        // Thirteen stops are placed a twelfth apart. Stop 6, at 0.5, is hue 0 (red), and both ends
        // are hue 180, matching the half-turn shift of positions.
        hues.setColorAt(at, QColor::fromHsv((int(at * kTurn) + 180) % kTurn, 200, 220));
    }
    painter.fillRect(QRect(0, grooveTop, w, 4), hues);

    // The full-strength range as a band, the feathers as thinner bands; both may wrap.
    const auto drawBand = [&](int from, int to, int top, int bandHeight, const QColor& colour) {
        const int x0 = pixelOfPosition(m_handles[from]);
        const int x1 = pixelOfPosition(m_handles[to]);
        // When the start pixel lies to the right of the end pixel, the band crosses the wrap and
        // is drawn in two pieces: up to the right edge, then from the left edge.
        if (x0 <= x1) {
            painter.fillRect(QRect(x0, top, x1 - x0, bandHeight), colour);
        } else {
            painter.fillRect(QRect(x0, top, w - x0, bandHeight), colour);
            painter.fillRect(QRect(0, top, x1, bandHeight), colour);
        }
    };
    const QColor feather = isEnabled() ? QColor(198, 198, 199, 110) : QColor(120, 120, 120, 80);
    const QColor range = isEnabled() ? QColor(198, 198, 199, 200) : QColor(120, 120, 120, 140);
    drawBand(0, 1, grooveTop - 3, 10, feather);
    drawBand(2, 3, grooveTop - 3, 10, feather);
    // The range band is drawn last and is taller, so it sits on top of the feathers.
    drawBand(1, 2, grooveTop - 5, 14, range);

    const QColor markerColour = isEnabled() ? QColor(0xC6, 0xC6, 0xC7) : QColor(110, 110, 110);
    for (int i = 0; i < kHandleCount; ++i) {
        const QRect marker = markerRect(i);
        const QRect copy = wrappedCopy(marker, w);
        // Each marker is drawn again at its wrapped copy, so a marker cut off by one edge shows
        // its remainder at the other edge.
        for (const QRect& r : {marker, copy}) {
            if (r.isEmpty())
                continue;
            painter.setPen(QColor(0x25, 0x27, 0x30));
            painter.setBrush(markerColour);
            painter.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
        }
    }
}

void FourHandleSlider::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !isEnabled()) {
        // Passes the event to QWidget rather than QSlider, as the move and release handlers also
        // do, so QSlider's own mouse handling never runs here.
        QWidget::mousePressEvent(event);
        return;
    }
    m_dragHandle = -1;
    // The inner markers are tested first: they sit on top of the outer ones when close.
    for (int handle : {1, 2, 0, 3}) {
        const QRect marker = markerRect(handle);
        if (marker.contains(event->pos()) || wrappedCopy(marker, width()).contains(event->pos())) {
            m_dragHandle = handle;
            break;
        }
    }
    if (m_dragHandle < 0) {
        // Between the range's markers the whole range moves.
        const int x0 = pixelOfPosition(m_handles[1]);
        const int x1 = pixelOfPosition(m_handles[2]);
        const int x = event->pos().x();
        // Counts only a press strictly between the inner markers, wrapping when handle 1 sits to
        // the right of handle 2. A press elsewhere starts no drag, and later moves are passed on.
        if (x0 <= x1 ? (x > x0 && x < x1) : (x > x0 || x < x1))
            m_dragHandle = kRangeDrag;
    }
    m_dragLastPosition = positionOfPixel(event->pos().x());
    event->accept();
}

void FourHandleSlider::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragHandle < 0) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    // Clamping to the widget keeps a pointer past an edge from reading as the other end of the
    // circle.
    const int position = positionOfPixel(std::clamp(event->pos().x(), 0, std::max(0, width() - 1)));
    const int shift = position - m_dragLastPosition;
    if (shift == 0)
        return;
    if (m_dragHandle == kRangeDrag) {
        // Moving every handle by the same amount keeps the spacing, so no order or overlap check
        // is made.
        shiftHandles(shift);
    } else {
        const int saved = m_handles[m_dragHandle];
        m_handles[m_dragHandle] = wrapIntoRange(saved + shift);
        // A handle stops at its neighbours: it may not pass them or cover their markers.
        const int before = (m_dragHandle + kHandleCount - 1) % kHandleCount;
        const int after = (m_dragHandle + 1) % kHandleCount;
        if (!isCyclicOrder() || handlesOverlap(m_dragHandle, before) || handlesOverlap(m_dragHandle, after)) {
            // The refused move is undone and m_dragLastPosition is kept, so later moves are
            // measured from the last accepted position. Dragging handle 1 from pixel 270 to 250
            // gives hue 70. A further drag to 150, past handle 0 at 180, is refused.
            m_handles[m_dragHandle] = saved;
            return;
        }
    }
    m_dragLastPosition = position;
    update();
    emit changed(true);
}

void FourHandleSlider::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_dragHandle < 0) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // Ends the drag, so later moves without a new press are passed on to QWidget.
    m_dragHandle = -1;
    event->accept();
}
