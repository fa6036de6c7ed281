"""The complete interactive run: the offer with its changelog, "Download now", the download
window with its progress, the installation, the summary and "Close". The install root ends as
the packages' manifests say, the fix-up script runs once, and the download directory goes."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import publishing  # noqa: E402
import windows  # noqa: E402
from shipped_texts import (CLOSE, DOWNLOAD_NOW, HEADING, INSTALLED,  # noqa: E402
                           RESTART_INSTRUCTION, VIEW_DETAILS)


def check_download(updater, release):
    """The download window while the first package is halfway: its name and the progress."""
    core = release.package("core")
    release.package_server.wait_halfway()
    download = windows.wait_for_download(updater)
    windows.wait_until(lambda: download.texts() == [HEADING, "core"]
                       and 0 < download.progress_values()[0] < 100,
                       "the download window to show the progress of core")
    updater.session.screenshot("download")
    harness.check_equal(release.package_server.requests,
                        [("HEAD", "/" + core.file_name),
                         ("HEAD", "/" + release.package("emoticons").file_name),
                         ("GET", "/" + core.file_name)],
                        "requests for packages while core downloads")
    release.package_server.release()


def check_installed(release, before, summary):
    release.check_installed(before)
    harness.check_equal(summary.texts(), [INSTALLED, RESTART_INSTRUCTION], "summary texts")
    harness.check_equal(summary.text_fields(),
                        ["".join(package.log() for package in release.packages)],
                        "the installation log in the summary")


def scenario(session):
    release = publishing.standard_release(session)
    before = publishing.snapshot(release.root)
    release.package_server.hold("/" + release.package("core").file_name)
    updater = session.start_updater("-root", release.root)

    offer = windows.wait_for_offer(updater)
    windows.check_offer(offer)
    windows.unfold_and_fold(updater, offer, release)
    offer.press(DOWNLOAD_NOW)

    check_download(updater, release)
    summary = windows.wait_for_summary(updater)
    session.screenshot("summary-installed")
    harness.check_equal([name.replace("&", "") for name in summary.buttons()],
                        [VIEW_DETAILS, CLOSE], "buttons of the summary")
    check_installed(release, before, summary)
    harness.check_equal(release.fixup_calls(), [session.app_dir], "runs of the fix-up script")
    summary.press(CLOSE)
    harness.check_equal(updater.wait(), 0, "exit status")

    harness.check_equal(len(release.package_server.requests), 4, "requests for packages")
    harness.check_equal(session.download_dirs(), [], "download directories left")


harness.run(scenario)
