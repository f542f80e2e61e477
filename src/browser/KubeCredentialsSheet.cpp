/*
 * Builds and runs the login sheet. The constructor lays out a title, a list page of saved logins
 * with a way to the form, a form page of three fields and a button row, then calls rebuild(); the
 * store's credentialsChanged also triggers rebuild(). rebuild() chooses the page through
 * formShown() and recreates the rows from the store each time. Each row holds its own copy of its
 * username and password, and emits connectRequested on a click or on Return. Its menu deletes
 * through the store, which in turn runs rebuild() again. Cancel, Escape and the window's close
 * button all end in cancelled() and never close the dialog themselves.
 */
#include "browser/KubeCredentialsSheet.h"

#include "browser/FieldFocus.h"
#include "browser/ViewLabels.h"
#include "browser/look/SymbolLabel.h"
#include "model/CredentialStore.h"

#include <QCloseEvent>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {

// The fixed width of the sheet. rebuild() resizes to this width and to at least the minimum
// height, growing taller with the rows.
constexpr int sheetWidth = 380;
constexpr int sheetMinimumHeight = 200;

// None of these buttons becomes auto-default, so Return presses only what rebuild() marks as
// default or what keyPressEvent() handles.
QPushButton *plainButton(const QString &text)
{
    auto *button = new QPushButton(text);
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

} // namespace

KubeCredentialsSheet::KubeCredentialsSheet(const QString &vmName, CredentialStore *credentialStore, QWidget *parent)
    : QDialog(parent), m_store(credentialStore)
{
    // Window-modal: the sheet blocks its parent window only, not the whole application.
    setWindowModality(Qt::WindowModal);
    setFixedWidth(sheetWidth);
    setMinimumHeight(sheetMinimumHeight);

    QLabel *title = ViewLabels::text(QStringLiteral("Connect to ") + vmName, Look::TextStyle::headline);
    title->setObjectName(QStringLiteral("title"));
    title->setAlignment(Qt::AlignCenter);

    // The list of saved logins, a divider and the way to the form.
    m_list = new QWidget;
    auto *listLayout = new QVBoxLayout(m_list);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(8);
    auto *rowsHolder = new QWidget;
    m_rows = new QVBoxLayout(rowsHolder);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(8);
    listLayout->addWidget(rowsHolder);
    auto *divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    listLayout->addWidget(divider);
    QPushButton *other = plainButton(QStringLiteral("Use other credentials..."));
    other->setObjectName(QStringLiteral("useOther"));
    other->setFont(Look::font(Look::TextStyle::callout));
    // The form flag is sticky: nothing in this sheet resets it, so the sheet stays on the form
    // page after this click even if logins are added later.
    connect(other, &QPushButton::clicked, this, [this] {
        m_showCustomForm = true;
        rebuild();
    });
    listLayout->addWidget(other, 0, Qt::AlignHCenter);

    // The form for another login.
    auto *form = new QGroupBox;
    m_form = form;
    auto *fields = new QFormLayout(form);
    fields->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    m_username = new QLineEdit;
    m_username->setObjectName(QStringLiteral("username"));
    m_password = new QLineEdit;
    m_password->setObjectName(QStringLiteral("password"));
    m_password->setEchoMode(QLineEdit::Password);
    m_saveLabel = new QLineEdit;
    m_saveLabel->setObjectName(QStringLiteral("saveLabel"));
    fields->addRow(QStringLiteral("Username"), m_username);
    fields->addRow(QStringLiteral("Password"), m_password);
    fields->addRow(QStringLiteral("Save as (optional)"), m_saveLabel);

    // Cancel, a spacer and, with the form, Connect.
    QPushButton *cancel = plainButton(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("cancel"));
    connect(cancel, &QPushButton::clicked, this, &KubeCredentialsSheet::cancelled);
    m_connect = plainButton(QStringLiteral("Connect"));
    m_connect->setObjectName(QStringLiteral("connect"));
    // Connect starts disabled and is enabled only while the username is non-empty; the password
    // may stay empty.
    m_connect->setEnabled(false);
    connect(m_connect, &QPushButton::clicked, this, &KubeCredentialsSheet::connectWithForm);
    connect(m_username, &QLineEdit::textChanged, this,
            [this](const QString &text) { m_connect->setEnabled(!text.isEmpty()); });
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    buttons->addWidget(m_connect);

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(16);
    layout->addWidget(title);
    layout->addWidget(m_list);
    layout->addWidget(m_form);
    layout->addStretch(1);
    layout->addLayout(buttons);

    // m_store may be null. In that case formShown() is always true and the list is never built.
    if (m_store)
        connect(m_store, &CredentialStore::credentialsChanged, this, &KubeCredentialsSheet::rebuild);
    rebuild();
}

