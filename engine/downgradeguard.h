// Keeps an updater with an update key from installing an older package. A signature binds a
// package to its version, not to the present: whoever can answer the update check could offer an
// older, validly signed package with a known flaw. With a key, an update must therefore be newer,
// in the version order, than the version that the messenger reported for the same project, name
// and type.
#pragma once

#include "outcome.h"
#include "request.h"

#include <QString>

#include <vector>

class Update;

class DowngradeGuard
{
public:
    // installed: the components that the messenger's query listed.
    explicit DowngradeGuard(std::vector<Request> installed);

    // False, with the failure (NotNewer or NotRequested), when the
    // update is not newer than every installed version of its component, or when the messenger
    // listed no such component: an offer that answers no request updates nothing installed.
    [[nodiscard]] bool allows(const Update &update, Outcome *problem) const;

private:
    std::vector<Request> installed;
};
