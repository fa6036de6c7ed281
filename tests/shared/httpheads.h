// Response heads of a chosen size, for the tests of the limits that a client and its parser set
// on a head.
#pragma once

#include <QByteArray>

namespace HttpHeads {

// A "200 OK" head of exactly size bytes, blank line included, announcing the two-byte body
// "ok", filled with fields of about fieldSize bytes.
QByteArray ofSize(qsizetype size, qsizetype fieldSize);

} // namespace HttpHeads
