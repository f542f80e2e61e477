/*
 * Drives one terminal session over one of four transports: SSH through a Kubernetes port-forward,
 * direct SSH, a pod exec shell or a console stream. Each connect entry passes guard(), enters
 * `connecting`, drops the previous clients and creates a new client whose onOutput feeds
 * appendOutput(). It then awaits the connect in a coroutine tagged with a fresh m_generation.
 * After every await the coroutine re-checks that tag and its QPointers, so a disconnect(), a new
 * connect or a failure that bumps the counter makes a late result vanish. Once connected,
 * transportEnded() lets the client's end reports set the state.
 */
#include "terminal/SSHSessionManager.h"

#include "model/AppLogger.h"
#include "streams/K8sConsoleClient.h"
#include "streams/K8sExecClient.h"
#include "streams/K8sExecError.h"
#include "streams/PortForwardError.h"
#include "streams/PortForwardManager.h"
#include "terminal/SSHClientError.h"
#include "terminal/SSHKnownHosts.h"
#include "terminal/SSHShellClient.h"

#include <QCoro/QCoroTimer>

namespace {

// Unhooks a client or forward from the manager, ends it and lets it go.
template <typename T, typename End>
void release(QPointer<T> &object, End end)
{
    // The member is cleared and every connection from the object to its parent is cut before the
    // object is ended. This keeps the end it reports from reaching transportEnded() or the forward
    // handler; deleteLater() frees it when control is back in the event loop.
    T *released = object.data();
    if (!released)
        return;
    object = nullptr;
    QObject::disconnect(released, nullptr, released->parent(), nullptr);
    end(released);
    released->deleteLater();
}

void log(const QString &message, LogLevel level, const QString &category = QStringLiteral("SSH"))
{
    AppLogger::shared().log(message, category, level);
}

SSHSessionState fromStream(const K8sExecState &state)
{
    // Maps the stream cases one to one; a value outside them yields a default-constructed state.
    switch (state.value) {
    case K8sExecState::Case::disconnected:
        return SSHSessionState::disconnected();
    case K8sExecState::Case::connecting:
        return SSHSessionState::connecting();
    case K8sExecState::Case::connected:
        return SSHSessionState::connected();
    case K8sExecState::Case::error:
        return SSHSessionState::error(state.message);
    }
    return {};
}

} // namespace

SSHSessionManager::Failure SSHSessionManager::describe(std::exception_ptr error)
{
    // Rethrows to sort by type. SSH errors bring their own log form, and port-forward and exec
    // errors are wrapped as "PortForwardError(text)" or "K8sExecError(text)". Any other
    // std::exception uses what() for both texts.
    try {
        std::rethrow_exception(error);
    } catch (const SSHClientError &e) {
        return {e.diagnostic(), e.description()};
    } catch (const PortForwardError &e) {
        return {QStringLiteral("PortForwardError(") + e.description() + QLatin1Char(')'),
                e.description()};
    } catch (const K8sExecError &e) {
        return {QStringLiteral("K8sExecError(") + e.description() + QLatin1Char(')'),
                e.description()};
    } catch (const std::exception &e) {
        return {QString::fromUtf8(e.what()), QString::fromUtf8(e.what())};
    }
}

SSHSessionManager::SSHSessionManager(QObject *parent) : QObject(parent) {}

SSHSessionManager::~SSHSessionManager()
{
    // Bumping the counter marks any connect still awaiting as stale before the clients are
    // dropped.
    ++m_generation;
    dropClients();
}

void SSHSessionManager::setState(const SSHSessionState &state)
{
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged(m_state);
}

bool SSHSessionManager::guard(const QString &entry)
{
    // Only an inactive state lets a connect go ahead. An empty entry name skips the warning, which
    // is what the exec and console entries pass.
    if (!m_state.isActive())
        return true;
    if (!entry.isEmpty()) {
        log(entry + QStringLiteral(" called but state is ") + m_state.caseName()
                + QStringLiteral(", ignoring"),
            LogLevel::warning);
    }
    return false;
}

