/*
 * Drives KubernetesService's scale, Job re-run, delete, virt-launcher lookup and VNC URL against a
 * FakeApiServer loaded from one scenario, and judges each call by the requests the server
 * recorded, the scenario state afterwards, the captured log lines and the error text.
 * loadedSession starts the server, points a ClusterSession at it and waits for loading to end. It
 * then clears the recorded requests, so each test sees only its own traffic. onlyRequest demands
 * exactly one request per method and path, and failure turns a task's exception into its
 * description. Injections make the server answer a method and path pattern with a chosen status,
 * body or reset connection.
 */
#include "ClusterTestSupport.h"

#include "kube/KubeClientError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

// Scale, Job re-run and delete as direct REST requests, the virt-launcher pod lookup and the VNC
// URL, each checked by what the fake API server received.

namespace {

// Every scenario object is placed in this namespace, and the expected paths spell it out as
// "default", so the two must change together.
const QString ns = QStringLiteral("default");

// Mixes the four controller labels (uid and job-name, each with and without the
// batch.kubernetes.io prefix) with one label of its own, and adds "app" to the template. The
// re-run test expects the copy to keep only team, app, the annotation, backoffLimit and
// restartPolicy, and to lose uid, resourceVersion, ownerReferences, the selector and status.
QJsonObject job()
{
    const QJsonObject controllerLabels{{QStringLiteral("controller-uid"), QStringLiteral("u-1")},
                                       {QStringLiteral("batch.kubernetes.io/controller-uid"), QStringLiteral("u-1")},
                                       {QStringLiteral("job-name"), QStringLiteral("nightly")},
                                       {QStringLiteral("batch.kubernetes.io/job-name"), QStringLiteral("nightly")}};
    QJsonObject ownLabels = controllerLabels;
    ownLabels.insert(QStringLiteral("team"), QStringLiteral("ops"));
    QJsonObject templateLabels = controllerLabels;
    templateLabels.insert(QStringLiteral("app"), QStringLiteral("report"));
    return QJsonObject{
        {QStringLiteral("metadata"),
         QJsonObject{{QStringLiteral("name"), QStringLiteral("nightly")}, {QStringLiteral("namespace"), ns},
                     {QStringLiteral("uid"), QStringLiteral("u-1")}, {QStringLiteral("resourceVersion"), QStringLiteral("7")},
                     {QStringLiteral("labels"), ownLabels},
                     {QStringLiteral("annotations"), QJsonObject{{QStringLiteral("note"), QStringLiteral("keep")}}},
                     {QStringLiteral("ownerReferences"), QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("cron")}}}}}},
        {QStringLiteral("spec"),
         QJsonObject{{QStringLiteral("selector"), QJsonObject{{QStringLiteral("matchLabels"), QJsonObject{{QStringLiteral("controller-uid"), QStringLiteral("u-1")}}}}},
                     {QStringLiteral("backoffLimit"), 2},
                     {QStringLiteral("template"),
                      QJsonObject{{QStringLiteral("metadata"), QJsonObject{{QStringLiteral("labels"), templateLabels}}},
                                  {QStringLiteral("spec"), QJsonObject{{QStringLiteral("restartPolicy"), QStringLiteral("Never")}}}}}}},
        {QStringLiteral("status"), QJsonObject{{QStringLiteral("succeeded"), 1}}},
    };
}

// The same Job renamed "plain" with only the controller labels left. Its re-run copy must carry no
// labels key at all, not an empty object. The delete test also uses it as a Job that still exists
// after "nightly" is gone.
QJsonObject onlyControllerLabelsJob()
{
    QJsonObject object = job();
    QJsonObject metadata = object.value(QStringLiteral("metadata")).toObject();
    QJsonObject labels = metadata.value(QStringLiteral("labels")).toObject();
    labels.remove(QStringLiteral("team"));
    metadata.insert(QStringLiteral("labels"), labels);
    metadata.insert(QStringLiteral("name"), QStringLiteral("plain"));
    object.insert(QStringLiteral("metadata"), metadata);
    return object;
}

