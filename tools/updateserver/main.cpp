// vorn-update-server: the reference update server. Answers the updater's update queries from a
// catalogue of published updates.
#include "catalogue.h"
#include "replysigner.h"
#include "serverlog.h"
#include "serversignals.h"
#include "updateserver.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QScopeGuard>
#include <QTextStream>
#include <QThread>

#include <csignal>
#include <sys/resource.h>

namespace {

// The exit status for a run that fails after its options were read: the catalogue, signals, the
// reply key or listening.
constexpr int exitFailure = 1;
// The exit status whenever parseOptions fails for any reason other than --help.
constexpr int exitUsage = 2;
// Descriptors beyond the clients': listening sockets, event loops, the catalogue's watches.
constexpr int descriptorReserve = 64;

// One stream over standard error, made on first use and kept for the whole run. Each message ends
// with Qt::endl, which flushes it.
QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

// Filled by parseOptions. main sets limits.replySigner later, and only when --reply-key names a
// file.
struct Options
{
    QString catalogue;
    QString checkCatalogue; // set: check this catalogue and exit
    QHostAddress address;
    quint16 port = 0;
    ClientLimits limits;
    int maxClients = 0;
    NetworkLimits networkLimits;
    int workers = 0;
    // 0 for no rescan, otherwise at least 1 (see readNumbers).
    int rescanMs = 0;
    QString replyKey;
    // Overwritten by readReplyOptions with the value of --reply-validity, which defaults to this
    // same number.
    qint64 replyValiditySeconds = ReplySigner::DefaultValiditySeconds;
};

// Shown above the options by --help.
QString describe()
{
    return QStringLiteral(
        "Answers update queries with the newest published update of each component asked\n"
        "about. The catalogue directory holds one description file (*.update) per published\n"
        "update. It is reloaded on SIGHUP, when the directory reports a change, and when a\n"
        "rescan every --rescan seconds finds one; a catalogue that does not load leaves the\n"
        "last good one in service. Logs one line per query to standard error. Port 0 takes a\n"
        "free port; the port in use is logged at start. Worker threads share the port and the\n"
        "limits on clients. With --reply-key every reply is signed, so that updaters built\n"
        "with its public key (VORN_REPLY_PUBKEY) can tell that it is fresh and answers their\n"
        "own query.");
}

// An option whose help text ends with its default.
QCommandLineOption option(const QString &name, const QString &description, const QString &valueName,
                          const QString &defaultValue, const QString &shownDefault = {})
{
    // For example, option("port", "The TCP port to listen on.", "port", "8443") shows "The TCP
    // port to listen on. Default: 8443." and gives "8443" when --port is absent. shownDefault
    // changes only the shown text: for --workers the help reads "the number of cores (8 here)"
    // while the value stays "8".
    return QCommandLineOption(
        name,
        QStringLiteral("%1 Default: %2.")
            .arg(description, shownDefault.isEmpty() ? defaultValue : shownDefault),
        valueName, defaultValue);
}

void addOptions(QCommandLineParser &parser)
{
    // The network defaults come from a default NetworkLimits, so the help and the parsed values
    // agree with its initialisers.
    const NetworkLimits networks;
    // The core count is passed as text, so readNumbers checks it like any value typed in.
    const QString cores = QString::number(QThread::idealThreadCount());
    // The options without a default (catalogue, check-catalogue, reply-key) give an empty value
    // when absent; isSet tells whether they were given.
    parser.addOptions({
        {"catalogue", "The catalogue directory (required).", "dir"},
        {"check-catalogue",
         "Checks the catalogue directory and exits: status 0 and what it serves on standard "
         "output when it loads, else status 1 and the reasons on standard error.",
         "dir"},
        option("listen", "The address to listen on.", "address", "127.0.0.1"),
        option("port", "The TCP port to listen on.", "port", "8443"),
        option("timeout", "Seconds a client may take from connecting to closing.", "seconds", "10"),
        option("query-timeout",
               "Seconds a client may take from connecting to the end of its query.", "seconds",
               "2"),
        option("rescan",
               "Seconds between looks at the catalogue for changes that no watch reports "
               "(a directory replaced by a rename, shared storage); 0 for none.",
               "seconds", "60"),
        option("max-query-bytes", "The largest query accepted.", "bytes", "65536"),
        option("max-clients", "Clients served at once; more are refused.", "count", "4096"),
        option("max-clients-per-address",
               "Clients served at once from one IPv4 address or IPv6 /64; 0 for no limit.", "count",
               QString::number(networks.perAddress)),
        option("max-clients-per-56", "Clients served at once from one IPv6 /56; 0 for no limit.",
               "count", QString::number(networks.per56)),
        option("max-clients-per-48", "Clients served at once from one IPv6 /48; 0 for no limit.",
               "count", QString::number(networks.per48)),
        option("max-components", "Components one query may name; past it the client is closed.",
               "count", "256"),
        option("workers", "Worker threads, each with its own event loop.", "count", cores,
               QStringLiteral("the number of cores (%1 here)").arg(cores)),
        {"reply-key",
         "Signs every reply with this Ed25519 private key (PKCS#8 PEM, as "
         "\"vorn-mkpackage --make-key-pair\" writes it); not the package key.",
         "file"},
        option("reply-validity", "Seconds a signed reply stays valid.", "seconds",
               QString::number(ReplySigner::DefaultValiditySeconds)),
    });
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

bool readNumbers(const QCommandLineParser &parser, Options &options)
{
    // All are read as doubles and converted only after every one has passed its range.
    double port, timeout, queryTimeout, rescan, maxBytes, maxClients, perAddress, per56, per48,
        maxComponents, workers;
    // The chain stops at the first bad option, so one message is written. Timeouts must be at
    // least 0.001 s, which is 1 ms once converted.
    if (!readNumber(parser, "port", 0, 65535, port) ||
        !readNumber(parser, "timeout", 0.001, 3600, timeout) ||
        !readNumber(parser, "query-timeout", 0.001, 3600, queryTimeout) ||
        !readNumber(parser, "rescan", 0, 86400, rescan) ||
        !readNumber(parser, "max-query-bytes", 16, 1 << 30, maxBytes) ||
        !readNumber(parser, "max-clients", 1, 1 << 20, maxClients) ||
        !readNumber(parser, "max-clients-per-address", 0, 1 << 20, perAddress) ||
        !readNumber(parser, "max-clients-per-56", 0, 1 << 20, per56) ||
        !readNumber(parser, "max-clients-per-48", 0, 1 << 20, per48) ||
        !readNumber(parser, "max-components", 1, 1 << 20, maxComponents) ||
        !readNumber(parser, "workers", 1, 256, workers))
        return false;
    options.port = quint16(port);
    // Seconds become milliseconds: 0.5 gives 500 and 3600 gives 3600000, which fits an int. int()
    // truncates, so 0.0015 gives 1.
    options.limits.timeoutMs = int(timeout * 1000);
    options.limits.queryTimeoutMs = int(queryTimeout * 1000);
    options.limits.maxQueryBytes = qint64(maxBytes);
    options.limits.maxComponents = int(maxComponents);
    options.maxClients = int(maxClients);
    // In the order of NetworkLimits' fields: perAddress, per56, per48.
    options.networkLimits = {int(perAddress), int(per56), int(per48)};
    options.workers = int(workers);
    // A rescan of less than a millisecond would be none at all.
    options.rescanMs = rescan > 0 ? std::max(1, int(rescan * 1000)) : 0;
    return true;
}

bool readReplyOptions(const QCommandLineParser &parser, Options &options)
{
    double validity = 0;
    // The upper bound is 100 × 365 × 86400 = 3153600000 seconds, beyond an int, hence the qint64
    // at the assignment below.
    if (!readNumber(parser, "reply-validity", 1, 100.0 * 365 * 24 * 60 * 60, validity))
        return false;
    // The default validity always parses, so only an explicitly given --reply-validity is refused
    // without a key.
    if (parser.isSet("reply-validity") && !parser.isSet("reply-key")) {
        err() << "vorn-update-server: --reply-validity needs --reply-key\nTry --help." << Qt::endl;
        return false;
    }
    // Empty when --reply-key is absent, and main takes empty as no signing.
    options.replyKey = parser.value("reply-key");
    options.replyValiditySeconds = qint64(validity);
    return true;
}

// Returns true only when the options are complete. On --help it prints the help, sets help and
// returns false, so that main exits with 0.
bool parseOptions(const QStringList &arguments, Options &options, bool &help)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(describe());
    parser.addHelpOption();
    addOptions(parser);
    // Unknown options and missing values fail here, before any value is read.
    if (!parser.parse(arguments)) {
        err() << "vorn-update-server: " << parser.errorText() << "\nTry --help." << Qt::endl;
        return false;
    }
    help = parser.isSet("help");
    if (help) {
        QTextStream(stdout) << parser.helpText();
        return false;
    }
    // A check does not need --catalogue. The other options are still read and range-checked, so a
    // bad one fails a check too.
    options.checkCatalogue = parser.value("check-catalogue");
    if (parser.isSet("check-catalogue") && options.checkCatalogue.isEmpty()) {
        err() << "vorn-update-server: --check-catalogue needs a directory" << Qt::endl;
        return false;
    }
    if (!parser.isSet("catalogue") && options.checkCatalogue.isEmpty()) {
        err() << "vorn-update-server: missing --catalogue\nTry --help." << Qt::endl;
        return false;
    }
    options.catalogue = parser.value("catalogue");
    // Takes IPv4 or IPv6 text, not host names.
    if (!options.address.setAddress(parser.value("listen"))) {
        err() << "vorn-update-server: invalid --listen " << parser.value("listen") << Qt::endl;
        return false;
    }
    if (!readNumbers(parser, options) || !readReplyOptions(parser, options))
        return false;
    return true;
}

// Every client holds a descriptor, and so do the refused ones for a moment. Raises the limit
// of open descriptors as far as allowed; false when it stays too low for maxClients.
bool allowDescriptors(int maxClients)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    // Raises the soft limit to the hard one. The setrlimit result is ignored; the second getrlimit
    // reads what actually took effect. For example, --max-clients 4096 needs at least 4096 + 64 =
    // 4160 descriptors.
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    return getrlimit(RLIMIT_NOFILE, &limit) == 0 &&
           limit.rlim_cur >= rlim_t(maxClients) + descriptorReserve;
}

