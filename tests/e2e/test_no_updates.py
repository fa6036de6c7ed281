"""A server that offers nothing: the real binary says so and ends with status 0."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from shipped_texts import NO_UPDATES_TEXT, UPDATE_TITLE  # noqa: E402

QUERY = b"<s><update><component project='vorn' name='core' version='1.0' /></update></s>"


def scenario(session):
    session.write_messenger(b"Vorn 1.0 starting\n" + QUERY + b"\nbye\n")
    server = session.serve_updates(
        b"<?xml version='1.0'?><updates><request project='vorn' name='core'><latest/>"
        b"</request></updates>")
    updater = session.start_updater("-root", session.app_dir)
    updater.answer_box(UPDATE_TITLE, NO_UPDATES_TEXT, screenshot="no-updates")
    harness.check_equal(updater.wait(), 0, "exit status")
    harness.check_equal(server.queries, [QUERY], "queries the server received")


harness.run(scenario)
