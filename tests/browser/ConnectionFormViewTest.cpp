/*
 * Exercises the connection form through its widgets, as a user would: it types into line edits
 * found by object name, steps the protocol picker with arrow keys, and clicks buttons found by
 * their label. The Form helper owns and shows one view per test or per case, and stored() supplies
 * an existing VNC record that puts the form in edit mode. The tests check the add-mode defaults
 * and, for each protocol, the port, the visible sections and the fixed height. They also check the
 * record carried by saved(), which buttons are enabled, and that cancelling only emits a signal.
 */
#include "browser/ConnectionFormView.h"
#include "browser/Screenshot.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The form's widgets, found as a user would by their labels.
struct Form {
    // The view is shown at once so that isVisible() on group boxes and fields reflects the layout.
    // Passing a record gives the form a "Save" button instead of "Add".
    explicit Form(const std::optional<SavedConnection> &existing = std::nullopt) : view(existing) { view.show(); }

    // Finds the edit by object name, so every test depends on the view naming its fields "name",
    // "hostname", "port" and so on.
    QLineEdit *field(const char *name) { return view.findChild<QLineEdit *>(QLatin1String(name)); }
    QComboBox *protocol() { return view.findChild<QComboBox *>(QStringLiteral("protocol")); }
    // Returns the first button whose text matches exactly, or nullptr; tests use a null result to
    // assert that a button is absent, such as "Save" while adding.
    QPushButton *button(const QString &text)
    {
        for (QPushButton *candidate : view.findChildren<QPushButton *>()) {
            if (candidate->text() == text)
                return candidate;
        }
        return nullptr;
    }
    // Collects only the titles of visible group boxes, so the sections a protocol hides drop out
    // of the list.
    QStringList sections()
    {
        QStringList shown;
        for (QGroupBox *box : view.findChildren<QGroupBox *>()) {
            if (box->isVisible())
                shown << box->title();
        }
        return shown;
    }
    // selectAll() makes the typed text replace the old content. For empty text keyClicks types
    // nothing, so Backspace deletes the selection and leaves the field empty.
    void type(const char *name, const QString &text)
    {
        QLineEdit *edit = field(name);
        edit->selectAll();
        QTest::keyClicks(edit, text);
        if (text.isEmpty())
            QTest::keyClick(edit, Qt::Key_Backspace);
    }
    // Picks a protocol the way a user does: through the picker's keyboard.
    void pick(ConnectionProtocol wanted)
    {
        // Focus goes to the picker first so the key clicks reach it. The target is the protocol's
        // position in allCases(), and the loops assume the combo lists its items in that order,
        // moving one entry per Down or Up until the index matches.
        this->protocol()->setFocus();
        const int target = int(allCases<ConnectionProtocol>().indexOf(wanted));
        while (this->protocol()->currentIndex() < target)
            QTest::keyClick(this->protocol(), Qt::Key_Down);
        while (this->protocol()->currentIndex() > target)
            QTest::keyClick(this->protocol(), Qt::Key_Up);
    }

    // Held by value, so the view is destroyed with its Form at the end of each test or loop
    // iteration.
    ConnectionFormView view;
};

// An edit-mode record: VNC on the non-default port 5901, with credentials, a 1280x800 display at
// depth 16 and both timestamps set, which an edit must carry through unchanged.
SavedConnection stored()
{
    return SavedConnection{.id = QUuid::createUuid(), .name = "lab", .connectionProtocol = ConnectionProtocol::vnc,
                           .hostname = "vnc.lab", .port = 5901, .username = "ops", .password = "pw",
                           .desktopWidth = 1280, .desktopHeight = 800, .colorDepth = 16,
                           .createdAt = QDateTime(QDate(2024, 5, 1), QTime(8, 0), Qt::UTC),
                           .lastConnectedAt = QDateTime(QDate(2024, 6, 1), QTime(9, 0), Qt::UTC)};
}

} // namespace

