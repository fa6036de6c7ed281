// Collects update requests for installed components and writes them as the update query that
// is sent to the update server.
#pragma once

#include "componentsfile.h"
#include "request.h"

#include <map>
#include <string>

class KvUpdaterClient
{
public:
    KvUpdaterClient() = default;
    ~KvUpdaterClient();
    KvUpdaterClient(const KvUpdaterClient &) = delete;
    KvUpdaterClient &operator=(const KvUpdaterClient &) = delete;

    // Keeps the request already held for the same component id and discards the new one.
    void addRequest(const std::string &project, const std::string &name, const std::string &type,
                    const std::string &version);
    // One request per registered component, in the registry's key order.
    void addRequest(const ComponentsFile &file);

    // The one-line query framed by "<s>" and "</s>", requests in key order.
    std::string getQuery() const;

private:
    std::map<std::string, Request *> requests;
};
