/*
 * Runs the add/edit dialog for a saved connection. Fields are seeded from initialFields, read back
 * into a FormFields by fields(), and turned into a record by savedConnection on confirm. The
 * dialog never closes itself: Save, Cancel, Escape and the window's close button only emit saved
 * or cancelled, and whoever listens decides when to close it. Changing the protocol resets the
 * port to that protocol's default, then shows or hides the credential and display groups and
 * resizes the dialog.
 */
#include "browser/ConnectionFormView.h"

#include "browser/FieldFocus.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

using namespace ConnectionFormRules;

namespace {

// The label doubles as the accessible name, and each field gets an object name so it can be found
// by it.
QLineEdit *addField(QFormLayout *form, const QString &label, const QString &objectName, const QString &text)
{
    auto *field = new QLineEdit(text);
    field->setObjectName(objectName);
    field->setAccessibleName(label);
    form->addRow(label, field);
    return field;
}

QFormLayout *formLayout(QGroupBox *box)
{
    auto *form = new QFormLayout(box);
    // Line edits stretch across the group's width whatever the platform style's default growth
    // policy is.
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    return form;
}

} // namespace

ConnectionFormView::ConnectionFormView(const std::optional<SavedConnection> &existingConnection, QWidget *parent)
    : QDialog(parent), m_existingConnection(existingConnection)
{
    setWindowModality(Qt::WindowModal);
    const FormFields initial = initialFields(existingConnection);

    auto *connection = new QGroupBox(QStringLiteral("Connection"));
    QFormLayout *connectionForm = formLayout(connection);
    m_name = addField(connectionForm, QStringLiteral("Name"), QStringLiteral("name"), initial.name);
    m_protocol = new QComboBox;
    m_protocol->setObjectName(QStringLiteral("protocol"));
    m_protocol->setAccessibleName(QStringLiteral("Protocol"));
    for (ConnectionProtocol protocol : allCases<ConnectionProtocol>())
        m_protocol->addItem(rawValue(protocol), QVariant::fromValue(int(protocol)));
    // The index comes from allCases order, which matches the order the items were added just
    // above.
    m_protocol->setCurrentIndex(int(allCases<ConnectionProtocol>().indexOf(initial.protocol)));
    connectionForm->addRow(QStringLiteral("Protocol"), m_protocol);
    m_hostname = addField(connectionForm, QStringLiteral("Hostname"), QStringLiteral("hostname"), initial.hostname);
    m_port = addField(connectionForm, QStringLiteral("Port"), QStringLiteral("port"), initial.port);

    m_credentials = new QGroupBox(QStringLiteral("Credentials"));
    QFormLayout *credentialsForm = formLayout(m_credentials);
    m_username = addField(credentialsForm, QStringLiteral("Username"), QStringLiteral("username"), initial.username);
    m_password = addField(credentialsForm, QStringLiteral("Password"), QStringLiteral("password"), initial.password);
    m_password->setEchoMode(QLineEdit::Password);

    m_display = new QGroupBox(QStringLiteral("Display"));
    QFormLayout *displayForm = formLayout(m_display);
    m_desktopWidth = addField(displayForm, QStringLiteral("Width"), QStringLiteral("desktopWidth"), initial.desktopWidth);
    m_desktopHeight = addField(displayForm, QStringLiteral("Height"), QStringLiteral("desktopHeight"), initial.desktopHeight);

    auto *buttons = new QDialogButtonBox;
    buttons->addButton(QDialogButtonBox::Cancel);
    // "Save" when editing a stored connection, "Add" for a new one.
    m_confirm = buttons->addButton(existingConnection ? QStringLiteral("Save") : QStringLiteral("Add"),
                                   QDialogButtonBox::AcceptRole);
    // Cancel only reports up. The box's rejected signal is not routed to QDialog::reject, so the
    // dialog stays open.
    connect(buttons, &QDialogButtonBox::rejected, this, &ConnectionFormView::cancelled);
    // Only this click handler confirms; the box's accepted signal is not connected.
    connect(m_confirm, &QPushButton::clicked, this, &ConnectionFormView::save);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(connection);
    layout->addWidget(m_credentials);
    layout->addWidget(m_display);
    layout->addStretch(1);
    layout->addWidget(buttons);
    // Only now, with the box inside the dialog, does the dialog take this as its default button:
    // Return saves, and does nothing while the button is disabled. Made default earlier, the
    // dialog would pick the first auto-default button it finds, "Cancel".
    m_confirm->setDefault(true);

    // Runs on every name or host edit and once right below, so a new form with an empty name
    // starts with the button disabled.
    const auto updateConfirm = [this] { m_confirm->setEnabled(confirmEnabled(fields())); };
    connect(m_name, &QLineEdit::textChanged, this, updateConfirm);
    connect(m_hostname, &QLineEdit::textChanged, this, updateConfirm);
    updateConfirm();
    // Sets the group visibility and fixed size for the seeded protocol before any change of
    // protocol.
    updateSections();
    // Connected only now: seeding the picker is no change of the user's, so an edited
    // connection keeps its stored port text.
    connect(m_protocol, &QComboBox::currentIndexChanged, this, &ConnectionFormView::protocolChanged);
}

FormFields ConnectionFormView::fields() const
{
    // The protocol comes from the current item's data, set when the picker was filled.
    return FormFields{.name = m_name->text(),
                      .protocol = ConnectionProtocol(m_protocol->currentData().toInt()),
                      .hostname = m_hostname->text(),
                      .port = m_port->text(),
                      .username = m_username->text(),
                      .password = m_password->text(),
                      .desktopWidth = m_desktopWidth->text(),
                      .desktopHeight = m_desktopHeight->text()};
}

void ConnectionFormView::save()
{
    // The record is built only if both required fields are non-empty at the moment of the click.
    if (!confirmEnabled(fields()))
        return;
    Q_EMIT saved(savedConnection(fields(), m_existingConnection));
}

void ConnectionFormView::reject()
{
    // Escape lands here. Not calling QDialog::reject keeps the dialog open and leaves closing to
    // the listener of cancelled.
    Q_EMIT cancelled();
}

void ConnectionFormView::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Focus moves only on shows the program asks for. A spontaneous show from the window system,
    // such as restoring the window, leaves the user's focus alone. The fields are passed in their
    // on-screen order.
    if (!event->spontaneous())
        FieldFocus::focusFirstEmpty({m_name, m_hostname, m_port, m_username, m_password, m_desktopWidth, m_desktopHeight});
}

void ConnectionFormView::closeEvent(QCloseEvent *event)
{
    // Ignoring the event keeps the window open, and the close box counts as Cancel.
    event->ignore();
    Q_EMIT cancelled();
}

void ConnectionFormView::protocolChanged()
{
    // Overwrites any port the user typed: switching from RDP to VNC sets "5900".
    m_port->setText(QString::number(defaultPort(fields().protocol)));
    updateSections();
}

void ConnectionFormView::updateSections()
{
    const ConnectionProtocol protocol = fields().protocol;
    m_credentials->setVisible(credentialsShown(protocol));
    m_display->setVisible(displayShown(protocol));
    // Fixed size, so switching from RDP to SSH shrinks the dialog from 400 x 420 to 400 x 340 as
    // the display group hides.
    setFixedSize(formWidth, formHeight(protocol));
}
