// The last window of a run that reached the installation: the installation log, whether it
// succeeded, and the button that ends the updater.
#pragma once

#include "installlog.h"

#include <QEventLoopLocker>
#include <QObject>

class VornSummaryDialog : public QObject
{
    Q_OBJECT

public:
    // Shows the summary of an installation run and returns with the window visible. The object
    // deletes itself once its window has been closed.
    explicit VornSummaryDialog(const InstallLog &log);

public slots:
    // Asks for the end of the updater. The messenger is restarted by the user, not from here.
    void restartVorn();

signals:
    void restartRequested();

private:
    // Keeps the application running while the summary is up.
    QEventLoopLocker runLock;
};
