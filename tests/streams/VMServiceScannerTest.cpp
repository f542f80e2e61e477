#include "model/WorkerThreads.h"
#include "streams/K8sPortForwarder.h"
#include "streams/K8sStreamTestSupport.h"
#include "streams/VMServiceScanner.h"
#include "support/LogCapture.h"
#include "support/RefusedPort.h"
#include "support/RunSync.h"

#include <QJsonArray>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace {

using Results = QMap<VMGuestService, ProbeResult>;

const QString launcherPod = QStringLiteral("virt-launcher-vm1-abcde");

KubeVirtVM machine()
{
    KubeVirtVM vm;
    vm.id = QStringLiteral("vms/vm1");
    vm.name = QStringLiteral("vm1");
    vm.namespace_ = QStringLiteral("vms");
    vm.phase = VMIPhase::running;
    return vm;
}

// A guest service behind the pod: accepts connections and, when `banner` is set, greets first
// (as SSH does); otherwise it stays silent (as RDP does until the client speaks).
class GuestService
{
public:
    explicit GuestService(QByteArray banner = {}) : m_banner(std::move(banner))
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                ++accepted;
                if (!m_banner.isEmpty())
                    socket->write(m_banner);
            }
        });
    }
    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    int port() const { return m_server.serverPort(); }
    QString errorString() const { return m_server.errorString(); }
    int accepted = 0;

private:
    QTcpServer m_server;
    QByteArray m_banner;
};

// The fake with the launcher pod, its guest ports mapped as given (a missing entry: the pod has
// no such port).
std::unique_ptr<FakeApiServer> startFake(const QJsonObject &ports, const QString &fault = {},
                                         const QJsonObject &faultSettings = {})
{
    QJsonObject scenario = streamScenario();
    QJsonArray pods = scenario[QStringLiteral("pods")].toArray();
    pods.append(QJsonDocument::fromJson(R"({"metadata": {"name": "virt-launcher-vm1-abcde",
        "namespace": "vms"}, "spec": {"containers": [{"name": "compute"}]},
        "status": {"phase": "Running"}})").object());
    scenario[QStringLiteral("pods")] = pods;
    QJsonObject forward{{"ports", ports}};
    if (!fault.isEmpty())
        forward[QStringLiteral("fault")] = fault;
    for (auto it = faultSettings.begin(); it != faultSettings.end(); ++it)
        forward[it.key()] = it.value();
    scenario[QStringLiteral("portForward")] = QJsonObject{{QStringLiteral("vms/") + launcherPod, forward}};
    return startStreamFake(scenario);
}

void startScan(VMServiceScanner &scanner, const FakeApiServer &fake)
{
    scanner.scan(machine(), launcherPod, fake.serverURL(), FakeApiServer::defaultToken,
                 fake.caPEM());
}

} // namespace

TEST(VMGuestService, rawValuesAndPorts)
{
    EXPECT_EQ(allCases<VMGuestService>(), (QList<VMGuestService>{VMGuestService::rdp, VMGuestService::ssh}));
    EXPECT_EQ(fromRawValue<VMGuestService>(QStringLiteral("RDP")), VMGuestService::rdp);
    EXPECT_EQ(fromRawValue<VMGuestService>(QStringLiteral("SSH")), VMGuestService::ssh);
    EXPECT_EQ(fromRawValue<VMGuestService>(QStringLiteral("rdp")), std::nullopt);
    EXPECT_EQ(port(VMGuestService::rdp), 3389);
    EXPECT_EQ(port(VMGuestService::ssh), 22);
}

