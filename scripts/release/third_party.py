#!/usr/bin/env python3
"""What other people's work the program carries, and under which licences.

The components are the native ones of cmake/third_party.json (their versions and licence
texts taken from the Debian and NuGet packages installed on this machine) and, when the
page is embedded, the page's runtime packages of ui/package-lock.json (their licence texts
from ui/node_modules).

  third_party.py notices --platform windows|linux [--with-page] --out FILE [--cpp FILE]
      THIRD_PARTY_NOTICES.txt, and optionally the C++ source that carries it in the program
  third_party.py sbom --program EXE --out FILE [--with-page]
      an SPDX 2.3 JSON document of the Windows program and the same components
  third_party.py check --build DIR [--platform windows|linux] [--with-page]
      fails when the build in DIR compiled or linked a file outside the repository that
      belongs to no component of the table, or a page package has no licence
"""

from __future__ import annotations

import argparse
import hashlib
import json
import os
import pathlib
import re
import subprocess
import sys
from urllib.parse import quote

ROOT = pathlib.Path(__file__).resolve().parents[2]
TABLE = ROOT / "cmake" / "third_party.json"
LOCK = ROOT / "ui" / "package-lock.json"
NODE_MODULES = ROOT / "ui" / "node_modules"
NUGET_PROJECT = ROOT / "scripts" / "nuget" / "webview2-sdk.csproj"
CMAKE_LISTS = ROOT / "CMakeLists.txt"

LICENCE_FILE = re.compile(r"^(licen[cs]e|copying)(\.(md|txt))?$", re.IGNORECASE)


class Missing(Exception):
    """A component whose version or licence text cannot be found."""


def project_version() -> str:
    match = re.search(r"project\(\s*\S+\s+VERSION\s+([0-9.]+)", CMAKE_LISTS.read_text(encoding="utf-8"))
    if not match:
        raise Missing("CMakeLists.txt: no project version")
    return match.group(1)


def nuget_folder() -> pathlib.Path:
    if os.environ.get("NUGET_PACKAGES"):
        return pathlib.Path(os.environ["NUGET_PACKAGES"])
    return pathlib.Path.home() / ".nuget" / "packages"


def nuget_version(package: str) -> str:
    text = NUGET_PROJECT.read_text(encoding="utf-8")
    match = re.search(r'Include="' + re.escape(package) + r'"\s+Version="\[?([^\]"]+)\]?"', text)
    if not match:
        raise Missing(f"{NUGET_PROJECT.name}: no version of {package}")
    return match.group(1)


def debian_version(package: str) -> str:
    done = subprocess.run(
        ["dpkg-query", "-W", "-f=${Version}", package], capture_output=True, text=True, check=False
    )
    if done.returncode != 0 or not done.stdout:
        raise Missing(f"Debian package {package} is not installed")
    return done.stdout


def read_text(path: pathlib.Path) -> str:
    try:
        return path.read_text(encoding="utf-8")
    except OSError as e:
        raise Missing(f"licence text {path}: {e.strerror}") from e


def native_components(platform: str) -> list[dict]:
    table = json.loads(TABLE.read_text(encoding="utf-8"))
    out = []
    for entry in table["components"]:
        if platform not in entry["platforms"]:
            continue
        if "nuget_package" in entry:
            version = nuget_version(entry["nuget_package"])
            folder = nuget_folder() / entry["nuget_package"].lower() / version
            purl = f"pkg:nuget/{entry['nuget_package']}@{version}"
        else:
            version = debian_version(entry["version_of_debian_package"])
            folder = None
            package = quote(entry["version_of_debian_package"], safe=".-_~")
            purl = f"pkg:deb/debian/{package}@{quote(version, safe='.-_~')}"
        texts = []
        for name in entry["texts"]:
            path = pathlib.Path(name.replace("{nuget}", str(folder)) if folder else name)
            texts.append((str(path), read_text(path)))
        out.append(
            {
                "id": entry["id"],
                "name": entry["name"],
                "version": version,
                "license": entry["license"],
                "supplier": entry["supplier"],
                "homepage": entry["homepage"],
                "purl": purl,
                "texts": texts,
            }
        )
    return out


