// JournalRollback, the recovery of an interrupted run: a real installation through the journal,
// backups and replacements, killed with SIGKILL after each of its steps, comes back exactly as
// it was (or, once committed, stays complete); a file that cannot be restored does not stop the
// others and is restored at the next try; a disk that fills up mid-run loses no backup.
#include "backupstore.h"
#include "filesync.h"
#include "helperprocess.h"
#include "installjournal.h"
#include "journalrollback.h"
#include "packagefixture.h"
#include "privatetmpfs.h"
#include "replacementfile.h"
#include "rootdirectory.h"
#include "runguard.h"
#include "testfiles.h"
#include "treesnapshot.h"

#include <QtTest>

#include <csignal>
#include <functional>
#include <memory>
#include <unistd.h>

namespace {

constexpr char InstallMode[] = "install until killed";
constexpr char RollbackMode[] = "roll back";

struct PlannedFile
{
    QString path;
    QByteArray content;
    int mode = 0644;
    bool remove = false;
};

// What the old tree holds, and what the run changes: replacements (one path twice), a removal,
// a file added in a new directory, a name with a newline and Polish letters, and a file left
// alone.
bool seedOldTree(const QString &root)
{
    return TestFiles::writeFile(root + "/vorn", "#!/bin/sh\nold\n", 0755) &&
           TestFiles::writeFile(root + "/lib/libchat.so", TestFiles::randomBytes(40000), 0644) &&
           TestFiles::writeFile(root + "/share/old.txt", "old text", 0640) &&
           TestFiles::writeFile(root + "/plugins/existing.so", "plugin", 0644) &&
           TestFiles::writeFile(root + "/dane/zażółć\nnazwa", "stare", 0600) &&
           TestFiles::writeFile(root + "/unchanged.txt", "same", 0444);
}

const QList<PlannedFile> &plan()
{
    static const QList<PlannedFile> files{
        {"vorn", "#!/bin/sh\nnew\n", 0755},
        {"lib/libchat.so", TestFiles::randomBytes(300000), 0644},
        {"share/old.txt", {}, 0, true},
        {"plugins/new/added.so", "added", 0644},
        {"dane/zażółć\nnazwa", "nowe", 0640},
        {"vorn", "#!/bin/sh\nnewer\n", 0750},
    };
    return files;
}

// The order in which the installer calls the parts, one file at a time. step() marks each point
// after which a crash must be survivable; the helper process kills itself there.
class JournaledInstall
{
public:
    using Step = std::function<void(const QString &)>;

    JournaledInstall(const QString &root, const QString &state, Step step)
        : root(root)
        , journal(state)
        , store(BackupStore::directoryFor(root, QString()))
        , step(std::move(step))
    {
    }

    // Installs plan; with commit, ends the run as a success does. False at the first failure,
    // leaving the journal for a rollback.
    [[nodiscard]] bool run(const QList<PlannedFile> &files, bool commit)
    {
        if (!journal.create())
            return fail(journal.errorString());
        step("journal created");
        store = BackupStore(BackupStore::directoryFor(root, journal.runId()));
        if (!journal.recordRoot({root, store.directory()}))
            return fail(journal.errorString());
        step("root recorded");
        if (!store.create())
            return fail(store.errorString());
        step("backup directory created");
        for (qsizetype index = 0; index < files.size(); ++index) {
            if (!install(files.at(index), QString::number(index + 1)))
                return false;
        }
        if (!FileSync::fileSystem(root))
            return fail("flush");
        step("flushed");
        if (!commit)
            return true;
        if (!journal.commit())
            return fail(journal.errorString());
        step("committed");
        if (!store.remove())
            return fail(store.errorString());
        step("backups removed");
        if (!journal.remove())
            return fail(journal.errorString());
        step("journal removed");
        return true;
    }

    QString journalPath() const { return journal.path(); }
    QString errorString() const { return error; }

private:
    [[nodiscard]] bool install(const PlannedFile &file, const QString &number)
    {
        const QString target = root + "/" + file.path;
        const bool fileStood = QFileInfo::exists(target);
        std::unique_ptr<ReplacementFile> replacement;
        if (!file.remove) {
            if (!recordMissingDirectories(file.path))
                return fail(journal.errorString());
            replacement = std::make_unique<ReplacementFile>(target);
            if (!QDir().mkpath(QFileInfo(target).absolutePath()) || !replacement->open())
                return fail(replacement->errorString());
            if (replacement->device()->write(file.content) != file.content.size())
                return fail(replacement->errorString());
            if (!replacement->setMode(mode_t(file.mode)) || !replacement->sync())
                return fail(replacement->errorString());
            step("new file " + number + " written");
        }
        QString backup;
        if (fileStood) {
            if (!store.take(target, backup) || !store.sync())
                return fail(store.errorString());
            step("backup " + number + " taken");
        }
        if (!journal.recordChange({root, file.path, backup, fileStood}))
            return fail(journal.errorString());
        step("change " + number + " recorded");
        const bool changed = file.remove ? ::unlink(QFile::encodeName(target).constData()) == 0
                                         : replacement->commit();
        if (!changed)
            return fail(file.remove ? "remove " + target : replacement->errorString());
        step("change " + number + " made");
        return true;
    }

