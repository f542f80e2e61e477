#pragma once

#include "kube/GuestFileSystem.h"
#include "kube/GuestOSInfo.h"
#include "kube/GuestUser.h"
#include "kube/KubeDirectRequest.h"
#include "kube/VMOperation.h"
#include "model/KubeVirtVM.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

class KubernetesService;

// Lifecycle operations of a KubeVirt virtual machine, its serial-console URL and the guest agent's
// information, through the KubeVirt subresource API. One per main window, GUI thread only; the
// shared KubernetesService is passed to each call and not kept. operationInProgress, lastError and
// guestInfoError notify only on a change; the three guest records notify on every write.
class KubeVirtService : public QObject
{
    Q_OBJECT

public:
    explicit KubeVirtService(QObject *parent = nullptr);

    // The lifecycle operation now running; absent when none runs.
    const std::optional<VMOperation> &operationInProgress() const { return m_operationInProgress; }
    // Description of the last failed lifecycle operation; cleared when the next one starts.
    const std::optional<QString> &lastError() const { return m_lastError; }
    const std::optional<GuestOSInfo> &guestOSInfo() const { return m_guestOSInfo; }
    const std::optional<QList<GuestFileSystem>> &guestFileSystems() const { return m_guestFileSystems; }
    const std::optional<QList<GuestUser>> &guestUsers() const { return m_guestUsers; }
    // "Guest agent not available" after all three guest reads of one fetch failed.
    const std::optional<QString> &guestInfoError() const { return m_guestInfoError; }

    // One request to a subresource of a machine ("virtualmachines" or "virtualmachineinstances"):
    // "PUT" carries the body "{}"; every request has "Content-Type: application/json". Returns
    // whatever HTTP status came back. Throws the credential errors, KubeServiceError
    // (contextNotCurrent: the machine was listed from another context than the selected one),
    // KubeVirtServiceError (invalidURL) and KubeClientError (transport failure).
    QCoro::Task<KubeDirectRequest::Reply> subresourceRequest(QByteArray method, QString resource, KubeVirtVM vm,
                                                             QString subresource, KubernetesService *kubeService);

    // PUTs the subresource; any 2xx is success. On failure sets lastError, logs and rethrows
    // (KubeVirtServiceError::operationFailed for another status).
    QCoro::Task<> performOperation(VMOperation operation, KubeVirtVM vm, QString resource, QString subresource,
                                   KubernetesService *kubeService);

    // The WebSocket URL of the machine's serial console ("wss://" for an "https://" server).
    // Throws the server URL's error, KubeServiceError::contextNotCurrent or
    // KubeVirtServiceError::invalidURL.
    QUrl consoleWebSocketURL(const KubeVirtVM &vm, const KubernetesService &kubeService) const;

    // Resets the guest records, runs the three reads at once and sets guestInfoError when all
    // three failed. Never throws. Reads that end after a later fetch or clear store nothing.
    QCoro::Task<> fetchGuestInfo(KubeVirtVM vm, KubernetesService *kubeService);
    // The single reads: each stores its result before returning. A status other than 2xx or a
    // body that does not decode is a failure (KubeClientError, GuestAgentDecodeError).
    QCoro::Task<GuestOSInfo> fetchGuestOSInfo(KubeVirtVM vm, KubernetesService *kubeService);
    QCoro::Task<QList<GuestFileSystem>> fetchGuestFileSystems(KubeVirtVM vm, KubernetesService *kubeService);
    QCoro::Task<QList<GuestUser>> fetchGuestUsers(KubeVirtVM vm, KubernetesService *kubeService);
    // Clears the four guest properties; leaves operationInProgress and lastError alone.
    void clearGuestInfo();

Q_SIGNALS:
    void operationInProgressChanged();
    void lastErrorChanged();
    void guestOSInfoChanged();
    void guestFileSystemsChanged();
    void guestUsersChanged();
    void guestInfoErrorChanged();

private:
    void setOperationInProgress(const std::optional<VMOperation> &operation);
    void setLastError(const std::optional<QString> &error);
    void setGuestOSInfo(const std::optional<GuestOSInfo> &info);
    void setGuestFileSystems(const std::optional<QList<GuestFileSystem>> &fileSystems);
    void setGuestUsers(const std::optional<QList<GuestUser>> &users);
    void setGuestInfoError(const std::optional<QString> &error);

    // GET of a guest-agent subresource; its body when the status is 2xx.
    QCoro::Task<QByteArray> guestRead(KubeVirtVM vm, QString subresource, KubernetesService *kubeService);

    std::optional<VMOperation> m_operationInProgress;
    std::optional<QString> m_lastError;
    std::optional<GuestOSInfo> m_guestOSInfo;
    std::optional<QList<GuestFileSystem>> m_guestFileSystems;
    std::optional<QList<GuestUser>> m_guestUsers;
    std::optional<QString> m_guestInfoError;

    // Bumped by every fetch and clear; a guest read of an older generation stores nothing.
    quint64 m_guestGeneration = 0;
};
