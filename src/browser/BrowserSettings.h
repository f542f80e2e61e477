#pragma once

#include <QObject>
#include <QString>

// The cluster browser's stored settings, kept in QSettings (organisation and application
// "Tamberlyn") under "namespaceFilter", "showVMs", "showContainers" and "runningOnly". A key with no
// stored value reads as its default; a change is written at once and announced, so every browser
// bound to the same object follows it. One object for the app (shared()); GUI thread only.
class BrowserSettings : public QObject
{
    Q_OBJECT

public:
    static inline const QString defaultNamespaceFilter = QStringLiteral("lb, lt, li");

    // Reads the stored values.
    explicit BrowserSettings(QObject *parent = nullptr);

    // The application's one instance, created on first use.
    static BrowserSettings &shared();

    const QString &namespaceFilter() const { return m_namespaceFilter; }
    bool showVMs() const { return m_showVMs; }
    bool showContainers() const { return m_showContainers; }
    bool runningOnly() const { return m_runningOnly; }

    void setNamespaceFilter(const QString &filter);
    void setShowVMs(bool show);
    void setShowContainers(bool show);
    void setRunningOnly(bool runningOnly);

Q_SIGNALS:
    void namespaceFilterChanged();
    void showVMsChanged();
    void showContainersChanged();
    void runningOnlyChanged();

private:
    void store(const char *key, const QVariant &value);

    QString m_namespaceFilter;
    bool m_showVMs = true;
    bool m_showContainers = true;
    bool m_runningOnly = false;
};
