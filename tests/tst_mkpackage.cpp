// vorn-mkpackage, run as the real binary on real trees: the archive's entries, modes and
// manifest, and every refusal leaving nothing behind.
#include "signedtext.h"
#include "testfiles.h"
#include "toolrun.h"

#include <QtTest>

#include <optional>

#include <fcntl.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>
#include <zstd.h>

namespace {

struct Entry
{
    QByteArray content;
    int mode = 0;
};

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

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The value of the output line "label value"; "<none>" when there is no such line.
QString printed(const QString &out, const QString &label)
{
    const QRegularExpression line(
        QStringLiteral("^%1 (.*)$").arg(QRegularExpression::escape(label)),
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(out);
    return match.hasMatch() ? match.captured(1) : QStringLiteral("<none>");
}

// Whether the base64 signature verifies over text with the base64 public key, by libsodium.
bool verifies(const QString &signature, const QByteArray &text, const QString &publicKey)
{
    const QByteArray rawSignature = QByteArray::fromBase64(signature.toLatin1());
    const QByteArray rawKey = QByteArray::fromBase64(publicKey.toLatin1());
    if (sodium_init() < 0 || rawSignature.size() != crypto_sign_BYTES ||
        rawKey.size() != crypto_sign_PUBLICKEYBYTES)
        return false;
    return crypto_sign_verify_detached(
               reinterpret_cast<const unsigned char *>(rawSignature.constData()),
               reinterpret_cast<const unsigned char *>(text.constData()), size_t(text.size()),
               reinterpret_cast<const unsigned char *>(rawKey.constData())) == 0;
}

// Runs openssl with the arguments; its standard output, or nothing when it failed.
std::optional<QByteArray> runOpenSsl(const QStringList &arguments)
{
    QProcess process;
    process.start(QStandardPaths::findExecutable("openssl"), arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return {};
    return process.readAllStandardOutput();
}

// The base64 public key of a PEM private key file as OpenSSL derives it.
QString openSslPublicKey(const QString &privateKey)
{
    const QByteArray der =
        runOpenSsl({"pkey", "-in", privateKey, "-pubout", "-outform", "DER"}).value_or("");
    return der.size() < 32 ? QString() : QString::fromLatin1(der.right(32).toBase64());
}

// A PEM block of the given label around the DER bytes.
QByteArray pem(const char *label, const QByteArray &der)
{
    return QByteArray("-----BEGIN ") + label + "-----\n" + der.toBase64() + "\n-----END " + label +
           "-----\n";
}

// The children of the root element of a description file, by name.
QMap<QString, QString> descriptionFields(const QByteArray &text)
{
    QMap<QString, QString> fields;
    QXmlStreamReader reader(text);
    if (!reader.readNextStartElement() || reader.name() != QLatin1String("update"))
        return {{"error", "no update element"}};
    while (reader.readNextStartElement())
        fields[reader.name().toString()] = reader.readElementText();
    if (reader.hasError())
        fields["error"] = reader.errorString();
    return fields;
}

const QString packageLink = "http://packages.example.com/core-2.0.zip";
const QString deltaLink = "http://packages.example.com/core-2.0-from-1.9.zip";

// Bytes that compress as little as machine code does, the same for the same seed.
QByteArray binaryLike(int size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

// What a recompilation does to a binary: code inserted near the start moves all that follows,
// and a few bytes change all over.
QByteArray recompiled(QByteArray bytes)
{
    bytes.insert(1000, binaryLike(4096, 99));
    for (int at = 3000; at < bytes.size(); at += 16 * 1024)
        bytes[at] = char(~bytes[at]);
    return bytes;
}

// The patch decoded as the updater does it: libzstd with the old file as the reference prefix
// and a window limit as large as zstd allows. A null array when it does not decode.
QByteArray applyPatch(const QByteArray &reference, const QByteArray &patch)
{
    const std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(),
                                                                       &ZSTD_freeDCtx);
    const ZSTD_bounds window = ZSTD_dParam_getBounds(ZSTD_d_windowLogMax);
    if (ZSTD_isError(
            ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, window.upperBound)) ||
        ZSTD_isError(
            ZSTD_DCtx_refPrefix(context.get(), reference.constData(), size_t(reference.size()))))
        return {};
    QByteArray result("");
    std::vector<char> buffer(ZSTD_DStreamOutSize());
    ZSTD_inBuffer input{patch.constData(), size_t(patch.size()), 0};
    size_t remaining = 1;
    while (remaining != 0) {
        ZSTD_outBuffer output{buffer.data(), buffer.size(), 0};
        remaining = ZSTD_decompressStream(context.get(), &output, &input);
        if (ZSTD_isError(remaining) || (output.pos == 0 && input.pos == input.size && remaining))
            return {};
        result.append(buffer.data(), qsizetype(output.pos));
    }
    return result;
}

QByteArray sha256Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// The attributes of every element of a manifest, by element, "name=value" in document order.
QStringList manifestElements(const QByteArray &text)
{
    QStringList elements;
    QXmlStreamReader reader(text);
    while (reader.readNextStartElement()) {
        QStringList attributes;
        for (const QXmlStreamAttribute &attribute : reader.attributes())
            attributes << attribute.name().toString() + '=' + attribute.value().toString();
        elements << reader.name().toString() + ' ' + attributes.join(' ');
        if (reader.name() != QLatin1String("package"))
            reader.skipCurrentElement();
    }
    return elements;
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
    void makesKeyPair();
    void refusesToMakeKeyPair_data();
    void refusesToMakeKeyPair();
    void signsPackage_data();
    void signsPackage();
    void refusesToSign_data();
    void refusesToSign();
    void replacesEntryOnlyWhenAsked();
    void checksPackage_data();
    void checksPackage();
    void writesDeltaPackage_data();
    void writesDeltaPackage();
    void signsDeltaPackage();
    void sameTreesGiveTheSameDelta();
    void checksDeltaPackage_data();
    void checksDeltaPackage();
    void patchesMoreFilesThanItMayHoldOpen();

private:
    // old and new trees covering every kind of difference; returns false on a set-up failure.
    bool makeTrees(const QString &oldTree, const QString &newTree);
};

bool TestMkPackage::makeTrees(const QString &o, const QString &n)
{
    return TestFiles::writeFile(o + "/same.txt", "same") &&
           TestFiles::writeFile(n + "/same.txt", "same") &&
           TestFiles::writeFile(o + "/changed.txt", "old") &&
           TestFiles::writeFile(n + "/changed.txt", "new") &&
           TestFiles::writeFile(o + "/bin/tool", "tool", 0644) &&
           TestFiles::writeFile(n + "/bin/tool", "tool", 0755) &&
           TestFiles::writeFile(o + "/deleted.txt", "gone") &&
           TestFiles::writeFile(o + "/lib/old/gone.so", "gone") &&
           TestFiles::writeFile(o + "/lib/deep/dir/kept.so", "kept") &&
           TestFiles::writeFile(n + "/lib/deep/dir/kept.so", "kept") &&
           TestFiles::writeFile(n + "/lib/deep/dir/added.so", QByteArray("\0\x01\xff binary", 10),
                                0755) &&
           TestFiles::writeFile(n + "/new.txt", "") &&
           TestFiles::writeFile(n + "/it's & <odd>.txt", "odd") &&
           TestFiles::writeFile(n + "/.hidden", "hidden");
}

void TestMkPackage::writesChangedFilesAndManifest()
{
    QTemporaryDir temp;
    const QString oldTree = temp.filePath("old"), newTree = temp.filePath("new");
    QVERIFY(makeTrees(oldTree, newTree));
    QVERIFY(QDir().mkpath(temp.filePath("out")));
    const QString archive = temp.filePath("out/core-2.0.zip");

    const ToolRun run = ToolRun::mkPackage(packageArguments(oldTree, newTree, archive));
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
    QCOMPARE(ToolRun::mkPackage(packageArguments(oldTree, newTree, first)).exitCode, 0);
    QFile touched(newTree + "/changed.txt");
    QVERIFY(touched.open(QIODevice::ReadWrite));
    QVERIFY(touched.setFileTime(QDateTime::currentDateTime().addDays(1),
                                QFileDevice::FileModificationTime));
    touched.close();
    QCOMPARE(ToolRun::mkPackage(packageArguments(oldTree, newTree, second)).exitCode, 0);

    QFile a(first), b(second);
    QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    QCOMPARE(a.readAll(), b.readAll());
}

void TestMkPackage::withoutOldTreeEveryFileIsAdded()
{
    QTemporaryDir temp;
    QVERIFY(TestFiles::writeFile(temp.filePath("new/a"), "a") &&
            TestFiles::writeFile(temp.filePath("new/d/b"), "b"));
    const QString archive = temp.filePath("core-1.0.zip");
    const ToolRun run =
        ToolRun::mkPackage({"--project", "vorn", "--name", "core", "--type", "plugin", "--version",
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
    QVERIFY(TestFiles::writeFile(newTree + "/private.key", "secret", 0600));
    const QString archive = temp.filePath("core-2.0.zip");
    QCOMPARE(ToolRun::mkPackage(packageArguments(oldTree, newTree, archive)).exitCode, 0);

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
    QVERIFY(TestFiles::writeFile(temp.filePath("new/") + name, "x"));
    const QString archive = temp.filePath("core-2.0.zip");
    const ToolRun run =
        ToolRun::mkPackage({"--project", "vorn", "--name", "core", "--type", "app", "--version",
                            "2.0", "--new", temp.filePath("new"), "--output", archive});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(readArchive(archive).last().first, name.toLatin1());
}

void TestMkPackage::refusesBadInput_data()
{
    // What to add to the fixture's new tree (kind and byte path), the options that replace the
    // defaults (or are added), and a text that the refusal must contain.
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
    QTest::newRow("blank after the name")
        << "" << QByteArray() << QStringList{"--name", "core "}
        << "the name \"core \" must not begin or end with a blank";
    QTest::newRow("unknown type") << "" << QByteArray() << QStringList{"--type", "library"}
                                  << "use app or plugin";
    QTest::newRow("archive not .zip")
        << "" << QByteArray() << QStringList{"--output", "OUT/core-2.0.tar"}
        << "must end in \".zip\"";
    QTest::newRow("archive named .zip")
        << "" << QByteArray() << QStringList{"--output", "OUT/.zip"} << "must end in \".zip\"";
    QTest::newRow("output directory missing")
        << "" << QByteArray() << QStringList{"--output", "OUT/none/"}
        << "the directory OUT/none does not exist";
    QTest::newRow("directory of the archive missing")
        << "" << QByteArray() << QStringList{"--output", "OUT/none/core-2.0.zip"}
        << "the directory OUT/none does not exist";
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
    QTest::newRow("delta manifest's own name")
        << "file" << QByteArray("core-2.0-from-1.9.xml") << QStringList{"--delta", "1.9"}
        << "the delta package's manifest has this name";
    QTest::newRow("the updater's own name") << "file" << QByteArray("lib/.vornupdater-new-abc123")
                                            << none << "names beginning with \".vornupdater-\"";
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
        int at = arguments.indexOf(options.at(i));
        if (at < 0) {
            arguments << options.at(i) << QString();
            at = arguments.size() - 2;
        }
        QString value = options.at(i + 1);
        value.replace("OUT", out).replace("NEW", newTree);
        arguments[at + 1] = value;
    }
    message.replace("OUT", out);
    const QStringList newBefore = QDir(newTree).entryList(QDir::AllEntries | QDir::Hidden);

    const ToolRun run = ToolRun::mkPackage(arguments);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QVERIFY2(run.err.contains("nothing written"), qPrintable(run.err));
    QCOMPARE(run.out, QString());
    QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
    QCOMPARE(QDir(newTree).entryList(QDir::AllEntries | QDir::Hidden), newBefore);
}

// The private key is a PKCS#8 PEM file for its owner alone, the public key is printed and
// written beside it, and OpenSSL derives the same public key from the private one.
void TestMkPackage::makesKeyPair()
{
    QTemporaryDir temp;
    const QString privateKey = temp.filePath("update.key");
    const ToolRun run = ToolRun::mkPackage({"--make-key-pair", privateKey});
    QCOMPARE(run.exitCode, 0);

    const QString publicKey = printed(run.out, "public key");
    QCOMPARE(QByteArray::fromBase64(publicKey.toLatin1()).size(), crypto_sign_PUBLICKEYBYTES);
    QCOMPARE(publicKey.size(), 44);
    QCOMPARE(readFile(privateKey + ".pub"), publicKey.toLatin1() + '\n');
    QVERIFY2(run.out.contains("-DVORN_UPDATE_PUBKEY=" + publicKey), qPrintable(run.out));
    QCOMPARE(fileMode(privateKey), 0600);
    QVERIFY(readFile(privateKey).startsWith("-----BEGIN PRIVATE KEY-----\n"));

    QVERIFY(ToolRun::mkPackage({"--make-key-pair", temp.filePath("other.key")}).exitCode == 0);
    QVERIFY(readFile(temp.filePath("other.key.pub")) != readFile(privateKey + ".pub"));

    if (QStandardPaths::findExecutable("openssl").isEmpty())
        QSKIP("openssl is not installed: the cross-check with OpenSSL is skipped");
    QCOMPARE(openSslPublicKey(privateKey), publicKey);
}

void TestMkPackage::refusesToMakeKeyPair_data()
{
    QTest::addColumn<QString>("present");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("message");

    QTest::newRow("private key exists")
        << "update.key"
        << "update.key"
        << "update.key already exists: a key file is never replaced";
    QTest::newRow("public key exists") << "update.key.pub"
                                       << "update.key"
                                       << "update.key.pub already exists";
    QTest::newRow("link at the private key's name") << "link"
                                                    << "update.key"
                                                    << "update.key already exists";
    QTest::newRow("no such directory") << ""
                                       << "none/update.key"
                                       << "/none does not exist";
}

// An existing key may be the only copy: nothing is replaced, nor written through a link.
void TestMkPackage::refusesToMakeKeyPair()
{
    QFETCH(QString, present);
    QFETCH(QString, path);
    QFETCH(QString, message);

    QTemporaryDir temp;
    if (present == "link")
        QVERIFY(QFile::link(temp.filePath("elsewhere"), temp.filePath("update.key")));
    else if (!present.isEmpty())
        QVERIFY(TestFiles::writeFile(temp.filePath(present), "the only copy"));
    const QStringList before = QDir(temp.path()).entryList(QDir::AllEntries | QDir::System);

    const ToolRun run = ToolRun::mkPackage({"--make-key-pair", temp.filePath(path)});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(message) && run.err.contains("nothing written"), qPrintable(run.err));
    QCOMPARE(run.out, QString());
    QCOMPARE(QDir(temp.path()).entryList(QDir::AllEntries | QDir::System), before);
    if (!present.isEmpty() && present != "link")
        QCOMPARE(readFile(temp.filePath(present)), QByteArray("the only copy"));
}

void TestMkPackage::signsPackage_data()
{
    QTest::addColumn<QString>("keySource"); // "tool", "openssl" or "" for no key
    QTest::addColumn<bool>("catalogueEntry");

    QTest::newRow("key from --make-key-pair, catalogue entry") << "tool" << true;
    QTest::newRow("key from --make-key-pair, elements printed") << "tool" << false;
    QTest::newRow("key from openssl genpkey, catalogue entry") << "openssl" << true;
    QTest::newRow("unsigned, catalogue entry") << "" << true;
}

// The printed size and digest are those of the archive as written, and the signature verifies
// with the public key over exactly the text that the updater checks.
void TestMkPackage::signsPackage()
{
    QFETCH(QString, keySource);
    QFETCH(bool, catalogueEntry);

    QTemporaryDir temp;
    const QString oldTree = temp.filePath("old"), newTree = temp.filePath("new");
    QVERIFY(makeTrees(oldTree, newTree));
    QVERIFY(QDir().mkpath(temp.filePath("out")) && QDir().mkpath(temp.filePath("catalogue")));
    const QString key = temp.filePath("update.key");
    QString publicKey;
    if (keySource == "tool") {
        QCOMPARE(ToolRun::mkPackage({"--make-key-pair", key}).exitCode, 0);
        publicKey = QString::fromLatin1(readFile(key + ".pub").trimmed());
    } else if (keySource == "openssl") {
        if (QStandardPaths::findExecutable("openssl").isEmpty())
            QSKIP("openssl is not installed");
        QVERIFY(runOpenSsl({"genpkey", "-algorithm", "ed25519", "-out", key}));
        publicKey = openSslPublicKey(key);
    }
    QStringList arguments = packageArguments(oldTree, newTree, temp.filePath("out/core-2.0.zip"));
    if (!keySource.isEmpty())
        arguments << "--sign-key" << key;
    if (catalogueEntry)
        arguments << "--catalogue-entry" << temp.filePath("catalogue") << "--link" << packageLink;

    const ToolRun run = ToolRun::mkPackage(arguments);
    QCOMPARE(run.exitCode, 0);
    const QByteArray archive = readFile(temp.filePath("out/core-2.0.zip"));
    const QString size = QString::number(archive.size());
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex());
    QCOMPARE(printed(run.out, "size"), size);
    QCOMPARE(printed(run.out, "sha256"), digest);
    QVERIFY2(run.out.contains("wrote " + temp.filePath("out/core-2.0.zip") +
                              ": 6 added or "
                              "changed, 2 removed, " +
                              size + " bytes"),
             qPrintable(run.out));
    const QString signature = printed(run.out, "signature");
    if (keySource.isEmpty()) {
        QCOMPARE(signature, QStringLiteral("<none>"));
    } else {
        QCOMPARE(printed(run.out, "public key"), publicKey);
        QVERIFY(verifies(
            signature, "vorn\ncore\napp\n2.0\n" + size.toLatin1() + '\n' + digest.toLatin1() + '\n',
            publicKey));
    }

    if (!catalogueEntry) {
        QCOMPARE(printed(run.out, "elements"), "<size>" + size + "</size><sha256>" + digest +
                                                   "</sha256><signature>" + signature +
                                                   "</signature>");
        QCOMPARE(QDir(temp.filePath("catalogue")).entryList(QDir::Files), QStringList());
        return;
    }
    const QString entry = temp.filePath("catalogue/core-2.0.update");
    QCOMPARE(printed(run.out, "wrote catalogue entry"), entry);
    QMap<QString, QString> expected{{"project", "vorn"}, {"name", "core"},      {"type", "app"},
                                    {"version", "2.0"},  {"link", packageLink}, {"size", size},
                                    {"sha256", digest}};
    if (!keySource.isEmpty())
        expected["signature"] = signature;
    QCOMPARE(descriptionFields(readFile(entry)), expected);
    QCOMPARE(fileMode(entry), 0644);
    QCOMPARE(QDir(temp.filePath("catalogue")).entryList(QDir::Files),
             QStringList{"core-2.0.update"});
}

void TestMkPackage::refusesToSign_data()
{
    // The key file's text (a null array: a valid key made by the tool), the options that
    // replace the defaults ("-" drops one), the message, and the exit status.
    QTest::addColumn<QByteArray>("keyText");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("exitCode");

    const QByteArray good;
    const QByteArray seed(32, '\x07');
    const QByteArray ed25519 = QByteArray::fromHex("302e020100300506032b657004220420");
    const QString blank = "must not begin or end with a blank";
    const QString notAKey = "is not an unencrypted Ed25519 private key in PEM form";
    QTest::newRow("blank before the version")
        << good << QStringList{"--version", " 2.0"} << blank << 1;
    QTest::newRow("blank after the version")
        << good << QStringList{"--version", "2.0 "} << blank << 1;
    QTest::newRow("line feed after the version")
        << good << QStringList{"--version", "2.0\n"} << "other than printable ASCII" << 1;
    QTest::newRow("tab in the version")
        << good << QStringList{"--version", "2.0\t1"} << "other than printable ASCII" << 1;
    QTest::newRow("blank before the project")
        << good << QStringList{"--project", " vorn"} << blank << 1;
    QTest::newRow("no key file") << good << QStringList{"--sign-key", "KEYS/none.key"}
                                 << "cannot read the signing key" << 1;
    QTest::newRow("key path is a directory")
        << good << QStringList{"--sign-key", "KEYS"} << "cannot read the signing key" << 1;
    QTest::newRow("empty key file") << QByteArray("\n") << QStringList() << notAKey << 1;
    QTest::newRow("not a key") << QByteArray("secret\n") << QStringList() << notAKey << 1;
    QTest::newRow("public key") << pem("PUBLIC KEY",
                                       QByteArray::fromHex("302a300506032b6570032100") + seed)
                                << QStringList() << notAKey << 1;
    QTest::newRow("X25519 key") << pem("PRIVATE KEY",
                                       QByteArray::fromHex("302e020100300506032b656e04220420") +
                                           seed)
                                << QStringList() << notAKey << 1;
    QTest::newRow("key cut short")
        << pem("PRIVATE KEY", ed25519 + seed.left(31)) << QStringList() << notAKey << 1;
    QTest::newRow("key with trailing bytes")
        << pem("PRIVATE KEY", ed25519 + seed + '\0') << QStringList() << notAKey << 1;
    QTest::newRow("key body not base64")
        << QByteArray("-----BEGIN PRIVATE KEY-----\n%%%%\n-----END PRIVATE KEY-----\n")
        << QStringList() << notAKey << 1;
    QTest::newRow("encrypted key")
        << pem("ENCRYPTED PRIVATE KEY", ed25519 + seed) << QStringList() << notAKey << 1;
    QTest::newRow("oversized key file")
        << pem("PRIVATE KEY", ed25519 + seed) + QByteArray(70000, '#') << QStringList() << notAKey
        << 1;
    QTest::newRow("catalogue entry not .update")
        << good << QStringList{"--catalogue-entry", "CATALOGUE/core-2.0.xml"}
        << "must end in \".update\"" << 1;
    QTest::newRow("catalogue entry inside the new tree")
        << good << QStringList{"--catalogue-entry", "NEW"}
        << "the catalogue entry NEW/core-2.0.update must not be written inside the tree" << 1;
    QTest::newRow("link to another archive")
        << good << QStringList{"--link", "http://packages.example.com/core-2.1.zip"}
        << "must have the path \"/core-2.0.zip\"" << 1;
    QTest::newRow("link with a folder")
        << good << QStringList{"--link", "http://packages.example.com/vorn/core-2.0.zip"}
        << "must have the path \"/core-2.0.zip\"" << 1;
    QTest::newRow("link with a port")
        << good << QStringList{"--link", "http://packages.example.com:8080/core-2.0.zip"}
        << "names the port 8080, which the updater would ignore" << 1;
    QTest::newRow("version with a blank, link without %20")
        << good
        << QStringList{"--version", "2.0 beta", "--output",
                       "OUT",       "--link",   "http://packages.example.com/core-2.0 beta.zip"}
        << "write each blank as %20, so that its path is \"/core-2.0%20beta.zip\"" << 1;
    QTest::newRow("catalogue directory missing")
        << good << QStringList{"--catalogue-entry", "CATALOGUE/none/"}
        << "the directory CATALOGUE/none does not exist" << 1;
    QTest::newRow("signing key not the expected one")
        << good << QStringList{"--expect-public-key", "KEYS/other.key.pub"}
        << "that the updaters are built with (--expect-public-key): they would refuse" << 1;
    QTest::newRow("expected key not a key")
        << good << QStringList{"--expect-public-key", "L/MM6L9/hl9brEe79Vj+uYGm"}
        << "is not the base64 text of an Ed25519 public key" << 1;
    QTest::newRow("changelog missing")
        << good << QStringList{"--changelog", "KEYS/none.txt"} << "cannot read the changelog" << 1;
    QTest::newRow("changelog not UTF-8")
        << good << QStringList{"--changelog", "KEYS/latin1.txt"} << "is not UTF-8 text" << 1;
    QTest::newRow("description with a control character")
        << good << QStringList{"--description", "Vornim\x01 core"}
        << "the description holds the character U+0001" << 1;
    QTest::newRow("link not http")
        << good << QStringList{"--link", "https://packages.example.com/core-2.0.zip"}
        << "must be an http address" << 1;
    QTest::newRow("catalogue entry without link")
        << good << QStringList{"--link", "-"} << "missing --link" << 2;
    QTest::newRow("empty key path")
        << good << QStringList{"--sign-key", ""} << "--sign-key needs a value" << 2;
    QTest::newRow("link without catalogue entry")
        << good << QStringList{"--catalogue-entry", "-"}
        << "--link is only used with --catalogue-entry" << 2;
    QTest::newRow("changelog without catalogue entry")
        << good << QStringList{"--catalogue-entry", "-", "--link", "-", "--changelog", "x"}
        << "--changelog is only used with --catalogue-entry" << 2;
    QTest::newRow("expected key without signing key")
        << good << QStringList{"--sign-key", "-", "--expect-public-key", "KEYS/update.key.pub"}
        << "--expect-public-key is only used with --sign-key" << 2;
    QTest::newRow("delta without old tree")
        << good << QStringList{"--delta", "1.9", "--delta-link", deltaLink, "--old", "-"}
        << "missing --old (for --delta)" << 2;
    QTest::newRow("delta without its link")
        << good << QStringList{"--delta", "1.9"}
        << "missing --delta-link (for --catalogue-entry with --delta)" << 2;
    QTest::newRow("delta link without delta") << good << QStringList{"--delta-link", deltaLink}
                                              << "--delta-link is only used with --delta" << 2;
    QTest::newRow("delta from its own version")
        << good
        << QStringList{"--delta", "2.0", "--delta-link",
                       "http://packages.example.com/core-2.0-from-2.0.zip"}
        << "the delta's from-version is the version 2.0 itself" << 1;
    QTest::newRow("delta from a version with a blank after it")
        << good
        << QStringList{"--delta", "1.9 ", "--delta-link",
                       "http://packages.example.com/core-2.0-from-1.9%20.zip"}
        << "the delta's from-version \"1.9 \" must not begin or end with a blank" << 1;
    QTest::newRow("delta from a version with a slash")
        << good << QStringList{"--delta", "1/9", "--delta-link", deltaLink}
        << "the delta's from-version must not be \".\" or \"..\" nor hold \"/\"" << 1;
    QTest::newRow("delta link to the full package")
        << good << QStringList{"--delta", "1.9", "--delta-link", packageLink}
        << "delta: the link \"" + packageLink + "\" must have the path \"/core-2.0-from-1.9.zip\""
        << 1;
    QTest::newRow("delta link with a port")
        << good
        << QStringList{"--delta", "1.9", "--delta-link",
                       "http://packages.example.com:8080/core-2.0-from-1.9.zip"}
        << "names the port 8080" << 1;
}

// A refusal writes no archive, no catalogue entry, and leaves the keys as they were.
void TestMkPackage::refusesToSign()
{
    QFETCH(QByteArray, keyText);
    QFETCH(QStringList, options);
    QFETCH(QString, message);
    QFETCH(int, exitCode);

    QTemporaryDir temp;
    const QString oldTree = temp.filePath("old"), newTree = temp.filePath("new");
    const QString out = temp.filePath("out"), catalogue = temp.filePath("catalogue");
    const QString keys = temp.filePath("keys");
    QVERIFY(makeTrees(oldTree, newTree));
    QVERIFY(QDir().mkpath(out) && QDir().mkpath(catalogue) && QDir().mkpath(keys));
    QString key = keys + "/update.key";
    if (keyText.isNull())
        QCOMPARE(ToolRun::mkPackage({"--make-key-pair", key}).exitCode, 0);
    else
        QVERIFY(TestFiles::writeFile(key, keyText, 0600));
    const QByteArray keyBefore = readFile(key);
    QCOMPARE(ToolRun::mkPackage({"--make-key-pair", keys + "/other.key"}).exitCode, 0);
    QVERIFY(TestFiles::writeFile(keys + "/latin1.txt", "- Schl\xfcssel"));

    // Options the defaults lack are added.
    QStringList arguments = packageArguments(oldTree, newTree, out + "/core-2.0.zip");
    arguments << "--sign-key" << key << "--catalogue-entry" << catalogue << "--link" << packageLink;
    for (int i = 0; i + 1 < options.size(); i += 2) {
        int at = arguments.indexOf(options.at(i));
        QString value = options.at(i + 1);
        if (value == "-") {
            arguments.remove(at, 2);
            continue;
        }
        if (at < 0) {
            arguments << options.at(i) << QString();
            at = arguments.size() - 2;
        }
        arguments[at + 1] = value.replace("KEYS", keys)
                                .replace("CATALOGUE", catalogue)
                                .replace("NEW", newTree)
                                .replace("OUT", out);
    }
    message.replace("NEW", newTree).replace("CATALOGUE", catalogue);
    const QStringList newBefore = QDir(newTree).entryList(QDir::AllEntries | QDir::Hidden);

    const ToolRun run = ToolRun::mkPackage(arguments);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    if (exitCode == 1)
        QVERIFY2(run.err.contains("nothing written"), qPrintable(run.err));
    QCOMPARE(run.out, QString());
    const auto filter = QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot;
    QCOMPARE(QDir(out).entryList(filter), QStringList());
    QCOMPARE(QDir(catalogue).entryList(filter), QStringList());
    QCOMPARE(QDir(newTree).entryList(QDir::AllEntries | QDir::Hidden), newBefore);
    QCOMPARE(readFile(key), keyBefore);
}

// An entry may hold texts added by hand: it is replaced only when asked, and the texts come
// from the command line and a changelog file, so no hand edit of the entry is needed.
void TestMkPackage::replacesEntryOnlyWhenAsked()
{
    QTemporaryDir temp;
    const QString oldTree = temp.filePath("old"), newTree = temp.filePath("new");
    QVERIFY(makeTrees(oldTree, newTree));
    QVERIFY(QDir().mkpath(temp.filePath("out")) && QDir().mkpath(temp.filePath("staging")));
    const QString changelog = temp.filePath("changes.txt");
    const QString text = QStringLiteral("- Faster start & <smaller> downloads\n- Zażółć\tgęślą");
    QVERIFY(TestFiles::writeFile(changelog, text.toUtf8() + "\n\n"));
    const QString entry = temp.filePath("staging/core-2.0.update");
    const QStringList arguments =
        packageArguments(oldTree, newTree, temp.filePath("out/core-2.0.zip")) +
        QStringList{"--catalogue-entry", temp.filePath("staging"), "--link", packageLink};

    QCOMPARE(ToolRun::mkPackage(arguments + QStringList{"--description", "Vornim \"core\"",
                                                        "--changelog", changelog})
                 .exitCode,
             0);
    const QMap<QString, QString> written = descriptionFields(readFile(entry));
    QCOMPARE(written.value("description"), QStringLiteral("Vornim \"core\""));
    QCOMPARE(written.value("changelog"), text);
    QCOMPARE(written.value("link"), packageLink);

    const QByteArray before = readFile(entry);
    const ToolRun refused = ToolRun::mkPackage(arguments);
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.err.contains("the catalogue entry " + entry +
                                  " already exists: it may hold texts added by hand, so it is "
                                  "replaced only with --replace"),
             qPrintable(refused.err));
    QCOMPARE(readFile(entry), before);
    QCOMPARE(QDir(temp.filePath("staging")).entryList(QDir::Files), QStringList{"core-2.0.update"});

