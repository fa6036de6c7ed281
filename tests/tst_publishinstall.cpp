// From publisher to user: a package written by the real vorn-mkpackage from an old and a new
// tree, installed by the engine's installation run, turns the installed old tree into the new
// one exactly, and a run that fails at a later package puts the old tree back exactly.
#include "enginesteps.h"
#include "packagefixture.h"
#include "testconfig.h"
#include "testfiles.h"
#include "toolrun.h"
#include "treesnapshot.h"
#include "update.h"
#include "vornupdaterengine.h"
#include "zipwriter.h"

#include <QtTest>

namespace {

struct TreeFile
{
    QString path;
    QByteArray content;
    int mode;
};

// Content that does not compress, as in a shared library or an image.
QByteArray noise(int size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

// A plug-in as installed: libraries, images, text, a hidden file, an empty file, a name with a
// blank, files two levels deep.
QList<TreeFile> oldTree()
{
    return {
        {"libvornchat.so", noise(70000, 1), 0755},
        {"lib/libvornvoice.so.1", noise(30000, 2), 0755},
        {"share/emoticons/smile.png", noise(5000, 3), 0644},
        {"share/emoticons/frown.png", noise(4000, 4), 0644},
        {"share/sounds/ring.wav", noise(9000, 5), 0644},
        {"README", "Vornim chat plug-in 1.0\n", 0644},
        {"config/defaults.ini", "[chat]\nhistory=100\n", 0600},
        {".version", "1.0\n", 0644},
        {"docs/empty.txt", "", 0644},
        {"docs/Read me first.txt", QByteArray(20000, 'a'), 0644},
    };
}

// The next release: changed libraries and texts, a file gone, a mode changed without its
// content, new files in new directories.
QList<TreeFile> newTree()
{
    return {
        {"libvornchat.so", noise(80000, 11), 0755},
        {"lib/libvornvoice.so.1", noise(30000, 2), 0755},
        {"lib/codecs/opus/libopus-vorn.so", noise(20000, 12), 0755},
        {"share/emoticons/smile.png", noise(5000, 3), 0644},
        {"share/emoticons/wink.png", noise(4500, 13), 0644},
        {"share/sounds/ring.wav", noise(9000, 5), 0644},
        {"README", "Vornim chat plug-in 2.0\n\nNew: voice codecs.\n", 0644},
        {"config/defaults.ini", "[chat]\nhistory=100\n", 0644},
        {".version", "2.0\n", 0644},
        {"docs/empty.txt", "", 0644},
        {"docs/Read me first.txt", QByteArray(20000, 'b'), 0644},
    };
}

[[nodiscard]] bool writeTree(const QString &root, const QList<TreeFile> &files)
{
    for (const TreeFile &file : files) {
        if (!TestFiles::writeFile(root + "/" + file.path, file.content, file.mode))
            return false;
    }
    return true;
}

QFile::Permissions permissionsOf(int mode)
{
    return QFile::Permissions::fromInt((((mode >> 6) & 7) << 12) | (((mode >> 3) & 7) << 4) |
                                       (mode & 7));
}

// The new tree as the installer leaves it: every file that the package carries (new, or changed
// in content or mode) takes the install root's mode; untouched files keep theirs.
QList<TreeFile> installedNewTree(int rootMode)
{
    const QList<TreeFile> before = oldTree();
    QList<TreeFile> expected = newTree();
    for (TreeFile &file : expected) {
        const auto same = std::find_if(before.begin(), before.end(), [&](const TreeFile &old) {
            return old.path == file.path && old.content == file.content && old.mode == file.mode;
        });
        if (same == before.end())
            file.mode = rootMode;
    }
    return expected;
}

// A temporary directory with the plug-in root and the engine's temporary directory in it.
class PublishWorld
{
public:
    PublishWorld()
    {
        valid = temp.isValid() && QDir().mkpath(root()) && QDir().mkpath(temp.path() + "/tmp") &&
                TestFiles::writeFile(applicationDir() + "/fix.sh", "exit 0\n", 0755);
    }
    PublishWorld(const PublishWorld &) = delete;
    PublishWorld &operator=(const PublishWorld &) = delete;

    [[nodiscard]] bool isValid() const { return valid; }
    QString tree(const QString &name) const { return temp.path() + "/trees/" + name; }
    QString root() const { return temp.path() + "/home/.Vornim/plugins"; }
    // The engine's download directory, once a test has named it.
    QString downloadDir() const { return downloads; }
    void useDownloadDir(const QString &directory) { downloads = directory; }
    QString applicationDir() const { return temp.path() + "/app"; }

    EngineConfig config() const
    {
        return TestConfig::withoutServers(applicationDir(), temp.path() + "/tmp", root());
    }

    // Runs vorn-mkpackage on the old and new trees, writing the archive where the download
    // puts the package of link "/chat-2.0.zip". Returns its exit status after printing its
    // output on failure.
    int publish() const
    {
        const ToolRun run =
            ToolRun::mkPackage({"--project", "vornim", "--name", "chat", "--type", "plugin",
                                "--version", "2.0", "--old", tree("old"), "--new", tree("new"),
                                "--output", downloadDir() + "/chat-2.0.zip"});
        if (run.exitCode != 0)
            qWarning("%s%s", qPrintable(run.out), qPrintable(run.err));
        return run.exitCode;
    }

private:
    QTemporaryDir temp;
    bool valid = false;
    QString downloads;
};

Update pluginUpdate(const std::string &name, const std::string &link)
{
    return Update("vornim", name, "plugin", "2.0", "", "", "", "", "", "", link, false, 0);
}

} // namespace

class TestPublishInstall : public QObject
{
    Q_OBJECT

private slots:
    void installTurnsOldTreeIntoNew_data();
    void installTurnsOldTreeIntoNew();
    void failedLaterPackageBringsOldTreeBack();
};

void TestPublishInstall::installTurnsOldTreeIntoNew_data()
{
    QTest::addColumn<int>("rootMode");

    QTest::newRow("root rwxr-xr-x") << 0755;
    QTest::newRow("root rwx------") << 0700;
}

void TestPublishInstall::installTurnsOldTreeIntoNew()
{
    QFETCH(int, rootMode);

    PublishWorld world;
    QVERIFY(world.isValid());
    QVERIFY(writeTree(world.tree("old"), oldTree()));
    QVERIFY(writeTree(world.tree("new"), newTree()));
    QVERIFY(writeTree(world.root(), oldTree()));
    QVERIFY(QFile::setPermissions(world.root(), permissionsOf(rootMode)));
    QVERIFY(writeTree(world.tree("expected"), installedNewTree(rootMode)));
    VornUpdaterEngine engine(world.config());
    world.useDownloadDir(engine.downloadDirectory());
    QCOMPARE(world.publish(), 0);

    engine.setUpdates({pluginUpdate("chat", "http://127.0.0.1/chat-2.0.zip")});
    QVERIFY(EngineSteps::install(engine).succeeded());

    QVERIFY(engine.installComplete());
    QCOMPARE(TreeSnapshot::of(world.root()), TreeSnapshot::of(world.tree("expected")));
    QVERIFY(!QFileInfo::exists(world.downloadDir()));
}

// The published package installs, then a second package of the same run changes files of the
// same root and fails at a file its archive lacks. The rollback undoes both packages: every file
// they replaced or removed is back as it was, and what they added where nothing stood is gone.
void TestPublishInstall::failedLaterPackageBringsOldTreeBack()
{
    PublishWorld world;
    QVERIFY(world.isValid());
    QVERIFY(writeTree(world.tree("old"), oldTree()));
    QVERIFY(writeTree(world.tree("new"), newTree()));
    QVERIFY(writeTree(world.root(), oldTree()));
    QVERIFY(QFile::setPermissions(world.root(), permissionsOf(0755)));
    VornUpdaterEngine engine(world.config());
    world.useDownloadDir(engine.downloadDirectory());
    QCOMPARE(world.publish(), 0);
    {
        ZipWriter zip(world.downloadDir() + "/voice.zip");
        QVERIFY(zip.addFile("voice.xml", "<package project='vornim' name='voice' type='plugin'>"
                                         "<file path='lib' name='libvornvoice.so.1' action='add'/>"
                                         "<file path='' name='README' action='remove'/>"
                                         "<file path='voice' name='voice.conf' action='add'/>"
                                         "<file path='lib' name='missing.so' action='add'/>"
                                         "</package>"));
        QVERIFY(zip.addFile("lib/libvornvoice.so.1", noise(1000, 21)));
        QVERIFY(zip.addFile("voice/voice.conf", "[voice]\n"));
        QVERIFY(zip.close());
    }
    const QStringList before = TreeSnapshot::of(world.root());

    engine.setUpdates({pluginUpdate("chat", "http://127.0.0.1/chat-2.0.zip"),
                       pluginUpdate("voice", "http://127.0.0.1/voice.zip")});
    const Outcome failed = EngineSteps::install(engine);

    QCOMPARE(failed.kind, Outcome::FileUncopyable);
    QCOMPARE(failed.component, QString("voice"));
    QCOMPARE(failed.file, world.downloadDir() + "/voice/lib/missing.so");
    QCOMPARE(failed.target, world.root() + "/lib/missing.so");
    QVERIFY(!engine.installComplete());
    // Also the files and directories that the run added where nothing stood are gone.
    QCOMPARE(TreeSnapshot::of(world.root()), before);
}

QTEST_GUILESS_MAIN(TestPublishInstall)
#include "tst_publishinstall.moc"
