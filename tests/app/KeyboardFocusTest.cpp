// Where typed keys go: the credentials sheet and the connection form take them in their first
// empty field (the sheet's list on its first saved login), Return is their default action (on a
// login's row, that login) and Escape cancels; Return or a double-click on a saved connection or
// a pod runs the detail's default action; the selected tab's session view takes the keyboard.
// Keys are typed into whatever has the focus, as a user types.

#include "app/AppTestSupport.h"
#include "app/TabBarView.h"
#include "app/TabItemView.h"
#include "app/TabManager.h"
#include "app/SessionTabContentView.h"
#include "browser/BrowserItemList.h"
#include "browser/BrowserItemModel.h"
#include "browser/ConnectionFormView.h"
#include "browser/KubeBrowserView.h"
#include "browser/KubeCredentialsSheet.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <functional>

namespace {

// Types `keys` into the widget that has the focus at each key: "\t" is Tab, "\r" Return and
// "\x1b" Escape.
void typeAsUser(const QString &keys)
{
    // Focus is read again before every key because Tab, Return or Escape can move it. In
    // "root\tsecret", "root" goes into the field that has the focus and "secret" into whichever
    // field the Tab reaches.
    for (const QChar key : keys) {
        QWidget *target = QApplication::focusWidget();
        // ASSERT_TRUE in a void helper returns only from this helper. The failure is recorded, but
        // the calling test keeps running.
        ASSERT_TRUE(target) << "no widget has the keyboard focus";
        if (key == QLatin1Char('\t'))
            QTest::keyClick(target, Qt::Key_Tab);
        else if (key == QLatin1Char('\r'))
            QTest::keyClick(target, Qt::Key_Return);
        else if (key == QLatin1Char('\x1b'))
            QTest::keyClick(target, Qt::Key_Escape);
        else
            QTest::keyClicks(target, QString(key));
    }
}

QString focusedName()
{
    QWidget *focused = QApplication::focusWidget();
    return focused ? focused->objectName() : QStringLiteral("<none>");
}

// The cases depend on this order (admin, then ops): the sheet's first row is expected to be
// administrator/pw1, and one Tab should reach ops/pw2.
const SavedCredential admin{.id = QUuid::createUuid(), .label = "Admin", .username = "administrator", .password = "pw1"};
const SavedCredential ops{.id = QUuid::createUuid(), .label = "Ops", .username = "ops", .password = "pw2"};

SavedConnection rdpWithoutUser()
{
    // The connection has a name but no username. The edited-form case therefore expects the focus
    // in "username", the first empty field, rather than in "name".
    return SavedConnection{.id = QUuid::createUuid(), .name = "lab", .connectionProtocol = ConnectionProtocol::rdp,
                           .hostname = "rdp.lab", .port = 3389, .desktopWidth = 1920, .desktopHeight = 1080,
                           .colorDepth = 32, .createdAt = QDateTime::currentDateTimeUtc()};
}

} // namespace

