/*
 * Holds the Kubernetes selection state: the selected context and namespace, the listed namespaces,
 * machines, pods and workloads, the current API client, and the loading and error flags. Selecting
 * a context clears the lists, drops the client and starts a namespace load. Selecting a namespace
 * clears the resource lists and starts a resource load. Loads are coroutines guarded by a QPointer
 * and by the context and namespace generation counters, so a load overtaken by a newer selection,
 * or by destruction, writes nothing. Each load takes an id from beginLoading, and endLoading
 * clears isLoading only for the latest id.
 */
#include "kube/KubernetesService.h"

#include "kube/KubeClientError.h"
#include "kube/KubeLog.h"

#include <QPointer>

namespace {

void log(const QString &message, LogLevel level)
{
    KubeLog::write(message, QStringLiteral("K8s"), level);
}

} // namespace

KubernetesService::KubernetesService(QObject *parent) : QObject(parent) {}

KubernetesService::~KubernetesService()
{
    // Shutting the client down resumes the loads waiting on it at once: they must find themselves
    // superseded and write nothing.
    ++m_contextGeneration;
    // Both counters advance, so loads of either kind see themselves as superseded. Resetting the
    // owner keeps a resumed load's endLoading from matching it.
    ++m_namespaceGeneration;
    m_loadingOwner = 0;
    if (m_currentClient)
        m_currentClient->shutdown();
}

// Setters: store, and notify only when the value changed (kubeConfig and currentClient always).

void KubernetesService::setContexts(const QList<KubeContext> &contexts)
{
    if (m_contexts == contexts)
        return;
    m_contexts = contexts;
    Q_EMIT contextsChanged();
}

void KubernetesService::setNamespaces(const QStringList &namespaces)
{
    if (m_namespaces == namespaces)
        return;
    m_namespaces = namespaces;
    Q_EMIT namespacesChanged();
}

void KubernetesService::setVirtualMachines(const QList<KubeVirtVM> &virtualMachines)
{
    if (m_virtualMachines == virtualMachines)
        return;
    m_virtualMachines = virtualMachines;
    Q_EMIT virtualMachinesChanged();
}

void KubernetesService::setPods(const QList<KubePod> &pods)
{
    if (m_pods == pods)
        return;
    m_pods = pods;
    Q_EMIT podsChanged();
}

void KubernetesService::setWorkloads(const QList<KubeWorkload> &workloads)
{
    if (m_workloads == workloads)
        return;
    m_workloads = workloads;
    Q_EMIT workloadsChanged();
}

void KubernetesService::setIsLoading(bool isLoading)
{
    if (m_isLoading == isLoading)
        return;
    m_isLoading = isLoading;
    Q_EMIT isLoadingChanged();
}

void KubernetesService::setError(const std::optional<QString> &error)
{
    if (m_error == error)
        return;
    m_error = error;
    Q_EMIT errorChanged();
}

void KubernetesService::setLoadError(LoadStep step, const QString &error)
{
    m_failedStep = step;
    setError(error);
}

void KubernetesService::clearLoadError()
{
    m_failedStep.reset();
    setError(std::nullopt);
}

void KubernetesService::setKubeConfig(const std::optional<KubeConfig> &kubeConfig)
{
    m_kubeConfig = kubeConfig;
    Q_EMIT kubeConfigChanged();
}

void KubernetesService::setCurrentClient(const std::shared_ptr<KubeAPIClient> &client)
{
    m_currentClient = client;
    Q_EMIT currentClientChanged();
}

void KubernetesService::setCurrentClientContext(const std::optional<QString> &name)
{
    if (m_currentClientContext == name)
        return;
    m_currentClientContext = name;
    Q_EMIT currentClientContextChanged();
}

void KubernetesService::setSelectedContext(const std::optional<KubeContext> &context)
{
    // Only the signal depends on a change. contextChanged runs even when the same context is set
    // again, and reload relies on that to restart a failed namespace load.
    if (m_selectedContext != context) {
        m_selectedContext = context;
        Q_EMIT selectedContextChanged();
    }
    contextChanged();
}

void KubernetesService::setSelectedNamespace(const std::optional<QString> &namespaceName)
{
    // Likewise, namespaceChanged runs on every call, so setting the same namespace lists its
    // resources again.
    if (m_selectedNamespace != namespaceName) {
        m_selectedNamespace = namespaceName;
        Q_EMIT selectedNamespaceChanged();
    }
    namespaceChanged();
}

void KubernetesService::dropCurrentClient()
{
    if (!m_currentClient)
        return;
    // Shut down before the client is released, so requests waiting on the old client resume now.
    // Their generation check then finds them superseded.
    m_currentClient->shutdown();
    setCurrentClient(nullptr);
    setCurrentClientContext(std::nullopt);
}

void KubernetesService::contextChanged()
{
    // Bumped before the lists are cleared, so a namespace load still running sees the mismatch and
    // drops its result.
    ++m_contextGeneration;
    setNamespaces({});
    setVirtualMachines({});
    setPods({});
    setWorkloads({});
    // Always runs namespaceChanged, which bumps the namespace generation so resource loads for the
    // old context are superseded too.
    setSelectedNamespace(std::nullopt);
    dropCurrentClient();
    // The returned task is not awaited: it runs up to its first wait and then finishes on its own.
    if (m_selectedContext)
        loadNamespaces(*m_selectedContext);
}

