/*
 * Checks ConnectionFormRules, the free functions behind the connection form: how port and size
 * fields are parsed, and each protocol's form height, default port and which sections are shown.
 */
#include "browser/ConnectionFormRules.h"

#include <gtest/gtest.h>

using namespace ConnectionFormRules;

TEST(ConnectionFormRules, NumberParsing)
{
    struct Case {
        const char16_t *text;
        std::optional<quint16> port;
        std::optional<quint32> size;
    };
    // Only ASCII digits count, with an optional "+" and leading zeros; a minus sign followed only
    // by zeros reads as 0, and whitespace fails. Ports stop at 65535 and sizes at 4294967295, so
    // "65536" is a valid size but no port.
    const Case cases[] = {
        {u"", {}, {}},
        {u"a", {}, {}},
        {u"22", 22, 22},
        {u"65535", 65535, 65535},
        {u"65536", {}, 65536},
        {u"4294967295", {}, 4294967295u},
        {u"4294967296", {}, {}},
        {u"99999999999999999999999", {}, {}},  // past 64 bits too
        {u" 22", {}, {}},
        {u"22 ", {}, {}},
        {u"+22", 22, 22},
        {u"+", {}, {}},
        {u"-", {}, {}},
        {u"+-0", {}, {}},
        {u"0", 0, 0},
        {u"0022", 22, 22},
        {u"-0", 0, 0},
        {u"-000", 0, 0},
        {u"-1", {}, {}},
        {u"1e3", {}, {}},
        {u"\u0662\u0662", {}, {}},  // Arabic-Indic digits
        {u"\uff12\uff12", {}, {}},  // full-width digits
    };
    for (const Case &c : cases) {
        const QString text = QString::fromUtf16(c.text);
        EXPECT_EQ(parsePort(text), c.port) << "port " << text.toStdString();
        EXPECT_EQ(parseSize(text), c.size) << "size " << text.toStdString();
    }
}

TEST(ConnectionFormRules, SectionsAndHeightPerProtocol)
{
    struct Case {
        ConnectionProtocol protocol;
        int height;
        quint16 port;
        bool credentials;
        bool display;
    };
    // VNC shows neither credentials nor display settings, SSH shows only credentials, and RDP
    // shows both, which matches the order of their heights: 260, 340 and 420.
    for (const Case &c : {Case{ConnectionProtocol::rdp, 420, 3389, true, true},
                          Case{ConnectionProtocol::vnc, 260, 5900, false, false},
                          Case{ConnectionProtocol::ssh, 340, 22, true, false}}) {
        SCOPED_TRACE(rawValue(c.protocol).toStdString());
        EXPECT_EQ(formHeight(c.protocol), c.height);
        EXPECT_EQ(defaultPort(c.protocol), c.port);
        EXPECT_EQ(credentialsShown(c.protocol), c.credentials);
        EXPECT_EQ(displayShown(c.protocol), c.display);
    }
}
