// The parts of an HTTP response head that the download needs.
#include "httpresponseheader.h"

HttpResponseHeader::HttpResponseHeader(int statusCode, const QString &reasonPhrase,
                                       qint64 contentLength, qint64 bodyOffset,
                                       const QByteArray &validator)
    : status(statusCode)
    , reason(reasonPhrase)
    , length(contentLength)
    , offset(bodyOffset)
    , version(validator)
{
}
