// MessageView: the web view at the top of the main window that shows one message page at a time
// and moves on to the next every 10 seconds while the mouse is not over it.
//
// A page is named by its resource root (":/default_message/", ":/message_catalog/<Id>/"); the
// view loads the root's "index.html" from the "qrc" scheme. A page reaches nothing but its own
// root and the message catalog's host, and a link opens the system's browser only on the user's
// click (MessageViewPage). The pages live in a profile of their own that keeps nothing on disk.
//
// A page that keeps its renderer busy (an endless script) is stopped: the view asks the page for
// a sign of life every second, and one that has not answered for kUnresponsiveMs (counted in
// the view's own ticks) is dropped with its renderer. The view's start page then stands in for
// it for the life of the view. A rotation tick moves on only once the page shown has answered a
// question asked after the tick: the next page would load into the same busy renderer and be
// blamed for it.
//
// How the main window drives it, together with a MessageViewPager under it:
//   connect(view, &MessageView::currentMessageChanged, pager, &MessageViewPager::setCurrentMessage);
//   connect(pager, &MessageViewPager::messageSelected, view, &MessageView::setCurrentMessage);
//   // for every new list: the pager's count first, then the view's list
//   pager->setMessageCount(pages.size());
//   pager->setCurrentMessage(0);
//   view->setMessages(pages);
// The view starts on the built-in page of the identity (":/solvane_message/" for the manager,
// ":/default_message/" otherwise); a designer form embeds it as a promoted QWebEngineView with
// the header "manager/ui/messageview.h".
#pragma once

#include <QElapsedTimer>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QWebEngineView>

class MessageViewPage;
class QWebEngineProfile;

class MessageView : public QWebEngineView
{
    Q_OBJECT
public:
    // Time between two pages of a rotating list.
    static constexpr int kRotationIntervalMs = 10000;

    // How long a page may leave the view's questions unanswered before it is stopped, and how
    // often the view asks.
    static constexpr int kUnresponsiveMs = 5000;
    static constexpr int kProbeIntervalMs = 1000;

    explicit MessageView(QWidget *parent = nullptr);
    ~MessageView() override;

    // The message catalog's address: its host is the one host pages may reach. The application's
    // message catalog address until set.
    void setCatalogUrl(const QUrl &url);

    // Replaces the page list and shows its first page; an empty list keeps the page shown.
    // The first list of more than one page starts the rotation, which then runs for the life
    // of the view (one tick every kRotationIntervalMs, however many lists follow).
    void setMessages(const QStringList &pages);

    QStringList messages() const;
    // Index of the page shown (0 before any page).
    int currentMessage() const;
    // False while the mouse is over the view: rotation ticks are skipped, not delayed.
    bool isRotationAllowed() const;
    bool isRotationPending() const;
    // Milliseconds until the pending tick (0 while a tick waits for the page's answer); -1 when
    // none is pending.
    int msUntilRotation() const;

    // "qrc" + root + "index.html".
    static QUrl pageUrl(const QString &root);
    // The built-in page the view starts on: ":/solvane_message/" for the manager identity,
    // ":/default_message/" otherwise.
    static QString startPage();

signals:
    void currentMessageChanged(int index);
    // The page at index was stopped because it did not answer (see above).
    void messageStopped(int index);

public slots:
    void nextMessage();
    void previousMessage();
    // Shows the page at index, clamped to the list; does nothing on an empty list.
    void setCurrentMessage(int index);
    // The next page unless the mouse is over the view; then the next tick.
    void rotate();

protected:
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Makes a new page in the view's profile and shows it in the view; the page before it, if
    // any, goes with its renderer.
    void replacePage();
    // Gives every document of the profile the content policy for the current catalog host.
    void setPolicyScript();
    // Loads the root's page, or the start page for a root that was stopped.
    void load(const QString &root);
    // One rotation tick: rotates at the page's next answer (at once when the mouse is over the
    // view, which skips the tick).
    void rotationTick();
    // One watchdog tick: asks the page for a sign of life, or stops it when it owes one too long.
    void probe();
    void ask();
    void stopUnresponsivePage();

    int m_current = 0;
    QStringList m_pages;
    bool m_rotationAllowed = true;
    QTimer m_rotationTimer; // single shot; at most one rotation is pending
    QUrl m_catalogUrl;
    QWebEngineProfile *m_profile;      // owned; outlives every page made in it
    MessageViewPage *m_page = nullptr; // owned; the page shown
    QString m_shownRoot;               // the root whose page was last loaded
    QSet<QString> m_stoppedRoots;      // roots whose pages were stopped
    QTimer m_watchdog;
    QElapsedTimer m_probeSent;         // valid while a question is unanswered
    int m_unansweredTicks = 0;         // watchdog ticks since that question
    bool m_rendererStarted = false;    // the page's renderer has run: unanswered ticks count
    int m_pageGeneration = 0;          // grows with every new page and load: late answers are dropped
    int m_questionsAsked = 0;          // questions asked of any page so far
    int m_rotationDueAfter = -1;       // a tick is due at the answer to a later question; -1: none
};
