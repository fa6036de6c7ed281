// StateDirectory, where journals and the run lock outlive a reboot: the XDG state home's
// "vornupdater", created private to the user, and refused where it is not the user's own.
#include "statedirectory.h"

#include <QtTest>

class TestStateDirectory : public QObject
{
    Q_OBJECT

private slots:
    void followsTheStateHome_data();
    void followsTheStateHome();
    void createsAPrivateDirectory();
    void refusesWhatIsNotItsOwn();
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
    // A directory of the user's own that others may enter is narrowed, not refused.
    QVERIFY(QFile::setPermissions(state.path(), QFile::Permissions(0x7755)));
    QVERIFY2(state.create(), qPrintable(state.errorString()));

    const QFileInfo created(state.path());
    QVERIFY(created.isDir());
    // Owner, group and others; the "user" flags describe whoever runs the test.
    const QFile::Permissions modeFlags = QFile::Permissions(0x7077);
    QCOMPARE(created.permissions() & modeFlags,
             QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Journals and the run lock kept where another user can swap or read them would let that user
// decide what a recovery restores. Which directories are refused is OwnDirectory's rule, tested
// with it; the state directory goes by it and leaves what stands at the path as it was.
void TestStateDirectory::refusesWhatIsNotItsOwn()
{
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString path = temp.filePath("vornupdater");
    const QString elsewhere = temp.filePath("elsewhere");
    QVERIFY(QDir().mkpath(elsewhere));
    QVERIFY(QFile::link(elsewhere, path));
    StateDirectory state(path);

    QVERIFY(!state.create());

    QCOMPARE(state.errorString(), QStringLiteral("use %1: it is a symbolic link").arg(path));
    QVERIFY(QFileInfo(path).isSymLink());
    QCOMPARE(QDir(elsewhere).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

QTEST_GUILESS_MAIN(TestStateDirectory)
#include "tst_statedirectory.moc"
