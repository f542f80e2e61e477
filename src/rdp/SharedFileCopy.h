#pragma once

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <thread>

// One run of copies into the RDP shared folder on a worker thread ("RDP-SharedCopy"): the
// dropped entries one after the other, each as RDPSessionManager::copyIntoSharedFolder does it.
// The owner's thread (GUI) hears copied() after each entry that arrived and finished() once at
// the end, with the texts of those that did not. cancel() stops the copy at its next block of at
// most 1 MiB and removes the partial copy. The destructor cancels and joins the worker.
class SharedFileCopy : public QObject
{
    Q_OBJECT

public:
    explicit SharedFileCopy(const QList<QUrl> &sources, QObject *parent = nullptr);
    ~SharedFileCopy() override;

    void cancel() { m_cancelled = true; }

Q_SIGNALS:
    void copied();
    void finished(const QStringList &failures);

private:
    std::atomic<bool> m_cancelled{false};
    std::thread m_worker;
};
