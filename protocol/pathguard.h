// Path tests that keep archive entries, component names, manifest paths and backups inside the
// directory they belong to. Paths are compared as cleaned paths, never as plain text prefixes.
#pragma once

#include <QString>

class PathGuard
{
public:
    // True when the absolute path equals root or lies below it ("/opt/vorn2" is not below
    // "/opt/vorn"). Both are cleaned first; symbolic links are not followed.
    [[nodiscard]] static bool contains(const QString &root, const QString &path);

    // The part of an absolute path below root, cleaned, without a leading "/"; empty for the
    // root itself. Only meaningful when contains(root, path) holds.
    [[nodiscard]] static QString relativePath(const QString &root, const QString &path);

    // True when a relative name joined to a directory stays inside it: not absolute, no ".."
    // that climbs above the directory, no NUL byte.
    [[nodiscard]] static bool staysInside(const QString &relativeName);

    // relative joined below directory with single separators, cleaned ("a/" and "/b" give
    // "a/b"; an empty relative gives the directory). Every path of a name below a directory is
    // made here, so that a file has one spelling wherever it is compared or reported. Says
    // nothing about containment: check that with contains().
    [[nodiscard]] static QString join(const QString &directory, const QString &relative);

    // True when a component name can serve as one directory name: not empty, not "." or "..",
    // without "/" or NUL.
    [[nodiscard]] static bool isComponentName(const QString &name);
};
