// The extraction of an archive into the work directory.
#include "archiveextraction.h"

#include "archivereader.h"
#include "descriptordevice.h"
#include "filedescriptor.h"
#include "pathguard.h"
#include "testseam.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int ExtractBufferSize = 4096;
// Beyond this, more threads only wait for the disk.
constexpr int MostWorkers = 4;

Outcome cannotCreate(const QString &entryName, const QString &reason)
{
    Outcome outcome = Outcome::failure(Outcome::FileUncreatable, entryName);
    outcome.reason = reason;
    return outcome;
}

} // namespace

ArchiveExtraction::ArchiveExtraction(const QString &archivePath, int descriptor,
                                     const QString &workDir)
    : archivePath(archivePath)
    , descriptor(descriptor)
    , workDir(workDir)
{
}

Outcome ArchiveExtraction::run()
{
    files.clear();
    std::vector<Listed> entries;
    const Outcome listed = list(entries);
    if (listed.kind == Outcome::ArchiveUnopenable)
        return listed;
    std::vector<Outcome> results(entries.size());
    const auto fileCount = std::count_if(entries.cbegin(), entries.cend(),
                                         [](const Listed &entry) { return !entry.directory; });
    // Entries whose order matters are written by one worker, in archive order.
    int workers = qBound(1, QThread::idealThreadCount(), MostWorkers);
    if (fileCount < 2 || !independent(entries))
        workers = 1;
    if (workers > 1)
        createDirectories(entries);
    std::vector<std::thread> threads;
    for (int worker = 1; worker < workers; ++worker)
        threads.emplace_back([&, worker] { extractShare(worker, workers, entries, results); });
    extractShare(0, workers, entries, results);
    for (std::thread &thread : threads)
        thread.join();
    for (size_t index = 0; index < entries.size(); ++index) {
        if (entries[index].directory)
            continue;
        if (!results[index].succeeded())
            return results[index];
        files.append(entries[index].name);
    }
    return listed;
}

// Walks the archive's directory, which costs no inflation, up to its end or to the first entry
// that cannot be extracted at all; that entry's failure is returned, the entries before it are
// listed.
Outcome ArchiveExtraction::list(std::vector<Listed> &entries) const
{
    ArchiveReader archive(archivePath, descriptor);
    if (!archive.isOpen())
        return Outcome::failure(Outcome::ArchiveUnopenable);
    for (;;) {
        const ArchiveReader::Entry entry = archive.currentEntry();
        if (!entry.readable)
            return Outcome::failure(Outcome::ArchiveUnreadable);
        if (entry.nameTooLong || !PathGuard::staysInside(entry.name))
            return Outcome::failure(Outcome::EntryUnextractable, entry.name);
        entries.push_back({entry.name, entry.name.endsWith('/')});
        switch (archive.goToNext()) {
        case ArchiveReader::Next::Entry:
            continue;
        case ArchiveReader::Next::End:
            return Outcome();
        case ArchiveReader::Next::Broken:
            return Outcome::failure(Outcome::ArchiveUnreadable);
        }
    }
}

// Entries can be written in any order when no two of them name the same file, and no file
// stands where a directory must be: otherwise the archive's order decides what is left.
bool ArchiveExtraction::independent(const std::vector<Listed> &entries) const
{
    QSet<QString> filePaths;
    QSet<QString> directoryPaths;
    for (const Listed &entry : entries) {
        QString path = PathGuard::join(workDir, entry.name);
        if (entry.directory)
            directoryPaths.insert(path);
        else if (filePaths.contains(path))
            return false;
        else
            filePaths.insert(path);
        for (path = QFileInfo(path).path(); path.size() > workDir.size();
             path = QFileInfo(path).path())
            directoryPaths.insert(path);
    }
    return !filePaths.intersects(directoryPaths);
}

void ArchiveExtraction::createDirectories(const std::vector<Listed> &entries) const
{
    for (const Listed &entry : entries) {
        const QString path = PathGuard::join(workDir, entry.name);
        QDir().mkpath(entry.directory ? path : QFileInfo(path).path());
    }
}

// Every worker reads the archive through a reader of its own, which keeps its own position in
// the file, and takes every workers-th entry; it stops at its first failure. A lone worker makes
// the directory entries too, in their place among the files; several find them made.
void ArchiveExtraction::extractShare(int worker, int workers, const std::vector<Listed> &entries,
                                     std::vector<Outcome> &results) const
{
    ArchiveReader archive(archivePath, descriptor);
    for (size_t index = 0; index < entries.size(); ++index) {
        const bool moved = index == 0 || archive.goToNext() == ArchiveReader::Next::Entry;
        if (int(index % size_t(workers)) != worker)
            continue;
        if (entries[index].directory) {
            const QString path = PathGuard::join(workDir, entries[index].name);
            if (workers == 1 && !QFileInfo(path).isDir())
                QDir().mkpath(path);
            continue;
        }
        if (!archive.isOpen() || !moved) {
            results[index] = Outcome::failure(Outcome::ArchiveUnreadable);
            return;
        }
        results[index] = extractFile(archive, entries[index].name);
        if (!results[index].succeeded())
            return;
    }
}

// Streams the current entry through a fixed buffer into the work directory. A damaged entry
// leaves the partly written file behind.
Outcome ArchiveExtraction::extractFile(ArchiveReader &archive, const QString &entryName) const
{
    const QString outputPath = PathGuard::join(workDir, entryName);
    if (entryName.contains('/'))
        QDir().mkpath(QFileInfo(outputPath).absolutePath());
    // Always a new file: one written before under the same name (an entry listed twice) is
    // unlinked, never written into, as a file linked elsewhere by then would change with it.
    const QByteArray path = QFile::encodeName(outputPath);
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
    FileDescriptor output(::open(path.constData(), flags, 0666));
    if (!output.isOpen() && errno == EEXIST && ::unlink(path.constData()) == 0)
        output = FileDescriptor(::open(path.constData(), flags, 0666));
    DescriptorDevice device;
    if (!output.isOpen() || !device.open(output.get()))
        return cannotCreate(entryName, qt_error_string(errno));
    if (!archive.openEntry())
        return Outcome::failure(Outcome::EntryUnextractable, entryName);

    char buffer[ExtractBufferSize];
    for (;;) {
        const int count = archive.readEntry(buffer, ExtractBufferSize);
        if (count == 0)
            break;
        if (count < 0) {
            (void)archive.closeEntry();
            return Outcome::failure(Outcome::ArchiveUnreadable, entryName);
        }
        if (device.write(buffer, count) != count) {
            (void)archive.closeEntry();
            return cannotCreate(entryName, device.errorString());
        }
    }
    device.close();
    if (!output.close()) {
        const QString reason = qt_error_string(errno);
        (void)archive.closeEntry();
        return cannotCreate(entryName, reason);
    }
    // Data that does not match its checksum is as damaged as data that does not inflate.
    if (!archive.closeEntry())
        return Outcome::failure(Outcome::ArchiveUnreadable, entryName);
    TestSeam::reached("extracted");
    return Outcome();
}