TEST(ConnectionFormView, AddingStartsFromDefaultsAndProtocolsSwitchPortSectionsAndHeight)
{
    Form form;
    EXPECT_EQ(form.protocol()->currentText(), QStringLiteral("RDP"));
    EXPECT_EQ(form.field("port")->text(), QStringLiteral("3389"));
    EXPECT_EQ(form.field("desktopWidth")->text(), QStringLiteral("1920"));
    EXPECT_EQ(form.field("desktopHeight")->text(), QStringLiteral("1080"));
    EXPECT_EQ(form.sections(), (QStringList{"Connection", "Credentials", "Display"}));
    EXPECT_EQ(form.view.size(), QSize(400, 420));
    EXPECT_EQ(form.field("password")->echoMode(), QLineEdit::Password);
    ASSERT_TRUE(form.button("Add"));
    EXPECT_FALSE(form.button("Add")->isEnabled());
    EXPECT_FALSE(form.button("Save"));

    struct Step {
        ConnectionProtocol protocol;
        const char *port;
        QStringList sections;
        int height;
    };
    form.type("port", QStringLiteral("4000"));  // a typed port is replaced at the next switch
    form.type("name", QStringLiteral("Build server"));
    form.type("hostname", QStringLiteral("build.lab"));
    // Switches VNC, then SSH, then back to RDP; each switch overwrites the typed 4000 with the
    // protocol's default port. The height grows 260, 340, 420 as one, two, then three sections
    // show.
    for (const Step &step : {Step{ConnectionProtocol::vnc, "5900", {"Connection"}, 260},
                             Step{ConnectionProtocol::ssh, "22", {"Connection", "Credentials"}, 340},
                             Step{ConnectionProtocol::rdp, "3389", {"Connection", "Credentials", "Display"}, 420}}) {
        form.pick(step.protocol);
        EXPECT_EQ(form.field("port")->text(), QLatin1String(step.port));
        EXPECT_EQ(form.sections(), step.sections);
        EXPECT_EQ(form.view.size(), QSize(400, step.height));
        // Every field of the shown sections keeps a usable height at the form's fixed size.
        for (QLineEdit *edit : form.view.findChildren<QLineEdit *>()) {
            if (edit->isVisible()) {
                EXPECT_GE(edit->height(), edit->minimumSizeHint().height()) << edit->objectName().toStdString();
            }
        }
        // One screenshot per protocol, named from its lowercased raw value.
        saveScreenshot(&form.view, ("connection-form-" + rawValue(step.protocol).toLower().toStdString() + ".png").c_str());
    }
}

TEST(ConnectionFormView, EditedPortStaysUntilTheProtocolChanges)
{
    // Loading a stored record keeps its own port, 5901, rather than the VNC default; only a later
    // protocol change replaces it, here with SSH's 22.
    Form form(stored());
    EXPECT_EQ(form.protocol()->currentText(), QStringLiteral("VNC"));
    EXPECT_EQ(form.field("port")->text(), QStringLiteral("5901"));
    EXPECT_EQ(form.sections(), QStringList{"Connection"});
    EXPECT_EQ(form.view.height(), 260);
    ASSERT_TRUE(form.button("Save"));
    EXPECT_TRUE(form.button("Save")->isEnabled());
    form.pick(ConnectionProtocol::ssh);
    EXPECT_EQ(form.field("port")->text(), QStringLiteral("22"));
}

