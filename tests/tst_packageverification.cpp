// Packages checked against their published size, SHA-256 digest and Ed25519 signature, on real
// HTTP servers on loopback: altered, truncated, oversized and unsigned packages, foreign and
// misplaced signatures, and whole runs from the update check on.
#include "downloadmessages.h"
#include "enginesteps.h"
#include "filehttpserver.h"
#include "loopbackservers.h"
#include "messages.h"
#include "packagefixture.h"
#include "packageverifier.h"
#include "publisherkey.h"
#include "recordeddownload.h"
#include "scriptedhttpserver.h"
#include "scriptedtcpserver.h"
#include "signedtext.h"
#include "treesnapshot.h"
#include "update.h"
#include "vornupdaterengine.h"
#include "zipwriter.h"

#include "testfiles.h"
#include <QCryptographicHash>
#include <QRandomGenerator>

#include <QtTest>

#include <memory>
#include <optional>

#include <cstdio>

Q_DECLARE_METATYPE(Update)

namespace {

using namespace TestFiles;

QByteArray sha256Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

Update::Integrity integrity(std::optional<quint64> size, const QByteArray &sha256,
                            const QByteArray &signature)
{
    Update::Integrity facts;
    facts.hasSize = size.has_value();
    facts.size = size.value_or(0);
    facts.sha256 = sha256.toStdString();
    facts.signature = signature.toStdString();
    return facts;
}

Update core(const Update::Integrity &facts, const char *link = "http://127.0.0.1/core.zip",
            const char *name = "core")
{
    return Update("vorn", name, "app", "2.0", "", "", "", "", "", "", link, false, 0, facts);
}

QStringList entriesOf(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

const QString failed = "The package of %1 failed verification: ";

// The query of a messenger with one component installed, its values written as raw bytes;
// installed holds the attributes after the name.
QByteArray queryFor(const QByteArray &name, const QByteArray &installed)
{
    return "<s><update><component project='vornim' name='" + name + "' " + installed +
           " /></update></s>";
}

// What the updater sends for a query: the messenger's bytes, each read as one Latin-1 character,
// in UTF-8.
QByteArray sentFor(const QByteArray &query)
{
    return QString::fromLatin1(query).toUtf8();
}

// The application directory's programs: a stand-in for the messenger that prints the query, and
// a fix-up script that does nothing.
[[nodiscard]] bool writeApplication(const QString &directory, const QByteArray &query)
{
    QFile messenger(directory + "/vorn");
    const QByteArray text = "#!/bin/sh\ncat \"$(dirname \"$0\")/query\"\n";
    return TestFiles::writeFile(directory + "/query", query) &&
           messenger.open(QIODevice::WriteOnly) && messenger.write(text) == text.size() &&
           messenger.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) &&
           TestFiles::writeFile(directory + "/fix.sh", "exit 0\n");
}

// A plug-in package whose archive, linked as "/pkg.zip", adds one file; empty when it cannot be
// written.
QByteArray pluginPackage(const QByteArray &name, const QByteArray &file, const QByteArray &content)
{
    QTemporaryDir temp;
    const QString path = temp.filePath("pkg.zip");
    ZipWriter zip(path);
    if (!zip.addFile("pkg.xml", "<package project='vornim' name='" + name +
                                    "' type='plugin'><file name='" + file +
                                    "' action='add'/></package>") ||
        !zip.addFile(file, content) || !zip.close())
        return {};
    return readFile(path);
}

} // namespace

class TestPackageVerification : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void verifies_data();
    void verifies();
    void deltaSignatures_data();
    void deltaSignatures();
    void refusalStopsTheRun();
    void endlessBodyIsCutOff();
    void wholeRun_data();
    void wholeRun();
    void installsTheVerifiedBytes_data();
    void installsTheVerifiedBytes();

private:
    // The update key this updater is built with in the cases, and another publisher's; while a
    // publisher moves to a new key, the updater holds both (ours the new, theirs the old).
    PublisherKey ours;
    PublisherKey theirs;
    // A key that no updater in the cases holds.
    PublisherKey stranger;
    // The package as published, as a server may hold it.
    const QByteArray package = randomBytes(200000);
};

void TestPackageVerification::initTestCase()
{
    LoopbackServers::reachDirectly();
}

