/*
 * Table-driven checks of the pure functions in BrowserRules: namespace filter parsing and
 * matching, the VM, pod and workload lists, stand-alone pods, section visibility, empty-list texts
 * and the filter-active flag. The helpers build items with only the fields these rules read, and
 * names() turns each result into a list of names, so a comparison checks both which items are kept
 * and their order. Each case loop streams its inputs on failure, so a failing row can be found in
 * the table.
 */
#include "browser/BrowserRules.h"

#include <gtest/gtest.h>

// The browser's filter and ordering rules, one table per rule.

namespace {

// The id is "namespace/name" and the namespace defaults to "default", so VMs with the same name in
// different namespaces get different ids.
KubeVirtVM vm(const QString &name, VMIPhase phase, const QString &ns = QStringLiteral("default"))
{
    KubeVirtVM result;
    result.id = ns + QLatin1Char('/') + name;
    result.name = name;
    result.namespace_ = ns;
    result.phase = phase;
    return result;
}

// Every pod lives in "default" and is running unless a phase is given, so the running-only cases
// need only state the exceptions.
KubePod pod(const QString &name, PodPhase phase = PodPhase::running)
{
    KubePod result;
    result.id = QStringLiteral("default/") + name;
    result.name = name;
    result.namespace_ = QStringLiteral("default");
    result.phase = phase;
    return result;
}

// The replica count is fixed at 3, so whether a workload is running depends only on the ready
// count and the optional job counters, which are absent unless given.
KubeWorkload workload(const QString &name, WorkloadKind kind, qint64 ready = 0, std::optional<qint64> active = {},
                      std::optional<qint64> succeeded = {})
{
    KubeWorkload result;
    result.id = QStringLiteral("default/x/") + name;
    result.name = name;
    result.namespace_ = QStringLiteral("default");
    result.kind = kind;
    result.replicas = 3;
    result.readyReplicas = ready;
    result.jobActive = active;
    result.succeeded = succeeded;
    return result;
}

// Keeps the input order, so the tests below check order as well as membership.
template <typename Item>
QStringList names(const QList<Item> &items)
{
    QStringList result;
    for (const Item &item : items)
        result.append(item.name);
    return result;
}

} // namespace

