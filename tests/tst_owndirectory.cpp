// OwnDirectory, the rule behind the state directory and the download cache: a directory private
// to its user is made or narrowed, and whatever is not the user's own directory is refused and
// left exactly as it was.
#include "owndirectory.h"
#include "testfiles.h"

#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The type and mode of what stands at path, links not followed; 0 when nothing does.
mode_t statusOf(const QString &path)
{
    struct stat status = {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode : 0;
}

QStringList entries(const QString &path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                QDir::NoDotAndDotDot);
}

} // namespace

class TestOwnDirectory : public QObject
{
    Q_OBJECT

private slots:
    void makesAPrivateDirectory_data();
    void makesAPrivateDirectory();
    void refusesWhatIsNotItsOwn_data();
    void refusesWhatIsNotItsOwn();
};

void TestOwnDirectory::makesAPrivateDirectory_data()
{
    QTest::addColumn<int>("existingMode");

    QTest::newRow("missing, with its parents") << -1;
    QTest::newRow("own, private") << 0700;
    QTest::newRow("own, others may enter: narrowed") << 0755;
    QTest::newRow("own, open to all: narrowed") << 0777;
}

void TestOwnDirectory::makesAPrivateDirectory()
{
    QFETCH(int, existingMode);

    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString path = home.filePath(".cache/vornupdater");
    if (existingMode >= 0) {
        QVERIFY(QDir().mkpath(path));
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(existingMode)), 0);
    }
    QString error;

    QVERIFY2(OwnDirectory::makePrivate(path, error), qPrintable(error));

    QCOMPARE(statusOf(path), mode_t(S_IFDIR | 0700));
}

void TestOwnDirectory::refusesWhatIsNotItsOwn_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expectedError");

    QTest::newRow("link to a directory") << "link"
                                         << "use %1: it is a symbolic link";
    QTest::newRow("dangling link") << "dangling"
                                   << "use %1: it is a symbolic link";
    QTest::newRow("file") << "file"
                          << "create %1: File exists";
    QTest::newRow("another user's directory") << "foreign"
                                              << "use %1: it belongs to another user";
}

// Journals, the run lock and kept package bytes where another user can swap or read them
// would let that user decide what a recovery restores or what is installed; what stands at the
// path is left as it was, and nothing appears where a link leads.
void TestOwnDirectory::refusesWhatIsNotItsOwn()
{
    QFETCH(QString, kind);
    QFETCH(QString, expectedError);

    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString path = home.filePath("vornupdater");
    const QString elsewhere = home.filePath("elsewhere");
    QVERIFY(QDir().mkpath(elsewhere));
    QCOMPARE(::chmod(QFile::encodeName(elsewhere).constData(), 0755), 0);
    if (kind == "link")
        QVERIFY(QFile::link(elsewhere, path));
    if (kind == "dangling")
        QVERIFY(QFile::link(home.filePath("not-yet"), path));
    if (kind == "file")
        QVERIFY(TestFiles::writeFile(path, "in the way", 0600));
    if (kind == "foreign") {
        if (::geteuid() != 0)
            QSKIP("giving a directory to another user needs root");
        QVERIFY(QDir().mkpath(path));
        QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0777), 0);
    }
    const mode_t before = statusOf(path);
    QString error;

    QVERIFY(!OwnDirectory::makePrivate(path, error));

    QCOMPARE(error, expectedError.arg(path));
    QCOMPARE(statusOf(path), before);
    QCOMPARE(statusOf(elsewhere), mode_t(S_IFDIR | 0755));
    QCOMPARE(entries(elsewhere), QStringList());
    QVERIFY(!QFileInfo::exists(home.filePath("not-yet")));
}

QTEST_GUILESS_MAIN(TestOwnDirectory)
#include "tst_owndirectory.moc"
