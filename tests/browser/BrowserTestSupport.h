#pragma once

#include "browser/BrowserSelection.h"
#include "browser/BrowserSettings.h"
#include "browser/KubeBrowserView.h"
#include "support/ClusterSession.h"
#include "support/WaitFor.h"

#include <QJsonDocument>
#include <QSettings>

#include <memory>

// Removes every stored setting of the app, so that a new BrowserSettings reads the defaults.
inline void clearStoredSettings()
{
    QSettings settings(QStringLiteral("Tamberlyn"), QStringLiteral("Tamberlyn"));
    settings.clear();
    settings.sync();
}

// Namespace "default" of the fake cluster: machines in three states, a Deployment "web" (1 of 3
// ready) that claims three pods, a StatefulSet "db" (0 of 1), a finished Job "nightly", a DaemonSet
// "agent" (nothing scheduled), and the stand-alone pods "cache-0" (running) and "lonely-0"
// (pending). "kube-system" is empty.
inline QJsonObject browserScenario()
{
    return QJsonDocument::fromJson(R"({
        "namespaces": ["default", "public-lb", "lts-prod", "kube-system"],
        "virtualmachineinstances": [
            {"metadata": {"name": "web-vm"}, "status": {"phase": "Running", "nodeName": "node-a"}},
            {"metadata": {"name": "sched-vm"}, "status": {"phase": "Scheduling"}}],
        "virtualmachines": [
            {"metadata": {"name": "web-vm"}, "spec": {"running": true}},
            {"metadata": {"name": "off-vm"}, "spec": {"running": false}}],
        "pods": [
            {"metadata": {"name": "web-5d8f-x2k"}, "spec": {"nodeName": "node-b", "containers": [{"name": "app"}, {"name": "sidecar"}]},
             "status": {"phase": "Running"}},
            {"metadata": {"name": "web-5d8f-y7z"}, "spec": {"containers": [{"name": "app"}]}, "status": {"phase": "Pending"}},
            {"metadata": {"name": "webhook-0"}, "spec": {"nodeName": "node-a", "containers": [{"name": "hook"}]},
             "status": {"phase": "Running"}},
            {"metadata": {"name": "cache-0"}, "spec": {"nodeName": "node-b", "containers": [{"name": "redis"}]},
             "status": {"phase": "Running"}},
            {"metadata": {"name": "lonely-0"}, "spec": {"containers": []}, "status": {"phase": "Pending"}}],
        "deployments": [{"metadata": {"name": "web"}, "spec": {"replicas": 3}, "status": {"readyReplicas": 1}}],
        "statefulsets": [{"metadata": {"name": "db"}, "spec": {"replicas": 1}, "status": {}}],
        "daemonsets": [{"metadata": {"name": "agent"}, "status": {"desiredNumberScheduled": 0, "numberReady": 0}}],
        "jobs": [{"metadata": {"name": "nightly"}, "status": {"succeeded": 1}}]
    })").object();
}

// A fake cluster with the scenario behind a temporary kubeconfig, fresh default settings and a
// window selection.
class BrowserTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        clearStoredSettings();
        settings = std::make_unique<BrowserSettings>();
        server = startFakeServer(browserScenario());
        ASSERT_TRUE(server);
        cluster = std::make_unique<ClusterSession>(*server);
    }

    KubernetesService &service() { return cluster->service; }

    // A shown browser over the service; its first appearance loads the kubeconfig.
    std::unique_ptr<KubeBrowserView> makeBrowser()
    {
        auto browser = std::make_unique<KubeBrowserView>(&cluster->service, settings.get(), &selection);
        browser->resize(320, 700);
        browser->show();
        return browser;
    }

    // Waits until namespace "default" is loaded: machines, pods and workloads.
    bool waitForDefaultLoaded()
    {
        return waitFor([&] { return service().workloads().size() == 4 && !service().isLoading(); },
                       "the lists of namespace default");
    }

    BrowserSelection selection;
    std::unique_ptr<BrowserSettings> settings;
    std::unique_ptr<FakeApiServer> server;
    std::unique_ptr<ClusterSession> cluster;
};

// The item rows of a browser model by name (first column), walking both sections.
template <typename Model>
QModelIndex rowNamed(const Model &model, const QString &name)
{
    for (int section = 0; section < model.rowCount(); ++section) {
        const QModelIndex parent = model.index(section, 0);
        for (int row = 0; row < model.rowCount(parent); ++row) {
            const QModelIndex index = model.index(row, 0, parent);
            if (index.data().toString() == name && model.rowKind(index) != Model::RowKind::emptyText)
                return index;
        }
    }
    return {};
}

// The texts of a section's rows ("" for none shown), in order.
template <typename Model>
QStringList sectionRows(const Model &model, const QString &title)
{
    const QModelIndex section = model.sectionIndex(title);
    if (!section.isValid())
        return {QStringLiteral("<no section>")};
    QStringList rows;
    for (int row = 0; row < model.rowCount(section); ++row)
        rows.append(model.index(row, 0, section).data().toString());
    return rows;
}
