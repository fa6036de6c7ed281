// The engine's configuration for tests that run no update or package server: the ports lead
// nowhere, so that a step that would reach out fails at once instead of finding a stray server.
#pragma once

#include "engineconfig.h"

namespace TestConfig {

// pluginRoot, when given, replaces the plug-in root of the user's home.
EngineConfig withoutServers(const QString &applicationDir, const QString &temporaryDir,
                            const QString &pluginRoot = QString());

} // namespace TestConfig
