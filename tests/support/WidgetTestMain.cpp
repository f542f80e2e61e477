#include "support/TestEnvironment.h"

#include <QApplication>

#include <gtest/gtest.h>

// The main of widget test programs: the same environment as the other tests, with a
// QApplication (offscreen) so that widgets can be made, shown and grabbed.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QTemporaryDir home;
    prepareTestEnvironment(home);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
