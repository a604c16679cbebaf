#!/usr/bin/env python3
"""The inventory of what a package ships: an SPDX 2.3 JSON document, the
licence texts of the bundled components, and the Debian copyright file.

The build describes the components it used in a facts file, one per line,
tab-separated (cmake/inventory.cmake writes it):

    name  how  path  licence  link  files

  name     the component's name in the documents (curl, libstdc++, ...)
  how      dpkg: path is a file an installed Debian package owns;
           debsrc: path is the unpacked Debian source package built;
           nuget: path is the .nuspec of a restored NuGet package
  licence  its licence, an SPDX licence expression
  link     static: linked into every program of ours;
           static-unless:SONAME: linked in, unless a program needs SONAME;
           files: shipped as its own files only
  files    comma-separated file names in a package that are the
           component's own (CONTAINS), or "-"

Versions, source packages and licence files are looked up here, from the
path, when a document is made: nothing of them is kept by hand. No path of
the build machine goes into what this writes. A document is dated
SOURCE_DATE_EPOCH, or the last commit's time when that is not set.

  inventory.py spdx --facts F --stage DIR --name N --version V --file-name F --namespace URI
               --kind deb|msi|zip --out FILE [--licence-ref FILE]
  inventory.py licences --facts F --stage DIR --out DIR
  inventory.py copyright --facts F --template FILE --out FILE
"""
import argparse
import hashlib
import json
import os
import re
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

PRODUCT = "Quillon"
SUPPLIER = "Organization: Nimbrel"
OWN_LICENCE = "LicenseRef-Nimbrel-proprietary"


class Failure(Exception):
    pass


def run(*argv):
    done = subprocess.run(argv, capture_output=True, text=True, check=False)
    if done.returncode != 0:
        raise Failure(f"{' '.join(argv)}: {done.stderr.strip()}")
    return done.stdout


# --- components -----------------------------------------------------------------
def dpkg_owner(path):
    """The installed package that owns PATH (the file as named, or as resolved:
    dpkg knows /lib/... and /usr/lib/... apart)."""
    candidates = [path, os.path.realpath(path)]
    for c in list(candidates):
        if c.startswith("/usr/"):
            candidates.append(c[4:])
        else:
            candidates.append("/usr" + c)
    for c in candidates:
        done = subprocess.run(["dpkg-query", "-S", c], capture_output=True, text=True, check=False)
        if done.returncode == 0:
            owner = done.stdout.splitlines()[0].split(":")[0]
            return owner.split(",")[0].strip()
    raise Failure(f"no installed Debian package owns {path}")


def dpkg_facts(package):
    out = run("dpkg-query", "-W", "-f=${Package}\t${Version}\t${source:Package}\t${source:Version}\t${Architecture}",
              package)
    name, version, source, source_version, arch = out.splitlines()[0].split("\t")
    return {"package": name, "version": version, "source": source, "source_version": source_version,
            "arch": arch}


def upstream(version):
    return re.sub(r"-[^-]*$", "", re.sub(r"^\d+:", "", version))


def component(line):
    fields = line.rstrip("\n").split("\t")
    if len(fields) != 6:
        raise Failure(f"facts line with {len(fields)} fields, not 6: {line!r}")
    name, how, path, licence, link, files = fields
    c = {"name": name, "licence": licence, "link": link,
         "files": [] if files == "-" else files.split(","), "licence_files": []}
    if how == "dpkg":
        owner = dpkg_facts(dpkg_owner(path))
        c.update(version=owner["source_version"], source=owner["source"],
                 binary=owner["package"], binary_version=owner["version"], origin="deb")
        c["licence_files"].append(("copyright", f"/usr/share/doc/{owner['package']}/copyright"))
    elif how == "debsrc":
        changelog = os.path.join(path, "debian", "changelog")
        source = run("dpkg-parsechangelog", "-l", changelog, "-S", "Source").strip()
        version = run("dpkg-parsechangelog", "-l", changelog, "-S", "Version").strip()
        c.update(version=version, source=source, origin="deb")
        c["licence_files"].append(("copyright", os.path.join(path, "debian", "copyright")))
        for upstream_file in ("LICENSE.txt", "LICENSE", "COPYING"):
            if os.path.isfile(os.path.join(path, upstream_file)):
                c["licence_files"].append((upstream_file, os.path.join(path, upstream_file)))
                break
    elif how == "nuget":
        ns = {"n": re.sub(r"^\{(.*)\}.*", r"\1", ET.parse(path).getroot().tag)}
        meta = ET.parse(path).getroot().find("n:metadata", ns)
        c.update(version=meta.findtext("n:version", namespaces=ns), source=meta.findtext("n:id", namespaces=ns),
                 authors=meta.findtext("n:authors", default="NOASSERTION", namespaces=ns), origin="nuget")
        licence = meta.find("n:license", ns)
        if licence is not None and licence.get("type") == "file":
            c["licence_files"].append((licence.text, os.path.join(os.path.dirname(path), licence.text)))
    else:
        raise Failure(f"{name}: unknown kind {how!r}")
    for _, f in c["licence_files"]:
        if not os.path.isfile(f):
            raise Failure(f"{name}: no licence file {f}")
    return c


