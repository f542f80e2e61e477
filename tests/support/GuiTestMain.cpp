#include "support/TestEnvironment.h"

#include <QApplication>

#include <gtest/gtest.h>

// LeakSanitizer (sanitizer builds): OpenSSL keeps a random-number state per thread, made when
// FreeRDP first asks it for random bytes on an RDP connection thread and released by OpenSSL's
// own thread-exit handling; a thread that is still ending at process exit shows it as a leak.
// With the fast unwinder the recorded stack ends inside libcrypto, so that is what is named.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:winpr_RAND\nleak:libcrypto.so\n";
}

// The main of test programs that build widgets: the same private XDG folders and offscreen
// platform as the other test programs, with a widget application object.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const auto home = prepareTestEnvironment();
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
