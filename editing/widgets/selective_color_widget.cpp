/*
 * Implements the selective-colour panel. The constructor makes one hue button per hue-table entry
 * and wires each slider to its spin box. A button click restyles the buttons, stores the selection
 * in QSettings, redraws the three gradients and loads the record into the controls. User edits
 * write into the shown record (m_shownIndex), hand the whole stack to the owner through
 * submitParams, and emit changed(false) and deactivateCurrentPreset. Double clicks reach
 * eventFilter and open the hue dialog through a queued call. The reset submits a fresh four-layer
 * stack once per button and keeps that stack alive in m_resetStack.
 */
#include "editing/widgets/selective_color_widget.h"

#include "editing/model/hue_tables.h"
#include "editing/model/qvxl_params.h"
#include "editing/widgets/hue_dialog.h"
#include "manager/app/environment.h"
#include "ui_selective_color_widget.h"

#include <QMouseEvent>
#include <QPushButton>
#include <QSettings>

namespace {

// Degrees in one hue turn; used to wrap hue differences and gradient bounds into 0..359.
constexpr int kTurn = 360;
constexpr int kHueButtonSize = 40;

// %1 takes the button's table hue. Unselected buttons get the dark border and the selected one
// gets the light border. The after-dialog style differs from the selected one only by the missing
// trailing "; ", and the tests compare the full strings.
const char kNotSelectedStyle[] =
    "background-color: hsl(%1, 255, 128); margin: 7px; border-radius: 3px; border: 3px solid #252730; ";
const char kSelectedStyle[] =
    "background-color: hsl(%1, 255, 128); margin: 7px; border-radius: 3px; border: 3px solid #C6C6C7; ";
const char kSelectedAfterDialogStyle[] =
    "background-color: hsl(%1, 255, 128); margin: 7px; border-radius: 3px; border: 3px solid #C6C6C7";

// The "index" property set in createHueButtons; a QObject without it reads as 0.
int buttonIndex(const QObject* button)
{
    return button->property("index").toInt();
}

// The hue at full saturation and mid lightness; every button colour and m_currentColor are built
// this way.
QColor fullColourOfHue(int hue)
{
    return QColor::fromHsl(hue, 255, 128);
}

// The slider + spin box pairs that show one value are kept in step without echoes.
template <typename Slider>
void keepInStep(Slider* slider, SpinBoxWrapper* spinBox)
{
    QObject::connect(slider, &SliderWrapper::valueChanged, spinBox, &SpinBoxWrapper::setValue);
    QObject::connect(spinBox, &SpinBoxWrapper::valueChanged, slider, &SliderWrapper::setValue);
}

// Deleter of the reset stacks: frees the stack's arrays before the stack itself.
void releaseStack(QVXLParams* stack)
{
    if (!stack)
        return;
    stack->releaseArrays();
    delete stack;
}

} // namespace

// Offsets b, c and d are each hue measured forward from featherStart. The width is c - b, and the
// feather is the mean of b (first feather) and d - c (second feather). For example, 337/352/7/22
// gives b = 15, c = 30, d = 45, so width 15 and feather (45 + 15 - 30) / 2 = 15.
HueRangeShape hueRangeOfRecord(int featherStart, int rangeStart, int rangeEnd, int featherEnd)
{
    const auto fromStart = [featherStart](int hue) { return (hue - featherStart + kTurn) % kTurn; };
    const int b = fromStart(rangeStart);
    const int c = fromStart(rangeEnd);
    const int d = fromStart(featherEnd);
    // b must be at least 1, so a rangeStart equal to featherStart is invalid, as are an empty or
    // reversed range; for example, 10/10/20/30 gives b = 0.
    if (!(1 <= b && b < c && c < d))
        return {false, 0, 0};
    // Integer division rounds the feather down: 0/10/40/45 gives (45 + 10 - 40) / 2 = 7.
    return {true, c - b, (d + b - c) / 2};
}

