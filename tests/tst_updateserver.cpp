// vorn-update-server, run as the real binary on loopback: its answers, its limits, its
// robustness against odd clients.
#include "connectionslots.h"
#include "replyverifier.h"
#include "serverlog.h"
#include "signingkey.h"
#include "updatequery.h"
#include "updatereplyreader.h"

#include <QtNetwork>
#include <QtTest>
#include <QtXml>

#include <memory>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Fields = QMap<QString, QString>;

// The least a published description needs, with a link built from name and version: ("core",
// "2.0") links to core-2.0.zip.
Fields publication(const QString &name, const QString &version)
{
    return {{"project", "vorn"},
            {"name", name},
            {"type", "app"},
            {"version", version},
            {"link", QStringLiteral("http://packages.example.com/%1-%2.zip").arg(name, version)}};
}

// The fields as text elements, then the raw extra elements (such as deltas).
bool writeDescription(const QString &path, const Fields &fields, const QByteArray &extra = {})
{
    // The writer escapes each field's text, and QMap yields the fields sorted by key. The file's
    // element order is therefore alphabetical, not the order the server replies in.
    QByteArray text;
    QXmlStreamWriter writer(&text);
    writer.writeStartDocument();
    writer.writeStartElement("update");
    for (auto field = fields.begin(); field != fields.end(); ++field)
        writer.writeTextElement(field.key(), field.value());
    writer.writeEndElement();
    writer.writeEndDocument();
    // extra goes in unescaped just before the last closing tag, so it ends up inside <update>
    // after the text elements.
    text.insert(text.lastIndexOf("</update>"), extra);
    QFile file(path);
    // False when the file cannot be opened or not every byte was written.
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// A delta element as a catalogue entry carries it; an empty value leaves its element out.
QByteArray deltaElement(const QByteArray &from, const QByteArray &size, const QByteArray &sha256,
                        const QByteArray &signature = {})
{
    // The link is derived from the from-version: "1.9" gives core-2.0-from-1.9.zip. Values are
    // pasted in raw, so a caller can pass blanks or an upper-case digest.
    QByteArray text = "<delta from=\"" + from +
                      "\"><link>http://packages.example.com/core-2.0-from-" + from + ".zip</link>";
    if (!size.isEmpty())
        text += "<size>" + size + "</size>";
    if (!sha256.isEmpty())
        text += "<sha256>" + sha256 + "</sha256>";
    if (!signature.isEmpty())
        text += "<signature>" + signature + "</signature>";
    return text + "</delta>";
}

// Writes the bytes exactly as given, for descriptions that must be malformed.
bool writeRaw(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// The server process; stopped when the object goes.
class Server
{
public:
    // Asks the server to end and waits at most 5 s, so a test that failed midway leaves no process
    // behind.
    ~Server()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            process.waitForFinished(5000);
        }
    }

    // Starts on a free port; returns false when it did not start listening.
    bool start(const QString &catalogue, const QStringList &extra = {})
    {
        // The server logs to standard error, and waitForReadyRead below watches this channel.
        process.setReadChannel(QProcess::StandardError);
        // Port 0 lets the server choose a free port, which is then learned from its log.
        process.start(QStringLiteral(VORN_UPDATE_SERVER),
                      QStringList{"--catalogue", catalogue, "--port", "0"} + extra);
        // The start-up line carries the chosen port. The loop waits until that line is in the log,
        // and gives up after 10 s without new output, for example when the process has exited.
        const QRegularExpression listening("listening on \\S+:(\\d+) with");
        QRegularExpressionMatch match;
        while (!(match = listening.match(log())).hasMatch()) {
            if (!process.waitForReadyRead(10000))
                return false;
        }
        port = quint16(match.captured(1).toUInt());
        return true;
    }

    // Drains what the server wrote since the last call and returns the whole log so far. Callers
    // must call it again to see new lines, which is why QTRY loops call it each turn.
    QString log()
    {
        errors += QString::fromUtf8(process.readAllStandardError());
        return errors;
    }

    // In a build with AddressSanitizer, freed memory stays in its quarantine, where a check of
    // the server's resident memory would count it as held. Call it before start().
    void releaseFreedMemory()
    {
        // Appends to any ASAN_OPTIONS already set, separated by ':', so existing options are kept.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QString options = environment.value("ASAN_OPTIONS");
        environment.insert("ASAN_OPTIONS", options + (options.isEmpty() ? "" : ":") +
                                               "quarantine_size_mb=0:thread_local_quarantine_"
                                               "size_kb=0");
        // Takes effect only for a process started after this call.
        process.setProcessEnvironment(environment);
    }

    QProcess process;
    // 0 until start() has read the port from the log.
    quint16 port = 0;

private:
    // Everything the server has written to standard error so far. log() only ever appends to it.
    QString errors;
};

// Sends the bytes and returns everything the server sends back until it closes. from is the
// client's address: any address of 127.0.0.0/8 is this machine.
QByteArray ask(quint16 port, const QByteArray &query,
               const QHostAddress &from = QHostAddress::LocalHost,
               const QHostAddress &to = QHostAddress::LocalHost)
{
    // Binding before connecting fixes the source address the server sees, which the per-address
    // limits key on.
    QTcpSocket socket;
    if (!socket.bind(from))
        return "<cannot bind " + from.toString().toLatin1() + ">";
    socket.connectToHost(to, port);
    if (!socket.waitForConnected(5000))
        return "<no connection>";
    socket.write(query);
    QByteArray reply;
    // Reads until the server closes or stays silent for 10 s. The final readAll takes bytes that
    // arrived with the close. An empty result means closed without a reply.
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000))
        reply += socket.readAll();
    return reply + socket.readAll();
}

QByteArray component(const QByteArray &name, const QByteArray &version)
{
    // The name and version go in unescaped, so a row can send markup or entities in them.
    return "<component project='vorn' name='" + name + "' type='app' version='" + version + "' />";
}

QByteArray query(const QByteArray &components)
{
    // The query shape the server answers: components inside <update> inside a root element.
    return "<s><update>" + components + "</update></s>";
}

// One line per "request" element: its attributes, then its child elements with their texts.
QStringList describeReply(const QByteArray &reply)
{
    // A reply that does not parse becomes a single "not XML" line, so comparisons fail with the
    // parser's message. An empty reply gives such a line too.
    QDomDocument document;
    QString error;
    if (!document.setContent(reply, &error))
        return {QStringLiteral("not XML: %1").arg(error)};
    QStringList lines;
    // elementsByTagName searches every depth in document order, so the lines follow the order of
    // the requests.
    const QDomNodeList requests = document.documentElement().elementsByTagName("request");
    for (int i = 0; i < requests.size(); ++i) {
        const QDomElement request = requests.at(i).toElement();
        // A line reads "project/name/type:" followed by " tag=text" for each child. A chat request
        // with a <latest/> marker gives "vorn/chat/app: latest=".
        QString line = QStringLiteral("%1/%2/%3:")
                           .arg(request.attribute("project"), request.attribute("name"),
                                request.attribute("type"));
        for (QDomElement child = request.firstChildElement(); !child.isNull();
             child = child.nextSiblingElement())
            line += QStringLiteral(" %1=%2").arg(child.tagName(), child.text());
        lines << line;
    }
    return lines;
}

// The process's resident memory in KiB, as the kernel counts it.
qint64 residentKiB(qint64 pid)
{
    // Reads the VmRSS line of the process status: "VmRSS:   1234 kB" gives 1234. Returns -1 when
    // the file or the line is missing.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// A client that sends its query and then never reads, with a small receive buffer so that the
// kernel cannot take the reply off the server's hands. Closed when the object goes.
class NonReader
{
public:
    // A raw socket, so that the receive buffer can be set before connect and is already small from
    // the handshake on.
    explicit NonReader(quint16 port)
        : fd(::socket(AF_INET, SOCK_STREAM, 0))
    {
        const int small = 4096;
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(port);
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // False when any of socket, setsockopt or connect failed. send() then refuses to send.
        connected = fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small) == 0 &&
                    ::connect(fd, reinterpret_cast<sockaddr *>(&server), sizeof server) == 0;
    }
    ~NonReader()
    {
        if (fd >= 0)
            ::close(fd);
    }

    bool send(const QByteArray &bytes)
    {
        // One send must take every byte. A partial send counts as failure.
        return connected && ::send(fd, bytes.constData(), size_t(bytes.size()), 0) == bytes.size();
    }

    // Reads until the server closes.
    QByteArray readAll()
    {
        QByteArray all;
        char buffer[65536];
        ssize_t got;
        // Blocking reads until recv returns 0 when the server closes, or an error.
        while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            all.append(buffer, got);
        return all;
    }

private:
    int fd;
    bool connected = false;
};

// Sockets from one client address, opened at once and left idle.
std::vector<std::unique_ptr<QTcpSocket>> openIdle(quint16 port, const QHostAddress &from, int count,
                                                  const QHostAddress &to = QHostAddress::LocalHost)
{
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (int i = 0; i < count; ++i) {
        sockets.push_back(std::make_unique<QTcpSocket>());
        // A socket that cannot bind is never connected and stays unconnected.
        if (sockets.back()->bind(from))
            sockets.back()->connectToHost(to, port);
    }
    return sockets;
}

int closedCount(const std::vector<std::unique_ptr<QTcpSocket>> &sockets)
{
    // A socket counts as closed once its state is back to unconnected. The state changes only
    // while events are processed, as the QTRY macros do between tries.
    return int(std::count_if(sockets.begin(), sockets.end(), [](const auto &socket) {
        return socket->state() == QAbstractSocket::UnconnectedState;
    }));
}

// A row of the hostile clients' table: the server, the honest client that must still be served,
// and what a row keeps open until the honest client has been.
struct Hostile
{
    Server &server;
    QHostAddress serverAddress;
    QByteArray honest;
    QHostAddress honestAddress;
    QByteArray bigQuery; // asks for 100 updates of 40 kB each
    // Held open until the honest client has been checked, so the limits are still in force while
    // it asks.
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    // Kept until the end of the row, so their replies stay blocked while memory is measured.
    std::vector<std::unique_ptr<NonReader>> nonReaders;
};
using HostileAct = void (*)(Hostile &);

constexpr int bigUpdates = 100;

// Publishes updates with 40 kB changelogs, for a reply of 4 MB; query asks for all of them.
bool addBigUpdates(const QString &catalogue, QByteArray &query)
{
    // 100 updates named big0 to big99 at version 1.0, each with a 40000-character changelog.
    // Asking each at 0.9 makes every one an update: 100 × 40 kB, about 4 MB of reply.
    for (int i = 0; i < bigUpdates; ++i) {
        Fields big = publication(QStringLiteral("big%1").arg(i), "1.0");
        big["changelog"] = QString(40000, 'x');
        if (!writeDescription(QStringLiteral("%1/big%2.update").arg(catalogue).arg(i), big))
            return false;
        query += component("big" + QByteArray::number(i), "0.9");
    }
    return true;
}

