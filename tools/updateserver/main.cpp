// vorn-update-server: the reference update server. Answers the updater's update queries from a
// catalogue of published updates.
#include "catalogue.h"
#include "replysigner.h"
#include "serverlog.h"
#include "updateserver.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>
#include <QThread>

#include <csignal>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

constexpr int exitFailure = 1;
constexpr int exitUsage = 2;
// Descriptors beyond the clients': listening sockets, event loops, the catalogue's watches.
constexpr int descriptorReserve = 64;

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

struct Options
{
    QString catalogue;
    QHostAddress address;
    quint16 port = 0;
    ClientLimits limits;
    int maxClients = 0;
    int maxClientsPerAddress = 0;
    int workers = 0;
    QString replyKey;
    qint64 replyValiditySeconds = ReplySigner::DefaultValiditySeconds;
};

QString describe()
{
    return QStringLiteral(
        "Answers update queries with the newest published update of each component asked\n"
        "about. The catalogue directory holds one description file (*.update) per published\n"
        "update and is reloaded when it changes. Logs one line per query to standard error.\n"
        "Port 0 takes a free port; the port in use is logged at start. Worker threads share\n"
        "the port and the limits on clients. With --reply-key every reply is signed, so that\n"
        "updaters built with its public key (VORN_REPLY_PUBKEY) can tell that it is fresh\n"
        "and answers their own query.");
}

// A number option within [minimum, maximum]; returns false after a message.
bool readNumber(const QCommandLineParser &parser, const QString &option, double minimum,
                double maximum, double &value)
{
    bool ok = false;
    value = parser.value(option).toDouble(&ok);
    if (ok && value >= minimum && value <= maximum)
        return true;
    err() << "vorn-update-server: invalid --" << option << " " << parser.value(option)
          << "\nTry --help." << Qt::endl;
    return false;
}

bool parseOptions(const QStringList &arguments, Options &options, bool &help)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(describe());
    parser.addHelpOption();
    parser.addOptions({
        {"catalogue", "The catalogue directory (required).", "dir"},
        {"listen", "The address to listen on.", "address", "127.0.0.1"},
        {"port", "The TCP port to listen on.", "port", "8443"},
        {"timeout", "Seconds a client may take from connecting to closing.", "seconds", "10"},
        {"max-query-bytes", "The largest query accepted.", "bytes", "65536"},
        {"max-clients", "Clients served at once; more are refused.", "count", "4096"},
        {"max-clients-per-address",
         "Clients served at once from one address (IPv6: one /64 network); 0 for no limit.",
         "count", "16"},
        {"max-components", "Components one query may name; past it the client is closed.", "count",
         "256"},
        {"workers", "Worker threads, each with its own event loop.", "count",
         QString::number(QThread::idealThreadCount())},
        {"reply-key",
         "Signs every reply with this Ed25519 private key (PKCS#8 PEM, as "
         "\"vorn-mkpackage --make-key-pair\" writes it); not the package key.",
         "file"},
        {"reply-validity", "Seconds a signed reply stays valid.", "seconds",
         QString::number(ReplySigner::DefaultValiditySeconds)},
    });
    if (!parser.parse(arguments)) {
        err() << "vorn-update-server: " << parser.errorText() << "\nTry --help." << Qt::endl;
        return false;
    }
    help = parser.isSet("help");
    if (help) {
        QTextStream(stdout) << parser.helpText();
        return false;
    }
    if (!parser.isSet("catalogue")) {
        err() << "vorn-update-server: missing --catalogue\nTry --help." << Qt::endl;
        return false;
    }
    options.catalogue = parser.value("catalogue");
    if (!options.address.setAddress(parser.value("listen"))) {
        err() << "vorn-update-server: invalid --listen " << parser.value("listen") << Qt::endl;
        return false;
    }
    double port, timeout, maxBytes, maxClients, perAddress, maxComponents, workers, validity;
    if (!readNumber(parser, "port", 0, 65535, port) ||
        !readNumber(parser, "timeout", 0.001, 3600, timeout) ||
        !readNumber(parser, "max-query-bytes", 16, 1 << 30, maxBytes) ||
        !readNumber(parser, "max-clients", 1, 1 << 20, maxClients) ||
        !readNumber(parser, "max-clients-per-address", 0, 1 << 20, perAddress) ||
        !readNumber(parser, "max-components", 1, 1 << 20, maxComponents) ||
        !readNumber(parser, "workers", 1, 256, workers) ||
        !readNumber(parser, "reply-validity", 1, 100.0 * 365 * 24 * 60 * 60, validity))
        return false;
    if (parser.isSet("reply-validity") && !parser.isSet("reply-key")) {
        err() << "vorn-update-server: --reply-validity needs --reply-key\nTry --help." << Qt::endl;
        return false;
    }
    options.replyKey = parser.value("reply-key");
    options.replyValiditySeconds = qint64(validity);
    options.port = quint16(port);
    options.limits.timeoutMs = int(timeout * 1000);
    options.limits.maxQueryBytes = qint64(maxBytes);
    options.limits.maxComponents = int(maxComponents);
    options.maxClients = int(maxClients);
    options.maxClientsPerAddress = int(perAddress);
    options.workers = int(workers);
    return true;
}

