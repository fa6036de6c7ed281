"""A file that the second package removes cannot be removed: it is immutable (chattr +i). The
box "Cannot remove file ...", in Polish, names it; the question with Abort and Retry is answered
"Przerwij" (Abort); the rollback puts everything back without a word, so no box about a failed
rollback shows, and the summary says the installation failed; the install root is byte for byte
as before and no fix-up script runs. Once the flag is cleared the next run installs both
packages."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import publishing  # noqa: E402
import windows  # noqa: E402
from shipped_texts import (ABORT, CANNOT_REMOVE, CLOSE, DOWNLOAD_NOW, FAILED,  # noqa: E402
                           FAILED_LOG, FAILED_PACKAGE_PREFIX, INSTALLED, REINSTALL_PREFIX,
                           RESTART_INSTRUCTION, ROLLBACK_FAILED_PREFIX, UPDATE_TITLE)

STUCK = "share/emoticons/old.gif"


def set_immutable(path, immutable):
    """chattr +i or -i on path; false when the file system or our rights do not allow it."""
    result = subprocess.run(["chattr", "+i" if immutable else "-i", path], capture_output=True,
                            text=True)
    return result.returncode == 0


def says_rollback_failed(window):
    return any(text.startswith(ROLLBACK_FAILED_PREFIX) for text in window.texts())


def fail_and_abort(session, release, stuck):
    """The interactive run up to its summary, which it returns."""
    updater = session.start_updater("-root", release.root)
    windows.wait_for_offer(updater).press(DOWNLOAD_NOW)
    updater.answer_box(UPDATE_TITLE, CANNOT_REMOVE.format(stuck), screenshot="cannot-remove")
    updater.answer_box(UPDATE_TITLE, FAILED_PACKAGE_PREFIX + "emoticons", button=ABORT,
                       screenshot="abort-or-retry")
    # A box about the rollback would come before the summary.
    shown = updater.wait_for_window(
        UPDATE_TITLE, having=lambda w: windows.is_summary(w) or says_rollback_failed(w),
        timeout=60)
    session.screenshot("summary-failed")
    harness.check(not says_rollback_failed(shown),
                  f"the rollback was reported as failed: {shown.texts()}")
    return updater, shown


def scenario(session):
    release = publishing.standard_release(session)
    harness.check_equal(release.package("emoticons").instructions[0], ("remove", STUCK),
                        "the first instruction of emoticons")
    before = publishing.snapshot(release.root)
    stuck = os.path.join(release.root, STUCK)
    if not set_immutable(stuck, True):
        raise harness.Skip(f"chattr +i is not possible on {stuck}")
    try:
        updater, summary = fail_and_abort(session, release, stuck)
        harness.check_equal(summary.texts(), [FAILED, REINSTALL_PREFIX + session.options.web_page],
                            "summary texts")
        harness.check_equal(summary.text_fields(), [FAILED_LOG], "the log in the summary")
        publishing.check_tree(release.root, before, "the rollback left the install root changed")
        harness.check_equal(release.fixup_calls(), [], "runs of the fix-up script")
        harness.check_equal([name for name in os.listdir(session.state_dir)
                             if name.endswith(".journal")], [], "journals left")
        summary.press(CLOSE)
        harness.check_equal(updater.wait(), 0, "exit status after Abort")
    finally:
        set_immutable(stuck, False)

    updater = session.start_updater("-root", release.root, "-q")
    summary = windows.wait_for_summary(updater)
    session.screenshot("summary-installed")
    harness.check_equal(summary.texts(), [INSTALLED, RESTART_INSTRUCTION],
                        "summary texts once the file can go")
    release.check_installed(before)
    harness.check_equal(release.fixup_calls(), [session.app_dir], "runs of the fix-up script")
    summary.press(CLOSE)
    harness.check_equal(updater.wait(), 0, "exit status of the second run")
    harness.check_equal(session.download_dirs(), [], "download directories left")


harness.run(scenario)
