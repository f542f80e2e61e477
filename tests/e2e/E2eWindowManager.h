#pragma once

#include "support/XvfbDisplay.h"

#include <QMargins>
#include <QProcess>
#include <QRect>
#include <QString>

#include <optional>

// Openbox managing one test display, as a desktop user's window manager does: it frames, places
// and focuses the windows. It reads no user's configuration (its HOME and XDG folders are under
// `folder`, so only Debian's defaults apply). Stopped with the object, by its own PID.
class E2eWindowManager
{
public:
    E2eWindowManager() = default;
    ~E2eWindowManager();
    E2eWindowManager(const E2eWindowManager &) = delete;
    E2eWindowManager &operator=(const E2eWindowManager &) = delete;

    // Starts openbox on `display` and waits until it manages the screen (it has set
    // _NET_SUPPORTING_WM_CHECK on the root window); on failure returns false with the reason.
    bool start(const XvfbDisplay &display, const QString &folder, QString &error);

private:
    QProcess m_process;
    QString m_logPath;
};

// A top-level window as the screen shows it, read from the X server with xwininfo and xprop.
struct ScreenFrame {
    QRect client;      // the window's own area, in screen pixels
    QMargins extents;  // the manager's frame around it (_NET_FRAME_EXTENTS)
    QRect frame() const { return client.marginsAdded(extents); }
};

// The window's frame on `display`; nothing (with the reason in `error`) when the window has no
// frame extents yet or a tool fails.
std::optional<ScreenFrame> screenFrame(const XvfbDisplay &display, const QString &window, QString &error);

// The root window's _NET_WORKAREA (the screen less panels); nothing when it is not set.
std::optional<QRect> workArea(const XvfbDisplay &display);
