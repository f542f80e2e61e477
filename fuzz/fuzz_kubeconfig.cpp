// The kubeconfig reader (yaml-cpp): any text either fails with KubeClientError or gives a
// configuration whose contexts, clusters and users can all be looked up and whose token files
// resolve to absolute paths; nothing else may escape.
#include "FuzzCheck.h"

#include "kube/KubeClientError.h"
#include "kube/KubeConfig.h"

#include <QDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray yaml(reinterpret_cast<const char *>(data), qsizetype(size));
    KubeConfig config;
    try {
        config = KubeConfig::parse(yaml, QStringLiteral("/kubeconfig-folder"));
    } catch (const KubeClientError &) {
        return 0;
    }
    for (const KubeContext &context : config.kubeContexts()) {
        FUZZ_CHECK(config.context(context.name) != nullptr, "context" << context.name << "not found");
    }
    if (config.contexts) {
        for (const auto &entry : *config.contexts) {
            config.cluster(entry.value.cluster);
            const KubeConfig::User *user = config.user(entry.value.user);
            if (user && user->tokenFile && !user->tokenFile->isEmpty())
                FUZZ_CHECK(QDir::isAbsolutePath(config.resolvePath(*user->tokenFile)),
                           "token file" << *user->tokenFile << "resolves to" << config.resolvePath(*user->tokenFile));
        }
    }
    return 0;
}
