// The package installer's first stage: which packages it refuses, and how it extracts an archive
// into its work directory, with every failure and the words the user is shown for it.
#include "messages.h"
#include "packagefixture.h"
#include "privatetmpfs.h"
#include "testfiles.h"
#include "treesnapshot.h"
#include "vornupdatepackage.h"

#include <QtTest>

#include <optional>

using Entry = PackageFixture::Entry;
using Entries = QList<Entry>;

namespace {

// A manifest that would install "x.txt", for packages that must not install anything.
const QByteArray AddX = "<package><file path='' name='x.txt' action='add'/></package>";

// Byte i is (7i + i/13) mod 256, so i = 20 gives 141 and i = 26 gives 184; the drift from i/13
// keeps the sequence from repeating every 256 bytes. A size of 0 gives an empty array.
QByteArray pattern(int size)
{
    // Uninitialized is enough because the loop writes every byte.
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char((i * 7 + i / 13) & 0xff);
    return data;
}

// Rewrites the compression method of the entry called name in its local and central headers,
// so that the archive names a method that minizip cannot read.
bool setMethod(const QString &archivePath, const QByteArray &name, quint16 method)
{
    QFile file(archivePath);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    // The whole archive is read into memory so both headers can be patched in place and written
    // back at once.
    QByteArray data = file.readAll();
    const auto patch = [&](const QByteArray &signature, int nameLengthAt, int nameAt,
                           int methodAt) {
        int patched = 0;
        // Every occurrence of the signature is visited; a match inside compressed data, or a
        // header with another name, fails the name comparison and is skipped.
        for (qsizetype at = data.indexOf(signature); at >= 0;
             at = data.indexOf(signature, at + 1)) {
            // The offsets follow the ZIP header layout: a local header keeps the name length at
            // 26, the name at 30 and the method at 8; a central header keeps them at 28, 46 and
            // 10.
            const auto nameLength =
                qFromLittleEndian<quint16>(data.constData() + at + nameLengthAt);
            if (data.mid(at + nameAt, nameLength) != name)
                continue;
            qToLittleEndian<quint16>(method, data.data() + at + methodAt);
            ++patched;
        }
        return patched;
    };
    // Exactly one local and one central header must carry the name. A name stored twice or not at
    // all returns false and leaves the file unchanged.
    if (patch(QByteArray("PK\x03\x04", 4), 26, 30, 8) != 1 ||
        patch(QByteArray("PK\x01\x02", 4), 28, 46, 10) != 1)
        return false;
    // The patch keeps the size, so writing from offset 0 replaces every byte without truncating.
    return file.seek(0) && file.write(data) == data.size();
}

} // namespace

// Both types fill data columns below, and QTest can only hold registered metatypes in a column.
Q_DECLARE_METATYPE(Entry)
Q_DECLARE_METATYPE(Outcome::Kind)

class TestPackageExtraction : public QObject
{
    Q_OBJECT

private slots:
    void extractsEveryEntryInArchiveOrder();
    void installsAnArchiveMadeByTheZipTool();
    void manifestIsNamedAfterTheLink();
    void extractionFailures_data();
    void extractionFailures();
    void linkThatLeavesItsDirectory_data();
    void linkThatLeavesItsDirectory();
    void refusedPackagesChangeNothing_data();
    void refusedPackagesChangeNothing();
};

