// The download window.
#include "vorndownloaddialog.h"

#include "formloader.h"
#include "vornupdaterengine.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

VornDownloadDialog::VornDownloadDialog(VornUpdaterEngine *engine)
    : engine(engine)
    , window(FormLoader::load(QStringLiteral(":/res/Download.ui")))
{
    progressBar = FormLoader::child<QProgressBar>(window, "Updater_Download_Progress");
    auto *progressText = FormLoader::child<QLabel>(window, "Updater_Download_ProgressText");
    auto *cancel = FormLoader::child<QPushButton>(window, "Updater_Download_Cancel");

    connect(window, &QObject::destroyed, this, &QObject::deleteLater);
    connect(engine, &VornUpdaterEngine::downloadProgress, progressBar, &QProgressBar::setValue);
    connect(engine, &VornUpdaterEngine::error, this, &VornDownloadDialog::error);
    connect(engine, &VornUpdaterEngine::downloadFile, progressText, &QLabel::setText);
    connect(engine, &VornUpdaterEngine::downloadFinished, this, &VornDownloadDialog::finished);
    // In this order: the engine must know the transfer was aborted before the window goes, so
    // that the aborted transfer is not reported as a failure.
    connect(cancel, &QPushButton::clicked, this, &VornDownloadDialog::cancelRequested);
    connect(cancel, &QPushButton::clicked, window, &QWidget::close);

    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
}

void VornDownloadDialog::error(const Outcome &outcome)
{
    window->close();
    emit failed(outcome);
}

void VornDownloadDialog::finished()
{
    window->close();
    emit downloaded();
}
