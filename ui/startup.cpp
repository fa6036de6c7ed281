// The updater's start-up.
#include "startup.h"

#include "messageboxhandler.h"
#include "translations.h"
#include "vornchangelogdialog.h"
#include "vorndownloaddialog.h"
#include "vornupdaterengine.h"

#include <QApplication>
#include <QFileInfo>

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

QString updateTitle()
{
    return QCoreApplication::translate("translation", "Update", "program update");
}

bool isQuiet(const QStringList &arguments)
{
    return arguments.mid(1).contains(QStringLiteral("-q"));
}

int checkAndRun(const EngineConfig &config, bool quiet)
{
    VornUpdaterEngine engine(config);
    if (!engine.checkUpdates())
        return 0;
    if (!engine.updatesAvailable()) {
        if (!quiet)
            MessageBoxHandler::information(
                updateTitle(),
                QCoreApplication::translate("translation", "No updates available.", "nc"));
        return 0;
    }
    return offerUpdates(&engine, quiet);
}

} // namespace

int offerUpdates(VornUpdaterEngine *engine, bool quiet)
{
    // The dialogs delete themselves with their windows.
    if (quiet)
        new VornDownloadDialog(engine);
    else
        new VornChangelogDialog(engine);
    return QApplication::exec();
}

int runUpdater(const QStringList &arguments, const EngineConfig &config)
{
    Q_INIT_RESOURCE(updater);
    Translations translations;
    if (qtLibrariesAreLinked(config.applicationDir)) {
        MessageBoxHandler::critical(
            updateTitle(),
            QCoreApplication::translate(
                "translation", "Detected symlinks to qt library. Aborting updater!", "nc"));
        return 1;
    }
    translations.install();
    const bool quiet = isQuiet(arguments);

    try {
        return checkAndRun(config, quiet);
    } catch (const std::exception &exception) {
        MessageBoxHandler::critical(updateTitle(), QString::fromLatin1(exception.what()));
        return 1;
    } catch (...) {
        return 1;
    }
}
