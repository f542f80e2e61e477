/*
 * Each test builds a Fixture from three parts: a fake server loaded with a scenario of three
 * machines, a ClusterSession whose kubeconfig load has finished, and the KubeVirtService under
 * test. The load's requests are cleared so that assertions count only the service's own calls.
 * Calls are coroutines run to completion with runSync, and afterwards the service's lastError,
 * operationInProgress and guest-info optionals are read back. operationFailure folds success and
 * any thrown error into one string, so case tables compare a single text where empty means
 * success. Injections on the fake server replace, delay or break chosen replies for one case and
 * are cleared before the next.
 */
#include "ClusterTestSupport.h"

#include "kube/KubeClientError.h"
#include "kube/KubeVirtService.h"
#include "kube/KubeVirtServiceError.h"

#include <QJsonArray>

// Lifecycle operations, the console URL and guest-agent reads of KubeVirtService against the fake
// API server over TLS.

namespace {

// All scenario objects and test machines live here, which is why the expected paths contain
// /namespaces/default/ and the guest data is keyed "default/beta".
const QString ns = QStringLiteral("default");

// For example, phase("Running") yields {"status": {"phase": "Running"}}, the only part of an
// instance that the scenario fills in.
QJsonObject phase(const char *value)
{
    return QJsonObject{{QStringLiteral("status"), QJsonObject{{QStringLiteral("phase"), QLatin1String(value)}}}};
}

// alpha is halted and has no instance, which the reboot and force-restart cases rely on for their
// 404 and 409. beta and gamma run with instances, but only beta has guest-agent replies, so
// gamma's guest reads are expected to fail. beta's userlist has no "items" key, which
// GuestInformation expects to read as an empty list.
QJsonObject scenario()
{
    const QJsonObject halted{{QStringLiteral("spec"), QJsonObject{{QStringLiteral("runStrategy"), QStringLiteral("Halted")}}}};
    const QJsonObject always{{QStringLiteral("spec"), QJsonObject{{QStringLiteral("runStrategy"), QStringLiteral("Always")}}}};
    return QJsonObject{
        {QStringLiteral("virtualmachines"),
         QJsonArray{clusterObject(QStringLiteral("alpha"), ns, {}, halted), clusterObject(QStringLiteral("beta"), ns, {}, always),
                    clusterObject(QStringLiteral("gamma"), ns, {}, always)}},
        {QStringLiteral("virtualmachineinstances"),
         QJsonArray{clusterObject(QStringLiteral("beta"), ns, {}, phase("Running")),
                    clusterObject(QStringLiteral("gamma"), ns, {}, phase("Running"))}},
        {QStringLiteral("guestAgent"),
         QJsonObject{{QStringLiteral("default/beta"),
                      QJsonObject{{QStringLiteral("guestosinfo"),
                                   QJsonObject{{QStringLiteral("hostname"), QStringLiteral("beta")},
                                               {QStringLiteral("os"), QJsonObject{{QStringLiteral("prettyName"), QStringLiteral("Fedora 40")}}}}},
                                  {QStringLiteral("filesystemlist"),
                                   QJsonObject{{QStringLiteral("items"),
                                                QJsonArray{QJsonObject{{QStringLiteral("diskName"), QStringLiteral("vda")},
                                                                       {QStringLiteral("usedBytes"), 10},
                                                                       {QStringLiteral("totalBytes"), 20}}}}}},
                                  {QStringLiteral("userlist"), QJsonObject{}}}}}},
    };
}

// Only name and namespace are set; the other KubeVirtVM fields keep their defaults.
KubeVirtVM machine(const char *name)
{
    KubeVirtVM vm;
    vm.name = QLatin1String(name);
    vm.namespace_ = ns;
    return vm;
}

// Members are destroyed in reverse order, so virt and then session go before server, and the fake
// server is still up while the clients are torn down.
struct Fixture {
    std::unique_ptr<FakeApiServer> server;
    std::unique_ptr<ClusterSession> session;
    KubeVirtService virt;
};

// Returns null if the server does not start, so the caller's ASSERT_TRUE ends the test.
std::unique_ptr<Fixture> fixture()
{
    auto result = std::make_unique<Fixture>();
    result->server = startFakeServer(scenario());
    if (!result->server)
        return nullptr;
    result->session = std::make_unique<ClusterSession>(*result->server, std::nullopt);
    // loadKubeConfig starts an asynchronous namespace load; waiting for it and then clearing the
    // recorded requests keeps that load out of every request count in the tests.
    result->session->service.loadKubeConfig();
    EXPECT_TRUE(waitFor([&] { return !result->session->service.isLoading(); }, "the namespaces"));
    result->server->clearRequests();
    return result;
}

// runSync drives the coroutine to its end, and a std::exception becomes its kubeErrorDescription
// text, so an empty result means the operation succeeded.
QString operationFailure(Fixture &f, VMOperation operation, const char *vm, const char *resource, const char *subresource)
{
    try {
        runSync(f.virt.performOperation(operation, machine(vm), QLatin1String(resource), QLatin1String(subresource),
                                        &f.session->service));
    } catch (const std::exception &error) {
        return kubeErrorDescription(error);
    }
    return {};
}

} // namespace

