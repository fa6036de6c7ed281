"""End-to-end runs of the real vornupdater binary, driven as a person would drive it.

A test script calls run(scenario). The script then runs itself again inside private network,
mount and process namespaces, under a hard time limit. There the harness brings up the loopback
interface, maps the compiled-in update host to 127.0.0.1 through a private hosts file, starts a
virtual X display and a session bus with the accessibility bus, and hands a Session to the
scenario. The session builds a temporary application directory (the updater binary beside a stub
"vorn" messenger and a recording "fix.sh"), serves scripted replies or the real update server on
the compiled-in update port and package archives over HTTP on the compiled-in package port (the
package host is mapped like the update host), gives the updater a private temporary directory,
starts it, and finds and answers its windows through the accessibility bus, reading their texts
as a screen reader does. Every process started inside ends with the namespace.

Scripts take these options (CTest passes them):
  --binary PATH      the built vornupdater
  --host NAME        the compiled-in update host
  --port N           the compiled-in update port
  --package-port N   the compiled-in port of the package servers (default 80)
  --mkpackage PATH   the built vorn-mkpackage, for scenarios that publish packages
  --update-server PATH  the built vorn-update-server, for scenarios that serve a catalogue
  --web-page URL     the product's web address that the Polish texts carry
  --update-pubkey K  the compiled-in public keys, separated by commas, of which packages must be
                     signed with one (empty: none)
  --reply-pubkey K   the compiled-in public keys that replies must be signed with (empty: none);
                     the servers then sign with the private key that VORN_REPLY_SIGN_KEY names
  --output-dir DIR   where screenshots and logs go (emptied first)
  --time-limit S     hard limit for the whole run (default 120)

Exit status: 0 passed, 1 failed, 77 skipped (no namespaces here).
"""

import argparse
import glob
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import traceback

import replysigning

SKIP = 77
# The host that the published links name; mapped to 127.0.0.1 like the update host.
PACKAGE_HOST = "packages.vornim.com"
# Where X servers keep their sockets, and where Debian's write their compiled keymaps.
X_SOCKET_DIR = "/tmp/.X11-unix"
XKB_OUTPUT_DIR = "/var/lib/xkb"
INSIDE = "VORN_E2E_INSIDE"
WORK_DIR = "VORN_E2E_WORK_DIR"


class Failure(Exception):
    """A scenario's expectation that did not hold."""


class Skip(Exception):
    """A scenario that cannot run with this build or machine; the message says why."""


def check(condition, message):
    if not condition:
        raise Failure(message)


def check_equal(actual, expected, what):
    if actual != expected:
        raise Failure(f"{what}: expected {expected!r}, got {actual!r}")


def run(scenario):
    """Runs scenario(session) inside the private namespaces and exits with the test's status."""
    options = _parse_options()
    if os.environ.get(INSIDE) == "1":
        sys.exit(_run_inside(scenario, options))
    sys.exit(_run_outside(options))


def _parse_options():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--host", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--package-port", type=int, default=80)
    parser.add_argument("--mkpackage")
    parser.add_argument("--update-server")
    parser.add_argument("--web-page", default="")
    parser.add_argument("--update-pubkey", default="")
    parser.add_argument("--reply-pubkey", default="")
    parser.add_argument("--output-dir", required=True)
    parser.add_argument("--time-limit", type=float, default=120)
    return parser.parse_args()


def _namespace_command():
    # As root the namespaces are ours to make; otherwise a user namespace maps us to root in it.
    unshare = ["unshare", "--net", "--mount", "--pid", "--fork", "--mount-proc", "--kill-child"]
    if os.geteuid() != 0:
        unshare.insert(1, "--map-root-user")
    return unshare


