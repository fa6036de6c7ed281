// What an operation of the package installer or the engine came to: success, or the kind of
// failure with the details that a user needs to act on. The windows turn it into words, so the
// core carries no texts of its own for these failures.
#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>

#include <memory>

struct Outcome
{
    enum Kind {
        Success,
        // The update names no component directory or no known package type.
        UnknownPackage,
        // An "app" package without the messenger's install root ("-root" missing, or no "vorn"
        // in it). The run cannot go on: the application is to quit.
        NoAppRoot,
        // The archive, or its manifest, cannot be opened: a package without a readable manifest
        // would install nothing and still count as installed.
        ArchiveUnopenable,
        // The manifest is not XML to its end, or names no "package" element. file: the
        // manifest's entry; reason: where and why.
        ManifestUnreadable,
        // An entry's data, or the archive's directory, cannot be read. file: the entry, if known.
        ArchiveUnreadable,
        // An entry cannot be extracted: a name that climbs out, or one that cannot be opened.
        // file: the entry.
        EntryUnextractable,
        // An extracted file cannot be written. file: the entry; reason: the system's words.
        FileUncreatable,
        // The manifest's "package" element names another project, name or type.
        WrongProject,
        WrongName,
        WrongType,
        // A file cannot be copied: file is the source, target the destination.
        FileUncopyable,
        // A file that the manifest removes cannot be removed. file: the file.
        FileUnremovable,
        // An instruction's path leads out of the install root through a symbolic link. file: the
        // path as the manifest names it below the root.
        PathLeavesRoot,
        // A file that the rollback could not restore. file: its path; reason: why.
        RollbackIncomplete,
        // The updater's state directory, its journal or its run lock cannot be used.
        // file: the path; reason: the system's words.
        StateUnusable,
        // Another updater holds the run lock.
        AlreadyRunning,
        // The start found a run that had been killed and undid it.
        InterruptedRunUndone,
        // The start found a run that had been killed and could not undo it completely.
        // files: what could not be restored; file: the journals that keep the run's record,
        // one a line.
        InterruptedRunIncomplete,
        // Notes of the start, which ask the user nothing: a killed run's roots were gone (file:
        // its journal; files: the roots), so there was nothing to undo there; a finished run's
        // backups or journal could not be removed (file: the path; reason: why), and stay for
        // the next start to tidy.
        RootGone,
        LeftoverKept,
        // The update server cannot be reached, or it broke off or garbled its answer.
        ServerUnreachable,
        ServerCommunicationFailed,
        // An updater built with reply keys refuses the server's reply, before anything is
        // fetched: it carries no signature; it names a key the updater does not know (file: the
        // key); its signature does not verify; it answers another query; it has expired by the
        // computer's clock (reason: the expiry, ISO 8601 UTC); it was issued earlier than the
        // newest reply accepted before from that host, less ten minutes (reason: its issue time;
        // target: the newest accepted).
        ReplyUnsigned,
        ReplyKeyUnknown,
        ReplySignatureInvalid,
        ReplyForAnotherQuery,
        ReplyExpired,
        ReplyOutdated,

        // The download directory cannot be made. file: where; reason: the system's words.
        DownloadDirUnusable,
        // A package link names no server, or no file inside the download directory.
        // component: the update; file: the link.
        LinkWithoutServer,
        LinkOutsideDownloads,
        // The file that a package's bytes go to cannot be written. file: its path; reason: why.
        PackageUnwritable,

        // The verification of a package, before its download (its published facts) or after
        // it (its bytes). component: the update. PublishedFactMissing names the first element
        // missing in target; UnpublishedTooLarge carries the limit, LargerThanPublished the
        // published size as limit, SizeMismatch also the size received as amount.
        DigestMalformed,
        PublishedFactMissing,
        SignatureLibraryUnusable,
        UpdateKeyUnreadable,
        SignatureMalformed,
        SignedFieldLineBreak,
        SignatureMismatch,
        UnpublishedTooLarge,
        LargerThanPublished,
        SizeMismatch,
        DigestMismatch,

        // An update that an updater with an update key does not install: not newer than what
        // is installed (target: the installed version), or of a component the messenger did
        // not list. component: the update; version: the version offered.
        NotNewer,
        NotRequested,

        // A package request that failed. file: the path or URL asked for. HttpStatus: amount is
        // the status code, reason its phrase; PackageUnstorable: reason is why; the time limits
        // carry theirs in milliseconds, ResponseHeadTooLarge its limit in bytes; HostNotFound:
        // target is the host; NetworkFailed: reason is the system's words.
        RequestAborted,
        NoServerNamed,
        HttpStatus,
        PackageUnstorable,
        DownloadTooLong,
        DownloadStalled,
        ResponseHeadTooLarge,
        ResponseNotHttp,
        ConnectionClosed,
        ConnectionRefused,
        HostNotFound,
        NetworkFailed,

        // Notes, not failures: a delta that is not used (before its download) or was given up
        // (after it), and the package is fetched instead. component: the update; version: the
        // delta's from-version; cause: why. DeltaUnusable is such a cause that the delta's own
        // reading or rebuilding gave. reason: its words.
        DeltaSkipped,
        DeltaAbandoned,
        DeltaUnusable,

        // Something the program did not foresee stopped the run. reason: what.
        InternalError,
    };

    Kind kind = Success;
    QString component;
    QString file;
    QString target;
    QString reason;
    QStringList files;
    QString version;
    qint64 amount = 0;
    qint64 limit = 0;
    std::shared_ptr<const Outcome> cause;

    [[nodiscard]] bool succeeded() const { return kind == Success; }

    static Outcome failure(Kind kind, const QString &file = QString(),
                           const QString &target = QString())
    {
        Outcome outcome;
        outcome.kind = kind;
        outcome.file = file;
        outcome.target = target;
        return outcome;
    }

    // A failure about the update of a component.
    static Outcome about(Kind kind, const QString &component)
    {
        Outcome outcome;
        outcome.kind = kind;
        outcome.component = component;
        return outcome;
    }
};

Q_DECLARE_METATYPE(Outcome)
