/*
 * Carries out the workload actions and virtual machine lookups the browser offers, always against
 * the selected context. Each workload action checks the item's context with requireContextOf,
 * opens a KubeDirectRequest for this service, builds the URL from request->urlText with names
 * passed through KubeDirectRequest::segment and checks it with parsedURL, then sends one request
 * (a Job re-run sends a GET, then a POST) and turns a failed reply into a KubeServiceError.
 * findVirtLauncherPod goes through clusterList instead, so it shares the cached client and its
 * single 401 retry. vncWebSocketURL sends nothing; it only builds a URL from the kubeconfig's
 * server text.
 */
#include "kube/KubeDirectRequest.h"
#include "kube/KubernetesService.h"

#include "kube/K8sStreamURL.h"
#include "kube/KubeClientError.h"
#include "kube/KubeLog.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QStringDecoder>
#include <QUrlQuery>

// Workload actions (scale, Job re-run, delete) as direct REST requests, and what remote sessions
// need to reach a virtual machine: its virt-launcher pod and its VNC WebSocket URL.

namespace {

void log(const QString &message, LogLevel level)
{
    KubeLog::write(message, QStringLiteral("K8s"), level);
}

// The API group path, plural resource name and kind name of one workload kind, all string literals
// with static lifetime.
struct KindInfo {
    const char *groupPath;
    const char *resource;
    const char *name;
};

// Job has no return inside the switch; it falls through to the final return, which also covers any
// value outside the enum. For example statefulSet gives "apis/apps/v1", "statefulsets",
// "StatefulSet".
KindInfo kindInfo(WorkloadKind kind)
{
    switch (kind) {
    case WorkloadKind::deployment: return {"apis/apps/v1", "deployments", "Deployment"};
    case WorkloadKind::statefulSet: return {"apis/apps/v1", "statefulsets", "StatefulSet"};
    case WorkloadKind::daemonSet: return {"apis/apps/v1", "daemonsets", "DaemonSet"};
    case WorkloadKind::job: break;
    }
    return {"apis/batch/v1", "jobs", "Job"};
}

// A URL text that parses in strict mode, or nothing.
std::optional<QUrl> parsedURL(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    // Unlike serverURL in the credentials code, a URL without a host passes here.
    if (!url.isValid() || url.scheme().isEmpty())
        return std::nullopt;
    return url;
}

// The "message" of a Kubernetes Status body, else "HTTP <status>".
QString failureReason(const KubeDirectRequest::Reply &reply)
{
    // A body that is not JSON gives an empty document, so a 403 whose body is plain text is
    // reported as "HTTP 403".
    const QJsonDocument document = QJsonDocument::fromJson(reply.body);
    const QJsonValue message = document.object().value(QStringLiteral("message"));
    if (document.isObject() && message.isString())
        return message.toString();
    return QStringLiteral("HTTP %1").arg(reply.status);
}

// Removes the labels the Job controller adds (the server refuses a copy that keeps them); drops
// "labels" from `owner` when nothing is left. Labels that are not all strings stay as they are.
void stripControllerLabels(QJsonObject &owner)
{
    const QJsonValue labelsValue = owner.value(QStringLiteral("labels"));
    if (!labelsValue.isObject())
        return;
    QJsonObject labels = labelsValue.toObject();
    for (auto it = labels.constBegin(); it != labels.constEnd(); ++it) {
        if (!it.value().isString())
            return;
    }
    // Both the short and the batch.kubernetes.io-prefixed names are removed; remove ignores a key
    // that is not present.
    for (const char *key : {"controller-uid", "batch.kubernetes.io/controller-uid", "job-name",
                            "batch.kubernetes.io/job-name"})
        labels.remove(QLatin1String(key));
    // For example labels {"job-name":"x"} end up empty, so the "labels" key is removed instead of
    // being written back as {}.
    if (labels.isEmpty())
        owner.remove(QStringLiteral("labels"));
    else
        owner.insert(QStringLiteral("labels"), labels);
}

// The copy of a Job that a re-run creates: new name, only labels and annotations kept from the
// metadata, no status, no generated selector and no controller labels.
QJsonObject jobCopy(QJsonObject job, const QString &newName, const QString &namespaceName)
{
    const QJsonValue metadataValue = job.value(QStringLiteral("metadata"));
    // A Job whose metadata is not an object keeps it unchanged, so neither the new name nor the
    // namespace is set on the copy.
    if (metadataValue.isObject()) {
        const QJsonObject metadata = metadataValue.toObject();
        QJsonObject copy;
        // Every other metadata key, such as uid and resourceVersion, is left out of the copy.
        for (const QString &key : {QStringLiteral("labels"), QStringLiteral("annotations")}) {
            if (metadata.contains(key))
                copy.insert(key, metadata.value(key));
        }
        stripControllerLabels(copy);
        copy.insert(QStringLiteral("name"), newName);
        copy.insert(QStringLiteral("namespace"), namespaceName);
        job.insert(QStringLiteral("metadata"), copy);
    }
    job.remove(QStringLiteral("status"));
    const QJsonValue specValue = job.value(QStringLiteral("spec"));
    if (specValue.isObject()) {
        QJsonObject spec = specValue.toObject();
        spec.remove(QStringLiteral("selector"));
        const QJsonValue templateValue = spec.value(QStringLiteral("template"));
        if (templateValue.isObject()) {
            // QJsonObject values are copies, so each changed level (template metadata, template,
            // spec) must be inserted back into its parent for the change to reach job.
            QJsonObject podTemplate = templateValue.toObject();
            const QJsonValue templateMetadata = podTemplate.value(QStringLiteral("metadata"));
            if (templateMetadata.isObject()) {
                QJsonObject metadata = templateMetadata.toObject();
                // The pod template's labels go through the same rule; template metadata that is
                // not an object stays untouched.
                stripControllerLabels(metadata);
                podTemplate.insert(QStringLiteral("metadata"), metadata);
            }
            spec.insert(QStringLiteral("template"), podTemplate);
        }
        job.insert(QStringLiteral("spec"), spec);
    }
    return job;
}

// The body as UTF-8 text; empty when it is not valid UTF-8.
QString utf8Text(const QByteArray &body)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(body);
    // hasError is checked after decoding, so a body with any invalid byte yields empty text
    // instead of text with replacement characters; it only feeds the log.
    return decoder.hasError() ? QString() : text;
}

} // namespace

