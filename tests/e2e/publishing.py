"""Releases of the messenger for the end-to-end runs, published as a release engineer does: file
trees of the old and new versions, signed update packages and their catalogue entries written
from them by the real vorn-mkpackage, the update's texts added to each entry, the real
vorn-update-server answering from that catalogue, and an HTTP server for the archives. Also
snapshots of a tree, to say what a run changed.

Packages are signed with a key pair made for the run, which a build without a compiled-in key
ignores while it still checks each package's size and digest. For a build with a key, set
VORN_UPDATE_SIGN_KEY to the private key file of one of its keys; without it those runs are
skipped."""

import base64
import hashlib
import os
import random
import shutil
import subprocess
import xml.etree.ElementTree as ElementTree
import zipfile

import harness

PROJECT = "vorn"
ROOT_MODE = 0o755
SIGN_KEY_VARIABLE = "VORN_UPDATE_SIGN_KEY"


def payload(seed, size):
    """Bytes that do not compress, so that an archive is as large as its files."""
    return random.Random(seed).randbytes(size)


# Each tree maps a path below the install root to its content and mode.
CORE_1_0 = {
    "vorn": (b"#!/bin/sh\necho 'Vorn 1.0'\n", 0o755),
    "lib/libvorncore.so.1": (payload("core 1.0", 64 * 1024), 0o644),
    "share/doc/README": (b"Vornim instant messenger 1.0\n", 0o644),
    "translations/vorn_pl.qm": (payload("pl", 4096), 0o644),
}
CORE_2_0 = {
    "vorn": (b"#!/bin/sh\necho 'Vorn 2.0'\n", 0o755),
    "lib/libvorncore.so.1": (payload("core 2.0", 256 * 1024), 0o644),
    "lib/voice/libvornvoice.so.1": (payload("voice 2.0", 32 * 1024), 0o644),
    "share/doc/Release notes.txt": (b"Vornim 2.0: voice calls.\n", 0o644),
    "translations/vorn_pl.qm": (payload("pl", 4096), 0o644),
}
# A fix release that only changes and removes files.
CORE_1_0_1 = {
    "vorn": (b"#!/bin/sh\necho 'Vorn 1.0.1'\n", 0o755),
    "lib/libvorncore.so.1": (payload("core 1.0.1", 128 * 1024), 0o644),
    "translations/vorn_pl.qm": (payload("pl", 4096), 0o644),
}
EMOTICONS_1_0 = {
    "share/emoticons/old.gif": (payload("old", 2048), 0o644),
    "share/emoticons/sad.png": (payload("sad 1.0", 3072), 0o644),
    "share/emoticons/smile.png": (payload("smile", 3072), 0o644),
    "share/emoticons/theme.xml": (b"<theme version='1.0'/>\n", 0o644),
}
EMOTICONS_1_1 = {
    "share/emoticons/sad.png": (payload("sad 1.1", 4096), 0o644),
    "share/emoticons/smile.png": (payload("smile", 3072), 0o644),
    "share/emoticons/theme.xml": (b"<theme version='1.1'/>\n", 0o644),
    "share/emoticons/wink.png": (payload("wink", 4096), 0o644),
}
# Files of the user's that no package names.
USER_FILES = {
    "settings.ini": (b"[account]\nlogin=ala\n", 0o600),
}

CORE_DESCRIPTION = "Komunikator Vornim"
CORE_CHANGELOG = "- Rozmowy głosowe\n- Szybszy start\n- Poprawiona lista kontaktów"
EMOTICONS_DESCRIPTION = "Emotikony Vornim"
EMOTICONS_CHANGELOG = "- Nowa emotikona „mrugnięcie”\n- Smutna minka w większej rozdzielczości"


def write_tree(path, files):
    for relative, (content, mode) in files.items():
        target = os.path.join(path, relative)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as file:
            file.write(content)
        os.chmod(target, mode)


