#pragma once

#include "model/KubePod.h"
#include "model/KubeVirtVM.h"
#include "model/KubeWorkload.h"

#include <QObject>

#include <optional>

// A window's three item selections (virtual machine, pod, workload). Each setter announces only a
// changed value. The window owns it; the browser and the detail area read and write it.
class BrowserSelection : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    const std::optional<KubeVirtVM> &selectedVM() const { return m_selectedVM; }
    const std::optional<KubePod> &selectedPod() const { return m_selectedPod; }
    const std::optional<KubeWorkload> &selectedWorkload() const { return m_selectedWorkload; }

    void setSelectedVM(const std::optional<KubeVirtVM> &vm);
    void setSelectedPod(const std::optional<KubePod> &pod);
    void setSelectedWorkload(const std::optional<KubeWorkload> &workload);

Q_SIGNALS:
    void selectedVMChanged();
    void selectedPodChanged();
    void selectedWorkloadChanged();

private:
    std::optional<KubeVirtVM> m_selectedVM;
    std::optional<KubePod> m_selectedPod;
    std::optional<KubeWorkload> m_selectedWorkload;
};
