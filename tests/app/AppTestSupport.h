/*
 * Builds the fixture for window tests: a fake Kubernetes API server holding namespace "vms", and a
 * local TCP listener whose port the scenario gives as the forward target of port 3389 on the "win"
 * launcher pod. WindowTest clears the app's stored settings and data folder, starts the server and
 * creates fresh stores, a cluster session and browser settings. makeWindow() builds shown
 * ContentViews over those objects, and TearDown() destroys them and runs their deferred deletions.
 * The lookup helpers find a machine or pod by name in the lists loaded so far.
 */
#pragma once

#include "app/ContentView.h"
#include "app/ContentViewController.h"
#include "app/ContentViewState.h"
#include "app/FakeSession.h"
#include "browser/BrowserSettings.h"
#include "model/ConnectionStore.h"
#include "model/CredentialStore.h"
#include "support/ClusterSession.h"
#include "support/WaitFor.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>

#include <memory>

// Namespace "vms": "win" runs with a virt-launcher pod whose port 3389 reaches `rdpTarget`,
// "lin" runs without one, "off" is stopped.
inline QJsonObject windowScenario(quint16 rdpTargetPort)
{
    // Three machines (win and lin running, off stopped), two instances and three pods: the win
    // launcher, tools-0 with two containers and bare-0 with none.
    QJsonObject scenario = QJsonDocument::fromJson(R"({
        "namespaces": ["vms"],
        "virtualmachineinstances": [
            {"metadata": {"name": "win", "namespace": "vms"}, "status": {"phase": "Running", "nodeName": "node-a"}},
            {"metadata": {"name": "lin", "namespace": "vms"}, "status": {"phase": "Running", "nodeName": "node-b"}}],
        "virtualmachines": [
            {"metadata": {"name": "win", "namespace": "vms"}, "spec": {"running": true}},
            {"metadata": {"name": "lin", "namespace": "vms"}, "spec": {"running": true}},
            {"metadata": {"name": "off", "namespace": "vms"}, "spec": {"running": false}}],
        "pods": [
            {"metadata": {"name": "virt-launcher-win-abcde", "namespace": "vms",
                          "labels": {"kubevirt.io": "virt-launcher", "vm.kubevirt.io/name": "win"}},
             "spec": {"nodeName": "node-a", "containers": [{"name": "compute"}]}, "status": {"phase": "Running"}},
            {"metadata": {"name": "tools-0", "namespace": "vms"},
             "spec": {"containers": [{"name": "main"}, {"name": "side"}]}, "status": {"phase": "Running"}},
            {"metadata": {"name": "bare-0", "namespace": "vms"}, "spec": {"containers": []}, "status": {"phase": "Running"}}]
    })").object();
    // Keyed by "namespace/pod": a forward of the launcher pod's port 3389 is given the listener's
    // port.
    scenario.insert("portForward", QJsonObject{{"vms/virt-launcher-win-abcde",
                                                QJsonObject{{"ports", QJsonObject{{"3389", rdpTargetPort}}}}}});
    return scenario;
}

// A window over the fake cluster (namespace "vms" loaded), with fresh stores and settings.
class WindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Clears settings stored under the app's organization and name, and the app's data folder,
        // so nothing stored by an earlier test carries over.
        QSettings(QStringLiteral("Tamberlyn"), QStringLiteral("Tamberlyn")).clear();
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Tamberlyn").removeRecursively();
        // Port 0 lets the system pick a free port, read back with serverPort() in the next line.
        ASSERT_TRUE(rdpTarget.listen(QHostAddress::LocalHost, 0));
        server = startFakeServer(windowScenario(rdpTarget.serverPort()));
        ASSERT_TRUE(server);
        cluster = std::make_unique<ClusterSession>(*server, QStringLiteral("vms"));
        store = std::make_unique<ConnectionStore>();
        // Credentials load from the default file in the source tree's data folder.
        credentials = std::make_unique<CredentialStore>(QStringLiteral(TAMBERLYN_DATA_DIR "/default-credentials.json"));
        settings = std::make_unique<BrowserSettings>();
    }

    void TearDown() override
    {
        // Windows go before the stores, cluster and server they point to, and their pending
        // deferred deletions run while those still exist.
        windows.clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    KubernetesService &service() { return cluster->service; }

    ContentView *makeWindow(SessionFactory factory = testFactory())
    {
        // Each window gets the fixture's stores, service and settings as raw pointers; the fixture
        // keeps ownership, so they must outlive the windows.
        windows.push_back(std::make_unique<ContentView>(store.get(), credentials.get(), &cluster->service, settings.get(), factory));
        ContentView *view = windows.back().get();
        view->resize(1100, 700);
        view->show();
        return view;
    }

    bool waitForLoaded()
    {
        // Loaded means three machines, two pods and no load under way; the text names what was
        // awaited if the wait fails.
        return waitFor([&] { return service().virtualMachines().size() == 3 && service().pods().size() == 2 && !service().isLoading(); },
                       "the machines of namespace vms");
    }

    KubeVirtVM vmNamed(const QString &name)
    {
        for (const KubeVirtVM &vm : service().virtualMachines())
            if (vm.name == name)
                return vm;
        // A missing name records a failure but returns a default-constructed value so the test can
        // go on.
        ADD_FAILURE() << "no machine " << name.toStdString();
        return {};
    }

    KubePod podNamed(const QString &name)
    {
        for (const KubePod &pod : service().pods())
            if (pod.name == name)
                return pod;
        ADD_FAILURE() << "no pod " << name.toStdString();
        return {};
    }

    QTcpServer rdpTarget;
    std::unique_ptr<FakeApiServer> server;
    std::unique_ptr<ClusterSession> cluster;
    std::unique_ptr<ConnectionStore> store;
    std::unique_ptr<CredentialStore> credentials;
    std::unique_ptr<BrowserSettings> settings;
    std::vector<std::unique_ptr<ContentView>> windows;
};
