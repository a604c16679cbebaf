#!/usr/bin/env python3
"""The files that Windows programs under Wine looked at, from Wine's traces.

    wine_trace_reads.py NAMES_OUT --allow FOLDER... [--except FOLDER...]
                        [--files-in FOLDER...] --compiled FOLDER... -- TRACE...

TRACE files are the output of WINEDEBUG=+file,+module,+process. Every name
that a trace line of the file or module channel quotes (L"...") is taken
as a Windows path: \\??\\ dropped, / as \\, a name without a drive on C:
(the working folder's drive), in lower case as Windows compares them;
relative names are left out (Wine logs them again once resolved). All of
them go to NAMES_OUT. Findings, printed, exit status 1:

  - any name below a --compiled folder (looked for, whether it exists or not);
  - a configuration file (.cnf .conf .cfg .ini) or module (.dll .exe .sys
    .drv .ocx) anywhere but below an --allow folder, or below an --except
    folder inside one (C:\\windows\\Temp, which users may write), or
    directly in a --files-in folder (one in which only administrators may
    create files, though users may create folders below it, as C:\\).
"""

import re
import sys

QUOTED = re.compile(r'L"((?:[^"\\]|\\.)*)"')
CHANNEL = re.compile(r"^(?:[0-9a-f]+:)*trace:(file|module):(\w+)")
COMMAND = re.compile(r'trace:process:CreateProcessInternalW app L"(?:[^"\\]|\\.)*" cmdline L"((?:[^"\\]|\\.)*)"')
WATCHED = re.compile(r"\.(cnf|conf|cfg|ini|dll|exe|sys|drv|ocx)$")


def windows_name(quoted):
    """A traced name as a Windows path in lower case, or None if relative."""
    name = quoted.replace("\\\\", "\\").replace("/", "\\")
    if name.startswith("\\??\\"):
        name = name[4:]
    if name.lower().startswith("unix\\"):
        # Wine's own form of a Unix path; it is looked up again on a drive.
        return None
    if name.startswith("\\") and not name.startswith("\\\\"):
        name = "c:" + name
    if not re.match(r"^[a-zA-Z]:\\", name):
        return None
    return name.lower()


def folder(name):
    return windows_name(name).rstrip("\\") + "\\"


def main():
    args = sys.argv[1:]
    names_out = args.pop(0)
    split = args.index("--")
    options, traces = args[:split], args[split + 1:]
    lists = {"--allow": [], "--except": [], "--files-in": [], "--compiled": []}
    current = None
    for option in options:
        if option in lists:
            current = lists[option]
        else:
            current.append(folder(option))
    names = {}  # name: the first trace line that quoted it
    commands = []
    for trace in traces:
        with open(trace, encoding="utf-8", errors="replace") as lines:
            for line in lines:
                command = COMMAND.search(line)
                if command:
                    commands.append(command.group(1).replace('\\"', '"').replace("\\\\", "\\"))
                channel = CHANNEL.match(line)
                if not channel:
                    continue
                for quoted in QUOTED.findall(line):
                    name = windows_name(quoted)
                    if name:
                        names.setdefault(name, f"{channel.group(1)}:{channel.group(2)}")
    with open(names_out, "w", encoding="utf-8") as out:
        for name, where in sorted(names.items()):
            out.write(f"{name}\t{where}\n")
    for command in commands:
        print(f"started: {command}")
    allow, excepted, compiled = lists["--allow"], lists["--except"], lists["--compiled"]
    files_in = lists["--files-in"]
    findings = []
    for name, where in sorted(names.items()):
        below = [f for f in compiled if name.startswith(f) or name + "\\" == f]
        if below:
            findings.append(f"{name} ({where}): below the compiled-in folder {below[0]}")
        elif name.rsplit("\\", 1)[0] + "\\" in files_in:
            continue
        elif WATCHED.search(name) and (not any(name.startswith(f) for f in allow)
                                       or any(name.startswith(f) for f in excepted)):
            findings.append(f"{name} ({where}): a configuration or module outside {', '.join(allow)}")
    for finding in findings:
        print(finding)
    print(f"{len(names)} names in the traces, {len(findings)} findings", file=sys.stderr)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
