"""A quiet run killed with SIGKILL at chosen steps of its installation (a test build ends itself
at the step named by VORN_TEST_KILL_AT): during extraction, right after the first change to the
install root, in the middle of the second package, just before the commit, and just after it.
Right after each kill every file of the messenger is its old or its new version. The next start,
quiet or interactive, brings the root back to exactly the old tree (files the run added where
nothing stood may stay) or, once the run had committed, leaves the whole new tree; it says so
(a box, or a line on standard error when quiet) and then checks for updates."""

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


def added_paths(old, new):
    return {path for path in new if path not in old}


def lines_saying(session, text):
    """How many lines of the updaters' shared log hold text."""
    path = os.path.join(session.output_dir, "vornupdater.log")
    if not os.path.exists(path):
        return 0
    with open(path, encoding="utf-8", errors="replace") as log:
        return sum(text in line for line in log)


def next_start(session, release, quiet, committed):
    """Starts the updater again after a kill, with nothing left to offer, and checks what it
    says before its update check."""
    session.write_messenger(b"Vorn starting\n" + publishing.query(NEW) + b"\n")
    queries = len(release.update_server.queries())
    if quiet:
        said_before = lines_saying(session, INTERRUPTED_TEXT)
        updater = session.start_updater("-root", release.root, "-q")
        harness.check_equal(updater.wait(60), 0, "exit status of the quiet start")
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


def scenario(session):
    if not has_seams(session.options.binary):
        raise harness.Skip("the updater was built without VORN_TEST_SEAMS")
    release = publishing.standard_release(session)
    old = publishing.snapshot(release.root)
    new = old
    for package in release.packages:
        new = package.installed(new)
    first_package = len(release.package("core").instructions)
    points = [
        ("extracted:2", "during extraction", False),
        ("changed:1", "right after the first change", False),
        (f"changed:{first_package + 2}", "in the middle of the second package", False),
        ("committing:1", "just before the commit", False),
        ("committed:1", "just after the commit", True),
    ]
    for index, (point, moment, committed) in enumerate(points):
        session.write_messenger(b"Vorn starting\n" + publishing.query(OLD) + b"\n")
        killed = session.start_updater("-root", release.root, "-q",
                                       environment={"VORN_TEST_KILL_AT": point})
        harness.check_equal(killed.wait(60), -9, f"exit status when killed {moment}")
        check_not_torn(release.root, old, new, moment)

        next_start(session, release, quiet=index % 2 == 0, committed=committed)
        expected = new if committed else old
        now = publishing.snapshot(release.root)
        added = set() if committed else added_paths(old, new)
        harness.check_equal({p: e for p, e in now.items() if p not in added},
                            {p: e for p, e in expected.items() if p not in added},
                            f"the root after the start that followed a kill {moment}")
        harness.check_equal(len(messenger_files(now)), len(now),
                            f"backups or temporary files left after a kill {moment}")
        journals = [name for name in os.listdir(session.state_dir) if name.endswith(".journal")]
        harness.check_equal(journals, [], f"journals left after a kill {moment}")
        harness.check_equal(session.download_dirs(), [],
                            f"download directories left after a kill {moment}")


harness.run(scenario)
