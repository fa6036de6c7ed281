// The compiled-in configuration of the engine.
#include "engineconfig.h"

#include "downloadcache.h"
#include "pathguard.h"
#include "statedirectory.h"

#include <QCoreApplication>
#include <QDir>

EngineConfig EngineConfig::compiledIn()
{
    EngineConfig config;
    config.updateHost = QStringLiteral(VORN_UPDATE_HOST);
    config.updatePort = VORN_UPDATE_PORT;
    config.packagePort = VORN_PACKAGE_PORT;
    // Configuring has checked each key of the comma-separated list.
    config.updatePublicKeys = QStringLiteral(VORN_UPDATE_PUBKEY).split(',', Qt::SkipEmptyParts);
    // Each piece of the reply key list is trimmed of surrounding spaces, which the update key list
    // is not. Empty pieces, such as one after a trailing comma, are skipped by both, so a list
    // with no keys leaves the list empty.
    for (const QString &key : QStringLiteral(VORN_REPLY_PUBKEY).split(',', Qt::SkipEmptyParts))
        config.replyPublicKeys.append(key.trimmed());
    config.applicationDir = QCoreApplication::applicationDirPath();
    // Only the plug-in root is set here. The app root stays unset until start-up reads it from the
    // command line.
    config.installRoots.plugin = PathGuard::join(QDir::homePath(), ".Vornim/plugins");
    config.stateDir = StateDirectory::defaultPath();
    config.cacheDir = DownloadCache::defaultPath();
    return config;
}

QString EngineConfig::systemTemporaryDir()
{
    const QString given = qEnvironmentVariable("TMPDIR");
    // An empty TMPDIR counts the same as an unset one, so exporting it empty also gives "/tmp".
    return given.isEmpty() ? QStringLiteral("/tmp") : given;
}
