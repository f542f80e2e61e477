/*
 * Builds the tools pane that sits beside a tab. RDP and VNC tabs get a Clipboard disclosure group
 * that shows the sync status and a preview of the remote clipboard. RDP tabs also get a File
 * Sharing group, which holds a drop zone, a list of failures, the shared file rows and an "Open in
 * File Manager" button. SSH tabs get an empty column. update_() recolours the pane on the tab's
 * state and clipboard signals, and rebuildFiles() refills the file list on sharedFilesChanged. A
 * drop goes from DropZone to copyDroppedFiles() to the backend, and the result returns through
 * copyFinished().
 */
#include "app/SessionToolsView.h"

#include "app/MainWindow.h"
#include "app/SessionTab.h"
#include "browser/look/BusyIndicator.h"
#include "browser/look/Look.h"
#include "browser/look/SymbolLabel.h"

#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>
#include <QToolButton>
#include <QVBoxLayout>

// A filled 6 × 6 circle of any colour.
class ToolsDot : public QWidget
{
public:
    // The fixed size keeps layouts from stretching the dot, so the ellipse drawn over rect() stays
    // a circle.
    explicit ToolsDot(QWidget *parent) : QWidget(parent) { setFixedSize(6, 6); }
    // Repaints at once, so a new colour shows without any other trigger.
    void setColor(const QColor &color)
    {
        m_color = color;
        update();
    }
    QColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_color);
        painter.drawEllipse(rect());
    }

private:
    QColor m_color;
};