// The signer of the replies, or null after naming the key file and the reason.
std::shared_ptr<const ReplySigner> loadReplySigner(const Options &options)
{
    // The key is moved into the signer at the end. The signer is const and shared, so every worker
    // signs with the same one.
    auto key = std::make_unique<SigningKey>();
    QString error;
    if (!key->load(options.replyKey, error)) {
        err() << "vorn-update-server: " << error << Qt::endl;
        return nullptr;
    }
    // Only a warning: the server still starts.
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
    // Warnings are written even when the load succeeds, and problems are written before null is
    // returned.
    const bool loaded = catalogue->load(directory, problems, warnings);
    for (const QString &warning : warnings)
        err() << "vorn-update-server: warning: " << warning << Qt::endl;
    for (const QString &problem : problems)
        err() << "vorn-update-server: " << problem << Qt::endl;
    return loaded ? catalogue : nullptr;
}

// Where Qt's own messages go while serving (a watch that cannot be added, say): written to
// standard error directly, they could block the main thread on a log that nobody reads.
ServerLog *qtMessageLog = nullptr;

// The type and context are dropped: each message becomes one server line. The handler is installed
// only while qtMessageLog is set.
void logQtMessage(QtMsgType, const QMessageLogContext &, const QString &text)
{
    if (qtMessageLog)
        qtMessageLog->server(text);
}

