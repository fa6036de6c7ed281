// ReplacementFile, the atomic replacement of one file: the target is its old or its new version
// at every instant, and a failure (a refused source, a directory in the way, a full disk) leaves
// the target byte-identical and no temporary file behind.
#include "filesync.h"
#include "packagefixture.h"
#include "privatetmpfs.h"
#include "replacementfile.h"
#include "testfiles.h"
#include "treesnapshot.h"

#include <QtTest>

#include <atomic>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// The ways a ReplacementFile gets its content: written through device(), copied from a file with
// copyFrom(), or an existing file taken in with adopt().
enum class Source { Device, Copy, Adopted };

// Writes content into replacement through its device or by a copy of a file in sourceDir.
bool fill(ReplacementFile &replacement, Source source, const QByteArray &content,
          const QString &sourceDir)
{
    // No caller hands Adopted to fill(), so any value but Device means a copy; a short write
    // counts as failure.
    if (source == Source::Device)
        return replacement.device()->write(content) == content.size();
    // The source file is written first and then copied, so a failure in either step makes fill()
    // return false.
    const QString from = sourceDir + "/source";
    return TestFiles::writeFile(from, content) && replacement.copyFrom(from);
}

// lstat reads the entry itself, not a link target; the 07777 mask keeps the permission, set-id and
// sticky bits and drops the file-type bits. A path that cannot be read gives 0.
mode_t modeOf(const QString &path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// Inode number of the entry, or 0 when it is missing; it tells a file that was moved into place
// from one that was copied.
ino_t inodeOf(const QString &path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_ino : 0;
}

} // namespace

// Lets Source be used as a QTest column type.
Q_DECLARE_METATYPE(Source)

class TestReplacementFile : public QObject
{
    Q_OBJECT

private slots:
    void replacesTheTarget_data();
    void replacesTheTarget();
    void destructionWithoutCommitLeavesTheTarget();
    void refuses_data();
    void refuses();
    void targetIsNeverMissing();
    void adoptionAcrossFileSystemsFails();
    void fullFileSystemLeavesTheTarget_data();
    void fullFileSystemLeavesTheTarget();
};

void TestReplacementFile::replacesTheTarget_data()
{
    QTest::addColumn<Source>("source");
    QTest::addColumn<QByteArray>("old");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("closeFirst");

    QTest::newRow("written, over a file")
        << Source::Device << QByteArray("old") << QByteArray("new") << 0644 << false;
    QTest::newRow("written, closed before the commit")
        << Source::Device << QByteArray("old") << QByteArray("new") << 0644 << true;
    // An empty old means no file stood at the target before.
    QTest::newRow("written, where nothing stood")
        << Source::Device << QByteArray() << QByteArray("new") << 0600 << false;
    // 3 * 1024 * 1024 + 5 = 3145733 bytes is odd, so no power-of-two chunk size divides it and the
    // copy ends on a partial chunk.
    QTest::newRow("copied, program, 3 MiB")
        << Source::Copy << QByteArray("#!/bin/sh\n") << TestFiles::randomBytes(3 * 1024 * 1024 + 5)
        << 0755 << false;
    // Empty content with mode 04750, the set-user-ID bit plus rwxr-x---, which modeOf() keeps so
    // the check after commit can see it.
    QTest::newRow("copied, empty, set-id bits")
        << Source::Copy << QByteArray("old") << QByteArray() << 04750 << true;
    QTest::newRow("adopted, over a file")
        << Source::Adopted << QByteArray("old") << TestFiles::randomBytes(70000) << 0644 << false;
}

