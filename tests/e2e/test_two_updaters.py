"""Two quiet updaters started at once on the same install root, as when the messenger starts one
while the user starts another: one takes the run lock and installs, the other ends at once with
status 0 and no window, and the root ends as exactly the new tree."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import publishing  # noqa: E402
import windows  # noqa: E402
from shipped_texts import CLOSE, INSTALLED  # noqa: E402


def scenario(session):
    release = publishing.standard_release(session)
    before = publishing.snapshot(release.root)
    first = session.start_updater("-root", release.root, "-q")
    second = session.start_updater("-root", release.root, "-q")

    # The one that lost the race ends by itself; the other goes on to its summary.
    deadline = time.monotonic() + 60
    while first.process.poll() is None and second.process.poll() is None:
        harness.check(time.monotonic() < deadline, "neither updater ended by itself")
        time.sleep(0.05)
    refused, installing = (first, second) if first.process.poll() is not None else (second, first)
    harness.check_equal(refused.process.returncode, 0, "exit status of the refused updater")
    harness.check_equal(refused.windows_shown(), [], "windows of the refused updater")

    summary = windows.wait_for_summary(installing)
    harness.check_equal(summary.texts()[0], INSTALLED, "the summary's status")
    release.check_installed(before)
    summary.press(CLOSE)
    harness.check_equal(installing.wait(), 0, "exit status of the installing updater")
    harness.check_equal(len(release.update_server.queries()), 1, "queries to the update server")


harness.run(scenario)
