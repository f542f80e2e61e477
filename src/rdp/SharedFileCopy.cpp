#include "rdp/SharedFileCopy.h"

#include "model/AppLogger.h"
#include "model/WorkerThreads.h"
#include "rdp/RDPSessionManager.h"
#include "rdp/SharedFileError.h"

#include <atomic>
#include <mutex>

// What the copy and its thread share: the cancel flag, and the owner while it lives.
struct SharedFileCopy::Shared {
    std::atomic<bool> cancelled{false};
    std::mutex mutex;  // guards owner
    SharedFileCopy *owner = nullptr;

    // Queues `action` on the owner's thread while the owner lives; a queued call to an owner
    // that goes before it runs is dropped with it.
    template <typename F>
    void post(F action)
    {
        const std::lock_guard lock(mutex);
        if (owner)
            QMetaObject::invokeMethod(owner, [target = owner, action] { action(target); }, Qt::QueuedConnection);
    }
};

SharedFileCopy::SharedFileCopy(const QList<QUrl> &sources, QObject *parent)
    : QObject(parent), m_shared(std::make_shared<Shared>())
{
    m_shared->owner = this;
    const auto body = [shared = m_shared, sources] {
        QStringList failures;
        for (const QUrl &source : sources) {
            try {
                RDPSessionManager::copyIntoSharedFolder(source, &shared->cancelled);
                shared->post([](SharedFileCopy *owner) { Q_EMIT owner->copied(); });
            } catch (const SharedFileError &error) {
                AppLogger::shared().log(QStringLiteral("Failed to copy file: ") + error.description(),
                                        QStringLiteral("RDP"), LogLevel::error);
                failures.append(error.description());
            }
        }
        shared->post([failures](SharedFileCopy *owner) { Q_EMIT owner->finished(failures); });
    };
    const auto stop = [weak = std::weak_ptr<Shared>(m_shared)] {
        if (const auto shared = weak.lock())
            shared->cancelled = true;
    };
    if (!WorkerThreads::start("RDP-SharedCopy", body, stop)) {
        const QString text = QStringLiteral("Could not copy: the system refused a new thread");
        AppLogger::shared().log(text, QStringLiteral("RDP"), LogLevel::error);
        m_shared->post([text](SharedFileCopy *owner) { Q_EMIT owner->finished({text}); });
    }
}

SharedFileCopy::~SharedFileCopy()
{
    m_shared->cancelled = true;
    const std::lock_guard lock(m_shared->mutex);
    m_shared->owner = nullptr;
}

void SharedFileCopy::cancel()
{
    m_shared->cancelled = true;
}
