// vorn-mkpackage, run as the real binary on real trees: the archive's entries, modes and
// manifest, and every refusal leaving nothing behind.
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

namespace {

struct Entry
{
    QByteArray content;
    int mode = 0;
};

struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

const QFile::Permissions mode644 =
    QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
const QFile::Permissions mode755 = mode644 | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;

bool writeFile(const QString &path, const QByteArray &content,
               QFile::Permissions permissions = mode644)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() &&
           file.setPermissions(permissions);
}

Run runTool(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(VORN_MKPACKAGE), arguments);
    Run run;
    if (!process.waitForFinished(30000))
        return run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// The archive's entries in archive order, read back through minizip's unzip interface.
QList<QPair<QByteArray, Entry>> readArchive(const QString &path)
{
    QList<QPair<QByteArray, Entry>> entries;
    unzFile archive = unzOpen64(QFile::encodeName(path).constData());
    if (!archive)
        return entries;
    for (int status = unzGoToFirstFile(archive); status == UNZ_OK;
         status = unzGoToNextFile(archive)) {
        unz_file_info64 info;
        char name[1024];
        if (unzGetCurrentFileInfo64(archive, &info, name, sizeof name, nullptr, 0, nullptr, 0) !=
                UNZ_OK ||
            unzOpenCurrentFile(archive) != UNZ_OK)
            break;
        Entry entry;
        entry.mode = int((info.external_fa >> 16) & 07777);
        char buffer[4096];
        int count;
        while ((count = unzReadCurrentFile(archive, buffer, sizeof buffer)) > 0)
            entry.content.append(buffer, count);
        unzCloseCurrentFile(archive);
        entries.append({QByteArray(name), entry});
    }
    unzClose(archive);
    return entries;
}

struct ManifestFile
{
    QString path;
    QString name;
    QString action;
    bool operator==(const ManifestFile &other) const
    {
        return path == other.path && name == other.name && action == other.action;
    }
};

QString toString(const ManifestFile &file)
{
    return QStringLiteral("%1|%2|%3").arg(file.path, file.name, file.action);
}

// The manifest's "package" attributes (project|name|type) and its "file" elements in order.
QStringList readManifest(const QByteArray &text, QString &package)
{
    QStringList files;
    QXmlStreamReader reader(text);
    while (reader.readNextStartElement()) {
        const QXmlStreamAttributes a = reader.attributes();
        if (reader.name() == QLatin1String("package")) {
            package = QStringLiteral("%1|%2|%3")
                          .arg(a.value("project"), a.value("name"), a.value("type"));
            continue;
        }
        files << toString(
            {a.value("path").toString(), a.value("name").toString(), a.value("action").toString()});
        reader.skipCurrentElement();
    }
    if (reader.hasError())
        files << QStringLiteral("XML error: ") + reader.errorString();
    return files;
}

QStringList packageArguments(const QString &oldTree, const QString &newTree, const QString &output)
{
    return {"--project", "vorn",  "--name", "core",  "--type", "app",      "--version",
            "2.0",       "--old", oldTree,  "--new", newTree,  "--output", output};
}

int fileMode(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777)
                                                                    : -1;
}

} // namespace

class TestMkPackage : public QObject
{
    Q_OBJECT

private slots:
    void writesChangedFilesAndManifest();
    void sameTreesGiveTheSameBytes();
    void withoutOldTreeEveryFileIsAdded();
    void archiveUnzipsWithModes();
    void entryNameOf255BytesFits();
    void refusesBadInput_data();
    void refusesBadInput();

private:
    // old and new trees covering every kind of difference; returns false on a set-up failure.
    bool makeTrees(const QString &oldTree, const QString &newTree);
};