void KubernetesService::namespaceChanged()
{
    ++m_namespaceGeneration;
    setVirtualMachines({});
    setPods({});
    setWorkloads({});
    // Without both a context and a namespace there is nothing to list, so the lists stay empty.
    if (!m_selectedNamespace || !m_selectedContext)
        return;
    loadResources(*m_selectedContext, *m_selectedNamespace);
}

QCoro::Task<> KubernetesService::loadNamespaces(KubeContext context)
{
    const QPointer<KubernetesService> self(this);
    const quint64 generation = m_contextGeneration;
    // Takes ownership of isLoading. An older load that finishes later calls endLoading with its
    // own id and leaves the flag alone.
    const quint64 loadId = beginLoading();
    clearLoadError();
    log(QStringLiteral("Loading namespaces for context '%1'").arg(context.name), LogLevel::info);

    QStringList names;
    try {
        co_await client(context.name);
        // The service may have been destroyed during the wait, and then no member may be touched.
        if (!self)
            co_return;
        log(QStringLiteral("Client created, listing namespaces..."), LogLevel::info);
        names = co_await clusterList(context.name, QStringLiteral("/api/v1/namespaces"), [](const QByteArray &body) {
            return KubeResourceMapper::namespaceNamesFromReply(body);
        });
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        log(QStringLiteral("Failed to load namespaces: ") + kubeErrorDebugDescription(error), LogLevel::error);
        // A later context write has started its own load; its state is not ours to touch.
        if (generation == m_contextGeneration)
            setNamespaceLoadError(error, context);
        else
            endLoading(loadId);
        co_return;
    }
    if (!self)
        co_return;
    log(QStringLiteral("Loaded %1 namespaces").arg(names.size()), LogLevel::info);
    // The names belong to a context that is no longer selected, so they are dropped and only this
    // load's claim on isLoading is released.
    if (generation != m_contextGeneration) {
        endLoading(loadId);
        co_return;
    }
    setNamespaces(names);
    endLoading(loadId);
    // Selects the context's default namespace only if the cluster listed it. Example: a default
    // "dev" missing from ["default", "prod"] leaves no namespace selected. Selecting a namespace
    // starts the resource load through namespaceChanged.
    if (context.namespace_ && names.contains(*context.namespace_))
        setSelectedNamespace(*context.namespace_);
}

void KubernetesService::setNamespaceLoadError(const std::exception &error, const KubeContext &context)
{
    // A client that could not be made already names its context (and has no usable server).
    const auto *serviceError = dynamic_cast<const KubeServiceError *>(&error);
    const bool namesContext = serviceError && serviceError->errorCase() == KubeServiceError::Case::clientCreationFailed;
    // Example: a failure for context "prod" whose cluster has a valid server reads "Failed to load
    // namespaces: <description> (context 'prod', <server>)".
    setLoadError(LoadStep::namespaces, QStringLiteral("Failed to load namespaces: ") + kubeErrorDescription(error)
                                           + (namesContext ? QString() : clusterNote(context)));
    // Clears isLoading directly rather than through endLoading; the caller only reaches here while
    // this load's generation is still current.
    setIsLoading(false);
}

QString KubernetesService::clusterNote(const KubeContext &context) const
{
    QString note = QStringLiteral(" (context '%1'").arg(context.name);
    // A missing kubeconfig or an unknown cluster gives an empty URL, and the note then holds only
    // the context name.
    const KubeConfig::Cluster *cluster = m_kubeConfig ? m_kubeConfig->cluster(context.cluster) : nullptr;
    const QUrl server = cluster ? QUrl(cluster->server, QUrl::StrictMode) : QUrl();
    // Without user info: a server URL may carry a password.
    if (server.isValid() && !server.host().isEmpty())
        note += QStringLiteral(", ") + server.toString(QUrl::RemoveUserInfo | QUrl::StripTrailingSlash);
    return note + QLatin1Char(')');
}

QCoro::Task<> KubernetesService::reload()
{
    // Retries the step that failed. A kubeconfig failure calls loadKubeConfig, and any other case,
    // including no failure, falls through to refresh.
    if (m_failedStep == LoadStep::kubeConfig) {
        loadKubeConfig();
        co_return;
    }
    if (m_failedStep == LoadStep::namespaces && m_selectedContext) {
        // Setting a copy of the same context still runs contextChanged, which clears the state and
        // starts a fresh namespace load.
        setSelectedContext(KubeContext(*m_selectedContext));
        co_return;
    }
    co_await refresh();
}

void KubernetesService::requireSelectedContext(const QString &itemName, const QString &itemContext) const
{
    // An empty itemContext always passes. Otherwise the names must match exactly, and with no
    // context selected the current context is reported as empty.
    if (itemContext.isEmpty() || (m_selectedContext && m_selectedContext->name == itemContext))
        return;
    throw KubeServiceError::contextNotCurrent(itemName, itemContext,
                                              m_selectedContext ? m_selectedContext->name : QString());
}

quint64 KubernetesService::beginLoading()
{
    // Each load gets a fresh id and becomes the owner, replacing any earlier owner.
    m_loadingOwner = ++m_lastLoadId;
    setIsLoading(true);
    return m_loadingOwner;
}

void KubernetesService::endLoading(quint64 loadId)
{
    // Only the latest owner clears the flag. Example: load 3 ending after load 4 began leaves
    // isLoading true until load 4 ends.
    if (m_loadingOwner == loadId)
        setIsLoading(false);
}
