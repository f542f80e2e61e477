#pragma once

#include <QtGlobal>

#include <coroutine>
#include <utility>

// At most one suspended coroutine, resumed by resume(). co_await wait() suspends the caller until
// then. Resuming runs the coroutine at once, on the caller's stack: a caller touches none of its
// own state after resume() unless it knows it is still alive.
class RFBWaiter {
public:
    struct Awaiter {
        RFBWaiter *waiter;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { waiter->m_handle = handle; }
        void await_resume() const noexcept { }
    };

    bool isWaiting() const { return bool(m_handle); }
    Awaiter wait() { return Awaiter { this }; }

    void resume()
    {
        if (std::coroutine_handle<> handle = std::exchange(m_handle, {}))
            handle.resume();
    }

private:
    std::coroutine_handle<> m_handle;
};
