#pragma once

#include "kube/KubeAPIClient.h"
#include "kube/KubeClientError.h"
#include "kube/KubeConfig.h"
#include "kube/KubeResourceMapper.h"
#include "kube/KubeServiceError.h"
#include "model/KubeContext.h"
#include "model/KubePod.h"
#include "model/KubeVirtVM.h"
#include "model/KubeWorkload.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

// What the user sees of the clusters: the kubeconfig's contexts, the namespaces of the selected
// context and the resources of the selected namespace, with the two selections, a loading flag and
// an error text. One instance, created at start-up and shared by every window; GUI thread only.
// Each setter notifies only on a change, except kubeConfig and currentClient (every write); the two
// selections run their change handlers on every write.
class KubernetesService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList namespaces READ namespaces NOTIFY namespacesChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)

public:
    explicit KubernetesService(QObject *parent = nullptr);
    // Shuts the cached client down.
    ~KubernetesService() override;

    const QList<KubeContext> &contexts() const { return m_contexts; }
    // Namespace names of the selected context, sorted.
    const QStringList &namespaces() const { return m_namespaces; }
    const QList<KubeVirtVM> &virtualMachines() const { return m_virtualMachines; }
    const QList<KubePod> &pods() const { return m_pods; }
    const QList<KubeWorkload> &workloads() const { return m_workloads; }
    // True while namespaces or virtual machines are being loaded.
    bool isLoading() const { return m_isLoading; }
    // The last load error, as the user sees it.
    const std::optional<QString> &error() const { return m_error; }
    // The load steps, in the order each one starts the next.
    enum class LoadStep { kubeConfig, namespaces, resources };
    // The step whose failure error() reports; absent while no load has failed. Changes together
    // with error().
    const std::optional<LoadStep> &failedStep() const { return m_failedStep; }
    const std::optional<KubeContext> &selectedContext() const { return m_selectedContext; }
    const std::optional<QString> &selectedNamespace() const { return m_selectedNamespace; }
    const std::optional<KubeConfig> &kubeConfig() const { return m_kubeConfig; }
    const std::shared_ptr<KubeAPIClient> &currentClient() const { return m_currentClient; }
    const std::optional<QString> &currentClientContext() const { return m_currentClientContext; }

    // Writing a selection clears what no longer fits and starts the loads that fill it again.
    void setSelectedContext(const std::optional<KubeContext> &context);
    void setSelectedNamespace(const std::optional<QString> &namespaceName);

    // Reads the kubeconfig (KUBECONFIG as one path, else ~/.kube/config) and fills contexts;
    // selects the current context when none is selected. Failures go to error(); never throws.
    void loadKubeConfig();

    // The API client for a context, cached while requests name the same context. Throws
    // KubeServiceError (noKubeConfig, clientCreationFailed, execAuthFailed) or KubeClientError.
    QCoro::Task<std::shared_ptr<KubeAPIClient>> client(QString contextName);

    // The selected context's API server URL as written in the kubeconfig.
    // Throws KubeServiceError (noContextSelected, clientCreationFailed).
    QUrl apiServerURL() const;
    // A bearer token for the selected context: literal, from the token file or from the exec
    // plugin (run each time; nothing is cached). Throws KubeServiceError or KubeClientError.
    QCoro::Task<QString> bearerToken();
    // The same for a named context, whatever is selected now (a forward keeps its own cluster).
    QCoro::Task<QString> bearerToken(QString contextName);
    // The selected context's cluster CA as PEM text (the data, else the file the kubeconfig
    // names); absent when unknown. Throws KubeClientError when that file cannot be read.
    std::optional<QByteArray> clusterCAData() const;

    // Reloads the resources of the selected namespace; returns when done. Never throws.
    QCoro::Task<> refresh();
    // What the browser's "Refresh" does: after a failed load it starts again at the step that
    // failed: reads the kubeconfig again, or writes the selected context again (which reloads its
    // namespaces and what follows), both returning at once; otherwise it awaits refresh().
    // Never throws.
    QCoro::Task<> reload();

    // Refuses an action on an item listed from another context than the selected one: throws
    // KubeServiceError::contextNotCurrent. A record with no context (not listed here) passes.
    void requireSelectedContext(const QString &itemName, const QString &itemContext) const;
    template <typename Item>
    void requireContextOf(const Item &item) const
    {
        requireSelectedContext(item.name, item.contextName);
    }

    // Workload actions, sent as direct REST requests with the selected context's credentials;
    // refused when the workload was listed from another context. They change no state here;
    // callers refresh afterwards. All throw KubeServiceError (the texts the user sees) or, for
    // credentials and transport failures, KubeClientError.
    // PUTs the Scale of a Deployment or StatefulSet; other kinds fail with scaleNotSupported.
    QCoro::Task<> scale(KubeWorkload workload, qint64 replicas);
    // Creates a copy of a Job under a new name ("<name>-<unix seconds>"); other kinds do nothing.
    QCoro::Task<> retriggerJob(KubeWorkload workload);
    // Deletes a workload with background propagation.
    QCoro::Task<> deleteWorkload(KubeWorkload workload);

    // The name of the virt-launcher pod of a virtual machine (a Running one when there are
    // several). Throws KubeServiceError (noContextSelected, contextNotCurrent,
    // virtLauncherNotFound) or the client's error.
    QCoro::Task<QString> findVirtLauncherPod(KubeVirtVM vm);
    // The WebSocket URL of a machine's VNC stream ("wss://" for an "https://" server).
    // Throws KubeServiceError (noContextSelected, contextNotCurrent, clientCreationFailed,
    // vncURLInvalid).
    QUrl vncWebSocketURL(const KubeVirtVM &vm) const;

