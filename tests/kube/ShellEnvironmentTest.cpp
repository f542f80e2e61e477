/*
 * Tests importShellEnvironment, which runs a login shell and copies its environment into the
 * process. Each case starts this test program again as a child, with a temporary HOME holding a
 * mode file for the fake shell, plus variables giving a result path and a time limit. The child
 * runs the import, then writes its whole environ and its Env log lines as JSON to the result path.
 * The parent reads that file back into an ImportResult and checks the variables and log lines.
 */
#include "KubeTestSupport.h"

#include "kube/ShellEnvironment.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <pwd.h>
#include <unistd.h>

// The process environment, walked in full after the import.
extern char **environ;

// Each import runs in a child process (this test program again, running only the disabled child
// test below), so that the variables it sets never reach the other tests.

TEST(ShellEnvironmentChild, DISABLED_Import)
{
    const QString resultPath = qEnvironmentVariable("TAMBERLYN_TEST_RESULT");
    ASSERT_FALSE(resultPath.isEmpty());
    LogCapture capture;
    // The limit comes from the parent in milliseconds.
    importShellEnvironment(std::chrono::milliseconds(qEnvironmentVariableIntValue("TAMBERLYN_TEST_LIMIT_MS")));

    QJsonObject environment;
    // environ ends with a null pointer.
    for (char **entry = environ; *entry; ++entry) {
        const QByteArray record(*entry);
        // Split at the first '=', so TAMBERLYN_EQUALS=a=b=c gives the name TAMBERLYN_EQUALS and
        // the value a=b=c.
        const qsizetype equals = record.indexOf('=');
        environment.insert(QString::fromUtf8(record.left(equals)), QString::fromUtf8(record.mid(equals + 1)));
    }
    QFile result(resultPath);
    ASSERT_TRUE(result.open(QIODevice::WriteOnly));
    result.write(QJsonDocument(QJsonObject{{QStringLiteral("env"), environment},
                                           {QStringLiteral("log"), QJsonArray::fromStringList(capture.lines(QStringLiteral("Env")))}})
                     .toJson());
}

namespace {

struct ImportResult {
    QJsonObject env;
    QStringList log;

