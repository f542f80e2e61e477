/*
 * Tests the values BrowserItemModel hands the painter through its custom roles, checks that each
 * symbol name the views use draws something, and tests KubePodDetailView. RowLook gathers an
 * index's four role values so a row compares against one table entry. pod builds a KubePod whose
 * name and id come from its phase. The model test puts VMs, two workloads and pods into one
 * Content and reads rows by section and position, so the expected order is insertion order, with
 * workloads before pods.
 */
#include "browser/BrowserItemModel.h"
#include "browser/KubePodDetailView.h"
#include "browser/look/Look.h"
#include "browser/look/StatusDot.h"
#include "support/ShownPart.h"
#include "support/ShownToolTip.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

// The browser rows as the model's roles give them to the painter, the look kit's symbols and the
// pod detail pane.

namespace {

// The four per-row values the painter takes from the model, in the order lookOf reads them.
struct RowLook {
    NamedColor dot;
    double opacity;
    QString symbol;
    QString secondLine;
};

RowLook lookOf(const QModelIndex &index)
{
    return {index.data(BrowserItemModel::DotColorRole).value<NamedColor>(),
            index.data(BrowserItemModel::OpacityRole).toDouble(), index.data(BrowserItemModel::SymbolRole).toString(),
            index.data(BrowserItemModel::SecondLineRole).toString()};
}

// The name is "p-" plus the phase's raw value and the id prefixes it with "ns/". By default the
// pod has two containers and runs on node-1; callers pass an empty list or std::nullopt to drop
// them.
KubePod pod(PodPhase phase, QStringList containers = {QStringLiteral("app"), QStringLiteral("log")},
            std::optional<QString> node = QStringLiteral("node-1"))
{
    KubePod result;
    result.name = QStringLiteral("p-") + rawValue(phase);
    result.id = QStringLiteral("ns/") + result.name;
    result.phase = phase;
    result.containers = containers;
    result.nodeName = node;
    return result;
}

} // namespace

