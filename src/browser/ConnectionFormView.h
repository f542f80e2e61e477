#pragma once

#include "browser/ConnectionFormRules.h"
#include "model/SavedConnection.h"

#include <QDialog>

#include <optional>

class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;

// The sheet in which the user adds a saved connection or edits one. Window-modal; the presenter
// opens it with open() and closes it after saved() or cancelled(): the form never closes itself
// and never writes to a store. GUI thread only.
class ConnectionFormView : public QDialog
{
    Q_OBJECT

public:
    // Seeds the fields from `existingConnection`, or from the defaults when adding.
    explicit ConnectionFormView(const std::optional<SavedConnection> &existingConnection,
                                QWidget *parent = nullptr);

    // The fields as typed.
    ConnectionFormRules::FormFields fields() const;
    // Builds the record from the fields and emits saved(); the confirm button runs it.
    void save();

    // Escape and the window's close button give cancelled(); the dialog stays open.
    void reject() override;

Q_SIGNALS:
    void saved(const SavedConnection &connection);
    void cancelled();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // The user picked another protocol: the port takes its default, sections and height follow.
    void protocolChanged();
    void updateSections();

    std::optional<SavedConnection> m_existingConnection;
    QLineEdit *m_name = nullptr;
    QComboBox *m_protocol = nullptr;
    QLineEdit *m_hostname = nullptr;
    QLineEdit *m_port = nullptr;
    QLineEdit *m_username = nullptr;
    QLineEdit *m_password = nullptr;
    QLineEdit *m_desktopWidth = nullptr;
    QLineEdit *m_desktopHeight = nullptr;
    QGroupBox *m_credentials = nullptr;
    QGroupBox *m_display = nullptr;
    QPushButton *m_confirm = nullptr;
};