// Terms are split on commas, trimmed, lowercased, and empty terms are dropped; for example, "  ,LB
// ,," gives the single term "lb".
TEST(BrowserRules, NamespaceFilterTerms)
{
    const struct {
        QString filter;
        QStringList terms;
    } cases[] = {
        {QStringLiteral("lb, lt, li"), {QStringLiteral("lb"), QStringLiteral("lt"), QStringLiteral("li")}},
        {QStringLiteral("  ,LB ,,"), {QStringLiteral("lb")}},
        {QString(), {}},
        {QStringLiteral(",,,"), {}},
        {QStringLiteral(" , ,\t,"), {}},
        // A line break is no white space here: it stays in the term.
        {QStringLiteral("lb\n, lt"), {QStringLiteral("lb\n"), QStringLiteral("lt")}},
        // A no-break space (a space separator) is trimmed.
        {QStringLiteral("\u00a0prod\u00a0"), {QStringLiteral("prod")}},
        // No pattern syntax: "l*" is two literal characters.
        {QStringLiteral("l*"), {QStringLiteral("l*")}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(BrowserRules::namespaceFilterTerms(c.filter), c.terms) << c.filter.toStdString();
}

// A namespace is offered when it contains any term, and the offered list keeps the order of all.
// With "lb, lt, li", "default" matches through the "lt" in "ult", not through "li". A filter with
// no terms offers every namespace.
TEST(BrowserRules, FilteredNamespaces)
{
    const QStringList all{QStringLiteral("public-lb"), QStringLiteral("lts-prod"), QStringLiteral("default"),
                          QStringLiteral("kube-system"), QStringLiteral("monitoring"), QStringLiteral("l*x")};
    const struct {
        QString filter;
        QStringList offered;
    } cases[] = {
        {QStringLiteral("lb, lt, li"), {QStringLiteral("public-lb"), QStringLiteral("lts-prod"), QStringLiteral("default")}},
        {QStringLiteral("LB"), {QStringLiteral("public-lb")}},
        {QStringLiteral(", ,"), all},
        {QStringLiteral("l*"), {QStringLiteral("l*x")}},
        {QStringLiteral("DEFAULT"), {QStringLiteral("default")}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(BrowserRules::filteredNamespaces(all, BrowserRules::namespaceFilterTerms(c.filter)), c.offered)
            << c.filter.toStdString();
}

// The search is a case-insensitive substring of the name. Running-only keeps just the VMs in the
// running phase, so the scheduled and stopped machines drop out.
TEST(BrowserRules, VMAndPodSearchAndRunningOnly)
{
    const QList<KubeVirtVM> vms{vm(QStringLiteral("my-web-01"), VMIPhase::running, QStringLiteral("other")),
                                vm(QStringLiteral("db"), VMIPhase::running, QStringLiteral("web")),
                                vm(QStringLiteral("sched"), VMIPhase::scheduled), vm(QStringLiteral("off"), VMIPhase::stopped),
                                vm(QStringLiteral("a b"), VMIPhase::running)};
    const struct {
        bool runningOnly;
        QString search;
        QStringList expected;
    } cases[] = {
        {false, QString(), {QStringLiteral("my-web-01"), QStringLiteral("db"), QStringLiteral("sched"), QStringLiteral("off"), QStringLiteral("a b")}},
        // Only the name is searched, case-insensitively; the namespace "web" does not count.
        {false, QStringLiteral("WEB"), {QStringLiteral("my-web-01")}},
        {true, QString(), {QStringLiteral("my-web-01"), QStringLiteral("db"), QStringLiteral("a b")}},
        // A search of one space is not empty: it matches only names with a space.
        {false, QStringLiteral(" "), {QStringLiteral("a b")}},
        {true, QStringLiteral("01"), {QStringLiteral("my-web-01")}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(names(BrowserRules::filteredVMs(vms, c.runningOnly, c.search)), c.expected)
            << c.runningOnly << " '" << c.search.toStdString() << "'";

    const QList<KubePod> pods{pod(QStringLiteral("web-1")), pod(QStringLiteral("web-2"), PodPhase::pending),
                              pod(QStringLiteral("db-0"), PodPhase::succeeded)};
    // Running-only drops the pending "web-2" and the succeeded "db-0".
    EXPECT_EQ(names(BrowserRules::filteredPods(pods, true, QString())), QStringList{QStringLiteral("web-1")});
    EXPECT_EQ(names(BrowserRules::filteredPods(pods, false, QStringLiteral("Web"))),
              (QStringList{QStringLiteral("web-1"), QStringLiteral("web-2")}));
}

// The seven workloads are given out of order on purpose, so the expected lists pin down the order
// that filteredWorkloads must produce.
TEST(BrowserRules, WorkloadsRunningOnlyAndStableOrder)
{
    const QList<KubeWorkload> workloads{
        workload(QStringLiteral("ds"), WorkloadKind::daemonSet, 0),
        workload(QStringLiteral("a"), WorkloadKind::deployment, 1),
        workload(QStringLiteral("done"), WorkloadKind::job, 0, std::nullopt, 1),
        workload(QStringLiteral("b"), WorkloadKind::statefulSet, 2),
        workload(QStringLiteral("idle"), WorkloadKind::deployment, 0),
        workload(QStringLiteral("waiting"), WorkloadKind::job, 0),
        workload(QStringLiteral("active"), WorkloadKind::job, 0, 1),
    };
    // The running workloads here are "a" (1 ready), "b" (2 ready) and "active" (1 active job), and
    // they come before the rest. "ds", "idle" and "waiting" have no ready replicas and no active
    // job, and "done" has only a succeeded count. A search for "D" keeps done, ds and idle in the
    // same relative order as in the unfiltered list.
    const struct {
        bool runningOnly;
        QString search;
        QStringList expected;
    } cases[] = {
        {false, QString(), {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("active"), QStringLiteral("done"),
                            QStringLiteral("ds"), QStringLiteral("idle"), QStringLiteral("waiting")}},
        {true, QString(), {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("active")}},
        {false, QStringLiteral("D"), {QStringLiteral("done"), QStringLiteral("ds"), QStringLiteral("idle")}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(names(BrowserRules::filteredWorkloads(workloads, c.runningOnly, c.search)), c.expected)
            << c.runningOnly << " '" << c.search.toStdString() << "'";
}

// A pod is claimed when a workload's name is a case-sensitive prefix of the pod's name, even with
// no dash after it. So "web" claims "webhook-0" as well as "web-1", and a pod whose name equals a
// workload's name is claimed too.
TEST(BrowserRules, StandalonePods)
{
    const QList<KubeWorkload> webAndDb{workload(QStringLiteral("web"), WorkloadKind::deployment),
                                       workload(QStringLiteral("db"), WorkloadKind::statefulSet)};
    const QList<KubePod> pods{pod(QStringLiteral("web-1")), pod(QStringLiteral("webhook-0")), pod(QStringLiteral("db-0")),
                              pod(QStringLiteral("cache-0"))};
    // In the nested case, the names sort as web, web-a, web-ab, web-b-0. The name just before
    // "web-b-0" is "web-ab", which is not its prefix, yet "web" still claims it. "wec" claims the
    // pod "wec", while neither "we" nor "wed" has any workload name as a prefix.
    const struct {
        const char *what;
        QList<KubeWorkload> workloads;
        QList<KubePod> pods;
        QStringList expected;
    } cases[] = {
        {"bare prefix claims", webAndDb, pods, {QStringLiteral("cache-0")}},
        {"no workloads", {}, pods, names(pods)},
        {"case-sensitive", {workload(QStringLiteral("Web"), WorkloadKind::deployment)}, {pod(QStringLiteral("web-1"))},
         {QStringLiteral("web-1")}},
        // Names between a pod and its claiming name must not hide the claim.
        {"nested names",
         {workload(QStringLiteral("web"), WorkloadKind::deployment), workload(QStringLiteral("web-a"), WorkloadKind::deployment),
          workload(QStringLiteral("web-ab"), WorkloadKind::deployment), workload(QStringLiteral("wec"), WorkloadKind::job)},
         {pod(QStringLiteral("web-b-0")), pod(QStringLiteral("web-ac")), pod(QStringLiteral("we")), pod(QStringLiteral("wec")),
          pod(QStringLiteral("wed"))},
         {QStringLiteral("we"), QStringLiteral("wed")}},
        {"pod equal to a name", webAndDb, {pod(QStringLiteral("db"))}, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(names(BrowserRules::standalonePods(c.pods, c.workloads)), c.expected) << c.what;

    // Running-only hides the workloads but they still claim their pods.
    const QList<KubePod> running = BrowserRules::filteredPods(pods, true, QString());
    // Both workloads have 0 ready replicas, so running-only shows none of them.
    const QList<KubeWorkload> shown = BrowserRules::filteredWorkloads(webAndDb, true, QString());
    EXPECT_TRUE(shown.isEmpty());
    // The claims come from the full workload list, not from the shown one, so only "cache-0" stays
    // stand-alone.
    EXPECT_EQ(names(BrowserRules::standalonePods(running, webAndDb)), QStringList{QStringLiteral("cache-0")});
}

// Each call pins one exact combination of the five flags; compare results field by field when a
// case fails.
TEST(BrowserRules, SectionsEmptyTextsAndFilterState)
{
    using S = BrowserRules::Sections;
    EXPECT_EQ(BrowserRules::visibleSections(false, false, true, true, true), (S{false, false, false, false, true}));
    EXPECT_EQ(BrowserRules::visibleSections(true, false, true, true, false), (S{true, false, false, false, false}));
    EXPECT_EQ(BrowserRules::visibleSections(true, true, false, true, false), (S{true, true, false, true, false}));
    EXPECT_EQ(BrowserRules::visibleSections(true, true, true, false, false), (S{true, true, true, false, false}));

    // There is no text when the list is not empty or while it is loading. Running-only or a
    // non-empty search gives a "No matching" text, and otherwise the text is a "found" one.
    const struct {
        bool empty, loading, runningOnly;
        QString search;
        std::optional<QString> vms, workloads;
    } cases[] = {
        {true, false, true, QString(), QStringLiteral("No matching VMs"), QStringLiteral("No matching workloads")},
        {true, false, false, QStringLiteral("x"), QStringLiteral("No matching VMs"), QStringLiteral("No matching workloads")},
        {true, false, false, QString(), QStringLiteral("No VMs found"), QStringLiteral("No workloads found")},
        {true, true, false, QString(), std::nullopt, std::nullopt},
        {false, false, false, QString(), std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(BrowserRules::vmEmptyText(c.empty, c.loading, c.runningOnly, c.search), c.vms);
        EXPECT_EQ(BrowserRules::workloadEmptyText(c.empty, c.loading, c.runningOnly, c.search), c.workloads);
    }

    // Of these four combinations only (false, true, true) is inactive; changing any one argument
    // from it makes the filter active.
    EXPECT_FALSE(BrowserRules::isFilterActive(false, true, true));
    EXPECT_TRUE(BrowserRules::isFilterActive(true, true, true));
    EXPECT_TRUE(BrowserRules::isFilterActive(false, false, true));
    EXPECT_TRUE(BrowserRules::isFilterActive(false, true, false));
}
