// What an operation of the package installer or the engine came to: success, or the kind of
// failure with the details that a user needs to act on. The windows turn it into words, so the
// core carries no texts of its own for these failures.
#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>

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
    };

    Kind kind = Success;
    QString component;
    QString file;
    QString target;
    QString reason;
    QStringList files;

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
};

Q_DECLARE_METATYPE(Outcome)
