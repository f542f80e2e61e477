#include "model/WorkerThreads.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

// Every test program runs its tests with a Qt application object, so that event loops, sockets and
// coroutines work.
int main(int argc, char **argv)
{
    WorkerThreads::keepOpenSslStateToTheEnd();
    ::testing::InitGoogleTest(&argc, argv);
    const auto home = prepareTestEnvironment();
    QCoreApplication app(argc, argv);
    // Sessions that tests started end before the process does; a thread that does not end in
    // time fails the program.
    return WorkerThreads::finish(RUN_ALL_TESTS(), WorkerThreads::HungThread::failure);
}