// The log keeps the caller's earlier lines and gains one line per file entry in archive order.
// Directory entries and the top-level chat.xml are left out, but docs/chat.xml is logged.
// twice.txt is logged twice, and its later copy ends up on disk.
void TestPackageExtraction::extractsEveryEntryInArchiveOrder()
{
    PackageFixture world;
    QVERIFY(world.isValid());
    // 3 * 4096 + 123 = 12411 bytes, not a multiple of 4096, written once deflated and once stored.
    const QByteArray large = pattern(3 * 4096 + 123);
    QVERIFY(world.writeArchive({
        {"chat.xml", "<package project='vornim' name='chat' type='plugin'/>"},
        {"readme.txt", "stored text", ZipWriter::Stored},
        {"lib/", ""},
        {"lib/plugin.so", large},
        {"lib/stored.so", large, ZipWriter::Stored},
        {"a/b/c.txt", "deep"},
        {"empty.dat", ""},
        {"docs/chat.xml", "<doc/>"},
        {"twice.txt", "first"},
        {"twice.txt", "second"},
        {"only/dir/", ""},
    }));
    VornUpdatePackage package(world.update, world.roots());
    QStringList log{"earlier line"};

    QCOMPARE(world.installRun(package, log).kind, Outcome::Success);

    const QStringList expectedLog{"earlier line",     " - readme.txt", " - lib/plugin.so",
                                  " - lib/stored.so", " - a/b/c.txt",  " - empty.dat",
                                  " - docs/chat.xml", " - twice.txt",  " - twice.txt"};
    QCOMPARE(log, expectedLog);
    const QString work = world.workDir() + "/";
    QCOMPARE(PackageFixture::readFile(work + "readme.txt"), QByteArray("stored text"));
    QCOMPARE(PackageFixture::readFile(work + "lib/plugin.so"), large);
    QCOMPARE(PackageFixture::readFile(work + "lib/stored.so"), large);
    QCOMPARE(PackageFixture::readFile(work + "a/b/c.txt"), QByteArray("deep"));
    QVERIFY(QFileInfo(work + "empty.dat").isFile());
    QCOMPARE(QFileInfo(work + "empty.dat").size(), 0);
    QCOMPARE(PackageFixture::readFile(work + "docs/chat.xml"), QByteArray("<doc/>"));
    QCOMPARE(PackageFixture::readFile(work + "twice.txt"), QByteArray("second"));
    QVERIFY(QFileInfo(work + "chat.xml").isFile());
    // only/dir/ has no file below it, so the directory entry alone must create it.
    QVERIFY(QFileInfo(work + "only/dir").isDir());
    // A package without file instructions takes no backups: not even a store in the root.
    QVERIFY(!QFileInfo::exists(world.pluginRoot()));
}

void TestPackageExtraction::installsAnArchiveMadeByTheZipTool()
{
    // The test needs an external zip program, so it is skipped where none is on the path.
    const QString zipTool = QStandardPaths::findExecutable("zip");
    if (zipTool.isEmpty())
        QSKIP("the zip tool is not installed");
    PackageFixture world;
    QVERIFY(world.isValid());
    const QString source = world.path() + "/source";
    QVERIFY(TestFiles::writeFile(source + "/chat.xml",
                                 "<package project='vornim' name='chat' type='plugin'>"
                                 "<file path='bin' name='tool.sh' action='add'/>"
                                 "<file path='share/chat' name='words.txt' action='add'/>"
                                 "</package>"));
    QVERIFY(TestFiles::writeFile(source + "/bin/tool.sh", "#!/bin/sh\necho hello\n", 0755));
    QVERIFY(TestFiles::writeFile(source + "/share/chat/words.txt", pattern(20000)));
    QVERIFY(QDir().mkpath(world.pluginRoot()));
    // Qt's flags put owner bits at 0x7000, current user at 0x0700, group at 0x0050 and others at
    // 0x0005. So 0x7755 gives the root mode 755, which the installed files must copy.
    QVERIFY(QFile::setPermissions(world.pluginRoot(), QFile::Permissions::fromInt(0x7755)));
    QProcess zip;
    zip.setWorkingDirectory(source);
    // -r descends into bin and share, -q silences the tool and -X leaves out extra file
    // attributes.
    zip.start(zipTool, {"-q", "-r", "-X", world.archivePath(), "chat.xml", "bin", "share"});
    QVERIFY(zip.waitForFinished());
    QCOMPARE(zip.exitCode(), 0);
    VornUpdatePackage package(world.update, world.roots());
    QStringList log;

    QCOMPARE(world.installRun(package, log).kind, Outcome::Success);

    QCOMPARE(log, QStringList({" - bin/tool.sh", " - share/chat/words.txt"}));
    QCOMPARE(PackageFixture::files(world.pluginRoot()),
             QStringList({"bin/tool.sh=#!/bin/sh\necho hello\n",
                          "share/chat/words.txt=" + QString::fromLatin1(pattern(20000))}));
    // Installed files take the root's mode, whatever mode the archive gave them.
    const QStringList modes = TreeSnapshot::of(world.pluginRoot()).filter(" file 755 ");
    // Two matching lines, one for tool.sh and one for words.txt, both showing mode 755.
    QCOMPARE(modes.size(), 2);
}

