"""An updater built without an update key says so on standard error at every start, in a quiet
run and in an interactive one, with one line; a build with a key writes no such line. No update
server listens, so each run ends at the failed check's box, which a quiet run shows too."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from shipped_texts import CHECK_TITLE, CONNECTION_TEXT, UNVERIFIED_WARNING  # noqa: E402


def warnings_of(session, *arguments):
    """The unverified-package lines of one run that finds no update server."""
    updater = session.start_updater(*arguments)
    updater.answer_box(CHECK_TITLE, CONNECTION_TEXT, screenshot="no-server")
    harness.check_equal(updater.wait(), 0, f"exit status with {list(arguments)}")
    lines = updater.error_lines()
    return [line for line in lines if "verify" in line or "update key" in line]


def scenario(session):
    session.write_messenger()
    expected = [] if session.options.update_pubkey else [UNVERIFIED_WARNING]
    for arguments in (("-q",), ()):
        harness.check_equal(warnings_of(session, "-root", session.app_dir, *arguments), expected,
                            f"warning lines of a run with {list(arguments)}")


harness.run(scenario)
