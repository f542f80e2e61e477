/*
 * Tests the exec credential plugin runner against a fixture shell script whose first argument
 * picks a behaviour such as success, fail, hang or print-env. runPlugin drives the asynchronous
 * ExecCredentialPlugin::run to completion with runSync. execAuthFailure asserts that the run
 * throws an execAuthFailed KubeServiceError and returns its user-facing text for exact comparison.
 * The cases cover how the child's PATH is composed, command lookup, environment and standard
 * input, the log lines and the absence of secrets in them, each failure message, and the time
 * limit ending the processes the plugin spawns.
 */
#include "KubeTestSupport.h"

#include "kube/ExecCredentialPlugin.h"
#include "kube/KubeClientError.h"
#include "kube/KubeServiceError.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

#include <signal.h>

namespace {

const QString plugin = fixturePath(QStringLiteral("exec_plugin.sh"));

KubeConfig::ExecConfig execConfig(const QString &command, const QStringList &args,
                                  const QList<KubeConfig::ExecEnvVar> &env = {})
{
    KubeConfig::ExecConfig exec;
    exec.command = command;
    exec.args = args;
    // An empty list leaves exec.env at its default instead of assigning an empty one.
    if (!env.isEmpty())
        exec.env = env;
    return exec;
}

QString runPlugin(const KubeConfig::ExecConfig &exec, const QString &directory = QString(),
                  std::chrono::milliseconds limit = ExecCredentialPlugin::defaultTimeLimit)
{
    return runSync(ExecCredentialPlugin::run(exec, directory, limit));
}

// Runs the plugin, expects execAuthFailed and returns the user-facing text.
QString execAuthFailure(const KubeConfig::ExecConfig &exec, std::chrono::milliseconds limit = ExecCredentialPlugin::defaultTimeLimit)
{
    // Getting a token back counts as a failure here, and the token is printed to show what came
    // back. Any other exception is also reported. Both of these paths end in an empty string.
    try {
        const QString token = runPlugin(exec, QString(), limit);
        ADD_FAILURE() << "no failure; token " << token.toStdString();
    } catch (const KubeServiceError &error) {
        EXPECT_EQ(error.errorCase(), KubeServiceError::Case::execAuthFailed);
        return error.description();
    } catch (const std::exception &error) {
        ADD_FAILURE() << "unexpected error " << error.what();
    }
    return {};
}

} // namespace

TEST(ExecCredentialPlugin, ComposesTheSearchPath)
{
    struct Case {
        const char *name;
        std::optional<QString> inheritedPath;
        QList<KubeConfig::ExecEnvVar> env;
        QString expected;
    };
    // The fixed folders always come first. In the second case, the inherited
    // "/custom:/usr/bin::/bin:/other:/custom" loses /usr/bin and /bin because they are already
    // fixed. It also loses the empty entry and the repeated /custom, leaving fixed +
    // ":/custom:/other". A PATH given in the block's env replaces the whole result.
    const QString fixed = QStringLiteral("/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin");
    const Case cases[] = {
        {"PATH unset", std::nullopt, {}, fixed},
        {"duplicates dropped, others follow", QStringLiteral("/custom:/usr/bin::/bin:/other:/custom"), {},
         fixed + QStringLiteral(":/custom:/other")},
        {"env entry replaces it", QStringLiteral("/custom"), {{QStringLiteral("PATH"), QStringLiteral("/only")}},
         QStringLiteral("/only")},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        QProcessEnvironment process;
        // KEEP shows that unrelated variables of the parent environment pass through untouched.
        process.insert(QStringLiteral("KEEP"), QStringLiteral("kept"));
        if (testCase.inheritedPath)
            process.insert(QStringLiteral("PATH"), *testCase.inheritedPath);
        const QProcessEnvironment result =
            ExecCredentialPlugin::environment(execConfig(QStringLiteral("x"), {}, testCase.env), process);
        EXPECT_EQ(result.value(QStringLiteral("PATH")), testCase.expected);
        EXPECT_EQ(result.value(QStringLiteral("KEEP")), QStringLiteral("kept"));
    }
}

