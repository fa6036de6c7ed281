// StateDirectory, where journals and the run lock outlive a reboot: the XDG state home's
// "vornupdater", created private to the user.
#include "packagefixture.h"
#include "statedirectory.h"

#include <QtTest>

class TestStateDirectory : public QObject
{
    Q_OBJECT

private slots:
    void followsTheStateHome_data();
    void followsTheStateHome();
    void createsAPrivateDirectory();
    void refusesAFileInTheWay();
};

void TestStateDirectory::followsTheStateHome_data()
{
    QTest::addColumn<QByteArray>("stateHome");
    QTest::addColumn<QString>("expected");

    QTest::newRow("set") << QByteArray("/var/state/ł") << "/var/state/ł/vornupdater";
    QTest::newRow("set with a trailing slash") << QByteArray("/s/") << "/s/vornupdater";
    QTest::newRow("relative: ignored") << QByteArray("state") << "HOME/.local/state/vornupdater";
    QTest::newRow("empty: ignored") << QByteArray("") << "HOME/.local/state/vornupdater";
    QTest::newRow("unset") << QByteArray() << "HOME/.local/state/vornupdater";
}

void TestStateDirectory::followsTheStateHome()
{
    QFETCH(QByteArray, stateHome);
    QFETCH(QString, expected);

    const QByteArray previous = qgetenv("XDG_STATE_HOME");
    const bool wasSet = qEnvironmentVariableIsSet("XDG_STATE_HOME");
    const auto restore = qScopeGuard([&] {
        if (wasSet)
            qputenv("XDG_STATE_HOME", previous);
        else
            qunsetenv("XDG_STATE_HOME");
    });
    if (stateHome.isNull())
        qunsetenv("XDG_STATE_HOME");
    else
        qputenv("XDG_STATE_HOME", stateHome);

    QCOMPARE(StateDirectory::defaultPath(), expected.replace("HOME", QDir::homePath()));
}

void TestStateDirectory::createsAPrivateDirectory()
{
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    StateDirectory state(temp.path() + "/home/.local/state/vornupdater");

    QVERIFY2(state.create(), qPrintable(state.errorString()));
    QVERIFY2(state.create(), qPrintable(state.errorString()));

    const QFileInfo created(state.path());
    QVERIFY(created.isDir());
    // Owner, group and others; the "user" flags describe whoever runs the test.
    const QFile::Permissions modeFlags = QFile::Permissions(0x7077);
    QCOMPARE(created.permissions() & modeFlags,
             QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void TestStateDirectory::refusesAFileInTheWay()
{
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    QVERIFY(PackageFixture::writeFile(temp.path() + "/vornupdater", "a file", 0600));
    StateDirectory state(temp.path() + "/vornupdater");

    QVERIFY(!state.create());

    QVERIFY2(state.errorString().contains("File exists"), qPrintable(state.errorString()));
}

QTEST_GUILESS_MAIN(TestStateDirectory)
#include "tst_statedirectory.moc"
