// An engine set up for one download run in a temporary directory of its own, recording what it
// emits in order: "file:alpha", "progress:12", "finished", "error:<text>".
#pragma once

#include "update.h"
#include "vornupdaterengine.h"

#include <QList>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

class RecordedDownload
{
public:
    // The engine makes its download directory in a temporary directory of the test's own.
    // configure, when given, may change the engine's configuration before the engine is made.
    RecordedDownload(quint16 packagePort, const QList<Update> &updates,
                     const QStringList &publicKeys = {},
                     const std::function<void(EngineConfig &)> &configure = {});
    ~RecordedDownload();
    RecordedDownload(const RecordedDownload &) = delete;
    RecordedDownload &operator=(const RecordedDownload &) = delete;

    QString tempDir() const { return temp.path(); }
    // The engine's own download directory below tempDir(), also once the engine is gone.
    QString downloadDir() const { return downloads; }
    // Finished, or stopped by an error.
    bool ended() const;
    int errors() const;

    static QStringList withoutProgress(const QStringList &events);

private:
    // Declared first so that they outlive the engine.
    QTemporaryDir temp;
    QString downloads;

public:
    QStringList events;
    std::unique_ptr<VornUpdaterEngine> engine;
};
