#pragma once

#include "rfb/RFBError.h"
#include "rfb/RFBTransportError.h"
#include "rfb/TCPTransport.h"
#include "streams/PortForwardTestSupport.h" // waitUntil
#include "support/RunSync.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

// What a task threw, as the text a user would see: the description of an RFBError or an
// RFBTransportError, "" when it did not throw.
template <typename T> QString failureOf(QCoro::Task<T> task)
{
    try {
        runSync(std::move(task), 30'000);
    } catch (const RFBError &error) {
        return error.description();
    } catch (const RFBTransportError &error) {
        return error.description();
    }
    return {};
}

inline QByteArray u16(quint16 value)
{
    QByteArray bytes(2, 0);
    qToBigEndian(value, bytes.data());
    return bytes;
}

inline QByteArray u32(quint32 value)
{
    QByteArray bytes(4, 0);
    qToBigEndian(value, bytes.data());
    return bytes;
}

// A ServerInit message: the desktop size, a 32-bit little-endian true-colour format and the name.
inline QByteArray serverInitBytes(quint16 width, quint16 height, const QByteArray &name = "desk")
{
    QByteArray bytes = u16(width) + u16(height);
    bytes += QByteArray("\x20\x18\x00\x01\x00\xff\x00\xff\x00\xff\x10\x08\x00\x00\x00\x00", 16);
    return bytes + u32(quint32(name.size())) + name;
}

// A whole server side of a successful handshake with security None.
inline QByteArray goodHandshake(quint16 width = 4, quint16 height = 4)
{
    return QByteArray("RFB 003.008\n") + QByteArray("\x01\x01", 2) + u32(0)
        + serverInitBytes(width, height);
}

// A scripted RFB server on 127.0.0.1 (port chosen by the system): it accepts one client, records
// every byte the client sends and sends what a test scripts.
class ScriptedRFBPeer {
public:
    ScriptedRFBPeer()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            client = m_server.nextPendingConnection();
            QObject::connect(
                client, &QTcpSocket::readyRead, client, [this] { received += client->readAll(); });
        });
    }

    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    QString errorString() const { return m_server.errorString(); }
    quint16 port() const { return m_server.serverPort(); }

    // Writes bytes to the connected client.
    void send(const QByteArray &bytes)
    {
        client->write(bytes);
        client->flush();
    }
    // Closes the client's connection after the bytes written so far.
    void closeClient() { client->disconnectFromHost(); }

    QPointer<QTcpSocket> client;
    QByteArray received;

private:
    QTcpServer m_server;
};

// A scripted peer with a TCPTransport connected to it; the test fails when either cannot start.
struct ConnectedPeer {
    ScriptedRFBPeer peer;
    std::unique_ptr<TCPTransport> transport;

    bool start()
    {
        if (!peer.listen()) {
            ADD_FAILURE() << "scripted RFB peer: " << peer.errorString().toStdString();
            return false;
        }
        transport = std::make_unique<TCPTransport>(QStringLiteral("127.0.0.1"), peer.port());
        runSync(transport->connect());
        if (!waitUntil([&] { return bool(peer.client); })) {
            ADD_FAILURE() << "the scripted peer never saw the client";
            return false;
        }
        return true;
    }
};
