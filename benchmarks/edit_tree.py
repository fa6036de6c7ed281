"""Writes the new tree of a fix release for scripts/bench-delta-update.sh: a copy of the old tree
in which about 70 % of the files are edited in a few places (bytes replaced and inserted, as a
rebuilt library or a revised text changes), 2 % are dropped and 3 % are added. The same trees
always give the same result.

  edit_tree.py OLD NEW
"""

import os
import random
import shutil
import sys


def edited(generator, data):
    for _ in range(generator.randint(1, 4)):
        length = max(16, len(data) // 200)
        at = generator.randrange(0, max(1, len(data) - length))
        data = data[:at] + generator.randbytes(length + generator.randint(0, length)) + \
            data[at + length:]
    return data


def main():
    old_root, new_root = sys.argv[1], sys.argv[2]
    generator = random.Random(4242)
    shutil.rmtree(new_root, ignore_errors=True)
    names = sorted(os.path.relpath(os.path.join(directory, name), old_root)
                   for directory, _, files in os.walk(old_root) for name in files)
    for name in names:
        source = os.path.join(old_root, name)
        target = os.path.join(new_root, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        roll = generator.random()
        if name != "vorn" and roll < 0.02:
            continue
        if name == "vorn" or roll >= 0.72:
            shutil.copy2(source, target)
            continue
        with open(source, "rb") as file:
            data = file.read()
        with open(target, "wb") as file:
            file.write(edited(generator, data))
    for index in range(len(names) * 3 // 100):
        name = names[generator.randrange(len(names))]
        shutil.copy2(os.path.join(old_root, name),
                     os.path.join(new_root, os.path.dirname(name), f"added{index:05d}.dat"))


main()
