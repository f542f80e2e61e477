/*
 * Tests the workload pane: which action buttons each workload kind gets, and the scale, delete and
 * refresh requests as the fake API server records them. The fixture loads the default data, clears
 * the recorded requests, and turns off the pane's pauses for the length of each test. Tests press
 * buttons, wait for isScaling or isDeleting to drop, then check the pane's error state and the
 * requests sent. The requests are selected by method and path. A GET of the jobs list serves as
 * the sign that a refresh happened, and the last test shows that a started sequence finishes even
 * after the pane is destroyed.
 */
#include "BrowserTestSupport.h"

#include "browser/KubeWorkloadDetailView.h"
#include "browser/look/BusyIndicator.h"
#include "browser/look/SymbolLabel.h"

#include <QJsonArray>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

// The workload pane: which actions a kind offers, and the scale, re-run and delete sequences as
// the fake API server receives them.

namespace {

// Builds a workload in "default" with an id of the form "default/x/<name>" and, unless told
// otherwise, 3 replicas.
KubeWorkload workload(const QString &name, WorkloadKind kind, qint64 replicas = 3)
{
    KubeWorkload result;
    result.name = name;
    result.namespace_ = QStringLiteral("default");
    result.id = QStringLiteral("default/x/") + name;
    result.kind = kind;
    result.replicas = replicas;
    return result;
}

// Titles come from accessible names, in the order the pane keeps its action buttons.
QStringList buttonTitles(const KubeWorkloadDetailView &pane)
{
    QStringList titles;
    for (const QPushButton *button : pane.actionButtons())
        titles.append(button->accessibleName());
    return titles;
}

// Whether a button shows its busy indicator in place of its symbol.
bool showsBusy(const KubeWorkloadDetailView &pane, const QString &title)
{
    const QPushButton *button = pane.actionButton(title);
    const auto *busy = button->findChild<BusyIndicator *>();
    const auto *symbol = button->findChild<SymbolLabel *>();
    // Visibility is judged relative to the button, so the check holds whether or not the pane is
    // shown. Both children must exist on the button.
    return busy->isVisibleTo(button) && !symbol->isVisibleTo(button);
}

// For an empty list of buttons, all_of is true, and so is none_of below.
bool allEnabled(const KubeWorkloadDetailView &pane)
{
    const auto buttons = pane.actionButtons();
    return std::all_of(buttons.cbegin(), buttons.cend(), [](const QPushButton *b) { return b->isEnabled(); });
}

bool noneEnabled(const KubeWorkloadDetailView &pane)
{
    const auto buttons = pane.actionButtons();
    return std::none_of(buttons.cbegin(), buttons.cend(), [](const QPushButton *b) { return b->isEnabled(); });
}

class WorkloadPaneTest : public BrowserTest
{
protected:
    void SetUp() override
    {
        BrowserTest::SetUp();
        // A pause scale of 0 removes the waits inside the pane's sequences. TearDown sets it back
        // to 1 so that later tests see the usual timing.
        KubeWorkloadDetailView::setPauseScale(0);
        service().loadKubeConfig();
        ASSERT_TRUE(waitForDefaultLoaded());
        // Requests made while loading are dropped, so only the requests a test itself causes are
        // recorded afterwards.
        server->clearRequests();
    }
    void TearDown() override { KubeWorkloadDetailView::setPauseScale(1); }

    QJsonArray scaleRequests(const QString &name)
    {
        return server->recordedRequests(QStringLiteral("PUT"),
                                        QStringLiteral("/apis/apps/v1/namespaces/default/deployments/") + name + QStringLiteral("/scale"));
    }
};

} // namespace

