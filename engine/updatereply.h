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
    // What the publisher states about the package ("size", "sha256", "signature") is read with
    // blanks around it trimmed. A size that is not an unsigned decimal number of 64 bits counts
    // as not published. A digest is stored in lower case and a signature as given, even when
    // malformed: the download refuses a package whose stated digest or signature it cannot
    // read, rather than skip the check.
    static std::vector<Update> updatesFrom(const QDomDocument &reply);

private:
    static bool isSkipped(const QDomElement &request);
    static Update updateFrom(const QDomElement &request);
    static Update::Integrity integrityFrom(const QDomElement &request);
};
