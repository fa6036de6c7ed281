"""Signed, fresh replies. An updater built with reply keys, against the real vorn-update-server
with --reply-key and stand-ins that replay what it said: one table of replies, each with what
the run shows and fetches. A refused reply is a failed check: its own box in an interactive run,
one line on standard error in a quiet one, status 0, nothing fetched, nothing changed. Accepted
replies move the newest issue time kept in the state directory, and a newer signed reply
installs."""

import os
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import publishing  # noqa: E402
import replysigning  # noqa: E402
import windows  # noqa: E402
from shipped_texts import CHECK_TITLE, CLOSE, DOWNLOAD_LATER  # noqa: E402

UNSIGNED = ("Odpowiedź serwera aktualizacji nie jest podpisana, więc nie można jej zaufać. "
            "Niczego nie pobrano.")
UNKNOWN_KEY = "Odpowiedź serwera aktualizacji jest podpisana kluczem, którego ten program"
ANOTHER_QUERY = "Odpowiedź serwera aktualizacji dotyczy innego sprawdzania aktualizacji niż to"
EXPIRED = "Według zegara tego komputera odpowiedź serwera aktualizacji wygasła"
OUTDATED = "Odpowiedź serwera aktualizacji wystawiono"
OFFER = "offer"
MINUTE = 60


def capture(session, query):
    """The reply that the update server on the compiled-in port gives to query, as it came."""
    with socket.create_connection(("127.0.0.1", session.port), timeout=10) as connection:
        connection.sendall(query)
        connection.shutdown(socket.SHUT_WR)
        reply = b""
        while chunk := connection.recv(65536):
            reply += chunk
    return reply


def accepted_issue_time(session):
    """The newest issue time the updater keeps for the compiled-in update host."""
    with open(os.path.join(session.state_dir, "accepted-replies")) as file:
        times = dict(line.split("\t") for line in file.read().splitlines())
    return int(times[session.host])


def run_case(session, release, name, shown):
    """An interactive run against whatever serves now; shown is OFFER (the offer, answered
    "Download later") or the start of the check's error box text."""
    before = publishing.snapshot(release.root)
    updater = session.start_updater("-root", release.root)
    if shown == OFFER:
        windows.wait_for_offer(updater).press(DOWNLOAD_LATER)
    else:
        box = updater.wait_for_window(
            CHECK_TITLE, having=lambda window: window.texts()[0].startswith(shown))
        harness.check_equal(len(box.texts()), 1, f"{name}: texts of the box")
        session.screenshot(name)
        box.press("OK")
    harness.check_equal(updater.wait(), 0, f"{name}: exit status")
    harness.check_equal(release.package_server.requests, [], f"{name}: requests for packages")
    publishing.check_tree(release.root, before, f"{name}: the install root changed")
    harness.check_equal(release.fixup_calls(), [], f"{name}: runs of the fix-up script")


def scenario(session):
    key = session.reply_key()
    if key is None:
        raise harness.Skip("the updater is built without VORN_REPLY_PUBKEY")
    release = publishing.Release(session, [
        ("core", ("1.0", "2.0"), (publishing.CORE_1_0, publishing.CORE_2_0),
         publishing.CORE_DESCRIPTION, publishing.CORE_CHANGELOG),
    ], serve=False)
    release.package_server = session.serve_packages(release.packages_dir)
    query = publishing.query([("core", "1.0")])
    other_key = os.path.join(session.root, "keys", "other-reply.key")
    os.makedirs(os.path.dirname(other_key), exist_ok=True)
    publishing.run_mkpackage(session, ["--make-key-pair", other_key], "making another key")

    def stop_update_servers():
        for server in session._servers:
            if server is not release.package_server:
                server.close()

    def real_server(*arguments, signed=True):
        stop_update_servers()
        return session.serve_catalogue(release.catalogue, arguments, signed=signed)

    def stand_in(reply):
        stop_update_servers()
        return session.serve_updates(reply, signed=False)

    # Replies captured beforehand: one signed for another query, one signed to expire a second
    # after, and the unsigned reply to the messenger's query, which the second server below
    # signs with its clock minutes behind.
    real_server()
    for_another_query = capture(session, publishing.query([("core", "0.9")]))
    real_server("--reply-validity", "1")
    short_lived = capture(session, query)
    harness.check(b"<replySignature " in short_lived, "the captured replies are signed")
    real_server(signed=False)
    unsigned = capture(session, query)
    time.sleep(1.5)

    def backdated(minutes):
        issued = accepted_issue_time(session) - minutes * MINUTE
        stand_in(replysigning.signed_reply(key, query, unsigned, issued=issued))

    cases = [
        ("unsigned", lambda: real_server(signed=False), UNSIGNED),
        ("unknown-key", lambda: real_server("--reply-key", other_key, signed=False), UNKNOWN_KEY),
        ("another-query", lambda: stand_in(for_another_query), ANOTHER_QUERY),
        ("expired", lambda: stand_in(short_lived), EXPIRED),
        ("valid", lambda: real_server(), OFFER),
        ("replayed-older", lambda: backdated(20), OUTDATED),
        ("second-server-minutes-earlier", lambda: backdated(5), OFFER),
    ]
    for name, serve, shown in cases:
        serve()
        run_case(session, release, name, shown)

    # The earlier reply from the second server did not move the newest issue time back.
    newest = accepted_issue_time(session)
    harness.check(abs(newest - time.time()) < MINUTE, f"newest issue time {newest}")

    # A quiet run says why in one line on standard error instead of a box.
    real_server(signed=False)
    log = os.path.join(session.output_dir, "vornupdater.log")
    updater = session.start_updater("-root", release.root, "-q")
    harness.check_equal(updater.wait(), 0, "quiet unsigned: exit status")
    with open(log) as file:
        lines = [line for line in file.read().splitlines() if UNSIGNED in line]
    harness.check_equal(len(lines), 1, "quiet unsigned: lines on standard error")
    harness.check(lines[0].startswith("vornupdater: " + UNSIGNED), f"the line: {lines[0]!r}")
    harness.check_equal(release.package_server.requests, [], "quiet unsigned: package requests")

    # A newer signed reply installs.
    real_server()
    before = publishing.snapshot(release.root)
    updater = session.start_updater("-root", release.root, "-q")
    summary = windows.wait_for_summary(updater)
    session.screenshot("installed")
    summary.press(CLOSE)
    harness.check_equal(updater.wait(), 0, "install: exit status")
    release.check_installed(before)
    harness.check(accepted_issue_time(session) >= newest, "install: newest issue time")


harness.run(scenario)
