// The directories that packages install into, by package type.
#pragma once

#include <QString>

struct InstallRoots
{
    // The messenger's install root for "app" packages, absolute; empty when none was given.
    QString app;
    // The user's plug-in directory for "plugin" packages.
    QString plugin;
};
