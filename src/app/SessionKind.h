#pragma once

#include "app/SessionBackend.h"

#include <memory>

// The protocol of a tab with its session manager. The tab owns the manager through the backend,
// which it shares with whoever still needs it (a flow that has not finished); no equality.
struct SessionKind {
    enum class Case { rdp, vnc, ssh };

    Case kind;
    std::shared_ptr<SessionBackend> session;

    // The concrete manager, or null when the tab is of another kind.
    template <typename Manager>
    Manager *manager() const
    {
        return session ? qobject_cast<Manager *>(session->manager()) : nullptr;
    }
};

// A backend in shared ownership: the last owner hands it to releaseSession(), which frees it at
// once with deleteLater() or, while its manager is still tearing down, once that has finished.
template <typename Backend, typename... Args>
std::shared_ptr<Backend> makeSessionBackend(Args &&...args)
{
    return std::shared_ptr<Backend>(new Backend(std::forward<Args>(args)...),
                                    [](Backend *backend) { backend->releaseSession(); });
}