void SSHSessionManager::appendOutput(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    m_output.append(bytes);
    // Trimmed in batches of a quarter of the capacity, so appends stay amortised O(1).
    if (m_output.size() > outputCapacity + outputCapacity / 4) {
        const qint64 excess = m_output.size() - outputCapacity;
        m_output.remove(0, excess);
        m_outputStart += excess;
    }
    Q_EMIT outputDataChanged();
}

void SSHSessionManager::send(const QByteArray &bytes)
{
    if (m_state != SSHSessionState::connected() || bytes.isEmpty())
        return;
    try {
        // At most one of these three clients exists, since every connect drops the others first.
        if (m_consoleClient)
            m_consoleClient->send(bytes);
        else if (m_execClient)
            m_execClient->send(bytes);
        else if (m_sshClient)
            m_sshClient->send(bytes);
    } catch (const std::exception &) {
        // A transport that cannot take input any more ends on its own; its state says why.
    }
}

void SSHSessionManager::resize(quint16 cols, quint16 rows)
{
    // The size is kept even with no client, so becomeConnected() can send it once a transport is
    // up; the console client is never resized.
    m_size = std::make_pair(cols, rows);
    try {
        if (m_execClient)
            m_execClient->resize(cols, rows);
        else if (m_sshClient)
            m_sshClient->resize(cols, rows);
    } catch (const std::exception &) {
    }
}

void SSHSessionManager::disconnect()
{
    if (!m_state.isActive())
        return;
    // The counter is bumped before anything else, so a connect coroutine resuming later sees it is
    // stale and drops its result.
    ++m_generation;
    setState(SSHSessionState::disconnected());
    dropClients();
}

void SSHSessionManager::dropClients()
{
    release(m_consoleClient, [](K8sConsoleClient *client) { client->disconnect(); });
    release(m_execClient, [](K8sExecClient *client) { client->disconnect(); });
    release(m_sshClient, [](SSHShellClient *client) { client->disconnect(); });
    release(m_portForwardManager, [](PortForwardManager *forward) { forward->stop(); });
}

std::function<void(const QByteArray &)> SSHSessionManager::outputHandler()
{
    // The QPointer turns a callback from a client that outlives the manager into a no-op.
    return [self = QPointer<SSHSessionManager>(this)](const QByteArray &bytes) {
        if (self)
            self->appendOutput(bytes);
    };
}

// A transport that ends after the connect: its end becomes the session's state.
void SSHSessionManager::transportEnded(const SSHSessionState &state)
{
    // Active reports from a client are ignored, because during a connect the coroutine's
    // takeConnectResult() decides. An end is followed only once connected, or when an earlier
    // followed end put the session into error, so a later end report can still replace that error.
    if (state.isActive())
        return;
    const bool following = m_state == SSHSessionState::connected()
                           || (m_transportEnded && m_state.value == SSHSessionState::Case::error);
    if (!following)
        return;
    m_transportEnded = true;
    setState(state);
}

void SSHSessionManager::takeConnectResult(const SSHSessionState &clientState)
{
    // A transport that has already ended by now hands its state over.
    if (clientState == SSHSessionState::connected())
        becomeConnected();
    else
        setState(clientState);
}

void SSHSessionManager::becomeConnected()
{
    // Clears the followed-end flag for the new transport and resends the last size, because a
    // resize made while connecting may have found no transport ready to take it.
    m_transportEnded = false;
    setState(SSHSessionState::connected());
    if (m_size)
        resize(m_size->first, m_size->second);
}

SSHShellClient *SSHSessionManager::makeSSHClient()
{
    auto *client = new SSHShellClient(this);
    m_sshClient = client;
    client->onOutput = outputHandler();
    QObject::connect(client, &SSHShellClient::stateChanged, this,
                     [this](const SSHSessionState &state) { transportEnded(state); });
    return client;
}

