#include "app/MainWindow.h"

#include "app/ContentView.h"
#include "app/ContentViewState.h"
#include "browser/look/BusyIndicator.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QSettings>
#include <QStatusBar>

MainWindow::MainWindow(ContentView *content, QWidget *parent) : QMainWindow(parent), m_content(content)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setCentralWidget(m_content);
    resize(1200, 800);
    restoreSavedGeometry();

    m_busyBox = new QWidget(this);
    auto *row = new QHBoxLayout(m_busyBox);
    row->setContentsMargins(6, 0, 6, 0);
    row->setSpacing(6);
    m_busyIndicator = new BusyIndicator(16, m_busyBox);
    row->addWidget(m_busyIndicator);
    m_busyLabel = new QLabel(m_busyBox);
    row->addWidget(m_busyLabel);
    statusBar()->addWidget(m_busyBox);
    statusBar()->setSizeGripEnabled(true);
    m_busyBox->hide();

    connect(m_content, &ContentView::windowTitleChanged, this, [this] { setWindowTitle(m_content->windowTitle()); });
    connect(m_content->state(), &ContentViewState::connectingNameChanged, this, &MainWindow::updateBusy);
    setWindowTitle(m_content->windowTitle());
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