namespace {

// The dashed drop zone; hands dropped file URLs to the pane.
class DropZone : public QWidget
{
public:
    // Holds the pane without owning it; the pane keeps the targeted flag that paintEvent reads.
    DropZone(SessionToolsView *pane, QWidget *parent) : QWidget(parent), m_pane(pane)
    {
        setAcceptDrops(true);
        setFixedHeight(44);
    }

protected:
    void dragEnterEvent(QDragEnterEvent *event) override
    {
        // A drag without URLs is left unaccepted, so it gets no drop cursor and does not highlight
        // the zone.
        if (!event->mimeData()->hasUrls())
            return;
        event->acceptProposedAction();
        m_pane->setDropTargeted(true);
    }
    // Leaving the zone clears the highlight that dragEnterEvent set.
    void dragLeaveEvent(QDragLeaveEvent *) override { m_pane->setDropTargeted(false); }
    void dropEvent(QDropEvent *event) override
    {
        // The highlight is cleared before the copy, whether or not the drop is then accepted.
        m_pane->setDropTargeted(false);
        QList<QUrl> files;
        // Non-local URLs are skipped. If none remain, copyDroppedFiles() gets an empty list,
        // returns false and the drop is ignored.
        for (const QUrl &url : event->mimeData()->urls())
            if (url.isLocalFile())
                files.append(url);
        if (m_pane->copyDroppedFiles(files))
            event->acceptProposedAction();
        else
            event->ignore();
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // An accent outline while a drag hovers over the zone, otherwise a secondary shade.
        QPen pen(m_pane->isDropTargeted() ? Look::accent() : Look::shade(Look::Shade::secondary), 1);
        pen.setDashPattern({4, 4});
        painter.setPen(pen);
        // The half-pixel inset puts the 1-px line on pixel centres, so the antialiased border is
        // not clipped at the widget's edges.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }

private:
    SessionToolsView *m_pane;
};

// A horizontal container with no margins; callers add to it through box->layout().
QWidget *row(QWidget *parent, int spacing)
{
    auto *box = new QWidget(parent);
    auto *layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return box;
}

// A checkable arrow button that points right while collapsed; setShowClipboardTools and
// setShowFileSharing turn it down when open.
QToolButton *disclosure(QWidget *parent)
{
    auto *toggle = new QToolButton(parent);
    toggle->setCheckable(true);
    toggle->setAutoRaise(true);
    toggle->setArrowType(Qt::RightArrow);
    toggle->setFixedSize(14, 14);
    return toggle;
}

// A disclosure group: the header row (toggle, symbol, title, flexible space, then `trailing`)
// over a hidden content column whose layout the caller fills.
struct Group {
    QWidget *box;
    QToolButton *toggle;
    SymbolLabel *symbol;
    QWidget *content;
    QVBoxLayout *contentLayout;
};

// `trailing` is reparented into the header and placed after the stretch, so it sits at the right
// edge. The content is hidden, so each group starts collapsed. `contentIndent` is the content's
// left margin.
Group makeGroup(QWidget *parent, const QString &symbol, const QString &title, QWidget *trailing, int contentIndent)
{
    Group group{};
    group.box = new QWidget(parent);
    group.box->setFont(Look::font(Look::TextStyle::caption));
    auto *column = new QVBoxLayout(group.box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    QWidget *header = row(group.box, 6);
    group.toggle = disclosure(header);
    header->layout()->addWidget(group.toggle);
    group.symbol = new SymbolLabel(symbol, 12, Look::shade(Look::Shade::secondary), header);
    header->layout()->addWidget(group.symbol);
    header->layout()->addWidget(Look::label(title, Look::TextStyle::caption, Look::shade(Look::Shade::secondary), header));
    static_cast<QHBoxLayout *>(header->layout())->addStretch(1);
    trailing->setParent(header);
    header->layout()->addWidget(trailing);
    column->addWidget(header);
    group.content = new QWidget(group.box);
    group.contentLayout = new QVBoxLayout(group.content);
    group.contentLayout->setContentsMargins(contentIndent, 0, 0, 0);
    group.contentLayout->setSpacing(6);
    column->addWidget(group.content);
    group.content->hide();
    return group;
}

// One decimal in SI units; for example, 1500 gives "1.5 kB" in an English locale.
QString byteCount(qint64 size)
{
    return QLocale().formattedDataSize(size, 1, QLocale::DataSizeSIFormat);
}

} // namespace

SessionToolsView::SessionToolsView(SessionTab *tab, QWidget *parent) : QWidget(parent), m_tab(tab)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    // With no tab or an SSH tab, every group pointer stays null; later methods check those
    // pointers before touching any widgets.
    if (!m_tab || m_tab->kind().kind == SessionKind::Case::ssh)
        return;
    m_clipboardGroup = buildClipboardGroup();
    column->addWidget(m_clipboardGroup);
    if (m_tab->kind().kind == SessionKind::Case::rdp) {
        m_fileSharingGroup = buildFileSharingGroup();
        column->addWidget(m_fileSharingGroup);
        // These backend connections exist only for RDP, the one kind with a shared folder.
        connect(m_tab->kind().session.get(), &SessionBackend::sharedFilesChanged, this, &SessionToolsView::rebuildFiles);
        connect(m_tab->kind().session.get(), &SessionBackend::sharedFileCopyFinished, this, &SessionToolsView::copyFinished);
        // Fills the list and the drop text once, because the signals only report later changes.
        rebuildFiles();
        updateDropText();
    }
    connect(m_tab, &SessionTab::connectionStateChanged, this, &SessionToolsView::update_);
    connect(m_tab, &SessionTab::lastRemoteClipboardChanged, this, &SessionToolsView::update_);
    update_();
}

// Cuts the text at 100 grapheme clusters so that combined characters are never split. With 150
// clusters, the first 100 come back followed by "...". With exactly 100, the loop reaches the end,
// the next boundary is -1 and the whole text is returned. An absent or empty text gives "", which
// hides the preview row.
QString SessionToolsView::preview(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, *text);
    int count = 0;
    qsizetype position = 0;
    while (count < 100) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            return *text;
        position = next;
        ++count;
    }
    if (finder.toNextBoundary() < 0)
        return *text;
    return text->left(position) + QStringLiteral("...");
}

