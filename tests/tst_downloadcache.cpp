// DownloadCache, where what arrived of a download that ended early waits for the next run: the
// XDG cache home's "vornupdater", private to the user, refused when it is not the user's own
// directory, and held to its size and age limits.
#include "downloadcache.h"
#include "testfiles.h"

#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace TestFiles;

const QByteArray digestA(64, 'a');
const QByteArray digestB(64, 'b');
const QByteArray digestC(64, 'c');

mode_t modeOf(const QString &path)
{
    struct stat status = {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

QStringList entries(const QString &path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                QDir::NoDotAndDotDot);
}

// A part of size bytes written ageDays days before now, with a validator.
bool writePart(const QString &cache, const QByteArray &digest, qsizetype size, int ageDays,
               const QDateTime &now)
{
    const QString part = cache + '/' + digest + ".part";
    QFile file(part);
    return writeFile(part, QByteArray(size, 'p')) &&
           writeFile(cache + '/' + digest + ".validator", "\"v\"") &&
           file.open(QIODevice::ReadWrite) &&
           file.setFileTime(now.addDays(-ageDays), QFileDevice::FileModificationTime);
}

} // namespace

class TestDownloadCache : public QObject
{
    Q_OBJECT

private slots:
    void followsTheCacheHome_data();
    void followsTheCacheHome();
    void createsAPrivateDirectory_data();
    void createsAPrivateDirectory();
    void refusesWhatIsNotItsOwn_data();
    void refusesWhatIsNotItsOwn();
    void prunesToItsLimits();
    void validatorsAreHeaderValues_data();
    void validatorsAreHeaderValues();
};

void TestDownloadCache::followsTheCacheHome_data()
{
    QTest::addColumn<QByteArray>("cacheHome");
    QTest::addColumn<QString>("expected");

    QTest::newRow("set") << QByteArray("/var/cache/ł") << "/var/cache/ł/vornupdater";
    QTest::newRow("relative: ignored") << QByteArray("cache") << "HOME/.cache/vornupdater";
    QTest::newRow("empty: ignored") << QByteArray("") << "HOME/.cache/vornupdater";
    QTest::newRow("unset") << QByteArray() << "HOME/.cache/vornupdater";
}

void TestDownloadCache::followsTheCacheHome()
{
    QFETCH(QByteArray, cacheHome);
    QFETCH(QString, expected);

    const QByteArray previous = qgetenv("XDG_CACHE_HOME");
    const bool wasSet = qEnvironmentVariableIsSet("XDG_CACHE_HOME");
    const auto restore = qScopeGuard([&] {
        if (wasSet)
            qputenv("XDG_CACHE_HOME", previous);
        else
            qunsetenv("XDG_CACHE_HOME");
    });
    if (cacheHome.isNull())
        qunsetenv("XDG_CACHE_HOME");
    else
        qputenv("XDG_CACHE_HOME", cacheHome);

    QCOMPARE(DownloadCache::defaultPath(), expected.replace("HOME", QDir::homePath()));
}

void TestDownloadCache::createsAPrivateDirectory_data()
{
    QTest::addColumn<int>("existingMode");

    QTest::newRow("missing, with its parents") << -1;
    QTest::newRow("own, private") << 0700;
    QTest::newRow("own, open to all: narrowed") << 0777;
}

void TestDownloadCache::createsAPrivateDirectory()
{
    QFETCH(int, existingMode);

    QTemporaryDir home;
    const QString path = home.filePath(".cache/vornupdater");
    if (existingMode >= 0) {
        QVERIFY(QDir().mkpath(path));
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(existingMode)), 0);
    }
    DownloadCache cache(path);

    QVERIFY2(cache.open(), qPrintable(cache.errorString()));
    QVERIFY(cache.isOpen());
    QCOMPARE(modeOf(path), mode_t(0700));
}

void TestDownloadCache::refusesWhatIsNotItsOwn_data()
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

