#pragma once

#include <QRect>
#include <QScrollArea>
#include <QWidget>

// The part of `widget` that its ancestors (a scroll area's viewport among them) and its window
// do not clip, in the widget's own coordinates.
inline QRect shownPart(const QWidget *widget)
{
    const QWidget *window = widget->window();
    const QPoint origin = widget->mapTo(window, QPoint());
    QRect shown(origin, widget->size());
    for (const QWidget *parent = widget->parentWidget(); parent && parent != window; parent = parent->parentWidget())
        shown &= QRect(parent->mapTo(window, QPoint()), parent->size());
    shown &= window->rect();
    return shown.translated(-origin);
}

// Visible and not clipped anywhere.
inline bool shownWhole(const QWidget *widget)
{
    return widget && widget->isVisible() && shownPart(widget) == widget->rect();
}

// What a user does to reach a widget in scrolling panes: scrolls every area around it to it.
inline void scrollTo(QWidget *widget)
{
    for (QWidget *parent = widget->parentWidget(); parent; parent = parent->parentWidget())
        if (auto *area = qobject_cast<QScrollArea *>(parent))
            area->ensureWidgetVisible(widget, 0, 0);
}
