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
    void createsAPrivateDirectory();
    void staysClosedWhereRefused();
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

// Which directories are private enough is OwnDirectory's rule, tested with it; the cache opens
// only in one.
void TestDownloadCache::createsAPrivateDirectory()
{
    QTemporaryDir home;
    const QString path = home.filePath(".cache/vornupdater");
    DownloadCache cache(path);

    QVERIFY2(cache.open(), qPrintable(cache.errorString()));
    QVERIFY(cache.isOpen());
    QCOMPARE(modeOf(path), mode_t(0700));
}

// What stands at the path is left exactly as it was, and the cache stays closed.
void TestDownloadCache::staysClosedWhereRefused()
{
    QTemporaryDir home;
    const QString path = home.filePath("vornupdater");
    const QString elsewhere = home.filePath("elsewhere");
    QVERIFY(QDir().mkpath(elsewhere));
    QCOMPARE(::chmod(QFile::encodeName(elsewhere).constData(), 0755), 0);
    QVERIFY(QFile::link(elsewhere, path));
    DownloadCache cache(path);

    QVERIFY(!cache.open());

    QVERIFY(!cache.isOpen());
    QCOMPARE(cache.errorString(), QStringLiteral("use %1: it is a symbolic link").arg(path));
    QVERIFY(QFileInfo(path).isSymLink());
    QCOMPARE(modeOf(elsewhere), mode_t(0755));
    QCOMPARE(entries(elsewhere), QStringList());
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
