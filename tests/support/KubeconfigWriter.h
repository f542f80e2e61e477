#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

class FakeApiServer;

// Builds kubeconfig files for tests. Every text value is written as a double-quoted YAML scalar,
// so any content survives; absent members are left out.
class KubeconfigWriter
{
public:
    struct Cluster
    {
        QString name;
        QString server;
        QByteArray caPEM; // written base64-encoded as certificate-authority-data when not empty
        std::optional<bool> insecureSkipTLSVerify;
    };
    struct Exec
    {
        QString command;
        QStringList args;
        QList<QPair<QString, QString>> env;
        QString apiVersion = QStringLiteral("client.authentication.k8s.io/v1beta1");
    };
    struct User
    {
        QString name;
        std::optional<QString> token;
        std::optional<QString> tokenFile;
        std::optional<Exec> exec;
        QByteArray clientCertificatePEM; // client-certificate-data when not empty
        QByteArray clientKeyPEM;         // client-key-data when not empty
    };
    struct Context
    {
        QString name;
        QString cluster;
        QString user;
        std::optional<QString> namespaceName;
    };

    KubeconfigWriter &addCluster(const Cluster &cluster);
    KubeconfigWriter &addUser(const User &user);
    KubeconfigWriter &addContext(const Context &context);
    KubeconfigWriter &setCurrentContext(const QString &name);

    QByteArray yaml() const;
    // Writes the file (mode 0600); throws std::runtime_error when it cannot.
    void write(const QString &path) const;

    // One cluster "fake" for the server (with its CA), one user "fake-user" with the token and one
    // context "fake" with the namespace, made current.
    static KubeconfigWriter forServer(const FakeApiServer &server, const QString &token,
                                      const QString &namespaceName = QStringLiteral("default"));

private:
    QList<Cluster> m_clusters;
    QList<User> m_users;
    QList<Context> m_contexts;
    std::optional<QString> m_currentContext;
};
