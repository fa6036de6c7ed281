// The record of accepted reply times.
#include "acceptedreplies.h"

#include "filesync.h"
#include "pathguard.h"
#include "replacementfile.h"
#include "statedirectory.h"
#include "systemerror.h"

#include <QFile>

#include <cerrno>

namespace {

// Far more hosts than an updater ever talks to; a larger file is not ours.
constexpr qint64 MostFileBytes = 64 * 1024;

} // namespace

AcceptedReplies::AcceptedReplies(const QString &stateDirectory)
    : directory(stateDirectory)
    , filePath(PathGuard::join(stateDirectory, "accepted-replies"))
{
}

Outcome AcceptedReplies::load()
{
    times.clear();
    QFile file(filePath);
    if (!file.exists())
        return Outcome();
    if (!file.open(QIODevice::ReadOnly))
        return unusable(file.errorString());
    const QByteArray content = file.read(MostFileBytes + 1);
    if (content.size() > MostFileBytes)
        return unusable(QStringLiteral("larger than %1 bytes").arg(MostFileBytes));
    const QList<QByteArray> lines = content.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].isEmpty() && i == lines.size() - 1)
            break;
        const QList<QByteArray> fields = lines[i].split('\t');
        bool isNumber = false;
        const qint64 issued = fields.size() == 2 ? fields[1].toLongLong(&isNumber) : 0;
        if (!isNumber || fields[0].isEmpty())
            return unusable(QStringLiteral("line %1 is not a host and a time").arg(i + 1));
        times[QString::fromUtf8(fields[0])] = issued;
    }
    return Outcome();
}

std::optional<qint64> AcceptedReplies::newest(const QString &host) const
{
    const auto found = times.find(host);
    if (found == times.end())
        return std::nullopt;
    return found->second;
}

Outcome AcceptedReplies::record(const QString &host, qint64 issued)
{
    const std::optional<qint64> kept = newest(host);
    if (kept && *kept >= issued)
        return Outcome();
    StateDirectory state(directory);
    if (!state.create()) {
        Outcome outcome = Outcome::failure(Outcome::StateUnusable, directory);
        outcome.reason = state.errorString();
        return outcome;
    }
    std::map<QString, qint64> updated = times;
    updated[host] = issued;
    QByteArray content;
    for (const auto &[name, time] : updated)
        content += name.toUtf8() + '\t' + QByteArray::number(time) + '\n';
    ReplacementFile file(filePath);
    if (!file.open() || file.device()->write(content) != content.size() || !file.sync() ||
        !file.commit())
        return unusable(file.errorString());
    if (!FileSync::directory(directory))
        return unusable(SystemError::describe(QStringLiteral("flush"), directory, errno));
    times = std::move(updated);
    return Outcome();
}

Outcome AcceptedReplies::unusable(const QString &reason) const
{
    Outcome outcome = Outcome::failure(Outcome::StateUnusable, filePath);
    outcome.reason = reason;
    return outcome;
}
