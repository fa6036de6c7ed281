// Builds the updater's windows from the Designer forms compiled into the resources.
#pragma once

#include <QString>
#include <QWidget>

namespace FormLoader {

// Loads the form at the resource path as a window of its own (no parent). The forms are part
// of the program, so a form that does not load is a build fault: the program stops with the
// path and the loader's reason rather than run on without a window.
QWidget *load(const QString &resourcePath);

[[noreturn]] void missingChild(const QWidget *window, const char *className, const char *name);

// The window's descendant of the given class and object name; stops the program with both
// names when the form lacks it, for the same reason as load().
template<class T>
T *child(const QWidget *window, const char *name)
{
    T *found = window->findChild<T *>(QString::fromLatin1(name));
    if (!found)
        missingChild(window, T::staticMetaObject.className(), name);
    return found;
}

} // namespace FormLoader
