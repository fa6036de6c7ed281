"""Signed update replies for the stand-in update server, made as vorn-update-server makes them:
the reply's signed text (see the README's "Signed replies") signed with the reply key by
OpenSSL, in a replySignature element after the requests.

The private reply key comes from VORN_REPLY_SIGN_KEY; an updater built with VORN_REPLY_PUBKEY
refuses every reply that is not signed with the matching key."""

import base64
import hashlib
import os
import subprocess
import tempfile
import time
import xml.etree.ElementTree as ElementTree

KEY_VARIABLE = "VORN_REPLY_SIGN_KEY"
VALIDITY = 2 * 24 * 60 * 60
MARKERS = ("latest", "noSuchUpdate", "noSuchComponent")


def key_file():
    """The private reply key file, or None."""
    return os.environ.get(KEY_VARIABLE) or None


def public_key(key):
    """The base64 public key of a private key file, as the updater is built with it."""
    der = subprocess.run(["openssl", "pkey", "-in", key, "-pubout", "-outform", "DER"],
                         capture_output=True, check=True).stdout
    return base64.b64encode(der[-32:]).decode()


def escaped(value):
    return (value.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n")
            .replace("\r", "\\r"))


def _text(request, name):
    element = request.find(name)
    return "" if element is None else "".join(element.itertext())


def _size(element):
    size = _text(element, "size").strip()
    return size if size.isdigit() else ""


def offers(reply):
    """The lines of the signed text for the offered updates of a reply as the updater reads
    them, in reply order: each offer, then a line for each of its deltas."""
    found = []
    for request in ElementTree.fromstring(reply).iter("request"):
        if any(request.find(marker) is not None for marker in MARKERS):
            continue
        found.append(["offer", request.get("project", ""), request.get("name", ""),
                      request.get("type", ""), _text(request, "version"),
                      _text(request, "link"), _size(request),
                      _text(request, "sha256").strip().lower(),
                      _text(request, "signature").strip()])
        for delta in request.findall("delta"):
            found.append(["delta", delta.get("from", ""), _text(delta, "link"), _size(delta),
                          _text(delta, "sha256").strip().lower(),
                          _text(delta, "signature").strip()])
    return found


def signed_text(query_digest, issued, expires, offered):
    lines = [["vorn-update-reply", "1"], ["query", query_digest], ["issued", str(issued)],
             ["expires", str(expires)]]
    lines += [[escaped(value) for value in line] for line in offered]
    return "".join("\t".join(line) + "\n" for line in lines).encode()


def sign(key, text):
    with tempfile.NamedTemporaryFile() as file:
        file.write(text)
        file.flush()
        signature = subprocess.run(["openssl", "pkeyutl", "-sign", "-inkey", key, "-rawin",
                                    "-in", file.name], capture_output=True, check=True).stdout
    return base64.b64encode(signature).decode()


def signed_reply(key, query, reply, issued=None, validity=VALIDITY):
    """reply with a signature for query (the bytes received) added after its requests."""
    issued = int(time.time()) if issued is None else issued
    digest = hashlib.sha256(query).hexdigest()
    text = signed_text(digest, issued, issued + validity, offers(reply))
    root = ElementTree.fromstring(reply)
    element = ElementTree.SubElement(root, "replySignature", {
        "key": public_key(key), "query": digest, "issued": str(issued),
        "expires": str(issued + validity)})
    element.text = sign(key, text)
    return ElementTree.tostring(root, encoding="UTF-8", xml_declaration=True)
