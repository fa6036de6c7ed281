// The installation window: runs the installation of the downloaded packages, follows its
// progress and hands over to the summary when the run has ended.
#pragma once

#include <QEventLoopLocker>
#include <QObject>

class QProgressBar;
class QWidget;
class VornUpdaterEngine;

class VornInstallDialog : public QObject
{
    Q_OBJECT

public:
    // Shows the window and runs the whole installation before it returns; the summary is
    // already shown by then. The object deletes itself once its window has been closed.
    explicit VornInstallDialog(VornUpdaterEngine *engine);

public slots:
    void finished();

private:
    VornUpdaterEngine *engine;
    QWidget *window;
    QProgressBar *progressBar = nullptr;
    // Keeps the application running until the summary exists.
    QEventLoopLocker runLock;
};
