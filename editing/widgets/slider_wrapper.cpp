#include "editing/widgets/slider_wrapper.h"

#include <QFocusEvent>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

SliderWrapper::SliderWrapper(QWidget* parent) : QSlider(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    // Expanding along the slider, Minimum across it. Like QSlider's own default the policy is not
    // marked as set by the owner, so that setOrientation turns it with the slider: a slider built
    // in code and then made horizontal stretches instead of keeping a vertical slider's width.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    if (orientation() == Qt::Vertical)
        policy.transpose();
    setSizePolicy(policy);
    setAttribute(Qt::WA_WState_OwnSizePolicy, false);
    connect(this, &QAbstractSlider::actionTriggered, this, [this](int action) {
        // The wheel triggers SliderMove as well; only a drag of the pressed handle counts.
        if (action == QAbstractSlider::SliderMove && isSliderDown())
            moving = true;
    });
    connect(this, &QAbstractSlider::valueChanged, this, [this](int value) { emit valueChanged(value, moving); });
    installEventFilter(this);
}

SliderWrapper::~SliderWrapper() = default;

void SliderWrapper::setValue(int value)
{
    const bool wasBlocked = blockSignals(true);
    QSlider::setValue(value);
    blockSignals(wasBlocked);
}

int SliderWrapper::valueAtPosition(const QPointF& position) const
{
    // The pointer's share of the whole widget's width, whatever the style's groove and handle
    // (horizontal position and width in either orientation), in single precision, truncated.
    const float share = float(position.x()) / float(std::max(width(), 1));
    return int(std::trunc(float(minimum()) + share * float(maximum() - minimum())));
}

QPoint SliderWrapper::handleCentre() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this).center();
}

void SliderWrapper::jumpTo(int value)
{
    setValue(value);
    moving = false;
    // The slider limits the value to its range; listeners hear the value it really took.
    emit QAbstractSlider::valueChanged(this->value());
}

void SliderWrapper::mousePressEvent(QMouseEvent* event)
{
    setFocus(Qt::OtherFocusReason);
    m_pressPosition = event->localPos();
    m_pressedWhileDisabled = false;
    jumpTo(valueAtPosition(m_pressPosition));
    // The base press takes hold of the handle where the value put it (near the ends a few pixels
    // beside the pointer), so that it starts a drag and changes nothing: a press beside the handle
    // would step the value by a page instead.
    if (event->button() != Qt::LeftButton) {
        QSlider::mousePressEvent(event);
        return;
    }
    const QPoint centre = handleCentre();
    QMouseEvent onHandle(event->type(), centre, mapToGlobal(centre), event->button(), event->buttons(),
                         event->modifiers());
    QSlider::mousePressEvent(&onHandle);
    event->setAccepted(onHandle.isAccepted());
}

void SliderWrapper::mouseDoubleClickEvent(QMouseEvent*)
{
    if (m_defaultValue.isValid() && m_defaultValue.toInt() != value())
        jumpTo(m_defaultValue.toInt());
    emit sliderDoubleClicked();
}

void SliderWrapper::wheelEvent(QWheelEvent* event)
{
    QSlider::wheelEvent(event);
    // After the wheel's value change: a listener told that sliding stopped reads the new value.
    emit slidingStopped();
}

void SliderWrapper::focusInEvent(QFocusEvent* event)
{
    QSlider::focusInEvent(event);
    emit becameActive();
}

void SliderWrapper::focusOutEvent(QFocusEvent* event)
{
    QSlider::focusOutEvent(event);
    emit becameInactive();
}

bool SliderWrapper::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == this) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            if (!isEnabled()) {
                m_pressedWhileDisabled = true;
                m_pressPosition = static_cast<QMouseEvent*>(event)->localPos();
            }
            moving = false;
            break;
        case QEvent::EnabledChange:
            if (isEnabled() && m_pressedWhileDisabled) {
                m_pressedWhileDisabled = false;
                jumpTo(valueAtPosition(m_pressPosition));
            }
            break;
        case QEvent::MouseButtonRelease:
            if (moving) {
                moving = false;
                emit slidingStopped();
            }
            break;
        default:
            break;
        }
    }
    return false;
}
