// Downloads one package through the engine, as an updater run would, and prints the time,
// the throughput and this process's peak memory, and checks the stored package against the
// served file. scripts/bench-download.sh drives it.
#include "downloadmessages.h"
#include "update.h"
#include "vornupdaterengine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTextStream>

#include <cstdio>

namespace {

// Peak resident memory of this process so far, in KiB, as the kernel counts it.
qint64 peakMemoryKiB()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Whether two files hold the same bytes, read through a fixed buffer.
bool sameContent(const QString &first, const QString &second)
{
    QFile a(first);
    QFile b(second);
    if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly) || a.size() != b.size())
        return false;
    while (!a.atEnd()) {
        if (a.read(1024 * 1024) != b.read(1024 * 1024))
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 4) {
        std::fprintf(stderr, "usage: bench_download <package port> <package path> <served file>\n");
        return 2;
    }
    const quint16 port = arguments.at(1).toUShort();
    const QString path = arguments.at(2);
    const QString served = arguments.at(3);

    EngineConfig config = EngineConfig::compiledIn();
    // The package is published unsigned, which a build with update keys (the tests' build/, the
    // default here) would refuse; the figure is of the transfer.
    config.updatePublicKeys.clear();
    config.packagePort = port;
    VornUpdaterEngine engine(config);
    const std::string link = "http://127.0.0.1" + path.toStdString();
    engine.setUpdates(
        {Update("vorn", "bench", "plugin", "1", "", "", "", "", "", "", link, false, 0)});

    int status = 0;
    QObject::connect(&engine, &VornUpdaterEngine::downloadFinished, &app, &QCoreApplication::quit);
    QObject::connect(&engine, &VornUpdaterEngine::error, &app,
                     [&](const Outcome &outcome) {
                         const QString text = DownloadMessages::failure(outcome);
                         std::fprintf(stderr, "download failed: %s\n", qPrintable(text));
                         status = 1;
                         app.quit();
                     });

    const qint64 memoryBefore = peakMemoryKiB();
    QElapsedTimer timer;
    timer.start();
    QMetaObject::invokeMethod(&engine, &VornUpdaterEngine::beginDownload, Qt::QueuedConnection);
    app.exec();
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (status != 0)
        return status;

    const QString stored = engine.downloadDirectory() + "/" + path;
    const qint64 bytes = QFileInfo(stored).size();
    QTextStream(stdout) << QString("engine: %1 MB in %2 s = %3 MB/s, peak memory %4 MiB "
                                   "(%5 MiB before the download)\n")
                               .arg(bytes / 1e6, 0, 'f', 1)
                               .arg(seconds, 0, 'f', 2)
                               .arg(bytes / 1e6 / seconds, 0, 'f', 0)
                               .arg(peakMemoryKiB() / 1024.0, 0, 'f', 1)
                               .arg(memoryBefore / 1024.0, 0, 'f', 1);
    // Compared here, as the run's download directory goes with the engine.
    if (!sameContent(stored, served)) {
        std::fprintf(stderr, "engine copy differs\n");
        return 1;
    }
    return 0;
}
