// Undoing a package: unwind puts back every file that install backed up, with its content and
// mode, and a failed install followed by unwind leaves the install root as it was.
#include "packagefixture.h"
#include "treesnapshot.h"
#include "vornupdatepackage.h"

#include <QtTest>

namespace {

// An install root with files of several modes, a directory that holds one file, and a file
// that the manifest names twice.
bool seedRoot(const QString &root)
{
    return PackageFixture::writeFile(root + "/bin/tool.sh", "#!/bin/sh\nold\n", 0755) &&
           PackageFixture::writeFile(root + "/conf/settings.ini", "old settings", 0600) &&
           PackageFixture::writeFile(root + "/conf/keep.ini", "kept", 0644) &&
           PackageFixture::writeFile(root + "/data/gone.txt", "old data", 0640) &&
           PackageFixture::writeFile(root + "/twice.txt", "first state", 0604) &&
           PackageFixture::writeFile(root + "/.hidden", "hidden", 0400);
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

} // namespace

class TestPackageUnwind : public QObject
{
    Q_OBJECT

private slots:
    void restoresEveryBackedUpFile();
    void rollsBackAFailedInstall();
    void packagesWithoutBackupsUnwindNothing_data();
    void packagesWithoutBackupsUnwindNothing();
    void stopsAtTheFirstFileItCannotRestore();
    void failsWhenADirectoryCannotBeRecreated();
};

// Content and modes come back, a removed directory is recreated, a file named twice gets its
// first state, newly added files stay; a second unwind gives the same tree.
void TestPackageUnwind::restoresEveryBackedUpFile()
{
    PackageFixture world;
    QVERIFY(world.isValid());
    QVERIFY(seedRoot(world.pluginRoot()));
    QVERIFY(world.writeArchive(ChangingArchive));
    const QStringList before = TreeSnapshot::of(world.pluginRoot());
    VornUpdatePackage package(world.update, world.roots());
    QStringList log;
    QCOMPARE(package.install(world.downloadDir(), log).kind, Outcome::Success);
    QCOMPARE(PackageFixture::readFile(world.pluginRoot() + "/twice.txt"),
             QByteArray("second state"));
    QVERIFY(QDir(world.pluginRoot()).rmdir("data"));

    QCOMPARE(package.unwind(world.downloadDir()).kind, Outcome::Success);

    QStringList expected = before;
    expected << TreeSnapshot::of(world.pluginRoot()).filter(QRegularExpression("^new[ /]"));
    expected.sort();
    QCOMPARE(expected.filter(QRegularExpression("^new[ /]")).size(), 2);
    QCOMPARE(TreeSnapshot::of(world.pluginRoot()), expected);
    QCOMPARE(PackageFixture::readFile(world.pluginRoot() + "/new/added.txt"), QByteArray("added"));

    QCOMPARE(package.unwind(world.downloadDir()).kind, Outcome::Success);
    QCOMPARE(TreeSnapshot::of(world.pluginRoot()), expected);
}

// A package that fails half-way has changed files already; unwind undoes every one of them.
void TestPackageUnwind::rollsBackAFailedInstall()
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
    const Outcome failed = package.install(world.downloadDir(), log);
    QCOMPARE(failed.kind, Outcome::FileUncopyable);
    QCOMPARE(failed.file, world.workDir() + "/conf/keep.ini");
    QCOMPARE(failed.target, world.pluginRoot() + "/conf/keep.ini");
    QVERIFY(!QFileInfo::exists(world.pluginRoot() + "/conf/keep.ini"));

    QCOMPARE(package.unwind(world.downloadDir()).kind, Outcome::Success);

    QCOMPARE(TreeSnapshot::of(world.pluginRoot()), before);
}

void TestPackageUnwind::packagesWithoutBackupsUnwindNothing_data()
{
    QTest::addColumn<QString>("stage");

    QTest::newRow("never installed") << "fresh";
    QTest::newRow("install failed before the manifest") << "no archive";
    QTest::newRow("only new files added") << "new files";
}

