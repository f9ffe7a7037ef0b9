/*
 * Implements the dialog the update component shows while a check runs and for each result.
 * showChecking and showResult set the texts and the Download button's visibility, record the state
 * in shown_, and call showFitted, which sizes, shows and raises the window. onDownloadClicked
 * opens the stored link only when it is an http or https URL with a host. reject emits
 * updateDeclined only when the state being closed was an offer, and a download that opened clears
 * shown_ before accepting.
 */
#include "sys/sparkle/updatedialog.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

UpdateDialog::UpdateDialog(QWidget* parent)
    : QDialog(parent), headline_(new QLabel(this)), details_(new QLabel(this)),
      downloadButton_(new QPushButton(this)), closeButton_(new QPushButton(this)) {
    setObjectName(QStringLiteral("UpdateDialog"));
    headline_->setObjectName(QStringLiteral("headlineLabel"));
    details_->setObjectName(QStringLiteral("detailsLabel"));
    downloadButton_->setObjectName(QStringLiteral("downloadButton"));
    closeButton_->setObjectName(QStringLiteral("closeButton"));
    headline_->setStyleSheet(QStringLiteral("QLabel { font-weight: bold; }"));
    details_->setWordWrap(true);
    // Plain text keeps feed descriptions and error texts from being read as rich text.
    details_->setTextFormat(Qt::PlainText);
    details_->setMinimumWidth(360);

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(downloadButton_, QDialogButtonBox::AcceptRole);
    buttons->addButton(closeButton_, QDialogButtonBox::RejectRole);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(headline_);
    layout->addWidget(details_);
    layout->addWidget(buttons);

    connect(downloadButton_, &QPushButton::clicked, this, &UpdateDialog::onDownloadClicked);
    // Close goes through the overridden reject, the same path QDialog takes for Escape and for the
    // title-bar close.
    connect(closeButton_, &QPushButton::clicked, this, &UpdateDialog::reject);
    retranslateUi();
}

void UpdateDialog::retranslateUi() {
    setWindowTitle(tr("Software Update"));
    downloadButton_->setText(tr("Download"));
    closeButton_->setText(tr("Close"));
}

void UpdateDialog::showChecking() {
    // None here means that closing during a check is not counted as declining an update.
    shown_ = sparkle::CheckResult::None;
    headline_->setText(tr("Checking for updates..."));
    details_->clear();
    downloadButton_->hide();
    closeButton_->setText(tr("Cancel"));
    showFitted();
}

void UpdateDialog::showResult(const sparkle::CheckResult& result) {
    shown_ = result.status;
    link_ = result.link;
    const QString application = QCoreApplication::applicationName();
    // Download is offered only for UpdateFound; the default branch covers UpToDate and every other
    // state.
    downloadButton_->setVisible(result.status == sparkle::CheckResult::UpdateFound);
    switch (result.status) {
    case sparkle::CheckResult::UpdateFound:
        headline_->setText(tr("A new version of %1 is available.").arg(application));
        details_->setText(tr("%1 %2 is available; you have %3.").arg(application, result.version,
                                                                    QCoreApplication::applicationVersion()) +
                          (result.description.isEmpty() ? QString() : QStringLiteral("\n\n") + result.description));
        closeButton_->setText(tr("Remind Me Later"));
        break;
    case sparkle::CheckResult::Failed:
        headline_->setText(tr("The update check failed."));
        details_->setText(result.error);
        closeButton_->setText(tr("Close"));
        break;
    default:
        headline_->setText(tr("You're up to date."));
        details_->setText(tr("%1 %2 is the newest version available.")
                              .arg(application, QCoreApplication::applicationVersion()));
        closeButton_->setText(tr("Close"));
        break;
    }
    showFitted();
}

void UpdateDialog::showFitted() {
    // A shown window keeps its size when its texts grow; the wrapped details need their height.
    layout()->activate();
    // A visible dialog keeps its current width unless that is below the minimum, while a hidden
    // one starts at its preferred width. The height then comes from heightForWidth at that width,
    // which is what the wrapped details need.
    const int width = isVisible() ? qMax(this->width(), minimumSizeHint().width()) : sizeHint().width();
    const int height = hasHeightForWidth() ? heightForWidth(width) : sizeHint().height();
    resize(width, qMax(height, minimumSizeHint().height()));
    show();
    raise();
}

void UpdateDialog::onDownloadClicked() {
    // StrictMode rejects malformed links instead of repairing them.
    const QUrl url(link_, QUrl::StrictMode);
    const bool web = url.isValid() && !url.host().isEmpty() &&
                     (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
    if (!web || !QDesktopServices::openUrl(url)) {
        // Nothing was opened: the offer stays and says why, and closing it declines the update,
        // so that the next check (the manager's out-of-date button) can offer it again.
        details_->setText(tr("The download address of this update cannot be opened: %1").arg(link_));
        downloadButton_->hide();
        closeButton_->setText(tr("Close"));
        showFitted();
        return;
    }
    // Cleared first, so that a later reject no longer counts this offer as declined.
    shown_ = sparkle::CheckResult::None;
    accept();
}

void UpdateDialog::reject() {
    // Read before shown_ is cleared, and emitted only after QDialog::reject, so the dialog has
    // already closed when the signal goes out.
    const bool declined = shown_ == sparkle::CheckResult::UpdateFound;
    shown_ = sparkle::CheckResult::None;
    QDialog::reject();
    if (declined)
        emit updateDeclined();
}