// Ends the event loop on SIGTERM and SIGINT, so that the log is written out and the workers
// stop before the process ends. The signals are blocked in every thread (threads inherit the
// mask of the thread that starts them) and read from a descriptor instead.
bool quitOnTermination(QCoreApplication &app)
{
    sigset_t termination;
    sigemptyset(&termination);
    sigaddset(&termination, SIGTERM);
    sigaddset(&termination, SIGINT);
    if (pthread_sigmask(SIG_BLOCK, &termination, nullptr) != 0)
        return false;
    const int fd = signalfd(-1, &termination, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0)
        return false;
    auto *notifier = new QSocketNotifier(fd, QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    return true;
}

// Every client holds a descriptor, and so do the refused ones for a moment. Raises the limit
// of open descriptors as far as allowed; false when it stays too low for maxClients.
bool allowDescriptors(int maxClients)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    return getrlimit(RLIMIT_NOFILE, &limit) == 0 &&
           limit.rlim_cur >= rlim_t(maxClients) + descriptorReserve;
}

// The signer of the replies, or null after naming the key file and the reason.
std::shared_ptr<const ReplySigner> loadReplySigner(const Options &options)
{
    auto key = std::make_unique<SigningKey>();
    QString error;
    if (!key->load(options.replyKey, error)) {
        err() << "vorn-update-server: " << error << Qt::endl;
        return nullptr;
    }
    if (SigningKey::isReadableByOthers(options.replyKey))
        err() << "vorn-update-server: warning: the reply key " << options.replyKey
              << " can be read by other users; chmod 600 it" << Qt::endl;
    return std::make_shared<const ReplySigner>(std::move(key), options.replyValiditySeconds);
}

// The catalogue, or null after naming each bad file.
std::shared_ptr<Catalogue> loadCatalogue(const QString &directory)
{
    auto catalogue = std::make_shared<Catalogue>();
    QStringList problems;
    QStringList warnings;
    const bool loaded = catalogue->load(directory, problems, warnings);
    for (const QString &warning : warnings)
        err() << "vorn-update-server: warning: " << warning << Qt::endl;
    for (const QString &problem : problems)
        err() << "vorn-update-server: " << problem << Qt::endl;
    return loaded ? catalogue : nullptr;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // A client that goes away mid-reply must not end the server.
    std::signal(SIGPIPE, SIG_IGN);

    Options options;
    bool help = false;
    if (!parseOptions(app.arguments(), options, help))
        return help ? 0 : exitUsage;

    if (!quitOnTermination(app)) {
        err() << "vorn-update-server: cannot watch for termination signals" << Qt::endl;
        return exitFailure;
    }

    if (!options.replyKey.isEmpty()) {
        options.limits.replySigner = loadReplySigner(options);
        if (!options.limits.replySigner)
            return exitFailure;
    }
    std::shared_ptr<Catalogue> catalogue = loadCatalogue(options.catalogue);
    if (!catalogue)
        return exitFailure;
    if (!allowDescriptors(options.maxClients))
        err() << "vorn-update-server: warning: the limit of open files is below --max-clients + "
              << descriptorReserve << "; clients beyond it wait unaccepted" << Qt::endl;
    const int updates = catalogue->size();
    ServerLog log;
    ConnectionSlots connections(options.maxClients, options.maxClientsPerAddress);
    UpdateServer server(options.catalogue, std::move(catalogue), options.limits, connections, log);
    QString error;
    if (!server.listen(options.address, options.port, options.workers, error)) {
        err() << "vorn-update-server: cannot listen on " << options.address.toString() << ':'
              << options.port << ": " << error << Qt::endl;
        return exitFailure;
    }
    log.server(QStringLiteral("%1 updates from %2; listening on %3:%4 with %5 workers")
                   .arg(QString::number(updates), options.catalogue, options.address.toString(),
                        QString::number(server.port()), QString::number(options.workers)));
    log.flush();
    return app.exec();
}
