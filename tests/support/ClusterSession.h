#pragma once

#include "kube/KubernetesService.h"
#include "support/EnvironmentGuard.h"
#include "support/FakeApiServer.h"
#include "support/KubeconfigWriter.h"

#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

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
