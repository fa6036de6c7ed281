// The forms of a package's published size, digest and signature.
#include "publishedintegrity.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

std::optional<quint64> PublishedIntegrity::sizeOf(QStringView text)
{
    static const QRegularExpression decimal(QRegularExpression::anchoredPattern("[0-9]+"));
    // The anchored digit pattern refuses signs, blanks and empty text, and ok then refuses values
    // too large for 64 bits.
    if (!decimal.match(text.toString()).hasMatch())
        return std::nullopt;
    bool ok = false;
    const quint64 size = text.toULongLong(&ok, 10);
    return ok ? std::optional<quint64>(size) : std::nullopt;
}

bool PublishedIntegrity::isSha256(QStringView text)
{
    static const QRegularExpression hex(QRegularExpression::anchoredPattern("[0-9a-fA-F]{64}"));
    return hex.match(text.toString()).hasMatch();
}

bool PublishedIntegrity::isSignature(QStringView text)
{
    const QByteArray latin1 = text.toLatin1();
    const auto decoded =
        QByteArray::fromBase64Encoding(latin1, QByteArray::AbortOnBase64DecodingErrors);
    // Encoding the decoded bytes must give back the input exactly, so unpadded or wrapped base64
    // of 64 bytes is refused.
    return decoded && decoded.decoded.size() == SignatureBytes &&
           decoded.decoded.toBase64() == latin1;
}
