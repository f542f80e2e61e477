#pragma once

#include <QByteArray>
#include <QObject>
#include <QSslConfiguration>
#include <QStringList>
#include <QUrl>

class QSslSocket;

// A client WebSocket (RFC 6455) over TCP or TLS for the port-forward relay. Unlike QWebSocket it
// can stop reading (setReadPaused): while paused nothing more is taken from the socket, so a slow
// local client slows the server down instead of making memory grow. Lives on the thread that
// creates it; every signal is emitted there.
class PortForwardWebSocket : public QObject
{
    Q_OBJECT

public:
    explicit PortForwardWebSocket(QObject *parent = nullptr);
    ~PortForwardWebSocket() override;

    // Trust settings for a "wss" URL; set before open().
    void setSslConfiguration(const QSslConfiguration &configuration);
    // Largest message accepted from the server; a bigger one ends the connection (close 1009).
    void setMaxIncomingMessageSize(qint64 bytes);

    // Connects and sends the upgrade request offering `subprotocols` in order. The URL's user
    // information is never sent. Ends with ended() when the connection or the upgrade fails.
    void open(const QUrl &url, const QStringList &subprotocols);

    // True between connected() and the end of the connection.
    bool isOpen() const;
    // The subprotocol the server chose (empty when it named none).
    QString subprotocol() const;

    // Queues one binary message: `head` followed by `body`. False when not open.
    bool sendBinary(QByteArrayView head, QByteArrayView body);
    // Queues a ping. False when not open.
    bool ping();
    // Bytes accepted by send calls that the socket has not yet handed to the system.
    qint64 bytesToWrite() const;
    // Everything this WebSocket holds in memory: what waits to be sent, what was read and not
    // yet delivered (both sides of TLS), and the buffers for parsing and message assembly.
    qint64 bufferedBytes() const;

    // While paused no message is delivered and the socket stops reading once its bounded buffer
    // is full. Resuming delivers what is buffered first (from the event loop).
    void setReadPaused(bool paused);
    bool isReadPaused() const { return m_paused; }

    // Sends a close frame with `code` after everything queued, flushes and disconnects. From
    // here on no signal is emitted; the object detaches from its parent and deletes itself once
    // the socket has closed, or once sending has made no progress for a grace period.
    void closeAndDeleteLater(quint16 code = 1000);

    // Deletes at once every WebSocket of the calling thread that closeAndDeleteLater() left
    // closing (the socket is cut): for a thread that is about to end.
    static void deleteClosingOnThisThread();

    // How many instances exist in the process, closing ones included. A closed WebSocket frees
    // itself only from the event loop, so this lets tests check that none is left behind.
    static int instanceCount();

    // Parses `bytes` as if the socket had just read them on an open connection (a fresh object
    // counts as open), without a server: for fuzzing the frame parser. Replies such as pongs
    // and close frames go nowhere.
    void receiveForTesting(const QByteArray &bytes);

    // The code of the server's close frame (a close without a code counts as 1000); 0 while none
    // has arrived.
    quint16 serverCloseCode() const { return m_serverCloseCode; }

Q_SIGNALS:
    // The upgrade has succeeded.
    void connected();
    // One complete message from the server; text messages arrive as their UTF-8 bytes. The
    // bytes may live in the WebSocket's read buffer: valid during the call only, so a handler
    // that keeps them makes a deep copy (QByteArray(message.constData(), message.size())).
    void messageReceived(const QByteArray &message);
    // The socket has written bytes: bytesToWrite() may have dropped.
    void bytesWritten();
    // The connection has ended (failed connect, TLS or upgrade error, protocol error, close
    // frame or lost connection), with a description for the user. Emitted at most once.
    void ended(const QString &description);

private:
    enum class Phase { idle, connecting, upgrading, open, ended, closing };

    void sendUpgradeRequest();
    void onReadyRead();
    void onSocketGone(const QString &description);
    void processUpgradeResponse();
    void processFrames();
    void appendReceived(const QByteArray &bytes);
    void scheduleProcessing();
    // Handles one complete frame at the front of the buffer; false when more bytes are needed.
    bool takeFrame();
    void handleControlFrame(int opcode, const char *payload, qint64 length);
    void sendFrame(int opcode, QByteArrayView head, QByteArrayView body);
    void fail(const QString &description, quint16 closeCode = 0);

    QSslSocket *m_socket = nullptr;
    QSslConfiguration m_sslConfiguration;
    QUrl m_url;
    QStringList m_offered;
    QByteArray m_key;
    QString m_subprotocol;
    Phase m_phase = Phase::idle;
    bool m_paused = false;
    bool m_processingScheduled = false;
    bool m_peerGone = false;
    QString m_peerGoneDescription;
    bool m_closeSent = false;
    quint16 m_serverCloseCode = 0;
    qint64 m_maxMessageSize = 4 * 1024 * 1024;

    QByteArray m_in;     // bytes read from the socket and not yet parsed
    qint64 m_inPos = 0;  // start of the unparsed part of m_in
    QByteArray m_message;     // the fragments of a message still being received
    int m_messageOpcode = -1; // its opcode, -1 when none is open
};