def read_facts(path):
    with open(path, encoding="utf-8") as f:
        return [component(line) for line in f if line.strip() and not line.startswith("#")]


# --- what a staging folder holds ------------------------------------------------
def staged_files(stage):
    for folder, dirs, files in os.walk(stage):
        dirs.sort()
        for f in sorted(files):
            yield os.path.join(folder, f)


def is_program(path):
    rel_parts = path.split(os.sep)
    if "bin" not in rel_parts[:-1] or os.path.islink(path):
        return None
    with open(path, "rb") as f:
        magic = f.read(4)
    if magic == b"\x7fELF":
        return "elf"
    if magic[:2] == b"MZ":
        return "pe"
    return None


def elf_needed(path):
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", run("readelf", "-d", path))


def soname_path(soname):
    for line in run("/sbin/ldconfig", "-p").splitlines():
        m = re.match(r"\s*(\S+) \(([^)]*)\) => (\S+)", line)
        if m and m.group(1) == soname and "x86-64" in m.group(2):
            return m.group(3)
    for folder in ("/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib64"):
        if os.path.exists(os.path.join(folder, soname)):
            return os.path.join(folder, soname)
    raise Failure(f"no shared library {soname} on this machine")


# --- SPDX -----------------------------------------------------------------------
def spdx_id(*parts):
    return "SPDXRef-" + "-".join(re.sub(r"[^A-Za-z0-9.]+", "-", p.replace("+", "plus")).strip("-") for p in parts)


def purl(c):
    if c["origin"] == "nuget":
        return f"pkg:nuget/{c['source']}@{c['version']}"
    quoted = c["version"].replace("+", "%2B").replace(":", "%3A")
    return f"pkg:deb/debian/{c['source']}@{quoted}?arch=source"


def component_package(c):
    # A Debian package's own version (a cross-compiler's runtime has one of
    # its own, apart from its source package's).
    p = {"SPDXID": spdx_id("Component", c["name"]), "name": c["name"],
         "versionInfo": c.get("binary_version", c["version"]),
         "downloadLocation": "NOASSERTION", "filesAnalyzed": False,
         "licenseConcluded": c["licence"], "licenseDeclared": c["licence"], "copyrightText": "NOASSERTION",
         "externalRefs": [{"referenceCategory": "PACKAGE-MANAGER",
                           "referenceType": "purl", "referenceLocator": purl(c)}]}
    if c["origin"] == "deb":
        p["supplier"] = "Organization: Debian"
        p["sourceInfo"] = f"built from the Debian source package {c['source']} {c['version']}"
        if "binary" in c:
            p["sourceInfo"] += f", as the Debian package {c['binary']} {c['binary_version']}"
    else:
        p["supplier"] = "NOASSERTION" if c["authors"] == "NOASSERTION" else f"Organization: {c['authors']}"
        p["sourceInfo"] = f"the NuGet package {c['source']} {c['version']}"
    return p


def dependency_package(package):
    d = dpkg_facts(package)
    return {"SPDXID": spdx_id("Debian", d["package"]), "name": d["package"], "versionInfo": d["version"],
            "supplier": "Organization: Debian", "downloadLocation": "NOASSERTION", "filesAnalyzed": False,
            "licenseConcluded": "NOASSERTION", "licenseDeclared": "NOASSERTION", "copyrightText": "NOASSERTION",
            "sourceInfo": f"not shipped: built against the Debian package {d['package']} {d['version']} "
                          f"(source {d['source']} {d['source_version']}); the machine's own is loaded",
            "externalRefs": [{"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
                              "referenceLocator": f"pkg:deb/debian/{d['package']}@"
                                                  f"{d['version'].replace('+', '%2B').replace(':', '%3A')}"
                                                  f"?arch={d['arch']}"}]}


def own_licence_text(path):
    """The text of the "License: proprietary" paragraph of our copyright file."""
    with open(path, encoding="utf-8") as f:
        for paragraph in f.read().split("\n\n"):
            m = re.search(r"^License: proprietary\n((?: .*\n?)+)", paragraph, re.M)
            if m:
                return "\n".join("" if l.strip() == "." else l[1:] for l in m.group(1).rstrip("\n").split("\n"))
    raise Failure(f"no 'License: proprietary' paragraph in {path}")


