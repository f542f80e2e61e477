#pragma once

#include "terminal/SSHSessionManager.h"

#include <QList>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <string>

// Waits with the event loop running until `condition` holds; false (and a failure naming
// `what`) when it does not within `limitMs`.
inline bool waitUntil(const std::function<bool()> &condition, const std::string &what,
                      int limitMs = 30'000)
{
    if (QTest::qWaitFor(condition, limitMs))
        return true;
    ADD_FAILURE() << "timed out waiting for " << what;
    return false;
}

// Every state a session went through, in order.
struct StateRecorder {
    explicit StateRecorder(SSHSessionManager &manager)
    {
        QObject::connect(&manager, &SSHSessionManager::stateChanged, &manager,
                         [this](const SSHSessionState &state) { states << state; });
    }
    bool contains(SSHSessionState::Case value) const
    {
        for (const SSHSessionState &state : states) {
            if (state.value == value)
                return true;
        }
        return false;
    }
    QList<SSHSessionState> states;
};

// Waits until the session's output contains `text`.
inline bool waitForOutput(const SSHSessionManager &manager, const QByteArray &text,
                          int limitMs = 30'000)
{
    return waitUntil([&] { return manager.outputData().contains(text); },
                     "output " + text.toStdString() + "; got: " + manager.outputData().right(400).toStdString(),
                     limitMs);
}

// Waits until the session leaves `connecting`; true when it is `connected`.
inline bool waitConnected(const SSHSessionManager &manager, int limitMs = 45'000)
{
    if (!waitUntil([&] { return manager.state().value != SSHSessionState::Case::connecting; },
                   "the session to leave connecting", limitMs))
        return false;
    EXPECT_EQ(manager.state(), SSHSessionState::connected()) << manager.state().message.toStdString();
    return manager.state() == SSHSessionState::connected();
}