// The manifest is the link's file name with ".xml"; an entry named after the component is
// only left out of the log.
void TestPackageExtraction::manifestIsNamedAfterTheLink()
{
    // The link's path /dl/chat-1.2.zip puts the archive at dl/chat-1.2.zip below the download
    // directory and names the manifest dl/chat-1.2.xml. Here chat.xml is only an ordinary entry.
    PackageFixture world("chat", "plugin", "http://127.0.0.1/dl/chat-1.2.zip");
    QVERIFY(world.isValid());
    QVERIFY(world.writeArchive({
        {"chat.xml", "<package><file name='wrong.txt' action='add'/></package>"},
        {"dl/chat-1.2.xml", "<package><file name='right.txt' action='add'/></package>"},
        {"wrong.txt", "wrong"},
        {"right.txt", "right"},
    }));
    QCOMPARE(world.archivePath(), world.path() + "/vupdates/dl/chat-1.2.zip");
    VornUpdatePackage package(world.update, world.roots());
    QStringList log;

    QCOMPARE(world.installRun(package, log).kind, Outcome::Success);

    QCOMPARE(log, QStringList({" - dl/chat-1.2.xml", " - wrong.txt", " - right.txt"}));
    // Only right.txt is installed, so the instructions came from dl/chat-1.2.xml. wrong.txt was
    // extracted but never installed.
    QCOMPARE(PackageFixture::files(world.pluginRoot()), QStringList{"right.txt=right"});
}

void TestPackageExtraction::extractionFailures_data()
{
    QTest::addColumn<Entries>("entries");
    QTest::addColumn<QString>("prepare");
    QTest::addColumn<Outcome::Kind>("kind");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("text");
    // The work directory's files, as path=content, that must be there after the failure.
    QTest::addColumn<QStringList>("extracted");

    // The manifest is valid, so each failure below comes from extraction, not from the
    // instructions.
    const Entry manifest{"chat.xml", AddX};
    const Entry good{"x.txt", "good"};
    const QByteArray garbage(64, char(0xff)); // a deflate block of the reserved type
    // A 300-byte name is reported cut to its first 256 characters.
    const QByteArray longName(300, 'n');
    const QString unextractable = "Cannot extract update file (%1)!";

    QTest::newRow("missing archive")
        << Entries() << "no archive" << Outcome::ArchiveUnopenable << ""
        << "Unable to open update archive" << QStringList();
    // Unlike the row above, an archive file exists here, closed by ZipWriter with no entries, and
    // it is refused just the same.
    QTest::newRow("archive without entries") << Entries() << "" << Outcome::ArchiveUnopenable << ""
                                             << "Unable to open update archive" << QStringList();
    // bad.bin is created before its data proves unreadable, so it stays behind empty. more.txt,
    // added after it, is filtered out before the comparison.
    QTest::newRow("damaged deflate stream")
        << Entries{manifest, good} << "garbage deflated" << Outcome::ArchiveUnreadable << "bad.bin"
        << "Cannot read file from archive!"
        << QStringList({"bad.bin=", "chat.xml=" + QString::fromLatin1(AddX), "x.txt=good"});
    // The stored bytes spell hello but the recorded checksum is of hellO. So the content is
    // written in full and only the final check fails.
    QTest::newRow("checksum mismatch")
        << Entries{manifest} << "wrong checksum" << Outcome::ArchiveUnreadable << "bad.bin"
        << "Cannot read file from archive!"
        << QStringList({"bad.bin=hello", "chat.xml=" + QString::fromLatin1(AddX)});
    // odd.bin is created empty before its method is found unreadable. x.txt, earlier in the
    // archive, is already out.
    QTest::newRow("unsupported compression method")
        << Entries{manifest, good} << "unsupported method" << Outcome::EntryUnextractable
        << "odd.bin" << unextractable.arg("odd.bin")
        << QStringList({"chat.xml=" + QString::fromLatin1(AddX), "odd.bin=", "x.txt=good"});
    QTest::newRow("parent entry") << Entries{manifest, good, {"../evil.txt", "evil"}} << ""
                                  << Outcome::EntryUnextractable << "../evil.txt"
                                  << unextractable.arg("../evil.txt")
                                  << QStringList(
                                         {"chat.xml=" + QString::fromLatin1(AddX), "x.txt=good"});
    // A name that climbs out only after a first component is refused too. Being first in the
    // archive, nothing precedes it in the work directory.
    QTest::newRow("climbing inner entry")
        << Entries{{"a/../../evil.txt", "evil"}, manifest} << "" << Outcome::EntryUnextractable
        << "a/../../evil.txt" << unextractable.arg("a/../../evil.txt") << QStringList();
    QTest::newRow("climbing directory entry")
        << Entries{{"../evil/", ""}, manifest} << "" << Outcome::EntryUnextractable << "../evil/"
        << unextractable.arg("../evil/") << QStringList();
    // @TEMP@ becomes the fixture's absolute path, both in the entry name and in the expected
    // words.
    QTest::newRow("absolute entry")
        << Entries{{"@TEMP@/evil.txt", "evil"}, manifest} << "" << Outcome::EntryUnextractable
        << "@TEMP@/evil.txt" << unextractable.arg("@TEMP@/evil.txt") << QStringList();
    QTest::newRow("name of 300 bytes")
        << Entries{manifest, {longName, "long"}} << "" << Outcome::EntryUnextractable
        << QString(256, 'n') << unextractable.arg(QString(256, 'n'))
        << QStringList({"chat.xml=" + QString::fromLatin1(AddX)});
    // The directory entry x.txt/ takes the place of the file x.txt listed after it. Creating the
    // file fails, and the system's reason fills @ERROR@.
    QTest::newRow("directory where the file goes")
        << Entries{manifest, {"x.txt/", ""}, good} << "" << Outcome::FileUncreatable << "x.txt"
        << "Cannot create file x.txt (@ERROR@)"
        << QStringList({"chat.xml=" + QString::fromLatin1(AddX)});
    // The 10000 bytes of x.txt cannot fit in the one free page of the small file system.
    QTest::newRow("write error") << Entries{manifest, {"x.txt", pattern(10000)}} << "full device"
                                 << Outcome::FileUncreatable << "x.txt"
                                 << "Cannot create file x.txt (@ERROR@)"
                                 << QStringList({"chat.xml=" + QString::fromLatin1(AddX)});
}