// The context check runs before the request is opened and the kind check after, so a DaemonSet
// still opens a direct request before failing with scaleNotSupported. For example Deployment "web"
// in "prod" scaled to 3 PUTs a Scale with spec.replicas 3 to
// apis/apps/v1/namespaces/prod/deployments/web/scale; the fixed apps/v1 path fits both kinds that
// get this far.
QCoro::Task<> KubernetesService::scale(KubeWorkload workload, qint64 replicas)
{
    requireContextOf(workload);
    if (!m_selectedContext)
        throw KubeServiceError::noContextSelected();
    // Captured before the await, so a URL error names the context the request was made for.
    const QString contextName = m_selectedContext->name;
    const std::unique_ptr<KubeDirectRequest> request = co_await KubeDirectRequest::open(this);
    const KindInfo kind = kindInfo(workload.kind);
    if (workload.kind == WorkloadKind::daemonSet || workload.kind == WorkloadKind::job)
        throw KubeServiceError::scaleNotSupported(QString::fromLatin1(kind.name));

    const std::optional<QUrl> url = parsedURL(request->urlText(
        QStringLiteral("apis/apps/v1/namespaces/") + KubeDirectRequest::segment(workload.namespace_)
        + QLatin1Char('/') + QLatin1String(kind.resource) + QLatin1Char('/') + KubeDirectRequest::segment(workload.name)
        + QStringLiteral("/scale")));
    if (!url)
        throw KubeServiceError::clientCreationFailed(contextName);
    const QJsonObject body{
        {QStringLiteral("apiVersion"), QStringLiteral("autoscaling/v1")},
        {QStringLiteral("kind"), QStringLiteral("Scale")},
        {QStringLiteral("metadata"),
         QJsonObject{{QStringLiteral("name"), workload.name}, {QStringLiteral("namespace"), workload.namespace_}}},
        {QStringLiteral("spec"), QJsonObject{{QStringLiteral("replicas"), replicas}}},
    };
    const KubeDirectRequest::Reply reply =
        co_await request->send("PUT", *url, QJsonDocument(body).toJson(QJsonDocument::Compact), true);
    // Only the HTTP status reaches the user here; the Status message of the body is not read.
    if (!reply.isSuccess())
        throw KubeServiceError::scaleFailed(workload.name, QStringLiteral("HTTP %1").arg(reply.status));
    log(QStringLiteral("Scaled %1 '%2' to %3 replicas").arg(QLatin1String(kind.name), workload.name).arg(replicas),
        LogLevel::info);
}

