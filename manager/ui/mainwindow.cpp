#include "manager/ui/mainwindow.h"

#include "manager/app/environment.h"
#include "manager/app/logging.h"
#include "manager/catalog/messagecatalog.h"
#include "manager/catalog/productcatalog.h"
#include "manager/operations/controller.h"
#include "manager/operations/filedownload.h"
#include "manager/operations/helpupdateroperation.h"
#include "manager/ui/messagepager.h"
#include "manager/ui/messageview.h"
#include "manager/ui/productlistplan.h"
#include "manager/ui/productwidget.h"
#include "manager/ui/selfupdate.h"
#include "manager/ui/settingsdialog.h"
#include "ui_mainwindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QDebug>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QNetworkConfigurationManager>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QSpacerItem>
#include <QTimer>

#include <utility>

namespace {

const int kWindowWidth = 600;
const int kTopFrameHeight = 245;
const int kTransientExitDelayMs = 1000;

const char kInstallMessagePage[] = ":/install_message/";
const char kGreyHeadingStyle[] = "QLabel { color: rgb(130,130,130); font-size: 14px }";
const int kUpdateButtonPadding = 12;
const char kUpdateButtonStyle[] =
    "QPushButton { background-color: rgba(66,69,255,255); color: rgba(255,255,255,255); border-radius: 4px; "
    "border-width: 0px; padding-top: 5px; padding-bottom: 5px; }";

// A catalog of more products than this gets a card for a product only when the list places it.
const int kEagerCardLimit = 300;
// Cards of the second group placed by a pass, and then by every scroll to the list's end.
const int kCardBatch = 200;
// A list of this many rows and more is measured, and given its height by the window when it is
// taller than what Qt's layouts add up (about 524,000 pixels) or close to it.
const int kRowsBeforeFittingHeight = 200;
const qint64 kLayoutHeightToFit = 400000;

const int kScrollDelayMs = 100;
const int kScrollMargin = 50;



// The text broken into lines no wider than `width` for the font: at blanks where the language
// has them, anywhere in a word that is wider by itself (languages written without blanks).
QString wrapToWidth(const QString& text, const QFontMetrics& metrics, int width) {
    QStringList lines;
    QString line;
    const auto fits = [&](const QString& candidate) { return metrics.horizontalAdvance(candidate) <= width; };
    for (const QString& word : text.split(QLatin1Char(' '))) {
        const QString joined = line.isNull() ? word : line + QLatin1Char(' ') + word;
        if (fits(joined)) {
            line = joined;
            continue;
        }
        if (!line.isNull())
            lines << line.trimmed();
        line = QString();
        for (const QChar c : word) {
            if (!line.isEmpty() && !fits(line + c)) {
                lines << line;
                line.clear();
            }
            line += c;
        }
    }
    if (!line.isNull())
        lines << line.trimmed();
    return lines.join(QLatin1Char('\n'));
}

// The item a command's product key selects: the only one whose name has the key, or, when several
// names share it, the one whose name the key belongs to; -1 when there is none. Several
// products can never be meant at once, and the order of a list never decides.
template <class Item, class NameOf>
int selectByProductKey(const QList<Item>& items, const QString& key, NameOf nameOf, int* sharing) {
    int only = -1;
    int owner = -1;
    *sharing = 0;
    for (int i = 0; i < items.size(); ++i) {
        const QString name = nameOf(items.at(i));
        if (productKey(name) != key)
            continue;
        ++*sharing;
        only = i;
        if (owner < 0 && ownsProductKey(name))
            owner = i;
    }
    return *sharing == 1 ? only : owner;
}

}  // namespace

