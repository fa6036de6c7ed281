// Reaching the tests' loopback servers directly.
#include "loopbackservers.h"

#include <QtGlobal>

void LoopbackServers::reachDirectly()
{
    for (const char *name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(name);
}