TEST(BrowserRows, DotOpacityAndRunSymbolPerPhase)
{
    // Only a running row carries this symbol, in both tables below.
    const QString play = QStringLiteral("play.circle.fill");
    // Expected VM row by phase: only running is green, at full opacity, with the play symbol. The
    // second line is the capitalised phase name.
    const struct {
        VMIPhase phase;
        RowLook look;
    } vmCases[] = {
        {VMIPhase::pending, {NamedColor::orange, 0.5, {}, QStringLiteral("Pending")}},
        {VMIPhase::scheduling, {NamedColor::orange, 0.5, {}, QStringLiteral("Scheduling")}},
        {VMIPhase::scheduled, {NamedColor::orange, 0.5, {}, QStringLiteral("Scheduled")}},
        {VMIPhase::running, {NamedColor::green, 1.0, play, QStringLiteral("Running")}},
        {VMIPhase::succeeded, {NamedColor::blue, 0.5, {}, QStringLiteral("Succeeded")}},
        {VMIPhase::failed, {NamedColor::red, 0.5, {}, QStringLiteral("Failed")}},
        {VMIPhase::stopped, {NamedColor::gray, 0.5, {}, QStringLiteral("Stopped")}},
        {VMIPhase::unknown, {NamedColor::gray, 0.5, {}, QStringLiteral("Unknown")}},
    };
    // Only the dot is listed per pod phase; opacity, symbol and second line are derived in the
    // loop further down.
    const struct {
        PodPhase phase;
        NamedColor dot;
    } podCases[] = {
        {PodPhase::pending, NamedColor::orange}, {PodPhase::running, NamedColor::green}, {PodPhase::succeeded, NamedColor::blue},
        {PodPhase::failed, NamedColor::red},     {PodPhase::unknown, NamedColor::gray},
    };
    BrowserItemModel::Content content;
    content.showVMs = true;
    content.showWorkloads = true;
    // Each VM is named after its phase, which keeps names distinct, and is appended in table
    // order, which the index loop relies on.
    for (const auto &c : vmCases) {
        KubeVirtVM vm;
        vm.name = rawValue(c.phase);
        vm.id = QStringLiteral("ns/") + vm.name;
        vm.phase = c.phase;
        content.vms.append(vm);
    }
    for (const auto &c : podCases)
        content.pods.append(pod(c.phase));
    // A running pod with no containers, appended last; its row is checked for an empty second
    // line.
    content.pods.append(pod(PodPhase::running, {}));
    // A job with no replica fields set; the model shows it as pending at half opacity.
    KubeWorkload job;
    job.name = QStringLiteral("nightly");
    job.id = QStringLiteral("ns/job/nightly");
    job.kind = WorkloadKind::job;
    KubeWorkload daemons;
    daemons.name = QStringLiteral("agent");
    daemons.id = QStringLiteral("ns/daemonset/agent");
    daemons.kind = WorkloadKind::daemonSet;
    // Two replicas with one ready: the second line reads 1/2 replicas and the row is at full
    // opacity.
    daemons.replicas = 2;
    daemons.readyReplicas = 1;
    content.workloads = {job, daemons};
    BrowserItemModel model;
    model.setContent(content);

    // Sections are found by title, and rows are children of the section's index.
    const QModelIndex vms = model.sectionIndex(QStringLiteral("Virtual Machines"));
    for (int i = 0; i < int(std::size(vmCases)); ++i) {
        const RowLook look = lookOf(model.index(i, 0, vms));
        EXPECT_EQ(look.dot, vmCases[i].look.dot) << i;
        EXPECT_EQ(look.opacity, vmCases[i].look.opacity) << i;
        EXPECT_EQ(look.symbol, vmCases[i].look.symbol) << i;
        EXPECT_EQ(look.secondLine, vmCases[i].look.secondLine) << i;
    }
    const QModelIndex workloads = model.sectionIndex(QStringLiteral("Workloads"));
    // A job that is not running at half opacity, a DaemonSet with a ready replica at full.
    EXPECT_EQ(lookOf(model.index(0, 0, workloads)).opacity, 0.5);
    EXPECT_EQ(lookOf(model.index(0, 0, workloads)).secondLine, QStringLiteral("Job \u00b7 Pending"));
    EXPECT_EQ(lookOf(model.index(0, 0, workloads)).symbol, QStringLiteral("gearshape.arrow.triangle.2.circlepath"));
    EXPECT_EQ(lookOf(model.index(1, 0, workloads)).opacity, 1.0);
    EXPECT_EQ(lookOf(model.index(1, 0, workloads)).secondLine, QStringLiteral("DaemonSet \u00b7 1/2 replicas"));
    // Pods follow the two workloads, so pod i sits at row 2 + i.
    for (int i = 0; i < int(std::size(podCases)); ++i) {
        const RowLook look = lookOf(model.index(2 + i, 0, workloads));
        EXPECT_EQ(look.dot, podCases[i].dot) << i;
        EXPECT_EQ(look.opacity, podCases[i].phase == PodPhase::running ? 1.0 : 0.5) << i;
        EXPECT_EQ(look.symbol, podCases[i].phase == PodPhase::running ? QStringLiteral("play.circle.fill") : QString()) << i;
        EXPECT_EQ(look.secondLine, QStringLiteral("app, log")) << i;
    }
    // A row elides a long name; its tooltip holds the whole of it.
    for (const QModelIndex &row : {model.index(0, 0, vms), model.index(0, 0, workloads), model.index(2, 0, workloads)})
        EXPECT_EQ(shownToolTip(row.data(Qt::ToolTipRole).toString()), row.data().toString());
    EXPECT_FALSE(model.index(0, 0, workloads).data(Qt::ToolTipRole).toString().isEmpty());
    // No containers: an empty second line.
    EXPECT_EQ(lookOf(model.index(2 + int(std::size(podCases)), 0, workloads)).secondLine, QString());
}

TEST(LookKit, EverySymbolTheViewsUseIsDrawn)
{
    // The symbol names the views pass to the look kit.
    const QStringList symbols{
        QStringLiteral("arrow.clockwise"), QStringLiteral("magnifyingglass"), QStringLiteral("xmark.circle.fill"),
        QStringLiteral("line.3.horizontal.decrease.circle"), QStringLiteral("line.3.horizontal.decrease.circle.fill"),
        QStringLiteral("exclamationmark.triangle"), QStringLiteral("play.circle.fill"), QStringLiteral("shippingbox"),
        QStringLiteral("arrow.up.circle"), QStringLiteral("arrow.down.circle"), QStringLiteral("trash"),
        QStringLiteral("square.3.layers.3d"), QStringLiteral("square.stack.3d.up"), QStringLiteral("circle.grid.3x3"),
        QStringLiteral("gearshape.arrow.triangle.2.circlepath"), QStringLiteral("bolt"), QStringLiteral("terminal"),
        QStringLiteral("folder"), QStringLiteral("display"), QStringLiteral("xmark"), QStringLiteral("doc")};
    for (const QString &symbol : symbols) {
        // Renders each symbol in red at 16 pixels and counts pixels with any alpha. More than ten
        // means a shape was drawn, not an empty image.
        const QImage image = Look::symbolPixmap(symbol, 16, Qt::red).toImage();
        int painted = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                painted += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
        EXPECT_GT(painted, 10) << symbol.toStdString() << " draws nothing";
    }
    // An unknown name yields a null icon rather than a placeholder.
    EXPECT_TRUE(Look::icon(QStringLiteral("no.such.symbol")).isNull());
    // Tertiary shade is fainter than secondary, compared by alpha.
    EXPECT_LT(Look::shade(Look::Shade::tertiary).alphaF(), Look::shade(Look::Shade::secondary).alphaF());
    // The accent follows the application palette's highlight colour.
    EXPECT_EQ(Look::accent(), QApplication::palette().color(QPalette::Highlight));
}

