// The installation window.
#include "vorninstalldialog.h"

#include "formloader.h"
#include "messages.h"
#include "vornupdaterengine.h"

#include <QEvent>
#include <QLabel>
#include <QProgressBar>

VornInstallDialog::VornInstallDialog(VornUpdaterEngine *engine)
    : window(FormLoader::load(QStringLiteral(":/res/Install.ui")))
{
    progressBar = FormLoader::child<QProgressBar>(window, "Updater_Install_Progress");
    progressText = FormLoader::child<QLabel>(window, "Updater_Install_ProgressText");

    connect(window, &QObject::destroyed, this, &QObject::deleteLater);
    connect(engine, &VornUpdaterEngine::installProgress, progressBar, &QProgressBar::setValue);
    connect(engine, &VornUpdaterEngine::installFile, progressText, &QLabel::setText);
    connect(engine, &VornUpdaterEngine::rollbackStarted, progressText,
            [this] { progressText->setText(Messages::rollbackStatus()); });

    window->installEventFilter(this);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
}

void VornInstallDialog::close()
{
    closable = true;
    window->close();
}

// A window closed by the user in the middle of the run would end the updater between two files,
// without a rollback or a summary. The application's own closing of every window is let through.
bool VornInstallDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == window && event->type() == QEvent::Close && event->spontaneous() && !closable) {
        event->ignore();
        return true;
    }
    return QObject::eventFilter(watched, event);
}
