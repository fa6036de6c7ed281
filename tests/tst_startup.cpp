// Start-up in-process: the guard against linked Qt libraries, the ends of a run that finds
// nothing to do, and the window that a slow check shows.
#include "recordingmessageboxes.h"
#include "runlock.h"
#include "scriptedtcpserver.h"
#include "startup.h"

#include <QLabel>
#include <QtTest>

namespace {

// A stand-in messenger that prints a query after waiting the given number of seconds.
[[nodiscard]] bool writeMessenger(const QString &directory, int delaySeconds)
{
    QFile script(directory + "/vorn");
    const QByteArray text = "#!/bin/sh\ntouch \"$(dirname \"$0\")/asked\"\nsleep " +
                            QByteArray::number(delaySeconds) + "\necho '<s><update/></s>'\n";
    return script.open(QIODevice::WriteOnly) && script.write(text) == text.size() &&
           script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Records the checking window each time it is shown. Watching for the show itself, rather than
// polling for a visible window, also sees a window that a busy machine shows only just before
// the check ends and takes it away.
class CheckingWindowShows : public QObject
{
public:
    QStringList lines;

    bool eventFilter(QObject *object, QEvent *event) override
    {
        auto *window = qobject_cast<QWidget *>(object);
        if (event->type() == QEvent::Show && window &&
            window->objectName() == "Updater_Checking_MainWindow") {
            const auto *text = window->findChild<QLabel *>("Updater_Checking_Text");
            lines << window->windowTitle() + "|" + (text ? text->text() : "?");
        }
        return false;
    }
};

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void libraryGuard_data();
    void libraryGuard();
    void checkEnds_data();
    void checkEnds();
    void checkingWindow_data();
    void checkingWindow();
    void anotherRunHoldsTheLock_data();
    void anotherRunHoldsTheLock();
};

void TestStartup::libraryGuard_data()
{
    QTest::addColumn<QString>("library");
    QTest::addColumn<bool>("targetExists");
    QTest::addColumn<bool>("refused");

    QTest::newRow("no qt_libs") << QString() << false << false;
    QTest::newRow("core linked") << "libQtCore.so.4" << true << true;
    QTest::newRow("first name linked") << "libphonon.so.4" << true << true;
    QTest::newRow("last name linked") << "libQtWebKit.so.4" << true << true;
    QTest::newRow("gui link dangling") << "libQtGui.so.4" << false << false;
    QTest::newRow("unguarded name linked") << "libQtSvg.so.4" << true << false;
}

void TestStartup::libraryGuard()
{
    QFETCH(QString, library);
    QFETCH(bool, targetExists);
    QFETCH(bool, refused);

    QTemporaryDir applicationDir;
    if (!library.isEmpty()) {
        QVERIFY(QDir(applicationDir.path()).mkdir("qt_libs"));
        const QString target = applicationDir.filePath("real-library");
        if (targetExists) {
            QFile real(target);
            QVERIFY(real.open(QIODevice::WriteOnly));
        }
        QVERIFY(QFile::link(target, applicationDir.filePath("qt_libs/" + library)));
    }
    EngineConfig config;
    config.applicationDir = applicationDir.path();
    config.temporaryDir = applicationDir.path();
    config.updateHost = "127.0.0.1";
    config.updatePort = 1;
    config.serverWaitMs = 2000;
    RecordingMessageBoxes boxes;

    const int status = runUpdater({"vornupdater", "-q"}, config);

    const QString text = "Detected symlinks to qt library. Aborting updater!";
    const bool guardShown = !boxes.shown.isEmpty() && boxes.shown.first().text == text;
    QCOMPARE(guardShown, refused);
    if (!refused) {
        QCOMPARE(status, 0);
        return;
    }
    QCOMPARE(status, 1);
    QCOMPARE(boxes.shown.size(), 1);
    QCOMPARE(boxes.shown.first().icon, MessageBoxHandler::Critical);
    QCOMPARE(boxes.shown.first().title, QString("Update"));
    QCOMPARE(boxes.shown.first().buttons, MessageBoxHandler::Buttons(MessageBoxHandler::Ok));
    QCOMPARE(boxes.shown.first().defaultButton, MessageBoxHandler::NoButton);
}

void TestStartup::checkEnds_data()
{
    QTest::addColumn<bool>("serverUp");
    QTest::addColumn<bool>("quiet");
    QTest::addColumn<QStringList>("boxes");

    // Start-up installs the Polish catalogue.
    const QString unreachable = "critical|Sprawdź aktualizacje|Nie można nawiązać połączenie z "
                                "serwerem aktualizacji. Sprawdź swoje połączenie "
                                "internetowe.|400|400";
    QTest::newRow("no server") << false << false << QStringList{unreachable};
    QTest::newRow("no server, quiet") << false << true << QStringList{unreachable};
    QTest::newRow("no updates") << true << false
                                << QStringList{
                                       "information|Aktualizuj|Brak nowych aktualizacji.|400|0"};
    QTest::newRow("no updates, quiet") << true << true << QStringList();
}

// A check that fails or finds nothing ends the run with status 0, after its box.
void TestStartup::checkEnds()
{
    QFETCH(bool, serverUp);
    QFETCH(bool, quiet);
    QFETCH(QStringList, boxes);

    QTemporaryDir applicationDir;
    QVERIFY(writeMessenger(applicationDir.path(), 0));
    using S = ScriptedTcpServer;
    ScriptedTcpServer server({{S::receive(16), S::send("<updates/>")}});
    EngineConfig config;
    config.applicationDir = applicationDir.path();
    config.temporaryDir = applicationDir.path();
    config.updateHost = "127.0.0.1";
    config.updatePort = serverUp ? server.port() : ScriptedTcpServer::unusedPort();
    RecordingMessageBoxes recorded;

    QStringList arguments{"vornupdater"};
    if (quiet)
        arguments << "-q";
    QCOMPARE(runUpdater(arguments, config), 0);

    QCOMPARE(recorded.lines(), boxes);
}

void TestStartup::checkingWindow_data()
{
    QTest::addColumn<bool>("quiet");
    QTest::addColumn<int>("messengerSeconds");
    QTest::addColumn<bool>("shown");

    QTest::newRow("slow check") << false << 2 << true;
    QTest::newRow("slow check, quiet") << true << 2 << false;
    QTest::newRow("quick check") << false << 0 << false;
}

// A check that takes longer than a second shows its window in an interactive run, and the
// window goes when the check ends, before the box that reports it.
void TestStartup::checkingWindow()
{
    QFETCH(bool, quiet);
    QFETCH(int, messengerSeconds);
    QFETCH(bool, shown);

    QTemporaryDir applicationDir;
    QVERIFY(writeMessenger(applicationDir.path(), messengerSeconds));
    using S = ScriptedTcpServer;
    ScriptedTcpServer server({{S::receive(16), S::send("<updates/>")}});
    EngineConfig config;
    config.applicationDir = applicationDir.path();
    config.temporaryDir = applicationDir.path();
    config.updateHost = "127.0.0.1";
    config.updatePort = server.port();
    RecordingMessageBoxes recorded;
    CheckingWindowShows seen;
    qApp->installEventFilter(&seen);
    QStringList windowsAtBox;
    recorded.onShow = [&] {
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (window->isVisible())
                windowsAtBox << window->objectName();
        }
    };