MainWindow::MainWindow(KMCCommand command, const QString& productKey, QWidget* parent)
    : QMainWindow(parent), m_form(new Ui::MainWindow),
      m_controllerFactory(new ControllerFactory<OperationController>), m_controllerThread(m_controllerFactory.get()),
      m_productCatalog(new ProductCatalog(QUrl(), QString(), this)),
      m_messageCatalog(new MessageCatalog(QUrl(), QString(), this)),
      m_selfUpdateUrl(startSelfUpdate(nullptr, AppEnvironment::appcastUrl())), m_pendingCommand(command),
      m_pendingProductKey(productKey), m_networkAccessManager(new QNetworkAccessManager(this)) {
    m_form->setupUi(this);
    m_form->messages->setCatalogUrl(m_messageCatalog->url());
    setWindowTitle(tr("Solvane Manager"));
    m_form->headerFrame->hide();
    m_form->topFrame->setFixedSize(kWindowWidth, kTopFrameHeight);
    setFixedWidth(kWindowWidth);
    m_form->versionLabel->setText(QStringLiteral("v%1").arg(QCoreApplication::applicationVersion()));

    m_productListLayout = new QGridLayout(m_form->scrollAreaWidgetContents);
    m_productListLayout->setObjectName(QStringLiteral("gridLayout"));
    m_productListLayout->setSpacing(20);
    m_productListLayout->setContentsMargins(10, 15, 0, 22);
    auto* updating = new QLabel(tr("Updating..."), m_form->scrollAreaWidgetContents);
    updating->setStyleSheet(QLatin1String(kGreyHeadingStyle));
    m_productListLayout->addWidget(updating, 0, 0, Qt::AlignCenter);

    updateOfflineWidgets();

    connect(m_form->messages, &MessageView::currentMessageChanged, m_form->messagesPager,
            &MessageViewPager::setCurrentMessage);
    connect(m_form->messagesPager, &MessageViewPager::messageSelected, m_form->messages, &MessageView::setCurrentMessage);
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    connect(m_networkAccessManager, &QNetworkAccessManager::networkAccessibleChanged, this,
            &MainWindow::onAccessibilityChanged);
    QT_WARNING_POP
    QSharedPointer<OperationController> controller = m_controllerThread.controllerAs<OperationController>();
    connect(this, &MainWindow::operationStart, controller.data(), &OperationController::doPerform);
    connect(controller.data(), &OperationController::finished, this, &MainWindow::onOperationFinished);
    // Before any operation of this run: what a killed run left behind goes.
    QMetaObject::invokeMethod(controller.data(), [] { removeInterruptedWork(AppEnvironment::cachePath()); });

    m_helpSchedule = new HelpUpdateSchedule(this);
    connect(m_helpSchedule, &HelpUpdateSchedule::operationStart, this, &MainWindow::operationStart);
    connect(m_helpSchedule, &HelpUpdateSchedule::due, this, &MainWindow::doUpdateProductHelp);
    // A scroll to the end of the list brings the next cards of a long one.
    m_cardLimit = kCardBatch;
    QScrollBar* scrollBar = m_form->scrollArea->verticalScrollBar();
    connect(scrollBar, &QScrollBar::valueChanged, this, [this, scrollBar](int value) {
        if (!m_unplacedKeys.isEmpty() && value >= scrollBar->maximum() - scrollBar->pageStep())
            appendCards();
    });

    // The first refresh, unless a "checkupdate" start's check has made it already.
    QTimer::singleShot(0, this, [this] {
        if (!m_listBuilt)
            updateCatalogs();
    });
    connect(m_productCatalog, &ProductCatalog::needsUpgrade, this, &MainWindow::doIsOutOfDate);
    setSelfUpdateNothingFoundHandler(this, [this] { onNothingNewer(); });
}

MainWindow::~MainWindow() {
    m_form.reset();
    m_pendingProductKey.clear();
    if (m_selfUpdateUrl) {
        stopSelfUpdate(m_selfUpdateUrl);
        m_selfUpdateUrl = nullptr;
    }
    // The controller thread is a member: it quits and is waited for after this body.
}

void MainWindow::updateOfflineWidgets() {
    m_form->offlineButton->setVisible(m_offline && !m_outOfDate);
    // A server that answered with an error, or with something else than a catalog, may do
    // better at the next try.
    const bool serverTrouble = m_catalogProblem == ProductCatalog::Problem::ServerError
                               || m_catalogProblem == ProductCatalog::Problem::NotACatalog
                               || m_catalogProblem == ProductCatalog::Problem::EmptyList;
    m_form->refreshButton->setVisible((m_offline || serverTrouble) && !m_outOfDate);
}

void MainWindow::updateCatalogs() {
    if (m_catalogLoading) {
        qCDebug(managerLogCategory) << "refresh follows the catalog download under way";
        m_refreshWaiting = true;
        return;
    }
    refreshFromCatalog(loadProductCatalog());
}

