// One keystroke in the cluster browser's search field: the filter terms, the filtered and sorted
// lists, the stand-alone pods and the reset of the list's model (with its tree view attached), for a
// namespace of 2,000 machines, 10,000 pods and 5,000 workloads. The baseline copies the three lists
// in the same run. Run with QT_QPA_PLATFORM=offscreen.

#include "browser/BrowserItemList.h"
#include "browser/BrowserItemModel.h"
#include "browser/BrowserRules.h"

#include <benchmark/benchmark.h>

#include <QApplication>

namespace {

constexpr int kVMs = 2000;
constexpr int kPods = 10000;
constexpr int kWorkloads = 5000;

struct Lists {
    QList<KubeVirtVM> vms;
    QList<KubePod> pods;
    QList<KubeWorkload> workloads;
};

// Workloads "app-<n>" of the four kinds; four in five pods belong to one (named "app-<n>-<hash>-<k>"),
// the rest stand alone. Names overlap as in real clusters ("app-1" begins "app-10-...").
const Lists &lists()
{
    static const Lists built = [] {
        Lists result;
        const auto ns = QStringLiteral("bench");
        for (int i = 0; i < kVMs; ++i) {
            KubeVirtVM vm;
            vm.name = QStringLiteral("vm-%1").arg(i);
            vm.id = ns + QLatin1Char('/') + vm.name;
            vm.namespace_ = ns;
            vm.phase = i % 3 == 0 ? VMIPhase::stopped : VMIPhase::running;
            result.vms.append(vm);
        }
        for (int i = 0; i < kWorkloads; ++i) {
            KubeWorkload workload;
            workload.name = QStringLiteral("app-%1").arg(i);
            workload.kind = WorkloadKind(i % 4);
            workload.id = ns + QStringLiteral("/kind/") + workload.name;
            workload.namespace_ = ns;
            workload.replicas = 2;
            workload.readyReplicas = i % 5 == 0 ? 0 : 2;
            if (workload.kind == WorkloadKind::job) {
                workload.succeeded = i % 2;
                workload.jobActive = 1 - i % 2;
            }
            result.workloads.append(workload);
        }
        for (int i = 0; i < kPods; ++i) {
            KubePod pod;
            pod.name = i % 5 == 4 ? QStringLiteral("solo-%1").arg(i)
                                  : QStringLiteral("app-%1-7d4b9c8f6d-%2").arg(i % kWorkloads).arg(i, 5, 36, QLatin1Char('0'));
            pod.id = ns + QLatin1Char('/') + pod.name;
            pod.namespace_ = ns;
            pod.phase = i % 7 == 0 ? PodPhase::pending : PodPhase::running;
            pod.containers = {QStringLiteral("app"), QStringLiteral("sidecar")};
            result.pods.append(pod);
        }
        return result;
    }();
    return built;
}

// What the browser does for one keystroke of the search.
void keystroke(BrowserItemModel &model, BrowserItemList &view, const QString &search, bool runningOnly)
{
    const Lists &in = lists();
    const QStringList terms = BrowserRules::namespaceFilterTerms(QStringLiteral("lb, lt, li"));
    benchmark::DoNotOptimize(terms);
    BrowserItemModel::Content content;
    content.showVMs = true;
    content.showWorkloads = true;
    content.vms = BrowserRules::filteredVMs(in.vms, runningOnly, search);
    content.vmEmptyText = BrowserRules::vmEmptyText(content.vms.isEmpty(), false, runningOnly, search);
    content.workloads = BrowserRules::filteredWorkloads(in.workloads, runningOnly, search);
    content.pods = BrowserRules::standalonePods(BrowserRules::filteredPods(in.pods, runningOnly, search), in.workloads);
    content.workloadEmptyText = BrowserRules::workloadEmptyText(content.workloads.isEmpty() && content.pods.isEmpty(),
                                                                false, runningOnly, search);
    model.setContent(std::move(content));
    for (int row = 0; row < model.rowCount(); ++row)
        view.setExpanded(model.index(row, 0), true);
}

void BM_Keystroke(benchmark::State &state, const QString &search, bool runningOnly)
{
    BrowserItemModel model;
    BrowserItemList view;
    view.setModel(&model);
    view.resize(320, 800);
    view.show();
    for (auto _ : state) {
        keystroke(model, view, search, runningOnly);
        QCoreApplication::processEvents();  // the view lays out what it shows
    }
    state.counters["rows"] = model.rowCount(model.index(0, 0)) + model.rowCount(model.index(1, 0));
}

// The stand-alone test alone, and the plain pods × names comparison it replaces.
void BM_StandalonePods(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(BrowserRules::standalonePods(lists().pods, lists().workloads));
}

void BM_StandalonePodsPairwise(benchmark::State &state)
{
    const Lists &in = lists();
    for (auto _ : state) {
        QList<KubePod> result;
        for (const KubePod &pod : in.pods) {
            bool claimed = false;
            for (const KubeWorkload &workload : in.workloads) {
                if (pod.name.startsWith(workload.name)) {
                    claimed = true;
                    break;
                }
            }
            if (!claimed)
                result.append(pod);
        }
        benchmark::DoNotOptimize(result);
    }
}

// Baseline: copying the three lists element by element.
void BM_CopyLists(benchmark::State &state)
{
    const Lists &in = lists();
    for (auto _ : state) {
        QList<KubeVirtVM> vms = in.vms;
        QList<KubePod> pods = in.pods;
        QList<KubeWorkload> workloads = in.workloads;
        vms.detach();
        pods.detach();
        workloads.detach();
        benchmark::DoNotOptimize(vms.data());
        benchmark::DoNotOptimize(pods.data());
        benchmark::DoNotOptimize(workloads.data());
    }
}

} // namespace

BENCHMARK(BM_CopyLists)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Keystroke, empty_search, QString(), false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Keystroke, search_app_12, QStringLiteral("app-12"), false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Keystroke, running_only, QString(), true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StandalonePods)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StandalonePodsPairwise)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
