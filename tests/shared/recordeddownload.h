// An engine set up for one download run in a temporary directory of its own, recording what it
// emits in order: "file:alpha", "progress:12", "finished", "error:<text>".
#pragma once

#include "update.h"
#include "vornupdaterengine.h"

#include <QList>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class RecordedDownload
{
public:
    // The engine keeps its download directory in the run's own temporary directory, so that it
    // is private to the test.
    RecordedDownload(quint16 packagePort, const QList<Update> &updates,
                     const QString &publicKey = QString());
    ~RecordedDownload();
    RecordedDownload(const RecordedDownload &) = delete;
    RecordedDownload &operator=(const RecordedDownload &) = delete;

    QString tempDir() const { return temp.path(); }
    QString downloadDir() const { return temp.filePath("vupdates"); }
    // Finished, or stopped by an error.
    bool ended() const;
    int errors() const;

    static QStringList withoutProgress(const QStringList &events);

private:
    // Declared first so that they outlive the engine.
    QTemporaryDir temp;

public:
    QStringList events;
    std::unique_ptr<VornUpdaterEngine> engine;
};