TEST(ExecCredentialPlugin, ReturnsTheTokenAndLogsNoSecrets)
{
    LogCapture capture;
    // The token comes back exactly as printed, spaces included, so the runner does not trim it.
    EXPECT_EQ(runPlugin(execConfig(plugin, {QStringLiteral("success"), QStringLiteral(" tok-secret ")})),
              QStringLiteral(" tok-secret "));
    const QStringList lines = capture.lines(QStringLiteral("K8sAuth"));
    // Exactly two lines appear in the K8sAuth category: the start and the success. The start line
    // gives only an argument count, which keeps the token passed as an argument out of the log.
    // The last check searches every category.
    ASSERT_EQ(lines.size(), 2) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("INFO Running exec credential plugin: ") + plugin + QStringLiteral(" (2 arguments)"));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("INFO Exec plugin '") + plugin + QStringLiteral("' succeeded (")));
    EXPECT_FALSE(capture.all().contains(QStringLiteral("tok-secret")));
}

TEST(ExecCredentialPlugin, EnvironmentAndStandardInput)
{
    // The block's env reaches the plugin; a plugin reading standard input gets end of file.
    EXPECT_EQ(runPlugin(execConfig(plugin, {QStringLiteral("print-env")},
                                   {{QStringLiteral("PLUGIN_VALUE"), QStringLiteral("from-env")}})),
              QStringLiteral("from-env"));
    EXPECT_EQ(runPlugin(execConfig(plugin, {QStringLiteral("read-stdin"), QStringLiteral("t")})), QStringLiteral("t"));
}

TEST(ExecCredentialPlugin, ResolvesCommands)
{
    QTemporaryDir folder;
    ASSERT_TRUE(QDir().mkpath(folder.filePath(QStringLiteral("bin"))));
    ASSERT_TRUE(QFile::copy(plugin, folder.filePath(QStringLiteral("bin/my-plugin"))));

    // A bare name is looked up in the composed PATH, which the block's env may replace; the plugin
    // runs with that PATH.
    const QString binPath = folder.filePath(QStringLiteral("bin")) + QStringLiteral(":/usr/bin:/bin");
    // PATH is replaced entirely, so an echo of exactly binPath shows that both the lookup and the
    // child's environment used it.
    EXPECT_EQ(runPlugin(execConfig(QStringLiteral("my-plugin"), {QStringLiteral("print-path")},
                                   {{QStringLiteral("PATH"), binPath}})),
              binPath);
    // Without it the default search path gives the fixed folders first.
    EXPECT_TRUE(runPlugin(execConfig(QStringLiteral("sh"), {plugin, QStringLiteral("print-path")}))
                    .startsWith(QStringLiteral("/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin")));
    // A relative path resolves against the kubeconfig's folder.
    EXPECT_EQ(runPlugin(execConfig(QStringLiteral("bin/my-plugin"), {QStringLiteral("success"), QStringLiteral("rel")}),
                        folder.path()),
              QStringLiteral("rel"));
    // A command missing from PATH is an execAuthFailed case that names the bare command as given,
    // not a start error.
    EXPECT_EQ(execAuthFailure(execConfig(QStringLiteral("tamberlyn-no-such-plugin"), {})),
              QStringLiteral("Exec auth failed: Command 'tamberlyn-no-such-plugin' not found in PATH"));
}

