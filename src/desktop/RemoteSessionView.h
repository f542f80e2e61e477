#pragma once

#include "streams/PortForwardManager.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

class PortForwardLostOverlay;
class QLabel;
class QVBoxLayout;

// What the RDP and VNC session views share: one page per session state on black ("Disconnected",
// "Connecting to ...", the desktop, "Disconnecting...", the error), and the port-forward overlay
// that follows an optional PortForwardManager with its "Reconnect" action. A subclass follows its
// session, calls the show...() member of each state and supplies the desktop view and the
// session's reconnect to a new port. GUI thread.
class RemoteSessionView : public QWidget
{
    Q_OBJECT

public:
    enum class Page { disconnected, connecting, connected, disconnecting, error };

    // `portForwardManager` is not owned and may be null (a saved connection) or go away first.
    explicit RemoteSessionView(PortForwardManager *portForwardManager, QWidget *parent = nullptr);
    ~RemoteSessionView() override;

    PortForwardManager *portForwardManager() const { return m_portForwardManager; }
    Page page() const { return m_page; }
    // The desktop while connected, otherwise null.
    QWidget *desktopView() const { return m_desktopView; }
    // The port-forward card, shown or hidden.
    PortForwardLostOverlay *overlay() const { return m_overlay; }

protected:
    void showDisconnected();
    void showConnecting(const QString &text);
    void showConnected();
    void showDisconnecting();
    void showError(const QString &message);

    // A new desktop view for the session, made on each entry into `connected` and deleted when the
    // session leaves it.
    virtual QWidget *createDesktopView() = 0;
    // Points the session at the forward's new local port and reconnects it.
    virtual void reconnectSessionOnNewPort(quint16 port) = 0;
    // "RDP" or "VNC": the log category and the protocol named in the reconnect log lines.
    virtual QString protocolName() const = 0;

    void resizeEvent(QResizeEvent *event) override;

private:
    void setPage(Page page, QWidget *content);
    QWidget *textPage(const QString &text, bool busy, int busyWidth);
    void updateOverlay();
    void placeOverlay();
    QCoro::Task<> reconnectPortForward();

    QPointer<PortForwardManager> m_portForwardManager;
    Page m_page = Page::disconnected;
    QVBoxLayout *m_layout;
    QWidget *m_content = nullptr;
    QWidget *m_desktopView = nullptr;
    PortForwardLostOverlay *m_overlay;
};
