#!/usr/bin/env python3
"""Checks the SPDX documents that ship in the packages against the SPDX 2.3
JSON schema (spdx-2.3.schema.json beside this file) and against what the
build actually linked and bundled, found from the packaged binaries and the
build's own inputs, not from the documents' generator:

  deb BUILD DEB...       each Debian package's /usr/share/doc/<package>/<package>.spdx.json:
                         every NEEDED library of every program is a DEPENDS_ON of
                         its Debian package and version; a program that does not
                         load libstdc++.so.6 or libcurl.so.4 links libstdc++ (the
                         compiler's) or the curl of the build's libcurl cache,
                         at their versions; a bundled libcurl.a is contained;
                         the copyright file names every component linked in
  windows BUILD MSI ZIP  the installer's and the SDK's document: OpenSSL's and
                         zlib's versions inside the binaries, curl's and
                         nlohmann-json's headers, the Debian revisions of the
                         dependency cache's source packages, the MinGW-w64
                         runtime, winpthreads, libssp, libstdc++ and libgcc as
                         the toolchain's Debian packages, WebView2 as pinned;
                         every component's licence text beside it

--self-test also checks that the check catches faults: the real document with
a wrong version, a component left out, or a required field missing must fail.
"""
import copy
import glob
import json
import os
import re
import subprocess
import sys
import tempfile
import zipfile

import jsonschema

HERE = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(HERE, "spdx-2.3.schema.json"), encoding="utf-8") as f:
    SCHEMA = json.load(f)


def run(*argv, **kw):
    return subprocess.run(argv, capture_output=True, text=True, check=True, **kw).stdout


def cache_value(build, name):
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            m = re.match(rf"{re.escape(name)}:[A-Z]+=(.*)", line.rstrip("\n"))
            if m:
                return m.group(1)
    raise SystemExit(f"no {name} in {build}/CMakeCache.txt")


def cxx_compiler(build):
    """The C++ compiler the build tree uses (a toolchain file's is not cached)."""
    for f in glob.glob(os.path.join(build, "CMakeFiles", "*", "CMakeCXXCompiler.cmake")):
        with open(f, encoding="utf-8") as text:
            m = re.search(r'^set\(CMAKE_CXX_COMPILER "([^"]+)"\)', text.read(), re.M)
        if m:
            return m.group(1)
    raise SystemExit(f"no C++ compiler recorded in {build}/CMakeFiles")


def owner_version(path):
    """(package, version) of the installed Debian package that owns PATH."""
    for c in dict.fromkeys([path, os.path.realpath(path), "/usr" + os.path.realpath(path),
                            re.sub(r"^/usr", "", os.path.realpath(path))]):
        done = subprocess.run(["dpkg-query", "-S", c], capture_output=True, text=True, check=False)
        if done.returncode == 0:
            package = done.stdout.split(":")[0].split(",")[0].strip()
            return package, run("dpkg-query", "-W", "-f=${Version}", package)
    raise SystemExit(f"no Debian package owns {path}")


def changelog_version(tree):
    """The version of the Debian source package unpacked in TREE: the first
    line of its changelog, 'name (version) suite; urgency=...'."""
    with open(os.path.join(tree, "debian", "changelog"), encoding="utf-8") as f:
        return re.match(r"\S+ \(([^)]+)\)", f.readline()).group(1)


def header_define(path, macro):
    with open(path, encoding="utf-8", errors="replace") as f:
        m = re.search(rf"^#\s*define\s+{macro}\s+\"?([^\"\s]+)", f.read(), re.M)
    return m.group(1)


def upstream(version):
    return re.sub(r"-[^-]*$", "", re.sub(r"^\d+:", "", version))


# --- the document on its own -------------------------------------------------------
def check_document(doc):
    problems = [f"schema: {e.message} at /{'/'.join(map(str, e.absolute_path))}"
                for e in jsonschema.Draft7Validator(SCHEMA).iter_errors(doc)]
    if problems:
        return problems
    ids = [p["SPDXID"] for p in doc.get("packages", [])]
    if len(ids) != len(set(ids)):
        problems.append("an SPDXID is used twice")
    known = set(ids) | {"SPDXRef-DOCUMENT"}
    for r in doc.get("relationships", []):
        for end in (r["spdxElementId"], r["relatedSpdxElement"]):
            if end not in known:
                problems.append(f"relationship {r['relationshipType']} names no element {end}")
    if len([r for r in doc.get("relationships", []) if r["spdxElementId"] == "SPDXRef-DOCUMENT"
            and r["relationshipType"] == "DESCRIBES"]) != 1:
        problems.append("the document does not DESCRIBE exactly one package")
    defined = {x["licenseId"] for x in doc.get("hasExtractedLicensingInfos", [])}
    for p in doc.get("packages", []):
        for ref in re.findall(r"LicenseRef-[A-Za-z0-9.-]+", p.get("licenseConcluded", "") + " "
                              + p.get("licenseDeclared", "")):
            if ref not in defined:
                problems.append(f"{p['name']}: licence {ref} has no text in the document")
    return problems