bool MainWindow::loadProductCatalog() {
    // The cached catalog's cards show at once, not only once the download has ended.
    if (!m_listShown && !m_productCatalog->products().isEmpty())
        rebuildProductList(false);
    m_catalogLoading = true;
    const bool loaded = m_productCatalog->updateCatalog();
    m_catalogLoading = false;
    return loaded;
}

void MainWindow::refreshFromCatalog(bool loaded) {
    m_refreshWaiting = false;
    // Offline only when the server did not answer (or asks for a newer manager): a server that
    // answered with an error or a catalog that cannot be used, and a catalog that cannot be
    // stored here, are said for what they are (noticeText) while the cached one serves.
    m_catalogProblem = loaded ? ProductCatalog::Problem::None : m_productCatalog->lastProblem();
    m_catalogStatus = m_productCatalog->serverStatus();
    m_offline = m_catalogProblem == ProductCatalog::Problem::Unreachable
                || (m_catalogProblem == ProductCatalog::Problem::ServerError && m_catalogStatus == 409);
    // Cards shown from the cache before the download learn how it went.
    for (ProductWidget* card : qAsConst(m_productWidgets)) {
        if (card->isOffline() != m_offline)
            card->onConnectionChanged(m_offline);
    }
    qCDebug(managerLogCategory) << "number of products " << m_productCatalog->products().size();
    rebuildProductList(false);
    if (!m_offline) {
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        m_networkAccessManager->setConfiguration(QNetworkConfigurationManager().defaultConfiguration());
        QT_WARNING_POP
        if (!m_outOfDate && m_installedCount > 0) {
            m_messageCatalog->syncMessages(m_alternativeLineShown);
            showMessages(m_messageCatalog->pages());
        }
    }
    m_listBuilt = true;
    doCommand(m_pendingCommand, m_pendingProductKey);
    for (const QString& key : std::exchange(m_waitingInstalls, {}))
        doCommand(CommandInstall, key);
    if (std::exchange(m_connectionReportWaiting, false))
        emit connectionChanged(m_offline);
}

void MainWindow::showMessages(const QStringList& pages) {
    m_installPageShown = false;
    m_form->messagesPager->setMessageCount(pages.size());
    m_form->messagesPager->setCurrentMessage(0);
    m_form->messages->setMessages(pages);
}

void MainWindow::showCatalogMessages() {
    // Without pages of the catalog (none synchronised yet) the view would keep the install page.
    const QStringList pages = m_messageCatalog->pages();
    showMessages(pages.isEmpty() ? QStringList{MessageView::startPage()} : pages);
}

void MainWindow::on_refreshButton_clicked() {
    m_form->offlineButton->hide();
    m_form->refreshButton->hide();
    if (m_catalogLoading) {
        // The download under way decides the connection state.
        m_connectionReportWaiting = true;
        updateCatalogs();
        return;
    }
    updateCatalogs();
    emit connectionChanged(m_offline);
}

void MainWindow::on_offlineButton_clicked() { on_refreshButton_clicked(); }

QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
void MainWindow::onAccessibilityChanged(QNetworkAccessManager::NetworkAccessibility accessible) {
    Q_UNUSED(accessible)
    on_refreshButton_clicked();
}
QT_WARNING_POP

void MainWindow::doIsOutOfDate() {
    m_outOfDate = true;
    qCDebug(managerLogCategory) << "doIsOutOfDate";
    for (ProductWidget* card : takeProductListItems())
        card->hide();
    if (m_updateButton)
        m_updateButton->deleteLater();
    if (m_notice)
        m_notice->hide();
    m_updateButton = new QPushButton(m_form->scrollAreaWidgetContents);
    m_updateButton->setStyleSheet(QLatin1String(kUpdateButtonStyle));
    // A feed that has already answered without a newer manager: the button alone would leave the
    // user with nothing.
    m_nothingNewer = selfUpdateFoundNothingFlag() != 0;
    updateUpdateButtonText();
    m_updateButton->setVisible(m_outOfDate);
    connect(m_updateButton, &QPushButton::pressed, this, [this] {
        qCDebug(managerLogCategory) << "forcing update check";
        checkForUpdateNow(m_selfUpdateUrl);
    });
    m_productListLayout->addWidget(m_updateButton, 0, 0, 1, 2);
    updateOfflineWidgets();
    if (m_nothingNewer)
        rebuildProductList(false);
}

