"""QuillonClient.exe under Wine, where no Microsoft Edge WebView2 Runtime can
be had: the real WebView2 loader beside the program finds none, and the
program must say so in a dialog, close its window and end with status 1,
without a crash or a hang.

- On a display (Xvfb, a display of its own): the dialog appears, titled as
  the window; quillon_dialog_presser (tools/dialog_presser/dialog_presser_win.cpp), a
  Windows program of the test, finds it by its title, reads its text, checks
  that no window of the program is left open behind it, and presses OK; the
  front-end log says why. The program runs from a folder holding a decoy
  WebView2Loader.dll, and one more is on PATH: Wine's module trace
  (WINEDEBUG=+module) shows that only the one beside the program is loaded.
  Wine's windows need a desktop made on that display: this case runs in a
  Wine prefix of its own (QUILLON_DISPLAY_WINEPREFIX, default
  BUILD/wine-prefix-display beside the program's src/ folder, made once),
  its server stopped at the end.
- Without a display (DISPLAY unset, as the other Windows tests run): no
  window can be made; status 1 all the same.

Runs QuillonClient.exe (QUILLON_CLIENT) and the presser
(QUILLON_DIALOG_PRESSER) through the Wine loader named by QUILLON_WINE;
the case without a display in the Wine prefix of the environment
(scripts/test_windows.sh prepares it)."""

import getpass
import glob
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from test_windows_registration import RUN_TIMEOUT, WINE, win_path

CLIENT = os.environ.get("QUILLON_CLIENT", "")
PRESSER = os.environ.get("QUILLON_DIALOG_PRESSER", "")
DISPLAY_PREFIX = os.environ.get("QUILLON_DISPLAY_WINEPREFIX", "")
XVFB = shutil.which("Xvfb") or "/usr/bin/Xvfb"
TITLE = "Quillon Download Client"
RUNTIME_TEXT = "This program needs the Microsoft Edge WebView2 Runtime"
WINESERVER = os.path.join(os.path.dirname(WINE), "wineserver64") if WINE else ""
if WINESERVER and not os.path.exists(WINESERVER):
    WINESERVER = os.path.join(os.path.dirname(WINE), "wineserver")


def base_env(prefix, extra=None):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("QUILLON_") and k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env["WINEPREFIX"] = prefix
    env["WINEDEBUG"] = "-all"
    # No Mono or Gecko prompts, and no menu entries of this machine's user.
    env["WINEDLLOVERRIDES"] = "mscoree,mshtml=;winemenubuilder.exe=d"
    env["LC_ALL"] = "C.UTF-8"
    env.update(extra or {})
    return env


def front_end_log(prefix):
    home = os.path.join(prefix, "drive_c", "users", getpass.getuser())
    text = b""
    for log in sorted(glob.glob(os.path.join(home, ".Quillon", "UI", "ui_*.log"))):
        with open(log, "rb") as f:
            text += f.read()
    return text.decode("utf-8", "replace")


def forget_user(prefix):
    home = os.path.join(prefix, "drive_c", "users", getpass.getuser())
    shutil.rmtree(os.path.join(home, ".Quillon"), ignore_errors=True)


