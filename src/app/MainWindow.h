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
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The size and place the last closed main window had (kept in QSettings).
    static constexpr const char *geometryKey = "mainWindowGeometry";
    static constexpr int cascadeStep = 24;
    // Room left for a window manager's frame before its real size is known.
    static constexpr QMargins frameAllowance{8, 40, 8, 8};
    void restoreSavedGeometry();
    // The visible main window a new one steps aside from: the active one, else any.
    MainWindow *cascadeBase() const;
    // Shrinks and moves the window so that its frame (as far as the platform knows it by now)
    // lies inside the available area of the screen under the window's middle.
    void fitOnScreen();
    void updateBusy();

    ContentView *m_content;
    QWidget *m_busyBox = nullptr;
    BusyIndicator *m_busyIndicator = nullptr;
    QLabel *m_busyLabel = nullptr;
    QWidget *m_errorBar = nullptr;
    QLabel *m_errorText = nullptr;
    // Until the first exposure, when the window manager's frame is known and fitted once.
    bool m_frameFitPending = true;
    QSize m_openedSize;
};
