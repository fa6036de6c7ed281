// Every text that the windows and boxes show for what the core reports: titles, the failures of
// the check, of a package and of the run, in the translation contexts that the catalogue uses.
#pragma once

#include "installlog.h"
#include "outcome.h"

#include <QList>
#include <QString>

class Messages
{
public:
    // "Update" as start-up and the package installer's boxes title it.
    static QString programTitle();
    // "Update" as the installation run's boxes title it.
    static QString runTitle();
    // The download error box's title, which the catalogue leaves English.
    static QString downloadErrorTitle();
    static QString checkTitle();

    static QString linkedLibraries();
    static QString noUpdates();
    static QString checking();
    static QString checkFailure(const Outcome &outcome);
    // Whether the check failed because the updater refused the server's signed reply, and the
    // text that names the reason.
    [[nodiscard]] static bool isReplyRefusal(const Outcome &outcome);
    static QString replyRefusal(const Outcome &outcome);

    // The package installer's own box text for a failed package.
    static QString packageFailure(const Outcome &outcome);
    // The question after a failed package: the component and, for a file that could not be
    // written, the system's reason on a second line.
    static QString installFailure(const Outcome &outcome);
    static QString rollbackStatus();
    static QString rollbackFailure(const QList<Outcome> &failures);
    // A line for the log or standard error about a RootGone or LeftoverKept outcome: something
    // to know, nothing to decide.
    static QString note(const Outcome &outcome);
    // The summary's details: each package with the files it installed, then what the run
    // could not tidy away; or, after a rollback, only that the installation failed.
    static QString installLog(const InstallLog &log);
    static QString alreadyRunning();
    static QString interruptedRun();
    // The line on standard error of an updater built without an update key. Left English, like
    // the rest of what administrators read in logs.
    static QString unverifiedPackages();

    static QString showChangelog();
    static QString hideChangelog();
    static QString installationFailed();
    static QString reinstall();
};
