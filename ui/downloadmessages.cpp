// The texts of a download's failures and notes.
#include "downloadmessages.h"

#include <QCoreApplication>

namespace {

// Seconds as the texts have always shown them.
double secondsOf(qint64 milliseconds)
{
    return double(milliseconds) / 1000.0;
}

} // namespace

QString DownloadMessages::failure(const Outcome &outcome)
{
    switch (outcome.kind) {
    case Outcome::DownloadDirUnusable:
        return QCoreApplication::translate("translation",
                                           "Cannot create a download directory in %1: %2", "nc")
            .arg(outcome.file, outcome.reason);
    case Outcome::PackageUnwritable:
        return QCoreApplication::translate("translation", "Cannot write the package file %1: %2",
                                           "nc")
            .arg(outcome.file, outcome.reason);
    case Outcome::LinkWithoutServer:
    case Outcome::LinkOutsideDownloads:
        return linkFailure(outcome);
    case Outcome::NotNewer:
    case Outcome::NotRequested:
        return versionFailure(outcome);
    case Outcome::DeltaUnusable:
    case Outcome::InternalError:
        return outcome.reason;
    default:
        break;
    }
    const QString verification = verificationFailure(outcome);
    return verification.isEmpty() ? requestFailure(outcome) : verification;
}

QString DownloadMessages::deltaNote(const Outcome &note)
{
    const QString cause = note.cause ? failure(*note.cause) : QString();
    if (note.kind == Outcome::DeltaSkipped)
        return QStringLiteral("The delta of %1 from version %2 is not used: %3")
            .arg(note.component, note.version, cause);
    return QStringLiteral("The delta of %1 from version %2 was not used, the full package is "
                          "fetched instead: %3")
        .arg(note.component, note.version, cause);
}

QString DownloadMessages::linkFailure(const Outcome &outcome)
{
    if (outcome.kind == Outcome::LinkWithoutServer)
        return QCoreApplication::translate(
                   "translation", "The package of %1 has a link without a server: %2", "nc")
            .arg(outcome.component, outcome.file);
    return QCoreApplication::translate(
               "translation",
               "The package of %1 is refused: its link %2 does not name a file inside the "
               "download directory",
               "nc")
        .arg(outcome.component, outcome.file);
}

// Empty for an outcome that is no verification failure.
QString DownloadMessages::verificationFailure(const Outcome &outcome)
{
    const QString &name = outcome.component;
    switch (outcome.kind) {
    case Outcome::DigestMalformed:
        return QCoreApplication::translate(
                   "translation",
                   "The package of %1 failed verification: its published SHA-256 digest is not "
                   "64 hexadecimal digits",
                   "nc")
            .arg(name);
    case Outcome::PublishedFactMissing:
        return QCoreApplication::translate(
                   "translation",
                   "The package of %1 failed verification: the update server published no "
                   "\"%2\" for it, and this updater accepts only signed packages",
                   "nc")
            .arg(name, outcome.target);
    case Outcome::SignatureLibraryUnusable:
        return QCoreApplication::translate(
                   "translation",
                   "The package of %1 failed verification: the signature library could not be "
                   "started",
                   "nc")
            .arg(name);
    case Outcome::UpdateKeyUnreadable:
        return QCoreApplication::translate(
                   "translation",
                   "The package of %1 failed verification: an update key built into this "
                   "updater is not a base64 Ed25519 public key",
                   "nc")
            .arg(name);
    case Outcome::SignatureMalformed:
        return QCoreApplication::translate(
                   "translation",
                   "The package of %1 failed verification: its published signature is not a "
                   "base64 Ed25519 signature",
                   "nc")
            .arg(name);
    case Outcome::SignedFieldLineBreak:
        return QCoreApplication::translate(
                   "translation",
                   "The package of %1 failed verification: its project, name, type or version "
                   "holds a line break, which its signature cannot cover",
                   "nc")
            .arg(name);
    case Outcome::SignatureMismatch:
        return QCoreApplication::translate(
                   "translation",
                   "The package of %1 failed verification: its signature does not match any of "
                   "this updater's update keys",
                   "nc")
            .arg(name);
    case Outcome::UnpublishedTooLarge:
        return QCoreApplication::translate(
                   "translation",
                   "The package of %1 was stopped: the update server published no size for it, "
                   "and it is larger than %2 bytes",
                   "nc")
            .arg(name)
            .arg(outcome.limit);
    case Outcome::LargerThanPublished:
        return QCoreApplication::translate(
                   "translation",
                   "The package of %1 failed verification: it is larger than the published size "
                   "of %2 bytes",
                   "nc")
            .arg(name)
            .arg(outcome.limit);
    case Outcome::SizeMismatch:
        return QCoreApplication::translate(
                   "translation",
                   "The package of %1 failed verification: its size of %2 bytes differs from "
                   "the published size of %3 bytes",
                   "nc")
            .arg(name)
            .arg(outcome.amount)
            .arg(outcome.limit);
    case Outcome::DigestMismatch:
        return QCoreApplication::translate(
                   "translation",
                   "The package of %1 failed verification: its SHA-256 digest differs from the "
                   "published one",
                   "nc")
            .arg(name);
    default:
        return QString();
    }
}

