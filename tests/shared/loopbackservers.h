// The tests' servers listen on loopback, where the updater must reach them directly: a proxy
// named in the environment that runs the tests would otherwise stand in between.
#pragma once

namespace LoopbackServers {

// Unsets the proxy variables that the package downloads honour, for the rest of the process.
void reachDirectly();

} // namespace LoopbackServers