    QCOMPARE(ToolRun::mkPackage(arguments + QStringList{"--replace", "--description", "Vornim"})
                 .exitCode,
             0);
    const QMap<QString, QString> replaced = descriptionFields(readFile(entry));
    QCOMPARE(replaced.value("description"), QStringLiteral("Vornim"));
    QVERIFY(!replaced.contains("changelog"));
    QCOMPARE(replaced.value("sha256"), written.value("sha256"));
}

void TestMkPackage::checksPackage_data()
{
    // How the published entry or archive is changed after a good signing run, the key the
    // check is given ("file", "text", "other" key's file, or none), the exit status and a text
    // the output must hold.
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    QTest::newRow("good, key file") << ""
                                    << "file" << 0 << "signature verifies with";
    QTest::newRow("good, key text") << ""
                                    << "text" << 0 << "signature verifies with";
    QTest::newRow("good, no key") << ""
                                  << "" << 0 << "signature not checked";
    QTest::newRow("signed with another key than the updaters hold")
        << ""
        << "other" << 1 << "its signature does not match any of this updater's update keys";
    QTest::newRow("link names another archive")
        << "copy archive"
        << "" << 1
        << "does not name the archive ARCHIVE: the link \"" + packageLink +
               "\" must have the path \"/core.zip\"";
    QTest::newRow("link follows a renamed archive")
        << "copy archive, link"
        << "" << 1 << "holds no readable manifest core.xml, where the updater looks for it";
    QTest::newRow("link with a port") << "link port"
                                      << "" << 1 << "names the port 8080";
    QTest::newRow("size off by one") << "size"
                                     << "file" << 1 << "differs from the published size";
    QTest::newRow("digest off by one digit")
        << "digest"
        << "file" << 1 << "its SHA-256 digest differs from the published one";
    QTest::newRow("archive grew after signing") << "append"
                                                << "file" << 1 << "differs from the published size";
    QTest::newRow("entry without signature, key given")
        << "unsigned"
        << "file" << 1 << "published no \"signature\"";
    QTest::newRow("entry the server refuses")
        << "unknown element"
        << "file" << 1 << "would be refused by the update server: unknown element \"notes\"";
}

