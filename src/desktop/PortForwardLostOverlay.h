#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

// The card laid over a remote session whose local port-forward was lost: "Port-Forward Lost" with
// the reason and, when a reconnect action is set, a "Reconnect" button; or "Reconnecting..." with a
// busy bar. The session view places it (top centre) and decides when it shows. GUI thread.
class PortForwardLostOverlay : public QWidget
{
    Q_OBJECT

public:
    explicit PortForwardLostOverlay(QWidget *parent = nullptr);

    // Why the forward was lost; empty while reconnecting.
    void setReason(const QString &reason);
    QString reason() const { return m_reason; }
    void setReconnecting(bool reconnecting);
    bool isReconnecting() const { return m_reconnecting; }
    // The "Reconnect" action; an empty function hides the button.
    void setOnReconnect(std::function<void()> action);
    bool hasReconnectAction() const { return bool(m_onReconnect); }

    // The reason as shown: cut to three lines of at most 280 px with an ellipsis.
    QString displayedReason() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();

    QString m_reason;
    bool m_reconnecting = false;
    std::function<void()> m_onReconnect;
    QLabel *m_title;
    QProgressBar *m_busy;
    QLabel *m_reasonLabel;
    QPushButton *m_button;
};
