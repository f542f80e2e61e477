/*
 * Loads the KubeVirt virtual machine instances, pods and workloads of the selected namespace from
 * the cluster and passes each list to the service's setters. refresh() only runs when both a
 * context and a namespace are selected. loadResources() then runs the three loaders in order and
 * stops between them when the service is gone or the selection has changed. Each loader awaits
 * client() first, then fetches through clusterList() with a mapping callback, and tags each mapped
 * record with the context name. Only the VM loader drives the loading indicator and the error
 * state; pod and workload failures end in empty or partial lists.
 */
#include "kube/KubernetesService.h"

#include "kube/KubeClientError.h"
#include "kube/KubeLog.h"

#include <QPointer>

// Loading of the selected namespace's virtual machines, pods and workloads. Every loader notes the
// namespace generation when it starts and drops its result (and asks for no client) once a later
// selection has superseded it.

namespace {

void log(const QString &message, LogLevel level)
{
    KubeLog::write(message, QStringLiteral("K8s"), level);
}

// Percent-encodes the namespace so it stays one path segment; e.g. prefix "/api/v1", namespace
// "dev" and resource "pods" give "/api/v1/namespaces/dev/pods".
QString namespacePath(const QString &prefix, const QString &namespaceName, const QString &resource)
{
    return prefix + QStringLiteral("/namespaces/") + QString::fromLatin1(QUrl::toPercentEncoding(namespaceName))
           + QLatin1Char('/') + resource;
}

// Marks each listed record with the context it came from.
template <typename Item>
std::optional<QList<Item>> fromContext(std::optional<QList<Item>> items, const QString &contextName)
{
    // An empty optional is passed on unchanged; only a present list is tagged.
    if (items) {
        for (Item &item : *items)
            item.contextName = contextName;
    }
    return items;
}

} // namespace

QCoro::Task<> KubernetesService::refresh()
{
    if (!m_selectedContext || !m_selectedNamespace)
        co_return;
    co_await loadResources(*m_selectedContext, *m_selectedNamespace);
}

QCoro::Task<> KubernetesService::loadResources(KubeContext context, QString namespaceName)
{
    // The guarded pointer becomes null if the service is destroyed while a loader is suspended, so
    // each check after an await can tell whether members may still be read.
    const QPointer<KubernetesService> self(this);
    // Noted once before the first await: a selection change while VMs or pods load skips the
    // remaining loaders.
    const quint64 generation = m_namespaceGeneration;
    co_await loadVirtualMachines(context, namespaceName);
    if (!self || generation != m_namespaceGeneration)
        co_return;
    co_await loadPods(context, namespaceName);
    if (!self || generation != m_namespaceGeneration)
        co_return;
    co_await loadWorkloads(context, namespaceName);
}

QCoro::Task<> KubernetesService::loadVirtualMachines(KubeContext context, QString namespaceName)
{
    const QPointer<KubernetesService> self(this);
    const quint64 generation = m_namespaceGeneration;
    // Captures by reference, so each call compares the live m_namespaceGeneration against the one
    // noted here.
    const auto current = [&] { return self && generation == m_namespaceGeneration; };
    // Each exit that still has a service hands this id back to endLoading(), except the
    // current-generation error path, where setVMLoadError() clears the loading flag instead.
    const quint64 loadId = beginLoading();
    clearLoadError();

    QList<KubeVirtVM> machines;
    try {
        // Asked for first so that a missing context or credential fails before any request.
        co_await client(context.name);
        if (!current()) {
            if (self)
                endLoading(loadId);
            co_return;
        }
        // VirtualMachine resources are fetched before the instance list because
        // virtualMachinesFromReply() maps each instance with them; failing to get them yields
        // empty resources rather than ending the load.
        const KubeResourceMapper::VMResources resources = co_await fetchVMResources(context.name, namespaceName);
        if (!current()) {
            if (self)
                endLoading(loadId);
            co_return;
        }
        machines = co_await clusterList(
            context.name,
            namespacePath(QStringLiteral("/apis/kubevirt.io/v1"), namespaceName, QStringLiteral("virtualmachineinstances")),
            [&](const QByteArray &body) {
                return fromContext(KubeResourceMapper::virtualMachinesFromReply(body, namespaceName, resources),
                                   context.name);
            });
    } catch (const std::exception &error) {
        // Once the service is gone nothing may be touched, not even endLoading().
        if (!self)
            co_return;
        // Only an error of the current selection is shown; a superseded load just gives back its
        // loading id.
        if (generation == m_namespaceGeneration)
            setVMLoadError(error);
        else
            endLoading(loadId);
        co_return;
    }
    if (!self)
        co_return;
    // A superseded result is discarded, but its loading id is still ended.
    if (generation == m_namespaceGeneration)
        setVirtualMachines(machines);
    endLoading(loadId);
}