// Pods hold two launchers for VM "alpha": the Succeeded one is listed first, so the lookup must
// choose by phase and not by order. "alpha-helper" carries only the VM-name label, so a selector
// that also requires kubevirt.io=virt-launcher must skip it.
QJsonObject scenario()
{
    const QJsonObject launcherLabels{{QStringLiteral("kubevirt.io"), QStringLiteral("virt-launcher")},
                                     {QStringLiteral("vm.kubevirt.io/name"), QStringLiteral("alpha")}};
    // Builds the status.phase fragment handed to clusterObject for a pod.
    const auto phase = [](const char *value) {
        return QJsonObject{{QStringLiteral("status"), QJsonObject{{QStringLiteral("phase"), QLatin1String(value)}}}};
    };
    return QJsonObject{
        {QStringLiteral("deployments"), QJsonArray{clusterObject(QStringLiteral("web"), ns)}},
        {QStringLiteral("statefulsets"), QJsonArray{clusterObject(QStringLiteral("db"), ns)}},
        {QStringLiteral("daemonsets"), QJsonArray{clusterObject(QStringLiteral("agent"), ns)}},
        {QStringLiteral("jobs"), QJsonArray{job(), onlyControllerLabelsJob()}},
        {QStringLiteral("pods"),
         QJsonArray{clusterObject(QStringLiteral("virt-launcher-alpha-old"), ns, launcherLabels, phase("Succeeded")),
                    clusterObject(QStringLiteral("virt-launcher-alpha-new"), ns, launcherLabels, phase("Running")),
                    clusterObject(QStringLiteral("alpha-helper"), ns, {{QStringLiteral("vm.kubevirt.io/name"), QStringLiteral("alpha")}})}},
    };
}

// The tests fill only name, namespace and kind; path and log text come from these three.
KubeWorkload workload(const char *name, WorkloadKind kind)
{
    KubeWorkload result;
    result.name = QLatin1String(name);
    result.namespace_ = ns;
    result.kind = kind;
    return result;
}

// The default namespace serves most calls; the path-encoding check passes a name containing
// slashes.
KubeVirtVM machine(const char *name, const QString &namespaceName = ns)
{
    KubeVirtVM vm;
    vm.name = QLatin1String(name);
    vm.namespace_ = namespaceName;
    return vm;
}

// The description of the error a task fails with; "<no error>" when it succeeds.
template <typename T>
QString failure(QCoro::Task<T> task)
{
    // Only exceptions derived from std::exception become text; anything else escapes to the test.
    // Returning "<no error>" makes an unexpected success a readable EXPECT_EQ mismatch.
    try {
        runSync(std::move(task));
    } catch (const std::exception &error) {
        return kubeErrorDescription(error);
    }
    return QStringLiteral("<no error>");
}

// The server is declared first so it is destroyed last, after the session that was built on a
// reference to it.
struct Loaded {
    std::unique_ptr<FakeApiServer> server;
    std::unique_ptr<ClusterSession> session;
};

// On a failed start the server pointer stays null and no session is made; each test asserts on the
// server before using the session.
Loaded loadedSession(FakeApiServerOptions options = {})
{
    Loaded loaded;
    loaded.server = startFakeServer(scenario(), options);
    if (!loaded.server)
        return loaded;
    loaded.session = std::make_unique<ClusterSession>(*loaded.server, std::nullopt);
    loaded.session->service.loadKubeConfig();
    EXPECT_TRUE(waitFor([&] { return !loaded.session->service.isLoading(); }, "the namespaces"));
    // Drops the requests made while loading, so onlyRequest counts only the operation under test.
    loaded.server->clearRequests();
    return loaded;
}

// Uses EXPECT rather than ASSERT so the test continues; with no match it returns an empty object,
// whose lookups give empty values, and with several matches it returns the first.
QJsonObject onlyRequest(const FakeApiServer &server, const QString &method, const QString &path)
{
    const QJsonArray requests = server.recordedRequests(method, path);
    EXPECT_EQ(requests.size(), 1) << method.toStdString() << ' ' << path.toStdString();
    return requests.isEmpty() ? QJsonObject() : requests.first().toObject();
}

} // namespace

