#include "support/TestProgram.h"

#include <QApplication>

// The main of test programs that need a widget application: a real clipboard, widgets, grab().
int main(int argc, char **argv)
{
    return runTestProgram<QApplication>(argc, argv);
}
