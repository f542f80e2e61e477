/*
 * Implements the browser's list rules as stateless free functions. Namespace filtering works from
 * a comma-separated term list. One template applies the running-only and name-search filters to
 * virtual machines, pods and workloads alike. Pods are split into those owned by a workload and
 * standalone ones: the workload names are sorted and deduplicated once, then each pod gets a
 * binary-search prefix test instead of a scan of every workload. The rest map settings, loading
 * state and phases to visible sections, empty-list texts, dot colours and kind symbols.
 */
#include "browser/BrowserRules.h"

#include <QStringView>

#include <algorithm>

namespace BrowserRules {

namespace {

// Checks for a tab or any character in the Unicode space-separator category. A non-breaking space
// is trimmed, while line feeds and carriage returns are kept.
bool isTrimmed(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

QString trimSpaces(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Walks inward from both ends. When every character is trimmable the two indexes meet and an
    // empty string is returned.
    while (begin < end && isTrimmed(text.at(begin)))
        ++begin;
    while (end > begin && isTrimmed(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

// Keeps an item only when it passes both tests. Running-only asks the isRunning overload for the
// item's type. The search is a substring test on the item's name with both sides lowered, and an
// empty search accepts every name.
template <typename Item>
QList<Item> filtered(const QList<Item> &items, bool runningOnly, const QString &search)
{
    if (!runningOnly && search.isEmpty())
        return items;  // nothing to drop: share the list
    const QString needle = search.toLower();
    QList<Item> result;
    // Reserves for the worst case, in which every item passes.
    result.reserve(items.size());
    for (const Item &item : items) {
        if (runningOnly && !isRunning(item))
            continue;
        if (!needle.isEmpty() && !item.name.toLower().contains(needle))
            continue;
        result.append(item);
    }
    return result;
}

// Answers "does a name of the set begin `text`" with binary searches over the sorted names.
// Every name that is a prefix of `text` sorts between the largest name not above `text` and `text`
// and is also a prefix of that name; so the search narrows to their common prefix until it finds
// one or nothing is left.
bool hasPrefixIn(const QStringList &sortedNames, QStringView text)
{
    // The loop also ends when the text and the candidate share no first character, because the
    // common prefix becomes empty.
    while (!text.isEmpty()) {
        const auto above = std::upper_bound(sortedNames.cbegin(), sortedNames.cend(), text,
                                            [](QStringView value, const QString &name) { return value < QStringView(name); });
        // No name sorts at or below the text, so none can be its prefix.
        if (above == sortedNames.cbegin())
            return false;
        const QStringView candidate(*(above - 1));
        if (text.startsWith(candidate))
            return true;
        qsizetype common = 0;
        const qsizetype limit = std::min(candidate.size(), text.size());
        while (common < limit && candidate[common] == text[common])
            ++common;
        // Example with names "ab" and "abc-x" and text "abd": the largest name not above "abd" is
        // "abc-x", which is not a prefix. Their common prefix "ab" becomes the text, the next
        // search finds "ab", and that is a prefix, so the result is true.
        text = text.left(common);
    }
    // The empty name begins every text.
    return !sortedNames.isEmpty() && sortedNames.first().isEmpty();
}

} // namespace

// Example "lb, LT,, ": SkipEmptyParts drops only the zero-length piece between the two commas.
// Trimming turns the trailing " " into an empty term, which is dropped below, leaving "lb" and
// "lt".
QStringList namespaceFilterTerms(const QString &namespaceFilter)
{
    QStringList terms;
    for (const QString &piece : namespaceFilter.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString term = trimSpaces(piece).toLower();
        if (!term.isEmpty())
            terms.append(term);
    }
    return terms;
}

// Terms are expected lower-cased, as namespaceFilterTerms returns them. Only the name side is
// lowered here, and contains is case-sensitive.
QStringList filteredNamespaces(const QStringList &namespaces, const QStringList &terms)
{
    if (terms.isEmpty())
        return namespaces;
    QStringList result;
    for (const QString &name : namespaces) {
        const QString lower = name.toLower();
        if (std::any_of(terms.cbegin(), terms.cend(), [&](const QString &term) { return lower.contains(term); }))
            result.append(name);
    }
    return result;
}

bool isRunning(const KubeVirtVM &vm)
{
    return vm.isRunning();
}

bool isRunning(const KubePod &pod)
{
    return pod.phase == PodPhase::running;
}

// A job counts as running while it has active pods, with an absent count read as zero. Every other
// kind needs at least one ready replica.
bool isRunning(const KubeWorkload &workload)
{
    if (workload.kind == WorkloadKind::job)
        return workload.jobActive.value_or(0) > 0;
    return workload.readyReplicas > 0;
}

QList<KubeVirtVM> filteredVMs(const QList<KubeVirtVM> &vms, bool runningOnly, const QString &search)
{
    return filtered(vms, runningOnly, search);
}

QList<KubePod> filteredPods(const QList<KubePod> &pods, bool runningOnly, const QString &search)
{
    return filtered(pods, runningOnly, search);
}

QList<KubeWorkload> filteredWorkloads(const QList<KubeWorkload> &workloads, bool runningOnly, const QString &search)
{
    QList<KubeWorkload> result = filtered(workloads, runningOnly, search);
    // Stable, so workloads of equal rank keep the order they had after filtering.
    std::stable_sort(result.begin(), result.end(),
                     [](const KubeWorkload &a, const KubeWorkload &b) { return a.sortRank() < b.sortRank(); });
    return result;
}

QList<KubePod> standalonePods(const QList<KubePod> &filteredPods, const QList<KubeWorkload> &workloads)
{
    QStringList names;
    names.reserve(workloads.size());
    for (const KubeWorkload &workload : workloads)
        names.append(workload.name);
    // hasPrefixIn needs the names in ascending order; removing duplicates keeps the searches over
    // distinct names.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());

    QList<KubePod> result;
    result.reserve(filteredPods.size());
    for (const KubePod &pod : filteredPods) {
        // Ownership is a plain prefix test. Any pod whose name starts with some workload's name,
        // with or without a separator after it, counts as owned and is left out.
        if (!hasPrefixIn(names, pod.name))
            result.append(pod);
    }
    return result;
}

Sections visibleSections(bool hasContext, bool hasNamespace, bool showVMs, bool showContainers, bool hasError)
{
    // The virtual machine and workload sections need both their switch and a chosen namespace.
    // Search follows the namespace, and the picker follows the context.
    return {hasContext, hasNamespace, showVMs && hasNamespace, showContainers && hasNamespace, hasError};
}

std::optional<QString> vmEmptyText(bool noVMs, bool isLoading, bool runningOnly, const QString &search)
{
    if (!noVMs || isLoading)
        return std::nullopt;
    // "Matching" wording appears whenever running-only or a search narrows the list. Otherwise the
    // list is truly empty.
    return runningOnly || !search.isEmpty() ? QStringLiteral("No matching VMs") : QStringLiteral("No VMs found");
}

std::optional<QString> workloadEmptyText(bool noWorkloadsOrPods, bool isLoading, bool runningOnly, const QString &search)
{
    if (!noWorkloadsOrPods || isLoading)
        return std::nullopt;
    return runningOnly || !search.isEmpty() ? QStringLiteral("No matching workloads")
                                            : QStringLiteral("No workloads found");
}

bool isFilterActive(bool runningOnly, bool showVMs, bool showContainers)
{
    // Defaults are running-only off and both kinds shown, so any switch away from those lights the
    // button.
    return runningOnly || !showVMs || !showContainers;
}

NamedColor dotColor(PodPhase phase)
{
    switch (phase) {
    case PodPhase::pending:
        return NamedColor::orange;
    case PodPhase::running:
        return NamedColor::green;
    case PodPhase::succeeded:
        return NamedColor::blue;
    case PodPhase::failed:
        return NamedColor::red;
    case PodPhase::unknown:
        return NamedColor::gray;
    }
    // Reached only for a value outside the enumerators, which gets gray.
    return NamedColor::gray;
}

NamedColor dotColor(VMIPhase phase)
{
    switch (phase) {
    case VMIPhase::pending:
    case VMIPhase::scheduling:
    case VMIPhase::scheduled:
        return NamedColor::orange;
    case VMIPhase::running:
        return NamedColor::green;
    case VMIPhase::succeeded:
        return NamedColor::blue;
    case VMIPhase::failed:
        return NamedColor::red;
    case VMIPhase::stopped:
    case VMIPhase::unknown:
        return NamedColor::gray;
    }
    // As above, an out-of-range phase falls back to gray.
    return NamedColor::gray;
}

QString kindSymbol(WorkloadKind kind)
{
    switch (kind) {
    case WorkloadKind::deployment:
        return QStringLiteral("square.3.layers.3d");
    case WorkloadKind::statefulSet:
        return QStringLiteral("square.stack.3d.up");
    case WorkloadKind::daemonSet:
        return QStringLiteral("circle.grid.3x3");
    case WorkloadKind::job:
        return QStringLiteral("gearshape.arrow.triangle.2.circlepath");
    }
    // An out-of-range kind gives an empty symbol name.
    return {};
}

} // namespace BrowserRules
