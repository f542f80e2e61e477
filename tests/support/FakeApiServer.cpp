/*
 * Runs the Python fake API server as a child process and drives it for tests. The constructor
 * builds the command line from the options, writes any scenario to a private temporary folder,
 * starts the script, and parses the first line the script prints to standard output as a JSON
 * object. That object holds the URLs, the port, the generated file paths and the control URL. The
 * getters read this stored object. Each control helper sends one blocking HTTP/1.1 request to the
 * control port and parses the JSON answer. The destructor stops the child.
 */
#include "support/FakeApiServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QSslCertificate>
#include <QTcpSocket>

#include <stdexcept>
#include <unistd.h>

namespace {

// The start-up budget bounds both waitForStarted and the wait for the start-up line. For control
// requests, connecting gets its own budget, and writing and reading then share a second one.
constexpr int startTimeoutMs = 30000;
constexpr int controlTimeoutMs = 15000;

// Maps the TLS mode to the script's --tls value; the final return is reached only for a value
// outside the listed enumerators.
QString tlsFlag(FakeApiServerOptions::Tls tls)
{
    switch (tls) {
    case FakeApiServerOptions::Tls::http:
        return QStringLiteral("http");
    case FakeApiServerOptions::Tls::https:
        return QStringLiteral("https");
    case FakeApiServerOptions::Tls::mutualTls:
        return QStringLiteral("mtls");
    case FakeApiServerOptions::Tls::mutualTlsOptional:
        return QStringLiteral("mtls-optional");
    }
    return QStringLiteral("https");
}

// Maps the certificate choice to the script's --server-cert value, with good as the result for any
// unlisted value.
QString certificateFlag(FakeApiServerOptions::ServerCertificate certificate)
{
    switch (certificate) {
    case FakeApiServerOptions::ServerCertificate::good:
        return QStringLiteral("good");
    case FakeApiServerOptions::ServerCertificate::wrongHost:
        return QStringLiteral("wrong-host");
    case FakeApiServerOptions::ServerCertificate::foreignCA:
        return QStringLiteral("foreign-ca");
    }
    return QStringLiteral("good");
}

// Certificates are cached across servers and test programs; the fake locks the folder while it writes.
QString sharedCertificateDirectory()
{
    // Uses one folder per user id, e.g. uid 1000 gives <temp>/tamberlyn-fake-apiserver-1000, so
    // different users get different certificate folders.
    return QDir::tempPath() + QStringLiteral("/tamberlyn-fake-apiserver-") + QString::number(getuid());
}

// Every failure in this file becomes a std::runtime_error carrying the message text, so a test
// sees start-up and control errors as exceptions.
[[noreturn]] void fail(const QString &message)
{
    throw std::runtime_error(message.toStdString());
}

} // namespace

FakeApiServer::FakeApiServer(FakeApiServerOptions options)
    : m_options(std::move(options))
    , m_workDir(std::make_unique<QTemporaryDir>())
{
    // Without a work folder there is nowhere to put the scenario file or stderr.txt, so
    // construction stops here.
    if (!m_workDir->isValid())
        fail(QStringLiteral("fake API server: cannot create a temporary folder: ") + m_workDir->errorString());

    // TAMBERLYN_FIXTURES_DIR is a string macro joined to the literal, so the script path is fixed
    // at build time.
    const QString script = QStringLiteral(TAMBERLYN_FIXTURES_DIR "/fake_apiserver.py");
    // Certificates go to the shared per-user folder unless the options name one; the work folder
    // holds only this instance's scenario and standard error.
    QStringList arguments{script,
                          QStringLiteral("--workdir"),
                          m_options.certificateDirectory.isEmpty() ? sharedCertificateDirectory()
                                                                   : m_options.certificateDirectory,
                          QStringLiteral("--tls"),
                          tlsFlag(m_options.tls),
                          QStringLiteral("--server-cert"),
                          certificateFlag(m_options.serverCertificate)};
    if (!m_options.pathPrefix.isEmpty())
        arguments << QStringLiteral("--prefix") << m_options.pathPrefix;
    // Each token becomes its own flag pair, e.g. tokens {a, b} add --token a --token b; an empty
    // list adds no --token flag at all.
    for (const QString &token : std::as_const(m_options.tokens))
        arguments << QStringLiteral("--token") << token;
    for (const QString &token : std::as_const(m_options.forbiddenTokens))
        arguments << QStringLiteral("--forbidden-token") << token;
    // The scenario is passed as a compact JSON file path rather than inline text; an empty object
    // sends no --scenario flag.
    if (!m_options.scenario.isEmpty()) {
        QFile file(m_workDir->filePath(QStringLiteral("scenario.json")));
        // A failure to open or write the file aborts construction with the file's error text.
        if (!file.open(QIODevice::WriteOnly)
            || file.write(QJsonDocument(m_options.scenario).toJson(QJsonDocument::Compact)) < 0)
            fail(QStringLiteral("fake API server: cannot write the scenario: ") + file.errorString());
        arguments << QStringLiteral("--scenario") << file.fileName();
    }

    m_process = std::make_unique<QProcess>();
    m_process->setProgram(QStringLiteral("/usr/bin/python3"));
    m_process->setArguments(arguments);
    // Standard error goes to a file so that a chatty fake can never block on a full pipe.
    m_process->setStandardErrorFile(m_workDir->filePath(QStringLiteral("stderr.txt")));
    // Standard input stays open: the fake exits when it closes, so none outlives the test program.
    m_process->start();
    if (!m_process->waitForStarted(startTimeoutMs))
        fail(QStringLiteral("fake API server: cannot run /usr/bin/python3: ") + m_process->errorString());

    // Reads standard output until it holds a newline, because the first line is the start-up JSON.
    // Each wait is capped by the remaining time, and at least 1 ms, so it is never -1, which Qt
    // treats as no timeout.
    QByteArray line;
    const QDeadlineTimer deadline(startTimeoutMs);
    while (!line.contains('\n') && !deadline.hasExpired()) {
        // Stops early when no data arrived and the process has already exited, so a crashed fake
        // does not use up the whole 30 s.
        if (!m_process->waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1)))
            && m_process->state() == QProcess::NotRunning)
            break;
        line += m_process->readAllStandardOutput();
    }
    QJsonParseError error;
    // Only the text before the first newline is parsed; with no newline, indexOf returns -1 and
    // left(-1) gives the whole buffer.
    const QJsonDocument document = QJsonDocument::fromJson(line.left(line.indexOf('\n')), &error);
    // On failure the child is killed and reaped before throwing. The message says whether the
    // deadline passed or the process exited, and appends the fake's standard error file.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        m_process->kill();
        m_process->waitForFinished(2000);
        fail(QStringLiteral("fake API server did not start (%1). Its standard error:\n%2")
                 .arg(deadline.hasExpired() ? QStringLiteral("no start-up line within %1 s").arg(startTimeoutMs / 1000)
                                            : QStringLiteral("exit code %1").arg(m_process->exitCode()),
                      standardError()));
    }
    m_info = document.object();
    // The control port comes from controlURL; a missing or portless URL gives port() -1, which the
    // cast turns into 65535.
    m_controlPort = quint16(QUrl(m_info.value(QStringLiteral("controlURL")).toString()).port());
}

