"""A quiet run killed with SIGKILL at chosen steps of its installation (a test build ends itself
at the step named by VORN_TEST_KILL_AT): during extraction, right after the first change to the
install root, in the middle of the second package, just before the commit, and just after it.
Right after each kill every file of the messenger is its old or its new version. The next start,
quiet or interactive, brings the root back to exactly the old tree (files and directories the
run added are gone) or, once the run had committed, leaves the whole new tree; it says so (a box,
or a line on standard error when quiet) and then checks for updates.

Then the recovery itself is killed: each time a run killed in the middle of its second package
is followed by a start killed at one step of its recovery (after the first, second, ... change
undone, after the journal is marked as undone, after the first, second, ... backup removed),
until a start is no longer killed there. After each of those kills the root is on its way back:
every file is its old version, or its new one that the killed run had left; none is torn and none
turns new again. The start after it finishes the recovery: exactly the old tree, no journal, no
backup store or temporary file of the updater in the root, the box or line about the
interrupted run, and an update check."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import publishing  # noqa: E402
from shipped_texts import INTERRUPTED_TEXT, NO_UPDATES_TEXT, UPDATE_TITLE  # noqa: E402

OURS = ".vornupdater-"
OLD = [("core", "1.0"), ("emoticons", "1.0")]
NEW = [("core", "2.0"), ("emoticons", "1.1")]
RECOVERY_POINTS = ["restoring", "restored", "tidying"]
KILLED = -9


def has_seams(binary):
    """Whether the binary was built with the kill points (a test build)."""
    with open(binary, "rb") as file:
        return b"VORN_TEST_KILL_AT" in file.read()


def messenger_files(tree):
    """The snapshot without the updater's own hidden store and temporary files."""
    return {path: entry for path, entry in tree.items()
            if not any(part.startswith(OURS) for part in path.split("/"))}


def check_not_torn(root, old, new, moment):
    """Every file under root is its old or its new version; a path may be missing only where
    the run removes it or has yet to add it."""
    now = messenger_files(publishing.snapshot(root))
    for path, entry in now.items():
        harness.check(entry in (old.get(path), new.get(path)),
                      f"killed {moment}: {path} is neither its old nor its new version")
    for path in old:
        harness.check(path in now or path not in new, f"killed {moment}: {path} is missing")
    return now


def check_on_its_way(root, old, new, left, moment):
    """After a kill in the recovery of the run that left the root as left: nothing torn, and
    nothing of the new version that the killed run had not already put there."""
    now = check_not_torn(root, old, new, moment)
    for path, entry in now.items():
        harness.check(entry == old.get(path) or entry == left.get(path),
                      f"killed {moment}: the recovery put the new version of {path} back")


def lines_saying(session, text):
    """How many lines of the updaters' shared log hold text."""
    path = os.path.join(session.output_dir, "vornupdater.log")
    if not os.path.exists(path):
        return 0
    with open(path, encoding="utf-8", errors="replace") as log:
        return sum(text in line for line in log)


def next_start(session, release, quiet, committed, kill_at=None):
    """Starts the updater again after a kill, with nothing left to offer, and checks what it
    says before its update check. A quiet start may be told to kill itself at kill_at; returns
    whether it did, and then checks nothing."""
    session.write_messenger(b"Vorn starting\n" + publishing.query(NEW) + b"\n")
    queries = len(release.update_server.queries())
    if quiet:
        said_before = lines_saying(session, INTERRUPTED_TEXT)
        updater = session.start_updater("-root", release.root, "-q",
                                        environment={"VORN_TEST_KILL_AT": kill_at or ""})
        status = updater.wait(60)
        if kill_at and status == KILLED:
            return True
        harness.check_equal(status, 0, "exit status of the quiet start")
        harness.check_equal(lines_saying(session, INTERRUPTED_TEXT) - said_before,
                            0 if committed else 1, "the quiet start's lines on standard error")
    else:
        updater = session.start_updater("-root", release.root)
        if not committed:
            updater.answer_box(UPDATE_TITLE, INTERRUPTED_TEXT, screenshot="interrupted")
        updater.answer_box(UPDATE_TITLE, NO_UPDATES_TEXT)
        harness.check_equal(updater.wait(60), 0, "exit status of the interactive start")
    # The server writes its log in batches, a moment after it answered.
    deadline = time.monotonic() + 10
    while len(release.update_server.queries()) < queries + 1 and time.monotonic() < deadline:
        time.sleep(0.05)
    harness.check_equal(len(release.update_server.queries()), queries + 1,
                        "update checks after the recovery")
    return False


def check_clean(session, release, expected, moment):
    """The root is exactly expected, and nothing of the run is left anywhere."""
    now = publishing.snapshot(release.root)
    harness.check(now == expected, f"the root after the start that followed a kill {moment}: "
                                   f"{publishing.describe_difference(now, expected)}")
    journals = [name for name in os.listdir(session.state_dir) if name.endswith(".journal")]
    harness.check_equal(journals, [], f"journals left after a kill {moment}")
    harness.check_equal(session.download_dirs(), [],
                        f"download directories left after a kill {moment}")


def kill_installation(session, release, point, moment):
    session.write_messenger(b"Vorn starting\n" + publishing.query(OLD) + b"\n")
    killed = session.start_updater("-root", release.root, "-q",
                                   environment={"VORN_TEST_KILL_AT": point})
    harness.check_equal(killed.wait(60), KILLED, f"exit status when killed {moment}")


def kill_installation_steps(session, release, old, new):
    first_package = len(release.package("core").instructions)
    points = [
        ("extracted:2", "during extraction", False),
        ("changed:1", "right after the first change", False),
        (f"changed:{first_package + 2}", "in the middle of the second package", False),
        ("committing:1", "just before the commit", False),
        ("committed:1", "just after the commit", True),
    ]
    for index, (point, moment, committed) in enumerate(points):
        kill_installation(session, release, point, moment)
        check_not_torn(release.root, old, new, moment)
        next_start(session, release, quiet=index % 2 == 0, committed=committed)
        check_clean(session, release, new if committed else old, moment)


def kill_recovery_steps(session, release, old, new):
    """Each recovery step in turn, each after its own killed run."""
    first_package = len(release.package("core").instructions)
    middle = f"changed:{first_package + 2}"
    starts = 0
    for point in RECOVERY_POINTS:
        arrival = 1
        while True:
            moment = f"at {point}:{arrival} of the recovery"
            kill_installation(session, release, middle, moment)
            left = publishing.snapshot(release.root)
            if not next_start(session, release, quiet=True, committed=False,
                              kill_at=f"{point}:{arrival}"):
                # That start was not killed: it has recovered by itself.
                check_clean(session, release, old, f"and no kill {moment}")
                break
            check_on_its_way(release.root, old, new, left, moment)
            starts += 1
            next_start(session, release, quiet=starts % 2 == 1, committed=False)
            check_clean(session, release, old, moment)
            arrival += 1
        harness.check(arrival > 1, f"no start was killed at {point}")


def scenario(session):
    if not has_seams(session.options.binary):
        raise harness.Skip("the updater was built without VORN_TEST_SEAMS")
    release = publishing.standard_release(session)
    old = publishing.snapshot(release.root)
    new = old
    for package in release.packages:
        new = package.installed(new)
    # The recovery's kills first: the last installation kill leaves the new release.
    kill_recovery_steps(session, release, old, new)
    kill_installation_steps(session, release, old, new)


harness.run(scenario)
