// Refuses updates that are not newer than what is installed.
#include "downgradeguard.h"

#include "recordtext.h"
#include "update.h"
#include "versionorder.h"

#include <QCoreApplication>

#include <utility>

DowngradeGuard::DowngradeGuard(std::vector<Request> installed)
    : installed(std::move(installed))
{
}

bool DowngradeGuard::allows(const Update &update, QString *problem) const
{
    const QString name = RecordText::of(update.getName());
    const QString offered = RecordText::of(update.getVersion());
    bool listed = false;
    for (const Request &request : installed) {
        if (request.getProject() != update.getProject() || request.getName() != update.getName() ||
            request.getType() != update.getType())
            continue;
        listed = true;
        const QString current = RecordText::of(request.getVersion());
        if (VersionOrder::compare(offered, current) <= 0) {
            *problem = QCoreApplication::translate(
                           "translation",
                           "The update of %1 to version %2 is refused: it is not newer than the "
                           "installed version %3",
                           "nc")
                           .arg(name, offered, current);
            return false;
        }
    }
    if (listed)
        return true;
    *problem = QCoreApplication::translate("translation",
                                           "The update of %1 to version %2 is refused: the "
                                           "messenger did not ask for updates of %1",
                                           "nc")
                   .arg(name, offered);
    return false;
}
