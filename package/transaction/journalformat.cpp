// The text of an installation journal.
#include "journalformat.h"

#include "backupstore.h"
#include "pathguard.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

// The reader accepts both headers, but header() only ever writes Magic; FirstMagic switches the
// reader to the version 1 rules for the rest of the file.
const QByteArray Magic = "vornupdater-journal\t2";
const QByteArray FirstMagic = "vornupdater-journal\t1";
const QByteArray RunRecord = "run";
const QByteArray RootRecord = "root";
const QByteArray ChangeRecord = "change";
const QByteArray CommitRecord = "commit";
const QByteArray DirectoryRecord = "directory";
const QByteArray RestoredRecord = "restored";

// Fields must already be escaped: a raw tab inside one would read back as two fields. For example,
// {"commit"} gives "commit\n".
QByteArray line(const QList<QByteArray> &fields)
{
    return fields.join('\t') + '\n';
}

// Here "/a/b" passes, but "/a/../b" and "/a/" fail, because QDir::cleanPath turns them into "/b"
// and "/a".
bool isCleanAbsolute(const QString &path)
{
    return path.startsWith('/') && QDir::cleanPath(path) == path;
}

// Reads the complete lines of a journal in order, stopping at the first one that is wrong.
class Reader
{
public:
    explicit Reader(JournalContents &contents)
        : contents(contents)
    {
    }

    // The line's fields, unescaped; false when one cannot be.
    bool split(const QByteArray &text, QStringList &fields)
    {
        // Splitting never yields an empty list, because text without a tab comes back as one
        // field. So takeFirst() in read() always has a kind to take, even for an empty line.
        for (const QByteArray &field : text.split('\t')) {
            QString decoded;
            if (!JournalFormat::unescape(field, decoded))
                return false;
            fields.append(decoded);
        }
        return true;
    }

    // An empty text on success, otherwise what is wrong with the line.
    QString read(int number, const QByteArray &text)
    {
        if (number == 1) {
            firstVersion = text == FirstMagic;
            return text == Magic || firstVersion ? QString()
                                                 : QStringLiteral("not an installation journal");
        }
        // Any complete line after a commit or restored record makes the journal unreadable, which
        // is what keeps either of them last.
        if (contents.committed || contents.restored)
            return QStringLiteral("a record after the last");
        QStringList fields;
        if (!split(text, fields))
            return QStringLiteral("a field with a broken escape");
        const QString kind = fields.takeFirst();
        if (number == 2)
            return kind == RunRecord ? readRun(fields) : QStringLiteral("no run record");
        if (kind == RootRecord)
            return readRoot(fields);
        if (kind == ChangeRecord)
            return readChange(fields);
        // Both versions know commit. A commit with extra fields falls through and ends as an
        // unknown record.
        if (kind == CommitRecord && fields.isEmpty()) {
            contents.committed = true;
            return QString();
        }
        // Everything below this check exists only in version 2, so a version 1 journal with a
        // directory or restored line is unreadable.
        if (firstVersion)
            return QStringLiteral("an unknown record");
        if (kind == DirectoryRecord)
            return readDirectory(fields);
        if (kind == RestoredRecord && fields.isEmpty()) {
            contents.restored = true;
            return QString();
        }
        return QStringLiteral("an unknown record");
    }

private:
    QString readRun(const QStringList &fields)
    {
        if (fields.size() != 3)
            return QStringLiteral("a run record without its three fields");
        // The process id must parse and be positive, so "0", "-3" and "12x" are all refused.
        bool numeric = false;
        const qint64 processId = fields.at(1).toLongLong(&numeric);
        // header() writes the start time in UTC with milliseconds, and that is the only form
        // accepted here.
        const QDateTime started = QDateTime::fromString(fields.at(2), Qt::ISODateWithMs);
        if (fields.at(0).isEmpty() || !numeric || processId <= 0 || !started.isValid())
            return QStringLiteral("a run record with a wrong field");
        contents.run = {fields.at(0), processId, started};
        return QString();
    }

    QString readRoot(const QStringList &fields)
    {
        if (fields.size() != 2)
            return QStringLiteral("a root record without its two fields");
        if (!isCleanAbsolute(fields.at(0)))
            return QStringLiteral("a root record with a path that is not absolute and clean");
        // The backup directory must be exactly the one that BackupStore::directoryFor() derives
        // from this root and this run's id.
        if (fields.at(1) != BackupStore::directoryFor(fields.at(0), contents.run.id))
            return QStringLiteral("a root record with a backup directory not of its run");
        contents.roots.append({fields.at(0), fields.at(1)});
        return QString();
    }

    QString readDirectory(const QStringList &fields)
    {
        if (fields.size() != 2)
            return QStringLiteral("a directory record without its two fields");
        const JournalDirectory directory{fields.at(0), fields.at(1)};
        // The path must be non-empty and already clean, so "a/./b" or "a//b" is refused rather
        // than normalised.
        if (directory.path.isEmpty() || !PathGuard::staysInside(directory.path) ||
            QDir::cleanPath(directory.path) != directory.path)
            return QStringLiteral("a directory outside its root");
        // The root must appear in an earlier root line, so a directory line never comes before its
        // root line.
        if (!hasRoot(directory.root))
            return QStringLiteral("a directory whose root was not recorded before");
        contents.directories.append(directory);
        return QString();
    }

    bool hasRoot(const QString &root) const
    {
        return std::any_of(contents.roots.cbegin(), contents.roots.cend(),
                           [&](const JournalRoot &known) { return known.root == root; });
    }

