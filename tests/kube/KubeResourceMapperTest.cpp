/*
 * Tests KubeResourceMapper, which turns Kubernetes list replies into pod, workload, KubeVirt VM
 * and namespace records. Each mapper is reached three ways: on a single parsed object, on the
 * items array that listItems extracts for a ListKind, and straight from the reply bytes through
 * the *FromReply functions. The tests require all three to agree. listItems checks the whole reply
 * as strict JSON but keeps only some members of each item, and later tests check that this holds
 * at every byte offset and matches what QJsonDocument reads. VM records join the
 * VirtualMachineInstance list with resources gathered from the VirtualMachine list.
 */
#include "kube/KubeResourceMapper.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QTimeZone>

using namespace KubeResourceMapper;

namespace {

// Namespace passed to every mapper. The expectations show it replaces the item's own
// metadata.namespace: web-1 says "other" but maps to id "lab/web-1".
const QString kNs = QStringLiteral("lab");

// Parses one item with Qt's reader. A parse error is a non-fatal failure, and the returned object
// is then empty.
QJsonObject json(const char *text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return document.object();
}

// Wraps item texts verbatim, without parsing them, in a v1 List envelope separated by commas, e.g.
// {a, b} gives ..."items":[a,b]}. Malformed items therefore reach the reader unchanged.
QByteArray listOf(std::initializer_list<const char *> items)
{
    QByteArray body = R"j({"kind":"List","apiVersion":"v1","metadata":{"resourceVersion":"7"},"items":[)j";
    bool first = true;
    for (const char *item : items) {
        if (!first)
            body += ',';
        body += item;
        first = false;
    }
    return body + "]}";
}

// The items of a list reply as the reader keeps them; fails the test when the body is refused.
QJsonArray readItems(const QByteArray &body, ListKind kind)
{
    // error is filled only when listItems refuses the body, and is printed on failure. A refused
    // body yields an empty array, so the test goes on.
    QString error;
    const std::optional<QJsonArray> items = listItems(body, kind, &error);
    EXPECT_TRUE(items.has_value()) << error.toStdString();
    return items.value_or(QJsonArray());
}

QDateTime utc(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc());
}

// expected is nullopt when the item must be dropped and not mapped.
struct PodCase {
    const char *label;
    const char *item;
    std::optional<KubePod> expected;
};

} // namespace

