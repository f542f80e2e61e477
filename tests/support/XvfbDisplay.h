#pragma once

#include <QProcess>
#include <QString>

// A private X display for tests: Xvfb on the first free display number from 80 up, 1024x768x24,
// no TCP, kept as it is when its last client leaves (-noreset). Stopped with the object.
class XvfbDisplay
{
public:
    XvfbDisplay() = default;
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay &) = delete;
    XvfbDisplay &operator=(const XvfbDisplay &) = delete;

    // The screen's size and depth ("1600x1000x24"), set before start().
    void setScreen(const QString &screen) { m_screen = screen; }

    // Starts the server; on failure returns false with the reason in `error`.
    bool start(QString &error);

    int number() const { return m_number; }
    // ":N", for DISPLAY.
    QString name() const { return QStringLiteral(":%1").arg(m_number); }

    // Fills the root window with one colour ("#3366cc"); false when xsetroot fails.
    bool setRootColour(const QString &colour) const;

    // Runs an X client on this display to its end (bounded) and returns its standard output;
    // false when it cannot run or fails.
    bool runClient(const QString &program, const QStringList &arguments, QByteArray *output = nullptr,
                   int timeoutMs = 10'000) const;
    // Starts an X client on this display that the caller owns.
    QProcess *startClient(const QString &program, const QStringList &arguments,
                          QObject *parent = nullptr) const;

private:
    QProcess m_process;
    int m_number = -1;
    QString m_screen = QStringLiteral("1024x768x24");
};
