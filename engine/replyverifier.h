// Whether an update reply may be acted on, in an updater built with reply keys: signed by one of
// them, answering the query that was sent, not expired, and not older than the newest reply
// accepted before from the same update host.
#pragma once

#include "outcome.h"
#include "updatereplyreader.h"

#include <QByteArray>
#include <QStringList>

#include <optional>
#include <vector>

class ReplyVerifier
{
public:
    // Replicas behind one host name sign with their own clocks, which may differ this much.
    static constexpr qint64 ReplicaClockMarginSeconds = 10 * 60;

    // publicKeys are base64 Ed25519 public keys; a text that is no such key matches no reply.
    explicit ReplyVerifier(const QStringList &publicKeys);

    // Success, or the first reason to refuse the reply, in this order: ReplyUnsigned,
    // ReplyKeyUnknown (file: the key the reply names), ReplySignatureInvalid (the signature does
    // not verify, or the signed times are no decimal numbers), ReplyForAnotherQuery,
    // ReplyExpired (reason: the expiry, ISO 8601 in UTC) when now has reached the expiry, and
    // ReplyOutdated (reason: its issue time; target: the newest accepted, both as for
    // ReplyExpired) when it was issued earlier than newestAccepted less the margin. query is
    // the bytes sent; now and the times are seconds since 1970 UTC.
    [[nodiscard]] Outcome verify(const QByteArray &query,
                                 const UpdateReplyReader::Signature &signature,
                                 const std::vector<Update> &offered, qint64 now,
                                 std::optional<qint64> newestAccepted) const;

    // The time that later replies from the same host are measured against, once verify() has
    // accepted this one: its issue time, but no later than now plus the margin, so that one
    // reply from a server whose clock ran ahead cannot have that server's later replies refused
    // for as long as the clock was ahead.
    [[nodiscard]] static qint64 acceptedTimeOf(const UpdateReplyReader::Signature &signature,
                                               qint64 now);

private:
    [[nodiscard]] bool knows(const QByteArray &key) const;
    [[nodiscard]] static bool verifies(const QByteArray &key, const QByteArray &text,
                                       const QByteArray &signature);

    std::vector<QByteArray> keys;
};
