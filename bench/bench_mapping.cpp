// Cost of turning the API server's list replies into model values: parsing the reply bytes and
// mapping every item, for pods, virtual machines (VirtualMachines joined with their instances)
// and the four workload kinds. Items are shaped like a real cluster's, managedFields included.
// Run with --benchmark_counters_tabular=true; "per_item" is the time per listed item.

#include "kube/KubeResourceMapper.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QString>

namespace {

// Every mapping call below gets this namespace, and it matches the "namespace" field written into
// each item template.
const QString kNamespace = QStringLiteral("bench");

// One pod object as a list reply carries it. %1 appears in the name, the end of the uid and the
// resourceVersion, so listReply makes each copy distinct. %2 is the node name's number. Two
// containers, an owner reference, long managedFields and full status keep the bytes per item close
// to a live reply, so parse time is measured on realistic input.
const char *const kPodItem = R"json({"metadata":{"name":"web-7d4b9c8f6d-%1","generateName":"web-7d4b9c8f6d-","namespace":"bench","uid":"6f1c2a9e-3b1d-4c55-9a7e-%1","resourceVersion":"48211%1","creationTimestamp":"2024-05-01T10:20:30Z","labels":{"app":"web","pod-template-hash":"7d4b9c8f6d"},"ownerReferences":[{"apiVersion":"apps/v1","kind":"ReplicaSet","name":"web-7d4b9c8f6d","uid":"0b7d21a4-5f3e-4b8e-8d0c-6a1f4e2b9c77","controller":true,"blockOwnerDeletion":true}],"managedFields":[{"manager":"kube-controller-manager","operation":"Update","apiVersion":"v1","time":"2024-05-01T10:20:30Z","fieldsType":"FieldsV1","fieldsV1":{"f:metadata":{"f:generateName":{},"f:labels":{".":{},"f:app":{},"f:pod-template-hash":{}},"f:ownerReferences":{".":{},"k:{\"uid\":\"0b7d21a4-5f3e-4b8e-8d0c-6a1f4e2b9c77\"}":{}}},"f:spec":{"f:containers":{"k:{\"name\":\"web\"}":{".":{},"f:image":{},"f:imagePullPolicy":{},"f:name":{},"f:ports":{".":{},"k:{\"containerPort\":80,\"protocol\":\"TCP\"}":{".":{},"f:containerPort":{},"f:protocol":{}}},"f:resources":{},"f:terminationMessagePath":{},"f:terminationMessagePolicy":{}}},"f:dnsPolicy":{},"f:enableServiceLinks":{},"f:restartPolicy":{},"f:schedulerName":{},"f:securityContext":{},"f:terminationGracePeriodSeconds":{}}}},{"manager":"kubelet","operation":"Update","apiVersion":"v1","time":"2024-05-01T10:20:41Z","fieldsType":"FieldsV1","fieldsV1":{"f:status":{"f:conditions":{"k:{\"type\":\"ContainersReady\"}":{".":{},"f:lastProbeTime":{},"f:lastTransitionTime":{},"f:status":{},"f:type":{}},"k:{\"type\":\"Initialized\"}":{".":{},"f:lastProbeTime":{},"f:lastTransitionTime":{},"f:status":{},"f:type":{}},"k:{\"type\":\"Ready\"}":{".":{},"f:lastProbeTime":{},"f:lastTransitionTime":{},"f:status":{},"f:type":{}}},"f:containerStatuses":{},"f:hostIP":{},"f:phase":{},"f:podIP":{},"f:podIPs":{".":{},"k:{\"ip\":\"10.244.1.12\"}":{".":{},"f:ip":{}}},"f:startTime":{}}},"subresource":"status"}]},"spec":{"volumes":[{"name":"kube-api-access-x7k2m","projected":{"sources":[{"serviceAccountToken":{"expirationSeconds":3607,"path":"token"}},{"configMap":{"name":"kube-root-ca.crt","items":[{"key":"ca.crt","path":"ca.crt"}]}},{"downwardAPI":{"items":[{"path":"namespace","fieldRef":{"apiVersion":"v1","fieldPath":"metadata.namespace"}}]}}],"defaultMode":420}}],"containers":[{"name":"web","image":"nginx:1.25","ports":[{"containerPort":80,"protocol":"TCP"}],"resources":{},"volumeMounts":[{"name":"kube-api-access-x7k2m","readOnly":true,"mountPath":"/var/run/secrets/kubernetes.io/serviceaccount"}],"terminationMessagePath":"/dev/termination-log","terminationMessagePolicy":"File","imagePullPolicy":"IfNotPresent"},{"name":"sidecar","image":"busybox:1.36","command":["sleep","infinity"],"resources":{},"terminationMessagePath":"/dev/termination-log","terminationMessagePolicy":"File","imagePullPolicy":"IfNotPresent"}],"restartPolicy":"Always","terminationGracePeriodSeconds":30,"dnsPolicy":"ClusterFirst","serviceAccountName":"default","serviceAccount":"default","nodeName":"node-%2","securityContext":{},"schedulerName":"default-scheduler","tolerations":[{"key":"node.kubernetes.io/not-ready","operator":"Exists","effect":"NoExecute","tolerationSeconds":300},{"key":"node.kubernetes.io/unreachable","operator":"Exists","effect":"NoExecute","tolerationSeconds":300}],"priority":0,"enableServiceLinks":true,"preemptionPolicy":"PreemptLowerPriority"},"status":{"phase":"Running","conditions":[{"type":"Initialized","status":"True","lastProbeTime":null,"lastTransitionTime":"2024-05-01T10:20:30Z"},{"type":"Ready","status":"True","lastProbeTime":null,"lastTransitionTime":"2024-05-01T10:20:41Z"},{"type":"ContainersReady","status":"True","lastProbeTime":null,"lastTransitionTime":"2024-05-01T10:20:41Z"},{"type":"PodScheduled","status":"True","lastProbeTime":null,"lastTransitionTime":"2024-05-01T10:20:30Z"}],"hostIP":"10.0.0.5","podIP":"10.244.1.12","podIPs":[{"ip":"10.244.1.12"}],"startTime":"2024-05-01T10:20:30Z","containerStatuses":[{"name":"web","state":{"running":{"startedAt":"2024-05-01T10:20:40Z"}},"lastState":{},"ready":true,"restartCount":0,"image":"docker.io/library/nginx:1.25","imageID":"docker.io/library/nginx@sha256:4c0fdaa8b6341bfdeca5f18f7837462c80cff90527ee35ef185571e1c327beac","containerID":"containerd://2b9e1f0c8d7a6b5c4d3e2f1a0b9c8d7e6f5a4b3c2d1e0f9a8b7c6d5e4f3a2b1c","started":true}],"qosClass":"BestEffort"}})json";

