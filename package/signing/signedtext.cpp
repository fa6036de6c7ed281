// The signed statement about a package.
#include "signedtext.h"

QByteArray SignedText::of(const QByteArray &project, const QByteArray &name, const QByteArray &type,
                          const QByteArray &version, qint64 size, const QByteArray &sha256Hex)
{
    QByteArray text;
    for (const QByteArray *field : {&project, &name, &type, &version})
        text += *field + '\n';
    return text + QByteArray::number(size) + '\n' + sha256Hex.toLower() + '\n';
}

QByteArray SignedText::ofDelta(const QByteArray &project, const QByteArray &name,
                               const QByteArray &type, const QByteArray &version,
                               const QByteArray &fromVersion, qint64 size,
                               const QByteArray &sha256Hex)
{
    QByteArray text = "vorn-delta\n";
    for (const QByteArray *field : {&project, &name, &type, &version, &fromVersion})
        text += *field + '\n';
    return text + QByteArray::number(size) + '\n' + sha256Hex.toLower() + '\n';
}
