#pragma once

#include <QTest>

#include <gtest/gtest.h>

// Waits (up to 20 s) for a condition, failing the test with `what` when it never holds.
template <typename Condition>
bool waitFor(Condition condition, const char *what)
{
    const bool held = QTest::qWaitFor(condition, 20'000);
    EXPECT_TRUE(held) << "timed out waiting for " << what;
    return held;
}