// One VirtualMachine. Its name "vm-%1" and its uid are repeated in the instance template below, so
// the VM and the instance with the same number belong together. This template has no %2.
const char *const kVMItem = R"json({"apiVersion":"kubevirt.io/v1","kind":"VirtualMachine","metadata":{"name":"vm-%1","namespace":"bench","uid":"a3c0e1d2-7b44-4e1f-9c3a-%1","resourceVersion":"77120%1","generation":2,"creationTimestamp":"2024-04-20T08:00:00Z","labels":{"app":"vm-%1","vm.kubevirt.io/os":"fedora"},"annotations":{"kubevirt.io/latest-observed-api-version":"v1","kubevirt.io/storage-observed-api-version":"v1"},"finalizers":["kubevirt.io/virtualMachineControllerFinalize"],"managedFields":[{"manager":"kubectl-client-side-apply","operation":"Update","apiVersion":"kubevirt.io/v1","time":"2024-04-20T08:00:00Z","fieldsType":"FieldsV1","fieldsV1":{"f:metadata":{"f:labels":{".":{},"f:app":{},"f:vm.kubevirt.io/os":{}}},"f:spec":{".":{},"f:runStrategy":{},"f:template":{".":{},"f:metadata":{".":{},"f:labels":{}},"f:spec":{".":{},"f:domain":{},"f:networks":{},"f:volumes":{}}}}}}]},"spec":{"runStrategy":"Always","template":{"metadata":{"creationTimestamp":null,"labels":{"kubevirt.io/vm":"vm-%1"}},"spec":{"architecture":"amd64","domain":{"cpu":{"cores":2},"devices":{"disks":[{"disk":{"bus":"virtio"},"name":"containerdisk"},{"disk":{"bus":"virtio"},"name":"cloudinitdisk"}],"interfaces":[{"masquerade":{},"name":"default"}]},"machine":{"type":"q35"},"memory":{"guest":"2Gi"},"resources":{}},"networks":[{"name":"default","pod":{}}],"volumes":[{"containerDisk":{"image":"quay.io/containerdisks/fedora:39"},"name":"containerdisk"},{"cloudInitNoCloud":{"userData":"#cloud-config\npassword: changeme\nchpasswd: { expire: False }\n"},"name":"cloudinitdisk"}]}}},"status":{"conditions":[{"lastProbeTime":null,"lastTransitionTime":"2024-04-20T08:01:10Z","status":"True","type":"Ready"},{"lastProbeTime":null,"lastTransitionTime":null,"status":"True","type":"LiveMigratable"}],"created":true,"printableStatus":"Running","ready":true,"volumeSnapshotStatuses":[{"enabled":false,"name":"containerdisk","reason":"Snapshot is not supported for this volumeSource type [containerdisk]"},{"enabled":false,"name":"cloudinitdisk","reason":"Snapshot is not supported for this volumeSource type [cloudinitdisk]"}]}})json";