SelectiveColorWidget::SelectiveColorWidget(QWidget* parent)
    : GenericToolWidget(parent),
      m_ui(new Ui::SelectiveColorWidget),
      m_photoIdentity(AppEnvironment::isPhotoIdentity()),
      m_resetStack(nullptr, releaseStack)
{
    // The form must exist before any of the steps below use its children.
    m_ui->setupUi(this);
    attachHeader(m_ui->header);
    m_ui->header->setTitle(tr("Selective Color"));
    // The photo editor edits the range on the four handles only.
    m_ui->rangeControls->setVisible(!m_photoIdentity);
    m_ui->rangeLabel->setVisible(!m_photoIdentity);
    createHueButtons();
    connectControls();
    // Colour of the first table hue until a button is selected; the saturation and lightness
    // gradients read it.
    m_currentColor = fullColourOfHue(hueTable(m_photoIdentity)[0]);
}

SelectiveColorWidget::~SelectiveColorWidget()
{
    delete m_ui;
}

// Each button is a child of colorButtons, which is where hueButtons looks for them. The event
// filter is what catches the double clicks.
void SelectiveColorWidget::createHueButtons()
{
    const int* table = hueTable(m_photoIdentity);
    for (int i = 0; i < hueTableSize(m_photoIdentity); ++i) {
        auto* button = new QPushButton(m_ui->colorButtons);
        button->setProperty("index", i);
        button->setFixedSize(kHueButtonSize, kHueButtonSize);
        button->setCursor(Qt::PointingHandCursor);
        button->setToolTip(tr("Click to edit this colour range, double-click to choose its hue"));
        button->setStyleSheet(QString::fromLatin1(kNotSelectedStyle).arg(table[i]));
        button->installEventFilter(this);
        connect(button, &QPushButton::clicked, this, &SelectiveColorWidget::color_button_clicked);
        m_ui->colorButtonsLayout->addWidget(button);
    }
    // The stretch after the last button keeps the row packed to the left.
    m_ui->colorButtonsLayout->addStretch(1);
}

void SelectiveColorWidget::connectControls()
{
    keepInStep(m_ui->hueSlider, m_ui->hueSpinBox);
    keepInStep(m_ui->saturationSlider, m_ui->saturationSpinBox);
    keepInStep(m_ui->lightnessSlider, m_ui->lightnessSpinBox);
    keepInStep(m_ui->rangeWidthSlider, m_ui->rangeWidthSpinBox);
    keepInStep(m_ui->featherSlider, m_ui->featherSpinBox);

    // Both halves of each pair are connected, so the store runs whichever control of a pair the
    // user moves.
    for (SliderWrapper* slider : {m_ui->hueSlider, m_ui->saturationSlider, m_ui->lightnessSlider})
        connect(slider, &SliderWrapper::valueChanged, this, &SelectiveColorWidget::storeAdjustmentsToRecord);
    for (SpinBoxWrapper* spinBox : {m_ui->hueSpinBox, m_ui->saturationSpinBox, m_ui->lightnessSpinBox})
        connect(spinBox, &SpinBoxWrapper::valueChanged, this, &SelectiveColorWidget::storeAdjustmentsToRecord);
    // Width and feather changes rebuild the handles instead of writing numbers into the record
    // directly.
    for (SliderWrapper* slider : {m_ui->rangeWidthSlider, m_ui->featherSlider})
        connect(slider, &SliderWrapper::valueChanged, this, &SelectiveColorWidget::applyRangeShape);
    for (SpinBoxWrapper* spinBox : {m_ui->rangeWidthSpinBox, m_ui->featherSpinBox})
        connect(spinBox, &SpinBoxWrapper::valueChanged, this, &SelectiveColorWidget::applyRangeShape);

    // Handles dragged by the user go into the record; the slider's own operations do not.
    connect(m_ui->fourHandleSlider, QOverload<bool>::of(&FourHandleSlider::changed), this, [this](bool byMouseEvent) {
        if (!byMouseEvent)
            return;
        // Stored before the label is redrawn, so the label shows the dragged hues.
        storeHandlesToRecord();
        // Only outside the photo editor, where the label and the range controls are shown.
        if (const SelectiveColorRecord* record = recordAt(m_shownIndex); record && !m_photoIdentity)
            showRangeLabel(*record);
        announceChange();
    });
}

// Re-emitting clicked instead of only reloading the record also redoes the styles, the gradients
// and the stored index for the new stack. If no button has the stored index, nothing is shown and
// m_shownIndex stays -1.
void SelectiveColorWidget::setParamStack(QVXLParams* stack)
{
    m_paramStack = stack;
    if (m_shownIndex < 0) {
        clickStoredButton();
        return;
    }
    for (QPushButton* button : hueButtons()) {
        if (buttonIndex(button) == m_shownIndex)
            emit button->clicked(true);
    }
}

