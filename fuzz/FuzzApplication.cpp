/*
 * Prepares a quiet Qt process for fuzz targets: a temporary state folder whose dated log file
 * links to /dev/null, Qt messages dropped, and one static QCoreApplication.
 */
#include "FuzzCheck.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

void fuzzQuietApplication()
{
    static QTemporaryDir state;
    const QString logs = state.path() + QStringLiteral("/Tamberlyn/Logs");
    QDir().mkpath(logs);
    QFile::link(QStringLiteral("/dev/null"),
                logs + QStringLiteral("/tamberlyn-") + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))
                    + QStringLiteral(".log"));
    qputenv("XDG_STATE_HOME", state.path().toLocal8Bit());
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    // These are static because QCoreApplication needs argc and argv to stay valid for as long as
    // it lives.
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
}