// Every extraction failure returns its outcome, leaves the install root as it was (no backups
// either) and writes nothing outside the work directory but the run's journal; the rollback
// then has nothing to restore.
void TestPackageExtraction::extractionFailures()
{
    QFETCH(Entries, entries);
    QFETCH(QString, prepare);
    QFETCH(Outcome::Kind, kind);
    QFETCH(QString, file);
    QFETCH(QString, text);
    QFETCH(QStringList, extracted);
    if (prepare == "full device")
        VORN_RERUN_IN_PRIVATE_MOUNT_NAMESPACE();

    PackageFixture world;
    QVERIFY(world.isValid());
    // Entry names are bytes, so the path is encoded as the file system stores it.
    for (Entry &entry : entries)
        entry.name.replace("@TEMP@", QFile::encodeName(world.path()));
    file.replace("@TEMP@", world.path());
    text.replace("@TEMP@", world.path());
    // An installed x.txt that every row must leave as it was, checked again after the rollback.
    QVERIFY(TestFiles::writeFile(world.pluginRoot() + "/x.txt", "installed"));
    if (prepare != "no archive") {
        ZipWriter zip(world.archivePath());
        for (const Entry &entry : std::as_const(entries))
            QVERIFY(entry.name.endsWith('/') ? zip.addDirectory(entry.name)
                                             : zip.addFile(entry.name, entry.content));
        if (prepare == "garbage deflated")
            QVERIFY(zip.addRawEntry("bad.bin", QByteArray(64, char(0xff)), ZipWriter::Deflated, 0,
                                    100));
        if (prepare == "wrong checksum")
            QVERIFY(zip.addRawEntry("bad.bin", "hello", ZipWriter::Stored,
                                    ZipWriter::crc32("hellO"), 5));
        if (prepare == "unsupported method")
            QVERIFY(zip.addFile("odd.bin", "data", ZipWriter::Stored));
        if (prepare == "garbage deflated")
            QVERIFY(zip.addFile("more.txt", "more"));
        QVERIFY(zip.close());
    }
    // This runs after close, once both headers of odd.bin have been written.
    if (prepare == "unsupported method")
        QVERIFY(setMethod(world.archivePath(), "odd.bin", 14));
    // The work directory leads to a file system with one page free: the manifest fits, the
    // entry after it does not.
    std::optional<PrivateTmpfs> tmpfs;
    if (prepare == "full device") {
        tmpfs.emplace(16 * 4096);
        QVERIFY2(tmpfs->isMounted(), qPrintable(tmpfs->errorString()));
        QVERIFY(QDir().mkpath(tmpfs->path() + "/work"));
        QVERIFY(tmpfs->fillUp(4096));
        QVERIFY(QDir().mkpath(world.downloadDir()));
        // The work directory becomes a link into the small file system. The extractor writes there
        // while the fixture's paths stay the same.
        QVERIFY(QFile::link(tmpfs->path() + "/work", world.workDir()));
    }
    // This snapshot leaves out the work directory's tree, the line for the work directory itself
    // and the state directory. A change anywhere else then shows.
    const auto outsideWork = [&] {
        QStringList lines = TreeSnapshot::of(world.path());
        lines.removeIf([](const QString &line) {
            return line.startsWith("vupdates/chat/") || line.startsWith("vupdates/chat ") ||
                   line.startsWith("state/");
        });
        return lines;
    };
    const QStringList before = outsideWork();
    VornUpdatePackage package(world.update, world.roots());
    QStringList log;

    // install is called directly, so the run stays open until this test rolls it back.
    const Outcome outcome = package.install(world.downloadDir(), world.transaction(), log);

    QCOMPARE(outcome.kind, kind);
    QCOMPARE(outcome.file, file);
    QVERIFY(outcome.target.isEmpty());
    // Only a file that cannot be written has the system's words to add.
    QCOMPARE(outcome.reason.isEmpty(), kind != Outcome::FileUncreatable);
    // These are the system's words for a full device.
    if (prepare == "full device")
        QCOMPARE(outcome.reason, QString("No space left on device"));
    QCOMPARE(Messages::packageFailure(outcome), QString(text).replace("@ERROR@", outcome.reason));
    QCOMPARE(outsideWork(), before);
    // No backup store and no file waiting to be renamed appears in the root.
    QCOMPARE(PackageFixture::runEntries(world.pluginRoot()), QStringList());
    if (prepare == "full device")
        QVERIFY(QFile::remove(world.workDir() + "/x.txt"));
    // Entries after the failing one may have been extracted by another core meanwhile; every
    // entry before it is there.
    QStringList inWorkDir = PackageFixture::files(world.workDir());
    inWorkDir.removeIf([](const QString &line) { return line.startsWith("more.txt="); });
    QCOMPARE(inWorkDir, extracted);
    QCOMPARE(world.transaction().rollBack().size(), 0);
    QCOMPARE(PackageFixture::readFile(world.pluginRoot() + "/x.txt"), QByteArray("installed"));
    // The journal the run kept in the state directory is gone once the rollback ends the run.
    QCOMPARE(world.journals(), QStringList());
}

