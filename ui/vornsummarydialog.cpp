// The summary window.
#include "vornsummarydialog.h"

#include "formloader.h"
#include "messages.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPlainTextEdit>

VornSummaryDialog::VornSummaryDialog(const InstallLog &log)
{
    QWidget *window = FormLoader::load(QStringLiteral(":/res/Summary.ui"));
    FormLoader::child<QPlainTextEdit>(window, "Updater_Summary_Details")
        ->setPlainText(Messages::installLog(log));

    if (!log.complete) {
        auto *status = FormLoader::child<QLabel>(window, "Updater_Summary_Status");
        auto *instruction = FormLoader::child<QLabel>(window, "Updater_Summary_Instruction");
        status->setText(Messages::installationFailed());
        instruction->setText(Messages::reinstall());
    }

    auto *restart = FormLoader::child<QAbstractButton>(window, "Updater_Summary_Restart");
    connect(restart, &QAbstractButton::clicked, this, &VornSummaryDialog::restartVorn);
    connect(window, &QObject::destroyed, this, &QObject::deleteLater);

    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
}

void VornSummaryDialog::restartVorn()
{
    emit restartRequested();
}