// One VirtualMachineInstance. Its name equals the VM's name, and its ownerReferences carry the
// VM's name and uid for the same %1. A join by either key therefore pairs instance i with VM i. %2
// fills the node name in labels, activePods and status.
const char *const kVMIItem = R"json({"apiVersion":"kubevirt.io/v1","kind":"VirtualMachineInstance","metadata":{"name":"vm-%1","namespace":"bench","uid":"c4d1f2e3-8a55-4f20-8d4b-%1","resourceVersion":"77130%1","generation":9,"creationTimestamp":"2024-04-20T08:00:05Z","labels":{"kubevirt.io/nodeName":"node-%2","kubevirt.io/vm":"vm-%1","vm.kubevirt.io/os":"fedora"},"annotations":{"kubevirt.io/latest-observed-api-version":"v1","kubevirt.io/storage-observed-api-version":"v1"},"finalizers":["kubevirt.io/virtualMachineControllerFinalize","foregroundDeleteVirtualMachine"],"ownerReferences":[{"apiVersion":"kubevirt.io/v1","blockOwnerDeletion":true,"controller":true,"kind":"VirtualMachine","name":"vm-%1","uid":"a3c0e1d2-7b44-4e1f-9c3a-%1"}],"managedFields":[{"manager":"virt-controller","operation":"Update","apiVersion":"kubevirt.io/v1","time":"2024-04-20T08:00:05Z","fieldsType":"FieldsV1","fieldsV1":{"f:metadata":{"f:finalizers":{},"f:labels":{},"f:ownerReferences":{}},"f:spec":{},"f:status":{"f:activePods":{},"f:conditions":{},"f:guestOSInfo":{},"f:phase":{}}}},{"manager":"virt-handler","operation":"Update","apiVersion":"kubevirt.io/v1","time":"2024-04-20T08:01:10Z","fieldsType":"FieldsV1","fieldsV1":{"f:status":{"f:interfaces":{},"f:machine":{},"f:migrationMethod":{},"f:nodeName":{},"f:volumeStatus":{}}}}]},"spec":{"architecture":"amd64","domain":{"cpu":{"cores":2,"model":"host-model","sockets":1,"threads":1},"devices":{"disks":[{"disk":{"bus":"virtio"},"name":"containerdisk"},{"disk":{"bus":"virtio"},"name":"cloudinitdisk"}],"interfaces":[{"masquerade":{},"name":"default"}]},"features":{"acpi":{"enabled":true}},"firmware":{"uuid":"5d307ca9-b3ef-428c-8861-06e72d69f223"},"machine":{"type":"q35"},"memory":{"guest":"2Gi"},"resources":{"requests":{"memory":"2Gi"}}},"evictionStrategy":"None","networks":[{"name":"default","pod":{}}],"volumes":[{"containerDisk":{"image":"quay.io/containerdisks/fedora:39","imagePullPolicy":"IfNotPresent"},"name":"containerdisk"},{"cloudInitNoCloud":{"userData":"#cloud-config\n"},"name":"cloudinitdisk"}]},"status":{"activePods":{"e2b6f4a1-9c3d-4e5f-a6b7-%1":"node-%2"},"conditions":[{"lastProbeTime":null,"lastTransitionTime":"2024-04-20T08:01:10Z","status":"True","type":"Ready"},{"lastProbeTime":null,"lastTransitionTime":null,"status":"True","type":"LiveMigratable"},{"lastProbeTime":"2024-04-20T08:01:30Z","lastTransitionTime":null,"status":"True","type":"AgentConnected"}],"guestOSInfo":{"id":"fedora","kernelRelease":"6.5.6-300.fc39.x86_64","kernelVersion":"#1 SMP PREEMPT_DYNAMIC Fri Oct  6 19:57:21 UTC 2023","name":"Fedora Linux","prettyName":"Fedora Linux 39 (Cloud Edition)","version":"39 (Cloud Edition)","versionId":"39"},"interfaces":[{"infoSource":"domain, guest-agent","interfaceName":"eth0","ipAddress":"10.244.2.31","ipAddresses":["10.244.2.31","fd10:244::2:1f"],"mac":"52:54:00:12:34:56","name":"default","queueCount":1}],"launcherContainerImageVersion":"quay.io/kubevirt/virt-launcher:v1.1.0","machine":{"type":"pc-q35-rhel9.2.0"},"migrationMethod":"BlockMigration","migrationTransport":"Unix","nodeName":"node-%2","phase":"Running","phaseTransitionTimestamps":[{"phase":"Pending","phaseTransitionTimestamp":"2024-04-20T08:00:05Z"},{"phase":"Scheduling","phaseTransitionTimestamp":"2024-04-20T08:00:06Z"},{"phase":"Scheduled","phaseTransitionTimestamp":"2024-04-20T08:00:58Z"},{"phase":"Running","phaseTransitionTimestamp":"2024-04-20T08:01:10Z"}],"qosClass":"Burstable","runtimeUser":107,"selinuxContext":"none","virtualMachineRevisionName":"revision-start-vm-a3c0e1d2-2","volumeStatus":[{"name":"cloudinitdisk","size":1048576,"target":"vdb"},{"name":"containerdisk","target":"vda"}]}})json";