TEST(KeyboardFocus, SheetAndFormTakeTheKeysInTheirFirstEmptyField)
{
    // setCredentials replaces whatever the store loaded, so one store has no logins and the other
    // has exactly admin and ops.
    CredentialStore emptyStore(QStringLiteral("/nonexistent/default-credentials.json"));
    emptyStore.setCredentials({});
    CredentialStore savedStore(QStringLiteral("/nonexistent/default-credentials.json"));
    savedStore.setCredentials({admin, ops});

    // Each case opens a dialog and optionally runs a click. It then checks which field has the
    // focus, types the keys, and compares every signal heard, in order.
    struct Case {
        const char *what;
        std::function<QDialog *(QStringList &heard)> open;
        std::function<void(QDialog *)> before;  // a click before typing, or nothing
        QString focused;                        // the field that has the focus when typing starts
        QString keys;
        QStringList heard;
    };
    const auto sheet = [](CredentialStore *store) {
        // heard is captured by reference. This is safe only because each dialog is deleted at the
        // end of its loop pass, before that pass's list goes out of scope.
        return [store](QStringList &heard) -> QDialog * {
            auto *view = new KubeCredentialsSheet(QStringLiteral("vm1"), store);
            // The view itself is the context object, so the connection goes away with the dialog.
            QObject::connect(view, &KubeCredentialsSheet::connectRequested, view,
                             [&heard](const QString &user, const QString &password) { heard << "connect " + user + "/" + password; });
            QObject::connect(view, &KubeCredentialsSheet::cancelled, view, [&heard] { heard << "cancelled"; });
            return view;
        };
    };
    const auto form = [](std::optional<SavedConnection> existing) {
        return [existing](QStringList &heard) -> QDialog * {
            auto *view = new ConnectionFormView(existing);
            QObject::connect(view, &ConnectionFormView::saved, view, [&heard](const SavedConnection &connection) {
                // A new form has an empty username, so the expected text ends in "as " with a
                // trailing space.
                heard << "saved " + connection.name + "@" + connection.hostname + " as " + connection.username;
            });
            QObject::connect(view, &ConnectionFormView::cancelled, view, [&heard] { heard << "cancelled"; });
            return view;
        };
    };
    const auto useOther = [](QDialog *view) {
        // The click leaves the list of saved logins. Afterwards the sheet is expected to focus its
        // username field, as with an empty store.
        QTest::mouseClick(view->findChild<QPushButton *>(QStringLiteral("useOther")), Qt::LeftButton);
    };
    // In "lab\t\trdp.lab\r", two Tabs move the focus from name to the field whose text becomes the
    // hostname, as "@rdp.lab" in the expected line shows. "Return without a host" expects no
    // signal at all: neither saved nor cancelled.
    const Case cases[] = {
        {"sheet with no saved login", sheet(&emptyStore), {}, "username", "root\tsecret\r", {"connect root/secret"}},
        {"sheet with saved logins: Return on the first row", sheet(&savedStore), {}, "credentialRow", "\r", {"connect administrator/pw1"}},
        {"sheet with saved logins: Return on the next row", sheet(&savedStore), {}, "credentialRow", "\t\r", {"connect ops/pw2"}},
        {"sheet after Use other credentials", sheet(&savedStore), useOther, "username", "root\tsecret\r", {"connect root/secret"}},
        {"sheet: Escape cancels", sheet(&emptyStore), {}, "username", "ro\x1b", {"cancelled"}},
        {"new connection: Return saves", form(std::nullopt), {}, "name", "lab\t\trdp.lab\r", {"saved lab@rdp.lab as "}},
        {"new connection: Return without a host", form(std::nullopt), {}, "name", "lab\r", {}},
        {"new connection: Escape cancels", form(std::nullopt), {}, "name", "lab\x1b", {"cancelled"}},
        {"edited connection: its empty user name", form(rdpWithoutUser()), {}, "username", "ops\r", {"saved lab@rdp.lab as ops"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QStringList heard;
        // view is declared after heard, so it is destroyed first, before the list its lambdas
        // write to. It is also deleted when an ASSERT ends the test early.
        std::unique_ptr<QDialog> view(c.open(heard));
        view->show();
        // focusWidget follows only the active window, so the focus check must wait for activation.
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
        if (c.before)
            c.before(view.get());
        // The names are compared as std::string so that gtest prints both on a mismatch.
        EXPECT_EQ(focusedName().toStdString(), c.focused.toStdString());
        typeAsUser(c.keys);
        // Joining both lists makes the check order-sensitive. An empty expectation joins to "", so
        // any stray signal fails the case.
        EXPECT_EQ(heard.join(" | ").toStdString(), c.heard.join(" | ").toStdString());
    }
}

TEST_F(WindowTest, ReturnOrADoubleClickOnARowRunsTheDetailsDefaultAction)
{
    ContentView *view = makeWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view));
    TabManager *tabs = view->state()->tabManager();

    // A saved connection: click, then Return connects; a double-click connects too.
    store->add(SavedConnection{.id = QUuid::createUuid(), .name = "kiosk", .connectionProtocol = ConnectionProtocol::vnc,
                               .hostname = "127.0.0.1", .port = 5900, .colorDepth = 32,
                               .createdAt = QDateTime::currentDateTimeUtc()});
    // Mode 1 shows the saved connections; the test takes item 0 to be "kiosk", which the tab name
    // check below confirms.
    QTest::mouseClick(view->modeButton(1), Qt::LeftButton);
    QListWidget *list = view->localList();
    const QPoint row = list->visualItemRect(list->item(0)).center();
    // visualItemRect is in viewport coordinates, so the click goes to the viewport, not to the
    // list.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row);
    ASSERT_TRUE(view->state()->selectedConnection());
    // Return goes to whatever the row click left focused. This checks that the click leaves the
    // keys where Return reaches the detail's default action.
    typeAsUser(QStringLiteral("\r"));
    ASSERT_EQ(tabs->tabs().size(), 1) << "Return after a click on the row did not connect";
    EXPECT_EQ(tabs->tabs().at(0)->name(), "kiosk");
    // A double-click opens another tab rather than reusing the first: the count goes from 1 to 2.
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row);
    EXPECT_EQ(tabs->tabs().size(), 2) << "a double-click on the row did not connect";

    // A running pod: Return on its row opens its shell.
    QTest::mouseClick(view->modeButton(0), Qt::LeftButton);
    // Pods arrive asynchronously: waitForLoaded is called first, then the model is polled until
    // the row exists.
    ASSERT_TRUE(waitForLoaded());
    BrowserItemList *items = view->browser()->itemList();
    const BrowserItemModel *model = view->browser()->itemModel();
    QModelIndex pod;
    ASSERT_TRUE(waitFor([&] {
        // The model has two levels, with sections at the top and items beneath them. podAt is null
        // for rows that are not pods, and the outer loop stops once the pod is found.
        for (int section = 0; section < model->rowCount() && !pod.isValid(); ++section)
            for (int at = 0; at < model->rowCount(model->index(section, 0)); ++at) {
                const QModelIndex index = model->index(at, 0, model->index(section, 0));
                if (model->podAt(index) && model->podAt(index)->name == "tools-0")
                    pod = index;
            }
        return pod.isValid();
    }, "the row of pod tools-0"));
    // visualRect of a child index is also in viewport coordinates.
    QTest::mouseClick(items->viewport(), Qt::LeftButton, {}, items->visualRect(pod).center());
    ASSERT_TRUE(view->state()->selection()->selectedPod());
    EXPECT_EQ(view->state()->selection()->selectedPod()->name, "tools-0");
    typeAsUser(QStringLiteral("\r"));
    // The shell opens asynchronously. Its tab is the third, after the two kiosk tabs.
    ASSERT_TRUE(waitFor([&] { return tabs->tabs().size() == 3; }, "the shell tab of tools-0"));
    EXPECT_EQ(tabs->tabs().at(2)->name(), "tools-0");
}

