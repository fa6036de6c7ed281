// The texts of the windows and boxes, each looked up in the catalogue where it is shown.
#include "messages.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>

namespace {

// An ISO 8601 time in UTC from the engine, in the user's local time.
QString localTime(const QString &isoTime)
{
    const QDateTime time = QDateTime::fromString(isoTime, Qt::ISODate);
    if (!time.isValid())
        return isoTime;
    return QLocale().toString(time.toLocalTime(), QLocale::ShortFormat);
}

} // namespace

QString Messages::programTitle()
{
    return QCoreApplication::translate("translation", "Update", "program update");
}

QString Messages::runTitle()
{
    return QCoreApplication::translate("translation", "Update", "nc");
}

QString Messages::downloadErrorTitle()
{
    return QCoreApplication::translate("VornDownloadDialog", "Update");
}

QString Messages::checkTitle()
{
    return QCoreApplication::translate("translation", "Check updates", "nc");
}

QString Messages::linkedLibraries()
{
    return QCoreApplication::translate("translation",
                                       "Detected symlinks to qt library. Aborting updater!", "nc");
}

QString Messages::noUpdates()
{
    return QCoreApplication::translate("translation", "No updates available.", "nc");
}

QString Messages::checking()
{
    return QCoreApplication::translate("translation", "Checking for updates...", "nc");
}

QString Messages::checkFailure(const Outcome &outcome)
{
    if (outcome.kind == Outcome::ServerUnreachable)
        return QCoreApplication::translate(
            "translation", "Couldn't connect to update server. Check your internet connection.",
            "nc");
    if (isReplyRefusal(outcome))
        return replyRefusal(outcome);
    if (outcome.kind == Outcome::StateUnusable)
        return packageFailure(outcome);
    return QCoreApplication::translate(
        "translation",
        "An error occured while comunicating update server. Check your internet connection.", "nc");
}

bool Messages::isReplyRefusal(const Outcome &outcome)
{
    switch (outcome.kind) {
    case Outcome::ReplyUnsigned:
    case Outcome::ReplyKeyUnknown:
    case Outcome::ReplySignatureInvalid:
    case Outcome::ReplyForAnotherQuery:
    case Outcome::ReplyExpired:
    case Outcome::ReplyOutdated:
        return true;
    default:
        return false;
    }
}

QString Messages::replyRefusal(const Outcome &outcome)
{
    switch (outcome.kind) {
    case Outcome::ReplyUnsigned:
        return QCoreApplication::translate(
            "translation",
            "The update server's reply is not signed, so it cannot be trusted. Nothing was "
            "downloaded. Try again later; if this persists, contact the messenger's support.",
            "nc");
    case Outcome::ReplyKeyUnknown:
        return QCoreApplication::translate(
                   "translation",
                   "The update server's reply is signed with a key that this updater does not "
                   "know (%1), so it cannot be trusted. Nothing was downloaded. Try again later; "
                   "if this persists, contact the messenger's support.",
                   "nc")
            .arg(outcome.file);
    case Outcome::ReplySignatureInvalid:
        return QCoreApplication::translate(
            "translation",
            "The update server's reply does not match its signature: it was changed on its way "
            "or does not come from the update server. Nothing was downloaded. Try again later.",
            "nc");
    case Outcome::ReplyForAnotherQuery:
        return QCoreApplication::translate(
            "translation",
            "The update server's reply answers another update check than this one: it may be a "
            "replayed reply. Nothing was downloaded. Try again later.",
            "nc");
    case Outcome::ReplyExpired:
        return QCoreApplication::translate(
                   "translation",
                   "The update server's reply expired on %1 by this computer's clock. Check the "
                   "computer's date and time, then try again.",
                   "nc")
            .arg(localTime(outcome.reason));
    case Outcome::ReplyOutdated:
        return QCoreApplication::translate(
                   "translation",
                   "The update server's reply was issued on %1, earlier than one this updater "
                   "accepted before (%2): it may be a replayed old reply. Nothing was downloaded. "
                   "Try again later.",
                   "nc")
            .arg(localTime(outcome.reason), localTime(outcome.target));
    default:
        return QString();
    }
}

