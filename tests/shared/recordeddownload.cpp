// An engine set up for one recorded download run.
#include "recordeddownload.h"
#include "downloadmessages.h"

RecordedDownload::RecordedDownload(quint16 packagePort, const QList<Update> &updates,
                                   const QStringList &publicKeys,
                                   const std::function<void(EngineConfig &)> &configure)
{
    EngineConfig config;
    config.updateHost = "127.0.0.1";
    config.packagePort = packagePort;
    config.applicationDir = temp.path();
    config.temporaryDir = temp.path();
    config.updatePublicKeys = publicKeys;
    if (configure)
        configure(config);
    engine = std::make_unique<VornUpdaterEngine>(config);
    downloads = engine->downloadDirectory();
    engine->setUpdates(updates);
    QObject::connect(engine.get(), &VornUpdaterEngine::downloadFile,
                     [this](const QString &name) { events.append("file:" + name); });
    QObject::connect(engine.get(), &VornUpdaterEngine::downloadProgress,
                     [this](int done) { events.append("progress:" + QString::number(done)); });
    QObject::connect(engine.get(), &VornUpdaterEngine::downloadFinished,
                     [this] { events.append("finished"); });
    QObject::connect(engine.get(), &VornUpdaterEngine::error,
                     [this](const Outcome &outcome) {
                         events.append("error:" + DownloadMessages::failure(outcome));
                     });
}

RecordedDownload::~RecordedDownload()
{
    engine.reset();
}

bool RecordedDownload::ended() const
{
    return events.contains("finished") || errors() > 0;
}

int RecordedDownload::errors() const
{
    int count = 0;
    for (const QString &event : events)
        count += event.startsWith("error:") ? 1 : 0;
    return count;
}

QStringList RecordedDownload::withoutProgress(const QStringList &events)
{
    QStringList kept;
    for (const QString &event : events) {
        if (!event.startsWith("progress:"))
            kept.append(event);
    }
    return kept;
}
