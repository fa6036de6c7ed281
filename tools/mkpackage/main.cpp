// vorn-mkpackage: writes the update package that turns a component's old file tree into its
// new one, refusing anything that the updater would refuse or install wrongly.
#include "catalogueentry.h"
#include "componenttype.h"
#include "deltaplan.h"
#include "filetree.h"
#include "packagecheck.h"
#include "packagefacts.h"
#include "packagelink.h"
#include "packagenames.h"
#include "packageplan.h"
#include "packagewriter.h"
#include "pathguard.h"
#include "signingkey.h"
#include "stagedfile.h"
#include "updatekey.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>
#include <QUrl>

#include <algorithm>

namespace {

// These match the exit statuses that describe() lists; success returns 0.
constexpr int exitRefused = 1;
constexpr int exitUsage = 2;

// Function-local statics: each stream is made on first use and shared by every later call.
QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

// Every problem gets its own line, so one run shows everything that was found, followed by one
// closing line; the result is the status for main to return.
int refuse(const QStringList &problems)
{
    for (const QString &problem : problems)
        err() << "vorn-mkpackage: " << problem << Qt::endl;
    err() << "vorn-mkpackage: nothing written" << Qt::endl;
    return exitRefused;
}

// Filled by exactly one of the three command readers; the fields that command does not use stay
// empty.
struct Options
{
    PackageIdentity identity;
    QString version;
    QString oldTree;
    QString newTree;
    QString archivePath;
    QString signKey;
    QString entryPath;
    QString link;
    // The version that the delta package applies to; empty without --delta.
    QString deltaFrom;
    QString deltaArchivePath;
    QString deltaLink;
    bool replace = false;
    QString description;
    QString changelogPath;
    // The updaters' public key, as given to --expect-public-key or --public-key.
    QString expectedKey;
    // Set for the key-pair command, which takes no other option.
    QString keyPairPath;
    // Set for the check command, which takes only --public-key.
    bool check = false;
    QString checkEntry;
    QString checkArchive;
    QString checkDelta;
};

QString describe()
{
    return QStringLiteral(
        "Writes the update package of one component: a zip archive with every new or changed\n"
        "file of the new tree (by content or mode), laid out as under the install root, and\n"
        "the manifest X.xml for the archive X.zip, which adds those files and removes the\n"
        "files that the new tree no longer has. Without --old every file is added.\n"
        "Publish the archive under a link whose path is \"/X.zip\".\n\n"
        "With --delta it also writes, beside the archive, the delta package from the version\n"
        "of the old tree: each changed file as a zstd patch against the installed one (where\n"
        "that is smaller than the file), the other files as in the full package. Updaters of\n"
        "that version fetch it instead of the full package.\n\n"
        "With --sign-key it prints the archive's size, SHA-256 digest and Ed25519 signature,\n"
        "and with --catalogue-entry writes them with the update's identity and link into a\n"
        "description file for vorn-update-server's catalogue. Write that entry outside the\n"
        "live catalogue, upload the archive, confirm both with --check, and only then move\n"
        "the entry into the catalogue.\n\n"
        "Examples:\n"
        "  vorn-mkpackage --make-key-pair keys/vorn-update.key\n"
        "  vorn-mkpackage --project vorn --name core --type app --version 2.0 \\\n"
        "      --old vorn-1.0/ --new vorn-2.0/ --output out/core-2.0.zip\n"
        "  vorn-mkpackage --project vorn --name core --type app --version 2.0 \\\n"
        "      --old vorn-1.0/ --new vorn-2.0/ --output out/ \\\n"
        "      --sign-key keys/vorn-update.key --expect-public-key keys/vorn-update.key.pub \\\n"
        "      --catalogue-entry staging/ --link http://packages.example.com/core-2.0.zip \\\n"
        "      --description \"Vornim core\" --changelog changes-2.0.txt \\\n"
        "      --delta 1.9 --delta-link http://packages.example.com/core-2.0-from-1.9.zip\n"
        "  vorn-mkpackage --check staging/core-2.0.update out/core-2.0.zip \\\n"
        "      --check-delta out/core-2.0-from-1.9.zip --public-key keys/vorn-update.key.pub\n\n"
        "Exit status: 0 written (or checked), 1 refused or failed (nothing written) or check\n"
        "failed, 2 usage error.");
}

// Always returns false, so a reader can end with return usageError(...).
bool usageError(const QString &problem)
{
    err() << "vorn-mkpackage: " << problem << "\nTry --help." << Qt::endl;
    return false;
}

// A directory given as path stands for the file named after the component and version in it.
QString fileIn(const QString &path, const Options &options, const char *suffix)
{
    // Only an existing directory is expanded: --output out/ with name core and version 2.0 gives
    // out/core-2.0.zip; any other path is taken as the file, whether or not it exists.
    if (!QFileInfo(path).isDir())
        return path;
    return PathGuard::join(path, options.identity.name + '-' + options.version + suffix);
}

// The key-pair command stands alone; returns false after a usage message.
bool readKeyPairCommand(const QCommandLineParser &parser, Options &options)
{
    // optionNames() lists the options as written on the command line; since each option has a
    // single name, removing the command's own name leaves exactly the ones that do not belong.
    QStringList others = parser.optionNames();
    others.removeAll(QStringLiteral("make-key-pair"));
    if (!others.isEmpty() || !parser.positionalArguments().isEmpty())
        return usageError(QStringLiteral("--make-key-pair takes no other option or argument"));
    // The path is taken as given; makeKeyPair checks it.
    options.keyPairPath = parser.value("make-key-pair");
    return true;
}

// The check command takes the entry and the archive, and the key; returns false after a usage
// message.
bool readCheckCommand(const QCommandLineParser &parser, const QCommandLineOption &publicKey,
                      const QCommandLineOption &checkDelta, Options &options)
{
    QStringList others = parser.optionNames();
    others.removeAll(QStringLiteral("check"));
    // names().constFirst() is the option's only name here, the same string that optionNames()
    // reports.
    others.removeAll(publicKey.names().constFirst());
    others.removeAll(checkDelta.names().constFirst());
    if (!others.isEmpty())
        return usageError(QStringLiteral("--check takes no option but --public-key and "
                                         "--check-delta"));
    // Set but empty, as in --check-delta "", would otherwise be taken as no delta to check.
    if (parser.isSet(checkDelta) && parser.value(checkDelta).isEmpty())
        return usageError(QStringLiteral("--check-delta needs a value"));
    const QStringList arguments = parser.positionalArguments();
    // Exactly two positional arguments, entry first; one or three are refused.
    if (arguments.size() != 2)
        return usageError(QStringLiteral("--check needs the catalogue entry and the archive: "
                                         "--check ENTRY ARCHIVE"));
    // Without --public-key, expectedKey stays empty and runCheck hands an empty key to
    // PackageCheck.
    if (parser.isSet(publicKey) && parser.value(publicKey).isEmpty())
        return usageError(QStringLiteral("--public-key needs a value"));
    options.check = true;
    options.checkEntry = arguments.at(0);
    options.checkArchive = arguments.at(1);
    options.checkDelta = parser.value(checkDelta);
    options.expectedKey = parser.value(publicKey);
    return true;
}

// The options of the command line.
struct CommandLine
{
    // The first argument of each option is the name that messages show after --; the last one,
    // where given, makes the option take a value.
    const QCommandLineOption project{"project", "Project of the component, e.g. vorn.", "project"};
    const QCommandLineOption name{"name", "Name of the component, e.g. core.", "name"};
    const QCommandLineOption type{"type", "Type of the component: app or plugin.", "type"};
    const QCommandLineOption version{"version", "Version of the new tree, e.g. 2.0.", "version"};
    const QCommandLineOption oldTree{"old", "The installed (old) tree; omit for a first release.",
                                     "dir"};
    const QCommandLineOption newTree{"new", "The new tree.", "dir"};
    const QCommandLineOption output{"output",
                                    "The archive to write, ending in .zip, or an existing "
                                    "directory to write <name>-<version>.zip into.",
                                    "path"};
    const QCommandLineOption signKey{
        "sign-key", "Sign the archive with this private key file (PEM, Ed25519).", "file"};
    const QCommandLineOption entry{
        "catalogue-entry",
        "Also write the update's description file for vorn-update-server, ending in .update, "
        "or into an existing directory as <name>-<version>.update. Needs --link.",
        "path"};
    const QCommandLineOption link{
        "link",
        "The address the archive is published at, http://<host>/<archive name>, without a "
        "port; a blank in the name is written %20.",
        "url"};
    const QCommandLineOption delta{
        "delta",
        "Also write the delta package from this version (that of --old) beside the archive, as "
        "<name>-<version>-from-<version>.zip.",
        "version"};
    const QCommandLineOption deltaLink{
        "delta-link",
        "With --catalogue-entry and --delta: the address the delta package is published at, "
        "as for --link.",
        "url"};
    const QCommandLineOption replace{
        "replace", "Replace an existing catalogue entry (which may hold texts added by hand)."};
    const QCommandLineOption description{
        "description", "The update's description for the catalogue entry.", "text"};
    const QCommandLineOption changelog{
        "changelog", "The update's changelog for the catalogue entry: a UTF-8 text file.", "file"};
    const QCommandLineOption expectPublicKey{
        "expect-public-key",
        "Refuse to sign unless --sign-key is the private key of this public key (base64, or a "
        "file holding it such as the .pub file): the key the updaters are built with.",
        "key"};
    const QCommandLineOption check{
        "check",
        "Only check, before publishing, the catalogue entry ENTRY against the archive ARCHIVE: "
        "the entry's link names the archive, and its size, digest and signature match it."};
    const QCommandLineOption checkDelta{
        "check-delta",
        "With --check: also check this delta archive against the entry's delta whose link names "
        "it: its size, digest, manifest and signature.",
        "archive"};
    const QCommandLineOption publicKey{
        "public-key",
        "With --check: the public key the updaters are built with (base64, or a file holding "
        "it), which the signature must verify with.",
        "key"};
    const QCommandLineOption keyPair{
        "make-key-pair",
        "Only make a signing key pair: the private key into this new file (mode 0600), the "
        "public key into the file with .pub added, and print the public key.",
        "file"};