def last_commit_time():
    """The time of the checkout's last commit (0 outside a checkout): the
    document's date when SOURCE_DATE_EPOCH names none, the same on every
    build of one commit."""
    done = subprocess.run(["git", "-C", os.path.dirname(os.path.abspath(__file__)), "log", "-1", "--format=%ct"],
                          capture_output=True, text=True, check=False)
    return done.stdout.strip() if done.returncode == 0 and done.stdout.strip() else "0"


def make_spdx(args):
    components = read_facts(args.facts)
    by_file = {f: c for c in components for f in c["files"]}
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH") or last_commit_time())
    version = args.version
    doc_package = {"SPDXID": spdx_id("Package", args.name), "name": args.name, "versionInfo": version,
                   "packageFileName": args.file_name, "supplier": SUPPLIER, "downloadLocation": "NOASSERTION",
                   "filesAnalyzed": False, "licenseConcluded": "NOASSERTION", "licenseDeclared": "NOASSERTION",
                   "copyrightText": "NOASSERTION",
                   "primaryPackagePurpose": {"deb": "INSTALL", "msi": "INSTALL", "zip": "ARCHIVE"}[args.kind]}
    own = {"SPDXID": spdx_id("Source", PRODUCT), "name": f"{PRODUCT} source", "versionInfo": args.product_version,
           "supplier": SUPPLIER, "downloadLocation": "NOASSERTION", "filesAnalyzed": False,
           "licenseConcluded": OWN_LICENCE, "licenseDeclared": OWN_LICENCE,
           "copyrightText": "Copyright Nimbrel", "primaryPackagePurpose": "SOURCE",
           "comment": "Nimbrel's own code of the Quillon download client"}
    packages = {doc_package["SPDXID"]: doc_package, own["SPDXID"]: own}
    relationships = [("SPDXRef-DOCUMENT", "DESCRIBES", doc_package["SPDXID"]),
                     (doc_package["SPDXID"], "CONTAINS", own["SPDXID"])]

    def add(p):
        packages.setdefault(p["SPDXID"], p)
        return p["SPDXID"]

    for path in staged_files(args.stage):
        rel = os.path.relpath(path, args.stage).replace(os.sep, "/")
        base = os.path.basename(path)
        if base in by_file:
            relationships.append((doc_package["SPDXID"], "CONTAINS", add(component_package(by_file[base]))))
            continue
        kind = is_program(path)
        if not kind:
            continue
        program = {"SPDXID": spdx_id("Program", base), "name": base, "versionInfo": args.product_version,
                   "packageFileName": rel, "supplier": SUPPLIER, "downloadLocation": "NOASSERTION",
                   "filesAnalyzed": False, "licenseConcluded": OWN_LICENCE, "licenseDeclared": OWN_LICENCE,
                   "copyrightText": "Copyright Nimbrel", "primaryPackagePurpose": "APPLICATION"}
        pid = add(program)
        relationships.append((doc_package["SPDXID"], "CONTAINS", pid))
        relationships.append((pid, "GENERATED_FROM", own["SPDXID"]))
        needed = elf_needed(path) if kind == "elf" else []
        for c in components:
            if c["link"] == "static" or (c["link"].startswith("static-unless:")
                                         and c["link"].split(":", 1)[1] not in needed):
                relationships.append((pid, "STATIC_LINK", add(component_package(c))))
        for soname in needed:
            relationships.append((pid, "DEPENDS_ON", add(dependency_package(dpkg_owner(soname_path(soname))))))

    licences = {OWN_LICENCE: own_licence_text(args.licence_ref)}
    for c in components:
        if c["origin"] == "nuget":
            for _, f in c["licence_files"]:
                with open(f, encoding="utf-8-sig") as text:
                    licences[c["licence"]] = text.read().strip()
    used = set()
    for p in packages.values():
        used.update(re.findall(r"LicenseRef-[A-Za-z0-9.-]+", p["licenseConcluded"] + " " + p["licenseDeclared"]))
    rel_unique = []
    for r in relationships:
        if r not in rel_unique:
            rel_unique.append(r)
    doc = {
        "spdxVersion": "SPDX-2.3",
        "dataLicense": "CC0-1.0",
        "SPDXID": "SPDXRef-DOCUMENT",
        "name": args.file_name,
        "documentNamespace": "",
        "creationInfo": {"created": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(epoch)),
                         "creators": [SUPPLIER, f"Tool: quillon-inventory-{args.product_version}"]},
        "packages": sorted(packages.values(), key=lambda p: p["SPDXID"]),
        "relationships": [{"spdxElementId": a, "relationshipType": t, "relatedSpdxElement": b}
                          for a, t, b in rel_unique],
        "hasExtractedLicensingInfos": [{"licenseId": k, "extractedText": licences[k]} for k in sorted(used)],
    }
    missing = used - set(licences)
    if missing:
        raise Failure(f"no text for the licences {sorted(missing)}")
    # The namespace is unique to the contents, and the same for the same
    # contents: the document's digest without it.
    digest = hashlib.sha256(json.dumps(doc, sort_keys=True).encode()).hexdigest()[:32]
    doc["documentNamespace"] = f"{args.namespace.rstrip('/')}/{args.name}-{version}-{digest}"
    text = json.dumps(doc, indent=2, sort_keys=False, ensure_ascii=False) + "\n"
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    with open(args.out, "w", encoding="utf-8") as f:
        f.write(text)