    // The directories that the file's path needs and the root lacks, outermost first.
    [[nodiscard]] bool recordMissingDirectories(const QString &path)
    {
        QList<JournalDirectory> missing;
        for (QString directory = QFileInfo(path).path(); directory != ".";
             directory = QFileInfo(directory).path()) {
            if (!QFileInfo::exists(root + "/" + directory))
                missing.prepend({root, directory});
        }
        if (missing.isEmpty())
            return true;
        if (!journal.recordDirectories(missing))
            return false;
        step("directories recorded");
        return true;
    }

    [[nodiscard]] bool fail(const QString &why)
    {
        error = why;
        return false;
    }

    QString root;
    InstallJournal journal;
    BackupStore store;
    Step step;
    QString error;
};

// The helper: installs into root, journalling into state, and kills itself with SIGKILL right
// after step number killAt.
int installUntilKilled(const QStringList &arguments)
{
    const int killAt = arguments.value(3).toInt();
    int count = 0;
    JournaledInstall install(arguments.value(1), arguments.value(2), [&](const QString &) {
        if (++count == killAt)
            ::raise(SIGKILL);
    });
    return install.run(plan(), true) ? 0 : 1;
}

QStringList stepsOfARun()
{
    QTemporaryDir temp;
    QStringList steps;
    JournaledInstall install(temp.path() + "/root", temp.path(),
                             [&](const QString &name) { steps.append(name); });
    if (!seedOldTree(temp.path() + "/root") || !install.run(plan(), true))
        return {};
    return steps;
}

QStringList newTree()
{
    QTemporaryDir temp;
    JournaledInstall install(temp.path() + "/root", temp.path(), [](const QString &) {});
    if (!seedOldTree(temp.path() + "/root") || !install.run(plan(), true))
        return {};
    return TreeSnapshot::of(temp.path() + "/root");
}

// Every file under root is its old version or one of its new ones, never anything else; the
// run's own temporary files and backups aside.
QString tornFiles(const QString &oldRoot, const QString &root)
{
    QHash<QString, QList<QByteArray>> versions;
    for (const QString &line : TreeSnapshot::of(oldRoot))
        versions[line.section(' ', 0, 0)].append(
            TestFiles::readFile(oldRoot + "/" + line.section(' ', 0, 0)));
    for (const PlannedFile &file : plan())
        versions[file.path].append(file.content);
    QStringList torn;
    QDirIterator entries(root, QDir::Files | QDir::Hidden | QDir::System,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = QDir(root).relativeFilePath(entries.next());
        if (ReplacementFile::isTemporaryName(entries.fileName()) ||
            path.startsWith(".vornupdater-backup-"))
            continue;
        if (!versions.value(path).contains(TestFiles::readFile(root + "/" + path)))
            torn.append(path);
    }
    return torn.join(", ");
}

QStringList leftovers(const QString &root)
{
    QStringList found;
    QDirIterator entries(root,
                         QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        entries.next();
        if (entries.fileName().startsWith(".vornupdater-"))
            found.append(entries.filePath());
    }
    return found;
}

// The snapshot without the run's backup directory, which an incomplete rollback keeps.
QStringList withoutBackups(const QStringList &snapshot)
{
    QStringList kept;
    for (const QString &line : snapshot) {
        if (!line.startsWith(".vornupdater-backup-"))
            kept.append(line);
    }
    return kept;
}

QString describe(const QList<JournalRollback::Failure> &failures)
{
    QStringList lines;
    for (const JournalRollback::Failure &failure : failures)
        lines.append(failure.path + ": " + failure.reason);
    return lines.join('\n');
}

// Installs the whole plan into root without committing, as a run that dies before its commit
// leaves it, and gives back its journal; empty when the install failed.
QString uncommittedRun(const QString &root, const QString &state)
{
    JournaledInstall install(root, state, [](const QString &) {});
    if (!install.run(plan(), false)) {
        qWarning() << "install failed:" << install.errorString();
        return QString();
    }
    return install.journalPath();
}

} // namespace

