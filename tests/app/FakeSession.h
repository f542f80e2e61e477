#pragma once

#include "app/SessionKind.h"
#include "app/SessionTab.h"

#include <QLabel>

#include <memory>

// A session that only holds a state: the tab and strip tests drive it by hand. disconnect()
// behaves like the real managers': only from connecting or connected, then disconnected.
class FakeSession : public SessionBackend
{

public:
    QObject *manager() const override { return const_cast<FakeSession *>(this); }
    SessionConnectionState connectionState() const override { return state; }
    std::optional<QString> lastRemoteClipboard() const override { return clipboard; }
    void disconnect() override
    {
        ++disconnectCalls;
        if (state.kind == SessionConnectionState::Case::connecting || state.kind == SessionConnectionState::Case::connected)
            setState(SessionConnectionState::disconnected());
    }
    QWidget *createView(const QString &name, PortForwardManager *, QWidget *parent) override
    {
        return new QLabel(name, parent);
    }

    void setState(const SessionConnectionState &next)
    {
        state = next;
        Q_EMIT stateChanged();
    }

    SessionConnectionState state;
    std::optional<QString> clipboard;
    int disconnectCalls = 0;
};

// A tab of the kind over a new fake session in the state.
inline std::shared_ptr<SessionTab> fakeTab(const QString &name, SessionKind::Case kind = SessionKind::Case::ssh,
                                           const QString &label = QStringLiteral("SSH"),
                                           SessionConnectionState state = SessionConnectionState::connected())
{
    auto session = makeSessionBackend<FakeSession>();
    session->state = state;
    return std::make_shared<SessionTab>(name, SessionKind{kind, session}, label);
}

inline FakeSession *fakeSessionOf(const SessionTab &tab)
{
    return static_cast<FakeSession *>(tab.kind().session.get());
}
