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

QByteArray MessengerQuery::run(const QString &applicationDir, int timeLimitMs)
{
    const QDeadlineTimer deadline(timeLimitMs);
    QProcess messenger;
    messenger.setProcessChannelMode(QProcess::MergedChannels);
    messenger.start(applicationDir + "/vorn", {QStringLiteral("-updatequery")},
                    QIODevice::ReadWrite);
    if (!messenger.waitForStarted(int(deadline.remainingTime())))
        return {};
    // A hanging messenger must not hold the updater: past the limit, what it printed is all
    // there is.
    if (!messenger.waitForFinished(int(deadline.remainingTime()))) {
        messenger.kill();
        messenger.waitForFinished(killWaitMs);
    }
    return messenger.readAll();
}

QByteArray MessengerQuery::requestFrom(const QByteArray &output)
{
    const qsizetype open = output.indexOf(openMarker);
    const qsizetype close = output.lastIndexOf(closeMarker);
    if (open < 0 || close <= 0)
        return {};
    const qsizetype contentStart = open + openMarker.size();
    if (close < contentStart)
        return {};
    const QByteArray request =
        openMarker + output.mid(contentStart, close - contentStart) + closeMarker;
    // fromLatin1 on a plain char pointer stops at the first NUL, as the query is a C string.
    return QString::fromLatin1(request.constData()).toUtf8();
}
