// The download window: starts the download of every update package, follows its progress,
// cancels it, and reports its failure or its end.
#pragma once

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
    // Shows the window and schedules the download's start for the next turn of the event loop,
    // so that the window is up (and a predecessor's slot has returned) before it begins. The
    // object deletes itself once its window has been closed.
    explicit VornDownloadDialog(VornUpdaterEngine *engine);

public slots:
    void error(const QString &str);
    void finished();

signals:
    // The download failed for the reason given; the window has closed.
    void failed(const QString &text);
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
