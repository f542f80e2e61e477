#pragma once

// A port-forward endpoint for bench_portforward that is never what limits a measurement: plain
// OpenSSL with blocking sockets, one thread per connection, no event loop. It speaks just enough
// of the pod port-forward stream ("v4.channel.k8s.io" over a TLS WebSocket): the upgrade, the two
// port headers, then either counts the channel-0 bytes it receives (sink) or sends a number of
// channel-0 bytes in 64 KiB messages and closes with 1000 (source). A blocking write only
// returns once TCP has taken the bytes, so the source never queues more than the socket holds.

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

class TlsWebSocketEndpoint
{
public:
    enum class Mode { sink, source };

    TlsWebSocketEndpoint(Mode mode, const QByteArray &certificatePem, const QByteArray &keyPem) : m_mode(mode)
    {
        m_context = SSL_CTX_new(TLS_server_method());
        BIO *certificateBio = BIO_new_mem_buf(certificatePem.constData(), int(certificatePem.size()));
        BIO *keyBio = BIO_new_mem_buf(keyPem.constData(), int(keyPem.size()));
        X509 *certificate = PEM_read_bio_X509(certificateBio, nullptr, nullptr, nullptr);
        EVP_PKEY *key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
        m_ready = certificate && key && SSL_CTX_use_certificate(m_context, certificate) == 1
                  && SSL_CTX_use_PrivateKey(m_context, key) == 1;
        X509_free(certificate);
        EVP_PKEY_free(key);
        BIO_free(certificateBio);
        BIO_free(keyBio);
    }

    // Channel-0 bytes received over all connections (sink).
    std::atomic<qint64> received = 0;
    // Channel-0 bytes each connection sends (source).
    std::atomic<qint64> sourceBytes = 0;

    bool listen()
    {
        if (!m_ready)
            return false;
        m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_listenFd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || ::listen(m_listenFd, 64) != 0)
            return false;
        socklen_t length = sizeof address;
        ::getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&address), &length);
        m_port = ntohs(address.sin_port);
        // Runs until the process ends, like the connection threads (the benchmark exits with _Exit).
        std::thread([this] { acceptLoop(); }).detach();
        return true;
    }

    // The API server URL a forwarder is given.
    QUrl url() const { return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(m_port)); }

