/*
 * Drives KubeVirt virtual machines through the subresource API. subresourceRequest checks that the
 * machine belongs to the selected context, opens a direct request through the KubernetesService
 * passed in, builds and validates the URL, and sends the request. performOperation wraps a PUT
 * with the operationInProgress and lastError properties. The guest reads GET the guest-agent
 * subresources, decode the bodies and store the results. Each coroutine that writes properties
 * after a wait holds a QPointer to the service; the guest reads also compare a generation number
 * taken before the wait. As a result, a destroyed service or a superseded fetch writes nothing.
 */
#include "kube/KubeVirtService.h"

#include "kube/K8sStreamURL.h"
#include "kube/GuestAgentDecodeError.h"
#include "kube/KubeClientError.h"
#include "kube/KubeVirtServiceError.h"
#include "kube/KubernetesService.h"
#include "kube/KubeLog.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

namespace {

void log(const QString &message, const char *category, LogLevel level)
{
    KubeLog::write(message, QString::fromLatin1(category), level);
}

// The namespace and name pass through KubeDirectRequest::segment, while resource and subresource
// are inserted exactly as given. Example: "virtualmachines" and "start" end the path in
// .../virtualmachines/<name>/start.
QString subresourcePath(const KubeVirtVM &vm, const QString &resource, const QString &subresource)
{
    return QStringLiteral("apis/subresources.kubevirt.io/v1/namespaces/") + KubeDirectRequest::segment(vm.namespace_)
           + QLatin1Char('/') + resource + QLatin1Char('/') + KubeDirectRequest::segment(vm.name) + QLatin1Char('/')
           + subresource;
}

// What the server gave as its reason for a failed request.
enum class ReasonFrom { statusOnly, statusOrPlainText };

// A failed request's reason: the status with the server's message (the Status JSON's, or with
// statusOrPlainText a plain-text body's).
QString failureText(const KubeDirectRequest::Reply &reply, ReasonFrom from)
{
    // Caps both the plain-text body read and the final detail at 200 characters, so a large body
    // cannot flood the log or the error text. Examples: 404 with {"message":"not found"} gives
    // "HTTP 404: not found"; 500 with an empty body gives "HTTP 500".
    constexpr qsizetype maxDetail = 200;
    QString detail;
    const QJsonDocument document = QJsonDocument::fromJson(reply.body);
    // A JSON object without a string "message" gives an empty detail. statusOnly never reads a
    // non-JSON body. Both fall back to the bare status.
    if (document.isObject())
        detail = document.object().value(QStringLiteral("message")).toString();
    else if (from == ReasonFrom::statusOrPlainText)
        detail = QString::fromUtf8(reply.body.left(maxDetail)).trimmed();
    const QString status = QStringLiteral("HTTP %1").arg(reply.status);
    return detail.isEmpty() ? status : status + QStringLiteral(": ") + detail.left(maxDetail);
}

// Awaits one guest read: true when it succeeded, else a warning line that starts with `failure`.
template <typename T>
QCoro::Task<bool> succeeded(QCoro::Task<T> read, const char *failure)
{
    // Catches every std::exception so that one failed read cannot end fetchGuestInfo before the
    // other two finish. The error only reaches the log, under "VMInfo", and the caller sees false.
    try {
        co_await read;
        co_return true;
    } catch (const std::exception &error) {
        log(QLatin1String(failure) + kubeErrorDescription(error), "VMInfo", LogLevel::warning);
    }
    co_return false;
}

} // namespace

KubeVirtService::KubeVirtService(QObject *parent) : QObject(parent) {}

void KubeVirtService::setOperationInProgress(const std::optional<VMOperation> &operation)
{
    // Equal values emit nothing, so listeners see one signal per real change.
    if (m_operationInProgress == operation)
        return;
    m_operationInProgress = operation;
    Q_EMIT operationInProgressChanged();
}

void KubeVirtService::setLastError(const std::optional<QString> &error)
{
    if (m_lastError == error)
        return;
    m_lastError = error;
    Q_EMIT lastErrorChanged();
}

void KubeVirtService::setGuestOSInfo(const std::optional<GuestOSInfo> &info)
{
    m_guestOSInfo = info;
    Q_EMIT guestOSInfoChanged();
}

void KubeVirtService::setGuestFileSystems(const std::optional<QList<GuestFileSystem>> &fileSystems)
{
    m_guestFileSystems = fileSystems;
    Q_EMIT guestFileSystemsChanged();
}

