// The update server's reply key and how long its replies stay valid: each reply ends in an
// element that signs the query it answers, its times and its offers (ReplySignedText), so that
// an updater built with the reply key can refuse a forged, replayed or stale reply.
#pragma once

#include "signingkey.h"

#include <QByteArray>

#include <memory>
#include <vector>

class Update;

class ReplySigner
{
public:
    static constexpr qint64 DefaultValiditySeconds = 2 * 24 * 60 * 60;

    // What the signature element carries, each value as the signed text writes it.
    struct Signature
    {
        QByteArray key;
        QByteArray query;
        QByteArray issued;
        QByteArray expires;
        QByteArray signature;
    };

    ReplySigner(std::unique_ptr<SigningKey> key, qint64 validitySeconds);

    // Signs the reply to the query bytes as received that offers these updates, in reply order,
    // issued now and valid for the validity from now.
    [[nodiscard]] Signature sign(const QByteArray &query,
                                 const std::vector<const Update *> &offers) const;

private:
    std::unique_ptr<SigningKey> key;
    qint64 validitySeconds;
};
