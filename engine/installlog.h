// What an installation run went through, for the summary to put into words: the packages in the
// order they were installed with the files each one installed, how the run ended, and what it
// could not tidy away after its commit.
#pragma once

#include "outcome.h"

#include <QList>
#include <QString>
#include <QStringList>

struct InstallLog
{
    struct Package
    {
        QString component;
        // Sorted; empty until the package has been installed.
        QStringList files;
        bool installed = false;
    };

    QList<Package> packages;
    // Every package is installed and the run committed.
    bool complete = false;
    // A package failed and the run was undone: what the packages did no longer counts.
    bool rolledBack = false;
    // LeftoverKept outcomes: warnings of a run that completed, not failures.
    QList<Outcome> leftovers;
};
