#pragma once

// Shared pieces of the RDP session tests: connection records for the loopback peers and waits.

#include "model/SavedConnection.h"
#include "rdp/RDPSessionManager.h"

#include <QTest>

#include <gtest/gtest.h>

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
    if (auto connected = reachesState(manager, RDPSessionState::Case::connected); !connected)
        return connected;
    if (QTest::qWaitFor([&] { return !manager.framebufferImage().isNull(); }, 20'000))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "connected, but no frame came";
}
