// The text that the update server signs for a reply and the updater verifies; the element that
// carries the signature is ReplyElements::ReplySignature. One line a field, fields apart by a tab,
// values in UTF-8 with a backslash, tab, line feed and carriage return written as \\, \t, \n and
// \r, so that no XML canonicalisation is needed and no value can pass for another field or line:
//   vorn-update-reply\t1
//   query\t<SHA-256 of the query bytes the server received, lower-case hexadecimal>
//   issued\t<seconds since 1970-01-01 UTC, decimal>
//   expires\t<the same>
//   offer\t<project>\t<name>\t<type>\t<version>\t<link>\t<size>\t<sha256>\t<signature>
//   delta\t<from-version>\t<link>\t<size>\t<sha256>\t<signature>
// with one "offer" line for every offered update, in reply order, repeats included, each followed
// by one "delta" line for each delta the reply offers with it, in reply order; a size that is not
// published is empty. Every line ends in a line feed.
#pragma once

#include <QByteArray>

class Update;

class ReplySignedText
{
public:
    // querySha256Hex is the digest as hexadecimal text, in either case.
    ReplySignedText(const QByteArray &querySha256Hex, qint64 issued, qint64 expires);

    // The SHA-256 of query as lower-case hexadecimal text.
    [[nodiscard]] static QByteArray queryDigest(const QByteArray &query);

    // Adds the next offered update: its identity, version, link and what the publisher states
    // about its package, as a reply carries them, and then its deltas.
    void addOffer(const Update &update);

    [[nodiscard]] QByteArray text() const { return lines; }

    // value with the four escapes applied.
    [[nodiscard]] static QByteArray escaped(const QByteArray &value);

private:
    void addLine(std::initializer_list<QByteArray> fields);

    QByteArray lines;
};
