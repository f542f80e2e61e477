#include "app/AboutView.h"
#include "app/MainWindow.h"
#include "app/TamberlynApp.h"

#include <QCoreApplication>
#include <QLabel>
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