// This is a plain TEST, not the fixture, so the pane gets an empty KubernetesService with no pods.
TEST(WorkloadPane, ButtonsPerKind)
{
    const QString up = QStringLiteral("Scale Up"), down = QStringLiteral("Scale Down"),
                  rerun = QStringLiteral("Retrigger"), remove = QStringLiteral("Delete");
    const struct {
        KubeWorkload workload;
        QStringList buttons;
    } cases[] = {
        {workload(QStringLiteral("d"), WorkloadKind::deployment, 3), {up, down, remove}},
        {workload(QStringLiteral("d"), WorkloadKind::deployment, 0), {up, remove}},
        {workload(QStringLiteral("s"), WorkloadKind::statefulSet, 1), {up, down, remove}},
        {workload(QStringLiteral("ds"), WorkloadKind::daemonSet), {remove}},
        {workload(QStringLiteral("j"), WorkloadKind::job), {rerun, remove}},
    };
    KubernetesService service;
    for (const auto &c : cases) {
        KubeWorkloadDetailView pane(c.workload, &service);
        EXPECT_EQ(buttonTitles(pane), c.buttons) << rawValue(c.workload.kind).toStdString() << c.workload.replicas;
        EXPECT_TRUE(allEnabled(pane));
        // No pods: no pods block and no "Node:" row.
        EXPECT_FALSE(pane.findChild<QWidget *>(QStringLiteral("podsBlock"))->isVisibleTo(&pane));
        EXPECT_FALSE(pane.findChild<QLabel *>(QStringLiteral("nodeText"))->isVisibleTo(&pane));
    }
}

TEST_F(WorkloadPaneTest, NodeSummaryAndPodRows)
{
    const struct {
        QString name;
        std::optional<QString> nodes;
        QStringList pods;
    } cases[] = {
        // Claims its pods and, by bare prefix, "webhook-0"; the pod without a node is skipped.
        {QStringLiteral("web"), QStringLiteral("node-a, node-b"),
         {QStringLiteral("web-5d8f-x2k"), QStringLiteral("web-5d8f-y7z"), QStringLiteral("webhook-0")}},
        {QStringLiteral("cache"), QStringLiteral("node-b"), {QStringLiteral("cache-0")}},
        {QStringLiteral("lonely"), std::nullopt, {QStringLiteral("lonely-0")}},
        {QStringLiteral("ghost"), std::nullopt, {}},
    };
    for (const auto &c : cases) {
        KubeWorkloadDetailView pane(workload(c.name, WorkloadKind::deployment), &service());
        // The node summary joins the distinct nodes of the claimed pods, for example "node-a,
        // node-b" for web. It is empty when no claimed pod has a node.
        EXPECT_EQ(pane.nodeSummary(), c.nodes) << c.name.toStdString();
        QStringList pods;
        for (const KubePod &pod : pane.workloadPods())
            pods.append(pod.name);
        EXPECT_EQ(pods, c.pods) << c.name.toStdString();
        EXPECT_EQ(pane.findChild<QLabel *>(QStringLiteral("nodeText"))->isVisibleTo(&pane), c.nodes.has_value());
        EXPECT_EQ(pane.findChild<QWidget *>(QStringLiteral("podsBlock"))->isVisibleTo(&pane), !c.pods.isEmpty());
    }

    // "Shell" only in running pods' rows; it hands the row's pod up.
    KubeWorkloadDetailView pane(workload(QStringLiteral("web"), WorkloadKind::deployment), &service());
    const auto shells = pane.findChildren<QPushButton *>(QStringLiteral("shellButton"));
    // Web claims three pods but only two Shell buttons appear. The second one hands up webhook-0,
    // so the buttons follow the order of the running pods.
    ASSERT_EQ(shells.size(), 2);
    QSignalSpy exec(&pane, &KubeWorkloadDetailView::execPodRequested);
    shells.at(1)->click();
    ASSERT_EQ(exec.size(), 1);
    EXPECT_EQ(exec.at(0).at(0).value<KubePod>().name, QStringLiteral("webhook-0"));
    EXPECT_EQ(pane.findChild<QLabel *>(QStringLiteral("phaseText"))->text(), QStringLiteral("Pending"));
}

