/*
 * Shared helpers for the RDP session tests. loopbackConnection builds the saved connection that
 * every test dials on 127.0.0.1. reachesState and connectsWithFrame poll a manager through
 * QTest::qWaitFor, which runs the event loop while it waits, so the manager's queued state changes
 * and frames can arrive. describe turns a state into text for failure messages. LogCapture swaps
 * in a process-wide Qt message handler for as long as it lives and records each categorised line
 * from any thread.
 */
#pragma once

// Shared pieces of the RDP session tests: connection records for the loopback peers and waits.

#include "model/SavedConnection.h"
#include "rdp/RDPSessionManager.h"

#include <QTest>

#include <mutex>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

// The desktop size here, 1024x768, is the size that the shadow tests expect in the framebuffer and
// in desktopWidth/desktopHeight; the password defaults to "secret" unless a test passes a wrong
// one.
inline SavedConnection loopbackConnection(quint16 port, const QString &password = QStringLiteral("secret"))
{
    return SavedConnection{.name = QStringLiteral("Loopback"),
                           .connectionProtocol = ConnectionProtocol::rdp,
                           .hostname = QStringLiteral("127.0.0.1"),
                           .port = port,
                           .username = QStringLiteral("tester"),
                           .password = password,
                           .desktopWidth = 1024,
                           .desktopHeight = 768,
                           .colorDepth = 32};
}

inline QString describe(const RDPSessionState &state)
{
    // Indexed by int(state.value), so the order must follow the order of RDPSessionState::Case; a
    // new case needs a name here.
    static const char *const names[] = {"disconnected", "connecting", "connected", "disconnecting", "error"};
    QString text = QString::fromLatin1(names[int(state.value)]);
    if (state.isError())
        text += QStringLiteral(": ") + state.message;
    return text;
}

// Waits (bounded) until the manager is in `wanted`; the failure names the state it is in.
inline ::testing::AssertionResult reachesState(RDPSessionManager &manager, RDPSessionState::Case wanted,
                                               int limitMs = 20'000)
{
    if (QTest::qWaitFor([&] { return manager.state().value == wanted; }, limitMs))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "state stayed " << describe(manager.state()).toStdString();
}

// Waits until the session is connected and has shown a frame.
inline ::testing::AssertionResult connectsWithFrame(RDPSessionManager &manager)
{
    // A failure to connect is passed on as it is, so its message still names the state the manager
    // stayed in.
    if (auto connected = reachesState(manager, RDPSessionState::Case::connected); !connected)
        return connected;
    if (QTest::qWaitFor([&] { return !manager.framebufferImage().isNull(); }, 20'000))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "connected, but no frame came";
}

// Collects the program's log lines (category, message) from every thread while it exists.
class LogCapture
{
public:
    // The capture is found through a single static pointer, so only one LogCapture can receive
    // lines at a time.
    LogCapture()
    {
        current() = this;
        // The previous handler is kept only to restore it; handle never calls it, so captured
        // lines are not printed while a capture exists.
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        current() = nullptr;
    }

    // True when a line of `category` ("RDP", "CLIPRDR") equal to `message` was logged.
    bool contains(const QString &category, const QString &message) const
    {
        // Locked because handle may append from a connection thread while the test thread reads.
        const std::lock_guard lock(m_mutex);
        for (const auto &line : m_lines)
            if (line.first == category && line.second == message)
                return true;
        return false;
    }
    bool waitFor(const QString &category, const QString &message, int limitMs = 10'000) const
    {
        return QTest::qWaitFor([&] { return contains(category, message); }, limitMs);
    }
    std::vector<std::pair<QString, QString>> lines() const
    {
        const std::lock_guard lock(m_mutex);
        // Returns a copy made under the lock, so the caller can iterate without holding the mutex.
        return m_lines;
    }

private:
    static LogCapture *&current()
    {
        static LogCapture *capture = nullptr;
        return capture;
    }
    static void handle(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        LogCapture *capture = current();
        // Lines logged without a category are dropped and never match.
        if (!capture || !context.category)
            return;
        QString category = QString::fromUtf8(context.category);
        // Stripping the category prefix lets tests compare against short names such as "RDP".
        category.remove(QStringLiteral("com.orvell.tamberlyn."));
        const std::lock_guard lock(capture->m_mutex);
        capture->m_lines.emplace_back(category, message);
    }

    QtMessageHandler m_previous = nullptr;
    mutable std::mutex m_mutex;
    std::vector<std::pair<QString, QString>> m_lines;
};
