// Asks the installed messenger for its update query and cuts the request to the update server out
// of what it prints.
#pragma once

#include <QByteArray>
#include <QString>

class MessengerQuery
{
public:
    // Runs "vorn -updatequery" from applicationDir, standard error merged into standard output,
    // and returns what it printed. A messenger that cannot start gives nothing; one still
    // running after timeLimitMs, or one that prints more than outputLimit bytes, is killed and
    // what it printed until then (at most outputLimit bytes) is returned. The path is one
    // argument, never split or parsed by a shell.
    static QByteArray run(const QString &applicationDir, int timeLimitMs, qint64 outputLimit);

    // The query as the messenger printed it: everything from the first "<s>" to the last "</s>",
    // both included, up to the first NUL byte. Empty when a marker is missing, when "</s>"
    // stands at the very start, or when the last "</s>" begins before the first "<s>" has ended.
    static QByteArray queryFrom(const QByteArray &output);
    // The bytes to send: the query, each byte taken as one Latin-1 character, encoded as UTF-8.
    static QByteArray requestFrom(const QByteArray &query);
};
