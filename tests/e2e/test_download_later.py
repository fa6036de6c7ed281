"""The offer answered with "Download later": status 0, nothing fetched, nothing installed."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import publishing  # noqa: E402
import windows  # noqa: E402
from shipped_texts import DOWNLOAD_LATER  # noqa: E402


def scenario(session):
    release = publishing.standard_release(session)
    before = publishing.snapshot(release.root)
    updater = session.start_updater("-root", release.root)

    offer = windows.wait_for_offer(updater)
    windows.check_offer(offer)
    windows.unfold_and_fold(updater, offer, release)
    offer.press(DOWNLOAD_LATER)
    harness.check_equal(updater.wait(), 0, "exit status")

    harness.check_equal(release.update_server.queries(),
                        ["vorn/core/app 1.0 -> update 2.0; vorn/emoticons/app 1.0 -> update 1.1"],
                        "queries the update server answered")
    harness.check_equal(release.package_server.requests, [], "requests for packages")
    publishing.check_tree(release.root, before, "the install root changed")
    harness.check_equal(release.fixup_calls(), [], "runs of the fix-up script")


harness.run(scenario)
