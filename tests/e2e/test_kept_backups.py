"""A failure after the commit: the backup store of the run cannot be removed (a test build fails
that step as with EBUSY when VORN_TEST_FAIL_AT names it). The run still counts as installed: the
new tree stands, the fix-up script runs, the summary says the updates were installed, its exit
status is 0, and its log ends with one warning line that names the store left behind. The next
start tidies the store and the journal without a word about an interrupted run, and checks for
updates."""

import glob
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import publishing  # noqa: E402
import windows  # noqa: E402
from shipped_texts import (CLOSE, INSTALLED, INTERRUPTED_TEXT, LEFTOVER_PREFIX,  # noqa: E402
                           LEFTOVER_SUFFIX, NO_UPDATES_TEXT, RESTART_INSTRUCTION, UPDATE_TITLE)

NEW = [("core", "2.0"), ("emoticons", "1.1")]


def has_seams(binary):
    with open(binary, "rb") as file:
        return b"VORN_TEST_FAIL_AT" in file.read()


def stores(root):
    return glob.glob(os.path.join(root, ".vornupdater-*"))


def journals(session):
    return [name for name in os.listdir(session.state_dir) if name.endswith(".journal")]


def check_warning(log, packages, store):
    """The packages' log, then the one warning line about store, with a reason."""
    installed = "".join(package.log() for package in packages)
    harness.check(log.startswith(installed), f"the log does not begin with the packages: {log!r}")
    warning = log[len(installed):]
    prefix = LEFTOVER_PREFIX.format(store)
    harness.check(warning.startswith(prefix) and warning.endswith(LEFTOVER_SUFFIX + "\n")
                  and len(warning) > len(prefix) + len(LEFTOVER_SUFFIX) + 1
                  and warning.count("\n") == 1,
                  f"the warning line about {store}: {warning!r}")


def install_keeping_store(session, release, before):
    updater = session.start_updater("-root", release.root, "-q",
                                    environment={"VORN_TEST_FAIL_AT": "removing-backups:1"})
    summary = windows.wait_for_summary(updater)
    session.screenshot("summary-with-warning")
    harness.check_equal(summary.texts(), [INSTALLED, RESTART_INSTRUCTION], "summary texts")
    left = stores(release.root)
    harness.check_equal(len(left), 1, "backup stores left in the root")
    harness.check_equal(len(summary.text_fields()), 1, "text fields of the summary")
    check_warning(summary.text_fields()[0], release.packages, left[0])
    harness.check_equal(release.fixup_calls(), [session.app_dir], "runs of the fix-up script")
    summary.press(CLOSE)
    harness.check_equal(updater.wait(), 0, "exit status")
    expected = before
    for package in release.packages:
        expected = package.installed(expected)
    now = publishing.snapshot(release.root)
    mine = {path: entry for path, entry in now.items()
            if not path.startswith(os.path.basename(left[0]))}
    harness.check(mine == expected, f"the new tree: "
                                    f"{publishing.describe_difference(mine, expected)}")
    return expected


def scenario(session):
    if not has_seams(session.options.binary):
        raise harness.Skip("the updater was built without VORN_TEST_SEAMS")
    release = publishing.standard_release(session)
    before = publishing.snapshot(release.root)
    expected = install_keeping_store(session, release, before)

    session.write_messenger(b"Vorn starting\n" + publishing.query(NEW) + b"\n")
    log = os.path.join(session.output_dir, "vornupdater.log")
    said = os.path.getsize(log)
    updater = session.start_updater("-root", release.root)
    first = updater.wait_for_window(UPDATE_TITLE)
    session.screenshot("next-start")
    harness.check_equal(first.texts(), [NO_UPDATES_TEXT], "the next start's first box")
    first.press("OK")
    harness.check_equal(updater.wait(), 0, "exit status of the next start")
    with open(log, encoding="utf-8", errors="replace") as file:
        file.seek(said)
        written = file.read()
    for text in (INTERRUPTED_TEXT, LEFTOVER_SUFFIX):
        harness.check(text not in written, f"the next start said {written!r}")
    publishing.check_tree(release.root, expected, "the root after the next start")
    harness.check_equal(journals(session), [], "journals left after the next start")
    deadline = time.monotonic() + 10
    while len(release.update_server.queries()) < 2 and time.monotonic() < deadline:
        time.sleep(0.05)
    harness.check_equal(len(release.update_server.queries()), 2, "update checks")


harness.run(scenario)
