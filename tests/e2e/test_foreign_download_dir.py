"""Another user has made the old fixed download directory "vupdates" in the temporary directory
before the run, open to everybody (0777) and, in a second run, closed to all but its owner
(0700). Neither blocks the update: each quiet run installs normally in a directory of its own,
and nothing is written into the other user's directory. (Made by root for the user "nobody"
where the run has root's rights; otherwise it stays ours, which still shows it goes unused.)"""

import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import publishing  # noqa: E402
import windows  # noqa: E402
from shipped_texts import CLOSE, INSTALLED, RESTART_INSTRUCTION  # noqa: E402

NOBODY = 65534


def made_by_another_user(path, mode):
    """The directory at path, given to the user nobody where we may, with mode."""
    os.makedirs(path, exist_ok=True)
    try:
        os.chown(path, NOBODY, NOBODY)
    except OSError as error:
        print(f"note: {path} stays ours: {error}", flush=True)
    os.chmod(path, mode)
    return os.stat(path)


def quiet_update(session, release, before, name):
    updater = session.start_updater("-root", release.root, "-q")
    summary = windows.wait_for_summary(updater)
    session.screenshot(name)
    harness.check_equal(summary.texts(), [INSTALLED, RESTART_INSTRUCTION], "summary texts")
    release.check_installed(before)
    summary.press(CLOSE)
    harness.check_equal(updater.wait(), 0, "exit status")


def scenario(session):
    release = publishing.standard_release(session)
    before = publishing.snapshot(release.root)
    pristine = os.path.join(session.root, "pristine")
    shutil.copytree(release.root, pristine)
    foreign = os.path.join(session.temp_dir, "vupdates")

    for mode in (0o777, 0o700):
        shutil.rmtree(release.root)
        shutil.copytree(pristine, release.root)
        made = made_by_another_user(foreign, mode)

        quiet_update(session, release, before, f"installed-beside-{mode:o}")

        harness.check_equal(os.listdir(foreign), [], f"entries of the {mode:o} vupdates")
        after = os.stat(foreign)
        harness.check_equal((after.st_uid, after.st_mode & 0o7777),
                            (made.st_uid, made.st_mode & 0o7777),
                            f"owner and mode of the {mode:o} vupdates")
        harness.check_equal(session.download_dirs(), [], "download directories left")


harness.run(scenario)