// 8 idle connections from one address: the server keeps 4 of them.
void idleFromOneAddress(Hostile &hostile)
{
    hostile.idle = openIdle(hostile.server.port, QHostAddress::LocalHost, 8);
    QTRY_COMPARE(closedCount(hostile.idle), 4);
}

// Idle connections from each of the IPv6 addresses, `count` from each: the server keeps `kept`.
void idleFromIpv6(Hostile &hostile, const QStringList &addresses, int count, int kept)
{
    // Every connection goes to the server's IPv6 address, from addresses only the private network
    // makes local.
    for (const QString &address : addresses) {
        for (auto &socket :
             openIdle(hostile.server.port, QHostAddress(address), count, hostile.serverAddress))
            hostile.idle.push_back(std::move(socket));
    }
    // The expected closed count is everything opened minus what the limits keep. Three addresses ×
    // 4 = 12, keeping 6, gives 6 closed.
    QTRY_COMPARE(closedCount(hostile.idle), int(hostile.idle.size()) - kept);
}

// Three /64s of one /56, 4 connections from each, against 4 per /64 and 6 per /56.
void idleAcrossOne56(Hostile &hostile)
{
    // The fourth groups 0x0101, 0x01ff and 0x01aa share their high byte, so the three /64s lie in
    // one /56. Each stays under 4 per address, but together they are held to 6.
    idleFromIpv6(hostile, {"2001:db8:0:101::1", "2001:db8:0:1ff::2", "2001:db8:0:1aa::3"}, 4, 6);
}

// Three /56s of one /48, 4 connections from each, against 4 per /56 and 6 per /48.
void idleAcrossOne48(Hostile &hostile)
{
    // The fourth groups 0x0100, 0xff00 and 0x1200 differ in their high byte, so these are three
    // /56s of one /48. Each /56 may hold 4, and the /48 caps them at 6.
    idleFromIpv6(hostile, {"2001:db8:0:100::1", "2001:db8:0:ff00::2", "2001:db8:0:1200::3"}, 4, 6);
}

// 100 connections from one address past its limit of 4, each refused at once: the log sums
// them up in a line per second instead of a line each, and the counts add up.
void refuseMany(Hostile &hostile)
{
    // Started before the first refusal, so elapsed seconds bound the number of summary lines.
    QElapsedTimer clock;
    clock.start();
    // Connected is not yet accepted: one of 5 refused shows the server holding the other 4.
    hostile.idle = openIdle(hostile.server.port, QHostAddress::LocalHost, 5);
    QTRY_COMPARE(closedCount(hostile.idle), 1);
    // Together with the one refused above these are 100 refusals, each closed with nothing sent
    // back.
    for (int i = 1; i < 100; ++i)
        QCOMPARE(ask(hostile.server.port, hostile.honest), QByteArray());
    // Each summary line carries the number refused in its second, and the sum over all lines must
    // come to exactly 100.
    const QRegularExpression summary(
        "refused: 4 connections from its address \\((\\d+) refused for it in the last second");
    const auto refused = [&] {
        int sum = 0;
        for (auto match = summary.globalMatch(hostile.server.log()); match.hasNext();)
            sum += match.next().captured(1).toInt();
        return sum;
    };
    QTRY_COMPARE(refused(), 100);
    // At most one refusal line per elapsed second, plus 2 for partial seconds, instead of 100
    // lines.
    const int lines = int(hostile.server.log().count(" refused: "));
    QVERIFY2(lines <= clock.elapsed() / 1000 + 2, qPrintable(hostile.server.log().right(2000)));
}

// Idle connections from two addresses take all 4 slots: the honest client is refused until
// they go.
void takeEverySlot(Hostile &hostile)
{
    const quint16 port = hostile.server.port;
    hostile.idle = openIdle(port, QHostAddress::LocalHost, 2);
    for (auto &socket : openIdle(port, QHostAddress("127.0.0.3"), 2))
        hostile.idle.push_back(std::move(socket));
    // The four must be connected before the honest client asks, or it could take a slot first.
    QTRY_VERIFY(std::all_of(hostile.idle.begin(), hostile.idle.end(), [](const auto &socket) {
        return socket->state() == QAbstractSocket::ConnectedState;
    }));
    QTRY_COMPARE(ask(port, hostile.honest, hostile.honestAddress), QByteArray());
    // Closing the idle sockets frees the slots for the honest client's final check.
    hostile.idle.clear();
}

void repeatComponent(Hostile &hostile)
{
    QByteArray repeated;
    // 200 identical components: the reply and the log must name core only once.
    for (int i = 0; i < 200; ++i)
        repeated += component("core", "1.0");
    const QStringList reply =
        describeReply(ask(hostile.server.port,
                          query(repeated + component("chat", "3.0") + component("core", "0.1"))));
    // Core is answered as first listed, 1.0 giving update 2.0. The later core 0.1 is a repeat and
    // gets no request, so two requests remain.
    QCOMPARE(reply.size(), 2);
    QVERIFY2(reply.at(0).startsWith("vorn/core/app: version=2.0"), qPrintable(reply.at(0)));
    QCOMPARE(reply.at(1), QStringLiteral("vorn/chat/app: latest="));
}

// 8 components are answered, 9 are not.
void nameTooManyComponents(Hostile &hostile)
{
    QByteArray components;
    // Eight distinct unpublished names, each answered with a request of its own, up to the limit
    // of 8.
    for (int i = 0; i < 8; ++i)
        components += component("c" + QByteArray::number(i), "1.0");
    QCOMPARE(describeReply(ask(hostile.server.port, query(components))).size(), 8);
    // A ninth component closes the connection without any reply.
    QCOMPARE(ask(hostile.server.port, query(components + component("core", "1.0"))), QByteArray());
}

// 12 clients ask for the 4 MB reply and do not read: the server's memory hardly grows, and a
// client that reads at last gets all of it.
void neverRead(Hostile &hostile)
{
    const qint64 pid = hostile.server.process.processId();
    // Memory before any non-reading client, for the growth measured below.
    const qint64 before = residentKiB(pid);
    for (int i = 0; i < 12; ++i) {
        hostile.nonReaders.push_back(std::make_unique<NonReader>(hostile.server.port));
        // Each sends the 4 MB query and then never reads, so its reply stays with the server.
        QVERIFY(hostile.nonReaders.back()->send(query(hostile.bigQuery)));
    }
    // The log line shows each of the 12 queries was handled before memory is measured.
    QTRY_COMPARE(hostile.server.log().count("vorn/big0/app 0.9 -> update 1.0"), 12);
    // Unbounded, the server would hold the whole reply of each.
    const qint64 grown = residentKiB(pid) - before;
    // 16 MiB against the 12 × 4 MB the replies would take if each were held whole.
    QVERIFY2(grown < 16 * 1024, qPrintable(QStringLiteral("grew by %1 KiB").arg(grown)));
    // Reading at last, the first client gets all 100 requests of its reply.
    QCOMPARE(describeReply(hostile.nonReaders.front()->readAll()).size(), bigUpdates);
}

void sendLongValue(Hostile &hostile)
{
    // A 20000-byte name is still answered. The log row expects it shortened with a count of the
    // bytes left out, within the line bound checked below.
    const QByteArray name(20000, 'n');
    QCOMPARE(describeReply(ask(hostile.server.port, query(component(name, "1.0")))).size(), 1);
}

// A network namespace of the test's own, for client addresses that loopback alone does not
// have: all of 2001:db8::/32 is local in it. The calling thread and the processes it starts
// from then on are in it; the thread goes back to its own network when the object goes.
class PrivateNetwork
{
public:
    ~PrivateNetwork()
    {
        // Nothing to undo when the namespace file was never opened.
        if (original < 0)
            return;
        // Staying in the private network would leave the rest of the run without the real one, so
        // failing to return is fatal.
        if (entered && ::setns(original, CLONE_NEWNET) != 0)
            qFatal("cannot leave the test's network namespace: %s", std::strerror(errno));
        ::close(original);
    }

    // False with the reason when there is none to be had here (no privilege, no ip tool).
    bool enter(QString &reason)
    {
        // A handle on the thread's current network, opened before unshare so setns can return to
        // it. O_CLOEXEC keeps it out of started processes.
        original = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (original < 0 || ::unshare(CLONE_NEWNET) != 0) {
            reason = QStringLiteral("unshare: %1").arg(std::strerror(errno));
            return false;
        }
        // Set before the setup commands, so the destructor goes back even when setup fails.
        entered = true;
        // Binding to any address of the local route needs no address assigned, nor waiting
        // for the interface to finish coming up.
        QProcess setup;
        // Brings loopback up and routes all of 2001:db8::/32 to it as local. ip_nonlocal_bind lets
        // sockets bind such addresses without assigning them.
        setup.start("sh", {"-c", "ip link set lo up && ip -6 route add local 2001:db8::/32 dev lo "
                                 "&& sysctl -qw net.ipv6.ip_nonlocal_bind=1"});
        // Succeeds only when the shell ends normally with status 0 within 10 s. Otherwise its
        // standard error becomes the reason.
        if (setup.waitForFinished(10000) && setup.exitStatus() == QProcess::NormalExit &&
            setup.exitCode() == 0)
            return true;
        reason = QStringLiteral("setting up loopback: %1")
                     .arg(QString::fromLocal8Bit(setup.readAllStandardError()).trimmed());
        return false;
    }

private:
    int original = -1;
    bool entered = false;
};

