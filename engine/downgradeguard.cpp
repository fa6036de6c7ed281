// Refuses updates that are not newer than what is installed.
#include "downgradeguard.h"

#include "recordtext.h"
#include "update.h"
#include "versionorder.h"

#include <utility>

DowngradeGuard::DowngradeGuard(std::vector<Request> installed)
    : installed(std::move(installed))
{
}

bool DowngradeGuard::allows(const Update &update, Outcome *problem) const
{
    const QString name = RecordText::of(update.getName());
    const QString offered = RecordText::of(update.getVersion());
    bool listed = false;
    for (const Request &request : installed) {
        // A request counts only when project, name and type all match; every matching one is
        // checked, not just the first.
        if (request.getProject() != update.getProject() || request.getName() != update.getName() ||
            request.getType() != update.getType())
            continue;
        listed = true;
        const QString current = RecordText::of(request.getVersion());
        // An equal version is refused as well: offering 1.4 where 1.4 is installed compares to 0
        // and fails, and the first such match ends the loop.
        if (VersionOrder::compare(offered, current) <= 0) {
            *problem = Outcome::about(Outcome::NotNewer, name);
            problem->version = offered;
            problem->target = current;
            return false;
        }
    }
    // Reached only when each matching entry was older than the offer, or none matched.
    if (listed)
        return true;
    *problem = Outcome::about(Outcome::NotRequested, name);
    problem->version = offered;
    return false;
}
