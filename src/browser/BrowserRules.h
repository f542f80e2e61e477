#pragma once

#include "model/KubePod.h"
#include "model/KubeVirtVM.h"
#include "model/KubeWorkload.h"
#include "model/NamedColor.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The rules by which the cluster browser narrows, orders and labels the service's lists. Pure
// functions of the settings, the search text and the lists; no widget code.
namespace BrowserRules {

// The namespace filter's terms: split at ",", each piece trimmed of space separators and tabs
// (not line breaks), lower-cased; empty pieces dropped.
QStringList namespaceFilterTerms(const QString &namespaceFilter);
// The namespaces whose lower-cased name contains a term; all of them when there is no term.
QStringList filteredNamespaces(const QStringList &namespaces, const QStringList &terms);

bool isRunning(const KubeVirtVM &vm);
bool isRunning(const KubePod &pod);
bool isRunning(const KubeWorkload &workload);

// Items that pass running-only and the (untrimmed, case-insensitive) name search, in list order.
QList<KubeVirtVM> filteredVMs(const QList<KubeVirtVM> &vms, bool runningOnly, const QString &search);
QList<KubePod> filteredPods(const QList<KubePod> &pods, bool runningOnly, const QString &search);
// The same for workloads, then stably sorted by sortRank.
QList<KubeWorkload> filteredWorkloads(const QList<KubeWorkload> &workloads, bool runningOnly, const QString &search);
// The filtered pods whose name begins with no workload's name (all workloads, unfiltered).
QList<KubePod> standalonePods(const QList<KubePod> &filteredPods, const QList<KubeWorkload> &workloads);

// Which parts of the browser show.
struct Sections {
    bool namespacePicker = false;
    bool search = false;
    bool virtualMachines = false;
    bool workloads = false;
    bool error = false;

    bool operator==(const Sections &) const = default;
};
Sections visibleSections(bool hasContext, bool hasNamespace, bool showVMs, bool showContainers, bool hasError);

// The text an empty section shows, none while loading or when it has rows.
std::optional<QString> vmEmptyText(bool noVMs, bool isLoading, bool runningOnly, const QString &search);
std::optional<QString> workloadEmptyText(bool noWorkloadsOrPods, bool isLoading, bool runningOnly,
                                         const QString &search);

// The filter button shows its active state when a switch is away from its default.
bool isFilterActive(bool runningOnly, bool showVMs, bool showContainers);

// The status dot of a browser row.
NamedColor dotColor(PodPhase phase);
NamedColor dotColor(VMIPhase phase);

// The symbol of a workload kind.
QString kindSymbol(WorkloadKind kind);

} // namespace BrowserRules