// The shipped HAProxy configuration, made to run in the foreground on loopback in front of the
// given servers: it logs to standard error, drops the settings of a system service (chroot,
// user, daemon), and its bind and server lines point at loopback. Every other setting, the
// health check and its timing among them, is as shipped.
QByteArray balancerConfiguration(quint16 port, const QList<quint16> &servers)
{
    // Returns an empty configuration when the shipped file cannot be read, and the caller's write
    // check then fails.
    QFile shipped(QStringLiteral(VORN_DEPLOY_DIR "/haproxy/vorn-update-server.cfg"));
    if (!shipped.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QByteArray configuration;
    bool serversWritten = false;
    for (const QByteArray &line : shipped.readAll().split('\n')) {
        // simplified() collapses the indentation and blanks, so the first word is the keyword.
        const QList<QByteArray> words = line.simplified().split(' ');
        const QByteArray keyword = words.value(0);
        if (keyword == "chroot" || keyword == "user" || keyword == "group" || keyword == "daemon")
            continue;
        // Only "log global" is kept as it stands, through the last branch. Other log lines become
        // one log to standard error.
        if (keyword == "log" && words.value(1) != "global")
            configuration += "    log stderr format raw local0\n";
        else if (keyword == "bind")
            configuration += "    bind 127.0.0.1:" + QByteArray::number(port) + '\n';
        else if (keyword == "server" && !serversWritten) {
            for (int i = 0; i < servers.size(); ++i)
                configuration += "    server update" + QByteArray::number(i + 1) +
                                 " 127.0.0.1:" + QByteArray::number(servers[i]) + ' ' +
                                 words.mid(3).join(' ') + '\n';
            serversWritten = true;
        } else if (keyword != "server")
            configuration += line + '\n';
    }
    return configuration;
}

quint16 freePort()
{
    QTcpServer probe;
    // The probe closes when the function returns, leaving the port free for the caller. 0 when
    // listening failed.
    return probe.listen(QHostAddress::LocalHost) ? probe.serverPort() : 0;
}

} // namespace

// Lets a plain function pointer be a data column of boundsHostileClients.
Q_DECLARE_METATYPE(HostileAct)

class TestUpdateServer : public QObject
{
    Q_OBJECT

private slots:
    void decodesQueryText_data();
    void decodesQueryText();
    void answersEachComponentInQueryOrder();
    void repliesByteForByte();
    void boundsHostileClients_data();
    void boundsHostileClients();
    void servesPublishedPackageFacts();
    void signsPublishedDeltas();
    void survivesOddClients_data();
    void survivesOddClients();
    void closesSlowClientAtTimeLimit_data();
    void closesSlowClientAtTimeLimit();
    void countsClientNetworks_data();
    void countsClientNetworks();
    void keepsServingWithUnreadLog();
    void countsLinesPastUnreadLog();
    void closesClientPastSizeLimit();
    void servesConcurrentClients();
    void keepsItsPort();
    void refusesBadCatalogue_data();
    void refusesBadCatalogue();
    void reloadsChangedCatalogue();
    void reloadsOnSignal();
    void picksUpReplacedCatalogue_data();
    void picksUpReplacedCatalogue();
    void checksCatalogue_data();
    void checksCatalogue();
    void showsDefaultsInHelp();
    void failsOverBehindBalancer();
};

// Core 2.0 with every text of an update, some to escape.
Fields describedCore()
{
    Fields core = publication("core", "2.0");
    // Texts with '&', '<', quotes and non-ASCII letters, so the reply must escape and encode them.
    core["description"] = "Core & more";
    core["changelog"] = "- fixed <tags> & \"quotes\"\n- zażółć gęślą jaźń";
    core["copyrights"] = "(c) Vornim";
    core["author"] = "Vornim team";
    core["webpage"] = "https://vornim.example.com/";
    core["email"] = "dev@vornim.example.com";
    core["critical"] = "true";
    // The top of the 32-bit timestamp range, which the catalogue accepts.
    core["timestamp"] = "4294967295";
    return core;
}

// Five published updates (core 1.5, 1.10 and 2.0, chat 3.0, old 1.0) and a stray file.
bool makeCatalogue(const QString &catalogue)
{
    // notes.txt does not end in .update and is not a description. The server counts 5 updates, and
    // 6 once a test adds chat 3.1.
    if (!QDir().mkpath(catalogue))
        return false;
    return writeDescription(catalogue + "/core-2.0.update", describedCore()) &&
           writeDescription(catalogue + "/core-1.5.update", publication("core", "1.5")) &&
           writeDescription(catalogue + "/core-1.10.update", publication("core", "1.10")) &&
           writeDescription(catalogue + "/chat-3.0.update", publication("chat", "3.0")) &&
           writeDescription(catalogue + "/old-1.0.update", publication("old", "1.0")) &&
           writeRaw(catalogue + "/notes.txt", "not a description");
}

void TestUpdateServer::decodesQueryText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    const QString word = QStringLiteral("żółw é");
    // The updater reads the messenger's UTF-8 output one byte per Latin-1 character and sends
    // that as UTF-8 again.
    QTest::newRow("as the updater forwards it")
        << QString::fromLatin1(word.toUtf8()).toUtf8() << word;
    QTest::newRow("plain UTF-8") << word.toUtf8() << word;
    QTest::newRow("plain UTF-8 within Latin-1")
        << QStringLiteral("café").toUtf8() << QStringLiteral("café");
    QTest::newRow("ASCII") << QByteArray("vorn") << QStringLiteral("vorn");
    // A byte that is not valid UTF-8 is read as Latin-1.
    QTest::newRow("not UTF-8") << QByteArray("caf\xe9") << QStringLiteral("café");
}

void TestUpdateServer::decodesQueryText()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(UpdateQuery::decode(bytes), text);
}

