#pragma once

#include <QMainWindow>

class BusyIndicator;
class ContentView;
class QLabel;

// One main window: the content view as its central widget, the title it asks for, and the status
// bar's "Connecting to <name>..." while a flow waits before its tab exists. Closing the window
// closes its tabs (the content view does). The application adds the menus. GUI thread.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(ContentView *content, QWidget *parent = nullptr);

    ContentView *content() const { return m_content; }
    QLabel *busyLabel() const { return m_busyLabel; }
    BusyIndicator *busyIndicator() const { return m_busyIndicator; }

    // Shows a failure in the bar above the content until the user dismisses it (a newer failure
    // replaces the text).
    void showError(const QString &text);
    QWidget *errorBar() const { return m_errorBar; }
    QLabel *errorText() const { return m_errorText; }

    // "Close Tab": closes the selected tab, if any.
    void closeSelectedTab();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // The size and place the last closed main window had (kept in QSettings).
    static constexpr const char *geometryKey = "mainWindowGeometry";
    static constexpr int cascadeStep = 24;
    void restoreSavedGeometry();
    // Shrinks and moves the window into the available area of the screen it opens on (a saved
    // frame from a larger screen, the default size under a large scale factor).
    void fitOnScreen();
    void updateBusy();

    ContentView *m_content;
    QWidget *m_busyBox = nullptr;
    BusyIndicator *m_busyIndicator = nullptr;
    QLabel *m_busyLabel = nullptr;
    QWidget *m_errorBar = nullptr;
    QLabel *m_errorText = nullptr;
    bool m_fittedWithFrame = false;
    QSize m_openedSize;
};
