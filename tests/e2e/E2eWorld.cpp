/*
 * Builds the fake cluster and the peer servers a test connects to, and reads the X screen for
 * checks. The constructor can start the RDP shadow server, sshd and Xvnc in that order, stopping
 * at the first one that fails and naming it in failure. It then builds the scenario JSON with the
 * peers' ports (zero without peers), starts FakeApiServer and writes a kubeconfig that points at
 * it. Callers must check failure before using any member, because members after the failing step
 * stay null. saveScreenshot and screenPixel read what the X server actually shows, and
 * saveScreenshot needs E2eEnvironment::current.
 */
#include "e2e/E2eWorld.h"

#include "e2e/E2eEnvironment.h"
#include "support/KubeconfigWriter.h"

#include <QApplication>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

E2eWorld::E2eWorld(const QString &kubeconfigPath, bool withPeers)
{
    FakeApiServerOptions options;
    if (withPeers) {
        startPeers();
        // A peer failure returns before the server exists, so server stays null.
        if (!failure.isEmpty())
            return;
        // The launcher pod's forwarded ports 3389 and 22 lead to the local RDP server and sshd,
        // and the VM's VNC route leads to Xvnc.
        options.scenario = scenario(rdp->server.port(), sshd->port(), vnc->rfbPort());
    } else {
        // Without peers, every port in the scenario is 0.
        options.scenario = scenario(0, 0, 0);
    }
    try {
        // Constructor exceptions become text in failure, so the test reports them through an
        // assertion rather than an uncaught exception.
        server = std::make_unique<FakeApiServer>(options);
    } catch (const std::exception &error) {
        failure = QStringLiteral("the fake API server: ") + QString::fromUtf8(error.what());
        return;
    }
    // Needs the running server for its URL and CA, so it comes last.
    writeKubeconfig(kubeconfigPath);
}

void E2eWorld::startPeers()
{
    // Each step returns at its first error, leaving the later launchers null.
    rdp = std::make_unique<ShadowDesktop>();
    if (!rdp->startError.isEmpty()) {
        failure = QStringLiteral("the FreeRDP shadow server: ") + rdp->startError;
        return;
    }
    try {
        sshd = std::make_unique<SshdLauncher>();
    } catch (const std::exception &error) {
        failure = QStringLiteral("sshd: ") + QString::fromUtf8(error.what());
        return;
    }
    try {
        vnc = std::make_unique<XvncLauncher>();
    } catch (const std::exception &error) {
        failure = QStringLiteral("Xvnc: ") + QString::fromUtf8(error.what());
        return;
    }
    // The solid root colour lets screen checks recognise the VNC picture; on failure vnc stays set
    // while failure is filled.
    if (vnc->runClient(QStringLiteral("xsetroot"), {QStringLiteral("-solid"), QLatin1String(vncColour)}) != 0) {
        failure = QStringLiteral("Xvnc: xsetroot could not paint its desktop");
    }
}

void E2eWorld::writeKubeconfig(const QString &kubeconfigPath)
{
    // Two contexts on the one cluster; "staging" is current, the user picks "lab".
    KubeconfigWriter writer;
    // The cluster's address and CA come from the fake server, and the user's token is the server's
    // default one.
    writer.addCluster({QStringLiteral("lab-cluster"), server->serverURLText(), server->caPEM(), {}});
    KubeconfigWriter::User user;
    user.name = QStringLiteral("lab-admin");
    user.token = FakeApiServer::defaultToken;
    writer.addUser(user);
    writer.addContext({QStringLiteral("lab"), QStringLiteral("lab-cluster"), QStringLiteral("lab-admin"), QStringLiteral("default")});
    writer.addContext({QStringLiteral("staging"), QStringLiteral("lab-cluster"), QStringLiteral("lab-admin"), QStringLiteral("default")});
    writer.setCurrentContext(QStringLiteral("staging"));
    // A write error is recorded in failure like a peer failure.
    try {
        writer.write(kubeconfigPath);
    } catch (const std::exception &error) {
        failure = QStringLiteral("the kubeconfig: ") + QString::fromUtf8(error.what());
    }
}