def restore(path, snapshot):
    """Makes the tree at path the snapshot again."""
    shutil.rmtree(path)
    os.makedirs(path)
    os.chmod(path, ROOT_MODE)
    for relative, entry in sorted(snapshot.items()):
        target = os.path.join(path, relative)
        if entry[0] == "dir":
            os.makedirs(target, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as file:
            file.write(entry[2])
        os.chmod(target, entry[1])


def snapshot(path):
    """Every entry below path: directories as ("dir",), files as ("file", mode, content)."""
    entries = {}
    for directory, subdirectories, files in os.walk(path):
        for name in subdirectories:
            entries[os.path.relpath(os.path.join(directory, name), path)] = ("dir",)
        for name in files:
            full = os.path.join(directory, name)
            with open(full, "rb") as file:
                entries[os.path.relpath(full, path)] = (
                    "file", os.lstat(full).st_mode & 0o7777, file.read())
    return entries


def describe_difference(actual, expected):
    """The paths in which two snapshots differ, for a failure message."""
    differing = sorted(path for path in set(actual) | set(expected)
                       if actual.get(path) != expected.get(path))
    return [(path, _brief(actual.get(path)), _brief(expected.get(path))) for path in differing]


def _brief(entry):
    if entry is None or entry[0] == "dir":
        return entry
    return ("file", oct(entry[1]), f"{len(entry[2])} bytes")


class Package:
    """An archive written by vorn-mkpackage, with its file instructions as (action, path), and
    its entry in the update server's catalogue; kind is its type, "app" or "plugin"."""

    def __init__(self, name, version, archive, entry, kind="app"):
        self.name = name
        self.version = version
        self.kind = kind
        self.archive = archive
        self.entry = entry
        self.file_name = os.path.basename(archive)
        self.link = link_of(self.file_name)
        with zipfile.ZipFile(archive) as bundle:
            manifest = ElementTree.fromstring(
                bundle.read(self.file_name[:-len(".zip")] + ".xml"))
            self.entries = [info.filename for info in bundle.infolist() if not info.is_dir()]
            self.contents = {name: bundle.read(name) for name in self.entries}
        self.instructions = []
        for element in manifest.iter("file"):
            path = element.get("path", "")
            relative = f"{path}/{element.get('name')}" if path else element.get("name")
            self.instructions.append((element.get("action"), relative))

    def installed(self, before):
        """The snapshot of an install root after this package has installed over before."""
        after = dict(before)
        for action, relative in self.instructions:
            after.pop(relative, None)
            if action == "add":
                after[relative] = ("file", ROOT_MODE, self.contents[relative])
                parent = os.path.dirname(relative)
                while parent:
                    after[parent] = ("dir",)
                    parent = os.path.dirname(parent)
        return after

    def log(self):
        """What the installation log says of this package, heading included."""
        lines = sorted(" - " + entry for entry in self.entries if entry != self.name + ".xml")
        return f"Zainstalowano pakiet {self.name}:\n" + "\n".join(lines) + "\n\n"

    def without_entry(self, entry, key):
        """Rewrites the archive without one entry, its manifest unchanged: a broken package that
        its publisher then published with its new size and digest, signed with key (the private
        key file), as a signature vouches for the publisher, not for the package's soundness."""
        broken = self.archive + ".part"
        with zipfile.ZipFile(self.archive) as source, zipfile.ZipFile(broken, "w") as target:
            for info in source.infolist():
                if info.filename != entry:
                    target.writestr(info, source.read(info.filename))
        os.replace(broken, self.archive)
        with open(self.archive, "rb") as file:
            content = file.read()
        digest = hashlib.sha256(content).hexdigest()
        signed = f"{PROJECT}\n{self.name}\n{self.kind}\n{self.version}\n{len(content)}\n{digest}\n"
        # Ed25519 signs in one go, which OpenSSL does only for a file whose size it knows.
        text_file = self.archive + ".signed.txt"
        with open(text_file, "w") as file:
            file.write(signed)
        signing = subprocess.run(["openssl", "pkeyutl", "-sign", "-inkey", key, "-rawin",
                                  "-in", text_file], capture_output=True, timeout=60)
        os.remove(text_file)
        harness.check_equal(signing.returncode, 0,
                            f"status of openssl signing {self.name}: {signing.stderr!r}")
        edit_entry(self.entry, {"size": str(len(content)), "sha256": digest,
                                "signature": base64.b64encode(signing.stdout).decode()})
        return Package(self.name, self.version, self.archive, self.entry, self.kind)


def link_of(file_name):
    return f"http://{harness.PACKAGE_HOST}/{file_name}"


def signing_key(session):
    """The private key file that packages are signed with (see the module's notes)."""
    given = os.environ.get(SIGN_KEY_VARIABLE)
    if given:
        return given
    if session.options.update_pubkey:
        raise harness.Skip(f"the updater checks signatures with its compiled-in key; set "
                           f"{SIGN_KEY_VARIABLE} to the matching private key file")
    key = os.path.join(session.root, "keys", "vorn-update.key")
    os.makedirs(os.path.dirname(key))
    run_mkpackage(session, ["--make-key-pair", key], "making a key pair")
    return key


def run_mkpackage(session, arguments, what):
    """Runs the real vorn-mkpackage; a refusal fails the scenario. Returns what it printed."""
    harness.check(session.options.mkpackage, "the scenario needs --mkpackage")
    result = subprocess.run([session.options.mkpackage] + arguments, capture_output=True,
                            text=True, timeout=60)
    with open(os.path.join(session.output_dir, "mkpackage.log"), "a") as log:
        log.write(result.stdout + result.stderr)
    harness.check_equal(result.returncode, 0, f"status of vorn-mkpackage {what}")
    return result.stdout


def make_package(session, key, name, version, old, new, output_dir, catalogue, kind="app",
                 delta_from=None):
    """Writes the signed package of one component of type kind and its catalogue entry, and
    with delta_from the delta package from that version (the old tree's) too."""
    delta = []
    if delta_from:
        delta = ["--delta", delta_from,
                 "--delta-link", link_of(f"{name}-{version}-from-{delta_from}.zip")]
    printed = run_mkpackage(session, [
        "--project", PROJECT, "--name", name, "--type", kind, "--version", version,
        "--old", old, "--new", new, "--output", output_dir, "--sign-key", key,
        "--catalogue-entry", catalogue, "--link", link_of(f"{name}-{version}.zip")] + delta,
        f"for {name}")
    public_key = [line.split()[-1] for line in printed.splitlines()
                  if line.startswith("public key ")]
    compiled_in = session.options.update_pubkey.split(",")
    if session.options.update_pubkey and (len(public_key) != 1 or public_key[0] not in compiled_in):
        raise harness.Skip(f"{SIGN_KEY_VARIABLE} does not hold the private key of one of the "
                           f"updater's compiled-in keys")
    return Package(name, version, os.path.join(output_dir, f"{name}-{version}.zip"),
                   os.path.join(catalogue, f"{name}-{version}.update"), kind)


def edit_entry(path, values, drop=()):
    """Sets elements of a catalogue entry (added at its end when new) and removes others; the
    new file is renamed into place, as the update server may read it at any time."""
    tree = ElementTree.parse(path)
    update = tree.getroot()
    for name in drop:
        for element in update.findall(name):
            update.remove(element)
    for name, value in values.items():
        element = update.find(name)
        if element is None:
            element = ElementTree.SubElement(update, name)
        element.text = value
    ElementTree.indent(tree)
    tree.write(path + ".part", encoding="UTF-8", xml_declaration=True)
    os.replace(path + ".part", path)


def describe(package, description, changelog):
    """Adds the update's texts, which are not signed, to its catalogue entry."""
    edit_entry(package.entry, {
        "description": description, "copyrights": "(c) Vornim", "author": "Zespół Vornim",
        "webpage": "https://vornim.com/", "email": "pomoc@vornim.com", "changelog": changelog,
        "critical": "false", "timestamp": "1765555200"})


def query(components):
    """The update query that the messenger prints for its installed components, each given as
    (name, version) of an "app" or as (name, version, type)."""
    parts = "".join(f"<component project='{PROJECT}' name='{component[0]}' "
                    f"type='{component[2] if len(component) > 2 else 'app'}' "
                    f"version='{component[1]}' />" for component in components)
    return f"<s><update>{parts}</update></s>".encode()


class Release:
    """An installed messenger, a published update of it and the servers that offer it.

    updates: (name, versions, trees, description, changelog) in the messenger's order, with
    versions and trees each an (old, new) pair; a sixth element "plugin" makes the update a
    plug-in's, installed below the session's plug-in directory instead of the messenger's root.
    Unless serve is false, the servers start at once; otherwise serve() starts them once the
    packages are as they should be. With deltas, each update publishes a delta package from its
    old version too, in deltas by name."""

    def __init__(self, session, updates, serve=True, deltas=False):
        self.session = session
        self.root = os.path.join(session.root, "opt", "Vorn IM")
        os.makedirs(self.root)
        os.chmod(self.root, ROOT_MODE)
        trees = os.path.join(session.root, "trees")
        self.packages_dir = os.path.join(session.root, "packages")
        self.catalogue = os.path.join(session.root, "catalogue")
        os.makedirs(self.packages_dir)
        os.makedirs(self.catalogue)

        self.roots = {"app": self.root, "plugin": session.plugin_root}
        write_tree(self.root, USER_FILES)
        key = signing_key(session)
        # The private key file the packages are signed with, for packages published later.
        self.key = key
        self.packages = []
        self.deltas = {}
        self.offered = []
        installed = []
        for name, versions, files, description, changelog, *kind in updates:
            kind = kind[0] if kind else "app"
            old_version, new_version = versions
            old_files, new_files = files
            old_tree = os.path.join(trees, kind, f"{name}-{old_version}")
            new_tree = os.path.join(trees, kind, f"{name}-{new_version}")
            write_tree(old_tree, old_files)
            write_tree(new_tree, new_files)
            if not os.path.isdir(self.roots[kind]):
                os.makedirs(self.roots[kind])
                os.chmod(self.roots[kind], ROOT_MODE)
            write_tree(self.roots[kind], old_files)
            package = make_package(session, key, name, new_version, old_tree, new_tree,
                                   self.packages_dir, self.catalogue, kind,
                                   old_version if deltas else None)
            describe(package, description, changelog)
            if deltas:
                self.deltas[name] = Delta(package, old_version, key)
            self.packages.append(package)
            self.offered.append((package, description, changelog))
            installed.append((name, old_version, kind))

        session.write_messenger(b"Vorn starting\n" + query(installed) + b"\n")
        self.fixup_calls = session.write_fixup_script()
        if serve:
            self.serve()

    def serve(self):
        self.update_server = self.session.serve_catalogue(self.catalogue)
        self.package_server = self.session.serve_packages(self.packages_dir)

    def package(self, name, kind="app"):
        return next(package for package in self.packages
                    if package.name == name and package.kind == kind)

    def check_installed(self, before):
        """The install root is before with every package's instructions applied, in order."""
        expected = before
        for package in self.packages:
            expected = package.installed(expected)
        check_tree(self.root, expected, "the install root differs from what the manifests say")


def check_tree(path, expected, what):
    """The snapshot of path equals expected; what starts the failure message."""
    actual = snapshot(path)
    harness.check(actual == expected, f"{what}: {describe_difference(actual, expected)}")


def standard_release(session):
    """Core 1.0 to 2.0 and emoticons 1.0 to 1.1: files added, changed and removed."""
    return Release(session, [
        ("core", ("1.0", "2.0"), (CORE_1_0, CORE_2_0), CORE_DESCRIPTION, CORE_CHANGELOG),
        ("emoticons", ("1.0", "1.1"), (EMOTICONS_1_0, EMOTICONS_1_1), EMOTICONS_DESCRIPTION,
         EMOTICONS_CHANGELOG),
    ])


# The file that broken_release's emoticons package names but its archive lacks.
MISSING_ENTRY = "share/emoticons/sad.png"


def broken_release(session):
    """Core 1.0 to 1.0.1, which installs, then emoticons 1.1 without one of its files: the
    first that its manifest adds, after a removal."""
    release = Release(session, [
        ("core", ("1.0", "1.0.1"), (CORE_1_0, CORE_1_0_1), CORE_DESCRIPTION, CORE_CHANGELOG),
        ("emoticons", ("1.0", "1.1"), (EMOTICONS_1_0, EMOTICONS_1_1), EMOTICONS_DESCRIPTION,
         EMOTICONS_CHANGELOG),
    ], serve=False)
    emoticons = release.package("emoticons")
    harness.check_equal(emoticons.instructions[:2],
                        [("remove", "share/emoticons/old.gif"), ("add", MISSING_ENTRY)],
                        "the first instructions of emoticons")
    emoticons.without_entry(MISSING_ENTRY, release.key)
    release.serve()
    return release


def sign_text(key, text, scratch):
    """The base64 Ed25519 signature of text (str) by the private key file key."""
    # Ed25519 signs in one go, which OpenSSL does only for a file whose size it knows.
    with open(scratch, "w") as file:
        file.write(text)
    signing = subprocess.run(["openssl", "pkeyutl", "-sign", "-inkey", key, "-rawin",
                              "-in", scratch], capture_output=True, timeout=60)
    os.remove(scratch)
    harness.check_equal(signing.returncode, 0, f"status of openssl signing: {signing.stderr!r}")
    return base64.b64encode(signing.stdout).decode()


class Delta:
    """The delta package that vorn-mkpackage --delta wrote beside package, from from_version,
    with its entries as (name, bytes) in archive order and the files it patches; write()
    publishes it again as it then stands, signed with key, in the package's catalogue entry."""

    def __init__(self, package, from_version, key):
        self.package = package
        self.from_version = from_version
        self.key = key
        self.file_name = f"{package.name}-{package.version}-from-{from_version}.zip"
        self.archive = os.path.join(os.path.dirname(package.archive), self.file_name)
        with zipfile.ZipFile(self.archive) as bundle:
            self.entries = {info.filename: bundle.read(info.filename)
                            for info in bundle.infolist()}
        manifest = ElementTree.fromstring(self.entries[self.file_name[:-len(".zip")] + ".xml"])
        self.patched = []
        for element in manifest.iter("file"):
            if element.get("action") == "patch":
                path = element.get("path", "")
                self.patched.append(
                    f"{path}/{element.get('name')}" if path else element.get("name"))

    def write(self, digest=None):
        """Writes the archive from entries and publishes it in the package's catalogue entry,
        with digest in place of its own if given."""
        with zipfile.ZipFile(self.archive, "w", zipfile.ZIP_DEFLATED) as bundle:
            for name, content in self.entries.items():
                bundle.writestr(name, content)
        with open(self.archive, "rb") as file:
            content = file.read()
        digest = digest or hashlib.sha256(content).hexdigest()
        package = self.package
        signed = (f"vorn-delta\n{PROJECT}\n{package.name}\n{package.kind}\n{package.version}\n"
                  f"{self.from_version}\n{len(content)}\n{digest}\n")
        tree = ElementTree.parse(package.entry)
        delta = tree.getroot().find("delta")
        for name, value in (("size", str(len(content))), ("sha256", digest),
                            ("signature", sign_text(self.key, signed, self.archive + ".txt"))):
            delta.find(name).text = value
        tree.write(package.entry + ".part", encoding="UTF-8", xml_declaration=True)
        os.replace(package.entry + ".part", package.entry)