TEST(KubePodDetail, ShellOnlyForARunningPodByClickOrReturn)
{
    // For every phase, both a click on the shell button and Return on the pane are tried.
    for (const PodPhase phase : allCases<PodPhase>()) {
        KubePodDetailView pane(pod(phase));
        // The pane is shown so that the click and key events reach visible widgets.
        pane.show();
        QSignalSpy exec(&pane, &KubePodDetailView::execRequested);
        const bool running = phase == PodPhase::running;
        EXPECT_EQ(pane.shellButton()->isEnabled(), running) << rawValue(phase).toStdString();
        QTest::mouseClick(pane.shellButton(), Qt::LeftButton);
        QTest::keyClick(&pane, Qt::Key_Return);
        // A running pod records one request from the click and one from Return. Any other phase
        // has a disabled button and records none.
        EXPECT_EQ(exec.size(), running ? 2 : 0) << rawValue(phase).toStdString();
        // The pane's dot knows only green and orange (a succeeded pod is orange here).
        EXPECT_EQ(pane.findChild<StatusDot *>(QStringLiteral("statusDot"))->color(),
                  running ? NamedColor::green : NamedColor::orange);
        // The status text is the phase's raw value, unchanged.
        EXPECT_EQ(pane.findChild<QLabel *>(QStringLiteral("statusText"))->text(), rawValue(phase));
    }

    // Focused button and Return: one press, not two.
    KubePodDetailView running(pod(PodPhase::running));
    running.show();
    QSignalSpy exec(&running, &KubePodDetailView::execRequested);
    running.shellButton()->setFocus();
    // With the button focused, Return goes to the button; a single signal shows the pane does not
    // handle the same press a second time.
    QTest::keyClick(running.shellButton(), Qt::Key_Return);
    EXPECT_EQ(exec.size(), 1);

    // No node: no "Node:" row; no containers: an empty cell.
    KubePodDetailView bare(pod(PodPhase::pending, {}, std::nullopt));
    EXPECT_EQ(bare.findChild<QLabel *>(QStringLiteral("nodeText")), nullptr);
    EXPECT_TRUE(bare.findChildren<QLabel *>(QStringLiteral("containerName")).isEmpty());
    // The same pod with defaults gives one containerName label per container and the node's name
    // in nodeText.
    KubePodDetailView full(pod(PodPhase::pending));
    EXPECT_EQ(full.findChild<QLabel *>(QStringLiteral("nodeText"))->text(), QStringLiteral("node-1"));
    EXPECT_EQ(full.findChildren<QLabel *>(QStringLiteral("containerName")).size(), 2);
}

// A pod with many containers in a small pane: the pane scrolls, asks for no more height than a
// button's, and brings the Shell button into view when the keyboard focus lands on it.
TEST(KubePodDetail, ManyContainersScrollAndTheFocusedShellButtonComesIntoView)
{
    QStringList containers;
    // Forty containers, enough to overflow a 320 by 240 pane.
    for (int index = 0; index < 40; ++index)
        containers.append(QStringLiteral("container-%1").arg(index));
    KubePodDetailView pane(pod(PodPhase::running, containers));
    // Checked before showing: the minimum height stays small no matter how many containers there
    // are.
    EXPECT_LT(pane.minimumSizeHint().height(), 100);
    pane.resize(320, 240);
    pane.show();
    pane.activateWindow();
    // Focus changes need an active window, so the test waits for activation before moving focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&pane));
    pane.setFocus();
    auto *area = pane.findChild<QScrollArea *>();
    ASSERT_TRUE(area);
    // At the top of the scroll range the button starts out of view; a positive maximum shows the
    // content really scrolls.
    area->verticalScrollBar()->setValue(0);
    EXPECT_GT(area->verticalScrollBar()->maximum(), 0);
    EXPECT_FALSE(shownWhole(pane.shellButton()));
    // Tab focus reason, as from keyboard navigation; the pane must then scroll until the button is
    // whole in view.
    pane.shellButton()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(pane.shellButton()->hasFocus());
    EXPECT_TRUE(shownWhole(pane.shellButton()));
}