// --check reads the entry as the update server does and runs the updater's own verification
// of the archive against it, before anything is published.
void TestMkPackage::checksPackage()
{
    QFETCH(QString, change);
    QFETCH(QString, key);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    QTemporaryDir temp;
    const QString oldTree = temp.filePath("old"), newTree = temp.filePath("new");
    QVERIFY(makeTrees(oldTree, newTree));
    QVERIFY(QDir().mkpath(temp.filePath("out")) && QDir().mkpath(temp.filePath("staging")));
    const QString privateKey = temp.filePath("update.key");
    QCOMPARE(ToolRun::mkPackage({"--make-key-pair", privateKey}).exitCode, 0);
    QCOMPARE(ToolRun::mkPackage({"--make-key-pair", temp.filePath("other.key")}).exitCode, 0);
    QString archive = temp.filePath("out/core-2.0.zip");
    const QString entry = temp.filePath("staging/core-2.0.update");
    QCOMPARE(ToolRun::mkPackage(packageArguments(oldTree, newTree, archive) +
                                QStringList{"--sign-key", privateKey, "--catalogue-entry",
                                            temp.filePath("staging"), "--link", packageLink})
                 .exitCode,
             0);

    QByteArray text = readFile(entry);
    const QByteArray digest = descriptionFields(text).value("sha256").toLatin1();
    if (change.startsWith("copy archive")) {
        QVERIFY(QFile::copy(archive, temp.filePath("out/core.zip")));
        archive = temp.filePath("out/core.zip");
    }
    if (change == "copy archive, link")
        text.replace("core-2.0.zip</link>", "core.zip</link>");
    else if (change == "link port")
        text.replace("example.com/", "example.com:8080/");
    else if (change == "size")
        text.replace("<size>", "<size>1");
    else if (change == "digest")
        text.replace(digest, digest.left(63) + (digest.endsWith('0') ? '1' : '0'));
    else if (change == "unsigned")
        text = QString::fromUtf8(text)
                   .remove(QRegularExpression("<signature>.*</signature>"))
                   .toUtf8();
    else if (change == "unknown element")
        text.replace("</update>", "<notes>x</notes></update>");
    else if (change == "append")
        QVERIFY(TestFiles::writeFile(archive, readFile(archive) + '\0'));
    QVERIFY(TestFiles::writeFile(entry, text));

    QStringList arguments{"--check", entry, archive};
    if (key == "file")
        arguments << "--public-key" << privateKey + ".pub";
    else if (key == "text")
        arguments << "--public-key" << QString::fromLatin1(readFile(privateKey + ".pub").trimmed());
    else if (key == "other")
        arguments << "--public-key" << temp.filePath("other.key.pub");
    const ToolRun run = ToolRun::mkPackage(arguments);
    QCOMPARE(run.exitCode, exitCode);
    message.replace("ARCHIVE", archive);
    QVERIFY2((run.out + run.err).contains(message), qPrintable(run.out + run.err));
    if (exitCode == 0)
        QVERIFY2(run.out.contains("ok: " + entry + " describes " + archive), qPrintable(run.out));
    else
        QVERIFY2(run.err.contains("check failed: do not publish " + entry), qPrintable(run.err));
}