void MainWindow::updateUpdateButtonText() {
    const bool manager = AppEnvironment::isManagerIdentity();
    // Once the feed has offered nothing newer, the button offers to ask it again.
    QString text;
    if (m_nothingNewer && selfUpdateFoundFlag() == 0)
        text = manager ? tr("No newer version of Solvane Manager is offered yet.  Click to check again.")
                       : tr("No newer version of the Kivo Manager is offered yet.  Click to check again.");
    else
        text = manager ? tr("A new version of Solvane Manager is available.  Click to update.")
                       : tr("A new version of the Kivo Manager is available.  Click to update.");
    // The list's width, less the button's own margins: a longer message goes onto more lines.
    m_updateButton->ensurePolished();
    const QMargins margins = m_productListLayout->contentsMargins();
    const int width = m_form->scrollAreaWidgetContents->width() - margins.left() - margins.right() - 2 * kUpdateButtonPadding;
    m_updateButton->setText(wrapToWidth(text, m_updateButton->fontMetrics(), width));
}

void MainWindow::onNothingNewer() {
    m_nothingNewer = true;
    if (m_updateButton)
        updateUpdateButtonText();
    if (m_outOfDate) {
        qCDebug(managerLogCategory) << "no newer manager is offered: showing the cached catalog";
        rebuildProductList(false);
    }
}

QString MainWindow::noticeText() const {
    QString what;
    using Problem = ProductCatalog::Problem;
    if (m_outOfDate)
        what = tr("The server asks for a newer version of this manager, but none is offered yet.");
    else if (m_catalogProblem == Problem::NewerFormat)
        what = tr("The product catalog on the server is newer than this version of the manager can read.");
    else if (m_catalogProblem == Problem::DiskFull)
        what = tr("The product catalog could not be saved on this computer. Check that the disk has free space.");
    else if (m_catalogProblem == Problem::FolderNotWritable)
        what = tr("The product catalog could not be saved: the folder %1 cannot be written.")
                   .arg(QDir::toNativeSeparators(m_productCatalog->folder()));
    else if (m_catalogProblem == Problem::ServerError)
        what = tr("The server could not send the product catalog (error %1).").arg(m_catalogStatus);
    else if (m_catalogProblem == Problem::NotACatalog)
        what = tr("The server's answer was not a product catalog.");
    else if (m_catalogProblem == Problem::EmptyList)
        what = tr("The server sent a product catalog without products.");
    else
        return QString();
    const QString shown = m_productCatalog->products().isEmpty()
                              ? tr("No earlier catalog is kept on this computer.")
                              : tr("The products below are those of the last catalog it could read.");
    return what + QLatin1Char(' ') + shown;
}

int MainWindow::placeNotice() {
    int rows = 0;
    if (m_outOfDate && m_updateButton) {
        m_productListLayout->addWidget(m_updateButton, rows++, 0, 1, 2);
        m_updateButton->show();
    }
    const QString text = noticeText();
    if (text.isEmpty()) {
        if (m_notice)
            m_notice->hide();
        return rows;
    }
    if (!m_notice) {
        m_notice = new QLabel(m_form->scrollAreaWidgetContents);
        m_notice->setObjectName(QStringLiteral("noticeLabel"));
        m_notice->setTextFormat(Qt::PlainText);
        m_notice->setWordWrap(true);
        m_notice->setStyleSheet(QLatin1String(kGreyHeadingStyle));
    }
    m_notice->setText(text);
    m_productListLayout->addWidget(m_notice, rows++, 0);
    m_notice->show();
    return rows;
}

