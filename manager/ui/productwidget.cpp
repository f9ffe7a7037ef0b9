/*
 * Builds and redraws one product card from its shared Product record. The constructor fills the
 * form, connects operationStart to the controller and calls updateResources, then updateState.
 * Every later change ends in updateState, which clears the action row and rebuilds it from the
 * record's sale kind, state and actions: a catalog entry, a finished or failed operation, a
 * resource download or a connection change. Installs, updates and uninstalls are created with the
 * factory and kept in m_operation until their finished or error arrives. The slots that end them
 * reset m_operation before redrawing, so the redraw shows the record's new state.
 */
#include "manager/ui/productwidget.h"

#include "manager/app/environment.h"
#include "manager/app/logging.h"
#include "manager/catalog/displaytext.h"
#include "manager/operations/controller.h"
#include "manager/operations/controllerthread.h"
#include "manager/operations/operationfactory.h"
#include "manager/operations/productoperation.h"
#include "manager/operations/productresourcedownloadoperation.h"
#include "ui_productwidget.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTextLayout>
#include <QUrl>

namespace {

const int kButtonHeight = 35;
// Buttons and the version label may always grow to this width; a longer text gets its own width,
// up to kRowWidth.
const int kActionButtonMaximumWidth = 89;
const int kBuyButtonMaximumWidth = 120;
const int kVersionLabelHeight = 45;
// What the action row may take at most: the width of the card's status column.
const int kRowWidth = 220;
// Lines of a description on the card; a longer one ends in an ellipsis and shows whole as a tip.
const int kDescriptionLines = 4;

// The title on the card: the record's fsProductVerbose, else its name.
QString titleOf(const Product& product) {
    return displayText(product.fsProductVerbose().isEmpty() ? product.name() : product.fsProductVerbose(), kMaxTitleChars,
                       false);
}

}  // namespace

ProductWidget::ProductWidget(const Product& product, ControllerThread* controllerThread, bool offline, QWidget* parent)
    : ProductWidget(product, controllerThread, offline, new NormalOperationFactory, parent) {}

ProductWidget::ProductWidget(const Product& product, ControllerThread* controllerThread, bool offline,
                             OperationFactory* factory, QWidget* parent)
    : QWidget(parent), m_form(new Ui::ProductWidget), m_product(QSharedPointer<Product>::create(product)),
      m_controllerThread(controllerThread), m_factory(factory), m_offline(offline),
      m_displayName(titleOf(product)) {
    // Lets productInstalled, productUninstalled and productInstallFailed carry a const Product*
    // across queued connections.
    qRegisterMetaType<const Product*>();
    m_form->setupUi(this);
    // What the server sends is drawn as it is written, never as markup.
    for (QLabel* label : {m_form->nameLabel, m_form->descriptionLabel, m_form->errorLabel})
        label->setTextFormat(Qt::PlainText);
    m_form->nameLabel->setText(m_displayName);
    // Without a controller thread, or when it holds no OperationController, operationStart gets no
    // connection here. The resource download emitted just below then reaches only receivers
    // connected elsewhere.
    if (m_controllerThread) {
        if (QSharedPointer<OperationController> controller = m_controllerThread->controllerAs<OperationController>())
            connect(this, &ProductWidget::operationStart, controller.data(), &OperationController::doPerform);
    }
    // The download is only emitted here; updateState then draws whatever icon and description are
    // on disk already, and the download's end redraws the card again.
    updateResources();
    updateState();
}

ProductWidget::~ProductWidget() = default;

bool ProductWidget::takeCatalogEntry(const Product& entry) {
    // Refused while m_operation is set: the record, the title and the row stay as they are.
    if (m_operation)
        return false;
    qCDebug(managerLogCategory) << "card of" << m_product->name() << "takes the catalog's version"
                                << entry.catalogVersion().toString();
    m_product->takeCatalogFields(entry);
    m_displayName = titleOf(entry);
    m_form->nameLabel->setText(m_displayName);
    updateResources();
    updateState();
    return true;
}

