"""Runs the demo's updater on a virtual display and clicks through its windows as a user would.

scripts/run.sh starts this under xvfb-run and dbus-run-session when there is no display. It
starts the updater, finds its windows through the accessibility bus (the pieces of the
end-to-end harness), saves a screenshot of each window it meets, presses "Pobierz teraz"
(Download now) in the offer and "Zamknij" (Close) in the summary, prints the summary's log, and
fails on any other window, such as an error box, after pressing its OK.

  drive.py --updater PATH --root DIR --screenshots DIR [--log FILE] [--time-limit S]

Exit status: the updater's own status, or 1 when the run did not go through the windows.
"""

import argparse
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402
from shipped_texts import UPDATE_TITLE  # noqa: E402

DOWNLOAD_NOW = "Pobierz teraz"
CLOSE = "Zamknij"
CANCEL = "Anuluj"


def main():
    options = parse_options()
    os.makedirs(options.screenshots, exist_ok=True)
    environment = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
    environment.pop("QT_ACCESSIBILITY", None)
    with open(options.log, "ab") as log:
        updater_path = os.path.abspath(options.updater)
        updater = subprocess.Popen([updater_path, "-root", os.path.abspath(options.root)],
                                   cwd=os.path.dirname(updater_path), env=environment,
                                   stdout=log, stderr=log)
    try:
        problem = click_through(updater, options)
    except harness.Failure as failure:
        problem = str(failure)
    finally:
        if updater.poll() is None:
            updater.kill()
        status = updater.wait()
    if problem:
        # Standard output: the caller keeps the session's standard error in a log.
        print(f"demo: {problem}", flush=True)
        return 1
    return status


def parse_options():
    parser = argparse.ArgumentParser()
    parser.add_argument("--updater", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--screenshots", required=True)
    parser.add_argument("--log", default=os.devnull)
    parser.add_argument("--time-limit", type=float, default=120)
    return parser.parse_args()


def click_through(updater, options):
    """Answers the windows until the updater ends; returns a problem text or None."""
    bus = harness.AccessibilityBus()
    deadline = time.monotonic() + options.time_limit
    seen = set()
    shots = 0
    problem = None
    while updater.poll() is None:
        if time.monotonic() > deadline:
            return f"the updater did not finish within {options.time_limit:g} s"
        window, title = first_window(bus, updater.pid)
        if window is None:
            time.sleep(0.1)
            continue
        try:
            buttons = [name.replace("&", "") for name in window.buttons()]
            texts = window.texts()
        except Exception:
            # The window closed while it was being read.
            continue
        kind = window_kind(buttons) if title == UPDATE_TITLE else "box"
        # Each window is shot and answered once: a pressed window may take a moment to go.
        if (kind, tuple(texts)) not in seen:
            seen.add((kind, tuple(texts)))
            shots += 1
            screenshot(os.path.join(options.screenshots, f"{shots:02d}-{kind}.png"))
            print(f"demo: window {kind!r}: {' | '.join(texts)}", flush=True)
            if kind == "offer":
                window.press(DOWNLOAD_NOW)
            elif kind == "summary":
                print("demo: installation log:\n" + "\n".join(window.text_fields()), flush=True)
                window.press(CLOSE)
            elif kind == "box":
                problem = problem or f"the updater showed a message: {title}: {' '.join(texts)}"
                window.press(buttons[0])
        time.sleep(0.1)
    return problem


def first_window(bus, pid):
    """One window of the updater that is on screen, with its title, or (None, None)."""
    for title in bus.window_titles(pid):
        window = bus.find_window(pid, title)
        if window is not None:
            return window, title
    return None, None


def window_kind(buttons):
    if DOWNLOAD_NOW in buttons:
        return "offer"
    if CLOSE in buttons:
        return "summary"
    if CANCEL in buttons:
        return "download"
    if not buttons:
        return "install"
    return "box"


def screenshot(path):
    subprocess.run(["/usr/bin/import", "-window", "root", path], check=True, timeout=30)


if __name__ == "__main__":
    sys.exit(main())
