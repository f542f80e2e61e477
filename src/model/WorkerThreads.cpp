/*
 * Tracks every worker thread in one process-wide list of Worker records guarded by s_mutex.
 * start() gives the new thread a heap Start block that runWorker() owns and frees, then records
 * the thread; start() and liveCount() first join, without blocking, the threads that have ended.
 * join() and finish() mark a record `joining`, release the lock and wait in joinMarked() with a
 * timed join, then retake the lock to erase or unmark the record. The mark keeps every other path
 * from joining the same pthread. finish() calls each stop callback once, waits under one overall
 * deadline and ends the log writer last.
 */
#include "model/WorkerThreads.h"

#include "model/AppLogger.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include <openssl/crypto.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

namespace {

struct Worker {
    WorkerThreads::Id id = 0;
    pthread_t thread{};
    QString name;
    std::function<void()> stop;
    bool joining = false;  // a join() or finish() waits for it outside the lock: nobody else joins
    // Set once finish() has taken the record into a round, so a later round does not call its stop
    // again.
    bool stopAsked = false;
};

struct Start {
    // Sixteen bytes is the Linux thread-name limit of 15 characters plus the terminator; snprintf
    // in start() cuts longer names.
    char name[16] = {};
    std::function<void()> body;
};

std::mutex s_mutex;           // guards s_workers, s_nextId and s_refuseStarts
// A std::list, because joinMarked() keeps an iterator across its unlocked wait, and list iterators
// stay valid while other records are erased.
std::list<Worker> s_workers;  // started and not yet joined
WorkerThreads::Id s_nextId = 1;
bool s_refuseStarts = false;

void *runWorker(void *argument)
{
    // The thread takes ownership of the Start block, so the name and the body are freed once the
    // body returns.
    const std::unique_ptr<Start> start(static_cast<Start *>(argument));
    pthread_setname_np(pthread_self(), start->name);
    start->body();
    return nullptr;
}

// Joins the threads that have ended (s_mutex held).
void reapEnded()
{
    for (auto it = s_workers.begin(); it != s_workers.end();) {
        // pthread_tryjoin_np succeeds only for a thread that has already ended, so this never
        // blocks. Records marked `joining` are skipped because another caller is waiting on that
        // thread.
        if (!it->joining && pthread_tryjoin_np(it->thread, nullptr) == 0)
            it = s_workers.erase(it);
        else
            ++it;
    }
}

// pthread_timedjoin_np wants an absolute CLOCK_REALTIME time, so the steady-clock time that is
// left is added to the present real time. Example: 1.7 s left at tv_nsec 500000000 gives a total
// of 2200000000, so tv_sec grows by 2 and tv_nsec becomes 200000000.
timespec realtimeDeadline(std::chrono::steady_clock::time_point deadline)
{
    // A deadline already past gives zero time left, so the timed join returns at once when the
    // thread has not ended.
    const auto left = std::max(deadline - std::chrono::steady_clock::now(),
                               std::chrono::steady_clock::duration::zero());
    timespec at{};
    clock_gettime(CLOCK_REALTIME, &at);
    const auto total = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count() + at.tv_nsec;
    at.tv_sec += time_t(total / 1'000'000'000);
    at.tv_nsec = long(total % 1'000'000'000);
    return at;
}

// Waits for the worker that `it` points at, marked `joining`, until `deadline`: erased when it
// has ended, unmarked otherwise.
bool joinMarked(std::list<Worker>::iterator it, std::chrono::steady_clock::time_point deadline)
{
    const timespec at = realtimeDeadline(deadline);
    const bool ended = pthread_timedjoin_np(it->thread, nullptr, &at) == 0;
    // The lock is retaken only after the wait; meanwhile the `joining` mark kept the record in the
    // list and untouched.
    const std::lock_guard lock(s_mutex);
    if (ended)
        s_workers.erase(it);
    else
        it->joining = false;
    return ended;
}

} // namespace

void WorkerThreads::keepOpenSslStateToTheEnd()
{
    // With OPENSSL_INIT_NO_ATEXIT, OpenSSL registers no exit handler of its own to free its state.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

WorkerThreads::Id WorkerThreads::start(const char *name, std::function<void()> body,
                                       std::function<void()> stop)
{
    auto start = std::make_unique<Start>();
    std::snprintf(start->name, sizeof start->name, "%s", name);
    start->body = std::move(body);
    const std::lock_guard lock(s_mutex);
    // Ended threads are joined here, so the list does not grow with every short-lived thread.
    reapEnded();
    pthread_t thread;
    // On refusal or a failed create, `start` still owns the Start block and frees it on return.
    // release() follows only a successful create, after which runWorker() owns the block.
    if (s_refuseStarts || pthread_create(&thread, nullptr, runWorker, start.get()) != 0)
        return 0;
    start.release();
    // Ids count up from 1, so 0 never names a thread.
    const Id id = s_nextId++;
    s_workers.push_back({id, thread, QString::fromLatin1(name), std::move(stop)});
    return id;
}

bool WorkerThreads::join(Id id, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::list<Worker>::iterator it;
    {
        const std::lock_guard lock(s_mutex);
        it = std::find_if(s_workers.begin(), s_workers.end(), [id](const Worker &worker) { return worker.id == id; });
        // An id missing from the list was reaped, joined earlier, or never issued (such as 0).
        if (it == s_workers.end())
            return true;  // joined already
        // Joining one pthread twice is undefined, so while another caller waits on it this call
        // reports the thread as still running.
        if (it->joining)
            return false;
        it->joining = true;
    }
    return joinMarked(it, deadline);
}

int WorkerThreads::liveCount(const char *name)
{
    const std::lock_guard lock(s_mutex);
    reapEnded();
    if (!name)
        return int(s_workers.size());
    return int(std::count_if(s_workers.begin(), s_workers.end(),
                             [name](const Worker &worker) { return worker.name == QLatin1String(name); }));
}

void WorkerThreads::refuseStartsForTesting(bool refuse)
{
    const std::lock_guard lock(s_mutex);
    s_refuseStarts = refuse;
}

int WorkerThreads::finish(int status, HungThread hung, std::chrono::milliseconds limit,
                          std::chrono::milliseconds writerLimit)
{
    // One deadline serves every round, so the rounds together never wait longer than `limit`.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // A stopping thread may start another (rarely): rounds until none is left or time is up.
    for (;;) {
        std::vector<std::function<void()>> stops;
        std::vector<std::list<Worker>::iterator> waits;
        {
            const std::lock_guard lock(s_mutex);
            reapEnded();
            for (auto it = s_workers.begin(); it != s_workers.end(); ++it) {
                if (it->joining)
                    continue;
                // Each stop is copied out so it can run after the lock is released.
                if (!it->stopAsked && it->stop)
                    stops.push_back(it->stop);
                it->stopAsked = true;
                it->joining = true;
                waits.push_back(it);
            }
        }
        if (waits.empty())
            break;
        // Outside the lock: a stop takes its owner's locks.
        for (const auto &stop : stops)
            stop();
        bool allEnded = true;
        for (const auto it : waits)
            allEnded = joinMarked(it, deadline) && allEnded;
        // A timeout ends the rounds. Otherwise the loop looks again for threads that a stop may
        // have started.
        if (!allEnded || std::chrono::steady_clock::now() >= deadline)
            break;
    }

    QStringList running;
    {
        const std::lock_guard lock(s_mutex);
        for (const Worker &worker : s_workers)
            running.append(worker.name);
    }
    // The log writer ends last, once nothing else logs from a thread of its own, within a bound
    // of its own: a thread that ended just in time leaves it none of the first.
    AppLogger *logger = AppLogger::existing();
    if (running.isEmpty()) {
        // A false return from endWriter() means the writer is still running, so its name joins the
        // list of threads still running.
        if (!logger || logger->endWriter(std::chrono::steady_clock::now() + writerLimit))
            return status;
        running.append(QStringLiteral("tamberlyn-log"));
    }

    const QString message = QStringLiteral("Threads still running %1 ms after the end was asked: %2; ending "
                                           "the process without finalizers")
                                .arg(limit.count())
                                .arg(running.join(QStringLiteral(", ")));
    if (logger) {
        logger->log(message, QStringLiteral("App"), LogLevel::warning);
        logger->flush(std::chrono::milliseconds(500));
    }
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    // A null argument flushes every open output stream, including stdout and stderr.
    std::fflush(nullptr);
    // _exit runs no static destructors or atexit handlers, which is why everything is flushed
    // first. Example: HungThread::failure with status 0 exits with EXIT_FAILURE; a non-zero status
    // passes through unchanged.
    _exit(hung == HungThread::failure && status == 0 ? EXIT_FAILURE : status);
}
