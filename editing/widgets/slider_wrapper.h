// A QSlider for the editing panels: a press sets the value at the pointer's share of the widget's
// width (and starts dragging the handle), a double click restores a default, and every change
// reports whether it came from dragging.
// slidingStopped follows the release of a drag and every wheel turn, after its value change.
//
// valueChanged(int, bool) carries the `moving` flag: true while the user drags the handle, false
// for presses, wheel turns, keys and default restores. setValue(int) is silent, so two controls
// that show one value can be kept in step by connecting each one's valueChanged to the other's
// setValue without echoes.
#pragma once

#include <QSlider>
#include <QVariant>

class SliderWrapper : public QSlider {
    Q_OBJECT

public:
    explicit SliderWrapper(QWidget* parent = nullptr);
    ~SliderWrapper() override;

    // Restored by a double click when valid; invalid (no restore) until an owner sets one.
    void setDefaultValue(const QVariant& value) { m_defaultValue = value; }
    QVariant defaultValueSetting() const { return m_defaultValue; }

    bool isMoving() const { return moving; }

public slots:
    // Sets the value with this object's signals blocked: nothing is emitted.
    void setValue(int value);

signals:
    void valueChanged(int value, bool moving);
    void sliderDoubleClicked();
    void slidingStopped();
    void becameActive();
    void becameInactive();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // trunc(minimum + x / width x (maximum - minimum)) for a point of the widget, in single
    // precision over the whole width (the slider then limits it to its range).
    int valueAtPosition(const QPointF& position) const;
    // Where the style draws the handle's centre for the present value.
    QPoint handleCentre() const;
    // Sets `value` silently, clears `moving` and announces the (range-limited) value as not moving.
    void jumpTo(int value);

    bool moving = false;               // the user drags the handle (SliderMove seen)
    bool m_pressedWhileDisabled = false; // a press arrived while disabled; applied on enabling
    QPointF m_pressPosition{-1, -1};     // the last press, widget coordinates
    QVariant m_defaultValue;             // restored by a double click when valid
};
