#include "app/TamberlynApp.h"
#include "kube/ShellEnvironment.h"
#include "model/WorkerThreads.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    WorkerThreads::keepOpenSslStateToTheEnd();
    // Takes over KUBECONFIG and PATH from the login shell before anything reads the kubeconfig;
    // its first line starts the log file. Done before QApplication starts threads of its own:
    // setting variables races with threads that read the environment.
    importShellEnvironment();

    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Tamberlyn"));
    QApplication::setApplicationName(QStringLiteral("Tamberlyn"));
    QApplication::setApplicationVersion(QStringLiteral(TAMBERLYN_VERSION));

    int status;
    {
        // The shared stores and cluster service live until the event loop has ended.
        TamberlynApp tamberlyn;
        tamberlyn.newWindow();
        status = app.exec();
    }
    // No RDP or SSH thread may run beside the exit finalizers.
    return WorkerThreads::finish(status);
}