bool TestMkPackage::makeTrees(const QString &o, const QString &n)
{
    return writeFile(o + "/same.txt", "same") && writeFile(n + "/same.txt", "same") &&
           writeFile(o + "/changed.txt", "old") && writeFile(n + "/changed.txt", "new") &&
           writeFile(o + "/bin/tool", "tool", mode644) &&
           writeFile(n + "/bin/tool", "tool", mode755) && writeFile(o + "/deleted.txt", "gone") &&
           writeFile(o + "/lib/old/gone.so", "gone") &&
           writeFile(o + "/lib/deep/dir/kept.so", "kept") &&
           writeFile(n + "/lib/deep/dir/kept.so", "kept") &&
           writeFile(n + "/lib/deep/dir/added.so", QByteArray("\0\x01\xff binary", 10), mode755) &&
           writeFile(n + "/new.txt", "") && writeFile(n + "/it's & <odd>.txt", "odd") &&
           writeFile(n + "/.hidden", "hidden");
}

void TestMkPackage::writesChangedFilesAndManifest()
{
    QTemporaryDir temp;
    const QString oldTree = temp.filePath("old"), newTree = temp.filePath("new");
    QVERIFY(makeTrees(oldTree, newTree));
    QVERIFY(QDir().mkpath(temp.filePath("out")));
    const QString archive = temp.filePath("out/core-2.0.zip");

    const Run run = runTool(packageArguments(oldTree, newTree, archive));
    QCOMPARE(run.exitCode, 0);

    const auto entries = readArchive(archive);
    QStringList names;
    for (const auto &entry : entries)
        names << QString::fromUtf8(entry.first);
    QCOMPARE(names, QStringList({"core-2.0.xml", ".hidden", "bin/tool", "changed.txt",
                                 "it's & <odd>.txt", "lib/deep/dir/added.so", "new.txt"}));
    QMap<QString, Entry> byName;
    for (const auto &entry : entries)
        byName[QString::fromUtf8(entry.first)] = entry.second;
    QCOMPARE(byName["changed.txt"].content, QByteArray("new"));
    QCOMPARE(byName["lib/deep/dir/added.so"].content, QByteArray("\0\x01\xff binary", 10));
    QCOMPARE(byName["new.txt"].content, QByteArray());
    QCOMPARE(byName["bin/tool"].mode, 0755);
    QCOMPARE(byName["lib/deep/dir/added.so"].mode, 0755);
    QCOMPARE(byName["changed.txt"].mode, 0644);

    QString package;
    const QStringList files = readManifest(byName["core-2.0.xml"].content, package);
    QCOMPARE(package, QStringLiteral("vorn|core|app"));
    QCOMPARE(files, QStringList({"|deleted.txt|remove", "lib/old|gone.so|remove", "|.hidden|add",
                                 "bin|tool|add", "|changed.txt|add", "|it's & <odd>.txt|add",
                                 "lib/deep/dir|added.so|add", "|new.txt|add"}));

    for (const char *line :
         {"remove  deleted.txt (deleted)", "add     bin/tool (mode)",
          "add     changed.txt (changed)", "add     new.txt (new)", "manifest core-2.0.xml"})
        QVERIFY2(run.out.contains(line), qPrintable(run.out));
    QVERIFY2(run.out.contains("6 added or changed, 2 removed"), qPrintable(run.out));
}

void TestMkPackage::sameTreesGiveTheSameBytes()
{
    QTemporaryDir temp;
    const QString oldTree = temp.filePath("old"), newTree = temp.filePath("new");
    QVERIFY(makeTrees(oldTree, newTree));
    QVERIFY(QDir().mkpath(temp.filePath("a")) && QDir().mkpath(temp.filePath("b")));
    const QString first = temp.filePath("a/core-2.0.zip"), second = temp.filePath("b/core-2.0.zip");
    QCOMPARE(runTool(packageArguments(oldTree, newTree, first)).exitCode, 0);
    QFile touched(newTree + "/changed.txt");
    QVERIFY(touched.open(QIODevice::ReadWrite));
    QVERIFY(touched.setFileTime(QDateTime::currentDateTime().addDays(1),
                                QFileDevice::FileModificationTime));
    touched.close();
    QCOMPARE(runTool(packageArguments(oldTree, newTree, second)).exitCode, 0);

    QFile a(first), b(second);
    QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    QCOMPARE(a.readAll(), b.readAll());
}