// A Deployment named "api-%1" with 3 desired and 2 ready replicas.
const char *const kDeploymentItem = R"json({"metadata":{"name":"api-%1","namespace":"bench","uid":"1e2f3a4b-5c6d-4e7f-8a9b-%1","resourceVersion":"99120%1","generation":3,"creationTimestamp":"2024-03-11T12:00:00Z","labels":{"app":"api-%1"},"annotations":{"deployment.kubernetes.io/revision":"3"},"managedFields":[{"manager":"kubectl-client-side-apply","operation":"Update","apiVersion":"apps/v1","time":"2024-03-11T12:00:00Z","fieldsType":"FieldsV1","fieldsV1":{"f:metadata":{"f:labels":{".":{},"f:app":{}}},"f:spec":{"f:progressDeadlineSeconds":{},"f:replicas":{},"f:revisionHistoryLimit":{},"f:selector":{},"f:strategy":{"f:rollingUpdate":{".":{},"f:maxSurge":{},"f:maxUnavailable":{}},"f:type":{}},"f:template":{"f:metadata":{"f:labels":{".":{},"f:app":{}}},"f:spec":{"f:containers":{"k:{\"name\":\"api\"}":{".":{},"f:image":{},"f:name":{}}}}}}}},{"manager":"kube-controller-manager","operation":"Update","apiVersion":"apps/v1","time":"2024-03-11T12:00:20Z","fieldsType":"FieldsV1","fieldsV1":{"f:metadata":{"f:annotations":{".":{},"f:deployment.kubernetes.io/revision":{}}},"f:status":{"f:availableReplicas":{},"f:conditions":{},"f:observedGeneration":{},"f:readyReplicas":{},"f:replicas":{},"f:updatedReplicas":{}}},"subresource":"status"}]},"spec":{"replicas":3,"selector":{"matchLabels":{"app":"api-%1"}},"template":{"metadata":{"creationTimestamp":null,"labels":{"app":"api-%1"}},"spec":{"containers":[{"name":"api","image":"registry.example/api:2.4.1","ports":[{"containerPort":8080,"protocol":"TCP"}],"resources":{"limits":{"cpu":"500m","memory":"256Mi"},"requests":{"cpu":"100m","memory":"128Mi"}},"terminationMessagePath":"/dev/termination-log","terminationMessagePolicy":"File","imagePullPolicy":"IfNotPresent"}],"restartPolicy":"Always","terminationGracePeriodSeconds":30,"dnsPolicy":"ClusterFirst","securityContext":{},"schedulerName":"default-scheduler"}},"strategy":{"type":"RollingUpdate","rollingUpdate":{"maxUnavailable":"25%","maxSurge":"25%"}},"revisionHistoryLimit":10,"progressDeadlineSeconds":600},"status":{"observedGeneration":3,"replicas":3,"updatedReplicas":3,"readyReplicas":2,"availableReplicas":2,"unavailableReplicas":1,"conditions":[{"type":"Available","status":"True","lastUpdateTime":"2024-03-11T12:00:20Z","lastTransitionTime":"2024-03-11T12:00:20Z","reason":"MinimumReplicasAvailable","message":"Deployment has minimum availability."},{"type":"Progressing","status":"True","lastUpdateTime":"2024-03-11T12:00:20Z","lastTransitionTime":"2024-03-11T12:00:00Z","reason":"NewReplicaSetAvailable","message":"ReplicaSet \"api-%1-5b8d7c6f9\" has successfully progressed."}]}})json";

// A StatefulSet named "db-%1" with one replica and a volume claim template.
const char *const kStatefulSetItem = R"json({"metadata":{"name":"db-%1","namespace":"bench","uid":"2f3a4b5c-6d7e-4f8a-9b0c-%1","resourceVersion":"99220%1","generation":1,"creationTimestamp":"2024-03-11T12:00:00Z","labels":{"app":"db-%1"},"managedFields":[{"manager":"kubectl-client-side-apply","operation":"Update","apiVersion":"apps/v1","time":"2024-03-11T12:00:00Z","fieldsType":"FieldsV1","fieldsV1":{"f:spec":{"f:replicas":{},"f:serviceName":{},"f:template":{}}}}]},"spec":{"replicas":1,"selector":{"matchLabels":{"app":"db-%1"}},"template":{"metadata":{"creationTimestamp":null,"labels":{"app":"db-%1"}},"spec":{"containers":[{"name":"db","image":"postgres:16","ports":[{"containerPort":5432,"protocol":"TCP"}],"resources":{},"volumeMounts":[{"name":"data","mountPath":"/var/lib/postgresql/data"}],"terminationMessagePath":"/dev/termination-log","terminationMessagePolicy":"File","imagePullPolicy":"IfNotPresent"}],"restartPolicy":"Always","terminationGracePeriodSeconds":30,"dnsPolicy":"ClusterFirst","securityContext":{},"schedulerName":"default-scheduler"}},"volumeClaimTemplates":[{"apiVersion":"v1","kind":"PersistentVolumeClaim","metadata":{"name":"data","creationTimestamp":null},"spec":{"accessModes":["ReadWriteOnce"],"resources":{"requests":{"storage":"10Gi"}},"volumeMode":"Filesystem"},"status":{"phase":"Pending"}}],"serviceName":"db-%1","podManagementPolicy":"OrderedReady","updateStrategy":{"type":"RollingUpdate","rollingUpdate":{"partition":0}},"revisionHistoryLimit":10,"persistentVolumeClaimRetentionPolicy":{"whenDeleted":"Retain","whenScaled":"Retain"}},"status":{"observedGeneration":1,"replicas":1,"readyReplicas":1,"currentReplicas":1,"updatedReplicas":1,"currentRevision":"db-%1-6c7d8e9f0","updateRevision":"db-%1-6c7d8e9f0","collisionCount":0,"availableReplicas":1}})json";

