/*
 * Turns kubeconfig YAML into a KubeConfig value. load checks that the file is readable and is
 * UTF-8, then parse walks the yaml-cpp tree through helper parsers for contexts, clusters and
 * users. Those helpers throw invalidKubeConfig with a dotted path such as
 * "clusters[0].cluster.server", always behind invalidLead, so load can reword the text to name the
 * file. Once loaded, lookups find entries by name, resolvePath anchors relative paths on the
 * file's folder, and the PEM accessors prefer inline data over a file read on demand.
 */
#include "kube/KubeConfig.h"

#include "kube/KubeClientError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <yaml-cpp/yaml.h>

namespace {

// Every invalidKubeConfig text built in this file starts with this prefix; load() recognises its
// own messages by it and swaps it for a prefix that names the file.
const QString invalidLead = QStringLiteral("The kubeconfig is not valid: ");

[[noreturn]] void invalid(const QString &what)
{
    throw KubeClientError(KubeClientError::Kind::invalidKubeConfig, invalidLead + what);
}

// What the YAML reader found wrong, with the line and column (counted from 1) where it has them.
QString yamlProblem(const YAML::Exception &error)
{
    const QString problem = QString::fromStdString(error.msg);
    if (error.mark.is_null())
        return problem;
    return QStringLiteral("line %1, column %2: %3").arg(error.mark.line + 1).arg(error.mark.column + 1).arg(problem);
}

QString text(const YAML::Node &node, const QString &where)
{
    // Numbers and booleans are scalars too, so `port: 8080` reads as the text "8080"; only maps
    // and sequences are rejected here.
    if (!node.IsScalar())
        invalid(where + QStringLiteral(" must be a string"));
    return QString::fromStdString(node.Scalar());
}

std::optional<QString> optionalText(const YAML::Node &parent, const char *key, const QString &where)
{
    const YAML::Node node = parent[key];
    // A missing key and an explicit null (`namespace: ~`) both read as absent rather than as an
    // error.
    if (!node || node.IsNull())
        return std::nullopt;
    return text(node, where + QLatin1Char('.') + QLatin1String(key));
}

QString requiredText(const YAML::Node &parent, const char *key, const QString &where)
{
    std::optional<QString> value = optionalText(parent, key, where);
    // An empty string counts as present; only an absent or null value fails here.
    if (!value)
        invalid(where + QStringLiteral(" has no \"") + QLatin1String(key) + QLatin1Char('"'));
    return *value;
}

std::optional<QByteArray> optionalBase64(const YAML::Node &parent, const char *key, const QString &where)
{
    const std::optional<QString> encoded = optionalText(parent, key, where);
    if (!encoded)
        return std::nullopt;
    // Line breaks and blanks inside the block are allowed; anything else must be base64.
    QByteArray compact = encoded->toLatin1();
    // Each replace edits the array in place and returns it, so the chain strips all four blank
    // characters before decoding.
    compact.replace('\n', "").replace('\r', "").replace(' ', "").replace('\t', "");
    // With AbortOnBase64DecodingErrors, any remaining non-base64 character makes decoding fail
    // instead of being skipped.
    auto decoded = QByteArray::fromBase64Encoding(compact, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        invalid(where + QLatin1Char('.') + QLatin1String(key) + QStringLiteral(" is not valid base64"));
    return *decoded;
}

template <typename T, typename Parse>
std::optional<QList<KubeConfig::Named<T>>> namedList(const YAML::Node &root, const char *key,
                                                     const char *inner, Parse parse)
{
    const YAML::Node list = root[key];
    // An absent or null list stays nullopt, so the result tells "no such key" apart from
    // `contexts: []`, which gives an engaged empty list.
    if (!list || list.IsNull())
        return std::nullopt;
    if (!list.IsSequence())
        invalid(QLatin1String(key) + QStringLiteral(" must be a list"));
    QList<KubeConfig::Named<T>> result;
    int index = 0;
    for (const YAML::Node &entry : list) {
        // The path names the entry by position; for example, the third context gives
        // "contexts[2]", and deeper fields give "contexts[2].context.cluster".
        const QString where = QStringLiteral("%1[%2]").arg(QLatin1String(key)).arg(index++);
        if (!entry.IsMap())
            invalid(where + QStringLiteral(" must be a mapping"));
        const QString name = requiredText(entry, "name", where);
        const YAML::Node body = entry[inner];
        // The inner body must be a mapping; a scalar or a list is reported as missing in the same
        // way as an absent key.
        if (!body || body.IsNull() || !body.IsMap())
            invalid(where + QStringLiteral(" has no \"") + QLatin1String(inner) + QLatin1Char('"'));
        result.append({name, parse(body, where + QLatin1Char('.') + QLatin1String(inner))});
    }
    return result;
}

KubeConfig::Cluster parseCluster(const YAML::Node &node, const QString &where)
{
    KubeConfig::Cluster cluster;
    cluster.server = requiredText(node, "server", where);
    cluster.certificateAuthorityData = optionalBase64(node, "certificate-authority-data", where);
    cluster.certificateAuthority = optionalText(node, "certificate-authority", where);
    const YAML::Node insecure = node["insecure-skip-tls-verify"];
    if (insecure && !insecure.IsNull()) {
        bool value = false;
        // convert<bool> accepts only yaml-cpp's boolean spellings, so "maybe" or a list is
        // rejected instead of being read as false.
        if (!insecure.IsScalar() || !YAML::convert<bool>::decode(insecure, value))
            invalid(where + QStringLiteral(".insecure-skip-tls-verify must be true or false"));
        // The field stays nullopt when the key is absent, which lets callers tell unset apart from
        // an explicit false.
        cluster.insecureSkipTLSVerify = value;
    }
    return cluster;
}

KubeConfig::Context parseContext(const YAML::Node &node, const QString &where)
{
    KubeConfig::Context context;
    context.cluster = requiredText(node, "cluster", where);
    context.user = requiredText(node, "user", where);
    context.namespace_ = optionalText(node, "namespace", where);
    return context;
}

KubeConfig::ExecConfig parseExec(const YAML::Node &node, const QString &where)
{
    // parseUser checks only that exec is present and not null, so the mapping check happens here.
    if (!node.IsMap())
        invalid(where + QStringLiteral(" must be a mapping"));
    KubeConfig::ExecConfig exec;
    exec.command = requiredText(node, "command", where);
    exec.apiVersion = optionalText(node, "apiVersion", where);
    if (const YAML::Node args = node["args"]; args && !args.IsNull()) {
        if (!args.IsSequence())
            invalid(where + QStringLiteral(".args must be a list"));
        QStringList list;
        for (const YAML::Node &arg : args)
            list.append(text(arg, where + QStringLiteral(".args[]")));
        exec.args = list;
    }
    if (const YAML::Node env = node["env"]; env && !env.IsNull()) {
        if (!env.IsSequence())
            invalid(where + QStringLiteral(".env must be a list"));
        QList<KubeConfig::ExecEnvVar> list;
        for (const YAML::Node &entry : env) {
            if (!entry.IsMap())
                invalid(where + QStringLiteral(".env[] must be a mapping"));
            list.append({requiredText(entry, "name", where + QStringLiteral(".env[]")),
                         requiredText(entry, "value", where + QStringLiteral(".env[]"))});
        }
        // args and env are set only when their keys are present, so `env: []` gives an engaged
        // empty list, unlike an omitted key.
        exec.env = list;
    }
    return exec;
}

KubeConfig::User parseUser(const YAML::Node &node, const QString &where)
{
    KubeConfig::User user;
    user.token = optionalText(node, "token", where);
    user.tokenFile = optionalText(node, "tokenFile", where);
    // When both spellings are given, tokenFile wins; token-file is read only if tokenFile is
    // absent or null.
    if (!user.tokenFile)
        user.tokenFile = optionalText(node, "token-file", where);
    if (const YAML::Node exec = node["exec"]; exec && !exec.IsNull())
        user.exec = parseExec(exec, where + QStringLiteral(".exec"));
    user.clientCertificateData = optionalBase64(node, "client-certificate-data", where);
    user.clientKeyData = optionalBase64(node, "client-key-data", where);
    user.clientCertificate = optionalText(node, "client-certificate", where);
    user.clientKey = optionalText(node, "client-key", where);
    return user;
}

template <typename T>
const T *find(const std::optional<QList<KubeConfig::Named<T>>> &list, const QString &name)
{
    if (!list)
        return nullptr;
    for (const auto &entry : *list) {
        // This is a linear scan in file order, so with duplicate names the first entry wins.
        if (entry.name == name)
            return &entry.value;
    }
    return nullptr;
}

} // namespace

KubeConfig KubeConfig::load(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw KubeClientError(KubeClientError::Kind::fileUnreadable,
                              QStringLiteral("Cannot read \"%1\": %2").arg(path, file.errorString()));
    }
    const QByteArray bytes = file.readAll();
    // A failed read can happen after a successful open, so the device error is checked again after
    // readAll.
    if (file.error() != QFileDevice::NoError) {
        throw KubeClientError(KubeClientError::Kind::fileUnreadable,
                              QStringLiteral("Cannot read \"%1\": %2").arg(path, file.errorString()));
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    (void)QString(decoder(bytes));
    if (decoder.hasError()) {
        throw KubeClientError(KubeClientError::Kind::fileUnreadable,
                              QStringLiteral("Cannot read \"%1\": the file is not UTF-8 text").arg(path));
    }
    try {
        // The file's absolute folder becomes directory, so relative paths inside the file resolve
        // correctly even when load got a relative path.
        KubeConfig config = parse(bytes, QFileInfo(path).absolutePath());
        config.filePath = path;
        return config;
    } catch (const KubeClientError &error) {
        // The user is told which file to fix.
        if (error.kind() != KubeClientError::Kind::invalidKubeConfig || !error.description().startsWith(invalidLead))
            throw;
        throw KubeClientError(error.kind(), QStringLiteral("The kubeconfig \"%1\" is not valid: %2")
                                                 .arg(path, error.description().mid(invalidLead.size())));
    }
}

KubeConfig KubeConfig::parse(const QByteArray &yaml, const QString &directory)
{
    YAML::Node root;
    try {
        // Syntax errors from yaml-cpp become invalidKubeConfig with their position.
        root = YAML::Load(yaml.toStdString());
    } catch (const YAML::Exception &error) {
        invalid(yamlProblem(error));
    }
    KubeConfig config;
    config.directory = directory;
    // An empty file is an empty configuration.
    if (!root || root.IsNull())
        return config;
    if (!root.IsMap())
        invalid(QStringLiteral("the top level must be a mapping"));
    // Any yaml-cpp exception thrown while the members are read is reported in the same way as a
    // syntax error.
    try {
        config.currentContext = optionalText(root, "current-context", QStringLiteral("current-context"));
        // An empty current-context is treated as none, so kubeContexts marks no entry as current.
        if (config.currentContext && config.currentContext->isEmpty())
            config.currentContext.reset();
        // The sections are parsed in this order, so the first fault found in contexts, then
        // clusters, then users is the one reported.
        config.contexts = namedList<Context>(root, "contexts", "context", parseContext);
        config.clusters = namedList<Cluster>(root, "clusters", "cluster", parseCluster);
        config.users = namedList<User>(root, "users", "user", parseUser);
    } catch (const YAML::Exception &error) {
        invalid(yamlProblem(error));
    }
    return config;
}

const KubeConfig::Context *KubeConfig::context(const QString &name) const
{
    return find(contexts, name);
}

const KubeConfig::Cluster *KubeConfig::cluster(const QString &name) const
{
    return find(clusters, name);
}

const KubeConfig::User *KubeConfig::user(const QString &name) const
{
    return find(users, name);
}

namespace {

QString missingEntry(const QString &filePath, const QString &kind, const QString &name)
{
    // For parsed text, filePath is empty and the message reads like "the kubeconfig has no user
    // 'admin'".
    const QString file = filePath.isEmpty() ? QStringLiteral("the kubeconfig")
                                            : QStringLiteral("the kubeconfig \"%1\"").arg(filePath);
    return QStringLiteral("%1 has no %2 '%3'").arg(file, kind, name);
}

} // namespace

QString KubeConfig::missingUser(const QString &name) const
{
    return missingEntry(filePath, QStringLiteral("user"), name);
}

QString KubeConfig::missingCluster(const QString &name) const
{
    return missingEntry(filePath, QStringLiteral("cluster"), name);
}

QList<KubeContext> KubeConfig::kubeContexts() const
{
    QList<KubeContext> result;
    if (!contexts)
        return result;
    for (const auto &entry : *contexts) {
        // The last argument is true only for entries whose name equals currentContext; if names
        // repeat, every matching entry gets true.
        result.append(KubeContext{entry.name, entry.name, entry.value.cluster, entry.value.namespace_,
                                  currentContext && *currentContext == entry.name});
    }
    return result;
}

QString KubeConfig::resolvePath(const QString &path) const
{
    // Empty and absolute paths are returned unchanged, and so is any path when directory is
    // unknown. Otherwise, directory "/etc/kube" with "certs/ca.pem" gives
    // "/etc/kube/certs/ca.pem".
    if (path.isEmpty() || QDir::isAbsolutePath(path) || directory.isEmpty())
        return path;
    return QDir(directory).filePath(path);
}

namespace {

std::optional<QByteArray> pemOf(const KubeConfig &config, const std::optional<QByteArray> &data,
                                const std::optional<QString> &file, const char *key)
{
    // Inline data wins even when a file is also named, and the file is then never opened.
    if (data)
        return data;
    if (!file)
        return std::nullopt;
    const QString resolved = config.resolvePath(*file);
    QFile input(resolved);
    QByteArray bytes;
    if (input.open(QIODevice::ReadOnly))
        bytes = input.readAll();
    // This covers both a failed open and a read error, so bytes from a partial read are never
    // returned.
    if (!input.isOpen() || input.error() != QFileDevice::NoError) {
        throw KubeClientError(KubeClientError::Kind::fileUnreadable,
                              QStringLiteral("Cannot read %1 file \"%2\": %3")
                                  .arg(QLatin1String(key), resolved, input.errorString()));
    }
    // An empty file yields an engaged empty array, not nullopt.
    return bytes;
}

} // namespace

std::optional<QByteArray> KubeConfig::certificateAuthorityPEM(const Cluster &cluster) const
{
    return pemOf(*this, cluster.certificateAuthorityData, cluster.certificateAuthority, "certificate-authority");
}

std::optional<QByteArray> KubeConfig::clientCertificatePEM(const User &user) const
{
    return pemOf(*this, user.clientCertificateData, user.clientCertificate, "client-certificate");
}

std::optional<QByteArray> KubeConfig::clientKeyPEM(const User &user) const
{
    return pemOf(*this, user.clientKeyData, user.clientKey, "client-key");
}
