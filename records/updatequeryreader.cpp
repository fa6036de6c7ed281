// Reads the update query back into requests.
#include "updatequeryreader.h"

#include <map>

namespace {

const std::string ComponentTag = "<component";
const std::string UpdateOpen = "<update>";
const std::string UpdateClose = "</update>";

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::size_t skipBlanks(const std::string &text, std::size_t at)
{
    while (at < text.size() && isBlank(text[at]))
        ++at;
    return at;
}

// The attributes of one component, read from at up to its "/>" or ">", past which at is left.
// False when the component is not well formed.
bool readAttributes(const std::string &query, std::size_t &at,
                    std::map<std::string, std::string> &attributes)
{
    for (;;) {
        at = skipBlanks(query, at);
        if (query.compare(at, 2, "/>") == 0 || query.compare(at, 1, ">") == 0) {
            at += query[at] == '/' ? 2 : 1;
            return true;
        }
        const std::size_t equals = query.find('=', at);
        if (equals == std::string::npos)
            return false;
        std::string key = query.substr(at, equals - at);
        while (!key.empty() && isBlank(key.back()))
            key.pop_back();
        const std::size_t open = skipBlanks(query, equals + 1);
        if (key.empty() || key.find_first_of("<>/") != std::string::npos || open >= query.size() ||
            (query[open] != '\'' && query[open] != '"'))
            return false;
        const std::size_t close = query.find(query[open], open + 1);
        if (close == std::string::npos)
            return false;
        attributes[key] = query.substr(open + 1, close - open - 1);
        at = close + 1;
    }
}

} // namespace

std::vector<Request> UpdateQueryReader::requestsOf(const std::string &query)
{
    std::vector<Request> requests;
    const std::size_t update = query.find(UpdateOpen);
    if (update == std::string::npos)
        return requests;
    std::size_t at = update + UpdateOpen.size();
    for (;;) {
        at = query.find('<', at);
        if (at == std::string::npos || query.compare(at, UpdateClose.size(), UpdateClose) == 0)
            return requests;
        const std::size_t after = at + ComponentTag.size();
        const bool isComponent = query.compare(at, ComponentTag.size(), ComponentTag) == 0 &&
                                 (after >= query.size() || isBlank(query[after]) ||
                                  query[after] == '/' || query[after] == '>');
        if (!isComponent) {
            ++at;
            continue;
        }
        at = after;
        std::map<std::string, std::string> attributes;
        if (!readAttributes(query, at, attributes))
            return requests;
        requests.emplace_back(attributes["project"], attributes["name"], attributes["type"],
                              attributes["version"]);
    }
}