void TestMkPackage::writesDeltaPackage_data()
{
    // The file bin/file in the old and the new tree (a null array: not there) and their modes,
    // and what the delta does with it: patch, add or remove.
    QTest::addColumn<QByteArray>("oldContent");
    QTest::addColumn<int>("oldMode");
    QTest::addColumn<QByteArray>("newContent");
    QTest::addColumn<int>("newMode");
    QTest::addColumn<QString>("action");

    const QByteArray binary = binaryLike(256 * 1024, 1);
    QTest::newRow("recompiled binary: patch")
        << binary << 0755 << recompiled(binary) << 0755 << "patch";
    QTest::newRow("binary made executable: patch, mode carried")
        << binary << 0644 << binary << 0755 << "patch";
    QTest::newRow("binary made not executable: patch, mode carried")
        << recompiled(binary) << 0755 << binary << 0644 << "patch";
    QTest::newRow("text grown: patch")
        << QByteArray(10000, 'a') << 0644 << QByteArray(10000, 'a') + "tail" << 0644 << "patch";
    QTest::newRow("unrelated content: patch not smaller, add")
        << binary << 0755 << binaryLike(256 * 1024, 2) << 0755 << "add";
    QTest::newRow("tiny file changed: patch not smaller, add")
        << QByteArray("old") << 0644 << QByteArray("new") << 0644 << "add";
    QTest::newRow("tiny file made executable: add")
        << QByteArray("tool") << 0644 << QByteArray("tool") << 0755 << "add";
    QTest::newRow("file emptied: add") << binary << 0644 << QByteArray("") << 0644 << "add";
    QTest::newRow("empty file filled: add")
        << QByteArray("") << 0644 << QByteArray(10000, 'a') << 0644 << "add";
    QTest::newRow("new file: add") << QByteArray() << 0 << binary << 0755 << "add";
    QTest::newRow("removed file: remove") << binary << 0755 << QByteArray() << 0 << "remove";
}

