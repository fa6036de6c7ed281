// Reads the update server's reply document into the updates it offers.
#include "updatereply.h"

#include <QDomElement>
#include <QDomNodeList>
#include <QRegularExpression>

namespace {

// A missing attribute reads as an empty QString and so gives an empty string.
std::string attributeOf(const QDomElement &element, const QString &name)
{
    return element.attribute(name).toUtf8().toStdString();
}

// firstChildElement looks only at direct children, while text() joins all the text inside the
// element, nested elements included.
QString childText(const QDomElement &element, const QString &tag)
{
    return element.firstChildElement(tag).text();
}

std::string childTextOf(const QDomElement &element, const QString &tag)
{
    return childText(element, tag).toUtf8().toStdString();
}

} // namespace

std::vector<Update> UpdateReply::updatesFrom(const QDomDocument &reply)
{
    std::vector<Update> updates;
    // elementsByTagName searches the whole tree in document order, so a request nested at any
    // depth is found too.
    const QDomNodeList requests = reply.elementsByTagName(QStringLiteral("request"));
    for (int i = 0; i < requests.size(); ++i) {
        const QDomElement request = requests.at(i).toElement();
        if (!isSkipped(request))
            updates.push_back(updateFrom(request));
    }
    return updates;
}

bool UpdateReply::isSkipped(const QDomElement &request)
{
    // The markers are recognised by name only; what they hold does not matter.
    for (const char *marker : {"latest", "noSuchUpdate", "noSuchComponent"}) {
        // namedItem finds only a direct child of that name, so a marker deeper inside the request
        // does not skip it.
        if (!request.namedItem(QString::fromLatin1(marker)).isNull())
            return true;
    }
    return false;
}

Update UpdateReply::updateFrom(const QDomElement &request)
{
    bool isNumber = false;
    // The base 10 conversion fails on text such as "-5" or "4294967296", and isNumber then turns
    // it into 0.
    const unsigned int timestamp = childText(request, "timestamp").toUInt(&isNumber, 10);
    return Update(attributeOf(request, "project"), attributeOf(request, "name"),
                  attributeOf(request, "type"), childTextOf(request, "version"),
                  childTextOf(request, "description"), childTextOf(request, "copyrights"),
                  childTextOf(request, "author"), childTextOf(request, "webpage"),
                  childTextOf(request, "email"), childTextOf(request, "changelog"),
                  childTextOf(request, "link"), childText(request, "critical") == "true",
                  isNumber ? timestamp : 0, integrityFrom(request));
}

Update::Integrity UpdateReply::integrityFrom(const QDomElement &request)
{
    Update::Integrity integrity;
    const QString size = childText(request, "size").trimmed();
    // The pattern admits digits only, so "-1" or "1e3" leave hasSize false; a run of digits above
    // 18446744073709551615 still fails inside toULongLong, which clears hasSize.
    static const QRegularExpression decimal(QRegularExpression::anchoredPattern("[0-9]+"));
    if (decimal.match(size).hasMatch())
        integrity.size = size.toULongLong(&integrity.hasSize, 10);
    // Only the blanks at the ends are trimmed before lowering; blanks inside the digest stay.
    integrity.sha256 = childText(request, "sha256").trimmed().toLower().toUtf8().toStdString();
    integrity.signature = childText(request, "signature").trimmed().toUtf8().toStdString();
    return integrity;
}