void TestMkPackage::withoutOldTreeEveryFileIsAdded()
{
    QTemporaryDir temp;
    QVERIFY(writeFile(temp.filePath("new/a"), "a") && writeFile(temp.filePath("new/d/b"), "b"));
    const QString archive = temp.filePath("core-1.0.zip");
    const Run run = runTool({"--project", "vorn", "--name", "core", "--type", "plugin", "--version",
                             "1.0", "--new", temp.filePath("new"), "--output", archive});
    QCOMPARE(run.exitCode, 0);
    QString package;
    const auto entries = readArchive(archive);
    QCOMPARE(entries.size(), 3);
    QCOMPARE(readManifest(entries.first().second.content, package),
             QStringList({"|a|add", "d|b|add"}));
    QCOMPARE(package, QStringLiteral("vorn|core|plugin"));
}

void TestMkPackage::archiveUnzipsWithModes()
{
    const QString unzip = QStandardPaths::findExecutable("unzip");
    if (unzip.isEmpty())
        QSKIP("the unzip tool is not installed (scripts/install-deps.sh installs it)");
    QTemporaryDir temp;
    const QString oldTree = temp.filePath("old"), newTree = temp.filePath("new");
    QVERIFY(makeTrees(oldTree, newTree));
    QVERIFY(writeFile(newTree + "/private.key", "secret", QFile::ReadOwner | QFile::WriteOwner));
    const QString archive = temp.filePath("core-2.0.zip");
    QCOMPARE(runTool(packageArguments(oldTree, newTree, archive)).exitCode, 0);

    QProcess process;
    process.start(unzip, {"-q", archive, "-d", temp.filePath("unpacked")});
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 0);

    for (const QString name : {"bin/tool", "changed.txt", "lib/deep/dir/added.so", "new.txt",
                               "private.key", "it's & <odd>.txt", ".hidden"}) {
        QFile unpacked(temp.filePath("unpacked/" + name)), original(newTree + '/' + name);
        QVERIFY2(unpacked.open(QIODevice::ReadOnly), qPrintable(name));
        QVERIFY(original.open(QIODevice::ReadOnly));
        QCOMPARE(unpacked.readAll(), original.readAll());
        QCOMPARE(fileMode(unpacked.fileName()), fileMode(original.fileName()));
    }
    QVERIFY(QFile::exists(temp.filePath("unpacked/core-2.0.xml")));
    QVERIFY(!QFile::exists(temp.filePath("unpacked/same.txt")));
}

void TestMkPackage::entryNameOf255BytesFits()
{
    QTemporaryDir temp;
    const QString name = QString(200, 'd') + '/' + QString(54, 'f'); // 255 bytes
    QVERIFY(writeFile(temp.filePath("new/") + name, "x"));
    const QString archive = temp.filePath("core-2.0.zip");
    const Run run = runTool({"--project", "vorn", "--name", "core", "--type", "app", "--version",
                             "2.0", "--new", temp.filePath("new"), "--output", archive});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(readArchive(archive).last().first, name.toLatin1());
}

