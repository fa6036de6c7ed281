// Downloads and installs one "app" package through the engine, as an updater run does after
// "Download now", and prints the time and this process's peak memory on one line for
// scripts/bench-update.sh:
//   bench_update <package port> <package path> <application dir> <size> <sha256>
//                -root <install root> [<delta path> <size> <sha256> <from-version>]
// The size and digest are published with the update, as a production server does, so the
// download checks them. With a delta, the installed version is reported as its from-version,
// so that the engine fetches the delta and rebuilds its files from the install root.
#include "downloadmessages.h"
#include "request.h"
#include "update.h"
#include "vornupdaterengine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// A figure of this process's memory in KiB, as /proc/self/status gives it ("VmHWM:").
qint64 statusKiB(const QByteArray &field)
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Peak resident memory of this process so far, in KiB, as the kernel counts it.
qint64 peakMemoryKiB()
{
    return statusKiB("VmHWM:");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if ((arguments.size() != 8 && arguments.size() != 12) || arguments.at(6) != "-root") {
        std::fprintf(stderr, "usage: bench_update <package port> <package path> "
                             "<application dir> <size> <sha256> -root <install root> "
                             "[<delta path> <size> <sha256> <from-version>]\n");
        return 2;
    }
    EngineConfig config = EngineConfig::compiledIn();
    // The package is published unsigned, which a build with update keys (the tests') would
    // refuse; checking a signature costs nothing next to the figures measured.
    config.updatePublicKeys.clear();
    config.packagePort = arguments.at(1).toUShort();
    config.applicationDir = arguments.at(3);
    config.installRoots.app = arguments.at(7);
    const std::string link = "http://127.0.0.1" + arguments.at(2).toStdString();

    VornUpdaterEngine engine(config);
    Update::Integrity integrity;
    integrity.hasSize = true;
    integrity.size = arguments.at(4).toULongLong();
    integrity.sha256 = arguments.at(5).toStdString();
    Update update("vorn", "core", "app", "2.0", "", "", "", "", "", "", link, false, 0, integrity);
    std::vector<Request> installed;
    if (arguments.size() == 12) {
        Update::Delta delta;
        delta.link = "http://127.0.0.1" + arguments.at(8).toStdString();
        delta.integrity.hasSize = true;
        delta.integrity.size = arguments.at(9).toULongLong();
        delta.integrity.sha256 = arguments.at(10).toStdString();
        delta.fromVersion = arguments.at(11).toStdString();
        update.setDeltas({delta});
        installed.emplace_back("vorn", "core", "app", delta.fromVersion);
    }
    engine.setUpdates({update}, installed);
    int status = 0;
    // As the install window does: the installation starts once the download has finished.
    QObject::connect(&engine, &VornUpdaterEngine::downloadFinished, &engine,
                     &VornUpdaterEngine::installUpdates);
    QObject::connect(&engine, &VornUpdaterEngine::installFinished, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    QObject::connect(
        &engine, &VornUpdaterEngine::error, &app, [&](const Outcome &outcome) {
            const QString text = DownloadMessages::failure(outcome);
            std::fprintf(stderr, "bench_update: download failed: %s\n", qPrintable(text));
            status = 1;
            app.quit();
        });
    // A delta that falls back to the full package measures the wrong bytes: say so.
    QObject::connect(&engine, &VornUpdaterEngine::deltaDropped, &app, [](const Outcome &note) {
        std::fprintf(stderr, "bench_update: %s\n", qPrintable(DownloadMessages::deltaNote(note)));
    });
    // A failed package is rolled back, never retried.
    QObject::connect(&engine, &VornUpdaterEngine::packageFailed, &app, [&](const Outcome &outcome) {
        std::fprintf(stderr, "bench_update: package %s failed (%d)\n",
                     qPrintable(outcome.component), int(outcome.kind));
        status = 1;
        engine.rollBack();
    });

    // The kernel keeps no peak of the anonymous memory alone, which excludes the mapped files
    // that patches are applied against; it is sampled, so a peak shorter than the period may be
    // missed.
    qint64 peakAnonymousKiB = 0;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, &app,
                     [&] { peakAnonymousKiB = std::max(peakAnonymousKiB, statusKiB("RssAnon:")); });
    sampler.start(2);

    QElapsedTimer timer;
    timer.start();
    QMetaObject::invokeMethod(&engine, &VornUpdaterEngine::beginDownload, Qt::QueuedConnection);
    app.exec();
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (status != 0 || !engine.installComplete())
        return 1;
    std::printf("seconds=%.3f peak_anonymous_kib=%lld peak_kib=%lld\n", seconds,
                static_cast<long long>(peakAnonymousKiB), static_cast<long long>(peakMemoryKiB()));
    return 0;
}
