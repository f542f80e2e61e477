/*
 * Builds one guest-service row: symbol, name, port and a stacked status area whose four pages
 * follow the order that pageOf returns. setResult switches the page and retints the symbol, green
 * when the result is available and the secondary shade otherwise. The Connect page's button emits
 * connectRequested with the row's service.
 */
#include "browser/GuestServiceRow.h"

#include "browser/VMPanelRules.h"
#include "browser/ViewLabels.h"
#include "browser/look/BusyIndicator.h"
#include "browser/look/SymbolLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>

namespace {

constexpr int miniIndicator = 10;

// A status page: an optional leading widget and a caption-2 text in the secondary style.
QWidget *statusPage(QWidget *lead, const QString &text)
{
    auto *page = new QWidget;
    auto *layout = new QHBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addStretch(1);
    if (lead)
        layout->addWidget(lead, 0, Qt::AlignVCenter);
    layout->addWidget(ViewLabels::text(text, Look::TextStyle::caption2, Look::Shade::secondary), 0, Qt::AlignVCenter);
    return page;
}

// Maps each result to a page index, which must match the order of the addWidget calls in the
// constructor: pending 0, scanning 1, unavailable 2, available 3.
int pageOf(ProbeResult result)
{
    switch (result) {
    case ProbeResult::pending: return 0;
    case ProbeResult::scanning: return 1;
    case ProbeResult::unavailable: return 2;
    case ProbeResult::available: break;
    }
    return 3;
}

} // namespace

GuestServiceRow::GuestServiceRow(VMGuestService service, QWidget *parent) : QFrame(parent), m_service(service)
{
    setObjectName(QStringLiteral("guestServiceRow"));
    setAccessibleName(rawValue(service));
    QColor fill = Look::shade(Look::Shade::quaternary);
    // The row fill uses the quaternary shade at half its opacity; for example, alpha 0.4 becomes
    // 0.2.
    fill.setAlphaF(fill.alphaF() * 0.5f);
    // The selector names this object, so only this frame gets the fill and rounded corners and not
    // any QFrame inside it. Alpha is passed as its 0 to 255 integer.
    setStyleSheet(QStringLiteral("QFrame#guestServiceRow { background: rgba(%1, %2, %3, %4); border-radius: 6px; }")
                      .arg(fill.red())
                      .arg(fill.green())
                      .arg(fill.blue())
                      .arg(fill.alpha()));

    // The symbol sits in a fixed 20 px box, and the name and port have fixed widths, so these
    // columns line up across rows.
    m_symbol = new SymbolLabel(VMPanelRules::guestServiceSymbol(service), 16, Look::shade(Look::Shade::secondary));
    auto *symbolBox = new QWidget;
    symbolBox->setFixedWidth(20);
    auto *symbolLayout = new QHBoxLayout(symbolBox);
    symbolLayout->setContentsMargins(0, 0, 0, 0);
    symbolLayout->addWidget(m_symbol, 0, Qt::AlignCenter);

    QLabel *name = ViewLabels::text(rawValue(service), Look::TextStyle::body);
    name->setFixedWidth(40);
    QLabel *portText = ViewLabels::text(QStringLiteral("Port ") + QString::number(port(service)),
                                        Look::TextStyle::caption, Look::Shade::tertiary);
    portText->setObjectName(QStringLiteral("port"));
    portText->setFixedWidth(70);

    m_status = new QStackedWidget;
    // Pages are added in the order pageOf expects: Waiting, Scanning, Not found, then Connect.
    m_status->addWidget(statusPage(nullptr, QStringLiteral("Waiting")));
    m_status->addWidget(statusPage(new BusyIndicator(miniIndicator), QStringLiteral("Scanning")));
    m_status->addWidget(statusPage(new SymbolLabel(QStringLiteral("xmark.circle.fill"), 12,
                                                   Look::shade(Look::Shade::secondary)),
                                   QStringLiteral("Not found")));
    auto *connectPage = new QWidget;
    auto *connectLayout = new QHBoxLayout(connectPage);
    connectLayout->setContentsMargins(0, 0, 0, 0);
    auto *connectButton = new QPushButton(QStringLiteral("Connect"));
    connectButton->setFont(Look::font(Look::TextStyle::callout));
    // With autoDefault off, the button does not become a dialog's default button when it takes
    // focus.
    connectButton->setAutoDefault(false);
    connect(connectButton, &QPushButton::clicked, this, [this] { Q_EMIT connectRequested(m_service); });
    connectLayout->addStretch(1);
    connectLayout->addWidget(connectButton);
    m_status->addWidget(connectPage);
    // The stack is as high as its tallest page; the texts stay centred in it.
    m_status->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 6, 12, 6);
    layout->setSpacing(12);
    layout->addWidget(symbolBox);
    layout->addWidget(name);
    layout->addWidget(portText);
    layout->addStretch(1);
    layout->addWidget(m_status);
}

void GuestServiceRow::setResult(ProbeResult result)
{
    // Setting the same result again does nothing. The row starts as pending, so a first pending
    // result changes nothing either.
    if (result == m_result)
        return;
    m_result = result;
    m_status->setCurrentIndex(pageOf(result));
    const QColor tint = result == ProbeResult::available ? Look::color(NamedColor::green)
                                                         : Look::shade(Look::Shade::secondary);
    m_symbol->setSymbol(VMPanelRules::guestServiceSymbol(m_service), tint);
}