void MainWindow::doCommand(KMCCommand command, const QString& productKey) {
    qCDebug(managerLogCategory) << "command" << int(command) << productKey;
    switch (command) {
    case CommandCheckUpdate:
        if (m_pendingCommand != CommandCheckUpdate)
            doAppTrackUpload();
        m_pendingCommand = CommandNone;
        break;
    case CommandUploadEvents:
        m_pendingCommand = CommandUploadEvents;
        doAppTrackUpload();
        break;
    case CommandInstall: {
        if (productKey.isEmpty())
            break;
        showMessages({QLatin1String(kInstallMessagePage)});
        m_installPageShown = true;
        // Before the list is built from a fresh catalog, the cards and the cached entries may say
        // a product is missing or old when it is installed and current: the command waits.
        if (m_catalogLoading || !m_listBuilt) {
            qCDebug(managerLogCategory) << "install of" << productKey << "waits for the product list";
            if (!m_waitingInstalls.contains(productKey))
                m_waitingInstalls << productKey;
            break;
        }
        int sharing = 0;
        ProductWidget* card = cardForProductKey(productKey, &sharing);
        if (sharing == 0) {
            qCDebug(managerLogCategory) << "No widget for product to be installed, trying to find it in catalogue.";
            for (const Product& product : m_productCatalog->products()) {
                if (::productKey(product.name()) == productKey)
                    createProductWidget(product);
            }
            card = cardForProductKey(productKey, &sharing);
            if (card)
                qCDebug(managerLogCategory) << "installing product which is in catalogue, but without widget.";
        }
        if (!card) {
            if (sharing == 0)
                qCDebug(managerLogCategory) << "Product requested to be installed is not in catalogue!" << productKey;
            else
                qCWarning(managerLogCategory) << "product key" << productKey << "is shared by" << sharing
                                              << "products and belongs to none of them; nothing is installed";
            showCatalogMessages();
        } else if (card->product().productState() == ProductInstalled && !card->isBusy()) {
            qCDebug(managerLogCategory) << "already installed and up to date, bypassing installation.";
            showCatalogMessages();
        } else if (card->isBusy()) {
            // A second request for a product on its way (a forwarded command, a refresh that
            // carries the start's command again) shows that one; it starts nothing.
            qCDebug(managerLogCategory) << "product is being installed already.";
            card->setInstallRequested(true);
            rebuildProductList(false);
        } else {
            qCDebug(managerLogCategory) << "has product widget, installing.";
            card->setInstallRequested(true);
            rebuildProductList(false);
            card->startInstall();
        }
        break;
    }
    default:
        break;
    }
}

ProductWidget* MainWindow::cardForProductKey(const QString& productKey, int* sharing) const {
    const QList<ProductWidget*> cards = m_productWidgets.values();
    const int selected = selectByProductKey(cards, productKey,
                                            [](const ProductWidget* card) { return card->product().name(); }, sharing);
    return selected >= 0 ? cards.at(selected) : nullptr;
}

void MainWindow::doTrackProductInstalled(const Product* product) {
    Q_UNUSED(product)
    rebuildProductList(true);
    // The install page goes once the install it announced has ended, whoever asked for it.
    if (m_installPageShown)
        showCatalogMessages();
    if (m_pendingCommand == CommandInstall)
        m_pendingCommand = CommandNone;
}

void MainWindow::doTrackProductUninstalled(const Product* product) {
    Q_UNUSED(product)
    rebuildProductList(false);
}

void MainWindow::doProductInstallFailed(const Product* product) {
    // The card says what went wrong, which makes it taller: it is brought into view again. The
    // page announcing the install must not stay.
    for (ProductWidget* card : qAsConst(m_productWidgets)) {
        if (&card->product() == product && m_productListLayout->indexOf(card) >= 0)
            scrollTo(card);
    }
    if (m_installPageShown)
        showCatalogMessages();
}

void MainWindow::scrollTo(ProductWidget* card) {
    QPointer<ProductWidget> target(card);
    QTimer::singleShot(kScrollDelayMs, this, [this, target] {
        if (!target)
            return;
        // The card may have grown since (its failure sentence shown). The layouts pass that on
        // by posted events, one layout at a time, and a timer run late on a busy machine can come
        // between them: they are brought up to date here, so that the card is measured as shown.
        if (target->layout())
            target->layout()->activate();
        m_productListLayout->activate();
        QEvent fitList(QEvent::LayoutRequest);
        QCoreApplication::sendEvent(m_form->scrollArea, &fitList);
        m_form->scrollArea->ensureWidgetVisible(target, kScrollMargin, kScrollMargin);
    });
}

void MainWindow::doUpdateProductHelp() {
    if (m_outOfDate)
        return;
    m_helpSchedule->run(m_productCatalog->products());
}

void MainWindow::doAppTrackUpload() {
    if (m_pendingCommand == CommandUploadEvents)
        QTimer::singleShot(kTransientExitDelayMs, [] { QCoreApplication::exit(0); });
}

