// The package installer's first stage: which packages it refuses, and how it extracts an archive
// into its work directory, with every failure and its box.
#include "packagefixture.h"
#include "recordingmessageboxes.h"
#include "treesnapshot.h"
#include "vornupdatepackage.h"

#include <QtTest>

using Entry = PackageFixture::Entry;
using Entries = QList<Entry>;

namespace {

const QString UpdateTitle = "Update";

// A manifest that would install "x.txt", for packages that must not install anything.
const QByteArray AddX = "<package><file path='' name='x.txt' action='add'/></package>";

// The one critical box of a failure, with its title, text, single Ok button and no default.
bool isFailureBox(const RecordingMessageBoxes &boxes, const QString &text)
{
    if (boxes.shown.size() != 1) {
        qWarning() << "boxes shown:" << boxes.shown.size();
        return false;
    }
    const MessageBoxHandler::Box &box = boxes.shown.first();
    if (box.text != text)
        qWarning() << "box text:" << box.text << "expected:" << text;
    return box.icon == MessageBoxHandler::Critical && box.title == UpdateTitle &&
           box.text == text && box.buttons == MessageBoxHandler::Buttons(MessageBoxHandler::Ok) &&
           box.defaultButton == MessageBoxHandler::NoButton;
}

QByteArray pattern(int size)
{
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
    QByteArray data = file.readAll();
    const auto patch = [&](const QByteArray &signature, int nameLengthAt, int nameAt,
                           int methodAt) {
        int patched = 0;
        for (qsizetype at = data.indexOf(signature); at >= 0;
             at = data.indexOf(signature, at + 1)) {
            const auto nameLength =
                qFromLittleEndian<quint16>(data.constData() + at + nameLengthAt);
            if (data.mid(at + nameAt, nameLength) != name)
                continue;
            qToLittleEndian<quint16>(method, data.data() + at + methodAt);
            ++patched;
        }
        return patched;
    };
    if (patch(QByteArray("PK\x03\x04", 4), 26, 30, 8) != 1 ||
        patch(QByteArray("PK\x01\x02", 4), 28, 46, 10) != 1)
        return false;
    return file.seek(0) && file.write(data) == data.size();
}

} // namespace

Q_DECLARE_METATYPE(Entry)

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
    void appPackageWithoutRootAsksToQuit();
};

void TestPackageExtraction::extractsEveryEntryInArchiveOrder()
{
    PackageFixture world;
    QVERIFY(world.isValid());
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
    RecordingMessageBoxes boxes;
    VornUpdatePackage package(&world.update);
    QString errorText;
    QStringList log{"earlier line"};

    QVERIFY(package.install(world.downloadDir(), errorText, log));

    QVERIFY(boxes.shown.isEmpty());
    QVERIFY(errorText.isEmpty());
    const QStringList expectedLog{"earlier line",     " - readme.txt", " - lib/plugin.so",
                                  " - lib/stored.so", " - a/b/c.txt",  " - empty.dat",
                                  " - docs/chat.xml", " - twice.txt",  " - twice.txt"};
    QCOMPARE(log, expectedLog);
    const QString work = world.workDir();
    QCOMPARE(PackageFixture::readFile(work + "readme.txt"), QByteArray("stored text"));
    QCOMPARE(PackageFixture::readFile(work + "lib/plugin.so"), large);
    QCOMPARE(PackageFixture::readFile(work + "lib/stored.so"), large);
    QCOMPARE(PackageFixture::readFile(work + "a/b/c.txt"), QByteArray("deep"));
    QVERIFY(QFileInfo(work + "empty.dat").isFile());
    QCOMPARE(QFileInfo(work + "empty.dat").size(), 0);
    QCOMPARE(PackageFixture::readFile(work + "docs/chat.xml"), QByteArray("<doc/>"));
    QCOMPARE(PackageFixture::readFile(work + "twice.txt"), QByteArray("second"));
    QVERIFY(QFileInfo(work + "chat.xml").isFile());
    QVERIFY(QFileInfo(work + "only/dir").isDir());
    QVERIFY(QDir(world.unwindDir()).isEmpty());
    QVERIFY(!QFileInfo::exists(world.pluginRoot()));
}

