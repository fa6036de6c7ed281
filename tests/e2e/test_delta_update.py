"""Delta packages through the real updater: the messenger reports core 1.0 and emoticons 1.0,
and the update server offers each update with a delta from 1.0, signed by the publisher. A delta
as published installs exactly the tree that the full packages make, and the package server sees
only the deltas fetched. Whatever does not match (a file changed locally, a damaged patch, a
published digest that the delta does not have, a delta missing on the server) makes that
component's full package come in the same run, without a word to the user but a line on standard
error, and the tree is still exact. A delta download killed halfway resumes in the next run and
installs."""

import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import publishing  # noqa: E402
import windows  # noqa: E402
from shipped_texts import CLOSE, DOWNLOAD_NOW, INSTALLED, RESTART_INSTRUCTION  # noqa: E402

PATCHED = "lib/libvorncore.so.1"
NOT_USED = "The delta of core from version 1.0 was not used"


# Releases whose changed files grow out of the old ones, as a fix release's do: core's library
# keeps most of its bytes, an emoticon gains some.
CORE_1_0 = publishing.CORE_1_0
_OLD_LIBRARY = CORE_1_0[PATCHED][0]
CORE_2_0 = dict(publishing.CORE_2_0, **{PATCHED: (
    _OLD_LIBRARY[:30000] + publishing.payload("fix", 2000) + _OLD_LIBRARY[32000:] +
    publishing.payload("core 2.0", 100 * 1024), 0o644)})
SAD = "share/emoticons/sad.png"
EMOTICONS_1_0 = publishing.EMOTICONS_1_0
EMOTICONS_1_1 = dict(publishing.EMOTICONS_1_1, **{SAD: (
    EMOTICONS_1_0[SAD][0] + publishing.payload("sad 1.1", 1024), 0o644)})


def change_installed_file(release, deltas):
    with open(os.path.join(release.root, PATCHED), "r+b") as file:
        file.write(b"patched by hand")


def damage_patch(release, deltas):
    patch = bytearray(deltas["core"].entries[PATCHED])
    middle = len(patch) // 2
    patch[middle:middle + 64] = bytes(255 - byte for byte in patch[middle:middle + 64])
    deltas["core"].entries[PATCHED] = bytes(patch)
    deltas["core"].write()


def publish_wrong_digest(release, deltas):
    deltas["core"].write(digest="0" * 64)


def remove_delta(release, deltas):
    os.remove(deltas["core"].archive)


# (row, fault, whether core falls back to its full package, what standard error says why)
ROWS = [
    ("delta as published", None, False, None),
    ("installed file changed locally", change_installed_file, True,
     "differs from the one the patch applies to"),
    ("damaged patch", damage_patch, True, "does not decode"),
    ("published digest wrong", publish_wrong_digest, True, "SHA-256"),
    ("delta missing on the server", remove_delta, True, "404"),
]


def scenario(session):
    release = publishing.Release(session, [
        ("core", ("1.0", "2.0"), (CORE_1_0, CORE_2_0), publishing.CORE_DESCRIPTION,
         publishing.CORE_CHANGELOG),
        ("emoticons", ("1.0", "1.1"), (EMOTICONS_1_0, EMOTICONS_1_1),
         publishing.EMOTICONS_DESCRIPTION, publishing.EMOTICONS_CHANGELOG),
    ], serve=False, deltas=True)
    deltas = release.deltas
    harness.check(PATCHED in deltas["core"].patched, f"core's delta patches {PATCHED}")
    harness.check_equal(deltas["emoticons"].patched, [SAD], "what emoticons' delta patches")
    core_patch = deltas["core"].entries[PATCHED]
    release.serve()
    before = publishing.snapshot(release.root)
    core_delta = "/" + deltas["core"].file_name
    core = "/" + release.package("core").file_name
    emoticons_delta = "/" + deltas["emoticons"].file_name

    for row, fault, falls_back, reason in ROWS:
        publishing.restore(release.root, before)
        if fault:
            fault(release, deltas)
        release.update_server.reload()
        start = len(release.package_server.requests)

        updater = session.start_updater("-root", release.root, "-q")
        summary = windows.wait_for_summary(updater)
        harness.check_equal(summary.texts(), [INSTALLED, RESTART_INSTRUCTION],
                            f"{row}: summary texts")
        release.check_installed(before)
        summary.press(CLOSE)
        harness.check_equal(updater.wait(), 0, f"{row}: exit status")

        fetched = [path for method, path in release.package_server.requests[start:]
                   if method == "GET"]
        expected = [core_delta] + ([core] if falls_back else []) + [emoticons_delta]
        harness.check_equal(fetched, expected, f"{row}: the packages fetched")
        notes = [line for line in updater.error_lines() if NOT_USED in line]
        if falls_back:
            harness.check(len(notes) == 1 and reason in notes[0],
                          f"{row}: standard error says why the delta was not used: {notes}")
        else:
            harness.check_equal(notes, [], f"{row}: notes about deltas")
        deltas["core"].entries[PATCHED] = core_patch
        deltas["core"].write()

    resume_killed_delta(session, release, before, core_delta, emoticons_delta)


def resume_killed_delta(session, release, before, core_delta, emoticons_delta):
    """A delta download killed halfway resumes in the next run, kept in the cache under its
    digest as a package is, and installs."""
    publishing.restore(release.root, before)
    release.update_server.reload()
    cache = os.path.join(session.home, ".cache", "vornupdater")
    release.package_server.hold(core_delta)
    updater = session.start_updater("-root", release.root)
    windows.wait_for_offer(updater).press(DOWNLOAD_NOW)
    release.package_server.wait_halfway()
    windows.wait_until(lambda: any(name.endswith(".part") and
                                   os.path.getsize(os.path.join(cache, name)) > 0
                                   for name in os.listdir(cache)),
                       "the first bytes of the delta in the cache")
    os.kill(updater.process.pid, signal.SIGKILL)
    updater.process.wait()
    release.package_server.release()
    release.package_server.hold(None)
    start = len(release.package_server.requests)

    updater = session.start_updater("-root", release.root, "-q")
    summary = windows.wait_for_summary(updater)
    release.check_installed(before)
    summary.press(CLOSE)
    harness.check_equal(updater.wait(), 0, "resumed delta: exit status")
    fetched = [path for method, path in release.package_server.requests[start:]
               if method == "GET"]
    harness.check_equal(fetched, [core_delta, emoticons_delta], "resumed delta: the GETs")
    resumed = [entry for entry in release.package_server.ranges if entry[0] == core_delta][-1]
    harness.check(resumed[1] is not None and resumed[1].startswith("bytes="),
                  f"resumed delta: the range asked for: {resumed}")


harness.run(scenario)
