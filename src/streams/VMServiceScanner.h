#pragma once

#include "model/EnumCases.h"
#include "model/KubeVirtVM.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

class K8sPortForwarder;

// Remote-access services looked for on a virtual machine, in probing order.
enum class VMGuestService { rdp, ssh };

QString rawValue(VMGuestService service);  // "RDP", "SSH"
template <>
QList<VMGuestService> allCases<VMGuestService>();
// The guest port of the service: 3389 for RDP, 22 for SSH.
quint16 port(VMGuestService service);

inline size_t qHash(VMGuestService service, size_t seed = 0) noexcept
{
    return qHash(static_cast<int>(service), seed);
}

// The state of one service within a scan.
enum class ProbeResult { pending, scanning, available, unavailable };

inline size_t qHash(ProbeResult result, size_t seed = 0) noexcept
{
    return qHash(static_cast<int>(result), seed);
}

// Finds out which guest services of a running virtual machine answer: for each service it
// forwards a local port to the service's port of the machine's virt-launcher pod, connects
// through it and judges the forward stream. The server sends its port headers before it dials
// the pod's port, so they only start the wait: an error text or a close within the wait means
// unavailable, data or silence until its end means available (a silent service waits for its
// client). Both services are probed at once. One scanner per main window; it lives on the GUI
// thread, the TCP tests run on a thread pool of their own. Diagnostics go to the system log only,
// category "VMServiceScanner".
class VMServiceScanner : public QObject
{
    Q_OBJECT

public:
    explicit VMServiceScanner(QObject *parent = nullptr);
    // Cancels a running scan.
    ~VMServiceScanner() override;

    // One entry per service of the current scan; empty before a scan and after cancel().
    QMap<VMGuestService, ProbeResult> results() const { return m_results; }
    // True from scan() until both probes of that scan have ended.
    bool isScanning() const { return m_isScanning; }
    // A scan failure for the panel, set by the caller; scan() and cancel() clear it.
    std::optional<QString> error() const { return m_error; }
    void setError(const std::optional<QString> &error);
    // The temporary forwarders of the current scan, in creation order; each is stopped when its
    // probe ends and dropped at the next cancel() or scan(). Owned by the scanner.
    QList<K8sPortForwarder *> portForwarders() const;

    // Cancels a running scan, marks every service `pending` and probes them; returns at once.
    // Only the machine's namespace is used of `vm`.
    void scan(const KubeVirtVM &vm, const QString &podName, const QUrl &apiServerURL,
              const QString &bearerToken, const std::optional<QByteArray> &clusterCAData);

    // Stops the current scan and its forwarders and returns to the initial state. Results of
    // the stopped scan never land afterwards.
    void cancel();

    // What the GUI thread tells a running TCP test about the forward behind its connection.
    struct StreamWatch {
        std::atomic<qint64> headersAtMs{0};  // steady-clock milliseconds; 0 until the port headers
        std::atomic<bool> lost{false};       // the forward reported an error text or a loss
        std::atomic<bool> stopped{false};    // nobody waits for the answer any more: end at once
    };

    // Connects to 127.0.0.1:`port` within `timeoutSeconds`, waits as long again for the port
    // headers of the forward's stream and then watches the connection for a grace period
    // counted from them: true when it stays open (with or without data), false when it is
    // refused, times out, is closed or reset by the far end, or `watch` reports a loss. Runs on
    // a thread of its own ("Service-Probe"), which ends within a moment once `watch` is stopped
    // (by cancel(), or by WorkerThreads at the end of the process).
    static QCoro::Task<bool> tcpProbe(quint16 port, int timeoutSeconds, std::shared_ptr<StreamWatch> watch);

Q_SIGNALS:
    void resultsChanged();
    void isScanningChanged();
    void errorChanged();
    void portForwardersChanged();

private:
    struct ScanInputs {
        QString namespace_;
        QString podName;
        QUrl apiServerURL;
        QString bearerToken;
        std::optional<QByteArray> clusterCAData;
    };

    QCoro::Task<> runScan(ScanInputs inputs, quint64 generation);
    QCoro::Task<> runProbe(VMGuestService service, ScanInputs inputs, quint64 generation);
    QCoro::Task<ProbeResult> probe(VMGuestService service, ScanInputs inputs, quint64 generation);
    void setResult(VMGuestService service, ProbeResult result);
    void setIsScanning(bool scanning);

    QMap<VMGuestService, ProbeResult> m_results;
    bool m_isScanning = false;
    std::optional<QString> m_error;
    QList<QPointer<K8sPortForwarder>> m_portForwarders;
    std::vector<std::shared_ptr<StreamWatch>> m_watches;  // of the current scan's probes
    quint64 m_generation = 0;  // bumped by every scan() and cancel()
};
