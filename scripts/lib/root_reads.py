#!/usr/bin/env python3
"""What programs run as root looked at, and whether a user could have put it there.

    root_reads.py TRACE

TRACE is the output of `strace -f -o TRACE -e trace=%file,%process,chdir`
over commands run as root (the packages' maintainer scripts, the installed
programs). Every file and folder they opened, ran, looked up or changed is
checked: it, and every folder above it, belongs to root and only root may
write it (a folder with the sticky bit, such as /tmp, protects the entries
root owns; a name looked up there that does not exist is a finding, since
any user could create it). /proc, /sys and /dev are the kernel's. Prints
each finding and exits 1 when there is one.
"""

import os
import re
import stat
import sys

# PID syscall(ARGS...) with its first path argument; a folder's descriptor
# before it (openat(3</etc>, "x", ...), AT_FDCWD</root>) is decorated with
# the folder's path by strace -y.
CALL = re.compile(r'^(\d+)\s+(\w+)\((?:(AT_FDCWD|\d+)(?:<([^>]*)>)?, )?"((?:[^"\\]|\\.)*)"')
FORK = re.compile(r'^(\d+)\s+(?:<\.\.\. )?(clone3?|fork|vfork)\b.*= (\d+)$')
CHDIR = re.compile(r'^(\d+)\s+chdir\("((?:[^"\\]|\\.)*)"\)\s+= 0$')
KERNEL = ("/proc/", "/sys/", "/dev/")


def unescape(text):
    return text.encode("latin-1").decode("unicode_escape")


def problem(path, listed):
    """Why a user could change PATH (None: only root can); LISTED: its
    entries are read, so a folder with the sticky bit protects nothing."""
    try:
        info = os.lstat(path)
    except FileNotFoundError:
        return "missing"
    except OSError as error:
        return f"unreadable ({error.strerror})"
    if info.st_uid != 0:
        return f"owned by uid {info.st_uid}"
    if info.st_mode & stat.S_IWGRP and info.st_gid != 0:
        return f"writable by group {info.st_gid}"
    if info.st_mode & stat.S_IWOTH and not stat.S_ISLNK(info.st_mode):
        if listed or not (stat.S_ISDIR(info.st_mode) and info.st_mode & stat.S_ISVTX):
            return "writable by every user"
    return None


def findings_for(path, opened):
    """The findings of a path and of every folder above it; OPENED: the
    path itself was opened or run, not only looked up or made."""
    found = []
    parts = [p for p in path.split("/") if p]
    current = "/"
    for i, part in enumerate(parts):
        parent = current
        current = os.path.join(current, part)
        why = problem(current, opened and i == len(parts) - 1)
        if why == "missing":
            # A name that is not there: whoever may create it in its
            # folder decides what a later lookup finds.
            info = os.stat(parent)
            if info.st_mode & stat.S_IWOTH or info.st_uid != 0:
                found.append(f"{current}: missing, and its folder {parent} is open to users")
            break
        if why:
            found.append(f"{current}: {why}")
            break
    real = os.path.realpath(path)
    if real != path and os.path.exists(real):
        found += findings_for(real, opened)
    return found


def main():
    start = os.getcwd()
    cwd = {}
    program = {}
    paths = {}  # path: the first call that looked at it
    with open(sys.argv[1], encoding="latin-1") as trace:
        for line in trace:
            line = line.rstrip("\n")
            fork = FORK.match(line)
            if fork:
                # The child may have run before its parent's call returned.
                cwd.setdefault(fork.group(3), cwd.get(fork.group(1), start))
                program.setdefault(fork.group(3), program.get(fork.group(1), "?"))
                continue
            chdir = CHDIR.match(line)
            if chdir:
                pid = chdir.group(1)
                cwd[pid] = os.path.normpath(os.path.join(cwd.get(pid, start), unescape(chdir.group(2))))
                continue
            call = CALL.match(line)
            if not call:
                continue
            pid, syscall, _, dirfd_path, name = call.groups()
            name = unescape(name)
            base = dirfd_path if dirfd_path else cwd.get(pid, start)
            full = os.path.normpath(os.path.join(base, name)) if name else base
            full = full.replace("//", "/")
            if syscall.startswith("execve") and " = -1 " not in line:
                program[pid] = full
            opens = syscall.startswith(("open", "exec"))
            entry = paths.setdefault(full, [None, False])
            if entry[0] is None or (opens and not entry[1]):
                entry[0] = f"{syscall} by {program.get(pid, '?')}"
            entry[1] = entry[1] or opens
    findings = {}  # finding: the call that met it first
    for path, (call, opened) in sorted(paths.items()):
        if path.startswith(KERNEL) or path in ("/proc", "/sys", "/dev"):
            continue
        for finding in findings_for(path, opened):
            findings.setdefault(finding, call)
    for finding, call in sorted(findings.items()):
        print(f"{finding} ({call})")
    print(f"{len(paths)} paths looked at as root, {len(findings)} open to users", file=sys.stderr)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
