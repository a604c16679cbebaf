#!/usr/bin/env python3
"""Components built against the g++-built SDK with the other compilers.

  check_compilers.py --source-dir S --work W (--build-dir B | --prefix P)

With --build-dir, installs the build tree B into W/prefix first; with
--prefix, uses the SDK installed there (the packages unpacked). For each
supported compiler (sdk_toolchains.py), builds tests/install/compilers with
it and runs it: the record it logs names its own file, function and line,
and the ClientException it catches names the library's line, as the
library's source has it. Each refused compiler is refused with its reason,
by the CMake package and, without CMake, by the headers.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sdk_toolchains  # noqa: E402

ARGS = None
CONSUMER = "tests/install/compilers"


def line_of(path, text):
    """The number of the one line of path that holds text."""
    with open(path, encoding="utf-8") as f:
        found = [n for n, line in enumerate(f, 1) if text in line]
    if len(found) != 1:
        raise AssertionError(f"{path}: {len(found)} lines hold {text!r}")
    return found[0]


def library_throw_site():
    """Where the library raises the exception the consumer catches."""
    src = os.path.join(ARGS.source_dir, "src")
    sites = []
    for folder, _, names in os.walk(src):
        for name in names:
            if name.endswith(".cpp"):
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8") as f:
                    sites += [(os.path.relpath(path, ARGS.source_dir), n)
                              for n, line in enumerate(f, 1) if "throw InsecureCloudUrl()" in line]
    if len(sites) != 1:
        raise AssertionError(f"the library raises InsecureCloudUrl() at {sites}")
    return sites[0]


def said(got):
    """What CMake said on standard error, its lines joined back."""
    return re.sub(r"\s+", " ", got.stderr)


def configure(name, compiler, flags=(), extra=()):
    build = os.path.join(ARGS.work, name)
    shutil.rmtree(build, ignore_errors=True)
    return build, subprocess.run(
        ["cmake", "-G", "Ninja", "-S", os.path.join(ARGS.source_dir, CONSUMER), "-B", build,
         f"-DCMAKE_PREFIX_PATH={ARGS.prefix}", f"-DCMAKE_CXX_COMPILER={compiler}",
         "-DCMAKE_FIND_PACKAGE_NO_SYSTEM_PACKAGE_REGISTRY=ON",
         f"-DCMAKE_CXX_FLAGS={' '.join(flags)}", *extra],
        capture_output=True, text=True, check=False, timeout=300)


def setUpModule():
    os.makedirs(ARGS.work, exist_ok=True)
    if ARGS.build_dir:
        ARGS.prefix = os.path.join(ARGS.work, "prefix")
        shutil.rmtree(ARGS.prefix, ignore_errors=True)
        subprocess.run(["cmake", "--install", ARGS.build_dir, "--prefix", ARGS.prefix,
                        "--component", "sdk"], check=True, capture_output=True)


class Supported(unittest.TestCase):
    def test_places_cross_the_library_unchanged(self):
        source = os.path.join(ARGS.source_dir, CONSUMER, "compiler_consumer.cpp")
        record_line = line_of(source, "// the record's place")
        library_file, library_line = library_throw_site()
        record = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} MainProcess MainThread "
                            rf"compiler_consumer log_from_the_component\(\) at {record_line} "
                            r"INFO     Logged by the component\.$")
        for compiler in sdk_toolchains.SUPPORTED:
            with self.subTest(compiler):
                build, got = configure("supported-" + compiler, compiler)
                self.assertEqual(got.returncode, 0, got.stdout + got.stderr)
                got = subprocess.run(["cmake", "--build", build], capture_output=True, text=True,
                                     check=False, timeout=600)
                self.assertEqual(got.returncode, 0, got.stdout + got.stderr)
                cwd = os.path.join(build, "run")
                os.makedirs(cwd)
                env = dict(os.environ, HOME=cwd)
                env.pop("OPENSSL_CONF", None)
                got = subprocess.run([os.path.join(build, "compiler_consumer")], cwd=cwd, env=env,
                                     capture_output=True, text=True, check=False, timeout=60)
                self.assertEqual(got.returncode, 0, got)
                self.assertEqual(
                    got.stdout,
                    f"raised_at: {library_file} require_protected_cloud_url {library_line}\n", got)
                lines = got.stderr.splitlines()
                self.assertRegex(lines[0], record, got)
                # The library's own description of the failure names the same place.
                self.assertIn(f"  raised in {os.path.splitext(os.path.basename(library_file))[0]} "
                              f"require_protected_cloud_url() at {library_line}", lines, got)


class Refused(unittest.TestCase):
    def test_by_the_cmake_package(self):
        for name, compiler, flags, reason in sdk_toolchains.REFUSED:
            with self.subTest(name):
                _, got = configure("refused-" + compiler, compiler, flags)
                self.assertNotEqual(got.returncode, 0, got)
                self.assertIn(reason, said(got), got)

    def test_another_nlohmann_json_version(self):
        # nlohmann-json's types are in the library's interface under a
        # namespace named after the whole version: the next patch release
        # (a stand-in package configuration; Debian 12 has one version) is
        # refused as well.
        fake = os.path.join(ARGS.work, "nlohmann-json-3.11.99")
        os.makedirs(fake, exist_ok=True)
        with open(os.path.join(fake, "nlohmann_jsonConfig.cmake"), "w", encoding="utf-8") as f:
            f.write("add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)\n")
        with open(os.path.join(fake, "nlohmann_jsonConfigVersion.cmake"), "w",
                  encoding="utf-8") as f:
            f.write('set(PACKAGE_VERSION "3.11.99")\nset(PACKAGE_VERSION_COMPATIBLE TRUE)\n')
        _, got = configure("refused-json", sdk_toolchains.SUPPORTED[0],
                           extra=[f"-Dnlohmann_json_DIR={fake}"])
        self.assertNotEqual(got.returncode, 0, got)
        self.assertRegex(said(got),
                         r"Quillon: the library was built with nlohmann-json \d+\.\d+\.\d+, "
                         r"whose types are in its interface; found 3\.11\.99\.", got)

    def test_by_the_headers(self):
        source = os.path.join(ARGS.source_dir, CONSUMER, "compiler_consumer.cpp")
        include = os.path.join(ARGS.prefix, "include", "quillon")
        for name, compiler, flags, reason in sdk_toolchains.REFUSED:
            with self.subTest(name):
                got = subprocess.run([compiler, *flags, "-std=c++20", "-fsyntax-only", "-I",
                                      include, source], capture_output=True, text=True,
                                     check=False, timeout=300)
                self.assertNotEqual(got.returncode, 0, got)
                errors = [line for line in got.stderr.splitlines() if ": error: " in line]
                # The refusal is the first error: the reason, not a symptom of it.
                self.assertTrue(errors and reason in errors[0], got.stderr)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--work", required=True)
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--build-dir")
    where.add_argument("--prefix")
    ARGS, rest = parser.parse_known_args()
    ARGS.source_dir = os.path.abspath(ARGS.source_dir)
    ARGS.work = os.path.abspath(ARGS.work)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