void TestPackageExtraction::linkThatLeavesItsDirectory_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("archiveIn");

    // /../chat.zip climbs out of the download directory into the fixture's own directory, where a
    // valid archive waits.
    QTest::newRow("archive outside the download directory") << "http://127.0.0.1/../chat.zip"
                                                            << "@TEMP@";
    // The archive path climbs out and back into the download directory. The manifest path then
    // climbs out of the work directory to vupdates/chat.xml below the download directory, where a
    // valid manifest is planted.
    QTest::newRow("manifest outside the work directory") << "http://127.0.0.1/../vupdates/chat.zip"
                                                         << "@DOWNLOADS@";
    // A percent-encoded dot dot is handled like a plain one: the archive would lie in the
    // fixture's directory, as in the first row.
    QTest::newRow("encoded dot dot") << "http://127.0.0.1/%2e%2e/chat.zip"
                                     << "@TEMP@";
}

// The archive and manifest paths come from the link; one that climbs out is not read, even
// when a valid package lies there.
void TestPackageExtraction::linkThatLeavesItsDirectory()
{
    QFETCH(QString, link);
    QFETCH(QString, archiveIn);

    PackageFixture world("chat", "plugin", link.toStdString());
    QVERIFY(world.isValid());
    const QString expectedArchive = QString(archiveIn)
                                        .replace("@TEMP@", world.path())
                                        .replace("@DOWNLOADS@", world.downloadDir());
    QCOMPARE(world.archivePath(), expectedArchive + "/chat.zip");
    // The archive holds a manifest under each name a climbing link could lead to, so a refusal
    // cannot come from a missing manifest.
    QVERIFY(
        world.writeArchive({{"chat.xml", AddX}, {"vupdates/chat.xml", AddX}, {"x.txt", "new"}}));
    QVERIFY(TestFiles::writeFile(world.downloadDir() + "/vupdates/chat.xml", AddX));
    VornUpdatePackage package(world.update, world.roots());
    QStringList log;

    const Outcome outcome = world.installRun(package, log);

    QCOMPARE(outcome.kind, Outcome::ArchiveUnopenable);
    QCOMPARE(Messages::packageFailure(outcome), QString("Unable to open update archive"));
    // Nothing was extracted, so nothing was logged, and the plugin root was never created.
    QVERIFY(log.isEmpty());
    QVERIFY(!QFileInfo::exists(world.pluginRoot()));
}

