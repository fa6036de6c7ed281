// Asks the installed messenger for its update query.
#include "messengerquery.h"

#include <QDeadlineTimer>
#include <QProcess>

namespace {

const QByteArray openMarker = "<s>";
const QByteArray closeMarker = "</s>";

// How long a killed messenger may take to be reaped.
const int killWaitMs = 5000;

} // namespace

QByteArray MessengerQuery::run(const QString &applicationDir, int timeLimitMs, qint64 outputLimit)
{
    const QDeadlineTimer deadline(timeLimitMs);
    QProcess messenger;
    messenger.setProcessChannelMode(QProcess::MergedChannels);
    // Not PathGuard::join: cleaning turns "./vorn" into "vorn", which QProcess looks up in PATH.
    messenger.start(applicationDir + "/vorn", {QStringLiteral("-updatequery")},
                    QIODevice::ReadWrite);
    if (!messenger.waitForStarted(int(deadline.remainingTime())))
        return {};
    // Read as it comes, so that a messenger that prints without end is stopped at the limit
    // instead of filling memory; a hanging one must not hold the updater either. Past either
    // limit, what it printed is all there is.
    QByteArray output;
    const auto readAvailable = [&] {
        output += messenger.read(outputLimit - output.size());
    };
    while (messenger.state() != QProcess::NotRunning && output.size() < outputLimit &&
           !deadline.hasExpired()) {
        messenger.waitForReadyRead(int(deadline.remainingTime()));
        readAvailable();
    }
    if (messenger.state() != QProcess::NotRunning) {
        messenger.kill();
        messenger.waitForFinished(killWaitMs);
    }
    readAvailable();
    return output;
}

QByteArray MessengerQuery::queryFrom(const QByteArray &output)
{
    const qsizetype open = output.indexOf(openMarker);
    const qsizetype close = output.lastIndexOf(closeMarker);
    if (open < 0 || close <= 0)
        return {};
    const qsizetype contentStart = open + openMarker.size();
    if (close < contentStart)
        return {};
    const QByteArray query =
        openMarker + output.mid(contentStart, close - contentStart) + closeMarker;
    // The query is a C string.
    const qsizetype end = query.indexOf('\0');
    return end < 0 ? query : query.left(end);
}

QByteArray MessengerQuery::requestFrom(const QByteArray &query)
{
    return QString::fromLatin1(query).toUtf8();
}
