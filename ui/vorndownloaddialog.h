// The download window: follows the download's progress, asks for its cancellation, and reports
// its failure or its end.
#pragma once

#include "outcome.h"

#include <QEventLoopLocker>
#include <QObject>
#include <QString>

class QProgressBar;
class QWidget;
class VornUpdaterEngine;

class VornDownloadDialog : public QObject
{
    Q_OBJECT

public:
    // Shows the window. The object deletes itself once its window has been closed.
    explicit VornDownloadDialog(VornUpdaterEngine *engine);

public slots:
    void error(const Outcome &outcome);
    void finished();

signals:
    // The user pressed Cancel; the window closes right after.
    void cancelRequested();
    // The download failed; the window has closed.
    void failed(const Outcome &outcome);
    // Every package has arrived and passed its checks; the window has closed.
    void downloaded();

private:
    VornUpdaterEngine *engine;
    QProgressBar *progressBar = nullptr;
    QWidget *window;
    // Keeps the application running until the next window of the run exists, and through the
    // error box after the window has gone.
    QEventLoopLocker runLock;
};
