// Reads the update server's reply document into the updates it offers.
#pragma once

#include "update.h"

#include <QDomDocument>

#include <vector>

class QDomElement;

class UpdateReply
{
public:
    // Every "request" element at any depth, in document order, that carries none of the markers
    // "latest", "noSuchUpdate" or "noSuchComponent" as a child gives one update. Missing
    // attributes and elements give empty texts; "critical" is set only by the exact text "true";
    // a "timestamp" that is not an unsigned decimal number gives 0. Texts are stored as UTF-8.
    static std::vector<Update> updatesFrom(const QDomDocument &reply);

private:
    static bool isSkipped(const QDomElement &request);
    static Update updateFrom(const QDomElement &request);
};