QWidget *SessionToolsView::buildClipboardGroup()
{
    // Created here and then handed to makeGroup(), which reparents it into the group's header.
    m_headerDot = new ToolsDot(this);
    const Group group = makeGroup(this, QStringLiteral("doc.on.clipboard"), QStringLiteral("Clipboard"), m_headerDot, 20);
    m_clipboardToggle = group.toggle;
    m_clipboardSymbol = group.symbol;
    m_clipboardContent = group.content;
    QVBoxLayout *content = group.contentLayout;
    QWidget *status = row(m_clipboardContent, 4);
    m_statusDot = new ToolsDot(status);
    status->layout()->addWidget(m_statusDot);
    m_statusText = Look::label(QString(), Look::TextStyle::caption2, Look::shade(Look::Shade::tertiary), status);
    status->layout()->addWidget(m_statusText);
    static_cast<QHBoxLayout *>(status->layout())->addStretch(1);
    content->addWidget(status);
    m_previewRow = row(m_clipboardContent, 4);
    m_previewRow->layout()->addWidget(new SymbolLabel(QStringLiteral("arrow.down.circle"), 11, Look::shade(Look::Shade::secondary), m_previewRow));
    m_previewRow->layout()->addWidget(Look::label(QStringLiteral("Remote: "), Look::TextStyle::caption2, Look::shade(Look::Shade::secondary), m_previewRow));
    m_previewText = Look::label(QString(), Look::TextStyle::caption2, Look::shade(Look::Shade::tertiary), m_previewRow);
    // The preview can be selected with the mouse but not edited; word wrap is off, so the row
    // stays one line high.
    m_previewText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_previewText->setWordWrap(false);
    m_previewRow->layout()->addWidget(m_previewText);
    static_cast<QHBoxLayout *>(m_previewRow->layout())->addStretch(1);
    content->addWidget(m_previewRow);
    // The toggle's own state change drives the shared show method, so a click and a programmatic
    // call take the same path.
    connect(m_clipboardToggle, &QToolButton::toggled, this, &SessionToolsView::setShowClipboardTools);
    return group.box;
}

QWidget *SessionToolsView::buildFileSharingGroup()
{
    // The file count sits in the header, so the number shows even while the group is collapsed.
    m_fileCount = Look::label(QString(), Look::TextStyle::caption2, Look::shade(Look::Shade::tertiary), this);
    const Group group = makeGroup(this, QStringLiteral("folder"), QStringLiteral("File Sharing"), m_fileCount, 0);
    m_fileSharingToggle = group.toggle;
    m_folderSymbol = group.symbol;
    m_fileSharingContent = group.content;
    QVBoxLayout *content = group.contentLayout;
    // The zone gets the pane, which it calls for the highlight state and for starting copies.
    m_dropZone = new DropZone(this, m_fileSharingContent);
    auto *zoneLayout = new QHBoxLayout(m_dropZone);
    zoneLayout->setAlignment(Qt::AlignCenter);
    zoneLayout->setSpacing(4);
    zoneLayout->addWidget(new SymbolLabel(QStringLiteral("arrow.down.doc"), 12, Look::shade(Look::Shade::secondary), m_dropZone));
    m_dropText = Look::label(QStringLiteral("Drop files here"), Look::TextStyle::caption2, Look::shade(Look::Shade::secondary), m_dropZone);
    zoneLayout->addWidget(m_dropText);
    // Hidden until a copy runs; updateDropText() shows it.
    m_dropBusy = new BusyIndicator(12, m_dropZone);
    m_dropBusy->hide();
    zoneLayout->addWidget(m_dropBusy);
    content->addWidget(m_dropZone);
    // Red, wrapping and hidden until showFailures() is given a non-empty list.
    m_failedLabel = Look::label(QString(), Look::TextStyle::caption2, Look::color(NamedColor::red), m_fileSharingContent);
    m_failedLabel->setWordWrap(true);
    m_failedLabel->hide();
    content->addWidget(m_failedLabel);
    // The rows get a container of their own, so rebuildFiles() can clear them without touching the
    // drop zone or the button.
    m_filesBox = new QWidget(m_fileSharingContent);
    auto *files = new QVBoxLayout(m_filesBox);
    files->setContentsMargins(0, 0, 0, 0);
    files->setSpacing(6);
    content->addWidget(m_filesBox);
    auto *open = new QToolButton(m_fileSharingContent);
    open->setText(QStringLiteral("Open in File Manager"));
    open->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    open->setAutoRaise(true);
    open->setFont(Look::font(Look::TextStyle::caption2));
    Look::setSymbol(open, QStringLiteral("folder"), Look::accent(), 11);
    Look::setTextColor(open, Look::accent());
    connect(open, &QToolButton::clicked, this, &SessionToolsView::openSharedFolder);
    content->addWidget(open, 0, Qt::AlignLeft);
    auto *remote = Look::label(QStringLiteral("Remote: \\\\tsclient\\Tamberlyn"), Look::TextStyle::caption2,
                               Look::shade(Look::Shade::tertiary), m_fileSharingContent);
    // The remote-side path can be selected for copying, because the user types it on the remote
    // machine.
    remote->setTextInteractionFlags(Qt::TextSelectableByMouse);
    content->addWidget(remote);
    connect(m_fileSharingToggle, &QToolButton::toggled, this, &SessionToolsView::setShowFileSharing);
    return group.box;
}

