// Removal of the download directory tree.
#include "removedir.h"

#include "testfiles.h"

#include <QtTest>

using TestFiles::writeFile;

class TestRemoveDir : public QObject
{
    Q_OBJECT

private slots:
    void missingPathChangesNothing();
    void removesHiddenAndNestedEntries();
    void removesLinksWithoutFollowingThem();
};

void TestRemoveDir::missingPathChangesNothing()
{
    // A missing path must make removeDir() return without touching anything beside it.
    QTemporaryDir temp;
    QVERIFY(writeFile(temp.filePath("keep")));
    removeDir(temp.filePath("missing"));
    QVERIFY(QFile::exists(temp.filePath("keep")));
}

void TestRemoveDir::removesHiddenAndNestedEntries()
{
    QTemporaryDir temp;
    // The root is given with a trailing slash, and the whole tree must still go.
    const QString root = temp.filePath("vupdates/");
    QVERIFY(QDir().mkpath(root + "a/.hidden-dir/b"));
    // Dot-named entries are hidden to QDir by default, so these check that the walk lists them;
    // any entry it skipped would leave the tree standing.
    QVERIFY(writeFile(root + ".hidden"));
    QVERIFY(writeFile(root + "a/file"));
    QVERIFY(writeFile(root + "a/.hidden-dir/b/deep"));
    QVERIFY(QDir().mkpath(root + "empty"));

    removeDir(root);

    QVERIFY(!QFileInfo::exists(temp.filePath("vupdates")));
    // Only the named tree goes; its parent directory survives.
    QVERIFY(QFileInfo(temp.path()).isDir());
}

void TestRemoveDir::removesLinksWithoutFollowingThem()
{
    QTemporaryDir temp;
    const QString outside = temp.filePath("outside");
    QVERIFY(QDir().mkpath(outside + "/sub"));
    QVERIFY(writeFile(outside + "/precious"));
    QVERIFY(writeFile(outside + "/sub/also-precious"));
    QVERIFY(writeFile(outside + "/.hidden-precious"));
    const QString root = temp.filePath("vupdates");
    QVERIFY(QDir().mkpath(root + "/pkg"));
    // Links to a directory, to a file, a hidden link and a dangling one: each must be removed as a
    // link, with its target left in place.
    QVERIFY(QFile::link(outside, root + "/pkg/link-to-dir"));
    QVERIFY(QFile::link(outside + "/sub", root + "/.hidden-link-to-dir"));
    QVERIFY(QFile::link(outside + "/precious", root + "/link-to-file"));
    QVERIFY(QFile::link(temp.filePath("nowhere"), root + "/dangling"));

    removeDir(root);

    QVERIFY(!QFileInfo::exists(root));
    // isSymLink() looks at the link itself, whereas exists() follows it and reports a dangling
    // link as absent.
    QVERIFY(!QFileInfo(root + "/dangling").isSymLink());
    QVERIFY(QFile::exists(outside + "/precious"));
    QVERIFY(QFile::exists(outside + "/sub/also-precious"));
    QVERIFY(QFile::exists(outside + "/.hidden-precious"));
}

QTEST_GUILESS_MAIN(TestRemoveDir)
#include "tst_removedir.moc"
