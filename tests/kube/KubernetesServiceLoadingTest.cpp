/*
 * Tests how KubernetesService loads namespaces, virtual machines, pods and workloads from a fake
 * API server built from a JSON scenario, checking the order of change signals, the HTTP requests
 * made and the resulting lists. Each test starts a server, opens a ClusterSession on it and calls
 * loadKubeConfig. Loading is asynchronous, so the tests poll until the workloads list fills before
 * checking anything. Failure cases inject one bad answer per path and check which lists survive,
 * the error text and the log line. The last two tests delay a reply to check that a superseded
 * namespace or context load leaves nothing behind and ends loading.
 */
#include "ClusterTestSupport.h"

#include <QJsonArray>

// Selection handlers and the three resource loaders against the fake API server over TLS.

namespace {

// Builds a one-entry label object, as the scenario's launcher pod and VM OS labels need.
QJsonObject labels(const char *key, const char *value)
{
    return QJsonObject{{QLatin1String(key), QLatin1String(value)}};
}

// The scenario is keyed by resource kind. Namespaces are listed unsorted so that sorting can be
// checked. VM alpha has both a VM and an instance, direct has only an instance and beta only a VM
// with runStrategy Halted, which gives the three cases of VM merging. The virt-launcher pod
// carries the kubevirt.io label the pod list is expected to drop. There is one workload of each
// kind.
QJsonObject clusterScenario()
{
    const QString ns = QStringLiteral("default");
    return QJsonObject{
        {QStringLiteral("namespaces"),
         QJsonArray{QStringLiteral("kube-system"), QStringLiteral("default"), QStringLiteral("a-b")}},
        {QStringLiteral("virtualmachines"),
         QJsonArray{clusterObject(QStringLiteral("alpha"), ns, labels("vm.kubevirt.io/os", "fedora"),
                                  {{QStringLiteral("spec"), QJsonObject{{QStringLiteral("running"), true}}}}),
                    clusterObject(QStringLiteral("beta"), ns, labels("vm.kubevirt.io/os", "windows"),
                                  {{QStringLiteral("spec"), QJsonObject{{QStringLiteral("runStrategy"), QStringLiteral("Halted")}}}})}},
        {QStringLiteral("virtualmachineinstances"),
         QJsonArray{clusterObject(QStringLiteral("alpha"), ns, {},
                                  {{QStringLiteral("status"), QJsonObject{{QStringLiteral("phase"), QStringLiteral("Running")},
                                                                          {QStringLiteral("nodeName"), QStringLiteral("node-1")}}}}),
                    clusterObject(QStringLiteral("direct"), ns, {},
                                  {{QStringLiteral("status"), QJsonObject{{QStringLiteral("phase"), QStringLiteral("Scheduled")}}}})}},
        {QStringLiteral("pods"),
         QJsonArray{clusterObject(QStringLiteral("virt-launcher-alpha"), ns, labels("kubevirt.io", "virt-launcher")),
                    clusterObject(QStringLiteral("web-1"), ns, {},
                                  {{QStringLiteral("spec"), QJsonObject{{QStringLiteral("containers"),
                                                                         QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("app")}}}}}}})}},
        {QStringLiteral("deployments"), QJsonArray{clusterObject(QStringLiteral("web"), ns)}},
        {QStringLiteral("statefulsets"), QJsonArray{clusterObject(QStringLiteral("db"), ns)}},
        {QStringLiteral("daemonsets"), QJsonArray{clusterObject(QStringLiteral("agent"), ns)}},
        {QStringLiteral("jobs"), QJsonArray{clusterObject(QStringLiteral("batch"), ns)}},
    };
}

// Reduces the service's VM list to names so expectations can be plain string lists; the pod and
// workload helpers below do the same.
QStringList vmNames(const KubernetesService &service)
{
    QStringList names;
    for (const KubeVirtVM &vm : service.virtualMachines())
        names.append(vm.name);
    return names;
}

QStringList podNames(const KubernetesService &service)
{
    QStringList names;
    for (const KubePod &pod : service.pods())
        names.append(pod.name);
    return names;
}