TEST_F(WindowTest, TheSelectedTabsSessionViewTakesTheKeyboard)
{
    ContentView *view = makeWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view));
    TabManager *tabs = view->state()->tabManager();
    // first and second use fakeTab's defaults. later and behind are SSH sessions that start out
    // connecting, so each can switch to connected during the test.
    const auto first = fakeTab("first");
    const auto second = fakeTab("second");
    const auto later = fakeTab("later", SessionKind::Case::ssh, "SSH", SessionConnectionState::connecting());
    const auto behind = fakeTab("behind", SessionKind::Case::ssh, "SSH", SessionConnectionState::connecting());
    // Returns null when a tab's content is not a SessionTabContentView, so comparing it with
    // focusWidget fails instead of crashing.
    const auto sessionView = [&](const std::shared_ptr<SessionTab> &tab) {
        auto *content = qobject_cast<SessionTabContentView *>(view->tabContent(tab->id()));
        return content ? content->sessionView() : nullptr;
    };
    tabs->addTab(first);
    tabs->addTab(second);
    // addTab selects the added tab, so second is selected and its session view is expected to hold
    // the focus.
    EXPECT_EQ(QApplication::focusWidget(), sessionView(second)) << "a new selected tab";

    // A click on a tab in the strip.
    view->modeButton(0)->setFocus();
    TabItemView *item = nullptr;
    // The item is matched by its tab pointer, not by its position in the strip.
    for (TabItemView *candidate : view->tabBar()->findChildren<TabItemView *>())
        if (candidate->tab() == first.get())
            item = candidate;
    ASSERT_TRUE(item);
    QTest::mouseClick(item, Qt::LeftButton);
    ASSERT_EQ(tabs->selectedTabID(), first->id());
    EXPECT_EQ(QApplication::focusWidget(), sessionView(first)) << "a tab clicked in the strip";

    // A session that connects while its tab is selected takes the keys back from the sidebar...
    tabs->addTab(later);
    // The search field takes the focus so that the connection of later has to pull it back.
    view->browser()->searchField()->setFocus();
    fakeSessionOf(*later)->setState(SessionConnectionState::connected());
    // The focus may move only after events are processed, hence the polling.
    EXPECT_TRUE(waitFor([&] { return QApplication::focusWidget() == sessionView(later); }, "the connected tab's view focused"));
    // ...one behind the selected tab does not.
    tabs->addTab(behind);
    // Selecting later gives its view the focus. The ASSERT fixes this as the starting point for
    // the next check.
    tabs->setSelectedTabID(later->id());
    ASSERT_EQ(QApplication::focusWidget(), sessionView(later));
    fakeSessionOf(*behind)->setState(SessionConnectionState::connected());
    // qWait(0) processes pending events once, so a queued focus change caused by behind connecting
    // would happen before the check.
    QTest::qWait(0);
    EXPECT_EQ(QApplication::focusWidget(), sessionView(later));
}
