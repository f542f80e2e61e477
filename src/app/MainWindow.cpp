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
    // Once shown the window may have a frame around it; that goes inside the screen too (unless
    // the window was given another size since it opened).
    if (!event->spontaneous() && !m_fittedWithFrame) {
        m_fittedWithFrame = true;
        if (size() == m_openedSize)
            fitOnScreen();
    }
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
    if (!saved.isEmpty())
        restoreGeometry(saved);
    // A window opened beside others steps down and right from their place, so that it does not
    // hide one of them exactly.
    const auto covers = [this] {
        for (QWidget *other : QApplication::topLevelWidgets())
            if (other != this && other->isVisible() && qobject_cast<MainWindow *>(other)
                && other->geometry().topLeft() == geometry().topLeft())
                return true;
        return false;
    };
    for (int step = 0; step < 50 && covers(); ++step)
        move(pos() + QPoint(cascadeStep, cascadeStep));
    fitOnScreen();
    m_openedSize = size();
}

void MainWindow::fitOnScreen()
{
    // The screen the window opens on: the one under its middle, else the one it belongs to.
    QScreen *screen = QGuiApplication::screenAt(geometry().center());
    if (!screen)
        screen = this->screen();
    if (!screen)
        return;
    // The frame (where the platform has one by now) goes inside the screen, not just the content.
    const QRect frame = frameGeometry();
    const QRect inner = geometry();
    const QMargins margins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                           frame.bottom() - inner.bottom());
    setGeometry(ScreenFit::fitted(frame, screen->availableGeometry()).marginsRemoved(margins));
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