private:
    void acceptLoop()
    {
        for (;;) {
            const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::thread([this, fd] { serve(fd); }).detach();
        }
    }

    static bool writeAll(SSL *ssl, const char *data, size_t size)
    {
        while (size > 0) {
            const int n = SSL_write(ssl, data, int(std::min<size_t>(size, 1 << 30)));
            if (n <= 0)
                return false;
            data += n;
            size -= size_t(n);
        }
        return true;
    }

    static std::string acceptKey(const std::string &request)
    {
        std::string lower(request);
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        const std::string name = "sec-websocket-key:";
        const size_t start = lower.find(name);
        if (start == std::string::npos)
            return {};
        size_t begin = start + name.size();
        while (begin < request.size() && request[begin] == ' ')
            ++begin;
        const std::string key = request.substr(begin, request.find("\r\n", begin) - begin)
                                + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
        unsigned char digest[SHA_DIGEST_LENGTH];
        SHA1(reinterpret_cast<const unsigned char *>(key.data()), key.size(), digest);
        unsigned char encoded[64] = {};
        EVP_EncodeBlock(encoded, digest, SHA_DIGEST_LENGTH);
        return reinterpret_cast<const char *>(encoded);
    }

    void serve(int fd)
    {
        SSL *ssl = SSL_new(m_context);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1 && upgrade(ssl)) {
            if (m_mode == Mode::sink)
                sink(ssl);
            else
                source(ssl);
        }
        SSL_shutdown(ssl);
        SSL_free(ssl);
        ::close(fd);
    }

    bool upgrade(SSL *ssl)
    {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const int n = SSL_read(ssl, buffer, sizeof buffer);
            if (n <= 0)
                return false;
            request.append(buffer, size_t(n));
        }
        const std::string response = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                     "Connection: Upgrade\r\nSec-WebSocket-Accept: "
                                     + acceptKey(request) + "\r\nSec-WebSocket-Protocol: v4.channel.k8s.io\r\n\r\n";
        // The two port headers: channel byte and port 3389, little-endian.
        const char headers[] = {char(0x82), 3, 0, char(3389 & 0xFF), char(3389 >> 8),
                                char(0x82), 3, 1, char(3389 & 0xFF), char(3389 >> 8)};
        return writeAll(ssl, response.data(), response.size()) && writeAll(ssl, headers, sizeof headers);
    }

    // Counts channel-0 payload bytes; never unmasks, as only lengths matter.
    void sink(SSL *ssl)
    {
        std::vector<unsigned char> buffer(256 * 1024);
        std::vector<unsigned char> header;  // a frame header split across reads
        qint64 skip = 0;                    // payload bytes of the current frame still to come
        for (;;) {
            const int n = SSL_read(ssl, buffer.data(), int(buffer.size()));
            if (n <= 0)
                return;
            size_t at = 0;
            while (at < size_t(n)) {
                if (skip > 0) {
                    const qint64 step = std::min<qint64>(skip, qint64(n) - qint64(at));
                    skip -= step;
                    at += size_t(step);
                    continue;
                }
                header.push_back(buffer[at++]);
                if (header.size() < 2)
                    continue;
                const int lengthCode = header[1] & 0x7F;
                const size_t needed = 2 + (lengthCode == 126 ? 2 : lengthCode == 127 ? 8 : 0) + ((header[1] & 0x80) ? 4 : 0);
                if (header.size() < needed)
                    continue;
                qint64 length = lengthCode;
                if (lengthCode >= 126) {
                    length = 0;
                    for (size_t i = 2; i < (lengthCode == 126 ? 4u : 10u); ++i)
                        length = (length << 8) | header[i];
                }
                const int opcode = header[0] & 0x0F;
                header.clear();
                if (opcode == 0x8) {
                    const char close[] = {char(0x88), 2, char(0x03), char(0xE8)};
                    writeAll(ssl, close, sizeof close);
                    return;
                }
                if (opcode == 0x2)
                    received += std::max<qint64>(length - 1, 0);  // less the channel byte
                else if (opcode == 0x0)
                    received += length;
                skip = length;
            }
        }
    }

    // Sends sourceBytes of channel 0 in 64 KiB messages, then closes with 1000.
    void source(SSL *ssl)
    {
        constexpr qint64 chunk = 65536;
        const auto frame = [](qint64 size) {
            std::string bytes = {char(0x82), char(0x7E), char(((size + 1) >> 8) & 0xFF), char((size + 1) & 0xFF), 0};
            if (size + 1 > 0xFFFF) {
                bytes = {char(0x82), char(0x7F), 0, 0, 0, 0, 0, char(((size + 1) >> 16) & 0xFF),
                         char(((size + 1) >> 8) & 0xFF), char((size + 1) & 0xFF), 0};
            } else if (size + 1 < 126) {
                bytes = {char(0x82), char(size + 1), 0};
            }
            bytes.append(size_t(size), 's');
            return bytes;
        };
        const std::string full = frame(chunk);
        // The client has the upgrade answer and the port headers before any data: QWebSocket
        // drops messages that arrive in the same read as the upgrade answer.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (qint64 left = sourceBytes; left > 0; left -= chunk) {
            const std::string bytes = left >= chunk ? std::string() : frame(left);
            const std::string &message = left >= chunk ? full : bytes;
            if (!writeAll(ssl, message.data(), message.size()))
                return;
        }
        const char close[] = {char(0x88), 2, char(0x03), char(0xE8)};
        if (!writeAll(ssl, close, sizeof close))
            return;
        // Until the client's close frame or the end of the connection.
        char buffer[4096];
        while (SSL_read(ssl, buffer, sizeof buffer) > 0) {
        }
    }

    Mode m_mode;
    SSL_CTX *m_context = nullptr;
    bool m_ready = false;
    int m_listenFd = -1;
    quint16 m_port = 0;
};