TEST_F(WorkloadPaneTest, ScaleUpSendsReplicasPlusOneAndFailuresShowTheServiceText)
{
    KubeWorkloadDetailView pane(workload(QStringLiteral("web"), WorkloadKind::deployment, 3), &service());
    pane.show();
    QPushButton *up = pane.actionButton(QStringLiteral("Scale Up"));
    // Scale Up disables every button at once, and the busy indicator appears on both scale buttons
    // but not on Delete.
    up->click();
    EXPECT_TRUE(pane.isScaling());
    EXPECT_TRUE(noneEnabled(pane));
    EXPECT_TRUE(showsBusy(pane, QStringLiteral("Scale Up")));
    EXPECT_TRUE(showsBusy(pane, QStringLiteral("Scale Down")));
    EXPECT_FALSE(showsBusy(pane, QStringLiteral("Delete")));
    ASSERT_TRUE(waitFor([&] { return !pane.isScaling(); }, "the scale sequence"));
    EXPECT_TRUE(allEnabled(pane));
    EXPECT_FALSE(showsBusy(pane, QStringLiteral("Scale Up")));
    EXPECT_EQ(pane.actionError(), std::nullopt);
    // Pressed twice with the same workload value: the same count twice.
    up->click();
    ASSERT_TRUE(waitFor([&] { return !pane.isScaling(); }, "the second scale sequence"));
    const QJsonArray puts = scaleRequests(QStringLiteral("web"));
    ASSERT_EQ(puts.size(), 2);
    for (const auto &put : puts)
        EXPECT_EQ(put.toObject()[QStringLiteral("json")][QStringLiteral("spec")][QStringLiteral("replicas")].toInt(), 4);
    // The sequence refreshed afterwards.
    EXPECT_FALSE(server->recordedRequests(QStringLiteral("GET"), QStringLiteral("/apis/batch/v1/namespaces/default/jobs")).isEmpty());

    // A conflict: the service's text, buttons enabled again, nothing refreshed.
    server->clearRequests();
    server->inject(QStringLiteral("PUT"), QStringLiteral(".*/scale"), 409,
                   QJsonObject{{QStringLiteral("kind"), QStringLiteral("Status")}, {QStringLiteral("code"), 409},
                               {QStringLiteral("message"), QStringLiteral("conflict")}});
    // Scale Down from the same 3 replicas sends 2. The error text holds only the status code, not
    // the message "conflict" from the body.
    pane.actionButton(QStringLiteral("Scale Down"))->click();
    ASSERT_TRUE(waitFor([&] { return !pane.isScaling(); }, "the failed scale"));
    EXPECT_EQ(pane.actionError(), QStringLiteral("Failed to scale 'web': HTTP 409"));
    EXPECT_TRUE(pane.errorLabel()->isVisibleTo(&pane));
    EXPECT_EQ(pane.errorLabel()->text(), QStringLiteral("Failed to scale 'web': HTTP 409"));
    EXPECT_TRUE(allEnabled(pane));
    EXPECT_EQ(scaleRequests(QStringLiteral("web")).at(0).toObject()[QStringLiteral("json")][QStringLiteral("spec")][QStringLiteral("replicas")].toInt(), 2);
    EXPECT_TRUE(server->recordedRequests(QStringLiteral("GET"), QStringLiteral("/apis/batch/v1/namespaces/default/jobs")).isEmpty());

    // The next press clears the error at once.
    up->click();
    EXPECT_EQ(pane.actionError(), std::nullopt);
    EXPECT_FALSE(pane.errorLabel()->isVisibleTo(&pane));
    ASSERT_TRUE(waitFor([&] { return !pane.isScaling(); }, "the scale after the failure"));
}

