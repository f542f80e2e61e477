/*
 * Tests the credentials sheet for a machine named vm1 against a real CredentialStore written to
 * the test's data folder. Each test first builds a StoreOnDisk, then a Sheet that shows the view
 * and finds its parts by object name, so the tests rely on names such as "connect", "username",
 * "saveLabel" and "credentialRow". A QSignalSpy on connectRequested records each login sent up,
 * and the store is read back to see what was saved and when. The three tests cover the form shown
 * for an empty store, the list of saved rows, and deletion through the context menu with the
 * switch between list and form.
 */
#include "browser/KubeCredentialsSheet.h"
#include "browser/Screenshot.h"
#include "model/CredentialStore.h"
#include "platform/Paths.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A real store on the test's private data folder, starting from the given logins.
class StoreOnDisk
{
public:
    // The old data folder is removed first so that a file saved by an earlier test cannot leak
    // into this one.
    explicit StoreOnDisk(const QList<SavedCredential> &credentials)
    {
        QDir(Paths::dataDirectory()).removeRecursively();  // the test's private data folder
        // No defaults file: an empty store stays empty.
        store = std::make_unique<CredentialStore>(QStringLiteral("/nonexistent/default-credentials.json"));
        // Saving right away makes the disk match the given list, which the first test later checks
        // by reading the data folder back.
        store->setCredentials(credentials);
        store->save();
    }
    std::unique_ptr<CredentialStore> store;
};

struct Sheet {
    // The name "vm1" is what the first test expects in the title "Connect to vm1". Waiting for
    // exposure makes visibility and the sheet's size reflect a laid-out window.
    explicit Sheet(CredentialStore *store) : view(QStringLiteral("vm1"), store)
    {
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    QPushButton *button(const char *name) { return view.findChild<QPushButton *>(QLatin1String(name)); }
    QLineEdit *field(const char *name) { return view.findChild<QLineEdit *>(QLatin1String(name)); }
    // findChildren also returns hidden widgets, so only the rows a user can see are counted.
    QList<QPushButton *> rows()
    {
        QList<QPushButton *> visible;
        for (QPushButton *row : view.findChildren<QPushButton *>(QStringLiteral("credentialRow"))) {
            if (row->isVisible())
                visible << row;
        }
        return visible;
    }
    // ASSERT_EQ inside a void helper returns from the helper only. If the menu does not hold
    // exactly one action, the caller's test goes on without deleting anything.
    void deleteFromMenu(const SavedCredential &credential)
    {
        std::unique_ptr<QMenu> menu = view.contextMenu(credential);
        ASSERT_EQ(menu->actions().size(), 1);
        EXPECT_EQ(menu->actions().at(0)->text(), QStringLiteral("Delete"));
        menu->actions().at(0)->trigger();
    }

    KubeCredentialsSheet view;
};

// Both logins get fresh ids on every run. Blank's empty user name checks that an empty name still
// goes up, as a null QString.
const SavedCredential admin{.id = QUuid::createUuid(), .label = "Admin", .username = "administrator", .password = "pw1"};
const SavedCredential blank{.id = QUuid::createUuid(), .label = "Blank", .username = "", .password = "pw2"};

} // namespace

TEST(KubeCredentialsSheet, EmptyStoreShowsTheFormAndLabelsAreStoredBeforeConnect)
{
    StoreOnDisk disk({});
    Sheet sheet(disk.store.get());
    EXPECT_EQ(sheet.view.findChild<QLabel *>(QStringLiteral("title"))->text(), QStringLiteral("Connect to vm1"));
    EXPECT_TRUE(sheet.view.formShown());
    EXPECT_FALSE(sheet.button("useOther")->isVisible());
    // The width is fixed at 380, while the height only has a lower bound of 200.
    EXPECT_EQ(sheet.view.width(), 380);
    EXPECT_GE(sheet.view.height(), 200);
    QPushButton *connectButton = sheet.button("connect");
    ASSERT_TRUE(connectButton->isVisible());
    saveScreenshot(&sheet.view, "credentials-sheet-form.png");
    EXPECT_FALSE(connectButton->isEnabled());

    // Each entry is a copy of the store taken as connectRequested fires, which shows whether the
    // login was saved before the signal went out.
    QList<QList<SavedCredential>> storeAtConnect;
    QSignalSpy connects(&sheet.view, &KubeCredentialsSheet::connectRequested);
    QObject::connect(&sheet.view, &KubeCredentialsSheet::connectRequested, [&] { storeAtConnect << disk.store->credentials(); });

    // A user name alone enables Connect; an empty label stores nothing.
    QTest::keyClicks(sheet.field("username"), QStringLiteral("root"));
    ASSERT_TRUE(connectButton->isEnabled());
    QTest::keyClick(sheet.field("username"), Qt::Key_Return);
    ASSERT_EQ(connects.size(), 1);
    // The password field is untouched, so it arrives as a null QString beside "root".
    EXPECT_EQ(connects.at(0), (QList<QVariant>{QStringLiteral("root"), QString()}));
    EXPECT_TRUE(disk.store->credentials().isEmpty());

    // A label of spaces is a label: stored (on disk too) before the login goes up.
    QTest::keyClicks(sheet.field("password"), QStringLiteral(" pw "));
    QTest::keyClicks(sheet.field("saveLabel"), QStringLiteral("  "));
    QTest::mouseClick(connectButton, Qt::LeftButton);
    ASSERT_EQ(connects.size(), 2);
    EXPECT_EQ(connects.at(1), (QList<QVariant>{QStringLiteral("root"), QStringLiteral(" pw ")}));
    // Entry 1 is the store as it was at the second emission. It already holds the login labelled
    // with two spaces.
    ASSERT_EQ(storeAtConnect.at(1).size(), 1);
    EXPECT_EQ(storeAtConnect.at(1).at(0).label, QStringLiteral("  "));
    EXPECT_EQ(storeAtConnect.at(1).at(0).password, QStringLiteral(" pw "));
    // A second store built with the same missing defaults path reads only what was saved to disk,
    // so equality shows that the save reached the file.
    CredentialStore reread(QStringLiteral("/nonexistent/default-credentials.json"));
    EXPECT_EQ(reread.credentials(), disk.store->credentials());
}

