/*
 * Builds the guest-information column: a headline, one fixed holder widget per Section in enum
 * order, and an error label. setContent compares the new content with the kept content and
 * rebuilds only the sections that differ, while rebuild redoes all four. Each section rebuild
 * empties its holder, builds from m_content when that part is present and hides the holder when it
 * is absent. Value labels are made selectable only when the pointer first enters them, through the
 * event filter.
 */
#include "browser/GuestInfoView.h"

#include "browser/TextRowsView.h"
#include "browser/ViewLabels.h"

#include <QHBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

using VMPanelRules::GuestInfoContent;

namespace {

// The property that marks a label whose text can be selected.
constexpr const char *selectableProperty = "selectableText";

// A section: its heading in capitals, then the entries the filler adds.
template <typename Fill>
QWidget *section(const QString &heading, Fill fill)
{
    auto *widget = new QWidget;
    auto *layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(ViewLabels::text(heading.toUpper(), Look::TextStyle::caption, Look::Shade::secondary));
    // The filler runs after the heading is added, so its entries appear below it.
    fill(layout);
    return widget;
}

// File systems and users can run into the hundreds: one painted widget each, not a label per row.
TextRowsView *textRows(const QList<TextRowsView::Row> &rows)
{
    auto *view = new TextRowsView(Look::font(Look::TextStyle::caption2), 6);
    view->setRows(rows);
    return view;
}

// Adds a nested column with the given spacing to parent and returns it for one entry's labels.
QVBoxLayout *entry(QVBoxLayout *parent, int spacing)
{
    auto *layout = new QVBoxLayout;
    layout->setSpacing(spacing);
    parent->addLayout(layout);
    return layout;
}

} // namespace

GuestInfoView::GuestInfoView(QWidget *parent) : QWidget(parent)
{
    m_layout = new QVBoxLayout(this);
    m_layout->setSpacing(16);
    m_layout->addWidget(ViewLabels::text(QStringLiteral("Guest Info"), Look::TextStyle::headline, Look::Shade::secondary));
    // Holders are created once and keep their place in the layout. Rebuilding swaps only a
    // holder's contents, so the sections never change order.
    for (QWidget *&holder : m_sections) {
        holder = new QWidget;
        auto *holderLayout = new QVBoxLayout(holder);
        holderLayout->setContentsMargins(0, 0, 0, 0);
        holder->hide();
        m_layout->addWidget(holder);
    }
    m_error = ViewLabels::text(QString(), Look::TextStyle::caption2, Look::Shade::tertiary);
    m_error->setObjectName(QStringLiteral("guestInfoError"));
    m_error->setWordWrap(true);
    m_error->hide();
    m_layout->addWidget(m_error);
    // The stretch keeps the sections packed at the top when the column is taller than its content.
    m_layout->addStretch(1);
}

QLabel *GuestInfoView::makeSelectable(QLabel *label)
{
    // A selectable label builds a text document; hundreds of them made a redraw several times
    // slower. The label turns selectable when the pointer first enters it, before any press.
    label->setProperty(selectableProperty, true);
    // This view filters the label's events; the switch to selectable happens in eventFilter.
    label->installEventFilter(this);
    return label;
}

bool GuestInfoView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Enter) {
        auto *label = qobject_cast<QLabel *>(watched);
        // Only labels marked by makeSelectable that are not yet selectable are changed, so later
        // Enter events leave them alone.
        if (label && label->property(selectableProperty).toBool()
            && label->textInteractionFlags() != Qt::TextSelectableByMouse)
            label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    return QWidget::eventFilter(watched, event);
}

void GuestInfoView::setContent(const GuestInfoContent &content)
{
    // m_content already holds the new content before any rebuildSection call reads it. The old
    // value is kept only for the comparisons.
    const GuestInfoContent previous = std::exchange(m_content, content);
    if (content.system != previous.system)
        rebuildSection(system);
    if (content.network != previous.network)
        rebuildSection(network);
    if (content.fileSystems != previous.fileSystems)
        rebuildSection(fileSystems);
    if (content.users != previous.users)
        rebuildSection(users);
    // The error text is set on every call, whether it changed or not; no error hides the label.
    m_error->setText(content.error.value_or(QString()));
    m_error->setVisible(content.error.has_value());
}

