#include "app/AboutView.h"
#include "app/MainWindow.h"
#include "app/TamberlynApp.h"

#include "model/AppLogger.h"
#include "model/ConnectionStore.h"
#include "model/StoreFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QUuid>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A closed window's size and place come back with the next window; a window opened beside
// another does not cover it exactly; every window has the application icon.
TEST(WindowGeometry, TheLastClosedWindowsFrameComesBackAndNewWindowsStepAside)
{
    QSettings(QStringLiteral("Tamberlyn"), QStringLiteral("Tamberlyn")).clear();
    TamberlynApp app;
    MainWindow *first = app.newWindow();
    EXPECT_FALSE(first->windowIcon().isNull());
    EXPECT_FALSE(first->windowIcon().pixmap(64, 64).isNull()) << "the icon does not render";
    first->setGeometry(130, 110, 980, 640);
    const QRect closedFrame = first->geometry();
    first->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    MainWindow *second = app.newWindow();
    EXPECT_EQ(second->geometry(), closedFrame);
    MainWindow *third = app.newWindow();
    EXPECT_EQ(third->size(), closedFrame.size());
    EXPECT_NE(third->pos(), second->pos());

    app.showAbout();
    ASSERT_TRUE(app.aboutWindow());
    auto *icon = app.aboutWindow()->findChild<QLabel *>(QStringLiteral("appIcon"));
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->pixmap().toImage(), app.aboutWindow()->windowIcon().pixmap(80, 80).toImage());
    app.quit();
}

} // namespace

namespace {

// A store that cannot save and a file manager that cannot open show in every window's bar,
// which the user can dismiss.
TEST(WindowErrorBar, SaveAndOpenFailuresShowUntilDismissed)
{
    QSettings(QStringLiteral("Tamberlyn"), QStringLiteral("Tamberlyn")).clear();
    TamberlynApp app;
    MainWindow *first = app.newWindow();
    MainWindow *second = app.newWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(second));
    EXPECT_FALSE(first->errorBar()->isVisible());

    // A folder where the connections file belongs: the file cannot be replaced.
    const QString path = StoreFile(QStringLiteral("connections.json"), QStringLiteral("connections")).path();
    QFile::remove(path);
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/blocker")));
    SavedConnection connection;
    connection.id = QUuid::createUuid();
    connection.name = QStringLiteral("blocked");
    app.connectionStore()->add(connection);
    for (MainWindow *window : {first, second}) {
        EXPECT_TRUE(window->errorBar()->isVisible());
        EXPECT_TRUE(window->errorText()->text().startsWith(QStringLiteral("Failed to save connections: ")))
            << window->errorText()->text().toStdString();
    }
    QDir().mkpath(QStringLiteral(TAMBERLYN_SCREENSHOT_DIR));
    first->grab().save(QStringLiteral(TAMBERLYN_SCREENSHOT_DIR "/window-error-bar.png"));
    QTest::mouseClick(first->errorBar()->findChild<QPushButton *>(QStringLiteral("dismissError")), Qt::LeftButton);
    EXPECT_FALSE(first->errorBar()->isVisible());
    EXPECT_TRUE(second->errorBar()->isVisible());
    QDir(path).removeRecursively();

    // The offscreen platform has no file manager to open the log folder with.
    app.showLogsInFileManager();
    EXPECT_TRUE(first->errorBar()->isVisible());
    EXPECT_EQ(first->errorText()->text(),
              QStringLiteral("Could not open %1 in a file manager.").arg(AppLogger::shared().logDirectory()));
    app.quit();
}

} // namespace