// Checks one successful start on the wire, then runs a table of failures and status boundaries, a
// dropped connection and a missing context.
TEST(KubeVirtService, LifecycleOperations)
{
    auto f = fixture();
    ASSERT_TRUE(f);
    QList<std::optional<VMOperation>> progress;
    // Each change of operationInProgress is appended, so a successful start must leave exactly the
    // operation followed by nullopt.
    QObject::connect(&f->virt, &KubeVirtService::operationInProgressChanged, &f->virt,
                     [&] { progress.append(f->virt.operationInProgress()); });

    LogCapture capture;
    EXPECT_EQ(operationFailure(*f, VMOperation::start, "alpha", "virtualmachines", "start"), QString());
    const QJsonArray requests = f->server->recordedRequests();
    // One request only: a start is a single PUT with no read before it.
    ASSERT_EQ(requests.size(), 1);
    const QJsonObject put = requests.at(0).toObject();
    EXPECT_EQ(put[QStringLiteral("method")].toString(), QStringLiteral("PUT"));
    // Built from resource "virtualmachines", name "alpha" and subresource "start" under the
    // subresources API group.
    EXPECT_EQ(put[QStringLiteral("path")].toString(), QStringLiteral("/apis/subresources.kubevirt.io/v1/namespaces/default/virtualmachines/alpha/start"));
    EXPECT_EQ(put[QStringLiteral("body")].toString(), QStringLiteral("{}"));
    EXPECT_EQ(headerValue(put, "content-type"), QStringLiteral("application/json"));
    EXPECT_EQ(headerValue(put, "authorization"), QStringLiteral("Bearer test-token"));
    // status is the code the fake server answered with, recorded along with the request.
    EXPECT_EQ(put[QStringLiteral("status")].toInt(), 202);
    EXPECT_EQ(capture.lines(QStringLiteral("VMLifecycle")),
              QStringList({"INFO Start VM 'alpha' in default", "INFO Start succeeded for 'alpha'"}));
    EXPECT_EQ(progress, (QList<std::optional<VMOperation>>{VMOperation::start, std::nullopt}));
    EXPECT_FALSE(f->virt.lastError());

    // Each row names a machine, resource and subresource for performOperation, an optional
    // injection, and the full expected error text.
    struct Case {
        const char *name;
        VMOperation operation;
        const char *vm, *resource, *subresource;
        QJsonObject injection;
        QString expected;  // empty: success
    };
    // Answers every PUT with the given code and a plain-text body; 299 must still count as success
    // and 300 as failure, and the body text never shows up in the error.
    const auto status = [](int code) {
        return QJsonObject{{QStringLiteral("method"), QStringLiteral("PUT")}, {QStringLiteral("path"), QStringLiteral(".*")},
                           {QStringLiteral("status"), code}, {QStringLiteral("body"), QStringLiteral("whatever")}};
    };
    const Case cases[] = {
        {"soft reboot of a running instance", VMOperation::reboot, "beta", "virtualmachineinstances", "softreboot", {}, {}},
        {"reboot without an instance", VMOperation::reboot, "alpha", "virtualmachineinstances", "softreboot", {},
         QStringLiteral("Reboot failed: HTTP 404: virtualmachineinstance.kubevirt.io \"alpha\" not found")},
        {"conflict", VMOperation::forceRestart, "alpha", "virtualmachines", "restart", {},
         QStringLiteral("Force Restart failed: HTTP 409: Operation cannot be fulfilled on virtualmachine.kubevirt.io "
                        "\"alpha\": VM is not running: Halted")},
        {"299 is success", VMOperation::stop, "beta", "virtualmachines", "stop", status(299), {}},
        {"300 is failure", VMOperation::stop, "beta", "virtualmachines", "stop", status(300), QStringLiteral("Stop failed: HTTP 300")},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Injections persist across calls, so the previous case's injection is removed first; an
        // empty injection leaves the scenario's own answers in place.
        f->server->clearInjections();
        if (!testCase.injection.isEmpty())
            f->server->inject(testCase.injection);
        LogCapture caseCapture;
        EXPECT_EQ(operationFailure(*f, testCase.operation, testCase.vm, testCase.resource, testCase.subresource), testCase.expected);
        // lastError holds the same text that was thrown, and the progress flag is empty again
        // whether or not the call failed.
        EXPECT_EQ(f->virt.lastError(), testCase.expected.isEmpty() ? std::nullopt : std::optional<QString>(testCase.expected));
        EXPECT_FALSE(f->virt.operationInProgress());
        if (!testCase.expected.isEmpty()) {
            // The first VMLifecycle line is skipped with mid(1). The next two are the prefix plus
            // the text from "HTTP" on, then the prefix plus the whole message. For the 300 case,
            // detail is "HTTP 300", so the lines end in "HTTP 300" and then "Stop failed: HTTP
            // 300".
            const QString prefix = QStringLiteral("CRITICAL ") + rawValue(testCase.operation) + QStringLiteral(" failed for '")
                                   + QLatin1String(testCase.vm) + QStringLiteral("': ");
            const QString detail = testCase.expected.mid(testCase.expected.indexOf(QStringLiteral("HTTP")));
            EXPECT_EQ(caseCapture.lines(QStringLiteral("VMLifecycle")).mid(1),
                      QStringList({prefix + detail, prefix + testCase.expected}));
        }
    }

    // No HTTP answer at all is a failure with the transport's text.
    f->server->inject(QJsonObject{{QStringLiteral("path"), QStringLiteral(".*")}, {QStringLiteral("reset"), true},
                                  {QStringLiteral("times"), 0}});
    // The transport's wording is not fixed, so the test only requires a non-empty text equal to
    // lastError.
    const QString transport = operationFailure(*f, VMOperation::stop, "beta", "virtualmachines", "stop");
    EXPECT_FALSE(transport.isEmpty());
    EXPECT_EQ(f->virt.lastError(), std::optional<QString>(transport));
    f->server->clearInjections();

    // Without a context nothing is sent.
    f->session->service.setSelectedContext(std::nullopt);
    // Cleared after deselecting, so the empty check below covers only the start attempt.
    f->server->clearRequests();
    EXPECT_EQ(operationFailure(*f, VMOperation::start, "alpha", "virtualmachines", "start"), QStringLiteral("No Kubernetes context selected"));
    EXPECT_EQ(f->virt.lastError(), std::optional<QString>(QStringLiteral("No Kubernetes context selected")));
    EXPECT_TRUE(f->server->recordedRequests().isEmpty());

    // Clearing guest information leaves the operation error alone.
    f->virt.clearGuestInfo();
    EXPECT_TRUE(f->virt.lastError());
}

