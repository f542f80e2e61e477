#pragma once

// Shared by the VNC session and view tests: starting Xvnc, waiting for a session's state, and the
// client messages a scripted RFB peer received.

#include "rfb/RFBTestSupport.h"
#include "support/XvncLauncher.h"
#include "vnc/VNCSessionManager.h"

#include <QList>

#include <memory>

inline std::unique_ptr<XvncLauncher> startXvnc(int width, int height, QStringList extra = {})
{
    XvncOptions options;
    options.width = width;
    options.height = height;
    options.extraArguments = std::move(extra);
    try {
        return std::make_unique<XvncLauncher>(std::move(options));
    } catch (const std::exception &error) {
        ADD_FAILURE() << error.what();
        return nullptr;
    }
}

// Waits (bounded) until the manager is in state `wanted`; the failure names the state it is in.
inline bool reachesState(const VNCSessionManager &manager, VNCSessionState::Case wanted, int limitMs = 20000)
{
    const bool reached = waitUntil([&] { return manager.state().value == wanted; }, limitMs);
    EXPECT_TRUE(reached) << "state stayed " << int(manager.state().value) << " \""
                         << manager.state().message.toStdString() << "\"";
    return reached;
}

// What the client sent after the handshake (version, security, ClientInit, SetPixelFormat,
// SetEncodings and the first FramebufferUpdateRequest: 56 bytes).
inline QByteArray afterHandshake(const QByteArray &received)
{
    return received.mid(56);
}

// A manager connected directly to a scripted peer that answered the handshake with a w×h desktop.
struct ScriptedSession {
    ScriptedRFBPeer peer;
    VNCSessionManager manager;

    bool start(quint16 width = 4, quint16 height = 4)
    {
        if (!peer.listen()) {
            ADD_FAILURE() << "scripted RFB peer: " << peer.errorString().toStdString();
            return false;
        }
        manager.connectDirect(QStringLiteral("127.0.0.1"), peer.port());
        if (!waitUntil([&] { return bool(peer.client); })) {
            ADD_FAILURE() << "the scripted peer never saw the client";
            return false;
        }
        peer.send(goodHandshake(width, height));
        return reachesState(manager, VNCSessionState::Case::connected)
            && waitUntil([&] { return peer.received.size() >= 56; });
    }
    // Bytes the client sent since the handshake.
    QByteArray sent() const { return afterHandshake(peer.received); }
};