def related(doc, source_name, kind):
    """{name: version} of the packages SOURCE_NAME has relationship KIND with."""
    by_id = {p["SPDXID"]: p for p in doc.get("packages", [])}
    out = {}
    for r in doc.get("relationships", []):
        a, b = by_id.get(r["spdxElementId"]), by_id.get(r["relatedSpdxElement"])
        if a and b and a["name"] == source_name and r["relationshipType"] == kind:
            out[b["name"]] = b.get("versionInfo")
    return out


def expect_exactly(problems, what, got, expected):
    for name, version in expected.items():
        if name not in got:
            problems.append(f"{what}: {name} {version} is missing")
        elif got[name] != version:
            problems.append(f"{what}: {name} is {got[name]}, the build used {version}")
    for name in set(got) - set(expected):
        problems.append(f"{what}: {name} {got[name]} is listed, the build did not use it")


# --- Debian packages ---------------------------------------------------------------
def elf_needed(path):
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", run("readelf", "-d", path))


def soname_owner(soname):
    for line in run("/sbin/ldconfig", "-p").splitlines():
        m = re.match(r"\s*(\S+) \(([^)]*)\) => (\S+)", line)
        if m and m.group(1) == soname and "x86-64" in m.group(2):
            return owner_version(m.group(3))
    raise SystemExit(f"{soname}: not on this machine")


def deb_expectations(build, root, package):
    """What the package's document must say, from the unpacked package ROOT
    and the build tree BUILD. Returns a function that checks a document."""
    compiler = cxx_compiler(build)
    libstdcxx = owner_version(run(compiler, "-print-file-name=libstdc++.a").strip())
    libgcc = owner_version(run(compiler, "-print-libgcc-file-name").strip())
    json_hpp = owner_version("/usr/include/nlohmann/json.hpp")
    curl_prefix = cache_value(build, "QUILLON_CURL_PREFIX")
    curl_version = header_define(os.path.join(curl_prefix, "include/curl/curlver.h"), "LIBCURL_VERSION")
    curl = changelog_version(os.path.join(curl_prefix, "..", "src", f"curl-{curl_version}"))
    programs = {}
    for path in sorted(glob.glob(os.path.join(root, "usr/bin/*"))):
        needed = elf_needed(path)
        static = {"libgcc": libgcc[1], "nlohmann-json": json_hpp[1]}
        if "libstdc++.so.6" not in needed:
            static["libstdc++"] = libstdcxx[1]
        if "libcurl.so.4" not in needed:
            static["curl"] = curl
        depends = dict(soname_owner(s) for s in needed)
        programs[os.path.basename(path)] = (static, depends)
    bundles_curl = os.path.exists(os.path.join(root, "usr/lib/quillon/libcurl.a"))
    with open(os.path.join(root, f"usr/share/doc/{package}/copyright"), encoding="utf-8") as f:
        copyright_text = f.read()

    def check(doc):
        problems = check_document(doc)
        if problems:
            return problems
        contains = related(doc, package, "CONTAINS")
        for program, (static, depends) in programs.items():
            if program not in contains:
                problems.append(f"{package} does not contain its program {program}")
            expect_exactly(problems, f"{program} STATIC_LINK", related(doc, program, "STATIC_LINK"), static)
            expect_exactly(problems, f"{program} DEPENDS_ON", related(doc, program, "DEPENDS_ON"), depends)
            for name, version in static.items():
                if f"{name} {upstream(version)}" not in copyright_text:
                    problems.append(f"the copyright file does not name {name} {upstream(version)}")
        if bundles_curl and contains.get("curl") != curl:
            problems.append(f"{package} ships libcurl.a, but does not contain curl {curl}: {contains.get('curl')}")
        return problems
    return check


def check_debs(build, debs, self_test):
    failed = False
    for deb in debs:
        package = run("dpkg-deb", "-f", deb, "Package").strip()
        with tempfile.TemporaryDirectory() as root:
            run("dpkg-deb", "-x", deb, root)
            doc_path = os.path.join(root, f"usr/share/doc/{package}/{package}.spdx.json")
            if not os.path.isfile(doc_path):
                print(f"{package}: no {doc_path[len(root):]}")
                failed = True
                continue
            with open(doc_path, encoding="utf-8") as f:
                doc = json.load(f)
            check = deb_expectations(build, root, package)
            failed |= report(package, check, doc, self_test)
    return failed


