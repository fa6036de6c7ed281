// The update query's one reading. The values are not escaped, so it is not XML: it works on the
// bytes, since every character that structures the query is ASCII and no byte of a longer UTF-8
// sequence is. It allocates per component, never per byte, since the server reads every query
// with it.
#include "updatequerylexer.h"

#include <set>
#include <tuple>

namespace {

constexpr std::string_view queryOpen = "<s>";
constexpr std::string_view queryClose = "</s>";
constexpr std::string_view updateOpen = "<update>";
constexpr std::string_view updateClose = "</update>";
constexpr std::string_view componentTag = "<component";

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool startsAt(std::string_view text, std::size_t at, std::string_view word)
{
    return text.compare(at, word.size(), word) == 0;
}

// Reads the attributes of one component from position at, up to and including its "/>" or ">".
class ComponentReader
{
public:
    ComponentReader(std::string_view text, std::size_t at)
        : text(text)
        , at(at)
    {
    }

    // False when the component is not well formed; position() then tells where.
    [[nodiscard]] bool read(UpdateQueryLexer::Component &component)
    {
        while (true) {
            skipBlanks();
            if (startsAt(text, at, "/>")) {
                at += 2;
                return true;
            }
            if (startsAt(text, at, ">")) {
                ++at; // written as an open tag: accept it, and its closing tag is passed over
                return true;
            }
            const std::size_t equals = text.find('=', at);
            if (equals == std::string_view::npos || !readValue(equals, component))
                return false;
        }
    }

    std::size_t position() const { return at; }

private:
    [[nodiscard]] bool readValue(std::size_t equals, UpdateQueryLexer::Component &component)
    {
        std::string_view key = text.substr(at, equals - at);
        while (!key.empty() && isBlank(key.back()))
            key.remove_suffix(1);
        if (key.empty() || key.find_first_of("<>/") != std::string_view::npos)
            return false;
        at = equals + 1;
        skipBlanks();
        if (at >= text.size() || (text[at] != '\'' && text[at] != '"'))
            return false;
        const std::size_t end = text.find(text[at], at + 1);
        if (end == std::string_view::npos)
            return false;
        set(component, key, text.substr(at + 1, end - at - 1));
        at = end + 1;
        return true;
    }

    static void set(UpdateQueryLexer::Component &component, std::string_view key,
                    std::string_view value)
    {
        if (key == "project")
            component.project = value;
        else if (key == "name")
            component.name = value;
        else if (key == "type")
            component.type = value;
        else if (key == "version")
            component.version = value;
    }

    void skipBlanks()
    {
        while (at < text.size() && isBlank(text[at]))
            ++at;
    }

    std::string_view text;
    std::size_t at;
};

// Where the next component's tag starts at or after at, or npos when there is none before the
// end of what the policy reads.
std::size_t nextComponent(std::string_view text, std::size_t at,
                          const UpdateQueryLexer::Policy &policy)
{
    for (; (at = text.find('<', at)) != std::string_view::npos; ++at) {
        if (policy.stopsAtUpdateEnd && startsAt(text, at, updateClose))
            return std::string_view::npos;
        const std::size_t after = at + componentTag.size();
        if (startsAt(text, at, componentTag) && (after >= text.size() || isBlank(text[after]) ||
                                                 text[after] == '/' || text[after] == '>'))
            return at;
    }
    return at;
}

UpdateQueryLexer::Result failed(UpdateQueryLexer::Result result, UpdateQueryLexer::Fault fault,
                                std::size_t offset, const UpdateQueryLexer::Policy &policy)
{
    if (!policy.keepsComponentsBeforeFault)
        result.components.clear();
    result.fault = fault;
    result.faultOffset = offset;
    return result;
}

} // namespace

UpdateQueryLexer::Policy UpdateQueryLexer::Policy::strict(std::size_t maxComponents)
{
    return Policy{true, false, maxComponents};
}

UpdateQueryLexer::Policy UpdateQueryLexer::Policy::lenient()
{
    return Policy{false, true, std::numeric_limits<std::size_t>::max()};
}

UpdateQueryLexer::Result UpdateQueryLexer::read(std::string_view query, const Policy &policy)
{
    const std::string_view text = query.substr(0, query.find(queryClose));
    Result result;
    const std::size_t open = text.find(queryOpen);
    const std::size_t update = open == std::string_view::npos ? open : text.find(updateOpen, open);
    if (update == std::string_view::npos)
        return failed(std::move(result), Fault::NoUpdateElement, 0, policy);
    std::set<std::tuple<std::string_view, std::string_view, std::string_view>> named;
    std::size_t count = 0;
    std::size_t at = update + updateOpen.size();
    while ((at = nextComponent(text, at, policy)) != std::string_view::npos) {
        if (++count > policy.maxComponents)
            return failed(std::move(result), Fault::TooManyComponents, at, policy);
        ComponentReader reader(text, at + componentTag.size());
        Component component;
        if (!reader.read(component))
            return failed(std::move(result), Fault::MalformedComponent, reader.position(), policy);
        at = reader.position();
        if (named.emplace(component.project, component.name, component.type).second)
            result.components.push_back(component);
    }
    return result;
}

std::vector<Request> UpdateQueryLexer::requestsOf(std::string_view query)
{
    std::vector<Request> requests;
    for (const Component &component : read(query, Policy::lenient()).components)
        requests.emplace_back(std::string(component.project), std::string(component.name),
                              std::string(component.type), std::string(component.version));
    return requests;
}
