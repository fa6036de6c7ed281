// The engine's configuration for tests that run no update or package server: the ports lead
// nowhere, so that a step that would reach out fails at once instead of finding a stray server.
#pragma once

#include "engineconfig.h"

namespace TestConfig {

EngineConfig withoutServers(const QString &applicationDir, const QString &temporaryDir);

} // namespace TestConfig
