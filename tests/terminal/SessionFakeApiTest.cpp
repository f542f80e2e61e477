/*
 * Runs SSHSessionManager against a fake Kubernetes API server whose scenario holds a pod shell
 * "default/web-0" and a VM "vms/vm1". The tests cover SSH to the VM through a port forward to a
 * local sshd, and a forward with nothing on port 22. They also cover the pod exec shell with its
 * exit status and with a bad token, and the VM's serial console. The helpers build the scenario,
 * start the fake and connect the shell with the fake's CA.
 */
#include "streams/K8sStreamURL.h"
#include "terminal/SSHKnownHosts.h"
#include "terminal/SSHSessionManager.h"
#include "terminal/TerminalTestSupport.h"
#include "support/FakeApiServer.h"
#include "support/SshdLauncher.h"

#include <QFile>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <memory>

namespace {

const QString token = FakeApiServer::defaultToken;

// One VM with its virt-launcher pod whose port 22 the fake forwards to `sshPort` (none: the
// pod has nothing listening on 22), and a running pod "default/web-0" for the shell.
QJsonObject scenario(std::optional<quint16> sshPort)
{
    QJsonObject scenario = QJsonDocument::fromJson(R"({
        "namespaces": ["default", "vms"],
        "pods": [{"metadata": {"name": "web-0", "namespace": "default"},
                  "spec": {"containers": [{"name": "app", "image": "busybox"}]},
                  "status": {"phase": "Running"}},
                 {"metadata": {"name": "virt-launcher-vm1-x7k2p", "namespace": "vms"},
                  "spec": {"containers": [{"name": "compute", "image": "virt-launcher"}]},
                  "status": {"phase": "Running"}}],
        "virtualmachineinstances": [
            {"metadata": {"name": "vm1", "namespace": "vms"}, "status": {"phase": "Running"}}]
    })").object();
    // Without a port there is no portForward entry, so a forward to the pod's port 22 is refused.
    // With one, for example 2222, the entry reads {"vms/virt-launcher-vm1-x7k2p": {"ports": {"22":
    // 2222}}}.
    if (sshPort) {
        scenario.insert(QStringLiteral("portForward"),
                        QJsonObject{{QStringLiteral("vms/virt-launcher-vm1-x7k2p"),
                                     QJsonObject{{QStringLiteral("ports"),
                                                  QJsonObject{{QStringLiteral("22"), int(*sshPort)}}}}}});
    }
    return scenario;
}

std::unique_ptr<FakeApiServer> startFake(std::optional<quint16> sshPort = std::nullopt)
{
    FakeApiServerOptions options;
    options.scenario = scenario(sshPort);
    try {
        // A start failure becomes a non-fatal failure and nullptr, which the caller's ASSERT_TRUE
        // turns into the end of the test.
        return std::make_unique<FakeApiServer>(options);
    } catch (const std::exception &error) {
        ADD_FAILURE() << "the fake API server did not start: " << error.what();
        return nullptr;
    }
}

KubeVirtVM vm1()
{
    KubeVirtVM vm;
    // The id joins namespace and name with a slash.
    vm.id = QStringLiteral("vms/vm1");
    vm.name = QStringLiteral("vm1");
    vm.namespace_ = QStringLiteral("vms");
    return vm;
}

void connectShell(SSHSessionManager &manager, const FakeApiServer &fake, const QString &withToken = token)
{
    manager.connectExec(fake.serverURL(), QStringLiteral("default"), QStringLiteral("web-0"),
                        QStringLiteral("app"), withToken, fake.caPEM());
}

bool waitForState(const SSHSessionManager &manager, SSHSessionState::Case value, const std::string &what)
{
    return waitUntil([&] { return manager.state().value == value; }, what);
}

} // namespace

