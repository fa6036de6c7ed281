// Installation runs as the flow drives them after a download, over real packages written at
// test time: "plugin" packages installed into a temporary root, the install window on the
// offscreen platform, message boxes answered by the test, a real fix-up script and, on Retry, a
// real restarted process.
#include "messages.h"
#include "packagefixture.h"
#include "privatetmpfs.h"
#include "recordingmessageboxes.h"
#include "testconfig.h"
#include "testfiles.h"
#include "treesnapshot.h"
#include "update.h"
#include "updateflow.h"
#include "vornupdaterengine.h"
#include "zipwriter.h"

#include <QtTest>

#include <QLabel>
#include <QProgressBar>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Set in the environment of a restarted updater: the process then only records how it was
// started into the file this names, and ends.
constexpr char RestartRecordVariable[] = "VORN_TEST_RESTART_RECORD";
// The download directory that the restarted updater looks for.
constexpr char DownloadDirVariable[] = "VORN_TEST_DOWNLOAD_DIR";

// How QCoreApplication::exec() ended in runInEventLoop.
constexpr int QuitRequested = 0;
constexpr int NotQuit = 3;
constexpr int Stalled = 2;

const QString RollbackFailureText =
    "An error occured while rolling back update progress. Software may not work properly. Try "
    "reinstalling whole application";

// The restarted updater's side: its arguments and whether the download directory still existed
// when it started.
int recordRestart(int argc, char **argv)
{
    QFile record(qEnvironmentVariable(RestartRecordVariable));
    if (!record.open(QIODevice::WriteOnly | QIODevice::Append))
        return 1;
    QByteArray text = "start\n";
    for (int index = 1; index < argc; ++index)
        text += QByteArray("arg ") + argv[index] + "\n";
    const bool downloadDirLeft = QFileInfo::exists(qEnvironmentVariable(DownloadDirVariable));
    text += downloadDirLeft ? "download dir present\n" : "download dir absent\n";
    text += "end\n";
    return record.write(text) == text.size() ? 0 : 1;
}

Update pluginUpdate(const std::string &name)
{
    return Update("vornim", name, "plugin", "1.0", "", "", "", "", "", "",
                  "http://127.0.0.1/" + name + ".zip", false, 0);
}

QByteArray manifest(const QByteArray &name, const QByteArray &instructions)
{
    return "<package project='vornim' name='" + name + "' type='plugin'>" + instructions +
           "</package>";
}

QByteArray addFile(const QByteArray &path, const QByteArray &name)
{
    return "<file path='" + path + "' name='" + name + "' action='add'/>";
}

// A temporary world for whole runs: the plug-in root and the temporary directory lie in it, and
// the application directory, whose path holds a blank and both quotes, carries a fix-up script
// that records each run with its arguments.
class InstallWorld
{
public:
    InstallWorld()
    {
        valid = temp.isValid() && QDir().mkpath(root()) && QDir().mkpath(temp.path() + "/tmp") &&
                QFile::setPermissions(root(), QFile::Permissions::fromInt(0x7750)) &&
                TestFiles::writeFile(applicationDir() + "/fix.sh",
                                     "printf '%s|%s\\n' \"$#\" \"$1\" >> '" +
                                         QFile::encodeName(fixRecord()) + "'\n",
                                     0755);
    }
    InstallWorld(const InstallWorld &) = delete;
    InstallWorld &operator=(const InstallWorld &) = delete;

    [[nodiscard]] bool isValid() const { return valid; }
    QString path() const { return temp.path(); }
    QString root() const { return temp.path() + "/home/.Vornim/plugins"; }
    // The engine's download directory, once a test has named it.
    QString downloadDir() const { return downloads; }
    void useDownloadDir(const QString &directory) { downloads = directory; }
    QString applicationDir() const { return temp.path() + "/my app's \"dir\""; }
    QString fixRecord() const { return temp.path() + "/fix-runs"; }

    EngineConfig config() const
    {
        return TestConfig::withoutServers(applicationDir(), temp.path() + "/tmp", root());
    }

