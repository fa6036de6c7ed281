#!/usr/bin/env python3
"""Writes the update server benchmark's catalogue and query: 1,000 published updates (200
components of 5 versions each, with the texts and package facts that vorn-mkpackage and a
release engineer give them) and the query of an installation that has 5 of those components,
3 of them behind their newest version.

    make_catalogue.py CATALOGUE_DIR QUERY_FILE"""

import base64
import hashlib
import os
import sys

COMPONENTS = 200
VERSIONS = 5
INSTALLED = [("core", "1.2"), ("chat", "1.4"), ("voice", "1.0"), ("emoticons", "1.4"),
             ("skins", "1.3")]


def name_of(index):
    return [name for name, _ in INSTALLED][index] if index < len(INSTALLED) else f"plugin{index}"


def description(name, version):
    digest = hashlib.sha256(f"{name}-{version}".encode()).hexdigest()
    signature = base64.b64encode(hashlib.sha512(digest.encode()).digest()).decode()
    changelog = "\n".join(f"- {name}: change {n} of version {version}, described in a line "
                          f"as release notes are" for n in range(1, 3))
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<update>
  <project>vorn</project>
  <name>{name}</name>
  <type>{"app" if name == "core" else "plugin"}</type>
  <version>{version}</version>
  <link>http://packages.vornim.example.com/{name}-{version}.zip</link>
  <description>Vornim {name} {version}</description>
  <copyrights>(c) Vornim</copyrights>
  <author>Vornim team</author>
  <webpage>https://www.vornim.example.com/</webpage>
  <email>support@vornim.example.com</email>
  <changelog>{changelog}</changelog>
  <critical>false</critical>
  <timestamp>{1765555200 + len(version)}</timestamp>
  <size>{1048576 + len(name)}</size>
  <sha256>{digest}</sha256>
  <signature>{signature}</signature>
</update>
"""


def main():
    catalogue, query_file = sys.argv[1:3]
    os.makedirs(catalogue, exist_ok=True)
    for index in range(COMPONENTS):
        name = name_of(index)
        for minor in range(VERSIONS):
            version = f"1.{minor}"
            with open(os.path.join(catalogue, f"{name}-{version}.update"), "w") as file:
                file.write(description(name, version))
    query = "".join(f"<component project='vorn' name='{name}' "
                    f"type='{'app' if name == 'core' else 'plugin'}' version='{version}' />"
                    for name, version in INSTALLED)
    with open(query_file, "w") as file:
        file.write(f"<s><update>{query}</update></s>")


main()
