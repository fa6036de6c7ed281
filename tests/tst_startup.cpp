// Start-up in-process: the guard against linked Qt libraries, and the ends of a run that finds
// nothing to do.
#include "recordingmessageboxes.h"
#include "startup.h"

#include <QtTest>

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void libraryGuard_data();
    void libraryGuard();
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

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
