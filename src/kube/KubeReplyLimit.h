#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>

class QNetworkReply;

// A cap on the size of one API reply body, so that a server cannot make the app hold an
// unbounded reply in memory. GUI thread, like the replies it watches.
class KubeReplyLimit
{
public:
    static constexpr qint64 listReplyBytes = 256LL * 1024 * 1024;
    static constexpr qint64 operationReplyBytes = 4LL * 1024 * 1024;

    // Watches `reply` from now on and aborts it as soon as its announced length or the bytes
    // that arrived pass `limit`.
    KubeReplyLimit(QNetworkReply *reply, qint64 limit);

    // True once the reply was aborted for its size.
    bool exceeded() const { return *m_exceeded; }
    // "The reply for <path> is larger than the limit of <n> MiB".
    static QString exceededText(const QString &path, qint64 limit);

private:
    std::shared_ptr<bool> m_exceeded = std::make_shared<bool>(false);
};