// What stands at the path is left exactly as it was, and the cache stays closed.
void TestDownloadCache::refusesWhatIsNotItsOwn()
{
    QFETCH(QString, kind);
    QFETCH(QString, expectedError);

    QTemporaryDir home;
    const QString path = home.filePath("vornupdater");
    const QString elsewhere = home.filePath("elsewhere");
    QVERIFY(QDir().mkpath(elsewhere));
    QCOMPARE(::chmod(QFile::encodeName(elsewhere).constData(), 0755), 0);
    if (kind == "link")
        QVERIFY(QFile::link(elsewhere, path));
    if (kind == "dangling")
        QVERIFY(QFile::link(home.filePath("not-yet"), path));
    if (kind == "file")
        QVERIFY(writeFile(path, "in the way"));
    if (kind == "foreign") {
        if (::geteuid() != 0)
            QSKIP("giving a directory to another user needs root");
        QVERIFY(QDir().mkpath(path));
        QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0777), 0);
    }
    const mode_t before = modeOf(path);
    DownloadCache cache(path);

    QVERIFY(!cache.open());

    QVERIFY(!cache.isOpen());
    QCOMPARE(cache.errorString(), expectedError.arg(path));
    QCOMPARE(modeOf(path), before);
    QCOMPARE(modeOf(elsewhere), mode_t(0755));
    QCOMPARE(entries(elsewhere), QStringList());
    QVERIFY(!QFileInfo::exists(home.filePath("not-yet")));
}

// Limits of 1000 bytes and 14 days. Kept: the newest parts that fit together and are young
// enough, each with its validator, and whatever does not carry a cache name. Removed: a part
// past the age limit, the oldest past the size limit, a validator without its part, and a link
// that carries a part's name (its target stays).
void TestDownloadCache::prunesToItsLimits()
{
    QTemporaryDir home;
    const QString path = home.filePath("vornupdater");
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QVERIFY(QDir().mkpath(path));
    QVERIFY(writePart(path, digestA, 600, 1, now));
    QVERIFY(writePart(path, digestB, 300, 2, now));
    QVERIFY(writePart(path, digestC, 200, 3, now));
    const QByteArray old(64, 'd');
    QVERIFY(writePart(path, old, 10, 15, now));
    QVERIFY(writeFile(path + '/' + QByteArray(64, 'e') + ".validator", "\"alone\""));
    QVERIFY(writeFile(home.filePath("target"), "not the cache's"));
    QVERIFY(QFile::link(home.filePath("target"), path + '/' + QByteArray(64, 'f') + ".part"));
    QVERIFY(writeFile(path + "/notes.txt", "the user's"));
    DownloadCache cache(path, 1000, 14 * 24 * 60 * 60);

    QVERIFY2(cache.open(now), qPrintable(cache.errorString()));

    QCOMPARE(entries(path), QStringList({digestA + ".part", digestA + ".validator",
                                         digestB + ".part", digestB + ".validator", "notes.txt"}));
    QCOMPARE(readFile(home.filePath("target")), "not the cache's");
    QVERIFY(cache.fits(1000));
    QVERIFY(!cache.fits(1001));
}

void TestDownloadCache::validatorsAreHeaderValues_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("ETag") << QByteArray("\"v1\"") << QByteArray("\"v1\"");
    QTest::newRow("HTTP date") << QByteArray("Tue, 01 Jul 2025 10:00:00 GMT")
                               << QByteArray("Tue, 01 Jul 2025 10:00:00 GMT");
    QTest::newRow("line break: a header of its own")
        << QByteArray("\"v1\"\r\nX-Evil: 1") << QByteArray();
    QTest::newRow("too long") << QByteArray(1025, 'v') << QByteArray();
}

// A validator goes into the next run's request header as it is; a file that could smuggle in a
// header, or that is no validator at all, counts as none, and the part then starts from zero.
void TestDownloadCache::validatorsAreHeaderValues()
{
    QFETCH(QByteArray, stored);
    QFETCH(QByteArray, expected);

    QTemporaryDir home;
    DownloadCache cache(home.filePath("vornupdater"));
    QVERIFY(cache.open());
    QVERIFY(writeFile(cache.partPath(digestA), "part"));
    QVERIFY(writeFile(home.filePath("vornupdater/") + digestA + ".validator", stored));
    QCOMPARE(cache.validator(digestA), expected);

    QCOMPARE(cache.keepValidator(digestB, stored), !expected.isEmpty());
    QCOMPARE(cache.validator(digestB), expected);
}

QTEST_GUILESS_MAIN(TestDownloadCache)
#include "tst_downloadcache.moc"
