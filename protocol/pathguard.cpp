// Path tests that keep names and paths inside the directory they belong to.
#include "pathguard.h"

#include <QDir>

bool PathGuard::contains(const QString &root, const QString &path)
{
    const QString cleanRoot = QDir::cleanPath(root);
    const QString cleanPath = QDir::cleanPath(path);
    // Cleaning an empty text gives an empty one, so an empty root or path is never contained.
    if (cleanRoot.isEmpty() || cleanPath.isEmpty())
        return false;
    if (cleanPath == cleanRoot)
        return true;
    // The file system root is the one cleaned path that already ends in "/".
    const QString prefix = cleanRoot.endsWith('/') ? cleanRoot : cleanRoot + '/';
    // With root "/opt/vorn" the prefix is "/opt/vorn/", so "/opt/vorn/x" passes and "/opt/vorn2/x"
    // fails.
    return cleanPath.startsWith(prefix);
}

QString PathGuard::relativePath(const QString &root, const QString &path)
{
    const QString cleanRoot = QDir::cleanPath(root);
    const QString cleanPath = QDir::cleanPath(path);
    if (cleanPath == cleanRoot)
        return QString();
    // Skips the root and one separator: root "/opt/vorn" with "/opt/vorn/a/b" gives "a/b"; root
    // "/" already ends in "/".
    return cleanPath.mid(cleanRoot.endsWith('/') ? cleanRoot.size() : cleanRoot.size() + 1);
}

bool PathGuard::staysInside(const QString &relativeName)
{
    if (relativeName.contains(QChar(0)) || relativeName.startsWith('/'))
        return false;
    const QString clean = QDir::cleanPath(relativeName);
    // Cleaning folds inner ".." first, so "a/../b" passes while "a/../../b" becomes "../b" and
    // fails.
    return clean != ".." && !clean.startsWith("../");
}

bool PathGuard::isComponentName(const QString &name)
{
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') &&
           !name.contains(QChar(0));
}

QString PathGuard::join(const QString &directory, const QString &relative)
{
    return QDir::cleanPath(directory + '/' + relative);
}
