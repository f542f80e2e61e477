#pragma once

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <memory>

// One run of copies into the RDP shared folder on a worker thread ("RDP-SharedCopy"): the
// dropped entries one after the other, each as RDPSessionManager::copyIntoSharedFolder does it.
// The owner's thread (GUI) hears copied() after each entry that arrived and finished() once at
// the end, with the texts of those that did not. cancel() stops the copy at its next block of at
// most 1 MiB and removes the partial copy. The destructor cancels; the thread ends by itself
// soon after and is joined by WorkerThreads, and nothing reaches this object any more.
class SharedFileCopy : public QObject
{
    Q_OBJECT

public:
    explicit SharedFileCopy(const QList<QUrl> &sources, QObject *parent = nullptr);
    ~SharedFileCopy() override;

    void cancel();

Q_SIGNALS:
    void copied();
    void finished(const QStringList &failures);

private:
    struct Shared;
    const std::shared_ptr<Shared> m_shared;  // with the thread
};
