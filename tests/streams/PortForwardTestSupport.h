#pragma once

// Event-loop helpers and a local TCP client for the port-forward tests.

#include "streams/PortForwardWebSocket.h"
#include "support/RunSync.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>

// Runs the event loop until `done` holds; false when it never does (a hang, not a timing check).
inline bool waitUntil(const std::function<bool()> &done, int limitMs = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Runs the event loop until every port-forward WebSocket, closing ones included, has freed
// itself; false when one never does.
inline bool allWebSocketsFreed()
{
    return waitUntil([] { return PortForwardWebSocket::instanceCount() == 0; });
}

// Every port-forward WebSocket a test opened has finished closing and freed itself.
inline void expectAllWebSocketsFreed()
{
    EXPECT_TRUE(allWebSocketsFreed()) << PortForwardWebSocket::instanceCount()
                                      << " port-forward WebSocket(s) never freed";
}

// Declared first in a test, so that its check runs after everything else is gone.
struct WebSocketsFreedAtEnd {
    ~WebSocketsFreedAtEnd() { expectAllWebSocketsFreed(); }
};

inline void settle(int ms = 200)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// A local TCP client of the forward that collects what it receives.
struct Client {
    QTcpSocket socket;
    QByteArray received;
    bool ended = false;

    explicit Client(quint16 port, bool autoRead = true)
    {
        if (autoRead)
            QObject::connect(&socket, &QTcpSocket::readyRead, &socket,
                             [this] { received += socket.readAll(); });
        QObject::connect(&socket, &QTcpSocket::disconnected, &socket, [this] {
            if (socket.isOpen())
                received += socket.readAll();
            ended = true;
        });
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
};

inline QByteArray pattern(qint64 size, int seed = 1)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + seed) % 253);
    return bytes;
}