// The delta's manifest names the version it applies to and, for each file, what the updater
// must do; a patch decodes with the old file to the new one and is bound to both by digest.
void TestMkPackage::writesDeltaPackage()
{
    QFETCH(QByteArray, oldContent);
    QFETCH(int, oldMode);
    QFETCH(QByteArray, newContent);
    QFETCH(int, newMode);
    QFETCH(QString, action);

    QTemporaryDir temp;
    const QString oldTree = temp.filePath("old"), newTree = temp.filePath("new");
    QVERIFY(TestFiles::writeFile(oldTree + "/kept", "kept") &&
            TestFiles::writeFile(newTree + "/kept", "kept"));
    if (!oldContent.isNull())
        QVERIFY(TestFiles::writeFile(oldTree + "/bin/file", oldContent, oldMode));
    if (!newContent.isNull())
        QVERIFY(TestFiles::writeFile(newTree + "/bin/file", newContent, newMode));
    QVERIFY(QDir().mkpath(temp.filePath("out")));

    const ToolRun run = ToolRun::mkPackage(
        packageArguments(oldTree, newTree, temp.filePath("out")) + QStringList{"--delta", "1.9"});
    QCOMPARE(run.exitCode, 0);
    const QString delta = temp.filePath("out/core-2.0-from-1.9.zip");
    QVERIFY2(run.out.contains("wrote " + delta + ": " +
                              (action == "patch" ? "1 patched, 0 added whole, 0 removed"
                               : action == "add" ? "0 patched, 1 added whole, 0 removed"
                                                 : "0 patched, 0 added whole, 1 removed")),
             qPrintable(run.out));

    const auto entries = readArchive(delta);
    QVERIFY(!entries.isEmpty());
    QCOMPARE(entries.first().first, QByteArray("core-2.0-from-1.9.xml"));
    QString fileElement = "file path=bin name=file action=" + action;
    if (action == "patch")
        fileElement += " source=" + sha256Hex(oldContent) + " target=" + sha256Hex(newContent);
    QCOMPARE(manifestElements(entries.first().second.content),
             QStringList({"package project=vorn name=core type=app from=1.9", fileElement}));
    if (action == "remove") {
        QCOMPARE(entries.size(), 1);
        return;
    }
    QCOMPARE(entries.size(), 2);
    const Entry &entry = entries.at(1).second;
    QCOMPARE(entries.at(1).first, QByteArray("bin/file"));
    QCOMPARE(entry.mode, newMode);
    if (action == "add") {
        QCOMPARE(entry.content, newContent);
        return;
    }
    QVERIFY(entry.content.size() < newContent.size());
    QCOMPARE(applyPatch(oldContent, entry.content), newContent);
}

