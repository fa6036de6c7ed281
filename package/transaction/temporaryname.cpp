// Free temporary names beside the files they replace.
#include "temporaryname.h"

#include "packagefilenames.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>

namespace {

// Hidden, so that a directory listing of the messenger does not show it, and ours by name,
// so that a recovery can tell it from any file of the messenger's.
const QString Prefix =
    QString::fromLatin1(PackageFileNames::UpdaterPrefix) + QStringLiteral("new-");
constexpr int RandomLength = 6;
// Enough tries to find a free name among a directory's leftovers.
constexpr int NameTries = 100;

} // namespace

bool TemporaryName::createFree(const std::function<bool(const QByteArray &)> &create, QString &name)
{
    for (int attempt = 0; attempt < NameTries; ++attempt) {
        const QString candidate = fresh();
        if (create(QFile::encodeName(candidate))) {
            name = candidate;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    errno = EEXIST;
    return false;
}

bool TemporaryName::isTemporaryName(const QString &fileName)
{
    return fileName.startsWith(Prefix) && fileName.size() == Prefix.size() + RandomLength;
}

QString TemporaryName::fresh()
{
    static const char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString name = Prefix;
    for (int index = 0; index < RandomLength; ++index)
        name += QLatin1Char(Letters[QRandomGenerator::global()->bounded(int(sizeof Letters - 1))]);
    return name;
}