TEST(WorkloadOperations, ScaleSendsTheScaleObject)
{
    auto [server, session] = loadedSession();
    ASSERT_TRUE(server);
    KubernetesService &service = session->service;
    LogCapture capture;

    // A full autoscaling/v1 Scale object is PUT to the scale subresource, and the server's stored
    // Deployment then holds 4 replicas.
    runSync(service.scale(workload("web", WorkloadKind::deployment), 4));
    const QJsonObject put = onlyRequest(*server, QStringLiteral("PUT"), QStringLiteral("/apis/apps/v1/namespaces/default/deployments/web/scale"));
    EXPECT_EQ(headerValue(put, "authorization"), QStringLiteral("Bearer test-token"));
    EXPECT_EQ(headerValue(put, "content-type"), QStringLiteral("application/json"));
    EXPECT_EQ(put.value(QStringLiteral("json")).toObject(),
              (QJsonObject{{QStringLiteral("apiVersion"), QStringLiteral("autoscaling/v1")},
                           {QStringLiteral("kind"), QStringLiteral("Scale")},
                           {QStringLiteral("metadata"), QJsonObject{{QStringLiteral("name"), QStringLiteral("web")},
                                                                    {QStringLiteral("namespace"), ns}}},
                           {QStringLiteral("spec"), QJsonObject{{QStringLiteral("replicas"), 4}}}}));
    EXPECT_EQ(server->scenario()[QStringLiteral("deployments")][ns][0][QStringLiteral("spec")][QStringLiteral("replicas")].toInt(), 4);
    EXPECT_TRUE(capture.lines(QStringLiteral("K8s")).contains(QStringLiteral("INFO Scaled Deployment 'web' to 4 replicas")));

    // Zero replicas is a valid target, not an error.
    runSync(service.scale(workload("db", WorkloadKind::statefulSet), 0));
    EXPECT_TRUE(capture.lines(QStringLiteral("K8s")).contains(QStringLiteral("INFO Scaled StatefulSet 'db' to 0 replicas")));

    struct Case {
        const char *name;
        KubeWorkload target;
        QJsonObject injection;
        QString expected;
    };
    const QJsonObject status{{QStringLiteral("kind"), QStringLiteral("Status")}, {QStringLiteral("message"), QStringLiteral("quota exceeded")}};
    // DaemonSet and Job are refused without a request. The 409 and 502 cases show that scale
    // errors report only the HTTP status, whether the body is a Status object with a message or
    // HTML.
    const Case cases[] = {
        {"DaemonSet", workload("agent", WorkloadKind::daemonSet), {}, QStringLiteral("Scaling not supported for DaemonSet")},
        {"Job", workload("nightly", WorkloadKind::job), {}, QStringLiteral("Scaling not supported for Job")},
        {"missing", workload("gone", WorkloadKind::deployment), {}, QStringLiteral("Failed to scale 'gone': HTTP 404")},
        {"rejected with a message", workload("web", WorkloadKind::deployment),
         {{QStringLiteral("method"), QStringLiteral("PUT")}, {QStringLiteral("path"), QStringLiteral(".*/scale")},
          {QStringLiteral("status"), 409}, {QStringLiteral("body"), status}},
         QStringLiteral("Failed to scale 'web': HTTP 409")},
        {"non-JSON reply", workload("web", WorkloadKind::deployment),
         {{QStringLiteral("method"), QStringLiteral("PUT")}, {QStringLiteral("path"), QStringLiteral(".*/scale")},
          {QStringLiteral("status"), 502}, {QStringLiteral("body"), QStringLiteral("<html>bad gateway</html>")}},
         QStringLiteral("Failed to scale 'web': HTTP 502")},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Cleared per case so the emptiness check below sees only this case's traffic.
        server->clearRequests();
        if (!testCase.injection.isEmpty())
            server->inject(testCase.injection);
        EXPECT_EQ(failure(service.scale(testCase.target, 2)), testCase.expected);
        if (testCase.target.kind == WorkloadKind::daemonSet || testCase.target.kind == WorkloadKind::job) {
            EXPECT_TRUE(server->recordedRequests().isEmpty());
        }
    }

    // The context is checked before the kind.
    service.setSelectedContext(std::nullopt);
    // A DaemonSet would be refused as unsupported if the kind were checked first, so this message
    // proves the context check comes first.
    EXPECT_EQ(failure(service.scale(workload("agent", WorkloadKind::daemonSet), 1)), QStringLiteral("No Kubernetes context selected"));
}

