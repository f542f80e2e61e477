#pragma once

#include <QRect>

namespace ScreenFit {

// `frame` moved (and, where it is larger, shrunk) so that it lies inside `available`.
inline QRect fitted(QRect frame, const QRect &available)
{
    frame.setSize(frame.size().boundedTo(available.size()));
    frame.moveLeft(qBound(available.left(), frame.left(), available.right() - frame.width() + 1));
    frame.moveTop(qBound(available.top(), frame.top(), available.bottom() - frame.height() + 1));
    return frame;
}

} // namespace ScreenFit
