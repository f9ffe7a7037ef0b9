// Controllers are objects that live in a ControllerThread. OperationController performs
// operations one at a time, in the order they arrive; operations that run in the background lane
// (Operation::runsInBackground) are performed the same way, but on a thread of their own, so that
// they never wait for the others nor the others for them.
#pragma once

#include "manager/operations/operation.h"

#include <QList>
#include <QObject>
#include <QSharedPointer>

#include <memory>

class QThread;

class Controller : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

public slots:
    // Ends the event loop of the thread the controller lives in.
    void quit();
};

class OperationController : public Controller
{
    Q_OBJECT
public:
    explicit OperationController(QObject *parent = nullptr);
    // Ends the background lane: a download waiting there is dropped.
    ~OperationController() override;

signals:
    // Emitted once per operation, right after its perform() returned (which is not
    // necessarily the operation's own end: it reports that through its own signals). Operations
    // of the background lane are reported here too, on this controller's thread.
    void finished(QSharedPointer<Operation> operation);
    // Hands an operation to the background lane (internal).
    void backgroundStart(QSharedPointer<Operation> operation);

public slots:
    // Queues the operation; performs it now unless another perform() is running, in which
    // case the running loop picks it up after the current one returns.
    void doPerform(QSharedPointer<Operation> operation);
    void onOperationDone(QSharedPointer<Operation> operation);

private:
    void processNext();

    QList<QSharedPointer<Operation>> m_queue; // first in, first out
    bool m_busy = false;                      // a perform() is on the stack
    bool m_isLane = false;                    // this is a background lane: it has none of its own
    std::unique_ptr<QThread> m_laneThread;    // made with the first background operation
    OperationController *m_lane = nullptr;    // lives on m_laneThread; deleted after it ended
};