void TestPackageExtraction::refusedPackagesChangeNothing_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("type");
    QTest::addColumn<Outcome::Kind>("kind");

    QTest::newRow("empty name") << ""
                                << "plugin" << Outcome::UnknownPackage;
    QTest::newRow("dot") << "."
                         << "plugin" << Outcome::UnknownPackage;
    QTest::newRow("dot dot") << ".."
                             << "plugin" << Outcome::UnknownPackage;
    QTest::newRow("name with slash") << "a/b"
                                     << "plugin" << Outcome::UnknownPackage;
    QTest::newRow("climbing name") << "../chat"
                                   << "plugin" << Outcome::UnknownPackage;
    QTest::newRow("unknown type") << "chat"
                                  << "skin" << Outcome::UnknownPackage;
    QTest::newRow("type in capitals") << "chat"
                                      << "Plugin" << Outcome::UnknownPackage;
    QTest::newRow("empty type") << "chat"
                                << "" << Outcome::UnknownPackage;
    // A bad name is no reason to end the run, even for an "app" package without its root.
    QTest::newRow("climbing name of an app package") << "../chat"
                                                     << "app" << Outcome::UnknownPackage;
    // This is the only row refused with a kind other than UnknownPackage. The row above shows that
    // a bad name is judged before the app root.
    QTest::newRow("app without vorn in its root") << "chat"
                                                  << "app" << Outcome::NoAppRoot;
}

// A refused package is refused before it touches anything: install returns the refusal at once
// without creating a directory or touching any root, and the user reads "Cannot run update!".
// Its run ends with nothing to restore and leaves no journal.
void TestPackageExtraction::refusedPackagesChangeNothing()
{
    QFETCH(QString, name);
    QFETCH(QString, type);
    QFETCH(Outcome::Kind, kind);

    // The link is the same in every row, so only the name or the type decides the refusal.
    PackageFixture world(name.toStdString(), type.toStdString(), "http://127.0.0.1/chat.zip");
    QVERIFY(world.isValid());
    QVERIFY(world.writeArchive({{"chat.xml", AddX}, {"x.txt", "new"}}));
    QVERIFY(TestFiles::writeFile(world.pluginRoot() + "/x.txt", "old"));
    // Both roots hold a file the package would replace, so a change to either shows in the
    // snapshot.
    QVERIFY(TestFiles::writeFile(world.appRoot() + "/x.txt", "old"));
    const QStringList before = TreeSnapshot::of(world.path());

    VornUpdatePackage package(world.update, world.roots());
    QStringList log;
    const Outcome outcome = world.installRun(package, log);

    QCOMPARE(outcome.kind, kind);
    // Every refusal, whatever its kind, gives the user the same words.
    QCOMPARE(Messages::packageFailure(outcome), QString("Cannot run update!"));
    QVERIFY(log.isEmpty());
    QCOMPARE(TreeSnapshot::of(world.path()), before);
}

// Runs the tests under a core application, with no GUI.
QTEST_GUILESS_MAIN(TestPackageExtraction)
#include "tst_packageextraction.moc"