TEST(KubeResourceMapperTest, PodsMapByTheirRules)
{
    // Rules shown by the rows: the id is namespace/name; the phase must match "Running"-style case
    // exactly or it is unknown; only the kubevirt.io label value "virt-launcher" skips a pod. A
    // field of the wrong type counts as absent. One nameless or non-object container empties the
    // whole container list. creationTimestamp must be a full date-time. A missing or non-string
    // name drops the pod.
    const PodCase cases[] = {
        {"running pod with two containers",
         R"j({"metadata":{"name":"web-1","namespace":"other","creationTimestamp":"2024-05-01T10:20:30Z","labels":{"app":"web"}},
             "spec":{"nodeName":"node-1","containers":[{"name":"web","image":"nginx"},{"name":"sidecar"}],
                     "initContainers":[{"name":"init"}]},
             "status":{"phase":"Running"}})j",
         KubePod{"lab/web-1", "web-1", kNs, PodPhase::running, QString("node-1"), {"web", "sidecar"},
                 utc(2024, 5, 1, 10, 20, 30)}},
        {"virt-launcher pod is skipped",
         R"j({"metadata":{"name":"virt-launcher-vm1-abcde","labels":{"kubevirt.io":"virt-launcher","vm.kubevirt.io/name":"vm1"}},
             "spec":{"containers":[{"name":"compute"}]},"status":{"phase":"Running"}})j",
         std::nullopt},
        {"other kubevirt.io label value is listed",
         R"j({"metadata":{"name":"virt-handler-x","labels":{"kubevirt.io":"virt-handler"}},"status":{"phase":"Pending"}})j",
         KubePod{"lab/virt-handler-x", "virt-handler-x", kNs, PodPhase::pending, std::nullopt, {}, std::nullopt}},
        {"no spec, no status", R"j({"metadata":{"name":"bare"}})j",
         KubePod{"lab/bare", "bare", kNs, PodPhase::unknown, std::nullopt, {}, std::nullopt}},
        {"phase in other letter case is unknown", R"j({"metadata":{"name":"p"},"status":{"phase":"running"}})j",
         KubePod{"lab/p", "p", kNs, PodPhase::unknown, std::nullopt, {}, std::nullopt}},
        {"wrong types count as absent",
         R"j({"metadata":{"name":"w","labels":["kubevirt.io"],"creationTimestamp":1714558830},
             "spec":{"nodeName":7,"containers":[{"name":"a"},"b"]},"status":{"phase":["Running"]}})j",
         KubePod{"lab/w", "w", kNs, PodPhase::unknown, std::nullopt, {}, std::nullopt}},
        {"a container without a name empties the list",
         R"j({"metadata":{"name":"c"},"spec":{"containers":[{"name":"a"},{"image":"x"}]},"status":"Running"})j",
         KubePod{"lab/c", "c", kNs, PodPhase::unknown, std::nullopt, {}, std::nullopt}},
        {"malformed timestamp is absent",
         R"j({"metadata":{"name":"t","creationTimestamp":"2024-05-01"},"status":{"phase":"Succeeded"}})j",
         KubePod{"lab/t", "t", kNs, PodPhase::succeeded, std::nullopt, {}, std::nullopt}},
        {"no name", R"j({"metadata":{"generateName":"x-"},"status":{"phase":"Running"}})j", std::nullopt},
        {"name of the wrong type", R"j({"metadata":{"name":5}})j", std::nullopt},
        {"no metadata", R"j({"status":{"phase":"Running"}})j", std::nullopt},
    };
    for (const PodCase &c : cases) {
        SCOPED_TRACE(c.label);
        // Each row is mapped directly from the parsed object first.
        EXPECT_EQ(pod(json(c.item), kNs), c.expected);
        // The same item through the reader of list replies.
        const QList<KubePod> listed = pods(readItems(listOf({c.item}), ListKind::pods), kNs);
        EXPECT_EQ(listed, c.expected ? QList<KubePod>{*c.expected} : QList<KubePod>{});
        // And straight from the reply bytes.
        EXPECT_EQ(podsFromReply(listOf({c.item}), kNs), listed);
    }
}

// Three items with a virt-launcher pod between two ordinary ones: it is removed, and the others
// keep list order rather than being sorted by name.
TEST(KubeResourceMapperTest, PodsKeepListOrderAndLeaveOutSkippedOnes)
{
    const QByteArray body = listOf({R"j({"metadata":{"name":"b"}})j",
                                    R"j({"metadata":{"name":"l","labels":{"kubevirt.io":"virt-launcher"}}})j",
                                    R"j({"metadata":{"name":"a"}})j"});
    const QList<KubePod> listed = pods(readItems(body, ListKind::pods), kNs);
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed[0].name, "b");
    EXPECT_EQ(listed[1].name, "a");
    EXPECT_EQ(podsFromReply(body, kNs), listed);
}

// expected is not optional because every row names its workload; the nameless case is checked
// separately after the loop.
struct WorkloadCase {
    const char *label;
    WorkloadKind kind;
    const char *item;
    KubeWorkload expected;
};