void GuestInfoView::rebuild(const GuestInfoContent &content)
{
    m_content = content;
    for (int s = 0; s < sectionCount; ++s)
        rebuildSection(Section(s));
    m_error->setText(content.error.value_or(QString()));
    m_error->setVisible(content.error.has_value());
}

void GuestInfoView::rebuildSection(Section which)
{
    QWidget *holder = m_sections[which];
    auto *holderLayout = static_cast<QVBoxLayout *>(holder->layout());
    // Deletes the old section widget and its layout item. takeAt(0) returns null once the holder
    // is empty, which ends the loop.
    while (QLayoutItem *item = holderLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    QWidget *built = nullptr;
    switch (which) {
    case system:
        if (m_content.system) {
            built = section(QStringLiteral("System"), [&](QVBoxLayout *layout) {
                for (const auto &[label, value] : *m_content.system) {
                    QVBoxLayout *item = entry(layout, 1);
                    item->addWidget(ViewLabels::text(label, Look::TextStyle::caption2, Look::Shade::tertiary));
                    QLabel *shown = makeSelectable(ViewLabels::text(value, Look::TextStyle::caption));
                    shown->setWordWrap(true);
                    item->addWidget(shown);
                }
            });
        }
        break;
    case network:
        if (m_content.network) {
            built = section(QStringLiteral("Network"), [&](QVBoxLayout *layout) {
                for (const GuestInfoContent::Interface &nic : *m_content.network) {
                    QVBoxLayout *item = entry(layout, 2);
                    QLabel *title = ViewLabels::text(nic.title, Look::TextStyle::caption);
                    QFont medium = title->font();
                    medium.setWeight(QFont::Medium);
                    title->setFont(medium);
                    item->addWidget(title);
                    for (const QString &address : nic.addresses)
                        item->addWidget(makeSelectable(ViewLabels::text(address, Look::TextStyle::caption2, Look::Shade::tertiary)));
                    if (nic.mac)
                        item->addWidget(makeSelectable(ViewLabels::text(*nic.mac, Look::TextStyle::caption2, Look::Shade::quaternary)));
                }
            });
        }
        break;
    case fileSystems:
        if (m_content.fileSystems) {
            built = section(QStringLiteral("Filesystems"), [&](QVBoxLayout *layout) {
                QList<TextRowsView::Row> rows;
                rows.reserve(m_content.fileSystems->size());
                const QColor red = Look::color(NamedColor::red);
                const QColor secondary = Look::shade(Look::Shade::secondary);
                for (const GuestInfoContent::FileSystem &fileSystem : *m_content.fileSystems) {
                    // Each row shows the mount point and the percentage, for example "87%", in red
                    // when VMPanelRules::usageCritical holds for it and in the secondary shade
                    // otherwise.
                    rows.append({fileSystem.mountPoint, QString::number(fileSystem.percentage) + QLatin1Char('%'),
                                 VMPanelRules::usageCritical(fileSystem.percentage) ? red : secondary});
                }
                layout->addWidget(textRows(rows));
            });
        }
        break;
    case users:
        if (m_content.users) {
            built = section(QStringLiteral("Users"), [&](QVBoxLayout *layout) {
                QList<TextRowsView::Row> rows;
                rows.reserve(m_content.users->size());
                for (const QString &user : *m_content.users)
                    rows.append({user, {}, {}});
                layout->addWidget(textRows(rows));
            });
        }
        break;
    // sectionCount marks the end of the enum, so it builds nothing.
    case sectionCount: break;
    }
    if (built) {
        built->setObjectName(QStringLiteral("section"));
        holderLayout->addWidget(built);
    }
    // When the content lacks this part, built stays null and the holder is hidden, so the section
    // takes no space.
    holder->setVisible(built != nullptr);
}
