"""Writes the bill of materials of one Windows build's downloads, CycloneDX 1.5
JSON: Tollaby, the zip and the installer it comes in (with their SHA-256),
and each component linked into the program (from notices.py).

    sbom.py COMPONENTS VERSION EPOCH EXE ZIP MSI OUTPUT

The same inputs give the same bytes: the time is the release's (EPOCH), and
the serial number is derived from the rest of the document."""

import datetime
import hashlib
import json
import pathlib
import sys
import urllib.parse
import uuid

DEBIAN = {"name": "Debian", "url": ["https://www.debian.org"]}


def sha256(path):
    return [{"alg": "SHA-256", "content": hashlib.sha256(path.read_bytes()).hexdigest()}]


def purl(component):
    version = urllib.parse.quote(component["version"], safe="")
    return "pkg:deb/debian/%s@%s?arch=source" % (component["source"], version)


def library(component):
    return {
        "type": "library",
        "bom-ref": purl(component),
        "supplier": DEBIAN,
        "name": component["name"],
        "version": component["version"],
        "licenses": [{"expression": component["licence"]}],
        "purl": purl(component),
        "externalReferences": [
            # The purl names the source package; each of its files by name
            # and checksum, as Debian's archive keeps them.
            {"type": "distribution", "url": tarball["name"],
             "hashes": [{"alg": "SHA-256", "content": tarball["sha256"]}]}
            for tarball in component["tarballs"]],
    }


def main(components_json, version, epoch, exe, zip_file, msi, output):
    components = json.loads(pathlib.Path(components_json).read_text())
    exe, zip_file, msi = map(pathlib.Path, (exe, zip_file, msi))
    tollaby_ref = "pkg:generic/tollaby@%s" % version
    tollaby = {
        "type": "application",
        "bom-ref": tollaby_ref,
        "supplier": {"name": "Tollaby developers"},
        "name": "tollaby",
        "version": version,
        "description": "tollaby.exe",
        "hashes": sha256(exe),
        "licenses": [{"license": {"id": "MIT"}}],
        "purl": tollaby_ref,
        "externalReferences": [
            {"type": "distribution", "url": download.name, "hashes": sha256(download)}
            for download in (zip_file, msi)],
    }
    libraries = [library(c) for c in components]
    released = datetime.datetime.fromtimestamp(int(epoch), datetime.timezone.utc)
    body = {
        "bomFormat": "CycloneDX",
        "specVersion": "1.5",
        "version": 1,
        "metadata": {"timestamp": released.strftime("%Y-%m-%dT%H:%M:%SZ"),
                     "supplier": {"name": "Tollaby developers"},
                     "component": tollaby},
        "components": libraries,
        "dependencies": [{"ref": tollaby_ref, "dependsOn": [c["bom-ref"] for c in libraries]}]
                        + [{"ref": c["bom-ref"]} for c in libraries],
    }
    digest = hashlib.sha256(json.dumps(body, sort_keys=True).encode()).hexdigest()
    serial = uuid.uuid5(uuid.NAMESPACE_URL, "urn:sha256:" + digest)
    # The schema's reference first, as CycloneDX's own tools write it.
    bom = {"$schema": "http://cyclonedx.org/schema/bom-1.5.schema.json",
           "serialNumber": "urn:uuid:%s" % serial, **body}
    pathlib.Path(output).write_text(json.dumps(bom, indent=2, ensure_ascii=False) + "\n")


if __name__ == "__main__":
    if len(sys.argv) != 8:
        sys.exit(__doc__)
    main(*sys.argv[1:])