void MainWindow::onOperationFinished(QSharedPointer<Operation> operation) {
    if (qobject_cast<UploadFilesOperation*>(operation.data()) && m_pendingCommand == CommandUploadEvents && m_transient)
        QCoreApplication::exit(0);
}

bool MainWindow::checkRequestedProduct(const QString& productKey) {
    const bool loaded = loadProductCatalog();
    // The window's first refresh uses this download rather than fetching the catalog again.
    if (m_refreshWaiting || !m_listBuilt)
        refreshFromCatalog(loaded);
    const QList<Product> products = m_productCatalog->products();
    int sharing = 0;
    const int selected = selectByProductKey(products, productKey, [](const Product& product) { return product.name(); }, &sharing);
    if (selected >= 0 && products.at(selected).productState() == ProductUpdateAvailable)
        return true;
    return m_outOfDate;
}

void MainWindow::setTransientInstance(bool transient) { m_transient = transient; }

void MainWindow::on_settingsButton_clicked() {
    auto* dialog = new SettingsDialog(this);
    dialog->exec();
    rebuildProductList(true);
    delete dialog;
}

void MainWindow::on_settingsButton2_clicked() { emit m_form->settingsButton->clicked(false); }

// --- Card list -------------------------------------------------------------------------------
// One card per catalog entry, kept for the life of the window, laid out in two groups (installed
// products, then a choice of products that are not installed) under their headings.

QString MainWindow::productWidgetKey(const Product& product) {
    return QStringLiteral("%1-%2").arg(product.displayGroup()).arg(product.name());
}

ProductWidget* MainWindow::createProductWidget(const Product& product) {
    // Made in the list's widget, which owns it and where it is shown: reparenting a card styles it
    // all over again. It stays hidden until a pass of the list places it, whether the list is
    // shown yet or not.
    auto* card = new ProductWidget(product, &m_controllerThread, m_offline, m_form->scrollAreaWidgetContents);
    card->hide();
    m_productWidgets.insert(productWidgetKey(product), card);
    m_cardKeys.insert(product.name(), productWidgetKey(product));
    connect(card, &ProductWidget::productInstalled, this, &MainWindow::doTrackProductInstalled);
    connect(card, &ProductWidget::productUninstalled, this, &MainWindow::doTrackProductUninstalled);
    connect(card, &ProductWidget::productInstallFailed, this, &MainWindow::doProductInstallFailed);
    connect(this, &MainWindow::connectionChanged, card, &ProductWidget::onConnectionChanged);
    return card;
}

QList<ProductWidget*> MainWindow::takeProductListItems() {
    QList<ProductWidget*> cards;
    while (QLayoutItem* item = m_productListLayout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Headings and earlier update buttons never come back; cards belong to the map.
            if (auto* card = qobject_cast<ProductWidget*>(widget)) {
                cards << card;
            } else if (widget == m_notice || widget == m_updateButton) {
                widget->hide(); // placed again by the pass that wants them
            } else {
                widget->hide();
                widget->deleteLater();
            }
        }
        if (item == m_listEnd)
            m_listEnd = nullptr;
        delete item;
    }
    return cards;
}

QMap<QString, const Product*> MainWindow::takeCatalog(const QList<Product>& entries) {
    const bool eager = entries.size() <= kEagerCardLimit;
    QMap<QString, const Product*> records;
    for (const Product& product : entries) {
        const QString key = productWidgetKey(product);
        if (ProductWidget* card = m_productWidgets.value(m_cardKeys.value(product.name()))) {
            takeCatalogEntry(card, product);
            continue;
        }
        if (records.contains(key))
            continue;
        if (eager)
            createProductWidget(product);
        else
            records.insert(key, &product);
    }
    return records;
}

QLabel* MainWindow::addSecondHeading(const ProductListPlan& plan, int placeNow) {
    auto* secondHeading = new QLabel(m_form->scrollAreaWidgetContents);
    m_secondHeading = secondHeading;
    m_productListLayout->addWidget(secondHeading, plan.secondHeadingRow(), 0);
    // Shown once the installed cards above it are all placed.
    secondHeading->setVisible(placeNow >= plan.installedShown());
    return secondHeading;
}

