#include <QProcess>

#include <gtest/gtest.h>

// A test program that leaves a thread running fails, whatever its tests said, and says which
// thread; what the tests printed is not lost to the abrupt end.
TEST(WorkerThreads, AThreadThatOutlivesTheTestsFailsTheProgramAndIsNamed)
{
    QProcess child;
    child.start(QStringLiteral(TAMBERLYN_HUNG_THREAD_CHILD), {});
    ASSERT_TRUE(child.waitForStarted(10'000)) << child.errorString().toStdString();
    ASSERT_TRUE(child.waitForFinished(60'000)) << "the program did not end";
    const QString output = QString::fromLocal8Bit(child.readAllStandardOutput());
    const QString errors = QString::fromLocal8Bit(child.readAllStandardError());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("Threads still running")) && errors.contains(QStringLiteral("Hung-Thread")))
        << errors.toStdString();
}