// A DaemonSet named "agent-%1". Its status holds scheduling counts rather than replica fields.
const char *const kDaemonSetItem = R"json({"metadata":{"name":"agent-%1","namespace":"bench","uid":"3a4b5c6d-7e8f-4a9b-0c1d-%1","resourceVersion":"99320%1","generation":1,"creationTimestamp":"2024-03-11T12:00:00Z","labels":{"app":"agent-%1"},"annotations":{"deprecated.daemonset.template.generation":"1"},"managedFields":[{"manager":"kube-controller-manager","operation":"Update","apiVersion":"apps/v1","time":"2024-03-11T12:00:30Z","fieldsType":"FieldsV1","fieldsV1":{"f:status":{"f:currentNumberScheduled":{},"f:desiredNumberScheduled":{},"f:numberAvailable":{},"f:numberReady":{},"f:observedGeneration":{},"f:updatedNumberScheduled":{}}},"subresource":"status"}]},"spec":{"selector":{"matchLabels":{"app":"agent-%1"}},"template":{"metadata":{"creationTimestamp":null,"labels":{"app":"agent-%1"}},"spec":{"containers":[{"name":"agent","image":"registry.example/agent:1.0","resources":{},"terminationMessagePath":"/dev/termination-log","terminationMessagePolicy":"File","imagePullPolicy":"IfNotPresent"}],"restartPolicy":"Always","terminationGracePeriodSeconds":30,"dnsPolicy":"ClusterFirst","securityContext":{},"schedulerName":"default-scheduler"}},"updateStrategy":{"type":"RollingUpdate","rollingUpdate":{"maxUnavailable":1,"maxSurge":0}},"revisionHistoryLimit":10},"status":{"currentNumberScheduled":3,"numberMisscheduled":0,"desiredNumberScheduled":3,"numberReady":3,"observedGeneration":1,"updatedNumberScheduled":3,"numberAvailable":3}})json";

// A Job named "backup-%1". It has a Complete condition and succeeded set to 1.
const char *const kJobItem = R"json({"metadata":{"name":"backup-%1","namespace":"bench","uid":"4b5c6d7e-8f9a-4b0c-1d2e-%1","resourceVersion":"99420%1","generation":1,"creationTimestamp":"2024-03-11T12:00:00Z","labels":{"batch.kubernetes.io/controller-uid":"4b5c6d7e-8f9a-4b0c-1d2e-%1","batch.kubernetes.io/job-name":"backup-%1","controller-uid":"4b5c6d7e-8f9a-4b0c-1d2e-%1","job-name":"backup-%1"},"annotations":{"batch.kubernetes.io/job-tracking":""},"managedFields":[{"manager":"kube-controller-manager","operation":"Update","apiVersion":"batch/v1","time":"2024-03-11T12:01:00Z","fieldsType":"FieldsV1","fieldsV1":{"f:status":{"f:completionTime":{},"f:conditions":{},"f:ready":{},"f:startTime":{},"f:succeeded":{},"f:uncountedTerminatedPods":{}}},"subresource":"status"}]},"spec":{"parallelism":1,"completions":1,"backoffLimit":6,"selector":{"matchLabels":{"batch.kubernetes.io/controller-uid":"4b5c6d7e-8f9a-4b0c-1d2e-%1"}},"manualSelector":false,"template":{"metadata":{"creationTimestamp":null,"labels":{"batch.kubernetes.io/controller-uid":"4b5c6d7e-8f9a-4b0c-1d2e-%1","batch.kubernetes.io/job-name":"backup-%1","controller-uid":"4b5c6d7e-8f9a-4b0c-1d2e-%1","job-name":"backup-%1"}},"spec":{"containers":[{"name":"backup","image":"registry.example/backup:1.0","command":["/bin/backup","--all"],"resources":{},"terminationMessagePath":"/dev/termination-log","terminationMessagePolicy":"File","imagePullPolicy":"IfNotPresent"}],"restartPolicy":"Never","terminationGracePeriodSeconds":30,"dnsPolicy":"ClusterFirst","securityContext":{},"schedulerName":"default-scheduler"}},"completionMode":"NonIndexed","suspend":false,"podReplacementPolicy":"TerminatingOrFailed"},"status":{"conditions":[{"type":"Complete","status":"True","lastProbeTime":"2024-03-11T12:01:00Z","lastTransitionTime":"2024-03-11T12:01:00Z"}],"startTime":"2024-03-11T12:00:00Z","completionTime":"2024-03-11T12:01:00Z","succeeded":1,"uncountedTerminatedPods":{},"ready":0}})json";

