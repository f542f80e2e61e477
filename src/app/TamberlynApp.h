#pragma once

#include "app/SessionFactory.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

class AboutView;
class BrowserSettings;
class ConnectionStore;
class CredentialStore;
class KubernetesService;
class MainWindow;
class QMenuBar;

// The application: the stores and the cluster service that every window shares (created once,
// in this order), the main windows with their
// menus, the single About window and the Help commands. GUI thread.
class TamberlynApp : public QObject
{
    Q_OBJECT

public:
    // The login shell's environment is imported before (see main), while no other thread runs.
    explicit TamberlynApp(SessionFactory factory = SessionFactory::standard(), QObject *parent = nullptr);
    // Closes the windows, then gives sessions still tearing down up to sessionTeardownLimit.
    ~TamberlynApp() override;
    static constexpr std::chrono::milliseconds sessionTeardownLimit{3000};

    ConnectionStore *connectionStore() const { return m_connectionStore.get(); }
    CredentialStore *credentialStore() const { return m_credentialStore.get(); }
    KubernetesService *kubernetesService() const { return m_kubernetesService.get(); }

    // A new main window with its menus, shown.
    MainWindow *newWindow();
    QList<MainWindow *> windows() const;

    // Help commands.
    void showLogsInFileManager();
    void copyLogFilePath();
    // Shows a failure in every main window's error bar.
    void showError(const QString &text);
    // Opens the About window, or brings the open one forward, centred over `over` (the window
    // that asked; without one the active window) and inside that window's screen.
    void showAbout(QWidget *over = nullptr);
    QWidget *aboutWindow() const { return m_about; }
    // Closes every window (their tabs close with them) and ends the event loop.
    void quit();

private:
    void addMenus(MainWindow *window);

    std::unique_ptr<ConnectionStore> m_connectionStore;
    std::unique_ptr<CredentialStore> m_credentialStore;
    std::unique_ptr<KubernetesService> m_kubernetesService;
    std::unique_ptr<BrowserSettings> m_browserSettings;
    SessionFactory m_factory;
    QList<QPointer<MainWindow>> m_windows;
    QPointer<QWidget> m_about;
};