def _run_outside(options):
    if shutil.which("unshare") is None:
        print("SKIP: unshare is not installed", flush=True)
        return SKIP
    probe = subprocess.run(_namespace_command() + ["true"], capture_output=True, text=True)
    if probe.returncode != 0:
        print(f"SKIP: private namespaces are unavailable here: {probe.stderr.strip()}",
              flush=True)
        return SKIP
    shutil.rmtree(options.output_dir, ignore_errors=True)
    os.makedirs(options.output_dir)
    # Made out here, so that it is removed even when the run inside is killed.
    work_dir = tempfile.mkdtemp(prefix="vorn-e2e-")
    environment = dict(os.environ, **{INSIDE: "1", WORK_DIR: work_dir})
    # --kill-child ties the namespace's first process to unshare: killing unshare at the time
    # limit ends every process inside.
    child = subprocess.Popen(_namespace_command() + [sys.executable] + sys.argv,
                             env=environment)
    try:
        return child.wait(timeout=options.time_limit)
    except subprocess.TimeoutExpired:
        child.kill()
        child.wait()
        print(f"FAIL: the run exceeded its time limit of {options.time_limit:g} s", flush=True)
        return 1
    finally:
        shutil.rmtree(work_dir, ignore_errors=True)


def _run_inside(scenario, options):
    session = None
    try:
        session = Session(options)
        scenario(session)
        print("PASS", flush=True)
        return 0
    except Failure as failure:
        print(f"FAIL: {failure}", flush=True)
        return 1
    except Skip as skip:
        print(f"SKIP: {skip}", flush=True)
        return SKIP
    except Exception:
        traceback.print_exc()
        print("FAIL: the harness broke", flush=True)
        return 1
    finally:
        if session is not None:
            session.close()


