#include "support/TestEnvironment.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

// Every test program runs its tests with a Qt application object, so that event loops, sockets and
// coroutines work.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const auto home = prepareTestEnvironment();
    QCoreApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();
    finishTestProgram();
    return result;
}
