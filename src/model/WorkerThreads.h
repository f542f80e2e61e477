#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

// The process-wide owner of every thread the program starts off the GUI thread (each RDP
// connection, each SSH session's I/O, the Port-Forward network thread, shared-folder copies,
// service probes; the log writer is ended here last). It starts them, joins those that have
// ended, and before `main` returns asks every live one to stop and waits for all of them within
// one bound, so that FreeRDP, libssh and OpenSSL never run beside the exit finalizers.
// Thread-safe.
class WorkerThreads
{
public:
    // A started thread, for join(); 0 is none.
    using Id = std::uint64_t;

    // For the very start of `main`, before any library sets up OpenSSL: OpenSSL then keeps its
    // shared state until the process ends instead of freeing it in an exit handler. A thread
    // that has been joined may still be running its thread-exit handlers, which use that state;
    // freed beside them, they crash the exit (Qt's network threads).
    static void keepOpenSslStateToTheEnd();

    // Starts a thread named `name` (at most 15 characters) that runs `body`. `stop` asks the
    // body to end soon; it may be called from any thread, also after the body has returned.
    // 0 when the system refuses a thread: nothing runs then, and the caller reports it.
    static Id start(const char *name, std::function<void()> body, std::function<void()> stop);

    // Waits up to `limit` for the thread `id` to end and joins it. False when it still runs: it
    // stays owned here, and finish() ends it with the others. Not from the thread itself.
    static bool join(Id id, std::chrono::milliseconds limit);

    // How many started threads, or those named `name`, are still running (ended ones are joined
    // first).
    static int liveCount(const char *name = nullptr);

    // Tests: while set, start() acts as if the system refused every new thread.
    static void refuseStartsForTesting(bool refuse);

    // What a thread still running at the end makes of the exit status.
    enum class HungThread {
        keepStatus,  // the application: its own status, the threads named in the log
        failure,     // a test program: a non-zero status, so that the hung thread fails it
    };

    // For the end of `main`: asks every live thread to stop and joins all of them within
    // `limit` in all, then ends the log writer within `writerLimit` from then. Returns `status`
    // when all have ended. Otherwise names each thread still running in the log and on standard
    // error, flushes standard output, standard error and the log, and ends the process at once
    // (_exit) rather than run the finalizers beside a live thread: with `status`, or with a
    // failure status as `hung` says.
    static int finish(int status, HungThread hung = HungThread::keepStatus,
                      std::chrono::milliseconds limit = std::chrono::seconds(5),
                      std::chrono::milliseconds writerLimit = std::chrono::seconds(1));
};
