// The package installer's second stage: the manifest's identity check and file instructions
// against a real install root, with the run's backups and the root's permissions.
#include "messages.h"
#include "packagefixture.h"
#include "testfiles.h"
#include "treesnapshot.h"
#include "vornupdatepackage.h"

#include <QtTest>

namespace {

// Every package here is project "vornim", name "chat", type "plugin", link ".../chat.zip", so
// its manifest is "chat.xml" and its unique prefix "vornim_chat_plugin".
QList<PackageFixture::Entry> archiveOf(const QString &manifest, const QStringList &files)
{
    QList<PackageFixture::Entry> entries;
    if (!manifest.isNull())
        entries.append({"chat.xml", manifest.toUtf8()});
    for (const QString &file : files)
        entries.append({file.section('=', 0, 0).toUtf8(), file.section('=', 1).toUtf8()});
    return entries;
}

// "path=content" writes a file, "path->target" makes a symbolic link.
bool writeFiles(const QString &dir, const QStringList &files)
{
    for (const QString &file : files) {
        if (file.contains("->")) {
            const QString link = dir + "/" + file.section("->", 0, 0);
            if (!QDir().mkpath(QFileInfo(link).path()) || !QFile::link(file.section("->", 1), link))
                return false;
            continue;
        }
        if (!TestFiles::writeFile(dir + "/" + file.section('=', 0, 0),
                                  file.section('=', 1).toUtf8()))
            return false;
    }
    return true;
}

// Everything in the world outside the install root, the download directory and the state
// directory, where the run keeps its journal.
QStringList outsideRoot(const PackageFixture &world)
{
    QStringList lines = TreeSnapshot::of(world.path());
    lines.removeIf([](const QString &line) {
        return line.startsWith("plugins/") || line.startsWith("vupdates/") ||
               line.startsWith("state/");
    });
    return lines;
}

bool isBackupStore(const QString &relativePath)
{
    return relativePath.startsWith(".vornupdater-backup-");
}

// The root's files as the user sees them: without the backups that the run keeps there.
QStringList installedFiles(const QString &root)
{
    QStringList files = PackageFixture::files(root);
    files.removeIf(isBackupStore);
    return files;
}

// The run's backup stores in root, absolute.
QStringList backupStores(const QString &root)
{
    QStringList stores = QDir(root).entryList({".vornupdater-backup-*"},
                                              QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (QString &store : stores)
        store.prepend(root + "/");
    return stores;
}

// The content of every backup in the root's stores, sorted: which old files the run keeps.
QStringList backupContents(const QString &root)
{
    QStringList contents;
    for (const QString &store : backupStores(root)) {
        for (const QString &file : PackageFixture::files(store))
            contents.append(file.section('=', 1));
    }
    contents.sort();
    return contents;
}

} // namespace

Q_DECLARE_METATYPE(Outcome::Kind)

class TestPackageManifest : public QObject
{
    Q_OBJECT

private slots:
    void packageCheck_data();
    void packageCheck();
    void fileInstructions_data();
    void fileInstructions();
    void installedFilesTakeTheRootMode_data();
    void installedFilesTakeTheRootMode();
    void rootCreatedByThePackageKeepsCopiedModes();

private:
    void addInstructionColumns();
    void runManifestRow();
};

void TestPackageManifest::addInstructionColumns()
{
    QTest::addColumn<QStringList>("rootBefore");
    QTest::addColumn<QStringList>("archive");
    QTest::addColumn<QString>("manifest");
    QTest::addColumn<Outcome::Kind>("kind");
    // The words the user is shown for the failure; empty for a package that installs.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("rootAfter");
    // The content of each backup the run keeps until it ends.
    QTest::addColumn<QStringList>("backups");
}

void TestPackageManifest::packageCheck_data()
{
    addInstructionColumns();
    const QStringList archive{"a.txt=A", "b.txt=B"};
    const QString fileA = "<file name='a.txt' action='add'/>";
    const QString fileB = "<file name='b.txt' action='add'/>";
    const QStringList both{"a.txt=A", "b.txt=B"};

    QTest::newRow("no attributes")
        << QStringList() << archive << "<package>" + fileA + fileB + "</package>"
        << Outcome::Success << "" << both << QStringList();
    QTest::newRow("every attribute matches")
        << QStringList() << archive
        << "<package project='vornim' name='chat' type='plugin'>" + fileA + fileB + "</package>"
        << Outcome::Success << "" << both << QStringList();
    QTest::newRow("other attributes passed over")
        << QStringList() << archive
        << "<package version='9' Project='x' p:name='x' xmlns:p='urn:p'>" + fileA + fileB +
               "</package>"
        << Outcome::Success << "" << both << QStringList();
    // A manifest without a package element could be anything (an error page, say).
    QTest::newRow("element name in capitals is another element")
        << QStringList() << archive << "<Package project='other'>" + fileA + fileB + "</Package>"
        << Outcome::ManifestUnreadable
        << "Cannot read the update's manifest chat.xml (it has no package element)" << QStringList()
        << QStringList();
    QTest::newRow("an error page")
        << QStringList() << archive
        << "<html><head><title>404 Not Found</title></head><body>" + fileA + "</body></html>"
        << Outcome::ManifestUnreadable
        << "Cannot read the update's manifest chat.xml (it has no package element)" << QStringList()
        << QStringList();
    QTest::newRow("project in capitals")
        << QStringList() << archive << "<package project='Vornim'>" + fileA + "</package>"
        << Outcome::WrongProject << "Wrong project!" << QStringList() << QStringList();
    QTest::newRow("name differs") << QStringList() << archive
                                  << "<package name='chat2'>" + fileA + "</package>"
                                  << Outcome::WrongName << "Wrong name!" << QStringList()
                                  << QStringList();
    QTest::newRow("type in capitals")
        << QStringList() << archive << "<package type='Plugin'>" + fileA + "</package>"
        << Outcome::WrongType << "Wrong type!" << QStringList() << QStringList();
    QTest::newRow("empty value differs")
        << QStringList() << archive << "<package project=''>" + fileA + "</package>"
        << Outcome::WrongProject << "Wrong project!" << QStringList() << QStringList();
    QTest::newRow("first differing attribute in document order")
        << QStringList() << archive << "<package type='app' project='x' name='y'/>"
        << Outcome::WrongType << "Wrong type!" << QStringList() << QStringList();
    QTest::newRow("file before the package element runs first")
        << QStringList() << archive
        << "<root>" + fileA + "<package project='other'/>" + fileB + "</root>"
        << Outcome::WrongProject << "Wrong project!" << QStringList{"a.txt=A"} << QStringList();
    QTest::newRow("second package element is checked too")
        << QStringList() << archive
        << "<package project='vornim'>" + fileA + "<package name='other'/>" + fileB + "</package>"
        << Outcome::WrongName << "Wrong name!" << QStringList{"a.txt=A"} << QStringList();
    QTest::newRow("several matching package elements")
        << QStringList() << archive
        << "<root><package name='chat'/>" + fileA + "<package type='plugin'/>" + fileB + "</root>"
        << Outcome::Success << "" << both << QStringList();
}

void TestPackageManifest::packageCheck()
{
    runManifestRow();
}

void TestPackageManifest::fileInstructions_data()
{
    addInstructionColumns();
    const QString none;
    const QStringList nothing;
    const auto manifest = [](const QString &files) {
        return "<package>" + files + "</package>";
    };
    const auto add = [](const QString &path, const QString &name) {
        return QString("<file path='%1' name='%2' action='add'/>").arg(path, name);
    };

    QTest::newRow("add a new file")
        << nothing << QStringList{"x.txt=new"} << manifest(add("", "x.txt")) << Outcome::Success
        << none << QStringList{"x.txt=new"} << nothing;
    QTest::newRow("add into directories that do not exist")
        << QStringList{"keep.txt=keep"} << QStringList{"a/b/x.txt=new"}
        << manifest(add("a/b", "x.txt")) << Outcome::Success << none
        << QStringList{"a/b/x.txt=new", "keep.txt=keep"} << nothing;
    QTest::newRow("add over an existing file")
        << QStringList{"x.txt=old"} << QStringList{"x.txt=new"} << manifest(add("", "x.txt"))
        << Outcome::Success << none << QStringList{"x.txt=new"} << QStringList{"old"};
    QTest::newRow("action in capitals")
        << QStringList{"x.txt=old"} << QStringList{"x.txt=new"}
        << manifest("<file path='' name='x.txt' action='ADD'/>") << Outcome::Success << none
        << QStringList{"x.txt=new"} << QStringList{"old"};
    QTest::newRow("remove in mixed case")
        << QStringList{"sub/x.txt=old", "y.txt=y"} << nothing
        << manifest("<file path='sub' name='x.txt' action='rEmOvE'/>") << Outcome::Success << none
        << QStringList{"y.txt=y"} << QStringList{"old"};
    QTest::newRow("remove a missing file")
        << QStringList{"y.txt=y"} << nothing
        << manifest("<file path='' name='x.txt' action='remove'/>") << Outcome::Success << none
        << QStringList{"y.txt=y"} << nothing;
    // An instruction that changes nothing needs no backup.
    QTest::newRow("no action over an existing file")
        << QStringList{"x.txt=old"} << QStringList{"x.txt=new"}
        << manifest("<file path='' name='x.txt'/>") << Outcome::Success << none
        << QStringList{"x.txt=old"} << nothing;
    QTest::newRow("unknown action over an existing file")
        << QStringList{"x.txt=old"} << QStringList{"x.txt=new"}
        << manifest("<file path='' name='x.txt' action='delete'/>") << Outcome::Success << none
        << QStringList{"x.txt=old"} << nothing;
    QTest::newRow("package prefix over an existing file")
        << QStringList{"vornim_chat_plugin.flag=old"} << QStringList{"vornim_chat_plugin.flag=new"}
        << manifest(add("", "vornim_chat_plugin.flag")) << Outcome::Success << none << nothing
        << QStringList{"old"};
    QTest::newRow("package prefix is case-sensitive")
        << nothing << QStringList{"Vornim_chat_plugin.flag=new"}
        << manifest(add("", "Vornim_chat_plugin.flag")) << Outcome::Success << none
        << QStringList{"Vornim_chat_plugin.flag=new"} << nothing;
    QTest::newRow("missing source leaves the target untouched")
        << QStringList{"x.txt=old"} << nothing << manifest(add("", "x.txt"))
        << Outcome::FileUncopyable << "Cannot copy file @WORK@/x.txt to @ROOT@/x.txt!"
        << QStringList{"x.txt=old"} << nothing;
    QTest::newRow("instructions before a failure stay done")
        << nothing << QStringList{"a.txt=A"}
        << manifest(add("", "a.txt") + add("d", "missing.txt") + add("", "a.txt"))
        << Outcome::FileUncopyable
        << "Cannot copy file @WORK@/d/missing.txt to @ROOT@/d/missing.txt!"
        << QStringList{"a.txt=A"} << nothing;
    QTest::newRow("dot dot that stays inside the root")
        << nothing << QStringList{"b/x.txt=new"} << manifest(add("a/../b", "x.txt"))
        << Outcome::Success << none << QStringList{"b/x.txt=new"} << nothing;
    QTest::newRow("dot dot that leaves the root")
        << nothing << QStringList{"x.txt=new"}
        << manifest(add("..", "x.txt") + "<file path='..' name='keep.txt' action='remove'/>")
        << Outcome::Success << none << nothing << nothing;
    QTest::newRow("sibling that starts with the root's name")
        << nothing << QStringList{"x.txt=new"}
        << manifest(add("../plugins2", "x.txt") +
                    "<file path='../plugins2' name='keep.txt' action='remove'/>")
        << Outcome::Success << none << nothing << nothing;
    QTest::newRow("name that climbs out")
        << nothing << nothing << manifest("<file path='' name='../keep.txt' action='remove'/>")
        << Outcome::Success << none << nothing << nothing;
    QTest::newRow("absolute-looking path stays below the root")
        << nothing << QStringList{"etc/x.txt=new"} << manifest(add("/etc", "x.txt"))
        << Outcome::Success << none << QStringList{"etc/x.txt=new"} << nothing;
    QTest::newRow("empty path installs directly below the root")
        << QStringList{"sub/x.txt=deep"} << QStringList{"x.txt=new"}
        << manifest("<file name='x.txt' action='add'/>") << Outcome::Success << none
        << QStringList{"sub/x.txt=deep", "x.txt=new"} << nothing;
    // Half a manifest is not the package: nothing of it is made.
    QTest::newRow("xml error after some instructions")
        << QStringList{"a.txt=old"} << QStringList{"a.txt=A", "b.txt=B", "c.txt=C"}
        << "<package>" + add("", "a.txt") + add("", "b.txt") + "<file <broken/>" +
               add("", "c.txt") + "</package>"
        << Outcome::ManifestUnreadable
        << "Cannot read the update's manifest chat.xml (line 1: Expected '>' or '/', but got "
           "'<'.)"
        << QStringList{"a.txt=old"} << nothing;
    QTest::newRow("manifest cut short")
        << nothing << QStringList{"a.txt=A"} << "<package>" + add("", "a.txt")
        << Outcome::ManifestUnreadable
        << "Cannot read the update's manifest chat.xml (line 1: Premature end of document.)"
        << nothing << nothing;
    // Without its manifest a package would install nothing and still count as installed.
    QTest::newRow("missing manifest")
        << QStringList{"x.txt=old"} << QStringList{"x.txt=new"} << QString()
        << Outcome::ArchiveUnopenable << "Unable to open update archive" << QStringList{"x.txt=old"}
        << nothing;
    QTest::newRow("manifest that is a directory")
        << QStringList{"x.txt=old"} << QStringList{"chat.xml/=", "x.txt=new"} << QString()
        << Outcome::ArchiveUnopenable << "Unable to open update archive" << QStringList{"x.txt=old"}
        << nothing;
    // A package's backups are all taken before its first change, so each one of a file named
    // twice keeps the old file.
    QTest::newRow("file named twice is backed up as it was")
        << QStringList{"x.txt=old"} << QStringList{"x.txt=new"}
        << manifest(add("", "x.txt") + "<file path='' name='x.txt' action='remove'/>")
        << Outcome::Success << none << nothing << QStringList{"old", "old"};
    QTest::newRow("same file through another spelling of its path")
        << QStringList{"a/x.txt=old"} << QStringList{"a/x.txt=new"}
        << manifest(add("a", "x.txt") + add("./a//", "x.txt")) << Outcome::Success << none
        << QStringList{"a/x.txt=new"} << QStringList{"old", "old"};
    QTest::newRow("source outside the work directory")
        << nothing << nothing << manifest(add("../plugins/sub", "x.txt")) << Outcome::FileUncopyable
        << "Cannot copy file @DOWNLOADS@/plugins/sub/x.txt to @ROOT@/sub/x.txt!" << nothing
        << nothing;
    // The backups are kept in the root, out of the archive's reach: entries where they once
    // went are just extracted.
    QTest::newRow("archive entries where backups once went")
        << QStringList{"sub/x.txt=old"}
        << QStringList{"unwind/x.txt=planted", "unwind/sub/x.txt=planted", "sub/x.txt=new"}
        << manifest(add("sub", "x.txt")) << Outcome::Success << none << QStringList{"sub/x.txt=new"}
        << QStringList{"old"};
    // The root's updater entries (backups, new files not yet renamed) are not the package's to
    // change, however the path is spelled.
    QTest::newRow("updater entries are passed over")
        << QStringList{".vornupdater-kept/x.txt=kept", ".vornupdater-kept/y.txt=kept"}
        << QStringList{".vornupdater-kept/x.txt=new", ".vornupdater-new-abcdef=new"}
        << manifest(add(".vornupdater-kept", "x.txt") + add("", ".vornupdater-new-abcdef") +
                    "<file path='sub/../.vornupdater-kept' name='y.txt' action='remove'/>")
        << Outcome::Success << none
        << QStringList{".vornupdater-kept/x.txt=kept", ".vornupdater-kept/y.txt=kept"} << nothing;
    // Symbolic links on the way to a target are followed while they stay in the root; one that
    // leads out fails the instruction, and nothing outside the root is created or removed.
    const QString leavesRoot = "Cannot install @ROOT@/%1: a symbolic link on its way leads out "
                               "of the messenger's directory.";
    QTest::newRow("link that stays inside the root")
        << QStringList{"real/x.txt=old", "lib->real"} << QStringList{"lib/x.txt=new"}
        << manifest(add("lib", "x.txt")) << Outcome::Success << none
        << QStringList{"real/x.txt=new"} << QStringList{"old"};
    QTest::newRow("link out of the root, addition")
        << QStringList{"keep.txt=keep", "lib->../plugins2"} << QStringList{"lib/x.txt=new"}
        << manifest(add("lib", "x.txt")) << Outcome::PathLeavesRoot << leavesRoot.arg("lib/x.txt")
        << QStringList{"keep.txt=keep"} << nothing;
    QTest::newRow("link out of the root, addition into new directories")
        << QStringList{"lib->../plugins2"} << QStringList{"lib/new/x.txt=new"}
        << manifest(add("lib/new", "x.txt")) << Outcome::PathLeavesRoot
        << leavesRoot.arg("lib/new/x.txt") << nothing << nothing;
    QTest::newRow("link out of the root, removal")
        << QStringList{"lib->../plugins2"} << nothing
        << manifest("<file path='lib' name='keep.txt' action='remove'/>") << Outcome::PathLeavesRoot
        << leavesRoot.arg("lib/keep.txt") << nothing << nothing;
    QTest::newRow("absolute link out of the root")
        << QStringList{"lib->/tmp"} << QStringList{"lib/x.txt=new"} << manifest(add("lib", "x.txt"))
        << Outcome::PathLeavesRoot << leavesRoot.arg("lib/x.txt") << nothing << nothing;
    // A backup that cannot be taken fails the instruction before anything of the package is
    // changed: its backups are all taken first.
    QTest::newRow("directory as the target of a removal")
        << QStringList{"d/y.txt=y"} << nothing
        << manifest("<file path='' name='d' action='remove'/>") << Outcome::FileUncopyable
        << "Cannot copy file @ROOT@/d to @STORE@!" << QStringList{"d/y.txt=y"} << nothing;
    QTest::newRow("directory as the target of an addition")
        << QStringList{"d/y.txt=y"} << QStringList{"d=new"} << manifest(add("", "d"))
        << Outcome::FileUncopyable << "Cannot copy file @ROOT@/d to @STORE@!"
        << QStringList{"d/y.txt=y"} << nothing;
    QTest::newRow("failed backup after another instruction")
        << QStringList{"a.txt=old", "d/y.txt=y"} << QStringList{"a.txt=new"}
        << manifest(add("", "a.txt") + "<file path='' name='d' action='remove'/>")
        << Outcome::FileUncopyable << "Cannot copy file @ROOT@/d to @STORE@!"
        << QStringList{"a.txt=old", "d/y.txt=y"} << QStringList{"old"};
}

void TestPackageManifest::fileInstructions()
{
    runManifestRow();
}

// Runs one manifest against a seeded root and compares the root, the backups and the outcome
// with its words; nothing outside the root may change. A failure in the root (a backup, a
// rename) adds the system's words, one in the work directory none. Then the run ends as the
// engine ends it, committed after a success, rolled back after a failure, and leaves no
// backups and no journal behind.
void TestPackageManifest::runManifestRow()
{
    QFETCH(QStringList, rootBefore);
    QFETCH(QStringList, archive);
    QFETCH(QString, manifest);
    QFETCH(Outcome::Kind, kind);
    QFETCH(QString, text);
    QFETCH(QStringList, rootAfter);
    QFETCH(QStringList, backups);

    PackageFixture world;
    QVERIFY(world.isValid());
    QVERIFY(QDir().mkpath(world.pluginRoot()));
    QVERIFY(writeFiles(world.pluginRoot(), rootBefore));
    // The root's parent and a sibling whose name starts with the root's, for paths that climb.
    QVERIFY(TestFiles::writeFile(world.path() + "/keep.txt", "keep"));
    QVERIFY(TestFiles::writeFile(world.path() + "/plugins2/keep.txt", "keep"));
    QVERIFY(TestFiles::writeFile(world.downloadDir() + "/plugins/sub/x.txt", "planted"));
    QVERIFY(world.writeArchive(archiveOf(manifest, archive)));
    const QStringList outsideBefore = outsideRoot(world);
    const QStringList updaterEntriesBefore = PackageFixture::runEntries(world.pluginRoot());
    VornUpdatePackage package(world.update, world.roots());
    QStringList log;

    const Outcome outcome = package.install(world.downloadDir(), world.transaction(), log);

    // A backup that cannot be taken names the run's store, whose name is the run's own.
    const QStringList store =
        QDir(world.pluginRoot()).entryList({".vornupdater-backup-*"}, QDir::Dirs | QDir::Hidden);
    text.replace("@WORK@", world.workDir())
        .replace("@DOWNLOADS@", world.downloadDir())
        .replace("@STORE@", world.pluginRoot() + "/" + store.value(0))
        .replace("@ROOT@", world.pluginRoot());
    QCOMPARE(outcome.kind, kind);
    QCOMPARE(Messages::packageFailure(outcome), text);
    if (kind == Outcome::PathLeavesRoot)
        QVERIFY2(outcome.reason.contains(" leads out of " + world.pluginRoot()),
                 qPrintable(outcome.reason));
    else if (kind == Outcome::ManifestUnreadable)
        QVERIFY(!outcome.reason.isEmpty());
    else if (outcome.file.startsWith(world.pluginRoot() + "/"))
        QVERIFY2(outcome.reason.contains(outcome.file + ": "), qPrintable(outcome.reason));
    else
        QVERIFY2(outcome.reason.isEmpty(), qPrintable(outcome.reason));
    QCOMPARE(installedFiles(world.pluginRoot()), rootAfter);
    QCOMPARE(backupContents(world.pluginRoot()), backups);
    QCOMPARE(outsideRoot(world), outsideBefore);

    if (outcome.succeeded()) {
        QVERIFY2(world.transaction().commit(), qPrintable(world.transaction().errorString()));
        QCOMPARE(installedFiles(world.pluginRoot()), rootAfter);
    } else {
        QCOMPARE(world.transaction().rollBack().size(), 0);
        const QStringList restored = installedFiles(world.pluginRoot());
        for (const QString &file : std::as_const(rootBefore)) {
            if (file.contains("->"))
                QVERIFY(QFileInfo(world.pluginRoot() + "/" + file.section("->", 0, 0)).isSymLink());
            else
                QVERIFY2(restored.contains(file), qPrintable(file));
        }
    }
    QCOMPARE(PackageFixture::runEntries(world.pluginRoot()), updaterEntriesBefore);
    QCOMPARE(world.journals(), QStringList());
    QCOMPARE(outsideRoot(world), outsideBefore);
}

void TestPackageManifest::installedFilesTakeTheRootMode_data()
{
    QTest::addColumn<int>("rootMode");

    QTest::newRow("rwxr-xr-x") << 0755;
    QTest::newRow("rwxr-x---") << 0750;
    QTest::newRow("rwx--x--x") << 0711;
    QTest::newRow("rwxrwxr-x") << 0775;
}

// "add" over an existing file: the backup keeps the old file and its mode until the run ends,
// the new file has exactly the mode of the root directory.
void TestPackageManifest::installedFilesTakeTheRootMode()
{
    QFETCH(int, rootMode);

    PackageFixture world;
    QVERIFY(world.isValid());
    QVERIFY(TestFiles::writeFile(world.pluginRoot() + "/bin/tool", "old", 0600));
    QVERIFY(world.writeArchive(archiveOf("<package><file path='bin' name='tool' action='add'/>"
                                         "<file path='' name='new.txt' action='add'/></package>",
                                         {"bin/tool=new", "new.txt=new"})));
    const QString mode = QString::number(rootMode, 8);
    QVERIFY(QFile::setPermissions(world.pluginRoot(),
                                  QFile::Permissions::fromInt(((rootMode >> 6) & 7) << 12 |
                                                              ((rootMode >> 3) & 7) << 4 |
                                                              (rootMode & 7))));
    VornUpdatePackage package(world.update, world.roots());
    QStringList log;

    QCOMPARE(package.install(world.downloadDir(), world.transaction(), log).kind, Outcome::Success);

    const QStringList stores = backupStores(world.pluginRoot());
    QCOMPARE(stores.size(), 1);
    const QStringList backups = PackageFixture::files(stores[0]);
    QCOMPARE(backups.size(), 1);
    const QString backup = stores[0] + "/" + backups[0].section('=', 0, 0);
    QCOMPARE(PackageFixture::readFile(backup), QByteArray("old"));
    QCOMPARE(QFileInfo(backup).permissions() & 0x7077, QFile::Permissions::fromInt(0x6000));
    QVERIFY(world.transaction().commit());
    QCOMPARE(PackageFixture::runEntries(world.pluginRoot()), QStringList());
    const QStringList root = TreeSnapshot::of(world.pluginRoot());
    QCOMPARE(root.filter(QRegularExpression("^bin/tool file ")).value(0).section(' ', 2, 2), mode);
    QCOMPARE(root.filter(QRegularExpression("^new.txt file ")).value(0).section(' ', 2, 2), mode);
    QCOMPARE(PackageFixture::readFile(world.pluginRoot() + "/bin/tool"), QByteArray("new"));
}

// A plugin root that did not exist when the package was made has no mode to hand on: installed
// files keep the mode they were extracted with instead of losing every permission.
void TestPackageManifest::rootCreatedByThePackageKeepsCopiedModes()
{
    PackageFixture world;
    QVERIFY(world.isValid());
    QVERIFY(world.writeArchive(
        archiveOf("<package><file path='lib' name='plugin.so' action='add'/></package>",
                  {"lib/plugin.so=code"})));
    VornUpdatePackage package(world.update, world.roots());
    QStringList log;

    QCOMPARE(world.installRun(package, log).kind, Outcome::Success);

    const QString installed = world.pluginRoot() + "/lib/plugin.so";
    QCOMPARE(QFileInfo(installed).permissions(),
             QFileInfo(world.workDir() + "/lib/plugin.so").permissions());
    QVERIFY(QFileInfo(installed).permissions().testFlag(QFile::ReadOwner));
    QCOMPARE(PackageFixture::readFile(installed), QByteArray("code"));
}

QTEST_GUILESS_MAIN(TestPackageManifest)
#include "tst_packagemanifest.moc"
