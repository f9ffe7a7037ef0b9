// MainWindow: the manager's only window and the owner of what it keeps while it runs: the
// controller thread that runs operations, the product and message catalogs, the product cards
// and the running self-update.
//
// Refresh cycle (updateCatalogs, first run 0 ms after construction): download the product
// catalog (offline when that fails: the cached catalog serves and the status bar offers to
// reconnect), rebuild the card list, synchronise and show the message pages when online, then
// carry out the pending command. An HTTP 409 on the catalog switches for good to out-of-date
// mode, in which one self-update button replaces the whole card list.
//
// Everything here runs on the GUI thread. The catalog downloads wait in nested event loops, so
// timers, forwarded commands and button presses may enter other slots meanwhile.
#pragma once

#include "manager/app/commands.h"
#include "manager/catalog/productcatalog.h"
#include "manager/operations/controllerthread.h"
#include "manager/operations/operation.h"
#include "manager/product/product.h"
#include "manager/ui/productlistplan.h"

#include <QMainWindow>
#include <QHash>
#include <QMap>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

class MessageCatalog;
class HelpUpdateSchedule;
class Product;
class ProductWidget;
class QGridLayout;
class QLabel;
class QLayoutItem;
class QSpacerItem;
class QPushButton;
class QUrl;

namespace Ui {
class MainWindow;
}

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // `command` and `productKey` are the start's own command line; they are carried out by
    // every refresh until done.
    explicit MainWindow(KMCCommand command, const QString& productKey, QWidget* parent = nullptr);
    ~MainWindow() override;

    // For a "checkupdate" start: downloads the catalog and answers whether the window is
    // needed: the product of productKey is installed in an older version than the catalog's,
    // or the manager is out of date.
    bool checkRequestedProduct(const QString& productKey);

    // Card map key of a product: "<displayGroup>-<name>".
    static QString productWidgetKey(const Product& product);

    // State for the start-up code and tests.
    KMCCommand pendingCommand() const { return m_pendingCommand; }
    bool isTransientInstance() const { return m_transient; }
    bool isOffline() const { return m_offline; }
    bool isOutOfDate() const { return m_outOfDate; }
    int installedCount() const { return m_installedCount; }
    const QMap<QString, ProductWidget*>& productWidgets() const { return m_productWidgets; }
    QGridLayout* productListLayout() const { return m_productListLayout; }
    ProductCatalog* productCatalog() const { return m_productCatalog; }
    MessageCatalog* messageCatalog() const { return m_messageCatalog; }

    // Makes a card for every catalog entry that has none and lays the list out again (unless the
    // window is out of date); refreshStates redraws every placed card from its record.
    void rebuildProductList(bool refreshStates);

signals:
    void operationStart(QSharedPointer<Operation> operation);
    // The offline flag after a refresh; every card receives it.
    void connectionChanged(bool offline);

public slots:
    void updateCatalogs();
    void doTrackProductInstalled(const Product* product);
    void doTrackProductUninstalled(const Product* product);
    void doIsOutOfDate();
    void doAppTrackUpload();
    // Hands a help update of the catalog's products to the controller and runs again in an
    // hour; nothing in the manager calls it the first time.
    void doUpdateProductHelp();
    void doCommand(KMCCommand command, const QString& productKey);
    void onOperationFinished(QSharedPointer<Operation> operation);
    // Qt 5.15 deprecates the accessibility type; the slot keeps the signal's signature.
#ifndef Q_MOC_RUN
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
#endif
    void onAccessibilityChanged(QNetworkAccessManager::NetworkAccessibility accessible);
#ifndef Q_MOC_RUN
    QT_WARNING_POP
#endif
    void doProductInstallFailed(const Product* product);
    void setTransientInstance(bool transient);
    void on_settingsButton_clicked();
    void on_settingsButton2_clicked();
    void on_refreshButton_clicked();
    void on_offlineButton_clicked();

