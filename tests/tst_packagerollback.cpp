// Undoing packages: a run's rollback puts back every file that its packages replaced or removed,
// with its content and mode, last change first; a file it cannot restore does not stop the
// others, and what is still needed stays for the next try.
#include "packagefixture.h"
#include "privatetmpfs.h"
#include "testfiles.h"
#include "treesnapshot.h"
#include "vornupdatepackage.h"

#include <QtTest>

#include <cerrno>
#include <cstring>

#include <sys/mount.h>

namespace {

// An install root with files of several modes, a directory that holds one file, and a file
// that the manifest names twice.
bool seedRoot(const QString &root)
{
    return TestFiles::writeFile(root + "/bin/tool.sh", "#!/bin/sh\nold\n", 0755) &&
           TestFiles::writeFile(root + "/conf/settings.ini", "old settings", 0600) &&
           TestFiles::writeFile(root + "/conf/keep.ini", "kept", 0644) &&
           TestFiles::writeFile(root + "/data/gone.txt", "old data", 0640) &&
           TestFiles::writeFile(root + "/twice.txt", "first state", 0604) &&
           TestFiles::writeFile(root + "/.hidden", "hidden", 0400);
}

const QByteArray ChangingManifest = "<package>"
                                    "<file path='bin' name='tool.sh' action='add'/>"
                                    "<file path='conf' name='settings.ini' action='remove'/>"
                                    "<file path='data' name='gone.txt' action='remove'/>"
                                    "<file path='' name='twice.txt' action='add'/>"
                                    "<file path='' name='twice.txt' action='add'/>"
                                    "<file path='' name='.hidden' action='add'/>"
                                    "<file path='new' name='added.txt' action='add'/>"
                                    "</package>";

const QList<PackageFixture::Entry> ChangingArchive{
    {"chat.xml", ChangingManifest}, {"bin/tool.sh", "#!/bin/sh\nnew\n"},
    {"twice.txt", "second state"},  {".hidden", "new hidden"},
    {"new/added.txt", "added"},
};

// A snapshot of the world without what a run keeps while it lasts: its journal and its backups.
QStringList withoutRunState(QStringList snapshot)
{
    snapshot.removeIf([](const QString &line) {
        const QString path = line.section(' ', 0, 0);
        return path.startsWith("state/") || ("/" + path).contains("/.vornupdater-backup-");
    });
    return snapshot;
}

// A snapshot of the world without the run's download directory, which the engine removes.
QStringList withoutDownloads(QStringList snapshot)
{
    snapshot.removeIf([](const QString &line) { return line.startsWith("vupdates"); });
    return snapshot;
}

// Removes the backup that keeps content from the root's backup store.
bool loseBackupOf(const QString &root, const QByteArray &content)
{
    QDirIterator backups(root, {".vornupdater-backup-*"},
                         QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    while (backups.hasNext()) {
        const QString store = backups.next();
        for (const QString &name : QDir(store).entryList(QDir::Files)) {
            if (PackageFixture::readFile(store + "/" + name) == content)
                return QFile::remove(store + "/" + name);
        }
    }
    return false;
}

QStringList failedPaths(const QList<InstallTransaction::Failure> &failures)
{
    QStringList paths;
    for (const InstallTransaction::Failure &failure : failures) {
        if (failure.reason.isEmpty())
            paths.append(failure.path + " (no reason)");
        else
            paths.append(failure.path);
    }
    return paths;
}

} // namespace

class TestPackageRollback : public QObject
{
    Q_OBJECT

private slots:
    void restoresEveryReplacedAndRemovedFile();
    void rollsBackAFailedInstall();
    void runsWithoutChangesRestoreNothing_data();
    void runsWithoutChangesRestoreNothing();
    void failedBackupLeavesThePackageUndone();
    void undoesTwoPackagesLastFirst();
    void restoresEveryFileItCan();
    void finishesOnceTheObstacleIsGone();
    void undoesAPackageThatFilledTheRoot();
    void undoesAPackageWhoseRenameFailed();
    void waitsForAnotherUpdaterOfTheRoot();
};

// Content and modes come back, a removed directory is recreated, a file named twice gets the
// state it had before the package, newly added files and their new directory go; no backup or
// journal is left.
void TestPackageRollback::restoresEveryReplacedAndRemovedFile()
{
    PackageFixture world;
    QVERIFY(world.isValid());
    QVERIFY(seedRoot(world.pluginRoot()));
    QVERIFY(world.writeArchive(ChangingArchive));
    const QStringList before = TreeSnapshot::of(world.pluginRoot());
    VornUpdatePackage package(world.update, world.roots());
    QStringList log;
    QCOMPARE(package.install(world.downloadDir(), world.transaction(), log).kind, Outcome::Success);
    QCOMPARE(PackageFixture::readFile(world.pluginRoot() + "/twice.txt"),
             QByteArray("second state"));
    QVERIFY(QDir(world.pluginRoot()).rmdir("data"));

    QCOMPARE(failedPaths(world.transaction().rollBack()), QStringList());

    QCOMPARE(TreeSnapshot::of(world.pluginRoot()), before);
    QVERIFY(!QFileInfo::exists(world.pluginRoot() + "/new"));
    QCOMPARE(PackageFixture::runEntries(world.pluginRoot()), QStringList());
    QCOMPARE(world.journals(), QStringList());
}

// A package that fails half-way has made the instructions before the failure; the rollback
// undoes every one of them. The instruction that failed left its target as it was.
void TestPackageRollback::rollsBackAFailedInstall()
{
    PackageFixture world;
    QVERIFY(world.isValid());
    QVERIFY(seedRoot(world.pluginRoot()));
    QVERIFY(world.writeArchive({
        {"chat.xml", "<package>"
                     "<file path='bin' name='tool.sh' action='add'/>"
                     "<file path='conf' name='settings.ini' action='remove'/>"
                     "<file path='conf' name='keep.ini' action='add'/>"
                     "</package>"},
        {"bin/tool.sh", "new tool"},
    }));
    const QStringList before = TreeSnapshot::of(world.pluginRoot());
    VornUpdatePackage package(world.update, world.roots());
    QStringList log;
    const Outcome failed = package.install(world.downloadDir(), world.transaction(), log);
    QCOMPARE(failed.kind, Outcome::FileUncopyable);
    QCOMPARE(failed.file, world.workDir() + "/conf/keep.ini");
    QCOMPARE(failed.target, world.pluginRoot() + "/conf/keep.ini");
    QCOMPARE(PackageFixture::readFile(world.pluginRoot() + "/bin/tool.sh"), QByteArray("new tool"));
    QVERIFY(!QFileInfo::exists(world.pluginRoot() + "/conf/settings.ini"));
    QCOMPARE(PackageFixture::readFile(world.pluginRoot() + "/conf/keep.ini"), QByteArray("kept"));
    QCOMPARE(world.journals().size(), 1);

    QCOMPARE(failedPaths(world.transaction().rollBack()), QStringList());

    QCOMPARE(TreeSnapshot::of(world.pluginRoot()), before);
    QCOMPARE(world.journals(), QStringList());
}

void TestPackageRollback::runsWithoutChangesRestoreNothing_data()
{
    QTest::addColumn<QString>("stage");

    QTest::newRow("nothing installed") << "fresh";
    QTest::newRow("install failed before the manifest") << "no archive";
    QTest::newRow("only new files added") << "new files";
}

// A run that replaced and removed nothing has nothing to restore: its rollback takes away what
// it added (files and their new directories), its own journal and its backup store.
void TestPackageRollback::runsWithoutChangesRestoreNothing()
{
    QFETCH(QString, stage);

    PackageFixture world;
    QVERIFY(world.isValid());
    QVERIFY(seedRoot(world.pluginRoot()));
    if (stage == "new files")
        QVERIFY(world.writeArchive({{"chat.xml", "<package><file path='new' name='added.txt' "
                                                 "action='add'/></package>"},
                                    {"new/added.txt", "added"}}));
    InstallTransaction &transaction = world.transaction();
    const QStringList before = TreeSnapshot::of(world.path());
    if (stage != "fresh") {
        VornUpdatePackage package(world.update, world.roots());
        QStringList log;
        QCOMPARE(package.install(world.downloadDir(), transaction, log).kind,
                 stage == "new files" ? Outcome::Success : Outcome::ArchiveUnopenable);
    }
    QCOMPARE(world.journals().size(), 1);

    QCOMPARE(failedPaths(transaction.rollBack()), QStringList());

    QCOMPARE(withoutDownloads(TreeSnapshot::of(world.path())),
             withoutDownloads(withoutRunState(before)));
    QCOMPARE(PackageFixture::runEntries(world.pluginRoot()), QStringList());
    QCOMPARE(world.journals(), QStringList());
}

// A file that cannot be backed up (a directory where a file goes) fails its instruction before
// any of the package's paths changes, since a package's backups are all taken first; no new
// file is left beside its target.
void TestPackageRollback::failedBackupLeavesThePackageUndone()
{
    PackageFixture world;
    QVERIFY(world.isValid());
    QVERIFY(seedRoot(world.pluginRoot()));
    QVERIFY(TestFiles::writeFile(world.pluginRoot() + "/lib/plugin.so/inside", "inside"));
    QVERIFY(world.writeArchive({{"chat.xml", "<package>"
                                             "<file path='bin' name='tool.sh' action='add'/>"
                                             "<file path='lib' name='plugin.so' action='add'/>"
                                             "</package>"},
                                {"bin/tool.sh", "new tool"},
                                {"lib/plugin.so", "new plugin"}}));
    const QStringList before = TreeSnapshot::of(world.pluginRoot());
    VornUpdatePackage package(world.update, world.roots());
    QStringList log;

    const Outcome failed = package.install(world.downloadDir(), world.transaction(), log);

    QCOMPARE(failed.kind, Outcome::FileUncopyable);
    QCOMPARE(failed.file, world.pluginRoot() + "/lib/plugin.so");
    QVERIFY2(failed.reason.contains(failed.file), qPrintable(failed.reason));
    QCOMPARE(withoutRunState(TreeSnapshot::of(world.pluginRoot())), before);
    QCOMPARE(PackageFixture::runEntries(world.pluginRoot()).filter(".vornupdater-new-"),
             QStringList());

    QCOMPARE(failedPaths(world.transaction().rollBack()), QStringList());

    QCOMPARE(TreeSnapshot::of(world.pluginRoot()), before);
    QCOMPARE(world.journals(), QStringList());
}

// Two packages of one run replace the same file; undone last first, the file ends as it was
// before the first, not as the first left it.
void TestPackageRollback::undoesTwoPackagesLastFirst()
{
    PackageFixture world;
    QVERIFY(world.isValid());
    const QString root = world.pluginRoot();
    QVERIFY(TestFiles::writeFile(root + "/shared.txt", "before the run", 0640));
    QVERIFY(TestFiles::writeFile(root + "/voice.txt", "old voice", 0600));
    QVERIFY(world.writeArchive({{"chat.xml", "<package>"
                                             "<file path='' name='shared.txt' action='add'/>"
                                             "</package>"},
                                {"shared.txt", "from chat"}}));
    const Update voice("vornim", "voice", "plugin", "1.0", "description", "copyrights", "author",
                       "webpage", "email", "changelog", "http://127.0.0.1/voice.zip", false, 0);
    ZipWriter zip(world.downloadDir() + "/voice.zip");
    QVERIFY(zip.addFile("voice.xml", "<package>"
                                     "<file path='' name='shared.txt' action='add'/>"
                                     "<file path='' name='voice.txt' action='remove'/>"
                                     "</package>"));
    QVERIFY(zip.addFile("shared.txt", "from voice"));
    QVERIFY(zip.close());
    const QStringList before = TreeSnapshot::of(root);
    VornUpdatePackage chat(world.update, world.roots());
    VornUpdatePackage voicePackage(voice, world.roots());
    QStringList log;
    QCOMPARE(chat.install(world.downloadDir(), world.transaction(), log).kind, Outcome::Success);
    QCOMPARE(voicePackage.install(world.downloadDir(), world.transaction(), log).kind,
             Outcome::Success);
    QCOMPARE(PackageFixture::readFile(root + "/shared.txt"), QByteArray("from voice"));

    QCOMPARE(failedPaths(world.transaction().rollBack()), QStringList());

    QCOMPARE(TreeSnapshot::of(root), before);
    QCOMPARE(world.journals(), QStringList());
}

// A backup that has gone missing costs only its own file: every other file comes back, and
// the backups and the journal stay for the next start.
void TestPackageRollback::restoresEveryFileItCan()
{
    PackageFixture world;
    QVERIFY(world.isValid());
    QVERIFY(seedRoot(world.pluginRoot()));
    QVERIFY(world.writeArchive(ChangingArchive));
    const QStringList before = TreeSnapshot::of(world.pluginRoot());
    VornUpdatePackage package(world.update, world.roots());
    QStringList log;
    QCOMPARE(package.install(world.downloadDir(), world.transaction(), log).kind, Outcome::Success);
    QVERIFY(loseBackupOf(world.pluginRoot(), "old data"));

    const QList<InstallTransaction::Failure> failures = world.transaction().rollBack();

    QCOMPARE(failedPaths(failures), QStringList{world.pluginRoot() + "/data/gone.txt"});
    QCOMPARE(withoutRunState(TreeSnapshot::of(world.pluginRoot())),
             TreeSnapshot::without(before, {"data/gone.txt"}));
    QCOMPARE(PackageFixture::runEntries(world.pluginRoot()).filter(".vornupdater-new-"),
             QStringList());
    QVERIFY(!PackageFixture::runEntries(world.pluginRoot()).isEmpty());
    QCOMPARE(world.journals().size(), 1);
}

// A restore that fails (a file now stands where a directory must be recreated) is tried again
// by the next rollback of the same journal, which completes it once the obstacle is gone and
// passes over the files that are back already.
void TestPackageRollback::finishesOnceTheObstacleIsGone()
{
    PackageFixture world;
    QVERIFY(world.isValid());
    const QString root = world.pluginRoot();
    QVERIFY(TestFiles::writeFile(root + "/y.txt", "old", 0640));
    QVERIFY(TestFiles::writeFile(root + "/a/b/x.txt", "old", 0600));
    QVERIFY(world.writeArchive({{"chat.xml", "<package>"
                                             "<file path='' name='y.txt' action='add'/>"
                                             "<file path='a/b' name='x.txt' action='remove'/>"
                                             "</package>"},
                                {"y.txt", "new"}}));
    const QStringList before = TreeSnapshot::of(root);
    VornUpdatePackage package(world.update, world.roots());
    QStringList log;
    QCOMPARE(package.install(world.downloadDir(), world.transaction(), log).kind, Outcome::Success);
    QVERIFY(QDir(root + "/a").removeRecursively());
    QVERIFY(TestFiles::writeFile(root + "/a", "a file now"));

    QCOMPARE(failedPaths(world.transaction().rollBack()), QStringList{root + "/a/b/x.txt"});

    QCOMPARE(PackageFixture::readFile(root + "/y.txt"), QByteArray("old"));
    QCOMPARE(PackageFixture::readFile(root + "/a"), QByteArray("a file now"));
    QVERIFY(!PackageFixture::runEntries(root).isEmpty());
    QCOMPARE(world.journals().size(), 1);

    QVERIFY(QFile::remove(root + "/a"));
    QCOMPARE(failedPaths(world.transaction().rollBack()), QStringList());

    QCOMPARE(TreeSnapshot::of(root), before);
    QCOMPARE(world.journals(), QStringList());
}

// The install root on a small file system that fills up in the middle of a package: the file
// that does not fit fails with its target untouched, the instructions before it are made, and
// the rollback brings every file back, since the backups are links that took no space.
void TestPackageRollback::undoesAPackageThatFilledTheRoot()
{
    VORN_RERUN_IN_PRIVATE_MOUNT_NAMESPACE();
    PrivateTmpfs tmpfs(512 * 1024);
    QVERIFY2(tmpfs.isMounted(), qPrintable(tmpfs.errorString()));
    PackageFixture world;
    QVERIFY(world.isValid());
    const QString root = tmpfs.path() + "/plugins";
    QVERIFY(TestFiles::writeFile(root + "/a.txt", "old a", 0600));
    QVERIFY(TestFiles::writeFile(root + "/b.txt", "old b", 0640));
    QVERIFY(TestFiles::writeFile(root + "/lib/big.so", TestFiles::randomBytes(8192), 0755));
    QVERIFY(world.writeArchive({{"chat.xml", "<package>"
                                             "<file path='' name='a.txt' action='add'/>"
                                             "<file path='' name='b.txt' action='remove'/>"
                                             "<file path='lib' name='big.so' action='add'/>"
                                             "</package>"},
                                {"a.txt", "new a"},
                                {"lib/big.so", TestFiles::randomBytes(256 * 1024)}}));
    QVERIFY(tmpfs.fillUp(64 * 1024));
    const QStringList before = TreeSnapshot::of(root);
    VornUpdatePackage package(world.update, {world.appRoot(), root});
    QStringList log;

    const Outcome failed = package.install(world.downloadDir(), world.transaction(), log);

    QCOMPARE(failed.kind, Outcome::FileUncopyable);
    QCOMPARE(failed.file, world.workDir() + "/lib/big.so");
    QCOMPARE(failed.target, root + "/lib/big.so");
    QCOMPARE(PackageFixture::readFile(root + "/a.txt"), QByteArray("new a"));
    QVERIFY(!QFileInfo::exists(root + "/b.txt"));
    QCOMPARE(PackageFixture::readFile(root + "/lib/big.so"), TestFiles::randomBytes(8192));

    QCOMPARE(failedPaths(world.transaction().rollBack()), QStringList());

    QCOMPARE(TreeSnapshot::of(root), before);
    QCOMPARE(world.journals(), QStringList());
}

// A rename that fails (the target is a mount point) fails its instruction with the system's
// words: the instructions before it are made, those after it are not, and the rollback undoes
// them all.
void TestPackageRollback::undoesAPackageWhoseRenameFailed()
{
    VORN_RERUN_IN_PRIVATE_MOUNT_NAMESPACE();
    PackageFixture world;
    QVERIFY(world.isValid());
    const QString root = world.pluginRoot();
    QVERIFY(TestFiles::writeFile(root + "/a.txt", "old a", 0600));
    QVERIFY(TestFiles::writeFile(root + "/busy.txt", "old busy", 0640));
    QVERIFY(TestFiles::writeFile(root + "/c.txt", "old c", 0604));
    QVERIFY(world.writeArchive({{"chat.xml", "<package>"
                                             "<file path='' name='a.txt' action='add'/>"
                                             "<file path='' name='busy.txt' action='add'/>"
                                             "<file path='' name='c.txt' action='remove'/>"
                                             "</package>"},
                                {"a.txt", "new a"},
                                {"busy.txt", "new busy"}}));
    const QStringList before = TreeSnapshot::of(root);
    const QByteArray busy = QFile::encodeName(root + "/busy.txt");
    QVERIFY2(::mount(busy.constData(), busy.constData(), nullptr, MS_BIND, nullptr) == 0,
             strerror(errno));
    auto unmount = qScopeGuard([&] { ::umount2(busy.constData(), MNT_DETACH); });
    VornUpdatePackage package(world.update, world.roots());
    QStringList log;

    const Outcome failed = package.install(world.downloadDir(), world.transaction(), log);

    // The new file, written beside its target, could not take its place.
    QCOMPARE(failed.kind, Outcome::FileUncopyable);
    QCOMPARE(failed.target, root + "/busy.txt");
    QCOMPARE(QFileInfo(failed.file).absolutePath(), root);
    QVERIFY2(failed.reason.contains(root + "/busy.txt: " + qt_error_string(EBUSY)),
             qPrintable(failed.reason));
    QCOMPARE(PackageFixture::readFile(root + "/a.txt"), QByteArray("new a"));
    QCOMPARE(PackageFixture::readFile(root + "/busy.txt"), QByteArray("old busy"));
    QCOMPARE(PackageFixture::readFile(root + "/c.txt"), QByteArray("old c"));
    unmount.dismiss();
    QVERIFY2(::umount2(busy.constData(), 0) == 0, strerror(errno));

    QCOMPARE(failedPaths(world.transaction().rollBack()), QStringList());

    QCOMPARE(TreeSnapshot::of(root), before);
    QCOMPARE(world.journals(), QStringList());
}

// Another updater, with a state directory (or a user) of its own, holds the root: the package
// is refused as a run already in progress before anything is written or journaled there.
void TestPackageRollback::waitsForAnotherUpdaterOfTheRoot()
{
    PackageFixture world;
    QVERIFY(world.isValid());
    QVERIFY(seedRoot(world.pluginRoot()));
    QVERIFY(world.writeArchive(ChangingArchive));
    const QStringList before = TreeSnapshot::of(world.pluginRoot());
    QProcess other;
    other.start("flock", {"--exclusive", world.pluginRoot(), "sh", "-c", "echo held; sleep 60"});
    QVERIFY(other.waitForReadyRead(10000));
    {
        VornUpdatePackage package(world.update, world.roots());
        QStringList log;
        const Outcome refused = package.install(world.downloadDir(), world.transaction(), log);

        QCOMPARE(refused.kind, Outcome::AlreadyRunning);
        QCOMPARE(refused.file, world.pluginRoot());
        QCOMPARE(TreeSnapshot::of(world.pluginRoot()), before);
        QCOMPARE(failedPaths(world.transaction().rollBack()), QStringList());
    }
    other.kill();
    QVERIFY(other.waitForFinished());
}

QTEST_GUILESS_MAIN(TestPackageRollback)
#include "tst_packagerollback.moc"
