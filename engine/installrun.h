// The installation of the downloaded packages and, when one fails, the rollback of the run. It
// lives on a thread of its own, so that the windows stay painted and responsive while files are
// extracted and copied; it reports through queued signals and asks nothing of the user.
#pragma once

#include "filedescriptor.h"
#include "installroots.h"
#include "outcome.h"
#include "update.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <vector>

class InstallTransaction;

class InstallRun : public QObject
{
    Q_OBJECT

public:
    // A delta package made ready for installation (VornUpdatePackage::installPrepared).
    struct Prepared
    {
        QString workDir;
        QString manifestEntry;
        QStringList entries;
    };

    struct Setup
    {
        std::vector<Update> updates;
        InstallRoots roots;
        QString downloadDir;
        // The package files that the download verified, kept open, in list order. An update
        // without one (packages put in place by a test or tool) is read by its name.
        std::vector<FileDescriptor> archives;
        // By list index, the work directories that a delta's files were rebuilt in: such an
        // update installs from there instead of its archive.
        std::map<int, Prepared> prepared;
        // Holds the fix-up script "fix.sh", which gets this directory as its one argument.
        QString applicationDir;
        // Where the run's journal goes; the run lock on it must be held.
        QString stateDir;
        // Why the run may not change anything, such as a run lock held elsewhere; it then fails
        // at its first package.
        Outcome refusal;
    };

    explicit InstallRun(Setup setup);
    ~InstallRun() override;

public slots:
    // Installs the packages in list order as one transaction and stops at the first that
    // fails. After the last one, commits the transaction, runs the fix-up script and reports
    // installed(), with a LeftoverKept outcome for each backup store or journal that could
    // not be removed after the commit: the run is installed all the same.
    void install();
    // Undoes every change of the run, the last first: when two packages replaced the same file,
    // the later one's backup holds the earlier one's version, and only this order ends at the
    // file as it stood before the run. A file that cannot be restored does not stop the others;
    // each is reported, and its backup and the journal stay for the next start.
    void rollBack();

signals:
    void packageStarted(int index);
    void packageInstalled(int index, const QStringList &files);
    void packageFailed(const Outcome &outcome);
    void installed(const QList<Outcome> &leftovers);
    // After each list entry of the rollback, those never reached included; undone counts from 1.
    void rollbackProgress(int undone);
    // One outcome per file that could not be restored.
    void rolledBack(const QList<Outcome> &failures);
    // An exception ended the step: an InternalError with its words, if it had any.
    void crashed(const Outcome &outcome);

private:
    [[nodiscard]] bool installPackage(int index);
    [[nodiscard]] bool commit();
    [[nodiscard]] QList<Outcome> leftovers() const;
    void runFixupScript() const;
    template<typename Step>
    void guarded(Step step);

    Setup setup;
    std::unique_ptr<InstallTransaction> transaction;
};
