// RunLock, one updater run at a time: a second run is refused while the first holds the lock,
// and a killed first run does not keep it.
#include "helperprocess.h"
#include "runlock.h"

#include <QtTest>

namespace {

constexpr char HoldMode[] = "hold the run lock";

// The helper: takes the lock, says so, and waits to be killed.
int holdLock(const QString &path)
{
    RunLock lock(path);
    if (!lock.tryLock())
        return 1;
    HelperProcess::report("locked");
    for (;;)
        QThread::sleep(60);
}

} // namespace

class TestRunLock : public QObject
{
    Q_OBJECT

private slots:
    void secondLockIsRefusedUntilTheFirstIsGone();
    void killedHolderReleasesTheLock();
    void missingDirectoryIsNoBusyLock();
};

void TestRunLock::secondLockIsRefusedUntilTheFirstIsGone()
{
    QTemporaryDir state;
    QVERIFY(state.isValid());
    const QString path = RunLock::pathIn(state.path());
    RunLock first(path);
    RunLock second(path);

    QVERIFY2(first.tryLock(), qPrintable(first.errorString()));
    QVERIFY(first.isLocked());
    QVERIFY(!second.tryLock());
    QVERIFY(second.heldElsewhere());
    QVERIFY(!second.isLocked());
    first.unlock();
    QVERIFY(!first.isLocked());
    QVERIFY2(second.tryLock(), qPrintable(second.errorString()));
    QVERIFY(!second.heldElsewhere());
    {
        RunLock scoped(path);
        QVERIFY(!scoped.tryLock());
    }
    second.unlock();
    {
        RunLock scoped(path);
        QVERIFY(scoped.tryLock());
    }
    QVERIFY(first.tryLock());
    QVERIFY(QFileInfo::exists(path));
}

void TestRunLock::killedHolderReleasesTheLock()
{
    QTemporaryDir state;
    QVERIFY(state.isValid());
    const QString path = RunLock::pathIn(state.path());
    HelperProcess holder;
    QVERIFY(holder.start(HoldMode, {path}));
    QVERIFY2(holder.waitForReport("locked"), qPrintable(holder.output()));

    RunLock lock(path);
    QVERIFY(!lock.tryLock());
    QVERIFY(lock.heldElsewhere());
    holder.kill();
    QVERIFY(holder.killedBySignal());
    QVERIFY2(lock.tryLock(), qPrintable(lock.errorString()));
}

void TestRunLock::missingDirectoryIsNoBusyLock()
{
    QTemporaryDir state;
    QVERIFY(state.isValid());
    RunLock lock(RunLock::pathIn(state.path() + "/missing"));

    QVERIFY(!lock.tryLock());

    QVERIFY(!lock.heldElsewhere());
    QVERIFY2(lock.errorString().contains("No such file or directory"),
             qPrintable(lock.errorString()));
}

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (HelperProcess::mode() == HoldMode)
        return holdLock(application.arguments().value(1));
    TestRunLock test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_runlock.moc"