    QString readChange(const QStringList &fields)
    {
        // The flag must be exactly "0" or "1"; any other text in the fourth field counts as a
        // malformed record.
        if (fields.size() != 4 || (fields.at(3) != "0" && fields.at(3) != "1"))
            return QStringLiteral("a change record without its four fields");
        // The fields are in the same order that changeLine() writes them: root, path, backup,
        // flag.
        const JournalChange change{fields.at(0), fields.at(1), fields.at(2), fields.at(3) == "1"};
        // A path whose joined target is the root itself is refused, as well as one that is empty,
        // not clean or leaves the root.
        if (change.path.isEmpty() || !PathGuard::staysInside(change.path) ||
            QDir::cleanPath(change.path) != change.path || change.target() == change.root)
            return QStringLiteral("a change of a path outside its root");
        if (!declaresBackup(change))
            return QStringLiteral("a change whose root or backup was not recorded before");
        contents.changes.append(change);
        return QString();
    }

    // The change's root was recorded, and its backup lies directly in that root's backup
    // directory (or there is none because no file stood there).
    bool declaresBackup(const JournalChange &change) const
    {
        // Every root line with a matching root is tried, so a root recorded twice still matches.
        for (const JournalRoot &root : std::as_const(contents.roots)) {
            if (root.root != change.root)
                continue;
            // Flag 0 requires an empty backup. Flag 0 with a backup, or flag 1 without one,
            // matches no branch and is refused.
            if (!change.fileStood && change.backup.isEmpty())
                return true;
            // The backup's parent must be exactly the backup directory: "<dir>/f" passes, while
            // "<dir>/sub/f" fails.
            if (change.fileStood && isCleanAbsolute(change.backup) &&
                QFileInfo(change.backup).path() == root.backupDirectory)
                return true;
        }
        return false;
    }

    JournalContents &contents;
    bool firstVersion = false;
};

} // namespace

QString JournalChange::target() const
{
    return PathGuard::join(root, path);
}

QByteArray JournalFormat::header(const JournalRun &run)
{
    // The header is two lines, the magic and the run record, so create() writes both in one
    // append.
    return Magic + '\n' +
           line({RunRecord, escape(run.id), QByteArray::number(run.processId),
                 escape(run.started.toUTC().toString(Qt::ISODateWithMs))});
}

QByteArray JournalFormat::rootLine(const JournalRoot &root)
{
    return line({RootRecord, escape(root.root), escape(root.backupDirectory)});
}

QByteArray JournalFormat::changeLine(const JournalChange &change)
{
    return line({ChangeRecord, escape(change.root), escape(change.path), escape(change.backup),
                 change.fileStood ? "1" : "0"});
}

QByteArray JournalFormat::directoryLine(const JournalDirectory &directory)
{
    return line({DirectoryRecord, escape(directory.root), escape(directory.path)});
}

QByteArray JournalFormat::commitLine()
{
    return line({CommitRecord});
}

QByteArray JournalFormat::restoredLine()
{
    return line({RestoredRecord});
}

JournalContents JournalFormat::parse(const QByteArray &bytes)
{
    JournalContents contents;
    // The last element holds whatever follows the final "\n". For example, "a\nb\n" splits to
    // ["a","b",""] and is not torn, while "a\nb" is torn.
    QList<QByteArray> lines = bytes.split('\n');
    // What follows the last "\n" is a line cut short, or nothing when the file ends properly.
    contents.tornTail = !lines.takeLast().isEmpty();
    // This is where a record may be appended. lastIndexOf gives -1 when there is no newline, so an
    // empty file or a torn first line gives 0.
    contents.completeLength = bytes.lastIndexOf('\n') + 1;
    Reader reader(contents);
    // Lines are numbered from 1, which both Reader::read() and the error text rely on.
    for (int index = 0; index < lines.size(); ++index) {
        const QString wrong = reader.read(index + 1, lines.at(index));
        if (wrong.isEmpty())
            continue;
        // A fresh object is returned, so an unreadable journal carries no records read before the
        // bad line.
        JournalContents unreadable;
        unreadable.readable = false;
        unreadable.error = QStringLiteral("line %1: %2").arg(index + 1).arg(wrong);
        return unreadable;
    }
    return contents;
}

QByteArray JournalFormat::escape(const QString &field)
{
    QByteArray escaped;
    // Escaping works on UTF-8 bytes. A multibyte sequence never contains these four ASCII bytes,
    // so it passes through unchanged.
    for (const char byte : field.toUtf8()) {
        switch (byte) {
        case '\\':
            escaped += "\\\\";
            break;
        case '\t':
            escaped += "\\t";
            break;
        case '\n':
            escaped += "\\n";
            break;
        case '\r':
            escaped += "\\r";
            break;
        default:
            escaped += byte;
        }
    }
    return escaped;
}

bool JournalFormat::unescape(const QByteArray &field, QString &text)
{
    QByteArray bytes;
    for (qsizetype index = 0; index < field.size(); ++index) {
        const char byte = field.at(index);
        // Tabs and newlines are already separators by the time a field gets here, so in practice
        // this refuses a raw carriage return, which escape() never writes.
        if (byte == '\t' || byte == '\n' || byte == '\r')
            return false;
        if (byte != '\\') {
            bytes += byte;
            continue;
        }
        // A backslash at the very end of the field starts no escape, so the field is broken.
        if (++index == field.size())
            return false;
        switch (field.at(index)) {
        case '\\':
            bytes += '\\';
            break;
        case 't':
            bytes += '\t';
            break;
        case 'n':
            bytes += '\n';
            break;
        case 'r':
            bytes += '\r';
            break;
        default:
            return false;
        }
    }
    text = QString::fromUtf8(bytes);
    return true;
}
