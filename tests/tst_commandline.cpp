// The updater's own options as start-up reads them: "-q" for a quiet run, and the messenger's
// install root from the first "-root". The messenger starts the updater with these exact rules,
// so a root read differently would install into another directory.
#include "commandline.h"

#include <QtTest>

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
};

void TestCommandLine::parse_data()
{
    // arguments begin with the program path; relative values are read from workingDir.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("workingDir");
    QTest::addColumn<bool>("quiet");
    // Empty when no root is given.
    QTest::addColumn<QString>("appRoot");

    QTest::newRow("root given") << QStringList{"vornupdater", "-root", "@ROOT@"} << "@TEMP@"
                                << false << "@ROOT@";
    QTest::newRow("no -root") << QStringList{"vornupdater", "-q"} << "@ROOT@" << true << "";
    QTest::newRow("no arguments") << QStringList{"vornupdater"} << "@ROOT@" << false << "";
    QTest::newRow("-root as the last argument")
        << QStringList{"vornupdater", "-q", "-root"} << "@ROOT@" << true << "";
    QTest::newRow("-root twice takes the first")
        << QStringList{"vornupdater", "-root", "@ROOT@", "-root", "@BARE@"} << "@TEMP@" << false
        << "@ROOT@";
    QTest::newRow("-root twice takes the first even if it is worse")
        << QStringList{"vornupdater", "-root", "@BARE@", "-root", "@ROOT@"} << "@TEMP@" << false
        << "@BARE@";
    QTest::newRow("empty first -root gives none")
        << QStringList{"vornupdater", "-root", "", "-root", "@ROOT@"} << "@TEMP@" << false << "";
    QTest::newRow("relative root")
        << QStringList{"vornupdater", "-root", "root"} << "@TEMP@" << false << "@ROOT@";
    QTest::newRow("relative root with dot dot")
        << QStringList{"vornupdater", "-q", "-root", "../root/"} << "@APP@" << true << "@ROOT@";
    QTest::newRow("empty root") << QStringList{"vornupdater", "-root", ""} << "@ROOT@" << false
                                << "";
    // The option is taken as a directory name, which holds no "vorn", and still counts as "-q".
    QTest::newRow("-root followed by an option")
        << QStringList{"vornupdater", "-root", "-q"} << "@ROOT@" << true << "@ROOT@/-q";
    QTest::newRow("-ROOT in capitals")
        << QStringList{"vornupdater", "-ROOT", "@ROOT@"} << "@TEMP@" << false << "";
    QTest::newRow("--root") << QStringList{"vornupdater", "--root", "@ROOT@"} << "@TEMP@" << false
                            << "";
    QTest::newRow("-root=dir") << QStringList{"vornupdater", "-root=@ROOT@"} << "@TEMP@" << false
                               << "";
    QTest::newRow("options after --") << QStringList{"vornupdater", "--", "-root", "@ROOT@", "-q"}
                                      << "@TEMP@" << true << "@ROOT@";
    QTest::newRow("-q anywhere") << QStringList{"vornupdater", "-root", "@ROOT@", "-q"} << "@TEMP@"
                                 << true << "@ROOT@";
    QTest::newRow("-q only as a whole argument")
        << QStringList{"vornupdater", "--q", "-Q", "-qx", "q"} << "@TEMP@" << false << "";
    QTest::newRow("program path is no option")
        << QStringList{"-q", "-root", "@ROOT@"} << "@TEMP@" << false << "@ROOT@";
    QTest::newRow("program path is no -root")
        << QStringList{"-root", "@ROOT@"} << "@TEMP@" << false << "";
}

void TestCommandLine::parse()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, workingDir);
    QFETCH(bool, quiet);
    QFETCH(QString, appRoot);

    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    QVERIFY(QDir().mkpath(temp.filePath("app")) && QDir().mkpath(temp.filePath("root")));
    const auto resolve = [&](QString text) {
        return text.replace("@TEMP@", temp.path())
            .replace("@APP@", temp.filePath("app"))
            .replace("@ROOT@", temp.filePath("root"))
            .replace("@BARE@", temp.filePath("bare"));
    };
    for (QString &argument : arguments)
        argument = resolve(argument);
    const QString previousDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(resolve(workingDir)));
    const auto restoreDir = qScopeGuard([&] { QDir::setCurrent(previousDir); });

    const CommandLine options = CommandLine::parse(arguments);

    QCOMPARE(options.quiet, quiet);
    if (appRoot.isEmpty()) {
        QCOMPARE(options.appRoot, QString());
        return;
    }
    // Any spelling of the directory will do, as long as it no longer depends on where the
    // updater runs.
    QVERIFY2(QFileInfo(options.appRoot).isAbsolute(), qPrintable(options.appRoot));
    QCOMPARE(QDir::cleanPath(options.appRoot), resolve(appRoot));
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
