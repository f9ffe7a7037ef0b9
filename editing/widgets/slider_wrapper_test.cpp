/*
 * Drives shown SliderWrapper widgets with synthetic mouse, wheel, key and focus events, then
 * checks the value, the moving flag carried by valueChanged(int, bool), and the order of
 * slidingStopped against value changes. The fixture gives each test a 200 by 24 horizontal slider
 * over 0..100, shown before the test body runs, and ProbedSlider reads the style's handle
 * rectangle so drags can be compared with the pixels the handle covers. Free-standing tests cover
 * layout stretch after setOrientation, the silent setValue of SliderWrapper and SpinBoxWrapper,
 * SpinBoxWrapper's own reporting and wheel filter, and a ColorSlider paired with a SpinBoxWrapper
 * through their wrapper signals and slots.
 */
#include "editing/widgets/color_slider.h"
#include "editing/widgets/slider_wrapper.h"
#include "editing/widgets/spin_box_wrapper.h"
#include "editing/widgets/testing/widget_events.h"
#include "testing/patience.h"

#include <QLineEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionSlider>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace {

// The slider as the user sees it: where the style draws its handle.
class ProbedSlider : public SliderWrapper {
public:
    using SliderWrapper::SliderWrapper;
    // Same style query that SliderWrapper uses for its handle centre, returning the whole
    // rectangle so expectHandleUnder can read its centre.
    QRect handleRect() const
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    }
};

// A 200-pixel slider over 0..100, shown so that it takes presses and focus.
class SliderWrapperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        slider.setOrientation(Qt::Horizontal);
        slider.setRange(0, 100);
        slider.setFixedSize(200, 24);
        slider.show();
        // Presses, key clicks and focus changes only reach a widget that is on screen, so every
        // test waits here for the window.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&slider, patienceMs(30000)));
    }

    void sendWheel(QWidget* target, int delta)
    {
        const QPoint at(target->width() / 2, target->height() / 2);
        // A vertical angle delta with no pixel delta; 120 is one standard wheel notch.
        QWheelEvent wheel(at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &wheel);
    }

    // The handle sits under x, or at the end of the groove that x lies beyond.
    void expectHandleUnder(int x)
    {
        const QRect handle = slider.handleRect();
        // At an end of the range the handle cannot follow a pointer past the groove, so any x
        // beyond the handle's centre passes.
        if (slider.value() == slider.minimum() && x <= handle.center().x())
            return;
        if (slider.value() == slider.maximum() && x >= handle.center().x())
            return;
        // Elsewhere the handle's centre must lie within one pixel of the pointer.
        EXPECT_LE(std::abs(handle.center().x() - x), 1) << "value " << slider.value();
    }

    ProbedSlider slider;
};

// A press lands on trunc(minimum + x / width x range) over the whole widget, in single precision,
// near the ends too and whatever the style draws; one change, not moving, no stop.
TEST_F(SliderWrapperTest, APressLandsOnThePointersShareOfTheWidth)
{
    struct Range {
        int minimum, maximum;
    };
    // The two styles draw different grooves and handles; the pressed value must be the same under
    // both.
    for (const char* styleName : {"Fusion", "Windows"}) {
        QStyle* style = QStyleFactory::create(QString::fromLatin1(styleName));
        ASSERT_NE(style, nullptr) << styleName;
        slider.setStyle(style);
        for (const Range range : {Range{0, 100}, Range{-100, 100}, Range{0, 255}, Range{5, 7}}) {
            slider.setRange(range.minimum, range.maximum);
            for (const int x : {0, 1, 2, 3, 5, 40, 100, 101, 150, 194, 196, 198, 199, 200}) {
                SCOPED_TRACE(std::string(styleName) + " " + std::to_string(range.minimum) + ".." +
                             std::to_string(range.maximum) + " at " + std::to_string(x));
                // Same float order as valueAtPosition: divide, then multiply, then truncate. For
                // 0..255 at x = 199, 199 / 200 is 0.995, times 255 gives 253.725, so 253.
                const int expected = int(std::trunc(float(range.minimum) + float(x) / 200.0f *
                                                                             float(range.maximum - range.minimum)));
                // Start away from the expected value so that the press makes exactly one change.
                slider.setValue(expected == range.maximum ? range.minimum : range.maximum);
                QSignalSpy changed(&slider, &SliderWrapper::valueChanged);
                QSignalSpy stopped(&slider, &SliderWrapper::slidingStopped);
                QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(x, 12));
                QTest::mouseRelease(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(x, 12));
                EXPECT_EQ(slider.value(), expected);
                // jumpTo announces once, and the base press then lands on the handle and changes
                // nothing further.
                ASSERT_EQ(changed.count(), 1);
                EXPECT_EQ(changed.first().at(0).toInt(), expected);
                EXPECT_FALSE(changed.first().at(1).toBool());
                // Press and release without a drag never sets moving, so no stop is emitted.
                EXPECT_EQ(stopped.count(), 0);
            }
        }
        // setStyle does not take ownership, so the widget goes back to the application style
        // before the created style is deleted.
        slider.setStyle(nullptr);
        delete style;
    }
    slider.setRange(0, 100);
    slider.setValue(50);
    // 101 / 200 of 100 is 50.5, which truncates to 50 rather than rounding up to 51.
    QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(101, 12));
    EXPECT_EQ(slider.value(), 50);
}

