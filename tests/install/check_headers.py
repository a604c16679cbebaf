#!/usr/bin/env python3
"""Every header the SDK installs compiles on its own, warning-free.

  check_headers.py --build-dir B --work W [COMPILER...]

Installs the SDK's components (and the development platform's, which
carries the test hooks' header) from the build tree B into W/prefix, and
compiles a file holding nothing but the include of one installed header,
for every header below include/quillon and with every COMPILER (by
default the supported ones of sdk_toolchains.py), with
-Wall -Wextra -Wpedantic -Wshadow -Werror, as a component would build
against the installed SDK. A header added to the SDK is covered without
naming it here.
"""
import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sdk_toolchains  # noqa: E402

FLAGS = ["-std=c++20", "-fsyntax-only", "-Wall", "-Wextra", "-Wpedantic", "-Wshadow", "-Werror"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("compilers", nargs="*", default=sdk_toolchains.SUPPORTED)
    args = parser.parse_args()

    shutil.rmtree(args.work, ignore_errors=True)
    prefix = os.path.join(args.work, "prefix")
    for component in ("sdk", "sdk_platform_dev"):
        subprocess.run(["cmake", "--install", args.build_dir, "--prefix", prefix, "--component",
                        component], check=True, capture_output=True)
    include = os.path.join(prefix, "include", "quillon")
    headers = sorted(os.path.relpath(os.path.join(folder, name), include)
                     for folder, _, names in os.walk(include)
                     for name in names if name.endswith(".h"))
    if len(headers) < 2:
        sys.exit(f"check_headers: no headers installed below {include}")
    missing = [c for c in args.compilers if shutil.which(c) is None]
    if missing:
        sys.exit(f"check_headers: compilers not found: {' '.join(missing)}")

    sources = os.path.join(args.work, "sources")
    os.makedirs(sources)

    def compile_alone(job):
        compiler, header = job
        source = os.path.join(sources, header.replace("/", "__") + ".cpp")
        got = subprocess.run([compiler, *FLAGS, "-I", include, source], capture_output=True,
                             text=True, check=False, timeout=300)
        return compiler, header, got

    for header in headers:  # the sources, before the threads share the folder
        with open(os.path.join(sources, header.replace("/", "__") + ".cpp"), "w",
                  encoding="utf-8") as f:
            f.write(f'#include "{header}"\n')
    jobs = [(compiler, header) for compiler in args.compilers for header in headers]
    failures = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for compiler, header, got in pool.map(compile_alone, jobs):
            if got.returncode != 0:
                failures.append(f"--- {header} with {compiler}:\n{got.stdout}{got.stderr}")
    print(f"{len(headers)} installed headers, {len(args.compilers)} compilers: "
          f"{len(failures)} failure(s)")
    if failures:
        sys.exit("\n".join(failures))


if __name__ == "__main__":
    main()
