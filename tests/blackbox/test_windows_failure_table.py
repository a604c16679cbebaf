"""Start-up failures of the Windows product under Wine: status 1 and one
line, never a crash.

Each case runs QuillonCLI.exe from a batch file of its own, which sets the
environment up as the row says (ALLUSERSPROFILE and USERPROFILE point into
the case's temporary folder, or ALLUSERSPROFILE is removed) and then prints
the program's whole exit code: Wine hands Linux only its lowest 8 bits. A
crash is exit code 3 (abort, std::terminate) or any code from 0xC0000000 up
(an unhandled exception), whatever the row expected.

Runs the binary named by QUILLON_CLI through the Wine loader named by
QUILLON_WINE, in the Wine prefix of the environment (scripts/test_windows.sh
and scripts/test_windows_release.sh prepare it)."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from test_windows_registration import CLI, RUN_TIMEOUT, WINE, program_env, win_path

STATUS_LINE = re.compile(r"^quillon-status=(-?\d+)$")
# What the FIPS switch prints before anything else; not part of the outcome.
FIPS_LINE = re.compile(r"^win32$|^Open ssl version set\.FIPS mode val=[01]$")


def is_crash(code):
    """A Windows exit code that means the program did not end by itself."""
    return code == 3 or code >= 0xC0000000


def startup_failed(path=None):
    tail = r" \[%s\]" % re.escape(path) if path else ""
    return r"^QuillonCLI: start-up failed: [^\n]+%s$" % tail


class Case:
    """One run's folders: ALLUSERSPROFILE, USERPROFILE and the working folder,
    all below a temporary folder."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="quillon-winfail-")
        self.programdata = os.path.join(self.root, "programdata")
        self.profile = os.path.join(self.root, "profile")
        self.cwd = os.path.join(self.root, "work")
        for folder in (self.programdata, self.profile, self.cwd):
            os.makedirs(folder)
        self.data = os.path.join(self.programdata, "Nimbrel", "Quillon")
        self.client_cfg = os.path.join(self.data, "client.cfg")

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


def make_file(path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write("not a folder\n")


def allusersprofile_unset(c):
    return {"ALLUSERSPROFILE": None}, startup_failed()


def allusersprofile_a_file(c):
    target = os.path.join(c.root, "programdata-file")
    make_file(target)
    return {"ALLUSERSPROFILE": win_path(target)}, startup_failed(
        win_path(os.path.join(target, "Nimbrel", "Quillon")))


def client_cfg(text):
    def setup(c):
        os.makedirs(c.data)
        with open(c.client_cfg, "w", newline="\r\n") as f:
            f.write(text)
        return {}, r"No section found in config file=%s\.Exiting\.$" % re.escape(
            win_path(c.client_cfg))
    return setup


def client_cfg_a_folder(c):
    os.makedirs(c.client_cfg)
    return {}, r"^QuillonCLI: start-up failed: [^\n]*%s" % re.escape(win_path(c.client_cfg))


def data_folder_a_file(c):
    make_file(c.data)
    return {}, startup_failed(win_path(c.data))


# name, setup (gives the environment's changes and the expected line), status.
ROWS = [
    ("ALLUSERSPROFILE unset", allusersprofile_unset, 1),
    ("ALLUSERSPROFILE a file", allusersprofile_a_file, 1),
    ("client.cfg empty", client_cfg(""), 1),
    ("client.cfg comments only", client_cfg("# a comment\n"), 1),
    ("client.cfg a folder", client_cfg_a_folder, 1),
    ("data folder a file", data_folder_a_file, 1),
]


class WindowsFailureTable(unittest.TestCase):
    def setUp(self):
        for name, value in (("QUILLON_CLI", CLI), ("QUILLON_WINE", WINE)):
            self.assertTrue(value, name + " is not set")
        self.assertIn("WINEPREFIX", os.environ, "run by scripts/test_windows.sh")

    def run_case(self, c, changes, args=()):
        env = {"ALLUSERSPROFILE": win_path(c.programdata), "USERPROFILE": win_path(c.profile)}
        env.update(changes)
        lines = ["@echo off"]
        for name, value in env.items():
            lines.append("set %s=%s" % (name, "" if value is None else value))
        lines.append(" ".join([win_path(CLI)] + list(args)))
        lines.append("echo quillon-status=%ERRORLEVEL%")
        batch = os.path.join(c.root, "run.bat")
        with open(batch, "w", newline="\r\n") as f:
            f.write("\n".join(lines) + "\n")
        proc = subprocess.run([WINE, "cmd", "/c", win_path(batch)], cwd=c.cwd, env=program_env(),
                              stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=RUN_TIMEOUT)
        out = proc.stdout.decode("utf-8", "replace").replace("\r", "")
        err = proc.stderr.decode("utf-8", "replace").replace("\r", "")
        out_lines = out.splitlines()
        status = None
        if out_lines and STATUS_LINE.match(out_lines[-1]):
            status = int(STATUS_LINE.match(out_lines.pop()).group(1)) & 0xFFFFFFFF
        return status, out_lines, err.splitlines()

    def test_every_start_up_failure_ends_with_status_1_and_one_line(self):
        for name, setup, expected_status in ROWS:
            with self.subTest(row=name):
                c = Case()
                try:
                    changes, expected = setup(c)
                    status, out, err = self.run_case(c, changes)
                finally:
                    c.close()
                context = "status=%r stdout=%r stderr=%r" % (status, out, err)
                self.assertIsNotNone(status, context)
                self.assertFalse(is_crash(status), "crashed: " + context)
                self.assertEqual(status, expected_status, context)
                # Wine's own diagnostics (lines starting "wine:" or with a
                # debug channel) are not the program's.
                lines = [line for line in out + err
                         if not FIPS_LINE.match(line) and not re.match(r"^(wine: |[0-9a-f]{4}:)",
                                                                         line)]
                self.assertEqual(len(lines), 1, context)
                self.assertRegex(lines[0], expected, context)


if __name__ == "__main__":
    unittest.main()
