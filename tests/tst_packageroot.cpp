// Where a package installs: an "app" package into the messenger's install root, and only when
// that root holds the program "vorn"; a "plugin" package into the plug-in root. Each root's mode
// is handed on to the files installed into it.
#include "packagefixture.h"
#include "testfiles.h"
#include "treesnapshot.h"
#include "vornupdatepackage.h"

#include <QtTest>

class TestPackageRoot : public QObject
{
    Q_OBJECT

private slots:
    void installRoot_data();
    void installRoot();
    void pluginRootThatDoesNotExistYet_data();
    void pluginRootThatDoesNotExistYet();
};

void TestPackageRoot::installRoot_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("appRoot");
    // Relative to the world; empty when the package is refused and nothing changes.
    QTest::addColumn<QString>("installedIn");

    QTest::newRow("root that holds vorn") << "app"
                                          << "@TEMP@/app"
                                          << "app";
    QTest::newRow("root with a trailing separator") << "app"
                                                    << "@TEMP@/app/"
                                                    << "app";
    QTest::newRow("root spelled with dot dot") << "app"
                                               << "@TEMP@/bare/../app"
                                               << "app";
    QTest::newRow("no root") << "app"
                             << ""
                             << "";
    QTest::newRow("root without vorn") << "app"
                                       << "@TEMP@/bare"
                                       << "";
    QTest::newRow("root that does not exist") << "app"
                                              << "@TEMP@/missing"
                                              << "";
    QTest::newRow("plugin package beside an app root") << "plugin"
                                                       << "@TEMP@/app"
                                                       << "plugins";
    QTest::newRow("plugin package without an app root") << "plugin"
                                                        << ""
                                                        << "plugins";
    QTest::newRow("plugin package beside a root without vorn") << "plugin"
                                                               << "@TEMP@/bare"
                                                               << "plugins";
}

void TestPackageRoot::installRoot()
{
    QFETCH(QString, type);
    QFETCH(QString, appRoot);
    QFETCH(QString, installedIn);

    PackageFixture world("core", type.toStdString(), "http://127.0.0.1/core.zip");
    QVERIFY(world.isValid());
    const QString bare = world.path() + "/bare";
    QVERIFY(TestFiles::writeFile(world.appRoot() + "/vorn", "#!/bin/sh\n", 0755));
    QVERIFY(QDir().mkpath(bare));
    QVERIFY(QDir().mkpath(world.pluginRoot()));
    // Different modes for the two roots show which one a package took its mode from.
    QVERIFY(QFile::setPermissions(world.appRoot(), QFile::Permissions::fromInt(0x7050)));
    QVERIFY(QFile::setPermissions(world.pluginRoot(), QFile::Permissions::fromInt(0x7005)));
    QVERIFY(world.writeArchive(
        {{"core.xml", QString("<package project='vornim' name='core' type='%1'>"
                              "<file path='lib' name='x.txt' action='add'/></package>")
                          .arg(type)
                          .toUtf8()},
         {"lib/x.txt", "new"}}));
    // A package that fell back to the working directory for a missing root would find "vorn"
    // there and install.
    const QString previousDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(world.appRoot()));
    const auto restoreDir = qScopeGuard([&] { QDir::setCurrent(previousDir); });
    InstallRoots roots = world.roots();
    roots.app = QString(appRoot).replace("@TEMP@", world.path());
    const auto outsideDownloads = [&] {
        QStringList lines = TreeSnapshot::of(world.path());
        lines.removeIf([](const QString &line) { return line.startsWith("vupdates/"); });
        return lines;
    };
    // Owner, group and others; the "user" flags say what this process may do.
    const auto mode = [](const QString &path) {
        return QFileInfo(path).permissions().toInt() & 0x7077;
    };
    const QStringList before = TreeSnapshot::of(world.path());
    VornUpdatePackage package(world.update, roots);
    QStringList log;

    const Outcome outcome = world.installRun(package, log);

    if (installedIn.isEmpty()) {
        QCOMPARE(outcome.kind, Outcome::NoAppRoot);
        QVERIFY(log.isEmpty());
        QCOMPARE(TreeSnapshot::of(world.path()), before);
        return;
    }
    QCOMPARE(outcome.kind, Outcome::Success);
    const QString installed = world.path() + "/" + installedIn + "/lib/x.txt";
    QCOMPARE(PackageFixture::readFile(installed), QByteArray("new"));
    QCOMPARE(mode(installed), mode(world.path() + "/" + installedIn));
    QStringList unchanged = before;
    unchanged.removeIf([](const QString &line) { return line.startsWith("vupdates/"); });
    QCOMPARE(TreeSnapshot::without(outsideDownloads(),
                                   {installedIn + "/lib", installedIn + "/lib/x.txt"}),
             unchanged);
}

void TestPackageRoot::pluginRootThatDoesNotExistYet_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("rootAfter");

    QTest::newRow("file added") << "add" << QStringList{"lib/x.txt=new"};
    QTest::newRow("file removed") << "remove" << QStringList();
}

// The plug-in root may come with the first plug-in: a package installs into it, or removes
// nothing from it, as into any other root, and its run ends without backups.
void TestPackageRoot::pluginRootThatDoesNotExistYet()
{
    QFETCH(QString, action);
    QFETCH(QStringList, rootAfter);

    PackageFixture world;
    QVERIFY(world.isValid());
    QVERIFY(world.writeArchive(
        {{"chat.xml", QString("<package><file path='lib' name='x.txt' action='%1'/></package>")
                          .arg(action)
                          .toUtf8()},
         {"lib/x.txt", "new"}}));
    VornUpdatePackage package(world.update, world.roots());
    QStringList log;

    const Outcome outcome = world.installRun(package, log);

    QVERIFY2(outcome.succeeded(), qPrintable(outcome.file + " " + outcome.reason));
    QCOMPARE(PackageFixture::files(world.pluginRoot()), rootAfter);
    QCOMPARE(PackageFixture::runEntries(world.pluginRoot()), QStringList());
}

QTEST_GUILESS_MAIN(TestPackageRoot)
#include "tst_packageroot.moc"
