#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace {

// How a fixture program ended: its exit code (none when it did not end normally) and what it
// printed.
struct Ending {
    std::optional<int> exitCode;
    QString output;
    QString errors;
};

Ending runToTheEnd(const QString &program, const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(program, {});
    if (!child.waitForStarted(10'000)) {
        ADD_FAILURE() << child.errorString().toStdString();
        return {};
    }
    if (!child.waitForFinished(90'000))
        ADD_FAILURE() << "the program did not end";
    Ending ending{std::nullopt, QString::fromLocal8Bit(child.readAllStandardOutput()),
                  QString::fromLocal8Bit(child.readAllStandardError())};
    if (child.state() == QProcess::NotRunning && child.exitStatus() == QProcess::NormalExit)
        ending.exitCode = child.exitCode();
    return ending;
}

} // namespace

// A test program that leaves a thread running fails, whatever its tests said, and says which
// thread; what the tests printed is not lost to the abrupt end.
TEST(WorkerThreads, AThreadThatOutlivesTheTestsFailsTheProgramAndIsNamed)
{
    const Ending ending = runToTheEnd(QStringLiteral(TAMBERLYN_HUNG_THREAD_CHILD));
    ASSERT_TRUE(ending.exitCode) << ending.errors.toStdString();
    EXPECT_NE(*ending.exitCode, 0) << ending.output.toStdString();
    EXPECT_TRUE(ending.output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << ending.output.toStdString();
    EXPECT_TRUE(ending.errors.contains(QStringLiteral("Threads still running")) && ending.errors.contains(QStringLiteral("Hung-Thread")))
        << ending.errors.toStdString();
}

// A thread that ends just before the bound of the end leaves the log writer a bound of its own:
// a writer still writing then is not taken for a hung thread, and its lines are not lost.
TEST(WorkerThreads, TheLogWriterHasTimeOfItsOwnAfterAThreadThatEndedJustInTime)
{
    QTemporaryDir state;
    ASSERT_TRUE(state.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_STATE_HOME"), state.path());
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("com.orvell.tamberlyn.*=false"));
    const Ending ending = runToTheEnd(QStringLiteral(TAMBERLYN_LATE_WORKER_CHILD), environment);
    EXPECT_EQ(ending.exitCode, 0) << ending.errors.toStdString();
    EXPECT_FALSE(ending.errors.contains(QStringLiteral("Threads still running"))) << ending.errors.toStdString();
    EXPECT_TRUE(ending.output.contains(QStringLiteral("last line written"))) << ending.output.toStdString();
}