void TestPackageExtraction::installsAnArchiveMadeByTheZipTool()
{
    const QString zipTool = QStandardPaths::findExecutable("zip");
    if (zipTool.isEmpty())
        QSKIP("the zip tool is not installed");
    PackageFixture world;
    QVERIFY(world.isValid());
    const QString source = world.path() + "/source";
    QVERIFY(PackageFixture::writeFile(source + "/chat.xml",
                                      "<package project='vornim' name='chat' type='plugin'>"
                                      "<file path='bin' name='tool.sh' action='add'/>"
                                      "<file path='share/chat' name='words.txt' action='add'/>"
                                      "</package>"));
    QVERIFY(PackageFixture::writeFile(source + "/bin/tool.sh", "#!/bin/sh\necho hello\n", 0755));
    QVERIFY(PackageFixture::writeFile(source + "/share/chat/words.txt", pattern(20000)));
    QVERIFY(QDir().mkpath(world.pluginRoot()));
    QVERIFY(QFile::setPermissions(world.pluginRoot(), QFile::Permissions::fromInt(0x7755)));
    QProcess zip;
    zip.setWorkingDirectory(source);
    zip.start(zipTool, {"-q", "-r", "-X", world.archivePath(), "chat.xml", "bin", "share"});
    QVERIFY(zip.waitForFinished());
    QCOMPARE(zip.exitCode(), 0);
    RecordingMessageBoxes boxes;
    VornUpdatePackage package(&world.update);
    QString errorText;
    QStringList log;

    QVERIFY(package.install(world.downloadDir(), errorText, log));

    QVERIFY(boxes.shown.isEmpty());
    QCOMPARE(log, QStringList({" - bin/tool.sh", " - share/chat/words.txt"}));
    QCOMPARE(PackageFixture::files(world.pluginRoot()),
             QStringList({"bin/tool.sh=#!/bin/sh\necho hello\n",
                          "share/chat/words.txt=" + QString::fromLatin1(pattern(20000))}));
    // Installed files take the root's mode, whatever mode the archive gave them.
    const QStringList modes = TreeSnapshot::of(world.pluginRoot()).filter(" file 755 ");
    QCOMPARE(modes.size(), 2);
}

// The manifest is the link's file name with ".xml"; an entry named after the component is
// only left out of the log.
void TestPackageExtraction::manifestIsNamedAfterTheLink()
{
    PackageFixture world("chat", "plugin", "http://127.0.0.1/dl/chat-1.2.zip");
    QVERIFY(world.isValid());
    QVERIFY(world.writeArchive({
        {"chat.xml", "<package><file name='wrong.txt' action='add'/></package>"},
        {"dl/chat-1.2.xml", "<package><file name='right.txt' action='add'/></package>"},
        {"wrong.txt", "wrong"},
        {"right.txt", "right"},
    }));
    QCOMPARE(world.archivePath(), world.downloadDir() + "//dl/chat-1.2.zip");
    RecordingMessageBoxes boxes;
    VornUpdatePackage package(&world.update);
    QString errorText;
    QStringList log;

    QVERIFY(package.install(world.downloadDir(), errorText, log));

    QVERIFY(boxes.shown.isEmpty());
    QCOMPARE(log, QStringList({" - dl/chat-1.2.xml", " - wrong.txt", " - right.txt"}));
    QCOMPARE(PackageFixture::files(world.pluginRoot()), QStringList{"right.txt=right"});
}

