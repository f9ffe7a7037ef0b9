// Private state of SingleApplication.
#pragma once

#include "manager/app/instancechannel.h"
#include "manager/app/singleapplication.h"

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;
class SharedBlock;

class SingleApplicationPrivate : public QObject {
    Q_OBJECT

public:
    explicit SingleApplicationPrivate(SingleApplication* owner);
    // Leaves the channel: a first instance clears the block's primary fields.
    ~SingleApplicationPrivate() override;

    instancechannel::InstanceBlock* block() const;
    // Called with the block locked.
    void listenAsPrimary();
    void connectToPrimaryInstance(int timeoutMs, char type);
    // First instance: reads a new connection's init message once it is all there; accepts the
    // connection, or drops one whose message is wrong.
    void readInitMessage(QLocalSocket* connection);
    void dropConnection(QLocalSocket* connection, const char* why);
    void stopInitDeadline(QLocalSocket* connection);

    SingleApplication* owner;
    SharedBlock* memory = nullptr;    // null when no channel could be joined
    QLocalSocket* socket = nullptr;   // later instances only, made on first use
    QLocalServer* server = nullptr;   // present exactly in the first instance
    quint32 instanceNumber = 0;
    QString instanceKey;
    QString serverName;               // the local server's path
    QString channelError;             // why no channel could be joined
    QString listenError;              // first instance: why the server does not listen
    SingleApplication::Options options;

private slots:
    void slotConnectionEstablished();
    void slotDataAvailable(QLocalSocket* connection, quint32 number);
    void slotClientConnectionClosed(QLocalSocket* connection, quint32 number);
    void slotAnswerAvailable();
    void slotPrimaryClosed();
};