// The expected URLs come from the server text in the kubeconfig: https becomes wss, http becomes
// ws, any path prefix such as /k8s stays, and the console path of instance beta in default is
// appended.
TEST(KubeVirtService, ConsoleWebSocketURL)
{
    auto server = startFakeServer({});
    ASSERT_TRUE(server);
    const struct {
        QString server;
        QString expected;
    } cases[] = {
        {QStringLiteral("https://10.0.0.1:6443/k8s"),
         QStringLiteral("wss://10.0.0.1:6443/k8s/apis/subresources.kubevirt.io/v1/namespaces/default/virtualmachineinstances/beta/console")},
        {QStringLiteral("http://cluster.example:8080"),
         QStringLiteral("ws://cluster.example:8080/apis/subresources.kubevirt.io/v1/namespaces/default/virtualmachineinstances/beta/console")},
        // An upper-case scheme and a query of the server URL change neither scheme nor path.
        {QStringLiteral("HTTPS://cluster.example/k8s?token=x"),
         QStringLiteral("wss://cluster.example/k8s/apis/subresources.kubevirt.io/v1/namespaces/default/virtualmachineinstances/beta/console")},
    };
    KubeVirtService virt;
    for (const auto &testCase : cases) {
        // Each case builds its own session whose kubeconfig names that case's server text; the URL
        // is read right after loadKubeConfig, without waiting for the namespace load to that host.
        ClusterSession session(*server, std::nullopt, testCase.server);
        // No context is selected before loadKubeConfig, so building the URL must throw.
        EXPECT_THROW(virt.consoleWebSocketURL(machine("beta"), session.service), KubeServiceError);
        session.service.loadKubeConfig();
        EXPECT_EQ(virt.consoleWebSocketURL(machine("beta"), session.service).toString(), testCase.expected);
        session.service.setSelectedContext(std::nullopt);
    }
}

