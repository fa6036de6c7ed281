// JournalFormat, the text of an installation journal: any path comes back as it was written,
// a line cut short by a crash is ignored, and anything else out of place makes the journal
// unreadable instead of half understood.
#include "journalformat.h"

#include <QtTest>

namespace {

// Keep the process id at 4242: refusesWhatIsOutOfPlace_data finds it in the header bytes as
// "\t4242\t" and swaps it for a letter.
const JournalRun Run{"20240102T030405006-0000abcd", 4242,
                     QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5, 6), Qt::UTC)};
// The backup directory is the root plus "/.vornupdater-backup-" plus the run id; the rows "a
// backup directory of another run" and "a backup directory elsewhere" show that parse refuses a
// root line naming any other directory.
const JournalRoot Root{"/opt/vorn", "/opt/vorn/.vornupdater-backup-" + Run.id};

// A change under Root: when a file stood, its backup is "<backupDirectory>/1", directly inside the
// backup directory; otherwise the backup is empty. Parse refuses either field without the other,
// as the rows "a file stood, no backup" and "nothing stood, yet a backup" check.
JournalChange change(const QString &path, bool fileStood = true)
{
    return {Root.root, path, fileStood ? Root.backupDirectory + "/1" : QString(), fileStood};
}

// A journal up to its first change.
QByteArray opening()
{
    return JournalFormat::header(Run) + JournalFormat::rootLine(Root);
}

} // namespace

class TestJournalFormat : public QObject
{
    Q_OBJECT

private slots:
    void anyPathRoundTrips_data();
    void anyPathRoundTrips();
    void readsWhatACrashLeft_data();
    void readsWhatACrashLeft();
    void refusesWhatIsOutOfPlace_data();
    void refusesWhatIsOutOfPlace();
};

// Each row carries characters that the tab- and newline-separated format must escape, or that an
// escaping scheme could confuse, and every one must come back byte for byte.
void TestJournalFormat::anyPathRoundTrips_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("path");

    QTest::newRow("plain") << "/opt/vorn"
                           << "bin/vorn";
    QTest::newRow("newline and tab") << "/opt/vorn"
                                     << "dane/a\nb\tc";
    QTest::newRow("carriage return") << "/opt/vorn"
                                     << "x\r\ny";
    // A backslash followed by n or t must not turn into a newline or tab on reading, so
    // backslashes themselves need escaping; the trailing lone backslash tests the last character
    // of a field.
    QTest::newRow("backslashes, also before n and t") << "/opt/v\\orn"
                                                      << "a\\nb\\\\t\\";
    QTest::newRow("non-ASCII") << "/home/łucja/.Vornim/plugins"
                               << "zażółć/gęślą jaźń 🦊.so";
    // Leading and trailing blanks must survive, so neither writing nor parsing may trim fields.
    QTest::newRow("blanks at the ends") << "/opt/ vorn "
                                        << " lead and trail ";
}

void TestJournalFormat::anyPathRoundTrips()
{
    QFETCH(QString, root);
    QFETCH(QString, path);

    // The backup directory is built from the row's own root, because parse accepts only the one
    // derived from the root and the run id.
    const JournalRoot written{root, root + "/.vornupdater-backup-" + Run.id};
    const JournalChange replaced{root, path, written.backupDirectory + "/1", true};
    // The suffixes put a newline inside the directory record and make the second change's path
    // differ from the first, with no backup.
    const JournalDirectory created{root, path + "\ndirectory"};
    const JournalChange added{root, path + "\n2", QString(), false};
    const QByteArray text = JournalFormat::header(Run) + JournalFormat::rootLine(written) +
                            JournalFormat::directoryLine(created) +
                            JournalFormat::changeLine(replaced) + JournalFormat::changeLine(added) +
                            JournalFormat::commitLine();
    // Seven newlines: two for the header, then root, directory, two changes and commit. Any
    // newline that escaped unescaped from a path would raise this count.
    QCOMPARE(text.count('\n'), 7);

    const JournalContents read = JournalFormat::parse(text);

    QVERIFY2(read.readable, qPrintable(read.error));
    QCOMPARE(read.run.id, Run.id);
    QCOMPARE(read.run.processId, Run.processId);
    // The start time carries 6 ms, so the run record must keep milliseconds.
    QCOMPARE(read.run.started, Run.started);
    QCOMPARE(read.roots.size(), 1);
    QCOMPARE(read.roots.at(0).root, root);
    QCOMPARE(read.roots.at(0).backupDirectory, written.backupDirectory);
    QCOMPARE(read.directories.size(), 1);
    QCOMPARE(read.directories.at(0).path, created.path);
    QCOMPARE(read.changes.size(), 2);
    QCOMPARE(read.changes.at(0).path, path);
    QCOMPARE(read.changes.at(0).backup, replaced.backup);
    QVERIFY(read.changes.at(0).fileStood);
    QCOMPARE(read.changes.at(1).path, added.path);
    QVERIFY(read.changes.at(1).backup.isEmpty());
    QVERIFY(!read.changes.at(1).fileStood);
    QVERIFY(read.committed);
    // The text ends with a newline, so nothing counts as a cut-short tail.
    QVERIFY(!read.tornTail);
}

