#pragma once

#include "rfb/RFBWaiter.h"

#include <QByteArray>
#include <QByteArrayView>

#include <QCoro/QCoroTask>

#include <exception>
#include <vector>

// The received bytes of one RFB connection, oldest first, with at most one waiting reader. The
// transport appends what arrives; the RFB client takes exactly what it needs. It also keeps how
// the stream ended: once the transport has finished it, a read that can no longer be met throws
// that end (RFBError::unexpectedDisconnect or the transport's error) instead of waiting for ever.
// GUI thread only. A waiting reader is resumed synchronously inside append(), finish(), cancel()
// or reset(). Destroy the buffer only when no reader waits (close and cancel first).
class WebSocketBuffer {
public:
    WebSocketBuffer() = default;
    WebSocketBuffer(const WebSocketBuffer &) = delete;
    WebSocketBuffer &operator=(const WebSocketBuffer &) = delete;

    // Exactly n bytes, removed from the front, once they have arrived. Bytes already buffered are
    // returned even after cancel(). Throws RFBTransportError::cancelled after cancel(), else the
    // stream's end once it has finished with too few bytes left.
    QCoro::Task<QByteArray> readExactly(qint64 n);

    // Waits until at least n bytes are buffered; throws as readExactly(). The reader then looks at
    // data() and takes bytes with consume(), without a copy.
    QCoro::Task<> waitFor(qint64 n);

    // Discards the next n bytes as they arrive, never holding more than what has arrived.
    QCoro::Task<> skip(quint64 n);

    qint64 size() const { return qint64(m_tail - m_head); }
    // The first unread byte; valid until the next append(), consume() or reset().
    const char *data() const { return m_storage.data() + m_head; }
    // Removes n bytes (at most size()) from the front.
    void consume(qint64 n);

    // Adds received bytes, then resumes the waiting reader if it now has enough.
    void append(QByteArrayView bytes);
    // Resumes the waiting reader, if any; it checks again and waits on or throws.
    void wakeReader();
    // Drops every buffered byte, then wakes the reader.
    void reset();
    // Marks the end of the stream: later reads that lack bytes throw `end` (by default
    // RFBError::unexpectedDisconnect). The first end is kept. Wakes the reader.
    void finish(std::exception_ptr end = {});
    // Cancels the reader: a read that must wait throws RFBTransportError::cancelled from now on.
    // Wakes the reader.
    void cancel();

    bool isFinished() const { return bool(m_end); }
    bool isCancelled() const { return m_cancelled; }

private:
    void wakeIfSatisfied();

    std::vector<char> m_storage; // bytes [m_head, m_tail) are unread
    size_t m_head = 0;
    size_t m_tail = 0;
    qint64 m_needed = 0; // what the waiting reader waits for
    RFBWaiter m_reader;
    std::exception_ptr m_end;
    bool m_cancelled = false;
};
