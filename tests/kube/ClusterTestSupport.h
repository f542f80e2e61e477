/*
 * Shared helpers for the cluster tests. SignalRecorder connects each of the listed
 * KubernetesService change signals to a lambda that appends a fixed label, so a test can compare
 * the order of emissions as one string list. clusterObject builds the smallest JSON resource, with
 * a name, a namespace and optional labels, layered over fields the caller supplies. headerValue
 * pulls one header out of a recorded request object.
 */
#pragma once

#include "KubeTestSupport.h"

#include "kube/KubernetesService.h"
#include "support/FakeApiServer.h"
#include "support/KubeconfigWriter.h"
#include "support/ClusterSession.h"
#include "support/WaitFor.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Records the names of the service's change signals in the order they are emitted.
class SignalRecorder
{
public:
    explicit SignalRecorder(KubernetesService &service)
    {
        // Each connection uses m_context as its receiver, so Qt drops it when the recorder is
        // destroyed, even if the service lives on.
        const auto add = [&](auto signal, const char *name) {
            QObject::connect(&service, signal, &m_context, [this, name] { events.append(QLatin1String(name)); });
        };
        add(&KubernetesService::namespacesChanged, "namespaces");
        add(&KubernetesService::virtualMachinesChanged, "virtualMachines");
        add(&KubernetesService::podsChanged, "pods");
        add(&KubernetesService::workloadsChanged, "workloads");
        add(&KubernetesService::isLoadingChanged, "isLoading");
        add(&KubernetesService::errorChanged, "error");
        add(&KubernetesService::selectedContextChanged, "selectedContext");
        add(&KubernetesService::selectedNamespaceChanged, "selectedNamespace");
        add(&KubernetesService::currentClientChanged, "currentClient");
    }

    QStringList events;

private:
    // Declared after events, so it is destroyed first; the connections are cut before the list
    // they append to goes away.
    QObject m_context;
};


// A minimal object of the cluster, in the namespace given.
inline QJsonObject clusterObject(const QString &name, const QString &namespaceName, const QJsonObject &labels = {},
                                 const QJsonObject &extra = {})
{
    QJsonObject metadata{{QStringLiteral("name"), name}, {QStringLiteral("namespace"), namespaceName}};
    if (!labels.isEmpty())
        metadata.insert(QStringLiteral("labels"), labels);
    // metadata is inserted last, so any "metadata" key in extra is replaced whole rather than
    // merged. For example, extra {"spec":{}} gives
    // {"spec":{},"metadata":{"name":…,"namespace":…}}.
    QJsonObject object = extra;
    object.insert(QStringLiteral("metadata"), metadata);
    return object;
}

inline QString headerValue(const QJsonObject &request, const char *name)
{
    // Gives an empty string when there is no headers object or no such key. The lookup is exact,
    // so the name must match the case in which headers were recorded.
    return request.value(QStringLiteral("headers")).toObject().value(QLatin1String(name)).toString();
}
