// The text of an installation journal, written one record at a time and read back whole: what
// a run is about to change under its install roots, so that the next start can undo it.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

// One record a line, each line ended by "\n", fields separated by a tab:
//
//   vornupdater-journal 2                  (the format and its version; a tab between them)
//   run       <run id> <process id> <start time, ISO 8601 in UTC with milliseconds>
//   root      <install root> <backup directory of the run in that root>
//   directory <install root> <path relative to the root>
//   change    <install root> <path relative to the root> <backup> <1 or 0>
//   commit
//   restored
//
// Fields are UTF-8 with four escapes, so that any path a QString holds comes back as it was:
// "\\" for a backslash, "\t" for a tab, "\n" for a newline, "\r" for a carriage return.
// A "root" line comes before the first temporary file or backup of the run in that root; its
// backup directory is the run's own in that root, "<root>/.vornupdater-backup-<run id>", and a
// journal that names any other is unreadable, so that it cannot make a recovery touch a
// directory the run never made. A "directory" line comes before the run creates that directory.
// A "change" line comes after its backup was taken and before the path changes; its backup lies
// directly in its root's backup directory, and is empty with 0 when no file stood at the path.
// The "commit" line says that the run's new files are complete and on the disk; the "restored"
// line that a rollback put back everything and only the backups and the journal remain to go.
// Either is the last record. Version 1 is version 2 without "directory" and "restored" lines.
//
// A line cut short by a crash (no "\n" at the end of the file) is ignored: its change was never
// made. Anything else that does not read as above makes the whole journal unreadable.

struct JournalRun
{
    QString id;
    qint64 processId = 0;
    QDateTime started;
};

struct JournalRoot
{
    QString root;
    QString backupDirectory;
};

struct JournalDirectory
{
    QString root;
    QString path;
};

struct JournalChange
{
    QString root;
    QString path;
    // Empty when no file stood at the path.
    QString backup;
    bool fileStood = false;

    // The absolute, cleaned path that changes.
    [[nodiscard]] QString target() const;
};

struct JournalContents
{
    bool readable = true;
    // Why it is unreadable, with the line number.
    QString error;
    // Empty when the run died before its first record reached the disk.
    JournalRun run;
    QList<JournalRoot> roots;
    // In the order they were recorded, which is the order they were made.
    QList<JournalChange> changes;
    // The directories the run created (or was about to), outermost first.
    QList<JournalDirectory> directories;
    bool committed = false;
    bool restored = false;
    bool tornTail = false;
    // The length of the complete lines, where a record may be appended.
    qint64 completeLength = 0;
};

class JournalFormat
{
public:
    [[nodiscard]] static QByteArray header(const JournalRun &run);
    [[nodiscard]] static QByteArray rootLine(const JournalRoot &root);
    [[nodiscard]] static QByteArray directoryLine(const JournalDirectory &directory);
    [[nodiscard]] static QByteArray changeLine(const JournalChange &change);
    [[nodiscard]] static QByteArray commitLine();
    [[nodiscard]] static QByteArray restoredLine();

    // Reads a whole journal. An empty one, or one whose first line was cut short, is a run
    // that changed nothing: readable, without records.
    [[nodiscard]] static JournalContents parse(const QByteArray &bytes);

    [[nodiscard]] static QByteArray escape(const QString &field);
    // False for a backslash that starts no known escape, or a tab or newline left unescaped.
    [[nodiscard]] static bool unescape(const QByteArray &field, QString &text);
};
