// The publisher's whole chain against the updater: a key pair and a signed package made by
// vorn-mkpackage, published by vorn-update-server from the catalogue entry that vorn-mkpackage
// wrote and by an HTTP server, then checked, downloaded and installed by an updater built with
// that key; and the same package altered after publishing, refused.
#include "downloadmessages.h"
#include "enginesteps.h"
#include "filehttpserver.h"
#include "loopbackservers.h"
#include "messages.h"
#include "packagefixture.h"
#include "publisherkey.h"
#include "testfiles.h"
#include "toolrun.h"
#include "treesnapshot.h"
#include "vornupdaterengine.h"

#include <QtTest>

namespace {

// vorn-update-server on a free loopback port, stopped when the object goes.
class UpdateServerProcess
{
public:
    ~UpdateServerProcess()
    {
        process.terminate();
        process.waitForFinished(5000);
    }

    // Starts the server on the catalogue with further arguments; false, with its log, when it
    // does not listen.
    [[nodiscard]] bool start(const QString &catalogue, const QStringList &arguments = {})
    {
        process.setReadChannel(QProcess::StandardError);
        process.start(
            QStringLiteral(VORN_UPDATE_SERVER),
            QStringList{"--catalogue", catalogue, "--listen", "127.0.0.1", "--port", "0"} +
                arguments);
        const QRegularExpression listening("listening on 127\\.0\\.0\\.1:(\\d+)");
        QRegularExpressionMatch match;
        while (!(match = listening.match(log)).hasMatch()) {
            if (!process.waitForReadyRead(10000)) {
                qWarning() << "vorn-update-server did not start:" << log;
                return false;
            }
            log += QString::fromUtf8(process.readAllStandardError());
        }
        port = quint16(match.captured(1).toUInt());
        return true;
    }

    QProcess process;
    QString log;
    quint16 port = 0;
};

// The messenger's stand-in prints the installed component's query; the fix-up script does
// nothing.
[[nodiscard]] bool writeApplication(const QString &directory)
{
    const QByteArray query =
        "<s><update><component project='vornim' name='chat' type='plugin' version='1.0'/>"
        "</update></s>";
    return TestFiles::writeFile(directory + "/vorn", "#!/bin/sh\nprintf '%s' \"" + query + "\"\n",
                                0700) &&
           TestFiles::writeFile(directory + "/fix.sh", "exit 0\n");
}

} // namespace

class TestSignedPublishing : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void wholeChain_data();
    void wholeChain();
    void signedReplies_data();
    void signedReplies();
};

void TestSignedPublishing::initTestCase()
{
    LoopbackServers::reachDirectly();
}

void TestSignedPublishing::wholeChain_data()
{
    QTest::addColumn<bool>("alteredAfterPublishing");
    QTest::addColumn<bool>("builtWithOtherKey");
    QTest::addColumn<QString>("expectedError");

    const QString failed = "The package of chat failed verification: ";
    QTest::newRow("signed package installs") << false << false << QString();
    QTest::newRow("package altered by one byte after publishing")
        << true << false << failed + "its SHA-256 digest differs from the published one";
    QTest::newRow("updater built with another key")
        << false << true
        << failed + "its signature does not match any of this updater's update keys";
}

