// A publisher tool run as the real binary to its end, with what it printed, for the tests that
// drive vorn-mkpackage from the outside.
#pragma once

#include <QString>
#include <QStringList>

struct ToolRun
{
    // -1 when the tool crashed or did not end within 30 s.
    int exitCode = -1;
    QString out;
    QString err;

    // Runs vorn-mkpackage of this build with arguments and waits for it.
    [[nodiscard]] static ToolRun mkPackage(const QStringList &arguments);
};
