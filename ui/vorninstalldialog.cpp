// The installation window.
#include "vorninstalldialog.h"

#include "formloader.h"
#include "vornsummarydialog.h"
#include "vornupdaterengine.h"

#include <QLabel>
#include <QProgressBar>

VornInstallDialog::VornInstallDialog(VornUpdaterEngine *engine)
    : engine(engine)
    , window(FormLoader::load(QStringLiteral(":/res/Install.ui")))
{
    progressBar = FormLoader::child<QProgressBar>(window, "Updater_Install_Progress");
    auto *progressText = FormLoader::child<QLabel>(window, "Updater_Install_ProgressText");

    connect(window, &QObject::destroyed, this, &QObject::deleteLater);
    connect(engine, &VornUpdaterEngine::installProgress, progressBar, &QProgressBar::setValue);
    connect(engine, &VornUpdaterEngine::installFile, progressText, &QLabel::setText);
    connect(engine, &VornUpdaterEngine::installFinished, this, &VornInstallDialog::finished);

    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();

    // The run is synchronous: its signals, the summary's creation included, arrive inside.
    engine->installUpdates();
}

void VornInstallDialog::finished()
{
    window->close();
    new VornSummaryDialog(engine);
}
