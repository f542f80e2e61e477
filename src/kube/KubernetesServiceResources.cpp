#include "kube/KubernetesService.h"

// Loading of the selected namespace's virtual machines, pods and workloads.

QCoro::Task<> KubernetesService::refresh()
{
    if (!m_selectedContext || !m_selectedNamespace)
        co_return;
    co_await loadResources(*m_selectedContext, *m_selectedNamespace);
}

QCoro::Task<> KubernetesService::loadResources(KubeContext context, QString namespaceName)
{
    Q_UNUSED(context);
    Q_UNUSED(namespaceName);
    co_return;
}
