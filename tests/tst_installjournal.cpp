// InstallJournal, the write-ahead journal of a run: every record is in the file before the
// call returns, a live run's journal is told from a dead run's by its lock, and a record that
// does not fit on a full disk leaves the journal readable.
#include "filesync.h"
#include "helperprocess.h"
#include "installjournal.h"
#include "packagefixture.h"
#include "privatetmpfs.h"
#include "testfiles.h"

#include <QtTest>

namespace {

constexpr char RecordMode[] = "record and wait";

// The run's own backup directory in root, as the journal of that run must name it.
JournalRoot rootIn(const InstallJournal &journal, const QString &root)
{
    return {root, root + "/.vornupdater-backup-" + journal.runId()};
}

JournalChange changeOf(const InstallJournal &journal, const QString &root, const QString &path,
                       int backup)
{
    return {root, path, rootIn(journal, root).backupDirectory + "/" + QString::number(backup),
            true};
}

// The helper: a run that records one change and waits to be killed.
int recordAndWait(const QString &directory)
{
    InstallJournal journal(directory);
    if (!journal.create() || !journal.recordRoot(rootIn(journal, "/opt/vorn")) ||
        !journal.recordChange(changeOf(journal, "/opt/vorn", "vorn", 1)))
        return 1;
    HelperProcess::report("recorded " + journal.path().toUtf8());
    for (;;)
        QThread::sleep(60);
}

QStringList pathsOf(const QList<JournalChange> &changes)
{
    QStringList paths;
    for (const JournalChange &change : changes)
        paths.append(change.path);
    return paths;
}

} // namespace

class TestInstallJournal : public QObject
{
    Q_OBJECT

private slots:
    void everyRecordIsOnTheDiskWhenItReturns();
    void findsTheJournalsOfDeadRuns();
    void aRecordThatDoesNotFitIsCutOffAgain();
};

// Read back by another reader after each call: nothing waits in a buffer, and each call flushes
// once, a batch of changes included.
void TestInstallJournal::everyRecordIsOnTheDiskWhenItReturns()
{
    QTemporaryDir state;
    QVERIFY(state.isValid());
    InstallJournal journal(state.path());
    QVERIFY2(journal.create(), qPrintable(journal.errorString()));
    QCOMPARE(journal.path(), state.path() + "/" + journal.runId() + ".journal");
    QCOMPARE(QFileInfo(journal.path()).permissions() & QFile::Permissions(0x7077),
             QFile::ReadOwner | QFile::WriteOwner);
    JournalContents read = InstallJournal::read(journal.path());
    QVERIFY2(read.readable, qPrintable(read.error));
    QCOMPARE(read.run.id, journal.runId());
    QCOMPARE(read.run.processId, QCoreApplication::applicationPid());

    const QString root = "/opt/vorn";
    const quint64 flushes = FileSync::callCount();
    QVERIFY(journal.recordRoot(rootIn(journal, root)));
    QVERIFY(journal.recordChange(changeOf(journal, root, "bin/vorn", 1)));
    QCOMPARE(pathsOf(InstallJournal::read(journal.path()).changes), QStringList{"bin/vorn"});
    QVERIFY(journal.recordChanges(
        {changeOf(journal, root, "lib/a.so", 2), {root, "new.txt", {}, false}}));
    QCOMPARE(FileSync::callCount(), flushes + 3);
    read = InstallJournal::read(journal.path());
    QCOMPARE(pathsOf(read.changes), (QStringList{"bin/vorn", "lib/a.so", "new.txt"}));
    QVERIFY(!read.committed);
    QVERIFY(journal.commit());
    QVERIFY(InstallJournal::read(journal.path()).committed);
    QVERIFY(!journal.recordChange(changeOf(journal, root, "late", 3)) ||
            !InstallJournal::read(journal.path()).readable);

    QVERIFY2(journal.remove(), qPrintable(journal.errorString()));
    QVERIFY(!QFileInfo::exists(journal.path()));
}

// A journal whose process was killed, and one whose object is gone, are abandoned, newest
// first; the journals of live runs (another process's and this one's) and other files are not.
void TestInstallJournal::findsTheJournalsOfDeadRuns()
{
    QTemporaryDir state;
    QVERIFY(state.isValid());
    QVERIFY(TestFiles::writeFile(state.path() + "/run.lock", "", 0600));
    QVERIFY(TestFiles::writeFile(state.path() + "/notes.txt", "", 0600));
    QString finished;
    {
        InstallJournal journal(state.path());
        QVERIFY(journal.create());
        finished = journal.path();
    }
    HelperProcess killed;
    QVERIFY(killed.start(RecordMode, {state.path()}));
    QByteArray killedJournal;
    QVERIFY2(killed.waitForReport("recorded ", &killedJournal), qPrintable(killed.output()));
    HelperProcess living;
    QVERIFY(living.start(RecordMode, {state.path()}));
    QVERIFY2(living.waitForReport("recorded "), qPrintable(living.output()));
    InstallJournal own(state.path());
    QVERIFY(own.create());
    QCOMPARE(InstallJournal::abandoned(state.path()), QStringList{finished});

    killed.kill();

    QCOMPARE(InstallJournal::abandoned(state.path()),
             (QStringList{QString::fromUtf8(killedJournal), finished}));
    QCOMPARE(pathsOf(InstallJournal::read(QString::fromUtf8(killedJournal)).changes),
             QStringList{"vorn"});
}

// On a full file system, records go in until one does not fit; that one is cut off again, so
// the journal reads as the records that were confirmed, with nothing torn.
void TestInstallJournal::aRecordThatDoesNotFitIsCutOffAgain()
{
    VORN_RERUN_IN_PRIVATE_MOUNT_NAMESPACE();
    PrivateTmpfs tmpfs(64 * 1024);
    QVERIFY2(tmpfs.isMounted(), qPrintable(tmpfs.errorString()));
    InstallJournal journal(tmpfs.path());
    QVERIFY(journal.create());
    QVERIFY(journal.recordRoot(rootIn(journal, "/opt/vorn")));
    QVERIFY(tmpfs.fillUp());

    QStringList confirmed;
    const QString longName = QString(200, QChar(u'ż'));
    for (int index = 0; index < 100; ++index) {
        const QString path = QString::number(index) + longName;
        if (!journal.recordChange(changeOf(journal, "/opt/vorn", path, index)))
            break;
        confirmed.append(path);
    }

    QVERIFY2(journal.errorString().contains("No space left on device"),
             qPrintable(journal.errorString()));
    const JournalContents read = InstallJournal::read(journal.path());
    QVERIFY2(read.readable, qPrintable(read.error));
    QVERIFY(!read.tornTail);
    QCOMPARE(pathsOf(read.changes), confirmed);
}

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (HelperProcess::mode() == RecordMode)
        return recordAndWait(application.arguments().value(1));
    TestInstallJournal test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_installjournal.moc"
