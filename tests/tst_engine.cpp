// The engine object: its download directory and its update list before any check.
#include "vornupdaterengine.h"

#include <QtTest>

class TestEngine : public QObject
{
    Q_OBJECT

private slots:
    void freshEngineHasNoUpdates();
    void createsDownloadDirectoryUnderTemp();
    void constructsWhenTempIsNotWritable();
};

void TestEngine::freshEngineHasNoUpdates()
{
    VornUpdaterEngine engine;
    QVERIFY(!engine.updatesAvailable());
    QVERIFY(engine.getUpdates().isEmpty());
    QVERIFY(engine.getLog().isEmpty());
    QVERIFY(!engine.installComplete);
}

void TestEngine::createsDownloadDirectoryUnderTemp()
{
    QTemporaryDir temp;
    const QByteArray previous = qgetenv("TMPDIR");
    auto restore = qScopeGuard([&] { qputenv("TMPDIR", previous); });
    qputenv("TMPDIR", QFile::encodeName(temp.path()));

    VornUpdaterEngine engine;
    QVERIFY(QFileInfo(temp.filePath("vupdates")).isDir());
}

void TestEngine::constructsWhenTempIsNotWritable()
{
    const QByteArray previous = qgetenv("TMPDIR");
    auto restore = qScopeGuard([&] { qputenv("TMPDIR", previous); });
    qputenv("TMPDIR", "/proc/no-such-temp");

    VornUpdaterEngine engine;
    QVERIFY(!engine.updatesAvailable());
}

QTEST_GUILESS_MAIN(TestEngine)
#include "tst_engine.moc"
