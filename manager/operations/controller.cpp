#include "manager/operations/controller.h"

#include "manager/app/logging.h"
#include "manager/operations/productoperation.h"

#include <QDebug>
#include <QThread>

void Controller::quit()
{
    thread()->quit();
}

OperationController::OperationController(QObject *parent)
    : Controller(parent)
{
}

OperationController::~OperationController()
{
    if (m_laneThread) {
        // Quitting ends the nested loop of a download that waits there, and every later one at once.
        m_laneThread->quit();
        m_laneThread->wait();
        delete m_lane;
    }
}

void OperationController::doPerform(QSharedPointer<Operation> operation)
{
    if (!m_isLane && operation && operation->runsInBackground()) {
        if (!m_laneThread) {
            m_laneThread = std::make_unique<QThread>();
            m_lane = new OperationController;
            m_lane->m_isLane = true;
            m_lane->moveToThread(m_laneThread.get());
            connect(this, &OperationController::backgroundStart, m_lane, &OperationController::doPerform);
            connect(m_lane, &OperationController::finished, this, &OperationController::finished);
            m_laneThread->start();
        }
        emit backgroundStart(operation);
        return;
    }
    m_queue.append(operation);
    if (!m_busy)
        processNext();
}

void OperationController::onOperationDone(QSharedPointer<Operation> operation)
{
    emit finished(operation);
    m_busy = false;
    processNext();
}

void OperationController::processNext()
{
    // A perform() that waits in a nested event loop lets further doPerform() calls in;
    // m_busy makes them only append, and this loop takes them in order.
    while (!m_queue.isEmpty()) {
        m_busy = true;
        QSharedPointer<Operation> operation = m_queue.takeFirst();
        if (QThread::currentThread()->isInterruptionRequested()) {
            const auto *productOperation = qobject_cast<const ProductOperation *>(operation.data());
            qCWarning(managerLogCategory) << "Quitting: not starting" << operation->metaObject()->className()
                                          << (productOperation ? productOperation->product()->name() : QString());
            continue;
        }
        operation->perform();
        emit finished(operation);
    }
    m_busy = false;
}
