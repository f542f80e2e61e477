#include "app/TamberlynApp.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Tamberlyn"));
    QApplication::setApplicationName(QStringLiteral("Tamberlyn"));
    QApplication::setApplicationVersion(QStringLiteral(TAMBERLYN_VERSION));

    // The shared stores and cluster service live until the process ends.
    TamberlynApp tamberlyn;
    tamberlyn.newWindow();
    return app.exec();
}