// The requested state is stored even when no group exists.
void SessionToolsView::setShowClipboardTools(bool show)
{
    m_showClipboardTools = show;
    if (m_clipboardToggle) {
        // When called from the toggle's own signal, the state is already set, so toggled does not
        // fire again and no loop forms.
        m_clipboardToggle->setChecked(show);
        m_clipboardToggle->setArrowType(show ? Qt::DownArrow : Qt::RightArrow);
        m_clipboardContent->setVisible(show);
    }
}

void SessionToolsView::setShowFileSharing(bool show)
{
    m_showFileSharing = show;
    if (m_fileSharingToggle) {
        m_fileSharingToggle->setChecked(show);
        m_fileSharingToggle->setArrowType(show ? Qt::DownArrow : Qt::RightArrow);
        m_fileSharingContent->setVisible(show);
    }
}

void SessionToolsView::setDropTargeted(bool targeted)
{
    // Repeated drag events with the same state skip the relabel and repaint.
    if (targeted == m_isDropTargeted)
        return;
    m_isDropTargeted = targeted;
    updateDropText();
}

// False for non-RDP tabs and for tabs without a session.
bool SessionToolsView::isCopying() const
{
    return m_tab && m_tab->kind().kind == SessionKind::Case::rdp && m_tab->kind().session
           && m_tab->kind().session->isCopyingSharedFiles();
}

void SessionToolsView::updateDropText()
{
    if (!m_dropText)
        return;
    const bool copying = isCopying();
    // A running copy outranks the hover state: hovering during a copy still shows "Copying...".
    m_dropText->setText(copying            ? QStringLiteral("Copying...")
                        : m_isDropTargeted ? QStringLiteral("Release to copy")
                                           : QStringLiteral("Drop files here"));
    // The accent colour is used only for a hover while no copy is running.
    Look::setTextColor(m_dropText, m_isDropTargeted && !copying ? Look::accent() : Look::shade(Look::Shade::secondary));
    m_dropBusy->setVisible(copying);
    m_dropZone->update();
}

void SessionToolsView::update_()
{
    if (!m_tab)
        return;
    // The clipboard counts as active only when the tab is connected and is not SSH; the folder
    // symbol below goes green on connected alone.
    const bool connected = m_tab->connectionState().kind == SessionConnectionState::Case::connected;
    const bool active = connected && m_tab->kind().kind != SessionKind::Case::ssh;
    QColor inactive = Look::color(NamedColor::gray);
    // A translucent gray at 40 % alpha marks the dots as inactive.
    inactive.setAlphaF(0.4f);
    const QColor dot = active ? Look::color(NamedColor::green) : inactive;
    if (m_clipboardGroup) {
        m_clipboardSymbol->setSymbol(QStringLiteral("doc.on.clipboard"), active ? Look::color(NamedColor::green) : Look::shade(Look::Shade::secondary));
        m_headerDot->setColor(dot);
        m_statusDot->setColor(dot);
        m_statusText->setText(active ? QStringLiteral("Clipboard synced with remote") : QStringLiteral("Clipboard sync inactive"));
        // The preview row is shown only when there is text to preview.
        const QString shown = preview(m_tab->lastRemoteClipboard());
        m_previewText->setText(shown);
        m_previewRow->setVisible(!shown.isEmpty());
    }
    if (m_fileSharingGroup)
        m_folderSymbol->setSymbol(QStringLiteral("folder"), connected ? Look::color(NamedColor::green) : Look::shade(Look::Shade::secondary));
}