# --- licence texts --------------------------------------------------------------
def licence_copies(c):
    """(name, path) of every text a component's licence asks to travel with it:
    its Debian copyright file, the upstream licence file, and the common
    licences the copyright file refers to."""
    out = []
    for label, path in c["licence_files"]:
        suffix = "copyright.txt" if label == "copyright" else re.sub(r"\.txt$", "", label) + ".txt"
        out.append((f"{c['name']}.{suffix}", path))
        if label == "copyright":
            with open(path, encoding="utf-8", errors="replace") as f:
                for common in sorted(set(re.findall(r"/usr/share/common-licenses/([A-Za-z0-9.+-]+[A-Za-z0-9+])",
                                                    f.read()))):
                    if os.path.isfile(f"/usr/share/common-licenses/{common}"):
                        out.append((f"{common}.txt", f"/usr/share/common-licenses/{common}"))
    return out


def make_licences(args):
    components = read_facts(args.facts)
    present = {os.path.basename(p) for p in staged_files(args.stage)}
    owned = {f for c in components for f in c["files"]}
    # Programs of ours, as the document counts them: not a component's own files.
    has_program = any(is_program(p) and os.path.basename(p) not in owned for p in staged_files(args.stage))
    os.makedirs(args.out, exist_ok=True)
    for c in components:
        if not (set(c["files"]) & present or (has_program and c["link"] != "files")):
            continue
        for name, path in licence_copies(c):
            target = os.path.join(args.out, name)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(path, "rb") as src, open(target, "wb") as dst:
                dst.write(src.read())


# --- the Debian copyright file --------------------------------------------------
def dep5_paragraphs(path):
    with open(path, encoding="utf-8") as f:
        return [p for p in re.split(r"\n\s*\n", f.read()) if p.strip()]


def dep5_field(paragraph, field):
    m = re.search(rf"^{field}:[ \t]*(.*(?:\n[ \t].*)*)", paragraph, re.M)
    return m.group(1) if m else None


def dep5_licence(path, licence):
    """The standalone paragraph with the text of LICENCE in a machine-readable
    copyright file (the first line of the License field names it)."""
    for p in dep5_paragraphs(path):
        body = dep5_field(p, "License")
        if body and dep5_field(p, "Files") is None and body.split("\n")[0].strip() == licence \
                and "\n" in body:
            return body.split("\n", 1)[1]
    raise Failure(f"no text of the licence {licence} in {path}")


def dep5_copyright(path):
    for p in dep5_paragraphs(path):
        files = dep5_field(p, "Files")
        if files is not None and files.strip() == "*":
            return dep5_field(p, "Copyright")
    raise Failure(f"no 'Files: *' paragraph in {path}")


