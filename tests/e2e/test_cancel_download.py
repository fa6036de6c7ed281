"""Cancel in the middle of a download: no error box, no installation, status 0."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import publishing  # noqa: E402
import windows  # noqa: E402
from shipped_texts import CANCEL, DOWNLOAD_NOW  # noqa: E402


def scenario(session):
    release = publishing.standard_release(session)
    before = publishing.snapshot(release.root)
    core = release.package("core")
    release.package_server.hold("/" + core.file_name)
    updater = session.start_updater("-root", release.root)
    windows.wait_for_offer(updater).press(DOWNLOAD_NOW)

    download = windows.wait_for_download(updater)
    release.package_server.wait_halfway()
    download.press(CANCEL)
    harness.check_equal(updater.wait(), 0, "exit status")
    session.screenshot("cancelled")

    harness.check_equal(release.package_server.requests[-1], ("GET", "/" + core.file_name),
                        "the last request for a package")
    publishing.check_tree(release.root, before, "the install root changed")
    harness.check_equal(release.fixup_calls(), [], "runs of the fix-up script")


harness.run(scenario)