TEST_F(WorkloadPaneTest, ConfirmedDeleteSendsDeleteRefreshesAndReportsOnce)
{
    KubeWorkloadDetailView pane(workload(QStringLiteral("nightly"), WorkloadKind::job), &service());
    pane.show();
    QSignalSpy deleted(&pane, &KubeWorkloadDetailView::deleted);

    // Cancel (and Escape) send nothing.
    for (const bool escape : {false, true}) {
        pane.actionButton(QStringLiteral("Delete"))->click();
        QMessageBox *box = pane.confirmation();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), QStringLiteral("Delete Job 'nightly'?"));
        EXPECT_EQ(box->informativeText(), QStringLiteral("This will permanently delete the Job and its associated pods."));
        EXPECT_EQ(box->windowModality(), Qt::WindowModal);
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Cancel));
        if (escape)
            QTest::keyClick(box, Qt::Key_Escape);
        else
            box->button(QMessageBox::Cancel)->click();
        ASSERT_TRUE(waitFor([&] { return !pane.showDeleteConfirmation(); }, "the closed confirmation"));
    }
    EXPECT_FALSE(pane.isDeleting());
    // Two checks: first by the recorder's method filter with an empty path, then by reading every
    // recorded request.
    EXPECT_TRUE(server->recordedRequests(QStringLiteral("DELETE"), QString()).isEmpty());
    for (const auto &request : server->recordedRequests())
        EXPECT_NE(request.toObject()[QStringLiteral("method")].toString(), QStringLiteral("DELETE"));

    // Confirmed: DELETE, then a refresh, then deleted() once; the flag clears after it.
    bool deletingWhenReported = false;
    // The flag is read while deleted() is being emitted, to show that deleting is still set when
    // the pane reports the deletion.
    QObject::connect(&pane, &KubeWorkloadDetailView::deleted, &pane, [&] { deletingWhenReported = pane.isDeleting(); });
    pane.actionButton(QStringLiteral("Delete"))->click();
    QMessageBox *box = pane.confirmation();
    ASSERT_NE(box, nullptr);
    QPushButton *confirm = nullptr;
    // The confirming button is found by its destructive role, not by its text.
    for (QAbstractButton *button : box->buttons()) {
        if (box->buttonRole(button) == QMessageBox::DestructiveRole)
            confirm = qobject_cast<QPushButton *>(button);
    }
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text(), QStringLiteral("Delete"));
    confirm->click();
    EXPECT_TRUE(pane.isDeleting());
    ASSERT_TRUE(waitFor([&] { return !pane.isDeleting(); }, "the delete sequence"));
    EXPECT_EQ(deleted.size(), 1);
    EXPECT_TRUE(deletingWhenReported);
    const QJsonArray requests = server->recordedRequests();
    int deleteAt = -1, refreshAt = -1;
    for (int i = 0; i < requests.size(); ++i) {
        const QJsonObject request = requests.at(i).toObject();
        if (request[QStringLiteral("method")].toString() == QStringLiteral("DELETE") &&
            request[QStringLiteral("path")].toString() == QStringLiteral("/apis/batch/v1/namespaces/default/jobs/nightly"))
            deleteAt = i;
        // Only the first pods request counts, and it must come after the DELETE, which shows that
        // the refresh follows the deletion.
        if (request[QStringLiteral("path")].toString().endsWith(QStringLiteral("/pods")) && refreshAt < 0)
            refreshAt = i;
    }
    ASSERT_GE(deleteAt, 0);
    EXPECT_GT(refreshAt, deleteAt);
    EXPECT_EQ(pane.actionError(), std::nullopt);
}

TEST_F(WorkloadPaneTest, SequenceRunsToItsEndWhenThePaneIsGone)
{
    // The injected delay keeps the scale request pending while the pane is destroyed.
    server->inject(QStringLiteral("PUT"), QStringLiteral(".*/scale"), 0, {}, 0.3);
    auto pane = std::make_unique<KubeWorkloadDetailView>(workload(QStringLiteral("web"), WorkloadKind::deployment, 3), &service());
    pane->actionButton(QStringLiteral("Scale Up"))->click();
    // The pane is destroyed while its scale request is still pending.
    pane.reset();
    // The refresh after the scale still happens.
    ASSERT_TRUE(waitFor([&] { return !server->recordedRequests(QStringLiteral("GET"), QStringLiteral("/apis/batch/v1/namespaces/default/jobs")).isEmpty(); },
                        "the refresh of the orphaned sequence"));
    // Exactly one scale PUT was sent, followed by the refresh, with no pane left.
    EXPECT_EQ(scaleRequests(QStringLiteral("web")).size(), 1);
}
