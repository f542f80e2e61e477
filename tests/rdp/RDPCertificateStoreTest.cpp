// The trust-on-first-use file for RDP certificates.

#include "rdp/RDPCertificateStore.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(RDPCertificateStore, StoresOnFirstUseAndRefusesAChange)
{
    QTemporaryDir folder;
    // The subfolder does not exist yet in the fresh temporary folder, so the first store has to
    // create it.
    const RDPCertificateStore store(folder.filePath(QStringLiteral("sub/rdp-certificates")));
    using Result = RDPCertificateStore::Result;
    // Targets that a naive line format would confuse: spaces, a line break, one target the
    // prefix of another.
    const QString targets[] = {QStringLiteral("host:3389"), QStringLiteral("host:33890"),
                               QStringLiteral("my ctx/ns/vm:3389"), QStringLiteral("a\nhost:3389 AA")};
    // Every target is new, so each fingerprint is stored on first sight.
    for (const QString &target : targets)
        EXPECT_EQ(store.check(target, QStringLiteral("aa:01")).result, Result::stored);
    // Letter case does not matter: AA:01 matches the stored aa:01 for every target, including
    // those that share a prefix or hold a line break.
    for (const QString &target : targets)
        EXPECT_EQ(store.check(target, QStringLiteral("AA:01")).result, Result::trusted) << target.toStdString();

    // A different fingerprint for a known target is reported as changed, together with the
    // fingerprint on file.
    const auto changed = store.check(QStringLiteral("my ctx/ns/vm:3389"), QStringLiteral("bb:02"));
    EXPECT_EQ(changed.result, Result::changed);
    EXPECT_EQ(changed.storedFingerprint, QStringLiteral("aa:01"));
    EXPECT_EQ(store.check(QStringLiteral("my ctx/ns/vm:3389"), QStringLiteral("aa:01")).result, Result::trusted)
        << "a refused certificate does not replace the stored one";
    const QString message = store.changedMessage(QStringLiteral("t"), QStringLiteral("aa:01"), QStringLiteral("bb:02"));
    EXPECT_TRUE(message.contains(QStringLiteral("aa:01")) && message.contains(QStringLiteral("bb:02"))
                && message.contains(store.path()))
        << message.toStdString();

    QFile file(store.path());
    // The file is readable and writable by its owner only.
    EXPECT_EQ(file.permissions(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                                      | QFileDevice::WriteUser);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Four targets give exactly four line breaks, so the line break inside the fourth target is
    // not written out as is.
    EXPECT_EQ(file.readAll().count('\n'), 4);
}