TEST_F(SliderWrapperTest, DragReportsMovingAndStopsOnce)
{
    // The press moves the handle under x = 100 and grips it, so the moves that follow drag it.
    QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(100, 12));
    ASSERT_EQ(slider.value(), 50);
    QSignalSpy changed(&slider, &SliderWrapper::valueChanged);
    QSignalSpy stopped(&slider, &SliderWrapper::slidingStopped);
    for (int x = 110; x <= 150; x += 10) {
        dragTo(&slider, QPoint(x, 12));
        // Because the handle was gripped at its centre, it keeps tracking the pointer through the
        // drag.
        expectHandleUnder(x);
    }
    ASSERT_GE(changed.count(), 3);
    // Each change made while the handle is held down reports moving as true.
    for (const QList<QVariant>& signal : changed)
        EXPECT_TRUE(signal.at(1).toBool());
    EXPECT_GT(slider.value(), 50);
    EXPECT_EQ(stopped.count(), 0);
    // The release seen by the event filter clears moving and emits the single stop.
    QTest::mouseRelease(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(150, 12));
    EXPECT_EQ(stopped.count(), 1);
    EXPECT_FALSE(slider.isMoving());
}

TEST_F(SliderWrapperTest, WheelChangesValueNotMovingAndAlwaysStopsAfterTheChange)
{
    slider.setValue(50);
    QSignalSpy changed(&slider, &SliderWrapper::valueChanged);
    QStringList heard;
    // The lambda takes only the int, so the moving flag is dropped; the list records the order of
    // value changes and stops.
    QObject::connect(&slider, &SliderWrapper::valueChanged, [&](int value) { heard << QStringLiteral("value %1").arg(value); });
    QObject::connect(&slider, &SliderWrapper::slidingStopped,
                     [&] { heard << QStringLiteral("stopped at %1").arg(slider.value()); });
    sendWheel(&slider, 120);
    ASSERT_EQ(changed.count(), 1);
    const int turned = changed.first().at(0).toInt();
    EXPECT_NE(turned, 50);
    EXPECT_FALSE(changed.first().at(1).toBool());
    // wheelEvent emits slidingStopped only after the base wheel handling, so the listener already
    // reads the new value.
    EXPECT_EQ(heard.join(", ").toStdString(), QStringLiteral("value %1, stopped at %1").arg(turned).toStdString());

    // At the end of the range the wheel changes nothing and still stops.
    slider.setValue(100);
    heard.clear();
    // At the maximum an upward notch leaves the value unchanged, so no valueChanged fires, yet the
    // stop is still emitted.
    sendWheel(&slider, 120);
    EXPECT_EQ(heard.join(", ").toStdString(), "stopped at 100");
}