bool KubeCredentialsSheet::formShown() const
{
    // Example: two saved logins and no click on "Use other" gives false, so the list shows; an
    // empty store gives true.
    return m_showCustomForm || !m_store || m_store->credentials().isEmpty();
}

void KubeCredentialsSheet::rebuild()
{
    // Later, not now: a row's own signal (its menu's "Delete") may be what runs this.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        if (QWidget *row = item->widget()) {
            row->hide();
            row->deleteLater();
        }
        // Deleting the layout item frees only the layout's entry; the row widget itself goes
        // through deleteLater above.
        delete item;
    }
    const bool showForm = formShown();
    if (!showForm) {
        // m_store is non-null here, because formShown() returns true whenever it is null.
        for (const SavedCredential &credential : m_store->credentials()) {
            QWidget *row = credentialRow(credential);
            m_rows->addWidget(row);
            row->show();  // a layout shows a child of a visible widget only one event later
        }
    }
    // Exactly one page is visible at a time, and Connect belongs to the form page only.
    m_list->setVisible(!showForm);
    m_form->setVisible(showForm);
    m_connect->setVisible(showForm);
    // Return is "Connect" only while the form shows; in the list no button is the default.
    m_connect->setDefault(showForm);
    // The sheet grows with its rows: no scrolling.
    layout()->activate();
    // Example: a size hint of 150 gives a height of 200; a size hint of 320 makes the sheet 320
    // tall.
    resize(sheetWidth, qMax(sheetMinimumHeight, sizeHint().height()));
    // A switch to the form puts the focus where the user types next; the button that led here
    // is gone, and the focus would otherwise fall on whatever follows it.
    if (showForm && !m_formWasShown && isVisible())
        FieldFocus::focusFirstEmpty({m_username, m_password, m_saveLabel});
    // Remembered so that the focus move above runs only on a switch from the list to the form, not
    // on every store change while the form is showing.
    m_formWasShown = showForm;
}

