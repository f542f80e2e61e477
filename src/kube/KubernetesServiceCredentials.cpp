/*
 * Turns the kubeconfig on disk into the service's contexts and selection, and turns a context name
 * into an API client, a server URL, a token or CA data. loadKubeConfig picks the file, stores the
 * parsed config and selects the current context. client() reads that stored config: it keeps one
 * cached client for one context name, drops it when the server rejected its credentials or another
 * context is asked for, and builds a new one. When KubeClientConfiguration::fromKubeConfig yields
 * nothing, makeExecAuthConfig builds the configuration by hand around the exec plugin's token. The
 * URL, token and CA accessors read the same stored config, so they fail or return nothing until a
 * kubeconfig has loaded.
 */
#include "kube/KubernetesService.h"

#include "kube/ExecCredentialPlugin.h"
#include "kube/KubeClientError.h"
#include "kube/KubeLog.h"

#include <QDir>
#include <QPointer>

#include <pwd.h>
#include <unistd.h>

// Kubeconfig reading, the cached API client and the credentials of the selected context.

namespace {

// Every message from this file goes to KubeLog under the "K8s" category.
void log(const QString &message, LogLevel level)
{
    KubeLog::write(message, QStringLiteral("K8s"), level);
}

// $HOME, else the account's home directory from the password database.
QString homeDirectory()
{
    // qEnvironmentVariableIsSet is true even for an empty HOME, so an empty value wins over the
    // password database and "~/x" then expands to "/x".
    if (qEnvironmentVariableIsSet("HOME"))
        return qEnvironmentVariable("HOME");
    // getpwuid returns null when the uid has no entry; Qt's home path is then the last fallback.
    const passwd *entry = getpwuid(getuid());
    return entry ? QString::fromLocal8Bit(entry->pw_dir) : QDir::homePath();
}

// Only a bare "~" or a leading "~/" is expanded, so "~/k/cfg" becomes "<home>/k/cfg" while
// "~other/cfg" or "a/~/b" stay as written.
QString expandTilde(const QString &path)
{
    if (path == QLatin1String("~"))
        return homeDirectory();
    if (path.startsWith(QLatin1String("~/")))
        return homeDirectory() + QLatin1Char('/') + path.mid(2);
    return path;
}

// StrictMode makes a malformed text invalid instead of repairing it, and the host check rejects
// texts such as "unix:/sock" that have a scheme but no host.
std::optional<QUrl> serverURL(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

} // namespace

// The whole KUBECONFIG value is one path, with only a leading "~" expanded. Without KUBECONFIG the
// file is $HOME/.kube/config, built without the password-database fallback of homeDirectory().
// Each failure records the kubeConfig step, so reload() reads the file again, and empties the
// contexts; the kubeconfig stored by an earlier load and the current selection are left as they
// were.
void KubernetesService::loadKubeConfig()
{
    QString path;
    QString source;
    if (qEnvironmentVariableIsSet("KUBECONFIG")) {
        path = expandTilde(qEnvironmentVariable("KUBECONFIG"));
        source = QStringLiteral("Loaded kubeconfig from KUBECONFIG=") + qEnvironmentVariable("KUBECONFIG");
    } else if (qEnvironmentVariableIsSet("HOME")) {
        path = qEnvironmentVariable("HOME") + QStringLiteral("/.kube/config");
        source = QStringLiteral("Loaded kubeconfig from ~/.kube/config");
    } else {
        log(QStringLiteral("No kubeconfig found (checked KUBECONFIG env and ~/.kube/config)"), LogLevel::warning);
        setLoadError(LoadStep::kubeConfig, QStringLiteral("No kubeconfig found. Set KUBECONFIG or use ~/.kube/config"));
        setContexts({});
        return;
    }

    KubeConfig config;
    try {
        config = KubeConfig::load(path);
    } catch (const KubeClientError &error) {
        log(QStringLiteral("Failed to load kubeconfig: ") + error.debugDescription(), LogLevel::error);
        // The user sees description(); the fuller debugDescription() goes only to the log.
        setLoadError(LoadStep::kubeConfig, QStringLiteral("Failed to load kubeconfig: ") + error.description());
        setContexts({});
        return;
    }
    log(source, LogLevel::info);
    // The config is stored before the contexts are published, so a handler of contextsChanged
    // already finds it through kubeConfig().
    setKubeConfig(config);
    setContexts(config.kubeContexts());
    log(QStringLiteral("Loaded %1 contexts, current: %2")
            .arg(m_contexts.size())
            .arg(config.currentContext.value_or(QStringLiteral("none"))),
        LogLevel::info);
    // Cleared before the selection: the namespace load it starts may report an error at once.
    clearLoadError();
    // A selection that already exists is kept across a reload, even when the file no longer has
    // that context; only without one is the context marked current chosen, and with none marked
    // the selection stays empty.
    if (!m_selectedContext) {
        const auto current = std::find_if(m_contexts.cbegin(), m_contexts.cend(),
                                          [](const KubeContext &context) { return context.isCurrent; });
        setSelectedContext(current == m_contexts.cend() ? std::nullopt : std::optional<KubeContext>(*current));
    }
}

QCoro::Task<std::shared_ptr<KubeAPIClient>> KubernetesService::client(QString contextName)
{
    // Both are taken before any await: self tells whether the service was destroyed while the exec
    // plugin ran, and generation tells whether the selected context changed meanwhile.
    const QPointer<KubernetesService> self(this);
    const quint64 generation = m_contextGeneration;
    if (!m_kubeConfig)
        throw KubeServiceError::noKubeConfig();
    // A rejected client is forgotten before the reuse check below, so the same context gets a
    // newly built client instead of the one whose token failed.
    if (m_currentClient && m_currentClient->credentialsRejected()) {
        // Requests already under way on it end by themselves; the next ones get fresh credentials.
        log(QStringLiteral("Server rejected the cached client's credentials; creating a new client"),
            LogLevel::info);
        setCurrentClient(nullptr);
        setCurrentClientContext(std::nullopt);
    }
    if (m_currentClient && m_currentClientContext == contextName) {
        log(QStringLiteral("Reusing cached K8s client for context '%1'").arg(contextName), LogLevel::debug);
        co_return std::shared_ptr<KubeAPIClient>(m_currentClient);  // a copy: co_return moves from lvalues
    }
    if (m_currentClient) {
        log(QStringLiteral("Shutting down previous client (context changed)"), LogLevel::debug);
        dropCurrentClient();
    }
    log(QStringLiteral("Creating K8s client for context '%1'").arg(contextName), LogLevel::info);

    // A copy, because the coroutine may suspend on the exec plugin and a kubeconfig reload
    // meanwhile would replace m_kubeConfig.
    const KubeConfig config = *m_kubeConfig;
    // This block only logs which credential kind the user has; the client below is built the same
    // way whatever is logged.
    if (const KubeConfig::Context *context = config.context(contextName)) {
        if (const KubeConfig::User *user = config.user(context->user)) {
            if (user->token) {
                log(QStringLiteral("Auth method: bearer token"), LogLevel::info);
            } else if (user->tokenFile) {
                log(QStringLiteral("Auth method: token file"), LogLevel::info);
            } else if (user->exec) {
                // Arguments may carry secrets: only their number is logged.
                log(QStringLiteral("Auth method: exec plugin (command: %1, %2 arguments)")
                        .arg(user->exec->command)
                        .arg(user->exec->args.value_or(QStringList{}).size()),
                    LogLevel::info);
            } else if (user->clientCertificateData || user->clientCertificate) {
                log(QStringLiteral("Auth method: client certificate"), LogLevel::info);
            } else {
                log(QStringLiteral("Auth method: unknown"), LogLevel::warning);
            }
        }
    }

    // When this yields nothing, only a user with an exec config can still succeed, because
    // makeExecAuthConfig throws execAuthFailed for any other user.
    std::optional<KubeClientConfiguration> configuration = KubeClientConfiguration::fromKubeConfig(config, contextName);
    if (configuration) {
        log(QStringLiteral("Client configuration built from kubeconfig (%1)").arg(configuration->server.toString(QUrl::RemoveUserInfo)),
            LogLevel::info);
    } else {
        log(QStringLiteral("Built-in factory returned nil, falling back to manual exec auth"), LogLevel::warning);
        configuration = co_await makeExecAuthConfig(config, contextName);
        // The service was destroyed during the plugin run, so no member may be touched from here
        // on.
        if (!self)
            throw KubeServiceError::clientCreationFailed(contextName);
        log(QStringLiteral("Manual exec auth succeeded (server: %1)").arg(configuration->server.toString(QUrl::RemoveUserInfo)),
            LogLevel::info);
        // Another request for the same context may have finished its own run meanwhile.
        if (m_currentClient && m_currentClientContext == contextName)
            co_return std::shared_ptr<KubeAPIClient>(m_currentClient);  // a copy: co_return moves from lvalues
    }

    auto created = std::make_shared<KubeAPIClient>(std::move(*configuration));
    // The context changed while the plugin ran: this client serves its caller once and does not
    // replace the cached one.
    if (generation != m_contextGeneration)
        co_return created;
    // Needed even after the earlier drop: while the plugin was awaited another request may have
    // cached its own client, which is shut down and replaced here.
    dropCurrentClient();
    setCurrentClient(created);
    setCurrentClientContext(contextName);
    co_return created;
}

// A literal token is checked first, as client() and bearerToken do, so a user with both a token
// and an exec plugin counts as fixed: a 401 retry would only send the same token again.
bool KubernetesService::credentialsCanChange(const QString &contextName) const
{
    if (!m_kubeConfig)
        return false;
    const KubeConfig::Context *context = m_kubeConfig->context(contextName);
    const KubeConfig::User *user = context ? m_kubeConfig->user(context->user) : nullptr;
    return user && !user->token && (user->tokenFile || user->exec);
}

void KubernetesService::log401Retry(const QString &contextName)
{
    log(QStringLiteral("Server rejected the credentials of context '%1'; fetching them again and retrying")
            .arg(contextName),
        LogLevel::info);
}

// Each gap has its own error: an unknown context, an unknown cluster or user (with the missing
// name from missingCluster or missingUser), a server text that serverURL rejects, or a user
// without exec. The namespace falls back to "default", and TLS verification stays on unless the
// cluster turns it off.
QCoro::Task<KubeClientConfiguration> KubernetesService::makeExecAuthConfig(KubeConfig kubeConfig, QString contextName)
{
    const KubeConfig::Context *context = kubeConfig.context(contextName);
    if (!context)
        throw KubeServiceError::clientCreationFailed(contextName);
    const KubeConfig::Cluster *cluster = kubeConfig.cluster(context->cluster);
    if (!cluster)
        throw KubeServiceError::clientCreationFailed(contextName, kubeConfig.missingCluster(context->cluster));
    const std::optional<QUrl> server = serverURL(cluster->server);
    if (!server)
        throw KubeServiceError::clientCreationFailed(contextName);
    const KubeConfig::User *user = kubeConfig.user(context->user);
    if (!user)
        throw KubeServiceError::clientCreationFailed(contextName, kubeConfig.missingUser(context->user));
    if (!user->exec)
        throw KubeServiceError::execAuthFailed(QStringLiteral("No exec config found for user '%1'").arg(context->user));

    KubeClientConfiguration configuration;
    configuration.server = *server;
    configuration.namespace_ = context->namespace_.value_or(QStringLiteral("default"));
    configuration.insecureSkipTLSVerify = cluster->insecureSkipTLSVerify.value_or(false);
    // The CA is read before the plugin runs, so a CA file that cannot be read fails without
    // starting the plugin.
    const std::optional<QByteArray> caData = kubeConfig.certificateAuthorityPEM(*cluster);
    const KubeConfig::ExecConfig exec = *user->exec;
    configuration.bearerToken = co_await runExecCredentialPlugin(exec);
    if (caData)
        configuration.trustRoots = KubeClientConfiguration::certificatesFromPEM(*caData, QStringLiteral("cluster CA data"));
    co_return configuration;
}

QCoro::Task<QString> KubernetesService::runExecCredentialPlugin(KubeConfig::ExecConfig exec)
{
    // Without a stored kubeconfig the plugin is given an empty directory.
    const QString directory = m_kubeConfig ? m_kubeConfig->directory : QString();
    co_return co_await ExecCredentialPlugin::run(std::move(exec), directory);
}

// The returned reference points into m_kubeConfig and stays valid only until the next
// setKubeConfig replaces it.
const KubeConfig::Cluster &KubernetesService::selectedCluster() const
{
    if (!m_kubeConfig || !m_selectedContext)
        throw KubeServiceError::noContextSelected();
    const KubeConfig::Cluster *cluster = m_kubeConfig->cluster(m_selectedContext->cluster);
    if (!cluster)
        throw KubeServiceError::clientCreationFailed(m_selectedContext->name,
                                                     m_kubeConfig->missingCluster(m_selectedContext->cluster));
    return *cluster;
}

QUrl KubernetesService::apiServerURL() const
{
    // The server text is only checked, not changed; a text that serverURL rejects becomes
    // clientCreationFailed naming the selected context.
    const std::optional<QUrl> url = serverURL(selectedCluster().server);
    if (!url)
        throw KubeServiceError::clientCreationFailed(m_selectedContext->name);
    return *url;
}

QCoro::Task<QString> KubernetesService::bearerToken()
{
    if (!m_kubeConfig || !m_selectedContext)
        throw KubeServiceError::noContextSelected();
    co_return co_await bearerToken(m_selectedContext->name);
}

// The same order as credentialsCanChange: literal token, then token file (resolved against the
// kubeconfig's directory), then the exec plugin. A user that has only client certificates ends in
// execAuthFailed. Without a stored kubeconfig this reports noContextSelected even though a name
// was given.
QCoro::Task<QString> KubernetesService::bearerToken(QString contextName)
{
    if (!m_kubeConfig)
        throw KubeServiceError::noContextSelected();
    const KubeConfig config = *m_kubeConfig;
    const KubeConfig::Context *context = config.context(contextName);
    if (!context)
        throw KubeServiceError::clientCreationFailed(contextName);
    const KubeConfig::User *user = config.user(context->user);
    if (!user)
        throw KubeServiceError::clientCreationFailed(contextName, config.missingUser(context->user));
    if (user->token)
        co_return QString(*user->token);
    if (user->tokenFile)
        co_return KubeClientConfiguration::readTokenFile(config.resolvePath(*user->tokenFile));
    if (user->exec) {
        const KubeConfig::ExecConfig exec = *user->exec;
        co_return co_await ExecCredentialPlugin::run(exec, config.directory);
    }
    throw KubeServiceError::execAuthFailed(QStringLiteral("No token or exec config found for user '%1'").arg(context->user));
}

// Unlike apiServerURL, a missing selection or cluster yields nothing instead of an error; only an
// unreadable CA file still throws.
std::optional<QByteArray> KubernetesService::clusterCAData() const
{
    if (!m_kubeConfig || !m_selectedContext)
        return std::nullopt;
    const KubeConfig::Cluster *cluster = m_kubeConfig->cluster(m_selectedContext->cluster);
    if (!cluster)
        return std::nullopt;
    return m_kubeConfig->certificateAuthorityPEM(*cluster);
}