// The delta's size, digest and signature are printed and written into the catalogue entry's
// delta element; the signature verifies over the delta's signed text, which names the version
// it applies to, and --check still checks the entry against the full package.
void TestMkPackage::signsDeltaPackage()
{
    QTemporaryDir temp;
    const QString oldTree = temp.filePath("old"), newTree = temp.filePath("new");
    QVERIFY(makeTrees(oldTree, newTree));
    QVERIFY(TestFiles::writeFile(oldTree + "/bin/core", binaryLike(64 * 1024, 3)) &&
            TestFiles::writeFile(newTree + "/bin/core", recompiled(binaryLike(64 * 1024, 3))));
    QVERIFY(QDir().mkpath(temp.filePath("out")) && QDir().mkpath(temp.filePath("staging")));
    const QString key = temp.filePath("update.key");
    QCOMPARE(ToolRun::mkPackage({"--make-key-pair", key}).exitCode, 0);
    const QString publicKey = QString::fromLatin1(readFile(key + ".pub").trimmed());

    const ToolRun run = ToolRun::mkPackage(
        packageArguments(oldTree, newTree, temp.filePath("out")) +
        QStringList{"--sign-key", key, "--catalogue-entry", temp.filePath("staging"), "--link",
                    packageLink, "--delta", "1.9", "--delta-link", deltaLink});
    QCOMPARE(run.exitCode, 0);
    const QByteArray delta = readFile(temp.filePath("out/core-2.0-from-1.9.zip"));
    const QString size = QString::number(delta.size());
    const QString digest = QString::fromLatin1(sha256Hex(delta));
    QCOMPARE(printed(run.out, "delta size"), size);
    QCOMPARE(printed(run.out, "delta sha256"), digest);
    const QString signature = printed(run.out, "delta signature");
    QVERIFY(verifies(
        signature,
        SignedText::ofDelta("vorn", "core", "app", "2.0", "1.9", delta.size(), digest.toLatin1()),
        publicKey));
    QVERIFY(!verifies(signature,
                      SignedText::of("vorn", "core", "app", "2.0", delta.size(), digest.toLatin1()),
                      publicKey));

    const QString entry = temp.filePath("staging/core-2.0.update");
    const QByteArray text = readFile(entry);
    const QString deltaElement =
        QStringLiteral("<delta from=\"1.9\">\n        <link>%1</link>\n        <size>%2</size>\n"
                       "        <sha256>%3</sha256>\n        <signature>%4</signature>\n"
                       "    </delta>\n</update>\n")
            .arg(deltaLink, size, digest, signature);
    QVERIFY2(QString::fromUtf8(text).endsWith(deltaElement), text.constData());
    const ToolRun check = ToolRun::mkPackage(
        {"--check", entry, temp.filePath("out/core-2.0.zip"), "--public-key", key + ".pub"});
    QVERIFY2(check.exitCode == 0, qPrintable(check.err));
}

