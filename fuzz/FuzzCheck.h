#pragma once

#include <QDebug>
#include <QString>

#include <cstdio>
#include <cstdlib>

// Stops the fuzz run with a finding when `condition` is false: a wrong result counts like a crash.
// The details (anything QDebug prints) go straight to standard error, whatever message handler
// the target installed.
#define FUZZ_CHECK(condition, ...)                                                                  \
    do {                                                                                            \
        if (!(condition)) {                                                                         \
            QString fuzzDetails;                                                                    \
            QDebug(&fuzzDetails) << __VA_ARGS__;                                                    \
            std::fprintf(stderr, "Fuzz check failed at %s:%d: %s\n%s\n", __FILE__, __LINE__, #condition, \
                         qPrintable(fuzzDetails));                                                  \
            std::abort();                                                                           \
        }                                                                                           \
    } while (false)

// For targets whose code logs: one QCoreApplication, Qt messages dropped, and the app's log
// file sent to /dev/null through a link in a temporary state folder, so that long runs neither
// flood the terminal nor fill the disk. Call from LLVMFuzzerInitialize.
void fuzzQuietApplication();
