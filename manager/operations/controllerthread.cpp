/*
 * ControllerThread starts a thread whose run() builds the controller through the factory and then
 * runs the thread's event loop. The constructor blocks on a semaphore until run() has either made
 * the controller or caught the factory's ControllerException. In the second case the constructor
 * rethrows that exception on the caller's thread once the thread has ended.
 */
#include "manager/operations/controllerthread.h"

#include "manager/app/logging.h"

#include <QDebug>

ControllerException::ControllerException(const QString &text)
    : m_text(text)
{
}

ControllerException::~ControllerException() = default;

QString ControllerException::text() const
{
    return m_text;
}

void ControllerException::raise() const
{
    throw *this;
}

ControllerException *ControllerException::clone() const
{
    return new ControllerException(*this);
}

ControllerThread::ControllerThread(ControllerFactoryBase *factory, QObject *parent)
    : QThread(parent)
    , m_factory(factory)
    , m_started(0)
{
    start(QThread::InheritPriority);
    // This blocks until run() releases the semaphore, which it does once create() has returned or
    // thrown, so m_controller or m_exception is set before it is read here.
    m_started.acquire();
    qCDebug(managerLogCategory) << Q_FUNC_INFO << "Controller object has been created";
    if (m_exception) {
        // The QThread base is destroyed as the exception leaves the constructor, so the thread
        // must have finished first.
        wait();
        throw ControllerException(m_exception->text());
    }
}

ControllerThread::~ControllerThread()
{
    if (isRunning()) {
        // Nothing accepted is dropped without a word: the running operation ends (an installer
        // that runs finishes, a download stops) and queued ones are not started; each says so.
        requestInterruption();
        quit();
        wait();
    }
    qCDebug(managerLogCategory) << Q_FUNC_INFO << "Controller thread has exited.";
    m_controller.reset();
}

QSharedPointer<Controller> ControllerThread::controller() const
{
    return m_controller;
}

void ControllerThread::run()
{
    qCDebug(managerLogCategory) << Q_FUNC_INFO << "Starting thread" << thread();
    try {
        m_controller = QSharedPointer<Controller>(m_factory->create());
    } catch (const ControllerException &e) {
        // The caught exception ends with the catch block, so a clone() copy is kept for the
        // constructing thread.
        m_exception.reset(e.clone());
        m_started.release();
        return;
    }
    m_started.release();
    exec();
    qCDebug(managerLogCategory) << Q_FUNC_INFO << "Leaving thread" << thread();
}
