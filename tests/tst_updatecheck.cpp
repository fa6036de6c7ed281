// The update check against a real TCP server on loopback and a stub messenger script: what is
// sent, how the reply is read, and how failures end.
#include "enginesteps.h"
#include "scriptedtcpserver.h"
#include "update.h"
#include "vornupdaterengine.h"

#include <QtTest>

#include <csignal>
#include <memory>

using Script = QList<ScriptedTcpServer::Step>;
Q_DECLARE_METATYPE(Script)

namespace {

const QByteArray emptyReply = "<updates/>";

// A stand-in for the messenger: prints the given bytes on standard output and standard error,
// then runs `tail` (shell commands). It records its arguments beside itself.
[[nodiscard]] bool writeMessenger(const QString &directory, const QByteArray &output,
                                  const QByteArray &errorOutput = {}, const QByteArray &tail = {})
{
    QFile stdoutFile(directory + "/stdout.bin");
    QFile stderrFile(directory + "/stderr.bin");
    QFile script(directory + "/vorn");
    if (!stdoutFile.open(QIODevice::WriteOnly) || stdoutFile.write(output) != output.size() ||
        !stderrFile.open(QIODevice::WriteOnly) ||
        stderrFile.write(errorOutput) != errorOutput.size() || !script.open(QIODevice::WriteOnly))
        return false;
    const QByteArray text = "#!/bin/sh\n"
                            "here=$(dirname \"$0\")\n"
                            "printf '%s\\n' \"$#\" \"$@\" > \"$here/arguments\"\n"
                            "cat \"$here/stdout.bin\"\n"
                            "cat \"$here/stderr.bin\" >&2\n" +
                            tail + "\n";
    return script.write(text) == text.size() &&
           script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// An application directory whose path has a blank, as a messenger may well be installed in one.
struct ApplicationDir
{
    QTemporaryDir temporary;
    QString path = temporary.filePath("Vorn Messenger");
    bool ok = QDir().mkpath(path);
};

EngineConfig configFor(const QString &applicationDir, quint16 port, int serverWaitMs = 10000)
{
    EngineConfig config;
    config.updateHost = "127.0.0.1";
    config.updatePort = port;
    config.applicationDir = applicationDir;
    config.serverWaitMs = serverWaitMs;
    config.messengerTimeLimitMs = 10000;
    return config;
}

// Whether a client holds an established TCP connection to 127.0.0.1:port.
bool connectedTo(quint16 port)
{
    const QByteArray remote = QByteArray("0100007F:") + QByteArray::number(port, 16).toUpper();
    const QList<QByteArray> lines = readFile("/proc/net/tcp").split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 3 && fields.at(2) == remote && fields.at(3) == "01")
            return true;
    }
    return false;
}

QStringList namesOf(const QList<Update> &updates)
{
    QStringList names;
    for (const Update &update : updates)
        names << QString::fromStdString(update.getName());
    return names;
}

} // namespace

class TestUpdateCheck : public QObject
{
    Q_OBJECT

private slots:
    void sentQuery_data();
    void sentQuery();
    void hangingMessengerIsCut();
    void endlessMessengerIsCut();
    void replyInPieces();
    void failedExchange_data();
    void failedExchange();
    void refusedReply_data();
    void refusedReply();
    void checksInOneEngine();
};