// The new content and mode arrive in one rename: a hard link to the old file (as a backup is)
// still holds the old content, and nothing else is left in the directory.
void TestReplacementFile::replacesTheTarget()
{
    QFETCH(Source, source);
    QFETCH(QByteArray, old);
    QFETCH(QByteArray, content);
    QFETCH(int, mode);
    QFETCH(bool, closeFirst);

    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString root = temp.path() + "/root";
    const QString target = root + "/dir/file";
    QVERIFY(QDir().mkpath(root + "/dir"));
    // When old content exists it is written at 0640 and hard-linked to temp/old, outside root/dir,
    // so the old inode can be inspected after the rename without showing up in the directory
    // listing.
    const bool oldStood = !old.isEmpty();
    if (oldStood) {
        QVERIFY(TestFiles::writeFile(target, old, 0640));
        QCOMPARE(::link(QFile::encodeName(target).constData(),
                        QFile::encodeName(temp.path() + "/old").constData()),
                 0);
    }

    ReplacementFile replacement(target);
    const QString adopted = temp.path() + "/adopted";
    if (source == Source::Adopted) {
        QVERIFY(TestFiles::writeFile(adopted, content));
        // adopt() takes the place of open(): the temporary is a new name in the target's directory
        // for the source's own inode, as the inode check after the commit confirms.
        QVERIFY2(replacement.adopt(adopted), qPrintable(replacement.errorString()));
    } else {
        QVERIFY2(replacement.open(), qPrintable(replacement.errorString()));
    }
    // The temporary sits in the target's own directory, so the final rename never crosses file
    // systems; isTemporaryName() recognises its name.
    const QFileInfo temporary(replacement.temporaryPath());
    QCOMPARE(temporary.absolutePath(), root + "/dir");
    QVERIFY(ReplacementFile::isTemporaryName(temporary.fileName()));
    if (source != Source::Adopted)
        QVERIFY2(fill(replacement, source, content, temp.path()),
                 qPrintable(replacement.errorString()));
    QVERIFY2(replacement.setMode(mode_t(mode)), qPrintable(replacement.errorString()));
    // sync() must flush exactly once, as counted through FileSync's call counter.
    const quint64 flushesBefore = FileSync::callCount();
    QVERIFY2(replacement.sync(), qPrintable(replacement.errorString()));
    QCOMPARE(FileSync::callCount(), flushesBefore + 1);
    if (closeFirst)
        QVERIFY2(replacement.close(), qPrintable(replacement.errorString()));
    // Until commit the target is untouched: still absent, or still holding old.
    QCOMPARE(QFileInfo::exists(target), oldStood);
    if (oldStood)
        QCOMPARE(PackageFixture::readFile(target), old);
    QVERIFY2(replacement.commit(), qPrintable(replacement.errorString()));

    QCOMPARE(PackageFixture::readFile(target), content);
    QCOMPARE(modeOf(target), mode_t(mode));
    // An adopted file is the source itself, not a copy.
    if (source == Source::Adopted)
        QCOMPARE(inodeOf(target), inodeOf(adopted));
    // After commit the target is the only entry in its directory, hidden ones included, so no
    // temporary remains.
    QCOMPARE(QDir(root + "/dir").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"file"});
    // commit() clears temporaryPath(), since the temporary's name is now the target.
    QVERIFY(replacement.temporaryPath().isEmpty());
    if (oldStood) {
        // The hard link still shows old bytes at 0640, so the target was replaced by a rename onto
        // another inode rather than rewritten in place.
        QCOMPARE(PackageFixture::readFile(temp.path() + "/old"), old);
        QCOMPARE(modeOf(temp.path() + "/old"), mode_t(0640));
    }
}

void TestReplacementFile::destructionWithoutCommitLeavesTheTarget()
{
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    QVERIFY(TestFiles::writeFile(temp.path() + "/file", "old", 0644));
    const QStringList before = TreeSnapshot::of(temp.path());
    {
        ReplacementFile replacement(temp.path() + "/file");
        QVERIFY(replacement.open());
        QCOMPARE(replacement.device()->write("new"), qint64(3));
        QVERIFY(replacement.setMode(0755));
        QVERIFY(replacement.sync());
        // The temporary exists while the object lives; the snapshot after the scope matches the
        // one before, so destruction without commit removes it and leaves file as it was.
        QVERIFY(QFileInfo::exists(replacement.temporaryPath()));
    }
    QCOMPARE(TreeSnapshot::of(temp.path()), before);
}

void TestReplacementFile::refuses_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("failingStep");

    // failingStep names the first call expected to fail; the calls before it must succeed, and the
    // calls after it are not run.
    QTest::newRow("directory missing") << "nowhere/file" << QString() << "open";
    QTest::newRow("source missing") << "file"
                                    << "missing"
                                    << "copy";
    QTest::newRow("source is a directory") << "file"
                                           << "folder"
                                           << "copy";
    // A sysfs file whose reads stop short of the size it states; the row is skipped where the file
    // is absent.
    QTest::newRow("source ends early") << "file"
                                       << "/sys/kernel/uevent_seqnum"
                                       << "copy";
    // With a directory at the target, open and write succeed and only commit fails.
    QTest::newRow("a directory stands at the target") << "folder" << QString() << "commit";
}

// Every refusal says why, and once the object is gone the tree is as it was.
void TestReplacementFile::refuses()
{
    QFETCH(QString, target);
    QFETCH(QString, source);
    QFETCH(QString, failingStep);

    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    QVERIFY(TestFiles::writeFile(temp.path() + "/file", "old", 0600));
    QVERIFY(TestFiles::writeFile(temp.path() + "/folder/inside", "kept", 0644));
    const QStringList before = TreeSnapshot::of(temp.path());
    // Absolute sources are used as given; relative ones are resolved under temp.
    const QString from = source.startsWith('/') ? source : temp.path() + "/" + source;
    if (source.startsWith("/sys") && !QFileInfo(source).isFile())
        QSKIP("needs sysfs");
    {
        ReplacementFile replacement(temp.path() + "/" + target);
        bool done = replacement.open();
        QCOMPARE(done, failingStep != "open");
        // With a source the content is copied; otherwise three bytes go through the device.
        if (done && !source.isEmpty())
            done = replacement.copyFrom(from);
        else if (done)
            done = replacement.device()->write("new") == 3;
        QCOMPARE(done, failingStep != "open" && failingStep != "copy");
        if (done)
            QVERIFY(!replacement.commit());
        // Whichever step failed, errorString() must not be empty.
        QVERIFY(!replacement.errorString().isEmpty());
    }
    QCOMPARE(TreeSnapshot::of(temp.path()), before);
}