private:
    // The card list.
    // Makes a card, owned by the list's widget, and keeps it in the card map.
    ProductWidget* createProductWidget(const Product& product);
    // Gives an existing card a newer catalog's record of its product, unless it has it already
    // or an operation of the card runs (a later pass gives it then).
    void takeCatalogEntry(ProductWidget* card, const Product& entry);
    // The steps of rebuildProductList. The records of the catalog's products that have no card
    // yet, by card key, pointing into `entries`; cards that exist take their newer entries, and a
    // small catalog has its cards made here instead.
    QMap<QString, const Product*> takeCatalog(const QList<Product>& entries);
    // The heading over the offered cards, in the layout before the cards.
    QLabel* addSecondHeading(const ProductListPlan& plan, int placeNow);
    // Places the plan's first placeNow cards, making those that have none; answers them.
    QSet<ProductWidget*> placeCards(const ProductListPlan& plan, const QMap<QString, const Product*>& records,
                                    int placeNow, bool refreshStates);
    // Keeps the rest of the plan for appendCards.
    void keepUnplacedCards(const ProductListPlan& plan, const QMap<QString, const Product*>& records, int placeNow);
    // The installed group's heading, and the second heading's text (or, with nothing offered, the
    // room it fills).
    void finishHeadings(const ProductListPlan& plan, QLabel* secondHeading);
    // What the list plan needs of each record, in key order.
    QList<ProductListPlan::Entry> planEntries(const QMap<QString, const Product*>& records) const;
    // A heading of the list in its grey style.
    QLabel* heading(const QString& text);
    // Takes every item out of the list layout: other widgets than cards are hidden and deleted;
    // answers the cards, which stay as they are.
    QList<ProductWidget*> takeProductListItems();
    void updateOfflineWidgets();
    // Scrolls the list to the card once the layout has settled.
    void scrollTo(ProductWidget* card);
    // Puts the out-of-date button and the sentence on what the list shows at the top of the list;
    // answers the rows they take.
    int placeNotice();
    // The sentence on what the list shows, empty when it shows the current catalog as usual.
    QString noticeText() const;
    // The out-of-date button's text: the offer of the update, or, once the feed has offered
    // nothing newer, of another check.
    void updateUpdateButtonText();
    // The update feed offers no newer manager: an out-of-date list shows the cached cards again.
    void onNothingNewer();
    // Places the next batch of the second group's cards below the last one.
    void appendCards();
    // The list's height as its rows add up (once it has enough rows to matter), and one row's.
    void measureList();
    int listRowHeight(QLayoutItem* item) const;
    // Gives a list too long for Qt's layouts its height.
    void fitListHeight();

    // One catalog download at a time: a refresh asked for while one runs (a nested loop got it
    // here) follows that download instead of starting a second one.
    bool loadProductCatalog();
    // The refresh after a download: cards, message pages, then the commands waiting for the list.
    void refreshFromCatalog(bool loaded);
    // The card that an install command's product key selects: the only card of the key, or,
    // when several names share it, the card of the name the key belongs to; none otherwise.
    // `sharing` receives the number of cards that carry the key.
    ProductWidget* cardForProductKey(const QString& productKey, int* sharing) const;

    void showMessages(const QStringList& pages);
    // The message catalog's pages as they stand, after an install command; the view's start
    // page when the catalog has none.
    void showCatalogMessages();

    std::unique_ptr<Ui::MainWindow> m_form;
    QGridLayout* m_productListLayout = nullptr;                   // on scrollAreaWidgetContents
    std::unique_ptr<ControllerFactoryBase> m_controllerFactory;  // used once, by the thread's constructor
    ControllerThread m_controllerThread;
    ProductCatalog* m_productCatalog;  // child
    MessageCatalog* m_messageCatalog;  // child
    HelpUpdateSchedule* m_helpSchedule;  // child; re-arms doUpdateProductHelp hourly once it has run
    QMap<QString, ProductWidget*> m_productWidgets;  // every card; owned by scrollAreaWidgetContents
    QHash<QString, QString> m_cardKeys;               // product name -> the key of its card
    QUrl* m_selfUpdateUrl = nullptr;  // owned; handed back to stopSelfUpdate
    KMCCommand m_pendingCommand;
    QString m_pendingProductKey;
    bool m_alternativeLineShown = false; // an installed card of SaleKindAlternativeLine is shown
    int m_installedCount = 0;         // cards in the installed group after the last rebuild
    bool m_outOfDate = false;         // HTTP 409 seen: the manager must update itself
    bool m_offline = false;           // the last catalog download failed
    QNetworkAccessManager* m_networkAccessManager;  // child; only watches accessibility
    bool m_transient = false;         // the window of a start that is never shown
    bool m_installPageShown = false;  // the message view shows the install page of a command
    QPushButton* m_updateButton = nullptr;  // the out-of-date button, once made
    bool m_catalogLoading = false;    // a product catalog download runs (in a nested loop)
    bool m_refreshWaiting = false;    // a refresh was asked for while it ran
    bool m_connectionReportWaiting = false;  // and connectionChanged is owed after it
    bool m_listBuilt = false;         // a refresh has built the card list from a download
    QStringList m_waitingInstalls;    // product keys of install commands waiting for the list
    QLabel* m_notice = nullptr;       // the sentence on what the list shows, once made
    bool m_nothingNewer = false;      // the update feed offers no newer manager
    ProductCatalog::Problem m_catalogProblem = ProductCatalog::Problem::None; // of the last download
    int m_catalogStatus = 0;          // the HTTP status of its answer
    bool m_listShown = false;         // a pass of the list has replaced "Updating..."
    int m_cardLimit = 0;              // cards of the second group a pass places at least
    QStringList m_unplacedKeys;       // keys of the cards not placed yet, in the list's order
    QList<Product> m_unplacedCards;   // their catalog entries (an empty record for a key with a card)
    QVector<int> m_unplacedRows;      // and their rows
    int m_unplacedInstalled = 0;      // how many of them belong to the installed group (the first ones)
    QPointer<QLabel> m_secondHeading; // shown once the installed group is placed whole
    bool m_listHeightFitted = false;  // the list's minimum height is set by fitListHeight
    qint64 m_listHeight = 0;          // what the list's rows add up to (see measureList)
    int m_listRows = 0;               // the rows counted in it; 0 while the list is short
    QSpacerItem* m_listEnd = nullptr; // the empty row below the last card of a fitted list
};