QStringList workloadNames(const KubernetesService &service)
{
    QStringList names;
    for (const KubeWorkload &workload : service.workloads())
        names.append(workload.name);
    return names;
}

// Formats each recorded request as "METHOD path", in the order the server received them, so a
// whole load can be compared in one list.
QStringList requestPaths(const FakeApiServer &server)
{
    QStringList paths;
    for (const QJsonValue &request : server.recordedRequests())
        paths.append(request.toObject().value(QStringLiteral("method")).toString() + QLatin1Char(' ')
                     + request.toObject().value(QStringLiteral("path")).toString());
    return paths;
}

// Ordered as deployments, statefulsets, daemonsets and jobs, the order in which the workload lists
// are requested.
const QStringList allWorkloads = {QStringLiteral("web"), QStringLiteral("db"), QStringLiteral("agent"), QStringLiteral("batch")};

} // namespace

// Checks the signal order of each selection handler: first load, reselecting the same namespace,
// refresh, reselecting the same context and clearing the context.
TEST(KubernetesServiceLoading, SelectionHandlersRunTheirEffectsInOrder)
{
    auto server = startFakeServer(clusterScenario());
    ASSERT_TRUE(server);
    ClusterSession session(*server);
    KubernetesService &service = session.service;
    // recorder.events collects the names of the service's change signals in the order they are
    // emitted.
    SignalRecorder recorder(service);

    service.loadKubeConfig();
    // Polls until the workloads list fills, which comes at the end of the expected event list
    // below.
    ASSERT_TRUE(waitFor([&] { return !service.workloads().isEmpty(); }, "the first load"));
    // isLoading turns on for the namespace list and again for the namespace load, and turns off
    // once the virtual machines land, before pods and workloads arrive.
    EXPECT_EQ(recorder.events,
              QStringList({"selectedContext", "isLoading", "currentClient", "namespaces", "isLoading",
                           "selectedNamespace", "isLoading", "virtualMachines", "isLoading", "pods", "workloads"}));
    // Sorted: a-b, default, kube-system, whatever order the server returned.
    EXPECT_EQ(service.namespaces(), QStringList({"a-b", "default", "kube-system"}));
    // Instances come first in their list order (alpha, direct), then VMs that have no instance
    // (beta).
    EXPECT_EQ(vmNames(service), QStringList({"alpha", "direct", "beta"}));
    EXPECT_TRUE(service.virtualMachines().at(0).hasVMResource);
    // beta has no instance and runStrategy Halted, so it is reported as stopped.
    EXPECT_EQ(service.virtualMachines().at(2).phase, VMIPhase::stopped);
    // virt-launcher-alpha is filtered out by its kubevirt.io=virt-launcher label.
    EXPECT_EQ(podNames(service), QStringList({"web-1"}));
    EXPECT_EQ(workloadNames(service), allWorkloads);
    EXPECT_FALSE(service.isLoading());
    EXPECT_FALSE(service.error());

    // The same namespace again: the three lists are cleared, then loaded in order.
    recorder.events.clear();
    // Forget the first load's requests so requestPaths below holds only the reload.
    server->clearRequests();
    service.setSelectedNamespace(QStringLiteral("default"));
    // These four events are emitted synchronously inside setSelectedNamespace, before any reply
    // arrives.
    EXPECT_EQ(recorder.events, QStringList({"virtualMachines", "pods", "workloads", "isLoading"}));
    ASSERT_TRUE(waitFor([&] { return !service.workloads().isEmpty(); }, "the namespace reload"));
    EXPECT_EQ(recorder.events, QStringList({"virtualMachines", "pods", "workloads", "isLoading", "virtualMachines",
                                            "isLoading", "pods", "workloads"}));
    // One request per list in a fixed order: VMs, instances, pods, then the four workload kinds.
    EXPECT_EQ(requestPaths(*server),
              QStringList({"GET /apis/kubevirt.io/v1/namespaces/default/virtualmachines",
                           "GET /apis/kubevirt.io/v1/namespaces/default/virtualmachineinstances",
                           "GET /api/v1/namespaces/default/pods", "GET /apis/apps/v1/namespaces/default/deployments",
                           "GET /apis/apps/v1/namespaces/default/statefulsets",
                           "GET /apis/apps/v1/namespaces/default/daemonsets",
                           "GET /apis/batch/v1/namespaces/default/jobs"}));

    // A refresh keeps the lists and writes nothing that did not change.
    recorder.events.clear();
    // runSync waits for the refresh to finish, so the check below sees every event it caused.
    runSync(service.refresh());
    // The answers are unchanged, so only the loading flag toggles.
    EXPECT_EQ(recorder.events, QStringList({"isLoading", "isLoading"}));
    EXPECT_EQ(workloadNames(service), allWorkloads);

    // The same context again: everything below it is cleared at once, without a context signal.
    recorder.events.clear();
    // Held so that it can be checked as shut down after the context is reselected.
    const std::shared_ptr<KubeAPIClient> client = service.currentClient();
    service.setSelectedContext(service.selectedContext());
    // Only the first six events are fixed; the reload that follows adds more.
    EXPECT_EQ(recorder.events.mid(0, 6),
              QStringList({"namespaces", "virtualMachines", "pods", "workloads", "selectedNamespace", "currentClient"}));
    EXPECT_FALSE(recorder.events.contains(QStringLiteral("selectedContext")));
    EXPECT_TRUE(client->isShutDown());
    // The namespace is cleared synchronously and restored to default once the reload finishes.
    EXPECT_FALSE(service.selectedNamespace());
    ASSERT_TRUE(waitFor([&] { return !service.workloads().isEmpty(); }, "the context reload"));
    EXPECT_EQ(service.selectedNamespace(), std::optional<QString>(QStringLiteral("default")));

    // No context: cleared, nothing loads, refresh returns at once.
    server->clearRequests();
    // With no context, the lists and the client are dropped at once.
    service.setSelectedContext(std::nullopt);
    EXPECT_TRUE(service.namespaces().isEmpty());
    EXPECT_TRUE(service.workloads().isEmpty());
    EXPECT_FALSE(service.currentClient());
    runSync(service.refresh());
    // Neither the clear nor the refresh reached the server.
    EXPECT_TRUE(server->recordedRequests().isEmpty());
}

