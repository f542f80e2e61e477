/*
 * Holds the form logic shared by the dialog, the detail pane and the list row: strict number
 * parsing, per-protocol defaults and sizes, and the rows shown for a connection. It also converts
 * between a stored connection and the form's texts. Text goes into the dialog from initialFields
 * and comes back through savedConnection, which parses the number fields and substitutes defaults
 * for anything unparsable. Each per-protocol switch ends in a trailing return that serves SSH as
 * well.
 */
#include "browser/ConnectionFormRules.h"

namespace ConnectionFormRules {

std::optional<quint64> parseUnsigned(QStringView text, quint64 maximum)
{
    bool negative = false;
    if (text.startsWith(QLatin1Char('+'))) {
        text = text.mid(1);
    } else if (text.startsWith(QLatin1Char('-'))) {
        negative = true;
        text = text.mid(1);
    }
    if (text.isEmpty())
        return std::nullopt;
    quint64 value = 0;
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        if (unit < u'0' || unit > u'9')
            return std::nullopt;
        // Example with maximum 65535: after 6553, a digit 6 fails because 6553 > (65535 - 6) / 10
        // = 6552. A 5 passes because 6553 is not above 6553, giving 65535.
        const quint64 digit = unit - u'0';
        // value * 10 + digit > maximum, checked without overflow.
        if (value > (maximum - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    // The sign was stripped before parsing, so "-0" and "-000" give 0 while "-5" is refused. A
    // bare "+" or "-" was already refused as empty.
    if (negative && value != 0)
        return std::nullopt;
    return value;
}

quint16 defaultPort(ConnectionProtocol protocol)
{
    switch (protocol) {
    case ConnectionProtocol::rdp: return 3389;
    case ConnectionProtocol::vnc: return 5900;
    // SSH breaks out to the shared return below, which also catches any value outside the
    // enumerators; formHeight and protocolSymbol follow the same pattern.
    case ConnectionProtocol::ssh: break;
    }
    return 22;
}

int formHeight(ConnectionProtocol protocol)
{
    switch (protocol) {
    case ConnectionProtocol::rdp: return 420;
    case ConnectionProtocol::vnc: return 260;
    case ConnectionProtocol::ssh: break;
    }
    return 340;
}

QString protocolSymbol(ConnectionProtocol protocol)
{
    switch (protocol) {
    case ConnectionProtocol::rdp: return QStringLiteral("desktopcomputer");
    case ConnectionProtocol::vnc: return QStringLiteral("display");
    case ConnectionProtocol::ssh: break;
    }
    return QStringLiteral("terminal");
}

FormFields initialFields(const std::optional<SavedConnection> &existing)
{
    if (!existing) {
        return FormFields{.name = {}, .protocol = ConnectionProtocol::rdp, .hostname = {},
                          .port = QStringLiteral("3389"), .username = {}, .password = {},
                          .desktopWidth = QStringLiteral("1920"), .desktopHeight = QStringLiteral("1080")};
    }
    return FormFields{.name = existing->name, .protocol = existing->connectionProtocol,
                      .hostname = existing->hostname, .port = QString::number(existing->port),
                      .username = existing->username, .password = existing->password,
                      .desktopWidth = QString::number(existing->desktopWidth),
                      .desktopHeight = QString::number(existing->desktopHeight)};
}

bool confirmEnabled(const FormFields &fields)
{
    return !fields.name.isEmpty() && !fields.hostname.isEmpty();
}

SavedConnection savedConnection(const FormFields &fields, const std::optional<SavedConnection> &existing)
{
    SavedConnection connection;
    if (existing) {
        connection = *existing;
    } else {
        connection.id = QUuid::createUuid();
        connection.createdAt = QDateTime::currentDateTimeUtc();
        connection.lastConnectedAt = std::nullopt;
        connection.colorDepth = 32;
    }
    connection.name = fields.name;
    connection.hostname = fields.hostname;
    connection.username = fields.username;
    connection.password = fields.password;
    connection.connectionProtocol = fields.protocol;
    // Examples: a VNC form with port "70000" exceeds 65535 and stores 5900. A width of " 1920"
    // with a leading space is unparsable and stores 1920.
    connection.port = parsePort(fields.port).value_or(defaultPort(fields.protocol));
    connection.desktopWidth = parseSize(fields.desktopWidth).value_or(1920);
    connection.desktopHeight = parseSize(fields.desktopHeight).value_or(1080);
    return connection;
}

QList<std::pair<QString, QString>> detailRows(const SavedConnection &connection)
{
    // Host and Port always come first, so they take the top two grid rows of the detail pane.
    QList<std::pair<QString, QString>> rows{{QStringLiteral("Host:"), connection.hostname},
                                            {QStringLiteral("Port:"), QString::number(connection.port)}};
    if (!connection.username.isEmpty())
        rows.append({QStringLiteral("Username:"), connection.username});
    if (connection.connectionProtocol == ConnectionProtocol::rdp) {
        rows.append({QStringLiteral("Resolution:"),
                     QString::number(connection.desktopWidth) + QStringLiteral(" x ")
                         + QString::number(connection.desktopHeight)});
    }
    return rows;
}

QString rowSubtitle(const SavedConnection &connection)
{
    return connection.hostname + QLatin1Char(':') + QString::number(connection.port);
}

} // namespace ConnectionFormRules
