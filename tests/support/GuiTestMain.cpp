#include "model/WorkerThreads.h"
#include "support/TestEnvironment.h"

#include <QApplication>

#include <gtest/gtest.h>

// The main of test programs that build widgets: the same private XDG folders and offscreen
// platform as the other test programs, with a widget application object.
int main(int argc, char **argv)
{
    WorkerThreads::keepOpenSslStateToTheEnd();
    ::testing::InitGoogleTest(&argc, argv);
    const auto home = prepareTestEnvironment();
    QApplication app(argc, argv);
    // Threads that tests started end before the process does; a thread that does not end in
    // time fails the program.
    return WorkerThreads::finish(RUN_ALL_TESTS(), WorkerThreads::HungThread::failure);
}
