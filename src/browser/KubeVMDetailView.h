#pragma once

#include "kube/VMOperation.h"
#include "model/KubeVirtVM.h"
#include "streams/VMServiceScanner.h"

#include <QPointer>
#include <QWidget>

class KubeVirtService;
class VMServiceScanView;

// The detail pane of a selected virtual machine: the panel plus its automatic behaviour. Each
// time it is shown it asks for a guest-service scan of a running machine that has no results and
// no scan running; when another machine (another id) is set while it is shown, it clears the
// guest information and asks for a scan of a running machine. "Cancel Scan" cancels the scanner.
// Requests go up as signals; the window carries them out. The scanner and the service belong to
// the window and outlive the pane. GUI thread only.
class KubeVMDetailView : public QWidget
{
    Q_OBJECT

public:
    KubeVMDetailView(const KubeVirtVM &vm, VMServiceScanner *scanner, KubeVirtService *kubeVirtService,
                     QWidget *parent = nullptr);

    const KubeVirtVM &vm() const { return m_vm; }
    // The window's new selection. Another id runs the change hook; a newer copy of the same
    // machine only redraws.
    void setVm(const KubeVirtVM &vm);
    VMServiceScanView *panel() const { return m_panel; }

Q_SIGNALS:
    void connectVNCRequested();
    void connectConsoleRequested();
    void connectServiceRequested(VMGuestService service);
    // A guest-service scan of the machine is wanted (on appearance, on a change, "Rescan").
    void scanRequested();
    void lifecycleRequested(VMOperation operation);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void autoScanOnAppear();
    void rescanOnVMChange();

    KubeVirtVM m_vm;
    QPointer<VMServiceScanner> m_scanner;
    QPointer<KubeVirtService> m_kubeVirtService;
    VMServiceScanView *m_panel = nullptr;
};
