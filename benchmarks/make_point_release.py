"""Writes the old and the new tree of a point release for scripts/bench-delta.sh.

The old tree is a messenger's installation: a few large binaries (5 to 50 MB of machine-code-like
bytes with data sections that do not compress) and some hundred small files. The new tree is
what a point release makes of it: every binary edited at many places spread through it, by
insertions, deletions and replacements of a few dozen to a few hundred bytes that together
touch about 1 % of its bytes (so that, as in a recompiled binary, everything after an insertion
or a deletion moves), a tenth of the small files edited, one file added and one removed. The
same arguments always give the same trees.

  make_point_release.py OLD NEW
"""

import os
import random
import sys

BINARIES = (("bin/vorn", 50), ("lib/libvorncore.so", 25), ("lib/libvornui.so", 12),
            ("lib/plugins/libchat.so", 8), ("lib/plugins/libvoice.so", 5))
SMALL_FILES = 300
BLOCK = 64
# An edit of EDIT_BYTES on average every SPACING bytes: 1 % of a binary's bytes.
EDIT_BYTES = 160
SPACING = EDIT_BYTES * 100


def code_blocks(generator):
    """Basic blocks of machine-code-like bytes: instructions from a small vocabulary, with
    operands that vary, as compiled code looks to a compressor."""
    opcodes = [generator.randbytes(generator.randint(1, 3)) for _ in range(200)]
    blocks = []
    for _ in range(1 << 14):
        block = bytearray()
        while len(block) < BLOCK:
            block += generator.choice(opcodes)
            if generator.random() < 0.5:
                block += generator.randint(0, 255).to_bytes(1, "little") * generator.choice((1, 4))
        blocks.append(bytes(block[:BLOCK]))
    return blocks


def binary(generator, blocks, megabytes):
    size = megabytes << 20
    code = size * 7 // 10
    picks = generator.choices(blocks, k=code // BLOCK)
    return b"\x7fELF" + b"".join(picks) + generator.randbytes(size - 4 - len(picks) * BLOCK)


def point_release(generator, blocks, data):
    """Edits one edit's worth of bytes every SPACING bytes on average, at random places, each
    an insertion of new code, a deletion or a replacement with new code."""
    edits = len(data) // SPACING
    places = sorted(generator.sample(range(4096, len(data)), edits))
    pieces = []
    kept = 0
    for at in places:
        if at < kept:
            continue
        pieces.append(data[kept:at])
        length = generator.randint(1, 2 * EDIT_BYTES)
        kind = generator.choice(("insert", "delete", "replace"))
        if kind != "insert":
            at += length
        if kind != "delete":
            pieces.append(b"".join(generator.choices(blocks, k=length // BLOCK + 1))[:length])
        kept = at
    pieces.append(data[kept:])
    return b"".join(pieces)


def small_file(generator, index):
    words = ("chat contact message status window dialog theme language settings plugin "
             "history profile voice call transfer emoticon").split()
    lines = (f"{key}_{index}_{n} = {' '.join(generator.choices(words, k=6))}\n"
             for n, key in enumerate(generator.choices(words, k=generator.randint(10, 400))))
    return "".join(lines).encode()


def write(root, name, data, mode=0o644):
    path = os.path.join(root, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as file:
        file.write(data)
    os.chmod(path, mode)


def main():
    old_root, new_root = sys.argv[1], sys.argv[2]
    generator = random.Random(2026)
    blocks = code_blocks(generator)
    for name, megabytes in BINARIES:
        data = binary(generator, blocks, megabytes)
        write(old_root, name, data, 0o755)
        write(new_root, name, point_release(generator, blocks, data), 0o755)
    for index in range(SMALL_FILES):
        name = f"share/vorn/d{index % 13}/file{index:03d}.conf"
        data = small_file(generator, index)
        write(old_root, name, data)
        if index == 7:
            continue
        if index % 10 == 3:
            data = data.replace(b"chat", b"Chat", 1) + b"# edited\n"
        write(new_root, name, data)
    write(new_root, "share/vorn/d0/added.conf", small_file(generator, SMALL_FILES))
    # The updater installs an "app" package only into a root that holds the messenger.
    for root in (old_root, new_root):
        write(root, "vorn", b"#!/bin/sh\n", 0o755)


if __name__ == "__main__":
    main()
