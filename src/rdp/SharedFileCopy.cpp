#include "rdp/SharedFileCopy.h"

#include "model/AppLogger.h"
#include "rdp/RDPSessionManager.h"
#include "rdp/SharedFileError.h"

#include <pthread.h>

SharedFileCopy::SharedFileCopy(const QList<QUrl> &sources, QObject *parent) : QObject(parent)
{
    m_worker = std::thread([this, sources] {
        QStringList failures;
        for (const QUrl &source : sources) {
            try {
                RDPSessionManager::copyIntoSharedFolder(source, &m_cancelled);
                QMetaObject::invokeMethod(this, [this] { Q_EMIT copied(); }, Qt::QueuedConnection);
            } catch (const SharedFileError &error) {
                AppLogger::shared().log(QStringLiteral("Failed to copy file: ") + error.description(),
                                        QStringLiteral("RDP"), LogLevel::error);
                failures.append(error.description());
            }
        }
        // Delivered only while the object lives: the destructor joins before it goes.
        QMetaObject::invokeMethod(this, [this, failures] { Q_EMIT finished(failures); }, Qt::QueuedConnection);
    });
    pthread_setname_np(m_worker.native_handle(), "RDP-SharedCopy");
}

SharedFileCopy::~SharedFileCopy()
{
    m_cancelled = true;
    m_worker.join();
}
