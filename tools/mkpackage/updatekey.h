// The public key that the updaters are built with (VORN_UPDATE_PUBKEY), as the publisher
// names it on the command line: its base64 text, or a file holding it such as the ".pub" file
// that --make-key-pair writes.
#pragma once

#include <QString>

namespace UpdateKey {

// Reads the key from value: the file of that name when there is one, the text itself
// otherwise. False, with a reason naming the file or text, unless it is the base64 text of an
// Ed25519 public key that the updater accepts (a point of the curve).
[[nodiscard]] bool read(const QString &value, QString &publicKey, QString &error);

} // namespace UpdateKey