class TestJournalRollback : public QObject
{
    Q_OBJECT

private slots:
    void killedRunIsUndoneOrFinished_data();
    void killedRunIsUndoneOrFinished();
    void aFileThatCannotBeRestoredWaitsForTheNextTry();
    void unreadableJournalTouchesNothing();
    void fullDiskInTheMiddleLosesNoBackup();
    void anInterruptedEndIsFinished_data();
    void anInterruptedEndIsFinished();
    void aGoneRootEndsItsJournal();
    void aRootHeldByAnotherUpdaterWaits();
    void orphanedStoresAreRemovedAtStart();
};

void TestJournalRollback::killedRunIsUndoneOrFinished_data()
{
    QTest::addColumn<int>("killAt");
    QTest::addColumn<bool>("committed");

    const QStringList steps = stepsOfARun();
    QVERIFY(steps.size() > 20);
    const int commitStep = int(steps.indexOf("committed")) + 1;
    for (int index = 0; index < steps.size(); ++index) {
        const QByteArray name = "killed after: " + steps.at(index).toUtf8();
        QTest::newRow(name.constData()) << index + 1 << (index + 1 >= commitStep);
    }
}

// Right after the kill every file is old or new, never torn. The recovery then finds the dead
// run's journal, brings the root back to exactly the old tree (without the file and directory
// the run added) or, after the
// commit, leaves the complete new tree; no journal, backup or temporary file remains.
void TestJournalRollback::killedRunIsUndoneOrFinished()
{
    QFETCH(int, killAt);
    QFETCH(bool, committed);

    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString root = temp.path() + "/root";
    const QString state = temp.path() + "/state";
    QVERIFY(seedOldTree(root));
    QVERIFY(seedOldTree(temp.path() + "/old"));
    QVERIFY(QDir().mkpath(state));
    const QStringList before = TreeSnapshot::of(root);

    HelperProcess installer;
    QVERIFY(installer.start(InstallMode, {root, state, QString::number(killAt)}));
    QVERIFY(installer.waitForEnd());
    QVERIFY2(installer.killedBySignal(), qPrintable(installer.output()));
    QCOMPARE(tornFiles(temp.path() + "/old", root), QString());

    const QStringList journals = InstallJournal::abandoned(state);
    QVERIFY(journals.size() <= 1);
    for (const QString &journal : journals) {
        JournalRollback rollback(journal);
        const JournalRollback::Outcome outcome = rollback.run();
        QVERIFY2(rollback.failures().isEmpty(), qPrintable(describe(rollback.failures())));
        QCOMPARE(outcome, committed ? JournalRollback::Outcome::Finished
                                    : JournalRollback::Outcome::RolledBack);
    }

    QCOMPARE(QDir(state).entryList(QDir::Files), QStringList());
    QCOMPARE(leftovers(root), QStringList());
    QCOMPARE(tornFiles(temp.path() + "/old", root), QString());
    if (committed)
        QCOMPARE(TreeSnapshot::of(root), newTree());
    else
        QCOMPARE(TreeSnapshot::of(root), before);
}

// A directory where a file must go back: every other file is restored, the failure names the
// path, and the backups and journal stay; once the obstacle is gone the next try finishes.
void TestJournalRollback::aFileThatCannotBeRestoredWaitsForTheNextTry()
{
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString root = temp.path() + "/root";
    QVERIFY(seedOldTree(root));
    const QStringList before = TreeSnapshot::of(root);
    const QString journalPath = uncommittedRun(root, temp.path());
    QVERIFY(!journalPath.isEmpty());
    const QString blocked = root + "/lib/libchat.so";
    QVERIFY(QFile::remove(blocked));
    QVERIFY(TestFiles::writeFile(blocked + "/obstacle", "in the way", 0644));

    JournalRollback first(journalPath);
    QCOMPARE(first.run(), JournalRollback::Outcome::Incomplete);

    QCOMPARE(first.failures().size(), 1);
    QCOMPARE(first.failures().at(0).path, blocked);
    QVERIFY(!first.failures().at(0).reason.isEmpty());
    const QStringList blockedPaths{"lib/libchat.so", "lib/libchat.so/obstacle"};
    QCOMPARE(TreeSnapshot::without(withoutBackups(TreeSnapshot::of(root)), blockedPaths),
             TreeSnapshot::without(before, blockedPaths));
    QVERIFY(QFileInfo::exists(journalPath));
    QCOMPARE(leftovers(root).size(), 1);
    QCOMPARE(InstallJournal::abandoned(temp.path()), QStringList{journalPath});

    QVERIFY(QDir(blocked).removeRecursively());
    JournalRollback second(journalPath);
    QCOMPARE(second.run(), JournalRollback::Outcome::RolledBack);

    QCOMPARE(TreeSnapshot::of(root), before);
    QVERIFY(!QFileInfo::exists(journalPath));
    QCOMPARE(leftovers(root), QStringList());
}

