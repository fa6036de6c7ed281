// The one object that carries a run of the updater.
#include "vornupdaterengine.h"

#include "update.h"

#include <QDir>
#include <QStandardPaths>

VornUpdaterEngine::VornUpdaterEngine()
    : VornUpdaterEngine(EngineConfig::compiledIn())
{
}

VornUpdaterEngine::VornUpdaterEngine(const EngineConfig &config)
    : config(config)
{
    // The trailing slash is part of the value: package paths are derived from it as plain text.
    downloadDir = QStandardPaths::writableLocation(QStandardPaths::TempLocation) + "/vupdates/";
    // A directory that cannot be created shows up as a download error when a package is stored.
    QDir().mkpath(downloadDir);
}

VornUpdaterEngine::~VornUpdaterEngine()
{
    clearUpdates();
}

bool VornUpdaterEngine::checkUpdates()
{
    clearUpdates();
    return false;
}

bool VornUpdaterEngine::updatesAvailable() const
{
    return !updates.isEmpty();
}

QVector<Update *> VornUpdaterEngine::getUpdates() const
{
    return updates;
}

QString VornUpdaterEngine::getLog() const
{
    return log;
}

void VornUpdaterEngine::setUpdates(const QVector<Update *> &offered)
{
    clearUpdates();
    updates = offered;
}

void VornUpdaterEngine::beginDownload()
{
    downloadState = StateSizing;
}

void VornUpdaterEngine::abortDownload()
{
    downloadState = StateAborted;
}

void VornUpdaterEngine::installUpdates() {}

void VornUpdaterEngine::clearUpdates()
{
    qDeleteAll(updates);
    updates.clear();
}
