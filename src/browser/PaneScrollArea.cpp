#include "browser/PaneScrollArea.h"

#include <QAbstractButton>
#include <QApplication>
#include <QStyle>

PaneScrollArea::PaneScrollArea(QWidget *content, QWidget *parent) : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWidget(content);
    // Tab may land on a button below the fold; the window's own focus order does not go through
    // QScrollArea's focus handling, so the area follows the focus itself.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        if (now && widget() && widget()->isAncestorOf(now))
            ensureWidgetVisible(now);
    });
}

QSize PaneScrollArea::minimumSizeHint() const
{
    QSize largest;
    if (widget())
        for (const QAbstractButton *button : widget()->findChildren<QAbstractButton *>())
            largest = largest.expandedTo(button->sizeHint().expandedTo(button->minimumSize()).boundedTo(button->maximumSize()));
    // Room for both scroll bars beside the button, and a little air.
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this) + 8;
    return QScrollArea::minimumSizeHint().expandedTo(largest + QSize(bar, bar));
}
