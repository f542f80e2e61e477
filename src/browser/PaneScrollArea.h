#pragma once

#include <QScrollArea>

// The scrolling frame of a detail pane: frameless, the content takes the whole viewport while it
// fits and scrolls either way where it does not, so a pane never asks the window for more room
// than the window has; it is never narrower or lower than the largest button in it, so that
// scrolling brings any button into view whole. A widget inside that gets the keyboard focus is
// scrolled into view. The area itself takes no focus. GUI thread.
class PaneScrollArea : public QScrollArea
{
    Q_OBJECT

public:
    explicit PaneScrollArea(QWidget *content, QWidget *parent = nullptr);

    QSize minimumSizeHint() const override;
};
