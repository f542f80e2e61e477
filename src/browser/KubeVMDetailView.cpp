/*
 * Wraps a VMServiceScanView in a margin-free layout and relays its requests as this pane's own
 * signals. It adds two automatic scan triggers: showEvent and setVm decide when to emit
 * scanRequested, while the scan itself is started by whoever listens. The scanner and service are
 * held as QPointers, so each use checks that they still exist.
 */
#include "browser/KubeVMDetailView.h"

#include "browser/VMServiceScanView.h"
#include "kube/KubeVirtService.h"

#include <QShowEvent>
#include <QVBoxLayout>

KubeVMDetailView::KubeVMDetailView(const KubeVirtVM &vm, VMServiceScanner *scanner,
                                   KubeVirtService *kubeVirtService, QWidget *parent)
    : QWidget(parent), m_vm(vm), m_scanner(scanner), m_kubeVirtService(kubeVirtService)
{
    m_panel = new VMServiceScanView(vm, scanner, kubeVirtService);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_panel);

    connect(m_panel, &VMServiceScanView::connectVNCRequested, this, &KubeVMDetailView::connectVNCRequested);
    connect(m_panel, &VMServiceScanView::connectConsoleRequested, this, &KubeVMDetailView::connectConsoleRequested);
    connect(m_panel, &VMServiceScanView::connectServiceRequested, this, &KubeVMDetailView::connectServiceRequested);
    connect(m_panel, &VMServiceScanView::lifecycleRequested, this, &KubeVMDetailView::lifecycleRequested);
    connect(m_panel, &VMServiceScanView::rescanRequested, this, &KubeVMDetailView::scanRequested);
    // Cancel is the one request handled here, directly on the scanner, instead of being relayed.
    connect(m_panel, &VMServiceScanView::cancelRequested, this, [this] {
        if (m_scanner)
            m_scanner->cancel();
    });
}

void KubeVMDetailView::setVm(const KubeVirtVM &vm)
{
    // Compared before m_vm is overwritten; a same-id update only passes the new copy to the panel.
    const bool otherMachine = vm.id != m_vm.id;
    m_vm = vm;
    m_panel->setVm(vm);
    // A hidden pane skips both the guest-info clear and the rescan; when it is shown later, only
    // autoScanOnAppear's conditions apply.
    if (otherMachine && isVisible())
        rescanOnVMChange();
}

void KubeVMDetailView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Only shows caused by the application trigger the check; spontaneous ones from the window
    // system do not.
    if (!event->spontaneous())
        autoScanOnAppear();
}

void KubeVMDetailView::autoScanOnAppear()
{
    // Re-showing a pane whose scanner already has results, or is busy, asks for nothing.
    if (m_vm.isRunning() && m_scanner && m_scanner->results().isEmpty() && !m_scanner->isScanning())
        Q_EMIT scanRequested();
}

void KubeVMDetailView::rescanOnVMChange()
{
    // The guest info is cleared even when the new machine is not running, in which case no scan
    // follows.
    if (m_kubeVirtService)
        m_kubeVirtService->clearGuestInfo();
    if (m_vm.isRunning())
        Q_EMIT scanRequested();
}
