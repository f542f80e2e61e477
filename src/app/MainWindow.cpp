#include "app/MainWindow.h"

#include "app/ContentView.h"
#include "app/ContentViewState.h"
#include "browser/look/BusyIndicator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStatusBar>

MainWindow::MainWindow(ContentView *content, QWidget *parent) : QMainWindow(parent), m_content(content)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setCentralWidget(m_content);
    resize(1200, 800);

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
    QMainWindow::closeEvent(event);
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
