// The component types the updater installs.
#include "componenttype.h"

bool ComponentType::isInstallable(const QString &type)
{
    return type == QLatin1String(App) || type == QLatin1String(Plugin);
}
