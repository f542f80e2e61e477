/*
 * Sets up an isolated desktop session for the end-to-end tests and runs every gtest test inside
 * it. The steps are a temporary HOME with XDG folders, a kubeconfig path, a login-shell script
 * that exports KUBECONFIG, and a virtual X display with a window manager. After those come the
 * environment variables, the shell import and the QApplication. E2eEnvironment::current points at
 * the stack-held environment while the tests run and is cleared before the process ends. The order
 * matters: the variables are set and the shell is imported before QApplication is built.
 */
#include "e2e/E2eEnvironment.h"
#include "kube/ShellEnvironment.h"
#include "model/WorkerThreads.h"

#include <QApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cstdio>

// Null outside the run of the tests in main; tests assert it before using the display or paths.
E2eEnvironment *E2eEnvironment::current = nullptr;

// LeakSanitizer (sanitizer builds) reads these for this process; the separate application process
// gets the same list through LSAN_OPTIONS.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libdbus-1.so\n";
}

namespace {

// The script is the only place KUBECONFIG is exported. With "-l -i -c cmd" it runs cmd under
// /bin/sh, so cmd sees the export; any other arguments go to /bin/sh unchanged. It returns false
// when the file cannot be opened or its permissions cannot be set.
bool writeLoginShell(const E2eEnvironment &environment)
{
    // Called as "<shell> -l -i -c <command>" by the import, and as "<shell>" by anything else.
    QFile file(environment.shellPath);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write("#!/bin/sh\n"
               "export KUBECONFIG='" + environment.kubeconfigPath.toUtf8() + "'\n"
               "if [ \"$1\" = \"-l\" ] && [ \"$2\" = \"-i\" ] && [ \"$3\" = \"-c\" ]; then\n"
               "  exec /bin/sh -c \"$4\"\n"
               "fi\n"
               "exec /bin/sh \"$@\"\n");
    file.close();
    // Owner read, write and execute, so the script can run as SHELL.
    return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

} // namespace

int main(int argc, char **argv)
{
    WorkerThreads::keepOpenSslStateToTheEnd();
    ::testing::InitGoogleTest(&argc, argv);

    E2eEnvironment environment;
    // QTemporaryDir removes the folder by default when the environment is destroyed at the end of
    // main.
    environment.home = std::make_unique<QTemporaryDir>();
    if (!environment.home->isValid()) {
        std::fprintf(stderr, "cannot create a temporary HOME\n");
        return 1;
    }
    const QString home = environment.home->path();
    for (const char *folder : {"data", "state", "config", "cache", "runtime"})
        QDir().mkpath(home + QLatin1Char('/') + QLatin1String(folder));
    // Owner-only access, as the XDG base directory specification requires of XDG_RUNTIME_DIR.
    QFile::setPermissions(home + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    environment.kubeconfigPath = home + QStringLiteral("/kube/config");
    QDir().mkpath(home + QStringLiteral("/kube"));
    environment.shellPath = home + QStringLiteral("/login-shell.sh");
    environment.screenshotDirectory = QStringLiteral(TAMBERLYN_E2E_SCREENSHOT_DIR);
    // Emptied at each run so the folder holds only this run's pictures.
    QDir(environment.screenshotDirectory).removeRecursively();
    QDir().mkpath(environment.screenshotDirectory);
    if (!writeLoginShell(environment)) {
        std::fprintf(stderr, "cannot write the login shell script\n");
        return 1;
    }

    // 1600x1000 is the screen size the tests pass to frameOnScreen.
    environment.display.setScreen(QStringLiteral("1600x1000x24"));
    QString error;
    if (!environment.display.start(error)) {
        std::fprintf(stderr, "Xvfb did not start: %s\n", qPrintable(error));
        return 1;
    }
    environment.display.setRootColour(QStringLiteral("#2e3440"));
    if (!environment.windowManager.start(environment.display, home + QStringLiteral("/window-manager"), error)) {
        std::fprintf(stderr, "the window manager did not start: %s\n", qPrintable(error));
        return 1;
    }

    // Set only after Xvfb and openbox started, so those children keep the original environment;
    // openbox gets its own HOME from its folder.
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_DATA_HOME", (home + "/data").toUtf8());
    qputenv("XDG_STATE_HOME", (home + "/state").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + "/config").toUtf8());
    qputenv("XDG_CACHE_HOME", (home + "/cache").toUtf8());
    qputenv("XDG_RUNTIME_DIR", (home + "/runtime").toUtf8());
    qputenv("SHELL", environment.shellPath.toUtf8());
    qputenv("DISPLAY", environment.display.name().toUtf8());
    qputenv("QT_QPA_PLATFORM", "xcb");
    // Unset so the cluster is found only through the login shell's export, as
    // importShellEnvironment reads it.
    qunsetenv("KUBECONFIG");
    E2eEnvironment::current = &environment;

    // As the application's own main does: the login shell's variables before any thread starts.
    importShellEnvironment();

    // Built after DISPLAY and QT_QPA_PLATFORM are set, so the xcb platform connects to the test
    // display.
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Tamberlyn"));
    QApplication::setApplicationName(QStringLiteral("Tamberlyn"));
    QApplication::setApplicationVersion(QStringLiteral(TAMBERLYN_VERSION));
    const int result = RUN_ALL_TESTS();
    E2eEnvironment::current = nullptr;
    // The exit code comes from WorkerThreads::finish, given the test result.
    return WorkerThreads::finish(result, WorkerThreads::HungThread::failure);
}
