// The updater's start-up: everything the program entry does once the application object exists.
#pragma once

#include "engineconfig.h"

#include <QStringList>

// Runs the updater with the given command line (program path first) and returns the exit
// status: 1 when a guarded Qt library in "qt_libs" is a symbolic link or an exception escapes
// the run, 0 when the check fails or finds nothing, else the event loop's value. The app root
// of config is taken from the command line. Without update keys in config it first writes a
// warning line to standard error.
int runUpdater(const QStringList &arguments, EngineConfig config);