void TestPackageVerification::verifies_data()
{
    QTest::addColumn<QByteArray>("served");
    QTest::addColumn<Update>("update");
    QTest::addColumn<QStringList>("keys");
    // Empty for a package that is accepted.
    QTest::addColumn<QString>("expectedError");
    QTest::addColumn<bool>("fetched");

    const quint64 size = package.size();
    const QByteArray digest = sha256Hex(package);
    const QByteArray signature = ours.signPackage("vorn", "core", "app", "2.0", size, digest);
    // Built with one key, and built with none.
    const QStringList key{ours.publicKey()};
    const QStringList none;
    QByteArray altered = package;
    altered[size / 2] = char(altered.at(size / 2) ^ 0x01);
    const QByteArray truncated = package.left(size - 1000);
    const QString digestDiffers =
        failed.arg("core") + "its SHA-256 digest differs from the published one";
    const QString signatureDiffers =
        failed.arg("core") + "its signature does not match any of this updater's update keys";
    const QString unsignedRefusal = failed.arg("core") +
                                    "the update server published no \"%1\" for "
                                    "it, and this updater accepts only signed "
                                    "packages";

    QTest::newRow("signed") << package << core(integrity(size, digest, signature)) << key
                            << QString() << true;
    QTest::newRow("signed, digest published in upper case")
        << package << core(integrity(size, digest.toUpper(), signature)) << key << QString()
        << true;
    QTest::newRow("no key: size and digest")
        << package << core(integrity(size, digest, "")) << none << QString() << true;
    QTest::newRow("no key: a foreign signature is ignored")
        << package
        << core(integrity(size, digest,
                          theirs.signPackage("vorn", "core", "app", "2.0", size, digest)))
        << none << QString() << true;
    QTest::newRow("no key: a malformed signature is ignored")
        << package << core(integrity(size, digest, "%%%")) << none << QString() << true;
    QTest::newRow("no key: nothing published")
        << altered << core(integrity({}, "", "")) << none << QString() << true;

    QTest::newRow("altered by one byte")
        << altered << core(integrity(size, digest, signature)) << key << digestDiffers << true;
    QTest::newRow("no key: altered by one byte")
        << altered << core(integrity(size, digest, "")) << none << digestDiffers << true;
    QTest::newRow("no key: altered, only the size published")
        << altered << core(integrity(size, "", "")) << none << QString() << true;
    QTest::newRow("truncated") << truncated << core(integrity(size, digest, signature)) << key
                               << failed.arg("core") +
                                      "its size of 199000 bytes differs from the published size "
                                      "of 200000 bytes"
                               << true;
    QTest::newRow("no key: truncated, only the size published")
        << truncated << core(integrity(size, "", "")) << none
        << failed.arg("core") +
               "its size of 199000 bytes differs from the published size of 200000 bytes"
        << true;
    QTest::newRow("published size too small, signed so")
        << package
        << core(integrity(size - 1, digest,
                          ours.signPackage("vorn", "core", "app", "2.0", size - 1, digest)))
        << key << failed.arg("core") + "it is larger than the published size of 199999 bytes"
        << true;
    QTest::newRow("no key: published size too large")
        << package << core(integrity(size + 1, digest, "")) << none
        << failed.arg("core") +
               "its size of 200000 bytes differs from the published size of 200001 bytes"
        << true;

    QTest::newRow("size changed after signing")
        << package << core(integrity(size + 1, digest, signature)) << key << signatureDiffers
        << false;
    QTest::newRow("digest changed after signing")
        << altered << core(integrity(size, sha256Hex(altered), signature)) << key
        << signatureDiffers << false;
    QTest::newRow("signature from another key")
        << package
        << core(integrity(size, digest,
                          theirs.signPackage("vorn", "core", "app", "2.0", size, digest)))
        << key << signatureDiffers << false;
    QTest::newRow("signature of another component")
        << package
        << core(integrity(size, digest,
                          ours.signPackage("vorn", "chat", "app", "2.0", size, digest)))
        << key << signatureDiffers << false;
    QTest::newRow("signature of another version")
        << package
        << core(integrity(size, digest,
                          ours.signPackage("vorn", "core", "app", "1.9", size, digest)))
        << key << signatureDiffers << false;
    QTest::newRow("signature of another type")
        << package
        << core(integrity(size, digest,
                          ours.signPackage("vorn", "core", "plugin", "2.0", size, digest)))
        << key << signatureDiffers << false;
    QTest::newRow("signature over the fields without line feeds")
        << package
        << core(integrity(size, digest,
                          ours.sign("vorncoreapp2.0" + QByteArray::number(size) + digest)))
        << key << signatureDiffers << false;
    QTest::newRow("signature over the raw package")
        << package << core(integrity(size, digest, ours.sign(package))) << key << signatureDiffers
        << false;
    // A name with a line feed could take its neighbour's place in the signed text.
    QTest::newRow("line feed in the name")
        << package
        << core(integrity(size, digest,
                          ours.signPackage("vorn", "co\nre", "app", "2.0", size, digest)),
                "http://127.0.0.1/core.zip", "co\nre")
        << key
        << failed.arg("co\nre") +
               "its project, name, type or version holds a line break, which its signature "
               "cannot cover"
        << false;

    // While the publisher moves from its old key to a new one, the updater holds both.
    const QStringList rotating{theirs.publicKey(), ours.publicKey()};
    QTest::newRow("two keys: signed with the second")
        << package << core(integrity(size, digest, signature)) << rotating << QString() << true;
    QTest::newRow("two keys: signed with the first")
        << package
        << core(integrity(size, digest,
                          theirs.signPackage("vorn", "core", "app", "2.0", size, digest)))
        << rotating << QString() << true;
    QTest::newRow("two keys: signed by neither")
        << package
        << core(integrity(size, digest,
                          stranger.signPackage("vorn", "core", "app", "2.0", size, digest)))
        << rotating << signatureDiffers << false;
    QTest::newRow("two keys: the second's signature over another version")
        << package
        << core(integrity(size, digest,
                          ours.signPackage("vorn", "core", "app", "1.9", size, digest)))
        << rotating << signatureDiffers << false;

    QTest::newRow("missing signature") << package << core(integrity(size, digest, "")) << key
                                       << unsignedRefusal.arg("signature") << false;
    QTest::newRow("missing digest") << package << core(integrity(size, "", signature)) << key
                                    << unsignedRefusal.arg("sha256") << false;
    QTest::newRow("missing size") << package << core(integrity({}, digest, signature)) << key
                                  << unsignedRefusal.arg("size") << false;
    QTest::newRow("old-style reply")
        << package << core(integrity({}, "", "")) << key << unsignedRefusal.arg("size") << false;
    QTest::newRow("malformed signature")
        << package << core(integrity(size, digest, "c2lnbmF0dXJl")) << key
        << failed.arg("core") + "its published signature is not a base64 Ed25519 signature"
        << false;
    QTest::newRow("no key: malformed digest")
        << package << core(integrity(size, digest.left(63), "")) << none
        << failed.arg("core") + "its published SHA-256 digest is not 64 hexadecimal digits"
        << false;
    const QString badKey =
        failed.arg("core") +
        "an update key built into this updater is not a base64 Ed25519 public key";
    QTest::newRow("malformed update key") << package << core(integrity(size, digest, signature))
                                          << QStringList{"AAAA"} << badKey << false;
    QTest::newRow("update key that is no curve point")
        << package << core(integrity(size, digest, signature))
        << QStringList{QString::fromLatin1(QByteArray(32, '\0').toBase64())} << badKey << false;
    // A broken key is a broken build: it refuses even what another of its keys signed.
    QTest::newRow("two keys, the second no curve point")
        << package << core(integrity(size, digest, signature))
        << QStringList{ours.publicKey(), QString::fromLatin1(QByteArray(32, '\0').toBase64())}
        << badKey << false;
}

