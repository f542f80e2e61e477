/*
 * Tests the VMPanelRules functions against tables of inputs and expected results. It covers title
 * casing, disk usage and its critical mark, interface titles and addresses, lifecycle enabling,
 * phase colours and how guest info records become display sections. Each case carries a
 * description that is streamed into failures, so a failing row names itself.
 */
#include "browser/VMPanelRules.h"

#include <gtest/gtest.h>

#include <limits>

using namespace VMPanelRules;

TEST(VMPanelRules, TitleCasing)
{
    // Casing works per word: the first letter goes upper, the rest lower, and white space is kept
    // as is, including for non-ASCII letters.
    const std::pair<const char16_t *, const char16_t *> cases[] = {
        {u"", u""},
        {u"fedora", u"Fedora"},
        {u"windows server 2022", u"Windows Server 2022"},
        {u"UBUNTU LTS", u"Ubuntu Lts"},
        {u"rhel.9-beta", u"Rhel.9-beta"},  // only white space splits words
        {u"  two\tWORDS\n", u"  Two\tWords\n"},
        {u"\u00e9cole \u00c9T\u00c9", u"\u00c9cole \u00c9t\u00e9"},
    };
    for (const auto &[input, expected] : cases)
        EXPECT_EQ(titleCased(QString::fromUtf16(input)), QString::fromUtf16(expected));
}

TEST(VMPanelRules, UsedPercentage)
{
    // The qint64 extremes check that the percentage cannot overflow. Used max over total 1 yields
    // max, and min yields min, so results saturate at the limits.
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    struct Case {
        const char *what;
        std::optional<QString> mount;
        std::optional<qint64> used;
        std::optional<qint64> total;
        std::optional<qint64> percentage;
        bool critical;
    };
    const QString root = QStringLiteral("/");
    // The percentage is truncated: 909 of 1000 is 90.9 and shows as 90, which is not critical. 91
    // of 100 is the first value marked critical.
    const Case cases[] = {
        {"90.9 % truncates to 90", root, 909, 1000, 90, false},
        {"91 % is the first red", root, 91, 100, 91, true},
        {"used absent counts as 0", root, std::nullopt, 100, 0, false},
        {"total 0 leaves the entry out", root, 0, 0, std::nullopt, false},
        {"total absent leaves it out", root, 10, std::nullopt, std::nullopt, false},
        {"negative total leaves it out", root, 10, -5, std::nullopt, false},
        {"no mount point leaves it out", std::nullopt, 1, 2, std::nullopt, false},
        {"full", root, 100, 100, 100, true},
        {"used far above total is clamped", root, max, 1, max, true},
        {"used far below zero is clamped", root, std::numeric_limits<qint64>::min(), 1,
         std::numeric_limits<qint64>::min(), false},
    };
    for (const Case &c : cases) {
        GuestFileSystem fileSystem;
        fileSystem.mountPoint = c.mount;
        fileSystem.usedBytes = c.used;
        fileSystem.totalBytes = c.total;
        const auto percentage = usedPercentage(fileSystem);
        EXPECT_EQ(percentage, c.percentage) << c.what;
        // Criticality is checked only for entries that have a percentage.
        if (percentage) {
            EXPECT_EQ(usageCritical(*percentage), c.critical) << c.what;
        }
    }
}