void TestUpdateCheck::sentQuery_data()
{
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QByteArray>("errorOutput");
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<QByteArray>("sent");

    const QByteArray query = "<s><update><component name='core' version='1.0' /></update></s>";
    QTest::newRow("query alone") << true << query << QByteArray() << QByteArray() << query;
    QTest::newRow("text around") << true << "starting\n" + query + "\nbye\n"
                                 << QByteArray("warn\n") << QByteArray() << query;
    QTest::newRow("two blocks") << true << QByteArray("a<s>one</s> between <s>two</s>b")
                                << QByteArray() << QByteArray()
                                << QByteArray("<s>one</s> between <s>two</s>");
    QTest::newRow("closing marker on stderr")
        << true << QByteArray("<s><update>") << QByteArray("</update></s>\n") << QByteArray()
        << QByteArray("<s><update></update></s>");
    QTest::newRow("empty frame") << true << QByteArray("<s></s>") << QByteArray() << QByteArray()
                                 << QByteArray("<s></s>");
    QTest::newRow("no opening marker") << true << QByteArray("<update></update></s>")
                                       << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("no closing marker") << true << QByteArray("<s><update></update>") << QByteArray()
                                       << QByteArray() << QByteArray();
    QTest::newRow("closing marker first")
        << true << QByteArray("</s><s><update>") << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("closing before opening")
        << true << QByteArray("x</s><s>") << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("cut at NUL") << true << QByteArray("<s>ab\0cd</s>", 12) << QByteArray()
                                << QByteArray() << QByteArray("<s>ab");
    QTest::newRow("high bytes as Latin-1")
        << true << QByteArray("<s>\xe9\xff\x80</s>") << QByteArray() << QByteArray()
        << QByteArray("<s>\xc3\xa9\xc3\xbf\xc2\x80</s>");
    QTest::newRow("messenger fails")
        << true << query << QByteArray() << QByteArray("exit 3") << query;
    QTest::newRow("no messenger") << false << QByteArray() << QByteArray() << QByteArray()
                                  << QByteArray();
}

// The request is cut from the messenger's output and sent as it is, even when empty.
void TestUpdateCheck::sentQuery()
{
    QFETCH(bool, installed);
    QFETCH(QByteArray, output);
    QFETCH(QByteArray, errorOutput);
    QFETCH(QByteArray, tail);
    QFETCH(QByteArray, sent);

    ApplicationDir applicationDir;
    QVERIFY(applicationDir.ok);
    if (installed)
        QVERIFY(writeMessenger(applicationDir.path, output, errorOutput, tail));
    ScriptedTcpServer server(
        {{ScriptedTcpServer::receive(sent.size()), ScriptedTcpServer::send(emptyReply)}});

    auto engine =
        std::make_unique<VornUpdaterEngine>(configFor(applicationDir.path, server.port()));
    QVERIFY(EngineSteps::check(*engine).succeeded());
    engine.reset();

    QVERIFY(server.waitForEndedConnections(1, 10000));
    QCOMPARE(server.received(), QList<QByteArray>{sent});
    if (installed)
        QCOMPARE(readFile(applicationDir.path + "/arguments"), QByteArray("1\n-updatequery\n"));
}

// A messenger that never ends is killed at the time limit; what it printed still counts.
void TestUpdateCheck::hangingMessengerIsCut()
{
    ApplicationDir applicationDir;
    QVERIFY(applicationDir.ok);
    const QByteArray query = "<s><update></update></s>";
    // Opening a pipe that nobody writes to blocks for good, inside the shell itself.
    QVERIFY(writeMessenger(applicationDir.path, query, {},
                           "echo $$ > \"$here/pid\"\n"
                           "mkfifo \"$here/never\" && read line < \"$here/never\"\n"
                           "echo '<s>late</s>'"));
    ScriptedTcpServer server(
        {{ScriptedTcpServer::receive(query.size()), ScriptedTcpServer::send(emptyReply)}});
    EngineConfig config = configFor(applicationDir.path, server.port());
    // Long enough for a loaded machine to run the stub up to its blocking read.
    config.messengerTimeLimitMs = 2000;

    auto engine = std::make_unique<VornUpdaterEngine>(config);
    int turns = 0;
    QVERIFY(EngineSteps::check(*engine, &turns).succeeded());
    engine.reset();

    // The check waited two seconds for the messenger, and the GUI thread went on meanwhile.
    QVERIFY2(turns >= 20, qPrintable(QString::number(turns)));
    QVERIFY(server.waitForEndedConnections(1, 10000));
    QCOMPARE(server.received(), QList<QByteArray>{query});
    const pid_t messenger = readFile(applicationDir.path + "/pid").trimmed().toInt();
    QVERIFY(messenger > 0);
    QCOMPARE(::kill(messenger, 0), -1);
}

