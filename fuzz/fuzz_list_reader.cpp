// The list reader and the five list mappers against Qt's own JSON parser: whatever the strict
// reader accepts, QJsonDocument must accept too, and both paths must map it to the same records.
// The reduced items of listItems() must map to the same records as well.
#include "FuzzCheck.h"

#include "kube/KubeResourceMapper.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <optional>

namespace {

using namespace KubeResourceMapper;

const QString ns = QStringLiteral("default");

// The items as Qt's parser sees them: no value when the body is not a JSON object or its "items"
// member is neither an array nor null.
std::optional<QJsonArray> qtItems(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue items = document.object().value(QLatin1StringView("items"));
    if (items.isArray())
        return items.toArray();
    if (items.isNull() || items.isUndefined())
        return QJsonArray();
    return std::nullopt;
}

// `strict` (the reply mapper) against `qt` (the Qt JSON mapper over Qt's items) and `reduced` (the
// Qt JSON mapper over listItems()).
template <typename Result, typename Strict, typename Mapper>
void compare(const char *what, const QByteArray &body, ListKind kind, const std::optional<QJsonArray> &qt,
             Strict strict, Mapper mapper)
{
    const std::optional<Result> fromReply = strict();
    const std::optional<QJsonArray> reduced = listItems(body, kind);
    FUZZ_CHECK(fromReply.has_value() == reduced.has_value(), what << "listItems and the reply mapper disagree");
    if (!fromReply)
        return;
    FUZZ_CHECK(qt.has_value(), what << "accepted a body that QJsonDocument rejects");
    FUZZ_CHECK(*fromReply == mapper(*qt), what << "maps differently from QJsonDocument");
    FUZZ_CHECK(*fromReply == mapper(*reduced), what << "maps the reduced items differently");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<QJsonArray> qt = qtItems(body);

    compare<QStringList>("namespaces", body, ListKind::namespaces, qt,
                         [&] { return namespaceNamesFromReply(body); },
                         [](const QJsonArray &items) { return namespaceNames(items); });
    compare<QList<KubePod>>("pods", body, ListKind::pods, qt, [&] { return podsFromReply(body, ns); },
                            [](const QJsonArray &items) { return pods(items, ns); });
    const auto kind = WorkloadKind(size % 4);
    compare<QList<KubeWorkload>>("workloads", body, ListKind::workloads, qt,
                                 [&] { return workloadsFromReply(body, kind, ns); },
                                 [&](const QJsonArray &items) { return workloads(items, kind, ns); });

    // VMResources has no operator==: compare its entries.
    using Entries = QList<QPair<QString, VMResourceData>>;
    const std::optional<VMResources> resources = vmResourcesFromReply(body);
    compare<Entries>("virtual machines", body, ListKind::virtualMachines, qt,
                     [&]() -> std::optional<Entries> {
                         if (resources)
                             return resources->entries();
                         return std::nullopt;
                     },
                     [](const QJsonArray &items) { return vmResources(items).entries(); });

    // The same body also serves as the instance list, joined with its own VirtualMachines.
    const VMResources joined = resources.value_or(VMResources());
    compare<QList<KubeVirtVM>>("instances", body, ListKind::virtualMachineInstances, qt,
                               [&] { return virtualMachinesFromReply(body, ns, joined); },
                               [&](const QJsonArray &items) { return virtualMachines(items, ns, joined); });
    return 0;
}