// An accepted package is stored as served. A refused one gives one error naming the component,
// leaves no file behind and no downloadFinished; what can be refused before the download is
// refused before any request.
void TestPackageVerification::verifies()
{
    QFETCH(QByteArray, served);
    QFETCH(Update, update);
    QFETCH(QStringList, keys);
    QFETCH(QString, expectedError);
    QFETCH(bool, fetched);

    QTemporaryDir root;
    QVERIFY(writeFile(root.filePath("core.zip"), served));
    FileHttpServer server(root.path());
    QVERIFY(server.start());

    RecordedDownload run(server.port(), {update}, keys);
    // As after a check in which the messenger reported the component at an older version.
    run.engine->setUpdates(
        {update}, {Request(update.getProject(), update.getName(), update.getType(), "1.0")});
    run.engine->beginDownload();
    QTRY_VERIFY(run.ended());

    const QString name = QString::fromLatin1(update.getName());
    if (expectedError.isEmpty()) {
        QCOMPARE(RecordedDownload::withoutProgress(run.events),
                 QStringList({"file:" + name, "finished"}));
        QFile stored(run.downloadDir() + "/core.zip");
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.readAll(), served);
        return;
    }
    const QStringList expected = fetched ? QStringList({"file:" + name, "error:" + expectedError})
                                         : QStringList({"error:" + expectedError});
    QCOMPARE(RecordedDownload::withoutProgress(run.events), expected);
    QCOMPARE(entriesOf(run.downloadDir()), QStringList());
    if (fetched)
        QTRY_COMPARE(server.requestLines().last(), QByteArray("GET /core.zip HTTP/1.1"));
    else
        QCOMPARE(server.requestLines(), QList<QByteArray>());
}