void TestJournalRollback::unreadableJournalTouchesNothing()
{
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString root = temp.path() + "/root";
    QVERIFY(seedOldTree(root));
    const QString journalPath = uncommittedRun(root, temp.path());
    QVERIFY(!journalPath.isEmpty());
    QFile journal(journalPath);
    QVERIFY(journal.open(QIODevice::Append));
    QVERIFY(journal.write("change\tno root\n") > 0);
    journal.close();
    const QStringList before = TreeSnapshot::of(temp.path());

    JournalRollback rollback(journalPath);
    QCOMPARE(rollback.run(), JournalRollback::Outcome::Unreadable);

    QVERIFY2(rollback.errorString().startsWith("line "), qPrintable(rollback.errorString()));
    QCOMPARE(TreeSnapshot::of(temp.path()), before);
}

// The install root on a small tmpfs that fills up after some files were replaced: the run
// fails at the file that does not fit, and the rollback brings every file back, since the
// backups are links that took no space.
void TestJournalRollback::fullDiskInTheMiddleLosesNoBackup()
{
    VORN_RERUN_IN_PRIVATE_MOUNT_NAMESPACE();
    PrivateTmpfs tmpfs(4 * 1024 * 1024);
    QVERIFY2(tmpfs.isMounted(), qPrintable(tmpfs.errorString()));
    QTemporaryDir state;
    QVERIFY(state.isValid());
    const QString root = tmpfs.path() + "/root";
    QVERIFY(seedOldTree(root));
    const QStringList before = TreeSnapshot::of(root);
    QVERIFY(tmpfs.fillUp(512 * 1024));
    QList<PlannedFile> files = plan();
    files.insert(2, {"lib/huge.so", TestFiles::randomBytes(1024 * 1024), 0644});
    QString journalPath;
    {
        JournaledInstall install(root, state.path(), [](const QString &) {});
        QVERIFY(!install.run(files, true));
        QVERIFY2(install.errorString().contains("No space left on device"),
                 qPrintable(install.errorString()));
        journalPath = install.journalPath();
    }
    QCOMPARE(InstallJournal::read(journalPath).changes.size(), 2);
    QVERIFY(TreeSnapshot::of(root) != before);

    JournalRollback rollback(journalPath);
    QCOMPARE(rollback.run(), JournalRollback::Outcome::RolledBack);

    QCOMPARE(TreeSnapshot::of(root), before);
    QCOMPARE(leftovers(root), QStringList());
}

void TestJournalRollback::anInterruptedEndIsFinished_data()
{
    QTest::addColumn<QByteArray>("killAt");
    QTest::addColumn<bool>("committed");

    for (const char *point : {"restoring:1", "restoring:4", "restored:1", "tidying:1", "tidying:3"})
        QTest::newRow(point) << QByteArray(point) << false;
    QTest::newRow("committed, tidying:1") << QByteArray("tidying:1") << true;
}

// A recovery killed at any of its own steps is finished by the next one: back to exactly the old
// tree (or, once committed, the new one), no failure and nothing left, also when the first had
// already removed some of the backups that the journal names.
void TestJournalRollback::anInterruptedEndIsFinished()
{
    QFETCH(QByteArray, killAt);
    QFETCH(bool, committed);

    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString root = temp.path() + "/root";
    QVERIFY(seedOldTree(root));
    const QStringList before = TreeSnapshot::of(root);
    const QString journalPath = uncommittedRun(root, temp.path());
    QVERIFY(!journalPath.isEmpty());
    if (committed) {
        QFile journal(journalPath);
        QVERIFY(journal.open(QIODevice::Append));
        QVERIFY(journal.write(JournalFormat::commitLine()) > 0);
    }
    const QStringList installed = withoutBackups(TreeSnapshot::of(root));

    qputenv("VORN_TEST_KILL_AT", killAt);
    HelperProcess first;
    const bool started = first.start(RollbackMode, {journalPath});
    qunsetenv("VORN_TEST_KILL_AT");
    QVERIFY(started);
    QVERIFY(first.waitForEnd());
    QVERIFY2(first.killedBySignal(), qPrintable(first.output()));

    JournalRollback next(journalPath);
    QCOMPARE(next.run(),
             committed ? JournalRollback::Outcome::Finished : JournalRollback::Outcome::RolledBack);

    QVERIFY2(next.failures().isEmpty(), qPrintable(describe(next.failures())));
    QVERIFY2(next.leftovers().isEmpty(), qPrintable(describe(next.leftovers())));
    QCOMPARE(TreeSnapshot::of(root), committed ? installed : before);
    QCOMPARE(leftovers(root), QStringList());
    QVERIFY(!QFileInfo::exists(journalPath));
}

