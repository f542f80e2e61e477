#pragma once

#include <QString>

#include <exception>
#include <string>

// Failures below KubeServiceError: reading the kubeconfig or a token file, starting a process,
// decoding a plugin's output, and API requests. description() is the text the user sees.
class KubeClientError : public std::exception
{
public:
    enum class Kind {
        fileUnreadable,     // a file could not be read or was not valid UTF-8
        invalidKubeConfig,  // the kubeconfig is not valid YAML or misses required members
        processStartFailed, // a plugin or the command lookup could not be started
        decodingFailed,     // a plugin's output is not the expected JSON
        requestFailed,      // an API request failed (network, TLS or HTTP status)
        clientShutDown,     // the API client was shut down while or before it was used
    };

    KubeClientError(Kind kind, QString description, int httpStatus = 0);

    Kind kind() const { return m_kind; }
    // The HTTP status of a failed request that got a response; 0 otherwise.
    int httpStatus() const { return m_httpStatus; }
    QString description() const { return m_description; }
    // The kind with the description, as written to the log.
    QString debugDescription() const;

    const char *what() const noexcept override { return m_what.c_str(); }

private:
    Kind m_kind;
    QString m_description;
    int m_httpStatus;
    std::string m_what;
};

// The user-facing text of any error thrown by the kube layer (or "Unknown error").
QString kubeErrorDescription(const std::exception &error);
// The log form of any error thrown by the kube layer: the case with its payload.
QString kubeErrorDebugDescription(const std::exception &error);