    // Tells an unset variable from one set to empty, which value() cannot do since both give an
    // empty string.
    bool has(const QString &name) const { return env.contains(name); }
    QString value(const QString &name) const { return env.value(name).toString(); }
};

// Runs the import in a child whose SHELL is `shell` (unset when empty) and whose fake shell
// behaves as `mode` says.
ImportResult importInChild(const QString &shell, const QString &mode, int limitMs = 10'000)
{
    // The directory and the result file inside it are removed when this returns.
    QTemporaryDir home;
    QFile modeFile(home.filePath(QStringLiteral("mode")));
    EXPECT_TRUE(modeFile.open(QIODevice::WriteOnly));
    modeFile.write(mode.toUtf8());
    modeFile.close();

    // Starts from the parent's environment and points HOME and the XDG state and data directories
    // into the temporary directory, so startup files and state stay isolated. SHLVL and a
    // parent-only marker are set so the test can check how the import treats them.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral("state")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("SHLVL"), QStringLiteral("1"));
    environment.insert(QStringLiteral("TAMBERLYN_PARENT_ONLY"), QStringLiteral("secret"));
    environment.insert(QStringLiteral("TAMBERLYN_TEST_RESULT"), home.filePath(QStringLiteral("result.json")));
    environment.insert(QStringLiteral("TAMBERLYN_TEST_LIMIT_MS"), QString::number(limitMs));
    // Removed so that any KUBECONFIG the child ends up with can only have come from the shell.
    environment.remove(QStringLiteral("KUBECONFIG"));
    if (shell.isEmpty())
        environment.remove(QStringLiteral("SHELL"));
    else
        environment.insert(QStringLiteral("SHELL"), shell);

    QProcess child;
    child.setProcessEnvironment(environment);
    // Merged output is attached to the failure messages below.
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The filter together with the flag for disabled tests runs only the child test in the new
    // process.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_also_run_disabled_tests"),
                 QStringLiteral("--gtest_filter=ShellEnvironmentChild.DISABLED_Import")});
    EXPECT_TRUE(child.waitForFinished(60'000)) << "the child test did not end";
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.constData();

    QFile resultFile(home.filePath(QStringLiteral("result.json")));
    EXPECT_TRUE(resultFile.open(QIODevice::ReadOnly)) << "the child wrote no result:\n" << output.constData();
    const QJsonObject result = QJsonDocument::fromJson(resultFile.readAll()).object();
    ImportResult importResult;
    importResult.env = result.value(QStringLiteral("env")).toObject();
    for (const QJsonValue &line : result.value(QStringLiteral("log")).toArray())
        importResult.log.append(line.toString());
    return importResult;
}

const QString fakeShell = fixturePath(QStringLiteral("fake_login_shell.sh"));

} // namespace

// The fake shell in normal mode exports the TAMBERLYN_* values and prints a banner; the test
// checks what arrives whole, what is excluded and what the shell could see.
TEST(ShellEnvironment, ImportsVariablesWholeAndSkipsExcludedOnes)
{
    const ImportResult result = importInChild(fakeShell, QStringLiteral("normal"));

    EXPECT_EQ(result.value(QStringLiteral("TAMBERLYN_PLAIN")), QStringLiteral("value"));
    EXPECT_EQ(result.value(QStringLiteral("TAMBERLYN_EQUALS")), QStringLiteral("a=b=c"));
    ASSERT_TRUE(result.has(QStringLiteral("TAMBERLYN_EMPTY")));
    EXPECT_EQ(result.value(QStringLiteral("TAMBERLYN_EMPTY")), QString());
    // A multi-line value arrives whole; its lines make no variables of their own.
    EXPECT_EQ(result.value(QStringLiteral("TAMBERLYN_MULTI")),
              QStringLiteral("first line\nINJECTED_LINE=yes\nthird line"));
    EXPECT_FALSE(result.has(QStringLiteral("INJECTED_LINE")));
    // What startup files print is not the environment.
    EXPECT_FALSE(result.has(QStringLiteral("FROM_BANNER")));
    // Exclusions.
    EXPECT_FALSE(result.has(QStringLiteral("_TAMBERLYN_UNDERSCORE")));
    // The parent set SHLVL to 1; it still reads 1, so the shell's value was not imported.
    EXPECT_EQ(result.value(QStringLiteral("SHLVL")), QStringLiteral("1"));
    EXPECT_NE(result.value(QStringLiteral("OLDPWD")), QStringLiteral("/nowhere"));
    // Existing variables are replaced by the shell's values.
    EXPECT_EQ(result.value(QStringLiteral("PATH")), QStringLiteral("/fake/bin::/usr/bin:/bin:"));
    EXPECT_EQ(result.value(QStringLiteral("KUBECONFIG")), QStringLiteral("/from/shell/config"));

    // The shell saw exactly HOME, USER, SHELL and TERM of ours, and nothing else.
    EXPECT_EQ(result.value(QStringLiteral("TAMBERLYN_SEEN_HOME")), result.value(QStringLiteral("HOME")));
    EXPECT_EQ(result.value(QStringLiteral("TAMBERLYN_SEEN_SHELL")), fakeShell);
    EXPECT_EQ(result.value(QStringLiteral("TAMBERLYN_SEEN_TERM")), QStringLiteral("xterm-256color"));
    EXPECT_FALSE(result.value(QStringLiteral("TAMBERLYN_SEEN_USER")).isEmpty());
    EXPECT_EQ(result.value(QStringLiteral("TAMBERLYN_LEAKED")), QStringLiteral("absent"));

    // Log order: the shell used, the variable count, the PATH entry count, then KUBECONFIG.
    ASSERT_GE(result.log.size(), 4) << result.log.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(result.log.first(), QStringLiteral("INFO Importing shell environment from ") + fakeShell);
    EXPECT_TRUE(result.log[1].startsWith(QStringLiteral("INFO Shell environment loaded (")));
    EXPECT_TRUE(result.log[1].endsWith(QStringLiteral(" vars)")));
    // Empty PATH entries are not counted; the value itself is not logged.
    EXPECT_EQ(result.log[2], QStringLiteral("DEBUG PATH has 3 entries"));
    EXPECT_EQ(result.log[3], QStringLiteral("INFO KUBECONFIG=/from/shell/config"));
}

// Each failure mode must leave the environment untouched and log the start line, plus a final
// critical line where there is one.
TEST(ShellEnvironment, FailuresImportNothingAndAreLogged)
{
    struct Case {
        const char *name;
        QString shell;
        QString mode;
        int limitMs;
        QString expectedLastLine;  // empty: nothing is logged after the first line
    };
    const Case cases[] = {
        {"non-zero exit", fakeShell, QStringLiteral("fail"), 10'000,
         QStringLiteral("CRITICAL Login shell exited with status 2")},
        {"hang killed at the limit", fakeShell, QStringLiteral("hang"), 300,
         QStringLiteral("CRITICAL Login shell did not finish within 300 ms; killed it")},
        {"not valid UTF-8", fakeShell, QStringLiteral("latin1"), 10'000, QString()},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const ImportResult result = importInChild(testCase.shell, testCase.mode, testCase.limitMs);
        EXPECT_FALSE(result.has(QStringLiteral("TAMBERLYN_PLAIN")));
        // KUBECONFIG was removed before the child started, so it may not carry the shell's value.
        EXPECT_NE(result.value(QStringLiteral("KUBECONFIG")), QStringLiteral("/from/shell/config"));
        ASSERT_FALSE(result.log.isEmpty());
        EXPECT_EQ(result.log.first(), QStringLiteral("INFO Importing shell environment from ") + testCase.shell);
        if (testCase.expectedLastLine.isEmpty())
            EXPECT_EQ(result.log.size(), 1) << result.log.join(QLatin1Char('\n')).toStdString();
        else
            EXPECT_EQ(result.log.last(), testCase.expectedLastLine);
    }
}

// A shell path that does not exist logs the start line and one critical line, and imports nothing.
TEST(ShellEnvironment, ShellThatCannotStartIsLogged)
{
    const QString missing = QStringLiteral("/nonexistent/tamberlyn-shell");
    const ImportResult result = importInChild(missing, QStringLiteral("normal"));
    ASSERT_EQ(result.log.size(), 2) << result.log.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(result.log[1].startsWith(QStringLiteral("CRITICAL Failed to run login shell: "))) << result.log[1].toStdString();
    EXPECT_FALSE(result.has(QStringLiteral("TAMBERLYN_PLAIN")));
}

// An empty SHELL makes importInChild unset it; the import should then use the account's shell from
// the password database, or /bin/sh when that entry is empty.
TEST(ShellEnvironment, UnsetShellFallsBackToTheAccountShell)
{
    const passwd *entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    QString expected = QString::fromLocal8Bit(entry->pw_shell);
    if (expected.isEmpty())
        expected = QStringLiteral("/bin/sh");
    const ImportResult result = importInChild(QString(), QStringLiteral("normal"));
    ASSERT_FALSE(result.log.isEmpty());
    EXPECT_EQ(result.log.first(), QStringLiteral("INFO Importing shell environment from ") + expected);
}
