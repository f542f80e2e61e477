#pragma once

#include <QString>

#include <exception>
#include <string>

// Failures of the VNC client's protocol: description() is the text a failed VNC session shows.
class RFBError : public std::exception {
public:
    enum class Case { protocolError, securityFailed, unsupportedEncoding, unexpectedDisconnect };

    static RFBError protocolError(const QString &text);
    static RFBError securityFailed(const QString &text);
    static RFBError unsupportedEncoding(qint32 encoding);
    static RFBError unexpectedDisconnect();

    Case errorCase() const { return m_case; }
    // The payload: the text of protocolError and securityFailed, empty otherwise.
    const QString &text() const { return m_text; }
    // The payload of unsupportedEncoding, 0 otherwise.
    qint32 encoding() const { return m_encoding; }

    QString description() const;
    const char *what() const noexcept override { return m_what.c_str(); }

    bool operator==(const RFBError &other) const
    {
        return m_case == other.m_case && m_text == other.m_text && m_encoding == other.m_encoding;
    }

private:
    RFBError(Case errorCase, QString text, qint32 encoding);

    Case m_case;
    QString m_text;
    qint32 m_encoding = 0;
    std::string m_what;
};