void TestPackageUnwind::packagesWithoutBackupsUnwindNothing()
{
    QFETCH(QString, stage);

    PackageFixture world;
    QVERIFY(world.isValid());
    QVERIFY(seedRoot(world.pluginRoot()));
    if (stage == "new files")
        QVERIFY(world.writeArchive({{"chat.xml", "<package><file path='new' name='added.txt' "
                                                 "action='add'/></package>"},
                                    {"new/added.txt", "added"}}));
    VornUpdatePackage package(world.update, world.roots());
    if (stage != "fresh") {
        QStringList log;
        QCOMPARE(package.install(world.downloadDir(), log).kind,
                 stage == "new files" ? Outcome::Success : Outcome::ArchiveUnopenable);
    }
    const QStringList before = TreeSnapshot::of(world.path());

    QCOMPARE(package.unwind(world.downloadDir()).kind, Outcome::Success);

    QCOMPARE(TreeSnapshot::of(world.path()), before);
}

// A backup that has gone missing ends unwind at that file: the files before it are back, the
// ones after it are not.
void TestPackageUnwind::stopsAtTheFirstFileItCannotRestore()
{
    PackageFixture world;
    QVERIFY(world.isValid());
    QVERIFY(seedRoot(world.pluginRoot()));
    QVERIFY(world.writeArchive(ChangingArchive));
    VornUpdatePackage package(world.update, world.roots());
    QStringList log;
    QCOMPARE(package.install(world.downloadDir(), log).kind, Outcome::Success);
    QVERIFY(QFile::remove(world.unwindDir() + "/data/gone.txt"));

    const Outcome unwound = package.unwind(world.downloadDir());

    QCOMPARE(unwound.kind, Outcome::RollbackIncomplete);
    QCOMPARE(unwound.component, QString("chat"));

    QCOMPARE(PackageFixture::readFile(world.pluginRoot() + "/bin/tool.sh"),
             QByteArray("#!/bin/sh\nold\n"));
    QCOMPARE(PackageFixture::readFile(world.pluginRoot() + "/conf/settings.ini"),
             QByteArray("old settings"));
    QVERIFY(!QFileInfo::exists(world.pluginRoot() + "/data/gone.txt"));
    QCOMPARE(PackageFixture::readFile(world.pluginRoot() + "/twice.txt"),
             QByteArray("second state"));
}

// Directories are recreated before any file is restored; one that cannot be recreated ends
// unwind before the files.
void TestPackageUnwind::failsWhenADirectoryCannotBeRecreated()
{
    PackageFixture world;
    QVERIFY(world.isValid());
    QVERIFY(PackageFixture::writeFile(world.pluginRoot() + "/y.txt", "old"));
    QVERIFY(PackageFixture::writeFile(world.pluginRoot() + "/a/b/x.txt", "old"));
    QVERIFY(world.writeArchive({{"chat.xml", "<package>"
                                             "<file path='' name='y.txt' action='add'/>"
                                             "<file path='a/b' name='x.txt' action='remove'/>"
                                             "</package>"},
                                {"y.txt", "new"}}));
    VornUpdatePackage package(world.update, world.roots());
    QStringList log;
    QCOMPARE(package.install(world.downloadDir(), log).kind, Outcome::Success);
    QVERIFY(QDir(world.pluginRoot() + "/a").removeRecursively());
    QVERIFY(PackageFixture::writeFile(world.pluginRoot() + "/a", "a file now"));

    const Outcome unwound = package.unwind(world.downloadDir());

    QCOMPARE(unwound.kind, Outcome::RollbackIncomplete);
    QCOMPARE(unwound.component, QString("chat"));

    QCOMPARE(PackageFixture::readFile(world.pluginRoot() + "/y.txt"), QByteArray("new"));
    QCOMPARE(PackageFixture::readFile(world.pluginRoot() + "/a"), QByteArray("a file now"));
}

QTEST_GUILESS_MAIN(TestPackageUnwind)
#include "tst_packageunwind.moc"
