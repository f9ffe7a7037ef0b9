/*
 * Builds a tool header as one row: the enabler button, the title label taking the spare width,
 * then the show button. Both buttons are checkable and start checked, and each one's toggled(bool)
 * is re-emitted unchanged as the widget's own signal, so a first click reports false. The two
 * visibility setters record the wanted state as well as applying it, and restoreHeaderVisibility
 * reapplies the recorded states after other code has shown or hidden the buttons directly.
 */
#include "editing/widgets/tool_header_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

ToolHeaderWidget::ToolHeaderWidget(QWidget* parent)
    : QFrame(parent), m_titleLabel(new QLabel(this)), m_showButton(new QPushButton(this)), m_enabler(new QPushButton(this))
{
    setObjectName(QStringLiteral("toolHeader"));
    m_titleLabel->setObjectName(QStringLiteral("toolTitle"));
    m_showButton->setObjectName(QStringLiteral("showButton"));
    m_enabler->setObjectName(QStringLiteral("enablerButton"));
    m_showButton->setCheckable(true);
    m_showButton->setChecked(true);
    m_enabler->setCheckable(true);
    m_enabler->setChecked(true);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->addWidget(m_enabler);
    // Stretch factor 1 gives the label all spare width, which keeps the show button at the right
    // edge.
    layout->addWidget(m_titleLabel, 1);
    layout->addWidget(m_showButton);

    connect(m_showButton, &QPushButton::toggled, this, &ToolHeaderWidget::showButtonToggled);
    connect(m_enabler, &QPushButton::toggled, this, &ToolHeaderWidget::enablerButtonToggled);
    retranslateUi();
}

ToolHeaderWidget::~ToolHeaderWidget() = default;

void ToolHeaderWidget::retranslateUi()
{
    m_showButton->setToolTip(tr("Show or hide the tool"));
    m_enabler->setToolTip(tr("Switch the correction on or off"));
    m_showButton->setText(tr("Show"));
    m_enabler->setText(tr("On"));
}

void ToolHeaderWidget::setTitle(const QString& title)
{
    m_titleLabel->setText(title);
}

QString ToolHeaderWidget::title() const
{
    return m_titleLabel->text();
}

void ToolHeaderWidget::setShowButtonVisibility(bool visible)
{
    m_showButtonVisible = visible;
    m_showButton->setVisible(visible);
}

void ToolHeaderWidget::setEnablerButtonVisibility(bool visible)
{
    m_enablerVisible = visible;
    m_enabler->setVisible(visible);
}

void ToolHeaderWidget::restoreHeaderVisibility()
{
    m_showButton->setVisible(m_showButtonVisible);
    m_enabler->setVisible(m_enablerVisible);
}
