#pragma once

#include "streams/VMServiceScanner.h"

#include <QFrame>

class QLabel;
class QPushButton;
class QStackedWidget;
class SymbolLabel;

// One row of "Guest Services": the service's symbol, name and port, and on the right what its
// probe says ("Waiting", "Scanning", "Not found") or, once found, "Connect".
class GuestServiceRow : public QFrame
{
    Q_OBJECT

public:
    explicit GuestServiceRow(VMGuestService service, QWidget *parent = nullptr);

    VMGuestService service() const { return m_service; }
    ProbeResult result() const { return m_result; }
    void setResult(ProbeResult result);

Q_SIGNALS:
    // "Connect" was clicked.
    void connectRequested(VMGuestService service);

private:
    VMGuestService m_service;
    ProbeResult m_result = ProbeResult::pending;
    SymbolLabel *m_symbol = nullptr;
    QStackedWidget *m_status = nullptr;
};
