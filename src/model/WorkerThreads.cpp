#include "model/WorkerThreads.h"

#include "model/AppLogger.h"

#include <QString>
#include <QStringList>

#include <cstdio>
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
    pthread_t thread{};
    QString name;
    std::function<void()> stop;
};

struct Start {
    char name[16] = {};
    std::function<void()> body;
};

std::mutex s_mutex;           // guards s_workers
std::list<Worker> s_workers;  // started and not yet joined

void *runWorker(void *argument)
{
    const std::unique_ptr<Start> start(static_cast<Start *>(argument));
    pthread_setname_np(pthread_self(), start->name);
    start->body();
    return nullptr;
}

// Joins the threads that have ended (s_mutex held).
void reapEnded()
{
    for (auto it = s_workers.begin(); it != s_workers.end();) {
        if (pthread_tryjoin_np(it->thread, nullptr) == 0)
            it = s_workers.erase(it);
        else
            ++it;
    }
}

} // namespace

void WorkerThreads::begin()
{
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

void WorkerThreads::start(const char *name, std::function<void()> body, std::function<void()> stop)
{
    auto start = std::make_unique<Start>();
    std::snprintf(start->name, sizeof start->name, "%s", name);
    start->body = std::move(body);
    const std::lock_guard lock(s_mutex);
    reapEnded();
    pthread_t thread;
    if (pthread_create(&thread, nullptr, runWorker, start.get()) != 0) {
        // No thread: the body runs here, so that its owner still gets its end reported.
        AppLogger::shared().log(QStringLiteral("Could not start thread %1").arg(QLatin1String(name)),
                                QStringLiteral("App"), LogLevel::error);
        start->body();
        return;
    }
    start.release();
    s_workers.push_back({thread, QString::fromLatin1(name), std::move(stop)});
}

int WorkerThreads::liveCount()
{
    const std::lock_guard lock(s_mutex);
    reapEnded();
    return int(s_workers.size());
}

int WorkerThreads::finish(int status, std::chrono::milliseconds limit)
{
    std::vector<std::function<void()>> stops;
    {
        const std::lock_guard lock(s_mutex);
        reapEnded();
        for (const Worker &worker : s_workers)
            stops.push_back(worker.stop);
    }
    // Outside the lock: a stop takes its owner's locks.
    for (const auto &stop : stops)
        if (stop)
            stop();

    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    const auto total = std::chrono::nanoseconds(limit).count() + deadline.tv_nsec;
    deadline.tv_sec += time_t(total / 1'000'000'000);
    deadline.tv_nsec = long(total % 1'000'000'000);

    QStringList running;
    {
        const std::lock_guard lock(s_mutex);
        for (auto it = s_workers.begin(); it != s_workers.end();) {
            if (pthread_timedjoin_np(it->thread, nullptr, &deadline) == 0) {
                it = s_workers.erase(it);
            } else {
                running.append(it->name);
                ++it;
            }
        }
    }
    if (running.isEmpty())
        return status;
    AppLogger &logger = AppLogger::shared();
    logger.log(QStringLiteral("Threads still running %1 ms after the end was asked: %2; ending the "
                              "process without finalizers")
                   .arg(limit.count())
                   .arg(running.join(QStringLiteral(", "))),
               QStringLiteral("App"), LogLevel::warning);
    logger.flush();
    _exit(status);
}
