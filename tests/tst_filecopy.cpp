// FileCopy, the installer's copy of one file: content and mode arrive, and every refusal
// leaves the target as it was.
#include "filecopy.h"
#include "packagefixture.h"
#include "testfiles.h"
#include "treesnapshot.h"

#include <QtTest>

// Each slot works in its own QTemporaryDir and judges FileCopy partly by its return value and
// partly by comparing TreeSnapshot listings, so anything a copy leaves behind shows up as a
// difference.
class TestFileCopy : public QObject
{
    Q_OBJECT

private slots:
    void copiesContentAndMode_data();
    void copiesContentAndMode();
    void refuses_data();
    void refuses();
    void refusesASourceThatEndsEarly();
};

// The rows cover an empty file, small files with different permission bits and one file of several
// MiB, each of which must arrive with the same content and mode.
void TestFileCopy::copiesContentAndMode_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("mode");

    QTest::newRow("empty") << QByteArray() << 0644;
    QTest::newRow("text, owner only") << QByteArray("settings\n") << 0600;
    QTest::newRow("program") << QByteArray("#!/bin/sh\n") << 0755;
    // Qt::Uninitialized is fine here because the loop then writes every byte. index * 131 % 251
    // gives each byte a different value from its neighbours (index 2 gives 262 % 251 = 11), so a
    // dropped or repeated block would not match. The extra 7 bytes keep the size off a whole
    // number of MiB.
    QByteArray large(5 * 1024 * 1024 + 7, Qt::Uninitialized);
    for (qsizetype index = 0; index < large.size(); ++index)
        large[index] = char(index * 131 % 251);
    QTest::newRow("5 MiB, odd mode") << large << 0604;
}

void TestFileCopy::copiesContentAndMode()
{
    QFETCH(QByteArray, content);
    QFETCH(int, mode);

    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    QVERIFY(TestFiles::writeFile(temp.path() + "/from/file", content, mode));
    // The target directory is made here because copy does not create it, as the "target directory
    // missing" row of refuses shows.
    QVERIFY(QDir().mkpath(temp.path() + "/to"));

    QVERIFY(FileCopy::copy(temp.path() + "/from/file", temp.path() + "/to/file"));

    // The snapshot of "to" must equal that of "from", so whatever TreeSnapshot records of the one
    // file has to carry over. The readFile comparison then checks the content byte for byte.
    QCOMPARE(TreeSnapshot::of(temp.path() + "/to"), TreeSnapshot::of(temp.path() + "/from"));
    QCOMPARE(PackageFixture::readFile(temp.path() + "/to/file"), content);
}

void TestFileCopy::refuses_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");

    // The names are relative to the tree built in refuses: "source" and "existing" are files,
    // "folder" is a directory, and "missing" and "nowhere" do not exist.
    QTest::newRow("target exists") << "source"
                                   << "existing";
    QTest::newRow("source missing") << "missing"
                                    << "new";
    QTest::newRow("source is a directory") << "folder"
                                           << "new";
    QTest::newRow("target directory missing") << "source"
                                              << "nowhere/new";
    QTest::newRow("target is a directory") << "source"
                                           << "folder";
}

void TestFileCopy::refuses()
{
    QFETCH(QString, from);
    QFETCH(QString, to);

    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    QVERIFY(TestFiles::writeFile(temp.path() + "/source", "new content", 0755));
    QVERIFY(TestFiles::writeFile(temp.path() + "/existing", "old content", 0600));
    QVERIFY(QDir().mkpath(temp.path() + "/folder"));
    const QStringList before = TreeSnapshot::of(temp.path());

    // The whole tree is snapshotted before and after, so a refused copy must leave no partial file
    // behind, and must leave "existing" with its old content and mode.
    QVERIFY(!FileCopy::copy(temp.path() + "/" + from, temp.path() + "/" + to));

    QCOMPARE(TreeSnapshot::of(temp.path()), before);
}

// A kernel attribute file states a length of a page and holds a few bytes: a real regular file
// that ends before the length it had when the copy began, as one that shrinks while it is read.
void TestFileCopy::refusesASourceThatEndsEarly()
{
    const QString source = "/sys/kernel/uevent_seqnum";
    const QFileInfo info(source);
    // The test can only run where the stated size is larger than what a read returns. Otherwise
    // the file does not end early here and there is nothing to test.
    if (!info.isFile() || info.size() <= PackageFixture::readFile(source).size())
        QSKIP("needs sysfs, whose /sys/kernel/uevent_seqnum states more bytes than it holds");
    QTemporaryDir temp;
    QVERIFY(temp.isValid());

    // The whole-file copy has to fail and must not leave a target behind.
    QVERIFY(!FileCopy::copy(source, temp.path() + "/copy"));
    QVERIFY(!QFileInfo::exists(temp.path() + "/copy"));

    QFile input(source);
    QFile output(temp.path() + "/content");
    QVERIFY(input.open(QIODevice::ReadOnly));
    QVERIFY(output.open(QIODevice::WriteOnly));
    // copyContent is also driven directly on the two open descriptors. It has to report the early
    // end in its error text, and not just return false.
    FileCopy copy;
    QVERIFY(!copy.copyContent(input.handle(), output.handle()));
    QVERIFY2(copy.errorString().contains("ended after"), qPrintable(copy.errorString()));
}

QTEST_GUILESS_MAIN(TestFileCopy)
#include "tst_filecopy.moc"