void TestUpdateServer::answersEachComponentInQueryOrder()
{
    QTemporaryDir temp;
    const QString catalogue = temp.filePath("catalogue");
    QVERIFY(makeCatalogue(catalogue));
    Server server;
    QVERIFY(server.start(catalogue));

    // Core 1.9 gets update 2.0, and chat at its published 3.0 is latest. The other project and the
    // empty component have no such component. Old at 2.0, newer than its published 1.0, is latest
    // too.
    const QByteArray reply =
        ask(server.port, query(component("core", "1.9") + component("chat", "3.0") +
                               "<component project='other' name='a&b<' version='1' />" +
                               component("old", "2.0") + "<component version='' />"));
    QVERIFY2(reply.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"), reply.constData());
    // One request per component in query order, with the name 'a&b<' given back as sent.
    QCOMPARE(describeReply(reply),
             QStringList({"vorn/core/app: version=2.0 description=Core & more "
                          "copyrights=(c) Vornim webpage=https://vornim.example.com/ "
                          "email=dev@vornim.example.com changelog=- fixed <tags> & \"quotes\"\n"
                          "- zażółć gęślą jaźń "
                          "link=http://packages.example.com/core-2.0.zip author=Vornim team "
                          "critical=true timestamp=4294967295",
                          "vorn/chat/app: latest=", "other/a&b</: noSuchComponent=",
                          "vorn/old/app: latest=", "//: noSuchComponent="}));
    // The log sums up the query with one "identity version -> outcome" entry per component,
    // separated by "; ".
    QTRY_VERIFY2(server.log().contains("vorn/core/app 1.9 -> update 2.0; vorn/chat/app 3.0 -> "
                                       "latest; other/a&b</ 1 -> noSuchComponent"),
                 qPrintable(server.log()));
}

// The updater reads the reply as it comes, so its bytes are fixed: declaration, indentation,
// element order and escaping.
void TestUpdateServer::repliesByteForByte()
{
    QTemporaryDir temp;
    const QString catalogue = temp.filePath("catalogue");
    QVERIFY(QDir().mkpath(catalogue));
    Fields core = describedCore();
    core["size"] = "1048576";
    core["sha256"] = QString(64, 'a');
    const QByteArray signature = QByteArray(64, '\x5a').toBase64();
    // Delta values with blanks and an upper-case digest of 'B's: the reply carries them trimmed
    // and in lower case.
    QVERIFY(writeDescription(catalogue + "/core-2.0.update", core,
                             deltaElement("1.9", " 40960\n", QByteArray(64, 'B'), signature) +
                                 deltaElement("1.0", "512", QByteArray(64, 'c'))));
    QVERIFY(writeDescription(catalogue + "/chat-3.0.update", publication("chat", "3.0")));
    Server server;
    QVERIFY(server.start(catalogue));

    const QByteArray reply =
        ask(server.port, query(component("core", "1.0") + component("chat", "3.0") +
                               "<component project='x' name='a&amp;b<\"' type='' version='1' />"));
    // Four-space indentation, markers as empty elements, and the update's elements in a fixed
    // order unlike the file's alphabetical one. Core has no signature, so none appears; the first
    // delta has one and the second does not.
    const QString expected =
        QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<updates>\n"
            "    <request project=\"vorn\" name=\"core\" type=\"app\">\n"
            "        <version>2.0</version>\n"
            "        <description>Core &amp; more</description>\n"
            "        <copyrights>(c) Vornim</copyrights>\n"
            "        <webpage>https://vornim.example.com/</webpage>\n"
            "        <email>dev@vornim.example.com</email>\n"
            "        <changelog>- fixed &lt;tags&gt; &amp; &quot;quotes&quot;\n"
            "- zażółć gęślą jaźń</changelog>\n"
            "        <link>http://packages.example.com/core-2.0.zip</link>\n"
            "        <author>Vornim team</author>\n"
            "        <critical>true</critical>\n"
            "        <timestamp>4294967295</timestamp>\n"
            "        <size>1048576</size>\n"
            "        <sha256>%1</sha256>\n"
            "        <delta from=\"1.9\">\n"
            "            <link>http://packages.example.com/core-2.0-from-1.9.zip</link>\n"
            "            <size>40960</size>\n"
            "            <sha256>%2</sha256>\n"
            "            <signature>%3</signature>\n"
            "        </delta>\n"
            "        <delta from=\"1.0\">\n"
            "            <link>http://packages.example.com/core-2.0-from-1.0.zip</link>\n"
            "            <size>512</size>\n"
            "            <sha256>%4</sha256>\n"
            "        </delta>\n"
            "    </request>\n"
            "    <request project=\"vorn\" name=\"chat\" type=\"app\">\n"
            "        <latest/>\n"
            "    </request>\n"
            "    <request project=\"x\" name=\"a&amp;amp;b&lt;&quot;\" type=\"\">\n"
            "        <noSuchComponent/>\n"
            "    </request>\n"
            "</updates>\n")
            .arg(QString(64, 'a'), QString(64, 'b'), QString::fromLatin1(signature),
                 QString(64, 'c'));
    QCOMPARE(QString::fromUtf8(reply), expected);

    // Without characters to escape in the query, the same bytes.
    const QString unknown = "    <request project=\"x\" name=\"a&amp;amp;b&lt;&quot;\" type=\"\">\n"
                            "        <noSuchComponent/>\n"
                            "    </request>\n";
    QVERIFY(expected.contains(unknown));
    // The answers to the other components do not depend on the unknown one, so removing its block
    // gives exactly the second reply.
    QCOMPARE(QString::fromUtf8(
                 ask(server.port, query(component("core", "1.0") + component("chat", "3.0")))),
             QString(expected).remove(unknown));
    // A query with no components gets an empty <updates/>.
    QCOMPARE(ask(server.port, query("")),
             QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<updates/>\n"));
}

void TestUpdateServer::boundsHostileClients_data()
{
    QTest::addColumn<HostileAct>("act");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("logged");

    // Idle connections would be closed at the query's time limit, which is not what these
    // rows are about.
    const QStringList idle{"--query-timeout", "60"};
    QTest::newRow("idle connections from one address")
        << HostileAct(idleFromOneAddress) << idle + QStringList{"--max-clients-per-address", "4"}
        << "refused: 4 connections from its address";
    QTest::newRow("idle connections across one IPv6 /56")
        << HostileAct(idleAcrossOne56)
        << idle + QStringList{"--max-clients-per-address", "4", "--max-clients-per-56", "6",
                              "--max-clients-per-48",      "0"}
        << "refused: 6 connections from its IPv6 /56";
    QTest::newRow("idle connections across one IPv6 /48")
        << HostileAct(idleAcrossOne48)
        << idle + QStringList{"--max-clients-per-address", "4", "--max-clients-per-56", "4",
                              "--max-clients-per-48",      "6"}
        << "refused: 6 connections from its IPv6 /48";
    // 2 per address and 4 in all: two addresses with 2 each fill the server.
    QTest::newRow("every slot taken")
        << HostileAct(takeEverySlot)
        << idle + QStringList{"--max-clients", "4", "--max-clients-per-address", "2"}
        << "refused: 4 clients are connected";
    QTest::newRow("many refused connections")
        << HostileAct(refuseMany) << idle + QStringList{"--max-clients-per-address", "4"}
        << "refused: 4 connections from its address";
    QTest::newRow("component named again")
        << HostileAct(repeatComponent) << QStringList()
        << "query: vorn/core/app 1.0 -> update 2.0; vorn/chat/app 3.0 -> latest\n";
    QTest::newRow("too many components")
        << HostileAct(nameTooManyComponents) << QStringList{"--max-components", "8"}
        << "closed: query names more than 8 components";
    QTest::newRow("clients that do not read")
        << HostileAct(neverRead) << QStringList() << "-> update 1.0; vorn/big1/app";
    QTest::newRow("long value in the log")
        << HostileAct(sendLongValue) << QStringList() << "more bytes)\n";
}

// Each limit is met by two workers, so that it holds for the server as a whole; afterwards an
// honest client from another address is answered as usual, and no log line is long.
void TestUpdateServer::boundsHostileClients()
{
    QFETCH(HostileAct, act);
    QFETCH(QStringList, options);
    QFETCH(QString, logged);
    QTemporaryDir temp;
    const QString catalogue = temp.filePath("catalogue");
    QVERIFY(makeCatalogue(catalogue));
    QByteArray bigQuery;
    QVERIFY(addBigUpdates(catalogue, bigQuery));
    // IPv6 networks need addresses that loopback does not have.
    const bool ipv6 = act == idleAcrossOne56 || act == idleAcrossOne48;
    // Declared before the server, so the server is stopped before the thread leaves the private
    // network.
    PrivateNetwork network;
    QString unavailable;
    // Without a private network the IPv6 rows are skipped, not failed, with the reason given.
    if (ipv6 && !network.enter(unavailable))
        QSKIP(qPrintable("no network namespace for the IPv6 networks: " + unavailable));
    const QHostAddress serverAddress(ipv6 ? "2001:db8::1" : "127.0.0.1");
    Server server;
    // The environment must be set before start() to reach the server.
    if (act == neverRead)
        server.releaseFreedMemory();
    // Two workers for every row, listening on the row's own server address.
    QVERIFY(server.start(
        catalogue, options + QStringList{"--workers", "2", "--listen", serverAddress.toString()}));
    Hostile hostile{server,
                    serverAddress,
                    query(component("core", "1.0")),
                    QHostAddress(ipv6 ? "2001:db8:ffff::1" : "127.0.0.2"),
                    bigQuery,
                    {},
                    {}};
    const auto askHonestly = [&] {
        return describeReply(
            ask(server.port, hostile.honest, hostile.honestAddress, serverAddress));
    };
    // The honest client is served once before the act, which shows the server is up and answering.
    QCOMPARE(askHonestly().size(), 1);

    act(hostile);
    // A failed act returns at once, so its failure is the one reported.
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY2(server.log().contains(logged), qPrintable(server.log().right(2000)));
    // No log line may exceed 1100 characters, whatever a client sent.
    for (const QString &line : server.log().split('\n'))
        QVERIFY2(line.size() <= 1100, qPrintable(line.left(200)));

    // Retried, since slots are freed only as the server notices the closed connections.
    QTRY_COMPARE(askHonestly().size(), 1);
    QCOMPARE(server.process.state(), QProcess::Running);
}

// Size, digest and signature follow the other elements, exactly as published (the digest in
// lower case), and only for the updates that publish them.
void TestUpdateServer::servesPublishedPackageFacts()
{
    QTemporaryDir temp;
    const QString catalogue = temp.filePath("catalogue");
    QVERIFY(QDir().mkpath(catalogue));
    const QString digest = QString(64, 'a');
    const QString signature = QString::fromLatin1(QByteArray(64, '\x5a').toBase64());
    Fields core = publication("core", "2.0");
    // Blanks and line breaks around the size, and an upper-case digest around line breaks: the
    // reply carries both trimmed, the digest in lower case.
    core["size"] = " 1048576\n";
    core["sha256"] = "\n  " + digest.toUpper() + "\n";
    core["signature"] = signature;
    Fields chat = publication("chat", "3.0");
    // A size of 0 is published and served as "size=0", not left out.
    chat["size"] = "0";
    chat["sha256"] = digest;
    QVERIFY(writeDescription(catalogue + "/core-2.0.update", core));
    QVERIFY(writeDescription(catalogue + "/chat-3.0.update", chat));
    QVERIFY(writeDescription(catalogue + "/old-1.0.update", publication("old", "1.0")));
    Server server;
    QVERIFY(server.start(catalogue));

    const QByteArray reply =
        ask(server.port,
            query(component("core", "1.0") + component("chat", "1.0") + component("old", "0.9")));
    // A minimal description still yields every text element, empty, with critical=false and
    // timestamp=0. Only the link differs per update.
    const QString common = " description= copyrights= webpage= email= changelog= link="
                           "http://packages.example.com/%1.zip author= critical=false "
                           "timestamp=0";
    // Chat has no signature and old has none of the three, so their lines stop earlier.
    QCOMPARE(describeReply(reply),
             QStringList({"vorn/core/app: version=2.0" + common.arg("core-2.0") +
                              " size=1048576 sha256=" + digest + " signature=" + signature,
                          "vorn/chat/app: version=3.0" + common.arg("chat-3.0") +
                              " size=0 sha256=" + digest,
                          "vorn/old/app: version=1.0" + common.arg("old-1.0")}));
}

// The reply signature covers the deltas as published: it verifies over the offer with them, and
// not over the offer without them, so a delta cannot be slipped into or out of a signed reply.
void TestUpdateServer::signsPublishedDeltas()
{
    QTemporaryDir temp;
    const QString catalogue = temp.filePath("catalogue");
    QVERIFY(QDir().mkpath(catalogue));
    const QByteArray digest(64, 'a');
    const QByteArray deltaSignature = QByteArray(64, '\x5a').toBase64();
    Fields core = publication("core", "2.0");
    core["size"] = "1048576";
    core["sha256"] = digest;
    QVERIFY(writeDescription(catalogue + "/core-2.0.update", core,
                             deltaElement("1.9", "40960", QByteArray(64, 'B'), deltaSignature) +
                                 deltaElement("1.0", "512", QByteArray(64, 'c'))));
    // A fresh key for this run. The server signs each reply with it, and the verifier below checks
    // with its public half.
    SigningKey key;
    QString error;
    QVERIFY2(key.generate(error) && key.save(temp.filePath("reply.key"), error), qPrintable(error));
    Server server;
    QVERIFY(server.start(catalogue, {"--reply-key", temp.filePath("reply.key")}));

    const QByteArray sent = query(component("core", "1.9"));
    UpdateReplyReader reader;
    // The enums are compared as ints, here and below.
    QCOMPARE(int(reader.addData(ask(server.port, sent))),
             int(UpdateReplyReader::Progress::Complete));
    // A copy, so that its deltas can be replaced before each verification.
    std::vector<Update> offered = reader.offered();
    QCOMPARE(int(offered.size()), 1);
    // Builds each delta as the reply carries it: the link derived from the from-version, and the
    // size always published.
    const auto deltaOf = [](const char *from, std::uint64_t size, const QByteArray &sha256,
                            const QByteArray &signature) {
        return Update::Delta{from,
                             std::string("http://packages.example.com/core-2.0-from-") + from +
                                 ".zip",
                             {true, size, sha256.toStdString(), signature.toStdString()}};
    };
    // The first digest is the lower-case 'b' the server sends, although the description gave
    // upper-case 'B's.
    const std::vector<Update::Delta> published = {
        deltaOf("1.9", 40960, QByteArray(64, 'b'), deltaSignature),
        deltaOf("1.0", 512, QByteArray(64, 'c'), {})};
    const ReplyVerifier verifier({key.publicKey()});
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // With both deltas exactly as published, the reply signature verifies.
    offered.front().setDeltas(published);
    QCOMPARE(int(verifier.verify(sent, reader.signature(), offered, now, std::nullopt).kind),
             int(Outcome::Success));
    // Dropping one delta, or all of them, makes the same signature fail.
    offered.front().setDeltas({published.front()});
    QCOMPARE(int(verifier.verify(sent, reader.signature(), offered, now, std::nullopt).kind),
             int(Outcome::ReplySignatureInvalid));
    offered.front().setDeltas({});
    QCOMPARE(int(verifier.verify(sent, reader.signature(), offered, now, std::nullopt).kind),
             int(Outcome::ReplySignatureInvalid));
}

void TestUpdateServer::survivesOddClients_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QStringList>("reply"); // empty: closed without a reply
    QTest::addColumn<QString>("logged");

    const QStringList closed;
    QTest::newRow("HTTP request") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n\r\n") << closed
                                  << "closed: not an update query: GET / HTTP/1.1\\x0d\\x0a";
    QTest::newRow("binary noise") << QByteArray("\x00\xff\x16\x03\x01", 5) << closed
                                  << "closed: not an update query";
    QTest::newRow("no update element") << QByteArray("<s><query/></s>") << closed
                                       << "closed: malformed query: no <update> element";
    QTest::newRow("unquoted attribute")
        << QByteArray("<s><update><component name=core /></update></s>") << closed
        << "closed: malformed query: malformed component";
    QTest::newRow("unterminated value")
        << QByteArray("<s><update><component name='core /></update></s>") << closed
        << "closed: malformed query: malformed component";
    // The reply carries the line break as is and the 0x01 byte as U+FFFD. The log escapes both.
    // The line break before the root element is accepted.
    QTest::newRow("control characters in values")
        << QByteArray("\n<s>\n<update><component name='a\nb\x01' version='1'/></update></s>")
        << QStringList{"/a\nb\ufffd/: noSuchComponent="}
        << "query: /a\\x0ab\\x01/ 1 -> noSuchComponent";
    // The updater forwards the messenger's UTF-8 one Latin-1 character per byte.
    QTest::newRow("forwarded UTF-8 value")
        << QString::fromLatin1(QStringLiteral("<s><update><component name='żółw' version='1'/>"
                                              "</update></s>")
                                   .toUtf8())
               .toUtf8()
        << QStringList{"/żółw/: noSuchComponent="} << "query: /żółw/ 1 -> noSuchComponent";
    // The byte after "caf" is not valid UTF-8 and is read as Latin-1. The 0x01 in the version
    // shows escaped in the log.
    QTest::newRow("Latin-1 value")
        << QByteArray("<s><update><component name='caf\xe9' version='1\x01'/></update></s>")
        << QStringList{"/café/: noSuchComponent="} << "query: /café/ 1\\x01 -> noSuchComponent";
}