TEST_F(SliderWrapperTest, DoubleClickRestoresDefaultOnlyWhenSet)
{
    // A click at 60 of 200 pixels sets the value that the first double click must leave alone.
    QTest::mouseClick(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(60, 12));
    const int pressed = slider.value();
    QSignalSpy changed(&slider, &SliderWrapper::valueChanged);
    QSignalSpy doubleClicked(&slider, &SliderWrapper::sliderDoubleClicked);
    QTest::mouseDClick(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(60, 12));
    EXPECT_EQ(slider.value(), pressed); // no default, no restore
    EXPECT_EQ(doubleClicked.count(), 1);

    // An int wrapped in a QVariant is valid, so from here on a double click restores it.
    slider.setDefaultValue(80);
    changed.clear();
    QTest::mouseDClick(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(60, 12));
    EXPECT_EQ(slider.value(), 80);
    EXPECT_EQ(doubleClicked.count(), 2);
    // Only the last change is checked, since the presses sent with the double click may also
    // announce a value through jumpTo.
    ASSERT_FALSE(changed.isEmpty());
    EXPECT_EQ(changed.last().at(0).toInt(), 80);
    EXPECT_FALSE(changed.last().at(1).toBool());
}

TEST_F(SliderWrapperTest, PressWhileDisabledTakesEffectWhenEnabled)
{
    slider.setValue(10);
    slider.setEnabled(false);
    QSignalSpy changed(&slider, &SliderWrapper::valueChanged);
    // While the slider is disabled the event filter only records the press position; the value
    // stays put.
    QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(150, 12));
    QTest::mouseRelease(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(150, 12));
    EXPECT_EQ(slider.value(), 10);
    EXPECT_EQ(changed.count(), 0);
    slider.setEnabled(true);
    EXPECT_EQ(slider.value(), 75);  // as a press at 150 of 200 pixels
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.first().at(0).toInt(), slider.value());
    EXPECT_FALSE(changed.first().at(1).toBool());
    // Applied once only.
    slider.setEnabled(false);
    slider.setEnabled(true);
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(SliderWrapperTest, KeysAndFocusAnnounce)
{
    QSignalSpy active(&slider, &SliderWrapper::becameActive);
    QSignalSpy inactive(&slider, &SliderWrapper::becameInactive);
    QSignalSpy changed(&slider, &SliderWrapper::valueChanged);
    slider.setValue(20);
    slider.activateWindow();
    // Focus changes only take effect, and emit becameActive and becameInactive, in the active
    // window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&slider, patienceMs(30000)));
    // Dropping any focus and earlier signals leaves only the tab focus below to count.
    slider.clearFocus();
    active.clear();
    inactive.clear();
    slider.setFocus(Qt::TabFocusReason);
    EXPECT_EQ(active.count(), 1);
    // The arrow key steps by the single step (1 unless changed), and no handle is held down, so
    // moving is false.
    QTest::keyClick(&slider, Qt::Key_Right);
    EXPECT_EQ(slider.value(), 21);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_FALSE(changed.first().at(1).toBool());
    slider.clearFocus();
    EXPECT_EQ(inactive.count(), 1);
}

// Built in code, a slider starts vertical; one turned horizontal in a row must take the row's
// width, not stay as wide as a vertical slider (and the other way round in a column).
TEST(SliderWrapperLayout, ASliderBuiltInCodeStretchesAlongItsOrientation)
{
    for (const Qt::Orientation orientation : {Qt::Horizontal, Qt::Vertical}) {
        SCOPED_TRACE(orientation);
        QWidget panel;
        QBoxLayout* layout = orientation == Qt::Horizontal ? static_cast<QBoxLayout*>(new QHBoxLayout(&panel))
                                                           : static_cast<QBoxLayout*>(new QVBoxLayout(&panel));
        layout->addWidget(new QLabel(QStringLiteral("Amount")));
        auto* slider = new SliderWrapper;
        // The slider starts vertical, so it is turned the other way first; this makes
        // setOrientation really change the orientation in both loop passes.
        slider->setOrientation(Qt::Vertical == orientation ? Qt::Horizontal : Qt::Vertical);
        slider->setOrientation(orientation);
        layout->addWidget(slider);
        layout->addWidget(new QSpinBox);
        panel.resize(420, 420);
        panel.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel, patienceMs(30000)));
        const int length = orientation == Qt::Horizontal ? slider->width() : slider->height();
        // More than half of the 420-pixel panel means the slider stretched along its length
        // instead of keeping the size it had across.
        EXPECT_GT(length, 420 / 2);
    }
}

