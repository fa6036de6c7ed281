// Removal of a whole directory tree.
#include "removedir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

void removeDir(const QString &path)
{
    const QDir dir(path);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        if (entry.isDir() && !entry.isSymLink())
            removeDir(path + "/" + entry.fileName());
        else
            QFile::remove(dir.absoluteFilePath(entry.fileName()));
    }
    QDir().rmdir(path);
}
