// The updater's start-up: everything the program entry does once the application object exists.
#pragma once

#include "engineconfig.h"

#include <QStringList>

class VornUpdaterEngine;

// Runs the updater with the given command line (program path first) and returns the exit
// status: 1 when a guarded Qt library in "qt_libs" is a symbolic link or an exception escapes
// the run, 0 when the check fails or finds nothing, else the event loop's value.
int runUpdater(const QStringList &arguments, const EngineConfig &config);

// Opens the first window for the engine's updates (the download window when quiet, else the
// changelog offer) and runs the event loop until the windows end the run: the summary's button,
// or no window left. Returns the event loop's value.
int offerUpdates(VornUpdaterEngine *engine, bool quiet);
