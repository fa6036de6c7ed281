// Response heads of a chosen size.
#include "httpheads.h"

namespace HttpHeads {

QByteArray ofSize(qsizetype size, qsizetype fieldSize)
{
    QByteArray head = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
    for (int n = 0; size - head.size() - 2 > 0; ++n) {
        const qsizetype rest = size - head.size() - 2;
        const qsizetype line = rest >= 2 * fieldSize ? fieldSize : rest;
        const QByteArray name = "X-Fill-" + QByteArray::number(n) + ": ";
        head += name + QByteArray(line - name.size() - 2, 'a') + "\r\n";
    }
    return head + "\r\n";
}

} // namespace HttpHeads