// Any other kind returns before the context check, so nothing is thrown for it. The Job is fetched
// again with GET, not taken from the listed workload, then copied and POSTed to the jobs
// collection. A body that is not JSON becomes a KubeClientError decodingFailed, while valid JSON
// that is not an object becomes jobRetriggerFailed.
QCoro::Task<> KubernetesService::retriggerJob(KubeWorkload workload)
{
    if (workload.kind != WorkloadKind::job)
        co_return;
    requireContextOf(workload);
    if (!m_selectedContext)
        throw KubeServiceError::noContextSelected();
    const std::unique_ptr<KubeDirectRequest> request = co_await KubeDirectRequest::open(this);
    const QString jobsPath = QStringLiteral("apis/batch/v1/namespaces/") + KubeDirectRequest::segment(workload.namespace_)
                             + QStringLiteral("/jobs");

    const std::optional<QUrl> jobURL = parsedURL(request->urlText(jobsPath + QLatin1Char('/')
                                                                  + KubeDirectRequest::segment(workload.name)));
    if (!jobURL)
        throw KubeServiceError::jobRetriggerFailed(workload.name, QStringLiteral("Invalid URL"));
    const KubeDirectRequest::Reply job = co_await request->send("GET", *jobURL);
    if (!job.isSuccess())
        throw KubeServiceError::jobRetriggerFailed(workload.name, QStringLiteral("GET failed: HTTP %1").arg(job.status));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(job.body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw KubeClientError(KubeClientError::Kind::decodingFailed, parseError.errorString());
    if (!document.isObject())
        throw KubeServiceError::jobRetriggerFailed(workload.name, QStringLiteral("Invalid JSON"));

    // Job "backup" re-run when the clock reads 1000 seconds is named "backup-1000"; two re-runs
    // within the same second would produce the same name.
    const QString newName = workload.name + QLatin1Char('-') + QString::number(QDateTime::currentSecsSinceEpoch());
    const QJsonObject copy = jobCopy(document.object(), newName, workload.namespace_);
    const std::optional<QUrl> createURL = parsedURL(request->urlText(jobsPath));
    if (!createURL)
        throw KubeServiceError::jobRetriggerFailed(workload.name, QStringLiteral("Invalid URL"));
    const KubeDirectRequest::Reply created =
        co_await request->send("POST", *createURL, QJsonDocument(copy).toJson(QJsonDocument::Compact), true);
    if (!created.isSuccess()) {
        // The raw reply body goes only to the log; the user sees the Status message that
        // failureReason extracts.
        log(QStringLiteral("Job retrigger POST failed (%1): ").arg(created.status) + utf8Text(created.body),
            LogLevel::error);
        throw KubeServiceError::jobRetriggerFailed(workload.name, failureReason(created));
    }
    log(QStringLiteral("Retriggered job '%1' as '%2'").arg(workload.name, newName), LogLevel::info);
}

// Works for all four kinds through kindInfo: Job "j" in "ns" is deleted at
// apis/batch/v1/namespaces/ns/jobs/j. With Background propagation the server removes dependents,
// such as pods, after the call has returned.
QCoro::Task<> KubernetesService::deleteWorkload(KubeWorkload workload)
{
    requireContextOf(workload);
    if (!m_selectedContext)
        throw KubeServiceError::noContextSelected();
    const std::unique_ptr<KubeDirectRequest> request = co_await KubeDirectRequest::open(this);
    const KindInfo kind = kindInfo(workload.kind);
    const std::optional<QUrl> url = parsedURL(request->urlText(
        QLatin1String(kind.groupPath) + QStringLiteral("/namespaces/") + KubeDirectRequest::segment(workload.namespace_)
        + QLatin1Char('/') + QLatin1String(kind.resource) + QLatin1Char('/') + KubeDirectRequest::segment(workload.name)));
    if (!url)
        throw KubeServiceError::deleteFailed(workload.name, QStringLiteral("Invalid URL"));
    const QJsonObject body{{QStringLiteral("propagationPolicy"), QStringLiteral("Background")}};
    const KubeDirectRequest::Reply reply =
        co_await request->send("DELETE", *url, QJsonDocument(body).toJson(QJsonDocument::Compact), true);
    if (!reply.isSuccess())
        throw KubeServiceError::deleteFailed(workload.name, failureReason(reply));
    log(QStringLiteral("Deleted %1 '%2'").arg(QLatin1String(kind.name), workload.name), LogLevel::info);
}

// Unlike the actions above, this goes through clusterList, so it uses the cached API client and
// may rebuild it once after a 401. The label selector requires both the virt-launcher label and
// the machine's name.
QCoro::Task<QString> KubernetesService::findVirtLauncherPod(KubeVirtVM vm)
{
    requireContextOf(vm);
    if (!m_selectedContext)
        throw KubeServiceError::noContextSelected();
    const QString contextName = m_selectedContext->name;
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("labelSelector"),
                       QStringLiteral("kubevirt.io=virt-launcher,vm.kubevirt.io/name=") + vm.name);
    // Launcher pods are what the pod mapping leaves out, so their reduced items are read here.
    const QJsonArray pods = co_await clusterList(
        contextName, QStringLiteral("/api/v1/namespaces/") + KubeDirectRequest::segment(vm.namespace_) + QStringLiteral("/pods"),
        [](const QByteArray &body) { return KubeResourceMapper::listItems(body, KubeResourceMapper::ListKind::pods); },
        query);

    // A machine being migrated has two launcher pods: the Running one serves it.
    std::optional<QString> first;
    // The first Running pod wins; otherwise the first named pod in list order. For example
    // [Pending "a", Running "b"] gives "b" and [Pending "a", Succeeded "c"] gives "a". Pods
    // without a string name are skipped, so a list of only nameless pods ends in
    // virtLauncherNotFound.
    for (const QJsonValue &pod : pods) {
        const QJsonValue name = pod.toObject().value(QStringLiteral("metadata")).toObject().value(QStringLiteral("name"));
        if (!name.isString() || name.toString().isEmpty())
            continue;
        // A missing status or phase reads as an empty string and counts as not Running.
        const QJsonValue phase = pod.toObject().value(QStringLiteral("status")).toObject().value(QStringLiteral("phase"));
        if (phase.toString() == QLatin1String("Running"))
            co_return name.toString();
        if (!first)
            first = name.toString();
    }
    if (!first)
        throw KubeServiceError::virtLauncherNotFound(vm.name);
    co_return QString(*first);
}

// The context check runs before selectedCluster, which may itself throw noContextSelected or
// clientCreationFailed. A server text that parsedURL rejects becomes an empty QUrl, so it ends in
// the same vncURLInvalid as a URL that K8sStreamURL could not build.
QUrl KubernetesService::vncWebSocketURL(const KubeVirtVM &vm) const
{
    requireContextOf(vm);
    const std::optional<QUrl> server = parsedURL(selectedCluster().server);
    const QUrl url = server ? K8sStreamURL::virtualMachineInstanceURL(*server, vm.namespace_, vm.name,
                                                                     QStringLiteral("vnc"))
                            : QUrl();
    if (!url.isValid())
        throw KubeServiceError::vncURLInvalid(vm.name);
    return url;
}
