// The updater's own options, read once at start-up after the application object has taken
// Qt's: "-q" for a quiet run, "-root" and a directory for the messenger's install root.
#pragma once

#include <QString>
#include <QStringList>

struct CommandLine
{
    bool quiet = false;
    // The value after the first "-root", made absolute; empty when there is none.
    QString appRoot;

    // arguments begins with the program path, which is never an option. "-q" counts only as a
    // whole argument, anywhere; "--q", "-Q" or "-qx" do not. A "-root" at the end, or followed
    // by an empty argument, gives no root. Nothing else is an error.
    static CommandLine parse(const QStringList &arguments);
};