TEST(VMServiceScanner, listeningServicesAreAvailable)
{
    WebSocketsFreedAtEnd freed;
    GuestService rdp;  // silent until the client speaks
    GuestService ssh("SSH-2.0-guest\r\n");
    ASSERT_TRUE(rdp.listen() && ssh.listen()) << rdp.errorString().toStdString();
    auto fake = startFake({{"3389", rdp.port()}, {"22", ssh.port()}});
    ASSERT_TRUE(fake);

    QList<Results> seen;
    VMServiceScanner scanner;
    scanner.setError(QStringLiteral("Scan failed: earlier"));
    QObject::connect(&scanner, &VMServiceScanner::resultsChanged,
                     [&] { seen << scanner.results(); });
    startScan(scanner, *fake);
    EXPECT_TRUE(scanner.isScanning());
    EXPECT_EQ(scanner.error(), std::nullopt);
    // While the RDP probe waits out the silence, it holds no thread of the global pool: Qt's
    // painting waits on those, and a machine with two cores has only two.
    ASSERT_TRUE(waitUntil([&] { return rdp.accepted >= 1; }));
    EXPECT_TRUE(scanner.isScanning());
    EXPECT_EQ(QThreadPool::globalInstance()->activeThreadCount(), 0);
    ASSERT_TRUE(waitUntil([&] { return !scanner.isScanning(); }));

    const Results available{{VMGuestService::rdp, ProbeResult::available},
                            {VMGuestService::ssh, ProbeResult::available}};
    EXPECT_EQ(scanner.results(), available);
    ASSERT_GE(seen.size(), 2);
    EXPECT_EQ(seen[1], (Results{{VMGuestService::rdp, ProbeResult::pending},
                                {VMGuestService::ssh, ProbeResult::pending}}));
    EXPECT_GE(rdp.accepted, 1);
    EXPECT_GE(ssh.accepted, 1);
    // Both temporary forwards stay listed, stopped, until the next scan or cancel.
    ASSERT_EQ(scanner.portForwarders().size(), 2);
    for (K8sPortForwarder *forwarder : scanner.portForwarders())
        EXPECT_EQ(forwarder->state(), PortForwardState::idle());
    EXPECT_EQ(fake->recordedRequests(QString(), "/api/v1/namespaces/vms/pods/" + launcherPod
                                                    + "/portforward").size(), 2);

    // A new scan starts from an empty map, then shows both services pending.
    seen.clear();
    startScan(scanner, *fake);
    ASSERT_GE(seen.size(), 3);
    EXPECT_EQ(seen[0], Results{});
    EXPECT_EQ(seen[1], (Results{{VMGuestService::rdp, ProbeResult::pending}}));
    EXPECT_EQ(seen[2], (Results{{VMGuestService::rdp, ProbeResult::pending},
                                {VMGuestService::ssh, ProbeResult::pending}}));
    ASSERT_TRUE(waitUntil([&] { return !scanner.isScanning(); }));
    EXPECT_EQ(scanner.results(), available);
}

TEST(VMServiceScanner, refusedAndMissingPortsAreUnavailable)
{
    WebSocketsFreedAtEnd freed;
    // RDP maps to a port where nothing listens; the pod has no SSH port at all.
    const RefusedPort refused;
    auto fake = startFake({{"3389", refused.port()}});
    ASSERT_TRUE(fake);

    VMServiceScanner scanner;
    startScan(scanner, *fake);
    ASSERT_TRUE(waitUntil([&] { return !scanner.isScanning(); }));
    EXPECT_EQ(scanner.results(), (Results{{VMGuestService::rdp, ProbeResult::unavailable},
                                          {VMGuestService::ssh, ProbeResult::unavailable}}));
    EXPECT_EQ(scanner.error(), std::nullopt);
}

TEST(VMServiceScanner, aServerThatNeverSetsUpTheStreamLeavesServicesUnavailable)
{
    WebSocketsFreedAtEnd freed;
    GuestService rdp;
    GuestService ssh("SSH-2.0-guest\r\n");
    ASSERT_TRUE(rdp.listen() && ssh.listen()) << rdp.errorString().toStdString();
    // The upgrade succeeds but the port headers never come: the local side only sees silence.
    auto fake = startFake({{"3389", rdp.port()}, {"22", ssh.port()}}, QStringLiteral("no-headers"));
    ASSERT_TRUE(fake);

    VMServiceScanner scanner;
    startScan(scanner, *fake);
    ASSERT_TRUE(waitUntil([&] { return !scanner.isScanning(); }));
    EXPECT_EQ(scanner.results(), (Results{{VMGuestService::rdp, ProbeResult::unavailable},
                                          {VMGuestService::ssh, ProbeResult::unavailable}}));
}

TEST(VMServiceScanner, theWaitStartsAtThePortHeadersBecauseTheDialComesAfterThem)
{
    WebSocketsFreedAtEnd freed;
    GuestService ssh;  // silent until the client speaks
    ASSERT_TRUE(ssh.listen()) << ssh.errorString().toStdString();
    // The headers come 1.5 s after the upgrade, the dial 2 s after them: RDP's refusal arrives
    // 3.5 s after the connection, inside the wait that the headers start.
    const RefusedPort refused;
    auto fake = startFake({{"3389", refused.port()}, {"22", ssh.port()}}, QStringLiteral("slow-dial"),
                          {{"headerDelay", 1.5}, {"faultDelay", 2.0}});
    ASSERT_TRUE(fake);

    VMServiceScanner scanner;
    startScan(scanner, *fake);
    ASSERT_TRUE(waitUntil([&] { return !scanner.isScanning(); }));
    EXPECT_EQ(scanner.results(), (Results{{VMGuestService::rdp, ProbeResult::unavailable},
                                          {VMGuestService::ssh, ProbeResult::available}}));
    EXPECT_GE(ssh.accepted, 1);
}