// A messenger that prints without end is stopped at the output limit, long before its time limit,
// and the query it printed first still counts.
void TestUpdateCheck::endlessMessengerIsCut()
{
    ApplicationDir applicationDir;
    QVERIFY(applicationDir.ok);
    const QByteArray query = "<s><update></update></s>";
    QVERIFY(writeMessenger(applicationDir.path, query, {},
                           "echo $$ > \"$here/pid\"\n"
                           "while :; do echo 'chatter chatter chatter'; done"));
    ScriptedTcpServer server(
        {{ScriptedTcpServer::receive(query.size()), ScriptedTcpServer::send(emptyReply)}});
    EngineConfig config = configFor(applicationDir.path, server.port());
    // Far beyond the test's own time-out: only the output limit can end this messenger.
    config.messengerTimeLimitMs = 24 * 3600 * 1000;
    config.messengerOutputLimit = 64 * 1024;

    auto engine = std::make_unique<VornUpdaterEngine>(config);
    QVERIFY(EngineSteps::check(*engine).succeeded());
    engine.reset();

    QVERIFY(server.waitForEndedConnections(1, 10000));
    QCOMPARE(server.received(), QList<QByteArray>{query});
    const pid_t messenger = readFile(applicationDir.path + "/pid").trimmed().toInt();
    QVERIFY(messenger > 0);
    QCOMPARE(::kill(messenger, 0), -1);
}

// The reply is read until the bytes so far form a document, whatever the pieces; the server
// keeps the connection open, and so does the engine.
void TestUpdateCheck::replyInPieces()
{
    ApplicationDir applicationDir;
    QVERIFY(applicationDir.ok);
    QVERIFY(writeMessenger(applicationDir.path, "<s>q</s>"));
    const QByteArray reply = "<?xml version='1.0'?><updates><request project='vorn' name='Zdj\xc4"
                             "\x99"
                             "cia' type='plugin'><version>2</version><link>http://h/p.zip</link>"
                             "</request><request name='core'><latest/></request></updates>";
    const qsizetype cut = reply.indexOf("\x99");
    ScriptedTcpServer server(
        {{ScriptedTcpServer::receive(8), ScriptedTcpServer::send(reply.left(20)),
          ScriptedTcpServer::pause(100), ScriptedTcpServer::send(reply.mid(20, cut - 20)),
          ScriptedTcpServer::pause(100), ScriptedTcpServer::send(reply.mid(cut))}});
    // A wait this long would end the test with a failure, not a pass: the reply is taken as
    // soon as it is whole.
    VornUpdaterEngine engine(configFor(applicationDir.path, server.port(), 60000));

    QVERIFY(EngineSteps::check(engine).succeeded());

    QCOMPARE(engine.getUpdates().size(), 1);
    const Update *update = &engine.getUpdates().first();
    QCOMPARE(update->getProject(), std::string("vorn"));
    QCOMPARE(update->getName(), std::string("Zdj\xc4\x99"
                                            "cia"));
    QCOMPARE(update->getType(), std::string("plugin"));
    QCOMPARE(update->getVersion(), std::string("2"));
    QCOMPARE(update->getLink(), std::string("http://h/p.zip"));
    QVERIFY(engine.updatesAvailable());
    QVERIFY(connectedTo(server.port()));
}

void TestUpdateCheck::failedExchange_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<bool>("listening");
    QTest::addColumn<int>("serverWaitMs");
    QTest::addColumn<int>("kind");

    using S = ScriptedTcpServer;
    const QByteArray partial = "<updates><request name='core'><version>2</ver";
    QTest::newRow("connection refused")
        << Script() << false << 10000 << int(Outcome::ServerUnreachable);
    QTest::newRow("server stops before the end") << Script{S::receive(8), S::send(partial)} << true
                                                 << 300 << int(Outcome::ServerCommunicationFailed);
    QTest::newRow("server closes before the end")
        << Script{S::receive(8), S::send(partial), S::close()} << true << 60000
        << int(Outcome::ServerCommunicationFailed);
    QTest::newRow("server closes without a word")
        << Script{S::receive(8), S::close()} << true << 60000
        << int(Outcome::ServerCommunicationFailed);
    QTest::newRow("server says nothing")
        << Script{S::receive(8)} << true << 300 << int(Outcome::ServerCommunicationFailed);
    QTest::newRow("reply past the size limit")
        << Script{S::receive(8), S::send("<updates>" + QByteArray(2000, ' ') + "</updates>")}
        << true << 60000 << int(Outcome::ServerCommunicationFailed);
    QTest::newRow("reply past the time limit")
        << Script{S::receive(8), S::send("<updates>"),
                  S::drip(QByteArray(200, ' ') + "</updates>", 20)}
        << true << 60000 << int(Outcome::ServerCommunicationFailed);
}

