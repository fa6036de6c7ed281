// The engine object: its download directory and its update list before any check.
#include "downloadmessages.h"
#include "messages.h"
#include "update.h"
#include "vornupdaterengine.h"

#include <QtTest>

#include <memory>

#include <unistd.h>

namespace {

// Points TMPDIR, where a shipped engine makes its download directory, at path until the guard
// goes.
auto temporaryDirectoryAt(const QByteArray &path)
{
    const QByteArray previous = qgetenv("TMPDIR");
    qputenv("TMPDIR", path);
    return qScopeGuard([previous] { qputenv("TMPDIR", previous); });
}

} // namespace

class TestEngine : public QObject
{
    Q_OBJECT

private slots:
    void freshEngineHasNoUpdates();
    void makesPrivateDownloadDirectoryPerRun();
    void unwritableTemporaryDirectoryStopsDownload();
};

void TestEngine::freshEngineHasNoUpdates()
{
    VornUpdaterEngine engine;
    QVERIFY(!engine.updatesAvailable());
    QVERIFY(engine.getUpdates().isEmpty());
    QVERIFY(Messages::installLog(engine.getLog()).isEmpty());
    QVERIFY(!engine.installComplete());
}

// Each engine makes a fresh directory of its own under TMPDIR, open to this user alone, and
// removes it when it goes. What stands at the old fixed name, here a link to elsewhere, is
// neither used nor touched.
void TestEngine::makesPrivateDownloadDirectoryPerRun()
{
    QTemporaryDir temp;
    const auto restore = temporaryDirectoryAt(QFile::encodeName(temp.path()));
    QVERIFY(QDir().mkpath(temp.filePath("elsewhere")));
    QVERIFY(QFile::link(temp.filePath("elsewhere"), temp.filePath("vupdates")));

    auto first = std::make_unique<VornUpdaterEngine>();
    VornUpdaterEngine second;
    const QString firstDir = first->downloadDirectory();
    const QRegularExpression name(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(temp.path()) + "/vupdates-[A-Za-z0-9]{6}"));
    for (const QString &dir : {firstDir, second.downloadDirectory()}) {
        QVERIFY2(name.match(dir).hasMatch(), qPrintable(dir));
        const QFileInfo info(dir);
        QVERIFY(info.isDir() && !info.isSymLink());
        QCOMPARE(info.ownerId(), ::geteuid());
        QCOMPARE(info.permissions() & QFile::Permissions(0x7777),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser |
                     QFile::WriteUser | QFile::ExeUser);
    }
    QVERIFY(firstDir != second.downloadDirectory());

    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), firstDir + "/package.zip"));
    first.reset();
    QVERIFY(!QFileInfo::exists(firstDir));
    QVERIFY(QFileInfo(second.downloadDirectory()).isDir());
    QCOMPARE(QDir(temp.filePath("elsewhere")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList());
}

// Without a download directory nothing can be stored: the download stops at once with a text
// that names the temporary directory and the reason, before any package is announced.
void TestEngine::unwritableTemporaryDirectoryStopsDownload()
{
    const auto restore = temporaryDirectoryAt("/proc/no-such-temp");
    VornUpdaterEngine engine;
    QVERIFY(!engine.updatesAvailable());
    QCOMPARE(engine.downloadDirectory(), QString());

    engine.setUpdates({Update("vorn", "core", "app", "2.0", "", "", "", "", "", "",
                              "http://127.0.0.1/core.zip", false, 0)});
    QSignalSpy errors(&engine, &VornUpdaterEngine::error);
    QSignalSpy announced(&engine, &VornUpdaterEngine::downloadFile);
    engine.beginDownload();
    QCoreApplication::processEvents();
    QCOMPARE(errors.size(), 1);
    QCOMPARE(DownloadMessages::failure(errors.first().first().value<Outcome>()),
             QString("Cannot create a download directory in /proc/no-such-temp: No such file or "
                     "directory"));
    QCOMPARE(announced.size(), 0);
}

QTEST_GUILESS_MAIN(TestEngine)
#include "tst_engine.moc"