void SSHSessionManager::connectViaPortForward(const KubeVirtVM &vm, const QString &podName,
                                              const QUrl &apiServerURL, const QString &token,
                                              const std::optional<QByteArray> &caData,
                                              const QString &username, const QString &password)
{
    if (!guard(QStringLiteral("connect")))
        return;
    setState(SSHSessionState::connecting());
    log(QStringLiteral("SSH connect: vm=") + vm.name + QStringLiteral(", pod=") + podName
            + QStringLiteral(", user=") + username,
        LogLevel::info);
    dropClients();
    auto *forward = new PortForwardManager(this);
    m_portForwardManager = forward;
    // Forward errors take two routes. While SSH still connects, failSSH() fails the connect and
    // bumps the counter so the waiting coroutine drops out. Later, the error goes to
    // transportEnded(), which follows it only once connected.
    QObject::connect(forward, &PortForwardManager::stateChanged, this, [this, forward] {
        if (!forward->state().isError())
            return;
        // A forward that fails while SSH connects over it is the connect's failure.
        if (m_state == SSHSessionState::connecting())
            failSSH(QStringLiteral("SSH connect failed: "),
                    describe(std::make_exception_ptr(PortForwardError::failed(forward->state().message))));
        else
            transportEnded(SSHSessionState::error(forward->state().message));
    });
    SSHShellClient *client = makeSSHClient();
    // Host keys are kept under a name built from the cluster URL, namespace and machine name,
    // since the forward's local port differs from one connect to the next.
    client->knownHostName = SSHKnownHosts::vmHostAlias(apiServerURL, vm.namespace_, vm.name);
    runViaPortForward(vm, podName, apiServerURL, token, caData, username, password, ++m_generation);
}

QCoro::Task<> SSHSessionManager::runViaPortForward(KubeVirtVM vm, QString podName, QUrl apiServerURL,
                                                   QString token, std::optional<QByteArray> caData,
                                                   QString username, QString password,
                                                   quint64 generation)
{
    // The members are captured before the first await, so later checks test these very objects
    // rather than whatever a later connect put in the members. current() also needs the generation
    // to be unchanged.
    const QPointer<SSHSessionManager> self(this);
    const QPointer<PortForwardManager> forward(m_portForwardManager);
    const QPointer<SSHShellClient> client(m_sshClient);
    const auto current = [&] { return self && generation == m_generation && forward && client; };
    try {
        log(QStringLiteral("Starting K8s WebSocket port-forward to ") + podName + QStringLiteral(":22"),
            LogLevel::info);
        // The forward targets port 22 of the pod and yields the local port it listens on.
        const quint16 port = co_await forward->start(apiServerURL, vm.namespace_, podName, 22, token,
                                                     caData);
        if (!current())
            co_return;
        log(QStringLiteral("Port-forward established on local port ") + QString::number(port),
            LogLevel::info);
        // The pause (forwardSettleDelay, 500 ms by default) gives the new forward time before
        // libssh connects through it.
        co_await QCoro::sleepFor(forwardSettleDelay);
        if (!current())
            co_return;
        log(QStringLiteral("libssh connecting to 127.0.0.1:") + QString::number(port)
                + QStringLiteral(" as ") + username,
            LogLevel::info);
        co_await client->connect(QStringLiteral("127.0.0.1"), port, username, password);
        if (!current())
            co_return;
        takeConnectResult(client->state());
    } catch (...) {
        // A stale coroutine swallows its error, because whoever bumped the counter has already set
        // the state.
        if (!self || generation != m_generation)
            co_return;
        Failure failure = describe(std::current_exception());
        // The SSH layer only sees its socket close; the forward knows why.
        if (forward && forward->state().isError())
            failure = describe(std::make_exception_ptr(PortForwardError::failed(forward->state().message)));
        failSSH(QStringLiteral("SSH connect failed: "), failure);
    }
}

void SSHSessionManager::failSSH(const QString &logLead, const Failure &failure)
{
    // Bumping the counter first makes the connect coroutine discard whatever it resumes with, and
    // dropClients() stops the forward too. The user text is "SSH failed: " plus the description,
    // for example "SSH failed: Connection cancelled".
    ++m_generation;
    log(logLead + failure.diagnostic, LogLevel::error);
    dropClients();
    setState(SSHSessionState::error(QStringLiteral("SSH failed: ") + failure.description));
}