void TestMkPackage::sameTreesGiveTheSameDelta()
{
    QTemporaryDir temp;
    const QString oldTree = temp.filePath("old"), newTree = temp.filePath("new");
    QVERIFY(makeTrees(oldTree, newTree));
    QVERIFY(TestFiles::writeFile(oldTree + "/bin/core", binaryLike(64 * 1024, 4)) &&
            TestFiles::writeFile(newTree + "/bin/core", recompiled(binaryLike(64 * 1024, 4))));
    for (const char *out : {"a", "b"}) {
        QVERIFY(QDir().mkpath(temp.filePath(out)));
        QCOMPARE(ToolRun::mkPackage(packageArguments(oldTree, newTree, temp.filePath(out)) +
                                    QStringList{"--delta", "1.9"})
                     .exitCode,
                 0);
    }
    const QByteArray first = readFile(temp.filePath("a/core-2.0-from-1.9.zip"));
    QVERIFY(first.size() > 100);
    QCOMPARE(readFile(temp.filePath("b/core-2.0-from-1.9.zip")), first);
}

void TestMkPackage::checksDeltaPackage_data()
{
    // What is done to the entry or the delta archive after they are written, the public key
    // given (update, other or none), the exit status and a text of the output.
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    QTest::newRow("as written") << ""
                                << "update" << 0 << "delta signature verifies with";
    QTest::newRow("as written, no key") << ""
                                        << "" << 0 << "delta signature not checked";
    QTest::newRow("delta altered") << "delta altered"
                                   << "update" << 1 << "which is not the archive";
    QTest::newRow("full archive given as the delta")
        << "full archive"
        << "update" << 1 << "publishes no delta at a link to core-2.0.zip";
    QTest::newRow("other key") << ""
                               << "other" << 1 << "does not verify with the public key";
    QTest::newRow("delta unsigned, key given")
        << "unsigned"
        << "update" << 1 << "is not signed: an updater built with a key";
    QTest::newRow("entry names another from-version")
        << "from"
        << "" << 1 << "is the package of vorn/core/app/1.9, not of vorn/core/app/1.8";
}

