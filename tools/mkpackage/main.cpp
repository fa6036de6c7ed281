// vorn-mkpackage: writes the update package that turns a component's old file tree into its
// new one, refusing anything that the updater would refuse or install wrongly.
#include "filetree.h"
#include "packagenames.h"
#include "packageplan.h"
#include "packagewriter.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>

#include <algorithm>

namespace {

constexpr int exitRefused = 1;
constexpr int exitUsage = 2;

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

int refuse(const QStringList &problems)
{
    for (const QString &problem : problems)
        err() << "vorn-mkpackage: " << problem << Qt::endl;
    err() << "vorn-mkpackage: nothing written" << Qt::endl;
    return exitRefused;
}

struct Options
{
    PackageIdentity identity;
    QString version;
    QString oldTree;
    QString newTree;
    QString archivePath;
};

QString describe()
{
    return QStringLiteral(
        "Writes the update package of one component: a zip archive with every new or changed\n"
        "file of the new tree (by content or mode), laid out as under the install root, and\n"
        "the manifest X.xml for the archive X.zip, which adds those files and removes the\n"
        "files that the new tree no longer has. Without --old every file is added.\n"
        "Publish the archive under a link whose path is \"/X.zip\".\n\n"
        "Example:\n"
        "  vorn-mkpackage --project vorn --name core --type app --version 2.0 \\\n"
        "      --old vorn-1.0/ --new vorn-2.0/ --output out/core-2.0.zip\n\n"
        "Exit status: 0 written, 1 refused or failed (nothing written), 2 usage error.");
}

// Reads the command line into options; returns false after a usage message.
bool parseOptions(const QStringList &arguments, Options &options, bool &help)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(describe());
    parser.addHelpOption();
    const QCommandLineOption project("project", "Project of the component, e.g. vorn.", "project");
    const QCommandLineOption name("name", "Name of the component, e.g. core.", "name");
    const QCommandLineOption type("type", "Type of the component: app or plugin.", "type");
    const QCommandLineOption version("version", "Version of the new tree, e.g. 2.0.", "version");
    const QCommandLineOption oldTree("old", "The installed (old) tree; omit for a first release.",
                                     "dir");
    const QCommandLineOption newTree("new", "The new tree.", "dir");
    const QCommandLineOption output(
        "output",
        "The archive to write, ending in .zip, or an existing directory to write "
        "<name>-<version>.zip into.",
        "path");
    parser.addOptions({project, name, type, version, oldTree, newTree, output});
    if (!parser.parse(arguments)) {
        err() << "vorn-mkpackage: " << parser.errorText() << "\nTry --help." << Qt::endl;
        return false;
    }
    help = parser.isSet("help");
    if (help) {
        out() << parser.helpText();
        return false;
    }
    QStringList missing;
    for (const QCommandLineOption *option : {&project, &name, &type, &version, &newTree, &output}) {
        if (!parser.isSet(*option))
            missing << "--" + option->names().constFirst();
    }
    if (!missing.isEmpty() || !parser.positionalArguments().isEmpty()) {
        err() << "vorn-mkpackage: "
              << (missing.isEmpty() ? QStringLiteral("unexpected argument ") +
                                          parser.positionalArguments().constFirst()
                                    : QStringLiteral("missing ") + missing.join(", "))
              << "\nTry --help." << Qt::endl;
        return false;
    }
    options = {{parser.value(project), parser.value(name), parser.value(type)},
               parser.value(version),
               parser.value(oldTree),
               parser.value(newTree),
               parser.value(output)};
    if (QFileInfo(options.archivePath).isDir())
        options.archivePath = QDir(options.archivePath)
                                  .filePath(options.identity.name + '-' + options.version + ".zip");
    return true;
}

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
    const QString &type = options.identity.type;
    if (type != "app" && type != "plugin")
        problems << QStringLiteral("the type \"%1\" is not installed by the updater: use app or "
                                   "plugin")
                        .arg(type);
    return problems;
}

// The installer finds the manifest by cutting the four characters ".zip" off the archive name.
QStringList archiveProblems(const QString &archivePath, QByteArray &manifestName)
{
    const QString fileName = QFileInfo(archivePath).fileName();
    if (!fileName.endsWith(".zip") || fileName.size() == 4)
        return {QStringLiteral("the archive name \"%1\" must end in \".zip\" after a name: the "
                               "updater derives the manifest's name from it")
                    .arg(fileName)};
    manifestName = QFile::encodeName(fileName.chopped(4) + ".xml");
    const QString problem = PackageNames::pathProblem(manifestName, true);
    if (!problem.isEmpty())
        return {QStringLiteral("the manifest name %1: %2")
                    .arg(PackageNames::display(manifestName), problem)};
    if (!QFileInfo(QFileInfo(archivePath).absolutePath()).isDir())
        return {QStringLiteral("the directory of %1 does not exist").arg(archivePath)};
    return {};
}

// An archive written into a tree would be carried by the next package made from that tree.
QStringList outputPlaceProblems(const Options &options)
{
    const QString directory =
        QFileInfo(QFileInfo(options.archivePath).absolutePath()).canonicalFilePath();
    QStringList problems;
    for (const QString &tree : {options.oldTree, options.newTree}) {
        const QString root = QFileInfo(tree).canonicalFilePath();
        if (!tree.isEmpty() && !root.isEmpty() &&
            (directory == root || directory.startsWith(root + '/')))
            problems << QStringLiteral("the archive %1 must not be written inside the tree %2")
                            .arg(options.archivePath, tree);
    }
    return problems;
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

int run(const Options &options)
{
    QStringList problems = identityProblems(options);
    QByteArray manifestName;
    problems << archiveProblems(options.archivePath, manifestName);
    problems << outputPlaceProblems(options);
    if (!problems.isEmpty())
        return refuse(problems);

    FileTree oldTree;
    FileTree newTree;
    QString error;
    if (!options.oldTree.isEmpty() && !oldTree.scan(QFile::encodeName(options.oldTree), error))
        return refuse({error});
    if (!newTree.scan(QFile::encodeName(options.newTree), error))
        return refuse({error});

    PackagePlan plan;
    if (!plan.build(options.identity, manifestName, oldTree, newTree, problems))
        return refuse(problems);
    for (const QByteArray &directory : newTree.emptyDirectories())
        err() << "vorn-mkpackage: note: the empty directory " << PackageNames::display(directory)
              << " is not carried: packages install files only" << Qt::endl;

    const QByteArray manifestText = PackageWriter::manifest(options.identity, plan);
    if (!PackageWriter::write(options.archivePath, manifestName, manifestText, plan, error))
        return refuse({error});

    printPlan(plan, manifestName);
    const auto removed = std::count_if(plan.files().begin(), plan.files().end(),
                                       [](const PlannedFile &f) { return !f.source; });
    out() << "wrote " << options.archivePath << ": " << plan.files().size() - removed
          << " added or changed, " << removed << " removed, "
          << QFileInfo(options.archivePath).size() << " bytes" << Qt::endl;
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    Options options;
    bool help = false;
    if (!parseOptions(app.arguments(), options, help))
        return help ? 0 : exitUsage;
    return run(options);
}
