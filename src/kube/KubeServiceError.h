#pragma once

#include <QString>

#include <exception>
#include <string>

// The error of every KubernetesService operation; description() is the text the user sees.
class KubeServiceError : public std::exception
{
public:
    enum class Case {
        clientCreationFailed,
        virtLauncherNotFound,
        execAuthFailed,
        vncURLInvalid,
        scaleNotSupported,
        scaleFailed,
        jobRetriggerFailed,
        deleteFailed,
        noKubeConfig,
        noContextSelected,
        contextNotCurrent,  // the item belongs to another context than the selected one
    };

    // `detail` (empty: none) says what the kubeconfig lacks.
    static KubeServiceError clientCreationFailed(const QString &contextName, const QString &detail = {});
    static KubeServiceError virtLauncherNotFound(const QString &vmName);
    static KubeServiceError execAuthFailed(const QString &detail);
    static KubeServiceError vncURLInvalid(const QString &vmName);
    static KubeServiceError scaleNotSupported(const QString &kind);
    static KubeServiceError scaleFailed(const QString &name, const QString &reason);
    static KubeServiceError jobRetriggerFailed(const QString &name, const QString &reason);
    static KubeServiceError deleteFailed(const QString &name, const QString &reason);
    static KubeServiceError noKubeConfig();
    static KubeServiceError noContextSelected();
    // An action on the item `name`, listed from `itemContext`, while `currentContext` (empty: none)
    // is selected.
    static KubeServiceError contextNotCurrent(const QString &name, const QString &itemContext,
                                              const QString &currentContext);

    Case errorCase() const { return m_case; }
    // The payload: the name (context, VM, kind, workload) or the detail text; empty for none.
    const QString &subject() const { return m_subject; }
    // The reason of the two-payload cases (the item's context for contextNotCurrent, the detail of
    // clientCreationFailed); empty otherwise.
    const QString &reason() const { return m_reason; }
    // The context selected when contextNotCurrent was thrown (empty: none); empty for other cases.
    const QString &currentContext() const { return m_currentContext; }

    // The user-facing text.
    QString description() const;
    // The case with its payload, as written to the log: execAuthFailed("detail").
    QString debugDescription() const;

    const char *what() const noexcept override { return m_what.c_str(); }

private:
    KubeServiceError(Case errorCase, QString subject = {}, QString reason = {});

    Case m_case;
    QString m_subject;
    QString m_reason;
    QString m_currentContext;
    std::string m_what;
};
