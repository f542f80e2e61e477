#pragma once

#include "browser/VMPanelRules.h"
#include "kube/VMOperation.h"
#include "model/KubeVirtVM.h"
#include "streams/VMServiceScanner.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class ElidedLabel;
class GuestInfoView;
class GuestServiceRow;
class KubeVirtService;
class QFrame;
class QGridLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class StatusDot;

// The virtual-machine panel: header and status, "VM Actions", "Hypervisor Services", "Guest
// Services", the error lines and, for a running machine, the guest-information column. It only
// draws what the window's scanner and KubeVirtService hold (redrawn on their signals) and hands
// every action up as a signal; it starts no task. Built by KubeVMDetailView; GUI thread only.
// The scanner and the service belong to the window and outlive the panel.
class VMServiceScanView : public QWidget
{
    Q_OBJECT

public:
    VMServiceScanView(const KubeVirtVM &vm, VMServiceScanner *scanner, KubeVirtService *kubeVirtService,
                      QWidget *parent = nullptr);

    const KubeVirtVM &vm() const { return m_vm; }
    // Shows another machine (or a newer copy of the same one) and redraws everything.
    void setVm(const KubeVirtVM &vm);
    // Redraws every part from the machine, the scanner and the service.
    void redraw();

Q_SIGNALS:
    void connectVNCRequested();
    void connectConsoleRequested();
    void connectServiceRequested(VMGuestService service);
    void lifecycleRequested(VMOperation operation);
    // "Cancel Scan".
    void cancelRequested();
    // "Rescan".
    void rescanRequested();

private:
    struct LifecycleButton {
        VMOperation operation;
        QPushButton *button;
        QStackedWidget *symbol;  // page 0 the symbol, page 1 the progress indicator
    };

    QWidget *buildMainColumn();
    QWidget *buildActions();
    QWidget *buildHypervisor();
    QWidget *buildGuestServices();
    QLabel *errorLine(QWidget **line);

    void redrawHeader();
    void redrawLifecycle();
    void redrawGuestServices();
    void redrawErrors();
    void redrawGuestInfo();
    VMPanelRules::GuestInfoContent guestInfoContent() const;

    KubeVirtVM m_vm;
    QPointer<VMServiceScanner> m_scanner;
    QPointer<KubeVirtService> m_kubeVirtService;

    ElidedLabel *m_name = nullptr;
    StatusDot *m_statusDot = nullptr;
    QLabel *m_phase = nullptr;
    QGridLayout *m_grid = nullptr;
    QLabel *m_node = nullptr;
    QLabel *m_os = nullptr;
    QWidget *m_actions = nullptr;
    QList<LifecycleButton> m_lifecycleButtons;
    QWidget *m_hypervisor = nullptr;
    QWidget *m_guestServices = nullptr;
    QWidget *m_serviceRows = nullptr;
    QList<GuestServiceRow *> m_rows;
    QPushButton *m_cancelScan = nullptr;
    QPushButton *m_rescan = nullptr;
    bool m_scanCancelled = false;  // "Cancel Scan" was pressed for this machine
    QWidget *m_scanErrorLine = nullptr;
    QLabel *m_scanError = nullptr;
    QWidget *m_lastErrorLine = nullptr;
    QLabel *m_lastError = nullptr;
    QFrame *m_columnDivider = nullptr;
    QScrollArea *m_guestScroll = nullptr;
    GuestInfoView *m_guestInfo = nullptr;
};