void TestPackageExtraction::extractionFailures_data()
{
    QTest::addColumn<Entries>("entries");
    QTest::addColumn<QString>("prepare");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("extracted");

    const Entry manifest{"chat.xml", AddX};
    const Entry good{"x.txt", "good"};
    const QByteArray garbage(64, char(0xff)); // a deflate block of the reserved type
    const QByteArray longName(300, 'n');

    QTest::newRow("missing archive") << Entries() << "no archive"
                                     << "Unable to open update archive" << QStringList();
    QTest::newRow("archive without entries") << Entries() << ""
                                             << "Unable to open update archive" << QStringList();
    QTest::newRow("damaged deflate stream")
        << Entries{manifest, good} << "garbage deflated"
        << "Cannot read file from archive!"
        << QStringList({"bad.bin=", "chat.xml=" + QString::fromLatin1(AddX), "x.txt=good"});
    QTest::newRow("checksum mismatch")
        << Entries{manifest} << "wrong checksum"
        << "Cannot read file from archive!"
        << QStringList({"bad.bin=hello", "chat.xml=" + QString::fromLatin1(AddX)});
    QTest::newRow("unsupported compression method")
        << Entries{manifest, good} << "unsupported method"
        << "Cannot extract update file (odd.bin)!"
        << QStringList({"chat.xml=" + QString::fromLatin1(AddX), "odd.bin=", "x.txt=good"});
    QTest::newRow("parent entry") << Entries{manifest, good, {"../evil.txt", "evil"}} << ""
                                  << "Cannot extract update file (../evil.txt)!"
                                  << QStringList(
                                         {"chat.xml=" + QString::fromLatin1(AddX), "x.txt=good"});
    QTest::newRow("climbing inner entry")
        << Entries{{"a/../../evil.txt", "evil"}, manifest} << ""
        << "Cannot extract update file (a/../../evil.txt)!" << QStringList();
    QTest::newRow("climbing directory entry")
        << Entries{{"../evil/", ""}, manifest} << ""
        << "Cannot extract update file (../evil/)!" << QStringList();
    QTest::newRow("absolute entry")
        << Entries{{"@TEMP@/evil.txt", "evil"}, manifest} << ""
        << "Cannot extract update file (@TEMP@/evil.txt)!" << QStringList();
    QTest::newRow("name of 300 bytes") << Entries{manifest, {longName, "long"}} << ""
                                       << "Cannot extract update file (" + QString(256, 'n') + ")!"
                                       << QStringList({"chat.xml=" + QString::fromLatin1(AddX)});
    QTest::newRow("directory where the file goes")
        << Entries{manifest, {"x.txt/", ""}, good} << ""
        << "Cannot create file x.txt (@ERROR@)"
        << QStringList({"chat.xml=" + QString::fromLatin1(AddX)});
    QTest::newRow("write error") << Entries{manifest, {"x.txt", pattern(10000)}} << "full device"
                                 << "Cannot create file x.txt (@ERROR@)"
                                 << QStringList({"chat.xml=" + QString::fromLatin1(AddX)});
}

// Every extraction failure shows one box, returns false, leaves the install root as it was and
// writes nothing outside the work directory.
void TestPackageExtraction::extractionFailures()
{
    QFETCH(Entries, entries);
    QFETCH(QString, prepare);
    QFETCH(QString, text);
    QFETCH(QStringList, extracted);

    PackageFixture world;
    QVERIFY(world.isValid());
    for (Entry &entry : entries)
        entry.name.replace("@TEMP@", QFile::encodeName(world.path()));
    text.replace("@TEMP@", world.path());
    QVERIFY(PackageFixture::writeFile(world.pluginRoot() + "/x.txt", "installed"));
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
    if (prepare == "unsupported method")
        QVERIFY(setMethod(world.archivePath(), "odd.bin", 14));
    if (prepare == "full device") {
        QVERIFY(QDir().mkpath(world.workDir()));
        QVERIFY(QFile::link("/dev/full", world.workDir() + "x.txt"));
    }
    const auto outsideWork = [&] {
        QStringList lines = TreeSnapshot::of(world.path());
        lines.removeIf([](const QString &line) {
            return line.startsWith("vupdates/chat/") || line.startsWith("vupdates/chat ");
        });
        return lines;
    };
    const QStringList before = outsideWork();
    RecordingMessageBoxes boxes;
    VornUpdatePackage package(&world.update);
    QString errorText;
    QStringList log;

    QVERIFY(!package.install(world.downloadDir(), errorText, log));

    const bool cannotCreate = text.contains("@ERROR@");
    QCOMPARE(errorText.isEmpty(), !cannotCreate);
    text.replace("@ERROR@", errorText);
    QVERIFY(isFailureBox(boxes, text));
    if (prepare == "full device")
        QCOMPARE(errorText, QString("No space left on device"));
    QCOMPARE(outsideWork(), before);
    QVERIFY(QFileInfo(world.unwindDir()).isDir());
    QVERIFY(QDir(world.unwindDir()).isEmpty());
    if (prepare == "full device")
        QVERIFY(QFile::remove(world.workDir() + "x.txt"));
    QCOMPARE(PackageFixture::files(world.workDir()), extracted);
    QCOMPARE(PackageFixture::readFile(world.pluginRoot() + "/x.txt"), QByteArray("installed"));
    QVERIFY(package.unwind(world.downloadDir()));
}