// For a deploy pipeline: the same checks as a load, and the digest a server logs once it
// serves this catalogue.
int checkCatalogue(const QString &directory)
{
    const std::shared_ptr<Catalogue> catalogue = loadCatalogue(directory);
    if (!catalogue) {
        err() << "vorn-update-server: " << directory << ": the catalogue does not load" << Qt::endl;
        return exitFailure;
    }
    // Writes the summary on standard output and exits 0, the status a pipeline can test.
    QTextStream(stdout) << directory << ": " << catalogue->summary() << Qt::endl;
    return 0;
}

int serve(QCoreApplication &app, const Options &options)
{
    // Signals are watched first, so a server that could not be stopped or reloaded never loads the
    // catalogue or listens.
    ServerSignals signalReader;
    QString error;
    if (!signalReader.open(error)) {
        err() << "vorn-update-server: cannot watch for signals: " << error << Qt::endl;
        return exitFailure;
    }
    std::shared_ptr<Catalogue> catalogue = loadCatalogue(options.catalogue);
    if (!catalogue)
        return exitFailure;
    // Only a warning: serving goes on with the descriptors there are.
    if (!allowDescriptors(options.maxClients))
        err() << "vorn-update-server: warning: the limit of open files is below --max-clients + "
              << descriptorReserve << "; clients beyond it wait unaccepted" << Qt::endl;
    // Taken here because catalogue is moved into the server below, and a moved-from shared_ptr is
    // null.
    const QString served = catalogue->summary();
    ServerLog log;
    qtMessageLog = &log;
    const QtMessageHandler previousHandler = qInstallMessageHandler(logQtMessage);
    // The guard is declared after log, so it is destroyed first and clears the handler and the
    // pointer before log goes away.
    const auto restoreHandler = qScopeGuard([previousHandler] {
        qInstallMessageHandler(previousHandler);
        qtMessageLog = nullptr;
    });
    // Declared before server, so the server is destroyed before the slots and the log it refers
    // to.
    ConnectionSlots connections(options.maxClients, options.networkLimits);
    UpdateServer server(options.catalogue, std::move(catalogue), options.limits, connections, log,
                        options.rescanMs);
    // A termination request ends app.exec(), and serve returns its status.
    QObject::connect(&signalReader, &ServerSignals::terminationRequested, &app,
                     &QCoreApplication::quit);
    // server is the context object, so the connection goes away with it.
    QObject::connect(&signalReader, &ServerSignals::reloadRequested, &server,
                     [&server] { server.reload("SIGHUP"); });
    // Listening comes last, after the catalogue is in the server and the signals are connected.
    // With port 0, server.port() below gives the port actually taken.
    if (!server.listen(options.address, options.port, options.workers, error)) {
        err() << "vorn-update-server: cannot listen on " << options.address.toString() << ':'
              << options.port << ": " << error << Qt::endl;
        return exitFailure;
    }
    // IPv6 is bracketed so that the port stays apart, as in "[::1]:8443".
    const QString address = options.address.protocol() == QAbstractSocket::IPv6Protocol
                                ? '[' + options.address.toString() + ']'
                                : options.address.toString();
    log.server(QStringLiteral("catalogue %1: %2; listening on %3:%4 with %5 workers")
                   .arg(options.catalogue, served, address, QString::number(server.port()),
                        QString::number(options.workers)));
    // Flushed before the event loop takes over the thread.
    log.flush();
    return app.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    // Made first, so that app.arguments() is ready for parseOptions.
    QCoreApplication app(argc, argv);
    // A client that goes away mid-reply must not end the server.
    std::signal(SIGPIPE, SIG_IGN);

    Options options;
    bool help = false;
    // --help exits 0, and any other parse failure exits with the usage status 2.
    if (!parseOptions(app.arguments(), options, help))
        return help ? 0 : exitUsage;
    // A check returns before the reply key is loaded, so a check never reads --reply-key.
    if (!options.checkCatalogue.isEmpty())
        return checkCatalogue(options.checkCatalogue);
    // The key is loaded before serve, so a bad key stops the start before any signal, catalogue or
    // socket is set up.
    if (!options.replyKey.isEmpty()) {
        options.limits.replySigner = loadReplySigner(options);
        if (!options.limits.replySigner)
            return exitFailure;
    }
    return serve(app, options);
}
