#include <QCoreApplication>

#include <gtest/gtest.h>

// Every test program runs its tests with a Qt application object, so that event loops, sockets and
// coroutines work. Widget tests make their own QApplication-free checks or link a main of their own.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