// A list reply of `count` items made from `item`: %1 becomes the item's number, %2 a node number.
QByteArray listReply(const char *kind, const char *item, int count)
{
    // The item is copied once from the NUL-terminated template. Each loop pass below then copies
    // it again before substituting.
    const QByteArray pattern(item);
    // The list envelope. kind is pasted in without escaping, so callers pass plain type names.
    // Every reply says apiVersion "v1" whatever its kind.
    QByteArray body = QByteArray("{\"kind\":\"") + kind
                      + "\",\"apiVersion\":\"v1\",\"metadata\":{\"resourceVersion\":\"1\"},\"items\":[";
    // The reservation is a size estimate. Each "%1" grows by 4 bytes when it becomes a six-digit
    // number, and templates with more placeholders than that allowance covers just let the array
    // grow past it.
    body.reserve(count * (pattern.size() + 16) + 128);
    for (int i = 0; i < count; ++i) {
        // Commas go only between items, so the array stays valid JSON for any count, including 0,
        // where the reply is an empty items array.
        if (i > 0)
            body += ',';
        // replace() edits in place, so each item starts from a fresh copy of the template.
        QByteArray one = pattern;
        // Numbers start at 100000, so every %1 is six digits (100000 to 139999 at scale 4) and all
        // items of a kind are the same size. %2 cycles through 50 node numbers: i = 7 and i = 57
        // both get node 7.
        one.replace("%1", QByteArray::number(100000 + i)).replace("%2", QByteArray::number(i % 50));
        body += one;
    }
    // Closes the items array and the outer object.
    return body + "]}";
}

// Base sizes of the issue's scenario; benchmarks run at 1x and 4x to show linearity.
constexpr int kPods = 10000;
// Scale 1 gives 2,000 VMs and 2,000 instances. Scale 4 gives 8,000 of each.
constexpr int kVMs = 2000;
// At scale 4 this is 5,000 per kind, 20,000 in all.
constexpr int kWorkloadsPerKind = 1250;  // 5,000 workloads in four kinds

// The seven reply bodies for one scale, built once and only read by the benchmarks, so building
// the JSON text is never inside a timed loop.
struct Replies {
    // Pod list reply.
    QByteArray pods;
    // VirtualMachine list reply, the VM side of the join.
    QByteArray vms;
    // VirtualMachineInstance list reply, the instance side of the join.
    QByteArray vmis;
    // Deployment list reply.
    QByteArray deployments;
    // StatefulSet list reply.
    QByteArray statefulSets;
    // DaemonSet list reply.
    QByteArray daemonSets;
    // Job list reply.
    QByteArray jobs;

    // VMs and instances get the same count, so each instance i has VM i to join with.
    explicit Replies(int scale)
        : pods(listReply("PodList", kPodItem, kPods * scale)),
          vms(listReply("VirtualMachineList", kVMItem, kVMs * scale)),
          vmis(listReply("VirtualMachineInstanceList", kVMIItem, kVMs * scale)),
          deployments(listReply("DeploymentList", kDeploymentItem, kWorkloadsPerKind * scale)),
          statefulSets(listReply("StatefulSetList", kStatefulSetItem, kWorkloadsPerKind * scale)),
          daemonSets(listReply("DaemonSetList", kDaemonSetItem, kWorkloadsPerKind * scale)),
          jobs(listReply("JobList", kJobItem, kWorkloadsPerKind * scale))
    {
    }
};

// Each set is a function-local static, built on the first call for its scale. C++ makes that
// initialisation thread-safe. Every benchmark calls this before its timed loop, so the build cost
// stays outside the timing.
const Replies &replies(int scale)
{
    // Only 1 and 4 are registered below. Any scale other than 1 gets the four-times set.
    if (scale == 1) {
        static const Replies one(1);
        return one;
    }
    // The 4x set takes four times the memory of the 1x set and is only built if a 4x benchmark
    // runs.
    static const Replies four(4);
    return four;
}

using KubeResourceMapper::ListKind;

// Parses a reply with listItems for the given kind and returns its items. A parse failure aborts
// the run, so a broken reply can never show up as a fast empty result.
QJsonArray items(const QByteArray &body, ListKind kind)
{
    // listItems is told the list kind so it knows how to reduce each item.
    std::optional<QJsonArray> parsed = KubeResourceMapper::listItems(body, kind);
    if (!parsed)
        std::abort();
    // The array is returned by value.
    return *parsed;
}

// Same rule for mapping results: an empty optional aborts rather than being timed as a success.
template <typename T>
T mapped(std::optional<T> value)
{
    // An empty optional means the mapping failed.
    if (!value)
        std::abort();
    // Moves the list out of the optional instead of copying it.
    return std::move(*value);
}

// Sets the counters shared by the mapping benchmarks. itemCount is per iteration, and byteCount is
// the reply size read per iteration.
void report(benchmark::State &state, qint64 itemCount, qint64 byteCount)
{
    // Items handled per iteration, shown as a plain number.
    state.counters["items"] = double(itemCount);
    // kIsIterationInvariantRate multiplies by the iteration count and divides by elapsed time,
    // giving items per second. kInvert then turns that into seconds per item. For example, 10,000
    // items in 20 ms per iteration gives 500,000 per second, so 2 µs per item.
    state.counters["per_item"] = benchmark::Counter(double(itemCount),
                                                    benchmark::Counter::kIsIterationInvariantRate
                                                        | benchmark::Counter::kInvert);
    // This gives the bytes-per-second column. The total is iterations times the bytes of one pass.
    state.SetBytesProcessed(state.iterations() * byteCount);
}

