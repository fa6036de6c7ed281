// A directory of one run's own, made by QTemporaryDir below an absolute parent.
#include "privatedirectory.h"

#include "pathguard.h"

#include <QDir>

PrivateDirectory::PrivateDirectory(const QString &parent, const QString &prefix)
{
    if (!QDir::isAbsolutePath(parent)) {
        problem = QStringLiteral("not an absolute path");
        return;
    }
    directory = std::make_unique<QTemporaryDir>(PathGuard::join(parent, prefix + "-XXXXXX"));
    // remove() decides when the directory goes, once.
    directory->setAutoRemove(false);
    if (!directory->isValid())
        problem = directory->errorString();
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
    // QTemporaryDir warns, naming the directory, about whatever it cannot remove.
    (void)directory->remove();
}
