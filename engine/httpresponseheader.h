// The parts of an HTTP response head that the download needs: status line, announced size, where
// the body starts in the resource, and the validator that a later range request must carry.
#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QtGlobal>

class HttpResponseHeader
{
public:
    HttpResponseHeader() = default;
    // contentLength is negative when the response carried no usable Content-Length.
    // bodyOffset is where the body starts in the resource: 0 for a whole body, the first byte of
    // a part otherwise. validator is what identifies this version of the resource for If-Range,
    // empty when the response gave nothing usable.
    HttpResponseHeader(int statusCode, const QString &reasonPhrase, qint64 contentLength,
                       qint64 bodyOffset = 0, const QByteArray &validator = QByteArray());

    int statusCode() const { return status; }
    QString reasonPhrase() const { return reason; }
    bool hasContentLength() const { return length >= 0; }
    // The announced body size, or 0 when none was announced.
    qint64 contentLength() const { return hasContentLength() ? length : 0; }
    qint64 bodyOffset() const { return offset; }
    QByteArray validator() const { return version; }

private:
    int status = 0;
    QString reason;
    qint64 length = -1;
    qint64 offset = 0;
    QByteArray version;
};

Q_DECLARE_METATYPE(HttpResponseHeader)
