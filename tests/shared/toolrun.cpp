// The publisher tools run as real processes.
#include "toolrun.h"

#include <QProcess>

ToolRun ToolRun::mkPackage(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(VORN_MKPACKAGE), arguments);
    ToolRun run;
    if (!process.waitForFinished(30000))
        return run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}