// --check-delta checks the delta archive against the entry's delta as the full archive is
// checked against the entry, the from-version and the delta's own signed text included.
void TestMkPackage::checksDeltaPackage()
{
    QFETCH(QString, change);
    QFETCH(QString, key);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    QTemporaryDir temp;
    const QString oldTree = temp.filePath("old"), newTree = temp.filePath("new");
    QVERIFY(makeTrees(oldTree, newTree));
    QVERIFY(QDir().mkpath(temp.filePath("out")) && QDir().mkpath(temp.filePath("staging")));
    const QString privateKey = temp.filePath("update.key");
    QCOMPARE(ToolRun::mkPackage({"--make-key-pair", privateKey}).exitCode, 0);
    QCOMPARE(ToolRun::mkPackage({"--make-key-pair", temp.filePath("other.key")}).exitCode, 0);
    const QString entry = temp.filePath("staging/core-2.0.update");
    QCOMPARE(ToolRun::mkPackage(packageArguments(oldTree, newTree, temp.filePath("out")) +
                                QStringList{"--sign-key", privateKey, "--catalogue-entry",
                                            temp.filePath("staging"), "--link", packageLink,
                                            "--delta", "1.9", "--delta-link", deltaLink})
                 .exitCode,
             0);
    QString delta = temp.filePath("out/core-2.0-from-1.9.zip");
    QByteArray text = readFile(entry);
    if (change == "delta altered")
        QVERIFY(TestFiles::writeFile(delta, readFile(delta) + "x"));
    else if (change == "full archive")
        delta = temp.filePath("out/core-2.0.zip");
    else if (change == "unsigned")
        text = QString::fromUtf8(text)
                   .remove(QRegularExpression("<signature>[^<]*</signature>\\s*(?=</delta>)"))
                   .toUtf8();
    else if (change == "from")
        text.replace("from=\"1.9\"", "from=\"1.8\"");
    QVERIFY(TestFiles::writeFile(entry, text));

    QStringList arguments{"--check", entry, temp.filePath("out/core-2.0.zip"), "--check-delta",
                          delta};
    if (!key.isEmpty())
        arguments << "--public-key" << temp.filePath(key + ".key.pub");
    const ToolRun run = ToolRun::mkPackage(arguments);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2((run.out + run.err).contains(message), qPrintable(run.out + run.err));
}

// A release may change more files than the tool may hold open at once: each patch waits in a
// file of its own until the archive is written.
void TestMkPackage::patchesMoreFilesThanItMayHoldOpen()
{
    QTemporaryDir temp;
    const QString oldTree = temp.filePath("old"), newTree = temp.filePath("new");
    constexpr int files = 150;
    for (int i = 0; i < files; ++i) {
        const QByteArray text = QByteArray(4096, 'a') + QByteArray::number(i);
        const QString name = QStringLiteral("/lib/file%1.txt").arg(i);
        QVERIFY(TestFiles::writeFile(oldTree + name, text) &&
                TestFiles::writeFile(newTree + name, text + "changed"));
    }
    QVERIFY(QDir().mkpath(temp.filePath("out")));

    QProcess process;
    process.setChildProcessModifier([] {
        const rlimit limit{64, 64};
        ::setrlimit(RLIMIT_NOFILE, &limit);
    });
    process.start(QStringLiteral(VORN_MKPACKAGE),
                  packageArguments(oldTree, newTree, temp.filePath("out")) +
                      QStringList{"--delta", "1.9"});
    QVERIFY(process.waitForFinished(60000));
    const QString errors = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(process.exitCode() == 0, qPrintable(errors));
    QVERIFY(QString::fromUtf8(process.readAllStandardOutput())
                .contains(QStringLiteral("%1 patched, 0 added whole").arg(files)));
}
QTEST_GUILESS_MAIN(TestMkPackage)
#include "tst_mkpackage.moc"