void KubeVirtService::setGuestUsers(const std::optional<QList<GuestUser>> &users)
{
    m_guestUsers = users;
    Q_EMIT guestUsersChanged();
}

void KubeVirtService::setGuestInfoError(const std::optional<QString> &error)
{
    if (m_guestInfoError == error)
        return;
    m_guestInfoError = error;
    Q_EMIT guestInfoErrorChanged();
}

QCoro::Task<KubeDirectRequest::Reply> KubeVirtService::subresourceRequest(QByteArray method, QString resource,
                                                                          KubeVirtVM vm, QString subresource,
                                                                          KubernetesService *kubeService)
{
    // Checked first, so a machine listed from another context throws before any request is opened.
    kubeService->requireContextOf(vm);
    const std::unique_ptr<KubeDirectRequest> request = co_await KubeDirectRequest::open(kubeService);
    const QString path = subresourcePath(vm, resource, subresource);
    // StrictMode rejects malformed text instead of repairing it. An empty host is also refused,
    // because the request could not reach a server.
    const QUrl url(request->urlText(path), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        // The text is logged: the server URL goes in without its user info.
        throw KubeVirtServiceError::invalidURL(QStringLiteral("Bad URL: %1/%2")
                                                   .arg(request->server().toString(QUrl::RemoveUserInfo
                                                                                   | QUrl::StripTrailingSlash),
                                                        path));
    }
    std::optional<QByteArray> body;
    // Only PUT carries a body; GET sends none.
    if (method == "PUT")
        body = QByteArrayLiteral("{}");
    co_return co_await request->send(method, url, body, true);
}

QCoro::Task<> KubeVirtService::performOperation(VMOperation operation, KubeVirtVM vm, QString resource,
                                                QString subresource, KubernetesService *kubeService)
{
    // The service may be deleted while the request is pending. self then becomes null, and every
    // property write after the wait checks it.
    const QPointer<KubeVirtService> self(this);
    const QString name = rawValue(operation);
    setOperationInProgress(operation);
    // Cleared at the start, so a stale error from the previous operation is never shown alongside
    // the new one.
    setLastError(std::nullopt);
    log(QStringLiteral("%1 VM '%2' in %3").arg(name, vm.name, vm.namespace_), "VMLifecycle", LogLevel::info);

    try {
        const KubeDirectRequest::Reply reply =
            co_await subresourceRequest("PUT", resource, vm, subresource, kubeService);
        // A non-2xx reply is thrown inside the try, so it takes the same catch path as a transport
        // error: lastError is set, the failure is logged, the progress is cleared and the
        // exception is rethrown.
        if (!reply.isSuccess()) {
            // statusOnly keeps raw bodies out of lifecycle errors. Example: 409 with the Status
            // message "VM is already running" gives "HTTP 409: VM is already running".
            const QString detail = failureText(reply, ReasonFrom::statusOnly);
            log(QStringLiteral("%1 failed for '%2': %3").arg(name, vm.name, detail), "VMLifecycle", LogLevel::error);
            throw KubeVirtServiceError::operationFailed(name, detail);
        }
    } catch (const std::exception &error) {
        const QString description = kubeErrorDescription(error);
        if (self)
            setLastError(description);
        log(QStringLiteral("%1 failed for '%2': %3").arg(name, vm.name, description), "VMLifecycle", LogLevel::error);
        if (self)
            setOperationInProgress(std::nullopt);
        // A bare throw rethrows the original exception, so the caller can still catch its concrete
        // type.
        throw;
    }
    // Reached only for a 2xx reply; the progress is cleared only if the service still exists.
    log(QStringLiteral("%1 succeeded for '%2'").arg(name, vm.name), "VMLifecycle", LogLevel::info);
    if (self)
        setOperationInProgress(std::nullopt);
}

QUrl KubeVirtService::consoleWebSocketURL(const KubeVirtVM &vm, const KubernetesService &kubeService) const
{
    // Runs before the URL is built, so a machine from another context throws contextNotCurrent
    // instead of getting a console URL for the wrong cluster.
    kubeService.requireContextOf(vm);
    const QUrl url = K8sStreamURL::virtualMachineInstanceURL(kubeService.apiServerURL(), vm.namespace_, vm.name,
                                                             QStringLiteral("console"));
    if (!url.isValid())
        throw KubeVirtServiceError::invalidURL(QStringLiteral("Could not build console URL for VM '%1'").arg(vm.name));
    return url;
}

// Guest-agent information ---------------------------------------------------------------------