    // Stores the package of name where the download would have put it, a manifest first unless
    // the package is to have none.
    [[nodiscard]] bool writePackage(const QByteArray &name, const QByteArray &instructions,
                                    const QList<QPair<QByteArray, QByteArray>> &entries,
                                    bool withManifest = true) const
    {
        const QString archive = downloadDir() + "/" + QString::fromLatin1(name) + ".zip";
        if (!QDir().mkpath(downloadDir()))
            return false;
        ZipWriter zip(archive);
        if (withManifest && !zip.addFile(name + ".xml", manifest(name, instructions)))
            return false;
        for (const auto &[entryName, content] : entries) {
            const bool added = entryName.endsWith('/') ? zip.addDirectory(entryName)
                                                       : zip.addFile(entryName, content);
            if (!added)
                return false;
        }
        return zip.close();
    }

    // Lines of "<argument count>|<first argument>", one per run of the script.
    QStringList fixRuns() const
    {
        if (!QFileInfo::exists(fixRecord()))
            return {};
        return QString::fromUtf8(PackageFixture::readFile(fixRecord()))
            .split('\n', Qt::SkipEmptyParts);
    }

private:
    QTemporaryDir temp;
    bool valid = false;
    QString downloads;
};

// The engine's signals in the order they came, each "finished" with what the summary would
// find at that moment: the flag, the fix-up runs so far and whether the download directory
// still stands.
std::shared_ptr<QStringList> watchSignals(VornUpdaterEngine &engine, const InstallWorld &world,
                                          QObject *context)
{
    auto seen = std::make_shared<QStringList>();
    QObject::connect(&engine, &VornUpdaterEngine::installFile, context,
                     [seen](const QString &name) { seen->append("file " + name); });
    QObject::connect(&engine, &VornUpdaterEngine::installProgress, context,
                     [seen](int done) { seen->append("progress " + QString::number(done)); });
    QObject::connect(&engine, &VornUpdaterEngine::rollbackStarted, context,
                     [seen] { seen->append("rollback"); });
    QObject::connect(
        &engine, &VornUpdaterEngine::installFinished, context, [&engine, &world, seen] {
            seen->append(QString("finished complete=%1 fix=%2 download dir=%3")
                             .arg(engine.installComplete())
                             .arg(world.fixRuns().size())
                             .arg(QFileInfo::exists(world.downloadDir()) ? "yes" : "no"));
        });
    return seen;
}

// Runs the installation as the flow does once a download has finished, and tells how the event
// loop ended: quit by the flow, or still running once the run and whatever it queued are over.
int runInEventLoop(UpdateFlow &flow)
{
    QObject context;
    // Two rounds through the queue: a restart is queued at the run's end, and it queues the quit.
    const auto later = [&context](auto call) {
        QMetaObject::invokeMethod(&context, call, Qt::QueuedConnection);
    };
    QObject::connect(&flow.engine(), &VornUpdaterEngine::installFinished, &context, [later] {
        later([later] { later([] { QCoreApplication::exit(NotQuit); }); });
    });
    QTimer::singleShot(0, &context, [&flow] { flow.install(); });
    QTimer::singleShot(20000, &context, [] { QCoreApplication::exit(Stalled); });
    const int ending = QApplication::exec();
    QApplication::closeAllWindows();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return ending;
}

QString criticalBox(const QString &text)
{
    return "critical|Update|" + text + "|400|0";
}

QString warningBox(const QString &text)
{
    return "warning|Update|" + text + "|c0000|80000";
}

// The package installer's box for an "add" of a top-level file that is not in the archive.
QString missingSourceBox(const InstallWorld &world, const QString &package, const QString &file)
{
    return criticalBox(QString("Cannot copy file %1/%2/%3 to %4/%3!")
                           .arg(world.downloadDir(), package, file, world.root()));
}

