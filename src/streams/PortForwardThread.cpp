#include "streams/PortForwardThread.h"

#include "kube/KubeLog.h"
#include "streams/PortForwardWebSocket.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <openssl/crypto.h>

#include <mutex>
#include <vector>

namespace {

// Runs the event loop; once it has ended, frees what is still queued for deletion and OpenSSL's
// state of this thread (error queue, random generators). QThread::wait() returns before the
// system thread has run its exit handlers, where OpenSSL would free that state itself: without
// this, a process that returns right after the join could end with that state still held.
class NetworkThread : public QThread
{
protected:
    void run() override
    {
        exec();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        OPENSSL_thread_stop();
    }
};

struct ThreadState {
    std::mutex mutex;
    QThread *thread = nullptr;
    QObject *root = nullptr;  // lives on the thread; its children are what the thread owns
    bool ended = false;
    std::vector<std::function<void()>> atEnd;
};

ThreadState &threadState()
{
    static ThreadState state;
    return state;
}

void shutDownAtExit()
{
    PortForwardThread::shutDown();
}

// Starts the thread on first use. Null once it has ended. Called with the mutex held.
QObject *startedRoot(ThreadState &state)
{
    if (state.ended)
        return nullptr;
    if (!state.thread) {
        state.thread = new NetworkThread;
        state.thread->setObjectName(QStringLiteral("Port-Forward"));
        state.root = new QObject;
        state.root->moveToThread(state.thread);
        state.thread->start();
        qAddPostRoutine(shutDownAtExit);
    }
    return state.root;
}

} // namespace

namespace PortForwardThread {

bool post(std::function<void()> work)
{
    ThreadState &state = threadState();
    // Held while posting, so that nothing is queued behind the shut-down's last work.
    std::lock_guard lock(state.mutex);
    QObject *root = startedRoot(state);
    if (!root)
        return false;
    QMetaObject::invokeMethod(root, std::move(work), Qt::QueuedConnection);
    return true;
}

bool call(const std::function<void()> &work)
{
    ThreadState &state = threadState();
    QObject *root = nullptr;
    {
        std::lock_guard lock(state.mutex);
        root = startedRoot(state);
    }
    if (!root)
        return false;
    if (QThread::currentThread() == root->thread()) {
        work();
        return true;
    }
    // The network thread never waits for the GUI thread, so this cannot deadlock.
    QMetaObject::invokeMethod(root, work, Qt::BlockingQueuedConnection);
    return true;
}

QObject *root()
{
    ThreadState &state = threadState();
    std::lock_guard lock(state.mutex);
    return state.root;
}

void atEnd(std::function<void()> work)
{
    ThreadState &state = threadState();
    std::lock_guard lock(state.mutex);
    state.atEnd.push_back(std::move(work));
}

bool isRunning()
{
    ThreadState &state = threadState();
    std::lock_guard lock(state.mutex);
    return state.thread && !state.ended;
}

void shutDown(std::chrono::milliseconds bound)
{
    ThreadState &state = threadState();
    QThread *thread = nullptr;
    QObject *root = nullptr;
    {
        std::lock_guard lock(state.mutex);
        if (state.ended)
            return;
        state.ended = true;
        thread = state.thread;
        root = state.root;
        if (!thread)
            return;
        // The last work of the thread: free every listener and relay, cut the WebSockets that
        // are still closing, end the waits nobody will answer any more and deliver those
        // answers, then end the event loop.
        QMetaObject::invokeMethod(
            root,
            [root, atEnd = std::move(state.atEnd)] {
                while (!root->children().isEmpty())
                    delete root->children().constLast();
                PortForwardWebSocket::deleteClosingOnThisThread();
                for (const auto &work : atEnd)
                    work();
                QCoreApplication::sendPostedEvents();
                QThread::currentThread()->quit();
            },
            Qt::QueuedConnection);
    }
    if (!thread->wait(QDeadlineTimer(bound))) {
        KubeLog::write(QStringLiteral("The Port-Forward thread did not end within %1 ms").arg(bound.count()),
                       QStringLiteral("PortFwd"), LogLevel::error);
        return;
    }
    delete root;
    delete thread;
    std::lock_guard lock(state.mutex);
    state.root = nullptr;
    state.thread = nullptr;
}

} // namespace PortForwardThread
