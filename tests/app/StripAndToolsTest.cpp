// The tab strip (items, dividers, close buttons, selection, scrolling) and the tools pane (groups
// per kind, the clipboard preview, dropped files into a real RDP session's shared folder).

#include "app/FakeSession.h"
#include "app/RDPSessionBackend.h"
#include "app/SessionToolsView.h"
#include "app/TabBarView.h"
#include "app/TabItemView.h"
#include "app/TabManager.h"
#include "browser/look/ElidedLabel.h"
#include "rdp/RDPSessionManager.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// A TabManager holding count fake tabs named tab-0, tab-1 and so on, with a shown TabBarView over
// it. Because members are destroyed in reverse order, the bar goes before the manager it was built
// on. The tabs list keeps every tab alive, so a test can still inspect one after closing it.
struct Strip {
    TabManager manager;
    QList<std::shared_ptr<SessionTab>> tabs;
    std::unique_ptr<TabBarView> bar;

    // Each added tab becomes the selected one, so a new Strip selects its last tab; Strip(3)
    // selects tab-2.
    explicit Strip(int count, int width = 800)
    {
        for (int index = 0; index < count; ++index) {
            tabs.append(fakeTab(QStringLiteral("tab-%1").arg(index)));
            manager.addTab(tabs.last());
        }
        bar = std::make_unique<TabBarView>(&manager);
        bar->resize(width, TabBarView::stripHeight);
        bar->show();
    }
    // QList::value returns nullptr for an index out of range, so asking for a missing item gives
    // null instead of failing an assertion.
    TabItemView *item(int index) const { return bar->items().value(index); }
};

