// The updater's own state directory, which keeps the installation journals and the run lock
// across reboots: $XDG_STATE_HOME/vornupdater, by default ~/.local/state/vornupdater.
#pragma once

#include <QString>

class StateDirectory
{
public:
    // $XDG_STATE_HOME/vornupdater; where XDG_STATE_HOME is unset, empty or relative (which the
    // XDG rules say to ignore), ~/.local/state/vornupdater.
    [[nodiscard]] static QString defaultPath();

    explicit StateDirectory(const QString &path = defaultPath());

    // Creates the directory, mode 0700, with its missing parents, or narrows an existing one of
    // the user's to that mode. A symbolic link, another user's directory and anything but a
    // directory fail: journals and the run lock must not be where others can swap them.
    [[nodiscard]] bool create();

    QString path() const { return directory; }
    QString errorString() const { return error; }

private:
    QString directory;
    QString error;
};
