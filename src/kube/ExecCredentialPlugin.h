#pragma once

#include "kube/KubeConfig.h"

#include <QCoroTask>
#include <QProcessEnvironment>
#include <QString>

#include <chrono>

// Runs a kubeconfig user's exec credential plugin and returns the bearer token it prints.
// Runs on the GUI thread without blocking it: the child processes are awaited.
class ExecCredentialPlugin
{
public:
    static constexpr std::chrono::milliseconds defaultTimeLimit{30'000};

    // The plugin's environment: the process environment with "PATH" = the four usual binary
    // folders followed by the inherited entries (each folder once), then the block's "env" on top.
    static QProcessEnvironment environment(const KubeConfig::ExecConfig &exec,
                                           const QProcessEnvironment &process = QProcessEnvironment::systemEnvironment());

    // Resolves the command (absolute as is; with a "/" against `kubeconfigDirectory`; a bare name
    // through "/usr/bin/which"), runs it with its arguments and returns status.token of its output.
    // Throws KubeServiceError::execAuthFailed (not found, non-zero exit, empty output, time limit)
    // or KubeClientError (processStartFailed, decodingFailed).
    static QCoro::Task<QString> run(KubeConfig::ExecConfig exec, QString kubeconfigDirectory,
                                    std::chrono::milliseconds timeLimit = defaultTimeLimit);
};
