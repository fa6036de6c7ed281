// The engine's configuration for tests without servers.
#include "testconfig.h"

EngineConfig TestConfig::withoutServers(const QString &applicationDir, const QString &temporaryDir,
                                        const QString &pluginRoot)
{
    EngineConfig config;
    config.updateHost = "127.0.0.1";
    config.updatePort = 1;
    config.packagePort = 1;
    config.applicationDir = applicationDir;
    config.temporaryDir = temporaryDir;
    if (!pluginRoot.isEmpty())
        config.installRoots.plugin = pluginRoot;
    return config;
}
