"""A package that fails after another has installed: its manifest names a file that its archive
lacks. The package installer's box, then the question with Abort and Retry, in Polish as "Przerwij"
and "Ponów", answered "Przerwij" (Abort):
the run is rolled back, so the install root is byte for byte as before, no fix-up script runs,
no new updater starts, and the summary says the installation failed."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import publishing  # noqa: E402
import windows  # noqa: E402
from shipped_texts import (ABORT, CANNOT_COPY, CLOSE, DOWNLOAD_NOW, FAILED,  # noqa: E402
                           FAILED_LOG, FAILED_PACKAGE_PREFIX, HEADING, REINSTALL_PREFIX, RETRY,
                           UPDATE_TITLE)

MISSING = "share/emoticons/sad.png"


def broken_release(session):
    """Core 1.0 to 1.0.1, which installs, then emoticons 1.1 without one of its files."""
    release = publishing.Release(session, [
        ("core", ("1.0", "1.0.1"), (publishing.CORE_1_0, publishing.CORE_1_0_1),
         publishing.CORE_DESCRIPTION, publishing.CORE_CHANGELOG),
        ("emoticons", ("1.0", "1.1"), (publishing.EMOTICONS_1_0, publishing.EMOTICONS_1_1),
         publishing.EMOTICONS_DESCRIPTION, publishing.EMOTICONS_CHANGELOG),
    ], serve=False)
    emoticons = release.package("emoticons")
    # The broken file is the first that the manifest adds, after a removal.
    harness.check_equal(emoticons.instructions[:2],
                        [("remove", "share/emoticons/old.gif"), ("add", MISSING)],
                        "the first instructions of emoticons")
    emoticons.without_entry(MISSING, release.key)
    release.serve()
    return release


def running_processes(name):
    """Processes of this name in the namespace."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/comm") as file:
                if file.read().strip() == name:
                    found.append(int(pid))
        except OSError:
            continue
    return found


def scenario(session):
    release = broken_release(session)
    before = publishing.snapshot(release.root)
    updater = session.start_updater("-root", release.root)
    windows.wait_for_offer(updater).press(DOWNLOAD_NOW)

    source = f"{session.download_dir()}/emoticons/{MISSING}"
    target = os.path.join(release.root, MISSING)
    cannot_copy = CANNOT_COPY.format(source, target)
    updater.wait_for_window(UPDATE_TITLE, having=lambda w: cannot_copy in w.texts())
    install = windows.wait_for_install(updater)
    harness.check_equal(install.texts(), [HEADING, "emoticons"], "the install window's texts")
    harness.check_equal(install.progress_values(), [50.0], "the install window's progress")
    updater.answer_box(UPDATE_TITLE, cannot_copy, screenshot="package-box")

    failed = FAILED_PACKAGE_PREFIX + "emoticons"
    question = updater.wait_for_window(UPDATE_TITLE, having=lambda w: failed in w.texts())
    harness.check_equal(sorted(name.replace("&", "") for name in question.buttons()),
                        sorted([ABORT, RETRY]), "buttons of the question")
    updater.answer_box(UPDATE_TITLE, failed, button=ABORT, screenshot="abort-or-retry")

    summary = windows.wait_for_summary(updater)
    session.screenshot("summary-failed")
    harness.check_equal(summary.texts(), [FAILED, REINSTALL_PREFIX + session.options.web_page],
                        "summary texts")
    harness.check_equal(summary.text_fields(), [FAILED_LOG], "the log in the summary")
    publishing.check_tree(release.root, before, "the rollback left the install root changed")
    harness.check_equal(release.fixup_calls(), [], "runs of the fix-up script")
    harness.check_equal(session.download_dirs(), [], "download directories left")

    summary.press(CLOSE)
    harness.check_equal(updater.wait(), 0, "exit status")
    harness.check_equal(running_processes("vornupdater"), [], "updaters running after Abort")


harness.run(scenario)