TEST(ExecCredentialPlugin, FailuresName)
{
    LogCapture capture;
    // The fail mode exits with status 3 and prints its message. The message appears both in the
    // user text and in the CRITICAL log line.
    EXPECT_EQ(execAuthFailure(execConfig(plugin, {QStringLiteral("fail"), QStringLiteral("login required")})),
              QStringLiteral("Exec auth failed: '") + plugin + QStringLiteral("' exited with status 3: login required"));
    EXPECT_EQ(capture.lines(QStringLiteral("K8sAuth")).last(),
              QStringLiteral("CRITICAL Exec plugin '") + plugin + QStringLiteral("' failed (exit 3): login required"));

    // Without a message, the user text ends at the status, while the log line keeps its trailing
    // ": ".
    EXPECT_EQ(execAuthFailure(execConfig(plugin, {QStringLiteral("fail-silent")})),
              QStringLiteral("Exec auth failed: '") + plugin + QStringLiteral("' exited with status 1"));
    EXPECT_EQ(capture.lines(QStringLiteral("K8sAuth")).last(),
              QStringLiteral("CRITICAL Exec plugin '") + plugin + QStringLiteral("' failed (exit 1): "));

    // Empty output is reported on its own, not as a decoding error.
    EXPECT_EQ(execAuthFailure(execConfig(plugin, {QStringLiteral("empty")})),
              QStringLiteral("Exec auth failed: Empty output from '") + plugin + QLatin1Char('\''));
    EXPECT_EQ(capture.lines(QStringLiteral("K8sAuth")).last(),
              QStringLiteral("CRITICAL Exec plugin '") + plugin + QStringLiteral("' returned empty output"));

    // The limit in milliseconds is quoted in the message.
    EXPECT_EQ(execAuthFailure(execConfig(plugin, {QStringLiteral("hang")}), std::chrono::milliseconds(300)),
              QStringLiteral("Exec auth failed: '") + plugin + QStringLiteral("' did not finish within 300 ms"));
}

// True once the process is gone or only a zombie waits for its parent.
bool processEnded(qint64 pid)
{
    // Reads /proc/<pid>/stat, which exists on Linux. A file that cannot be opened means the
    // process is already gone.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    // The state letter follows the command name in parentheses and one space. The name may itself
    // hold ')', so the last one is used and the letter sits two bytes after it: "123 (sh) Z 1 …"
    // gives "Z". A line with no ')' counts as ended.
    const qsizetype end = line.lastIndexOf(')');
    return end < 0 || line.mid(end + 2, 1) == "Z";
}

TEST(ExecCredentialPlugin, TheLimitEndsTheWrapperAndItsHelpers)
{
    QTemporaryDir folder;
    const QString pidFile = folder.filePath(QStringLiteral("helper.pid"));
    // wrapper-hang starts a helper, writes its pid into pidFile and then hangs. The 500 ms limit
    // has to end both the wrapper and the helper.
    EXPECT_EQ(execAuthFailure(execConfig(plugin, {QStringLiteral("wrapper-hang"), pidFile}), std::chrono::milliseconds(500)),
              QStringLiteral("Exec auth failed: '") + plugin + QStringLiteral("' did not finish within 500 ms"));
    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "the wrapper never started its helper";
    const qint64 helper = file.readAll().trimmed().toLongLong();
    ASSERT_GT(helper, 0);
    // Polls for up to 5 s, and qWaitFor keeps the event loop running meanwhile.
    const bool ended = QTest::qWaitFor([&] { return processEnded(helper); }, 5000);
    // A surviving helper is killed so it does not outlast the test run; the expectation below
    // still fails.
    if (!ended)
        ::kill(pid_t(helper), SIGKILL);
    EXPECT_TRUE(ended) << "the helper " << helper << " outlived the plugin's time limit";
}

TEST(ExecCredentialPlugin, OutputWithoutTokenIsADecodingError)
{
    // Output lacking status.token throws a KubeClientError of kind decodingFailed rather than an
    // exec auth failure, and its text names the missing field.
    try {
        runPlugin(execConfig(plugin, {QStringLiteral("no-token")}));
        ADD_FAILURE() << "no failure";
    } catch (const KubeClientError &error) {
        EXPECT_EQ(error.kind(), KubeClientError::Kind::decodingFailed);
        EXPECT_TRUE(error.description().contains(QStringLiteral("status.token"))) << error.what();
    }
}

TEST(ExecCredentialPlugin, UnstartableCommandIsAStartError)
{
    QTemporaryDir folder;
    // A freshly created empty file, not marked executable, cannot be started, which gives
    // processStartFailed instead of a not-found message.
    const QString notExecutable = folder.filePath(QStringLiteral("plugin"));
    QFile file(notExecutable);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    try {
        runPlugin(execConfig(notExecutable, {}));
        ADD_FAILURE() << "no failure";
    } catch (const KubeClientError &error) {
        EXPECT_EQ(error.kind(), KubeClientError::Kind::processStartFailed);
    }
}
