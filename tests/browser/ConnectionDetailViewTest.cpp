/*
 * Checks the read-only pane of a saved connection: the grid rows and symbol per protocol, the
 * protocol badge, and that no secret, creation time or colour depth appears anywhere. It also
 * checks that Return on either button requests a connect while only a click on Edit requests an
 * edit, and that the list row delegate leaves room for a name over host and port. The helpers read
 * widget texts through findChild, so they depend on object names and on the grid's two-column
 * layout.
 */
#include "browser/ConnectionDetailView.h"
#include "browser/ConnectionRowView.h"
#include "browser/Screenshot.h"
#include "browser/look/Look.h"
#include "support/ShownToolTip.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QListView>
#include <QStandardItemModel>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Label/value pairs of the detail's grid, in order.
QList<std::pair<QString, QString>> gridRows(ConnectionDetailView &view)
{
    QList<std::pair<QString, QString>> rows;
    // With no grid, the loop does not run and the result is empty.
    auto *grid = view.findChild<QGridLayout *>();
    for (int row = 0; grid && row < grid->rowCount(); ++row) {
        // Assumes both cells of every grid row hold a QLabel; a row of any other shape would
        // dereference null.
        auto *label = qobject_cast<QLabel *>(grid->itemAtPosition(row, 0)->widget());
        auto *value = qobject_cast<QLabel *>(grid->itemAtPosition(row, 1)->widget());
        rows.append({label->text(), value->text()});
    }
    return rows;
}

// Every text the pane shows or tells: labels, buttons, tooltips and accessible names.
QStringList allTexts(QWidget &view)
{
    QStringList texts;
    for (QWidget *widget : view.findChildren<QWidget *>()) {
        // Tooltips go through shownToolTip, so the test checks what a user would actually see
        // rather than the raw property.
        texts << shownToolTip(widget->toolTip()) << widget->accessibleName() << widget->accessibleDescription();
        if (auto *label = qobject_cast<QLabel *>(widget))
            texts << label->text();
        if (auto *button = qobject_cast<QPushButton *>(widget))
            texts << button->text();
    }
    // Widgets without a tooltip or accessible text add empty strings; dropping them keeps the
    // joined text to real content.
    texts.removeAll(QString());
    return texts;
}

} // namespace