void SelectiveColorWidget::submitParams(QVXLParams* params)
{
    // Without a handler, changes stay in the stack only and reach no one.
    if (m_submitHandler)
        m_submitHandler(params);
}

QList<QPushButton*> SelectiveColorWidget::hueButtons() const
{
    return m_ui->colorButtons->findChildren<QPushButton*>();
}

int SelectiveColorWidget::storedIndex()
{
    // A default-constructed QSettings uses the application's organisation and name, so every panel
    // and every run share this value.
    return QSettings().value(QLatin1String(kIndexSetting), 0).toInt();
}

SelectiveColorRecord* SelectiveColorWidget::recordAt(int index) const
{
    // The bound is the record count, not the button count, so an index past the buttons but within
    // the records still yields a record.
    if (!m_paramStack || !m_paramStack->blocks || m_paramStack->count < 1 || index < 0 || index >= kSelectiveColorRecords)
        return nullptr;
    // The pointer is into the owner's stack, which is why a const method can hand out a writable
    // record.
    return &m_paramStack->blocks[0].selectiveColor[index];
}

void SelectiveColorWidget::announceChange()
{
    // The two signals always go out together; the tests expect equal counts of both.
    emit changed(false);
    emit deactivateCurrentPreset();
}

void SelectiveColorWidget::updateHueGradient(int index)
{
    // Indexes outside the identity's table leave the gradient as it was.
    if (index < 0 || index >= hueTableSize(m_photoIdentity))
        return;
    const int hue = hueTable(m_photoIdentity)[index];
    // The gradient spans 120 degrees centred on the table hue and wraps round the circle. For
    // example, hue 20 gives 320..80 and hue 320 gives 260..20.
    const int low = hue - 60 < 0 ? hue + 300 : hue - 60;
    const int high = hue + 60 >= kTurn ? hue - 300 : hue + 60;
    m_ui->hueSlider->setGradientSpec(QColor::Hsl);
    m_ui->hueSlider->setGradientColors(fullColourOfHue(low), fullColourOfHue(high));
    m_ui->hueSlider->setGradientComponent(ColorSlider::Hue);
}

void SelectiveColorWidget::updateSaturationGradient()
{
    // Reads m_currentColor, so callers must update that colour first.
    const int hue = m_currentColor.hslHue();
    m_ui->saturationSlider->setGradientSpec(QColor::Hsl);
    m_ui->saturationSlider->setGradientColors(QColor::fromHsl(hue, 0, 128), QColor::fromHsl(hue, 255, 128));
    m_ui->saturationSlider->setGradientComponent(ColorSlider::Saturation);
}

void SelectiveColorWidget::updateLightnessGradient()
{
    const int hue = m_currentColor.hslHue();
    m_ui->lightnessSlider->setGradientSpec(QColor::Hsl);
    m_ui->lightnessSlider->setGradientColors(QColor::fromHsl(hue, 255, 0), QColor::fromHsl(hue, 255, 255));
    m_ui->lightnessSlider->setGradientComponent(ColorSlider::ValueOrLightness);
}

void SelectiveColorWidget::showRangeLabel(const SelectiveColorRecord& record)
{
    // An invalid shape shows width and feather 0 instead of leaving the previous record's values.
    const HueRangeShape shape =
        hueRangeOfRecord(record.featherStart, record.rangeStart, record.rangeEnd, record.featherEnd);
    m_ui->rangeWidthSpinBox->setValue(shape.width);
    m_ui->rangeWidthSlider->setValue(shape.width);
    m_ui->featherSpinBox->setValue(shape.feather);
    m_ui->featherSlider->setValue(shape.feather);
    // The backslash is escaped once in the source; record 357/12/27/42 reads "357°/12° --
    // 27°\42°".
    m_ui->rangeLabel->setText(QStringLiteral("%1°/%2° -- %3°\\%4°")
                                .arg(record.featherStart)
                                .arg(record.rangeStart)
                                .arg(record.rangeEnd)
                                .arg(record.featherEnd));
}