Q_SIGNALS:
    void contextsChanged();
    void namespacesChanged();
    void virtualMachinesChanged();
    void podsChanged();
    void workloadsChanged();
    void isLoadingChanged();
    void errorChanged();
    void selectedContextChanged();
    void selectedNamespaceChanged();
    void kubeConfigChanged();
    void currentClientChanged();
    void currentClientContextChanged();

private:
    // The cluster entry of the selected context; throws noContextSelected without one, and
    // clientCreationFailed naming the cluster and the file when the kubeconfig lacks it.
    const KubeConfig::Cluster &selectedCluster() const;
    void setContexts(const QList<KubeContext> &contexts);
    void setNamespaces(const QStringList &namespaces);
    void setVirtualMachines(const QList<KubeVirtVM> &virtualMachines);
    void setPods(const QList<KubePod> &pods);
    void setWorkloads(const QList<KubeWorkload> &workloads);
    void setIsLoading(bool isLoading);
    void setError(const std::optional<QString> &error);
    void setLoadError(LoadStep step, const QString &error);
    void clearLoadError();
    void setKubeConfig(const std::optional<KubeConfig> &kubeConfig);
    void setCurrentClient(const std::shared_ptr<KubeAPIClient> &client);
    void setCurrentClientContext(const std::optional<QString> &name);

    void contextChanged();
    void namespaceChanged();
    void dropCurrentClient();

    // GET of a list through the context's cached client (see KubeAPIClient::list). When the
    // server rejects the credentials (401) and they can change (token file, exec plugin), the
    // client is rebuilt once and the request sent again; client() never hands out a rejected
    // client, so the rejected token is not sent again.
    template <typename Map>
    auto clusterList(QString contextName, QString path, Map map, QUrlQuery query = {})
        -> QCoro::Task<typename std::invoke_result_t<Map &, const QByteArray &>::value_type>
    {
        const QPointer<KubernetesService> self(this);
        for (int attempt = 0;; ++attempt) {
            const std::shared_ptr<KubeAPIClient> api = co_await client(contextName);
            try {
                co_return co_await api->list(path, map, query);
            } catch (const KubeClientError &error) {
                if (attempt > 0 || error.httpStatus() != 401 || !self || !credentialsCanChange(contextName))
                    throw;
            }
            log401Retry(contextName);
        }
    }
    // True when the context's user takes its token from a file or an exec plugin.
    bool credentialsCanChange(const QString &contextName) const;
    static void log401Retry(const QString &contextName);

    QCoro::Task<KubeClientConfiguration> makeExecAuthConfig(KubeConfig kubeConfig, QString contextName);
    QCoro::Task<QString> runExecCredentialPlugin(KubeConfig::ExecConfig exec);
    QCoro::Task<> loadNamespaces(KubeContext context);
    void setNamespaceLoadError(const std::exception &error, const KubeContext &context);
    // " (context 'name', https://server)": which cluster a namespace load error is about.
    QString clusterNote(const KubeContext &context) const;
    // Loads virtual machines, pods and workloads of a namespace, one after another.
    QCoro::Task<> loadResources(KubeContext context, QString namespaceName);
    QCoro::Task<> loadVirtualMachines(KubeContext context, QString namespaceName);
    QCoro::Task<> loadPods(KubeContext context, QString namespaceName);
    QCoro::Task<> loadWorkloads(KubeContext context, QString namespaceName);
    // VirtualMachine data by name; empty (after a warning) when the list fails.
    QCoro::Task<KubeResourceMapper::VMResources> fetchVMResources(QString contextName, QString namespaceName);
    void setVMLoadError(const std::exception &error);

    // isLoading belongs to the load that set it last: it returns an id, and only the load with
    // that id clears the flag again, so a superseded load never ends a newer one's spinner.
    quint64 beginLoading();
    void endLoading(quint64 loadId);

    QList<KubeContext> m_contexts;
    QStringList m_namespaces;
    QList<KubeVirtVM> m_virtualMachines;
    QList<KubePod> m_pods;
    QList<KubeWorkload> m_workloads;
    bool m_isLoading = false;
    std::optional<QString> m_error;
    std::optional<LoadStep> m_failedStep;
    std::optional<KubeContext> m_selectedContext;
    std::optional<QString> m_selectedNamespace;
    std::optional<KubeConfig> m_kubeConfig;
    std::shared_ptr<KubeAPIClient> m_currentClient;
    std::optional<QString> m_currentClientContext;

    // Bumped on every write of a selection; a load whose generation is stale drops its results.
    quint64 m_contextGeneration = 0;
    quint64 m_namespaceGeneration = 0;
    quint64 m_lastLoadId = 0;
    quint64 m_loadingOwner = 0;
};