// Sends the enter or leave event straight to the widget, so hover can be tested without moving a
// real cursor.
void hover(QWidget *widget, bool inside)
{
    if (inside) {
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QCoreApplication::sendEvent(widget, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(widget, &leave);
    }
}

// Dividers sit only between neighbours, so a strip shows tabs minus one of them: one tab shows
// none, three show two, and after one of the three closes there is one.
TEST(TabStripTest, DividersStandOnlyBetweenTabs)
{
    EXPECT_EQ(Strip(1).bar->dividers().size(), 0);
    Strip three(3);
    EXPECT_EQ(three.bar->dividers().size(), 2);
    three.manager.closeTab(three.tabs[0]);
    EXPECT_EQ(three.bar->dividers().size(), 1);
}

// Item 2 shows its close button because it was added last and is therefore selected. Item 0 shows
// its button only while it is hovered.
TEST(TabStripTest, TheCloseButtonShowsOnTheSelectedTabAndOnAHoveredOne)
{
    Strip strip(3);
    EXPECT_TRUE(strip.item(2)->closeButton()->isVisible());
    EXPECT_FALSE(strip.item(0)->closeButton()->isVisible());
    hover(strip.item(0), true);
    EXPECT_TRUE(strip.item(0)->closeButton()->isVisible());
    hover(strip.item(0), false);
    EXPECT_FALSE(strip.item(0)->closeButton()->isVisible());
}

// Closing tab-0 from its hovered close button leaves tab-2 selected and disconnects tab-0's
// session. After that, item 1 is tab-2, so clicking it changes nothing and emits no signal. Item 0
// is now tab-1, so clicking it selects tab-1 and emits exactly one change.
TEST(TabStripTest, ClosingAnUnselectedTabKeepsTheSelectionAndClickingSelects)
{
    Strip strip(3);
    hover(strip.item(0), true);
    strip.item(0)->closeButton()->click();
    ASSERT_EQ(strip.manager.tabs().size(), 2);
    EXPECT_EQ(strip.manager.selectedTab(), strip.tabs[2].get());
    EXPECT_EQ(fakeSessionOf(*strip.tabs[0])->state, SessionConnectionState::disconnected());

    QSignalSpy changes(&strip.manager, &TabManager::selectedTabIDChanged);
    QTest::mouseClick(strip.item(1), Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_EQ(changes.count(), 0);
    QTest::mouseClick(strip.item(0), Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_EQ(strip.manager.selectedTab(), strip.tabs[1].get());
    EXPECT_EQ(changes.count(), 1);
}

// For each state the dot takes its colour: gray when disconnected, orange while connecting or
// disconnecting, green when connected, and red on error. The title "tab-0 (SSH)" never changes
// with the state.
TEST(TabStripTest, TheDotFollowsTheStateWhileTheTitleStays)
{
    Strip strip(1);
    TabItemView *item = strip.item(0);
    EXPECT_EQ(item->titleLabel()->text(), "tab-0 (SSH)");
    const std::vector<std::pair<SessionConnectionState, NamedColor>> cases{
        {SessionConnectionState::disconnected(), NamedColor::gray}, {SessionConnectionState::connecting(), NamedColor::orange},
        {SessionConnectionState::connected(), NamedColor::green},   {SessionConnectionState::disconnecting(), NamedColor::orange},
        {SessionConnectionState::error("refused"), NamedColor::red}};
    for (const auto &[state, color] : cases) {
        fakeSessionOf(*strip.tabs[0])->setState(state);
        EXPECT_EQ(item->dotColor(), color);
        EXPECT_EQ(item->titleLabel()->text(), "tab-0 (SSH)");
    }
}

// Twenty tabs in 300 pixels do not fit, so the bar keeps its 34-pixel height and gets a horizontal
// scroll range instead; processEvents lets the layout compute that range first. One vertical wheel
// notch (delta -120) sent to the viewport moves the horizontal bar off zero.
TEST(TabStripTest, ManyTabsScrollSidewaysAtAFixedHeight)
{
    Strip strip(20, 300);
    QCoreApplication::processEvents();
    EXPECT_EQ(strip.bar->height(), 34);
    QScrollBar *bar = strip.bar->horizontalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    bar->setValue(0);
    QWheelEvent wheel(QPointF(10, 10), strip.bar->mapToGlobal(QPointF(10, 10)), {}, QPoint(0, -120), Qt::NoButton, {},
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(strip.bar->viewport(), &wheel);
    EXPECT_GT(bar->value(), 0);
}

// Gives every tab the name "t" and labels it "SSH" for an SSH kind and "RDP" for any other kind.
std::shared_ptr<SessionTab> toolsTab(SessionKind::Case kind, SessionConnectionState state)
{
    return fakeTab("t", kind, kind == SessionKind::Case::ssh ? "SSH" : "RDP", state);
}

// The kind alone decides which groups exist: SSH has none, VNC has clipboard only, and RDP has
// both clipboard and file sharing. Both groups start hidden. The RDP labels change from "inactive"
// to "synced" once the session moves from connecting to connected.
TEST(SessionToolsTest, GroupsPerKindAndTheirInactiveLook)
{
    auto ssh = toolsTab(SessionKind::Case::ssh, SessionConnectionState::connected());
    auto vnc = fakeTab("v", SessionKind::Case::vnc, "VNC", SessionConnectionState::connected());
    auto rdp = toolsTab(SessionKind::Case::rdp, SessionConnectionState::connecting());
    SessionToolsView sshTools(ssh.get()), vncTools(vnc.get()), rdpTools(rdp.get());
    EXPECT_FALSE(sshTools.clipboardGroup());
    EXPECT_FALSE(sshTools.fileSharingGroup());
    EXPECT_TRUE(vncTools.clipboardGroup());
    EXPECT_FALSE(vncTools.fileSharingGroup());
    EXPECT_TRUE(rdpTools.clipboardGroup());
    EXPECT_TRUE(rdpTools.fileSharingGroup());
    EXPECT_FALSE(rdpTools.showClipboardTools());
    EXPECT_FALSE(rdpTools.showFileSharing());
    QStringList texts;
    for (QLabel *label : rdpTools.findChildren<QLabel *>())
        texts.append(label->text());
    EXPECT_TRUE(texts.contains("Clipboard sync inactive"));
    fakeSessionOf(*rdp)->setState(SessionConnectionState::connected());
    texts.clear();
    for (QLabel *label : rdpTools.findChildren<QLabel *>())
        texts.append(label->text());
    EXPECT_TRUE(texts.contains("Clipboard synced with remote"));
    EXPECT_TRUE(texts.contains("Remote: \\\\tsclient\\Tamberlyn"));
}

// The preview counts characters as displayed, not as code units. One hundred e-plus-accent pairs,
// which are 200 code units, pass unchanged; 101 pairs are cut to 100 and given "...". An empty
// string and nullopt both give an empty preview.
TEST(SessionToolsTest, ThePreviewShowsAHundredCharactersAsTheUserSeesThem)
{
    const QString accented = QStringLiteral("e\u0301"); // one character, two code units
    EXPECT_EQ(SessionToolsView::preview(accented.repeated(100)), accented.repeated(100));
    EXPECT_EQ(SessionToolsView::preview(accented.repeated(101)), accented.repeated(100) + "...");
    EXPECT_EQ(SessionToolsView::preview(QString()), QString());
    EXPECT_EQ(SessionToolsView::preview(std::nullopt), QString());

    auto vnc = fakeTab("v", SessionKind::Case::vnc, "VNC", SessionConnectionState::connected());
    SessionToolsView tools(vnc.get());
    tools.setShowClipboardTools(true);
    tools.show();
    // No clipboard text was set on this fake session, so the preview label stays hidden even with
    // the clipboard tools shown.
    EXPECT_FALSE(tools.previewLabel()->isVisible());
}

// An RDP tab on a session that is never connected, with its tools pane shown, and an empty
// shared folder.
struct SharedFolderTools {
    // The shared folder is emptied and recreated before the backend is built, so every test starts
    // from an empty folder. The backend targets port 1 on the loopback address and is never
    // connected.
    SharedFolderTools()
    {
        QDir(shared).removeRecursively();
        QDir().mkpath(shared);
        SavedConnection connection;
        connection.hostname = "127.0.0.1";
        connection.port = 1;
        backend = makeSessionBackend<RDPSessionBackend>(connection, QString());
        tab = std::make_shared<SessionTab>("desk", SessionKind{SessionKind::Case::rdp, backend}, "RDP");
        tools = std::make_unique<SessionToolsView>(tab.get());
        tools->setShowFileSharing(true);
        tools->resize(260, 300);
        tools->show();
    }
    // The tools view is destroyed before the folder is wiped, and the folder is recreated empty
    // for whichever test comes next.
    ~SharedFolderTools()
    {
        tools.reset();
        QDir(shared).removeRecursively();
        QDir().mkpath(shared);
    }
    // Drops `paths` and waits for the copy to end.
    bool drop(const QStringList &paths)
    {
        QList<QUrl> urls;
        for (const QString &path : paths)
            urls.append(QUrl::fromLocalFile(path));
        // copyDroppedFiles returns false when it refuses the drop; the tests show this for an
        // empty list and for a drop made while another copy is running.
        if (!tools->copyDroppedFiles(urls))
            return false;
        // Gives up after 30 seconds, and drop then returns false, so a copy that hangs fails the
        // caller's assertion.
        return QTest::qWaitFor([&] { return !tools->isCopying(); }, 30'000);
    }
    // Saves the grab as a plain PNG into the screenshot directory, which is created first if it is
    // missing.
    void screenshot(const char *name)
    {
        QDir().mkpath(QStringLiteral(TAMBERLYN_SCREENSHOT_DIR));
        QCoreApplication::processEvents();  // the layout follows the last text change
        tools->grab().save(QStringLiteral(TAMBERLYN_SCREENSHOT_DIR "/") + QLatin1String(name) + QStringLiteral(".png"));
    }
    QStringList entries() const
    {
        // Hidden and system entries are listed too, so a leftover temporary copy counts as an
        // entry.
        return QDir(shared).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    // Every check in these tests reads this folder, and the constructor and destructor both wipe
    // it.
    const QString shared = RDPSessionManager::sharedFilesDirectory();
    std::shared_ptr<RDPSessionBackend> backend;
    std::shared_ptr<SessionTab> tab;
    std::unique_ptr<SessionToolsView> tools;
};

// If the file cannot be opened, the test is marked failed but the path is still returned, so the
// caller's steps go on and fail on their own checks.
QString writeFile(const QTemporaryDir &folder, const QString &name, const QByteArray &data)
{
    QFile file(folder.filePath(name));
    if (!file.open(QIODevice::WriteOnly))
        ADD_FAILURE() << "cannot write " << name.toStdString();
    file.write(data);
    return file.fileName();
}

// Of three dropped paths, the missing middle one fails. It is logged once at CRITICAL and named in
// the failed label, while the other two are copied and counted. A drop that fails again keeps the
// label, a successful drop hides it, and an empty drop is refused.
TEST(SessionToolsTest, ADropCopiesWhatItCanLogsTheRestAndNamesItUntilTheNextDrop)
{
    QTemporaryDir sources;
    const QString first = writeFile(sources, "one.txt", "data"), third = writeFile(sources, "three.txt", "data");
    const QString gone = sources.filePath("gone.txt");
    SharedFolderTools f;
    SessionToolsView &tools = *f.tools;

    LogCapture log;
    ASSERT_TRUE(f.drop({first, gone, third}));
    EXPECT_EQ(tools.sharedFileRowNames().size(), 2);
    EXPECT_TRUE(tools.sharedFileRowNames().contains("one.txt"));
    EXPECT_TRUE(tools.sharedFileRowNames().contains("three.txt"));
    EXPECT_EQ(tools.fileCountLabel()->text(), "2");
    EXPECT_EQ(log.lines("RDP").filter("Failed to copy file: ").size(), 1) << log.lines("RDP").join("\n").toStdString();
    EXPECT_TRUE(log.lines("RDP").filter("Failed to copy file: ").value(0).startsWith("CRITICAL"));
    EXPECT_TRUE(tools.failedLabel()->isVisible());
    EXPECT_TRUE(tools.failedLabel()->text().contains("gone.txt"));

    ASSERT_TRUE(f.drop({gone}));
    EXPECT_TRUE(tools.failedLabel()->isVisible());
    ASSERT_TRUE(f.drop({first}));
    EXPECT_FALSE(tools.failedLabel()->isVisible());
    EXPECT_FALSE(tools.copyDroppedFiles({}));
}

// The backend lists both dropped files, and the entry named drop.txt is picked whatever order they
// come in. Removing it deletes the file and logs once. Removing the same entry again deletes
// nothing and logs nothing new.
TEST(SessionToolsTest, RemoveDeletesTheEntryAndLogsOnlyWhatHappened)
{
    QTemporaryDir sources;
    SharedFolderTools f;
    ASSERT_TRUE(f.drop({writeFile(sources, "keep.txt", "k"), writeFile(sources, "drop.txt", "d")}));
    const QList<SharedFileEntry> listed = f.backend->sharedFiles();
    ASSERT_EQ(listed.size(), 2);
    const SharedFileEntry entry = listed[0].name == "drop.txt" ? listed[0] : listed[1];

    LogCapture log;
    f.tools->removeSharedFile(entry);
    EXPECT_EQ(f.tools->sharedFileRowNames(), QStringList{"keep.txt"});
    EXPECT_EQ(f.entries(), QStringList{"keep.txt"});
    EXPECT_EQ(log.lines("RDP").filter("RDP shared file removed: drop.txt").size(), 1) << log.all().toStdString();

    // An entry that is no longer listed is not reported as removed.
    f.tools->removeSharedFile(entry);
    EXPECT_EQ(log.lines("RDP").filter("RDP shared file removed: drop.txt").size(), 1) << log.all().toStdString();
    EXPECT_EQ(f.entries(), QStringList{"keep.txt"});
}

// The shared folder itself, its parent and its grandparent each contain the shared folder. Each is
// refused with that reason, and the folder stays empty.
TEST(SessionToolsTest, AFolderThatHoldsTheSharedFolderIsRefused)
{
    SharedFolderTools f;
    const QString data = QFileInfo(f.shared).path();
    for (const QString &source : {f.shared, data, QFileInfo(data).path()}) {
        ASSERT_TRUE(f.drop({source}));
        EXPECT_TRUE(f.tools->failedLabel()->isVisible());
        EXPECT_TRUE(f.tools->failedLabel()->text().contains("contains the shared folder"))
            << f.tools->failedLabel()->text().toStdString();
        EXPECT_EQ(f.entries(), QStringList()) << source.toStdString();
    }
    f.screenshot("tools-drop-refused");
}

TEST(SessionToolsTest, ACopyRunsBesideTheWindowAndClosingTheTabCancelsIt)
{
    QTemporaryDir sources;
    // 1 GiB without data on disk: the copy takes far longer than the test's next steps.
    QFile big(sources.filePath("big.bin"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(1024LL * 1024 * 1024));
    big.close();
    SharedFolderTools f;
    LogCapture log;

    // The copy runs while this test goes on: the view reports it is copying and shows "Copying..."
    // in its drop zone.
    ASSERT_TRUE(f.tools->copyDroppedFiles({QUrl::fromLocalFile(big.fileName())}));
    EXPECT_TRUE(f.tools->isCopying());
    QStringList texts;
    for (const QLabel *label : f.tools->dropZone()->findChildren<QLabel *>())
        texts << label->text();
    EXPECT_TRUE(texts.contains("Copying...")) << texts.join(", ").toStdString();
    f.screenshot("tools-copying");
    // A second drop waits for the first.
    EXPECT_FALSE(f.tools->copyDroppedFiles({QUrl::fromLocalFile(big.fileName())}));

    // Closing the tab through a manager that lists it cancels the running copy. The wait ends once
    // the backend stops copying, after which no entry and no temporary copy remain, and one
    // cancellation line is logged.
    TabManager manager;
    manager.addTab(f.tab);
    manager.closeTab(f.tab);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.backend->isCopyingSharedFiles(); }, 30'000));
    EXPECT_EQ(f.entries(), QStringList());  // neither the entry nor its temporary copy
    EXPECT_EQ(log.lines("RDP").filter("could not be copied: cancelled").size(), 1) << log.all().toStdString();
}

} // namespace

#include "app/DeferredDelete.h"
#include "app/SessionTabContentView.h"
#include "streams/PortForwardManager.h"

namespace {

// Setting a port forward after the content view exists makes it build a new session view. The fake
// session records the forward it was given for that view, which is null before and the new manager
// after.
TEST(SessionTabContentTest, AForwardSetLaterRebuildsTheSessionViewWithIt)
{
    auto tab = fakeTab("desk", SessionKind::Case::rdp, "RDP");
    SessionTabContentView content(tab.get());
    QWidget *before = content.sessionView();
    ASSERT_TRUE(before);
    EXPECT_EQ(fakeSessionOf(*tab)->viewForward, nullptr);
    auto forward = makeDeferred<PortForwardManager>();
    tab->setPortForwardManager(forward);
    EXPECT_NE(content.sessionView(), before);
    EXPECT_EQ(fakeSessionOf(*tab)->viewForward, forward.get());
}

} // namespace