void TestUpdateServer::survivesOddClients()
{
    QFETCH(QByteArray, sent);
    QFETCH(QStringList, reply);
    QFETCH(QString, logged);
    QTemporaryDir temp;
    const QString catalogue = temp.filePath("catalogue");
    QVERIFY(makeCatalogue(catalogue));
    Server server;
    QVERIFY(server.start(catalogue));

    const QByteArray answer = ask(server.port, sent);
    // An empty expected list means the server must close without sending anything.
    if (reply.isEmpty())
        QCOMPARE(answer, QByteArray());
    else
        QCOMPARE(describeReply(answer), reply);
    QTRY_VERIFY2(server.log().contains(logged), qPrintable(server.log()));

    // After the odd client the same process still answers an ordinary query: core at 2.0 is
    // latest.
    QCOMPARE(describeReply(ask(server.port, query(component("core", "2.0")))),
             QStringList({"vorn/core/app: latest="}));
    QCOMPARE(server.process.state(), QProcess::Running);
}

void TestUpdateServer::closesSlowClientAtTimeLimit_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("answeredKept"); // a client slow to read its reply is served

    // With only the connection's limit at 0.5 s, a client that has not read its reply by then is
    // closed too. With 30 s for the connection, it is kept.
    QTest::newRow("connection's time") << QStringList{"--timeout", "0.5"} << false;
    QTest::newRow("query's time") << QStringList{"--query-timeout", "0.5", "--timeout", "30"}
                                  << true;
}

// A client that has not sent its whole query is closed at the earlier of the two limits; one
// whose query is answered has the connection's time to read its reply.
void TestUpdateServer::closesSlowClientAtTimeLimit()
{
    QFETCH(QStringList, options);
    QFETCH(bool, answeredKept);
    QTemporaryDir temp;
    const QString catalogue = temp.filePath("catalogue");
    QVERIFY(makeCatalogue(catalogue));
    QByteArray bigQuery;
    QVERIFY(addBigUpdates(catalogue, bigQuery));
    Server server;
    QVERIFY(server.start(catalogue, options));

    // Asks for the 4 MB reply and does not read, so the reply is still being sent when the limits
    // pass.
    NonReader slowReader(server.port);
    QVERIFY(slowReader.send(query(bigQuery)));
    QTcpSocket stalled;
    stalled.connectToHost(QHostAddress::LocalHost, server.port);
    QVERIFY(stalled.waitForConnected(5000));
    // A query without its closing tags is never complete.
    stalled.write("<s><update>" + component("core", "1.0"));
    QSignalSpy closed(&stalled, &QTcpSocket::disconnected);
    QVERIFY(closed.wait(10000));
    QCOMPARE(stalled.readAll(), QByteArray());
    // 500 ms in both rows. In the first it is the connection's limit, below the default query
    // limit of 2 s shown in the help. In the second it is the query's own.
    QTRY_VERIFY2(server.log().contains("closed: no complete query within 500 ms"),
                 qPrintable(server.log()));

    if (answeredKept) {
        // By now both limits of the query have passed. The reader is still served because its
        // connection has 30 s.
        QTest::qWait(500); // well past the query's time
        QCOMPARE(describeReply(slowReader.readAll()).size(), bigUpdates);
    }
    // The server still answers a new client after closing the others.
    QCOMPARE(describeReply(ask(server.port, query(component("core", "1.0")))).size(), 1);
}

// ConnectionSlots on its own: which client a limit refuses, one client after another. A row
// lists the limits and, per client, its address and the refusal expected ("" for a slot).
void TestUpdateServer::countsClientNetworks_data()
{
    QTest::addColumn<int>("maxClients");
    QTest::addColumn<QList<int>>("limits"); // per address (IPv6 /64), per /56, per /48
    QTest::addColumn<QStringList>("clients");

    // 2 per address and no limit per network.
    const QList<int> ipv4Only{2, 0, 0};
    QTest::newRow("IPv4 addresses count each alone")
        << 100 << ipv4Only
        << QStringList{"10.0.0.1", "", "10.0.0.1", "", "10.0.0.1", "address", "10.0.0.2", ""};
    // The IPv4-mapped form and the plain form count as one address, so the third is refused.
    QTest::newRow("IPv4 mapped into IPv6 counts as IPv4")
        << 100 << ipv4Only
        << QStringList{"::ffff:10.0.0.1", "", "10.0.0.1", "", "::ffff:10.0.0.1", "address"};
    // The whole /64 counts as one address: the first three share 2001:db8:0:1::/64, so the third
    // is refused. A host in :2:: gets a slot.
    QTest::newRow("IPv6 hosts of one /64")
        << 100 << QList<int>{2, 0, 0}
        << QStringList{"2001:db8:0:1::1", "",        "2001:db8:0:1:ffff::2", "",
                       "2001:db8:0:1::3", "address", "2001:db8:0:2::1",      ""};
    QTest::newRow("IPv6 /64s of one /56")
        << 100 << QList<int>{8, 2, 0}
        << QStringList{"2001:db8:0:101::1", "",    "2001:db8:0:1ff::1", "",
                       "2001:db8:0:1aa::1", "/56", "2001:db8:0:201::1", ""};
    QTest::newRow("IPv6 /56s of one /48")
        << 100 << QList<int>{8, 8, 2}
        << QStringList{"2001:db8:0:100::1",  "",    "2001:db8:0:ff00::1", "",
                       "2001:db8:0:1200::1", "/48", "2001:db8:1::1",      ""};
    // 32.1.13.184 is 2001:0db8 read as IPv4.
    QTest::newRow("an IPv6 network never meets an IPv4 address")
        << 100 << QList<int>{1, 1, 1}
        << QStringList{"2001:db8::1", "", "32.1.13.184", "", "32.1.13.184", "address"};
    // 101::2 is refused by the per-address limit of 1. Because it takes nothing, 102::1 is only
    // the second in the /56 and gets a slot. 103::1 is the third and is refused for the /56.
    QTest::newRow("a refused client counts in no network")
        << 100 << QList<int>{1, 2, 0}
        << QStringList{"2001:db8:0:101::1", "", "2001:db8:0:101::2", "address",
                       "2001:db8:0:102::1", "", "2001:db8:0:103::1", "/56"};
    QTest::newRow("no limits per network")
        << 100 << QList<int>{0, 0, 0}
        << QStringList{"10.0.0.1", "", "10.0.0.1", "", "2001:db8::1", "", "2001:db8::1", ""};
    // Two clients fill the server. The third would also break the per-address limit, but it is
    // reported full.
    QTest::newRow("server full before any network")
        << 2 << QList<int>{1, 1, 1}
        << QStringList{"10.0.0.1", "", "2001:db8::1", "", "10.0.0.1", "full"};
}

void TestUpdateServer::countsClientNetworks()
{
    QFETCH(int, maxClients);
    QFETCH(QList<int>, limits);
    QFETCH(QStringList, clients);
    using Refusal = ConnectionSlots::Refusal;
    const QMap<QString, Refusal> refusals{{"", Refusal::None},
                                          {"address", Refusal::AddressFull},
                                          {"/56", Refusal::Network56Full},
                                          {"/48", Refusal::Network48Full},
                                          {"full", Refusal::ServerFull}};
    // The three limits are per address (/64 for IPv6), per /56 and per /48.
    ConnectionSlots connections(maxClients, {limits[0], limits[1], limits[2]});
    QList<QHostAddress> taken;
    for (int i = 0; i < clients.size(); i += 2) {
        const QHostAddress address(clients[i]);
        QVERIFY2(!address.isNull(), qPrintable(clients[i]));
        QCOMPARE(int(connections.take(address)), int(refusals.value(clients[i + 1])));
        // Only clients that got a slot are released afterwards.
        if (clients[i + 1].isEmpty())
            taken << address;
    }
    // Every slot given back, every network is empty again: the same clients get slots.
    for (const QHostAddress &address : taken)
        connections.release(address);
    for (const QHostAddress &address : taken)
        QCOMPARE(int(connections.take(address)), int(Refusal::None));
}

