#pragma once

#include <QPointer>
#include <QWidget>

class SessionTab;

// The content of one tab: the session view its kind calls for, made again when the tab's
// port-forward manager is set later. Draws nothing of its own. Focus given to it goes to the
// session view, and the session view takes the focus when its session connects while the tab is
// shown (the selected tab). GUI thread.
class SessionTabContentView : public QWidget
{
    Q_OBJECT

public:
    explicit SessionTabContentView(SessionTab *tab, QWidget *parent = nullptr);

    SessionTab *tab() const { return m_tab; }
    QWidget *sessionView() const { return m_view; }

private:
    void rebuild();
    void focusWhenConnected();

    QPointer<SessionTab> m_tab;
    QWidget *m_view = nullptr;
};
