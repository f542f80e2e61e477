#pragma once

#include <QString>

// Trust on first use for RDP server certificates: the file "rdp-certificates" in the data folder
// (0600) holds one line per trust target: the target (percent-encoded where it has spaces or
// line breaks), a space, the SHA-256 fingerprint. Safe to use from any thread.
class RDPCertificateStore
{
public:
    enum class Result { trusted, stored, changed };

    struct Check {
        Result result;
        QString storedFingerprint;  // the fingerprint on file, for `changed`
    };

    // The store in Paths::dataDirectory().
    RDPCertificateStore();
    // A store in another file (tests).
    explicit RDPCertificateStore(QString path);

    QString path() const { return m_path; }

    // Compares `fingerprint` (compared without regard to case) with the one kept for `target`:
    // equal is `trusted`; none yet stores it (`stored`); another is `changed` and keeps the file.
    Check check(const QString &target, const QString &fingerprint) const;

    // The error text for a changed certificate: both fingerprints and the file to edit.
    QString changedMessage(const QString &target, const QString &storedFingerprint,
                           const QString &offeredFingerprint) const;

private:
    QString m_path;
};