TEST(SessionFakeApi, sshToVmThroughForwardKeepsKeyUnderAlias)
{
    std::unique_ptr<SshdLauncher> sshd;
    try {
        sshd = std::make_unique<SshdLauncher>();
    } catch (const std::exception &error) {
        // FAIL() returns from the test body here, so sshd->port() below is never reached with a
        // null sshd.
        FAIL() << error.what();
    }
    const auto fake = startFake(sshd->port());
    ASSERT_TRUE(fake);
    // Removing the known_hosts file makes this connect store the VM's key anew.
    QFile::remove(SSHKnownHosts::defaultPath());

    SSHSessionManager manager;
    manager.connectViaPortForward(vm1(), QStringLiteral("virt-launcher-vm1-x7k2p"), fake->serverURL(),
                                  token, fake->caPEM(), sshd->username(), sshd->password());
    // Being connected here means the whole path worked: the forward carried the traffic and sshd
    // accepted the password.
    ASSERT_TRUE(waitConnected(manager));
    ASSERT_NE(manager.portForwardManager(), nullptr);
    EXPECT_TRUE(manager.portForwardManager()->state().isActive());
    manager.send("echo vm-$((40+2))\n");
    EXPECT_TRUE(waitForOutput(manager, "vm-42"));

    const QString alias = SSHKnownHosts::vmHostAlias(fake->serverURL(), QStringLiteral("vms"), QStringLiteral("vm1"));
    EXPECT_TRUE(alias.endsWith(QStringLiteral(".vm.tamberlyn")));
    // The alias is 40 hex digits plus the 13 characters of ".vm.tamberlyn", 53 in all.
    EXPECT_EQ(alias.size(), 40 + int(qstrlen(".vm.tamberlyn")));
    QFile file(SSHKnownHosts::defaultPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray stored = file.readAll();
    EXPECT_TRUE(stored.startsWith(alias.toUtf8() + " ssh-ed25519 ")) << stored.toStdString();
    EXPECT_FALSE(stored.contains("127.0.0.1")) << stored.toStdString();

    manager.disconnect();
    EXPECT_EQ(manager.state(), SSHSessionState::disconnected());
    // Disconnecting releases the forward and the SSH client together.
    EXPECT_EQ(manager.portForwardManager(), nullptr);
    EXPECT_EQ(manager.sshClient(), nullptr);
}

TEST(SessionFakeApi, vmWithoutSshPortFailsWithTheForwardsText)
{
    const auto fake = startFake();
    ASSERT_TRUE(fake);
    SSHSessionManager manager;
    // The forward settle delay is set to zero for this manager only.
    manager.forwardSettleDelay = std::chrono::milliseconds(0);
    manager.connectViaPortForward(vm1(), QStringLiteral("virt-launcher-vm1-x7k2p"), fake->serverURL(),
                                  token, fake->caPEM(), QStringLiteral("user"), QStringLiteral("pw"));
    ASSERT_TRUE(waitForState(manager, SSHSessionState::Case::error, "the forward's failure"));
    const QString message = manager.state().message;
    // The error text comes from the forward, behind the SSH failure label, and it carries the
    // refused connection.
    EXPECT_TRUE(message.startsWith(QStringLiteral("SSH failed: error forwarding port 22 to pod ")))
        << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("connection refused"))) << message.toStdString();
    EXPECT_EQ(manager.portForwardManager(), nullptr);
    EXPECT_EQ(manager.sshClient(), nullptr);
}

TEST(SessionFakeApi, podShellRoundTripResizeAndExit)
{
    const auto fake = startFake();
    ASSERT_TRUE(fake);
    struct Case {
        const char *command;
        SSHSessionState::Case end;
        const char *message;  // part of the error text
    };
    // exit 0 ends in disconnected with any message, since every string contains the empty one;
    // exit 3 ends in error naming exit code 3.
    for (const Case &c : {Case{"exit 0\n", SSHSessionState::Case::disconnected, ""},
                          Case{"exit 3\n", SSHSessionState::Case::error, "exit code 3"}}) {
        SSHSessionManager manager;
        connectShell(manager, *fake);
        ASSERT_TRUE(waitConnected(manager));
        manager.resize(123, 45);
        manager.send("echo pod-$((6*7)); stty size\n");
        EXPECT_TRUE(waitForOutput(manager, "pod-42"));
        // stty size prints rows then columns, so resize(123, 45) shows as "45 123".
        EXPECT_TRUE(waitForOutput(manager, "45 123"));
        manager.send(c.command);
        // A failed command's status may follow the stream's close: the status text wins.
        EXPECT_TRUE(waitUntil([&] { return manager.state().value == c.end
                                           && manager.state().message.contains(QString::fromLatin1(c.message)); },
                              c.command))
            << manager.state().message.toStdString();
        EXPECT_TRUE(manager.outputData().contains("pod-42"));
    }
}

TEST(SessionFakeApi, podShellWithBadTokenFails)
{
    const auto fake = startFake();
    ASSERT_TRUE(fake);
    SSHSessionManager manager;
    connectShell(manager, *fake, QStringLiteral("not-a-token"));
    ASSERT_TRUE(waitForState(manager, SSHSessionState::Case::error, "the refused exec"));
    const QString message = manager.state().message;
    EXPECT_TRUE(message.startsWith(QStringLiteral("Exec failed: "))) << message.toStdString();
    // The fake answers a token it does not know with HTTP 401, which appears in the exec error.
    EXPECT_TRUE(message.contains(QStringLiteral("401"))) << message.toStdString();
    EXPECT_NE(manager.execClient(), nullptr);  // left for the manager's end
}

TEST(SessionFakeApi, serialConsoleRoundTrip)
{
    const auto fake = startFake();
    ASSERT_TRUE(fake);
    SSHSessionManager manager;
    // The console stream URL is built from the fake's address and the VM instance's console
    // subresource path.
    const QUrl url = K8sStreamURL::webSocketURL(
        fake->serverURL(),
        QStringLiteral("/apis/subresources.kubevirt.io/v1/namespaces/vms/virtualmachineinstances/vm1/console"));
    manager.connectConsole(url, token, fake->caPEM());
    ASSERT_TRUE(waitConnected(manager));
    manager.resize(100, 40);  // the console has no size: nothing is sent
    manager.send("echo console-$((7*6))\n");
    EXPECT_TRUE(waitForOutput(manager, "console-42"));
    manager.disconnect();
    EXPECT_EQ(manager.state(), SSHSessionState::disconnected());
    // Disconnecting releases the console client.
    EXPECT_EQ(manager.consoleClient(), nullptr);
}
