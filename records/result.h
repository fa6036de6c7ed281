// The update service's answer to one request. It neither copies nor owns the request or the
// updates it lists: both must outlive the result.
#pragma once

#include "request.h"
#include "update.h"

#include <vector>

class Result
{
public:
    explicit Result(const Request &request);

    const Request &getRequest() const { return request; }
    const std::vector<const Update *> &getUpdates() const { return updates; }

    // Appends the address of the update; adding the same update twice lists it twice.
    void addUpdate(const Update &update);

private:
    const Request &request;
    std::vector<const Update *> updates;
};