// Standard error into a pipe that nobody reads, the way a stuck log collector leaves it: the
// server goes on answering, closing clients, reloading on SIGHUP, and ends on SIGTERM.
void TestUpdateServer::keepsServingWithUnreadLog()
{
    QTemporaryDir temp;
    const QString catalogue = temp.filePath("catalogue");
    QVERIFY(makeCatalogue(catalogue));
    // The write end becomes the server's standard error. The read end is never read, only
    // measured.
    int log[2];
    QVERIFY(::pipe2(log, O_CLOEXEC) == 0);
    // Declared before the stop guard, so it runs after it: the server is killed before its log
    // pipe is closed.
    const auto closeLog = qScopeGuard([&log] {
        ::close(log[0]);
        ::close(log[1]);
    });
    // The smallest pipe fills after a few dozen lines.
    QVERIFY(::fcntl(log[1], F_SETPIPE_SZ, 4096) > 0);
    // The server's log cannot be read here to learn the port, so the port is chosen beforehand.
    const quint16 port = freePort();
    QProcess server;
    // Runs in the child before exec: dup2 puts the write end on standard error. The copy does not
    // inherit O_CLOEXEC, so it survives exec.
    server.setChildProcessModifier([&log] { ::dup2(log[1], STDERR_FILENO); });
    server.start(QStringLiteral(VORN_UPDATE_SERVER),
                 {"--catalogue", catalogue, "--port", QString::number(port), "--query-timeout",
                  "0.5", "--timeout", "30"});
    const auto stop = qScopeGuard([&server] {
        server.kill();
        server.waitForFinished(5000);
    });
    QVERIFY(server.waitForStarted(5000));
    // Retried for up to 10 s until the server listens and answers with core 2.0.
    QTRY_VERIFY_WITH_TIMEOUT(describeReply(ask(port, query(component("core", "1.0"))))
                                 .value(0)
                                 .startsWith("vorn/core/app: version=2.0"),
                             10000);

    // Each odd client is a log line of its own, 200 lines of some 80 bytes for a pipe of 4 KiB:
    // the log fills the pipe and stays full.
    for (int i = 0; i < 200; ++i)
        QCOMPARE(ask(port, "GET / HTTP/1.0\r\n\r\n"), QByteArray());
    int held = 0;
    // Bytes are waiting in the pipe, so the log is written and left unread.
    QTRY_VERIFY(::ioctl(log[0], FIONREAD, &held) == 0 && held > 0);

    QTcpSocket stalled;
    stalled.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(stalled.waitForConnected(5000));
    // An incomplete query: with the query's limit at 0.5 s the client must be closed within 2 s,
    // despite the full log.
    stalled.write("<s><update>");
    QElapsedTimer clock;
    clock.start();
    QSignalSpy closed(&stalled, &QTcpSocket::disconnected);
    QVERIFY(closed.wait(10000));
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));

    QVERIFY(writeDescription(catalogue + "/chat-3.1.update", publication("chat", "3.1")));
    // Chat 3.1 is added and the server told to reload. The new version must be served while the
    // log stays full.
    QCOMPARE(::kill(pid_t(server.processId()), SIGHUP), 0);
    QTRY_VERIFY(describeReply(ask(port, query(component("chat", "3.0"))))
                    .value(0)
                    .startsWith("vorn/chat/app: version=3.1"));

    // Even with its log blocked, the server ends within 1 s of SIGTERM, normally and with status
    // 0.
    clock.restart();
    server.terminate();
    QVERIFY(server.waitForFinished(5000));
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(server.exitStatus(), QProcess::NormalExit);
    QCOMPARE(server.exitCode(), 0);
}

void TestUpdateServer::closesClientPastSizeLimit()
{
    QTemporaryDir temp;
    const QString catalogue = temp.filePath("catalogue");
    QVERIFY(makeCatalogue(catalogue));
    Server server;
    QVERIFY(server.start(catalogue, {"--max-query-bytes", "1024"}));

    QByteArray padded = query(component("core", "1.0"));
    // Blanks after "<s>" pad the query to exactly 1024 bytes, the limit, which is still answered.
    padded.insert(3, QByteArray(1024 - padded.size(), ' '));
    QCOMPARE(describeReply(ask(server.port, padded)).size(), 1); // exactly the limit: answered

    QTcpSocket flooding;
    flooding.connectToHost(QHostAddress::LocalHost, server.port);
    QVERIFY(flooding.waitForConnected(5000));
    QSignalSpy closed(&flooding, &QTcpSocket::disconnected);
    // 64 KiB of blanks passes the limit well before the query could end, so the client is closed
    // with no reply.
    flooding.write("<s><update>" + QByteArray(64 * 1024, ' '));
    QVERIFY(closed.wait(10000));
    QCOMPARE(flooding.readAll(), QByteArray());
    QTRY_VERIFY2(server.log().contains("closed: query larger than 1024 bytes"),
                 qPrintable(server.log()));
    QCOMPARE(server.process.state(), QProcess::Running);
}

void TestUpdateServer::servesConcurrentClients()
{
    QTemporaryDir temp;
    const QString catalogue = temp.filePath("catalogue");
    QVERIFY(makeCatalogue(catalogue));
    Server server;
    QVERIFY(server.start(catalogue, {"--workers", "2", "--max-clients-per-address", "0"}));

    // Every client sends half of its query first, so all are open and waiting at once; the
    // rest goes out in reverse order. A server that served one client at a time would stall.
    constexpr int count = 20;
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    QList<QByteArray> queries;
    for (int i = 0; i < count; ++i) {
        // Odd clients ask chat at 3.0, expecting latest. Even ones ask core at 1.i, expecting
        // update 2.0.
        queries << query(i % 2 ? component("chat", "3.0")
                               : component("core", "1." + QByteArray::number(i)));
        clients.push_back(std::make_unique<QTcpSocket>());
        clients.back()->connectToHost(QHostAddress::LocalHost, server.port);
        QVERIFY(clients.back()->waitForConnected(5000));
        clients.back()->write(queries.last().left(20));
        // The first 20 bytes of each query are sent before the next client connects.
        QVERIFY(clients.back()->waitForBytesWritten(5000));
    }
    for (int i = count - 1; i >= 0; --i)
        clients[i]->write(queries[i].mid(20));

    for (int i = 0; i < count; ++i) {
        QTcpSocket &client = *clients[i];
        QByteArray reply;
        // Read in index order, each until its connection closes. The server must have answered all
        // of them while they waited.
        while (client.state() == QAbstractSocket::ConnectedState && client.waitForReadyRead(10000))
            reply += client.readAll();
        reply += client.readAll();
        const QStringList described = describeReply(reply);
        QCOMPARE(described.size(), 1);
        if (i % 2)
            QCOMPARE(described.first(), QStringLiteral("vorn/chat/app: latest="));
        else
            QVERIFY2(described.first().startsWith("vorn/core/app: version=2.0"),
                     qPrintable(described.first()));
    }
    // One query line per client.
    QTRY_COMPARE(server.log().count(" query: "), count);

    // Stopped by a signal, the workers end and the log is written out.
    server.process.terminate();
    QVERIFY(server.process.waitForFinished(10000));
    QCOMPARE(server.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(server.process.exitCode(), 0);
}

// The workers share their port with SO_REUSEPORT, which would let a second server of the same
// user join it and take half of the clients.
void TestUpdateServer::keepsItsPort()
{
    QTemporaryDir temp;
    const QString catalogue = temp.filePath("catalogue");
    QVERIFY(makeCatalogue(catalogue));
    Server server;
    QVERIFY(server.start(catalogue, {"--workers", "2"}));

    QProcess second;
    // A second server with default options on the first one's port must fail at start with status
    // 1 and a bind error.
    second.start(QStringLiteral(VORN_UPDATE_SERVER),
                 {"--catalogue", catalogue, "--port", QString::number(server.port)});
    QVERIFY(second.waitForFinished(10000));
    QCOMPARE(second.exitCode(), 1);
    const QString log = QString::fromUtf8(second.readAllStandardError());
    QVERIFY2(log.contains(QStringLiteral("cannot listen on 127.0.0.1:%1: bind: Address already "
                                         "in use")
                              .arg(server.port)),
             qPrintable(log));
}

void TestUpdateServer::refusesBadCatalogue_data()
{
    QTest::addColumn<QByteArray>("description");
    QTest::addColumn<QString>("message");

    const auto element = [](const char *name, const char *value) {
        return QByteArray("<") + name + ">" + value + "</" + name + ">";
    };
    // Core 3.0 is not in the catalogue, so only the row's fault can stop the load.
    const QByteArray identity = element("project", "vorn") + element("name", "core") +
                                element("type", "app") + element("version", "3.0");
    const QByteArray link = element("link", "http://packages.example.com/core-3.0.zip");
    const auto update = [](const QByteArray &body) {
        return "<update>" + body + "</update>";
    };

    // A parse error is reported with the file's name before the message.
    QTest::newRow("not XML") << QByteArray("<update><name>") << "bad.update: ";
    QTest::newRow("other root") << QByteArray("<component/>")
                                << "the root element must be \"update\"";
    QTest::newRow("missing link") << update(identity) << "\"link\" is missing or empty";
    QTest::newRow("misspelt element")
        << update(identity + link + element("changlog", "x")) << "unknown element \"changlog\"";
    QTest::newRow("link not http") << update(identity + element("link", "ftp://h/core-3.0.zip"))
                                   << "must be an http address of a .zip archive";
    QTest::newRow("critical not a flag")
        << update(identity + link + element("critical", "yes")) << "critical must be true or false";
    // 4294967296 is 2^32, one past the largest timestamp describedCore publishes.
    QTest::newRow("timestamp too large")
        << update(identity + link + element("timestamp", "4294967296"))
        << "timestamp must be a decimal number";
    const QByteArray digest(64, 'f');
    const QByteArray signature = QByteArray(64, '\x01').toBase64();
    // A valid size and digest, so the signature rows fail on the signature alone.
    const QByteArray facts = element("size", "10") + element("sha256", digest.constData());
    QTest::newRow("size not a number")
        << update(identity + link + element("size", "12a")) << "size must be a decimal number";
    QTest::newRow("negative size")
        << update(identity + link + element("size", "-1")) << "size must be a decimal number";
    QTest::newRow("size beyond 64 bits")
        << update(identity + link + element("size", "18446744073709551616"))
        << "size must be a decimal number of bytes below 2^64, not \"18446744073709551616\"";
    QTest::newRow("digest of 63 digits")
        << update(identity + link + element("sha256", QByteArray(63, 'f').constData()))
        << "sha256 must be 64 hexadecimal digits";
    QTest::newRow("digest not hexadecimal")
        << update(identity + link + element("sha256", (QByteArray(63, 'f') + 'g').constData()))
        << "sha256 must be 64 hexadecimal digits";
    QTest::newRow("signature not base64")
        << update(identity + link + facts + element("signature", "%%%%"))
        << "signature must be the base64 text of a 64-byte Ed25519 signature";
    QTest::newRow("signature of 63 bytes")
        << update(identity + link + facts +
                  element("signature", QByteArray(63, '\x01').toBase64().constData()))
        << "signature must be the base64 text";
    // Base64 of 64 bytes is 88 characters ending in "==", since 64 = 21 × 3 + 1. chopped(2) strips
    // that padding, and the text is refused.
    QTest::newRow("signature without padding")
        << update(identity + link + facts + element("signature", signature.chopped(2).constData()))
        << "signature must be the base64 text";
    QTest::newRow("signature over two lines")
        << update(identity + link + facts +
                  element("signature", (signature.left(40) + '\n' + signature.mid(40)).constData()))
        << "signature must be the base64 text";
    QTest::newRow("signature without digest")
        << update(identity + link + element("size", "10") +
                  element("signature", signature.constData()))
        << "a signature covers the size and the sha256, so both must be given with it";
    QTest::newRow("signature without size")
        << update(identity + link + element("sha256", digest.constData()) +
                  element("signature", signature.constData()))
        << "a signature covers the size and the sha256";
    // 4 << 20 x's plus the markup exceed 4 MiB.
    QTest::newRow("description larger than 4 MiB")
        << update(identity + link + "<changelog>" + QByteArray(4 << 20, 'x') + "</changelog>")
        << "larger than 4 MiB";
    // Version 2.0.0 of core clashes with the catalogue's core 2.0, so the two are taken as the
    // same version.
    QTest::newRow("same version twice")
        << update(element("project", "vorn") + element("name", "core") + element("type", "app") +
                  element("version", "2.0.0") + link)
        << "publish the same version of vorn/core/app";

    const QByteArray deltaFacts = element("size", "10") + element("sha256", digest.constData());
    const QByteArray deltaLink = element("link", "http://packages.example.com/d.zip");
    const auto delta = [](const QByteArray &attributes, const QByteArray &body) {
        return "<delta" + attributes + ">" + body + "</delta>";
    };
    const struct
    {
        const char *row;
        QByteArray deltas;
        const char *message;
    } badDeltas[] = {
        {"delta without from", delta("", deltaLink + deltaFacts),
         "a delta needs the attribute \"from\""},
        {"delta from nothing", delta(" from=''", deltaLink + deltaFacts),
         "a delta's \"from\" must not be empty"},
        {"delta from with a blank around it", delta(" from=' 2.9'", deltaLink + deltaFacts),
         "must be printable ASCII without blanks around it, not \" 2.9\""},
        {"delta from a non-ASCII version", delta(" from='2.\xc3\xa9'", deltaLink + deltaFacts),
         "must be printable ASCII"},
        {"delta from the update's own version", delta(" from='3.0'", deltaLink + deltaFacts),
         "a delta from \"3.0\" applies to the update's own version"},
        {"two deltas from one version",
         delta(" from='2.9'", deltaLink + deltaFacts) +
             delta(" from='2.9'", deltaLink + deltaFacts),
         "two deltas from \"2.9\""},
        {"delta without link", delta(" from='2.9'", deltaFacts),
         "delta from \"2.9\": the element \"link\" is missing or empty"},
        {"delta link not a zip",
         delta(" from='2.9'", element("link", "http://packages.example.com/d") + deltaFacts),
         "delta from \"2.9\": the link \"http://packages.example.com/d\" must be an http "
         "address of a .zip archive"},
        {"delta without size",
         delta(" from='2.9'", deltaLink + element("sha256", digest.constData())),
         "delta from \"2.9\": size and sha256 must be given"},
        {"delta without digest", delta(" from='2.9'", deltaLink + element("size", "10")),
         "delta from \"2.9\": size and sha256 must be given"},
        {"delta digest not hexadecimal",
         delta(" from='2.9'", deltaLink + element("size", "10") + element("sha256", "xyz")),
         "delta from \"2.9\": sha256 must be 64 hexadecimal digits"},
        {"delta signature not base64",
         delta(" from='2.9'", deltaLink + deltaFacts + element("signature", "%%%%")),
         "delta from \"2.9\": signature must be the base64 text"},
        {"unknown element in a delta",
         delta(" from='2.9'", deltaLink + deltaFacts + element("version", "2.9")),
         "in a delta: unknown element \"version\""},
        {"element twice in a delta", delta(" from='2.9'", deltaLink + deltaLink + deltaFacts),
         "in a delta: element \"link\" given twice"},
    };
    // Each bad delta follows a valid identity and link, so the delta alone is at fault.
    for (const auto &bad : badDeltas)
        QTest::newRow(bad.row) << update(identity + link + bad.deltas) << bad.message;
}

void TestUpdateServer::refusesBadCatalogue()
{
    QFETCH(QByteArray, description);
    QFETCH(QString, message);
    QTemporaryDir temp;
    const QString catalogue = temp.filePath("catalogue");
    QVERIFY(makeCatalogue(catalogue));
    // The bad file sits beside the five good descriptions, and the message must name it.
    QVERIFY(writeRaw(catalogue + "/bad.update", description));

    QProcess process;
    process.start(QStringLiteral(VORN_UPDATE_SERVER), {"--catalogue", catalogue, "--port", "0"});
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 1);
    const QString log = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(log.contains(message) && log.contains("bad.update"), qPrintable(log));
    // The server exits before it ever listens.
    QVERIFY(!log.contains("listening"));
}