// A root that was moved or deleted after the crash has nothing to undo: its journal ends, and
// nothing is made where the root was.
void TestJournalRollback::aGoneRootEndsItsJournal()
{
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString root = temp.path() + "/root";
    QVERIFY(seedOldTree(root));
    const QString journalPath = uncommittedRun(root, temp.path());
    QVERIFY(!journalPath.isEmpty());
    QVERIFY(QDir().rename(root, temp.path() + "/moved"));

    JournalRollback rollback(journalPath);
    QCOMPARE(rollback.run(), JournalRollback::Outcome::RootGone);

    QCOMPARE(rollback.goneRoots(), QStringList{root});
    QVERIFY(!QFileInfo::exists(root));
    QVERIFY(!QFileInfo::exists(journalPath));
}

// Another updater (another user's, or one with another state directory) holds the root: the
// recovery touches nothing and keeps the journal for a later start.
void TestJournalRollback::aRootHeldByAnotherUpdaterWaits()
{
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString root = temp.path() + "/root";
    QVERIFY(seedOldTree(root));
    const QString journalPath = uncommittedRun(root, temp.path());
    QVERIFY(!journalPath.isEmpty());
    const QStringList during = TreeSnapshot::of(temp.path());
    QProcess holder;
    holder.start("flock", {"--exclusive", root, "sh", "-c", "echo held; sleep 60"});
    QVERIFY(holder.waitForReadyRead(10000));
    const auto release = qScopeGuard([&] {
        holder.kill();
        holder.waitForFinished();
    });

    JournalRollback rollback(journalPath);
    QCOMPARE(rollback.run(), JournalRollback::Outcome::Incomplete);

    QCOMPARE(rollback.failures().size(), 1);
    QVERIFY2(rollback.failures().at(0).reason.contains("another updater is changing " + root),
             qPrintable(rollback.failures().at(0).reason));
    QCOMPARE(TreeSnapshot::of(temp.path()), during);
}

// A backup store of this user's that no journal names (its journal removed by hand, or from a
// run whose tidy-up was cut short before the journal knew of it) goes at the next start; a
// store that a journal still names stays with it.
void TestJournalRollback::orphanedStoresAreRemovedAtStart()
{
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString root = temp.path() + "/root";
    const QString state = temp.path() + "/state";
    QVERIFY(seedOldTree(root));
    QVERIFY(TestFiles::writeFile(root + "/.vornupdater-backup-orphan/1", "old", 0644));
    QVERIFY(QDir().mkpath(state));
    const QString journalPath = uncommittedRun(root, state);
    QVERIFY(!journalPath.isEmpty());
    // The kept journal cannot be read any more; its store must stay all the same.
    QFile journal(journalPath);
    QVERIFY(journal.open(QIODevice::Append));
    QVERIFY(journal.write("garbage\n") > 0);
    journal.close();
    const QString named =
        root + "/.vornupdater-backup-" + QFileInfo(journalPath).completeBaseName();
    QVERIFY(QFileInfo(named).isDir());

    RunGuard guard(state);
    QVERIFY(guard.lock().succeeded());
    const Outcome recovered = guard.recover({root});

    QCOMPARE(recovered.kind, Outcome::InterruptedRunIncomplete);
    QCOMPARE(recovered.file, journalPath);
    QVERIFY(!QFileInfo::exists(root + "/.vornupdater-backup-orphan"));
    QVERIFY(QFileInfo(named).isDir());
}

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (HelperProcess::mode() == InstallMode)
        return installUntilKilled(application.arguments());
    if (HelperProcess::mode() == RollbackMode)
        return int(JournalRollback(application.arguments().value(1)).run());
    TestJournalRollback test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_journalrollback.moc"