void SelectiveColorWidget::loadSelectiveRecord(int index)
{
    const SelectiveColorRecord* record = recordAt(index);
    // Without a stack, the controls keep whatever they showed before.
    if (!record)
        return;
    m_ui->hueSlider->setValue(record->hue);
    m_ui->hueSpinBox->setValue(record->hue);
    m_ui->saturationSlider->setValue(record->saturation);
    m_ui->saturationSpinBox->setValue(record->saturation);
    m_ui->lightnessSlider->setValue(record->lightness);
    m_ui->lightnessSpinBox->setValue(record->lightness);
    // The handles always take the record's own hues: centring the previous record's handles on
    // this record's range would write the previous shape into this record on the next store.
    m_ui->fourHandleSlider->setHandleHues(record->featherStart, record->rangeStart, record->rangeEnd,
                                        record->featherEnd);
    // The photo editor's range controls and label stay hidden and untouched.
    if (m_photoIdentity)
        return;
    showRangeLabel(*record);
    m_ui->fourHandleSlider->moveCentreTo(FourHandleSlider::midHue(record->rangeStart, record->rangeEnd));
}

// Copies the four handle hues into the shown record and submits the whole stack. It does not
// announce the change; each caller does that after its own follow-up steps.
void SelectiveColorWidget::storeHandlesToRecord()
{
    SelectiveColorRecord* record = recordAt(m_shownIndex);
    if (!record)
        return;
    record->featherStart = m_ui->fourHandleSlider->featherStartHue();
    record->rangeStart = m_ui->fourHandleSlider->rangeStartHue();
    record->rangeEnd = m_ui->fourHandleSlider->rangeEndHue();
    record->featherEnd = m_ui->fourHandleSlider->featherEndHue();
    submitParams(m_paramStack);
}

void SelectiveColorWidget::storeAdjustmentsToRecord()
{
    SelectiveColorRecord* record = recordAt(m_shownIndex);
    if (!record)
        return;
    record->hue = m_ui->hueSlider->value();
    record->saturation = m_ui->saturationSlider->value();
    record->lightness = m_ui->lightnessSlider->value();
    submitParams(m_paramStack);
    announceChange();
}

void SelectiveColorWidget::applyRangeShape()
{
    const SelectiveColorRecord* record = recordAt(m_shownIndex);
    if (!record || m_photoIdentity)
        return;
    // The centre the record's range was built around (the inverse of hueRangeAround), so that
    // changing the width or feather keeps the range where it is.
    const HueRangeShape old = hueRangeOfRecord(record->featherStart, record->rangeStart, record->rangeEnd,
                                               record->featherEnd);
    // Undoes the record's width to find its centre. For example, 157/172/187/202 has width 15, so
    // centre = 172 + (15 + 1) / 2 = 180.
    const int centre = record->rangeStart + (old.width + 1) / 2;
    const HueHandles handles =
        hueRangeAroundHue(centre, m_ui->rangeWidthSlider->value(), m_ui->featherSlider->value());
    m_ui->fourHandleSlider->setHandleHues(handles.featherStart, handles.rangeStart, handles.rangeEnd,
                                        handles.featherEnd);
    // Writes the new handles into the record, which showRangeLabel then reads back.
    storeHandlesToRecord();
    showRangeLabel(*record);
    announceChange();
}

void SelectiveColorWidget::color_button_clicked()
{
    const QObject* clicked = sender();
    // Null when the slot is called directly instead of through a button's signal.
    if (!clicked)
        return;
    const int selected = buttonIndex(clicked);
    const int* table = hueTable(m_photoIdentity);
    for (QPushButton* button : hueButtons()) {
        const int index = buttonIndex(button);
        const char* style = index == selected ? kSelectedStyle : kNotSelectedStyle;
        button->setStyleSheet(QString::fromLatin1(style).arg(table[index]));
    }
    // Set before the gradients, which read it, and together with m_shownIndex before the record is
    // loaded.
    m_currentColor = fullColourOfHue(table[selected]);
    m_shownIndex = selected;
    // Saved so later panels and later runs start on this button.
    QSettings().setValue(QLatin1String(kIndexSetting), selected);
    updateHueGradient(selected);
    updateSaturationGradient();
    updateLightnessGradient();
    loadSelectiveRecord(selected);
}