// fetchGuestInfo makes three GET reads, for OS info, filesystems and users, and stores each result
// separately, so the table below can check which of the three survive a partial failure.
TEST(KubeVirtService, GuestInformation)
{
    auto f = fixture();
    ASSERT_TRUE(f);
    KubernetesService *kube = &f->session->service;

    LogCapture capture;
    // This first fetch of beta is a full success from the scenario's guest-agent data, with no
    // injection.
    runSync(f->virt.fetchGuestInfo(machine("beta"), kube));
    ASSERT_TRUE(f->virt.guestOSInfo());
    EXPECT_EQ(f->virt.guestOSInfo()->hostname, std::optional<QString>(QStringLiteral("beta")));
    EXPECT_EQ(f->virt.guestOSInfo()->os->prettyName, std::optional<QString>(QStringLiteral("Fedora 40")));
    ASSERT_TRUE(f->virt.guestFileSystems());
    ASSERT_EQ(f->virt.guestFileSystems()->size(), 1);
    EXPECT_EQ(f->virt.guestFileSystems()->at(0).usedBytes, std::optional<qint64>(10));
    ASSERT_TRUE(f->virt.guestUsers());
    EXPECT_TRUE(f->virt.guestUsers()->isEmpty());  // no "items": an empty list, not absent
    EXPECT_FALSE(f->virt.guestInfoError());
    // A full success logs nothing under VMInfo.
    EXPECT_TRUE(capture.lines(QStringLiteral("VMInfo")).isEmpty());
    const QJsonArray requests = f->server->recordedRequests();
    // Exactly three reads, all plain GETs with the JSON content type and no body.
    ASSERT_EQ(requests.size(), 3);
    for (const QJsonValue &request : requests) {
        EXPECT_EQ(request[QStringLiteral("method")].toString(), QStringLiteral("GET"));
        EXPECT_EQ(headerValue(request.toObject(), "content-type"), QStringLiteral("application/json"));
        EXPECT_TRUE(request[QStringLiteral("body")].toString().isEmpty());
    }

    // os, fileSystems and users say which results must be present afterwards. warnings are
    // compared as a set because the three reads may finish in any order; an empty list means
    // exactly one line is expected instead.
    struct Case {
        const char *name;
        const char *vm;
        QJsonObject injection;
        bool os, fileSystems, users;
        QStringList warnings;
    };
    // gamma has no guest-agent entry, and each of its three reads is expected to fail with this
    // HTTP 500 text.
    const QString agentMissing = QStringLiteral(
        "HTTP 500: Operation cannot be fulfilled on virtualmachineinstance.kubevirt.io \"gamma\": VMI does not have guest agent connected");
    // A usedBytes of 1.5 should drop only the filesystem result, while the OS and user reads
    // succeed and one VMInfo line is logged. The Status case hits all three reads and expects the
    // Status "message" after the code. The chunked 5 MiB body (5 * 1024 * 1024 bytes) on
    // guestosinfo passes the 4 MiB limit, so only the OS info is lost.
    const Case cases[] = {
        {"no guest agent", "gamma", {}, false, false, false,
         {"CRITICAL Guest OS info fetch failed: " + agentMissing, "CRITICAL Guest filesystem info fetch failed: " + agentMissing,
          "CRITICAL Guest user list fetch failed: " + agentMissing}},
        {"a fraction where bytes are counted", "beta",
         {{QStringLiteral("method"), QStringLiteral("GET")}, {QStringLiteral("path"), QStringLiteral(".*/filesystemlist")},
          {QStringLiteral("status"), 200},
          {QStringLiteral("body"), QJsonObject{{QStringLiteral("items"), QJsonArray{QJsonObject{{QStringLiteral("usedBytes"), 1.5}}}}}}},
         true, false, true, {}},
        {"an error status with a Status object", "beta",
         {{QStringLiteral("method"), QStringLiteral("GET")}, {QStringLiteral("path"), QStringLiteral(".*")}, {QStringLiteral("times"), 3},
          {QStringLiteral("status"), 404},
          {QStringLiteral("body"), QJsonObject{{QStringLiteral("kind"), QStringLiteral("Status")}, {QStringLiteral("message"), QStringLiteral("gone")}, {QStringLiteral("code"), 404}}}},
         false, false, false,
         {"CRITICAL Guest OS info fetch failed: HTTP 404: gone", "CRITICAL Guest filesystem info fetch failed: HTTP 404: gone",
          "CRITICAL Guest user list fetch failed: HTTP 404: gone"}},
        {"a reply above the 4 MiB limit", "beta",
         {{QStringLiteral("method"), QStringLiteral("GET")}, {QStringLiteral("path"), QStringLiteral(".*/guestosinfo")},
          {QStringLiteral("status"), 200}, {QStringLiteral("bodySize"), 5 * 1024 * 1024}, {QStringLiteral("chunked"), true}},
         false, true, true,
         {"CRITICAL Guest OS info fetch failed: The reply for "
          "/apis/subresources.kubevirt.io/v1/namespaces/default/virtualmachineinstances/beta/guestosinfo "
          "is larger than the limit of 4 MiB"}},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        f->server->clearInjections();
        if (!testCase.injection.isEmpty())
            f->server->inject(testCase.injection);
        LogCapture caseCapture;
        runSync(f->virt.fetchGuestInfo(machine(testCase.vm), kube));
        EXPECT_EQ(bool(f->virt.guestOSInfo()), testCase.os);
        EXPECT_EQ(bool(f->virt.guestFileSystems()), testCase.fileSystems);
        EXPECT_EQ(bool(f->virt.guestUsers()), testCase.users);
        // guestInfoError is "Guest agent not available" only when all three reads fail; one failed
        // read among three leaves it empty. For "no guest agent" all three flags are false, so the
        // error is expected there.
        const bool allFailed = !testCase.os && !testCase.fileSystems && !testCase.users;
        EXPECT_EQ(f->virt.guestInfoError(),
                  allFailed ? std::optional<QString>(QStringLiteral("Guest agent not available")) : std::nullopt);
        const QStringList lines = caseCapture.lines(QStringLiteral("VMInfo"));
        if (!testCase.warnings.isEmpty()) {
            EXPECT_EQ(QSet<QString>(lines.begin(), lines.end()), QSet<QString>(testCase.warnings.begin(), testCase.warnings.end()));
        } else {
            // A partial failure without listed warnings must still log exactly one line; on a
            // mismatch the lines are printed.
            EXPECT_EQ(lines.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
        }
    }
    f->virt.clearGuestInfo();
    EXPECT_FALSE(f->virt.guestInfoError());
}

// QCoro tasks start eagerly, so creating the task already sends the three reads. Calling
// clearGuestInfo before runSync supersedes that fetch, and its delayed results must not be stored.
TEST(KubeVirtService, GuestReadsOfACancelledSelectionStoreNothing)
{
    auto f = fixture();
    ASSERT_TRUE(f);
    // Every read is slow; the selection changes (clear) while they run.
    f->server->inject(QJsonObject{{QStringLiteral("method"), QStringLiteral("GET")}, {QStringLiteral("path"), QStringLiteral(".*")},
                                  {QStringLiteral("delay"), 1.0}, {QStringLiteral("times"), 3}});
    QCoro::Task<> fetch = f->virt.fetchGuestInfo(machine("beta"), &f->session->service);
    f->virt.clearGuestInfo();
    runSync(std::move(fetch));
    EXPECT_FALSE(f->virt.guestOSInfo());
    EXPECT_FALSE(f->virt.guestFileSystems());
    EXPECT_FALSE(f->virt.guestUsers());
    // All three requests still reached the server; only their results are discarded.
    EXPECT_EQ(f->server->recordedRequests().size(), 3);

    // Failing reads of a superseded fetch do not report "Guest agent not available" either.
    f->server->inject(QJsonObject{{QStringLiteral("method"), QStringLiteral("GET")}, {QStringLiteral("path"), QStringLiteral(".*")},
                                  {QStringLiteral("delay"), 1.0}, {QStringLiteral("status"), 500}, {QStringLiteral("times"), 3}});
    QCoro::Task<> failing = f->virt.fetchGuestInfo(machine("beta"), &f->session->service);
    f->virt.clearGuestInfo();
    runSync(std::move(failing));
    // Even though every superseded read fails with 500, guestInfoError stays empty.
    EXPECT_FALSE(f->virt.guestInfoError());
}