QSet<ProductWidget*> MainWindow::placeCards(const ProductListPlan& plan,
                                            const QMap<QString, const Product*>& records, int placeNow,
                                            bool refreshStates) {
    const QStringList keys = plan.keys();
    const QVector<int> rows = plan.rows();
    QSet<ProductWidget*> placed;
    for (int i = 0; i < placeNow; ++i) {
        ProductWidget* card = m_productWidgets.value(keys.at(i));
        if (!card)
            card = createProductWidget(*records.value(keys.at(i)));
        m_productListLayout->addWidget(card, rows.at(i), 0);
        placed.insert(card);
        card->setVisible(true);
        if (refreshStates)
            card->updateState();
    }
    return placed;
}

void MainWindow::keepUnplacedCards(const ProductListPlan& plan, const QMap<QString, const Product*>& records,
                                   int placeNow) {
    m_unplacedKeys = plan.keys().mid(placeNow);
    m_unplacedRows = plan.rows().mid(placeNow);
    m_unplacedInstalled = qMax(0, plan.installedShown() - placeNow);
    m_unplacedCards.clear();
    for (const QString& key : qAsConst(m_unplacedKeys))
        m_unplacedCards.append(m_productWidgets.contains(key) ? Product() : *records.value(key));
}

void MainWindow::finishHeadings(const ProductListPlan& plan, QLabel* secondHeading) {
    if (m_installedCount > 0)
        m_productListLayout->addWidget(heading(AppEnvironment::isManagerIdentity()
                                                   ? tr("Your applications, plug-ins, workflows, and signature editions:")
                                                   : tr("Your applications and plug-ins:")),
                                       plan.firstHeadingRow(), 0);
    if (plan.offeredCount() == 0) {
        secondHeading->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);  // fills the list
    } else {
        secondHeading->setText(tr("Tools you might love:"));
        secondHeading->setStyleSheet(QLatin1String(kGreyHeadingStyle));
        secondHeading->setWordWrap(true);
    }
}

