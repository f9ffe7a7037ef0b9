#include "editing/widgets/hue_dialog.h"

#include "manager/app/environment.h"
#include "ui_hue_dialog.h"

#include <QEvent>

HueDialog::HueDialog(int initialHue, QWidget* parent) : QDialog(parent), m_ui(new Ui::HueDialog())
{
    m_ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // readWholeFile answers an empty text for a missing resource: the dialog then has no style.
    setStyleSheet(AppEnvironment::readWholeFile(styleSheetResource()));
    fitSpinBoxToItsText();

    const QColor red = QColor::fromHsl(0, 255, 128);
    m_ui->hueSlider->setGradientSpec(QColor::Hsl);
    m_ui->hueSlider->setGradientColors(red, red);
    m_ui->hueSlider->setGradientComponent(ColorSlider::Hue);
    m_ui->hueSlider->setValue(initialHue);
    m_ui->hueSpinBox->setValue(initialHue);

    connect(m_ui->hueSlider, &SliderWrapper::valueChanged, m_ui->hueSpinBox, &SpinBoxWrapper::setValue);
    connect(m_ui->hueSpinBox, &SpinBoxWrapper::valueChanged, m_ui->hueSlider, &SliderWrapper::setValue);
    connect(m_ui->okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_ui->cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

HueDialog::~HueDialog()
{
    delete m_ui;
}

void HueDialog::fitSpinBoxToItsText()
{
    // The form's 36 pixels hold "360°" in small fonts only; in the application's font the degree
    // sign would be cut off. The box takes the width its widest text needs in the font and style
    // sheet it is shown with, and never less than the form's.
    SpinBoxWrapper* box = m_ui->hueSpinBox;
    if (!box)
        return; // a change event while the form is being built
    box->ensurePolished();
    const int fitting = box->sizeHint().width();
    if (fitting > box->minimumWidth())
        box->setFixedWidth(fitting);
}

void HueDialog::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        fitSpinBoxToItsText();
}

int HueDialog::selectedHue() const
{
    return m_ui->hueSlider->value() % 360;
}

QString HueDialog::styleSheetResource()
{
    return AppEnvironment::isPhotoIdentity() ? QStringLiteral(":/Style/solvane-dialog-styles.css")
                                             : QStringLiteral(":/Style/dialog-styles.css");
}