def page_packages(lock_path: pathlib.Path = LOCK, node_modules: pathlib.Path = NODE_MODULES) -> list[dict]:
    """The page's runtime packages: every package of the lock file that is not a development one."""
    lock = json.loads(lock_path.read_text(encoding="utf-8"))
    out = []
    problems = []
    for key, package in sorted(lock.get("packages", {}).items()):
        if not key.startswith("node_modules/") or package.get("dev"):
            continue
        name = key[len("node_modules/") :]
        folder = node_modules / name
        licence = package.get("license")
        files = sorted(p for p in folder.glob("*") if LICENCE_FILE.match(p.name)) if folder.is_dir() else []
        if not licence:
            problems.append(f"{name}: the lock file names no licence")
        if not files:
            problems.append(f"{name}: no LICENSE file in {folder}")
        if not licence or not files:
            continue
        out.append(
            {
                "id": "npm-" + re.sub(r"[^A-Za-z0-9.-]", "-", name.lstrip("@")),
                "name": name,
                "version": package["version"],
                "license": licence,
                "supplier": None,
                "homepage": f"https://www.npmjs.com/package/{name}",
                "purl": "pkg:npm/" + name.replace("@", "%40") + "@" + package["version"],
                "texts": [(f"{name}/{p.name}", read_text(p)) for p in files],
            }
        )
    if problems:
        raise Missing("; ".join(problems))
    return out


def components(platform: str, with_page: bool) -> list[dict]:
    return native_components(platform) + (page_packages() if with_page else [])


def notices_text(parts: list[dict]) -> str:
    lines = [
        f"Morrowdesk installer {project_version()}: third-party notices",
        "",
        "This program contains the following work of others, each under its own licence.",
        "The full licence texts follow the list.",
        "",
    ]
    for n, c in enumerate(parts, 1):
        lines.append(f"  {n}. {c['name']} {c['version']} ({c['license']})")
    for n, c in enumerate(parts, 1):
        lines += ["", "=" * 78, f"{n}. {c['name']} {c['version']}", f"Licence: {c['license']}"]
        lines.append(f"Home: {c['homepage']}")
        for source, text in c["texts"]:
            lines += ["", f"--- {os.path.basename(source) if '/' in source else source} ---", "", text.rstrip("\n")]
    return "\n".join(lines) + "\n"


def cpp_source(text: str) -> str:
    """The text as a C++ function returning it, in string literals of at most 100 characters."""
    body = []
    for line in text.splitlines(keepends=True):
        data = line.encode("utf-8")
        for start in range(0, len(data), 100):
            piece = []
            for b in data[start : start + 100]:
                ch = chr(b)
                if ch in '"\\':
                    piece.append("\\" + ch)
                elif 0x20 <= b < 0x7F and ch != "?":
                    piece.append(ch)
                else:
                    piece.append(f"\\{b:03o}")
            body.append('    "' + "".join(piece) + '"')
    return (
        "// Generated by scripts/release/third_party.py. Do not edit.\n"
        '#include "program/third_party_notices.hpp"\n\n'
        "namespace md::program {\n\n"
        "std::string_view third_party_notices() {\n"
        "  static constexpr char kText[] =\n" + "\n".join(body) + ";\n"
        "  return {kText, sizeof kText - 1};\n"
        "}\n\n"
        "}  // namespace md::program\n"
    )


def write_if_changed(path: pathlib.Path, text: str) -> None:
    if path.exists() and path.read_text(encoding="utf-8") == text:
        return
    path.parent.mkdir(parents=True, exist_ok=True)
    temp = path.with_name(path.name + ".tmp")
    temp.write_text(text, encoding="utf-8")
    temp.replace(path)