QWidget *KubeCredentialsSheet::credentialRow(const SavedCredential &credential)
{
    // The row is a flat button with no text, and its own layout draws the content. The button
    // keeps the click, focus and Tab behaviour.
    QPushButton *row = plainButton(QString());
    row->setFlat(true);
    row->setObjectName(QStringLiteral("credentialRow"));
    row->setAccessibleName(credential.label);
    row->setCursor(Qt::PointingHandCursor);
    const QColor fill = Look::shade(Look::Shade::quaternary);
    // The row with the keyboard focus shows a ring in the accent colour.
    row->setStyleSheet(QStringLiteral("QPushButton#credentialRow { background: rgba(%1, %2, %3, %4);"
                                      " border: 2px solid transparent; border-radius: 8px; text-align: left; }"
                                      " QPushButton#credentialRow:focus { border-color: %5; }")
                           .arg(fill.red())
                           .arg(fill.green())
                           .arg(fill.blue())
                           .arg(fill.alpha())
                           .arg(Look::accent().name()));

    auto *content = new QHBoxLayout(row);
    content->setContentsMargins(12, 8, 12, 8);
    content->addWidget(new SymbolLabel(QStringLiteral("person.circle.fill"), 20, Look::color(NamedColor::blue)));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    QLabel *label = ViewLabels::text(credential.label, Look::TextStyle::body);
    QFont medium = label->font();
    medium.setWeight(QFont::Medium);
    label->setFont(medium);
    texts->addWidget(label);
    texts->addWidget(ViewLabels::text(credential.username, Look::TextStyle::caption, Look::Shade::secondary));
    content->addLayout(texts);
    content->addStretch(1);
    content->addWidget(new SymbolLabel(QStringLiteral("arrow.right.circle"), 16, Look::shade(Look::Shade::secondary)));
    // The labels let mouse events through, so a click or right-click anywhere on the row reaches
    // the button.
    for (QLabel *child : row->findChildren<QLabel *>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The row's minimum height comes from its content, so the button never clips the two lines of
    // text.
    row->setMinimumHeight(content->sizeHint().height());

    // Values, not the store's entry: the row may outlive a change of the list by one event.
    const QString username = credential.username;
    const QString password = credential.password;
    connect(row, &QPushButton::clicked, this, [this, username, password] { Q_EMIT connectRequested(username, password); });
    row->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(row, &QWidget::customContextMenuRequested, this, [this, row, credential](const QPoint &position) {
        // The menu is freed when exec() returns. Choosing Delete can rebuild the sheet while this
        // row's handler is still running, which is why rebuild() defers deleting the rows.
        std::unique_ptr<QMenu> menu = contextMenu(credential);
        menu->exec(row->mapToGlobal(position));
    });
    return row;
}

std::unique_ptr<QMenu> KubeCredentialsSheet::contextMenu(const SavedCredential &credential)
{
    auto menu = std::make_unique<QMenu>();
    QAction *remove = menu->addAction(QStringLiteral("Delete"));
    // Only the id is captured, so the action depends on neither the row nor the store's entry
    // staying alive.
    const QUuid id = credential.id;
    connect(remove, &QAction::triggered, this, [this, id] {
        if (m_store)
            m_store->delete_(id);
    });
    return menu;
}

void KubeCredentialsSheet::connectWithForm()
{
    // A guard for direct calls: nothing happens unless the form is showing and a username has been
    // typed.
    if (!formShown() || m_username->text().isEmpty())
        return;
    // The values are read into locals first because adding to the store can rebuild the sheet.
    // With a store that was empty and no click on "Use other", that rebuild switches to the list
    // page.
    const QString username = m_username->text();
    const QString password = m_password->text();
    const QString label = m_saveLabel->text();
    if (!label.isEmpty() && m_store)
        m_store->add(SavedCredential{.id = QUuid::createUuid(), .label = label, .username = username, .password = password});
    Q_EMIT connectRequested(username, password);
}

void KubeCredentialsSheet::reject()
{
    // Escape ends up here. Emitting cancelled() instead of closing leaves the dialog open until
    // its presenter acts.
    Q_EMIT cancelled();
}

void KubeCredentialsSheet::keyPressEvent(QKeyEvent *event)
{
    // Return on a saved login's row connects with it, as a click does. The rows are no default
    // buttons: Return elsewhere in the list does nothing.
    const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // The focus may be on any widget; qobject_cast gives null for anything that is not a button.
    auto *row = qobject_cast<QPushButton *>(focusWidget());
    // Only saved-login rows have the rows holder as their parent, so Cancel, Connect and "Use
    // other" fall through. Keypad Enter counts as Return, but Return with Shift or another
    // modifier does not.
    if (isReturn && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && row
        && row->parentWidget() == m_rows->parentWidget() && row->isVisible()) {
        row->click();
        return;
    }
    // Other keys go to QDialog, where Return presses the default button; that is Connect on the
    // form page and nothing on the list page.
    QDialog::keyPressEvent(event);
}

void KubeCredentialsSheet::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, so focus is placed only when the
    // application itself shows the sheet.
    if (event->spontaneous())
        return;
    if (formShown()) {
        FieldFocus::focusFirstEmpty({m_username, m_password, m_saveLabel});
    } else if (QLayoutItem *first = m_rows->itemAt(0); first && first->widget()) {
        first->widget()->setFocus(Qt::TabFocusReason);
    }
}

void KubeCredentialsSheet::closeEvent(QCloseEvent *event)
{
    // The close is refused and turned into cancelled(), so the window's close button behaves like
    // Cancel.
    event->ignore();
    Q_EMIT cancelled();
}