void TestJournalFormat::readsWhatACrashLeft_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("hasRun");
    QTest::addColumn<int>("changes");
    QTest::addColumn<bool>("committed");
    QTest::addColumn<bool>("restored");
    QTest::addColumn<bool>("torn");

    // "a" replaced a file that stood, with a backup; "b" added a file without one.
    const QByteArray twoChanges = opening() + JournalFormat::changeLine(change("a")) +
                                  JournalFormat::changeLine(change("b", false));
    QTest::newRow("empty: killed right after creating it")
        << QByteArray() << false << 0 << false << false << false;
    // A first line without its newline reads as a torn tail with no run, not as a refusal.
    QTest::newRow("first line cut short")
        << QByteArray("vornupdater-jou") << false << 0 << false << false << true;
    QTest::newRow("run record cut short")
        << JournalFormat::header(Run).chopped(5) << false << 0 << false << false << true;
    QTest::newRow("two changes") << twoChanges << true << 2 << false << false << false;
    QTest::newRow("change cut short")
        << twoChanges + JournalFormat::changeLine(change("c")).chopped(1) << true << 2 << false
        << false << true;
    QTest::newRow("commit cut short") << twoChanges + "comm" << true << 2 << false << false << true;
    QTest::newRow("committed") << twoChanges + JournalFormat::commitLine() << true << 2 << true
                               << false << false;
    QTest::newRow("restored") << twoChanges + JournalFormat::restoredLine() << true << 2 << false
                              << true << false;
    QTest::newRow("restored mark cut short")
        << twoChanges + "resto" << true << 2 << false << false << true;
    // Zero bytes without a newline at the end are a torn tail; the same bytes followed by a
    // newline are refused, as "garbage in the middle" shows.
    QTest::newRow("zeros where a record was cut short")
        << twoChanges + QByteArray(20, '\0') << true << 2 << false << false << true;
    // A version 1 header is still accepted, but a directory record in it is refused.
    QTest::newRow("a journal of the first version")
        << QByteArray(twoChanges).replace("journal\t2", "journal\t1") + JournalFormat::commitLine()
        << true << 2 << true << false << false;
}

void TestJournalFormat::readsWhatACrashLeft()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, hasRun);
    QFETCH(int, changes);
    QFETCH(bool, committed);
    QFETCH(bool, restored);
    QFETCH(bool, torn);

    const JournalContents read = JournalFormat::parse(text);

    QVERIFY2(read.readable, qPrintable(read.error));
    // A run counts as read exactly when its id is non-empty.
    QCOMPARE(!read.run.id.isEmpty(), hasRun);
    QCOMPARE(read.changes.size(), changes);
    QCOMPARE(read.committed, committed);
    QCOMPARE(read.restored, restored);
    QCOMPARE(read.tornTail, torn);
    // completeLength is the byte count up to and including the last newline. For
    // "vornupdater-jou", lastIndexOf gives -1, so it must be 0, as it is for empty text.
    QCOMPARE(read.completeLength, text.lastIndexOf('\n') + 1);
}

