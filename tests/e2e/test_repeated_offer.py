"""An update listed three times in one reply (by a server that repeats itself, or anyone on its
path) is fetched and installed once: the package server sees one GET of it, and the release
installs exactly."""

import os
import sys
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import publishing  # noqa: E402
import windows  # noqa: E402
from shipped_texts import CLOSE  # noqa: E402


def reply_repeating(package, times):
    """The update server's reply that offers package times over, from its catalogue entry."""
    entry = ElementTree.parse(package.entry).getroot()
    updates = ElementTree.Element("updates")
    for _ in range(times):
        request = ElementTree.SubElement(updates, "request", {
            name: entry.findtext(name) for name in ("project", "name", "type")})
        for element in entry:
            if element.tag not in ("project", "name", "type"):
                request.append(element)
    return ElementTree.tostring(updates, encoding="UTF-8", xml_declaration=True)


def scenario(session):
    release = publishing.Release(session, [
        ("core", ("1.0", "1.0.1"), (publishing.CORE_1_0, publishing.CORE_1_0_1),
         publishing.CORE_DESCRIPTION, publishing.CORE_CHANGELOG),
    ], serve=False)
    core = release.package("core")
    release.update_server = session.serve_updates(reply_repeating(core, 3))
    release.package_server = session.serve_packages(release.packages_dir)
    before = publishing.snapshot(release.root)

    session.write_messenger(publishing.query([("core", "1.0")]))
    updater = session.start_updater("-root", release.root, "-q")
    summary = windows.wait_for_summary(updater)
    release.check_installed(before)
    summary.press(CLOSE)
    harness.check_equal(updater.wait(), 0, "exit status")

    gets = [path for method, path in release.package_server.requests if method == "GET"]
    harness.check_equal(gets, ["/" + core.file_name], "the package server's GETs")
    harness.check_equal(release.fixup_calls(), [session.app_dir], "runs of the fix-up script")


harness.run(scenario)