TEST(KubeResourceMapperTest, WorkloadsMapByKind)
{
    // Fields after kind are desired and ready counts, then two job-only slots (succeeded, then
    // active in the "job running" row) and a failed flag. Deployments and statefulsets read
    // spec.replicas and status.readyReplicas. Daemonsets read status.desiredNumberScheduled and
    // numberReady and ignore spec.replicas. Non-integer counts such as "3" or 1.5 become 0. Jobs
    // get 0, not nullopt, in their slots. The flag follows a Failed condition with status True,
    // and status.failed is not kept.
    const WorkloadCase cases[] = {
        {"deployment", WorkloadKind::deployment,
         R"j({"metadata":{"name":"api"},"spec":{"replicas":3},"status":{"replicas":3,"readyReplicas":1,"availableReplicas":1}})j",
         {"lab/deployment/api", "api", kNs, WorkloadKind::deployment, 3, 1, std::nullopt, std::nullopt, false}},
        {"deployment without spec.replicas or ready count", WorkloadKind::deployment,
         R"j({"metadata":{"name":"api"},"spec":{},"status":{}})j",
         {"lab/deployment/api", "api", kNs, WorkloadKind::deployment, 0, 0, std::nullopt, std::nullopt, false}},
        {"replicas as text or fraction count as absent", WorkloadKind::statefulSet,
         R"j({"metadata":{"name":"db"},"spec":{"replicas":"3"},"status":{"readyReplicas":1.5}})j",
         {"lab/statefulset/db", "db", kNs, WorkloadKind::statefulSet, 0, 0, std::nullopt, std::nullopt, false}},
        {"statefulset", WorkloadKind::statefulSet,
         R"j({"metadata":{"name":"db"},"spec":{"replicas":2},"status":{"readyReplicas":2}})j",
         {"lab/statefulset/db", "db", kNs, WorkloadKind::statefulSet, 2, 2, std::nullopt, std::nullopt, false}},
        {"daemonset reads desired and ready from status", WorkloadKind::daemonSet,
         R"j({"metadata":{"name":"agent"},"spec":{"replicas":9},"status":{"desiredNumberScheduled":3,"numberReady":2}})j",
         {"lab/daemonset/agent", "agent", kNs, WorkloadKind::daemonSet, 3, 2, std::nullopt, std::nullopt, false}},
        {"daemonset without status", WorkloadKind::daemonSet, R"j({"metadata":{"name":"agent"}})j",
         {"lab/daemonset/agent", "agent", kNs, WorkloadKind::daemonSet, 0, 0, std::nullopt, std::nullopt, false}},
        {"job without status has zero counts", WorkloadKind::job, R"j({"metadata":{"name":"j"},"spec":{"completions":1}})j",
         {"lab/job/j", "j", kNs, WorkloadKind::job, 0, 0, 0, 0, false}},
        {"job running", WorkloadKind::job, R"j({"metadata":{"name":"j"},"status":{"active":2,"succeeded":1,"failed":4}})j",
         {"lab/job/j", "j", kNs, WorkloadKind::job, 0, 0, 1, 2, false}},
        {"job with Failed True condition", WorkloadKind::job,
         R"j({"metadata":{"name":"j"},"status":{"failed":6,"conditions":[
             {"type":"Complete","status":"False"},{"type":"Failed","status":"True","reason":"BackoffLimitExceeded"}]}})j",
         {"lab/job/j", "j", kNs, WorkloadKind::job, 0, 0, 0, 0, true}},
        {"job with Failed False condition", WorkloadKind::job,
         R"j({"metadata":{"name":"j"},"status":{"succeeded":1,"conditions":[{"type":"Failed","status":"False"},{"type":"Complete","status":"True"}]}})j",
         {"lab/job/j", "j", kNs, WorkloadKind::job, 0, 0, 1, 0, false}},
        {"job conditions of the wrong type", WorkloadKind::job,
         R"j({"metadata":{"name":"j"},"status":{"conditions":{"type":"Failed","status":"True"}}})j",
         {"lab/job/j", "j", kNs, WorkloadKind::job, 0, 0, 0, 0, false}},
    };
    for (const WorkloadCase &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(workload(json(c.item), c.kind, kNs), c.expected);
        EXPECT_EQ(workloads(readItems(listOf({c.item}), ListKind::workloads), c.kind, kNs),
                  QList<KubeWorkload>{c.expected});
        EXPECT_EQ(workloadsFromReply(listOf({c.item}), c.kind, kNs), QList<KubeWorkload>{c.expected});
    }
    // A nameless item maps to nothing, for jobs as for any kind.
    EXPECT_EQ(workload(json(R"j({"metadata":{}})j"), WorkloadKind::job, kNs), std::nullopt);
}

