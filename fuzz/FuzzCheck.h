#pragma once

#include <QDebug>

#include <cstdio>
#include <cstdlib>

// Stops the fuzz run with a finding when `condition` is false: a wrong result counts like a crash.
#define FUZZ_CHECK(condition, ...)                                                              \
    do {                                                                                        \
        if (!(condition)) {                                                                     \
            std::fprintf(stderr, "Fuzz check failed at %s:%d: %s\n", __FILE__, __LINE__, #condition); \
            qCritical().noquote() << __VA_ARGS__;                                               \
            std::abort();                                                                       \
        }                                                                                       \
    } while (false)