// Every way the exchange can fail ends in its failure, with no updates left.
void TestUpdateCheck::failedExchange()
{
    QFETCH(Script, script);
    QFETCH(bool, listening);
    QFETCH(int, serverWaitMs);
    QFETCH(int, kind);

    ApplicationDir applicationDir;
    QVERIFY(applicationDir.ok);
    QVERIFY(writeMessenger(applicationDir.path, "<s>q</s>"));
    ScriptedTcpServer server({script});
    EngineConfig config =
        configFor(applicationDir.path, listening ? server.port() : ScriptedTcpServer::unusedPort(),
                  serverWaitMs);
    config.replySizeLimit = 1024;
    config.replyTimeLimitMs = 1000;
    VornUpdaterEngine engine(config);

    QCOMPARE(int(EngineSteps::check(engine).kind), kind);

    QVERIFY(!engine.updatesAvailable());
    QVERIFY(engine.getUpdates().isEmpty());
}

void TestUpdateCheck::refusedReply_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("reason");

    QTest::newRow("nested a hundred thousand deep")
        << QByteArray("<a>").repeated(100000) << QString("nested more than");
    QTest::newRow("an error page")
        << QByteArray("<html><body><p>502</body></html>") << QString("line 1: ");
}

// A reply that cannot be an offer ends the check at once with its failure, although the server
// keeps the connection open and the time limit is far off: a wait for the rest would end the
// test with a failure, not a pass.
void TestUpdateCheck::refusedReply()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, reason);

    ApplicationDir applicationDir;
    QVERIFY(applicationDir.ok);
    QVERIFY(writeMessenger(applicationDir.path, "<s>q</s>"));
    ScriptedTcpServer server({{ScriptedTcpServer::receive(8), ScriptedTcpServer::send(reply)}});
    VornUpdaterEngine engine(configFor(applicationDir.path, server.port(), 60000));

    const Outcome outcome = EngineSteps::check(engine);

    QCOMPARE(outcome.kind, Outcome::ServerCommunicationFailed);
    QVERIFY2(outcome.reason.contains(reason), qPrintable(outcome.reason));
    QVERIFY(engine.getUpdates().isEmpty());
}

// Each check starts afresh: on a new connection, with the earlier updates gone, and a failed
// check leaves none.
void TestUpdateCheck::checksInOneEngine()
{
    ApplicationDir applicationDir;
    QVERIFY(applicationDir.ok);
    QVERIFY(writeMessenger(applicationDir.path, "<s>q</s>"));
    using S = ScriptedTcpServer;
    ScriptedTcpServer server(
        {{S::receive(8),
          S::send("<u><request name='a'><version>1</version></request><request name='b'/></u>")},
         {S::receive(8), S::send("<u><request name='c'/></u>")},
         {S::receive(8), S::send("<u>"), S::close()}});
    VornUpdaterEngine engine(configFor(applicationDir.path, server.port()));

    QVERIFY(EngineSteps::check(engine).succeeded());
    QCOMPARE(namesOf(engine.getUpdates()), QStringList({"a", "b"}));
    QVERIFY(EngineSteps::check(engine).succeeded());
    QCOMPARE(namesOf(engine.getUpdates()), QStringList({"c"}));
    QCOMPARE(EngineSteps::check(engine).kind, Outcome::ServerCommunicationFailed);
    QVERIFY(!engine.updatesAvailable());
    QVERIFY(engine.getUpdates().isEmpty());
    QCOMPARE(server.received(), QList<QByteArray>({"<s>q</s>", "<s>q</s>", "<s>q</s>"}));
}

QTEST_GUILESS_MAIN(TestUpdateCheck)
#include "tst_updatecheck.moc"