void SSHSessionManager::connectDirect(const QString &host, quint16 port, const QString &username,
                                      const QString &password)
{
    if (!guard(QStringLiteral("connectDirect")))
        return;
    setState(SSHSessionState::connecting());
    log(QStringLiteral("SSH direct connect: host=") + host + QLatin1Char(':') + QString::number(port)
            + QStringLiteral(", user=") + username,
        LogLevel::info);
    // A saved connection may name no user; the SSH layer would only fail on it once set up.
    if (username.isEmpty()) {
        // This fails before any client exists; the state reads "SSH failed: The connection has no
        // user name. Edit the connection to add one."
        failSSH(QStringLiteral("SSH direct connect failed: "),
                describe(std::make_exception_ptr(SSHClientError::noUserName())));
        return;
    }
    dropClients();
    makeSSHClient();
    runDirect(host, port, username, password, ++m_generation);
}

QCoro::Task<> SSHSessionManager::runDirect(QString host, quint16 port, QString username,
                                           QString password, quint64 generation)
{
    const QPointer<SSHSessionManager> self(this);
    const QPointer<SSHShellClient> client(m_sshClient);
    try {
        // Direct SSH has no forward, so only the manager, the generation and the client are
        // checked after the await.
        co_await client->connect(host, port, username, password);
        if (!self || generation != m_generation || !client)
            co_return;
        takeConnectResult(client->state());
    } catch (...) {
        if (!self || generation != m_generation)
            co_return;
        failSSH(QStringLiteral("SSH direct connect failed: "), describe(std::current_exception()));
    }
}

void SSHSessionManager::connectExec(const QUrl &apiServerURL, const QString &namespace_,
                                    const QString &podName, const std::optional<QString> &container,
                                    const QString &token, const std::optional<QByteArray> &caData)
{
    if (!guard(QString()))
        return;
    setState(SSHSessionState::connecting());
    dropClients();
    auto *client = new K8sExecClient(this);
    m_execClient = client;
    client->onOutput = outputHandler();
    QObject::connect(client, &K8sExecClient::stateChanged, this, [this, client](const K8sExecState &state) {
        // After "Success" the stream's close is the shell's normal exit.
        if (state.value == K8sExecState::Case::error && client->exitedNormally())
            transportEnded(SSHSessionState::disconnected());
        else
            transportEnded(fromStream(state));
    });
    finishStreamConnect(client, client->connect(apiServerURL, namespace_, podName, container, token, caData),
                        ++m_generation, QStringLiteral("K8s exec connect failed: "),
                        QStringLiteral("Exec failed: "), QStringLiteral("SSH"));
}

QCoro::Task<> SSHSessionManager::finishStreamConnect(K8sStreamClient *streamClient,
                                                     QCoro::Task<> connecting, quint64 generation,
                                                     QString failureLog, QString failureLead,
                                                     QString category)
{
    const QPointer<SSHSessionManager> self(this);
    const QPointer<K8sStreamClient> client(streamClient);
    try {
        // Unlike failSSH(), a failure here keeps the counter and the client. The state becomes,
        // for example, "Exec failed: <description>", the log line goes to the given category, and
        // the client stays until dropClients() next runs.
        co_await connecting;
        if (!self || generation != m_generation || !client)
            co_return;
        // The stream's own state at the end of the connect decides: connected, or an end it has
        // already reached.
        takeConnectResult(fromStream(client->state()));
    } catch (...) {
        if (!self || generation != m_generation)
            co_return;
        const Failure failure = describe(std::current_exception());
        log(failureLog + failure.diagnostic, LogLevel::error, category);
        setState(SSHSessionState::error(failureLead + failure.description));
    }
}

void SSHSessionManager::connectConsole(const QUrl &url, const QString &token,
                                       const std::optional<QByteArray> &caData)
{
    if (!guard(QString()))
        return;
    setState(SSHSessionState::connecting());
    log(QStringLiteral("Console connect: url=") + url.toString(QUrl::FullyEncoded), LogLevel::info,
        QStringLiteral("Console"));
    dropClients();
    auto *client = new K8sConsoleClient(this);
    m_consoleClient = client;
    client->onOutput = outputHandler();
    QObject::connect(client, &K8sConsoleClient::stateChanged, this,
                     [this](const K8sExecState &state) { transportEnded(fromStream(state)); });
    // The connect task is passed in, so the await and its failure handling are shared with
    // connectExec().
    finishStreamConnect(client, client->connect(url, token, caData), ++m_generation,
                        QStringLiteral("Console connect failed: "), QStringLiteral("Console failed: "),
                        QStringLiteral("Console"));
}
