// BackupStore, the backups of a run: a link to the old file where it can be, a flushed copy
// where it cannot, put back atomically and identically; a full disk loses no backup.
#include "backupstore.h"
#include "packagefixture.h"
#include "privatetmpfs.h"
#include "replacementfile.h"
#include "testfiles.h"
#include "treesnapshot.h"

#include <QtTest>

#include <sys/stat.h>

namespace {

const QByteArray OldContent = "#!/bin/sh\nold version\n";

struct stat statusOf(const QString &path)
{
    struct stat status = {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        status.st_ino = 0;
    return status;
}

// The installer's replacement of a file, which a backup must outlive.
bool replace(const QString &target, const QByteArray &content)
{
    ReplacementFile replacement(target);
    return replacement.open() && replacement.device()->write(content) == content.size() &&
           replacement.setMode(0644) && replacement.commit();
}

QStringList namesIn(const QString &directory)
{
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                     QDir::NoDotAndDotDot);
}

} // namespace

class TestBackupStore : public QObject
{
    Q_OBJECT

private slots:
    void takesAndRestores_data();
    void takesAndRestores();
    void restoresAFileThatIsAlreadyBack();
    void restoreFailureLeavesTargetAndBackup_data();
    void restoreFailureLeavesTargetAndBackup();
    void takeFailureLeavesNoBackup_data();
    void takeFailureLeavesNoBackup();
    void removesTheStore();
    void fullFileSystemLosesNoBackup();
    void copiesToAFullStoreFailCleanly();
    void restoreByCopyOnAFullFileSystemWaitsForSpace();
};

void TestBackupStore::takesAndRestores_data()
{
    QTest::addColumn<bool>("acrossFileSystems");
    QTest::addColumn<bool>("removed");

    QTest::newRow("linked, replaced") << false << false;
    QTest::newRow("linked, removed with its directory") << false << true;
    QTest::newRow("copied to another file system, replaced") << true << false;
    QTest::newRow("copied to another file system, removed") << true << true;
}

// The old file comes back byte- and mode-identical after a replacement or a removal, its
// directory recreated; the backup stays until the store is removed, and nothing else is left.
void TestBackupStore::takesAndRestores()
{
    QFETCH(bool, acrossFileSystems);
    QFETCH(bool, removed);

    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString otherBase = "/dev/shm";
    if (acrossFileSystems && statusOf(otherBase).st_dev == statusOf(temp.path()).st_dev)
        QSKIP("needs /dev/shm on another file system than the temporary directory");
    QTemporaryDir other(otherBase + "/tst_backupstore-XXXXXX");
    QVERIFY(other.isValid());
    const QString root = temp.path() + "/root";
    const QString target = root + "/bin/vorn";
    QVERIFY(TestFiles::writeFile(target, OldContent, 0751));
    const QStringList before = TreeSnapshot::of(root);
    const ino_t oldInode = statusOf(target).st_ino;

    BackupStore store(acrossFileSystems ? other.path() + "/store"
                                        : BackupStore::directoryFor(temp.path(), "run1"));
    QVERIFY2(store.create(), qPrintable(store.errorString()));
    QString backup;
    QVERIFY2(store.take(target, backup), qPrintable(store.errorString()));
    QVERIFY2(store.sync(), qPrintable(store.errorString()));
    QCOMPARE(store.linkedCount(), acrossFileSystems ? 0 : 1);
    QCOMPARE(store.copiedCount(), acrossFileSystems ? 1 : 0);
    QVERIFY(backup.startsWith(store.directory() + "/"));
    QCOMPARE(PackageFixture::readFile(backup), OldContent);
    QCOMPARE(statusOf(backup).st_mode & 07777, mode_t(0751));
    if (removed)
        QVERIFY(QDir(root + "/bin").removeRecursively());
    else
        QVERIFY(replace(target, "new version"));

    QVERIFY2(store.restore(backup, target), qPrintable(store.errorString()));

    QCOMPARE(TreeSnapshot::of(root), before);
    if (!acrossFileSystems)
        QCOMPARE(statusOf(target).st_ino, oldInode);
    QCOMPARE(PackageFixture::readFile(backup), OldContent);
    QVERIFY(store.remove());
    QCOMPARE(TreeSnapshot::of(root), before);
    QVERIFY(!QFileInfo::exists(store.directory()));
}

