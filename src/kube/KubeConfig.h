#pragma once

#include "model/KubeContext.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The members of a kubeconfig file that the app reads. Parsed with yaml-cpp; a value type.
struct KubeConfig {
    struct ExecEnvVar {
        QString name;
        QString value;
        bool operator==(const ExecEnvVar &) const = default;
    };
    // An exec credential plugin: the program that prints an ExecCredential with the token.
    struct ExecConfig {
        QString command;
        std::optional<QStringList> args;
        std::optional<QList<ExecEnvVar>> env;
        std::optional<QString> apiVersion;
        bool operator==(const ExecConfig &) const = default;
    };
    struct Cluster {
        QString server;
        std::optional<QByteArray> certificateAuthorityData;  // decoded: PEM text
        std::optional<QString> certificateAuthority;         // a PEM file; the data form wins
        std::optional<bool> insecureSkipTLSVerify;
        bool operator==(const Cluster &) const = default;
    };
    struct Context {
        QString cluster;
        QString user;
        std::optional<QString> namespace_;
        bool operator==(const Context &) const = default;
    };
    struct User {
        std::optional<QString> token;
        std::optional<QString> tokenFile;
        std::optional<ExecConfig> exec;
        std::optional<QByteArray> clientCertificateData;  // decoded: PEM text
        std::optional<QByteArray> clientKeyData;          // decoded: PEM text
        std::optional<QString> clientCertificate;         // PEM files; the data forms win
        std::optional<QString> clientKey;
        bool operator==(const User &) const = default;
    };
    template <typename T>
    struct Named {
        QString name;
        T value;
        bool operator==(const Named &) const = default;
    };

    std::optional<QString> currentContext;
    std::optional<QList<Named<Context>>> contexts;
    std::optional<QList<Named<Cluster>>> clusters;
    std::optional<QList<Named<User>>> users;
    // The file it was read from (empty for parsed text), as its errors name it.
    QString filePath;
    // Folder of the file it was read from; relative token-file and plugin paths resolve against it.
    QString directory;

    bool operator==(const KubeConfig &) const = default;

    // Reads and parses the file; throws KubeClientError (fileUnreadable, invalidKubeConfig), its text
    // naming the file.
    static KubeConfig load(const QString &path);
    // Parses YAML text; throws KubeClientError (invalidKubeConfig).
    static KubeConfig parse(const QByteArray &yaml, const QString &directory);

    // Lookups by exact name; the first entry with the name wins. Null when absent.
    const Context *context(const QString &name) const;
    const Cluster *cluster(const QString &name) const;
    const User *user(const QString &name) const;
    // Why a context's user or cluster cannot be found: names the entry and the file.
    QString missingUser(const QString &name) const;
    QString missingCluster(const QString &name) const;

    // One KubeContext per entry of "contexts", in file order.
    QList<KubeContext> kubeContexts() const;

    // A path from the file (token file, plugin command): relative ones resolve against `directory`.
    QString resolvePath(const QString &path) const;

    // The PEM text of the cluster CA, the client certificate and the client key: the "-data" form
    // when present, else the named file (resolved like a token file), else nothing. Throws
    // KubeClientError (fileUnreadable) naming the file when it cannot be read.
    std::optional<QByteArray> certificateAuthorityPEM(const Cluster &cluster) const;
    std::optional<QByteArray> clientCertificatePEM(const User &user) const;
    std::optional<QByteArray> clientKeyPEM(const User &user) const;
};
