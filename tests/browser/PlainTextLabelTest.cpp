/*
 * Checks that the label helpers, the elided label and the guest info and pod detail views show
 * server-chosen text in plain-text format, so markup is neither rendered nor able to inflate a
 * layout. The first test builds one label per helper for each hostile string and checks its
 * format, text and size hint. The second fills a GuestInfoView and a KubePodDetailView with the
 * same strings and checks every non-empty child label and each view's minimum size.
 */
#include "browser/GuestInfoView.h"
#include "browser/KubePodDetailView.h"
#include "browser/ViewLabels.h"
#include "browser/look/ElidedLabel.h"
#include "browser/look/Look.h"
#include "support/ShownToolTip.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <memory>

// Texts that servers, guests and remote desktops chose are shown as they are, never as markup.

namespace {

// Each string would look different if rendered as rich text: a heading, a link, a huge image and a
// line break. The image's 20000-pixel size is what the size checks catch.
const QString hostile[] = {
    QStringLiteral("<h1>Windows Server</h1>"),
    QStringLiteral("<a href=\"https://example.invalid/\">Click to update</a>"),
    QStringLiteral("<img src=\"/usr/share/pixmaps/debian-logo.png\" width=\"20000\" height=\"20000\">"),
    QStringLiteral("<b>eth0</b><br>10.0.0.5"),
};

// The label shows the text as typed, on one line of ordinary size.
void expectShownAsTyped(const QLabel *label, const QString &text)
{
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << text.toStdString();
    EXPECT_EQ(label->text(), text);
    // These bounds fit one line of ordinary text; a rendered heading, line break or 20000-pixel
    // image would exceed them.
    EXPECT_LT(label->sizeHint().height(), 100) << text.toStdString();
    EXPECT_LT(label->sizeHint().width(), 1'000) << text.toStdString();
}

} // namespace

TEST(PlainTextLabels, everyLabelHelperShowsMarkupAsText)
{
    for (const QString &text : hostile) {
        // Look::label gets a null parent and the other helpers get none, so each unique_ptr
        // deletes its label at the end of the iteration.
        const std::unique_ptr<QLabel> labels[] = {
            std::unique_ptr<QLabel>(Look::label(text, Look::TextStyle::body, Qt::black, nullptr)),
            std::unique_ptr<QLabel>(ViewLabels::text(text, Look::TextStyle::caption)),
            std::unique_ptr<QLabel>(ViewLabels::coloured(text, Look::TextStyle::caption2, Qt::red)),
        };
        for (const auto &label : labels)
            expectShownAsTyped(label.get(), text);
        // An elided name keeps its whole text as tooltip, also shown as typed.
        ElidedLabel elided(Qt::ElideMiddle);
        elided.setFullText(text);
        expectShownAsTyped(&elided, text);
        EXPECT_EQ(shownToolTip(elided.toolTip()), text);
    }
}

TEST(PlainTextLabels, guestInfoAndPodDetailShowMarkupAsText)
{
    VMPanelRules::GuestInfoContent content;
    // Every value is a hostile string, so each label the view builds from this content carries
    // markup. The image tag lands in the kernel, the addresses and the users.
    content.system = QList<std::pair<QString, QString>>{{QStringLiteral("OS"), hostile[0]},
                                                        {QStringLiteral("Kernel"), hostile[2]},
                                                        {QStringLiteral("Hostname"), hostile[1]}};
    // The fields are title, addresses and MAC, the same order the guest info sections test uses.
    content.network = QList<VMPanelRules::GuestInfoContent::Interface>{{hostile[3], {hostile[2]}, hostile[1]}};
    content.users = QStringList{hostile[2]};
    GuestInfoView guest;
    guest.setContent(content);

    KubePod pod;
    pod.name = hostile[0];
    pod.id = QStringLiteral("ns/x");
    pod.phase = PodPhase::running;
    pod.containers = {hostile[2]};
    pod.nodeName = hostile[1];
    KubePodDetailView detail(pod);

    // Both views get the same checks: every descendant QLabel that findChildren finds, then the
    // whole view's minimum size.
    for (QWidget *view : {static_cast<QWidget *>(&guest), static_cast<QWidget *>(&detail)}) {
        for (const QLabel *label : view->findChildren<QLabel *>()) {
            // Empty labels are skipped, since their format does not change what is shown.
            if (!label->text().isEmpty()) {
                EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
            }
        }
        // An image tag as rich text forced a window minimum of more than 20000 pixels.
        EXPECT_LT(view->minimumSizeHint().width(), 2'000);
        EXPECT_LT(view->minimumSizeHint().height(), 2'000);
    }
}
