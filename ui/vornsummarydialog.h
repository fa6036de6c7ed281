// The last window of a run that reached the installation: the installation log, whether it
// succeeded, and the button that ends the updater.
#pragma once

#include <QEventLoopLocker>
#include <QObject>

class VornUpdaterEngine;

class VornSummaryDialog : public QObject
{
    Q_OBJECT

public:
    // Shows the summary of the engine's installation run and returns with the window visible.
    // The object deletes itself once its window has been closed.
    explicit VornSummaryDialog(VornUpdaterEngine *engine);

public slots:
    // Asks for the end of the updater. The messenger is restarted by the user, not from here.
    void restartVorn();

signals:
    void restartRequested();

private:
    VornUpdaterEngine *engine;
    // Keeps the application running while the summary is up.
    QEventLoopLocker runLock;
};
