// The signed statement about an update reply.
#include "replysignedtext.h"

#include "update.h"

#include <QCryptographicHash>

ReplySignedText::ReplySignedText(const QByteArray &querySha256Hex, qint64 issued, qint64 expires)
{
    addLine({"vorn-update-reply", "1"});
    addLine({"query", escaped(querySha256Hex.toLower())});
    addLine({"issued", QByteArray::number(issued)});
    addLine({"expires", QByteArray::number(expires)});
}

QByteArray ReplySignedText::queryDigest(const QByteArray &query)
{
    return QCryptographicHash::hash(query, QCryptographicHash::Sha256).toHex();
}

void ReplySignedText::addOffer(const Update &update)
{
    const auto field = [](const std::string &value) {
        return escaped(QByteArray::fromStdString(value));
    };
    addLine({"offer", field(update.getProject()), field(update.getName()), field(update.getType()),
             field(update.getVersion()), field(update.getLink()),
             update.hasSize() ? QByteArray::number(update.getSize()) : QByteArray(),
             field(update.getSha256()).toLower(), field(update.getSignature())});
    for (const Update::Delta &delta : update.getDeltas()) {
        const Update::Integrity &integrity = delta.integrity;
        addLine({"delta", field(delta.fromVersion), field(delta.link),
                 integrity.hasSize ? QByteArray::number(integrity.size) : QByteArray(),
                 field(integrity.sha256).toLower(), field(integrity.signature)});
    }
}

QByteArray ReplySignedText::escaped(const QByteArray &value)
{
    QByteArray result;
    result.reserve(value.size());
    for (const char c : value) {
        switch (c) {
        case '\\':
            result += "\\\\";
            break;
        case '\t':
            result += "\\t";
            break;
        case '\n':
            result += "\\n";
            break;
        case '\r':
            result += "\\r";
            break;
        default:
            result += c;
        }
    }
    return result;
}

void ReplySignedText::addLine(std::initializer_list<QByteArray> fields)
{
    bool first = true;
    for (const QByteArray &field : fields) {
        if (!first)
            lines += '\t';
        lines += field;
        first = false;
    }
    lines += '\n';
}
