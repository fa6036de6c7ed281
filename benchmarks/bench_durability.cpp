// What durability costs an installation: replaces N files of a given size in a scratch install
// root with journal, backups by link and atomic renames, once flushing each file as it goes
// and once flushing in batches, and prints for each the time and the flushing calls made:
//   bench_durability <directory on the file system to measure> <files> <bytes per file>
#include "backupstore.h"
#include "filesync.h"
#include "installjournal.h"
#include "replacementfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

struct Run
{
    QString root;
    InstallJournal *journal;
    BackupStore *store;
    QByteArray content;
    int files;
};

QString target(const Run &run, int index)
{
    return run.root + "/dir" + QString::number(index % 16) + "/file" + QString::number(index);
}

[[nodiscard]] bool writeNew(const Run &run, ReplacementFile &file)
{
    return file.open() && file.device()->write(run.content) == run.content.size() &&
           file.setMode(0644);
}

// One file after the other: each new file, backup directory and record flushed on its own.
[[nodiscard]] bool eachFile(const Run &run)
{
    for (int index = 0; index < run.files; ++index) {
        ReplacementFile file(target(run, index));
        QString backup;
        if (!writeNew(run, file) || !file.sync() || !run.store->take(file.target(), backup) ||
            !run.store->sync() ||
            !run.journal->recordChange(
                {run.root, QDir(run.root).relativeFilePath(file.target()), backup, true}) ||
            !file.commit())
            return false;
    }
    return true;
}

// All new files written (and closed, so that a large package holds no descriptor a file), one
// syncfs for them, all backups and one flush of their directory,
// one record of all changes, then the renames.
[[nodiscard]] bool inBatches(const Run &run)
{
    std::vector<std::unique_ptr<ReplacementFile>> files;
    for (int index = 0; index < run.files; ++index) {
        files.push_back(std::make_unique<ReplacementFile>(target(run, index)));
        if (!writeNew(run, *files.back()) || !files.back()->close())
            return false;
    }
    if (!FileSync::fileSystem(run.root))
        return false;
    QList<JournalChange> changes;
    for (const auto &file : files) {
        QString backup;
        if (!run.store->take(file->target(), backup))
            return false;
        changes.append({run.root, QDir(run.root).relativeFilePath(file->target()), backup, true});
    }
    if (!run.store->sync() || !run.journal->recordChanges(changes))
        return false;
    for (const auto &file : files) {
        if (!file->commit())
            return false;
    }
    return true;
}

[[nodiscard]] bool seed(const QString &root, const Run &run)
{
    for (int index = 0; index < run.files; ++index) {
        ReplacementFile file(target(run, index));
        if (!QDir().mkpath(QFileInfo(file.target()).absolutePath()) || !writeNew(run, file) ||
            !file.commit())
            return false;
    }
    return FileSync::fileSystem(root);
}

// Runs one strategy from the journal's creation to its removal, the commit's flush included.
[[nodiscard]] bool measure(const char *name, bool (*install)(const Run &), const QString &base,
                           int files, qint64 size)
{
    QTemporaryDir scratch(base + "/bench_durability-XXXXXX");
    const QString root = scratch.path() + "/root";
    InstallJournal journal(scratch.path());
    BackupStore store(QString{});
    Run run{root, &journal, &store, QByteArray(size, 'n'), files};
    if (!scratch.isValid() || !QDir().mkpath(root) || !seed(root, run))
        return false;
    QElapsedTimer timer;
    const quint64 callsBefore = FileSync::callCount();
    timer.start();
    store = BackupStore(BackupStore::directoryFor(root, "bench"));
    const bool done = journal.create() && journal.recordRoot({root, store.directory()}) &&
                      store.create() && install(run) && FileSync::fileSystem(root) &&
                      journal.commit() && store.remove() && journal.remove();
    const qint64 elapsed = timer.elapsed();
    if (!done)
        return false;
    std::printf("%-10s %6d files of %8lld bytes: %7lld ms, %6llu flushing calls\n", name, files,
                static_cast<long long>(size), static_cast<long long>(elapsed),
                static_cast<unsigned long long>(FileSync::callCount() - callsBefore));
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const int files = arguments.value(2).toInt();
    const qint64 size = arguments.value(3).toLongLong();
    if (arguments.size() != 4 || files <= 0 || size < 0) {
        std::fprintf(stderr, "usage: bench_durability <directory> <files> <bytes per file>\n");
        return 2;
    }
    const bool measured = measure("each file", eachFile, arguments.at(1), files, size) &&
                          measure("batched", inBatches, arguments.at(1), files, size);
    if (!measured)
        std::fprintf(stderr, "bench_durability: the installation failed\n");
    return measured ? 0 : 1;
}
