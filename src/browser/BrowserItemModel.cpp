/*
 * Serves a two-level tree. Top-level rows are the sections that setContent builds from the show
 * flags. Child rows store their section's row + 1 as internalId, while top-level rows store 0, so
 * parent() and position() find a child's section from the id alone. Within a section, the optional
 * empty-text row comes first and the items follow; the workloads section lists workloads and then
 * pods. data() chooses each role's value by rowKind, using BrowserRules for status, and setMarks
 * only announces MarkRole changes.
 */
#include "browser/BrowserItemModel.h"

#include "browser/BrowserRules.h"
#include "browser/look/Look.h"

namespace {

// Because a child's id is its section row + 1, no child ever gets this id.
constexpr quintptr sectionRowId = 0;

QString kindLine(const KubeWorkload &workload)
{
    // Gives the workload's raw kind value, a middle dot, then its status text.
    return rawValue(workload.kind) + QStringLiteral(" \u00b7 ") + workload.statusText();
}

} // namespace

void BrowserItemModel::setContent(Content content)
{
    // A full reset is used because sections can appear or vanish and any row count can change, so
    // views must drop every index they hold.
    beginResetModel();
    m_content = std::move(content);
    m_sections.clear();
    if (m_content.showVMs)
        m_sections.append({SectionKind::vms, QStringLiteral("Virtual Machines"), m_content.vmEmptyText.has_value()});
    if (m_content.showWorkloads)
        m_sections.append({SectionKind::workloads, QStringLiteral("Workloads"), m_content.workloadEmptyText.has_value()});
    endResetModel();
}

void BrowserItemModel::setMarks(const std::optional<QString> &vmId, const std::optional<QString> &workloadId,
                                const std::optional<QString> &podId)
{
    // When no mark changes, nothing is emitted.
    if (m_markedVM == vmId && m_markedWorkload == workloadId && m_markedPod == podId)
        return;
    m_markedVM = vmId;
    m_markedWorkload = workloadId;
    m_markedPod = podId;
    // The whole child range of every section is announced for MarkRole only, so the rows for the
    // old and new ids do not need to be looked up.
    for (int row = 0; row < m_sections.size(); ++row) {
        const QModelIndex section = index(row, 0);
        const int count = rowCount(section);
        if (count > 0)
            Q_EMIT dataChanged(index(0, 0, section), index(count - 1, 0, section), {MarkRole});
    }
}

int BrowserItemModel::itemCount(const Section &section) const
{
    if (section.kind == SectionKind::vms)
        return int(m_content.vms.size());
    // Workloads and pods count together as one run of items, with workloads first.
    return int(m_content.workloads.size() + m_content.pods.size());
}

BrowserItemModel::Position BrowserItemModel::position(const QModelIndex &index) const
{
    if (!index.isValid() || index.internalId() == sectionRowId)
        return {};
    // internalId - 1 gives the section's row. The returned pointer points into m_sections, so it
    // only stays valid until the next setContent.
    const Section &section = m_sections.at(int(index.internalId() - 1));
    // Example: in a section with an empty text, child row 0 gives item -1 (the empty-text row) and
    // row 3 gives item 2.
    return {&section, section.hasEmptyText ? index.row() - 1 : index.row()};
}

BrowserItemModel::RowKind BrowserItemModel::rowKind(const QModelIndex &index) const
{
    const Position at = position(index);
    if (!at.section)
        return RowKind::section;
    if (at.item < 0)
        return RowKind::emptyText;
    if (at.section->kind == SectionKind::vms)
        return RowKind::vm;
    // Example: with 2 workloads and 3 pods, items 0–1 are workloads and items 2–4 are pods, so
    // item 3 is pods.at(1).
    return at.item < m_content.workloads.size() ? RowKind::workload : RowKind::pod;
}

std::optional<KubeVirtVM> BrowserItemModel::vmAt(const QModelIndex &index) const
{
    if (rowKind(index) != RowKind::vm)
        return std::nullopt;
    return m_content.vms.at(position(index).item);
}

std::optional<KubeWorkload> BrowserItemModel::workloadAt(const QModelIndex &index) const
{
    if (rowKind(index) != RowKind::workload)
        return std::nullopt;
    return m_content.workloads.at(position(index).item);
}

std::optional<KubePod> BrowserItemModel::podAt(const QModelIndex &index) const
{
    if (rowKind(index) != RowKind::pod)
        return std::nullopt;
    return m_content.pods.at(position(index).item - m_content.workloads.size());
}

QModelIndex BrowserItemModel::sectionIndex(const QString &title) const
{
    for (int row = 0; row < m_sections.size(); ++row) {
        if (m_sections.at(row).title == title)
            return index(row, 0);
    }
    return {};
}