TEST(VMServiceScanner, rejectedCredentialsMakeServicesUnavailable)
{
    WebSocketsFreedAtEnd freed;
    GuestService ssh("SSH-2.0-guest\r\n");
    ASSERT_TRUE(ssh.listen()) << ssh.errorString().toStdString();
    auto fake = startFake({{"22", ssh.port()}});
    ASSERT_TRUE(fake);

    VMServiceScanner scanner;
    scanner.scan(machine(), launcherPod, fake->serverURL(), QStringLiteral("wrong-token"),
                 fake->caPEM());
    ASSERT_TRUE(waitUntil([&] { return !scanner.isScanning(); }));
    EXPECT_EQ(scanner.results().value(VMGuestService::ssh), ProbeResult::unavailable);
    EXPECT_EQ(ssh.accepted, 0);
}

TEST(VMServiceScanner, cancelledScanNeverLands)
{
    WebSocketsFreedAtEnd freed;
    GuestService rdp;
    GuestService ssh;
    ASSERT_TRUE(rdp.listen() && ssh.listen()) << rdp.errorString().toStdString();
    auto fake = startFake({{"3389", rdp.port()}, {"22", ssh.port()}});
    ASSERT_TRUE(fake);

    LogCapture log;
    bool changed = false;
    VMServiceScanner scanner;
    scanner.cancel();  // without a scan: nothing to stop
    EXPECT_TRUE(scanner.results().isEmpty());

    startScan(scanner, *fake);
    // Cancel once both probes are connected and waiting on their silent services.
    ASSERT_TRUE(waitUntil([&] { return rdp.accepted >= 1 && ssh.accepted >= 1; }));
    scanner.cancel();
    EXPECT_FALSE(scanner.isScanning());
    EXPECT_TRUE(scanner.results().isEmpty());
    EXPECT_TRUE(scanner.portForwarders().isEmpty());

    // The stopped probes still run to their end; nothing of theirs may show up.
    QObject::connect(&scanner, &VMServiceScanner::resultsChanged, [&] { changed = true; });
    QObject::connect(&scanner, &VMServiceScanner::isScanningChanged, [&] { changed = true; });
    const auto ended = [&](const QString &probe) {
        const QStringList lines = log.lines(QStringLiteral("VMServiceScanner"));
        return std::any_of(lines.begin(), lines.end(), [&](const QString &line) {
            return line.startsWith(QStringLiteral("INFO Probe ") + probe + QStringLiteral(": "));
        });
    };
    ASSERT_TRUE(waitUntil([&] { return ended(QStringLiteral("RDP")) && ended(QStringLiteral("SSH")); }, 30'000))
        << log.all().toStdString();
    QCoreApplication::processEvents();
    EXPECT_FALSE(changed);
    EXPECT_TRUE(scanner.results().isEmpty());
    EXPECT_FALSE(scanner.isScanning());
}

// A probe that nobody waits for any more ends at once, not at its own time-out: a cancel or the
// end of the process must not wait for it.
TEST(VMServiceScanner, aStoppedProbeEndsAtOnce)
{
    GuestService local;  // the forward's listener stand-in: accepts, the stream never sets up
    ASSERT_TRUE(local.listen()) << local.errorString().toStdString();
    const auto watch = std::make_shared<VMServiceScanner::StreamWatch>();
    bool stopped = false;
    QTimer stopper;  // stops the probe once it is connected and waiting
    QObject::connect(&stopper, &QTimer::timeout, [&] {
        if (local.accepted >= 1 && !stopped) {
            watch->stopped = true;
            stopped = true;
        }
    });
    stopper.start(10);
    // The probe alone would wait an hour for the stream's port headers.
    EXPECT_FALSE(runSync(VMServiceScanner::tcpProbe(quint16(local.port()), 3600, watch), 30'000));
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(waitUntil([] { return WorkerThreads::liveCount("Service-Probe") == 0; }));
}
