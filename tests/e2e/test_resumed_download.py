"""A download killed with SIGKILL halfway through a package resumes in the next run: the bytes
that arrived wait in the private cache (~/.cache/vornupdater, mode 0700), the package server
then sees a range request that starts where they end and carries the first response's ETag, and
the release installs exactly. Nothing stays in the cache once it has. A part kept for a package
server that then answers the range request with the whole file is not spliced on: the download
starts from zero and the release still installs exactly."""

import hashlib
import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import publishing  # noqa: E402
import windows  # noqa: E402
from shipped_texts import CLOSE, DOWNLOAD_NOW  # noqa: E402


def part_of(cache, archive):
    """The cache's file for the package archive, named by its digest."""
    with open(archive, "rb") as package:
        return os.path.join(cache, hashlib.sha256(package.read()).hexdigest() + ".part")


def kill_halfway(session, release, path, archive, cache):
    """Runs the updater until the package at path has half arrived in the cache, then kills it;
    returns the size of the part left and the ETag of the response it came from."""
    part = part_of(cache, archive)
    release.package_server.hold(path)
    updater = session.start_updater("-root", release.root)
    windows.wait_for_offer(updater).press(DOWNLOAD_NOW)
    release.package_server.wait_halfway()
    windows.wait_until(lambda: os.path.exists(part) and os.path.getsize(part) > 0,
                       "the first bytes of the package in the cache")
    os.kill(updater.process.pid, signal.SIGKILL)
    updater.process.wait()
    release.package_server.release()
    release.package_server.hold(None)
    harness.check_equal(os.stat(cache).st_mode & 0o7777, 0o700, "the cache's mode")
    with open(part[:-len(".part")] + ".validator") as validator:
        return os.path.getsize(part), validator.read()


def resume(session, release, before, path, kept, etag, cache, what):
    """Runs the updater to its summary after kill_halfway, checks that it installed exactly, asked
    for the rest of the part kept, and left nothing in the cache."""
    updater = session.start_updater("-root", release.root)
    windows.wait_for_offer(updater).press(DOWNLOAD_NOW)
    summary = windows.wait_for_summary(updater)
    release.check_installed(before)
    summary.press(CLOSE)
    harness.check_equal(updater.wait(), 0, f"{what}: exit status")
    harness.check_equal(release.package_server.ranges[-2], (path, f"bytes={kept}-", etag),
                        f"{what}: the range request for core")
    harness.check_equal(release.package_server.requests[-2:],
                        [("GET", path), ("GET", "/" + release.package("emoticons").file_name)],
                        f"{what}: the last requests")
    harness.check_equal(os.listdir(cache), [], f"{what}: what the cache keeps")


def scenario(session):
    release = publishing.standard_release(session)
    before = publishing.snapshot(release.root)
    core = release.package("core")
    path = "/" + core.file_name
    cache = os.path.join(session.home, ".cache", "vornupdater")
    kept, etag = kill_halfway(session, release, path, core.archive, cache)
    harness.check(0 < kept < os.path.getsize(core.archive), f"a part of {kept} bytes was kept")
    resume(session, release, before, path, kept, etag, cache, "resumed")

    # Once more from the old tree, against a server that now answers the range request with the
    # whole file: nothing is spliced on, and the release installs exactly all the same.
    publishing.restore(release.root, before)
    kept, etag = kill_halfway(session, release, path, core.archive, cache)
    release.package_server.ignore_ranges = True
    resume(session, release, before, path, kept, etag, cache, "ranges ignored")


harness.run(scenario)