void MainWindow::rebuildProductList(bool refreshStates) {
    updateOfflineWidgets();
    // The records the list is made of, in key order: a card's own record, or the catalog entry of a
    // key that has no card yet. A small catalog gets all its cards at once; in a large one a card is
    // made when the list first places it, so that it costs nothing (and fetches no icon) before.
    const QList<Product> entries = m_productCatalog->products();
    QMap<QString, const Product*> records = takeCatalog(entries);
    if (m_outOfDate && !m_nothingNewer)
        return;
    m_listShown = true;
    for (auto it = m_productWidgets.cbegin(); it != m_productWidgets.cend(); ++it)
        records.insert(it.key(), &it.value()->product());

    // The list is hidden while the cards go in and shown once they are all in: a card shown in a
    // visible list lays out again, and moves on screen, every card placed before it.
    QWidget* list = m_form->scrollAreaWidgetContents;
    list->hide();
    const QList<ProductWidget*> previous = takeProductListItems();
    // Rows of the update button and the sentence on what the list shows, when there are any.
    const ProductListPlan plan(planEntries(records), placeNotice());
    m_installedCount = plan.installedCount();
    m_alternativeLineShown = plan.alternativeLineShown();

    // The first cards are placed now, the others a batch at a time as the list is scrolled to its
    // end (appendCards); a card requested by a command is placed now, with every card before it.
    const int placeNow = qMin(plan.keys().size(), qMax(m_cardLimit, plan.lastRequested() + 1));
    QLabel* secondHeading = addSecondHeading(plan, placeNow);
    const QSet<ProductWidget*> placed = placeCards(plan, records, placeNow, refreshStates);
    keepUnplacedCards(plan, records, placeNow);
    // Cards of the last list that have no place in this one.
    for (ProductWidget* card : previous) {
        if (!placed.contains(card))
            card->hide();
    }
    finishHeadings(plan, secondHeading);

    measureList();
    fitListHeight();
    // The scroll area fits the list to its new contents before the cards are on screen: fitted
    // afterwards, it would move every shown card again.
    QEvent fitList(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(m_form->scrollArea, &fitList);
    list->show();

    if (plan.lastRequested() >= plan.installedShown())
        scrollTo(m_productWidgets.value(plan.keys().at(plan.lastRequested())));
}

void MainWindow::takeCatalogEntry(ProductWidget* card, const Product& entry) {
    // A card shown from the cached catalog before the download says what the server offers now.
    if (card->product().hasCatalogFieldsOf(entry) || !card->takeCatalogEntry(entry))
        return;
    // A new sale kind may give the card another place in the order.
    const QString previous = m_cardKeys.value(entry.name());
    const QString key = productWidgetKey(entry);
    if (key != previous) {
        m_productWidgets.remove(previous);
        m_productWidgets.insert(key, card);
        m_cardKeys.insert(entry.name(), key);
    }
}

QList<ProductListPlan::Entry> MainWindow::planEntries(const QMap<QString, const Product*>& records) const {
    QList<ProductListPlan::Entry> entries;
    entries.reserve(records.size());
    for (auto it = records.cbegin(); it != records.cend(); ++it) {
        const ProductWidget* card = m_productWidgets.value(it.key());
        const Product& product = *it.value();
        entries.append({it.key(), product.name(), product.isInstalled(), product.forSale(), product.installedVersion(),
                        card && card->installRequested()});
    }
    return entries;
}

QLabel* MainWindow::heading(const QString& text) {
    auto* label = new QLabel(text, m_form->scrollAreaWidgetContents);
    label->setStyleSheet(QLatin1String(kGreyHeadingStyle));
    label->setWordWrap(true);
    return label;
}

void MainWindow::appendCards() {
    if (m_unplacedKeys.isEmpty())
        return;
    m_cardLimit += kCardBatch;
    // Every card shown in a shown list would lay the whole list out again: the layout waits until
    // the batch is in.
    m_productListLayout->setEnabled(false);
    for (int i = 0; i < kCardBatch && !m_unplacedKeys.isEmpty(); ++i) {
        const QString key = m_unplacedKeys.takeFirst();
        const Product record = m_unplacedCards.takeFirst();
        const int row = m_unplacedRows.takeFirst();
        ProductWidget* card = m_productWidgets.value(key);
        if (!card)
            card = createProductWidget(record);
        m_productListLayout->addWidget(card, row, 0);
        card->show();
        if (m_listHeightFitted || m_listRows > 0) {
            m_listHeight += m_productListLayout->verticalSpacing() + listRowHeight(m_productListLayout->itemAt(m_productListLayout->indexOf(card)));
            ++m_listRows;
        }
        if (m_unplacedInstalled > 0 && --m_unplacedInstalled == 0 && m_secondHeading)
            m_secondHeading->show();
    }
    if (m_listRows == 0)
        measureList();
    fitListHeight();
    m_productListLayout->setEnabled(true);
    m_productListLayout->activate();
}

int MainWindow::listRowHeight(QLayoutItem* item) const {
    const QMargins margins = m_productListLayout->contentsMargins();
    const int width = qMax(1, m_form->scrollArea->viewport()->width() - margins.left() - margins.right());
    return item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
}

void MainWindow::measureList() {
    const QMargins margins = m_productListLayout->contentsMargins();
    m_listHeight = margins.top() + margins.bottom();
    m_listRows = 0;
    if (m_productListLayout->count() < kRowsBeforeFittingHeight)
        return;  // far from what the layouts can add up
    for (int i = 0; i < m_productListLayout->count(); ++i) {
        QLayoutItem* item = m_productListLayout->itemAt(i);
        if (item->isEmpty() || item->widget() == m_updateButton)  // the button shares the notice's row
            continue;
        m_listHeight += listRowHeight(item) + (m_listRows > 0 ? m_productListLayout->verticalSpacing() : 0);
        ++m_listRows;
    }
}

void MainWindow::fitListHeight() {
    // Qt's layouts add their rows up to about 524,000 pixels and squeeze any more rows into that
    // height, on top of each other. A list that long gets its whole height here, with a little to
    // spare for an empty row below the last card: it takes what is left, so no card moves.
    QWidget* list = m_form->scrollAreaWidgetContents;
    if (m_listHeight > kLayoutHeightToFit) {
        if (m_listEnd)
            m_productListLayout->removeItem(m_listEnd);
        else
            m_listEnd = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding);
        m_productListLayout->addItem(m_listEnd, m_productListLayout->rowCount(), 0);
        const qint64 spare = 8 + m_listRows / 100;
        list->setMinimumHeight(int(qMin<qint64>(m_listHeight + spare, QWIDGETSIZE_MAX)));
        m_listHeightFitted = true;
    } else if (m_listHeightFitted) {
        list->setMinimumHeight(0);
        m_listHeightFitted = false;
    }
}
