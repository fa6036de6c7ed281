// The write-ahead journal of one installation run.
#include "installjournal.h"

#include "descriptordevice.h"
#include "filesync.h"
#include "pathguard.h"
#include "systemerror.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

const QString Suffix = QStringLiteral(".journal");

// Sorts by start time, so that runs are undone newest first, and is unique without a lookup.
QString newRunId(const QDateTime &started)
{
    return started.toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz")) + "-" +
           QString::number(QRandomGenerator::system()->generate(), 16).rightJustified(8, '0');
}

// Through the device that writes extracted and replacement files, so that the project has one
// write loop. 0 when every byte went out, else the system's reason.
int writeAll(int fd, const QByteArray &bytes)
{
    DescriptorDevice device;
    if (!device.open(fd))
        return EBADF;
    device.write(bytes);
    return device.failureReason();
}

} // namespace

InstallJournal::InstallJournal(const QString &directory)
    : directory(directory)
{
}

InstallJournal::~InstallJournal() = default;

bool InstallJournal::create()
{
    if (file.isOpen()) {
        error = QStringLiteral("the journal %1 is already open").arg(filePath);
        return false;
    }
    run.started = QDateTime::currentDateTimeUtc();
    run.id = newRunId(run.started);
    run.processId = QCoreApplication::applicationPid();
    filePath = PathGuard::join(directory, run.id + Suffix);
    file = FileDescriptor(::open(QFile::encodeName(filePath).constData(),
                                 O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!file.isOpen())
        return fail("create the journal");
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0)
        return fail("lock the journal");
    if (!append(JournalFormat::header(run)))
        return false;
    if (!FileSync::directory(directory))
        return fail("flush the directory of the journal");
    return true;
}

bool InstallJournal::recordRoot(const JournalRoot &root)
{
    return append(JournalFormat::rootLine(root));
}

bool InstallJournal::recordDirectories(const QList<JournalDirectory> &directories)
{
    QByteArray records;
    for (const JournalDirectory &directory : directories)
        records += JournalFormat::directoryLine(directory);
    return append(records);
}

bool InstallJournal::recordChange(const JournalChange &change)
{
    return append(JournalFormat::changeLine(change));
}

bool InstallJournal::recordChanges(const QList<JournalChange> &changes)
{
    QByteArray records;
    for (const JournalChange &change : changes)
        records += JournalFormat::changeLine(change);
    return append(records);
}

bool InstallJournal::commit()
{
    return append(JournalFormat::commitLine());
}

bool InstallJournal::remove()
{
    if (::unlink(QFile::encodeName(filePath).constData()) != 0)
        return fail("remove the journal");
    if (!file.close())
        return fail("close the journal");
    if (!FileSync::directory(directory))
        return fail("flush the directory of the journal");
    return true;
}

bool InstallJournal::append(const QByteArray &records)
{
    if (!file.isOpen() || broken) {
        error = QStringLiteral("the journal %1 takes no more records").arg(filePath);
        return false;
    }
    if (const int reason = writeAll(file.get(), records); reason != 0) {
        // A part of a record followed by whole ones would read as a broken journal.
        broken = ::ftruncate(file.get(), written) != 0;
        error = SystemError::describe("write the journal", filePath, reason);
        return false;
    }
    written += records.size();
    if (!FileSync::data(file.get()))
        return fail("flush the journal");
    return true;
}

bool InstallJournal::fail(const QString &action)
{
    error = SystemError::describe(action, filePath, errno);
    return false;
}

JournalContents InstallJournal::read(const QString &path)
{
    QFile journal(path);
    if (!journal.open(QIODevice::ReadOnly)) {
        JournalContents unreadable;
        unreadable.readable = false;
        unreadable.error = QStringLiteral("open %1: %2").arg(path, journal.errorString());
        return unreadable;
    }
    return JournalFormat::parse(journal.readAll());
}

bool InstallJournal::markRestored(const QString &path, qint64 completeLength)
{
    FileDescriptor journal(::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC));
    return journal.isOpen() && ::ftruncate(journal.get(), completeLength) == 0 &&
           ::lseek(journal.get(), completeLength, SEEK_SET) == completeLength &&
           writeAll(journal.get(), JournalFormat::restoredLine()) == 0 &&
           FileSync::data(journal.get()) && journal.close();
}

QStringList InstallJournal::abandoned(const QString &directory)
{
    QStringList found;
    const QStringList names =
        QDir(directory).entryList({"*" + Suffix}, QDir::Files | QDir::Hidden, QDir::Name);
    for (auto name = names.crbegin(); name != names.crend(); ++name) {
        const QString path = PathGuard::join(directory, *name);
        FileDescriptor probe(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
        // A journal that cannot even be opened is not held by anyone either; reading it will
        // say why it cannot be undone.
        if (probe.isOpen() && ::flock(probe.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        found.append(path);
    }
    return found;
}
