#include "model/AppLogger.h"
#include "model/ConnectionStore.h"
#include "model/CredentialStore.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Tamberlyn"));
    QApplication::setApplicationName(QStringLiteral("Tamberlyn"));
    QApplication::setApplicationVersion(QStringLiteral(TAMBERLYN_VERSION));

    // Both stores live until the process ends; windows get them from here.
    ConnectionStore connectionStore;
    CredentialStore credentialStore(CredentialStore::defaultCredentialsPath());

    AppLogger::shared().log(QStringLiteral("Tamberlyn %1 starting").arg(QStringLiteral(TAMBERLYN_VERSION)),
                            QStringLiteral("App"), LogLevel::info);

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Tamberlyn"));
    window.resize(1200, 800);
    window.show();
    return app.exec();
}