// Makes the removal of entries from a directory fail for real while it lives: the directory's
// immutable flag, which stops root too, where the file system has one; otherwise, for a user
// other than root, its write permission taken away.
class LockedDirectory
{
public:
    explicit LockedDirectory(const QString &path)
        : path(path)
    {
        immutable = setImmutable(true);
        if (!immutable && ::geteuid() != 0)
            readOnly = QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
    }
    ~LockedDirectory()
    {
        if (immutable)
            (void)setImmutable(false);
        if (readOnly)
            (void)QFile::setPermissions(path,
                                        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    LockedDirectory(const LockedDirectory &) = delete;
    LockedDirectory &operator=(const LockedDirectory &) = delete;

    [[nodiscard]] bool isLocked() const { return immutable || readOnly; }

private:
    bool setImmutable(bool on) const
    {
        const int descriptor =
            ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (descriptor < 0)
            return false;
        int flags = 0;
        bool done = ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = done && ::ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(descriptor);
        return done;
    }

    QString path;
    bool immutable = false;
    bool readOnly = false;
};

} // namespace

class TestInstallRun : public QObject
{
    Q_OBJECT

private slots:
    void installsEveryPackage();
    void emptyList();
    void failedPackageRollsBackRun_data();
    void failedPackageRollsBackRun();
    void abortOrRetry_data();
    void abortOrRetry();
    void rollbackFailure();
    void installWindowIsPaintedWhileItRuns();
    void fullDiskRollsBack();
};

// Three packages install in order: progress after each, the log with every package's sorted
// file list, the fix-up script once with the application directory as its one argument, the
// end announced before the download directory goes.
void TestInstallRun::installsEveryPackage()
{
    InstallWorld world;
    QVERIFY(world.isValid());
    RecordingMessageBoxes boxes;
    UpdateFlow flow(world.config(), false, QCoreApplication::arguments());
    VornUpdaterEngine &engine = flow.engine();
    world.useDownloadDir(engine.downloadDirectory());
    engine.setUpdates({pluginUpdate("alpha"), pluginUpdate("beta"), pluginUpdate("gamma")});
    QVERIFY(world.writePackage(
        "alpha", addFile("zeta", "b.txt") + addFile("zeta", "a.txt") + addFile("", "Zeta.txt"),
        {{"zeta/", ""},
         {"zeta/b.txt", "alpha b"},
         {"zeta/a.txt", "alpha a"},
         {"Zeta.txt", "alpha Zeta"}}));
    QVERIFY(world.writePackage("beta", addFile("", "beta.so"),
                               {{"docs/beta.xml", "<doc/>"}, {"beta.so", "beta library"}}));
    QVERIFY(world.writePackage("gamma", "", {}));
    QObject context;
    const auto seen = watchSignals(engine, world, &context);

    QCOMPARE(runInEventLoop(flow), NotQuit);

    QCOMPARE(*seen,
             QStringList({"file alpha", "progress 33", "file beta", "progress 66", "file gamma",
                          "progress 100", "finished complete=1 fix=1 download dir=yes"}));
    QCOMPARE(Messages::installLog(engine.getLog()),
             QString("Installing package alpha:\n"
                     " - Zeta.txt\n - zeta/a.txt\n - zeta/b.txt\n\n"
                     "Installing package beta:\n"
                     " - beta.so\n - docs/beta.xml\n\n"
                     "Installing package gamma:\n\n\n"));
    QVERIFY(engine.installComplete());
    QCOMPARE(world.fixRuns(), QStringList{"1|" + world.applicationDir()});
    QVERIFY(!QFileInfo::exists(world.downloadDir()));
    QCOMPARE(PackageFixture::files(world.root()),
             QStringList({"Zeta.txt=alpha Zeta", "beta.so=beta library", "zeta/a.txt=alpha a",
                          "zeta/b.txt=alpha b"}));
    QCOMPARE(boxes.lines(), QStringList());
}

// Nothing to install still completes the run: no package signals, an unchanged log, the fix-up
// script, the end, the download directory removed.
void TestInstallRun::emptyList()
{
    InstallWorld world;
    QVERIFY(world.isValid());
    RecordingMessageBoxes boxes;
    UpdateFlow flow(world.config(), false, QCoreApplication::arguments());
    VornUpdaterEngine &engine = flow.engine();
    world.useDownloadDir(engine.downloadDirectory());
    QVERIFY(QFileInfo(world.downloadDir()).isDir());
    QObject context;
    const auto seen = watchSignals(engine, world, &context);

    QCOMPARE(runInEventLoop(flow), NotQuit);

    QCOMPARE(*seen, QStringList{"finished complete=1 fix=1 download dir=yes"});
    QCOMPARE(Messages::installLog(engine.getLog()), QString());
    QCOMPARE(world.fixRuns(), QStringList{"1|" + world.applicationDir()});
    QVERIFY(!QFileInfo::exists(world.downloadDir()));
    QCOMPARE(boxes.lines(), QStringList());
}

void TestInstallRun::failedPackageRollsBackRun_data()
{
    QTest::addColumn<QByteArray>("betaInstructions");
    QTest::addColumn<QStringList>("betaEntries");
    QTest::addColumn<bool>("betaHasManifest");
    // A directory below the root from which nothing can be removed during the run, or none.
    QTest::addColumn<QString>("lockedDir");
    QTest::addColumn<QString>("installerBox");
    QTest::addColumn<QString>("warning");

    // beta first replaces the file that alpha replaced, then fails on an instruction whose
    // file is not in its archive.
    QTest::newRow("instruction fails after replacing alpha's file")
        << QByteArray("<file path='' name='shared.txt' action='add'/>"
                      "<file path='keep' name='removed.txt' action='remove'/>"
                      "<file path='' name='beta-new.txt' action='add'/>"
                      "<file path='' name='missing.txt' action='add'/>")
        << QStringList{"shared.txt", "beta-new.txt"} << true << QString()
        << criticalBox("Cannot copy file @DOWNLOAD@/beta/missing.txt to @ROOT@/missing.txt!")
        << warningBox("Failed installing package beta");
    // The extraction cannot create a file where a directory of the same name stands; the
    // warning carries the file's error.
    QTest::newRow("extracted file cannot be created")
        << QByteArray("<file path='' name='shared.txt' action='add'/>")
        << QStringList{"shared.txt", "clash/", "clash"} << true << QString()
        << criticalBox("Cannot create file clash (Is a directory)")
        << warningBox("Failed installing package beta\nIs a directory");
    // Without its manifest beta would install nothing and still count as installed.
    QTest::newRow("package without a manifest")
        << QByteArray() << QStringList{"shared.txt"} << false << QString()
        << criticalBox("Unable to open update archive")
        << warningBox("Failed installing package beta");
    // Half a manifest, or an error page in its place, is not the package (without a manifest
    // of the usual kind, the instructions column holds the manifest entry itself).
    QTest::newRow("manifest with an XML error after its first instruction")
        << QByteArray("<package><file path='' name='shared.txt' action='add'/><file <broken/>"
                      "</package>")
        << QStringList{"shared.txt"} << false << QString()
        << criticalBox("Cannot read the update's manifest beta.xml (line 1: Expected '>' or "
                       "'/', but got '<'.)")
        << warningBox("Failed installing package beta");
    QTest::newRow("manifest that is an HTML page")
        << QByteArray("<html><body><h1>Not Found</h1></body></html>") << QStringList{"shared.txt"}
        << false << QString()
        << criticalBox("Cannot read the update's manifest beta.xml (it has no package element)")
        << warningBox("Failed installing package beta");
    // The file that beta removes stays where it was; a removal that fails is no success.
    QTest::newRow("file to remove cannot be removed")
        << QByteArray("<file path='' name='shared.txt' action='add'/>"
                      "<file path='keep' name='removed.txt' action='remove'/>")
        << QStringList{"shared.txt"} << true << QString("keep")
        << criticalBox("Cannot remove file @ROOT@/keep/removed.txt!")
        << warningBox("Failed installing package beta");
}

// The second of three packages fails: the user is told, both packages that ran are undone, the
// later first, and every file is back as it was, content and mode; what the run added where
// nothing stood is gone. The log says the run failed; the fix-up script does not run.
void TestInstallRun::failedPackageRollsBackRun()
{
    QFETCH(QByteArray, betaInstructions);
    QFETCH(QStringList, betaEntries);
    QFETCH(bool, betaHasManifest);
    QFETCH(QString, lockedDir);
    QFETCH(QString, installerBox);
    QFETCH(QString, warning);

    InstallWorld world;
    QVERIFY(world.isValid());
    const QString root = world.root();
    QVERIFY(TestFiles::writeFile(root + "/shared.txt", "before the run", 0640));
    QVERIFY(TestFiles::writeFile(root + "/bin/tool", "old tool", 0700));
    QVERIFY(TestFiles::writeFile(root + "/keep/removed.txt", "kept", 0604));
    QVERIFY(TestFiles::writeFile(root + "/.hidden", "untouched", 0600));
    const QStringList before = TreeSnapshot::of(root);

    RecordingMessageBoxes boxes;
    boxes.answers = {MessageBoxHandler::Ok, MessageBoxHandler::Abort};
    UpdateFlow flow(world.config(), false, QCoreApplication::arguments());
    VornUpdaterEngine &engine = flow.engine();
    world.useDownloadDir(engine.downloadDirectory());
    engine.setUpdates({pluginUpdate("alpha"), pluginUpdate("beta"), pluginUpdate("gamma")});
    QVERIFY(world.writePackage(
        "alpha", addFile("", "shared.txt") + addFile("bin", "tool") + addFile("added", "new.txt"),
        {{"shared.txt", "alpha's version"},
         {"bin/tool", "alpha tool"},
         {"added/new.txt", "alpha new"}}));
    QList<QPair<QByteArray, QByteArray>> entries;
    for (const QString &name : std::as_const(betaEntries))
        entries.append({name.toLatin1(), "beta's " + name.toLatin1()});
    if (!betaHasManifest && !betaInstructions.isEmpty())
        entries.append({"beta.xml", betaInstructions});
    QVERIFY(world.writePackage("beta", betaInstructions, entries, betaHasManifest));
    QVERIFY(world.writePackage("gamma", addFile("", "shared.txt"), {{"shared.txt", "gamma"}}));
    QObject context;
    const auto seen = watchSignals(engine, world, &context);
    std::optional<LockedDirectory> locked;
    if (!lockedDir.isEmpty()) {
        locked.emplace(root + "/" + lockedDir);
        if (!locked->isLocked())
            QSKIP("no way to make a removal fail here: no immutable flag, and running as root");
    }

    QCOMPARE(runInEventLoop(flow), NotQuit);
    locked.reset();

    QCOMPARE(*seen, QStringList({"file alpha", "progress 33", "file beta", "rollback", "progress 0",
                                 "progress 33", "progress 66", "progress 100",
                                 "finished complete=0 fix=0 download dir=yes"}));
    installerBox.replace("@DOWNLOAD@", world.downloadDir()).replace("@ROOT@", root);
    QCOMPARE(boxes.lines(), QStringList({installerBox, warning}));
    QCOMPARE(Messages::installLog(engine.getLog()),
             QString("An error occured while installing updates"));
    QVERIFY(!engine.installComplete());
    QCOMPARE(world.fixRuns(), QStringList());
    QVERIFY(!QFileInfo::exists(world.downloadDir()));

    // What the run added where nothing stood goes too, its new directory with it.
    QCOMPARE(TreeSnapshot::of(root), before);
    QCOMPARE(PackageFixture::readFile(root + "/shared.txt"), QByteArray("before the run"));
}

void TestInstallRun::abortOrRetry_data()
{
    QTest::addColumn<MessageBoxHandler::Button>("answer");
    QTest::addColumn<bool>("restarts");

    QTest::newRow("Abort") << MessageBoxHandler::Abort << false;
    QTest::newRow("Retry") << MessageBoxHandler::Retry << true;
    QTest::newRow("box closed without a button") << MessageBoxHandler::NoButton << false;
}

// Retry starts one new updater with the whole argument list, after the download directory is
// gone, and asks this one to quit; any other answer only ends the run.
void TestInstallRun::abortOrRetry()
{
    QFETCH(MessageBoxHandler::Button, answer);
    QFETCH(bool, restarts);

    InstallWorld world;
    QVERIFY(world.isValid());
    const QString record = world.path() + "/restart";
    qputenv(RestartRecordVariable, QFile::encodeName(record));
    auto forget = qScopeGuard([] {
        qunsetenv(RestartRecordVariable);
        qunsetenv(DownloadDirVariable);
    });
    RecordingMessageBoxes boxes;
    boxes.answers = {MessageBoxHandler::Ok, answer};
    UpdateFlow flow(world.config(), false, QCoreApplication::arguments());
    VornUpdaterEngine &engine = flow.engine();
    world.useDownloadDir(engine.downloadDirectory());
    qputenv(DownloadDirVariable, QFile::encodeName(world.downloadDir()));
    engine.setUpdates({pluginUpdate("alpha")});
    QVERIFY(world.writePackage("alpha", addFile("", "missing.txt"), {}));
    // A download directory that takes a while to remove, so that a restart started before its
    // removal would find it still there.
    for (int index = 0; index < 3000; ++index)
        QVERIFY(TestFiles::writeFile(world.downloadDir() + "/spare/" + QString::number(index), ""));
    QObject context;
    const auto seen = watchSignals(engine, world, &context);

    const int ending = runInEventLoop(flow);

    QCOMPARE(ending, restarts ? QuitRequested : NotQuit);
    QCOMPARE(*seen, QStringList({"file alpha", "rollback", "progress 0", "progress 100",
                                 "finished complete=0 fix=0 download dir=yes"}));
    QCOMPARE(boxes.lines(), QStringList({missingSourceBox(world, "alpha", "missing.txt"),
                                         warningBox("Failed installing package alpha")}));
    QCOMPARE(Messages::installLog(engine.getLog()),
             QString("An error occured while installing updates"));
    if (!restarts) {
        QVERIFY(!QFileInfo::exists(record));
        return;
    }
    QByteArray expected = "start\n";
    for (const QString &argument : QCoreApplication::arguments())
        expected += "arg " + argument.toLocal8Bit() + "\n";
    expected += "download dir absent\nend\n";
    QTRY_VERIFY_WITH_TIMEOUT(PackageFixture::readFile(record).endsWith("end\n"), 10000);
    QCOMPARE(PackageFixture::readFile(record), expected);
}

// A file that cannot be put back does not stop the rollback: every other file is restored, one
// box names the file, and the application is asked to quit. Its backup and the journal stay, so
// that the next start, once the obstacle is gone, completes the restore before it checks.
void TestInstallRun::rollbackFailure()
{
    InstallWorld world;
    QVERIFY(world.isValid());
    const QString root = world.root();
    QVERIFY(TestFiles::writeFile(root + "/shared.txt", "before the run", 0640));
    QVERIFY(TestFiles::writeFile(root + "/bin/tool", "old tool", 0700));
    QVERIFY(TestFiles::writeFile(root + "/removed.txt", "kept", 0604));
    const QStringList before = TreeSnapshot::of(root);
    const QString stateDir = world.path() + "/state";
    EngineConfig config = world.config();
    config.stateDir = stateDir;

    auto flow = std::make_unique<UpdateFlow>(config, false, QCoreApplication::arguments());
    RecordingMessageBoxes boxes;
    boxes.answers = {MessageBoxHandler::Ok, MessageBoxHandler::Abort};
    VornUpdaterEngine &engine = flow->engine();
    world.useDownloadDir(engine.downloadDirectory());
    engine.setUpdates({pluginUpdate("alpha"), pluginUpdate("beta"), pluginUpdate("gamma")});
    QVERIFY(world.writePackage("alpha", addFile("", "shared.txt"), {{"shared.txt", "alpha"}}));
    QVERIFY(world.writePackage("beta", addFile("bin", "tool"), {{"bin/tool", "beta tool"}}));
    QVERIFY(world.writePackage(
        "gamma", "<file path='' name='removed.txt' action='remove'/>" + addFile("", "missing.txt"),
        {}));
    // A directory takes beta's file's place as the rollback starts, so it cannot come back.
    const QString obstacle = root + "/bin/tool";
    bool blocked = false;
    QObject context;
    const auto seen = watchSignals(engine, world, &context);
    connect(&engine, &VornUpdaterEngine::rollbackStarted, &context,
            [&] { blocked = QFile::remove(obstacle) && QDir().mkpath(obstacle + "/in-the-way"); });

    const int ending = runInEventLoop(*flow);

    QCOMPARE(ending, QuitRequested);
    QVERIFY(blocked);
    QCOMPARE(*seen,
             QStringList({"file alpha", "progress 33", "file beta", "progress 66", "file gamma",
                          "rollback", "progress 0", "progress 33", "progress 66", "progress 100",
                          "finished complete=0 fix=0 download dir=yes"}));
    QCOMPARE(boxes.lines(), QStringList({missingSourceBox(world, "gamma", "missing.txt"),
                                         warningBox("Failed installing package gamma"),
                                         criticalBox(RollbackFailureText + "\n" + obstacle)}));
    QCOMPARE(Messages::installLog(engine.getLog()),
             QString("An error occured while installing updates"));
    QVERIFY(!QFileInfo::exists(world.downloadDir()));
    // Everything but the blocked file is back; its backup and the journal stay.
    const auto ours = [](const QString &line) {
        return line.startsWith(".vornupdater-");
    };
    QStringList after = TreeSnapshot::of(root);
    QVERIFY(after.removeIf(ours) > 0);
    QCOMPARE(TreeSnapshot::without(after, {"bin/tool", "bin/tool/in-the-way"}),
             TreeSnapshot::without(before, {"bin/tool"}));
    QCOMPARE(QDir(stateDir).entryList({"*.journal"}).size(), 1);
    flow.reset();

    // The next start, with the obstacle gone.
    QVERIFY(QDir(obstacle).removeRecursively());
    RecordingMessageBoxes nextBoxes;
    UpdateFlow next(config, false, QCoreApplication::arguments());
    next.start();
    QCOMPARE(QApplication::exec(), 0);

    QCOMPARE(nextBoxes.shown.size(), 2);
    QCOMPARE(RecordingMessageBoxes::line(nextBoxes.shown.first()),
             "information|Update|The last update was interrupted. The messenger has been "
             "restored to its previous version.|400|0");
    QCOMPARE(nextBoxes.shown.last().title, QString("Check updates"));
    QCOMPARE(TreeSnapshot::of(root), before);
    QCOMPARE(QDir(stateDir).entryList({"*.journal"}), QStringList());
}

// Records the value of a progress bar each time it is painted.
class PaintWatcher : public QObject
{
public:
    explicit PaintWatcher(std::function<void()> onPaint)
        : onPaint(std::move(onPaint))
    {
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            onPaint();
        return false;
    }

private:
    std::function<void()> onPaint;
};

// The installation runs beside the GUI thread: while a large package is being extracted and
// copied, the install window is painted with the progress of the packages done so far.
void TestInstallRun::installWindowIsPaintedWhileItRuns()
{
    InstallWorld world;
    QVERIFY(world.isValid());
    RecordingMessageBoxes boxes;
    UpdateFlow flow(world.config(), false, QCoreApplication::arguments());
    VornUpdaterEngine &engine = flow.engine();
    world.useDownloadDir(engine.downloadDirectory());
    engine.setUpdates({pluginUpdate("alpha"), pluginUpdate("beta")});
    QVERIFY(world.writePackage("alpha", addFile("", "a.txt"), {{"a.txt", "alpha"}}));
    {
        ZipWriter zip(world.downloadDir() + "/beta.zip");
        QVERIFY(zip.addFile("beta.xml", manifest("beta", addFile("", "big.bin"))));
        QVERIFY(zip.addFile("big.bin", QByteArray(64 * 1024 * 1024, 'b'), ZipWriter::Stored));
        QVERIFY(zip.close());
    }
    // What the window showed each time it was painted before the run ended.
    QStringList painted;
    bool finished = false;
    QProgressBar *bar = nullptr;
    QLabel *label = nullptr;
    PaintWatcher watcher([&] {
        if (!finished)
            painted << label->text() + " " + QString::number(bar->value());
    });
    QObject context;
    connect(&engine, &VornUpdaterEngine::installFile, &context, [&] {
        if (bar)
            return;
        for (QWidget *window : QApplication::topLevelWidgets()) {
            bar = window->findChild<QProgressBar *>("Updater_Install_Progress");
            label = window->findChild<QLabel *>("Updater_Install_ProgressText");
            if (bar && label) {
                bar->installEventFilter(&watcher);
                label->installEventFilter(&watcher);
                return;
            }
        }
    });
    connect(&engine, &VornUpdaterEngine::installFinished, &context, [&] { finished = true; });

    QCOMPARE(runInEventLoop(flow), NotQuit);

    QVERIFY(engine.installComplete());
    QVERIFY2(painted.contains("beta 50"), qPrintable(painted.join(',')));
    QCOMPARE(boxes.shown.size(), 0);
}

// An install root on a small file system that fills up in the middle of the second package: the
// run fails there, and the rollback puts back every file that either package replaced or
// removed, exactly, since their backups are links that need no room.
void TestInstallRun::fullDiskRollsBack()
{
    VORN_RERUN_IN_PRIVATE_MOUNT_NAMESPACE();
    PrivateTmpfs disk(256 * 1024);
    QVERIFY2(disk.isMounted(), qPrintable(disk.errorString()));
    InstallWorld world;
    QVERIFY(world.isValid());
    const QString root = disk.path() + "/root";
    QVERIFY(TestFiles::writeFile(root + "/a.txt", QByteArray(20000, 'a'), 0644));
    QVERIFY(TestFiles::writeFile(root + "/b.txt", QByteArray(20000, 'b'), 0640));
    QVERIFY(TestFiles::writeFile(root + "/gone.txt", "gone", 0600));
    const QStringList before = TreeSnapshot::of(root);
    EngineConfig config = world.config();
    config.installRoots.plugin = root;

    RecordingMessageBoxes boxes;
    boxes.answers = {MessageBoxHandler::Ok, MessageBoxHandler::Abort};
    UpdateFlow flow(config, false, QCoreApplication::arguments());
    VornUpdaterEngine &engine = flow.engine();
    world.useDownloadDir(engine.downloadDirectory());
    engine.setUpdates({pluginUpdate("alpha"), pluginUpdate("beta")});
    QVERIFY(world.writePackage(
        "alpha", addFile("", "a.txt") + "<file path='' name='gone.txt' action='remove'/>",
        {{"a.txt", QByteArray(30000, 'A')}}));
    QVERIFY(world.writePackage(
        "beta", addFile("", "b.txt") + addFile("", "big.bin"),
        {{"b.txt", QByteArray(30000, 'B')}, {"big.bin", QByteArray(400 * 1024, 'x')}}));

    QCOMPARE(runInEventLoop(flow), NotQuit);

    QCOMPARE(boxes.shown.size(), 2);
    QVERIFY2(boxes.shown.first().text.startsWith("Cannot copy file "),
             qPrintable(boxes.shown.first().text));
    QVERIFY(!engine.installComplete());
    QCOMPARE(TreeSnapshot::of(root), before);
}

// A restarted updater only records how it was started. Otherwise the application object gets
// an updater's command line behind the test's own arguments, so a restart can be seen to pass
// on arguments with blanks and quotes unchanged; QtTest reads only the real ones.
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(RestartRecordVariable))
        return recordRestart(argc, argv);

    QByteArray quiet = "-q";
    QByteArray rootOption = "-root";
    QByteArray rootValue = "/opt/Vornim 'stable' \"edition\"";
    std::vector<char *> updaterArguments(argv, argv + argc);
    updaterArguments.insert(updaterArguments.end(),
                            {quiet.data(), rootOption.data(), rootValue.data()});
    int updaterCount = int(updaterArguments.size());
    updaterArguments.push_back(nullptr);
    QApplication application(updaterCount, updaterArguments.data());
    Q_INIT_RESOURCE(updater);
    TestInstallRun test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_installrun.moc"