void SessionToolsView::rebuildFiles()
{
    if (!m_filesBox || !m_tab)
        return;
    // Removes every row: each layout item and its widget are deleted until takeAt(0) finds
    // nothing.
    while (QLayoutItem *item = m_filesBox->layout()->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QList<SharedFileEntry> files = m_tab->kind().session->sharedFiles();
    // An empty list hides the count instead of showing 0.
    m_fileCount->setText(files.isEmpty() ? QString() : QString::number(files.size()));
    m_fileCount->setVisible(!files.isEmpty());
    for (const SharedFileEntry &file : files) {
        QWidget *fileRow = row(m_filesBox, 4);
        // The object name and property let sharedFileRowNames() read the rows back without parsing
        // the elided labels.
        fileRow->setObjectName(QStringLiteral("sharedFile"));
        fileRow->setProperty("fileName", file.name);
        fileRow->layout()->addWidget(new SymbolLabel(QStringLiteral("doc"), 11, Look::shade(Look::Shade::secondary), fileRow));
        auto *name = Look::label(file.name, Look::TextStyle::caption2, Look::shade(Look::Shade::primary), fileRow);
        name->setMinimumWidth(40);
        // Elided in the middle to 160 px, so both the start and the end of a long name stay
        // visible; the full name goes in the tooltip.
        name->setText(name->fontMetrics().elidedText(file.name, Qt::ElideMiddle, 160));
        // A tooltip would render a name that looks like markup; the remote side chose it.
        name->setToolTip(Look::plainToolTip(file.name));
        fileRow->layout()->addWidget(name);
        static_cast<QHBoxLayout *>(fileRow->layout())->addStretch(1);
        fileRow->layout()->addWidget(Look::label(byteCount(file.size), Look::TextStyle::caption2, Look::shade(Look::Shade::tertiary), fileRow));
        auto *remove = new QToolButton(fileRow);
        remove->setAutoRaise(true);
        remove->setToolTip(QStringLiteral("Remove"));
        Look::setSymbol(remove, QStringLiteral("xmark.circle"), Look::shade(Look::Shade::tertiary), 11);
        // The entry is captured by value, so the button still carries its file after the list it
        // came from is gone.
        connect(remove, &QToolButton::clicked, this, [this, file] { removeSharedFile(file); });
        fileRow->layout()->addWidget(remove);
        m_filesBox->layout()->addWidget(fileRow);
    }
}

QStringList SessionToolsView::sharedFileRowNames() const
{
    QStringList names;
    if (!m_filesBox)
        return names;
    // Direct children only, so the labels inside each row are not counted.
    for (QWidget *child : m_filesBox->findChildren<QWidget *>(QStringLiteral("sharedFile"), Qt::FindDirectChildrenOnly))
        names.append(child->property("fileName").toString());
    return names;
}

bool SessionToolsView::copyDroppedFiles(const QList<QUrl> &urls)
{
    // An empty list, a missing tab or session, or a tab that is not RDP starts nothing, and the
    // drop is then ignored.
    if (urls.isEmpty() || !m_tab || m_tab->kind().kind != SessionKind::Case::rdp || !m_tab->kind().session)
        return false;
    // One copy at a time: the drop zone shows the running one.
    if (!m_tab->kind().session->startSharedFileCopy(urls))
        return false;
    // Failures from an earlier copy are cleared once a new copy has started.
    showFailures({});
    updateDropText();
    return true;
}

// The backend signals the end of a copy; its failures replace the list, and the drop zone leaves
// "Copying...".
void SessionToolsView::copyFinished(const QStringList &failures)
{
    showFailures(failures);
    updateDropText();
}

void SessionToolsView::showFailures(const QStringList &failures)
{
    m_failures = failures;
    if (m_failedLabel) {
        // One line for each failure; an empty list hides the label.
        m_failedLabel->setText(failures.join(QLatin1Char('\n')));
        m_failedLabel->setVisible(!failures.isEmpty());
    }
}

void SessionToolsView::removeSharedFile(const SharedFileEntry &file)
{
    if (m_tab && m_tab->kind().kind == SessionKind::Case::rdp && m_tab->kind().session)
        m_tab->kind().session->removeSharedFile(file);
}

void SessionToolsView::openSharedFolder()
{
    if (!m_tab || m_tab->kind().kind != SessionKind::Case::rdp || !m_tab->kind().session)
        return;
    const QString folder = m_tab->kind().session->sharedFilesDirectory();
    // If the folder cannot be opened, the error goes to the main window's error bar, but only when
    // this pane sits inside a MainWindow.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        if (auto *mainWindow = qobject_cast<MainWindow *>(window()))
            mainWindow->showError(QStringLiteral("Could not open %1 in a file manager.").arg(folder));
}