// Goes from reply bytes to pods in one call, so parsing and mapping are timed together.
QList<KubePod> mapPods(const Replies &r)
{
    // A failed reply aborts through mapped.
    return mapped(KubeResourceMapper::podsFromReply(r.pods, kNamespace));
}

// Two steps, and their order is fixed: VM resources come from the VM list first, and the instance
// mapping takes them as input to build each machine.
QList<KubeVirtVM> mapVirtualMachines(const Replies &r)
{
    // The VM list is read only for these resources.
    const KubeResourceMapper::VMResources resources = mapped(KubeResourceMapper::vmResourcesFromReply(r.vms));
    // The machines themselves come from the instance reply.
    return mapped(KubeResourceMapper::virtualMachinesFromReply(r.vmis, kNamespace, resources));
}

// The four kinds are appended in a fixed order: deployments, stateful sets, daemon sets, then
// jobs. Each call is told its kind, because the reply body alone is not passed a kind.
QList<KubeWorkload> mapWorkloads(const Replies &r)
{
    using KubeResourceMapper::workloadsFromReply;
    // The first kind starts the list.
    QList<KubeWorkload> all = mapped(workloadsFromReply(r.deployments, WorkloadKind::deployment, kNamespace));
    // The other three kinds are appended to it.
    all += mapped(workloadsFromReply(r.statefulSets, WorkloadKind::statefulSet, kNamespace));
    // Daemon sets go third.
    all += mapped(workloadsFromReply(r.daemonSets, WorkloadKind::daemonSet, kNamespace));
    // Jobs go last.
    all += mapped(workloadsFromReply(r.jobs, WorkloadKind::job, kNamespace));
    // The combined list is returned.
    return all;
}

// Pods alone. The list is destroyed at the end of each iteration, so freeing the result is part of
// the measured time.
void BM_Pods(benchmark::State &state)
{
    // range(0) is the Arg value, 1 or 4.
    const Replies &r = replies(int(state.range(0)));
    // count keeps the last iteration's size. Every iteration maps the same bytes, so any iteration
    // gives the same value.
    qint64 count = 0;
    for (auto _ : state) {
        const QList<KubePod> pods = mapPods(r);
        // Pod count of this pass.
        count = pods.size();
        // Keeps the result from being optimised away.
        benchmark::DoNotOptimize(pods.constData());
    }
    // Bytes are the pod reply's size alone.
    report(state, count, r.pods.size());
}

// Virtual machines: the VM and instance replies parsed and joined.
void BM_VirtualMachines(benchmark::State &state)
{
    // Reply set for this run's scale.
    const Replies &r = replies(int(state.range(0)));
    // Machines from the last pass.
    qint64 count = 0;
    for (auto _ : state) {
        const QList<KubeVirtVM> vms = mapVirtualMachines(r);
        // Machine count of this pass.
        count = vms.size();
        // Keeps the result live.
        benchmark::DoNotOptimize(vms.constData());
    }
    // Each machine is two listed objects: the VirtualMachine and its instance.
    report(state, count * 2, r.vms.size() + r.vmis.size());
}

// All four workload kinds, mapped and concatenated.
void BM_Workloads(benchmark::State &state)
{
    // Reply set for this run's scale.
    const Replies &r = replies(int(state.range(0)));
    // Workloads from the last pass.
    qint64 count = 0;
    for (auto _ : state) {
        // Workloads of all four kinds.
        const QList<KubeWorkload> all = mapWorkloads(r);
        // Count over all kinds.
        count = all.size();
        // Keeps the result live.
        benchmark::DoNotOptimize(all.constData());
    }
    // Bytes are the four workload replies added together.
    report(state, count, r.deployments.size() + r.statefulSets.size() + r.daemonSets.size() + r.jobs.size());
}

// Sum of all seven reply bodies. Both "everything" benchmarks report it, so their throughput
// figures compare directly.
qint64 allBytes(const Replies &r)
{
    // The order of the terms does not matter.
    return r.pods.size() + r.vms.size() + r.vmis.size() + r.deployments.size() + r.statefulSets.size()
           + r.daemonSets.size() + r.jobs.size();
}

// The whole scenario: 10,000 pods, 2,000 machines with instances and 5,000 workloads (times the
// scale), from reply bytes to the three model lists.
void BM_Everything(benchmark::State &state)
{
    // Reply set for this run's scale.
    const Replies &r = replies(int(state.range(0)));
    // Listed objects handled in one pass.
    qint64 objects = 0;
    for (auto _ : state) {
        const QList<KubePod> pods = mapPods(r);
        const QList<KubeVirtVM> vms = mapVirtualMachines(r);
        const QList<KubeWorkload> all = mapWorkloads(r);
        // Machines count twice, as VM plus instance. If each listed item yields one value, scale 1
        // gives 10,000 + 2×2,000 + 5,000 = 19,000.
        objects = pods.size() + 2 * vms.size() + all.size();
        // All three lists stay live until the end of the pass.
        benchmark::DoNotOptimize(pods.constData());
        benchmark::DoNotOptimize(vms.constData());
        benchmark::DoNotOptimize(all.constData());
    }
    // Per-item time over all 19,000 listed objects at scale 1.
    report(state, objects, allBytes(r));
}