void TestPackageExtraction::linkThatLeavesItsDirectory_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("archiveIn");

    QTest::newRow("archive outside the download directory") << "http://127.0.0.1/../chat.zip"
                                                            << "@TEMP@";
    QTest::newRow("manifest outside the work directory") << "http://127.0.0.1/../vupdates/chat.zip"
                                                         << "@DOWNLOADS@";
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
    QCOMPARE(QFileInfo(world.archivePath()).absoluteFilePath(),
             QFileInfo(expectedArchive + "/chat.zip").absoluteFilePath());
    QVERIFY(
        world.writeArchive({{"chat.xml", AddX}, {"vupdates/chat.xml", AddX}, {"x.txt", "new"}}));
    QVERIFY(PackageFixture::writeFile(world.downloadDir() + "vupdates/chat.xml", AddX));
    RecordingMessageBoxes boxes;
    VornUpdatePackage package(&world.update);
    QString errorText;
    QStringList log;

    QVERIFY(!package.install(world.downloadDir(), errorText, log));

    QVERIFY(isFailureBox(boxes, "Unable to open update archive"));
    QVERIFY(log.isEmpty());
    QVERIFY(!QFileInfo::exists(world.pluginRoot()));
}

void TestPackageExtraction::refusedPackagesChangeNothing_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("type");

    QTest::newRow("empty name") << ""
                                << "plugin";
    QTest::newRow("dot") << "."
                         << "plugin";
    QTest::newRow("dot dot") << ".."
                             << "plugin";
    QTest::newRow("name with slash") << "a/b"
                                     << "plugin";
    QTest::newRow("climbing name") << "../chat"
                                   << "plugin";
    QTest::newRow("unknown type") << "chat"
                                  << "skin";
    QTest::newRow("type in capitals") << "chat"
                                      << "Plugin";
    QTest::newRow("empty type") << "chat"
                                << "";
    QTest::newRow("app without -root") << "chat"
                                       << "app";
}

// A refused package shows "Cannot run update!" once, when it is made; install then returns
// false at once without creating a directory or touching any root.
void TestPackageExtraction::refusedPackagesChangeNothing()
{
    QFETCH(QString, name);
    QFETCH(QString, type);

    PackageFixture world(name.toStdString(), type.toStdString(), "http://127.0.0.1/chat.zip");
    QVERIFY(world.isValid());
    QVERIFY(world.writeArchive({{"chat.xml", AddX}, {"x.txt", "new"}}));
    QVERIFY(PackageFixture::writeFile(world.pluginRoot() + "/x.txt", "old"));
    QVERIFY(!QCoreApplication::arguments().contains("-root"));
    const QStringList before = TreeSnapshot::of(world.path());
    RecordingMessageBoxes boxes;

    VornUpdatePackage package(&world.update);
    QVERIFY(isFailureBox(boxes, "Cannot run update!"));
    QString errorText;
    QStringList log;
    QVERIFY(!package.install(world.downloadDir(), errorText, log));
    QVERIFY(package.unwind(world.downloadDir()));

    QCOMPARE(boxes.shown.size(), 1);
    QVERIFY(errorText.isEmpty());
    QVERIFY(log.isEmpty());
    QCOMPARE(TreeSnapshot::of(world.path()), before);
}

void TestPackageExtraction::appPackageWithoutRootAsksToQuit()
{
    PackageFixture world("chat", "app");
    QVERIFY(world.isValid());
    RecordingMessageBoxes boxes;
    bool constructed = false;
    QTimer::singleShot(0, [&] {
        VornUpdatePackage package(&world.update);
        constructed = true;
    });
    // Ends the loop with another status if the package did not ask to quit.
    QTimer::singleShot(20000, [] { QCoreApplication::exit(7); });

    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(constructed);
    QVERIFY(isFailureBox(boxes, "Cannot run update!"));
}

QTEST_GUILESS_MAIN(TestPackageExtraction)
#include "tst_packageextraction.moc"
