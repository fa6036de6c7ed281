// A directory that only its user may enter, such as the updater's state directory and its
// download cache: what other users could read or swap there (journals, the run lock, kept
// package bytes) must not be reachable by them.
#pragma once

#include <QString>

class OwnDirectory
{
public:
    // Makes path with its missing parents, or takes the directory already there, and narrows
    // its mode to 0700. Refuses a symbolic link, anything but a directory, and a directory of
    // another user; error then says why.
    [[nodiscard]] static bool makePrivate(const QString &path, QString &error);
};