// The first package is refused after its GET: the second is never opened nor fetched.
void TestPackageVerification::deltaSignatures_data()
{
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<QStringList>("keys");
    // Empty for a delta that may be fetched.
    QTest::addColumn<QString>("expectedError");

    const quint64 size = 4096;
    const QByteArray digest = QByteArray(32, '\x3c').toHex();
    const auto signedDelta = [&](const PublisherKey &key, const QByteArray &from,
                                 const QByteArray &version = "2.0") {
        return key.sign(
            SignedText::ofDelta("vorn", "core", "app", version, from, qint64(size), digest));
    };
    const QStringList key{ours.publicKey()};
    const QString differs = failed.arg("core") + "its signature does not match any of this "
                                                 "updater's update keys";
    PublisherKey foreign;

    QTest::newRow("signed") << QByteArray("1.0") << signedDelta(ours, "1.0") << key << QString();
    QTest::newRow("no key: unsigned")
        << QByteArray("1.0") << QByteArray() << QStringList() << QString();
    QTest::newRow("no key: a foreign signature is ignored")
        << QByteArray("1.0") << signedDelta(foreign, "1.0") << QStringList() << QString();
    QTest::newRow("unsigned") << QByteArray("1.0") << QByteArray() << key
                              << "the update server published no signature for it";
    QTest::newRow("signature from another key")
        << QByteArray("1.0") << signedDelta(foreign, "1.0") << key << differs;
    QTest::newRow("signature for another from-version")
        << QByteArray("1.0") << signedDelta(ours, "0.9") << key << differs;
    QTest::newRow("signature for another version")
        << QByteArray("1.0") << signedDelta(ours, "1.0", "2.1") << key << differs;
    QTest::newRow("the full package's signature")
        << QByteArray("1.0") << ours.signPackage("vorn", "core", "app", "2.0", size, digest) << key
        << differs;
    QTest::newRow("line feed in the from-version")
        << QByteArray("1.0\n") << signedDelta(ours, "1.0\n") << key << "line break";
}

// A delta's signature binds it to the versions it goes between, and never passes for a full
// package's, nor the other way round.
void TestPackageVerification::deltaSignatures()
{
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, signature);
    QFETCH(QStringList, keys);
    QFETCH(QString, expectedError);

    const QByteArray digest = QByteArray(32, '\x3c').toHex();
    Update::Delta delta;
    delta.fromVersion = from.toStdString();
    delta.link = "http://127.0.0.1/core-2.0-from-1.0.zip";
    delta.integrity = integrity(4096, digest, signature);
    const PackageVerifier verifier(keys, 0);
    Outcome problem;
    QCOMPARE(verifier.checkPublishedDelta(core(integrity({}, "", "")), delta, &problem),
             expectedError.isEmpty());
    const QString words = DownloadMessages::failure(problem);
    QVERIFY2(words.contains(expectedError), qPrintable(words));
    // Published as the package's, the delta's signature does not verify.
    if (expectedError.isEmpty() && !keys.isEmpty())
        QVERIFY(!verifier.checkPublished(core(integrity(4096, digest, signature)), &problem));
}