// line is the 1-based line the error must name, as "line N: ".
void TestJournalFormat::refusesWhatIsOutOfPlace_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("line");

    const QByteArray header = JournalFormat::header(Run);
    const QByteArray root = JournalFormat::rootLine(Root);
    const QByteArray backup = Root.backupDirectory.toUtf8();
    QTest::newRow("another file") << QByteArray("#!/bin/sh\n") << 1;
    QTest::newRow("another version") << QByteArray("vornupdater-journal\t3\n") + root << 1;
    QTest::newRow("no run record") << QByteArray("vornupdater-journal\t2\n") + root << 2;
    QTest::newRow("run without a process id")
        << QByteArray(header).replace("\t4242\t", "\tx\t") + root << 2;
    QTest::newRow("relative root") << header + "root\tvorn\t/b\n" << 3;
    // The trailing slash makes the root not clean, so it is refused although it names the same
    // directory.
    QTest::newRow("root not clean") << header + "root\t/opt/vorn/\t/b\n" << 3;
    QTest::newRow("a backup directory of another run")
        << header + "root\t/opt/vorn\t/opt/vorn/.vornupdater-backup-other\n"
        << 3;
    QTest::newRow("a backup directory elsewhere") << header + "root\t/opt/vorn\t/home/x\n" << 3;
    QTest::newRow("a backup below the backup directory")
        << opening() + "change\t/opt/vorn\ta\t" + backup + "/d/1\t1\n"
        << 4;
    QTest::newRow("a directory before its root")
        << header + JournalFormat::directoryLine({Root.root, "a"}) + root << 3;
    QTest::newRow("a directory climbing out")
        << opening() + JournalFormat::directoryLine({Root.root, "a/../../x"}) << 4;
    QTest::newRow("a directory record in a journal of the first version")
        << QByteArray(opening()).replace("journal\t2", "journal\t1") +
               JournalFormat::directoryLine({Root.root, "a"})
        << 4;
    QTest::newRow("a record after the restored mark")
        << opening() + JournalFormat::restoredLine() + JournalFormat::changeLine(change("a")) << 5;
    QTest::newRow("unknown record") << opening() + "rename\t/opt/vorn\ta\tb\n" << 4;
    QTest::newRow("missing field") << opening() + "change\t/opt/vorn\ta\t" + backup + "/1\n" << 4;
    QTest::newRow("unknown escape") << opening() + "change\t/opt/vorn\ta\\x\t" + backup + "/1\t1\n"
                                    << 4;
    QTest::newRow("change before its root")
        << header + JournalFormat::changeLine(change("a")) + root << 3;
    QTest::newRow("path climbing out")
        << opening() + JournalFormat::changeLine(change("a/../../x")) << 4;
    QTest::newRow("absolute path")
        << opening() + JournalFormat::changeLine(change("/etc/passwd")) << 4;
    // "a/.." resolves to the root itself, which is not a path a change may name.
    QTest::newRow("the root itself") << opening() + JournalFormat::changeLine(change("a/..")) << 4;
    QTest::newRow("backup outside the backup directory")
        << opening() + "change\t/opt/vorn\ta\t/tmp/1\t1\n"
        << 4;
    QTest::newRow("a file stood, no backup") << opening() + "change\t/opt/vorn\ta\t\t1\n" << 4;
    QTest::newRow("nothing stood, yet a backup")
        << opening() + "change\t/opt/vorn\ta\t" + backup + "/1\t0\n"
        << 4;
    QTest::newRow("garbage in the middle")
        << opening() + QByteArray(8, '\0') + "\n" + JournalFormat::commitLine() << 4;
    QTest::newRow("a record after the commit")
        << opening() + JournalFormat::commitLine() + JournalFormat::changeLine(change("a")) << 5;
}

void TestJournalFormat::refusesWhatIsOutOfPlace()
{
    QFETCH(QByteArray, text);
    QFETCH(int, line);

    const JournalContents read = JournalFormat::parse(text);

    QVERIFY(!read.readable);
    QVERIFY2(read.error.startsWith(QString("line %1: ").arg(line)), qPrintable(read.error));
    // A refused journal gives back no changes and no roots, never a part of its contents.
    QVERIFY(read.changes.isEmpty());
    QVERIFY(read.roots.isEmpty());
}

QTEST_GUILESS_MAIN(TestJournalFormat)
#include "tst_journalformat.moc"