TEST(WorkloadOperations, RetriggerPostsAStrippedCopy)
{
    auto [server, session] = loadedSession();
    ASSERT_TRUE(server);
    KubernetesService &service = session->service;
    LogCapture capture;

    // The re-run first GETs the current Job and then POSTs a cleaned copy to the collection path.
    runSync(service.retriggerJob(workload("nightly", WorkloadKind::job)));
    const QJsonObject get = onlyRequest(*server, QStringLiteral("GET"), QStringLiteral("/apis/batch/v1/namespaces/default/jobs/nightly"));
    EXPECT_EQ(headerValue(get, "authorization"), QStringLiteral("Bearer test-token"));
    // The GET has no body, so it sends no content type.
    EXPECT_TRUE(headerValue(get, "content-type").isEmpty());
    const QJsonObject post = onlyRequest(*server, QStringLiteral("POST"), QStringLiteral("/apis/batch/v1/namespaces/default/jobs"));
    // The response body is printed on failure so a rejected copy shows the server's reason.
    EXPECT_EQ(post.value(QStringLiteral("status")).toInt(), 201) << post.value(QStringLiteral("responseBody")).toString().toStdString();
    EXPECT_EQ(headerValue(post, "content-type"), QStringLiteral("application/json"));

    const QJsonObject copy = post.value(QStringLiteral("json")).toObject();
    const QJsonObject metadata = copy.value(QStringLiteral("metadata")).toObject();
    const QString newName = metadata.value(QStringLiteral("name")).toString();
    // The new name is the old one plus a hyphen and ten digits.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^nightly-\\d{10}$")).match(newName).hasMatch()) << newName.toStdString();
    // The copy's metadata is exactly these four keys: uid, resourceVersion and ownerReferences are
    // gone, and only the non-controller label survives.
    EXPECT_EQ(metadata, (QJsonObject{{QStringLiteral("name"), newName}, {QStringLiteral("namespace"), ns},
                                     {QStringLiteral("labels"), QJsonObject{{QStringLiteral("team"), QStringLiteral("ops")}}},
                                     {QStringLiteral("annotations"), QJsonObject{{QStringLiteral("note"), QStringLiteral("keep")}}}}));
    EXPECT_FALSE(copy.contains(QStringLiteral("status")));
    const QJsonObject spec = copy.value(QStringLiteral("spec")).toObject();
    // The old selector matched controller-uid u-1, so the copy must drop it.
    EXPECT_FALSE(spec.contains(QStringLiteral("selector")));
    EXPECT_EQ(spec.value(QStringLiteral("backoffLimit")).toInt(), 2);
    EXPECT_EQ(spec[QStringLiteral("template")][QStringLiteral("metadata")][QStringLiteral("labels")].toObject(),
              (QJsonObject{{QStringLiteral("app"), QStringLiteral("report")}}));
    EXPECT_EQ(spec[QStringLiteral("template")][QStringLiteral("spec")][QStringLiteral("restartPolicy")].toString(), QStringLiteral("Never"));
    EXPECT_TRUE(capture.lines(QStringLiteral("K8s")).contains(QStringLiteral("INFO Retriggered job 'nightly' as '") + newName + QLatin1Char('\'')));

    // A Job whose only labels were the controller's gets a copy without labels.
    server->clearRequests();
    runSync(service.retriggerJob(workload("plain", WorkloadKind::job)));
    const QJsonObject plainPost = onlyRequest(*server, QStringLiteral("POST"), QStringLiteral("/apis/batch/v1/namespaces/default/jobs"));
    EXPECT_FALSE(plainPost[QStringLiteral("json")][QStringLiteral("metadata")].toObject().contains(QStringLiteral("labels")));

    // Not a Job: nothing is sent and nothing fails.
    server->clearRequests();
    // A non-Job is ignored quietly: no request and no exception.
    runSync(service.retriggerJob(workload("web", WorkloadKind::deployment)));
    EXPECT_TRUE(server->recordedRequests().isEmpty());

    struct Case {
        const char *name;
        const char *job;
        QJsonObject injection;
        QString expected;
        QString logLine;
    };
    // A missing Job fails at the GET. A JSON array body decodes but is not an object. A rejected
    // POST reports the Status message when the body has one, and otherwise reports the HTTP status
    // and logs the raw body as CRITICAL.
    const Case cases[] = {
        {"missing Job", "gone", {}, QStringLiteral("Failed to retrigger job 'gone': GET failed: HTTP 404"), {}},
        {"Job not an object", "nightly",
         {{QStringLiteral("method"), QStringLiteral("GET")}, {QStringLiteral("path"), QStringLiteral(".*/jobs/nightly")},
          {QStringLiteral("status"), 200}, {QStringLiteral("body"), QJsonArray{1, 2}}},
         QStringLiteral("Failed to retrigger job 'nightly': Invalid JSON"), {}},
        {"POST rejected with a non-JSON body", "nightly",
         {{QStringLiteral("method"), QStringLiteral("POST")}, {QStringLiteral("path"), QStringLiteral(".*/jobs")},
          {QStringLiteral("status"), 409}, {QStringLiteral("body"), QStringLiteral("conflict, try later")}},
         QStringLiteral("Failed to retrigger job 'nightly': HTTP 409"),
         QStringLiteral("CRITICAL Job retrigger POST failed (409): conflict, try later")},
        {"POST rejected with a Status", "nightly",
         {{QStringLiteral("method"), QStringLiteral("POST")}, {QStringLiteral("path"), QStringLiteral(".*/jobs")},
          {QStringLiteral("status"), 403}, {QStringLiteral("body"), QJsonObject{{QStringLiteral("message"), QStringLiteral("jobs is forbidden")}}}},
         QStringLiteral("Failed to retrigger job 'nightly': jobs is forbidden"), {}},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Only injections are reset; each case needs just its own injected reply, and no request
        // counts are checked here.
        server->clearInjections();
        if (!testCase.injection.isEmpty())
            server->inject(testCase.injection);
        // A fresh capture per case, so the expected log line must come from this case's call.
        LogCapture caseCapture;
        EXPECT_EQ(failure(service.retriggerJob(workload(testCase.job, WorkloadKind::job))), testCase.expected);
        if (!testCase.logLine.isEmpty()) {
            EXPECT_TRUE(caseCapture.lines(QStringLiteral("K8s")).contains(testCase.logLine)) << caseCapture.all().toStdString();
        }
    }

    // A Job body that is not JSON at all fails with the parser's error.
    server->inject(QStringLiteral("GET"), QStringLiteral(".*/jobs/nightly"), 200, QStringLiteral("not json"));
    // Unparsable text must raise KubeClientError with kind decodingFailed; any other exception
    // type escapes and fails the test.
    try {
        runSync(service.retriggerJob(workload("nightly", WorkloadKind::job)));
        ADD_FAILURE() << "a non-JSON Job was re-run";
    } catch (const KubeClientError &error) {
        EXPECT_EQ(error.kind(), KubeClientError::Kind::decodingFailed);
    }
}

