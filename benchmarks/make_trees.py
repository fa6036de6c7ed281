"""Writes the old and the new tree of an installation for scripts/bench-update.sh.

The trees hold a realistic mix: incompressible files (images, compressed data) and text that
deflates about three to four times, in sizes from a few hundred bytes to a few megabytes. The
new tree changes about 70 % of the files, drops 2 % and adds 3 %. The same arguments always
give the same trees.

  make_trees.py OLD NEW TOTAL_BYTES FILE_COUNT
"""

import math
import os
import random
import sys

WORDS = ("update package install root backup restore archive manifest component version "
         "vornim messenger contact message status online offline away window dialog button "
         "progress download server client query reply plugin library module settings "
         "profile history chat voice call file transfer emoticon skin theme language").split()
INCOMPRESSIBLE_SHARE = 0.65


def text_pool(generator, size):
    lines = []
    length = 0
    while length < size:
        line = " ".join(generator.choice(WORDS) for _ in range(generator.randint(4, 14)))
        line = f"{generator.randint(0, 99999):05d} {line.capitalize()}.\n"
        lines.append(line)
        length += len(line)
    return "".join(lines).encode()


def content(generator, pool, size, incompressible):
    if incompressible:
        return generator.randbytes(size)
    start = generator.randrange(0, len(pool) - size) if size < len(pool) else 0
    return (pool * (size // len(pool) + 1))[start:start + size]


def write(root, name, data):
    path = os.path.join(root, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as file:
        file.write(data)


def main():
    old_root, new_root, total, count = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    generator = random.Random(total * 7919 + count)
    pool = text_pool(generator, 4 << 20)
    weights = [math.exp(generator.uniform(0, 8)) for _ in range(count)]
    scale = total / sum(weights)
    files = []
    for index, weight in enumerate(weights):
        size = max(64, int(weight * scale))
        incompressible = generator.random() < INCOMPRESSIBLE_SHARE
        folder = f"{'share' if incompressible else 'lib'}/d{index % 23}/s{index % 7}"
        files.append((f"{folder}/file{index:05d}.{'dat' if incompressible else 'txt'}", size,
                      incompressible))
    for name, size, incompressible in files:
        data = content(generator, pool, size, incompressible)
        write(old_root, name, data)
        roll = generator.random()
        if roll < 0.02:
            continue
        if roll < 0.72:
            data = content(generator, pool, int(size * generator.uniform(0.9, 1.1)),
                           incompressible)
        write(new_root, name, data)
    for index in range(count * 3 // 100):
        name, size, incompressible = files[generator.randrange(count)]
        write(new_root, f"{os.path.dirname(name)}/new{index:05d}.{name[-3:]}",
              content(generator, pool, size, incompressible))
    # The updater installs an "app" package only into a root that holds the messenger.
    for root in (old_root, new_root):
        write(root, "vorn", b"#!/bin/sh\n")
        os.chmod(os.path.join(root, "vorn"), 0o755)


if __name__ == "__main__":
    main()
