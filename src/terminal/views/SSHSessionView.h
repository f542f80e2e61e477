#pragma once

#include "terminal/SSHSessionState.h"

#include <QPointer>
#include <QStackedWidget>

class QLabel;
class SSHSessionManager;
class TerminalView;

// The content of a terminal tab ("SSH", "Shell", "Console"): a page per session state, no
// buttons. Before the first connection: "Connecting to <name>...", "Disconnected" or the error.
// Once connected the terminal stays: `disconnected` and `error` show it read-only under a banner
// ("Disconnected" or the message). GUI thread.
class SSHSessionView : public QStackedWidget
{
    Q_OBJECT

public:
    enum class Page { connecting, terminal, disconnected, error };

    SSHSessionView(SSHSessionManager *sessionManager, const QString &connectionName,
                   QWidget *parent = nullptr);

    Page page() const;
    // The terminal, once the session has been connected.
    TerminalView *terminalView() const { return m_terminal; }
    // The banner above a terminal whose session has ended (hidden while connected).
    QLabel *banner() const { return m_banner; }
    QLabel *errorMessage() const { return m_errorMessage; }
    QLabel *connectingText() const { return m_connectingText; }

private:
    void showState(const SSHSessionState &state);
    QWidget *placeholder(QWidget *icon, const QList<QWidget *> &texts);

    QPointer<SSHSessionManager> m_manager;
    QWidget *m_connectingPage = nullptr;
    QWidget *m_terminalPage = nullptr;
    QWidget *m_disconnectedPage = nullptr;
    QWidget *m_errorPage = nullptr;
    QLabel *m_connectingText = nullptr;
    QLabel *m_errorMessage = nullptr;
    QLabel *m_banner = nullptr;
    TerminalView *m_terminal = nullptr;
};