// Does not throw for a failed request: the error is logged as a warning and default-constructed
// VMResources are returned, so the instance list still loads.
QCoro::Task<KubeResourceMapper::VMResources> KubernetesService::fetchVMResources(QString contextName,
                                                                                 QString namespaceName)
{
    try {
        co_return co_await clusterList(
            contextName,
            namespacePath(QStringLiteral("/apis/kubevirt.io/v1"), namespaceName, QStringLiteral("virtualmachines")),
            [](const QByteArray &body) { return KubeResourceMapper::vmResourcesFromReply(body); });
    } catch (const std::exception &error) {
        log(QStringLiteral("Failed to load VirtualMachine resources: ") + kubeErrorDescription(error), LogLevel::warning);
    }
    co_return KubeResourceMapper::VMResources();
}

void KubernetesService::setVMLoadError(const std::exception &error)
{
    // Records the error under the resources step and switches the loading flag off directly,
    // without an endLoading() call.
    setLoadError(LoadStep::resources, QStringLiteral("Failed to load VMIs: ") + kubeErrorDescription(error));
    setIsLoading(false);
}

// Neither starts loading nor records errors: a missing client and a failed list both end in an
// empty pod list for the current selection.
QCoro::Task<> KubernetesService::loadPods(KubeContext context, QString namespaceName)
{
    const QPointer<KubernetesService> self(this);
    const quint64 generation = m_namespaceGeneration;
    QList<KubePod> result;
    try {
        co_await client(context.name);
        if (!self || generation != m_namespaceGeneration)
            co_return;
        result = co_await clusterList(context.name, namespacePath(QStringLiteral("/api/v1"), namespaceName, QStringLiteral("pods")),
                                    [&](const QByteArray &body) {
                                        return fromContext(KubeResourceMapper::podsFromReply(body, namespaceName),
                                                           context.name);
                                    });
    } catch (const std::exception &) {
        result.clear();  // a failed load shows no pods
    }
    if (self && generation == m_namespaceGeneration)
        setPods(result);
}

// A client failure empties the workload list at once; otherwise the four kinds are fetched in
// table order and concatenated.
QCoro::Task<> KubernetesService::loadWorkloads(KubeContext context, QString namespaceName)
{
    const QPointer<KubernetesService> self(this);
    const quint64 generation = m_namespaceGeneration;
    const auto current = [&] { return self && generation == m_namespaceGeneration; };

    try {
        co_await client(context.name);
    } catch (const std::exception &) {
        if (current())
            setWorkloads({});
        co_return;
    }

    struct Kind {
        WorkloadKind kind;
        const char *prefix;
        const char *resource;
        const char *plural;
    };
    // The prefix and resource form the request path; the plural only names the kind in the log
    // line.
    static const Kind kinds[] = {
        {WorkloadKind::deployment, "/apis/apps/v1", "deployments", "Deployments"},
        {WorkloadKind::statefulSet, "/apis/apps/v1", "statefulsets", "StatefulSets"},
        {WorkloadKind::daemonSet, "/apis/apps/v1", "daemonsets", "DaemonSets"},
        {WorkloadKind::job, "/apis/batch/v1", "jobs", "Jobs"},
    };
    QList<KubeWorkload> result;
    for (const Kind &kind : kinds) {
        // Checked before each request, so a superseded load sends no more requests and sets
        // nothing.
        if (!current())
            co_return;
        try {
            result += co_await clusterList(
                context.name, namespacePath(QString::fromLatin1(kind.prefix), namespaceName, QString::fromLatin1(kind.resource)),
                [&](const QByteArray &body) {
                    return fromContext(KubeResourceMapper::workloadsFromReply(body, kind.kind, namespaceName),
                                       context.name);
                });
        } catch (const std::exception &error) {
            // A failed kind is only logged at debug level; the kinds already loaded are kept and
            // the next kind is still tried.
            log(QStringLiteral("Failed to load %1: ").arg(QLatin1String(kind.plural)) + kubeErrorDescription(error),
                LogLevel::debug);
        }
    }
    // Set even when every kind failed, in which case the list is empty.
    if (current())
        setWorkloads(result);
}
