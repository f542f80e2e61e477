/*
 * Loads the browser's four settings from QSettings once, in the constructor, and writes each one
 * back as soon as a setter changes it. Setters return early on an equal value, so a no-op causes
 * neither a write nor a signal. Otherwise the field is updated, then stored and synced, and only
 * then announced, so listeners see the new value.
 */
#include "browser/BrowserSettings.h"

#include <QSettings>


BrowserSettings::BrowserSettings(QObject *parent) : QObject(parent)
{
    const QSettings settings(QStringLiteral("Tamberlyn"), QStringLiteral("Tamberlyn"));
    m_namespaceFilter = settings.value("namespaceFilter", defaultNamespaceFilter).toString();
    m_showVMs = settings.value("showVMs", true).toBool();
    m_showContainers = settings.value("showContainers", true).toBool();
    m_runningOnly = settings.value("runningOnly", false).toBool();
}

BrowserSettings &BrowserSettings::shared()
{
    // Created on first call, with no parent, and never deleted, so it lives until the process
    // exits. Function-local static initialisation makes the creation happen once.
    static BrowserSettings *instance = new BrowserSettings;
    return *instance;
}

void BrowserSettings::store(const char *key, const QVariant &value)
{
    // Opens a fresh QSettings for each write and syncs, so the value reaches storage at once
    // rather than later.
    QSettings settings(QStringLiteral("Tamberlyn"), QStringLiteral("Tamberlyn"));
    settings.setValue(QLatin1String(key), value);
    settings.sync();
}

void BrowserSettings::setNamespaceFilter(const QString &filter)
{
    if (m_namespaceFilter == filter)
        return;
    m_namespaceFilter = filter;
    store("namespaceFilter", filter);
    Q_EMIT namespaceFilterChanged();
}

void BrowserSettings::setShowVMs(bool show)
{
    if (m_showVMs == show)
        return;
    m_showVMs = show;
    store("showVMs", show);
    Q_EMIT showVMsChanged();
}

void BrowserSettings::setShowContainers(bool show)
{
    if (m_showContainers == show)
        return;
    m_showContainers = show;
    store("showContainers", show);
    Q_EMIT showContainersChanged();
}

void BrowserSettings::setRunningOnly(bool runningOnly)
{
    if (m_runningOnly == runningOnly)
        return;
    m_runningOnly = runningOnly;
    store("runningOnly", runningOnly);
    Q_EMIT runningOnlyChanged();
}
