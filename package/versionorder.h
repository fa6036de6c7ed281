// The order of version texts: the update server offers the newest update by it, and an updater
// with an update key refuses an update that is not newer by it than what is installed.
#pragma once

#include <QString>

namespace VersionOrder {

// Compares two version texts; negative when a is older than b, 0 when they rank the same,
// positive when a is newer. Blanks around a text are ignored. The texts are split at "."; a
// missing part counts as "0". Each part is a leading number (any number of digits, compared
// by value; a part without one ranks below every number) and the rest, its suffix. With equal
// numbers, a part without suffix ranks above one with a suffix, so 2.1rc1 < 2.1; two suffixes
// compare as text, code point by code point (beta < rc1 < rc2).
int compare(const QString &a, const QString &b);

} // namespace VersionOrder