QString DownloadMessages::versionFailure(const Outcome &outcome)
{
    if (outcome.kind == Outcome::NotNewer)
        return QCoreApplication::translate(
                   "translation",
                   "The update of %1 to version %2 is refused: it is not newer than the "
                   "installed version %3",
                   "nc")
            .arg(outcome.component, outcome.version, outcome.target);
    return QCoreApplication::translate(
               "translation",
               "The update of %1 to version %2 is refused: the messenger did not ask for updates "
               "of %1",
               "nc")
        .arg(outcome.component, outcome.version);
}

QString DownloadMessages::requestFailure(const Outcome &outcome)
{
    switch (outcome.kind) {
    case Outcome::RequestAborted:
        return QCoreApplication::translate("translation", "Request aborted", "nc");
    case Outcome::NoServerNamed:
        return QCoreApplication::translate("translation", "No server is named for %1", "nc")
            .arg(outcome.file);
    case Outcome::HttpStatus:
        return QCoreApplication::translate("translation", "Server returned %1 %2 for %3", "nc")
            .arg(outcome.amount)
            .arg(outcome.reason, outcome.file);
    case Outcome::PackageUnstorable:
        return QCoreApplication::translate("translation", "Could not store %1: %2", "nc")
            .arg(outcome.file, outcome.reason);
    case Outcome::DownloadTooLong:
        return QCoreApplication::translate("translation",
                                           "Download of %1 did not finish within %2 seconds", "nc")
            .arg(outcome.file)
            .arg(secondsOf(outcome.limit));
    case Outcome::DownloadStalled:
        return QCoreApplication::translate("translation", "No data came from %1 for %2 seconds",
                                           "nc")
            .arg(outcome.file)
            .arg(secondsOf(outcome.limit));
    case Outcome::ResponseHeadTooLarge:
        return QCoreApplication::translate("translation",
                                           "The response headers from %1 exceed %2 KiB", "nc")
            .arg(outcome.file)
            .arg(outcome.limit / 1024);
    case Outcome::ResponseNotHttp:
        return QCoreApplication::translate("translation", "The response from %1 is not valid HTTP",
                                           "nc")
            .arg(outcome.file);
    default:
        return QCoreApplication::translate("translation", "Download of %1 failed: %2", "nc")
            .arg(outcome.file, connectionFailure(outcome));
    }
}

QString DownloadMessages::connectionFailure(const Outcome &outcome)
{
    switch (outcome.kind) {
    case Outcome::ConnectionClosed:
        return QCoreApplication::translate("QHttp", "Connection closed");
    case Outcome::ConnectionRefused:
        return QCoreApplication::translate("QHttp", "Connection refused");
    case Outcome::HostNotFound:
        return QCoreApplication::translate("QHttp", "Host %1 not found").arg(outcome.target);
    default:
        return outcome.reason;
    }
}
