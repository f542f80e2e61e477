#include "app/TamberlynApp.h"
#include "kube/ShellEnvironment.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // Takes over KUBECONFIG and PATH from the login shell before anything reads the kubeconfig;
    // its first line starts the log file. Done before QApplication starts threads of its own:
    // setting variables races with threads that read the environment.
    importShellEnvironment();

    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Tamberlyn"));
    QApplication::setApplicationName(QStringLiteral("Tamberlyn"));
    QApplication::setApplicationVersion(QStringLiteral(TAMBERLYN_VERSION));

    // The shared stores and cluster service live until the process ends.
    TamberlynApp tamberlyn;
    tamberlyn.newWindow();
    return app.exec();
}
