#pragma once

#include <QTest>

#include <QCoroTask>

#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace RunSyncDetail {

// A coroutine of its own (not a lambda: a lambda's captures die with the temporary closure).
template <typename T, typename Stored>
QCoro::Task<> capture(QCoro::Task<T> &task, std::optional<Stored> &result, std::exception_ptr &failure,
                      bool &done)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            result = true;
        } else {
            result = co_await task;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    done = true;
}

} // namespace RunSyncDetail

// Runs a task to its end with the event loop running and returns its result or rethrows its
// exception (QCoro::waitFor never returns when the task throws). A task still running after
// `limitMs` fails with std::runtime_error: that is a hang, not a timing check.
template <typename T>
T runSync(QCoro::Task<T> task, int limitMs = 60'000)
{
    using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;
    std::optional<Stored> result;
    std::exception_ptr failure;
    bool done = false;
    auto runner = RunSyncDetail::capture(task, result, failure, done);
    if (!done && !QTest::qWaitFor([&] { return done; }, limitMs))
        throw std::runtime_error("the task never finished");
    if (failure)
        std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}