void SelectiveColorWidget::colorButtonDoubleClicked(QPushButton* colorButton)
{
    if (!colorButton)
        return;
    const int index = buttonIndex(colorButton);
    int* table = hueTable(m_photoIdentity);
    // exec blocks until the dialog closes; a rejected dialog changes nothing.
    HueDialog dialog(table[index], nullptr);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const int hue = dialog.selectedHue();
    // Moves the handles so their range is centred on the new hue while keeping its width and
    // feathers.
    m_ui->fourHandleSlider->moveCentreTo(hue);
    // Writes into the shown record; the first click of the double click has selected this same
    // button.
    storeHandlesToRecord();
    // The table is shared by every panel, so other panels' buttons use the new hue from now on.
    table[index] = hue;
    m_currentColor = fullColourOfHue(hue);
    // Must follow the update of m_currentColor, because the gradients it redraws read that colour.
    restyleSelectedButton(hue);
    if (const SelectiveColorRecord* record = recordAt(m_shownIndex); record && !m_photoIdentity)
        showRangeLabel(*record);
    announceChange();
}

void SelectiveColorWidget::restyleSelectedButton(int hue)
{
    const int selected = m_shownIndex;
    for (QPushButton* button : hueButtons()) {
        if (buttonIndex(button) == selected)
            button->setStyleSheet(QString::fromLatin1(kSelectedAfterDialogStyle).arg(hue));
    }
    updateHueGradient(selected);
    updateSaturationGradient();
    updateLightnessGradient();
}

bool SelectiveColorWidget::clickStoredButton()
{
    // An index with no matching button selects nothing and returns false.
    const int selected = storedIndex();
    for (QPushButton* button : hueButtons()) {
        if (buttonIndex(button) == selected) {
            emit button->clicked(true);
            return true;
        }
    }
    return false;
}

void SelectiveColorWidget::on_selectivColorCheckbox_clicked(bool checked)
{
    // Unchecking the box does nothing.
    if (!checked)
        return;
    bool anyUnderMouse = false;
    for (QPushButton* button : hueButtons()) {
        // A button under the pointer takes precedence over the stored selection.
        if (button->underMouse()) {
            emit button->clicked(true);
            anyUnderMouse = true;
        }
    }
    if (!anyUnderMouse)
        clickStoredButton();
}

void SelectiveColorWidget::on_resetParamsButton_clicked()
{
    // Restored first, so the clicks below restyle the buttons with the default hues.
    restoreHueTable(m_photoIdentity);
    QPushButton* toggle = m_ui->header->headerToggleButton();
    // Saved because the clicks below may change the toggle; it is put back afterwards.
    const bool toggleChecked = toggle->isChecked();
    std::unique_ptr<QVXLParams, void (*)(QVXLParams*)> fresh(new QVXLParams(4), releaseStack);
    // Read before the loop, because each click below overwrites the stored index and the loop ends
    // with the last button stored.
    const int selected = storedIndex();
    QPushButton* selectedButton = nullptr;
    for (QPushButton* button : hueButtons()) {
        // Each button is selected and the fresh stack is submitted and announced once per button;
        // eight buttons give eight submissions and, with the final announce, nine change signals.
        emit button->clicked(true);
        submitParams(fresh.get());
        announceChange();
        if (buttonIndex(button) == selected)
            selectedButton = button;
    }
    // With no button for the saved index (for example 12), the last button clicked stays selected
    // and stored.
    if (selectedButton)
        emit selectedButton->clicked(true);
    // The previous reset's stack is released only now, after the owner has had the new one.
    m_resetStack = std::move(fresh);
    toggle->setChecked(toggleChecked);
    announceChange();
    m_ui->header->restoreHeaderVisibility();
}

bool SelectiveColorWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonDblClick) {
        // Only buttons in the hue-button row react; other double clicks pass untouched.
        if (auto* button = qobject_cast<QPushButton*>(watched); button && button->parent() == m_ui->colorButtons) {
            // Opened once the double click's own press and release are through.
            QMetaObject::invokeMethod(
                this, [this, button] { colorButtonDoubleClicked(button); }, Qt::QueuedConnection);
        }
    }
    // The event is always passed on to the base filter, so the button still receives it.
    return GenericToolWidget::eventFilter(watched, event);
}
