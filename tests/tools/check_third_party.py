"""What shops' IT is handed beside the executable: the notices file names every library
scripts/windows-deps builds into it and the toolchain's runtime; the bill of materials
validates against the published CycloneDX 1.5 schema, describes the shipped executable
(its SHA-256) and holds the same libraries, each linked statically.

  check_third_party.py NOTICES SBOM EXE SCHEMA_DIR
"""

import hashlib
import json
import os
import re
import sys

import jsonschema

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
TOOLCHAIN = ["libstdc++, libgcc", "winpthreads", "mingw-w64 runtime"]


def built_sources():
    with open(os.path.join(ROOT, "scripts", "windows-deps")) as f:
        block = re.search(r"^sources=\((.*?)^\)", f.read(), re.S | re.M).group(1)
    return [entry.split(":")[0] for entry in block.split()]


def validate(bom, schema_dir):
    def load(name):
        with open(os.path.join(schema_dir, name)) as f:
            return json.load(f)
    schema = load("bom-1.5.SNAPSHOT.schema.json")
    store = {"http://cyclonedx.org/schema/" + name: load(name)
             for name in ("spdx.SNAPSHOT.schema.json", "jsf-0.82.SNAPSHOT.schema.json")}
    resolver = jsonschema.RefResolver.from_schema(schema, store=store)
    jsonschema.Draft7Validator(schema, resolver=resolver).validate(bom)


def main(notices_path, sbom_path, exe, schema_dir):
    problems = []
    with open(notices_path, encoding="utf-8") as f:
        notices = f.read()
    with open(sbom_path, encoding="utf-8") as f:
        bom = json.load(f)
    validate(bom, schema_dir)

    with open(exe, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    module = bom["metadata"]["component"]
    if {"alg": "SHA-256", "content": digest} not in module.get("hashes", []):
        problems.append("the bill of materials does not name the shipped executable's SHA-256 %s" % digest)

    components = bom.get("components", [])
    purls = [c.get("purl", "") for c in components]
    for source in built_sources():
        if not any(p.startswith("pkg:deb/debian/%s@" % source) for p in purls):
            problems.append("no component for %s in the bill of materials" % source)
        if "Origine : paquet source Debian %s " % source not in notices:
            problems.append("no notice for %s" % source)
    for name in TOOLCHAIN:
        if not any(c["name"] == name for c in components):
            problems.append("no component for %s in the bill of materials" % name)
        if not re.search(r"^%s \S+\r?$" % re.escape(name), notices, re.M):
            problems.append("no notice for %s" % name)
    for c in components:
        if {"name": "valmora:linking", "value": "static"} not in c.get("properties", []):
            problems.append("%s is not said to be linked statically" % c["name"])
    linked = {d["ref"]: d["dependsOn"] for d in bom.get("dependencies", [])}
    if sorted(linked.get(module["bom-ref"], [])) != sorted(c["bom-ref"] for c in components):
        problems.append("the executable does not depend on every component")
    if "This software is based in part on the work of the Independent JPEG Group." not in notices:
        problems.append("the notices lack the sentence libjpeg-turbo's licence asks for")
    for problem in problems:
        print("check_third_party: " + problem, file=sys.stderr)
    if not problems:
        print("check_third_party: %d libraries, notices and bill of materials agree; %s validates against "
              "CycloneDX 1.5" % (len(components), os.path.basename(sbom_path)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