TEST(KubeResourceMapperTest, VirtualMachinesJoinInstancesWithTheirResources)
{
    // VirtualMachine list: a nameless entry, a name listed twice (Always, then Manual), text or
    // number where a boolean or string is expected, and a spec that is not an object.
    const QByteArray vmList = listOf({
        R"j({"apiVersion":"kubevirt.io/v1","kind":"VirtualMachine",
            "metadata":{"name":"alpha","creationTimestamp":"2024-04-20T08:00:00Z","labels":{"vm.kubevirt.io/os":"fedora"}},
            "spec":{"running":true,"template":{"spec":{}}}})j",
        R"j({"metadata":{"name":"stopped","creationTimestamp":"2024-04-21T09:00:00Z","labels":{"vm.kubevirt.io/os":"windows"}},
            "spec":{"runStrategy":"Halted"}})j",
        R"j({"metadata":{"name":"textflag"},"spec":{"running":"true","runStrategy":5}})j",
        R"j({"metadata":{"labels":{}},"spec":{"running":true}})j",
        R"j({"metadata":{"name":"twice"},"spec":{"runStrategy":"Always"}})j",
        R"j({"metadata":{"name":"twice"},"spec":{"runStrategy":"Manual"}})j",
        R"j({"metadata":{"name":"nospec"},"spec":"bad"})j",
    });
    // Instance list: alpha has a matching VirtualMachine, direct and the nameless entry have none,
    // and textflag matches despite its lowercase phase. Interfaces contain a non-string address
    // and a non-object entry.
    const QByteArray instanceList = listOf({
        R"j({"metadata":{"name":"alpha","namespace":"elsewhere","creationTimestamp":"2024-04-20T08:00:05Z","labels":{"kubevirt.io/vm":"alpha"}},
            "status":{"phase":"Running","nodeName":"node-2","interfaces":[
                {"name":"default","interfaceName":"eth0","ipAddress":"10.0.0.7","ipAddresses":["10.0.0.7","fd00::7"],"mac":"52:54:00:00:00:07","infoSource":"domain, guest-agent"},
                {"name":"secondary","ipAddresses":["10.1.0.7",3]}]}})j",
        R"j({"metadata":{"name":"direct","labels":{"vm.kubevirt.io/os":"ubuntu"}},
            "status":{"phase":"Scheduled","interfaces":[{"name":"default"},"eth1"]}})j",
        R"j({"metadata":{"name":"textflag"},"status":{"phase":"scheduled"}})j",
        R"j({"status":{"phase":"Running"}})j",
    });

    // The resources are built first from the VirtualMachine list and then passed to the instance
    // mapping that joins them by name.
    const VMResources resources = vmResources(readItems(vmList, ListKind::virtualMachines));
    const QList<KubeVirtVM> machines =
        virtualMachines(readItems(instanceList, ListKind::virtualMachineInstances), kNs, resources);

    // Each entry ends with hasVMResource, then spec.running only when it is a boolean, then
    // spec.runStrategy only when it is a string. Node, timestamp and os come from the instance
    // when one exists. One non-string address empties only that interface's address list, while
    // one non-object interface empties the list. A VirtualMachine without an instance is stopped
    // and uses its own creationTimestamp. For "twice" the later entry's runStrategy is kept, and
    // it is listed once.
    const QList<KubeVirtVM> expected = {
        {"lab/alpha", "alpha", kNs, VMIPhase::running, QString("node-2"), utc(2024, 4, 20, 8, 0, 5),
         std::nullopt,  // the instance has no os label; the VirtualMachine's is not used
         {{QString("default"), QString("eth0"), QString("10.0.0.7"), {"10.0.0.7", "fd00::7"}, QString("52:54:00:00:00:07")},
          {QString("secondary"), std::nullopt, std::nullopt, {}, std::nullopt}},
         true, true, std::nullopt},
        {"lab/direct", "direct", kNs, VMIPhase::scheduled, std::nullopt, std::nullopt, QString("ubuntu"), {},
         false, std::nullopt, std::nullopt},
        {"lab/textflag", "textflag", kNs, VMIPhase::unknown, std::nullopt, std::nullopt, std::nullopt, {},
         true, std::nullopt, std::nullopt},
        // VirtualMachines without an instance follow, in the order they were listed.
        {"lab/stopped", "stopped", kNs, VMIPhase::stopped, std::nullopt, utc(2024, 4, 21, 9, 0, 0),
         QString("windows"), {}, true, std::nullopt, QString("Halted")},
        {"lab/twice", "twice", kNs, VMIPhase::stopped, std::nullopt, std::nullopt, std::nullopt, {}, true,
         std::nullopt, QString("Manual")},
        {"lab/nospec", "nospec", kNs, VMIPhase::stopped, std::nullopt, std::nullopt, std::nullopt, {}, true,
         std::nullopt, std::nullopt},
    };
    // Sizes are checked first so the indexed loop below stays in range.
    ASSERT_EQ(machines.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i)
        EXPECT_EQ(machines[i], expected[i]) << "machine " << i << " " << machines[i].id.toStdString();

    // The same lists straight from the reply bytes.
    const std::optional<VMResources> fromReply = vmResourcesFromReply(vmList);
    ASSERT_TRUE(fromReply);
    // The reply path must collect the same resource entries as the two-step path.
    EXPECT_EQ(fromReply->entries(), resources.entries());
    EXPECT_EQ(virtualMachinesFromReply(instanceList, kNs, *fromReply), expected);
}

