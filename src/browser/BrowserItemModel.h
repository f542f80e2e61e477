#pragma once

#include "model/KubePod.h"
#include "model/KubeVirtVM.h"
#include "model/KubeWorkload.h"

#include <QAbstractItemModel>
#include <QList>
#include <QString>

#include <optional>

// The browser's item list as a two-level model: the "Virtual Machines" and "Workloads" section rows,
// each with its empty text (when it has one) and its item rows (machines; workloads, then
// stand-alone pods). Replaced whole by setContent(); the selected items' marks by setMarks().
class BrowserItemModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum Role {
        IdRole = Qt::UserRole + 1,  // QString: the item's id
        RowKindRole,                // RowKind
        DotColorRole,               // NamedColor of the status dot
        OpacityRole,                // double: 1.0 for running items, else 0.5
        SecondLineRole,             // QString: the caption line under the name
        SymbolRole,                 // QString: trailing symbol name, empty when none
        MarkRole,                   // bool: the row's item is selected
    };
    enum class RowKind { section, emptyText, vm, workload, pod };

    struct Content {
        bool showVMs = false;
        std::optional<QString> vmEmptyText;
        QList<KubeVirtVM> vms;
        bool showWorkloads = false;
        std::optional<QString> workloadEmptyText;
        QList<KubeWorkload> workloads;
        QList<KubePod> pods;
    };

    using QAbstractItemModel::QAbstractItemModel;

    void setContent(Content content);
    const Content &content() const { return m_content; }
    // Ids of the selected items; rows whose id matches are marked.
    void setMarks(const std::optional<QString> &vmId, const std::optional<QString> &workloadId,
                  const std::optional<QString> &podId);

    RowKind rowKind(const QModelIndex &index) const;
    std::optional<KubeVirtVM> vmAt(const QModelIndex &index) const;
    std::optional<KubeWorkload> workloadAt(const QModelIndex &index) const;
    std::optional<KubePod> podAt(const QModelIndex &index) const;
    // The index of the section row with this title, invalid when it is not shown.
    QModelIndex sectionIndex(const QString &title) const;

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    enum class SectionKind { vms, workloads };
    struct Section {
        SectionKind kind;
        QString title;
        bool hasEmptyText;
    };
    // Where a child row points: its section and the item number within the section's items
    // (-1 for the empty-text row).
    struct Position {
        const Section *section = nullptr;
        int item = -1;
    };
    Position position(const QModelIndex &index) const;
    int itemCount(const Section &section) const;

    Content m_content;
    QList<Section> m_sections;
    std::optional<QString> m_markedVM;
    std::optional<QString> m_markedWorkload;
    std::optional<QString> m_markedPod;
};
