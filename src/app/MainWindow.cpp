#include "app/MainWindow.h"

#include "app/ContentView.h"
#include "app/ContentViewController.h"
#include "app/ContentViewState.h"
#include "app/ScreenFit.h"
#include "browser/look/BusyIndicator.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QSettings>
#include <QStatusBar>
#include <QVBoxLayout>
#include <QWindow>

MainWindow::MainWindow(ContentView *content, QWidget *parent) : QMainWindow(parent), m_content(content)
{
    setAttribute(Qt::WA_DeleteOnClose);
    // The error bar over the content, hidden until a failure needs showing.
    auto *central = new QWidget(this);
    auto *column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_errorBar = new QFrame(central);
    m_errorBar->setObjectName(QStringLiteral("errorBar"));
    m_errorBar->setStyleSheet(QStringLiteral("QFrame#errorBar { background: #fbe3e1; border-bottom: 1px solid #e0a8a3; }"));
    auto *barRow = new QHBoxLayout(m_errorBar);
    barRow->setContentsMargins(12, 6, 8, 6);
    m_errorText = new QLabel(m_errorBar);
    m_errorText->setTextFormat(Qt::PlainText);  // API error texts come from the server
    m_errorText->setObjectName(QStringLiteral("errorBarText"));
    m_errorText->setWordWrap(true);
    m_errorText->setTextFormat(Qt::PlainText); // texts may carry names the user typed
    m_errorText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    barRow->addWidget(m_errorText, 1);
    auto *dismiss = new QPushButton(QStringLiteral("Dismiss"), m_errorBar);
    dismiss->setObjectName(QStringLiteral("dismissError"));
    connect(dismiss, &QPushButton::clicked, m_errorBar, &QWidget::hide);
    barRow->addWidget(dismiss, 0, Qt::AlignTop);
    m_errorBar->hide();
    column->addWidget(m_errorBar);
    column->addWidget(m_content, 1);
    setCentralWidget(central);
    resize(1200, 800);
    restoreSavedGeometry();

    m_busyBox = new QWidget(this);
    auto *row = new QHBoxLayout(m_busyBox);
    row->setContentsMargins(6, 0, 6, 0);
    row->setSpacing(6);
    m_busyIndicator = new BusyIndicator(16, m_busyBox);
    row->addWidget(m_busyIndicator);
    m_busyLabel = new QLabel(m_busyBox);
    m_busyLabel->setTextFormat(Qt::PlainText);
    row->addWidget(m_busyLabel);
    statusBar()->addWidget(m_busyBox);
    statusBar()->setSizeGripEnabled(true);
    m_busyBox->hide();

    connect(m_content, &ContentView::windowTitleChanged, this, [this] { setWindowTitle(m_content->windowTitle()); });
    connect(m_content->state(), &ContentViewState::connectingNameChanged, this, &MainWindow::updateBusy);
    connect(m_content->controller(), &ContentViewController::errorReported, this, &MainWindow::showError);
    setWindowTitle(m_content->windowTitle());
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (event->spontaneous() || !m_frameFitPending || !windowHandle())
        return;
    // A frame the platform knows already goes inside the screen now. A window manager's frame is
    // known once the window is exposed (on X11 from its _NET_FRAME_EXTENTS): fitted again then.
    if (size() == m_openedSize)
        fitOnScreen();
    windowHandle()->installEventFilter(this);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (m_frameFitPending && watched == windowHandle() && event->type() == QEvent::Expose && windowHandle()->isExposed()) {
        m_frameFitPending = false;
        windowHandle()->removeEventFilter(this);
        // A window given another size by code since it opened keeps it.
        if (size() == m_openedSize)
            fitOnScreen();
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // No session of a closed window lives on unseen.
    m_content->state()->tabManager()->closeAllTabs();
    QSettings(QStringLiteral("Tamberlyn"), QStringLiteral("Tamberlyn")).setValue(geometryKey, saveGeometry());
    QMainWindow::closeEvent(event);
}

void MainWindow::restoreSavedGeometry()
{
    const QByteArray saved = QSettings(QStringLiteral("Tamberlyn"), QStringLiteral("Tamberlyn")).value(geometryKey).toByteArray();
    // Whether another visible main window has its corner at `place` (`corner` reads it).
    const auto covered = [this](const QPoint &place, const auto &corner) {
        for (QWidget *other : QApplication::topLevelWidgets())
            if (other != this && other->isVisible() && qobject_cast<MainWindow *>(other) && corner(other) == place)
                return true;
        return false;
    };
    const auto clientCorner = [](const QWidget *window) { return window->geometry().topLeft(); };
    const auto frameCorner = [](const QWidget *window) { return window->frameGeometry().topLeft(); };
    const QPoint step(cascadeStep, cascadeStep);
    if (!saved.isEmpty() && restoreGeometry(saved)) {
        // A window opened beside others steps down and right from their place, so that it does
        // not hide one of them exactly.
        for (int count = 0; count < 50 && covered(geometry().topLeft(), clientCorner); ++count)
            setGeometry(geometry().translated(step));
        fitOnScreen();
    } else if (QScreen *screen = this->screen()) {
        // Only a size, with room for a frame: the window manager places the window, or it steps
        // aside from a window already open.
        const QSize room = screen->availableGeometry().marginsRemoved(frameAllowance).size();
        resize(size().boundedTo(room));
        if (const MainWindow *base = cascadeBase()) {
            QPoint place = base->frameGeometry().topLeft() + step;
            for (int count = 0; count < 50 && covered(place, frameCorner); ++count)
                place += step;
            const QRect frame(place, size().grownBy(frameAllowance));
            move(ScreenFit::fitted(frame, screen->availableGeometry()).topLeft());
        }
    }
    m_openedSize = size();
}

MainWindow *MainWindow::cascadeBase() const
{
    if (auto *active = qobject_cast<MainWindow *>(QApplication::activeWindow()); active && active != this)
        return active;
    for (QWidget *other : QApplication::topLevelWidgets())
        if (auto *window = qobject_cast<MainWindow *>(other); window && window != this && window->isVisible())
            return window;
    return nullptr;
}

void MainWindow::fitOnScreen()
{
    // A maximised or full-screen window is the window manager's to place.
    if (isMaximized() || isFullScreen())
        return;
    // The screen the window opens on: the one under its middle, else the one it belongs to.
    QScreen *screen = QGuiApplication::screenAt(geometry().center());
    if (!screen)
        screen = this->screen();
    if (!screen)
        return;
    const QRect inner = geometry();
    const QMargins margins = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    const QRect frame = inner.marginsAdded(margins);
    const QRect available = screen->availableGeometry();
    if (!available.contains(frame))
        setGeometry(ScreenFit::fitted(frame, available).marginsRemoved(margins));
}

void MainWindow::showError(const QString &text)
{
    m_errorText->setText(text);
    m_errorBar->show();
}

void MainWindow::closeSelectedTab()
{
    TabManager *tabs = m_content->state()->tabManager();
    if (const auto id = tabs->selectedTabID())
        if (const auto tab = tabs->tabWithID(*id))
            tabs->closeTab(tab);
}

void MainWindow::updateBusy()
{
    const auto &name = m_content->state()->connectingName();
    m_busyLabel->setText(name ? QStringLiteral("Connecting to %1...").arg(*name) : QString());
    m_busyBox->setVisible(name.has_value());
}
