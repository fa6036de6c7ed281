// Reading the updater's options.
#include "commandline.h"

#include <QFileInfo>

// QCommandLineParser does not fit these rules: it takes "--q" for "-q", the last "-root" rather
// than the first, "-root=dir" for a root, and stops at "--"; the messenger relies on none of
// that, and a root chosen differently would install into another directory.
CommandLine CommandLine::parse(const QStringList &arguments)
{
    CommandLine options;
    const QStringList given = arguments.mid(1);
    options.quiet = given.contains(QStringLiteral("-q"));
    const qsizetype root = given.indexOf(QStringLiteral("-root"));
    if (root >= 0 && root + 1 < given.size() && !given.at(root + 1).isEmpty())
        options.appRoot = QFileInfo(given.at(root + 1)).absoluteFilePath();
    return options;
}
