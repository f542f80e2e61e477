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

    int exitCode = 0;
    {
        // The shared stores and cluster service live until the event loop ends.
        TamberlynApp tamberlyn;
        tamberlyn.newWindow();
        exitCode = app.exec();
    }
    // What they handed to deleteLater() on their way out (network managers) goes while the
    // application object still exists, so no Qt thread outlives it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return exitCode;
}