TEST(VMPanelRules, InterfaceTitleAndAddresses)
{
    struct Case {
        const char *what;
        VMINetworkInterface nic;
        QString title;
        QStringList addresses;
    };
    // Title precedence: the guest interface name, then the definition name, then "nic" plus the
    // position passed in, here 2. An empty guest name still wins, so presence decides, not
    // content. Addresses come from the list in the first case and from the single address when the
    // list is empty.
    const Case cases[] = {
        {"guest name first", {.name = "default", .interfaceName = "eth0", .ipAddress = "10.0.0.5",
                              .ipAddresses = {"10.0.0.5", "fd00::5"}, .mac = {}},
         "eth0", {"10.0.0.5", "fd00::5"}},
        {"definition name next", {.name = "default", .interfaceName = {}, .ipAddress = "10.0.0.6",
                                  .ipAddresses = {}, .mac = {}},
         "default", {"10.0.0.6"}},
        {"neither: nic and position", {}, "nic2", {}},
        {"an empty name is still a name", {.name = {}, .interfaceName = "", .ipAddress = {},
                                           .ipAddresses = {}, .mac = {}},
         "", {}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(interfaceTitle(c.nic, 2), c.title) << c.what;
        EXPECT_EQ(interfaceAddresses(c.nic), c.addresses) << c.what;
    }
}

TEST(VMPanelRules, LifecycleEnablingAndPhaseColour)
{
    KubeVirtVM vm;
    vm.hasVMResource = true;
    vm.phase = VMIPhase::stopped;
    // Returns one flag per operation in allCases order, which the expected lists follow.
    const auto enabled = [&](std::optional<VMOperation> inProgress) {
        QList<bool> result;
        for (VMOperation operation : allCases<VMOperation>())
            result << lifecycleEnabled(operation, vm, inProgress);
        return result;
    };
    // A stopped VM enables only the first operation; a running one enables the other three.
    EXPECT_EQ(enabled({}), (QList<bool>{true, false, false, false}));
    vm.phase = VMIPhase::running;
    EXPECT_EQ(enabled({}), (QList<bool>{false, true, true, true}));
    // An operation in progress, reboot here, disables all four.
    EXPECT_EQ(enabled(VMOperation::reboot), (QList<bool>{false, false, false, false}));
    vm.hasVMResource = false;
    // Without a VM resource, only the third operation stays enabled on a running VM.
    EXPECT_EQ(enabled({}), (QList<bool>{false, false, true, false}));

    EXPECT_EQ(phaseColor(VMIPhase::running), NamedColor::green);
    EXPECT_EQ(phaseColor(VMIPhase::failed), NamedColor::red);
    EXPECT_EQ(phaseColor(VMIPhase::stopped), NamedColor::gray);
    // Every other phase, including succeeded, is orange.
    for (VMIPhase phase : {VMIPhase::pending, VMIPhase::scheduling, VMIPhase::scheduled,
                           VMIPhase::succeeded, VMIPhase::unknown})
        EXPECT_EQ(phaseColor(phase), NamedColor::orange) << rawValue(phase).toStdString();
}

TEST(VMPanelRules, GuestInfoSections)
{
    KubeVirtVM vm;
    vm.interfaces = {VMINetworkInterface{.name = "default", .interfaceName = {}, .ipAddress = "10.0.0.5",
                                         .ipAddresses = {}, .mac = "52:54:00:00:00:01"}};
    const std::optional<QString> error = QStringLiteral("Guest agent not available");

    // No records: the error and the machine's network only.
    GuestInfoContent bare = guestInfoContent(vm, std::nullopt, std::nullopt, std::nullopt, error);
    EXPECT_EQ(bare.error, error);
    EXPECT_FALSE(bare.system || bare.fileSystems || bare.users);
    ASSERT_TRUE(bare.network);
    EXPECT_EQ(*bare.network, (QList<GuestInfoContent::Interface>{{"default", {"10.0.0.5"}, "52:54:00:00:00:01"}}));

    // A host name without "os" shows no system section, and the error still shows.
    GuestOSInfo hostOnly;
    hostOnly.hostname = QStringLiteral("guest");
    // A host name alone makes no system section; the presence of os decides.
    GuestInfoContent partial = guestInfoContent(vm, hostOnly, std::nullopt, std::nullopt, error);
    EXPECT_FALSE(partial.system);
    EXPECT_EQ(partial.error, error);

    // With "os" the error is hidden; entries keep their order and skip absent values.
    GuestOSInfo full = hostOnly;
    full.os = GuestOSInfo::GuestOS{};
    full.os->prettyName = QStringLiteral("Fedora 40");
    full.guestAgentVersion = QStringLiteral("8.2");
    GuestFileSystem unmounted;
    unmounted.totalBytes = 10;
    GuestUser anonymous;
    GuestUser named;
    named.userName = QStringLiteral("fedora");
    // A default KubeVirtVM has no interfaces, so there is no network section.
    GuestInfoContent all = guestInfoContent(KubeVirtVM{}, full, QList<GuestFileSystem>{unmounted},
                                            QList<GuestUser>{named, anonymous}, error);
    EXPECT_FALSE(all.error);
    EXPECT_FALSE(all.network);
    // Entries keep the order OS, Hostname, Agent, and absent values give no entry.
    EXPECT_EQ(all.system, (QList<std::pair<QString, QString>>{
                              {"OS", "Fedora 40"}, {"Hostname", "guest"}, {"Agent", "8.2"}}));
    // A file system without a mount point yields no entry, yet the section still exists as an
    // empty list.
    EXPECT_EQ(all.fileSystems, QList<GuestInfoContent::FileSystem>{});  // listed, but no entry shows
    // Users keep input order, and one without a name shows as unknown.
    EXPECT_EQ(all.users, (QStringList{"fedora", "unknown"}));

    // Empty lists show no section.
    GuestInfoContent empty = guestInfoContent(KubeVirtVM{}, std::nullopt, QList<GuestFileSystem>{},
                                              QList<GuestUser>{}, std::nullopt);
    // Empty input lists compare equal to a default content, so they give no section at all.
    EXPECT_EQ(empty, GuestInfoContent{});
}
