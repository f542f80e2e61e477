#pragma once

#include "app/SessionBackend.h"

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QWidget>

class BusyIndicator;
class QLabel;
class QToolButton;
class SessionTab;
class ToolsDot;
class SymbolLabel;

// The tools pane under the sidebar for a connected remote desktop: a Clipboard group (sync state
// and the last remote text) for RDP and VNC, and for RDP a File Sharing group whose drop zone
// copies files into the folder the remote desktop sees as a drive. Both groups start collapsed.
// Everything shown is read from the tab's session. GUI thread.
class SessionToolsView : public QWidget
{
    Q_OBJECT

public:
    explicit SessionToolsView(SessionTab *tab, QWidget *parent = nullptr);

    SessionTab *tab() const { return m_tab; }

    // The remote clipboard text as shown: its first 100 characters (graphemes), "..." after a
    // longer text; empty when there is none.
    static QString preview(const std::optional<QString> &text);

    // Starts copying the files into the shared folder off the GUI thread; the drop zone shows
    // "Copying..." meanwhile. False when nothing was started (no RDP session, a copy still runs).
    // Once done, what was not copied, and why, shows until the next drop.
    bool copyDroppedFiles(const QList<QUrl> &urls);
    // Whether the tab's session is still copying dropped files.
    bool isCopying() const;
    void removeSharedFile(const SharedFileEntry &file);
    void openSharedFolder();

    bool showClipboardTools() const { return m_showClipboardTools; }
    void setShowClipboardTools(bool show);
    bool showFileSharing() const { return m_showFileSharing; }
    void setShowFileSharing(bool show);
    bool isDropTargeted() const { return m_isDropTargeted; }
    void setDropTargeted(bool targeted);

    QWidget *clipboardGroup() const { return m_clipboardGroup; }
    QWidget *fileSharingGroup() const { return m_fileSharingGroup; }
    QWidget *dropZone() const { return m_dropZone; }
    QLabel *previewLabel() const { return m_previewText; }
    QLabel *failedLabel() const { return m_failedLabel; }
    QLabel *fileCountLabel() const { return m_fileCount; }
    QStringList sharedFileRowNames() const;

private:
    QWidget *buildClipboardGroup();
    QWidget *buildFileSharingGroup();
    void update_();
    void rebuildFiles();
    void updateDropText();
    void copyFinished(const QStringList &failures);
    void showFailures(const QStringList &failures);

    QPointer<SessionTab> m_tab;
    bool m_showClipboardTools = false;
    bool m_showFileSharing = false;
    bool m_isDropTargeted = false;
    QStringList m_failures;

    QWidget *m_clipboardGroup = nullptr;
    QToolButton *m_clipboardToggle = nullptr;
    QWidget *m_clipboardContent = nullptr;
    SymbolLabel *m_clipboardSymbol = nullptr;
    ToolsDot *m_headerDot = nullptr;
    ToolsDot *m_statusDot = nullptr;
    QLabel *m_statusText = nullptr;
    QWidget *m_previewRow = nullptr;
    QLabel *m_previewText = nullptr;

    QWidget *m_fileSharingGroup = nullptr;
    QToolButton *m_fileSharingToggle = nullptr;
    QWidget *m_fileSharingContent = nullptr;
    SymbolLabel *m_folderSymbol = nullptr;
    QLabel *m_fileCount = nullptr;
    QWidget *m_dropZone = nullptr;
    QLabel *m_dropText = nullptr;
    BusyIndicator *m_dropBusy = nullptr;
    QLabel *m_failedLabel = nullptr;
    QWidget *m_filesBox = nullptr;
};