void TestPackageVerification::refusalStopsTheRun()
{
    QTemporaryDir root;
    QVERIFY(writeFile(root.filePath("a.zip"), "altered"));
    QVERIFY(writeFile(root.filePath("b.zip"), "fine"));
    FileHttpServer server(root.path());
    QVERIFY(server.start());

    RecordedDownload run(
        server.port(),
        {core(integrity({}, sha256Hex("original"), ""), "http://127.0.0.1/a.zip", "alpha"),
         core(integrity({}, sha256Hex("fine"), ""), "http://127.0.0.1/b.zip", "beta")});
    run.engine->beginDownload();

    QTRY_VERIFY(run.ended());
    QCOMPARE(RecordedDownload::withoutProgress(run.events),
             QStringList({"file:alpha", "error:" + failed.arg("alpha") +
                                            "its SHA-256 digest differs from the published one"}));
    QCOMPARE(entriesOf(run.downloadDir()), QStringList());
    QTRY_COMPARE(server.requestLines().size(), 3);
    QCOMPARE(
        server.requestLines(),
        QList<QByteArray>({"HEAD /a.zip HTTP/1.1", "HEAD /b.zip HTTP/1.1", "GET /a.zip HTTP/1.1"}));
}

// A server that sends more than the published size, and would go on for ever, is cut off as
// soon as the excess arrives, not at the stall limit.
void TestPackageVerification::endlessBodyIsCutOff()
{
    ScriptedHttpServer server([](const ScriptedHttpServer::Request &request) {
        QByteArray answer = ScriptedHttpServer::responseHead(200, "OK", -1);
        if (request.method == "GET")
            answer += QByteArray(1001, 'x');
        request.socket->write(answer);
    });
    QVERIFY(server.listen());

    RecordedDownload run(server.port(), {core(integrity(1000, "", ""))});
    run.engine->beginDownload();

    QTRY_VERIFY(run.ended());
    QCOMPARE(RecordedDownload::withoutProgress(run.events),
             QStringList({"file:core", "error:" + failed.arg("core") +
                                           "it is larger than the published size of 1000 bytes"}));
    QCOMPARE(entriesOf(run.downloadDir()), QStringList());
    QTRY_COMPARE(server.closedConnections(), 1);
}

void TestPackageVerification::wholeRun_data()
{
    QTest::addColumn<QByteArray>("name");
    // What the messenger reports of the component besides its project and name.
    QTest::addColumn<QByteArray>("installed");
    QTest::addColumn<bool>("signedBuild");
    QTest::addColumn<bool>("published");
    QTest::addColumn<bool>("alteredOnServer");
    QTest::addColumn<QString>("expectedError");

    const QByteArray chat = "chat";
    const QByteArray older = "type='plugin' version='1.0'";
    const QString refused = "The update of chat to version 2.0 is refused: ";
    QTest::newRow("signed package, signed build")
        << chat << older << true << true << false << QString();
    QTest::newRow("old-style reply, build without key")
        << chat << older << false << false << false << QString();
    QTest::newRow("package altered on the server, signed build")
        << chat << older << true << true << true
        << failed.arg("chat") + "its SHA-256 digest differs from the published one";
    QTest::newRow("old-style reply, signed build")
        << chat << older << true << false << false
        << failed.arg("chat") +
               "the update server published no \"size\" for it, and this updater accepts only "
               "signed packages";
    // The name's UTF-8 bytes travel from the query through the reply, the signature and the
    // manifest's check, and name the work directory and what the windows show.
    QTest::newRow("non-ASCII component name, signed build")
        << QStringLiteral("czat-źdźbło").toUtf8() << older << true << true << false << QString();

    // A validly signed package of an earlier version, replayed by whoever answers the check.
    QTest::newRow("older version, signed build")
        << chat << QByteArray("type='plugin' version='2.1rc1'") << true << true << false
        << refused + "it is not newer than the installed version 2.1rc1";
    QTest::newRow("same version, signed build")
        << chat << QByteArray("type='plugin' version='2.0.0'") << true << true << false
        << refused + "it is not newer than the installed version 2.0.0";
    QTest::newRow("pre-release installed, signed build")
        << chat << QByteArray("type='plugin' version='2.0rc2'") << true << true << false
        << QString();
    QTest::newRow("component the messenger did not list, signed build")
        << chat << QByteArray("type='app' version='1.0'") << true << true << false
        << refused + "the messenger did not ask for updates of chat";
    QTest::newRow("older version, build without key")
        << chat << QByteArray("type='plugin' version='3.0'") << false << true << false << QString();
}

