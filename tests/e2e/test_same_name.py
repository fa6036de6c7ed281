"""One run with two updates of the same name: the messenger's own "core" and a plug-in also
called "core", installed into the user's plug-in directory. Both packages carry files at the same
relative paths with different bytes. A run killed at its first change in the plug-in directory
(in a test build) is undone in both roots by the next start, exactly. Then the quiet run
installs: each root holds exactly its own package's files, byte for byte, the two roots share no
file, and the log names both packages."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import publishing  # noqa: E402
import windows  # noqa: E402
from shipped_texts import (CLOSE, INSTALLED, INTERRUPTED_TEXT, NO_UPDATES_TEXT,  # noqa: E402
                           RESTART_INSTRUCTION, UPDATE_TITLE)

payload = publishing.payload
APP_OLD = {
    "vorn": (b"#!/bin/sh\necho 'Vorn 1.0'\n", 0o755),
    "lib/a.so": (payload("app a 1.0", 48 * 1024), 0o644),
    "lib/gone.so": (payload("app gone", 4096), 0o644),
}
APP_NEW = {
    "vorn": (b"#!/bin/sh\necho 'Vorn 2.0'\n", 0o755),
    "lib/a.so": (payload("app a 2.0", 64 * 1024), 0o644),
    "share/core.txt": (b"the messenger's core\n", 0o644),
}
PLUGIN_OLD = {
    "lib/a.so": (payload("plug-in a 1.0", 16 * 1024), 0o644),
    "lib/gone.so": (payload("plug-in gone", 2048), 0o644),
    "plugin.xml": (b"<plugin name='core' version='1.0'/>\n", 0o644),
}
PLUGIN_NEW = {
    "lib/a.so": (payload("plug-in a 1.5", 24 * 1024), 0o644),
    "share/core.txt": (b"the plug-in called core\n", 0o644),
    "plugin.xml": (b"<plugin name='core' version='1.5'/>\n", 0o644),
}
SHARED_PATHS = ["lib/a.so", "share/core.txt"]
NEW = [("core", "2.0", "app"), ("core", "1.5", "plugin")]


def kill_in_plugin(session, release, roots):
    """A run killed at its first change in the plug-in directory, then a start with nothing to
    offer: both roots are as before."""
    with open(session.options.binary, "rb") as file:
        if b"VORN_TEST_KILL_AT" not in file.read():
            return
    first_plugin_change = len(release.package("core", "app").instructions) + 1
    before = {root: publishing.snapshot(root) for root in roots}
    killed = session.start_updater(
        "-root", release.root, "-q",
        environment={"VORN_TEST_KILL_AT": f"changed:{first_plugin_change}"})
    harness.check_equal(killed.wait(60), -9, "exit status of the killed run")
    harness.check(publishing.snapshot(session.plugin_root) != before[session.plugin_root],
                  "the killed run had not changed the plug-in directory")
    session.write_messenger(publishing.query(NEW))
    updater = session.start_updater("-root", release.root)
    updater.answer_box(UPDATE_TITLE, INTERRUPTED_TEXT, screenshot="interrupted")
    updater.answer_box(UPDATE_TITLE, NO_UPDATES_TEXT)
    harness.check_equal(updater.wait(60), 0, "exit status of the start after the kill")
    for root in roots:
        publishing.check_tree(root, before[root], f"{root} after the recovery")
    session.write_messenger(publishing.query([("core", "1.0", "app"), ("core", "1.0", "plugin")]))


def scenario(session):
    release = publishing.Release(session, [
        ("core", ("1.0", "2.0"), (APP_OLD, APP_NEW), publishing.CORE_DESCRIPTION,
         publishing.CORE_CHANGELOG),
        ("core", ("1.0", "1.5"), (PLUGIN_OLD, PLUGIN_NEW), "Wtyczka core",
         "- Nowa wtyczka", "plugin"),
    ])
    app = release.package("core", "app")
    plugin = release.package("core", "plugin")
    for package in (app, plugin):
        harness.check(all(path in package.contents for path in SHARED_PATHS),
                      f"the {package.kind} package carries {SHARED_PATHS}")
    kill_in_plugin(session, release, [release.root, session.plugin_root])
    expected = {
        release.root: app.installed(publishing.snapshot(release.root)),
        session.plugin_root: plugin.installed(publishing.snapshot(session.plugin_root)),
    }

    updater = session.start_updater("-root", release.root, "-q")
    summary = windows.wait_for_summary(updater)
    session.screenshot("summary")
    harness.check_equal(summary.texts(), [INSTALLED, RESTART_INSTRUCTION], "summary texts")
    harness.check_equal(summary.text_fields(), [app.log() + plugin.log()],
                        "the installation log in the summary")
    for root, tree in expected.items():
        publishing.check_tree(root, tree, f"{root} differs from what its package says")
    for path in SHARED_PATHS:
        files = [os.stat(os.path.join(root, path)) for root in expected]
        harness.check((files[0].st_dev, files[0].st_ino) != (files[1].st_dev, files[1].st_ino),
                      f"{path} is one file in both roots")
    harness.check_equal(release.fixup_calls(), [session.app_dir], "runs of the fix-up script")
    summary.press(CLOSE)
    harness.check_equal(updater.wait(), 0, "exit status")
    harness.check_equal(session.download_dirs(), [], "download directories left")


harness.run(scenario)
