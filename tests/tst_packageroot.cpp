// The install root of an "app" package comes from "-root" on the updater's command line. Each
// case starts a small real program (package_probe) with that command line, since the package
// reads the arguments of its own process, and checks its boxes and where the package went.
#include "packagefixture.h"
#include "treesnapshot.h"
#include "zipwriter.h"

#include <QtTest>

class TestPackageRoot : public QObject
{
    Q_OBJECT

private slots:
    void commandLineRoot_data();
    void commandLineRoot();
};

void TestPackageRoot::commandLineRoot_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("workingDir");
    QTest::addColumn<QString>("installedIn");

    // installedIn empty: the package is refused and nothing changes.
    QTest::newRow("root that holds vorn") << QStringList{"-root", "@ROOT@"} << "@TEMP@"
                                          << "@ROOT@";
    QTest::newRow("no -root though the own directory holds vorn") << QStringList{"-q"} << "@APP@"
                                                                  << "";
    QTest::newRow("-root as the last argument") << QStringList{"-q", "-root"} << "@ROOT@"
                                                << "";
    QTest::newRow("-root twice takes the first")
        << QStringList{"-root", "@ROOT@", "-root", "@BARE@"} << "@TEMP@"
        << "@ROOT@";
    QTest::newRow("-root twice, first without vorn")
        << QStringList{"-root", "@BARE@", "-root", "@ROOT@"} << "@TEMP@"
        << "";
    QTest::newRow("root without vorn") << QStringList{"-root", "@BARE@"} << "@TEMP@"
                                       << "";
    QTest::newRow("relative root") << QStringList{"-root", "root"} << "@TEMP@"
                                   << "@ROOT@";
    QTest::newRow("relative root with dot dot") << QStringList{"-q", "-root", "../root/"} << "@APP@"
                                                << "@ROOT@";
    QTest::newRow("empty root") << QStringList{"-root", ""} << "@ROOT@"
                                << "";
    QTest::newRow("-root followed by an option") << QStringList{"-root", "-q"} << "@ROOT@"
                                                 << "";
    QTest::newRow("-ROOT in capitals") << QStringList{"-ROOT", "@ROOT@"} << "@TEMP@"
                                       << "";
}

void TestPackageRoot::commandLineRoot()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, workingDir);
    QFETCH(QString, installedIn);

    PackageFixture world("core", "app", "http://127.0.0.1/core.zip");
    QVERIFY(world.isValid());
    const QString app = world.path() + "/app";
    const QString root = world.path() + "/root";
    const QString bare = world.path() + "/bare";
    QVERIFY(PackageFixture::writeFile(app + "/vorn", "#!/bin/sh\n", 0755));
    QVERIFY(PackageFixture::writeFile(root + "/vorn", "#!/bin/sh\n", 0755));
    QVERIFY(QDir().mkpath(bare));
    // The probe runs from the application directory, as the updater does beside "vorn".
    const QString probe = app + "/package_probe";
    QVERIFY(QFile::copy(PACKAGE_PROBE, probe));
    QVERIFY(world.writeArchive({{"core.xml", "<package project='vornim' name='core' type='app'>"
                                             "<file path='lib' name='x.txt' action='add'/>"
                                             "</package>"},
                                {"lib/x.txt", "new"}}));
    const auto resolve = [&](QString text) {
        return text.replace("@TEMP@", world.path())
            .replace("@APP@", app)
            .replace("@ROOT@", root)
            .replace("@BARE@", bare);
    };
    for (QString &argument : arguments)
        argument = resolve(argument);
    const auto outsideDownloads = [&] {
        QStringList lines = TreeSnapshot::of(world.path());
        lines.removeIf([](const QString &line) { return line.startsWith("vupdates/"); });
        return lines;
    };
    const QStringList before = outsideDownloads();

    QProcess process;
    process.setWorkingDirectory(resolve(workingDir));
    process.start(probe, QStringList{world.downloadDir(), "http://127.0.0.1/core.zip"} + arguments);
    QVERIFY(process.waitForFinished());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    const QStringList output =
        QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);

    if (installedIn.isEmpty()) {
        QCOMPARE(output, QStringList({"box critical|Update|Cannot run update!|Ok|NoButton",
                                      "installed no"}));
        QCOMPARE(outsideDownloads(), before);
        QVERIFY(!QFileInfo::exists(world.workDir()));
        return;
    }
    QCOMPARE(output, QStringList{"installed yes"});
    QCOMPARE(PackageFixture::readFile(resolve(installedIn) + "/lib/x.txt"), QByteArray("new"));
}

QTEST_GUILESS_MAIN(TestPackageRoot)
#include "tst_packageroot.moc"