TEST(SilentSetValue, NeitherWrapperEmits)
{
    SliderWrapper slider;
    slider.setRange(0, 100);
    SpinBoxWrapper spinBox;
    spinBox.setRange(0, 100);
    QSignalSpy sliderChanged(&slider, &SliderWrapper::valueChanged);
    // The base signal is spied as well, because the wrapper's setValue blocks every signal of the
    // object.
    QSignalSpy sliderBaseChanged(&slider, &QAbstractSlider::valueChanged);
    QSignalSpy spinChanged(&spinBox, &SpinBoxWrapper::valueChanged);
    slider.setValue(42);
    spinBox.setValue(42);
    EXPECT_EQ(slider.value(), 42);
    EXPECT_EQ(spinBox.value(), 42);
    EXPECT_EQ(sliderChanged.count() + sliderBaseChanged.count() + spinChanged.count(), 0);
    // A caller that had blocked the signals keeps them blocked.
    slider.blockSignals(true);
    slider.setValue(43);
    EXPECT_TRUE(slider.signalsBlocked());
}

// A key step from 0 by one is reported through the wrapper signal with moving set to true.
TEST(SpinBoxWrapper, ReportsUserChangesAsMoving)
{
    SpinBoxWrapper spinBox;
    spinBox.setRange(0, 360);
    spinBox.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&spinBox, patienceMs(30000)));
    QSignalSpy changed(&spinBox, &SpinBoxWrapper::valueChanged);
    spinBox.setFocus();
    QTest::keyClick(&spinBox, Qt::Key_Up);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.first().at(0).toInt(), 1);
    EXPECT_TRUE(changed.first().at(1).toBool());
}

TEST(SpinBoxWrapper, FilteringItselfIgnoresTheWheelAndSelectsOnPress)
{
    SpinBoxWrapper spinBox;
    spinBox.setRange(0, 360);
    spinBox.setValue(100);
    spinBox.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&spinBox, patienceMs(30000)));

    // Without the filter the standard wheel behaviour stays.
    const QPoint at(spinBox.width() / 2, spinBox.height() / 2);
    QWheelEvent up(at, spinBox.mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
    QApplication::sendEvent(&spinBox, &up);
    EXPECT_EQ(spinBox.value(), 101);

    // With the spin box filtering its own events, the next notch is dropped.
    spinBox.installEventFilter(&spinBox);
    QWheelEvent again(at, spinBox.mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&spinBox, &again);
    EXPECT_EQ(spinBox.value(), 101);

    auto* edit = spinBox.findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    edit->deselect();
    QTest::mouseClick(&spinBox, Qt::LeftButton, Qt::NoModifier, at);
    // Any queued work is run before the line edit's selection is read.
    QTest::qWait(0);
    QApplication::processEvents();
    EXPECT_EQ(edit->selectedText(), edit->text());
    EXPECT_FALSE(edit->selectedText().isEmpty());
}

TEST(SliderPair, KeptInStepWithoutEchoes)
{
    ColorSlider slider;
    slider.setRange(0, 360);
    SpinBoxWrapper spinBox;
    spinBox.setRange(0, 360);
    QObject::connect(&slider, &SliderWrapper::valueChanged, &spinBox, &SpinBoxWrapper::setValue);
    QObject::connect(&spinBox, &SpinBoxWrapper::valueChanged, &slider, &SliderWrapper::setValue);
    QSignalSpy sliderChanged(&slider, &SliderWrapper::valueChanged);
    QSignalSpy spinChanged(&spinBox, &SpinBoxWrapper::valueChanged);
    // The base setter emits, and the wrapper slot on the slider then sets its value silently, so
    // no echo returns to the spin box.
    spinBox.QSpinBox::setValue(200);
    EXPECT_EQ(slider.value(), 200);
    // Likewise from the slider's side; each control ends with exactly one change announced.
    slider.QSlider::setValue(120);
    EXPECT_EQ(spinBox.value(), 120);
    EXPECT_EQ(spinChanged.count(), 1);
    EXPECT_EQ(sliderChanged.count(), 1);
}

} // namespace
