#include "kube/KubernetesService.h"
#include "kube/ShellEnvironment.h"
#include "model/ConnectionStore.h"
#include "model/CredentialStore.h"

#include <QApplication>
#include <QMainWindow>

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

    // The stores and the cluster service live until the process ends; windows get them from here.
    ConnectionStore connectionStore;
    CredentialStore credentialStore(CredentialStore::defaultCredentialsPath());
    KubernetesService kubernetesService;

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Tamberlyn"));
    window.resize(1200, 800);
    window.show();
    return app.exec();
}
