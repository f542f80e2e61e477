// Tabs and their manager: selection after closing, teardown of the session and the forward, and
// the one state a tab reports.

#include "app/FakeSession.h"
#include "app/DeferredDelete.h"
#include "app/TabManager.h"
#include "streams/PortForwardManager.h"
#include "support/FakeApiServer.h"
#include "support/RunSync.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>

#include <gtest/gtest.h>

namespace {

// One close scenario over the tabs A, B and C; its name also names the generated test.
struct CloseCase {
    const char *name;
    int selected;     // index into A, B, C; -1: none
    int closed;       // index into A, B, C
    QStringList left; // names left, in order
    QString selectedAfter; // "" for none
};

class TabManagerCloseTest : public ::testing::TestWithParam<CloseCase>
{
};

// Builds A, B and C, applies the case's selection, closes one tab, then compares the names left,
// the selection, and the closed tab's session state.
TEST_P(TabManagerCloseTest, ClosingMovesTheSelectionOnlyWhenTheSelectedTabGoes)
{
    const CloseCase &c = GetParam();
    TabManager manager;
    QList<std::shared_ptr<SessionTab>> tabs;
    for (const char *name : {"A", "B", "C"}) {
        tabs.append(fakeTab(QString::fromLatin1(name)));
        manager.addTab(tabs.last());
    }
    // A selected index of -1 becomes nullopt, which clears the selection.
    manager.setSelectedTabID(c.selected < 0 ? std::nullopt : std::optional<QUuid>(tabs[c.selected]->id()));

    manager.closeTab(tabs[c.closed]);

    QStringList left;
    for (const auto &tab : manager.tabs())
        left.append(tab->name());
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(manager.selectedTab() ? manager.selectedTab()->name() : QString(), c.selectedAfter);
    EXPECT_EQ(fakeSessionOf(*tabs[c.closed])->state, SessionConnectionState::disconnected());
}

// Closing the selected B moves the selection to C, the tab that takes its place. Closing the
// selected last tab C moves it back to B. Closing C while A is selected keeps A, and with nothing
// selected the selection stays empty.
INSTANTIATE_TEST_SUITE_P(Cases, TabManagerCloseTest,
                         ::testing::Values(CloseCase{"middleSelected", 1, 1, {"A", "C"}, "C"},
                                           CloseCase{"lastSelected", 2, 2, {"A", "B"}, "B"},
                                           CloseCase{"otherSelected", 0, 2, {"A", "B"}, "A"},
                                           CloseCase{"noneSelected", -1, 1, {"A", "C"}, ""}),
                         [](const ::testing::TestParamInfo<CloseCase> &caseInfo) { return std::string(caseInfo.param.name); });

// Closing the only tab leaves no selection, and each added tab is selected and placed last, so
// after adding B then C, C is selected.
TEST(TabManagerTest, ClosingTheOnlyTabLeavesNoSelectionAndAddingSelectsTheNewLastTab)
{
    TabManager manager;
    auto a = fakeTab("A");
    manager.addTab(a);
    manager.closeTab(a);
    EXPECT_TRUE(manager.tabs().isEmpty());
    EXPECT_FALSE(manager.selectedTabID());

    auto b = fakeTab("B"), c = fakeTab("C");
    manager.addTab(b);
    manager.addTab(c);
    EXPECT_EQ(manager.selectedTab(), c.get());
    EXPECT_EQ(manager.tabs().last(), c);
}

// Selecting the tab that is already selected emits nothing. An ID that matches no tab still counts
// as a change and emits once, but selectedTab then returns null.
TEST(TabManagerTest, ReselectingEmitsNothingAndAnUnlistedIDSelectsNoTab)
{
    TabManager manager;
    auto a = fakeTab("A");
    manager.addTab(a);
    QSignalSpy changes(&manager, &TabManager::selectedTabIDChanged);
    manager.setSelectedTabID(a->id());
    EXPECT_EQ(changes.count(), 0);
    manager.setSelectedTabID(QUuid::createUuid());
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(manager.selectedTab(), nullptr);
}

// A tab closed in the error state keeps that error and its message instead of being reset to
// disconnected.
TEST(TabManagerTest, ClosingAFailedTabRemovesItAndKeepsItsMessage)
{
    TabManager manager;
    auto failed = fakeTab("A", SessionKind::Case::rdp, "RDP", SessionConnectionState::error("Host unreachable"));
    manager.addTab(failed);
    manager.closeTab(failed);
    EXPECT_TRUE(manager.tabs().isEmpty());
    EXPECT_EQ(failed->connectionState(), SessionConnectionState::error("Host unreachable"));
}

// closeAllTabs disconnects a connecting session as well as an idle one, and clears both the list
// and the selection.
TEST(TabManagerTest, ClosingAllTabsDisconnectsEverySession)
{
    TabManager manager;
    auto a = fakeTab("A"), b = fakeTab("B", SessionKind::Case::vnc, "VNC", SessionConnectionState::connecting());
    manager.addTab(a);
    manager.addTab(b);
    manager.closeAllTabs();
    EXPECT_TRUE(manager.tabs().isEmpty());
    EXPECT_FALSE(manager.selectedTabID());
    EXPECT_EQ(a->connectionState(), SessionConnectionState::disconnected());
    EXPECT_EQ(b->connectionState(), SessionConnectionState::disconnected());
}

TEST(TabManagerTest, ATabReportsItsSessionsStateAndOnlyRemoteDesktopsHaveAClipboard)
{
    const std::vector<SessionConnectionState> states{SessionConnectionState::disconnected(), SessionConnectionState::connecting(),
                                                     SessionConnectionState::connected(), SessionConnectionState::disconnecting(),
                                                     SessionConnectionState::error("boom")};
    for (const auto &state : states) {
        auto tab = fakeTab("A", SessionKind::Case::rdp, "RDP", state);
        EXPECT_EQ(tab->connectionState(), state);
        fakeSessionOf(*tab)->state = SessionConnectionState::disconnected(); // freed at once
    }
    auto rdp = fakeTab("R", SessionKind::Case::rdp, "RDP");
    auto shell = fakeTab("S", SessionKind::Case::ssh, "Shell");
    fakeSessionOf(*rdp)->clipboard = QStringLiteral("copied");
    fakeSessionOf(*shell)->clipboard = QStringLiteral("copied");
    // The RDP tab reports its session's clipboard text, while the SSH tab reports nullopt even
    // though its fake session holds text.
    EXPECT_EQ(rdp->lastRemoteClipboard(), QStringLiteral("copied"));
    EXPECT_EQ(shell->lastRemoteClipboard(), std::nullopt);
}

// A released tab frees a session still disconnecting only once that has ended.
TEST(TabManagerTest, ASessionStillTearingDownOutlivesItsTab)
{
    auto tab = fakeTab("A", SessionKind::Case::rdp, "RDP", SessionConnectionState::disconnecting());
    QPointer<FakeSession> session = fakeSessionOf(*tab);
    tab.reset();
    // Only deletes already posted are run. While the session is still disconnecting it survives
    // the tab, and once it reports disconnected, the next run deletes it and the QPointer turns
    // null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(session);
    session->setState(SessionConnectionState::disconnected());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(session);
}

// A closed tab's forward stops even when the tab is no longer listed; list and selection stay.
TEST(TabManagerTest, ClosingAnUnlistedTabStillStopsItsForwardAndDisconnects)
{
    // The forward's final target is a local server on a port the OS picks. The fake API server's
    // scenario maps port 3389 of the pod in namespace vms to that port.
    QTcpServer target;
    ASSERT_TRUE(target.listen(QHostAddress::LocalHost, 0));
    const QString pod = QStringLiteral("virt-launcher-win-abcde");
    FakeApiServerOptions options;
    options.scenario = QJsonObject{
        {"namespaces", QJsonArray{"vms"}},
        {"pods", QJsonArray{QJsonObject{{"metadata", QJsonObject{{"name", pod}, {"namespace", "vms"}}}}}},
        {"portForward", QJsonObject{{"vms/" + pod, QJsonObject{{"ports", QJsonObject{{"3389", target.serverPort()}}}}}}},
    };
    std::unique_ptr<FakeApiServer> fake;
    // Any exception from starting the fake server becomes a test failure carrying its message, and
    // FAIL returns from the test.
    try {
        fake = std::make_unique<FakeApiServer>(options);
    } catch (const std::exception &error) {
        FAIL() << "the fake API server did not start: " << error.what();
    }
    auto forward = makeDeferred<PortForwardManager>();
    // runSync waits for the forward to start, and the forward must be active so that closing the
    // tab has something to stop.
    runSync(forward->start(fake->serverURL(), "vms", pod, 3389, FakeApiServer::defaultToken, fake->caPEM()));
    ASSERT_TRUE(forward->state().isActive());

    TabManager manager;
    auto listed = fakeTab("A");
    manager.addTab(listed);
    // This tab is never added to the manager, so closing it must leave the manager's one tab and
    // its selection untouched while still idling the forward and disconnecting the session.
    auto unlisted = fakeTab("B", SessionKind::Case::rdp, "RDP");
    unlisted->setPortForwardManager(forward);
    manager.closeTab(unlisted);

    EXPECT_EQ(forward->state(), PortForwardState::idle());
    EXPECT_EQ(unlisted->connectionState(), SessionConnectionState::disconnected());
    EXPECT_EQ(manager.tabs().size(), 1);
    EXPECT_EQ(manager.selectedTab(), listed.get());
}

} // namespace