void TestSignedPublishing::wholeChain()
{
    QFETCH(bool, alteredAfterPublishing);
    QFETCH(bool, builtWithOtherKey);
    QFETCH(QString, expectedError);

    PackageFixture world("chat", "plugin", "http://127.0.0.1/chat-2.0.zip", "vornim");
    QVERIFY(world.isValid());
    QVERIFY(TestFiles::writeFile(world.pluginRoot() + "/chat.txt", "version 1"));
    QVERIFY(TestFiles::writeFile(world.pluginRoot() + "/old.txt", "dropped in 2.0"));
    const QStringList rootBefore = TreeSnapshot::of(world.pluginRoot());

    // The publisher's side: trees, key pair, package and catalogue entry.
    QTemporaryDir publisher;
    const QString oldTree = publisher.filePath("old"), newTree = publisher.filePath("new");
    const QString served = publisher.filePath("served"),
                  catalogue = publisher.filePath("catalogue");
    QVERIFY(TestFiles::writeFile(oldTree + "/chat.txt", "version 1") &&
            TestFiles::writeFile(oldTree + "/old.txt", "dropped in 2.0") &&
            TestFiles::writeFile(newTree + "/chat.txt", "version 2") &&
            TestFiles::writeFile(newTree + "/lib/chat.so", "library", 0755));
    QVERIFY(QDir().mkpath(served) && QDir().mkpath(catalogue));
    const QString key = publisher.filePath("update.key");
    QCOMPARE(ToolRun::mkPackage({"--make-key-pair", key}).exitCode, 0);
    const ToolRun packaged = ToolRun::mkPackage({"--project",
                                                 "vornim",
                                                 "--name",
                                                 "chat",
                                                 "--type",
                                                 "plugin",
                                                 "--version",
                                                 "2.0",
                                                 "--old",
                                                 oldTree,
                                                 "--new",
                                                 newTree,
                                                 "--output",
                                                 served,
                                                 "--sign-key",
                                                 key,
                                                 "--catalogue-entry",
                                                 catalogue,
                                                 "--link",
                                                 "http://127.0.0.1/chat-2.0.zip"});
    QVERIFY2(packaged.exitCode == 0, qPrintable(packaged.err));
    if (alteredAfterPublishing) {
        QFile archive(served + "/chat-2.0.zip");
        QVERIFY(archive.open(QIODevice::ReadWrite));
        QByteArray bytes = archive.readAll();
        bytes[bytes.size() / 2] = char(bytes.at(bytes.size() / 2) ^ 0x01);
        QVERIFY(archive.seek(0) && archive.write(bytes) == bytes.size());
    }

    UpdateServerProcess updateServer;
    QVERIFY(updateServer.start(catalogue));
    FileHttpServer packages(served);
    QVERIFY(packages.start());

    // The user's side: an updater built with the publisher's key.
    QTemporaryDir temp;
    QVERIFY(writeApplication(temp.path()));
    EngineConfig config;
    config.updateHost = "127.0.0.1";
    config.updatePort = updateServer.port;
    config.packagePort = packages.port();
    config.applicationDir = temp.path();
    config.temporaryDir = temp.path();
    config.installRoots.plugin = world.pluginRoot();
    config.serverWaitMs = 10000;
    config.messengerTimeLimitMs = 10000;
    const PublisherKey other;
    config.updatePublicKeys = {
        builtWithOtherKey ? other.publicKey()
                          : QString::fromLatin1(PackageFixture::readFile(key + ".pub")).trimmed()};
    VornUpdaterEngine engine(config);

    QVERIFY(EngineSteps::check(engine).succeeded());
    QCOMPARE(engine.getUpdates().size(), 1);
    const Update &offered = engine.getUpdates().first();
    QCOMPARE(QString::fromStdString(offered.getVersion()), QStringLiteral("2.0"));
    QVERIFY(offered.hasSize() && !offered.getSignature().empty());
    QSignalSpy finished(&engine, &VornUpdaterEngine::downloadFinished);
    QSignalSpy errors(&engine, &VornUpdaterEngine::error);
    engine.beginDownload();
    QTRY_VERIFY(finished.size() + errors.size() > 0);

    if (expectedError.isEmpty()) {
        QCOMPARE(errors.size(), 0);
        QVERIFY(EngineSteps::install(engine).succeeded());
        QVERIFY(engine.installComplete());
        QCOMPARE(PackageFixture::files(world.pluginRoot()),
                 QStringList({"chat.txt=version 2", "lib/chat.so=library"}));
        QVERIFY(QFileInfo(world.pluginRoot() + "/lib/chat.so").permissions() & QFile::ExeOwner);
        return;
    }
    QCOMPARE(errors.size(), 1);
    QCOMPARE(DownloadMessages::failure(errors.first().first().value<Outcome>()), expectedError);
    QCOMPARE(finished.size(), 0);
    QCOMPARE(QDir(engine.downloadDirectory()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList());
    QCOMPARE(TreeSnapshot::of(world.pluginRoot()), rootBefore);
}

// The real server's replies, signed with --reply-key, as an updater built with its public key
// reads them: both ways the server writes a reply (copied from the rendered catalogue, and
// through the stream writer where a value needs escaping), and a server without the key.
void TestSignedPublishing::signedReplies_data()
{
    QTest::addColumn<QString>("project");
    QTest::addColumn<bool>("serverSigns");
    QTest::addColumn<bool>("updaterChecks");
    QTest::addColumn<int>("outcome");

    QTest::newRow("plain values") << "vornim" << true << true << int(Outcome::Success);
    QTest::newRow("values the writer escapes")
        << "vorn&im <\"2\">" << true << true << int(Outcome::Success);
    QTest::newRow("server without a reply key")
        << "vornim" << false << true << int(Outcome::ReplyUnsigned);
    QTest::newRow("updater without reply keys")
        << "vornim" << true << false << int(Outcome::Success);
}

void TestSignedPublishing::signedReplies()
{
    QFETCH(QString, project);
    QFETCH(bool, serverSigns);
    QFETCH(bool, updaterChecks);
    QFETCH(int, outcome);

    QTemporaryDir publisher;
    const QString catalogue = publisher.filePath("catalogue");
    QByteArray entry;
    QXmlStreamWriter writer(&entry);
    writer.writeStartElement("update");
    const std::pair<const char *, QString> fields[] = {{"project", project},
                                                       {"name", "chat"},
                                                       {"type", "plugin"},
                                                       {"version", "2.0"},
                                                       {"link", "http://127.0.0.1/chat-2.0.zip"},
                                                       {"size", "4096"},
                                                       {"sha256", QString(64, 'A')}};
    for (const auto &[name, value] : fields)
        writer.writeTextElement(name, value);
    writer.writeEndElement();
    QVERIFY(TestFiles::writeFile(catalogue + "/chat-2.0.update", entry));
    const QString replyKey = publisher.filePath("reply.key");
    QCOMPARE(ToolRun::mkPackage({"--make-key-pair", replyKey}).exitCode, 0);
    UpdateServerProcess updateServer;
    QVERIFY(updateServer.start(catalogue,
                               serverSigns ? QStringList{"--reply-key", replyKey} : QStringList()));

    QTemporaryDir temp;
    const QByteArray query = "<s><update><component project='" + project.toUtf8() +
                             "' name='chat' type='plugin' version='1.0'/></update></s>";
    QVERIFY(TestFiles::writeFile(temp.filePath("vorn"),
                                 "#!/bin/sh\ncat <<'EOF'\n" + query + "\nEOF\n", 0700));
    EngineConfig config;
    config.updateHost = "127.0.0.1";
    config.updatePort = updateServer.port;
    config.applicationDir = temp.path();
    config.temporaryDir = temp.path();
    config.serverWaitMs = 10000;
    config.messengerTimeLimitMs = 10000;
    if (updaterChecks)
        config.replyPublicKeys = {
            QString::fromLatin1(PackageFixture::readFile(replyKey + ".pub")).trimmed()};
    VornUpdaterEngine engine(config);

    QCOMPARE(int(EngineSteps::check(engine).kind), outcome);
    const QString accepted = temp.filePath("vornupdater-state/accepted-replies");
    if (outcome != Outcome::Success) {
        QVERIFY(engine.getUpdates().isEmpty());
        QVERIFY(!QFile::exists(accepted));
        return;
    }
    QCOMPARE(engine.getUpdates().size(), 1);
    if (!updaterChecks) {
        QVERIFY(!QFile::exists(accepted));
        return;
    }
    const QByteArray record = PackageFixture::readFile(accepted);
    QVERIFY2(record.startsWith("127.0.0.1\t") && record.endsWith("\n"), record.constData());
    const qint64 issued = record.mid(10).trimmed().toLongLong();
    QVERIFY(qAbs(issued - QDateTime::currentSecsSinceEpoch()) < 60);
}

QTEST_GUILESS_MAIN(TestSignedPublishing)
#include "tst_signedpublishing.moc"