class Session:
    """One isolated run environment: network, display, buses, application directory."""

    def __init__(self, options):
        self.options = options
        self.output_dir = options.output_dir
        self.host = options.host
        self.port = options.port
        self.package_port = options.package_port
        self._processes = []
        self._servers = []
        self._screenshots = 0
        self.environment = dict(os.environ)
        self.environment.pop(INSIDE, None)
        self.environment.pop(WORK_DIR, None)
        # Packages come straight from the test's server, never through a proxy of the machine.
        for name in ("http_proxy", "https_proxy", "all_proxy", "no_proxy"):
            self.environment.pop(name, None)
            self.environment.pop(name.upper(), None)
        self.root = os.environ[WORK_DIR]
        # A blank in the path, as in a real installation directory.
        self.app_dir = os.path.join(self.root, "Vorn Messenger")
        os.makedirs(self.app_dir)
        # Each updater makes its download directory below the temporary directory; a private one
        # keeps runs apart and shows what a run leaves behind.
        self.temp_dir = os.path.join(self.root, "tmp")
        os.makedirs(self.temp_dir)
        self.environment["TMPDIR"] = self.temp_dir
        runtime_dir = os.path.join(self.root, "runtime")
        os.makedirs(runtime_dir, mode=0o700)
        self.environment["XDG_RUNTIME_DIR"] = runtime_dir
        # The updater keeps its journals and run lock in the user's state directory.
        self.environment["XDG_STATE_HOME"] = os.path.join(self.root, "state")
        self.state_dir = os.path.join(self.root, "state", "vornupdater")
        # A private home: "plugin" packages install into its plug-in directory, and the start's
        # recovery looks there too, never in the home of whoever runs the tests.
        self.home = os.path.join(self.root, "home")
        os.makedirs(self.home)
        self.environment["HOME"] = self.home
        self.plugin_root = os.path.join(self.home, ".Vornim", "plugins")
        self._isolate_network()
        self._start_display()
        self._start_buses()
        self.install_updater()

    # Environment -------------------------------------------------------------------------

    def _isolate_network(self):
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        hosts = os.path.join(self.root, "hosts")
        with open(hosts, "w") as file:
            file.write(f"127.0.0.1\tlocalhost\n127.0.0.1\t{self.host}\n"
                       f"127.0.0.1\t{PACKAGE_HOST}\n::1\tlocalhost\n")
        subprocess.run(["mount", "--bind", hosts, "/etc/hosts"], check=True)
        self._private_x_folders()

    def _private_x_folders(self):
        """Gives the X server of this run its own socket and keymap folders.

        Its lock file would name a process id that means nothing outside our process namespace,
        so the server runs without one, as display 0 of the namespace; its socket and the keymap
        file named after the display go to private folders, apart from other runs and from the
        machine's own display."""
        for shared in (X_SOCKET_DIR, XKB_OUTPUT_DIR):
            if not os.path.isdir(shared):
                if shared != X_SOCKET_DIR:
                    continue
                os.makedirs(shared, exist_ok=True)
                os.chmod(shared, 0o1777)
            private = os.path.join(self.root, os.path.basename(shared))
            os.makedirs(private)
            os.chmod(private, 0o1777)
            subprocess.run(["mount", "--bind", private, shared], check=True)

    def _start_display(self):
        read_end, write_end = os.pipe()
        # Without -noreset the server starts afresh whenever its last client leaves (a screenshot,
        # a probe), and a client that connects meanwhile is turned away.
        xvfb = self._spawn(["Xvfb", "-displayfd", str(write_end), "-nolock", "-noreset",
                            "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                           pass_fds=(write_end,), log="xvfb")
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        check(number.isdigit(), "Xvfb did not start")
        self.environment["DISPLAY"] = f":{number}"
        self._wait_for_display(xvfb)

    def _wait_for_display(self, xvfb, timeout=30):
        """Waits until the display answers a client; a busy machine can take a while."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            check(xvfb.poll() is None, f"Xvfb ended with status {xvfb.returncode}")
            probe = subprocess.run(["xdpyinfo"], env=self.environment, capture_output=True,
                                   timeout=30)
            if probe.returncode == 0:
                return
            time.sleep(0.1)
        raise Failure(f"the display did not answer within {timeout} s")

    def _start_buses(self):
        daemon = self._spawn(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                              "--print-address=1"], stdout=subprocess.PIPE, log="dbus")
        address = daemon.stdout.readline().decode().strip()
        check(address, "the session bus did not start")
        self.environment["DBUS_SESSION_BUS_ADDRESS"] = address
        self.environment["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        self.environment["QT_QPA_PLATFORM"] = "xcb"
        self.environment.pop("QT_ACCESSIBILITY", None)
        # The accessibility library reads these from our own environment.
        os.environ["DISPLAY"] = self.environment["DISPLAY"]
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = address
        # Bring up the accessibility bus and its registry now, so that an updater started later
        # finds them running instead of racing their start.
        _accessibility().applications()

    def _spawn(self, command, log, **arguments):
        log_file = open(os.path.join(self.output_dir, f"{log}.log"), "ab")
        arguments.setdefault("stdout", log_file)
        arguments.setdefault("env", self.environment)
        process = subprocess.Popen(command, stderr=log_file, start_new_session=True, **arguments)
        self._processes.append(process)
        return process

    def close(self):
        for server in self._servers:
            server.close()
        for process in reversed(self._processes):
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()

    # Application directory -----------------------------------------------------------------

    def install_updater(self):
        """Copies the built updater into the application directory."""
        shutil.copy2(self.options.binary, os.path.join(self.app_dir, "vornupdater"))

    def write_messenger(self, output=b"<s><update><component name='core' version='1.0' />"
                                      b"</update></s>", exit_status=0):
        """A stub "vorn" that prints output when asked for its update query."""
        path = os.path.join(self.app_dir, "vorn")
        with open(os.path.join(self.app_dir, "query.bin"), "wb") as file:
            file.write(output)
        with open(path, "w") as script:
            script.write('#!/bin/sh\n[ "$1" = -updatequery ] || exit 2\n'
                         f'cat "$(dirname "$0")/query.bin"\nexit {exit_status}\n')
        os.chmod(path, 0o755)

    def write_fixup_script(self):
        """A "fix.sh" beside the updater that records each argument it is run with; returns
        a function that reads the recorded arguments."""
        record = os.path.join(self.root, "fix-calls")
        with open(os.path.join(self.app_dir, "fix.sh"), "w") as script:
            script.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{record}'\n")

        def calls():
            if not os.path.exists(record):
                return []
            with open(record) as file:
                return file.read().splitlines()
        return calls

    def download_dirs(self):
        """The download directories below the temporary directory now: each updater makes its
        own, vupdates-XXXXXX, and removes it when it ends."""
        return sorted(glob.glob(os.path.join(self.temp_dir, "vupdates-*")))

    def download_dir(self):
        """The download directory of the one updater that runs now."""
        found = self.download_dirs()
        check_equal(len(found), 1, "download directories while the updater runs")
        return found[0]

    def qt_libs(self):
        """The messenger's private Qt library folder beside the updater, created on demand."""
        path = os.path.join(self.app_dir, "qt_libs")
        os.makedirs(path, exist_ok=True)
        return path

    # Servers and the updater ---------------------------------------------------------------

    def reply_key(self):
        """The private key that replies are signed with, or None where the updater checks no
        reply signatures; skips a scenario whose updater checks them without that key."""
        if not self.options.reply_pubkey:
            return None
        key = replysigning.key_file()
        if key is None:
            raise Skip(f"the updater checks reply signatures with its compiled-in keys; set "
                       f"{replysigning.KEY_VARIABLE} to a matching private key file")
        return key

    def serve_updates(self, reply, signed=True):
        """Answers every update query on the compiled-in host and port with reply (bytes),
        signed for each query where the updater checks reply signatures, unless signed is
        false (a reply replayed as it was captured)."""
        key = self.reply_key() if signed else None
        server = UpdateServer(self.port, reply, key)
        self._servers.append(server)
        return server

    def serve_catalogue(self, catalogue, arguments=(), signed=True):
        """Runs the real vorn-update-server on the compiled-in update port with the catalogue
        directory and further arguments, once it listens. Where the updater checks reply
        signatures it signs with the reply key, unless signed is false."""
        check(self.options.update_server, "the scenario needs --update-server")
        key = self.reply_key() if signed else None
        arguments = list(arguments) + (["--reply-key", key] if key else [])
        server = CatalogueServer(self, catalogue, arguments)
        self._servers.append(server)
        return server

    def serve_packages(self, directory):
        """Serves the files of directory over HTTP on the compiled-in package port."""
        server = PackageServer(self.package_port, directory,
                               os.path.join(self.output_dir, "packages.log"))
        self._servers.append(server)
        return server

    def start_updater(self, *arguments, environment=None):
        """Starts the updater with these arguments and, if given, these further environment
        variables."""
        return Updater(self, list(arguments), environment or {})

    # Windows ----------------------------------------------------------------------------

    def key(self, *keys):
        """Types keys (xdotool names such as Return, Escape, alt+d) into the focused window."""
        subprocess.run(["xdotool", "key", "--delay", "50"] + list(keys), env=self.environment,
                       check=True, timeout=30)

    def screenshot(self, name):
        """Saves the whole screen as <output-dir>/<nn>-<name>.png and returns the path."""
        self._screenshots += 1
        path = os.path.join(self.output_dir, f"{self._screenshots:02d}-{name}.png")
        subprocess.run(["/usr/bin/import", "-window", "root", path], env=self.environment,
                       check=True, timeout=30)
        return path


class Updater:
    """A running vornupdater process."""

    def __init__(self, session, arguments, environment=None):
        self.session = session
        self.log_path = os.path.join(session.output_dir, "vornupdater.log")
        # The updaters of a session share the log; this one's part begins here.
        self._log_start = os.path.getsize(self.log_path) if os.path.exists(self.log_path) else 0
        self.process = session._spawn([os.path.join(session.app_dir, "vornupdater")] + arguments,
                                      log="vornupdater", cwd=session.app_dir,
                                      env={**session.environment, **(environment or {})})

    def wait_for_window(self, title, timeout=30, having=None):
        """The updater's top-level window with this title, once it shows; with having, the
        first such window for which having(window) holds (all windows share one title)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            check(self.process.poll() is None,
                  f"the updater ended with status {self.process.returncode} before a window "
                  f"titled {title!r} showed")
            for window in _accessibility().find_windows(self.process.pid, title):
                if having is None or _holds(having, window):
                    return window
            time.sleep(0.1)
        raise Failure(f"no such window titled {title!r} within {timeout} s; windows now: "
                      f"{self.describe_windows()}; applications on the accessibility bus: "
                      f"{_accessibility().applications()} (the updater is {self.process.pid})")

    def answer_box(self, title, text, button="OK", screenshot=None):
        """Waits for a message box, checks its text, shoots the screen and presses button."""
        window = self.wait_for_window(title, having=lambda w: text in w.texts())
        check_equal(window.texts(), [text], f"texts of the box {title!r}")
        self.session.screenshot(screenshot or title.lower().replace(" ", "-"))
        window.press(button)

    def describe_windows(self):
        """Each window on screen now as (title, label texts, buttons)."""
        described = []
        for window in _accessibility().find_windows(self.process.pid, None):
            try:
                described.append((window.title(), window.texts(), window.buttons()))
            except Exception:
                continue
        return described

    def wait(self, timeout=30):
        """The exit status, once the updater has ended."""
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            titles = _accessibility().window_titles(self.process.pid)
            self.session.screenshot("still-running")
            raise Failure(f"the updater did not end within {timeout} s; windows: {titles}")

    def error_lines(self):
        """What it wrote to standard error so far, as lines (one updater at a time)."""
        with open(self.log_path, "rb") as log:
            log.seek(self._log_start)
            return log.read().decode("utf-8", "replace").splitlines()

    def windows_shown(self):
        """Titles of its windows on screen now."""
        return _accessibility().window_titles(self.process.pid)


class CatalogueServer:
    """The real update server, answering from a catalogue directory."""

    def __init__(self, session, catalogue, arguments=()):
        self._lines = []
        self._listening = threading.Event()
        self._log = open(os.path.join(session.output_dir, "update-server.log"), "a")
        self.process = subprocess.Popen(
            [session.options.update_server, "--catalogue", catalogue, "--listen", "127.0.0.1",
             "--port", str(session.port)] + list(arguments),
            stdout=self._log, stderr=subprocess.PIPE, text=True, env=session.environment,
            start_new_session=True)
        session._processes.append(self.process)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        check(self._listening.wait(30) and self.process.poll() is None,
              f"the update server did not start: {self._lines}")

    def _read(self):
        for line in self.process.stderr:
            self._log.write(line)
            self._log.flush()
            self._lines.append(line.rstrip("\n"))
            if "listening on" in line:
                self._listening.set()

    def reload(self, timeout=30):
        """Has it load the catalogue again (SIGHUP), as after a publisher's change, and waits
        until it has."""
        reloaded = len([line for line in list(self._lines) if "catalogue reloaded" in line])
        self.process.send_signal(signal.SIGHUP)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if len([line for line in list(self._lines) if "catalogue reloaded" in line]) > reloaded:
                return
            time.sleep(0.05)
        raise Failure(f"the update server did not reload its catalogue: {self._lines[-3:]}")

    def queries(self):
        """What it logged of each query, as "vorn/core/app 1.0 -> update 2.0; ..."."""
        return [line.split(" query: ", 1)[1] for line in list(self._lines)
                if " query: " in line]

    def close(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        self._reader.join(5)
        self._log.close()


class PackageServer:
    """An HTTP server for package archives (Python's http.server). It records every request
    as (method, path) and can hold a GET halfway through its body until released, so that a
    test can look at the download window while the download is under way. It answers a range
    request "bytes=N-" with the rest of the file (206) when its If-Range names the file's
    current ETag, and with the whole file otherwise, and records each GET's Range and If-Range
    headers in ranges. cut(path) makes the next GET of path end halfway by closing the
    connection. With ignore_ranges set it answers every GET with the whole file, as a server that
    knows no ranges does."""

    def __init__(self, port, directory, log_path):
        import functools
        import http.server

        self.requests = []
        self.ranges = []
        self.ignore_ranges = False
        self._held_path = None
        self._cut_path = None
        self._halfway = threading.Event()
        self._release = threading.Event()
        self._closing = False
        server = self
        log = open(log_path, "a")
        self._log = log

        class Handler(http.server.SimpleHTTPRequestHandler):
            def send_head(self):
                server.requests.append((self.command, self.path))
                if self.command == "GET":
                    server.ranges.append((self.path, self.headers.get("Range"),
                                          self.headers.get("If-Range")))
                return super().send_head()

            def end_headers(self):
                path = self.translate_path(self.path)
                if os.path.isfile(path):
                    self.send_header("ETag", _etag_of(path))
                super().end_headers()

            def send_response(self, code, message=None):
                # The first byte of the rest, when this request continues the current file.
                self._start = 0 if server.ignore_ranges else _range_start(
                    self.headers, self.translate_path(self.path))
                if code != 200 or not self._start:
                    super().send_response(code, message)
                    return
                super().send_response(206)
                size = os.path.getsize(self.translate_path(self.path))
                self.send_header("Content-Range", f"bytes {self._start}-{size - 1}/{size}")

            def send_header(self, keyword, value):
                start = getattr(self, "_start", 0)
                if keyword == "Content-Length" and start:
                    value = str(int(value) - start)
                super().send_header(keyword, value)

            def copyfile(self, source, output):
                body = source.read()[getattr(self, "_start", 0):]
                if self.path == server._cut_path:
                    server._cut_path = None
                    output.write(body[:len(body) // 2])
                    output.flush()
                    self.close_connection = True
                    self.connection.shutdown(socket.SHUT_RDWR)
                    return
                if self.path != server._held_path:
                    output.write(body)
                    return
                output.write(body[:len(body) // 2])
                output.flush()
                server._halfway.set()
                server._release.wait(60)
                if not server._closing:
                    output.write(body[len(body) // 2:])

            def log_message(self, format, *arguments):
                log.write(f"{self.address_string()} {format % arguments}\n")
                log.flush()

        self._server = http.server.ThreadingHTTPServer(
            ("127.0.0.1", port), functools.partial(Handler, directory=directory))
        self._server.daemon_threads = True
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    def cut(self, path):
        """The next GET of path sends half of its body, then closes the connection."""
        self._cut_path = path

    def hold(self, path):
        """The GET of path stops halfway through its body until release() is called."""
        self._held_path = path
        self._halfway.clear()
        self._release.clear()

    def wait_halfway(self, timeout=30):
        check(self._halfway.wait(timeout), f"no GET of {self._held_path} within {timeout} s")

    def release(self):
        self._release.set()

    def close(self):
        if self._closing:
            return
        self._closing = True
        self._release.set()
        self._server.shutdown()
        self._server.server_close()
        self._log.close()


def _etag_of(path):
    """A strong ETag that changes whenever the file does."""
    status = os.stat(path)
    return f'"{status.st_mtime_ns:x}-{status.st_size:x}"'


def _range_start(headers, path):
    """Where the body starts for a GET with these headers: past 0 only for a "bytes=N-" range
    within the file whose If-Range names the file's current ETag."""
    match = re.fullmatch(r"bytes=(\d+)-", headers.get("Range") or "")
    if not match or not os.path.isfile(path):
        return 0
    start = int(match.group(1))
    if headers.get("If-Range") != _etag_of(path) or start >= os.path.getsize(path):
        return 0
    return start


class UpdateServer:
    """The update server: reads a query up to its closing marker and answers with the reply,
    signed for that query when it has a reply key.

    It keeps each connection open afterwards, as the updater does not wait for the end."""

    def __init__(self, port, reply, reply_key=None):
        self.reply = reply
        self.reply_key = reply_key
        self.queries = []
        self._listener = socket.create_server(("127.0.0.1", port))
        self._listener.settimeout(0.2)
        self._closing = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        while not self._closing.is_set():
            try:
                connection, _ = self._listener.accept()
            except socket.timeout:
                continue
            threading.Thread(target=self._answer, args=(connection,), daemon=True).start()

    def _answer(self, connection):
        connection.settimeout(0.5)
        query = b""
        deadline = time.monotonic() + 10
        # An empty query is sent as nothing at all; silence then ends the query.
        while b"</s>" not in query and time.monotonic() < deadline:
            try:
                data = connection.recv(65536)
            except socket.timeout:
                if not query:
                    break
                continue
            if not data:
                break
            query += data
        self.queries.append(query)
        reply = self.reply
        if self.reply_key:
            reply = replysigning.signed_reply(self.reply_key, query, reply)
        connection.sendall(reply)
        connection.settimeout(0.2)
        while not self._closing.is_set():
            try:
                if not connection.recv(65536):
                    break
            except socket.timeout:
                continue
        connection.close()

    def close(self):
        """Stops listening and ends the open connections; safe to call twice."""
        if self._closing.is_set():
            return
        self._closing.set()
        self._thread.join()
        self._listener.close()


def _holds(condition, window):
    # A window can go while it is being read; that counts as not matching.
    try:
        return condition(window)
    except Exception:
        return False


_bus = None


def _accessibility():
    global _bus
    if _bus is None:
        _bus = AccessibilityBus()
    return _bus


class AccessibilityBus:
    """Windows of a process as the accessibility bus shows them to a screen reader."""

    def __init__(self):
        import pyatspi
        self.pyatspi = pyatspi

    def _application(self, pid):
        desktop = self.pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            application = desktop.getChildAtIndex(index)
            try:
                if application is not None and application.get_process_id() == pid:
                    return application
            except Exception:
                continue
        return None

    def applications(self):
        """(name, process id, children) of every application on the bus, for diagnosis."""
        desktop = self.pyatspi.Registry.getDesktop(0)
        found = []
        for index in range(desktop.childCount):
            try:
                application = desktop.getChildAtIndex(index)
                found.append((application.name, application.get_process_id(),
                              application.childCount))
            except Exception as error:
                found.append(("?", None, str(error)))
        return found

    def _windows(self, pid):
        application = self._application(pid)
        if application is None:
            return []
        windows = []
        for index in range(application.childCount):
            try:
                window = application.getChildAtIndex(index)
                if window is not None and window.getState().contains(
                        self.pyatspi.STATE_SHOWING):
                    windows.append(window)
            except Exception:
                # Gone while being read.
                continue
        return windows

    def find_window(self, pid, title):
        windows = self.find_windows(pid, title)
        return windows[0] if windows else None

    def find_windows(self, pid, title):
        """Its windows on screen with this title (any title for None)."""
        return [Window(window, self.pyatspi) for window in self._windows(pid)
                if title is None or window.name == title]

    def window_titles(self, pid):
        return [window.name for window in self._windows(pid)]


class Window:
    """A top-level window: its texts and its buttons."""

    def __init__(self, accessible, pyatspi):
        self.accessible = accessible
        self.pyatspi = pyatspi

    def descendants(self, role):
        """Accessible objects of one role (pyatspi.ROLE_...) below the window, in tree order."""
        found = []
        pending = [self.accessible]
        while pending:
            node = pending.pop(0)
            if node is None:
                continue
            if node.getRole() == role:
                found.append(node)
            pending.extend(node.getChildAtIndex(i) for i in range(node.childCount))
        return found

    def title(self):
        return self.accessible.name

    def texts(self):
        """The texts of its labels, in tree order, as a screen reader reads them."""
        return [label.name for label in self.descendants(self.pyatspi.ROLE_LABEL) if label.name]

    def text_fields(self):
        """The contents of its text fields and text views."""
        roles = (self.pyatspi.ROLE_TEXT, self.pyatspi.ROLE_ENTRY, self.pyatspi.ROLE_PARAGRAPH,
                 self.pyatspi.ROLE_DOCUMENT_TEXT)
        contents = []
        for role in roles:
            for field in self.descendants(role):
                text = field.queryText()
                contents.append(text.getText(0, text.characterCount))
        return contents

    def progress_values(self):
        """The values of its progress bars."""
        return [bar.queryValue().currentValue
                for bar in self.descendants(self.pyatspi.ROLE_PROGRESS_BAR)]

    def buttons(self):
        """The names of its push buttons, mnemonic marks included."""
        return [button.name for button in self.descendants(self.pyatspi.ROLE_PUSH_BUTTON)]

    def press(self, name):
        """Presses the push button labelled name (mnemonic marks ignored)."""
        for button in self.descendants(self.pyatspi.ROLE_PUSH_BUTTON):
            if button.name.replace("&", "") != name:
                continue
            actions = button.queryAction()
            names = [actions.getName(i).lower() for i in range(actions.nActions)]
            actions.doAction(names.index("press") if "press" in names else 0)
            return
        raise Failure(f"no button {name!r}; buttons: {self.buttons()}")
