#pragma once

#include <QObject>

#include <chrono>
#include <functional>

// The process's one "Port-Forward" network thread, with its own event loop: every port-forward
// relay (accepted sockets, their WebSockets, their buffers) lives and runs there, so that work on
// the GUI thread (painting a large remote desktop) does not delay the bytes it forwards.
//
// The thread starts on first use, owned by WorkerThreads, which ends it with the process's other
// threads. A program that does not end them itself has it ended when the QCoreApplication is
// destroyed (a post routine calls shutDown()); shutDown() may also be called earlier. After that
// nothing runs on it any more: post() and call() return false and run nothing. A thread that
// cannot start counts as ended.
namespace PortForwardThread {

// Queues `work` to run on the network thread, after everything queued before it. GUI thread.
// False when the thread has ended: `work` is dropped without running.
bool post(std::function<void()> work);

// Runs `work` on the network thread and waits until it has run: one queued round trip. GUI
// thread. False when the thread has ended: `work` did not run.
bool call(const std::function<void()> &work);

// The object under which objects of the thread are parented, so that shutDown() frees whatever
// is left. Only for use on the network thread itself (from work given to post() or call()).
QObject *root();

// Frees everything that lives on the thread, asks it to end and joins it for at most `bound`.
// Any number of times; GUI thread. A thread that has not ended within the bound is logged and
// left to WorkerThreads::finish(), which ends the process without finalizers if it still runs.
void shutDown(std::chrono::milliseconds bound = std::chrono::seconds(5));

// True while the thread runs (false before first use and after shutDown()).
bool isRunning();

// Adds `work` to what runs on the network thread at its end, after its objects are freed and
// before its event loop stops: it ends waits that would otherwise never be answered (their
// answers are then delivered before the loop stops). Any thread.
void atEnd(std::function<void()> work);

} // namespace PortForwardThread