def gcc_exception(path):
    """The GCC Runtime Library Exception as the copyright file of Debian's gcc
    quotes it, as a DEP-5 text block."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    m = re.search(r"^GCC RUNTIME LIBRARY EXCEPTION\n.*?presumption that third-party software is\n"
                  r"unaffected by the copyleft\nrequirements of the license of GCC\.\n", text, re.M | re.S)
    if not m:
        m = re.search(r"^GCC RUNTIME LIBRARY EXCEPTION\n.*?requirements of the license of GCC\.\n", text,
                      re.M | re.S)
    if not m:
        raise Failure(f"no GCC Runtime Library Exception in {path}")
    return "\n".join(" " + l if l.strip() else " ." for l in m.group(0).rstrip("\n").split("\n"))


def make_copyright(args):
    """Our copyright file (the template) with the components: the programs'
    paragraph names everything linked into them, each bundled file its own
    component, and every licence's text follows in a paragraph of its own."""
    components = read_facts(args.facts)
    with open(args.template, encoding="utf-8") as f:
        out = f.read().rstrip("\n") + "\n"
    texts, linked, bundled = {}, [], []
    for c in components:
        copyright_file = dict(c["licence_files"])["copyright"]
        if c["licence"] == "GPL-3.0-or-later WITH GCC-exception-3.1":
            name, holder = "GPL-3+ with GCC-exception", "Free Software Foundation, Inc."
            texts.setdefault(name, (" This library is free software; you can redistribute it and/or modify it\n"
                                    " under the terms of the GNU General Public License as published by the\n"
                                    " Free Software Foundation; either version 3, or (at your option) any\n"
                                    " later version, with the GCC Runtime Library Exception below.\n .\n"
                                    " On Debian systems, the complete text of the GNU General Public License\n"
                                    " version 3 is in /usr/share/common-licenses/GPL-3.\n .\n"
                                    + gcc_exception(copyright_file)))
        else:
            name = {"MIT": "Expat"}.get(c["licence"], c["licence"])
            holder = " ".join(dep5_copyright(copyright_file).split())
            texts.setdefault(name, dep5_licence(copyright_file, name))
        c.update(dep5_name=name, holder=holder)
        if c["link"] != "files":
            linked.append(c)
        for f in c["files"]:
            if f.endswith(".a"):
                bundled.append((f"usr/lib/quillon/{f}", c))
    if linked:
        names = ["proprietary"] + list(dict.fromkeys(c["dep5_name"] for c in linked))
        out += "\nFiles: usr/bin/*\nCopyright: Nimbrel\n"
        out += "".join(f" {h}\n" for h in dict.fromkeys(c["holder"] for c in linked))
        out += f"License: {' and '.join(names)}\nComment: The programs link in:\n"
        out += "".join(f" {c['name']} {upstream(c['version'])}, from the Debian source package {c['source']}"
                       f" {c['version']} ({c['dep5_name']})"
                       f"{'; only where the program does not load ' + c['link'].split(':', 1)[1] if ':' in c['link'] else ''}"
                       "\n" for c in linked)
    for path, c in bundled:
        out += (f"\nFiles: {path}\nCopyright: {c['holder']}\nLicense: {c['dep5_name']}\n"
                f"Comment: {c['name']} {upstream(c['version'])}, from the Debian source package {c['source']}"
                f" {c['version']}\n")
    for name in texts:
        out += f"\nLicense: {name}\n{texts[name].rstrip()}\n"
    with open(args.out, "w", encoding="utf-8") as f:
        f.write(out)


def make_wxi(args):
    """The installer's part for the inventory (an <Include> for wixl): the SPDX
    document in the installation folder, the licence texts in its folder
    licenses."""
    names = sorted(os.listdir(os.path.join(args.stage, args.licences)))
    out = ['<?xml version="1.0" encoding="utf-8"?>', "<!-- Made by inventory.py wxi. -->", "<Include>",
           '  <Component Id="Inventory" Guid="*" Win64="yes">',
           f'    <File Id="Inventory.spdx" Name="{args.spdx}" Source="$(var.SourceDir)/{args.spdx}" KeyPath="yes"/>',
           "  </Component>",
           f'  <Directory Id="LicencesFolder" Name="{args.licences}">',
           '    <Component Id="Licences" Guid="*" Win64="yes">']
    for i, name in enumerate(names):
        key = ' KeyPath="yes"' if i == 0 else ""
        out.append(f'      <File Id="Licence{i}" Name="{name}" Source="$(var.SourceDir)/{args.licences}/{name}"{key}/>')
    out += ["    </Component>", "  </Directory>", "</Include>"]
    with open(args.out, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    s = sub.add_parser("spdx")
    for a in ("--facts", "--stage", "--name", "--version", "--product-version", "--file-name", "--out",
              "--licence-ref", "--namespace"):
        s.add_argument(a, required=True)
    s.add_argument("--kind", required=True, choices=("deb", "msi", "zip"))
    lic = sub.add_parser("licences")
    for a in ("--facts", "--stage", "--out"):
        lic.add_argument(a, required=True)
    cp = sub.add_parser("copyright")
    for a in ("--facts", "--template", "--out"):
        cp.add_argument(a, required=True)
    w = sub.add_parser("wxi")
    for a in ("--stage", "--spdx", "--licences", "--out"):
        w.add_argument(a, required=True)
    args = parser.parse_args()
    try:
        {"spdx": make_spdx, "licences": make_licences, "copyright": make_copyright, "wxi": make_wxi}[args.command](args)
    except (Failure, OSError) as e:
        print(f"inventory: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
