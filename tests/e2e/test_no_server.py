"""No update server listening: the connection box, then status 0."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from shipped_texts import CHECK_TITLE, CONNECTION_TEXT  # noqa: E402


def scenario(session):
    session.write_messenger()
    updater = session.start_updater()
    updater.answer_box(CHECK_TITLE, CONNECTION_TEXT, screenshot="no-server")
    harness.check_equal(updater.wait(), 0, "exit status")


harness.run(scenario)
