/*
 * Owns the application-wide stores, the Kubernetes service and the browser settings, and shares
 * them with every main window it creates, along with the session factory. Each window gets File
 * and Help menus wired back to this object. Report, log and About actions reach every window or a
 * single reused About window. Destruction deletes the windows and the About window, then pumps
 * deferred deletions and events until no session backend is alive or the teardown limit passes.
 */
#include "app/TamberlynApp.h"

#include "app/AboutView.h"
#include "app/ContentView.h"
#include "app/MainWindow.h"
#include "app/ScreenFit.h"
#include "app/SessionBackend.h"
#include "browser/BrowserSettings.h"
#include "kube/KubernetesService.h"
#include "model/AppLogger.h"
#include "model/ConnectionStore.h"
#include "model/CredentialStore.h"
#include "model/StoreFile.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QIcon>
#include <QMenuBar>
#include <QMimeData>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>

TamberlynApp::TamberlynApp(SessionFactory factory, QObject *parent)
    : QObject(parent), m_factory(std::move(factory))
{
    // Every window's icon (main windows, About, dialogs).
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/tamberlyn.svg")));
    // A failed store save is reported in every open window.
    StoreFile::setSaveFailureHandler([this](const QString &line) { showError(line); });
    m_connectionStore = std::make_unique<ConnectionStore>();
    m_credentialStore = std::make_unique<CredentialStore>(CredentialStore::defaultCredentialsPath());
    m_kubernetesService = std::make_unique<KubernetesService>();
    m_browserSettings = std::make_unique<BrowserSettings>();
}

TamberlynApp::~TamberlynApp()
{
    // The handler captures this object, so it is cleared before anything else is torn down.
    StoreFile::setSaveFailureHandler({});
    // Windows already closed and deleted are null in their QPointer, and deleting null does
    // nothing.
    for (const auto &window : std::as_const(m_windows))
        delete window.data();
    delete m_about.data();
    // Sessions still tearing down (an RDP connection thread ending) finish before the process does.
    QDeadlineTimer deadline(sessionTeardownLimit);
    // The loop runs at least once: it flushes deferred deletions, stops when no backend is left,
    // and otherwise processes events for up to 20 ms before checking the deadline again.
    do {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (SessionBackend::liveCount() == 0)
            break;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    } while (!deadline.hasExpired());
}

MainWindow *TamberlynApp::newWindow()
{
    auto *content = new ContentView(m_connectionStore.get(), m_credentialStore.get(), m_kubernetesService.get(),
                                    m_browserSettings.get(), m_factory);
    auto *window = new MainWindow(content);
    addMenus(window);
    m_windows.append(window);
    window->show();
    return window;
}

QList<MainWindow *> TamberlynApp::windows() const
{
    QList<MainWindow *> result;
    for (const auto &window : m_windows)
        if (window)
            result.append(window);
    return result;
}

void TamberlynApp::addMenus(MainWindow *window)
{
    // A focused terminal or remote desktop keeps the plain Ctrl+letters; Ctrl+Shift works there too.
    QMenu *file = window->menuBar()->addMenu(QStringLiteral("&File"));
    QAction *newWindowAction = file->addAction(QStringLiteral("New Window"), this, [this] { newWindow(); });
    newWindowAction->setShortcuts({QKeySequence(QStringLiteral("Ctrl+N")), QKeySequence(QStringLiteral("Ctrl+Shift+N"))});
    // The Close Tab action does nothing once its window is gone.
    QPointer<MainWindow> owner = window;
    QAction *closeTab = file->addAction(QStringLiteral("Close Tab"), window, [owner] {
        if (owner)
            owner->closeSelectedTab();
    });
    closeTab->setShortcuts({QKeySequence(QStringLiteral("Ctrl+W")), QKeySequence(QStringLiteral("Ctrl+Shift+W"))});
    file->addSeparator();
    QAction *quitAction = file->addAction(QStringLiteral("Quit"), this, &TamberlynApp::quit);
    quitAction->setShortcuts({QKeySequence(QStringLiteral("Ctrl+Q")), QKeySequence(QStringLiteral("Ctrl+Shift+Q"))});
    // QuitRole lets Qt move the action to the application menu on platforms that have one.
    quitAction->setMenuRole(QAction::QuitRole);

    QMenu *help = window->menuBar()->addMenu(QStringLiteral("&Help"));
    QAction *showLogs = help->addAction(QStringLiteral("Show Logs in File Manager"), this, &TamberlynApp::showLogsInFileManager);
    showLogs->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+L")));
    help->addAction(QStringLiteral("Copy Log File Path"), this, &TamberlynApp::copyLogFilePath);
    help->addSeparator();
    help->addAction(QStringLiteral("About Tamberlyn"), this, [this, owner] { showAbout(owner); });
}

void TamberlynApp::showLogsInFileManager()
{
    // File managers cannot be asked to select a file portably; the folder is opened instead.
    const QString folder = AppLogger::shared().logDirectory();
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        showError(QStringLiteral("Could not open %1 in a file manager.").arg(folder));
}

void TamberlynApp::showError(const QString &text)
{
    for (MainWindow *window : windows())
        window->showError(text);
}

void TamberlynApp::copyLogFilePath()
{
    // The clipboard takes ownership of the mime data.
    auto *data = new QMimeData;
    data->setText(AppLogger::shared().logFileURL());
    QGuiApplication::clipboard()->setMimeData(data);
}

void TamberlynApp::showAbout(QWidget *over)
{
    // Only one About window exists at a time. It deletes itself on close, which clears m_about, so
    // the next call builds a fresh one.
    if (!m_about) {
        auto *window = new QWidget(nullptr, Qt::Window);
        window->setAttribute(Qt::WA_DeleteOnClose);
        // The About window alone never keeps the application running.
        window->setAttribute(Qt::WA_QuitOnClose, false);
        window->setWindowTitle(QStringLiteral("About Tamberlyn"));
        // Escape and Ctrl+W close it, as they close the other secondary windows.
        auto *closeAction = new QAction(window);
        closeAction->setShortcuts({QKeySequence(Qt::Key_Escape), QKeySequence(QStringLiteral("Ctrl+W"))});
        QObject::connect(closeAction, &QAction::triggered, window, &QWidget::close);
        window->addAction(closeAction);
        auto *layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSizeConstraint(QLayout::SetFixedSize);
        layout->addWidget(new AboutView(window));
        m_about = window;
    }
    if (!over)
        over = QApplication::activeWindow();
    // Without a window to cover, or when the About window is itself active, it keeps its current
    // position.
    if (over && over != m_about) {
        // The fixed size the About layout gives its window, before the window is shown.
        m_about->ensurePolished();
        m_about->layout()->activate();
        // Its frame, not yet made, is taken to be as thick as that of the window it covers.
        QRect frame(QPoint(), m_about->size() + over->frameGeometry().size() - over->size());
        frame.moveCenter(over->frameGeometry().center());
        if (QScreen *screen = over->screen())
            frame = ScreenFit::fitted(frame, screen->availableGeometry());
        m_about->move(frame.topLeft());
    }
    m_about->show();
    m_about->raise();
    m_about->activateWindow();
}

void TamberlynApp::quit()
{
    for (MainWindow *window : windows())
        window->close();
    if (m_about)
        m_about->close();
    // Each window is asked to close first, so its own close handling runs before the event loop
    // ends.
    QCoreApplication::quit();
}
