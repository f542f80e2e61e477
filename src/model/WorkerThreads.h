#pragma once

#include <chrono>
#include <functional>

// The process-wide owner of the worker threads that run library code off the GUI thread (each
// RDP connection, each SSH session's I/O). It starts them, joins those that have ended, and
// before `main` returns asks every live one to stop and waits for all of them, so that FreeRDP
// and libssh never run beside the exit finalizers. Thread-safe.
class WorkerThreads
{
public:
    // For the very start of `main`, before any library sets up OpenSSL: OpenSSL then keeps its
    // shared state until the process ends instead of freeing it in an exit handler. A thread
    // that QThread::wait() has already reported finished still runs its thread-exit handlers,
    // which use that state; freed beside them, they crash the exit (Qt's network threads).
    static void begin();

    // Starts a thread named `name` (at most 15 characters) that runs `body`. `stop` asks the
    // body to end soon; it may be called from any thread, also after the body has returned.
    static void start(const char *name, std::function<void()> body, std::function<void()> stop);

    // How many started threads are still running (ended ones are joined first).
    static int liveCount();

    // For the end of `main`: asks every live thread to stop and joins all of them within
    // `limit`. Returns `status` when all have ended. Otherwise logs a warning naming each
    // thread still running, flushes the log and ends the process at once with `status`
    // (_exit), rather than run the finalizers beside a live thread.
    static int finish(int status, std::chrono::milliseconds limit = std::chrono::seconds(5));
};
