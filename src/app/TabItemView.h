#pragma once

#include "model/NamedColor.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class ElidedLabel;
class QToolButton;
class SessionTab;
class StatusDot;

// One tab of the strip: the state dot, "name (label)" and, while selected or hovered, a close
// button. A click outside the close button selects; the close button only closes. GUI thread.
class TabItemView : public QWidget
{
    Q_OBJECT

public:
    // The widest a title is drawn before it is elided.
    static constexpr int maxTitleWidth = 240;

    TabItemView(SessionTab *tab, std::function<void()> onSelect, std::function<void()> onClose,
                QWidget *parent = nullptr);

    SessionTab *tab() const { return m_tab; }
    bool isSelected() const { return m_isSelected; }
    void setSelected(bool selected);
    bool isHovered() const { return m_isHovered; }

    QString title() const;
    NamedColor dotColor() const;
    bool isCloseButtonShown() const;
    QToolButton *closeButton() const { return m_closeButton; }
    ElidedLabel *titleLabel() const { return m_title; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void updateLook();
    void updateTitleLook();

    QPointer<SessionTab> m_tab;
    std::function<void()> m_onSelect;
    std::function<void()> m_onClose;
    bool m_isSelected = false;
    bool m_isHovered = false;
    StatusDot *m_dot = nullptr;
    ElidedLabel *m_title = nullptr;
    QToolButton *m_closeButton = nullptr;
};
