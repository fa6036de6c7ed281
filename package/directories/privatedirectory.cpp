// A directory of one run's own, made with mkdtemp.
#include "privatedirectory.h"

#include "pathguard.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>

// A relative parent would put the directory wherever the process happens to run.
PrivateDirectory::PrivateDirectory(const QString &parent, const QString &prefix)
{
    if (!QDir::isAbsolutePath(parent)) {
        problem = QStringLiteral("not an absolute path");
        return;
    }
    QByteArray pattern = QFile::encodeName(PathGuard::join(parent, prefix + "-XXXXXX"));
    if (!::mkdtemp(pattern.data())) {
        problem = QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    made = QFile::decodeName(pattern);
}

PrivateDirectory::~PrivateDirectory()
{
    remove();
}

void PrivateDirectory::remove()
{
    if (!isValid() || removed)
        return;
    removed = true;
    if (!QDir(made).removeRecursively())
        qWarning("Could not remove the directory %s entirely", qPrintable(made));
}