TEST(KubeResourceMapperTest, WithoutVirtualMachineDataEveryInstanceLacksAResource)
{
    QSet<QString> seen;
    // An empty VMResources means no instance can match. seen collects the names of mapped
    // instances.
    const std::optional<KubeVirtVM> machine = virtualMachine(
        json(R"j({"metadata":{"name":"m"},"status":{"phase":"Failed"}})j"), kNs, VMResources(), seen);
    ASSERT_TRUE(machine);
    EXPECT_FALSE(machine->hasVMResource);
    EXPECT_EQ(machine->phase, VMIPhase::failed);
    // The mapped instance's name is recorded in seen.
    EXPECT_TRUE(seen.contains("m"));
    EXPECT_EQ(virtualMachine(json(R"j({"metadata":{}})j"), kNs, VMResources(), seen), std::nullopt);
    // The nameless instance adds nothing to seen.
    EXPECT_EQ(seen.size(), 1);
}

TEST(KubeResourceMapperTest, NamespaceNamesAreSortedAndNamelessOnesSkipped)
{
    const QByteArray body = listOf({R"j({"metadata":{"name":"kube-system"},"status":{"phase":"Active"}})j",
                                    R"j({"metadata":{"name":"default"}})j", R"j({"metadata":{}})j",
                                    R"j({"metadata":{"name":"a-b"}})j", R"j({"spec":{}})j"});
    // Names are sorted regardless of list order, items without metadata.name are skipped, and
    // other members such as status are ignored.
    EXPECT_EQ(namespaceNames(readItems(body, ListKind::namespaces)),
              QStringList({"a-b", "default", "kube-system"}));
    EXPECT_EQ(namespaceNamesFromReply(body), QStringList({"a-b", "default", "kube-system"}));
}

