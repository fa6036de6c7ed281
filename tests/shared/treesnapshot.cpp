// The state of a directory tree for tests.
#include "treesnapshot.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace {

QString mode(const QFileInfo &info)
{
    // Only the mode bits: the "user" flags depend on who runs the test.
    const int permissions = info.permissions().toInt();
    const int owner = (permissions >> 12) & 7;
    const int group = (permissions >> 4) & 7;
    const int other = permissions & 7;
    return QString::number(owner) + QString::number(group) + QString::number(other);
}

QString contentHash(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "unreadable";
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex().left(16));
}

} // namespace

QStringList TreeSnapshot::of(const QString &root)
{
    QStringList lines;
    const QDir rootDir(root);
    QDirIterator entries(root,
                         QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QFileInfo info(entries.next());
        const QString relative = rootDir.relativeFilePath(info.filePath());
        if (info.isSymLink())
            lines.append(relative + " link " + info.symLinkTarget());
        else if (info.isDir())
            lines.append(relative + " dir " + mode(info));
        else
            lines.append(relative + " file " + mode(info) + " " + contentHash(info.filePath()));
    }
    lines.sort();
    return lines;
}

QStringList TreeSnapshot::without(const QStringList &snapshot, const QStringList &paths)
{
    QStringList kept;
    for (const QString &line : snapshot) {
        if (!paths.contains(line.section(' ', 0, 0)))
            kept.append(line);
    }
    return kept;
}
