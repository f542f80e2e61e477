#pragma once

#include "model/SavedCredential.h"

#include <QDialog>
#include <QPointer>

#include <memory>

class CredentialStore;
class QLineEdit;
class QMenu;
class QPushButton;
class QVBoxLayout;
class QWidget;

// The small window-modal sheet that asks for a login before a guest-service connection: the
// saved logins of the store as one-click rows, or a form for another login that can be stored
// under a label. It hands the login up through connectRequested() (a row's click or Return on it,
// Connect) and gives up through cancelled() (Cancel, Escape); the presenter closes it. It opens
// with the keyboard on the first row, or in the form's first empty field. It follows the store's
// changes.
// GUI thread only; the store outlives the sheet.
class KubeCredentialsSheet : public QDialog
{
    Q_OBJECT

public:
    KubeCredentialsSheet(const QString &vmName, CredentialStore *credentialStore, QWidget *parent = nullptr);

    // True while the form (not the list) is shown.
    bool formShown() const;
    // The context menu of a saved login's row: one "Delete" (for tests and the row's menu).
    std::unique_ptr<QMenu> contextMenu(const SavedCredential &credential);
    // Runs "Connect": stores the typed login when a label was given, then hands it up.
    void connectWithForm();

    void reject() override;

Q_SIGNALS:
    void connectRequested(const QString &username, const QString &password);
    void cancelled();

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    QWidget *credentialRow(const SavedCredential &credential);

    QPointer<CredentialStore> m_store;
    bool m_showCustomForm = false;
    bool m_formWasShown = false;  // the page of the last rebuild, to notice a switch
    QVBoxLayout *m_rows = nullptr;  // the saved logins
    QWidget *m_list = nullptr;
    QWidget *m_form = nullptr;
    QLineEdit *m_username = nullptr;
    QLineEdit *m_password = nullptr;
    QLineEdit *m_saveLabel = nullptr;
    QPushButton *m_connect = nullptr;
};