QJsonObject E2eWorld::scenario(quint16 rdpPort, quint16 sshPort, quint16 vncPort)
{
    // The fixed objects are parsed from JSON text; the ports are added after parsing because they
    // are known only at run time.
    QJsonObject scenario = QJsonDocument::fromJson(R"({
        "namespaces": ["lt-apps", "default", "lb-vms"],
        "virtualmachines": [
            {"metadata": {"name": "win-desk", "namespace": "lb-vms", "labels": {"os": "windows"}},
             "spec": {"running": true}, "status": {"printableStatus": "Running", "ready": true}},
            {"metadata": {"name": "build-box", "namespace": "lb-vms"},
             "spec": {"running": false}, "status": {"printableStatus": "Stopped"}}],
        "virtualmachineinstances": [
            {"metadata": {"name": "win-desk", "namespace": "lb-vms"},
             "status": {"phase": "Running", "nodeName": "node-a",
                        "interfaces": [{"ipAddress": "10.244.1.17", "name": "default"}]}}],
        "pods": [
            {"metadata": {"name": "virt-launcher-win-desk-7xk2p", "namespace": "lb-vms",
                          "labels": {"kubevirt.io": "virt-launcher", "vm.kubevirt.io/name": "win-desk"}},
             "spec": {"nodeName": "node-a", "containers": [{"name": "compute"}]}, "status": {"phase": "Running"}},
            {"metadata": {"name": "web-6d9f8-abcde", "namespace": "lt-apps", "labels": {"app": "web"}},
             "spec": {"nodeName": "node-a", "containers": [{"name": "nginx"}]}, "status": {"phase": "Running"}},
            {"metadata": {"name": "web-6d9f8-fghij", "namespace": "lt-apps", "labels": {"app": "web"}},
             "spec": {"nodeName": "node-b", "containers": [{"name": "nginx"}]}, "status": {"phase": "Running"}},
            {"metadata": {"name": "nightly-report-x7q2z", "namespace": "lt-apps", "labels": {"job-name": "nightly-report"}},
             "spec": {"nodeName": "node-b", "containers": [{"name": "report"}]}, "status": {"phase": "Succeeded"}},
            {"metadata": {"name": "toolbox", "namespace": "lt-apps"},
             "spec": {"nodeName": "node-a", "containers": [{"name": "shell"}]}, "status": {"phase": "Running"}},
            {"metadata": {"name": "debug-shell", "namespace": "default"},
             "spec": {"nodeName": "node-b", "containers": [{"name": "shell"}]}, "status": {"phase": "Running"}}],
        "deployments": [
            {"metadata": {"name": "web", "namespace": "lt-apps"},
             "spec": {"replicas": 2, "selector": {"matchLabels": {"app": "web"}}},
             "status": {"replicas": 2, "readyReplicas": 2, "availableReplicas": 2}}],
        "jobs": [
            {"metadata": {"name": "nightly-report", "namespace": "lt-apps"},
             "spec": {"selector": {"matchLabels": {"job-name": "nightly-report"}}},
             "status": {"succeeded": 1}}],
        "guestAgent": {
            "lb-vms/win-desk": {
                "guestosinfo": {"hostname": "win-desk", "guestAgentVersion": "107.0.1",
                                "os": {"prettyName": "Windows Server 2022 Datacenter", "kernelRelease": "20348"}},
                "filesystemlist": {"items": [{"mountPoint": "C:", "usedBytes": 41000000000, "totalBytes": 64000000000}]},
                "userlist": {"items": [{"userName": "Administrator", "domain": "LAB"}]}}}
    })").object();
    // Keys are "namespace/name"; e.g. with no peers this holds {"3389": 0, "22": 0} for the
    // launcher pod.
    scenario.insert(QStringLiteral("portForward"),
                    QJsonObject{{QStringLiteral("lb-vms/virt-launcher-win-desk-7xk2p"),
                                 QJsonObject{{QStringLiteral("ports"), QJsonObject{{QStringLiteral("3389"), rdpPort},
                                                                                  {QStringLiteral("22"), sshPort}}}}}});
    // The VNC route is keyed by the VM, not by its launcher pod.
    scenario.insert(QStringLiteral("vnc"), QJsonObject{{QStringLiteral("lb-vms/win-desk"), vncPort}});
    return scenario;
}

bool saveScreenshot(const QString &name)
{
    // Paint every window now, and let the X server have it before another client reads it.
    for (QWidget *window : QApplication::topLevelWidgets())
        if (window->isVisible())
            window->repaint();
    // The repaints are flushed and the client is synced before import, a separate X client, reads
    // the screen; without this it could capture stale pixels.
    QCoreApplication::processEvents();
    QGuiApplication::sync();

    // Only valid during the test run; it is null outside it.
    const E2eEnvironment *environment = E2eEnvironment::current;
    const QString path = environment->screenshotDirectory + QLatin1Char('/') + name + QStringLiteral(".png");
    QProcess import;
    import.start(QStringLiteral("import"), {QStringLiteral("-display"), environment->display.name(),
                                            QStringLiteral("-window"), QStringLiteral("root"), path});
    // It counts as success only on a normal exit with code 0 within 20 s.
    const bool done = import.waitForFinished(20'000) && import.exitStatus() == QProcess::NormalExit && import.exitCode() == 0;
    if (!done) {
        import.kill();
        import.waitForFinished(2000);
    }
    EXPECT_TRUE(done) << "import could not save " << path.toStdString() << ": "
                      << import.readAllStandardError().toStdString();
    return done;
}

QColor screenPixel(QWidget *widget, const QPoint &position)
{
    // grabWindow with window 0 takes coordinates relative to the screen, so the screen's origin is
    // subtracted. For example, a screen at 1600,0 and a global point 1700,50 give 100,50, and a
    // 1x1 grab reads that one pixel.
    const QPoint global = widget->mapToGlobal(position);
    QScreen *screen = widget->screen();
    const QPixmap grabbed = screen->grabWindow(0, global.x() - screen->geometry().x(), global.y() - screen->geometry().y(), 1, 1);
    return grabbed.toImage().pixelColor(0, 0);
}
