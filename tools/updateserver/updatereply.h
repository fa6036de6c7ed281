// The reply document that the updater reads: one "request" element per component asked about.
#pragma once

#include "catalogue.h"
#include "request.h"

#include <QByteArray>
#include <QStringList>

#include <vector>

namespace UpdateReply {

// Answers each request, in order: "latest" when the newest published version is not newer than
// the installed one, "noSuchComponent" when nothing is published for the component, else the
// newest update. summary receives one short text per request for the log.
QByteArray build(const std::vector<Request> &requests, const Catalogue &catalogue,
                 QStringList &summary);

} // namespace UpdateReply