# --- Windows -------------------------------------------------------------------------
def pe_imports(path):
    return [d.lower() for d in re.findall(r"DLL Name: (\S+)", run("x86_64-w64-mingw32-objdump", "-p", path))]


def contains_string(path, text):
    with open(path, "rb") as f:
        return b"\0" + text.encode() + b"\0" in f.read() or text.encode() + b" " in open(path, "rb").read()


def windows_expectations(build, source, folder, kind):
    """The expectations for the unpacked MSI (KIND msi, FOLDER the installation
    folder) or SDK (KIND zip, FOLDER the ZIP's top folder)."""
    prefix = cache_value(build, "QUILLON_MINGW_PREFIX")
    src = os.path.join(prefix, "..", "src")
    compiler = cxx_compiler(build)
    toolchain = {name: owner_version(run(compiler, f"-print-file-name={f}").strip())[1]
                 for name, f in (("libstdc++", "libstdc++.a"), ("libssp", "libssp.a"),
                                 ("mingw-w64-runtime", "libmingwex.a"), ("winpthreads", "libwinpthread.a"))}
    toolchain["libgcc"] = owner_version(run(compiler, "-print-libgcc-file-name").strip())[1]
    with open(os.path.join(prefix, "include/nlohmann/detail/abi_macros.hpp"), encoding="utf-8") as f:
        text = f.read()
    json_version = ".".join(re.search(rf"#define NLOHMANN_JSON_VERSION_{p} (\d+)", text).group(1)
                            for p in ("MAJOR", "MINOR", "PATCH"))
    json_pkg = owner_version("/usr/include/nlohmann/json.hpp")[1]
    curl_v = header_define(os.path.join(prefix, "include/curl/curlver.h"), "LIBCURL_VERSION")
    with open(os.path.join(source, "cmake/webview2_version.txt"), encoding="utf-8") as f:
        webview2 = f.readline().strip()
    with open(os.path.join(folder, "fips.dll" if kind == "msi" else "bin/fips.dll"), "rb") as f:
        fips = f.read()

    def openssl_in(data):
        m = re.search(rb"OpenSSL (3\.\d+\.\d+) ", data) or re.search(rb"\x00(3\.\d+\.\d+)\x00", data)
        return m.group(1).decode() if m else None

    def zlib_in(data):
        m = re.search(rb" deflate (\d+\.\d+\.\d+) Copyright", data)
        return m.group(1).decode() if m else None

    def debian(name, version):
        tree = glob.glob(os.path.join(src, f"{name}-{version}*"))
        return changelog_version(sorted(tree)[-1]) if tree else f"(no source package {name}-{version})"

    programs = {}
    shipped_by_component = {}
    if kind == "msi":
        for path in sorted(glob.glob(os.path.join(folder, "Quillon*.exe"))):
            with open(path, "rb") as f:
                data = f.read()
            imports = pe_imports(path)
            static = dict(toolchain)
            if any(d.startswith(("libstdc++", "libgcc", "libwinpthread", "libssp")) for d in imports):
                static = {}
            static["curl"] = debian("curl", curl_v)
            static["openssl"] = debian("openssl", openssl_in(data))
            if zlib_in(data):
                static["zlib"] = debian("zlib", zlib_in(data))
            if json_version != upstream(json_pkg):
                static["nlohmann-json"] = f"(the cache's json.hpp is {json_version}, the package {json_pkg})"
            else:
                static["nlohmann-json"] = json_pkg
            programs[os.path.basename(path)] = static
        if os.path.exists(os.path.join(folder, "WebView2Loader.dll")):
            shipped_by_component["WebView2"] = webview2
        with open(os.path.join(folder, "openssl.exe"), "rb") as f:
            libcrypto = openssl_in(f.read())
        shipped_by_component["openssl"] = debian("openssl", libcrypto)
        # A provider of another OpenSSL release (QUILLON_FIPS_SOURCE_VERSION)
        # is a component of its own, from the source package it was built from.
        if openssl_in(fips) != libcrypto:
            tree = sorted(glob.glob(os.path.join(src, "*", f"openssl-{openssl_in(fips)}")))
            shipped_by_component["openssl-fips-provider"] = (changelog_version(tree[-1]) if tree else
                                                             f"(no source of fips.dll {openssl_in(fips)})")
    else:
        for lib, name, probe in (("lib/quillon/deps/libcrypto.a", "openssl", openssl_in),
                                 ("lib/quillon/deps/libz.a", "zlib", zlib_in)):
            with open(os.path.join(folder, lib), "rb") as f:
                shipped_by_component[name] = debian(name, probe(f.read()))
        shipped_by_component["curl"] = debian("curl", header_define(
            os.path.join(folder, "include/quillon-deps/curl/curlver.h"), "LIBCURL_VERSION"))
        shipped_by_component["nlohmann-json"] = json_pkg
    licences = os.path.join(folder, "licenses" if kind == "msi" else "share/doc/quillon-sdk/licenses")

    def check(doc):
        problems = check_document(doc)
        if problems:
            return problems
        top = [p["name"] for p in doc["packages"]
               if any(r["relatedSpdxElement"] == p["SPDXID"] and r["relationshipType"] == "DESCRIBES"
                      for r in doc["relationships"])][0]
        contains = related(doc, top, "CONTAINS")
        for program, static in programs.items():
            if program not in contains:
                problems.append(f"the installer's document does not contain {program}")
            expect_exactly(problems, f"{program} STATIC_LINK", related(doc, program, "STATIC_LINK"), static)
        for name, version in shipped_by_component.items():
            if contains.get(name) != version:
                problems.append(f"{top} ships {name} {version}; the document says {contains.get(name)}")
        for p in doc["packages"]:
            if p["SPDXID"].startswith("SPDXRef-Component-"):
                if not glob.glob(os.path.join(licences, f"{p['name']}.*")):
                    problems.append(f"no licence text of {p['name']} in {os.path.basename(licences)}/")
        return problems
    return check


