#pragma once

#include "e2e/E2eWindowManager.h"
#include "support/XvfbDisplay.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>

// What the end-to-end program sets up before its QApplication exists: a real X server
// (Xvfb 1600x1000x24) managed by openbox, a temporary HOME with its XDG folders, and a login
// shell (SHELL) that exports KUBECONFIG for the file the tests write once the fake cluster runs.
// The application finds the cluster through its login-shell import, as it does on a user's
// desktop.
struct E2eEnvironment {
    std::unique_ptr<QTemporaryDir> home;
    XvfbDisplay display;
    E2eWindowManager windowManager;  // stopped before the display
    QString kubeconfigPath;
    QString shellPath;
    QString screenshotDirectory;

    // Set by the program's main before the tests run.
    static E2eEnvironment *current;
};