// A run killed after taking a backup but before changing the file: restoring renames a link to
// the very same file over it, which rename(2) does by doing nothing, leaving the link behind
// unless the restore sees it first.
void TestBackupStore::restoresAFileThatIsAlreadyBack()
{
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString target = temp.path() + "/root/vorn";
    QVERIFY(TestFiles::writeFile(target, OldContent, 0755));
    const QStringList before = TreeSnapshot::of(temp.path() + "/root");
    BackupStore store(temp.path() + "/store");
    QVERIFY(store.create());
    QString backup;
    QVERIFY(store.take(target, backup));

    QVERIFY2(store.restore(backup, target), qPrintable(store.errorString()));
    QVERIFY2(store.restore(backup, target), qPrintable(store.errorString()));

    QCOMPARE(TreeSnapshot::of(temp.path() + "/root"), before);
}

void TestBackupStore::restoreFailureLeavesTargetAndBackup_data()
{
    QTest::addColumn<QString>("obstacle");

    QTest::newRow("a directory stands at the path") << "directory";
    QTest::newRow("a file stands where its directory goes") << "file as directory";
    QTest::newRow("the backup is missing") << "no backup";
}

void TestBackupStore::restoreFailureLeavesTargetAndBackup()
{
    QFETCH(QString, obstacle);

    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString root = temp.path() + "/root";
    QVERIFY(TestFiles::writeFile(root + "/lib/plugin.so", "old", 0644));
    BackupStore store(temp.path() + "/store");
    QVERIFY(store.create());
    QString backup;
    QVERIFY(store.take(root + "/lib/plugin.so", backup));
    QVERIFY(QDir(root).removeRecursively());
    if (obstacle == "directory")
        QVERIFY(TestFiles::writeFile(root + "/lib/plugin.so/inside", "new", 0644));
    if (obstacle == "file as directory")
        QVERIFY(TestFiles::writeFile(root + "/lib", "new", 0644));
    if (obstacle == "no backup")
        QVERIFY(QFile::remove(backup));
    const QStringList before = TreeSnapshot::of(temp.path());

    QVERIFY(!store.restore(backup, root + "/lib/plugin.so"));

    QVERIFY(!store.errorString().isEmpty());
    QCOMPARE(TreeSnapshot::of(temp.path()), before);
}

void TestBackupStore::takeFailureLeavesNoBackup_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("storeCreated");

    QTest::newRow("file missing") << "missing" << true;
    QTest::newRow("a directory") << "folder" << true;
    QTest::newRow("store not created") << "file" << false;
}

void TestBackupStore::takeFailureLeavesNoBackup()
{
    QFETCH(QString, file);
    QFETCH(bool, storeCreated);

    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    QVERIFY(TestFiles::writeFile(temp.path() + "/file", "old", 0600));
    QVERIFY(QDir().mkpath(temp.path() + "/folder"));
    BackupStore store(temp.path() + "/store");
    if (storeCreated)
        QVERIFY(store.create());
    const QStringList before = TreeSnapshot::of(temp.path());

    QString backup;
    QVERIFY(!store.take(temp.path() + "/" + file, backup));

    QVERIFY(!store.errorString().isEmpty());
    QCOMPARE(TreeSnapshot::of(temp.path()), before);
}

void TestBackupStore::removesTheStore()
{
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    QVERIFY(TestFiles::writeFile(temp.path() + "/root/a", "a", 0644));
    QVERIFY(TestFiles::writeFile(temp.path() + "/root/.b", "b", 0644));
    BackupStore store(BackupStore::directoryFor(temp.path() + "/root", "run"));
    QVERIFY(store.create());
    QVERIFY(!store.create());
    QString backup;
    QVERIFY(store.take(temp.path() + "/root/a", backup));
    QVERIFY(store.take(temp.path() + "/root/.b", backup));
    QVERIFY(store.take(temp.path() + "/root/a", backup));
    QCOMPARE(namesIn(store.directory()).size(), 3);

    QVERIFY2(store.remove(), qPrintable(store.errorString()));
    QVERIFY2(store.remove(), qPrintable(store.errorString()));

    QCOMPARE(namesIn(temp.path() + "/root"), (QStringList{".b", "a"}));
}