    // The order here is the order of the options in --help.
    QList<QCommandLineOption> all() const
    {
        return {project,   name,    type,  version,    newTree,         oldTree,  output,
                signKey,   entry,   link,  delta,      deltaLink,       replace,  description,
                changelog, keyPair, check, checkDelta, expectPublicKey, publicKey};
    }
};

// The package command; returns false after a usage message.
bool readPackageCommand(const QCommandLineParser &parser, const CommandLine &line, Options &options)
{
    // All missing required options are gathered into one message, e.g. missing --name, --output.
    QStringList missing;
    for (const QCommandLineOption *option :
         {&line.project, &line.name, &line.type, &line.version, &line.newTree, &line.output}) {
        if (!parser.isSet(*option))
            missing << "--" + option->names().constFirst();
    }
    // The dependent options: --catalogue-entry needs --link, --delta needs --old, and an entry
    // with a delta also needs --delta-link.
    if (parser.isSet(line.entry) && !parser.isSet(line.link))
        missing << QStringLiteral("--link (for --catalogue-entry)");
    if (parser.isSet(line.delta) && !parser.isSet(line.oldTree))
        missing << QStringLiteral("--old (for --delta)");
    if (parser.isSet(line.entry) && parser.isSet(line.delta) && !parser.isSet(line.deltaLink))
        missing << QStringLiteral("--delta-link (for --catalogue-entry with --delta)");
    if (!missing.isEmpty())
        return usageError(QStringLiteral("missing ") + missing.join(", "));
    if (!parser.positionalArguments().isEmpty())
        return usageError(QStringLiteral("unexpected argument ") +
                          parser.positionalArguments().constFirst());
    // These only feed the catalogue entry, so without --catalogue-entry they are refused rather
    // than ignored.
    for (const QCommandLineOption *option :
         {&line.link, &line.deltaLink, &line.replace, &line.description, &line.changelog}) {
        if (parser.isSet(*option) && !parser.isSet(line.entry))
            return usageError(QStringLiteral("--%1 is only used with --catalogue-entry")
                                  .arg(option->names().constFirst()));
    }
    if (parser.isSet(line.deltaLink) && !parser.isSet(line.delta))
        return usageError(QStringLiteral("--delta-link is only used with --delta"));
    if (parser.isSet(line.expectPublicKey) && !parser.isSet(line.signKey))
        return usageError(QStringLiteral("--expect-public-key is only used with --sign-key"));
    // These options belong to the check command, which parseOptions chooses before this reader
    // whenever --check is set.
    for (const QCommandLineOption *option : {&line.publicKey, &line.checkDelta}) {
        if (parser.isSet(*option))
            return usageError(
                QStringLiteral("--%1 is only used with --check").arg(option->names().constFirst()));
    }
    // Further on, an empty field means "not asked for", as with an empty sign key meaning no
    // signature, so an explicitly empty value is refused here.
    for (const QCommandLineOption *option :
         {&line.signKey, &line.entry, &line.link, &line.deltaLink, &line.changelog,
          &line.expectPublicKey}) {
        if (parser.isSet(*option) && parser.value(*option).isEmpty())
            return usageError(
                QStringLiteral("--%1 needs a value").arg(option->names().constFirst()));
    }
    options.identity = {parser.value(line.project), parser.value(line.name),
                        parser.value(line.type)};
    options.version = parser.value(line.version);
    options.oldTree = parser.value(line.oldTree);
    options.newTree = parser.value(line.newTree);
    options.signKey = parser.value(line.signKey);
    options.entryPath = parser.value(line.entry);
    options.link = parser.value(line.link);
    options.deltaFrom = parser.value(line.delta);
    options.deltaLink = parser.value(line.deltaLink);
    options.replace = parser.isSet(line.replace);
    options.description = parser.value(line.description);
    options.changelogPath = parser.value(line.changelog);
    options.expectedKey = parser.value(line.expectPublicKey);
    // fileIn uses the name and version, so those are set first; the delta archive then goes beside
    // the resolved archive: out/core-2.0.zip with --delta 1.9 gives out/core-2.0-from-1.9.zip.
    options.archivePath = fileIn(parser.value(line.output), options, ".zip");
    if (parser.isSet(line.delta))
        options.deltaArchivePath =
            PathGuard::join(QFileInfo(options.archivePath).path(),
                            QStringLiteral("%1-%2-from-%3.zip")
                                .arg(options.identity.name, options.version, options.deltaFrom));
    // Resolved only when given, as an empty entry path means that no entry is written.
    if (!options.entryPath.isEmpty())
        options.entryPath = fileIn(options.entryPath, options, CatalogueEntry::suffix);
    return true;
}

// Reads the command line into options; returns false after a usage message.
bool parseOptions(const QStringList &arguments, Options &options, bool &help)
{
    // --help ends parsing with help set, so main exits 0; otherwise --make-key-pair wins over
    // --check, and the package command takes the rest.
    QCommandLineParser parser;
    parser.setApplicationDescription(describe());
    parser.addHelpOption();
    const CommandLine line;
    parser.addOptions(line.all());
    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    // parse() rather than process() sends a parse error through usageError instead of the parser's
    // own exit.
    help = parser.isSet("help");
    if (help) {
        out() << parser.helpText();
        return false;
    }
    if (parser.isSet(line.keyPair))
        return readKeyPairCommand(parser, options);
    if (parser.isSet(line.check))
        return readCheckCommand(parser, line.publicKey, line.checkDelta, options);
    return readPackageCommand(parser, line, options);
}

// Every problem is collected rather than stopping at the first, so refuse() can list them
// together.
QStringList identityProblems(const Options &options)
{
    QStringList problems;
    const std::pair<const char *, QString> values[] = {{"project", options.identity.project},
                                                       {"name", options.identity.name},
                                                       {"type", options.identity.type},
                                                       {"version", options.version}};
    for (const auto &[what, value] : values) {
        const QString problem = PackageNames::identityProblem(QLatin1String(what), value);
        if (!problem.isEmpty())
            problems << problem;
    }
    // deltaArchivePath is set exactly when --delta was given, so this is the test for a delta.
    if (!options.deltaArchivePath.isEmpty()) {
        const QString problem = PackageNames::identityProblem(
            QStringLiteral("delta's from-version"), options.deltaFrom);
        if (!problem.isEmpty())
            problems << problem;
        // E.g. --version 2.0 with --delta 2.0 is refused.
        if (options.deltaFrom == options.version)
            problems << QStringLiteral("the delta's from-version is the version %1 itself: a "
                                       "delta turns an earlier version into this one")
                            .arg(options.version);
    }
    const QString &type = options.identity.type;
    if (!ComponentType::isInstallable(type))
        problems << QStringLiteral("the type \"%1\" is not installed by the updater: use app or "
                                   "plugin")
                        .arg(type);
    return problems;
}

// Why the directory that path names a file in (a path ending in "/" names the directory
// itself) cannot take it, or an empty text.
QString directoryProblem(const QString &path)
{
    // A path ending in / names the directory itself; otherwise the parent is taken: out/core.zip
    // gives out, and a bare core.zip gives the current directory.
    const QString directory = path.endsWith('/') ? path : QFileInfo(path).path();
    if (QFileInfo(directory).isDir())
        return {};
    QString shown = directory;
    // Trailing slashes are dropped only for the message, and a lone / is kept: out// is shown as
    // out.
    while (shown.size() > 1 && shown.endsWith('/'))
        shown.chop(1);
    if (QFileInfo::exists(shown))
        return QStringLiteral("%1 is not a directory").arg(shown);
    return QStringLiteral("the directory %1 does not exist").arg(shown);
}

// The installer finds the manifest by the archive's name.
QStringList archiveProblems(const QString &archivePath, QByteArray &manifestName)
{
    // The checks stop at the first problem, as each later one rests on the earlier; manifestName
    // is set only once the name ends in .zip after a name.
    const QString directory = directoryProblem(archivePath);
    if (!directory.isEmpty())
        return {directory};
    const QString fileName = QFileInfo(archivePath).fileName();
    if (!PackageLink::isArchiveName(fileName))
        return {QStringLiteral("the archive name \"%1\" must end in \".zip\" after a name (or "
                               "name an existing directory): the updater derives the "
                               "manifest's name from it")
                    .arg(fileName)};
    // The manifest name is turned into the bytes it will have in the archive before it is checked
    // as an entry path.
    manifestName = QFile::encodeName(PackageLink::manifestName(fileName));
    const QString problem = PackageNames::pathProblem(manifestName, true);
    if (!problem.isEmpty())
        return {QStringLiteral("the manifest name %1: %2")
                    .arg(PackageNames::display(manifestName), problem)};
    return {};
}

// A file written into a tree would be carried by the next package made from that tree.
QStringList outputPlaceProblems(const Options &options, const QString &path, const char *what)
{
    // canonicalFilePath resolves links and . and .., and is empty for a path that does not exist,
    // which skips a tree that is not there; the added / keeps a tree /data/new from matching
    // /data/newer.
    const QString directory = QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath();
    QStringList problems;
    for (const QString &tree : {options.oldTree, options.newTree}) {
        const QString root = QFileInfo(tree).canonicalFilePath();
        if (!tree.isEmpty() && !root.isEmpty() &&
            (directory == root || directory.startsWith(root + '/')))
            problems << QStringLiteral("the %1 %2 must not be written inside the tree %3")
                            .arg(QLatin1String(what), path, tree);
    }
    return problems;
}

QStringList entryProblems(const Options &options)
{
    if (options.entryPath.isEmpty())
        return {};
    const QString directory = directoryProblem(options.entryPath);
    if (!directory.isEmpty())
        return {directory};
    const QString fileName = QFileInfo(options.entryPath).fileName();
    // A bare .update, with no name before the suffix, is refused along with any other ending.
    if (!fileName.endsWith(CatalogueEntry::suffix) ||
        fileName.size() == int(qstrlen(CatalogueEntry::suffix)))
        return {QStringLiteral("the catalogue entry name \"%1\" must end in \"%2\" after a "
                               "name: the update server reads only such files")
                    .arg(fileName, QLatin1String(CatalogueEntry::suffix))};
    // From here on the problems accumulate, so one run reports a bad place, an existing entry, a
    // bad description and bad links together.
    QStringList problems = outputPlaceProblems(options, options.entryPath, "catalogue entry");
    const QFileInfo existing(options.entryPath);
    // isSymLink also counts a link whose target is missing, which exists() alone misses because it
    // follows the link.
    if ((existing.exists() || existing.isSymLink()) && !options.replace)
        problems << QStringLiteral("the catalogue entry %1 already exists: it may hold texts "
                                   "added by hand, so it is replaced only with --replace")
                        .arg(options.entryPath);
    // An empty description has no problem and is left out of the entry.
    const QString description =
        CatalogueEntry::textProblem(QStringLiteral("description"), options.description);
    if (!description.isEmpty())
        problems << description;
    // The link is checked against the file name that fileIn resolved, so --output out/ with core
    // 2.0 expects a link whose path is /core-2.0.zip.
    const QString linkProblem =
        CatalogueEntry::linkProblem(options.link, QFileInfo(options.archivePath).fileName());
    if (!linkProblem.isEmpty())
        problems << linkProblem;
    if (options.deltaArchivePath.isEmpty())
        return problems;
    const QString deltaLinkProblem = CatalogueEntry::linkProblem(
        options.deltaLink, QFileInfo(options.deltaArchivePath).fileName());
    // The prefix tells the delta link's message apart from the package's own.
    if (!deltaLinkProblem.isEmpty())
        problems << QStringLiteral("delta: ") + deltaLinkProblem;
    return problems;
}

// The manifest names of the full and the delta package.
struct ManifestNames
{
    QByteArray package;
    QByteArray delta;
};

QStringList deltaArchiveProblems(const Options &options, QByteArray &manifestName)
{
    if (options.deltaArchivePath.isEmpty())
        return {};
    // This happens when the output is named like the delta: --output out/core-2.0-from-1.9.zip
    // with --name core --version 2.0 --delta 1.9 gives the same path for both.
    if (QFileInfo(options.deltaArchivePath).absoluteFilePath() ==
        QFileInfo(options.archivePath).absoluteFilePath())
        return {QStringLiteral("the archive %1 would be overwritten by the delta package of the "
                               "same name: name the archive otherwise")
                    .arg(options.archivePath)};
    // archiveProblems also yields the delta's manifest name, which planPackage compares with the
    // full plan's files.
    QStringList problems = archiveProblems(options.deltaArchivePath, manifestName);
    problems << outputPlaceProblems(options, options.deltaArchivePath, "delta package");
    return problems;
}

qint64 removedCount(const PackagePlan &plan)
{
    // A planned file without a source is a removal.
    return std::count_if(plan.files().begin(), plan.files().end(),
                         [](const PlannedFile &f) { return !f.source; });
}

void printPlan(const PackagePlan &plan, const QByteArray &manifestName)
{
    for (const PlannedFile &planned : plan.files()) {
        const bool added = planned.source != nullptr;
        out() << (added ? "add     " : "remove  ") << PackageNames::display(planned.entryName)
              << " (" << planned.reason << ")\n";
    }
    out() << "manifest " << PackageNames::display(manifestName) << '\n';
}

void printFacts(const Options &options, const PackageFacts &facts, const SigningKey &key)
{
    out() << "size " << facts.size << "\nsha256 " << facts.sha256 << '\n';
    if (!facts.signature.isEmpty())
        out() << "signature " << facts.signature << "\npublic key " << key.publicKey() << '\n';
    // Without an entry, the elements are printed for an entry written by hand.
    if (options.entryPath.isEmpty())
        out() << "elements " << facts.elements() << '\n';
    else
        out() << "wrote catalogue entry " << options.entryPath << '\n';
}

// What publish() writes besides the package: the delta package when asked for.
struct DeltaOutput
{
    // Null unless a delta was asked for; the tests of delta.plan stand for that question.
    const DeltaPlan *plan = nullptr;
    QByteArray manifestName;
    PackageFacts facts;
};

void printDelta(const Options &options, const DeltaOutput &delta, const PackagePlan &plan)
{
    for (const DeltaFile &file : delta.plan->files()) {
        // Only patched files are listed here; printPlan has already listed every planned file.
        if (file.isPatched())
            out() << "patch   " << PackageNames::display(file.planned->entryName) << " ("
                  << file.patchSize << " bytes for " << file.planned->source->size << ")\n";
    }
    out() << "manifest " << PackageNames::display(delta.manifestName) << '\n';
    // The delta plan has one entry per planned file, so removals are counted on the full plan;
    // "added whole" counts the sources without a patch.
    out() << "wrote " << options.deltaArchivePath << ": " << delta.plan->count(true) << " patched, "
          << delta.plan->count(false) << " added whole, " << removedCount(plan) << " removed, "
          << delta.facts.size << " bytes" << Qt::endl;
    if (options.signKey.isEmpty() && options.entryPath.isEmpty())
        return;
    out() << "delta size " << delta.facts.size << "\ndelta sha256 " << delta.facts.sha256 << '\n';
    if (!delta.facts.signature.isEmpty())
        out() << "delta signature " << delta.facts.signature << '\n';
    // For a hand-written entry: the from-version is escaped for XML, and the host is left as a
    // placeholder.
    if (options.entryPath.isEmpty())
        out() << "delta elements <delta from=\"" << options.deltaFrom.toHtmlEscaped()
              << "\"><link>http://<host>/"
              << QUrl::toPercentEncoding(QFileInfo(options.deltaArchivePath).fileName())
              << "</link>" << delta.facts.elements() << "</delta>\n";
    // Flushed because the last lines end in a plain newline, which does not flush the stream.
    out().flush();
}

// Writes the delta archive into the staged file and measures and signs it.
bool stageDelta(const Options &options, const SigningKey *key, StagedFile &archive,
                DeltaOutput &delta, QString &error)
{
    const QByteArray manifestText =
        PackageWriter::deltaManifest(options.identity, options.deltaFrom, *delta.plan);
    // Each step runs only if the ones before it succeeded; the facts are measured on the staged
    // file, before it is committed.
    if (!archive.open(error) ||
        !PackageWriter::writeDelta(archive, delta.manifestName, manifestText, *delta.plan, error) ||
        !delta.facts.measure(archive.temporaryPath(), error))
        return false;
    // The delta is signed over its own text, which is built with the from-version as well as the
    // identity and version.
    if (key)
        delta.facts.signature = key->sign(
            delta.facts.deltaSignedText(options.identity, options.version, options.deltaFrom));
    return true;
}

bool stageEntry(const Options &options, const CatalogueEntry::Texts &texts,
                const PackageFacts &facts, const DeltaOutput &delta, StagedFile &entry,
                QString &error)
{
    // deltaEntry is always built, but it is passed on only when a delta plan exists.
    const CatalogueEntry::Delta deltaEntry{options.deltaFrom, options.deltaLink, delta.facts};
    const QByteArray text = CatalogueEntry::text(options.identity, options.version, options.link,
                                                 texts, facts, delta.plan ? &deltaEntry : nullptr);
    if (!entry.open(error))
        return false;
    // A short write is a failure: the entry must hold the whole text.
    if (entry.file().write(text) != text.size()) {
        error = QStringLiteral("cannot write %1: %2")
                    .arg(entry.temporaryPath(), entry.file().errorString());
        return false;
    }
    return true;
}

// Writes the archive, the delta archive and the catalogue entry, as far as asked; all are
// made before any is put in place, and the entry last, so that a failure on the way leaves
// none of them and the entry never names an archive that is not there.
bool publish(const Options &options, const QByteArray &manifestName, const PackagePlan &plan,
             const SigningKey *key, const CatalogueEntry::Texts &texts, PackageFacts &facts,
             DeltaOutput &delta, QString &error)
{
    // The delta and entry StagedFiles are constructed even when their paths are empty; only those
    // that a step opens are written and committed.
    StagedFile archive(options.archivePath);
    const QByteArray manifestText = PackageWriter::manifest(options.identity, plan);
    // The archive is measured in its staged place, before it is committed.
    if (!archive.open(error) ||
        !PackageWriter::write(archive, manifestName, manifestText, plan, error) ||
        !facts.measure(archive.temporaryPath(), error))
        return false;
    // Signed only after measuring, as the signed text is built from the facts.
    if (key)
        facts.signature = key->sign(facts.signedText(options.identity, options.version));
    StagedFile deltaArchive(options.deltaArchivePath);
    if (delta.plan && !stageDelta(options, key, deltaArchive, delta, error))
        return false;
    StagedFile entry(options.entryPath);
    if (!options.entryPath.isEmpty() && !stageEntry(options, texts, facts, delta, entry, error))
        return false;

    // None of the three has been committed yet, so a failure here leaves no output in place.
    if (!archive.commit(error))
        return false;
    if (delta.plan && !deltaArchive.commit(error)) {
        // The archive committed just before is taken back, so the full and the delta package
        // appear together or not at all.
        QFile::remove(options.archivePath);
        return false;
    }
    if (options.entryPath.isEmpty())
        return true;
    // An entry that appeared since the start is kept just as one that was there.
    if (!entry.commit(error, options.replace ? StagedFile::Existing::Replace
                                             : StagedFile::Existing::Keep)) {
        // An archive without its entry would be served with the facts of an earlier one.
        QFile::remove(options.archivePath);
        // The delta archive, committed only when there is a delta plan, is removed as well.
        if (delta.plan)
            QFile::remove(options.deltaArchivePath);
        return false;
    }
    return true;
}

// A package signed with a key that the updaters do not hold is refused by every one of them.
[[nodiscard]] bool matchesExpectedKey(const Options &options, const SigningKey &key, QString &error)
{
    if (options.expectedKey.isEmpty())
        return true;
    QString expected;
    if (!UpdateKey::read(options.expectedKey, expected, error))
        return false;
    if (key.publicKey() == expected)
        return true;
    error = QStringLiteral("the signing key %1 has the public key %2, not %3 that the updaters "
                           "are built with (--expect-public-key): they would refuse the package")
                .arg(options.signKey, key.publicKey(), expected);
    return false;
}

// A name with a blank is published under a link that writes the blank as %20.
void noteBlanks(const Options &options)
{
    const QString name = QFileInfo(options.archivePath).fileName();
    // With an entry, linkProblem has already refused a link with a blank, so the note is only for
    // those who write the link themselves.
    if (!name.contains(' ') || !options.entryPath.isEmpty())
        return;
    err() << "vorn-mkpackage: note: the archive name \"" << name
          << "\" holds a blank: its link must write each blank as %20, as in http://<host>/"
          << QUrl::toPercentEncoding(name) << Qt::endl;
}

// Checks an entry against its archive and prints what was found; the exit status says
// whether both may be published.
int runCheck(const Options &options)
{
    QString publicKey;
    QString error;
    // The key is read only when given; an empty one goes to PackageCheck as it is.
    if (!options.expectedKey.isEmpty() && !UpdateKey::read(options.expectedKey, publicKey, error)) {
        err() << "vorn-mkpackage: " << error << Qt::endl;
        return exitRefused;
    }
    PackageCheck check(options.checkEntry, options.checkArchive, publicKey, options.checkDelta);
    const bool passed = check.run();
    // Findings go to standard output and problems to standard error, and both are printed whatever
    // the outcome.
    for (const QString &finding : check.findings())
        out() << finding << '\n';
    for (const QString &problem : check.problems())
        err() << "vorn-mkpackage: " << problem << '\n';
    // A failed check returns 1, the same status as a refused package.
    if (!passed) {
        err() << "vorn-mkpackage: check failed: do not publish " << options.checkEntry << Qt::endl;
        return exitRefused;
    }
    out() << "ok: " << options.checkEntry << " describes " << options.checkArchive;
    if (!options.checkDelta.isEmpty())
        out() << " and " << options.checkDelta;
    out() << "; publish the archive under its link, then move the entry into the catalogue"
          << Qt::endl;
    return 0;
}

// Reads the trees and plans the package; false with the problems.
bool planPackage(const Options &options, const ManifestNames &names, FileTree &oldTree,
                 FileTree &newTree, PackagePlan &plan, QStringList &problems)
{
    QString error;
    // Without --old the old tree stays empty, so every file of the new tree is added; a failing
    // old scan stops before the new tree is read.
    if ((!options.oldTree.isEmpty() && !oldTree.scan(QFile::encodeName(options.oldTree), error)) ||
        !newTree.scan(QFile::encodeName(options.newTree), error)) {
        problems << error;
        return false;
    }
    if (!plan.build(options.identity, names.package, oldTree, newTree, problems))
        return false;
    // Only a file that the full package adds can clash with the delta's manifest name; a removal
    // of that name is let through.
    const auto carried = [&](const PlannedFile &file) {
        return file.source && file.entryName == names.delta;
    };
    if (!names.delta.isEmpty() && std::any_of(plan.files().begin(), plan.files().end(), carried)) {
        problems << QStringLiteral("%1: the delta package's manifest has this name")
                        .arg(PackageNames::display(names.delta));
        return false;
    }
    // Only a note: the run goes on without those directories.
    for (const QByteArray &directory : newTree.emptyDirectories())
        err() << "vorn-mkpackage: note: the empty directory " << PackageNames::display(directory)
              << " is not carried: packages install files only" << Qt::endl;
    return true;
}

void printSummary(const Options &options, const ManifestNames &names, const PackagePlan &plan,
                  const PackageFacts &facts, const SigningKey &key)
{
    printPlan(plan, names.package);
    const qint64 removed = removedCount(plan);
    // Every planned file that is not a removal counts as added or changed.
    out() << "wrote " << options.archivePath << ": " << qint64(plan.files().size()) - removed
          << " added or changed, " << removed << " removed, " << facts.size << " bytes" << Qt::endl;
    if (!options.signKey.isEmpty() || !options.entryPath.isEmpty())
        printFacts(options, facts, key);
}

int run(const Options &options)
{
    // All checks that need no file contents run first and are reported together, before any key,
    // changelog or tree is read.
    QStringList problems = identityProblems(options);
    ManifestNames names;
    problems << archiveProblems(options.archivePath, names.package);
    problems << outputPlaceProblems(options, options.archivePath, "archive");
    problems << deltaArchiveProblems(options, names.delta);
    problems << entryProblems(options);
    if (!problems.isEmpty())
        return refuse(problems);

    QString error;
    SigningKey key;
    if (!options.signKey.isEmpty()) {
        // The key is loaded and compared before any tree is read, so a wrong key costs no
        // packaging work.
        if (!key.load(options.signKey, error) || !matchesExpectedKey(options, key, error))
            return refuse({error});
        // Only a note; signing still goes ahead.
        if (SigningKey::isReadableByOthers(options.signKey))
            err() << "vorn-mkpackage: note: the private key " << options.signKey
                  << " can be read by other users; chmod 600 it" << Qt::endl;
    }
    // The changelog stays empty unless --changelog names a file that reads without a problem.
    CatalogueEntry::Texts texts{options.description, QString()};
    if (!options.changelogPath.isEmpty() &&
        !CatalogueEntry::readChangelog(options.changelogPath, texts.changelog, error))
        return refuse({error});
    noteBlanks(options);

    FileTree oldTree;
    FileTree newTree;
    PackagePlan plan;
    // problems is empty at this point, as any earlier problem has already returned.
    if (!planPackage(options, names, oldTree, newTree, plan, problems))
        return refuse(problems);

    DeltaPlan deltaPlan;
    DeltaOutput delta;
    delta.manifestName = names.delta;
    if (!options.deltaArchivePath.isEmpty()) {
        // The patches are made in a temporary directory inside the archive's directory, which
        // deltaPlan removes when it is destroyed at the end of run.
        if (!deltaPlan.build(plan, oldTree, QFileInfo(options.archivePath).path(), error))
            return refuse({error});
        // delta.plan points at the local deltaPlan, which lives until run returns.
        delta.plan = &deltaPlan;
    }
    PackageFacts facts;
    // A null key leaves the signatures unset.
    if (!publish(options, names.package, plan, options.signKey.isEmpty() ? nullptr : &key, texts,
                 facts, delta, error))
        return refuse({error});

    // The summary is printed only after everything has been committed.
    printSummary(options, names, plan, facts, key);
    if (delta.plan)
        printDelta(options, delta, plan);
    return 0;
}

[[nodiscard]] bool writePublicKey(const QString &path, const QString &publicKey, QString &error)
{
    const QByteArray text = publicKey.toLatin1() + '\n';
    QFile file(path);
    // NewOnly makes opening fail if the file has appeared since the check in makeKeyPair; a file
    // that this call did not open is not removed.
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly) && file.write(text) == text.size() &&
        file.flush())
        return true;
    error = QStringLiteral("cannot write the public key %1: %2").arg(path, file.errorString());
    if (file.isOpen())
        file.remove();
    return false;
}

