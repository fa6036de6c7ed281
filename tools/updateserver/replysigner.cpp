// Signing the update server's replies.
#include "replysigner.h"

#include "replysignedtext.h"

#include <QDateTime>

ReplySigner::ReplySigner(std::unique_ptr<SigningKey> key, qint64 validitySeconds)
    : key(std::move(key))
    , validitySeconds(validitySeconds)
{
}

ReplySigner::Signature ReplySigner::sign(const QByteArray &query,
                                         const std::vector<const Update *> &offers) const
{
    const qint64 issued = QDateTime::currentSecsSinceEpoch();
    const qint64 expires = issued + validitySeconds;
    Signature signature;
    signature.key = key->publicKey().toLatin1();
    signature.query = ReplySignedText::queryDigest(query);
    signature.issued = QByteArray::number(issued);
    signature.expires = QByteArray::number(expires);
    ReplySignedText text(signature.query, issued, expires);
    for (const Update *offer : offers)
        text.addOffer(*offer);
    signature.signature = key->sign(text.text());
    return signature;
}
