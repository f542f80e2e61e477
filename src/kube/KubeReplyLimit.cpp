#include "kube/KubeReplyLimit.h"

#include <QNetworkReply>
#include <QNetworkRequest>

KubeReplyLimit::KubeReplyLimit(QNetworkReply *reply, qint64 limit)
{
    const auto check = [reply, limit, exceeded = m_exceeded] {
        if (*exceeded)
            return;
        const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
        if ((announced.isValid() && announced.toLongLong() > limit) || reply->bytesAvailable() > limit) {
            *exceeded = true;
            // Not from inside the reply's own signal: the abort ends the request, whose owner
            // may then free the network manager and with it this reply.
            QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
        }
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, check);
    QObject::connect(reply, &QIODevice::readyRead, reply, check);
}

QString KubeReplyLimit::exceededText(const QString &path, qint64 limit)
{
    return QStringLiteral("The reply for %1 is larger than the limit of %2 MiB").arg(path).arg(limit / (1024 * 1024));
}
