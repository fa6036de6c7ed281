// The update query as the messenger writes it and the updater forwards it:
// <s><update><component project='p' name='n' type='t' version='v' /></update></s>, values raw.
#pragma once

#include "request.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace UpdateQuery {

enum class Progress { Incomplete, Complete, NotAQuery };

// How far progress() has looked at the bytes received so far.
struct Scan
{
    qsizetype blanks = 0;   // blanks before the query's first byte
    qsizetype searched = 0; // bytes searched for the closing "</s>"
};

// Whether the bytes received so far hold a whole query (up to its "</s>"), may still become
// one, or cannot be one because they do not begin with "<s>" (blanks before it are allowed).
// Called again as more bytes arrive, it looks only at the new ones, so that a query sent a byte
// at a time costs no more than one sent at once.
Progress progress(const QByteArray &received, Scan &scan);

// Parses a complete query into its requests, in query order, as UpdateQueryLexer's strict policy
// reads it, each value decoded as decode() would. Values are taken as they stand, without entity
// decoding, since the messenger writes them unescaped. A component (project, name and type)
// named again is passed over, so that it is answered once, for its first version; components
// after "</update>" are not asked. Returns false with the problem, for the log, on a malformed
// query and on one that names more than maxComponents components (repeats included).
[[nodiscard]] bool parse(const QByteArray &query, std::size_t maxComponents,
                         std::vector<Request> &requests, QString &problem);

// The query's text. The updater forwards the messenger's bytes re-encoded as UTF-8 one
// Latin-1 character per byte; where that gives valid UTF-8 again it is undone, so that
// non-ASCII values arrive as the messenger wrote them.
QString decode(const QByteArray &bytes);

} // namespace UpdateQuery