// From the messenger's query through the update server's reply and the download to the
// installation: a signed build installs what its publisher signed and refuses the rest, and a
// refused package leaves the install root as it was.
void TestPackageVerification::wholeRun()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, installed);
    QFETCH(bool, signedBuild);
    QFETCH(bool, published);
    QFETCH(bool, alteredOnServer);
    QFETCH(QString, expectedError);

    const QString text = QString::fromUtf8(name);
    PackageFixture world(name.toStdString(), "plugin", "http://127.0.0.1/chat.zip", "vornim");
    QVERIFY(world.isValid());
    QVERIFY(TestFiles::writeFile(world.pluginRoot() + "/chat.txt", "version 1"));
    const QStringList rootBefore = TreeSnapshot::of(world.pluginRoot());
    QVERIFY(world.writeArchive({{"chat.xml", "<package project='vornim' name='" + name +
                                                 "' type='plugin'><file name='chat.txt' "
                                                 "action='add'/></package>"},
                                {"chat.txt", "version 2"}}));
    QFile archive(world.archivePath());
    QVERIFY(archive.open(QIODevice::ReadOnly));
    const QByteArray bytes = archive.readAll();
    archive.close();

    QTemporaryDir served;
    QByteArray onServer = bytes;
    if (alteredOnServer)
        onServer[onServer.size() - 30] = char(onServer.at(onServer.size() - 30) ^ 0x20);
    QVERIFY(writeFile(served.filePath("chat.zip"), onServer));
    FileHttpServer packages(served.path());
    QVERIFY(packages.start());

    QByteArray facts;
    if (published) {
        const QByteArray digest = sha256Hex(bytes);
        facts = "<size>" + QByteArray::number(bytes.size()) + "</size><sha256>" + digest +
                "</sha256><signature>" +
                ours.signPackage("vornim", name, "plugin", "2.0", bytes.size(), digest) +
                "</signature>";
    }
    const QByteArray reply = "<?xml version='1.0' encoding='UTF-8'?><updates>"
                             "<request project='vornim' name='" +
                             name +
                             "' type='plugin'>"
                             "<version>2.0</version><link>http://127.0.0.1/chat.zip</link>" +
                             facts + "</request></updates>";
    const QByteArray query = queryFor(name, installed);
    ScriptedTcpServer updateServer({{ScriptedTcpServer::receive(sentFor(query).size()),
                                     ScriptedTcpServer::send(reply), ScriptedTcpServer::close()}});

    QTemporaryDir temp;
    QVERIFY(writeApplication(temp.path(), query));
    EngineConfig config;
    config.updateHost = "127.0.0.1";
    config.updatePort = updateServer.port();
    config.packagePort = packages.port();
    config.applicationDir = temp.path();
    config.temporaryDir = temp.path();
    config.installRoots.plugin = world.pluginRoot();
    config.serverWaitMs = 10000;
    config.messengerTimeLimitMs = 10000;
    config.updatePublicKeys = signedBuild ? QStringList{ours.publicKey()} : QStringList();
    VornUpdaterEngine engine(config);
    QStringList shown;
    connect(&engine, &VornUpdaterEngine::downloadFile, this,
            [&](const QString &file) { shown << "download " + file; });
    connect(&engine, &VornUpdaterEngine::installFile, this,
            [&](const QString &file) { shown << "install " + file; });

    QVERIFY(EngineSteps::check(engine).succeeded());
    QCOMPARE(updateServer.received(), QList<QByteArray>{sentFor(query)});
    QCOMPARE(engine.getUpdates().size(), 1);
    QSignalSpy finished(&engine, &VornUpdaterEngine::downloadFinished);
    QSignalSpy errors(&engine, &VornUpdaterEngine::error);
    engine.beginDownload();
    QTRY_VERIFY(finished.size() + errors.size() > 0);

    if (expectedError.isEmpty()) {
        QCOMPARE(finished.size(), 1);
        QCOMPARE(errors.size(), 0);
        // The package is unpacked in a work directory named after the component.
        const QString workDir = engine.downloadDirectory() + "/" + text;
        bool unpackedThere = false;
        connect(&engine, &VornUpdaterEngine::installProgress, this,
                [&] { unpackedThere = QFileInfo::exists(workDir + "/chat.xml"); });
        QVERIFY(EngineSteps::install(engine).succeeded());
        QVERIFY(engine.installComplete());
        QVERIFY(unpackedThere);
        QCOMPARE(shown, QStringList({"download " + text, "install " + text}));
        // The manifest is logged unless it is named after the component.
        const QString manifest = text == "chat" ? "" : " - chat.xml\n";
        QCOMPARE(Messages::installLog(engine.getLog()),
                 "Installing package " + text + ":\n - chat.txt\n" + manifest + "\n");
        QCOMPARE(PackageFixture::files(world.pluginRoot()), QStringList{"chat.txt=version 2"});
        return;
    }
    // The download window closes on the error, so the run ends here without an installation.
    QCOMPARE(errors.size(), 1);
    QCOMPARE(DownloadMessages::failure(errors.first().first().value<Outcome>()), expectedError);
    QCOMPARE(finished.size(), 0);
    QCOMPARE(entriesOf(engine.downloadDirectory()), QStringList());
    QCOMPARE(TreeSnapshot::of(world.pluginRoot()), rootBefore);
    // What can be refused from the reply alone is refused before anything is fetched.
    if (!alteredOnServer)
        QCOMPARE(packages.requestLines(), QList<QByteArray>());
}