// The log's bound on a real pipe that is not read for a while: the lines past it are counted,
// and the count is written after the lines kept once the pipe takes lines again.
void TestUpdateServer::countsLinesPastUnreadLog()
{
    int pipe[2];
    // Non-blocking, so the log's writes never wait on the full pipe and the read loop below stops
    // when the pipe is empty.
    QVERIFY(::pipe2(pipe, O_CLOEXEC | O_NONBLOCK) == 0);
    const auto closePipe = qScopeGuard([&pipe] {
        ::close(pipe[0]);
        ::close(pipe[1]);
    });
    // A 4 KiB pipe, filled by the first few lines.
    QVERIFY(::fcntl(pipe[1], F_SETPIPE_SZ, 4096) > 0);
    ServerLog log(pipe[1]);
    // About 1 KiB a line, so that 12,000 lines are past the bound.
    constexpr int sent = 12000;
    const QByteArray filler(1000, 'x');
    for (int i = 0; i < sent; ++i) {
        // Line i carries "peer" and the number i, so the kept lines can be matched to their order.
        log.client("peer", QByteArray::number(i) + ' ' + filler);
        if (i % 1000 == 0)
            log.flush(); // never waits, though the pipe is full
    }
    QByteArray written;
    char buffer[65536];
    const QByteArray countLine = " log lines dropped: the log was not written fast enough\n";
    // Alternates flushing and draining until the count of dropped lines has been written last, for
    // at most 100000 turns.
    for (int turn = 0; turn < 100000 && !written.endsWith(countLine); ++turn) {
        log.flush();
        ssize_t got;
        while ((got = ::read(pipe[0], buffer, sizeof buffer)) > 0)
            written.append(buffer, got);
    }
    QVERIFY2(written.endsWith(countLine), written.right(200).constData());
    QList<QByteArray> lines = written.split('\n');
    // The split leaves an empty piece after the final line feed. The line before it is the count.
    lines.removeLast();
    const QByteArray last = lines.takeLast();
    // The number after the first ": ": a line ending "...: 9000 log lines dropped: ..." gives
    // 9000.
    const long dropped = last.mid(last.indexOf(": ") + 2).split(' ').value(0).toLong();
    // Every line sent is either kept or counted as dropped.
    QVERIFY2(dropped > 0 && lines.size() + dropped == sent, last.constData());
    // The kept lines, taken at the filler size plus 20 bytes each, fit within the pending bound
    // plus the pipe's 4096 bytes.
    QVERIFY(lines.size() * (filler.size() + 20) <= ServerLog::maxPendingBytes + 4096);
    for (int i = 0; i < lines.size(); ++i)
        QVERIFY2(lines[i].contains(" peer " + QByteArray::number(i) + ' '), lines[i].left(60));
}

void TestUpdateServer::reloadsChangedCatalogue()
{
    QTemporaryDir temp;
    const QString catalogue = temp.filePath("catalogue");
    QVERIFY(makeCatalogue(catalogue));
    Server server;
    QVERIFY(server.start(catalogue, {"--workers", "2"}));
    const QByteArray asked = query(component("chat", "3.0"));
    QCOMPARE(describeReply(ask(server.port, asked)), QStringList({"vorn/chat/app: latest="}));

    // No signal: the server must notice the new file itself and report 6 updates, the five plus
    // chat 3.1.
    QVERIFY(writeDescription(catalogue + "/chat-3.1.update", publication("chat", "3.1")));
    QTRY_VERIFY_WITH_TIMEOUT(server.log().contains("catalogue reloaded (change): 6 updates"),
                             10000);
    // Every worker serves the new catalogue; the kernel spreads these clients over both.
    for (int i = 0; i < 8; ++i)
        QVERIFY(describeReply(ask(server.port, asked))
                    .first()
                    .startsWith("vorn/chat/app: version=3.1"));

    // A broken publication is reported; the last good catalogue stays in service.
    QVERIFY(writeRaw(catalogue + "/broken.update", "<update>"));
    QTRY_VERIFY_WITH_TIMEOUT(server.log().contains("still serving 6 updates"), 10000);
    QVERIFY(
        describeReply(ask(server.port, asked)).first().startsWith("vorn/chat/app: version=3.1"));
}

void TestUpdateServer::reloadsOnSignal()
{
    QTemporaryDir temp;
    const QString catalogue = temp.filePath("catalogue");
    QVERIFY(makeCatalogue(catalogue));
    Server server;
    // A rescan every 0.1 s, so that the final quiet second spans about ten rescans.
    QVERIFY(server.start(catalogue, {"--workers", "2", "--rescan", "0.1"}));
    const QByteArray asked = query(component("chat", "3.0"));
    const auto hangUp = [&server] {
        return ::kill(pid_t(server.process.processId()), SIGHUP) == 0;
    };

    QVERIFY(writeDescription(catalogue + "/chat-3.1.update", publication("chat", "3.1")));
    QVERIFY(hangUp());
    QTRY_VERIFY2(server.log().contains("catalogue reloaded (SIGHUP): 6 updates, sha256 "),
                 qPrintable(server.log()));
    for (int i = 0; i < 8; ++i)
        QVERIFY(describeReply(ask(server.port, asked))
                    .value(0)
                    .startsWith("vorn/chat/app: version=3.1"));

    // A broken catalogue leaves the last good one in service, and says why.
    QVERIFY(writeRaw(catalogue + "/broken.update", "<update>"));
    QVERIFY(hangUp());
    QTRY_VERIFY2(server.log().contains("catalogue not reloaded (SIGHUP); still serving 6 updates"),
                 qPrintable(server.log()));
    QVERIFY(server.log().contains("broken.update: "));
    QVERIFY(
        describeReply(ask(server.port, asked)).value(0).startsWith("vorn/chat/app: version=3.1"));
    QCOMPARE(server.process.state(), QProcess::Running);
    // Nine queries: eight after the first reload and one after the broken file.
    QTRY_COMPARE(server.log().count(" query: "), 9);

    // Neither the broken catalogue nor the good one is loaded again while it stays as it is:
    // ten rescans pass without a line.
    const QString before = server.log();
    QTest::qWait(1000);
    QCOMPARE(server.log().mid(before.size()), QString());
}

void TestUpdateServer::picksUpReplacedCatalogue_data()
{
    QTest::addColumn<bool>("symbolicLink");

    QTest::newRow("link to the directory replaced by a rename") << true;
    QTest::newRow("directory moved away, another moved in") << false;
}