// The same scenario through the reduced Qt JSON items of listItems() and the mappings of Qt JSON
// values.
void BM_EverythingThroughQtJson(benchmark::State &state)
{
    // Reply set for this run's scale.
    const Replies &r = replies(int(state.range(0)));
    using namespace KubeResourceMapper;
    // Listed objects per pass, counted the same way as in BM_Everything.
    qint64 objects = 0;
    for (auto _ : state) {
        // Each reply is first reduced to a QJsonArray by items() and then mapped from Qt JSON
        // values. These are two separate stages, where the benchmark above makes one call per
        // reply.
        const QList<KubePod> pods = KubeResourceMapper::pods(items(r.pods, ListKind::pods), kNamespace);
        // The VM resources again come before the instances that use them.
        const VMResources resources = vmResources(items(r.vms, ListKind::virtualMachines));
        // Machines are mapped from the instance items and the VM resources.
        const QList<KubeVirtVM> vms = virtualMachines(items(r.vmis, ListKind::virtualMachineInstances), kNamespace, resources);
        // The workload kinds are appended in the same order as mapWorkloads.
        QList<KubeWorkload> all = workloads(items(r.deployments, ListKind::workloads), WorkloadKind::deployment, kNamespace);
        // Stateful sets second.
        all += workloads(items(r.statefulSets, ListKind::workloads), WorkloadKind::statefulSet, kNamespace);
        // Daemon sets third.
        all += workloads(items(r.daemonSets, ListKind::workloads), WorkloadKind::daemonSet, kNamespace);
        // Jobs last.
        all += workloads(items(r.jobs, ListKind::workloads), WorkloadKind::job, kNamespace);
        // Counted as in BM_Everything, so the per_item figures of the two paths compare directly.
        objects = pods.size() + 2 * vms.size() + all.size();
        // All three lists stay live until the end of the pass.
        benchmark::DoNotOptimize(pods.constData());
        benchmark::DoNotOptimize(vms.constData());
        benchmark::DoNotOptimize(all.constData());
    }
    // Reports the same bytes as BM_Everything.
    report(state, objects, allBytes(r));
}

// listItems() alone (no mapping), to tell the two costs apart.
void BM_ParseOnly(benchmark::State &state)
{
    // Reply set for this run's scale.
    const Replies &r = replies(int(state.range(0)));
    // Each reply is paired with the list kind listItems needs. All four workload replies share
    // ListKind::workloads.
    const std::pair<const QByteArray *, ListKind> bodies[] = {
        {&r.pods, ListKind::pods},
        {&r.vms, ListKind::virtualMachines},
        {&r.vmis, ListKind::virtualMachineInstances},
        {&r.deployments, ListKind::workloads},
        {&r.statefulSets, ListKind::workloads},
        {&r.daemonSets, ListKind::workloads},
        {&r.jobs, ListKind::workloads},
    };
    // The byte total is summed once, outside the timed loop.
    qint64 bytes = 0;
    for (const auto &[body, kind] : bodies)
        bytes += body->size();
    // Each pass parses all seven replies and maps nothing.
    for (auto _ : state) {
        for (const auto &[body, kind] : bodies)
            benchmark::DoNotOptimize(items(*body, kind).size());
    }
    // Throughput over all seven bodies, the same figure allBytes gives.
    state.SetBytesProcessed(state.iterations() * bytes);
}

// Baseline in the same run: Qt's full-document parse of the same bytes, building every member.
void BM_BaselineQJsonDocument(benchmark::State &state)
{
    // Reply set for this run's scale.
    const Replies &r = replies(int(state.range(0)));
    // The same seven bodies as BM_ParseOnly, so the two byte counts match.
    const QByteArray *bodies[] = {&r.pods, &r.vms, &r.vmis, &r.deployments, &r.statefulSets, &r.daemonSets, &r.jobs};
    // Byte total, summed once before timing.
    qint64 bytes = 0;
    for (const QByteArray *body : bodies)
        bytes += body->size();
    // Each pass parses every body into a full document.
    for (auto _ : state) {
        for (const QByteArray *body : bodies)
            benchmark::DoNotOptimize(QJsonDocument::fromJson(*body).object().size());
    }
    // Reported like BM_ParseOnly, so the two throughputs compare directly.
    state.SetBytesProcessed(state.iterations() * bytes);
}

} // namespace

// Each Arg becomes state.range(0), so every benchmark runs at 1x and at 4x. Times are shown in
// milliseconds.
BENCHMARK(BM_Pods)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
// Virtual machines at 1x and 4x.
BENCHMARK(BM_VirtualMachines)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
// Workloads at 1x and 4x.
BENCHMARK(BM_Workloads)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
// The whole scenario at 1x and 4x.
BENCHMARK(BM_Everything)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
// The two-stage Qt JSON path at 1x and 4x.
BENCHMARK(BM_EverythingThroughQtJson)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
// Parsing alone at 1x and 4x.
BENCHMARK(BM_ParseOnly)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
// The full-document baseline at 1x and 4x.
BENCHMARK(BM_BaselineQJsonDocument)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

// Defines main, which initialises the library, runs the benchmarks selected on the command line
// and shuts down.
BENCHMARK_MAIN();
