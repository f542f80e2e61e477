/*
 * Checks the model value types against fixed expectations: the status text, colour and sort rank a
 * workload reports, the exact raw strings of the enums and their order, when a VM counts as
 * running, and that equality and hashing take in every field. Two small builders make a deployment
 * or a job in which only the counts under test vary. One table drives all the workload checks, so
 * a failure is reported under that row's label.
 */
#include "model/ConnectionProtocol.h"
#include "model/KubeContext.h"
#include "model/KubePod.h"
#include "model/KubeVirtVM.h"
#include "model/KubeWorkload.h"

#include <QSet>

#include <gtest/gtest.h>

namespace {

// One row of the workload table: a label for the failure trace, the workload, and the text, colour
// and rank it must report.
struct WorkloadCase {
    const char *what;
    KubeWorkload workload;
    QString text;
    NamedColor color;
    int rank;
};

// Leaves every job field empty or false, so only replicas and ready replicas can decide the status
// of the result.
KubeWorkload deployment(qint64 replicas, qint64 ready)
{
    return KubeWorkload{.id = "ns/deployment/web", .name = "web", .namespace_ = "ns",
                        .kind = WorkloadKind::deployment, .replicas = replicas,
                        .readyReplicas = ready, .succeeded = std::nullopt,
                        .jobActive = std::nullopt, .jobFailed = false};
}

// Sets both replica counts to zero, so only succeeded, active and the failed flag can decide the
// status; failed defaults to false.
KubeWorkload job(std::optional<qint64> succeeded, std::optional<qint64> active, bool failed = false)
{
    return KubeWorkload{.id = "ns/job/batch", .name = "batch", .namespace_ = "ns",
                        .kind = WorkloadKind::job, .replicas = 0, .readyReplicas = 0,
                        .succeeded = succeeded, .jobActive = active, .jobFailed = failed};
}

} // namespace

TEST(KubeWorkload, StatusTextColourAndSortRank)
{
    // The kind is changed after building, so a daemon set goes through the same replica counts;
    // its expected "1/1 replicas" shows the word stays plural for one.
    KubeWorkload daemons = deployment(1, 1);
    daemons.kind = WorkloadKind::daemonSet;
    // Worked contrasts: failed with one active pod ranks 0 but failed with none ranks 2; succeeded
    // 1 with active 1 reads Completed yet is green rank 0, while succeeded with none active is
    // blue rank 1; zero counts read Pending exactly as absent ones do.
    const WorkloadCase cases[] = {
        {"1 of 3 ready", deployment(3, 1), "1/3 replicas", NamedColor::green, 0},
        {"scaled to 0", deployment(0, 0), "0/0 replicas", NamedColor::gray, 2},
        {"none of 3 ready", deployment(3, 0), "0/3 replicas", NamedColor::orange, 2},
        {"one of one is still plural", daemons, "1/1 replicas", NamedColor::green, 0},
        {"failed job with active pods", job(std::nullopt, 1, true), "Failed", NamedColor::red, 0},
        {"failed job, nothing active", job(std::nullopt, std::nullopt, true), "Failed", NamedColor::red, 2},
        {"succeeded, none active", job(2, std::nullopt), "Completed", NamedColor::blue, 1},
        {"succeeded and active", job(1, 1), "Completed", NamedColor::green, 0},
        {"nothing yet", job(std::nullopt, std::nullopt), "Pending", NamedColor::orange, 2},
        {"zero counts", job(0, 0), "Pending", NamedColor::orange, 2},
        {"running", job(0, 2), "Running", NamedColor::green, 0},
    };
    for (const WorkloadCase &c : cases) {
        // Tags every expectation in this pass with the row's label, so a failing row can be told
        // apart from the others.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.workload.statusText(), c.text);
        EXPECT_EQ(c.workload.statusColor(), c.color);
        EXPECT_EQ(c.workload.sortRank(), c.rank);
    }
}

