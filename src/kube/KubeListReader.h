#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

// Reads the items of a list reply, keeping of each item only the members on a set of paths.
// The whole body is checked as strict JSON (syntax, escapes, UTF-8, nesting depth), but values
// off the paths are skipped without building anything: replies of large clusters are mostly
// members that no caller reads (managedFields, pod templates), and building them dominates the
// cost of a load. Any thread; no state besides the paths.
class KubeListReader
{
public:
    // Paths within an item, members separated by "."; "[]" after a member applies the rest of the
    // path to each element of an array ("spec.containers[].name"). A path that ends at a member
    // keeps its whole value. Where a kept member has a type other than the path expects (an array
    // where it goes on into an object), an empty value of the actual type stands in for it.
    explicit KubeListReader(const std::vector<QByteArray> &itemPaths);
    ~KubeListReader();
    KubeListReader(const KubeListReader &) = delete;
    KubeListReader &operator=(const KubeListReader &) = delete;

    // The reduced "items" of a list reply (an empty array when the object has none or null). No
    // value when the body is not valid JSON, not an object, or "items" is of another type;
    // `error` then says why.
    std::optional<QJsonArray> items(const QByteArray &body, QString *error = nullptr) const;

    struct Node;

private:
    std::unique_ptr<Node> m_root;
};
