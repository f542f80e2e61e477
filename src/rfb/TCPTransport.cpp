/*
 * Carries RFB over a QTcpSocket. connect() creates the socket, starts a single-shot timer and
 * suspends on m_connectWaiter until settleConnect() records the first outcome: connected, socket
 * error or timeout. Once connected, readyRead feeds receive(), which copies bytes into the buffer
 * in 64 KiB chunks, and disconnection or error go to endOfStream(), which finishes the buffer.
 * close() and the destructor release the socket and resume a waiting connect, which then throws
 * cancelled. Appending can run the reader synchronously, and the reader may close or destroy this
 * object, so later steps check a QPointer first.
 */
#include "rfb/TCPTransport.h"

#include "rfb/RFBError.h"
#include "rfb/RFBTransportError.h"

#include <QPointer>
#include <QTcpSocket>

namespace {

constexpr qint64 receiveChunk = 64 * 1024;

} // namespace

TCPTransport::TCPTransport(QString host, quint16 port, QObject *parent)
    : RFBTransport(parent)
    , m_host(std::move(host))
    , m_port(port)
{
    m_connectTimer.setSingleShot(true);
    // settleConnect keeps only the first outcome, so anything the abort emits is ignored. With the
    // default timeout the text reads 15 seconds.
    QObject::connect(&m_connectTimer, &QTimer::timeout, this, [this] {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(connectTimeout);
        if (m_socket)
            m_socket->abort();
        settleConnect(QStringLiteral("Connection timed out after %1 seconds").arg(seconds.count()));
    });
}

// Clearing *m_alive tells a connect() resumed below that the object is gone. The socket is
// unhooked and unparented, so its signals and this object's child deletion leave it to
// deleteLater.
TCPTransport::~TCPTransport()
{
    *m_alive = false;
    if (m_socket) {
        QObject::disconnect(m_socket, nullptr, this, nullptr);
        m_socket->abort();
        m_socket->setParent(nullptr);
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    // A connect still waiting ends with the cancellation; it touches nothing of this object.
    m_connectWaiter.resume();
}

QCoro::Task<> TCPTransport::connect()
{
    if (m_closed)
        throw RFBTransportError::cancelled();
    // The coroutine keeps its own reference to the flag, so after a resume from the destructor it
    // can test it without reading this object; that is why !*alive is checked before m_closed.
    const std::shared_ptr<bool> alive = m_alive;
    m_socket = new QTcpSocket(this);
    QObject::connect(
        m_socket, &QTcpSocket::connected, this, [this] { settleConnect(std::nullopt); });
    QObject::connect(m_socket, &QTcpSocket::errorOccurred, this,
        [this] { settleConnect(m_socket->errorString()); });
    m_connectTimer.start(connectTimeout);
    m_socket->connectToHost(m_host, m_port);

    // The outcome may already be recorded inside connectToHost(); waiting then would never be
    // resumed.
    if (!m_connectSettled)
        co_await m_connectWaiter.wait();
    if (!*alive || m_closed)
        throw RFBTransportError::cancelled();
    m_connectTimer.stop();
    if (m_connectFailure)
        throw RFBTransportError::connectionFailed(*m_connectFailure);

    // Connected: from now on every byte goes into the buffer.
    QObject::disconnect(m_socket, nullptr, this, nullptr);
    QObject::connect(m_socket, &QTcpSocket::readyRead, this, &TCPTransport::receive);
    QObject::connect(m_socket, &QTcpSocket::disconnected, this, &TCPTransport::endOfStream);
    QObject::connect(m_socket, &QTcpSocket::errorOccurred, this, &TCPTransport::endOfStream);
    // Bytes that arrived before receive() was connected may have no readyRead left to announce
    // them.
    receive();
}

void TCPTransport::settleConnect(std::optional<QString> failure)
{
    if (m_connectSettled)
        return;
    m_connectSettled = true;
    m_connectTimer.stop();
    m_connectFailure = std::move(failure);
    m_connectWaiter.resume();
}

void TCPTransport::receive()
{
    // append() may run the reader, which may close or destroy this transport, so both are checked
    // on each turn.
    QPointer<TCPTransport> self(this);
    QByteArray chunk;
    while (self && m_socket && m_socket->bytesAvailable() > 0) {
        chunk.resize(receiveChunk);
        const qint64 got = m_socket->read(chunk.data(), receiveChunk);
        if (got <= 0)
            break;
        // May run the reader, which may close this transport.
        m_buffer.append(QByteArrayView(chunk.constData(), got));
    }
}

void TCPTransport::endOfStream()
{
    // disconnected and errorOccurred may both report one end; only the first finishes the buffer.
    if (!m_socket || m_buffer.isFinished())
        return;
    QPointer<TCPTransport> self(this);
    receive(); // what arrived before the end is still read
    if (!self || !m_socket)
        return;
    const auto error = m_socket->error();
    if (m_socket->state() != QAbstractSocket::UnconnectedState
        && error == QAbstractSocket::UnknownSocketError)
        return;
    // A remote close becomes the default end, unexpectedDisconnect; other errors carry the
    // socket's text as connectionLost.
    if (error == QAbstractSocket::RemoteHostClosedError
        || error == QAbstractSocket::UnknownSocketError)
        m_buffer.finish();
    else
        m_buffer.finish(
            std::make_exception_ptr(RFBTransportError::connectionLost(m_socket->errorString())));
}

void TCPTransport::send(const QByteArray &bytes)
{
    if (m_closed || !m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        throw RFBError::unexpectedDisconnect();
    if (m_socket->write(bytes) != bytes.size())
        throw RFBTransportError::sendFailed(m_socket->errorString());
}

void TCPTransport::close()
{
    if (m_closed)
        return;
    m_closed = true;
    m_connectTimer.stop();
    if (m_socket) {
        QObject::disconnect(m_socket, nullptr, this, nullptr);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    // The resumed connect() throws cancelled, since m_closed is set. The buffer then ends as
    // cancelled unless it had already ended, and reset() drops the bytes and wakes the reader
    // again. Each step may destroy this object, hence the checks.
    QPointer<TCPTransport> self(this);
    m_connectWaiter.resume();
    if (!self)
        return;
    m_buffer.finish(std::make_exception_ptr(RFBTransportError::cancelled()));
    if (self)
        m_buffer.reset();
}
