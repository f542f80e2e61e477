#pragma once

#include <QString>

#include <exception>
#include <string>

// The error of KubeVirtService's subresource requests, lifecycle operations and console URL;
// description() is the text the user sees.
class KubeVirtServiceError : public std::exception
{
public:
    enum class Case { invalidURL, operationFailed };

    // detail: "Bad URL: " + the URL text, or "Could not build console URL for VM '<name>'".
    static KubeVirtServiceError invalidURL(const QString &detail);
    // operation: the VMOperation's raw value; detail: "HTTP " + status.
    static KubeVirtServiceError operationFailed(const QString &operation, const QString &detail);

    Case errorCase() const { return m_case; }
    // The operation's raw value for operationFailed; empty for invalidURL.
    const QString &operation() const { return m_operation; }
    const QString &detail() const { return m_detail; }

    // The user-facing text: the detail itself, or operation + " failed: " + detail.
    QString description() const;
    // The case with its payload, as written to the log: operationFailed("Stop", "HTTP 404").
    QString debugDescription() const;

    const char *what() const noexcept override { return m_what.c_str(); }

private:
    KubeVirtServiceError(Case errorCase, QString operation, QString detail);

    Case m_case;
    QString m_operation;
    QString m_detail;
    std::string m_what;
};
