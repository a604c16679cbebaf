#!/usr/bin/env python3
"""Runs cmake/check_build_paths.cmake on small binary files made here, each
holding one string between bytes that are no text (UTF-16 at an even offset,
as binaries keep it), and expects its verdict.

    check_build_paths_test.py CMAKE CHECK WORK
"""

import pathlib
import shutil
import subprocess
import sys

CHECKOUT = "/srv/checkout-7"
# name, encoding, the string in the file, whether the check must fail
CASES = [
    ("checkout_source", "latin-1", f"{CHECKOUT}/src/app/cli_main.cpp", True),
    ("dependency_cache", "latin-1", "/var/cache/quillon-mingw/src/curl-7.88.1/lib/easy.c", True),
    ("cache_in_utf16", "utf-16-le", "/var/cache/quillon-curl/lib", True),
    ("cache_windows_form", "latin-1", "C:\\var\\cache\\quillon-mingw\\ssl", True),
    ("temporary_folder", "latin-1", "/tmp/build-x/openssl.c", True),
    ("home_folder", "utf-16-le", "/home/dev/quillon/x.h", True),
    ("root_home", "latin-1", "/root/src/x.c", True),
    ("target_machine_folder", "latin-1", "C:/Program Files/Common Files/Nimbrel/Quillon/OpenSSL", False),
    ("relative_source", "latin-1", "curl/lib/easy.c", False),
    ("names_that_only_look_alike", "latin-1", "ok/tmpx /homes /srv/checkout-70", False),
    ("system_headers", "utf-16-le", "/usr/x86_64-w64-mingw32/include", False),
]


def main():
    cmake, check, work = sys.argv[1:4]
    work = pathlib.Path(work)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    failures = []
    for name, encoding, text, leaks in CASES:
        path = work / f"{name}.bin"
        path.write_bytes(b"\x00\xff\x01\x02" + text.encode(encoding) + b"\x00\x00\xfe\x02")
        run = subprocess.run([cmake, f"-DFILES={path}", f"-DFOLDERS={CHECKOUT};/srv/build-7", "-P", check],
                             capture_output=True, text=True, timeout=60)
        said = " ".join((run.stdout + run.stderr).split())
        if leaks and (run.returncode == 0 or text not in said):
            failures.append(f"{name}: expected the check to name {text!r}, it said: {said or 'nothing'}")
        if not leaks and run.returncode != 0:
            failures.append(f"{name}: expected the check to pass, it said: {said}")
    for failure in failures:
        print(failure)
    print(f"{len(CASES)} cases, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