FakeApiServer::~FakeApiServer()
{
    // There is nothing to stop when the fake has already exited.
    if (m_process->state() == QProcess::NotRunning)
        return;
    // Closing its standard input is the fake's signal to exit. Killing is the fallback after 3 s,
    // followed by another 3 s wait to reap the child.
    m_process->closeWriteChannel();
    if (!m_process->waitForFinished(3000)) {
        m_process->kill();
        m_process->waitForFinished(3000);
    }
}

QUrl FakeApiServer::serverURL() const
{
    return QUrl(serverURLText());
}

QString FakeApiServer::serverURLText() const
{
    return m_info.value(QStringLiteral("serverURL")).toString();
}

QUrl FakeApiServer::baseURL() const
{
    return QUrl(m_info.value(QStringLiteral("baseURL")).toString());
}

quint16 FakeApiServer::port() const
{
    return quint16(m_info.value(QStringLiteral("port")).toInt());
}

QString FakeApiServer::filePath(const QString &key) const
{
    // Looks up the key in the start-up line's files object; an unknown key or an empty path throws
    // instead of returning an empty string.
    const QString path = m_info.value(QStringLiteral("files")).toObject().value(key).toString();
    if (path.isEmpty())
        fail(QStringLiteral("fake API server has no file \"%1\"").arg(key));
    return path;
}

QByteArray FakeApiServer::fileContents(const QString &key) const
{
    QFile file(filePath(key));
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString()));
    return file.readAll();
}

QByteArray FakeApiServer::caPEM() const
{
    return fileContents(QStringLiteral("caCert"));
}

QSslConfiguration FakeApiServer::trustingSslConfiguration() const
{
    // Replaces the default CA list with only the fixture CA, so system roots are not trusted for
    // this configuration.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(QSslCertificate::fromData(caPEM(), QSsl::Pem));
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return configuration;
}

QJsonArray FakeApiServer::recordedRequests() const
{
    // Fetched from the fake on every call; nothing is cached here.
    return control("GET", QStringLiteral("requests")).toArray();
}

QJsonArray FakeApiServer::recordedRequests(const QString &method, const QString &path) const
{
    QJsonArray matching;
    // Filters after fetching every request. The path must match exactly, and an empty method
    // matches any method, e.g. ("", "/api/v1/pods") returns both GETs and POSTs to that path.
    for (const QJsonValue &request : recordedRequests()) {
        const QJsonObject object = request.toObject();
        if ((method.isEmpty() || object.value(QStringLiteral("method")).toString() == method)
            && object.value(QStringLiteral("path")).toString() == path)
            matching.append(object);
    }
    return matching;
}

void FakeApiServer::clearRequests()
{
    control("POST", QStringLiteral("requests/clear"), QJsonObject());
}

