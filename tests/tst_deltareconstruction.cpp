// A delta package's files rebuilt from an installed tree: real archives, real patches made by the
// zstd tool, real files; whatever does not match leaves the install root as it was.
#include "deltareconstruction.h"
#include "testfiles.h"
#include "treesnapshot.h"
#include "zipwriter.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestFiles;

namespace {

const QString Manifest = QStringLiteral("core-2.0-from-1.0.xml");

QByteArray sha256Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// The patch that turns old into new, as the zstd tool makes it.
QByteArray makePatch(const QString &dir, const QByteArray &oldBytes, const QByteArray &newBytes)
{
    const QString oldPath = dir + "/old", newPath = dir + "/new", patchPath = dir + "/patch";
    if (!writeFile(oldPath, oldBytes) || !writeFile(newPath, newBytes))
        return QByteArray();
    QProcess zstd;
    zstd.start("zstd", {"-q", "-f", "--patch-from=" + oldPath, newPath, "-o", patchPath});
    if (!zstd.waitForFinished(60000) || zstd.exitCode() != 0)
        return QByteArray();
    return readFile(patchPath);
}

} // namespace

class TestDeltaReconstruction : public QObject
{
    Q_OBJECT

private slots:
    void rebuild_data();
    void rebuild();
};

void TestDeltaReconstruction::rebuild_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("problem");

    QTest::newRow("installed file as published") << ""
                                                 << "";
    QTest::newRow("installed file changed locally") << "changed"
                                                    << "differs from the one the patch applies to";
    QTest::newRow("installed file missing") << "missing"
                                            << "cannot be opened";
    QTest::newRow("installed file is a symbolic link") << "link"
                                                       << "symbolic link";
    QTest::newRow("installed file is a FIFO") << "fifo"
                                              << "not a regular file";
    QTest::newRow("damaged patch") << "damaged"
                                   << "does not decode";
    QTest::newRow("published target digest wrong") << "wrong target"
                                                   << "differs from the published one";
    QTest::newRow("delta for another version") << "other version"
                                               << "does not apply to";
    QTest::newRow("patch leading out of the root") << "outside"
                                                   << "no file inside";
}

void TestDeltaReconstruction::rebuild()
{
    QFETCH(QString, fault);
    QFETCH(QString, problem);
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    const QString root = temporary.filePath("root");
    const QString workDir = temporary.filePath("work");
    QVERIFY(QDir().mkpath(root + "/lib") && QDir().mkpath(workDir));

    const QByteArray oldBytes = randomBytes(256 * 1024);
    QByteArray newBytes = oldBytes;
    newBytes.replace(100000, 5000, randomBytes(7000));
    newBytes += randomBytes(10000);
    const QByteArray patch = makePatch(temporary.path(), oldBytes, newBytes);
    QVERIFY(!patch.isEmpty());

    QVERIFY(writeFile(root + "/vorn", "#!/bin/sh\n"));
    if (fault == "changed")
        QVERIFY(writeFile(root + "/lib/libcore.so", QByteArray(oldBytes).replace(0, 1, "!")));
    else if (fault == "link")
        QVERIFY(writeFile(temporary.filePath("elsewhere"), oldBytes) &&
                QFile::link(temporary.filePath("elsewhere"), root + "/lib/libcore.so"));
    else if (fault == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(root + "/lib/libcore.so").constData(), 0644), 0);
    else if (fault != "missing")
        QVERIFY(writeFile(root + "/lib/libcore.so", oldBytes));
    // Reading a FIFO waits for a writer: that tree is compared by its names alone.
    const auto snapshot = [&] {
        return fault == "fifo" ? QDir(root + "/lib").entryList(QDir::AllEntries | QDir::System)
                               : TreeSnapshot::of(root);
    };
    const QStringList before = snapshot();

    const QByteArray target = fault == "wrong target" ? sha256Hex("else") : sha256Hex(newBytes);
    const QByteArray from = fault == "other version" ? "0.9" : "1.0";
    const QByteArray path = fault == "outside" ? "../lib" : "lib";
    const QByteArray manifest = "<package project='vorn' name='core' type='app' from='" + from +
                                "'>\n<file action='patch' path='" + path +
                                "' name='libcore.so' source='" + sha256Hex(oldBytes) +
                                "' target='" + target +
                                "'/>\n<file action='add' path='share' name='new.txt'/>\n"
                                "<file action='remove' path='' name='old.txt'/>\n</package>\n";
    QByteArray stored = patch;
    if (fault == "damaged")
        stored.replace(stored.size() / 2, 64, randomBytes(64));
    const QString archivePath = temporary.filePath("core-2.0-from-1.0.zip");
    ZipWriter zip(archivePath);
    QVERIFY(zip.addFile(Manifest.toLatin1(), manifest) && zip.addFile("lib/libcore.so", stored) &&
            zip.addFile("share/new.txt", "new\n") && zip.close());

    const int archive = ::open(QFile::encodeName(archivePath).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(archive >= 0);
    const auto closeArchive = qScopeGuard([archive] { ::close(archive); });
    DeltaReconstruction reconstruction(archive, Manifest, root, "1.0");
    const bool rebuilt = reconstruction.run(workDir);

    QCOMPARE(snapshot(), before);
    if (problem.isEmpty()) {
        QVERIFY2(rebuilt, qPrintable(reconstruction.errorString()));
        QCOMPARE(readFile(workDir + "/lib/libcore.so"), newBytes);
        QCOMPARE(readFile(workDir + "/share/new.txt"), QByteArray("new\n"));
        QCOMPARE(reconstruction.extractedFiles(),
                 QStringList({Manifest, "lib/libcore.so", "share/new.txt"}));
        return;
    }
    QVERIFY(!rebuilt);
    QVERIFY2(reconstruction.errorString().contains(problem),
             qPrintable(reconstruction.errorString()));
}

QTEST_GUILESS_MAIN(TestDeltaReconstruction)
#include "tst_deltareconstruction.moc"
