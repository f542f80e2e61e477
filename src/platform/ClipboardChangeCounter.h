#pragma once

#include <QObject>

// The process-wide count of clipboard changes: grows by one each time QClipboard reports new
// contents, whoever made them. Sessions read it in their clipboard polls to tell a new copy
// from one they have seen or made. GUI thread; needs a QGuiApplication.
class ClipboardChangeCounter : public QObject
{
    Q_OBJECT

public:
    // Created on first use and connected to the application's clipboard.
    static ClipboardChangeCounter &shared();

    qint64 changeCount() const { return m_changeCount; }

private:
    ClipboardChangeCounter();

    qint64 m_changeCount = 0;
};
