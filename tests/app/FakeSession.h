/*
 * Fake session backends for the app tests. FakeSession holds a state that tests set by hand;
 * setState announces each change through stateChanged, while fakeTab sets the state silently
 * before wrapping the session in a SessionTab. fakeSessionOf casts a tab's session back to reach
 * that state. FakeTerminal and FakeVNC record the arguments of each connect call in `call`, and
 * testFactory puts them into the standard factory in place of its terminal and VNC sessions.
 */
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
    // The fake is its own manager object. The const_cast is needed only because the override is
    // const.
    QObject *manager() const override { return const_cast<FakeSession *>(this); }
    SessionConnectionState connectionState() const override { return state; }
    std::optional<QString> lastRemoteClipboard() const override { return clipboard; }
    void disconnect() override
    {
        // Every call is counted, including those that change no state, so tests can see repeated
        // disconnects.
        ++disconnectCalls;
        if (state.kind == SessionConnectionState::Case::connecting || state.kind == SessionConnectionState::Case::connected)
            setState(SessionConnectionState::disconnected());
    }
    QWidget *createView(const QString &name, PortForwardManager *forward, QWidget *parent) override
    {
        // The forward pointer is kept for the tests to check, and the returned label is named
        // after the tab and owned by `parent`.
        viewForward = forward;
        return new QLabel(name, parent);
    }

    void setState(const SessionConnectionState &next)
    {
        // Unlike assigning `state` directly, this emits stateChanged, so the tab and window react.
        state = next;
        Q_EMIT stateChanged();
    }

    SessionConnectionState state;
    std::optional<QString> clipboard;
    int disconnectCalls = 0;
    PortForwardManager *viewForward = nullptr; // the forward the last view was made with
};

// A tab of the kind over a new fake session in the state.
inline std::shared_ptr<SessionTab> fakeTab(const QString &name, SessionKind::Case kind = SessionKind::Case::ssh,
                                           const QString &label = QStringLiteral("SSH"),
                                           SessionConnectionState state = SessionConnectionState::connected())
{
    auto session = makeSessionBackend<FakeSession>();
    // The state is set before the tab exists, so no signal fires and the tab starts in this state.
    session->state = state;
    return std::make_shared<SessionTab>(name, SessionKind{kind, session}, label);
}

inline FakeSession *fakeSessionOf(const SessionTab &tab)
{
    // The static_cast is valid only for tabs whose session is a FakeSession, as made by fakeTab.
    return static_cast<FakeSession *>(tab.kind().session.get());
}

#include "app/SessionFactory.h"

#include <QStringList>

// A terminal session that records its connect call and then only moves to connecting.
class FakeTerminal : public TerminalSession
{
public:
    QObject *manager() const override { return const_cast<FakeTerminal *>(this); }
    SessionConnectionState connectionState() const override { return state; }
    // Disconnecting here changes the state without emitting stateChanged.
    void disconnect() override { state = SessionConnectionState::disconnected(); }
    QWidget *createView(const QString &name, PortForwardManager *, QWidget *parent) override { return new QLabel(name, parent); }
    // The first recorded item names the connect path. The password and the optional bytes are not
    // recorded.
    void connectDirect(const QString &host, quint16 port, const QString &username, const QString &) override
    {
        begin({"direct", host, QString::number(port), username});
    }
    void connectExec(const QUrl &url, const QString &namespace_, const QString &podName, const std::optional<QString> &container,
                     const QString &token, const std::optional<QByteArray> &) override
    {
        begin({"exec", url.toString(), namespace_, podName, container.value_or("<none>"), token});
    }
    void connectConsole(const QUrl &url, const QString &token, const std::optional<QByteArray> &) override
    {
        begin({"console", url.toString(), token});
    }
    void connectViaPortForward(const KubeVirtVM &vm, const QString &podName, const QUrl &, const QString &token,
                               const std::optional<QByteArray> &, const QString &username, const QString &) override
    {
        begin({"portForward", vm.name, podName, token, username});
    }

    // Each connect ends in connecting and emits the change. The fake never reaches connected on
    // its own.
    void begin(const QStringList &what)
    {
        call = what;
        state = SessionConnectionState::connecting();
        Q_EMIT stateChanged();
    }

    SessionConnectionState state;
    QStringList call;
};

// A VNC session that records what it was asked.
class FakeVNC : public VNCSession
{
public:
    QObject *manager() const override { return const_cast<FakeVNC *>(this); }
    SessionConnectionState connectionState() const override { return state; }
    std::optional<QString> lastRemoteClipboard() const override { return clipboard; }
    void disconnect() override { state = SessionConnectionState::disconnected(); }
    QWidget *createView(const QString &name, PortForwardManager *, QWidget *parent) override { return new QLabel(name, parent); }
    // This sets connecting without emitting a signal, so a tab built after it simply starts in
    // that state.
    void setConnecting() override { state = SessionConnectionState::connecting(); }
    void connect(const QUrl &url, const QString &token, const std::optional<QByteArray> &) override
    {
        // A VM connect records the URL and token but leaves the state unchanged.
        call = {"vm", url.toString(), token};
    }
    void connectDirect(const QString &host, quint16 port) override { call = {"direct", host, QString::number(port)}; }
    void fail(const QString &message) override
    {
        // Failing sets the error state with the message and announces it, as a real failed session
        // would.
        state = SessionConnectionState::error(message);
        Q_EMIT stateChanged();
    }

    SessionConnectionState state;
    std::optional<QString> clipboard;
    QStringList call;
};

// The standard factory (real RDP) with recording terminal and VNC sessions.
inline SessionFactory testFactory()
{
    // Only the terminal and VNC makers are replaced, so RDP sessions made by this factory are the
    // real ones.
    SessionFactory factory = SessionFactory::standard();
    factory.terminal = [] { return makeSessionBackend<FakeTerminal>(); };
    factory.vnc = [] { return makeSessionBackend<FakeVNC>(); };
    return factory;
}
