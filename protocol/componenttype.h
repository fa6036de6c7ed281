// The component types the updater installs, each into its own root: the messenger's install
// root for "app", the user's plug-in directory for "plugin". The package writer refuses any
// other type, which the updater would refuse to install.
#pragma once

#include <QString>

class ComponentType
{
public:
    static constexpr char App[] = "app";
    static constexpr char Plugin[] = "plugin";

    // True for "app" and "plugin", compared exactly.
    [[nodiscard]] static bool isInstallable(const QString &type);
};
