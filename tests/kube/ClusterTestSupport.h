#pragma once

#include "KubeTestSupport.h"

#include "kube/KubernetesService.h"
#include "support/FakeApiServer.h"
#include "support/KubeconfigWriter.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// A fake API server with a scenario, or a failed test that says why it did not start.
inline std::unique_ptr<FakeApiServer> startFakeServer(const QJsonObject &scenario, FakeApiServerOptions options = {})
{
    options.scenario = scenario;
    try {
        return std::make_unique<FakeApiServer>(options);
    } catch (const std::exception &error) {
        ADD_FAILURE() << "The fake API server did not start: " << error.what();
        return nullptr;
    }
}

// A KubernetesService whose kubeconfig (named by KUBECONFIG while it lives) has one current context
// "fake" for the server, with the test token and the given namespace.
class ClusterSession
{
public:
    explicit ClusterSession(const FakeApiServer &server, const std::optional<QString> &namespaceName = QStringLiteral("default"),
                            const std::optional<QString> &serverText = {})
        : m_path(m_folder.filePath(QStringLiteral("config"))), m_kubeconfig("KUBECONFIG", m_path)
    {
        KubeconfigWriter writer;
        writer.addCluster({QStringLiteral("fake"), serverText.value_or(server.serverURLText()), server.caPEM(), {}});
        KubeconfigWriter::User user;
        user.name = QStringLiteral("fake-user");
        user.token = FakeApiServer::defaultToken;
        writer.addUser(user);
        writer.addContext({QStringLiteral("fake"), QStringLiteral("fake"), QStringLiteral("fake-user"), namespaceName});
        writer.setCurrentContext(QStringLiteral("fake"));
        writer.write(m_path);
    }

    KubernetesService service;

private:
    QTemporaryDir m_folder;
    QString m_path;
    EnvironmentGuard m_kubeconfig;
};

// Records the names of the service's change signals in the order they are emitted.
class SignalRecorder
{
public:
    explicit SignalRecorder(KubernetesService &service)
    {
        const auto add = [&](auto signal, const char *name) {
            QObject::connect(&service, signal, &m_context, [this, name] { events.append(QLatin1String(name)); });
        };
        add(&KubernetesService::namespacesChanged, "namespaces");
        add(&KubernetesService::virtualMachinesChanged, "virtualMachines");
        add(&KubernetesService::podsChanged, "pods");
        add(&KubernetesService::workloadsChanged, "workloads");
        add(&KubernetesService::isLoadingChanged, "isLoading");
        add(&KubernetesService::errorChanged, "error");
        add(&KubernetesService::selectedContextChanged, "selectedContext");
        add(&KubernetesService::selectedNamespaceChanged, "selectedNamespace");
        add(&KubernetesService::currentClientChanged, "currentClient");
    }

    QStringList events;

private:
    QObject m_context;
};

// Waits (up to 20 s) for a condition, failing the test with `what` when it never holds.
template <typename Condition>
bool waitFor(Condition condition, const char *what)
{
    const bool held = QTest::qWaitFor(condition, 20'000);
    EXPECT_TRUE(held) << "timed out waiting for " << what;
    return held;
}

// A minimal object of the cluster, in the namespace given.
inline QJsonObject clusterObject(const QString &name, const QString &namespaceName, const QJsonObject &labels = {},
                                 const QJsonObject &extra = {})
{
    QJsonObject metadata{{QStringLiteral("name"), name}, {QStringLiteral("namespace"), namespaceName}};
    if (!labels.isEmpty())
        metadata.insert(QStringLiteral("labels"), labels);
    QJsonObject object = extra;
    object.insert(QStringLiteral("metadata"), metadata);
    return object;
}

inline QString headerValue(const QJsonObject &request, const char *name)
{
    return request.value(QStringLiteral("headers")).toObject().value(QLatin1String(name)).toString();
}