// Strict JSON (RFC 8259) throughout, also in members that are not kept.
TEST(KubeResourceMapperTest, ListRepliesAreCheckedAsWholeJSON)
{
    // itemCount is checked only for accepted bodies; for refused ones only a non-empty error is
    // required.
    struct Case {
        const char *label;
        QByteArray body;
        bool accepted;
        int itemCount;
    };
    // 600 nested arrays inside a member that is not kept. The reader still refuses it for depth,
    // as the "too deep" row expects.
    const QByteArray deep = QByteArray(R"j({"items":[{"metadata":{"name":"d"},"x":)j") + QByteArray(600, '[')
                            + QByteArray(600, ']') + "}]}";
    // Points to note: items that is null or missing reads as an empty list, while an object is
    // refused. Whitespace after the top-level object is accepted (first escapes row), but any
    // other trailing data is not. Invalid UTF-8 is refused even inside skipped strings. When
    // "items" appears twice, the later one is used.
    const Case cases[] = {
        {"empty list", R"j({"kind":"PodList","items":[]})j", true, 0},
        {"items null", R"j({"kind":"PodList","items":null})j", true, 0},
        {"items missing", R"j({"kind":"PodList"})j", true, 0},
        {"escapes and numbers in skipped members",
         R"j({"items":[{"metadata":{"name":"a","k:{\"x\"}":[1,-2.5e3,0,true,false,null,"\u00e9\ud83d\ude00\n"]}}]} )j", true, 1},
        {"empty body", "", false, 0},
        {"not an object", R"j([{"metadata":{"name":"a"}}])j", false, 0},
        {"items is an object", R"j({"items":{"metadata":{"name":"a"}}})j", false, 0},
        {"truncated", R"j({"items":[{"metadata":{"name":"a"}})j", false, 0},
        {"bad literal in a skipped member", R"j({"items":[{"metadata":{"name":"a"},"spec":{"x":tru}}]})j", false, 0},
        {"bad escape", R"j({"items":[{"metadata":{"name":"a\q"}}]})j", false, 0},
        {"short unicode escape", R"j({"items":[{"x":"\u12"}]})j", false, 0},
        {"control character in a string", "{\"items\":[{\"x\":\"a\tb\"}]}", false, 0},
        {"invalid UTF-8 in a skipped string", "{\"items\":[{\"x\":\"\xC3\x28\"}]}", false, 0},
        {"overlong UTF-8", "{\"items\":[{\"x\":\"\xC0\xAF\"}]}", false, 0},
        {"UTF-8 surrogate", "{\"items\":[{\"x\":\"\xED\xA0\x80\"}]}", false, 0},
        {"leading zero", R"j({"items":[{"x":01}]})j", false, 0},
        {"bare minus", R"j({"items":[{"x":-}]})j", false, 0},
        {"fraction without digits", R"j({"items":[{"x":1.}]})j", false, 0},
        {"trailing comma", R"j({"items":[{"x":1},]})j", false, 0},
        {"missing colon", R"j({"items":[{"x" 1}]})j", false, 0},
        {"data after the object", R"j({"items":[]} {})j", false, 0},
        {"too deep", deep, false, 0},
        {"trailing comma in an item", R"j({"items":[{"metadata":{"name":"a",}}]})j", false, 0},
        {"trailing comma in a skipped object", R"j({"items":[{"x":{"a":1,}}]})j", false, 0},
        {"stray colon before a name", R"j({"items":[{"a":1,:"b":2}]})j", false, 0},
        {"stray colon after a value", R"j({"items":[{"a":1:,"b":2}]})j", false, 0},
        {"colon in an array", R"j({"items":[{"x":[1:2]}]})j", false, 0},
        {"two colons", R"j({"items":[{"x"::1}]})j", false, 0},
        {"mismatched empty brackets", R"j({"items":[{"x":{]}}]})j", false, 0},
        {"garbage after a string", R"j({"items":[{"x":"a"b}]})j", false, 0},
        {"garbage after a number", R"j({"items":[{"x":1x}]})j", false, 0},
        {"two values in a row", R"j({"items":[{"x":1 2}]})j", false, 0},
        {"backslash outside a string", R"j({"items":[{"x":\"a"}]})j", false, 0},
        {"unterminated string", R"j({"items":[{"x":"abc}]})j", false, 0},
        {"stray UTF-8 continuation byte", "{\"items\":[{\"x\":\"\x80\"}]}", false, 0},
        {"UTF-8 outside strings", "{\"items\":[{\"x\":1}]}\xC3\xA9", false, 0},
        {"empty brackets with whitespace", R"j({"items":[ { "x" : { } , "y" : [ ] } ] })j", true, 1},
        {"a later items member replaces the earlier one",
         R"j({"items":[{"metadata":{"name":"a"}}],"items":[]})j", true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        QString error;
        // The error text is filled only on refusal, and the loop below requires it to be non-empty
        // then.
        const std::optional<QJsonArray> items = listItems(c.body, ListKind::pods, &error);
        EXPECT_EQ(items.has_value(), c.accepted) << error.toStdString();
        if (items)
            EXPECT_EQ(items->size(), c.itemCount);
        else
            EXPECT_FALSE(error.isEmpty());
        QString replyError;
        // podsFromReply must accept or refuse the same bodies and give the identical error text,
        // so both paths share one check.
        EXPECT_EQ(podsFromReply(c.body, kNs, &replyError).has_value(), c.accepted) << replyError.toStdString();
        EXPECT_EQ(replyError, error);
    }
}

