#include "streams/PortForwardThread.h"

#include "kube/KubeLog.h"
#include "model/WorkerThreads.h"
#include "streams/PortForwardWebSocket.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <openssl/crypto.h>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

struct ThreadState {
    std::mutex mutex;
    std::condition_variable ready;  // the thread has made its root
    WorkerThreads::Id thread = 0;
    QObject *root = nullptr;  // lives on the thread; its children are what the thread owns
    QEventLoop *loop = nullptr;  // the thread's event loop, while it runs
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

// The last work of the thread: frees every listener and relay, cuts the WebSockets that are still
// closing, ends the waits nobody will answer any more and delivers those answers, then ends the
// event loop. Queued once, with the lock held, by whichever comes second: the end asked, or the
// thread's root made.
void postLastWork(ThreadState &state)
{
    QObject *root = state.root;
    QMetaObject::invokeMethod(
        root,
        [root, atEnd = std::move(state.atEnd)] {
            while (!root->children().isEmpty())
                delete root->children().constLast();
            PortForwardWebSocket::deleteClosingOnThisThread();
            for (const auto &work : atEnd)
                work();
            QCoreApplication::sendPostedEvents();
            ThreadState &current = threadState();
            std::lock_guard lock(current.mutex);
            current.loop->quit();
        },
        Qt::QueuedConnection);
}

// The thread: makes its root and runs its event loop until the last work ends it, then frees what
// is still queued for deletion and OpenSSL's state of this thread (error queue, random generators).
void run()
{
    ThreadState &state = threadState();
    QEventLoop loop;
    auto *root = new QObject;
    {
        std::lock_guard lock(state.mutex);
        state.root = root;
        state.loop = &loop;
        if (state.ended)
            postLastWork(state);
    }
    state.ready.notify_all();
    loop.exec();
    {
        std::lock_guard lock(state.mutex);
        state.loop = nullptr;
        state.root = nullptr;
    }
    delete root;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    OPENSSL_thread_stop();
}

// Asks the thread to end. Any number of times and from any thread; the first one counts.
void askToEnd()
{
    ThreadState &state = threadState();
    std::lock_guard lock(state.mutex);
    if (state.ended)
        return;
    state.ended = true;
    if (state.root)
        postLastWork(state);
}

// Starts the thread on first use and waits until it has its root. Null once it has ended or when
// it could not start. Called with the lock held.
QObject *startedRoot(ThreadState &state, std::unique_lock<std::mutex> &lock)
{
    if (state.ended)
        return nullptr;
    if (!state.thread) {
        state.thread = WorkerThreads::start("Port-Forward", run, askToEnd);
        if (!state.thread) {
            state.ended = true;
            KubeLog::write(QStringLiteral("The Port-Forward thread could not start"),
                           QStringLiteral("PortFwd"), LogLevel::error);
            return nullptr;
        }
        qAddPostRoutine(shutDownAtExit);
    }
    state.ready.wait(lock, [&state] { return state.root != nullptr; });
    return state.ended ? nullptr : state.root;
}

} // namespace

namespace PortForwardThread {

bool post(std::function<void()> work)
{
    ThreadState &state = threadState();
    // Held while posting, so that nothing is queued behind the shut-down's last work.
    std::unique_lock lock(state.mutex);
    QObject *root = startedRoot(state, lock);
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
        std::unique_lock lock(state.mutex);
        root = startedRoot(state, lock);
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
    askToEnd();
    WorkerThreads::Id thread;
    {
        ThreadState &state = threadState();
        std::lock_guard lock(state.mutex);
        thread = state.thread;
    }
    if (thread && !WorkerThreads::join(thread, bound))
        KubeLog::write(QStringLiteral("The Port-Forward thread did not end within %1 ms").arg(bound.count()),
                       QStringLiteral("PortFwd"), LogLevel::error);
}

} // namespace PortForwardThread
