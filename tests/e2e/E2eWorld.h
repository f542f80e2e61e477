#pragma once

#include "support/FakeApiServer.h"
#include "support/ShadowDesktop.h"
#include "support/SshdLauncher.h"
#include "support/XvncLauncher.h"

#include <QColor>
#include <QJsonObject>
#include <QString>

#include <memory>

// The peers of the end-to-end run, each from its test launcher, and the fake cluster that leads
// to them: a launcher pod whose ports 3389 and 22 reach the FreeRDP shadow server and sshd, a VNC
// route to Xvnc. `failure` names the peer that did not start (empty when all did). Every peer is
// a child process stopped by its launcher's destructor, by its own PID.
class E2eWorld
{
public:
    static constexpr const char *rdpColour = "#3366cc";
    static constexpr const char *vncColour = "#cc6633";

    // Starts every peer (or, without `withPeers`, only the fake cluster) and writes the
    // kubeconfig to `kubeconfigPath`.
    explicit E2eWorld(const QString &kubeconfigPath, bool withPeers = true);

    QString failure;
    std::unique_ptr<ShadowDesktop> rdp;
    std::unique_ptr<SshdLauncher> sshd;
    std::unique_ptr<XvncLauncher> vnc;
    std::unique_ptr<FakeApiServer> server;

private:
    void startPeers();
    void writeKubeconfig(const QString &kubeconfigPath);

public:
    // The cluster: namespaces "default", "lb-vms" and "lt-apps" (the default namespace filter shows those) (see the source).
    static QJsonObject scenario(quint16 rdpPort, quint16 sshPort, quint16 vncPort);
};

// Saves the whole X screen to <screenshot folder>/<name>.png with ImageMagick's import, after the
// application's windows painted; false (with a test failure) when it cannot.
bool saveScreenshot(const QString &name);

// The colour of one screen pixel of a widget, as it is on the X server.
QColor screenPixel(class QWidget *widget, const class QPoint &position);