// A reader that keeps opening the target during many replacements always finds one complete
// version of it.
void TestReplacementFile::targetIsNeverMissing()
{
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString target = temp.path() + "/file";
    // Two 64 KiB versions with different bytes: any read that matches neither whole version counts
    // as torn.
    const QByteArray first(64 * 1024, 'a');
    const QByteArray second(64 * 1024, 'b');
    QVERIFY(TestFiles::writeFile(target, first, 0644));

    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<int> reads{0};
    // The reader loops until done, racing the replacements made below.
    std::thread reader([&] {
        while (!done) {
            const QByteArray seen = TestFiles::readFile(target);
            if (seen != first && seen != second)
                ++torn;
            ++reads;
        }
    });
    bool replaced = true;
    // Up to 200 rounds, stopping at the first failure; round 0 writes second, round 1 writes
    // first, and so on, so the content changes every round.
    for (int round = 0; round < 200 && replaced; ++round) {
        ReplacementFile replacement(target);
        replaced = replacement.open() &&
                   replacement.device()->write(round % 2 ? first : second) == first.size() &&
                   replacement.commit();
    }
    done = true;
    reader.join();
    QVERIFY(replaced);
    // Without at least one read, a torn count of 0 would prove nothing.
    QVERIFY(reads > 0);
    QCOMPARE(torn.load(), 0);
}

// A source on another file system cannot be linked: adopt() says so and leaves nothing behind,
// and the replacement can still be made by a copy.
void TestReplacementFile::adoptionAcrossFileSystemsFails()
{
    VORN_RERUN_IN_PRIVATE_MOUNT_NAMESPACE();
    // A separate tmpfs, so the source and the target lie on different file systems.
    PrivateTmpfs other(64 * 1024);
    QVERIFY2(other.isMounted(), qPrintable(other.errorString()));
    const QString source = other.path() + "/source";
    QVERIFY(TestFiles::writeFile(source, "new"));
    QTemporaryDir temp;
    const QString target = temp.path() + "/file";
    QVERIFY(TestFiles::writeFile(target, "old"));

    ReplacementFile replacement(target);
    QVERIFY(!replacement.adopt(source));
    // The failed adopt() leaves no temporary path and no extra entry beside the target.
    QVERIFY(replacement.temporaryPath().isEmpty());
    QCOMPARE(QDir(temp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"file"});
    // The same object remains usable after the refusal: open, copy across file systems, commit.
    QVERIFY2(replacement.open() && replacement.copyFrom(source) && replacement.commit(),
             qPrintable(replacement.errorString()));
    QCOMPARE(PackageFixture::readFile(target), QByteArray("new"));
}

void TestReplacementFile::fullFileSystemLeavesTheTarget_data()
{
    QTest::addColumn<Source>("source");
    QTest::addColumn<bool>("noInodeLeft");

    QTest::newRow("written, no space left") << Source::Device << false;
    QTest::newRow("copied, no space left") << Source::Copy << false;
    QTest::newRow("no inode left") << Source::Device << true;
}

// On a small tmpfs that fills up: the replacement fails at whichever step runs out of room,
// the target keeps its bytes and mode, and no temporary file stays.
void TestReplacementFile::fullFileSystemLeavesTheTarget()
{
    VORN_RERUN_IN_PRIVATE_MOUNT_NAMESPACE();
    QFETCH(Source, source);
    QFETCH(bool, noInodeLeft);

    // A tmpfs small enough for the helper calls below to exhaust.
    PrivateTmpfs tmpfs(256 * 1024, 64);
    QVERIFY2(tmpfs.isMounted(), qPrintable(tmpfs.errorString()));
    const QString target = tmpfs.path() + "/vorn";
    // An 8 KiB target at 0755 whose bytes and mode the final snapshot must still show.
    QVERIFY(TestFiles::writeFile(target, TestFiles::randomBytes(8192), 0755));
    // Either inodes or space run out before the replacement starts; in both cases the error text
    // is the one for ENOSPC.
    QVERIFY(noInodeLeft ? tmpfs.useAllInodes() : tmpfs.fillUp(4096));
    const QStringList before = TreeSnapshot::of(tmpfs.path());
    QTemporaryDir sourceDir;
    QVERIFY(sourceDir.isValid());
    {
        // A caller that misses the failed step still cannot install what it wrote.
        ReplacementFile replacement(target);
        // open() may already fail when no inode is left; commit is then never tried, but the error
        // must still report the lack of space.
        if (replacement.open()) {
            (void)fill(replacement, source, TestFiles::randomBytes(64 * 1024), sourceDir.path());
            (void)replacement.setMode(0755);
            (void)replacement.sync();
            QVERIFY(!replacement.commit());
        }
        QVERIFY2(replacement.errorString().contains("No space left on device"),
                 qPrintable(replacement.errorString()));
    }
    QCOMPARE(TreeSnapshot::of(tmpfs.path()), before);
}

QTEST_GUILESS_MAIN(TestReplacementFile)
#include "tst_replacementfile.moc"
