#include "support/TestProgram.h"

#include <QCoreApplication>

// Every test program runs its tests with a Qt application object, so that event loops, sockets and
// coroutines work.
int main(int argc, char **argv)
{
    return runTestProgram<QCoreApplication>(argc, argv);
}
