// The sequence of the run's windows and boxes.
#include "updateflow.h"

#include "checkingwindow.h"
#include "downloadmessages.h"
#include "messageboxhandler.h"
#include "messages.h"
#include "vornchangelogdialog.h"
#include "vorndownloaddialog.h"
#include "vorninstalldialog.h"
#include "vornsummarydialog.h"

#include <QCoreApplication>
#include <QProcess>

#include <cstdio>

UpdateFlow::UpdateFlow(const EngineConfig &config, bool quiet, const QStringList &arguments)
    : updater(config)
    , quiet(quiet)
    , arguments(arguments)
{
    checkingDelay.setSingleShot(true);
    checkingDelay.setInterval(CheckingWindowDelayMs);
    connect(&checkingDelay, &QTimer::timeout, this, &UpdateFlow::showCheckingWindow);
    connect(&updater, &VornUpdaterEngine::checkFinished, this, &UpdateFlow::checkFinished);
    connect(&updater, &VornUpdaterEngine::packageFailed, this, &UpdateFlow::askAfterFailure);
    connect(&updater, &VornUpdaterEngine::rollbackFinished, this,
            &UpdateFlow::reportRollbackFailures);
    connect(&updater, &VornUpdaterEngine::installFinished, this, &UpdateFlow::summarize);
    connect(&updater, &VornUpdaterEngine::crashed, this, &UpdateFlow::stopAfterCrash);
    // What administrators read in logs: nothing is asked, the package is fetched instead.
    connect(&updater, &VornUpdaterEngine::deltaDropped, this, [](const Outcome &note) {
        qWarning("%s", qUtf8Printable(DownloadMessages::deltaNote(note)));
    });
}

UpdateFlow::~UpdateFlow()
{
    delete checkingWindow;
}

// Before anything is checked or fetched: one updater at a time, and what a killed run left is
// undone first, so that the check asks about what is really installed.
void UpdateFlow::start()
{
    // Ended once the event loop runs, which start() comes before.
    if (!prepare()) {
        QMetaObject::invokeMethod(this, &UpdateFlow::end, Qt::QueuedConnection);
        return;
    }
    checking = true;
    checkLock.emplace();
    if (!quiet)
        checkingDelay.start();
    updater.checkUpdates();
}

bool UpdateFlow::prepare()
{
    const Outcome prepared = updater.prepareRun();
    // Notes ask nothing of the user, so a line on standard error serves both kinds of run.
    for (const Outcome &note : updater.recoveryNotes())
        std::fprintf(stderr, "vornupdater: %s\n", qUtf8Printable(Messages::note(note)));
    switch (prepared.kind) {
    case Outcome::Success:
        return true;
    case Outcome::InterruptedRunUndone:
        if (quiet)
            std::fprintf(stderr, "vornupdater: %s\n", qUtf8Printable(Messages::interruptedRun()));
        else
            MessageBoxHandler::information(Messages::programTitle(), Messages::interruptedRun());
        return true;
    case Outcome::AlreadyRunning:
        if (!quiet)
            MessageBoxHandler::information(Messages::programTitle(), Messages::alreadyRunning());
        return false;
    default:
        MessageBoxHandler::critical(Messages::programTitle(), Messages::packageFailure(prepared));
        return false;
    }
}

// Closing the window gives up on the check: the user has said that the run should end.
void UpdateFlow::showCheckingWindow()
{
    if (!checking)
        return;
    checkingWindow = new CheckingWindow;
    connect(checkingWindow, &QObject::destroyed, this, [this] {
        if (checking)
            end();
    });
    checkingWindow->show();
}

void UpdateFlow::checkFinished(const Outcome &outcome)
{
    checking = false;
    checkingDelay.stop();
    delete checkingWindow;
    if (outcome.kind == Outcome::InternalError) {
        stopAfterCrash(outcome);
        return;
    }
    if (!outcome.succeeded()) {
        reportCheckFailure(outcome);
        end();
        return;
    }
    if (!updater.updatesAvailable()) {
        if (!quiet)
            MessageBoxHandler::information(Messages::programTitle(), Messages::noUpdates());
        end();
        return;
    }
    showUpdates();
    // From here on the windows keep the run alive, and closing the last one ends it.
    checkLock.reset();
}