// On a file system without a free byte, the backup is still taken (a link needs no data), the
// replacement fails, and the restore needs no space either.
void TestBackupStore::fullFileSystemLosesNoBackup()
{
    VORN_RERUN_IN_PRIVATE_MOUNT_NAMESPACE();
    PrivateTmpfs tmpfs(128 * 1024);
    QVERIFY2(tmpfs.isMounted(), qPrintable(tmpfs.errorString()));
    const QString target = tmpfs.path() + "/root/vorn";
    QVERIFY(TestFiles::writeFile(target, TestFiles::randomBytes(16 * 1024), 0755));
    const QStringList before = TreeSnapshot::of(tmpfs.path() + "/root");
    BackupStore store(BackupStore::directoryFor(tmpfs.path() + "/root", "run"));
    QVERIFY(store.create());
    QVERIFY(tmpfs.fillUp());

    QString backup;
    QVERIFY2(store.take(target, backup), qPrintable(store.errorString()));
    QCOMPARE(store.linkedCount(), 1);
    QVERIFY(!replace(target, TestFiles::randomBytes(64 * 1024)));
    QVERIFY(QFile::remove(target));
    QVERIFY2(store.restore(backup, target), qPrintable(store.errorString()));
    QVERIFY(store.remove());

    QCOMPARE(TreeSnapshot::of(tmpfs.path() + "/root"), before);
}

// Where a link is impossible and the store's file system is full, the copy fails: the file is
// untouched and the store holds no partial backup.
void TestBackupStore::copiesToAFullStoreFailCleanly()
{
    VORN_RERUN_IN_PRIVATE_MOUNT_NAMESPACE();
    PrivateTmpfs rootFileSystem(256 * 1024);
    PrivateTmpfs storeFileSystem(64 * 1024);
    QVERIFY2(rootFileSystem.isMounted(), qPrintable(rootFileSystem.errorString()));
    QVERIFY2(storeFileSystem.isMounted(), qPrintable(storeFileSystem.errorString()));
    const QString target = rootFileSystem.path() + "/vorn";
    QVERIFY(TestFiles::writeFile(target, TestFiles::randomBytes(32 * 1024), 0755));
    BackupStore store(storeFileSystem.path() + "/store");
    QVERIFY(store.create());
    QVERIFY(storeFileSystem.fillUp(4096));
    const QStringList before = TreeSnapshot::of(rootFileSystem.path());

    QString backup;
    QVERIFY(!store.take(target, backup));

    QVERIFY2(store.errorString().contains("No space left on device"),
             qPrintable(store.errorString()));
    QCOMPARE(TreeSnapshot::of(rootFileSystem.path()), before);
    QCOMPARE(namesIn(store.directory()), QStringList());
}

// A backup copied to another file system goes back by a copy, which a full target file system
// refuses: the file there stays whole and the backup stays; once there is room it comes back.
void TestBackupStore::restoreByCopyOnAFullFileSystemWaitsForSpace()
{
    VORN_RERUN_IN_PRIVATE_MOUNT_NAMESPACE();
    PrivateTmpfs rootFileSystem(128 * 1024);
    PrivateTmpfs storeFileSystem(256 * 1024);
    QVERIFY2(rootFileSystem.isMounted(), qPrintable(rootFileSystem.errorString()));
    QVERIFY2(storeFileSystem.isMounted(), qPrintable(storeFileSystem.errorString()));
    const QString root = rootFileSystem.path() + "/root";
    const QString target = root + "/vorn";
    QVERIFY(TestFiles::writeFile(target, TestFiles::randomBytes(32 * 1024), 0750));
    const QStringList original = TreeSnapshot::of(root);
    BackupStore store(storeFileSystem.path() + "/store");
    QVERIFY(store.create());
    QString backup;
    QVERIFY(store.take(target, backup));
    QCOMPARE(store.copiedCount(), 1);
    QVERIFY(replace(target, "new"));
    QVERIFY(rootFileSystem.fillUp());
    const QStringList replaced = TreeSnapshot::of(root);

    QVERIFY(!store.restore(backup, target));
    QCOMPARE(TreeSnapshot::of(root), replaced);
    QCOMPARE(statusOf(backup).st_size, off_t(32 * 1024));

    QVERIFY(QFile::remove(rootFileSystem.path() + "/filler"));
    QVERIFY2(store.restore(backup, target), qPrintable(store.errorString()));
    QCOMPARE(TreeSnapshot::of(root), original);
}

QTEST_GUILESS_MAIN(TestBackupStore)
#include "tst_backupstore.moc"
