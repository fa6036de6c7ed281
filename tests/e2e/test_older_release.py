"""A replayed older release. The messenger reports core 2.0, and whoever answers the update
check (a scripted server here; the real one would say "latest") offers core 1.0.1, validly signed
by the publisher. An updater built with an update key refuses it with a box that names the
component and both versions, before fetching anything, and changes nothing; it refuses the same
version too, and installs a newer one. An updater built without a key installs the older
package, as it always did."""

import os
import sys
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import publishing  # noqa: E402
import windows  # noqa: E402
from shipped_texts import CLOSE, INSTALLED, RESTART_INSTRUCTION  # noqa: E402

# The download error box keeps the English title; its text is the catalogue's.
ERROR_TITLE = "Update"
REFUSED = ("Aktualizacja core do wersji 1.0.1 została odrzucona: nie jest nowsza niż "
           "zainstalowana wersja {}")


def reply_offering(package):
    """The update server's reply that offers package, from its catalogue entry."""
    entry = ElementTree.parse(package.entry).getroot()
    request = ElementTree.Element("request", {name: entry.findtext(name)
                                              for name in ("project", "name", "type")})
    for element in entry:
        if element.tag not in ("project", "name", "type"):
            request.append(element)
    updates = ElementTree.Element("updates")
    updates.append(request)
    return ElementTree.tostring(updates, encoding="UTF-8", xml_declaration=True)


def run_reporting(session, release, version):
    """Starts a quiet run whose messenger reports core at version."""
    session.write_messenger(publishing.query([("core", version)]))
    return session.start_updater("-root", release.root, "-q")


def check_installs(session, release, version):
    before = publishing.snapshot(release.root)
    updater = run_reporting(session, release, version)
    summary = windows.wait_for_summary(updater)
    session.screenshot(f"installed-over-{version}")
    harness.check_equal(summary.texts(), [INSTALLED, RESTART_INSTRUCTION], "summary texts")
    release.check_installed(before)
    summary.press(CLOSE)
    harness.check_equal(updater.wait(), 0, "exit status")


def check_refused(session, release, version):
    before = publishing.snapshot(release.root)
    updater = run_reporting(session, release, version)
    updater.answer_box(ERROR_TITLE, REFUSED.format(version), screenshot=f"refused-over-{version}")
    harness.check_equal(updater.wait(), 0, "exit status")
    harness.check_equal(release.package_server.requests, [], "requests for packages")
    publishing.check_tree(release.root, before, "the refused update changed the install root")
    harness.check_equal(release.fixup_calls(), [], "runs of the fix-up script")


def scenario(session):
    release = publishing.Release(session, [
        ("core", ("1.0", "1.0.1"), (publishing.CORE_1_0, publishing.CORE_1_0_1),
         publishing.CORE_DESCRIPTION, publishing.CORE_CHANGELOG),
    ], serve=False)
    release.update_server = session.serve_updates(reply_offering(release.package("core")))
    release.package_server = session.serve_packages(release.packages_dir)

    if not session.options.update_pubkey:
        check_installs(session, release, "2.0")
        return
    check_refused(session, release, "2.0")
    check_refused(session, release, "1.0.1")
    check_installs(session, release, "1.0")


harness.run(scenario)
