"""The updater's windows as a person tells them apart: they all carry the title "Aktualizuj",
so each is known by what it says and which buttons it offers."""

import time

import harness
from shipped_texts import (CANCEL, CHANGES_IN_VERSION, CLOSE, DOWNLOAD_LATER, DOWNLOAD_NOW,
                           HEADING, HIDE_CHANGELOG, OFFER_QUESTION, SHOW_CHANGELOG, UPDATE_TITLE)


def _buttons(window):
    return [name.replace("&", "") for name in window.buttons()]


def is_offer(window):
    return OFFER_QUESTION in window.texts()


def is_download(window):
    return CANCEL in _buttons(window) and HEADING in window.texts()


def is_install(window):
    return not window.buttons() and HEADING in window.texts() and window.progress_values()


def is_summary(window):
    return CLOSE in _buttons(window)


def wait_for_offer(updater):
    return updater.wait_for_window(UPDATE_TITLE, having=is_offer)


def wait_for_download(updater):
    return updater.wait_for_window(UPDATE_TITLE, having=is_download)


def wait_for_install(updater):
    return updater.wait_for_window(UPDATE_TITLE, having=is_install)


def wait_for_summary(updater, timeout=60):
    return updater.wait_for_window(UPDATE_TITLE, having=is_summary, timeout=timeout)


def changelog_text(release):
    """The offer's changelog for the release's updates, in the messenger's order."""
    return "\n\n".join(f"{description}\n{CHANGES_IN_VERSION}{package.version}\n{changelog}"
                       for package, description, changelog in release.offered)


def check_offer(window):
    """The folded offer: heading, question, the three buttons, the changelog text ready."""
    harness.check_equal(window.texts(), [HEADING, OFFER_QUESTION], "texts of the offer")
    harness.check_equal(_buttons(window), [SHOW_CHANGELOG, DOWNLOAD_NOW, DOWNLOAD_LATER],
                        "buttons of the offer")


def unfold_and_fold(updater, window, release):
    """Unfolds the changelog and folds it again, each time with a screenshot."""
    updater.session.screenshot("offer-folded")
    window.press(SHOW_CHANGELOG)
    wait_until(lambda: HIDE_CHANGELOG in _buttons(window), "the changelog to unfold")
    harness.check_equal(window.text_fields(), [changelog_text(release)], "the changelog")
    updater.session.screenshot("offer-unfolded")
    window.press(HIDE_CHANGELOG)
    wait_until(lambda: SHOW_CHANGELOG in _buttons(window), "the changelog to fold")


def wait_until(condition, what, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            if condition():
                return
        except Exception:
            pass
        time.sleep(0.05)
    raise harness.Failure(f"waited {timeout} s in vain for {what}")