class Display:
    """An Xvfb server on a free display number, chosen by the server."""

    def __init__(self):
        read, write = os.pipe()
        self.proc = subprocess.Popen(
            [XVFB, "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
            pass_fds=(write,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number.isdigit():
            self.close()
            raise RuntimeError("Xvfb gave no display number")
        self.name = ":" + number

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


class ClientWithoutRuntime(unittest.TestCase):
    def setUp(self):
        for name, value in (("QUILLON_CLIENT", CLIENT), ("QUILLON_WINE", WINE),
                            ("QUILLON_DIALOG_PRESSER", PRESSER)):
            self.assertTrue(value, name + " is not set")
        self.root = tempfile.mkdtemp(prefix="quillon-winclient-")
        self.addCleanup(shutil.rmtree, self.root, True)

    def test_on_a_display_a_dialog_says_why_and_no_decoy_loader_loads(self):
        display = Display()
        self.addCleanup(display.close)
        prefix = DISPLAY_PREFIX or os.path.join(os.path.dirname(os.path.dirname(CLIENT)),
                                                "wine-prefix-display")
        env = base_env(prefix, {"DISPLAY": display.name})
        env["WINEARCH"] = "win64"
        os.makedirs(prefix, exist_ok=True)
        quiet = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL,
                 "stderr": subprocess.DEVNULL}
        self.addCleanup(subprocess.run, [WINESERVER, "-k"], env=env, timeout=60, **quiet)
        # A persistent server and Wine's helper processes first, their output
        # detached: none may inherit the program's streams.
        subprocess.run([WINESERVER, "-p"], env=env, timeout=60, check=True, **quiet)
        subprocess.run([WINE, "wineboot", "--init"], env=env, timeout=600, check=True, **quiet)
        # Decoys: in the folder the program starts from, and on PATH.
        loader = os.path.join(os.path.dirname(CLIENT), "WebView2Loader.dll")
        work = os.path.join(self.root, "work")
        on_path = os.path.join(self.root, "on-path")
        for folder in (work, on_path):
            os.makedirs(folder)
            shutil.copy(loader, os.path.join(folder, "WebView2Loader.dll"))
        env["WINEPATH"] = win_path(on_path)
        # The program as built, and a copy of it without the loader beside it
        # (with its FIPS module), where a search by name would find a decoy.
        bare = os.path.join(self.root, "bare")
        os.makedirs(bare)
        for name in ("QuillonClient.exe", "fips.dll", "fipsmodule.cnf"):
            shutil.copy(os.path.join(os.path.dirname(CLIENT), name), bare)
        rows = [
            (CLIENT, loader,
             ["text=" + RUNTIME_TEXT,
              "Microsoft Edge WebView2 Runtime, then start the program again."],
             "The Microsoft Edge WebView2 Runtime is not installed or cannot start."
             "Reason=CreateCoreWebView2EnvironmentWithOptions: 0x80070002"),
            (os.path.join(bare, "QuillonClient.exe"), None,
             ["text=This program's installation is incomplete: WebView2Loader.dll cannot be "
              "loaded from its folder.||Install the program again."],
             "Cannot load the WebView2 loader.Path=" + win_path(bare)),
        ]
        for program, expected_loader, dialog, reason in rows:
            with self.subTest(program=program):
                forget_user(prefix)
                pressed, status, trace = self.run_with_presser(program, work, env)
                said = pressed.stdout.decode("utf-8", "replace").replace("\r", "")
                self.assertEqual(pressed.returncode, 0, "no dialog titled %r: %r" % (TITLE, said))
                for line in dialog:
                    self.assertIn(line, said)
                self.assertIn("program_window=none", said)
                self.assertEqual(status, 1)
                self.assertEqual(self.loaded_loaders(trace, (work, on_path)),
                                 [win_path(expected_loader).lower()] if expected_loader else [])
                log = front_end_log(prefix)
                self.assertIn(reason, log)
                self.assertIn("Error while running the desktop application", log)
        forget_user(prefix)

    def run_with_presser(self, program, cwd, env):
        """Runs program with Wine's module trace, and the presser beside it;
        gives the presser's run, the program's status and its trace."""
        trace_file = os.path.join(self.root, "module-trace.txt")
        with open(trace_file, "wb") as trace_out:
            client = subprocess.Popen([WINE, program], cwd=cwd, env=dict(env, WINEDEBUG="+module"),
                                      stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                      stderr=trace_out)
        try:
            pressed = subprocess.run([WINE, PRESSER, TITLE, str(RUN_TIMEOUT)], env=env,
                                     stdin=subprocess.DEVNULL, capture_output=True,
                                     timeout=RUN_TIMEOUT + 30)
            client.wait(timeout=RUN_TIMEOUT)
        finally:
            if client.poll() is None:
                client.kill()
                client.wait()
        with open(trace_file, "rb") as f:
            return pressed, client.returncode, f.read()

    def loaded_loaders(self, trace, decoy_folders):
        """The WebView2Loader.dll files the trace shows loaded (Windows paths,
        lower case); fails on anything mapped from a decoy folder (searches
        for other libraries may list those folders: what counts is what is
        loaded)."""
        lines = trace.decode("utf-8", "replace").replace("\\\\", "\\").lower().splitlines()
        mapped = [line for line in lines if "mapping pe file" in line or 'loaded l"' in line]
        for folder in decoy_folders:
            found = [line for line in mapped if win_path(folder).lower() in line]
            self.assertEqual(found, [], "loaded from a decoy folder")
        loads = set()
        for line in lines:
            m = re.search(r'build_module loaded l"(?:\\\?\?\\)?([^"]*webview2loader\.dll)"', line)
            if m:
                loads.add(m.group(1))
        return sorted(loads)

    def test_without_a_display_it_ends_with_status_1(self):
        self.assertIn("WINEPREFIX", os.environ, "run by scripts/test_windows.sh")
        prefix = os.environ["WINEPREFIX"]
        forget_user(prefix)
        self.addCleanup(forget_user, prefix)
        proc = subprocess.run([WINE, CLIENT], cwd=self.root, env=base_env(prefix),
                              stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=RUN_TIMEOUT)
        self.assertEqual(proc.returncode, 1, proc.stderr[-2000:])
        log = front_end_log(prefix)
        self.assertIn("Cannot create the window.", log)


if __name__ == "__main__":
    unittest.main()