TEST(WorkloadOperations, DeleteWithBackgroundPropagation)
{
    auto [server, session] = loadedSession();
    ASSERT_TRUE(server);
    KubernetesService &service = session->service;
    LogCapture capture;

    struct Case {
        KubeWorkload target;
        const char *path;
        const char *log;
    };
    // Each kind maps to its own API group and plural in the DELETE path.
    const Case cases[] = {
        {workload("web", WorkloadKind::deployment), "/apis/apps/v1/namespaces/default/deployments/web", "INFO Deleted Deployment 'web'"},
        {workload("db", WorkloadKind::statefulSet), "/apis/apps/v1/namespaces/default/statefulsets/db", "INFO Deleted StatefulSet 'db'"},
        {workload("agent", WorkloadKind::daemonSet), "/apis/apps/v1/namespaces/default/daemonsets/agent", "INFO Deleted DaemonSet 'agent'"},
        {workload("nightly", WorkloadKind::job), "/apis/batch/v1/namespaces/default/jobs/nightly", "INFO Deleted Job 'nightly'"},
    };
    // Requests are not cleared between cases; each case's path is different, so onlyRequest still
    // finds one request per path.
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.path);
        runSync(service.deleteWorkload(testCase.target));
        const QJsonObject request = onlyRequest(*server, QStringLiteral("DELETE"), QLatin1String(testCase.path));
        EXPECT_EQ(request.value(QStringLiteral("json")).toObject(),
                  (QJsonObject{{QStringLiteral("propagationPolicy"), QStringLiteral("Background")}}));
        EXPECT_EQ(headerValue(request, "authorization"), QStringLiteral("Bearer test-token"));
        EXPECT_EQ(headerValue(request, "content-type"), QStringLiteral("application/json"));
        EXPECT_TRUE(capture.lines(QStringLiteral("K8s")).contains(QLatin1String(testCase.log)));
    }
    // The first case removed the only Deployment from the scenario.
    EXPECT_TRUE(server->scenario()[QStringLiteral("deployments")][ns].toArray().isEmpty());

    // Deleting again: the server's message is the reason; a non-JSON rejection gives the status.
    EXPECT_EQ(failure(service.deleteWorkload(workload("web", WorkloadKind::deployment))),
              QStringLiteral("Failed to delete 'web': deployments.apps \"web\" not found"));
    // This injection answers every DELETE, so deleting "plain" gets 409 with a non-JSON body.
    server->inject(QStringLiteral("DELETE"), QStringLiteral(".*"), 409, QStringLiteral("locked"));
    EXPECT_EQ(failure(service.deleteWorkload(workload("plain", WorkloadKind::job))), QStringLiteral("Failed to delete 'plain': HTTP 409"));

    // A dropped connection is the transport's failure (every try: the network layer resends once).
    server->inject(QJsonObject{{QStringLiteral("method"), QStringLiteral("DELETE")}, {QStringLiteral("path"), QStringLiteral(".*")},
                               {QStringLiteral("reset"), true}, {QStringLiteral("times"), 0}});
    try {
        runSync(service.deleteWorkload(workload("plain", WorkloadKind::job)));
        ADD_FAILURE() << "a reset connection counted as a delete";
    } catch (const KubeClientError &error) {
        // requestFailed marks a transport failure, as opposed to an HTTP rejection.
        EXPECT_EQ(error.kind(), KubeClientError::Kind::requestFailed);
    }
    server->clearInjections();

    // Delete and re-run, like scale, check for a selected context before anything else.
    service.setSelectedContext(std::nullopt);
    EXPECT_EQ(failure(service.deleteWorkload(workload("plain", WorkloadKind::job))), QStringLiteral("No Kubernetes context selected"));
    EXPECT_EQ(failure(service.retriggerJob(workload("plain", WorkloadKind::job))), QStringLiteral("No Kubernetes context selected"));
}