def sha256(path: pathlib.Path) -> str:
    return hashlib.sha256(path.read_bytes()).hexdigest()


def sbom(program: pathlib.Path, parts: list[dict], epoch: int) -> dict:
    """An SPDX 2.3 document: the program, and every component it contains."""
    import datetime  # noqa: PLC0415  (only this command needs it)

    version = project_version()
    digest = sha256(program)
    created = datetime.datetime.fromtimestamp(epoch, datetime.UTC).strftime("%Y-%m-%dT%H:%M:%SZ")
    packages = [
        {
            "SPDXID": "SPDXRef-Package-morrowdesk-installer",
            "name": "morrowdesk-installer",
            "versionInfo": version,
            "packageFileName": program.name,
            "supplier": "Organization: Morrowdesk",
            "downloadLocation": "NOASSERTION",
            "filesAnalyzed": False,
            "checksums": [{"algorithm": "SHA256", "checksumValue": digest}],
            "licenseConcluded": "NOASSERTION",
            "licenseDeclared": "NOASSERTION",
            "copyrightText": "NOASSERTION",
            "primaryPackagePurpose": "APPLICATION",
        }
    ]
    relationships = [
        {
            "spdxElementId": "SPDXRef-DOCUMENT",
            "relationshipType": "DESCRIBES",
            "relatedSpdxElement": "SPDXRef-Package-morrowdesk-installer",
        }
    ]
    for c in parts:
        spdx_id = "SPDXRef-Package-" + re.sub(r"[^A-Za-z0-9.-]", "-", c["id"])
        package = {
            "SPDXID": spdx_id,
            "name": c["name"],
            "versionInfo": c["version"],
            "downloadLocation": "NOASSERTION",
            "homepage": c["homepage"],
            "filesAnalyzed": False,
            "licenseConcluded": c["license"],
            "licenseDeclared": c["license"],
            "copyrightText": "NOASSERTION",
            "externalRefs": [
                {"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl", "referenceLocator": c["purl"]}
            ],
        }
        if c["supplier"]:
            package["supplier"] = "Organization: " + c["supplier"]
        packages.append(package)
        relationships.append(
            {
                "spdxElementId": "SPDXRef-Package-morrowdesk-installer",
                "relationshipType": "CONTAINS",
                "relatedSpdxElement": spdx_id,
            }
        )
    return {
        "spdxVersion": "SPDX-2.3",
        "dataLicense": "CC0-1.0",
        "SPDXID": "SPDXRef-DOCUMENT",
        "name": f"morrowdesk-installer-{version}",
        "documentNamespace": f"https://spdx.morrowdesk.invalid/morrowdesk-installer-{version}-{digest}",
        "creationInfo": {"created": created, "creators": ["Tool: scripts/release/third_party.py"]},
        "packages": packages,
        "relationships": relationships,
    }


# ---------------------------------------------------------------------------------------
# The check: every file from outside the repository and the build folder that the build
# compiled in (a header) or linked (an object, an archive) must belong to a component.


def used_files(build: pathlib.Path) -> set[str]:
    """Headers of every compiled object (Ninja's dependency log) and the link's inputs (its map files)."""
    done = subprocess.run(["ninja", "-C", str(build), "-t", "deps"], capture_output=True, text=True, check=True)
    files = {line.strip() for line in done.stdout.splitlines() if line.startswith(" ") and line.strip()}
    for map_file in build.rglob("*.map"):
        for line in map_file.read_text(encoding="utf-8", errors="replace").splitlines():
            if line.startswith("LOAD "):
                files.add(line[5:].strip())
    out = set()
    for f in files:
        path = pathlib.Path(f) if os.path.isabs(f) else build / f
        out.add(os.path.realpath(path))
    return out


