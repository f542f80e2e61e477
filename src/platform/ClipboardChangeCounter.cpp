#include "platform/ClipboardChangeCounter.h"

#include <QClipboard>
#include <QGuiApplication>

ClipboardChangeCounter &ClipboardChangeCounter::shared()
{
    // Kept for the whole process; the connection ends with the application's clipboard.
    static ClipboardChangeCounter *counter = new ClipboardChangeCounter();
    return *counter;
}

ClipboardChangeCounter::ClipboardChangeCounter()
{
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this,
            [this] { ++m_changeCount; });
}
