#pragma once

#include "model/SavedConnection.h"

#include <QWidget>

class QPushButton;

// The detail pane of one saved connection: symbol, name, protocol badge, host, port, user name
// and (RDP) resolution, with "Edit" and "Connect". Return anywhere in the pane is "Connect". It
// changes nothing: both actions go up as signals. Password, colour depth and dates are never shown.
class ConnectionDetailView : public QWidget
{
    Q_OBJECT

public:
    explicit ConnectionDetailView(const SavedConnection &connection, QWidget *parent = nullptr);

    const SavedConnection &connection() const { return m_connection; }

Q_SIGNALS:
    void editRequested();
    void connectRequested();

private:
    SavedConnection m_connection;
};