def owners(paths: list[str]) -> dict[str, str]:
    """The Debian package of each path (dpkg -S), where it has one."""
    found: dict[str, str] = {}
    for start in range(0, len(paths), 500):
        batch = paths[start : start + 500]
        done = subprocess.run(["dpkg", "-S", *batch], capture_output=True, text=True, check=False)
        for line in done.stdout.splitlines():
            package, _, path = line.partition(": ")
            if path in batch and "," not in package:
                found[path] = package.split(":")[0]
    return found


def uncovered(files: set[str], table: list[dict], platform: str, roots: list[str]) -> list[str]:
    """What the table does not account for: files from outside `roots` that belong to none of
    its components, and components of the platform that no file came from (a stale entry,
    or a check that saw nothing)."""
    entries = [e for e in table if platform in e["platforms"]]
    outside = sorted(f for f in files if not any(f == r or f.startswith(r + "/") for r in roots))
    used = set()
    rest = []
    for f in outside:
        entry = next(
            (
                e
                for e in entries
                if "nuget_package" in e and f.startswith(f"{nuget_folder() / e['nuget_package'].lower()}/")
            ),
            None,
        )
        if entry:
            used.add(entry["id"])
        else:
            rest.append(f)
    package_of = owners(rest)
    problems = []
    unnamed: dict[str, list[str]] = {}
    for f in rest:
        package = package_of.get(f)
        entry = next((e for e in entries if package in e.get("debian_packages", [])), None)
        if entry:
            used.add(entry["id"])
        elif package is None:
            problems.append(f"{f}: belongs to no Debian package and no component of {TABLE.name}")
        else:
            unnamed.setdefault(package, []).append(f)
    for package, paths in sorted(unnamed.items()):
        problems.append(
            f"{paths[0]}: from the Debian package {package}, which no component of {TABLE.name} names"
            + (f" ({len(paths) - 1} more of its files)" if len(paths) > 1 else "")
        )
    for e in entries:
        if e["id"] not in used:
            problems.append(f"{e['id']}: listed in {TABLE.name}, but the build used no file of it")
    return problems


def check(build: pathlib.Path, platform: str, with_page: bool) -> int:
    table = json.loads(TABLE.read_text(encoding="utf-8"))["components"]
    problems = []
    try:
        parts = components(platform, with_page)
    except Missing as e:
        problems.append(str(e))
        parts = []
    roots = [os.path.realpath(ROOT), os.path.realpath(build)]
    problems += uncovered(used_files(build), table, platform, roots)
    if problems:
        print("third_party: licence entries missing:", file=sys.stderr)
        for p in problems:
            print("  " + p, file=sys.stderr)
        return 1
    print(f"third_party: every file the build used from outside belongs to one of {len(parts)} components:")
    for c in parts:
        print(f"  {c['name']} {c['version']}: {c['license']}")
    return 0


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    n = sub.add_parser("notices")
    n.add_argument("--platform", choices=["windows", "linux"], required=True)
    n.add_argument("--with-page", action="store_true")
    n.add_argument("--out", type=pathlib.Path, required=True)
    n.add_argument("--cpp", type=pathlib.Path)
    s = sub.add_parser("sbom")
    s.add_argument("--program", type=pathlib.Path, required=True)
    s.add_argument("--out", type=pathlib.Path, required=True)
    s.add_argument("--with-page", action="store_true")
    c = sub.add_parser("check")
    c.add_argument("--build", type=pathlib.Path, required=True)
    c.add_argument("--platform", choices=["windows", "linux"], default="windows")
    c.add_argument("--with-page", action="store_true")
    args = parser.parse_args()

    try:
        if args.command == "notices":
            text = notices_text(components(args.platform, args.with_page))
            write_if_changed(args.out, text)
            if args.cpp:
                write_if_changed(args.cpp, cpp_source(text))
            return 0
        if args.command == "sbom":
            epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "0"))
            document = sbom(args.program, components("windows", args.with_page), epoch)
            write_if_changed(args.out, json.dumps(document, indent=2, ensure_ascii=False) + "\n")
            return 0
        return check(args.build, args.platform, args.with_page)
    except Missing as e:
        print(f"third_party: {e}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
