// The parts of an HTTP response head that the download needs: status line and announced size.
#pragma once

#include <QMetaType>
#include <QString>
#include <QtGlobal>

class HttpResponseHeader
{
public:
    HttpResponseHeader() = default;
    // contentLength is negative when the response carried no usable Content-Length.
    HttpResponseHeader(int statusCode, const QString &reasonPhrase, qint64 contentLength);

    int statusCode() const { return status; }
    QString reasonPhrase() const { return reason; }
    bool hasContentLength() const { return length >= 0; }
    // The announced body size, or 0 when none was announced.
    qint64 contentLength() const { return hasContentLength() ? length : 0; }

private:
    int status = 0;
    QString reason;
    qint64 length = -1;
};

Q_DECLARE_METATYPE(HttpResponseHeader)