// Each case makes one list fail in its own way and checks which lists survive, whether the service
// reports an error and what it logs.
TEST(KubernetesServiceLoading, LoaderFailures)
{
    auto server = startFakeServer(clusterScenario());
    ASSERT_TRUE(server);
    ClusterSession session(*server, std::nullopt);
    KubernetesService &service = session.service;
    service.loadKubeConfig();
    // Waits only for the namespaces; each case below starts its own namespace load.
    ASSERT_TRUE(waitFor([&] { return !service.namespaces().isEmpty(); }, "the namespaces"));

    struct Case {
        const char *name;
        const char *path;  // the list that fails
        int status;
        std::optional<QString> error;
        QStringList vms;
        QStringList pods;
        QStringList workloads;
        QString logLine;  // expected in category K8s, when not empty
        const char *text = nullptr;  // a plain-text body in place of the Status
        qint64 bodySize = 0;         // a blank body of this size in place of the Status
        QString message = QStringLiteral("boom");  // the Status message
    };
    // Expected results by case: forbidden VMs log a critical line but still list VMs from
    // instances; a failed instance list sets the error and empties all VMs; a failed pod list
    // empties only the pods; a failed StatefulSet list drops only db and logs at debug. Line
    // breaks and control characters in a Status message are escaped so the log line stays one
    // line. 257 MiB is one MiB above the 256 MiB limit.
    const Case cases[] = {
        {"VirtualMachines forbidden", "/apis/kubevirt.io/v1/namespaces/default/virtualmachines", 403, std::nullopt,
         {"alpha", "direct"}, {"web-1"}, allWorkloads,
         "CRITICAL Failed to load VirtualMachine resources: HTTP 403: boom"},
        {"instances fail", "/apis/kubevirt.io/v1/namespaces/default/virtualmachineinstances", 500,
         QStringLiteral("Failed to load VMIs: HTTP 500: boom"), {}, {"web-1"}, allWorkloads, {}},
        {"pods fail", "/api/v1/namespaces/default/pods", 500, std::nullopt, {"alpha", "direct", "beta"}, {}, allWorkloads, {}},
        {"StatefulSets fail", "/apis/apps/v1/namespaces/default/statefulsets", 500, std::nullopt,
         {"alpha", "direct", "beta"}, {"web-1"}, {"web", "agent", "batch"},
         "DEBUG Failed to load StatefulSets: HTTP 500: boom"},
        {"instances answer with a page that is not JSON", "/apis/kubevirt.io/v1/namespaces/default/virtualmachineinstances",
         200,
         QStringLiteral("Failed to load VMIs: The server's answer for "
                        "/apis/kubevirt.io/v1/namespaces/default/virtualmachineinstances is not a JSON object"),
         {}, {"web-1"}, allWorkloads, {}, "<html>sign in</html>"},
        {"a Status message with line breaks stays one log line", "/apis/apps/v1/namespaces/default/statefulsets", 500,
         std::nullopt, {"alpha", "direct", "beta"}, {"web-1"}, {"web", "agent", "batch"},
         "DEBUG Failed to load StatefulSets: HTTP 500: boom\\n[00:00:00] [ERROR] [K8s] forged\\r\\u001b[2J", {}, 0,
         QStringLiteral("boom\n[00:00:00] [ERROR] [K8s] forged\r\x1b[2J")},
        {"instances answer with a body above the 256 MiB limit",
         "/apis/kubevirt.io/v1/namespaces/default/virtualmachineinstances", 200,
         QStringLiteral("Failed to load VMIs: The reply for "
                        "/apis/kubevirt.io/v1/namespaces/default/virtualmachineinstances is larger than the limit of 256 MiB"),
         {}, {"web-1"}, allWorkloads, {}, nullptr, 257LL * 1024 * 1024},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Each case's injection is removed before the next, so only one path fails at a time.
        server->clearInjections();
        // A sized blank body tests the size limit; otherwise the answer is either the given text
        // or a Status object.
        if (testCase.bodySize > 0) {
            server->inject(QJsonObject{{QStringLiteral("method"), QStringLiteral("GET")},
                                       {QStringLiteral("path"), QString::fromLatin1(testCase.path)},
                                       {QStringLiteral("status"), testCase.status},
                                       {QStringLiteral("bodySize"), testCase.bodySize}});
        } else {
            const QJsonObject status{{QStringLiteral("kind"), QStringLiteral("Status")},
                                     {QStringLiteral("message"), testCase.message}};
            server->inject(QStringLiteral("GET"), QString::fromLatin1(testCase.path), testCase.status,
                           testCase.text ? QJsonValue(QString::fromLatin1(testCase.text)) : QJsonValue(status));
        }
        // A fresh capture per case, so one case's log lines cannot satisfy another.
        LogCapture capture;
        // Reselecting the same namespace reloads all three lists, as the first test shows.
        service.setSelectedNamespace(QStringLiteral("default"));
        // The Jobs list is the last request of a namespace load.
        ASSERT_TRUE(waitFor([&] { return !service.workloads().isEmpty(); }, "the load"));
        EXPECT_EQ(service.error(), testCase.error);
        EXPECT_FALSE(service.isLoading());
        EXPECT_EQ(vmNames(service), testCase.vms);
        EXPECT_EQ(podNames(service), testCase.pods);
        EXPECT_EQ(workloadNames(service), testCase.workloads);
        if (!testCase.logLine.isEmpty()) {
            EXPECT_TRUE(capture.lines(QStringLiteral("K8s")).contains(testCase.logLine)) << capture.all().toStdString();
        }
        // hasVMResource on the first VM is false only when the VirtualMachine list itself was
        // refused with 403.
        if (!testCase.vms.isEmpty()) {
            EXPECT_EQ(service.virtualMachines().at(0).hasVMResource, testCase.status != 403);
        }
    }
}

