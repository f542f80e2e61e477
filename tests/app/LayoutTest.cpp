// The window at small sizes with large content: its minimum size stays within 800 × 600 and
// what the user needs is on screen once they scroll to it or select it.

#include "app/AppTestSupport.h"
#include "app/MainWindow.h"
#include "app/TabBarView.h"
#include "app/TabItemView.h"
#include "browser/GuestServiceRow.h"
#include "browser/KubeBrowserView.h"
#include "browser/look/ElidedLabel.h"
#include "support/ShownPart.h"
#include "support/ShownToolTip.h"

#include <QAbstractButton>
#include <QDir>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QStackedWidget>

#include <functional>

namespace {

// Shown whole: visible and not clipped by any ancestor (a scroll area's viewport included).
::testing::AssertionResult fullyShown(const QWidget *widget, const char *what)
{
    // A null widget is reported as missing instead of being dereferenced.
    if (!widget)
        return ::testing::AssertionFailure() << what << " does not exist";
    if (!widget->isVisible())
        return ::testing::AssertionFailure() << what << " is hidden";
    // shownPart gives the widget's area left after clipping by its ancestors. For example, a
    // 100x30 button with its bottom 10 px cut off reports "shows 100x20 of 100x30".
    const QRect shown = shownPart(widget);
    if (shown != widget->rect())
        return ::testing::AssertionFailure() << what << " shows " << shown.width() << "x" << shown.height() << " of "
                                             << widget->width() << "x" << widget->height();
    return ::testing::AssertionSuccess();
}

QAbstractButton *buttonNamed(QWidget *root, const QString &name)
{
    // Buttons are matched by text or by accessible name, so buttons with no text can still be
    // found by a name. Hidden buttons are skipped and the first visible match wins.
    for (QAbstractButton *button : root->findChildren<QAbstractButton *>())
        if (button->isVisible() && (button->text() == name || button->accessibleName() == name))
            return button;
    return nullptr;
}

// Puts WindowTest's content view inside a MainWindow with a menu bar, so the size checks include
// the menus.
class LayoutTest : public WindowTest
{
protected:
    MainWindow *makeMainWindow()
    {
        ContentView *view = makeWindow();
        // The view is released from the fixture's list so that list no longer deletes it. It is
        // then passed to the MainWindow that m_main owns.
        windows.back().release();
        m_main = std::make_unique<MainWindow>(view);
        // Two menus give the menu bar real content, which the window's minimum size then accounts
        // for.
        m_main->menuBar()->addMenu(QStringLiteral("&File"));
        m_main->menuBar()->addMenu(QStringLiteral("&Help"));
        m_main->show();
        return m_main.get();
    }
    void TearDown() override
    {
        // The main window is destroyed before the base fixture tears down its own state.
        m_main.reset();
        WindowTest::TearDown();
    }

    // The window at 800 × 600 and at its own minimum size; each time, its minimum stays within
    // 800 × 600 and `check` runs.
    void atSmallSizes(MainWindow *window, const std::function<void(const QString &)> &check)
    {
        // Pass one is at 800 × 600, pass two at the minimum size. The minimum is read again after
        // processing events, so it reflects the current layout.
        for (const bool minimum : {false, true}) {
            QCoreApplication::processEvents();
            const QSize least = window->minimumSizeHint();
            EXPECT_LE(least.width(), 800);
            EXPECT_LE(least.height(), 600);
            window->resize(minimum ? least : QSize(800, 600));
            QCoreApplication::processEvents();
            // The size labels both the trace and the screenshot file, for example "800x600".
            const QString size = QStringLiteral("%1x%2").arg(window->width()).arg(window->height());
            SCOPED_TRACE(size.toStdString());
            check(size);
        }
    }

    void save(const QString &name)
    {
        // mkpath(".") creates the screenshot folder, parents included, if it does not exist.
        const QDir folder(QStringLiteral(TAMBERLYN_SCREENSHOT_DIR));
        ASSERT_TRUE(folder.mkpath(QStringLiteral(".")));
        ASSERT_TRUE(m_main->grab().save(folder.filePath(name)));
    }

