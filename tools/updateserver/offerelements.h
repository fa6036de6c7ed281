// The elements that describe an offered update inside a reply's "request" element. They depend
// on the update alone, so the catalogue renders them once when it loads.
#pragma once

#include "update.h"

#include <QByteArray>
#include <QXmlStreamWriter>

namespace OfferElements {

// Writes the elements, the package's size, digest and signature last and only where published,
// then the deltas the catalogue publishes, in its order.
void write(QXmlStreamWriter &writer, const Update &update);

// The bytes that write() gives inside a "request" element of an auto-formatted reply, from the
// line break before the first element to the end of the last one.
QByteArray render(const Update &update);

} // namespace OfferElements
