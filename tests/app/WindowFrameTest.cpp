#include "app/AboutView.h"
#include "app/AppTestSupport.h"
#include "app/TabBarView.h"
#include "browser/BrowserItemList.h"
#include "browser/KubeBrowserView.h"
#include "app/MainWindow.h"
#include "app/TamberlynApp.h"

#include "model/AppLogger.h"
#include "model/ConnectionStore.h"
#include "model/StoreFile.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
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
    const QRect available = first->screen()->availableGeometry();
    first->setGeometry(30, 20, 760, 560);
    const QRect closedFrame = first->geometry();
    first->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    MainWindow *second = app.newWindow();
    EXPECT_EQ(second->geometry(), closedFrame);
    MainWindow *third = app.newWindow();
    EXPECT_EQ(third->size(), closedFrame.size());
    EXPECT_NE(third->pos(), second->pos());

    // About opens centred over the window that asked for it.
    app.showAbout(second);
    ASSERT_TRUE(app.aboutWindow());
    EXPECT_LE((app.aboutWindow()->frameGeometry().center() - second->frameGeometry().center()).manhattanLength(), 1);
    auto *icon = app.aboutWindow()->findChild<QLabel *>(QStringLiteral("appIcon"));
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->pixmap().toImage(), app.aboutWindow()->windowIcon().pixmap(80, 80).toImage());

    // A frame saved on a larger screen, or one partly off this one, comes back inside it.
    for (const QRect saved : {QRect(130, 110, 2400, 1600), QRect(600, 450, 700, 500)}) {
        third->setGeometry(saved);
        third->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        third = app.newWindow();
        EXPECT_TRUE(available.contains(third->frameGeometry())) << saved.x() << "," << saved.y();
        if (saved.width() < available.width())
            EXPECT_EQ(third->size(), saved.size());
        else
            EXPECT_EQ(third->frameGeometry().size(), available.size());
    }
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

namespace {

// Tab walks mode, context, namespace, search, list, the pane, the tab strip, and round again;
// Shift+Tab walks back.
TEST_F(WindowTest, TabWalksTheWindowInItsFixedOrder)
{
    ContentView *view = makeWindow();
    ASSERT_TRUE(waitForLoaded());
    view->controller()->openShell(podNamed("tools-0"));
    ASSERT_TRUE(waitFor([&] { return view->state()->tabManager()->tabs().size() == 1; }, "the shell tab"));
    // Selecting a machine in the list shows its pane over the (unselected) tab.
    BrowserItemList *list = view->browser()->itemList();
    QModelIndex row;
    for (int section = 0; section < list->model()->rowCount() && !row.isValid(); ++section)
        for (int item = 0; item < list->model()->rowCount(list->model()->index(section, 0)); ++item) {
            const QModelIndex index = list->model()->index(item, 0, list->model()->index(section, 0));
            if (index.data().toString() == QStringLiteral("win"))
                row = index;
        }
    ASSERT_TRUE(row.isValid());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(row).center());
    ASSERT_TRUE(waitFor([&] { return !view->state()->tabManager()->selectedTabID() && view->detailPane()->isVisible(); },
                        "the machine's pane"));

    view->activateWindow();
    view->modeButton(0)->setFocus();
    ASSERT_TRUE(waitFor([&] { return view->modeButton(0)->hasFocus(); }, "focus on the mode picker"));
    QList<QWidget *> visited{QApplication::focusWidget()};
    for (int step = 0; step < 100; ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        if (QApplication::focusWidget() == visited.first())
            break;
        visited.append(QApplication::focusWidget());
    }
    ASSERT_EQ(QApplication::focusWidget(), view->modeButton(0)) << "Tab did not come round to the mode picker";
    const auto position = [&](QWidget *widget) { return visited.indexOf(widget); };
    qsizetype firstInPane = -1;
    for (qsizetype index = 0; index < visited.size() && firstInPane < 0; ++index)
        if (view->detailPane()->isAncestorOf(visited.at(index)))
            firstInPane = index;
    // The mode picker is one stop, its checked button (the arrows move inside the group).
    EXPECT_EQ(position(view->modeButton(1)), -1);
    const QList<qsizetype> stops{position(view->modeButton(0)),
                                 position(view->browser()->contextPicker()), position(view->browser()->namespacePicker()),
                                 position(view->browser()->findChild<QWidget *>(QStringLiteral("searchField"))),
                                 position(list), firstInPane, position(view->tabBar())};
    for (qsizetype index = 1; index < stops.size(); ++index) {
        EXPECT_GE(stops.at(index - 1), 0) << "stop " << index - 1 << " never had focus";
        EXPECT_LT(stops.at(index - 1), stops.at(index)) << "stops " << index - 1 << " and " << index << " out of order";
    }
    EXPECT_EQ(visited.last(), view->tabBar()) << "the tab strip is the last stop";

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), view->tabBar());
}

} // namespace
