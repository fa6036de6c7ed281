// Removal of a whole directory tree, used to discard the download directory after a run.
#pragma once

#include <QString>

// Removes the tree at path depth first, hidden entries included, and then the directory itself.
// Symbolic links are removed as links and never followed, so nothing outside the tree is touched.
// Failures are ignored: whatever cannot be removed stays.
void removeDir(const QString &path);
