/*
 * Collects clusters, users and contexts through chainable adders and renders them as kubeconfig
 * YAML text, in the order they were added. Every string passes through JSON string encoding, byte
 * data is base64-encoded first, and optional members are written only when present. forServer
 * fills one entry of each kind from a running fake API server, and write stores the text in a
 * file.
 */
#include "support/KubeconfigWriter.h"

#include "support/FakeApiServer.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <stdexcept>

namespace {

// A JSON string is a valid double-quoted YAML scalar.
QByteArray quoted(const QString &text)
{
    // Encodes the text as a one-element JSON array and drops the brackets, e.g. ab gives ["ab"],
    // and mid(1, size - 2) then leaves "ab" with its quotes and any escapes.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

QByteArray base64(const QByteArray &data)
{
    // Base64 output is ASCII, so the Latin-1 conversion is exact; the result is still quoted.
    return quoted(QString::fromLatin1(data.toBase64()));
}

} // namespace

KubeconfigWriter &KubeconfigWriter::addCluster(const Cluster &cluster)
{
    m_clusters.append(cluster);
    return *this;
}

KubeconfigWriter &KubeconfigWriter::addUser(const User &user)
{
    m_users.append(user);
    return *this;
}

KubeconfigWriter &KubeconfigWriter::addContext(const Context &context)
{
    m_contexts.append(context);
    return *this;
}

KubeconfigWriter &KubeconfigWriter::setCurrentContext(const QString &name)
{
    m_currentContext = name;
    return *this;
}

QByteArray KubeconfigWriter::yaml() const
{
    QByteArray out = "apiVersion: v1\nkind: Config\npreferences: {}\n";
    if (m_currentContext)
        out += "current-context: " + quoted(*m_currentContext) + "\n";

    out += "clusters:\n";
    for (const Cluster &cluster : m_clusters) {
        out += "- name: " + quoted(cluster.name) + "\n  cluster:\n";
        out += "    server: " + quoted(cluster.server) + "\n";
        if (!cluster.caPEM.isEmpty())
            out += "    certificate-authority-data: " + base64(cluster.caPEM) + "\n";
        // An empty optional writes nothing; a value of false is written out explicitly.
        if (cluster.insecureSkipTLSVerify)
            out += QByteArray("    insecure-skip-tls-verify: ") + (*cluster.insecureSkipTLSVerify ? "true" : "false")
                   + "\n";
    }

    out += "users:\n";
    for (const User &user : m_users) {
        // The user key stays on its line, so a user with no fields becomes user: {}; otherwise a
        // newline comes before the indented body.
        out += "- name: " + quoted(user.name) + "\n  user:";
        QByteArray body;
        if (user.token)
            body += "    token: " + quoted(*user.token) + "\n";
        if (user.tokenFile)
            body += "    tokenFile: " + quoted(*user.tokenFile) + "\n";
        if (!user.clientCertificatePEM.isEmpty())
            body += "    client-certificate-data: " + base64(user.clientCertificatePEM) + "\n";
        if (!user.clientKeyPEM.isEmpty())
            body += "    client-key-data: " + base64(user.clientKeyPEM) + "\n";
        if (user.exec) {
            body += "    exec:\n      apiVersion: " + quoted(user.exec->apiVersion) + "\n";
            body += "      command: " + quoted(user.exec->command) + "\n";
            body += "      interactiveMode: Never\n";
            // Empty args and env are written as [] so the keys hold empty lists rather than YAML
            // nulls.
            body += user.exec->args.isEmpty() ? QByteArray("      args: []\n") : QByteArray("      args:\n");
            for (const QString &arg : user.exec->args)
                body += "      - " + quoted(arg) + "\n";
            body += user.exec->env.isEmpty() ? QByteArray("      env: []\n") : QByteArray("      env:\n");
            for (const auto &[name, value] : user.exec->env)
                body += "      - name: " + quoted(name) + "\n        value: " + quoted(value) + "\n";
        }
        out += body.isEmpty() ? QByteArray(" {}\n") : "\n" + body;
    }

    out += "contexts:\n";
    for (const Context &context : m_contexts) {
        out += "- name: " + quoted(context.name) + "\n  context:\n";
        out += "    cluster: " + quoted(context.cluster) + "\n    user: " + quoted(context.user) + "\n";
        if (context.namespaceName)
            out += "    namespace: " + quoted(*context.namespaceName) + "\n";
    }
    return out;
}

void KubeconfigWriter::write(const QString &path) const
{
    QFile file(path);
    // Permissions are set on the open file before any content is written; any failing step throws
    // with the file's last error text.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) || file.write(yaml()) < 0)
        throw std::runtime_error(("cannot write kubeconfig " + path + ": " + file.errorString()).toStdString());
}

KubeconfigWriter KubeconfigWriter::forServer(const FakeApiServer &server, const QString &token,
                                             const QString &namespaceName)
{
    KubeconfigWriter writer;
    // The cluster gets the server URL text, including its path prefix, and the fixture CA, and no
    // insecure-skip-tls-verify line.
    writer.addCluster({QStringLiteral("fake"), server.serverURLText(), server.caPEM(), std::nullopt});
    User user;
    user.name = QStringLiteral("fake-user");
    user.token = token;
    writer.addUser(user);
    writer.addContext({QStringLiteral("fake"), QStringLiteral("fake"), QStringLiteral("fake-user"), namespaceName});
    writer.setCurrentContext(QStringLiteral("fake"));
    return writer;
}