void FakeApiServer::inject(const QString &method, const QString &pathRegex, int status, const QJsonValue &body,
                           double delaySeconds, int times)
{
    // The delay and times fields are always sent; status 0 and a null or undefined body are left
    // out of the object.
    QJsonObject injection{{QStringLiteral("method"), method},
                          {QStringLiteral("path"), pathRegex},
                          {QStringLiteral("delay"), delaySeconds},
                          {QStringLiteral("times"), times}};
    if (status != 0)
        injection.insert(QStringLiteral("status"), status);
    if (!body.isUndefined() && !body.isNull())
        injection.insert(QStringLiteral("body"), body);
    inject(injection);
}

void FakeApiServer::inject(const QJsonObject &injection)
{
    control("POST", QStringLiteral("inject"), injection);
}

void FakeApiServer::clearInjections()
{
    control("POST", QStringLiteral("injections/clear"), QJsonObject());
}

void FakeApiServer::setScenario(const QJsonObject &scenario)
{
    control("POST", QStringLiteral("scenario"), scenario);
}

void FakeApiServer::patchScenario(const QJsonObject &patch)
{
    control("POST", QStringLiteral("scenario/patch"), patch);
}

QJsonObject FakeApiServer::scenario() const
{
    return control("GET", QStringLiteral("scenario")).toObject();
}

void FakeApiServer::addToken(const QString &token)
{
    // Each token helper sends a one-element array under a key that selects the change: add, remove
    // or addForbidden.
    control("POST", QStringLiteral("tokens"), QJsonObject{{QStringLiteral("add"), QJsonArray{token}}});
}

void FakeApiServer::removeToken(const QString &token)
{
    control("POST", QStringLiteral("tokens"), QJsonObject{{QStringLiteral("remove"), QJsonArray{token}}});
}

void FakeApiServer::addForbiddenToken(const QString &token)
{
    control("POST", QStringLiteral("tokens"), QJsonObject{{QStringLiteral("addForbidden"), QJsonArray{token}}});
}

int FakeApiServer::dropPortForwards(const QString &namespace_, const QString &podName)
{
    const QJsonValue reply = control("POST", QStringLiteral("portforward/drop"),
                                     QJsonObject{{QStringLiteral("namespace"), namespace_},
                                                 {QStringLiteral("pod"), podName}});
    // Returns the fake's dropped count; a reply without that field gives 0.
    return reply.toObject().value(QStringLiteral("dropped")).toInt();
}

QString FakeApiServer::standardError() const
{
    // Reads the file that standard error is redirected to; an unreadable file gives an empty
    // string, so the constructor's failure message can still be built.
    QFile file(m_workDir->filePath(QStringLiteral("stderr.txt")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Sends one hand-built HTTP/1.1 request over a fresh blocking socket and returns the JSON body.
// Only an object body is serialized; any other body, including the default, sends Content-Length:
// 0.
QJsonValue FakeApiServer::control(const QByteArray &method, const QString &path, const QJsonValue &body) const
{
    const QString what = QString::fromLatin1(method) + QStringLiteral(" /__control/") + path;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_controlPort);
    if (!socket.waitForConnected(controlTimeoutMs))
        fail(QStringLiteral("fake API server control (%1): %2").arg(what, socket.errorString()));

    const QByteArray payload = body.isObject() ? QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact)
                                               : QByteArray();
    QByteArray request = method + " /__control/" + path.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                         + "Connection: close\r\nContent-Type: application/json\r\nContent-Length: "
                         + QByteArray::number(payload.size()) + "\r\n\r\n" + payload;
    socket.write(request);
    // This deadline covers writing and reading together; the connect step already had its own 15
    // s.
    const QDeadlineTimer deadline(controlTimeoutMs);
    while (socket.bytesToWrite() > 0 && !deadline.hasExpired())
        socket.waitForBytesWritten(int(std::max<qint64>(deadline.remainingTime(), 1)));

    // The server closes the connection after its answer (Connection: close).
    QByteArray reply;
    // Reads until the server closes the socket; the readAll after the loop picks up bytes that
    // arrived together with the close.
    while (socket.state() != QAbstractSocket::UnconnectedState && !deadline.hasExpired()) {
        socket.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1)));
        reply += socket.readAll();
    }
    reply += socket.readAll();
    // An expired deadline throws even if part of a reply was already read.
    if (deadline.hasExpired())
        fail(QStringLiteral("fake API server control (%1): no answer").arg(what));

    const qsizetype headerEnd = reply.indexOf("\r\n\r\n");
    // The status code is the second space-separated word of the first line, e.g. "HTTP/1.1 200 OK"
    // gives "200"; any other code throws with the raw reply.
    const QList<QByteArray> statusLine = reply.left(reply.indexOf("\r\n")).split(' ');
    const QByteArray content = headerEnd < 0 ? QByteArray() : reply.mid(headerEnd + 4);
    if (statusLine.size() < 2 || statusLine.at(1) != "200")
        fail(QStringLiteral("fake API server control (%1) failed: %2").arg(what, QString::fromUtf8(reply)));
    const QJsonDocument document = QJsonDocument::fromJson(content);
    // A body that is neither an array nor an object, such as an empty one, comes back as an empty
    // object, because document.object() returns one in that case.
    return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
}