TEST(WorkloadOperations, VirtLauncherPodPrefersTheRunningOne)
{
    auto [server, session] = loadedSession();
    ASSERT_TRUE(server);
    KubernetesService &service = session->service;

    EXPECT_EQ(runSync(service.findVirtLauncherPod(machine("alpha"))), QStringLiteral("virt-launcher-alpha-new"));
    // Both labels go in one labelSelector query item, in this order.
    const QJsonObject list = onlyRequest(*server, QStringLiteral("GET"), QStringLiteral("/api/v1/namespaces/default/pods"));
    EXPECT_EQ(list[QStringLiteral("queryItems")].toArray(),
              (QJsonArray{QJsonArray{QStringLiteral("labelSelector"),
                                     QStringLiteral("kubevirt.io=virt-launcher,vm.kubevirt.io/name=alpha")}}));

    EXPECT_EQ(failure(service.findVirtLauncherPod(machine("beta"))), QStringLiteral("No virt-launcher pod found for VM 'beta'"));
    // A namespace name is one path segment, whatever it holds.
    server->clearRequests();
    // Only the request path matters here, so the error is ignored. The encoded slashes keep the
    // name inside one segment.
    failure(service.findVirtLauncherPod(machine("alpha", QStringLiteral("x/../y"))));
    EXPECT_EQ(server->recordedRequests().at(0)[QStringLiteral("rawPath")].toString(), QStringLiteral("/api/v1/namespaces/x%2F..%2Fy/pods"));

    service.setSelectedContext(std::nullopt);
    EXPECT_EQ(failure(service.findVirtLauncherPod(machine("alpha"))), QStringLiteral("No Kubernetes context selected"));
}

TEST(WorkloadOperations, VncWebSocketURL)
{
    // Only the URL matters here, so the scenario is empty.
    auto server = startFakeServer({});
    ASSERT_TRUE(server);
    const struct {
        QString server;
        QString expected;
    } cases[] = {
        {QStringLiteral("https://10.0.0.1:6443"),
         QStringLiteral("wss://10.0.0.1:6443/apis/subresources.kubevirt.io/v1/namespaces/default/virtualmachineinstances/alpha/vnc")},
        {QStringLiteral("http://cluster.example/k8s"),
         QStringLiteral("ws://cluster.example/k8s/apis/subresources.kubevirt.io/v1/namespaces/default/virtualmachineinstances/alpha/vnc")},
        // An upper-case scheme and a query of the server URL change neither scheme nor path.
        {QStringLiteral("HTTPS://cluster.example/k8s/?token=x"),
         QStringLiteral("wss://cluster.example/k8s/apis/subresources.kubevirt.io/v1/namespaces/default/virtualmachineinstances/alpha/vnc")},
    };
    for (const auto &testCase : cases) {
        ClusterSession session(*server, std::nullopt, testCase.server);
        // With no kubeconfig loaded there is no context, so the URL cannot be built and
        // KubeServiceError is thrown.
        EXPECT_THROW(session.service.vncWebSocketURL(machine("alpha")), KubeServiceError);
        session.service.loadKubeConfig();
        // http maps to ws and https to wss; the server URL's path prefix is kept, its query is
        // dropped and the scheme's case does not matter.
        EXPECT_EQ(session.service.vncWebSocketURL(machine("alpha")).toString(), testCase.expected);
        session.service.setSelectedContext(std::nullopt);
    }
}
