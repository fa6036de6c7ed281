"""The quiet run ("-q") with updates: no offer at any time; the download starts by itself and the
run goes through the installation to the summary, whose "Close" ends it with status 0."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import publishing  # noqa: E402
import windows  # noqa: E402
from shipped_texts import CLOSE, INSTALLED, RESTART_INSTRUCTION, UPDATE_TITLE  # noqa: E402


def first_of(updater, wanted, timeout=30):
    """Waits for a wanted window or the offer, whichever shows first; the offer fails."""
    window = updater.wait_for_window(
        UPDATE_TITLE, having=lambda w: windows.is_offer(w) or wanted(w), timeout=timeout)
    harness.check(not windows.is_offer(window), "the quiet run showed the offer")
    return window


def scenario(session):
    release = publishing.standard_release(session)
    before = publishing.snapshot(release.root)
    core = release.package("core")
    release.package_server.hold("/" + core.file_name)
    updater = session.start_updater("-root", release.root, "-q")

    # Nobody has clicked anything, yet the first package is on its way.
    first_of(updater, windows.is_download)
    release.package_server.wait_halfway()
    session.screenshot("quiet-download")
    release.package_server.release()

    summary = first_of(updater, windows.is_summary, timeout=60)
    session.screenshot("quiet-summary")
    harness.check_equal(summary.texts(), [INSTALLED, RESTART_INSTRUCTION], "summary texts")
    release.check_installed(before)
    harness.check_equal(release.fixup_calls(), [session.app_dir], "runs of the fix-up script")
    summary.press(CLOSE)
    harness.check_equal(updater.wait(), 0, "exit status")
    harness.check_equal(len(release.update_server.queries()), 1, "queries to the update server")


harness.run(scenario)