QModelIndex BrowserItemModel::index(int row, int column, const QModelIndex &parent) const
{
    // The bounds check goes through rowCount, so any row or column out of range yields an invalid
    // index.
    if (column != 0 || row < 0 || row >= rowCount(parent))
        return {};
    if (!parent.isValid())
        return createIndex(row, 0, sectionRowId);
    return createIndex(row, 0, quintptr(parent.row() + 1));
}

QModelIndex BrowserItemModel::parent(const QModelIndex &child) const
{
    if (!child.isValid() || child.internalId() == sectionRowId)
        return {};
    // The parent is the section row whose number is the id minus one.
    return createIndex(int(child.internalId() - 1), 0, sectionRowId);
}

int BrowserItemModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return int(m_sections.size());
    // Item rows have no children, which keeps the tree exactly two levels deep.
    if (parent.internalId() != sectionRowId)
        return 0;
    const Section &section = m_sections.at(parent.row());
    return itemCount(section) + (section.hasEmptyText ? 1 : 0);
}

int BrowserItemModel::columnCount(const QModelIndex &) const
{
    return 1;
}

Qt::ItemFlags BrowserItemModel::flags(const QModelIndex &index) const
{
    const RowKind kind = rowKind(index);
    if (kind == RowKind::section || kind == RowKind::emptyText)
        return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QVariant BrowserItemModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    const RowKind kind = rowKind(index);
    // RowKindRole is answered before any kind-specific work, so the delegate can read it for every
    // row.
    if (role == RowKindRole)
        return QVariant::fromValue(kind);
    const Position at = position(index);
    switch (kind) {
    case RowKind::section:
        return role == Qt::DisplayRole ? QVariant(m_sections.at(index.row()).title) : QVariant();
    case RowKind::emptyText:
        if (role != Qt::DisplayRole)
            return {};
        // The dereferenced optional holds a value, because an empty-text row exists only when
        // setContent found has_value() true.
        return at.section->kind == SectionKind::vms ? *m_content.vmEmptyText : *m_content.workloadEmptyText;
    case RowKind::vm: {
        const KubeVirtVM &vm = m_content.vms.at(at.item);
        const bool running = BrowserRules::isRunning(vm);
        switch (role) {
        case Qt::DisplayRole:
            return vm.name;
        case Qt::ToolTipRole:  // the row elides a long name
            return Look::plainToolTip(vm.name);
        case IdRole:
            return vm.id;
        case DotColorRole:
            return QVariant::fromValue(BrowserRules::dotColor(vm.phase));
        case OpacityRole:
            return running ? 1.0 : 0.5;
        case SecondLineRole:
            return rawValue(vm.phase);
        case SymbolRole:
            // Only running VMs and pods get the play symbol, while workloads always show their
            // kind's symbol.
            return running ? QStringLiteral("play.circle.fill") : QString();
        case MarkRole:
            return m_markedVM == vm.id;
        }
        return {};
    }
    case RowKind::workload: {
        const KubeWorkload &workload = m_content.workloads.at(at.item);
        switch (role) {
        case Qt::DisplayRole:
            return workload.name;
        case Qt::ToolTipRole:  // the row elides a long name
            return Look::plainToolTip(workload.name);
        case IdRole:
            return workload.id;
        case DotColorRole:
            return QVariant::fromValue(workload.statusColor());
        case OpacityRole:
            return BrowserRules::isRunning(workload) ? 1.0 : 0.5;
        case SecondLineRole:
            return kindLine(workload);
        case SymbolRole:
            return BrowserRules::kindSymbol(workload.kind);
        case MarkRole:
            return m_markedWorkload == workload.id;
        }
        return {};
    }
    case RowKind::pod: {
        // Pods come after the workloads in the section's items, so the workload count is
        // subtracted to get the pod's own index.
        const KubePod &pod = m_content.pods.at(at.item - m_content.workloads.size());
        const bool running = BrowserRules::isRunning(pod);
        switch (role) {
        case Qt::DisplayRole:
            return pod.name;
        case Qt::ToolTipRole:  // the row elides a long name
            return Look::plainToolTip(pod.name);
        case IdRole:
            return pod.id;
        case DotColorRole:
            return QVariant::fromValue(BrowserRules::dotColor(pod.phase));
        case OpacityRole:
            return running ? 1.0 : 0.5;
        case SecondLineRole:
            return pod.containers.join(QStringLiteral(", "));
        case SymbolRole:
            return running ? QStringLiteral("play.circle.fill") : QString();
        case MarkRole:
            return m_markedPod == pod.id;
        }
        return {};
    }
    }
    // Reached only if rowKind returns a value not handled by the switch.
    return {};
}
