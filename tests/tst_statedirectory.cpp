// StateDirectory, where journals and the run lock outlive a reboot: the XDG state home's
// "vornupdater", created private to the user, and refused where it is not the user's own.
#include "statedirectory.h"
#include "testfiles.h"

#include <QtTest>

#include <unistd.h>

class TestStateDirectory : public QObject
{
    Q_OBJECT

private slots:
    void followsTheStateHome_data();
    void followsTheStateHome();
    void createsAPrivateDirectory();
    void refusesWhatIsNotItsOwn_data();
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

void TestStateDirectory::refusesWhatIsNotItsOwn_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expectedError");

    QTest::newRow("file") << "file"
                          << "create %1: File exists";
    QTest::newRow("link to a directory") << "link"
                                         << "use %1: it is a symbolic link";
    QTest::newRow("another user's directory") << "foreign"
                                              << "use %1: it belongs to another user";
}

// Journals and the run lock kept where another user can swap or read them would let that user
// decide what a recovery restores; what stands at the path is left as it was.
void TestStateDirectory::refusesWhatIsNotItsOwn()
{
    QFETCH(QString, kind);
    QFETCH(QString, expectedError);

    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString path = temp.filePath("vornupdater");
    const QString elsewhere = temp.filePath("elsewhere");
    QVERIFY(QDir().mkpath(elsewhere));
    if (kind == "file")
        QVERIFY(TestFiles::writeFile(path, "a file", 0600));
    if (kind == "link")
        QVERIFY(QFile::link(elsewhere, path));
    if (kind == "foreign") {
        if (::geteuid() != 0)
            QSKIP("giving a directory to another user needs root");
        QVERIFY(QDir().mkpath(path));
        QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0777), 0);
    }
    const QFileInfo before(path);
    StateDirectory state(path);

    QVERIFY(!state.create());

    QCOMPARE(state.errorString(), expectedError.arg(path));
    const QFileInfo after(path);
    QCOMPARE(after.permissions(), before.permissions());
    QCOMPARE(after.isSymLink(), before.isSymLink());
    QCOMPARE(QDir(elsewhere).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

QTEST_GUILESS_MAIN(TestStateDirectory)
#include "tst_statedirectory.moc"
