// Where the engine finds its peers and how long it waits for them. A shipped build uses the
// compiled-in values; tests point an engine at their own loopback servers and stub messenger.
#pragma once

#include "installroots.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

struct EngineConfig
{
    QString updateHost;
    quint16 updatePort = 443;
    quint16 packagePort = 80;
    // The directory that holds the messenger "vorn" and the fix-up script "fix.sh".
    QString applicationDir;
    // Where "app" and "plugin" packages install; the app root comes from the command line.
    InstallRoots installRoots;
    // The directory in which each run makes its private download directory, vupdates-XXXXXX.
    QString temporaryDir = systemTemporaryDir();
    // Where the installation journals and the run lock are kept across reboots. Empty: a
    // directory inside temporaryDir, for tests and tools that run no real installation.
    QString stateDir;
    // Each wait for the update server: the connection, and every further piece of the reply.
    int serverWaitMs = 30000;
    // Bounds on the whole reply, so that a server that drips bytes cannot hold the updater.
    int replyTimeLimitMs = 120000;
    qint64 replySizeLimit = 8 * 1024 * 1024;
    // The messenger's query run is killed past this and its output so far is used.
    int messengerTimeLimitMs = 60000;
    // The messenger's output is cut there: a query names a few components, not megabytes.
    qint64 messengerOutputLimit = 1024 * 1024;
    // A package download that receives nothing for this long fails instead of hanging.
    int packageStallLimitMs = 60000;
    // A package download that has not finished within this fails, so that a server sending a
    // byte now and then cannot keep a run alive for ever.
    int packageTimeLimitMs = 30 * 60 * 1000;
    // Where what arrived of a package download that ended early is kept for the next run to
    // continue (DownloadCache). Empty: nothing is kept, every download starts from zero.
    QString cacheDir;
    // A package whose size the update server does not publish is cut off past this many bytes.
    qint64 unpublishedPackageLimit = qint64(2) * 1024 * 1024 * 1024;
    // The base64 Ed25519 public keys of which a package's signature must verify with one (more
    // than one while the publisher moves to a new key). None: packages need no signature, and
    // only a published size and digest are checked.
    QStringList updatePublicKeys;
    // The base64 Ed25519 public keys of the update servers' reply keys. Empty: replies need no
    // signature and one they carry is ignored. Otherwise a reply that is not signed by one of
    // them, answers another query, has expired or is older than one accepted before is refused.
    QStringList replyPublicKeys;

    // The production configuration: the endpoints chosen at build time, the directory of the
    // running executable, the user's plug-in directory and the user's state directory.
    // The app root is not known here: start-up takes it from the command line.
    static EngineConfig compiledIn();
    // TMPDIR as it is set, or "/tmp". A temporary directory that does not exist is kept by its
    // name, so that the failure names it, as mktemp does; QDir::tempPath() would turn it into an
    // empty path, which means the current directory.
    static QString systemTemporaryDir();
};