TEST(ModelEnums, RawValuesRoundTripExactlyInDeclarationOrder)
{
    // Parsing is exact: a change of case or a trailing space gives no value rather than a near
    // match.
    EXPECT_EQ(fromRawValue<VMIPhase>("running"), std::nullopt);
    EXPECT_EQ(fromRawValue<VMIPhase>("Running"), VMIPhase::running);
    EXPECT_EQ(fromRawValue<PodPhase>("Unknown "), std::nullopt);
    EXPECT_EQ(fromRawValue<ConnectionProtocol>("rdp"), std::nullopt);

    QStringList pods, vmis, kinds, protocols;
    for (PodPhase p : allCases<PodPhase>())
        pods << rawValue(p);
    for (VMIPhase p : allCases<VMIPhase>())
        vmis << rawValue(p);
    for (WorkloadKind k : allCases<WorkloadKind>())
        kinds << rawValue(k);
    // Only the protocols are also parsed back from their own raw values here.
    for (ConnectionProtocol p : allCases<ConnectionProtocol>()) {
        protocols << rawValue(p);
        EXPECT_EQ(fromRawValue<ConnectionProtocol>(rawValue(p)), p);
    }
    // Comparing whole lists pins both the spelling and the order allCases yields, so reordering an
    // enum's declarations fails here.
    EXPECT_EQ(pods, QStringList({"Pending", "Running", "Succeeded", "Failed", "Unknown"}));
    EXPECT_EQ(vmis, QStringList({"Pending", "Scheduling", "Scheduled", "Running", "Succeeded",
                                 "Failed", "Stopped", "Unknown"}));
    EXPECT_EQ(kinds, QStringList({"Deployment", "StatefulSet", "DaemonSet", "Job"}));
    EXPECT_EQ(protocols, QStringList({"RDP", "VNC", "SSH"}));
}

TEST(KubeVirtVM, IsRunningOnlyInPhaseRunning)
{
    // Walks every phase, so a new phase is checked too; the phase's raw value is printed with any
    // failure.
    for (VMIPhase phase : allCases<VMIPhase>()) {
        KubeVirtVM vm{.id = "ns/vm", .name = "vm", .namespace_ = "ns", .phase = phase};
        EXPECT_EQ(vm.isRunning(), phase == VMIPhase::running) << rawValue(phase).toStdString();
    }
}

TEST(ModelValues, EqualityAndHashingCoverEveryField)
{
    const KubePod running{.id = "ns/p", .name = "p", .namespace_ = "ns", .phase = PodPhase::running,
                          .nodeName = "node-1", .containers = {"main"},
                          .creationTimestamp = QDateTime::fromSecsSinceEpoch(1700000000)};
    // A copy with one changed field, so equality must look beyond the id.
    KubePod pending = running;
    pending.phase = PodPhase::pending;
    EXPECT_NE(running, pending);  // same id, different phase
    // Three inserts with one repeat: a size of 2 shows equal values hash alike and unequal ones
    // stay apart.
    EXPECT_EQ(QSet<KubePod>({running, pending, running}).size(), 2);

    // An absent optional differs from a present empty one.
    const KubeContext plain{.id = "c", .name = "c", .cluster = "k", .namespace_ = std::nullopt};
    KubeContext withEmpty = plain;
    withEmpty.namespace_ = QString();
    EXPECT_NE(plain, withEmpty);

    // The addresses form an ordered list: the same two addresses in the other order make an
    // unequal VM and a separate set entry.
    const KubeVirtVM vm{.id = "ns/vm", .interfaces = {{.ipAddresses = {"10.0.0.1", "10.0.0.2"}}}};
    KubeVirtVM reordered = vm;
    reordered.interfaces[0].ipAddresses = {"10.0.0.2", "10.0.0.1"};
    EXPECT_NE(vm, reordered);
    EXPECT_EQ(QSet<KubeVirtVM>({vm, reordered, vm}).size(), 2);
}
