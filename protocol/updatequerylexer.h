// The one reading of the update query that the updater and the update server share:
// <s><update><component project='p' name='n' type='t' version='v' /></update></s>, values raw.
#pragma once

#include "request.h"

#include <cstddef>
#include <limits>
#include <string_view>
#include <vector>

class UpdateQueryLexer
{
public:
    // The server reads strictly: only what stands inside "<update>" is asked, a malformed
    // component refuses the whole query, and so does one naming more than maxComponents
    // components (repeats included). The updater reads leniently: it keeps the components before
    // a malformed one and also those after "</update>", so that it counts as asked every
    // component that any server, this one or an older one, may answer.
    struct Policy
    {
        bool stopsAtUpdateEnd = true;
        bool keepsComponentsBeforeFault = false;
        std::size_t maxComponents = std::numeric_limits<std::size_t>::max();

        [[nodiscard]] static Policy strict(std::size_t maxComponents);
        [[nodiscard]] static Policy lenient();
    };

    enum class Fault { None, NoUpdateElement, MalformedComponent, TooManyComponents };

    // One "<component" element's values, views into the query's bytes as they stand.
    struct Component
    {
        std::string_view project;
        std::string_view name;
        std::string_view type;
        std::string_view version;
    };

    struct Result
    {
        // In query order; a component (project, name and type) named again is passed over, so
        // that it is asked once, for its first version.
        std::vector<Component> components;
        Fault fault = Fault::None;
        // Where the fault was found, in bytes from the query's start.
        std::size_t faultOffset = 0;
    };

    // Reads the query up to its first "</s>". The "<update>" element is looked for after the
    // first "<s>"; within it, every "<component" followed by a blank, "/" or ">" is a component.
    // Values are taken as raw bytes, as the messenger writes them unescaped: each runs to the
    // next quote of the kind that opened it, ' or ". A missing attribute reads as empty; other
    // attributes are passed over, and of one named twice the later counts; a component written
    // as an open tag counts too. A component is malformed when an attribute has no quoted
    // value or an empty or "<>/"-holding name, or the tag has no end. With a fault, a strict
    // reading returns no components and a lenient one those before the fault.
    [[nodiscard]] static Result read(std::string_view query, const Policy &policy);

    // The lenient reading as requests, values as raw bytes: the components that the messenger
    // reported, with their installed versions.
    [[nodiscard]] static std::vector<Request> requestsOf(std::string_view query);
};
