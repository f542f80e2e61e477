#pragma once

#include <QFrame>

class BrowserSettings;
class QCheckBox;

// The filter popover: a popup frame with the switches "Running only", "Show VMs" and
// "Show Workloads", bound both ways to the stored settings. Closes on a click outside.
class BrowserFilterPopover : public QFrame
{
    Q_OBJECT

public:
    BrowserFilterPopover(BrowserSettings *settings, QWidget *parent);

    // Shows the popup under `anchor`, centred on it but kept inside the anchor's window.
    void popUpUnder(QWidget *anchor);

    QCheckBox *runningOnlyBox() const { return m_runningOnly; }
    QCheckBox *showVMsBox() const { return m_showVMs; }
    QCheckBox *showWorkloadsBox() const { return m_showWorkloads; }

Q_SIGNALS:
    void closed();

protected:
    void hideEvent(QHideEvent *event) override;

private:
    void syncFromSettings();

    BrowserSettings *m_settings;
    QCheckBox *m_runningOnly;
    QCheckBox *m_showVMs;
    QCheckBox *m_showWorkloads;
};