// Writes a new key pair; an existing key is never replaced, as it may be the only copy.
int makeKeyPair(const QString &privatePath)
{
    // The public key file is the private path with .pub added: keys/vorn-update.key gives
    // keys/vorn-update.key.pub.
    const QString publicPath = privatePath + ".pub";
    QStringList problems;
    // Both paths are checked before anything is written, so neither file of an existing pair is
    // touched.
    for (const QString &path : {privatePath, publicPath}) {
        const QFileInfo info(path);
        if (info.exists() || info.isSymLink())
            problems << QStringLiteral("%1 already exists: a key file is never replaced").arg(path);
    }
    const QString directory = directoryProblem(privatePath);
    if (!directory.isEmpty())
        problems << directory;
    if (!problems.isEmpty())
        return refuse(problems);

    SigningKey key;
    QString error;
    if (!key.generate(error) || !key.save(privatePath, error))
        return refuse({error});
    if (!writePublicKey(publicPath, key.publicKey(), error)) {
        // Without its public key, the private key is removed, so no half pair is left behind.
        QFile::remove(privatePath);
        return refuse({error});
    }
    out() << "wrote the private key " << privatePath
          << " (keep it secret and off the servers)\nwrote the public key " << publicPath
          << "\npublic key " << key.publicKey()
          << "\nbuild the updater with -DVORN_UPDATE_PUBKEY=" << key.publicKey() << Qt::endl;
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    Options options;
    bool help = false;
    // A false result is either --help, which exits 0, or a usage error, which exits 2.
    if (!parseOptions(app.arguments(), options, help))
        return help ? 0 : exitUsage;
    if (!options.keyPairPath.isEmpty())
        return makeKeyPair(options.keyPairPath);
    if (options.check)
        return runCheck(options);
    return run(options);
}