TEST(ConnectionDetailView, RowsPerProtocolAndNoSecret)
{
    struct Case {
        SavedConnection connection;
        QString symbol;
        QList<std::pair<QString, QString>> rows;
    };
    const QDateTime created(QDate(2031, 7, 9), QTime(10, 0), Qt::UTC);
    // An empty username drops its row, while a single space still gets one. Only RDP shows a
    // resolution, even though the VNC connection also has desktop sizes.
    const Case cases[] = {
        {{.name = "vnc box", .connectionProtocol = ConnectionProtocol::vnc, .hostname = "v.lab", .port = 5900,
          .username = "ops", .password = "Sekr1tPw", .desktopWidth = 800, .desktopHeight = 600, .colorDepth = 24,
          .createdAt = created},
         "display",
         {{"Host:", "v.lab"}, {"Port:", "5900"}, {"Username:", "ops"}}},
        {{.name = "shell", .connectionProtocol = ConnectionProtocol::ssh, .hostname = "s.lab", .port = 22,
          .username = "", .password = "Sekr1tPw", .createdAt = created},
         "terminal",
         {{"Host:", "s.lab"}, {"Port:", "22"}}},
        {{.name = "desk", .connectionProtocol = ConnectionProtocol::rdp, .hostname = "r.lab", .port = 3389,
          .username = " ", .password = "Sekr1tPw", .desktopWidth = 2560, .desktopHeight = 1440, .colorDepth = 24,
          .createdAt = created},
         "desktopcomputer",
         {{"Host:", "r.lab"}, {"Port:", "3389"}, {"Username:", " "}, {"Resolution:", "2560 x 1440"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.connection.name.toStdString());
        ConnectionDetailView view(c.connection);
        EXPECT_EQ(gridRows(view), c.rows);
        EXPECT_EQ(view.findChild<QLabel *>(QStringLiteral("symbol"))->property(Look::symbolProperty).toString(), c.symbol);
        EXPECT_EQ(view.findChild<QLabel *>(QStringLiteral("badge"))->text(), rawValue(c.connection.connectionProtocol));
        const QString shown = allTexts(view).join(QLatin1Char('\n'));
        EXPECT_FALSE(shown.contains(QStringLiteral("Sekr1tPw")));
        EXPECT_FALSE(shown.contains(QStringLiteral("2031")));
        // Because this looks for the bare digits "24", every other shown value avoids them: 5900,
        // 22, 3389 and "2560 x 1440" contain no "24".
        EXPECT_FALSE(shown.contains(QStringLiteral("24"))) << shown.toStdString();  // the depth
    }
}

TEST(ConnectionDetailView, ReturnConnectsOnceAndEditIsHandedUp)
{
    QWidget window;
    auto *view = new ConnectionDetailView(SavedConnection{.name = "n", .hostname = "h", .port = 1}, &window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QSignalSpy connects(view, &ConnectionDetailView::connectRequested);
    QSignalSpy edits(view, &ConnectionDetailView::editRequested);

    // With the focus on either button, Return means "Connect" once.
    for (QPushButton *button : view->findChildren<QPushButton *>()) {
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Return);
    }
    // One Return press on each of the two buttons gives two connects and no edit, so Return does
    // not trigger Edit even when Edit has the focus.
    EXPECT_EQ(connects.size(), 2);
    EXPECT_EQ(edits.size(), 0);
    // The Edit button is found by its visible text, because the pane's buttons are not told apart
    // by object name here.
    QPushButton *edit = nullptr;
    for (QPushButton *button : view->findChildren<QPushButton *>()) {
        if (button->text() == QStringLiteral("Edit"))
            edit = button;
    }
    ASSERT_TRUE(edit);
    QTest::mouseClick(edit, Qt::LeftButton);
    EXPECT_EQ(edits.size(), 1);
    // The click adds an edit but no connect.
    EXPECT_EQ(connects.size(), 2);
}

TEST(ConnectionRowView, RowsFitNameOverHostAndPort)
{
    QStandardItemModel model;
    const QList<SavedConnection> connections{
        {.name = "Build server", .connectionProtocol = ConnectionProtocol::rdp, .hostname = "build.lab", .port = 3389,
         .username = "builder", .desktopWidth = 1920, .desktopHeight = 1080},
        {.name = "Router", .connectionProtocol = ConnectionProtocol::ssh, .hostname = "10.0.0.1", .port = 22},
        {.name = "Lab display", .connectionProtocol = ConnectionProtocol::vnc, .hostname = "vnc.lab", .port = 5900}};
    for (const SavedConnection &connection : connections) {
        auto *item = new QStandardItem;
        item->setData(QVariant::fromValue(connection), ConnectionRowView::connectionRole);
        model.appendRow(item);
    }
    QWidget window;
    auto *list = new QListView;
    list->setModel(&model);
    list->setItemDelegate(new ConnectionRowView(list));
    // Makes the second row the list's current row, so the saved screenshot shows a current row
    // next to the others.
    list->setCurrentIndex(model.index(1, 0));
    auto *detail = new ConnectionDetailView(connections.at(0));
    auto *layout = new QHBoxLayout(&window);
    layout->addWidget(list);
    layout->addWidget(detail, 1);
    window.resize(720, 460);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // Two lines (headline over caption) with 2 points above and below.
    const QFontMetrics name(Look::font(Look::TextStyle::headline));
    const QFontMetrics host(Look::font(Look::TextStyle::caption));
    // The row must hold the headline line, the caption line, 2 between them and 2 above and below.
    // For example, with a 20-pixel headline and a 15-pixel caption, a row needs at least 41
    // pixels.
    EXPECT_GE(list->visualRect(model.index(0, 0)).height(), name.height() + host.height() + 2 + 4);
    // The width must fit the host and port line in the caption font, so "build.lab:3389" is not
    // cut off.
    EXPECT_GE(list->visualRect(model.index(0, 0)).width(), host.horizontalAdvance(QStringLiteral("build.lab:3389")));
    saveScreenshot(&window, "connection-list-and-detail.png");
}
