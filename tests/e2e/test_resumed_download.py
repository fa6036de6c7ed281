"""A download killed with SIGKILL halfway through a package resumes in the next run: the bytes
that arrived wait in the private cache (~/.cache/vornupdater, mode 0700), the package server
then sees a range request that starts where they end and carries the first response's ETag, and
the release installs exactly. Nothing stays in the cache once it has."""

import glob
import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import publishing  # noqa: E402
import windows  # noqa: E402
from shipped_texts import CLOSE, DOWNLOAD_NOW  # noqa: E402


def parts(cache):
    return glob.glob(os.path.join(cache, "*.part"))


def kill_halfway(session, release, path, cache):
    """Runs the updater until the package at path has half arrived in the cache, then kills it;
    returns the size of the part left and the ETag of the response it came from."""
    release.package_server.hold(path)
    updater = session.start_updater("-root", release.root)
    windows.wait_for_offer(updater).press(DOWNLOAD_NOW)
    release.package_server.wait_halfway()
    windows.wait_until(lambda: len(parts(cache)) == 1 and os.path.getsize(parts(cache)[0]) > 0,
                       "the first bytes of the package in the cache")
    os.kill(updater.process.pid, signal.SIGKILL)
    updater.process.wait()
    release.package_server.release()
    release.package_server.hold(None)
    harness.check_equal(os.stat(cache).st_mode & 0o7777, 0o700, "the cache's mode")
    with open(parts(cache)[0][:-len(".part")] + ".validator") as validator:
        return os.path.getsize(parts(cache)[0]), validator.read()


def scenario(session):
    release = publishing.standard_release(session)
    before = publishing.snapshot(release.root)
    core = release.package("core")
    path = "/" + core.file_name
    cache = os.path.join(session.home, ".cache", "vornupdater")
    kept, etag = kill_halfway(session, release, path, cache)
    harness.check(0 < kept < os.path.getsize(core.archive), f"a part of {kept} bytes was kept")

    updater = session.start_updater("-root", release.root)
    windows.wait_for_offer(updater).press(DOWNLOAD_NOW)
    summary = windows.wait_for_summary(updater)
    release.check_installed(before)
    summary.press(CLOSE)
    harness.check_equal(updater.wait(), 0, "exit status")

    harness.check_equal(release.package_server.ranges[-2],
                        (path, f"bytes={kept}-", etag), "the resumed request for core")
    harness.check_equal(release.package_server.requests[-2:],
                        [("GET", path), ("GET", "/" + release.package("emoticons").file_name)],
                        "the last requests")
    harness.check_equal(os.listdir(cache), [], "what the cache keeps after the installation")


harness.run(scenario)