void TestMkPackage::refusesBadInput_data()
{
    // What to add to the fixture's new tree (kind and byte path), the options that replace the
    // defaults, and a text that the refusal must contain.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("message");

    const QStringList none;
    QTest::newRow("name ..") << "" << QByteArray() << QStringList{"--name", ".."}
                             << "the name must not be \".\" or \"..\"";
    QTest::newRow("name with slash")
        << "" << QByteArray() << QStringList{"--name", "a/b"} << "nor hold \"/\"";
    QTest::newRow("empty name") << "" << QByteArray() << QStringList{"--name", ""}
                                << "the name must not be empty";
    QTest::newRow("non-ASCII project")
        << "" << QByteArray() << QStringList{"--project", "vörn"} << "other than printable ASCII";
    QTest::newRow("unknown type") << "" << QByteArray() << QStringList{"--type", "library"}
                                  << "use app or plugin";
    QTest::newRow("archive not .zip")
        << "" << QByteArray() << QStringList{"--output", "OUT/core-2.0.tar"}
        << "must end in \".zip\"";
    QTest::newRow("archive named .zip")
        << "" << QByteArray() << QStringList{"--output", "OUT/.zip"} << "must end in \".zip\"";
    QTest::newRow("archive inside the new tree")
        << "" << QByteArray() << QStringList{"--output", "NEW/core-2.0.zip"}
        << "must not be written inside the tree";
    QTest::newRow("missing new tree")
        << "" << QByteArray() << QStringList{"--new", "OUT/none"} << "cannot read";
    QTest::newRow("line feed in a name")
        << "file" << QByteArray("bad\nname") << none << "a control character";
    QTest::newRow("not UTF-8") << "file" << QByteArray("bad\xff.txt") << none << "not valid UTF-8";
    QTest::newRow("non-ASCII file name")
        << "file" << QByteArray("za\xc5\xbc\xc3\xb3\xc5\x82w") << none << "non-ASCII name";
    QTest::newRow("entry name of 256 bytes")
        << "file" << QByteArray(200, 'd') + '/' + QByteArray(55, 'f') << none
        << "entry name of 256 bytes";
    QTest::newRow("unique package prefix") << "file" << QByteArray("lib/vorn_core_app.conf") << none
                                           << "starts with \"vorn_core_app\"";
    QTest::newRow("manifest's own name")
        << "file" << QByteArray("core-2.0.xml") << none << "the package's manifest has this name";
    QTest::newRow("unwind folder")
        << "file" << QByteArray("unwind/x") << none << "folder \"unwind\"";
    QTest::newRow("symbolic link")
        << "link" << QByteArray("lib/link") << none << "links are not supported";
    QTest::newRow("named pipe") << "fifo" << QByteArray("pipe") << none
                                << "neither a regular file nor a directory";
    QTest::newRow("file becomes directory") << "file" << QByteArray("deleted.txt/x") << none
                                            << "is a file in the old tree and a directory";
    QTest::newRow("directory becomes file")
        << "file" << QByteArray("lib/old") << none << "is a directory in the old tree and a file";
}

void TestMkPackage::refusesBadInput()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, path);
    QFETCH(QStringList, options);
    QFETCH(QString, message);

    QTemporaryDir temp;
    const QString oldTree = temp.filePath("old"), newTree = temp.filePath("new");
    const QString out = temp.filePath("out");
    QVERIFY(makeTrees(oldTree, newTree));
    QVERIFY(QDir().mkpath(out));
    const QByteArray target = QFile::encodeName(newTree) + '/' + path;
    std::unique_ptr<QByteArray> cleanup;
    const auto unlinkRaw = qScopeGuard([&cleanup] {
        if (cleanup)
            ::unlink(cleanup->constData());
    });
    if (kind == "file") {
        // Raw bytes: names that are not valid text must reach the file system unchanged.
        const QByteArray directory = target.left(target.lastIndexOf('/'));
        QVERIFY(QDir().mkpath(QFile::decodeName(directory)));
        const int fd = ::open(target.constData(), O_CREAT | O_WRONLY, 0644);
        QVERIFY2(fd >= 0, target.constData());
        ::close(fd);
        // QTemporaryDir cannot remove a name that is not valid UTF-8.
        if (path.contains('\xff'))
            cleanup.reset(new QByteArray(target));
    } else if (kind == "link") {
        QVERIFY(::symlink("../same.txt", target.constData()) == 0);
    } else if (kind == "fifo") {
        QVERIFY(::mkfifo(target.constData(), 0644) == 0);
    }

    QStringList arguments = packageArguments(oldTree, newTree, out + "/core-2.0.zip");
    for (int i = 0; i + 1 < options.size(); i += 2) {
        const int at = arguments.indexOf(options.at(i));
        QString value = options.at(i + 1);
        value.replace("OUT", out).replace("NEW", newTree);
        arguments[at + 1] = value;
    }
    const QStringList newBefore = QDir(newTree).entryList(QDir::AllEntries | QDir::Hidden);

    const Run run = runTool(arguments);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QVERIFY2(run.err.contains("nothing written"), qPrintable(run.err));
    QCOMPARE(run.out, QString());
    QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
    QCOMPARE(QDir(newTree).entryList(QDir::AllEntries | QDir::Hidden), newBefore);
}

QTEST_GUILESS_MAIN(TestMkPackage)
#include "tst_mkpackage.moc"
