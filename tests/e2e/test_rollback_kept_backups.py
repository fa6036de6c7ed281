"""A failed run whose rollback puts everything back but cannot remove its backup store (a test
build fails that step as with EBUSY when VORN_TEST_FAIL_AT names it). The run ends as any failed
run: its summary says so and the install root is as before, apart from the store. The run was
not interrupted and the user has been told how it ended, so the next start tidies the store and
the journal without a word about an interrupted run, and checks for updates."""

import glob
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import publishing  # noqa: E402
import windows  # noqa: E402
from shipped_texts import (ABORT, CANNOT_COPY, CLOSE, FAILED, FAILED_PACKAGE_PREFIX,  # noqa: E402
                           INTERRUPTED_TEXT, NO_UPDATES_TEXT, UPDATE_TITLE)

MISSING = publishing.MISSING_ENTRY
NEW = [("core", "1.0.1"), ("emoticons", "1.1")]


def has_seams(binary):
    with open(binary, "rb") as file:
        return b"VORN_TEST_FAIL_AT" in file.read()


def fail_keeping_store(session, release):
    updater = session.start_updater("-root", release.root, "-q",
                                    environment={"VORN_TEST_FAIL_AT": "removing-backups:1"})
    windows.wait_for_install(updater)
    cannot_copy = CANNOT_COPY.format(f"{session.download_dir()}/emoticons/{MISSING}",
                                     os.path.join(release.root, MISSING))
    updater.answer_box(UPDATE_TITLE, cannot_copy, screenshot="package-box")
    updater.answer_box(UPDATE_TITLE, FAILED_PACKAGE_PREFIX + "emoticons", button=ABORT,
                       screenshot="abort-or-retry")
    summary = windows.wait_for_summary(updater)
    session.screenshot("summary-failed")
    harness.check_equal(summary.texts()[0], FAILED, "the summary's first text")
    summary.press(CLOSE)
    harness.check_equal(updater.wait(), 0, "exit status of the failed run")
    return glob.glob(os.path.join(release.root, ".vornupdater-backup-*"))


def scenario(session):
    if not has_seams(session.options.binary):
        raise harness.Skip("the updater was built without VORN_TEST_SEAMS")
    release = publishing.broken_release(session)
    before = publishing.snapshot(release.root)
    kept = fail_keeping_store(session, release)
    harness.check_equal(len(kept), 1, "backup stores kept by the failed run")
    now = publishing.snapshot(release.root)
    name = os.path.basename(kept[0])
    mine = {path: entry for path, entry in now.items() if path.split("/")[0] != name}
    harness.check(mine == before, f"the rolled-back root: "
                                  f"{publishing.describe_difference(mine, before)}")

    session.write_messenger(publishing.query(NEW))
    updater = session.start_updater("-root", release.root)
    first = updater.wait_for_window(UPDATE_TITLE)
    session.screenshot("next-start")
    said = first.texts()
    first.press("OK")
    if said == [INTERRUPTED_TEXT]:
        updater.answer_box(UPDATE_TITLE, NO_UPDATES_TEXT)
    harness.check_equal(updater.wait(), 0, "exit status of the next start")
    publishing.check_tree(release.root, before, "the root after the next start")
    harness.check_equal([name for name in os.listdir(session.state_dir)
                         if name.endswith(".journal")], [], "journals after the next start")
    deadline = time.monotonic() + 10
    while len(release.update_server.queries()) < 2 and time.monotonic() < deadline:
        time.sleep(0.05)
    harness.check_equal(len(release.update_server.queries()), 2, "update checks")
    harness.check_equal(said, [NO_UPDATES_TEXT],
                        "the next start's first box, after a run that ended with its rollback")


harness.run(scenario)