// The usual atomic publication replaces the catalogue directory by a rename, which the watch
// on the old directory does not see; the rescan finds it.
void TestUpdateServer::picksUpReplacedCatalogue()
{
    QFETCH(bool, symbolicLink);
    QTemporaryDir temp;
    const QString catalogue = temp.filePath("catalogue");
    // With a link, the content lives in v1 and the catalogue is a symbolic link to it. Otherwise
    // the catalogue is the directory itself.
    const QString published = temp.filePath(symbolicLink ? "v1" : "catalogue");
    QVERIFY(makeCatalogue(published));
    // A relative target, resolved against the link's own directory.
    if (symbolicLink)
        QVERIFY(QFile::link("v1", catalogue));
    Server server;
    // A rescan every second finds the replacement when the watch does not.
    QVERIFY(server.start(catalogue, {"--rescan", "1"}));
    const QByteArray asked = query(component("chat", "3.0"));
    QCOMPARE(describeReply(ask(server.port, asked)), QStringList({"vorn/chat/app: latest="}));

    const QString next = temp.filePath("v2");
    QVERIFY(makeCatalogue(next));
    QVERIFY(writeDescription(next + "/chat-3.1.update", publication("chat", "3.1")));
    if (symbolicLink) {
        // A new link renamed over the old one replaces it in one step.
        QVERIFY(QFile::link("v2", temp.filePath("catalogue.new")));
        QCOMPARE(::rename(qPrintable(temp.filePath("catalogue.new")), qPrintable(catalogue)), 0);
    } else {
        // The directory is moved away first, then the new one takes its name.
        QCOMPARE(::rename(qPrintable(catalogue), qPrintable(temp.filePath("old"))), 0);
        QCOMPARE(::rename(qPrintable(next), qPrintable(catalogue)), 0);
    }
    QElapsedTimer clock;
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(
        describeReply(ask(server.port, asked)).value(0).startsWith("vorn/chat/app: version=3.1"),
        10000);
    // With a 1 s rescan, the new catalogue must be served within 3 s of the rename.
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    // Either the rescan or the watch may report the reload.
    QTRY_VERIFY2(server.log().contains(QRegularExpression(
                     "catalogue reloaded \\((rescan|change)\\): 6 updates, sha256 [0-9a-f]{64}")),
                 qPrintable(server.log()));

    // What the old directory gets now is no longer served.
    if (!symbolicLink) {
        // A broken file in the moved-away directory must not be read: 1.5 s pass with no mention
        // of it.
        QVERIFY(writeRaw(temp.filePath("old") + "/broken.update", "<update>"));
        QTest::qWait(1500);
        QVERIFY2(!server.log().contains("broken.update"), qPrintable(server.log()));
    }
}

void TestUpdateServer::checksCatalogue_data()
{
    QTest::addColumn<QByteArray>("extra"); // written as extra.update; empty: none
    QTest::addColumn<bool>("missing");     // the directory does not exist
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message"); // on standard error

    QTest::newRow("good") << QByteArray() << false << 0 << QString();
    QTest::newRow("broken description")
        << QByteArray("<update><name>") << false << 1 << "extra.update: ";
    QTest::newRow("same version twice")
        << QByteArray("<update><project>vorn</project><name>core</name><type>app</type>"
                      "<version>2.0.0</version><link>http://h/core.zip</link></update>")
        << false << 1 << "publish the same version of vorn/core/app";
    QTest::newRow("delta without digest")
        << QByteArray("<update><project>vorn</project><name>core</name><type>app</type>"
                      "<version>2.1</version><link>http://h/core.zip</link><delta from='2.0'>"
                      "<link>http://h/d.zip</link><size>1</size></delta></update>")
        << false << 1 << "delta from \"2.0\": size and sha256 must be given";
    // No extra file, and no catalogue directory at all.
    QTest::newRow("no such directory") << QByteArray() << true << 1 << "no such directory";
}

// For a deploy pipeline: the status says whether the catalogue loads; when it does, standard
// output names what a server started on it serves, digest included.
void TestUpdateServer::checksCatalogue()
{
    QFETCH(QByteArray, extra);
    QFETCH(bool, missing);
    QFETCH(int, status);
    QFETCH(QString, message);
    QTemporaryDir temp;
    const QString catalogue = temp.filePath("catalogue");
    if (!missing)
        QVERIFY(makeCatalogue(catalogue));
    if (!extra.isEmpty())
        QVERIFY(writeRaw(catalogue + "/extra.update", extra));

    QProcess check;
    // Only checks the catalogue and exits, without listening.
    check.start(QStringLiteral(VORN_UPDATE_SERVER), {"--check-catalogue", catalogue});
    QVERIFY(check.waitForFinished(10000));
    const QString output = QString::fromUtf8(check.readAllStandardOutput());
    const QString errors = QString::fromUtf8(check.readAllStandardError());
    QCOMPARE(check.exitCode(), status);
    // A failure writes the cause and a summary to standard error, and nothing to standard output.
    if (status != 0) {
        QVERIFY2(errors.contains(message) && errors.contains("the catalogue does not load"),
                 qPrintable(errors));
        QCOMPARE(output, QString());
        return;
    }
    QVERIFY2(errors.isEmpty(), qPrintable(errors));
    // On success the last line of standard output ends with the count and digest, here 5 updates.
    const QRegularExpressionMatch served =
        QRegularExpression(": (5 updates, sha256 [0-9a-f]{64})\n$").match(output);
    QVERIFY2(served.hasMatch(), qPrintable(output));
    Server server;
    QVERIFY(server.start(catalogue));
    // A server started on the same catalogue logs the same count and digest.
    QVERIFY2(server.log().contains(served.captured(1)), qPrintable(server.log()));
}

void TestUpdateServer::showsDefaultsInHelp()
{
    QProcess help;
    help.start(QStringLiteral(VORN_UPDATE_SERVER), {"--help"});
    QVERIFY(help.waitForFinished(10000));
    QCOMPARE(help.exitCode(), 0);
    // simplified() joins the help's wrapped lines, so a phrase matches across a line break.
    const QString text = QString::fromUtf8(help.readAllStandardOutput()).simplified();
    for (const char *shown :
         {"--port <port> The TCP port to listen on. Default: 8443.",
          "end of its query. Default: 2.", "0 for none. Default: 60.",
          "IPv6 /56; 0 for no limit. Default: 64.", "IPv6 /48; 0 for no limit. Default: 256."})
        QVERIFY2(text.contains(QLatin1String(shown)), shown);
}

// Two servers behind the shipped HAProxy configuration; a stream of checks goes through the
// balancer while one server is killed. The balancer retries a refused connection on the other
// server, and its health checks take the dead one out within inter + fastinter, 1.5 s. At most
// the check under way at the kill fails; none fails once the balancer has noticed.
void TestUpdateServer::failsOverBehindBalancer()
{
    const QString haproxy =
        QStandardPaths::findExecutable("haproxy", {"/usr/sbin", "/usr/local/sbin", "/usr/bin"});
    // The run fails rather than skips when haproxy is missing.
    if (haproxy.isEmpty())
        QFAIL("haproxy is not installed: scripts/install-deps.sh installs it");
    QTemporaryDir temp;
    const QString catalogue = temp.filePath("catalogue");
    QVERIFY(makeCatalogue(catalogue));
    const QStringList behindBalancer{"--max-clients-per-address", "0", "--workers", "1"};
    Server first;
    Server second;
    QVERIFY(first.start(catalogue, behindBalancer));
    QVERIFY(second.start(catalogue, behindBalancer));
    const quint16 port = freePort();
    QFile configuration(temp.filePath("haproxy.cfg"));
    QVERIFY(configuration.open(QIODevice::WriteOnly) &&
            configuration.write(balancerConfiguration(port, {first.port, second.port})) > 0);
    configuration.close();
    QProcess balancer;
    // -db keeps haproxy in the foreground as a child of this process, so its standard error can be
    // read.
    balancer.start(haproxy, {"-db", "-f", configuration.fileName()});
    const auto stopBalancer = qScopeGuard([&balancer] {
        balancer.terminate();
        balancer.waitForFinished(5000);
    });
    QString balancerLog;
    const auto readBalancerLog = [&] {
        balancerLog += QString::fromUtf8(balancer.readAllStandardError());
        return balancerLog;
    };

    const QByteArray asked = query(component("core", "1.0") + component("chat", "3.0"));
    // The reply straight from the second server, which every balanced reply must match byte for
    // byte.
    const QByteArray direct = ask(second.port, asked);
    QCOMPARE(describeReply(direct).size(), 2);
    // Retried until the balancer listens and forwards.
    QTRY_COMPARE(ask(port, asked), direct);

    QElapsedTimer clock;
    clock.start();
    qint64 killedAt = -1;
    qint64 noticedAt = -1;
    int failedBeforeNotice = 0;
    int answered = 0;
    // Runs until 2 s after the balancer noticed the kill, and at most 20 s in all.
    while (noticedAt < 0 || clock.elapsed() < noticedAt + 2000) {
        QVERIFY2(clock.elapsed() < 20000, qPrintable(readBalancerLog()));
        QCoreApplication::processEvents(); // takes in what the processes logged
        const qint64 startedAt = clock.elapsed();
        const bool same = ask(port, asked) == direct;
        // Any check started after the notice must succeed.
        if (noticedAt >= 0 && startedAt > noticedAt)
            QVERIFY2(same, qPrintable(QStringLiteral("check at %1 ms failed after the balancer "
                                                     "noticed at %2 ms")
                                          .arg(startedAt)
                                          .arg(noticedAt)));
        failedBeforeNotice += same ? 0 : 1;
        answered += same ? 1 : 0;
        // Both servers serve before one is killed.
        if (killedAt < 0 && first.log().contains("vorn/core/app 1.0") &&
            second.log().count("vorn/core/app 1.0") > 1) {
            first.process.kill();
            killedAt = clock.elapsed();
        }
        // update1 is the first server's name in the generated configuration.
        if (killedAt >= 0 && noticedAt < 0 && readBalancerLog().contains("update1 is DOWN"))
            noticedAt = clock.elapsed();
    }
    // Over the whole run, at most one check failed, the one under way at the kill.
    QVERIFY2(failedBeforeNotice <= 1, qPrintable(QString::number(failedBeforeNotice)));
    // The balancer must notice within 4 s of the kill.
    QVERIFY2(noticedAt - killedAt < 4000,
             qPrintable(QStringLiteral("noticed %1 ms after the kill").arg(noticedAt - killedAt)));
    qInfo("%d checks answered; the balancer noticed the kill after %lld ms; %d check(s) failed "
          "before",
          answered, noticedAt - killedAt, failedBeforeNotice);
    QCOMPARE(second.process.state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(TestUpdateServer)
#include "tst_updateserver.moc"
