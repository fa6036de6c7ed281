// The one object that carries a run of the updater.
#include "vornupdaterengine.h"

#include "messageboxhandler.h"
#include "messengerquery.h"
#include "update.h"
#include "updateexchange.h"
#include "updatereply.h"

#include <QCoreApplication>
#include <QDir>
#include <QDomDocument>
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
    const QByteArray request = MessengerQuery::requestFrom(
        MessengerQuery::run(config.applicationDir, config.messengerTimeLimitMs));
    // Before the connection attempt, so that a failed check leaves no updates behind.
    clearUpdates();

    QDomDocument reply;
    switch (UpdateExchange::run(socket, config, request, &reply)) {
    case UpdateExchange::NotConnected:
        showCheckError(QCoreApplication::translate(
            "translation", "Couldn't connect to update server. Check your internet connection.",
            "nc"));
        return false;
    case UpdateExchange::CommunicationFailed:
        showCheckError(QCoreApplication::translate("translation",
                                                   "An error occured while comunicating update "
                                                   "server. Check your internet connection.",
                                                   "nc"));
        return false;
    case UpdateExchange::Replied:
        break;
    }
    for (const Update &update : UpdateReply::updatesFrom(reply))
        updates.append(new Update(update));
    return true;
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

void VornUpdaterEngine::showCheckError(const QString &text)
{
    MessageBoxHandler::critical(QCoreApplication::translate("translation", "Check updates", "nc"),
                                text, MessageBoxHandler::Ok, MessageBoxHandler::Ok);
}

void VornUpdaterEngine::clearUpdates()
{
    qDeleteAll(updates);
    updates.clear();
}