// Checks that a namespace load which has been replaced drops its late answers and stops issuing
// further requests.
TEST(KubernetesServiceLoading, ResultsOfASupersededNamespaceNeverLand)
{
    QJsonObject scenario{
        {QStringLiteral("namespaces"), QJsonArray{QStringLiteral("a"), QStringLiteral("b")}},
        {QStringLiteral("virtualmachineinstances"),
         QJsonArray{clusterObject(QStringLiteral("vm-a"), QStringLiteral("a")), clusterObject(QStringLiteral("vm-b"), QStringLiteral("b"))}},
        {QStringLiteral("pods"), QJsonArray{clusterObject(QStringLiteral("pod-a"), QStringLiteral("a")),
                                            clusterObject(QStringLiteral("pod-b"), QStringLiteral("b"))}},
        {QStringLiteral("jobs"), QJsonArray{clusterObject(QStringLiteral("job-a"), QStringLiteral("a")),
                                            clusterObject(QStringLiteral("job-b"), QStringLiteral("b"))}},
    };
    auto server = startFakeServer(scenario);
    ASSERT_TRUE(server);
    ClusterSession session(*server, std::nullopt);
    KubernetesService &service = session.service;
    service.loadKubeConfig();
    ASSERT_TRUE(waitFor([&] { return !service.namespaces().isEmpty(); }, "the namespaces"));

    const QString slowList = QStringLiteral("/apis/kubevirt.io/v1/namespaces/a/virtualmachineinstances");
    // Makes namespace a's instance list the slow one; the 3000 ms wait below gives its answer time
    // to arrive.
    server->inject(QStringLiteral("GET"), slowList, 0, {}, 1.5);
    service.setSelectedNamespace(QStringLiteral("a"));
    // The switch to b must happen while a's request is in flight, so the test waits until the
    // server has seen it.
    ASSERT_TRUE(waitFor([&] { return !server->recordedRequests(QStringLiteral("GET"), slowList).isEmpty(); },
                        "the slow list to start"));
    service.setSelectedNamespace(QStringLiteral("b"));
    ASSERT_TRUE(waitFor([&] { return !service.workloads().isEmpty(); }, "namespace b"));

    // Namespace a's answer arrives after b's load; nothing of a may appear, and a's loads stop.
    EXPECT_FALSE(QTest::qWaitFor([&] { return vmNames(service).contains(QStringLiteral("vm-a")); }, 3000));
    EXPECT_EQ(vmNames(service), QStringList({"vm-b"}));
    EXPECT_EQ(podNames(service), QStringList({"pod-b"}));
    EXPECT_EQ(workloadNames(service), QStringList({"job-b"}));
    EXPECT_FALSE(service.isLoading());
    // a's load stopped at the slow list, so its pod list was never requested.
    EXPECT_TRUE(server->recordedRequests(QStringLiteral("GET"), QStringLiteral("/api/v1/namespaces/a/pods")).isEmpty());
}

// The namespace list is delayed, so loadKubeConfig leaves isLoading on; clearing the context must
// turn it off without leaving namespaces or an error.
TEST(KubernetesServiceLoading, ClearingTheContextDuringANamespaceLoadEndsLoading)
{
    auto server = startFakeServer(clusterScenario());
    ASSERT_TRUE(server);
    ClusterSession session(*server);
    KubernetesService &service = session.service;
    server->inject(QStringLiteral("GET"), QStringLiteral("/api/v1/namespaces"), 0, {}, 1.0);
    service.loadKubeConfig();
    ASSERT_TRUE(service.isLoading());
    service.setSelectedContext(std::nullopt);
    ASSERT_TRUE(waitFor([&] { return !service.isLoading(); }, "the superseded load to end"));
    EXPECT_TRUE(service.namespaces().isEmpty());
    EXPECT_FALSE(service.selectedNamespace());
    EXPECT_FALSE(service.error());
}
