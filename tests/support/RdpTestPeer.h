#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

// Runs tests/fixtures/rdp_test_peer (a loopback RDP server with clipboard and drive channels) on
// 127.0.0.1 and a free port, with a certificate made for it. Commands go to its standard input;
// its event lines are collected while the event loop runs. Stopped with the object.
class RdpTestPeer
{
public:
    // `program`: the built peer.
    explicit RdpTestPeer(QString program);
    ~RdpTestPeer();
    RdpTestPeer(const RdpTestPeer &) = delete;
    RdpTestPeer &operator=(const RdpTestPeer &) = delete;

    // False with the reason in `error`.
    bool start(QString &error);
    quint16 port() const { return m_port; }

    // One command line ("copy <hex>", "read <name>", "resize <w> <h> <rrggbb>", "fill <rrggbb>",
    // "redirect", "hold").
    void send(const QByteArray &command);

    // Waits (bounded) for the next event line, not yet taken, that starts with `prefix`, and
    // takes it; none when it does not come.
    std::optional<QByteArray> takeLine(const QByteArray &prefix, int limitMs = 10'000);
    // Every line seen so far (for failure messages).
    QByteArray transcript() const { return m_transcript; }

private:
    void readLines();

    QString m_program;
    QTemporaryDir m_folder;
    QProcess m_process;
    quint16 m_port = 0;
    QByteArray m_buffer;
    QList<QByteArray> m_lines;
    QByteArray m_transcript;
};