void KubeVirtService::clearGuestInfo()
{
    // Bumped first, so any guest read still in flight drops its result when it completes.
    ++m_guestGeneration;
    setGuestOSInfo(std::nullopt);
    setGuestFileSystems(std::nullopt);
    setGuestUsers(std::nullopt);
    setGuestInfoError(std::nullopt);
}

QCoro::Task<QByteArray> KubeVirtService::guestRead(KubeVirtVM vm, QString subresource, KubernetesService *kubeService)
{
    const KubeDirectRequest::Reply reply =
        co_await subresourceRequest("GET", QStringLiteral("virtualmachineinstances"), vm, subresource, kubeService);
    // statusOrPlainText lets a plain-text failure body become the detail, for example "HTTP 503: "
    // followed by the first 200 characters of the body.
    if (!reply.isSuccess())
        throw KubeClientError(KubeClientError::Kind::requestFailed,
                              failureText(reply, ReasonFrom::statusOrPlainText), reply.status);
    co_return reply.body;
}

QCoro::Task<GuestOSInfo> KubeVirtService::fetchGuestOSInfo(KubeVirtVM vm, KubernetesService *kubeService)
{
    const QPointer<KubeVirtService> self(this);
    // Captured before the wait. If fetchGuestInfo or clearGuestInfo runs meanwhile, the counter
    // moves on and this result is returned but not stored.
    const quint64 generation = m_guestGeneration;
    // A decode failure throws out of the coroutine before anything is stored.
    const GuestOSInfo info = GuestOSInfo::decode(co_await guestRead(vm, QStringLiteral("guestosinfo"), kubeService));
    if (self && generation == m_guestGeneration)
        setGuestOSInfo(info);
    co_return info;
}

QCoro::Task<QList<GuestFileSystem>> KubeVirtService::fetchGuestFileSystems(KubeVirtVM vm, KubernetesService *kubeService)
{
    const QPointer<KubeVirtService> self(this);
    const quint64 generation = m_guestGeneration;
    const GuestFileSystemList list =
        GuestFileSystemList::decode(co_await guestRead(vm, QStringLiteral("filesystemlist"), kubeService));
    // A reply without items counts as an empty list rather than a failure, so an empty list is
    // stored.
    const QList<GuestFileSystem> items = list.items.value_or(QList<GuestFileSystem>());
    if (self && generation == m_guestGeneration)
        setGuestFileSystems(items);
    co_return items;
}

QCoro::Task<QList<GuestUser>> KubeVirtService::fetchGuestUsers(KubeVirtVM vm, KubernetesService *kubeService)
{
    const QPointer<KubeVirtService> self(this);
    const quint64 generation = m_guestGeneration;
    const GuestUserList list = GuestUserList::decode(co_await guestRead(vm, QStringLiteral("userlist"), kubeService));
    const QList<GuestUser> items = list.items.value_or(QList<GuestUser>());
    if (self && generation == m_guestGeneration)
        setGuestUsers(items);
    co_return items;
}

QCoro::Task<> KubeVirtService::fetchGuestInfo(KubeVirtVM vm, KubernetesService *kubeService)
{
    const QPointer<KubeVirtService> self(this);
    // Bumped before the reset, so reads from an earlier fetch that are still pending cannot fill
    // the properties cleared below.
    ++m_guestGeneration;
    const quint64 generation = m_guestGeneration;
    setGuestInfoError(std::nullopt);
    setGuestOSInfo(std::nullopt);
    setGuestFileSystems(std::nullopt);
    setGuestUsers(std::nullopt);

    // The three start at once (tasks run eagerly up to their first wait) and are awaited in order.
    QCoro::Task<bool> osRead = succeeded(fetchGuestOSInfo(vm, kubeService), "Guest OS info fetch failed: ");
    QCoro::Task<bool> fileSystemRead =
        succeeded(fetchGuestFileSystems(vm, kubeService), "Guest filesystem info fetch failed: ");
    QCoro::Task<bool> userRead = succeeded(fetchGuestUsers(vm, kubeService), "Guest user list fetch failed: ");
    // Awaiting in order costs nothing in parallelism, since all three requests are already
    // running. A slow OS read only delays when the other outcomes are looked at.
    const bool os = co_await osRead;
    const bool fileSystems = co_await fileSystemRead;
    const bool users = co_await userRead;
    // Only a total failure sets the error. For example, if the OS read fails while the user read
    // succeeds, guestInfoError stays empty and the failure is only logged. The generation check
    // stops a superseded fetch from setting the error over a newer one.
    if (!os && !fileSystems && !users && self && generation == m_guestGeneration)
        setGuestInfoError(QStringLiteral("Guest agent not available"));
}