void ProductWidget::updateResources() {
    // When the cached icon and description are fresh, nothing is downloaded. Otherwise each call
    // emits a new download operation, which is not kept in m_operation and so never makes the card
    // busy.
    if (ProductResourceDownloadOperation::cachedResourcesAreFresh(*m_product)) {
        qCDebug(managerLogCategory) << "Using cache for " << m_product->name()
                                    << QFileInfo(m_product->iconFile()).lastModified();
        return;
    }
    QSharedPointer<Operation> operation(new ProductResourceDownloadOperation(*m_product));
    // Its finished only calls updateState, which reads the icon and description files again.
    connect(operation.data(), &Operation::finished, this, &ProductWidget::onResourceDownloadOperationFinished);
    emit operationStart(operation);
}

void ProductWidget::clearButtonLayout() {
    // takeAt(0) until it yields null empties the layout; an item without a widget gives null, and
    // deleting null does nothing.
    while (QLayoutItem* item = m_form->buttonLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

// Sizes each button to its text, within bounds. With maximumWidth 89, a sizeHint of 60 allows
// widths from 60 to 89, one of 150 fixes the button at 150, and one of 300 fixes it at kRowWidth,
// 220. Stretch 1 lets the buttons share the row.
QPushButton* ProductWidget::addPushButton(const QString& objectName, const QString& text, int maximumWidth) {
    auto* button = new QPushButton(text, m_form->statusFrame);
    button->setObjectName(objectName);
    button->setFixedHeight(kButtonHeight);
    // Wide enough for its text in every language ("Aktualisieren" needs more than the usual width).
    button->ensurePolished();
    const int fitted = button->sizeHint().width();
    button->setMinimumWidth(qMin(fitted, kRowWidth));
    button->setMaximumWidth(qMax(maximumWidth, qMin(fitted, kRowWidth)));
    button->setEnabled(!m_offline);
    m_form->buttonLayout->addWidget(button, 1);
    return button;
}

void ProductWidget::updateState() {
    // Every redraw starts from an empty row, a hidden progress bar and a hidden link; the steps
    // below show again only what applies.
    clearButtonLayout();
    m_form->progressBar->hide();
    m_form->statusLabel->hide();
    const Product& product = *m_product;
    const int forSale = product.forSale();
    // The offer, and with it the link, appears only for a product that is not installed and whose
    // sale kind is standard or store-only; other kinds get only their action widgets.
    if ((forSale == SaleKindStandard || forSale == SaleKindStoreOnly) && product.productState() == ProductNotInstalled)
        showOffer(product);
    for (const ProductAction action : product.actions())
        addActionWidget(product, action);
    // A running operation stays on the card whatever redraws it (a connection change, a new
    // list): its buttons must not come back while it runs.
    if (m_operation && !m_uninstalling)
        showDownloading();
    else if (m_operation)
        disableActionRow();
    m_form->errorLabel->setText(m_failureText);
    m_form->errorLabel->setVisible(!m_failureText.isEmpty());
    showDescriptionAndIcon(product);
    // A card not yet polished is polished whole when it is first shown.
    if (testAttribute(Qt::WA_WState_Polished)) {
        style()->unpolish(this);
        style()->polish(this);
    }
}

void ProductWidget::showOffer(const Product& product) {
    const int forSale = product.forSale();
    // Only standard and store-only kinds reach here, so the buy button shows only for a store-only
    // product whose fsProduct holds a store address.
    if (forSale != SaleKindStandard && forSale != SaleKindNotOffered && !product.fsProduct().isEmpty()) {
        QPushButton* buy = addPushButton(QStringLiteral("buyButton"), tr("Buy Now"), kBuyButtonMaximumWidth);
        connect(buy, &QPushButton::clicked, this, &ProductWidget::onBuyPressed);
    }
    m_form->statusLabel->setText(tr("Learn more..."));
    m_form->statusLabel->setEnabled(!m_offline);
    m_form->statusLabel->show();
    m_learnMoreShown = true;
}

void ProductWidget::addActionWidget(const Product& product, ProductAction action) {
    // Open shows the installed version instead of a button; Uninstall adds nothing to the row.
    switch (action) {
    case ProductActionInstall:
        addActionButton(QStringLiteral("installButton"), action, &ProductWidget::onInstallPressed);
        break;
    case ProductActionOpen:
        addVersionLabel(product);
        break;
    case ProductActionUpdate:
        addActionButton(QStringLiteral("updateButton"), action, &ProductWidget::onUpdatePressed);
        break;
    case ProductActionUninstall:
        break;
    }
}

void ProductWidget::addActionButton(const QString& objectName, ProductAction action, void (ProductWidget::*pressed)()) {
    QPushButton* button = addPushButton(objectName, Product::actionName(action), kActionButtonMaximumWidth);
    connect(button, &QPushButton::clicked, this, pressed);
}

void ProductWidget::addVersionLabel(const Product& product) {
    auto* version = new QLabel(tr("v%1\nup to date").arg(product.installedVersion().toString()), m_form->statusFrame);
    version->setObjectName(QStringLiteral("versionLabel"));
    version->setFixedHeight(kVersionLabelHeight);
    // Its two lines stay two lines: the label is as wide as the wider one.
    version->ensurePolished();
    int widest = 0;
    for (const QString& line : version->text().split(QLatin1Char('\n')))
        widest = qMax(widest, version->fontMetrics().horizontalAdvance(line));
    // The label may be 2 pixels wider than its widest line. For example, a widest line of 70 gives
    // a maximum of 89, 150 gives 152, and 300 gives kRowWidth, 220. The label is never disabled
    // offline.
    version->setMaximumWidth(qMax(kActionButtonMaximumWidth, qMin(widest + 2, kRowWidth)));
    version->setAlignment(Qt::AlignCenter);
    version->setWordWrap(true);
    m_form->buttonLayout->addWidget(version, 1);
}

void ProductWidget::disableActionRow() {
    // Items without a widget are skipped; the link is disabled as well, so neither the row nor the
    // link can be clicked.
    for (int i = 0; i < m_form->buttonLayout->count(); ++i) {
        if (QWidget* widget = m_form->buttonLayout->itemAt(i)->widget())
            widget->setEnabled(false);
    }
    m_form->statusLabel->setEnabled(false);
}

void ProductWidget::showDescriptionAndIcon(const Product& product) {
    // An empty description hides the label.
    const QString description = AppEnvironment::readWholeFile(product.descriptionFile());
    if (!description.isEmpty())
        showDescription(displayText(description, kMaxDescriptionChars, true));
    else
        m_form->descriptionLabel->hide();
    // Read only when a card can show it: a small file may hold a picture of gigabytes.
    const QImage icon = ProductResourceDownloadOperation::readIcon(product.iconFile());
    // A null icon leaves the label's current pixmap untouched, so a card that has shown an icon
    // keeps it.
    if (!icon.isNull()) {
        m_icon = QPixmap::fromImage(icon);
        m_form->iconLabel->setPixmap(m_icon);
    }
}

void ProductWidget::showDescription(const QString& text) {
    QLabel* label = m_form->descriptionLabel;
    label->ensurePolished();
    const int width = label->maximumWidth();
    // The lines the label breaks the text into, laid out as it lays them out.
    QString laidOut = text;
    // QTextLayout breaks lines at QChar::LineSeparator, not at '\n', so each newline starts a line
    // as it does in the label. The replacement is one character for one, so offsets in laidOut are
    // offsets in text.
    laidOut.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(laidOut, label->font());
    QTextOption wrap;
    wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(wrap);
    layout.beginLayout();
    int lines = 0;
    int lastLineStart = 0;
    // Every line gets the full width; lastLineStart keeps the offset where the fourth line starts,
    // the only offset used below.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (++lines == kDescriptionLines)
            lastLineStart = line.textStart();
    }
    layout.endLayout();
    // Example: a text that breaks into 7 lines keeps its first 3 lines as written. The rest, with
    // whitespace folded by simplified(), is squeezed into one elided line, so at most four lines
    // show.
    if (lines <= kDescriptionLines) {
        label->setText(text);
        label->setToolTip(QString());
    } else {
        // The last line shown takes the rest of the text, cut with an ellipsis where it ends.
        const QString rest = text.mid(lastLineStart).simplified();
        label->setText(text.left(lastLineStart) + label->fontMetrics().elidedText(rest, Qt::ElideRight, width));
        // A tool tip that looks like markup is drawn as markup: the text goes in escaped.
        label->setToolTip(QStringLiteral("<p>%1</p>").arg(text.toHtmlEscaped()));
    }
    label->show();
}

void ProductWidget::showDownloading() {
    // The row is emptied even just after updateState built it, so the product's buttons never show
    // beside the download.
    clearButtonLayout();
    m_form->statusLabel->setEnabled(false);
    auto* downloading = new QLabel(tr("Downloading..."), m_form->statusFrame);
    downloading->setObjectName(QStringLiteral("versionLabel"));
    downloading->setAlignment(Qt::AlignHCenter);
    m_form->buttonLayout->addWidget(downloading, 0);
    // Shows the progress already reported, so a redraw during the download keeps the bar where it
    // was.
    m_form->progressBar->setValue(m_progress);
    m_form->progressBar->show();
}

void ProductWidget::track(const QSharedPointer<Operation>& operation, bool uninstall) {
    // Holding the operation makes isBusy true and makes startInstall and onUninstallPressed
    // refuse; progress and the previous failure are cleared for the new attempt.
    m_operation = operation;
    m_uninstalling = uninstall;
    m_progress = 0;
    m_failureText.clear();
    m_form->errorLabel->hide();
}

bool ProductWidget::startInstall() {
    if (m_operation) {
        qCDebug(managerLogCategory) << "an operation runs for" << m_product->name() << "already, not starting another";
        return false;
    }
    qCDebug(managerLogCategory) << "Starting install of " << m_product->name();
    QSharedPointer<Operation> operation(m_factory->createInstall(m_product, nullptr));
    connect(operation.data(), &Operation::finished, this, &ProductWidget::onInstallOperationFinished);
    connect(operation.data(), &Operation::error, this, &ProductWidget::onOperationError);
    connect(operation.data(), &Operation::progress, this, &ProductWidget::onOperationProgress);
    // track runs before showDownloading so that the bar starts from 0 rather than from an earlier
    // attempt's percent.
    track(operation, false);
    showDownloading();
    emit operationStart(operation);
    return true;
}

void ProductWidget::onInstallPressed() { startInstall(); }

void ProductWidget::onUpdatePressed() {
    qCDebug(managerLogCategory) << "updating";
    startInstall();
}

void ProductWidget::onUninstallPressed() {
    if (m_operation) {
        qCDebug(managerLogCategory) << "an operation runs for" << m_product->name() << "already, not uninstalling";
        return;
    }
    qCDebug(managerLogCategory) << "Starting uninstall of " << m_product->name();
    QSharedPointer<Operation> operation(m_factory->createUninstall(m_product, nullptr));
    connect(operation.data(), &Operation::finished, this, &ProductWidget::onUninstallOperationFinished);
    connect(operation.data(), &Operation::error, this, &ProductWidget::onOperationError);
    track(operation, true);
    // Disables the row in place rather than through updateState, so the same widgets stay; later
    // redraws do the same through disableActionRow, which also disables the link.
    for (int i = 0; i < m_form->buttonLayout->count(); ++i) {
        if (QWidget* widget = m_form->buttonLayout->itemAt(i)->widget())
            widget->setEnabled(false);
    }
    m_form->errorLabel->hide();
    emit operationStart(operation);
}

void ProductWidget::onInstallOperationFinished() {
    qCDebug(managerLogCategory) << "install operation finished on product " << m_product->name();
    // m_operation is cleared before updateState, so the redraw shows the record's new state
    // instead of the downloading row.
    m_operation.reset();
    m_form->progressBar->hide();
    // Cleared before the window hears of it: the installed card then goes to the installed group.
    m_installRequested = false;
    updateState();
    emit productInstalled(m_product.data());
}

void ProductWidget::onUninstallOperationFinished() {
    qCDebug(managerLogCategory) << "uninstall operation finished on product " << m_product->name();
    m_operation.reset();
    updateState();
    emit productUninstalled(m_product.data());
}

QString ProductWidget::failureMessage(const Operation* operation) {
    using Kind = ProductOperation::FailureKind;
    // A null operation, or one that is not a ProductOperation, maps to Kind::None and the generic
    // sentence at the end.
    const auto* productOperation = qobject_cast<const ProductOperation*>(operation);
    switch (productOperation ? productOperation->failureKind() : Kind::None) {
    case Kind::Download:
        return tr("The download failed. Check the connection and try again.");
    case Kind::Checksum:
        return tr("The downloaded installer is damaged. Try again later.");
    case Kind::Unverifiable:
        return tr("The installer could not be verified, so it was not run.");
    case Kind::WrongProduct:
        return tr("The installer is for another product, so it was not run.");
    case Kind::Installer:
        return tr("The installation did not complete.");
    case Kind::NotInstalled:
        return tr("The product is not installed.");
    case Kind::Uninstaller:
        return tr("The product could not be removed.");
    case Kind::Storage:
        // A folder that cannot be written is no full disk.
        if (!QFileInfo(productOperation->folder()).isWritable())
            return tr("The installer could not be saved: the folder %1 cannot be written.")
                .arg(QDir::toNativeSeparators(productOperation->folder()));
        return tr("The installer could not be saved. Check that the disk has free space and try again.");
    case Kind::Record:
        return tr("The settings could not be written, so the change was not recorded. Check that the disk has "
                  "free space.");
    case Kind::None:
        break;
    }
    return tr("The operation failed.");
}

void ProductWidget::onOperationError() {
    qCWarning(managerLogCategory) << "operation error";
    // The copy keeps the failed operation alive after m_operation is reset, so its kind and error
    // text can still be read.
    const QSharedPointer<Operation> failed = m_operation;
    m_operation.reset();
    m_failureText = failureMessage(failed.data());
    // A tool tip that looks like markup is drawn as markup: the text goes in escaped.
    m_form->errorLabel->setToolTip(
        failed ? QStringLiteral("<p>%1</p>").arg(displayText(failed->errorText(), kMaxDescriptionChars, true).toHtmlEscaped())
               : QString());
    m_installRequested = false;
    updateState();
    // A failed uninstall emits this too; productUninstalled comes only on success.
    emit productInstallFailed(m_product.data());
}

void ProductWidget::onOperationProgress(float fraction) {
    // Truncates toward zero: 0.999 gives 99, and only 1.0 gives 100.
    m_progress = int(fraction * 100);
    m_form->progressBar->setValue(m_progress);
}

void ProductWidget::onResourceDownloadOperationFinished() { updateState(); }

void ProductWidget::onConnectionChanged(bool offline) {
    const bool previous = m_offline;
    m_offline = offline;
    // Only a real change redraws, so a repeated report keeps the same widgets; the flag is relayed
    // every time.
    if (previous != m_offline)
        updateState();
    emit connectionChanged(m_offline);
}

void ProductWidget::onBuyPressed() {
    qCDebug(managerLogCategory) << "Buy Pressed";
    const QString address = m_product->fsProduct();
    // Only addresses that start with "http", which covers "https" too, are opened; anything else,
    // such as "store:tool", is ignored.
    if (!address.startsWith(QLatin1String("http")))
        return;
    const QUrl url(address, QUrl::TolerantMode);
    qCDebug(managerLogCategory) << "  opening" << url;
    QDesktopServices::openUrl(url);
}

void ProductWidget::on_statusLabel_clicked() {
    if (!m_learnMoreShown)
        return;
    qCDebug(managerLogCategory) << "linking";
    QDesktopServices::openUrl(Product::learnMoreUrl(m_product->name()));
}