    std::unique_ptr<MainWindow> m_main;
};

TEST_F(LayoutTest, SixtySavedConnectionsScrollWithNewConnectionInReachInBothModes)
{
    for (int index = 0; index < 60; ++index) {
        SavedConnection connection;
        connection.id = QUuid::createUuid();
        connection.name = QStringLiteral("desktop-%1").arg(index, 2, 10, QLatin1Char('0'));
        connection.hostname = QStringLiteral("10.0.0.%1").arg(index);
        store->add(connection);
    }
    MainWindow *window = makeMainWindow();
    ContentView *view = window->content();
    // In the default mode, only the minimum-size limits inside atSmallSizes are checked.
    atSmallSizes(window, [&](const QString &) {});
    view->modeButton(1)->click();
    atSmallSizes(window, [&](const QString &size) {
        EXPECT_TRUE(fullyShown(view->newConnectionButton(), "New Connection"));
        QListWidget *list = view->localList();
        // Item 59 is the last row. Once scrolled to, its rectangle must lie wholly inside the
        // viewport.
        list->scrollToItem(list->item(59));
        QCoreApplication::processEvents();
        EXPECT_TRUE(list->viewport()->rect().contains(list->visualItemRect(list->item(59))));
        EXPECT_TRUE(fullyShown(list->viewport(), "the list"));
        save(QStringLiteral("layout-60-connections-%1.png").arg(size));
    });

    // A few connections: the button follows the last row instead of the sidebar's bottom.
    for (int index = 59; index >= 2; --index)
        store->delete_(store->connections().at(index).id);
    window->resize(800, 600);
    QCoreApplication::processEvents();
    QListWidget *list = view->localList();
    // Both points are mapped into window coordinates so they can be compared; item 1 is the last
    // row left.
    const int lastRowBottom = list->mapTo(window, list->visualItemRect(list->item(1)).bottomLeft()).y();
    const int buttonTop = view->newConnectionButton()->mapTo(window, QPoint()).y();
    EXPECT_GE(buttonTop, lastRowBottom);
    // The button must start at or below the last row and less than 30 px under it, so it follows
    // the rows.
    EXPECT_LT(buttonTop - lastRowBottom, 30);
}

TEST_F(LayoutTest, APodWithFortyContainersScrollsToItsShellButton)
{
    KubePod pod;
    pod.id = QStringLiteral("vms/many");
    pod.name = QStringLiteral("many");
    pod.namespace_ = QStringLiteral("vms");
    pod.phase = PodPhase::running;
    // Forty containers make the pod's detail taller than the window, so the Shell button has to be
    // scrolled to.
    for (int index = 0; index < 40; ++index)
        pod.containers.append(QStringLiteral("container-%1").arg(index));
    MainWindow *window = makeMainWindow();
    ContentView *view = window->content();
    // Selected once the cluster has loaded: a later change of context or namespace clears it.
    ASSERT_TRUE(waitForLoaded());
    view->browser()->selectPod(pod);
    atSmallSizes(window, [&](const QString &size) {
        QAbstractButton *shell = buttonNamed(view->detailPane(), QStringLiteral("Shell"));
        ASSERT_TRUE(shell);
        // At each size the button is scrolled into view before it is checked for clipping.
        scrollTo(shell);
        EXPECT_TRUE(fullyShown(shell, "Shell"));
        save(QStringLiteral("layout-pod-40-containers-%1.png").arg(size));
    });
}

TEST_F(LayoutTest, EveryButtonOfTheMachinePaneIsReachableAndALongNameIsElided)
{
    MainWindow *window = makeMainWindow();
    ContentView *view = window->content();
    ASSERT_TRUE(waitForLoaded());
    view->browser()->selectVM(vmNamed("win"));
    // The scan finds RDP behind the launcher pod: its Connect button appears.
    GuestServiceRow *rdp = nullptr;
    // The guest scan is asynchronous, so the pane is polled until an RDP row shows a Connect
    // button.
    ASSERT_TRUE(waitFor(
        [&] {
            for (GuestServiceRow *row : view->detailPane()->findChildren<GuestServiceRow *>())
                if (row->service() == VMGuestService::rdp && buttonNamed(row, QStringLiteral("Connect")))
                    rdp = row;
            return rdp != nullptr;
        },
        "RDP found by the scan of win"));
    atSmallSizes(window, [&](const QString &size) {
        QList<QAbstractButton *> buttons;
        // The buttons are gathered at each size, since which ones are visible can change with the
        // size.
        for (QAbstractButton *button : view->detailPane()->findChildren<QAbstractButton *>())
            if (button->isVisible())
                buttons.append(button);
        EXPECT_TRUE(buttons.contains(buttonNamed(view->detailPane(), QStringLiteral("Force Restart"))));
        EXPECT_TRUE(buttons.contains(buttonNamed(rdp, QStringLiteral("Connect"))));
        for (QAbstractButton *button : buttons) {
            scrollTo(button);
            // Buttons with no text are named in the failure message by their accessible name.
            const QString name = button->text().isEmpty() ? button->accessibleName() : button->text();
            EXPECT_TRUE(fullyShown(button, qPrintable(name)));
        }
        scrollTo(buttonNamed(view->detailPane(), QStringLiteral("Force Restart")));
        save(QStringLiteral("layout-vm-%1.png").arg(size));
    });

    // A 120-character name: the heading elides within the pane and keeps the name as its tooltip.
    KubeVirtVM longName = vmNamed("win");
    // The name is "win-" + 112 × 'x' + "-desktop", which is 124 characters. It keeps a
    // recognisable start and end for the elision checks.
    longName.id = QStringLiteral("vms/") + QString(120, QLatin1Char('w'));
    longName.name = QStringLiteral("win-") + QString(112, QLatin1Char('x')) + QStringLiteral("-desktop");
    window->resize(800, 600);
    view->browser()->selectVM(longName);
    QCoreApplication::processEvents();
    auto *heading = view->detailPane()->findChild<ElidedLabel *>(QStringLiteral("name"));
    ASSERT_TRUE(heading);
    scrollTo(heading);
    EXPECT_EQ(heading->text(), longName.name);
    EXPECT_EQ(shownToolTip(heading->toolTip()), longName.name);
    EXPECT_TRUE(heading->isElided());
    // Both ends survive the elision, so the text is shortened in the middle.
    EXPECT_TRUE(heading->shownText().startsWith(QStringLiteral("win-")));
    EXPECT_TRUE(heading->shownText().endsWith(QStringLiteral("-desktop")));
    EXPECT_TRUE(fullyShown(heading, "the heading"));
    save(QStringLiteral("layout-vm-long-name.png"));
}

TEST_F(LayoutTest, TheSelectedTabIsScrolledFullyIntoViewAndLongTitlesAreElided)
{
    MainWindow *window = makeMainWindow();
    window->resize(800, 600);
    ContentView *view = window->content();
    TabManager *tabs = view->state()->tabManager();
    // Eight RDP tabs, office-desktop-0 to office-desktop-7, are added; each new tab is selected,
    // so tab 7 ends up selected.
    for (int index = 0; index < 8; ++index)
        tabs->addTab(fakeTab(QStringLiteral("office-desktop-%1").arg(index), SessionKind::Case::rdp, "RDP"));
    QCoreApplication::processEvents();
    // The selected RDP tab is connected: its tools pane joins the sidebar.
    ASSERT_TRUE(view->toolsPane());
    EXPECT_LE(window->minimumSizeHint().width(), 800);
    EXPECT_LE(window->minimumSizeHint().height(), 600);
    TabBarView *strip = view->tabBar();
    const auto itemOf = [&](int index) { return strip->items().value(index); };
    // A new session's tab is selected and shown; so is one chosen from the code (the menu) or clicked.
    EXPECT_TRUE(itemOf(7)->isSelected());
    EXPECT_TRUE(fullyShown(itemOf(7), "the new last tab"));
    for (TabItemView *item : strip->items())
        EXPECT_FALSE(item->titleLabel()->isElided()) << "a short title squeezed: " << item->titleLabel()->shownText().toStdString();
    save(QStringLiteral("layout-8-tabs-last-selected.png"));
    tabs->setSelectedTabID(tabs->tabs().first()->id());
    EXPECT_TRUE(fullyShown(itemOf(0), "the first tab"));
    // At 800 wide, selecting the first tab scrolls the strip so the last tab is no longer wholly
    // shown.
    EXPECT_FALSE(fullyShown(itemOf(7), "the last tab"));
    // The click at (4, 4) is in the item's own coordinates, just inside its top-left corner.
    QTest::mouseClick(itemOf(1), Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_TRUE(itemOf(1)->isSelected());
    EXPECT_TRUE(fullyShown(itemOf(1), "the clicked tab"));
    // Narrowing the window keeps the selected tab in view.
    tabs->setSelectedTabID(tabs->tabs().at(5)->id());
    // The tab is selected before narrowing, so the check covers a strip that shrinks around an
    // existing selection.
    window->resize(window->minimumSizeHint());
    QCoreApplication::processEvents();
    EXPECT_TRUE(fullyShown(itemOf(5), "the selected tab at the minimum size"));

    // A tab with a 120-character name in a strip of its own (the test session's page would show
    // the name unwrapped): its title is elided in the middle, whole in the tooltip.
    TabManager longTabs;
    longTabs.addTab(fakeTab(QStringLiteral("a"), SessionKind::Case::rdp, "RDP"));
    longTabs.addTab(fakeTab(QString(120, QLatin1Char('n')), SessionKind::Case::rdp, "RDP"));
    TabBarView longStrip(&longTabs);
    // The strip is 320 px wide, too narrow for the second tab's full title.
    longStrip.resize(320, TabBarView::stripHeight);
    longStrip.show();
    QCoreApplication::processEvents();
    // The expected title is the 120-character name plus " (RDP)", 126 characters in total.
    const QString longTitle = QString(120, QLatin1Char('n')) + QStringLiteral(" (RDP)");
    EXPECT_TRUE(fullyShown(longStrip.items().value(1), "the long tab"));
    ElidedLabel *title = longStrip.items().value(1)->titleLabel();
    EXPECT_EQ(title->text(), longTitle);
    EXPECT_EQ(shownToolTip(title->toolTip()), longTitle);
    EXPECT_TRUE(title->isElided());
    EXPECT_TRUE(title->shownText().endsWith(QStringLiteral(" (RDP)")));
    // The elided title stays within the width limit for a tab title.
    EXPECT_LE(title->width(), TabItemView::maxTitleWidth);
    // itemOf reads the window's strip. Its "office-desktop-2 (RDP)" title must stay whole after
    // the resizes above.
    EXPECT_FALSE(itemOf(2)->titleLabel()->isElided());
}

} // namespace
