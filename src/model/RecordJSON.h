#pragma once

#include "model/SavedConnection.h"
#include "model/SavedCredential.h"

#include <QByteArray>
#include <QList>

// The JSON form of the saved records: one compact array of objects keyed by field name; ids as
// upper-case UUID text, dates as seconds since 2001-01-01 00:00:00 UTC. Reading is strict and
// throws RecordJSONError on the first bad record.
namespace RecordJSON {

QByteArray encode(const QList<SavedConnection> &connections);
QByteArray encode(const QList<SavedCredential> &credentials);

QList<SavedConnection> decodeConnections(const QByteArray &json);
QList<SavedCredential> decodeCredentials(const QByteArray &json);

// The installed default credentials: an array of objects with "label", "username" and
// "password" (no "id"); each record read gets a new id.
QList<SavedCredential> decodeDefaultCredentials(const QByteArray &json);

} // namespace RecordJSON
