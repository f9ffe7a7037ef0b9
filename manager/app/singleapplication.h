// The manager's application object. The first start of the program (per user and program file)
// becomes the first instance and listens on a local server; every later start is a later
// instance that can send one message to the first instance and receive its answer.
//
// The two share a 24-byte block named by the instance key (see instancechannel.h and
// sharedblock.h) and the local server of the same name, both in the user's private runtime
// folder, where no other account can make them first.
#pragma once

#include <QApplication>
#include <QByteArray>
#include <QFlags>

class QLocalSocket;
class SingleApplicationPrivate;

class SingleApplication : public QApplication {
    Q_OBJECT

public:
    enum Option {
        PerUser = 1,           // the user's name enters the key; the server accepts only that user
        NotifySecondary = 4,   // later instances announce their start; instanceStarted is emitted
        OmitVersion = 8,       // the application version does not enter the key
        OmitProgramPath = 16,  // the program file's path does not enter the key
    };
    Q_DECLARE_FLAGS(Options, Option)

    // Constructs the application and joins or founds the channel. When the shared block can be
    // neither made nor joined, the start is neither instance and channelError() says why (the
    // caller ends it); it ends the process with 0 (after telling the first instance) when
    // `allowSecondary` is false and a first instance lives. A block whose first instance no
    // longer runs (it crashed) counts as free.
    SingleApplication(int& argc, char** argv, bool allowSecondary, Options options, int timeoutMs);
    ~SingleApplication() override;

    bool isPrimaryInstance() const;
    bool isSecondaryInstance() const;
    // Why this start could join no channel; empty when it did.
    QString channelError() const;
    // First instance: why its server does not listen, so that later starts cannot reach it;
    // empty when it listens.
    QString listenError() const;
    // Later instance: why the last connection to the first instance failed; empty when it did not.
    QString connectionError() const;
    // The local server's name (a path in the user's private runtime folder).
    QString serverName() const;
    // The first instance's process id from the shared block; -1 when there is none.
    qint64 primaryProcessId() const;

    // Later instances: connects to the first instance (if not yet connected), sends `message`
    // and waits up to `timeoutMs` for it to be written. False when it could not be sent, and
    // always in the first instance.
    bool forwardMessage(const QByteArray& message, int timeoutMs);
    // Later instances: takes in at once whatever the first instance has answered or whether it
    // has closed the connection, emitting receivedMessage or primaryConnectionClosed as the event
    // loop would have. For a caller about to give up on a first instance that has ended: its
    // answer may be waiting unread.
    void readWaitingAnswer();

signals:
    // First instance: a later instance of type "N" (or "S" with NotifySecondary) introduced itself.
    void instanceStarted();
    // First instance: bytes a later instance sent, with its number and the socket to answer on.
    // Later instance: bytes the first instance answered, with instance number 0.
    void receivedMessage(quint32 instanceNumber, const QByteArray& message, QLocalSocket* socket);
    // Later instance: the first instance closed the connection (after any bytes it sent last
    // were emitted as receivedMessage).
    void primaryConnectionClosed();

private:
    Q_DECLARE_PRIVATE(SingleApplication)
    SingleApplicationPrivate* d_ptr;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(SingleApplication::Options)
