#pragma once

#include "model/ModelHash.h"

#include <QString>
#include <QUuid>

// A labelled user name and password offered before a guest-service connection; kept by
// CredentialStore. `id` defaults to a new random UUID.
struct SavedCredential {
    QUuid id = QUuid::createUuid();
    QString label{};
    QString username{};
    QString password{};  // kept and stored in clear

    bool operator==(const SavedCredential &) const = default;
};

inline size_t qHash(const SavedCredential &value, size_t seed = 0)
{
    return ModelHash::combine(seed, value.id, value.label, value.username, value.password);
}
