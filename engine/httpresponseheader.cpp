// The parts of an HTTP response head that the download needs.
#include "httpresponseheader.h"

HttpResponseHeader::HttpResponseHeader(int statusCode, const QString &reasonPhrase,
                                       qint64 contentLength)
    : status(statusCode)
    , reason(reasonPhrase)
    , length(contentLength)
{
}
