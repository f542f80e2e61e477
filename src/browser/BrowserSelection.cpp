/*
 * Stores the window's selected virtual machine, pod and workload as optionals. Each setter
 * compares with the stored value first, so a signal fires only on a real change, including to or
 * from none.
 */
#include "browser/BrowserSelection.h"

void BrowserSelection::setSelectedVM(const std::optional<KubeVirtVM> &vm)
{
    if (m_selectedVM == vm)
        return;
    m_selectedVM = vm;
    Q_EMIT selectedVMChanged();
}

void BrowserSelection::setSelectedPod(const std::optional<KubePod> &pod)
{
    if (m_selectedPod == pod)
        return;
    m_selectedPod = pod;
    Q_EMIT selectedPodChanged();
}

void BrowserSelection::setSelectedWorkload(const std::optional<KubeWorkload> &workload)
{
    if (m_selectedWorkload == workload)
        return;
    m_selectedWorkload = workload;
    Q_EMIT selectedWorkloadChanged();
}
