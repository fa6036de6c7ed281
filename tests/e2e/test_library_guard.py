"""The guard against linked Qt libraries, through the real binary: a link among the guarded
names refuses the run with status 1; a dangling link or a link under another name does not."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from shipped_texts import CHECK_TITLE, CONNECTION_TEXT, GUARD_TEXT, GUARD_TITLE  # noqa: E402


def link(session, name, target_exists):
    qt_libs = session.qt_libs()
    target = os.path.join(qt_libs, "real-" + name)
    if target_exists:
        with open(target, "wb") as file:
            file.write(b"\x7fELF")
    path = os.path.join(qt_libs, name)
    os.symlink(target, path)
    return path


def refused(session):
    """libQtCore linked to a real file: the guard's box, status 1, nothing asked of the server."""
    server = session.serve_updates(b"<updates/>")
    path = link(session, "libQtCore.so.4", target_exists=True)
    updater = session.start_updater()
    updater.answer_box(GUARD_TITLE, GUARD_TEXT, screenshot="guard-refuses")
    harness.check_equal(updater.wait(), 1, "exit status of a refused run")
    server.close()
    harness.check_equal(server.queries, [], "queries sent by a refused run")
    os.remove(path)


def goes_on(session, name, target_exists, screenshot):
    """A link the guard ignores: the run reaches the update check, which finds no server."""
    path = link(session, name, target_exists)
    updater = session.start_updater()
    updater.answer_box(CHECK_TITLE, CONNECTION_TEXT, screenshot=screenshot)
    harness.check_equal(updater.wait(), 0, f"exit status with {name} linked")
    os.remove(path)


def scenario(session):
    session.write_messenger()
    refused(session)
    goes_on(session, "libQtGui.so.4", False, "dangling-link-goes-on")
    goes_on(session, "libQtSvg.so.4", True, "other-name-goes-on")


harness.run(scenario)