void TestPackageVerification::installsTheVerifiedBytes_data()
{
    QTest::addColumn<QString>("change");

    QTest::newRow("package renamed over after verification") << "rename";
    QTest::newRow("package removed and written anew after verification") << "rewrite";
    QTest::newRow("next package stored under the same name") << "same name";
}

// Between the download's verification and the installation, the package's name can come to
// name other bytes: a file put in its place, or the run's next package stored under the same
// name. The installation reads the bytes that were verified, through the file kept open since.
void TestPackageVerification::installsTheVerifiedBytes()
{
    QFETCH(QString, change);

    const QByteArray alpha = pluginPackage("alpha", "alpha.txt", "verified");
    const QByteArray beta = pluginPackage("beta", "beta.txt", "beta's own");
    const QByteArray replacement = pluginPackage("alpha", "alpha.txt", "replaced");
    QVERIFY(!alpha.isEmpty() && !beta.isEmpty() && !replacement.isEmpty());
    const auto published = [](const QByteArray &package) {
        return integrity(quint64(package.size()), sha256Hex(package), "");
    };
    QList<Update> updates{Update("vornim", "alpha", "plugin", "2.0", "", "", "", "", "", "",
                                 "http://127.0.0.1/pkg.zip", false, 0, published(alpha))};
    if (change == "same name")
        updates.append(Update("vornim", "beta", "plugin", "2.0", "", "", "", "", "", "",
                              "http://127.0.0.1/pkg.zip", false, 0, published(beta)));
    // One path on one server: the first request of each kind is alpha's, the second beta's.
    int heads = 0;
    int gets = 0;
    ScriptedHttpServer server([&](const ScriptedHttpServer::Request &request) {
        const bool isHead = request.method == "HEAD";
        const QByteArray &body = (isHead ? heads++ : gets++) == 0 ? alpha : beta;
        request.socket->write(ScriptedHttpServer::responseHead(200, "OK", body.size()) +
                              (isHead ? QByteArray() : body));
    });
    QVERIFY(server.listen());

    QTemporaryDir temp;
    EngineConfig config;
    config.packagePort = server.port();
    config.applicationDir = temp.path();
    config.temporaryDir = temp.path();
    config.installRoots.plugin = temp.filePath("plugins");
    VornUpdaterEngine engine(config);
    engine.setUpdates(updates);
    QSignalSpy finished(&engine, &VornUpdaterEngine::downloadFinished);
    QSignalSpy errors(&engine, &VornUpdaterEngine::error);
    engine.beginDownload();
    QVERIFY(finished.wait(10000));
    QCOMPARE(errors.size(), 0);

    const QString stored = engine.downloadDirectory() + "/pkg.zip";
    if (change == "rename") {
        QVERIFY(writeFile(stored + ".new", replacement));
        QCOMPARE(::rename(QFile::encodeName(stored + ".new").constData(),
                          QFile::encodeName(stored).constData()),
                 0);
    }
    if (change == "rewrite") {
        QVERIFY(QFile::remove(stored));
        QVERIFY(writeFile(stored, replacement));
    }
    QVERIFY(EngineSteps::install(engine).succeeded());

    QStringList expected{"alpha.txt=verified"};
    if (change == "same name")
        expected.append("beta.txt=beta's own");
    QCOMPARE(PackageFixture::files(config.installRoots.plugin), expected);
}

QTEST_GUILESS_MAIN(TestPackageVerification)
#include "tst_packageverification.moc"
