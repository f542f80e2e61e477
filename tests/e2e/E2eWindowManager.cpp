/*
 * Runs openbox as a child process on a test display and reads window geometry back from the X
 * server. start launches openbox with its HOME and XDG folders under a given folder and writes its
 * merged output to a log. It then polls xprop until the manager has marked the root window, and
 * the destructor stops the process. screenFrame combines xwininfo's absolute position and size
 * with _NET_FRAME_EXTENTS, and workArea reads _NET_WORKAREA; both parse the xprop output with
 * cardinals.
 */
#include "e2e/E2eWindowManager.h"

#include "support/ChildProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

E2eWindowManager::~E2eWindowManager()
{
    stopChildProcess(m_process);
}

bool E2eWindowManager::start(const XvfbDisplay &display, const QString &folder, QString &error)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display.name());
    environment.insert(QStringLiteral("HOME"), folder);
    // Each variable points to a created folder named after it in lower case, e.g. XDG_CONFIG_HOME
    // becomes <folder>/xdg_config_home.
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        const QString path = folder + QLatin1Char('/') + QString::fromLatin1(name).toLower();
        QDir().mkpath(path);
        environment.insert(QString::fromLatin1(name), path);
    }
    m_logPath = folder + QStringLiteral("/openbox.log");
    m_process.setProcessEnvironment(environment);
    // Both channels go to the log so that a failed start can quote what openbox printed.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setStandardOutputFile(m_logPath);
    m_process.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    // Fails here when the program cannot be launched at all, e.g. when it is not installed.
    if (!m_process.waitForStarted(5000)) {
        error = QStringLiteral("openbox cannot start (is the openbox package installed?): ") + m_process.errorString();
        return false;
    }
    // The loop polls for up to 10 s and stops early if openbox exits; waitForFinished(50) works as
    // a 50 ms pause that also notices that exit.
    const QDeadlineTimer deadline(10'000);
    while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
        QByteArray check;
        // xprop prints "window id #" only once the property is set, so an unset property keeps the
        // loop going.
        if (display.runClient(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")},
                              &check, 3000)
            && check.contains("window id #"))
            return true;
        m_process.waitForFinished(50);
    }
    // The reason tells a manager that is still running but too slow apart from one that ended, and
    // appends the log when it is not empty.
    QFile log(m_logPath);
    const QString output = log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()).trimmed() : QString();
    error = (m_process.state() == QProcess::Running
                 ? QStringLiteral("openbox on %1 did not manage the screen within 10 s").arg(display.name())
                 : QStringLiteral("openbox on %1 ended at its start").arg(display.name()))
        + (output.isEmpty() ? QString() : QStringLiteral("; it said: ") + output);
    return false;
}

namespace {

// The numbers of an xprop CARDINAL line ("NAME(CARDINAL) = 1, 1, 20, 5").
QList<int> cardinals(const QByteArray &line)
{
    // Example: "_NET_FRAME_EXTENTS(CARDINAL) = 1, 1, 20, 5" yields [1, 1, 20, 5]; a line with no
    // '=' yields an empty list.
    QList<int> numbers;
    const qsizetype equals = line.indexOf('=');
    if (equals < 0)
        return numbers;
    for (const QByteArray &part : line.mid(equals + 1).split(',')) {
        bool ok = false;
        const int number = part.trimmed().toInt(&ok);
        // Any part that is not an integer empties the whole result, so "not found" text never
        // passes for numbers.
        if (!ok)
            return {};
        numbers.append(number);
    }
    return numbers;
}

} // namespace

std::optional<ScreenFrame> screenFrame(const XvfbDisplay &display, const QString &window, QString &error)
{
    QByteArray info;
    if (!display.runClient(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window}, &info)) {
        error = QStringLiteral("xwininfo -id %1 failed").arg(window);
        return std::nullopt;
    }
    // The pattern matches the field at the start of any line, e.g. "  Width: 800" gives 800. A
    // minus sign is allowed because a window can sit partly off the screen.
    const auto field = [&](const char *name) {
        const QRegularExpression pattern(QStringLiteral("^\\s*%1:\\s*(-?\\d+)").arg(QLatin1String(name)),
                                         QRegularExpression::MultilineOption);
        const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(info));
        return match.hasMatch() ? std::optional<int>(match.captured(1).toInt()) : std::nullopt;
    };
    const auto x = field("Absolute upper-left X"), y = field("Absolute upper-left Y");
    const auto width = field("Width"), height = field("Height");
    if (!x || !y || !width || !height) {
        error = QStringLiteral("xwininfo gave no geometry: ") + QString::fromUtf8(info);
        return std::nullopt;
    }
    QByteArray property;
    // The result is not checked here: a failed xprop leaves the text empty, cardinals returns
    // nothing, and the size test below reports it.
    display.runClient(QStringLiteral("xprop"), {QStringLiteral("-id"), window, QStringLiteral("_NET_FRAME_EXTENTS")},
                      &property);
    const QList<int> extents = cardinals(property.trimmed());
    // Exactly four numbers are needed; a window not yet framed has no such property.
    if (extents.size() != 4) {
        error = QStringLiteral("window %1 has no frame extents: %2").arg(window, QString::fromUtf8(property.trimmed()));
        return std::nullopt;
    }
    // _NET_FRAME_EXTENTS is left, right, top, bottom.
    return ScreenFrame{QRect(*x, *y, *width, *height), QMargins(extents[0], extents[2], extents[1], extents[3])};
}

std::optional<QRect> workArea(const XvfbDisplay &display)
{
    QByteArray property;
    if (!display.runClient(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_WORKAREA")}, &property))
        return std::nullopt;
    const QList<int> numbers = cardinals(property.trimmed());
    // _NET_WORKAREA holds four numbers per desktop; only the first rectangle is used.
    if (numbers.size() < 4)
        return std::nullopt;
    return QRect(numbers[0], numbers[1], numbers[2], numbers[3]);
}
