// Collects update requests and writes the update query.
#include "kvupdaterclient.h"

#include "util.h"

KvUpdaterClient::~KvUpdaterClient()
{
    for (auto &entry : requests)
        delete entry.second;
}

void KvUpdaterClient::addRequest(const std::string &project, const std::string &name,
                                 const std::string &type, const std::string &version)
{
    const std::string id = Util::generateComponentID(project, name, type);
    if (requests.count(id))
        return;
    requests.emplace(id, new Request(project, name, type, version));
}

void KvUpdaterClient::addRequest(const ComponentsFile &file)
{
    for (const auto &entry : file.getComponents()) {
        const Component &c = entry.second;
        addRequest(c.getProject(), c.getName(), c.getType(), c.getVersion());
    }
}

namespace {

// Empty identity attributes are left out; the server treats a missing one as empty.
std::string optionalAttribute(const char *key, const std::string &value)
{
    if (value.empty())
        return {};
    return std::string(key) + "='" + value + "' ";
}

} // namespace

std::string KvUpdaterClient::getQuery() const
{
    std::string query = "<s><update>";
    for (const auto &entry : requests) {
        const Request &r = *entry.second;
        query += "<component ";
        query += optionalAttribute("project", r.getProject());
        query += optionalAttribute("name", r.getName());
        query += optionalAttribute("type", r.getType());
        query += "version='" + r.getVersion() + "' ";
        query += "/>";
    }
    query += "</update></s>";
    return query;
}
