// Reads an update query back into its requests, so that the updater knows which version of each
// component the messenger reported: the inverse of KvUpdaterClient::getQuery.
#pragma once

#include "request.h"

#include <string>
#include <vector>

class UpdateQueryReader
{
public:
    // The requests of the "<component .../>" elements after "<update>", in query order. Values
    // are taken as raw bytes, as the messenger writes them unescaped: each runs to the next
    // quote of the kind that opened it, ' or ". A missing attribute reads as empty; other
    // attributes are passed over; a component written as an open tag counts too. Reading stops
    // at "</update>" and at the first component that is not well formed (an attribute without
    // a quoted value, a tag without its end), keeping what came before.
    static std::vector<Request> requestsOf(const std::string &query);
};
