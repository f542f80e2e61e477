#pragma once

#include "model/KubePod.h"
#include "model/KubeWorkload.h"

#include <QCoroTask>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <optional>

class KubernetesService;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The detail pane of a selected workload: kind, name, status and nodes, the actions its kind
// offers (scale up and down, re-run, delete) and the pods whose names begin with its name. The
// window makes a new pane for each selected workload. An action runs as a task of its own that
// goes on to its end (operation, pause, refresh) even when the pane is gone; it reaches the pane
// only while it exists. GUI thread only.
class KubeWorkloadDetailView : public QWidget
{
    Q_OBJECT

public:
    KubeWorkloadDetailView(const KubeWorkload &workload, KubernetesService *service, QWidget *parent = nullptr);
    ~KubeWorkloadDetailView() override;

    const KubeWorkload &workload() const { return m_workload; }
    // The service's pods whose name begins with the workload's name, in the service's order.
    QList<KubePod> workloadPods() const;
    // The distinct nodes of those pods, sorted and joined with ", "; none when no pod has a node.
    std::optional<QString> nodeSummary() const;

    bool isScaling() const { return m_isScaling; }
    bool isRetriggering() const { return m_isRetriggering; }
    bool isDeleting() const { return m_isDeleting; }
    bool showDeleteConfirmation() const { return m_confirmation != nullptr; }
    const std::optional<QString> &actionError() const { return m_actionError; }

    // The three sequences: operation, pause, refresh (and, for delete, deleted()).
    void scale(qint64 replicas);
    void retrigger();
    void deleteWorkload();
    // Opens the window-modal delete confirmation; its "Delete" runs deleteWorkload().
    void confirmDelete();

    // The action buttons by title ("Scale Up", "Scale Down", "Retrigger", "Delete"); the offered ones.
    QList<QPushButton *> actionButtons() const;
    QPushButton *actionButton(const QString &title) const;
    QMessageBox *confirmation() const { return m_confirmation; }
    QLabel *errorLabel() const { return m_errorLabel; }

    // Scales every pause of the sequences (1 = as designed); tests set 0.
    static void setPauseScale(double factor);

Q_SIGNALS:
    // "Shell" in a running pod's row.
    void execPodRequested(const KubePod &pod);
    // A delete sequence succeeded (after its pause and refresh).
    void deleted();
    // A busy flag or the error changed.
    void stateChanged();

private:
    enum class Action { scale, retrigger, remove };
    struct ActionButton;

    static QCoro::Task<> pause(std::chrono::milliseconds nominal);
    static QCoro::Task<> runSequence(QPointer<KubeWorkloadDetailView> pane, QPointer<KubernetesService> service,
                                     KubeWorkload workload, Action action, qint64 replicas);
    void begin(Action action);
    void finish(Action action, const std::optional<QString> &failure);
    void setFlag(Action action, bool busy);
    void addActionButton(const QString &title, const QString &symbol, Action flag, bool destructive);
    void updateActions();
    void rebuildPods();

    KubeWorkload m_workload;
    QPointer<KubernetesService> m_service;
    bool m_isScaling = false;
    bool m_isRetriggering = false;
    bool m_isDeleting = false;
    std::optional<QString> m_actionError;

    QList<ActionButton *> m_buttons;
    QLabel *m_nodeCaption = nullptr;
    QLabel *m_nodeLabel = nullptr;
    QWidget *m_podsBlock = nullptr;
    QVBoxLayout *m_podRows = nullptr;
    QWidget *m_errorRow = nullptr;
    QLabel *m_errorLabel = nullptr;
    QPointer<QMessageBox> m_confirmation;

    static inline double s_pauseScale = 1.0;
};