QString Messages::packageFailure(const Outcome &outcome)
{
    switch (outcome.kind) {
    case Outcome::UnknownPackage:
    case Outcome::NoAppRoot:
        return QCoreApplication::translate("translation", "Cannot run update!", "nc");
    case Outcome::ArchiveUnopenable:
        return QCoreApplication::translate("translation", "Unable to open update archive", "nc");
    case Outcome::ManifestUnreadable:
        return QCoreApplication::translate("translation",
                                           "Cannot read the update's manifest %1 (%2)", "nc")
            .arg(outcome.file, outcome.reason);
    case Outcome::ArchiveUnreadable:
        return QCoreApplication::translate("translation", "Cannot read file from archive!", "nc");
    case Outcome::EntryUnextractable:
        return QCoreApplication::translate("translation", "Cannot extract update file (%1)!", "nc")
            .arg(outcome.file);
    case Outcome::FileUncreatable:
        return QCoreApplication::translate("translation", "Cannot create file %1 (%2)", "nc")
            .arg(outcome.file, outcome.reason);
    case Outcome::WrongProject:
        return QCoreApplication::translate("translation", "Wrong project!", "nc");
    case Outcome::WrongName:
        return QCoreApplication::translate("translation", "Wrong name!", "nc");
    case Outcome::WrongType:
        return QCoreApplication::translate("translation", "Wrong type!", "nc");
    case Outcome::FileUncopyable:
        return QCoreApplication::translate("translation", "Cannot copy file %1 to %2!", "nc")
            .arg(outcome.file, outcome.target);
    case Outcome::StateUnusable:
        return QCoreApplication::translate("translation",
                                           "The updater cannot keep its records in %1: %2", "nc")
            .arg(outcome.file, outcome.reason);
    case Outcome::InterruptedRunIncomplete:
        return QCoreApplication::translate(
                   "translation",
                   "The last update was interrupted and could not be undone completely. These "
                   "files could not be restored:\n%1\n\nNothing will be installed until they "
                   "can be. Make them writable, or reinstall the messenger and then delete the "
                   "update record:\n%2",
                   "nc")
            .arg(outcome.files.join("\n"), outcome.file);
    case Outcome::AlreadyRunning:
        return alreadyRunning();
    case Outcome::FileUnremovable:
        return QCoreApplication::translate("translation", "Cannot remove file %1!", "nc")
            .arg(outcome.file);
    case Outcome::PathLeavesRoot:
        return QCoreApplication::translate(
                   "translation",
                   "Cannot install %1: a symbolic link on its way leads out of the messenger's "
                   "directory.",
                   "nc")
            .arg(outcome.file);
    default:
        // Not a package's failure: the check's and the download's have texts of their own.
        return QString();
    }
}

QString Messages::installFailure(const Outcome &outcome)
{
    QString message =
        QCoreApplication::translate("translation", "Failed installing package ", "nc") +
        outcome.component;
    if (outcome.kind == Outcome::FileUncreatable && !outcome.reason.isEmpty())
        message += "\n" + outcome.reason;
    return message;
}

QString Messages::rollbackStatus()
{
    return QCoreApplication::translate("translation", "Rollback update",
                                       "restoring application to state before installing update");
}

QString Messages::rollbackFailure(const QList<Outcome> &failures)
{
    QString text = QCoreApplication::translate(
        "translation",
        "An error occured while rolling back update progress. Software may not work properly. "
        "Try reinstalling whole application",
        "nc");
    for (const Outcome &failure : failures)
        text += "\n" + failure.file;
    return text;
}

QString Messages::note(const Outcome &outcome)
{
    if (outcome.kind == Outcome::RootGone)
        return QCoreApplication::translate("translation",
                                           "The last update was interrupted, but %1 no longer "
                                           "exists: there was nothing to undo there.",
                                           "nc")
            .arg(outcome.files.join(", "));
    return QCoreApplication::translate(
               "translation", "Could not remove %1 (%2). The next update will remove it.", "nc")
        .arg(outcome.file, outcome.reason);
}

QString Messages::installLog(const InstallLog &log)
{
    if (log.rolledBack)
        return QCoreApplication::translate("translation",
                                           "An error occured while installing updates", "nc");
    QString text;
    for (const InstallLog::Package &package : log.packages) {
        text += QCoreApplication::translate("translation", "Installing package %1:",
                                            "status information about currently installed package")
                    .arg(package.component) +
                "\n";
        if (package.installed)
            text += package.files.join("\n") + "\n\n";
    }
    for (const Outcome &leftover : log.leftovers)
        text += note(leftover) + "\n";
    return text;
}

QString Messages::alreadyRunning()
{
    return QCoreApplication::translate("translation", "An update is already in progress.", "nc");
}

QString Messages::interruptedRun()
{
    return QCoreApplication::translate("translation",
                                       "The last update was interrupted. The messenger has been "
                                       "restored to its previous version.",
                                       "nc");
}

QString Messages::unverifiedPackages()
{
    return QStringLiteral("warning: this updater was built without an update key "
                          "(VORN_ALLOW_UNSIGNED) and does not verify packages: anyone on the "
                          "network path to the update server chooses what it installs and runs");
}

QString Messages::showChangelog()
{
    return QCoreApplication::translate("translation", "Show changelog", "nc");
}

QString Messages::hideChangelog()
{
    return QCoreApplication::translate("translation", "Hide changelog", "nc");
}

QString Messages::installationFailed()
{
    return QCoreApplication::translate("translation", "Installation failed", "nc");
}

QString Messages::reinstall()
{
    return QCoreApplication::translate(
        "translation", "Please reinstall application with package from official web page", "nc");
}