// Strings, escapes and names wherever they fall relative to the reader's 64-byte blocks.
TEST(KubeResourceMapperTest, ValuesReadTheSameAtAnyOffset)
{
    const QByteArray item =
        R"j({"m\u0065tadata":{"name":"a\\\"b\u00e9-café","labels":{"k":"\\"}},"spec":{"containers":[{"name":"c"}]}})j";
    // Padding from 0 to 69 spaces moves every byte of the item through all 64 positions of a
    // block, plus a few more.
    for (int padding = 0; padding < 70; ++padding) {
        SCOPED_TRACE(padding);
        // Leading spaces are JSON whitespace, so every padded body is still valid.
        const QByteArray body = QByteArray(padding, ' ') + listOf({item.constData()});
        const std::optional<QList<KubePod>> listed = podsFromReply(body, kNs);
        ASSERT_TRUE(listed);
        ASSERT_EQ(listed->size(), 1);
        EXPECT_EQ(listed->at(0).name, QString::fromUtf8("a\\\"b\u00e9-caf\u00e9"));
        EXPECT_EQ(listed->at(0).containers, QStringList{"c"});
        // The two-step path must match the reply path at each offset too.
        EXPECT_EQ(pods(readItems(body, ListKind::pods), kNs), *listed);
    }
}

TEST(KubeResourceMapperTest, KeptValuesReadAsQtReadsThem)
{
    // Contains a surrogate-pair escape, a NUL escape in nodeName, an escaped slash in a container
    // name, a largest-int64 number and 1e400 in a member that pods do not keep.
    const QByteArray item =
        R"j({"metadata":{"name":"caf\u00e9-\ud83d\ude00","labels":{"a/b":"x\"y\\z","n":"1"},"creationTimestamp":"2024-01-02T03:04:05.250+02:00"},
            "spec":{"nodeName":"n\u0000ode","containers":[{"name":"\u002fx"}],"replicas":9223372036854775807},
            "status":{"phase":"Running","conditions":[{"type":"Ready","status":"True","big":1e400}]}})j";
    // A number beyond the double range is refused where it is kept, and only checked elsewhere.
    const QByteArray valid = listOf({item.constData()});
    EXPECT_TRUE(listItems(valid, ListKind::pods).has_value());
    // With the workloads kind, spec.replicas is kept, and 1e400 there makes the whole reply
    // refused.
    EXPECT_FALSE(listItems(listOf({R"j({"metadata":{"name":"d"},"spec":{"replicas":1e400}})j"}), ListKind::workloads));

    const QJsonArray kept = readItems(valid, ListKind::pods);
    QByteArray qtReadable = valid;
    // Qt's reference copy gets 1 in place of 1e400. That member is dropped from the kept result,
    // so the comparisons below are unaffected.
    qtReadable.replace("1e400", "1");
    const QJsonObject full = QJsonDocument::fromJson(qtReadable).object().value("items").toArray().at(0).toObject();
    ASSERT_EQ(kept.size(), 1);
    const QJsonObject reduced = kept.at(0).toObject();
    // Each kept member must equal what QJsonDocument produces from the same text, escapes
    // included.
    EXPECT_EQ(reduced.value("metadata").toObject().value("name"), full.value("metadata").toObject().value("name"));
    EXPECT_EQ(reduced.value("metadata").toObject().value("labels"), full.value("metadata").toObject().value("labels"));
    EXPECT_EQ(reduced.value("spec").toObject().value("nodeName"), full.value("spec").toObject().value("nodeName"));
    EXPECT_EQ(reduced.value("spec").toObject().value("containers"), full.value("spec").toObject().value("containers"));
    // Members off the kept paths are dropped.
    EXPECT_FALSE(reduced.value("spec").toObject().contains("replicas"));
    EXPECT_FALSE(reduced.value("status").toObject().contains("conditions"));

    const std::optional<KubePod> mapped = pod(reduced, kNs);
    ASSERT_TRUE(mapped);
    EXPECT_EQ(mapped->name, QString::fromUtf8("café-😀"));
    EXPECT_EQ(mapped->containers, QStringList{"/x"});
    // The +02:00 offset is converted to UTC, so 03:04:05.250 becomes 01:04:05.250.
    EXPECT_EQ(mapped->creationTimestamp, utc(2024, 1, 2, 1, 4, 5).addMSecs(250));
}