    QCOMPARE(
        runUpdater(quiet ? QStringList{"vornupdater", "-q"} : QStringList{"vornupdater"}, config),
        0);

    QCOMPARE(seen.lines,
             shown ? QStringList{"Aktualizuj|Sprawdzanie aktualizacji..."} : QStringList());
    QCOMPARE(windowsAtBox, QStringList());
}

void TestStartup::anotherRunHoldsTheLock_data()
{
    QTest::addColumn<bool>("quiet");
    QTest::addColumn<QStringList>("boxes");

    QTest::newRow("interactive")
        << false << QStringList{"information|Aktualizuj|Aktualizacja jest już w toku.|400|0"};
    QTest::newRow("quiet") << true << QStringList();
}

// While another updater runs, a second one says so (or nothing, when quiet) and ends with 0
// before it asks the messenger anything.
void TestStartup::anotherRunHoldsTheLock()
{
    QFETCH(bool, quiet);
    QFETCH(QStringList, boxes);

    QTemporaryDir applicationDir;
    QVERIFY(writeMessenger(applicationDir.path(), 0));
    const QString stateDir = applicationDir.filePath("state");
    QVERIFY(QDir().mkpath(stateDir));
    RunLock other(RunLock::pathIn(stateDir));
    QVERIFY(other.tryLock());
    EngineConfig config;
    config.applicationDir = applicationDir.path();
    config.stateDir = stateDir;
    config.updateHost = "127.0.0.1";
    config.updatePort = ScriptedTcpServer::unusedPort();
    RecordingMessageBoxes recorded;

    QStringList arguments{"vornupdater"};
    if (quiet)
        arguments << "-q";
    QCOMPARE(runUpdater(arguments, config), 0);

    QCOMPARE(recorded.lines(), boxes);
    QVERIFY(!QFileInfo::exists(applicationDir.filePath("asked")));
}

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