// A refused reply in a quiet run is one line on standard error: the run is unattended, and a
// box would stand there until someone answers it. Other check failures show their box as always.
void UpdateFlow::reportCheckFailure(const Outcome &outcome) const
{
    if (quiet && Messages::isReplyRefusal(outcome)) {
        std::fprintf(stderr, "vornupdater: %s\n", qUtf8Printable(Messages::checkFailure(outcome)));
        return;
    }
    MessageBoxHandler::critical(Messages::checkTitle(), Messages::checkFailure(outcome),
                                MessageBoxHandler::Ok, MessageBoxHandler::Ok);
}

void UpdateFlow::showUpdates()
{
    if (quiet)
        download();
    else
        offer();
}

void UpdateFlow::offer()
{
    auto *dialog = new VornChangelogDialog(&updater);
    connect(dialog, &VornChangelogDialog::downloadRequested, this, &UpdateFlow::download);
}

void UpdateFlow::download()
{
    auto *dialog = new VornDownloadDialog(&updater);
    connect(dialog, &VornDownloadDialog::cancelRequested, &updater,
            &VornUpdaterEngine::abortDownload);
    connect(dialog, &VornDownloadDialog::failed, this, [](const Outcome &outcome) {
        MessageBoxHandler::critical(Messages::downloadErrorTitle(),
                                    DownloadMessages::failure(outcome));
    });
    connect(dialog, &VornDownloadDialog::downloaded, this, &UpdateFlow::install);
    // Once the window is up, and the slot that brought it has returned.
    QTimer::singleShot(0, &updater, &VornUpdaterEngine::beginDownload);
}

void UpdateFlow::install()
{
    installDialog = new VornInstallDialog(&updater);
    updater.installUpdates();
}

// The package's own box first, then the question. Without the messenger's root an "app" package
// cannot be installed at all, so the updater ends once the run is over.
void UpdateFlow::askAfterFailure(const Outcome &outcome)
{
    MessageBoxHandler::critical(Messages::programTitle(), Messages::packageFailure(outcome));
    if (outcome.kind == Outcome::NoAppRoot)
        endAfterRun = true;
    const MessageBoxHandler::Button answer = MessageBoxHandler::warning(
        Messages::runTitle(), Messages::installFailure(outcome),
        MessageBoxHandler::Abort | MessageBoxHandler::Retry, MessageBoxHandler::Retry);
    retryAnswered = answer == MessageBoxHandler::Retry;
    updater.rollBack();
}

// One box for the whole rollback, naming every file that could not be put back.
void UpdateFlow::reportRollbackFailures(const QList<Outcome> &failures)
{
    if (failures.isEmpty())
        return;
    MessageBoxHandler::critical(Messages::runTitle(), Messages::rollbackFailure(failures),
                                MessageBoxHandler::Ok, MessageBoxHandler::NoButton);
    endAfterRun = true;
}

// The restart waits for the engine to remove the download directory, which it does right after
// the summary has been opened.
void UpdateFlow::summarize()
{
    if (installDialog)
        installDialog->close();
    auto *summary = new VornSummaryDialog(updater.getLog());
    connect(summary, &VornSummaryDialog::restartRequested, this, &QCoreApplication::quit);
    if (retryAnswered)
        QMetaObject::invokeMethod(this, &UpdateFlow::restart, Qt::QueuedConnection);
    else if (endAfterRun)
        QCoreApplication::quit();
}

// The new updater gets the complete argument list, the program path as its first element
// included; its start-up finds its options anywhere in it.
void UpdateFlow::restart() const
{
    if (!QProcess::startDetached(QCoreApplication::applicationFilePath(), arguments))
        qWarning("Cannot restart the updater %s",
                 qUtf8Printable(QCoreApplication::applicationFilePath()));
    QCoreApplication::quit();
}

// What no one foresaw ends the updater with its words, if it had any, and status 1; an
// installation run that it stopped has been ended by the engine.
void UpdateFlow::stopAfterCrash(const Outcome &outcome)
{
    if (!outcome.reason.isEmpty())
        MessageBoxHandler::critical(Messages::programTitle(), outcome.reason);
    QCoreApplication::exit(1);
}

void UpdateFlow::end()
{
    QCoreApplication::exit(0);
}