def check_windows(build, source, msi, zip_file, self_test):
    failed = False
    with tempfile.TemporaryDirectory() as work:
        run("msiextract", "-C", os.path.join(work, "msi"), msi)
        folder = os.path.join(work, "msi", "Nimbrel", "Quillon")
        with open(os.path.join(folder, "Quillon.spdx.json"), encoding="utf-8") as f:
            doc = json.load(f)
        failed |= report(os.path.basename(msi), windows_expectations(build, source, folder, "msi"), doc, self_test)
        with zipfile.ZipFile(zip_file) as z:
            z.extractall(os.path.join(work, "zip"))
        top = glob.glob(os.path.join(work, "zip", "*"))[0]
        with open(os.path.join(top, "share/doc/quillon-sdk/Quillon-SDK.spdx.json"), encoding="utf-8") as f:
            doc = json.load(f)
        failed |= report(os.path.basename(zip_file), windows_expectations(build, source, top, "zip"), doc,
                         self_test)
    return failed


# --- faults the check must catch ------------------------------------------------------
def wrong_version(doc):
    for p in doc["packages"]:
        if p["name"] in ("curl", "openssl"):
            p["versionInfo"] = "7.0.0-1"
            return f"{p['name']} at a wrong version"
    return None


def component_left_out(doc):
    # The static libstdc++ first: the component the copyright file left out.
    victims = sorted((p for p in doc["packages"] if p["SPDXID"].startswith("SPDXRef-Component-")),
                     key=lambda p: p["name"] != "libstdc++")
    if not victims:
        return None
    gone = victims[0]["SPDXID"]
    doc["packages"] = [p for p in doc["packages"] if p["SPDXID"] != gone]
    doc["relationships"] = [r for r in doc["relationships"] if gone not in (r["spdxElementId"],
                                                                           r["relatedSpdxElement"])]
    return f"{victims[0]['name']} left out"


def field_missing(doc):
    del doc["dataLicense"]
    return "dataLicense missing"


def report(label, check, doc, self_test):
    problems = check(doc)
    for p in problems:
        print(f"{label}: {p}")
    failed = bool(problems)
    if not failed:
        print(f"{label}: valid, {len(doc['packages'])} packages, {len(doc['relationships'])} relationships")
    if self_test and not failed:
        for fault in (wrong_version, component_left_out, field_missing):
            broken = copy.deepcopy(doc)
            what = fault(broken)
            if what is None:
                continue
            caught = check(broken)
            if caught:
                print(f"{label}: {what}: caught ({caught[0]})")
            else:
                print(f"{label}: {what}: NOT caught")
                failed = True
    return failed


def main(argv):
    self_test = "--self-test" in argv
    argv = [a for a in argv if a != "--self-test"]
    if len(argv) >= 3 and argv[0] == "deb":
        failed = check_debs(os.path.abspath(argv[1]), argv[2:], self_test)
    elif len(argv) == 5 and argv[0] == "windows":
        failed = check_windows(os.path.abspath(argv[1]), os.path.abspath(argv[2]), argv[3], argv[4], self_test)
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