TEST(ConnectionFormView, SaveBuildsTheRecordFromTheTypedFields)
{
    struct Case {
        const char *what;
        std::optional<SavedConnection> existing;
        std::optional<ConnectionProtocol> pick;
        QList<std::pair<const char *, QString>> typed;
        SavedConnection expected;  // id, dates and depth are checked apart
    };
    const SavedConnection edited = stored();
    SavedConnection editedResult = edited;
    editedResult.name = QStringLiteral("lab 2");
    editedResult.port = 5900;
    editedResult.connectionProtocol = ConnectionProtocol::vnc;

    // Expected outcomes: names and hosts keep their spaces; "+22" and " 22" parse to 22. Width "0"
    // is kept, while "1e3", "-5" and "" fall back to 1920 or 1080. Port 65536 falls back to VNC's
    // 5900, and the credentials typed before switching to VNC survive though hidden.
    const Case cases[] = {
        {"spaces kept, numbers parsed", std::nullopt, std::nullopt,
         {{"name", "  "}, {"hostname", " host "}, {"port", "+22"}, {"username", " me "}, {"password", " p "},
          {"desktopWidth", "0"}, {"desktopHeight", "1e3"}},
         SavedConnection{.name = "  ", .connectionProtocol = ConnectionProtocol::rdp, .hostname = " host ", .port = 22,
                         .username = " me ", .password = " p ", .desktopWidth = 0, .desktopHeight = 1080}},
        {"unparsable port and size fall back", std::nullopt, ConnectionProtocol::ssh,
         {{"name", "box"}, {"hostname", "h"}, {"port", " 22"}, {"desktopWidth", "-5"}, {"desktopHeight", ""}},
         SavedConnection{.name = "box", .connectionProtocol = ConnectionProtocol::ssh, .hostname = "h", .port = 22,
                         .desktopWidth = 1920, .desktopHeight = 1080}},
        {"hidden VNC login kept", std::nullopt, ConnectionProtocol::vnc,
         {{"name", "v"}, {"hostname", "h"}, {"username", "admin"}, {"password", "secret"}, {"port", "65536"}},
         SavedConnection{.name = "v", .connectionProtocol = ConnectionProtocol::vnc, .hostname = "h", .port = 5900,
                         .username = "admin", .password = "secret", .desktopWidth = 1920, .desktopHeight = 1080}},
        {"an edit replaces the fields", edited, std::nullopt, {{"name", "lab 2"}, {"port", "5900"}}, editedResult},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Form form(c.existing);
        // Typed before the switch, so a switch to VNC hides what was typed.
        for (const auto &[field, text] : c.typed) {
            if (QLatin1String(field) != QLatin1String("port"))
                form.type(field, text);
        }
        if (c.pick)
            form.pick(*c.pick);
        // The port is typed after the pick, because a protocol switch overwrites the port field.
        for (const auto &[field, text] : c.typed) {
            if (QLatin1String(field) == QLatin1String("port"))
                form.type(field, text);
        }
        // The spy is attached before the click so it records the single emission.
        QSignalSpy saved(&form.view, &ConnectionFormView::saved);
        QPushButton *confirm = form.button(c.existing ? "Save" : "Add");
        ASSERT_TRUE(confirm && confirm->isEnabled());
        QTest::mouseClick(confirm, Qt::LeftButton);
        ASSERT_EQ(saved.size(), 1);
        EXPECT_TRUE(form.view.isVisible());  // the presenter closes it
        auto result = saved.at(0).at(0).value<SavedConnection>();
        // An edit keeps the stored id, dates and depth 16, so the whole record is compared. An add
        // gets a fresh id, depth 32, no lastConnectedAt and a createdAt within 60 seconds of now;
        // these are copied into the expectation before comparing.
        if (c.existing) {
            EXPECT_EQ(result, c.expected);
        } else {
            EXPECT_FALSE(result.id.isNull());
            EXPECT_EQ(result.colorDepth, 32u);
            EXPECT_EQ(result.lastConnectedAt, std::nullopt);
            EXPECT_LE(qAbs(result.createdAt.secsTo(QDateTime::currentDateTimeUtc())), 60);
            SavedConnection expected = c.expected;
            expected.id = result.id;
            expected.createdAt = result.createdAt;
            expected.colorDepth = 32;
            EXPECT_EQ(result, expected);
        }
    }
}

TEST(ConnectionFormView, ConfirmNeedsNameAndHostAsTypedAndCancelNeverCloses)
{
    Form form;
    QPushButton *add = form.button("Add");
    // A name of one space counts as filled; "Add" stays off only because the hostname is still
    // empty.
    form.type("name", QStringLiteral(" "));
    EXPECT_FALSE(add->isEnabled());
    form.type("hostname", QStringLiteral("h"));
    EXPECT_TRUE(add->isEnabled());
    form.type("name", QString());
    EXPECT_FALSE(add->isEnabled());

    QSignalSpy cancelled(&form.view, &ConnectionFormView::cancelled);
    QSignalSpy saved(&form.view, &ConnectionFormView::saved);
    // Both the Cancel button and Escape emit cancelled(), and the view stays visible either way.
    QTest::mouseClick(form.button("Cancel"), Qt::LeftButton);
    QTest::keyClick(form.field("hostname"), Qt::Key_Escape);
    EXPECT_EQ(cancelled.size(), 2);
    QTest::keyClick(form.field("hostname"), Qt::Key_Return);  // "Add" is disabled
    EXPECT_EQ(saved.size(), 0);
    EXPECT_TRUE(form.view.isVisible());
}
