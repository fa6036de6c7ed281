// The updater's start-up.
#include "startup.h"

#include "commandline.h"
#include "messageboxhandler.h"
#include "messages.h"
#include "translations.h"
#include "updateflow.h"

#include <QApplication>
#include <QFileInfo>

#include <cstdio>
#include <exception>

namespace {

// The messenger ships a private copy of Qt; linked copies mean a broken install that the
// updater must not build on. A dangling link does not count, as it does not exist.
bool qtLibrariesAreLinked(const QString &applicationDir)
{
    static const char *const libraries[] = {
        "libphonon.so.4", "libQtGui.so.4",     "libQtOpenGL.so.4", "libQtXml.so.4",
        "libQtCore.so.4", "libQtNetwork.so.4", "libQtWebKit.so.4",
    };
    for (const char *library : libraries) {
        const QFileInfo info(applicationDir + "/qt_libs/" + library);
        if (info.exists() && info.isSymLink())
            return true;
    }
    return false;
}

// Whoever runs an updater built without an update key learns it at every start, in a quiet run
// too: nothing tells a signed build from an unsigned one otherwise.
void warnIfUnverified(const EngineConfig &config)
{
    if (config.updatePublicKeys.isEmpty())
        std::fprintf(stderr, "vornupdater: %s\n", qUtf8Printable(Messages::unverifiedPackages()));
}

} // namespace

int runUpdater(const QStringList &arguments, EngineConfig config)
{
    warnIfUnverified(config);
    Q_INIT_RESOURCE(updater);
    Translations translations;
    if (qtLibrariesAreLinked(config.applicationDir)) {
        MessageBoxHandler::critical(Messages::programTitle(), Messages::linkedLibraries());
        return 1;
    }
    translations.install();
    const CommandLine options = CommandLine::parse(arguments);
    config.installRoots.app = options.appRoot;

    try {
        UpdateFlow flow(config, options.quiet, arguments);
        flow.start();
        return QApplication::exec();
    } catch (const std::exception &exception) {
        MessageBoxHandler::critical(Messages::programTitle(),
                                    QString::fromLatin1(exception.what()));
        return 1;
    } catch (...) {
        return 1;
    }
}
