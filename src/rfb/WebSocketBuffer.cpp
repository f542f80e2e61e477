/*
 * Keeps the unread bytes in one growable vector as the range [m_head, m_tail), appending at the
 * tail and consuming from the head. It parks at most one coroutine in m_reader, with the count it
 * needs in m_needed. append() wakes that reader only once enough has arrived; finish(), cancel()
 * and reset() wake it regardless, and waitFor() then checks again and waits on or throws.
 */
#include "rfb/WebSocketBuffer.h"

#include "rfb/RFBError.h"
#include "rfb/RFBTransportError.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

// Largest piece skip() takes at a time.
constexpr qint64 skipChunk = 64 * 1024;

} // namespace

QCoro::Task<QByteArray> WebSocketBuffer::readExactly(qint64 n)
{
    if (n < 0)
        throw std::invalid_argument("WebSocketBuffer::readExactly: negative count");
    if (size() < n)
        co_await waitFor(n);
    QByteArray bytes(data(), n);
    consume(n);
    co_return bytes;
}

QCoro::Task<> WebSocketBuffer::waitFor(qint64 n)
{
    // A woken reader checks again. Bytes already present win over cancel and end, so a read that
    // is already met succeeds even after cancel().
    while (size() < n) {
        if (m_cancelled)
            throw RFBTransportError::cancelled();
        if (m_end)
            std::rethrow_exception(m_end);
        if (m_reader.isWaiting())
            throw std::logic_error("WebSocketBuffer: a second reader");
        m_needed = n;
        co_await m_reader.wait();
    }
}

QCoro::Task<> WebSocketBuffer::skip(quint64 n)
{
    while (n > 0) {
        if (size() == 0)
            co_await waitFor(1);
        // Example: n = 200000 with 150000 buffered takes 65536 now.
        const qint64 take = qint64(std::min<quint64>(n, quint64(std::min(size(), skipChunk))));
        consume(take);
        n -= quint64(take);
    }
}

void WebSocketBuffer::consume(qint64 n)
{
    m_head += size_t(std::clamp<qint64>(n, 0, size()));
    // An empty buffer restarts at index 0, so later appends need no compaction.
    if (m_head == m_tail)
        m_head = m_tail = 0;
}

void WebSocketBuffer::append(QByteArrayView bytes)
{
    const size_t length = size_t(bytes.size());
    if (length > 0) {
        if (m_tail + length > m_storage.size() && m_head > 0) {
            // Compact: the unread bytes move to the front once, instead of at every read.
            std::memmove(m_storage.data(), m_storage.data() + m_head, m_tail - m_head);
            m_tail -= m_head;
            m_head = 0;
        }
        if (m_tail + length > m_storage.size())
            m_storage.resize(std::max(m_storage.size() * 2, m_tail + length));
        std::memcpy(m_storage.data() + m_tail, bytes.data(), length);
        m_tail += length;
    }
    wakeIfSatisfied();
}

void WebSocketBuffer::wakeIfSatisfied()
{
    if (m_reader.isWaiting() && size() >= m_needed)
        m_reader.resume();
}

void WebSocketBuffer::wakeReader()
{
    m_reader.resume();
}

void WebSocketBuffer::reset()
{
    m_head = m_tail = 0;
    // Swapping with an empty vector releases the storage, which clear() would keep.
    std::vector<char>().swap(m_storage);
    m_reader.resume();
}

void WebSocketBuffer::finish(std::exception_ptr end)
{
    if (!m_end)
        m_end = end ? end : std::make_exception_ptr(RFBError::unexpectedDisconnect());
    m_reader.resume();
}

void WebSocketBuffer::cancel()
{
    m_cancelled = true;
    m_reader.resume();
}
