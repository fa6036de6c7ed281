"""A quiet run that finds nothing ends with status 0 and shows no window: a box would hold the
run until someone answered it, and nobody does."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

QUERY = b"<s><update><component name='core' version='1.0' /></update></s>"


def scenario(session):
    session.write_messenger(QUERY)
    server = session.serve_updates(b"<updates/>")
    updater = session.start_updater("-root", session.app_dir, "-q")
    status = updater.wait(timeout=30)
    session.screenshot("quiet-run-ended")
    harness.check_equal(status, 0, "exit status")
    harness.check_equal(server.queries, [QUERY], "queries the server received")


harness.run(scenario)