TEST(KubeCredentialsSheet, ListRowsConnectByClickOrReturnAndNoButtonIsTheDefault)
{
    StoreOnDisk disk({admin, blank});
    Sheet sheet(disk.store.get());
    EXPECT_FALSE(sheet.view.formShown());
    ASSERT_EQ(sheet.rows().size(), 2);
    EXPECT_FALSE(sheet.button("connect")->isVisible());
    saveScreenshot(&sheet.view, "credentials-sheet-list.png");
    // A default or auto-default button would be pressed by Return. The test requires none, so
    // Return can only act on a focused row.
    for (QPushButton *button : sheet.view.findChildren<QPushButton *>())
        EXPECT_FALSE(button->isDefault() || button->autoDefault()) << button->text().toStdString();

    // Return connects only on a row, with that row's login.
    QSignalSpy connects(&sheet.view, &KubeCredentialsSheet::connectRequested);
    QSignalSpy cancels(&sheet.view, &KubeCredentialsSheet::cancelled);
    // Return is sent to the focused Cancel and then to the sheet itself. Neither connects, and
    // Cancel is not counted either: the final count of 2 is the Escape and the click.
    sheet.button("cancel")->setFocus();
    QTest::keyClick(sheet.button("cancel"), Qt::Key_Return);
    QTest::keyClick(&sheet.view, Qt::Key_Return);
    EXPECT_EQ(connects.size(), 0);
    sheet.rows().at(1)->setFocus();
    // Keypad Enter counts as Return. Row 1 is blank, so the login has an empty user name and
    // "pw2".
    QTest::keyClick(sheet.rows().at(1), Qt::Key_Enter, Qt::KeypadModifier);  // an empty user name too
    ASSERT_EQ(connects.size(), 1);
    EXPECT_EQ(connects.at(0), (QList<QVariant>{QString(), QStringLiteral("pw2")}));

    QTest::mouseClick(sheet.rows().at(0), Qt::LeftButton);
    ASSERT_EQ(connects.size(), 2);
    EXPECT_EQ(connects.at(1), (QList<QVariant>{QStringLiteral("administrator"), QStringLiteral("pw1")}));
    // Connecting from a row leaves the store as it was.
    EXPECT_EQ(disk.store->credentials().size(), 2);

    QTest::keyClick(&sheet.view, Qt::Key_Escape);
    QTest::mouseClick(sheet.button("cancel"), Qt::LeftButton);
    EXPECT_EQ(cancels.size(), 2);
    // Cancelling only emits cancelled; the sheet stays open, and closing it is left to whoever
    // receives the signal.
    EXPECT_TRUE(sheet.view.isVisible());
}

TEST(KubeCredentialsSheet, DeletingTheLastShowsTheFormAndOtherCredentialsStay)
{
    StoreOnDisk disk({admin, blank});
    {
        Sheet sheet(disk.store.get());
        // The height before deleting is kept to check that removing a row never makes the sheet
        // taller.
        const int heightWithTwo = sheet.view.height();
        sheet.deleteFromMenu(admin);
        EXPECT_EQ(disk.store->credentials(), QList<SavedCredential>{blank});
        EXPECT_EQ(sheet.rows().size(), 1);
        EXPECT_LE(sheet.view.height(), heightWithTwo);
        // Deleting the last row switches to the form, and Connect becomes the default button
        // there, unlike in the list.
        sheet.deleteFromMenu(blank);
        EXPECT_TRUE(sheet.view.formShown());
        EXPECT_TRUE(sheet.button("connect")->isVisible());
        EXPECT_TRUE(sheet.button("connect")->isDefault());
        // Filled elsewhere while the form shows only because the store was empty: the list returns.
        disk.store->add(admin);
        EXPECT_FALSE(sheet.view.formShown());
        EXPECT_EQ(sheet.rows().size(), 1);
    }
    // A new sheet over the same store, which now holds admin again, starts with the list.
    Sheet sheet(disk.store.get());
    QTest::mouseClick(sheet.button("useOther"), Qt::LeftButton);
    EXPECT_TRUE(sheet.view.formShown());
    // Once asked for, the form stays whatever happens to the store.
    disk.store->add(blank);
    disk.store->delete_(admin.id);
    EXPECT_TRUE(sheet.view.formShown());
    // The rows still exist as children, but none is visible while the form is shown.
    EXPECT_TRUE(sheet.rows().isEmpty());
}
